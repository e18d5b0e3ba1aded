// Balanced trees and associative arrays of the host toolkit: the extensions "vxeavl" and "vxeaa".
//
// A vxeavl tree orders nodes that stay the caller's (its memory, its lifetime): a node starts
// with two link words and a pointer to its key (ZAvlNode); the tree is made for one key
// description (count of units, type, unit length). Insert returns the node that holds the key
// (the node given when it went in); find returns the node holding a probe's key or null; first
// and next walk the nodes in key order. A vxeaa array maps keys of a fixed byte length to 64-bit
// values. Both are objects of 64-bit slots; the wrappers below call them.
#pragma once

#include <cstdint>

// Key description of a tree (extension slot 9's block).
struct ZTreeKeyDesc {
  uint32_t count;   // units in a key
  uint32_t type;    // ZTREEKEY_*
  uint32_t unit;    // bytes per unit: 8 doubles, 4 integers, 1 bytes
  uint32_t one;     // 1
};
enum : uint32_t {
  ZTREEKEY_INT32 = 0x08,    // signed 32-bit integers, element by element
  ZTREEKEY_DOUBLE = 0x10,   // doubles in numeric order, ties apart by their bits
  ZTREEKEY_BYTES = 0x20,    // raw bytes, unsigned
  ZTREEKEY_TEXT = 0x40      // formatted text (blank-padded), unsigned bytes
};

// Description of an associative array.
struct ZAssocDesc {
  uint32_t keylen;   // bytes of a key
  uint32_t pad[3];
};

// A tree node's header: two link words (the tree's), then the address of the node's key.
struct ZAvlNode {
  void *link[2];
  const void *key;
};
static_assert(sizeof(ZAvlNode) == 24);

// Words of a tree object and slots of its body (the method table in word 3).
enum : int {
  ZTREE_BODY = 3, ZTREE_ALLOCATOR = 5,
  ZTREE_INSERT = 6, ZTREE_FIND = 7, ZTREE_FIRST = 10, ZTREE_NEXT = 12
};
// Slots of an associative array.
enum : int { ZAA_ADD = 3, ZAA_FIND = 5 };

// The extension "vxeavl" or "vxeaa" (null when the host has none); released with zextfree.
void *zavlload();
void *zaaload();
void zextfree(void *ext);

// A tree for keys of COUNT units of TYPE and UNIT bytes, or null.
void *zavlnew(void *ext, uint32_t count, uint32_t type, uint32_t unit);
// The node holding NODE's key: NODE itself when it went in.
ZAvlNode *zavlinsert(void *tree, ZAvlNode *node);
// The node holding PROBE's key, or null.
ZAvlNode *zavlfind(void *tree, const ZAvlNode *probe);
ZAvlNode *zavlfirst(void *tree);
ZAvlNode *zavlnext(void *tree, const ZAvlNode *node);
// Destroys the tree (its node allocator, when it has one, reset and released first); the nodes
// stay the caller's.
void zavlfree(void *tree);

// An array for keys of KEYLEN bytes, or null.
void *zaanew(void *ext, uint32_t keylen);
// 0 added; 1 the key was there already (its value kept).
int zaaadd(void *map, const void *key, uint64_t value);
// 1 found (its value through VALUE), 0 absent.
int zaafind(void *map, const void *key, uint64_t *value);
void zaafree(void *map);
