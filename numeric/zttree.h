// Threaded balanced (AVL) trees: empty links are threads to the in-order neighbours (the link
// word with its low bit set; the value 1 alone: no neighbour), so successors and predecessors
// come without a stack or parent links, and nodes can be deleted.
//
// A node record begins with ZThreadNode. Keys: keylen bytes at keyoff from the start of the record
// (memcmp order), a signed 32-bit integer at keyoff, or a pointer to a parsed model effect stored
// keyoff bytes past the header (in a lookup probe right after the header), ordered by the
// comparison the caller hands in (the effects library's zeffcmp) with the caller's flag passed
// through. Argument order of the byte variants: (keyoff, keylen).
#pragma once

#include <cstdint>

struct ZThreadNode {
  uintptr_t left;    // child, or (low bit set) thread to the predecessor
  uintptr_t right;   // child, or (low bit set) thread to the successor
  int16_t balance;   // height(right) - height(left)
};
static_assert(sizeof(ZThreadNode) == 24);

struct ZModelEffect;

// The comparison of two model effects: *result below, at or above 0 (zeffcmp's form).
using ZTtreeEffCmp = void (*)(const ZModelEffect *a, const ZModelEffect *b, int flag, int *result);

ZThreadNode *zttrefirst(ZThreadNode *root);
ZThreadNode *zttrelast(ZThreadNode *root);
ZThreadNode *zttrenext(ZThreadNode *node);
ZThreadNode *zttreprev(ZThreadNode *node);
// Turns the tree into a threaded list in order and returns its first node.
ZThreadNode *zttreflatten(ZThreadNode *root);

// Insert: the node in the tree under the key (the new node, or the existing one untouched).
ZThreadNode *zttreinsmem(ZThreadNode **root, ZThreadNode *node, int keyoff, int keylen);
ZThreadNode *zttrefindmem(ZThreadNode *root, const void *key, int keyoff, int keylen);
// Delete: the node removed (both link words 0), or null when no node has the key.
ZThreadNode *zttredelmem(ZThreadNode **root, const void *key, int keyoff, int keylen);
ZThreadNode *zttreinsint(ZThreadNode **root, ZThreadNode *node, int keyoff);
ZThreadNode *zttrefindint(ZThreadNode *root, const int32_t *key, int keyoff);
ZThreadNode *zttredelint(ZThreadNode **root, const int32_t *key, int keyoff);
ZThreadNode *zttreinseff(ZThreadNode **root, ZThreadNode *node, int keyoff, int flag, ZTtreeEffCmp cmp);
ZThreadNode *zttrefindeff(ZThreadNode *root, ZThreadNode *probe, int keyoff, int flag, ZTtreeEffCmp cmp);
