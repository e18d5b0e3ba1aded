// Balanced (AVL) trees over caller-allocated nodes: find-or-insert, lookup, and an in-order walk
// that keeps its state behind the root (ZTREORD), ended early by ztreordend.
//
// A node record begins with ZTreeNode; its key sits keyoff bytes from the start of the record.
// Keys compare through the caller's function when one is given; otherwise keylen < 0 compares
// the doubles at keyoff by value and keylen > 0 compares keylen bytes as unsigned (memcmp order).
#pragma once

#include <cstdint>

struct ZTreeNode {
  ZTreeNode *left;
  ZTreeNode *right;
  int16_t balance;   // height(right) - height(left); 17 on a root being walked
};
static_assert(sizeof(ZTreeNode) == 24);

using ZTreeCompareFn = int (*)(const void *a, const void *b, int keylen, int keyoff);

// The walk mark on the root while ZTREORD walks the tree.
inline constexpr int16_t ZTREE_WALKING = 17;

// The node now in the tree under node's key: node itself when inserted, the existing node when
// one compared equal (node untouched), or null after "ztrebld: invalid compare".
ZTreeNode *ztrebld(ZTreeNode **root, ZTreeNode *node, int keylen, int keyoff, ZTreeCompareFn cmp);
// The node whose key compares equal to the probe's (laid out like a node), or null.
ZTreeNode *ztrefind(ZTreeNode **root, const void *probe, int keylen, int keyoff,
                    ZTreeCompareFn cmp);
// The next node in ascending order, or null at the end (the root restored).
ZTreeNode *ZTREORD(ZTreeNode *root);
// Ends a walk early; nothing happens on a tree that is not being walked.
void ztreordend(ZTreeNode *root);
