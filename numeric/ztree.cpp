// Balanced trees (see ztree.h): insertion by Knuth's Algorithm A (The Art of Computer
// Programming, vol. 3, 6.2.3), which finds the deepest node S on the search path with a non-zero
// balance, sets the balances between S and the new node, and restores the balance at S by one
// single or double rotation. The in-order walk keeps an explicit stack of up to 960 nodes in a
// block from the host main pool, hung behind the root for the length of the walk.
#include "numeric/ztree.h"

#include <cstring>

#include "host/zhostctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

constexpr int WALK_DEPTH = 960;

// The walk block: a copy of the root's header first (so that it stands for the root on the
// stack), the stack with its null sentinel in slot 0, and the stack pointer.
struct ZTreeWalk {
  ZTreeNode root;
  ZTreeNode *stack[WALK_DEPTH + 1];
  ZTreeNode **top;
};

int zcompare(const void *a, const ZTreeNode *b, int keylen, int keyoff, ZTreeCompareFn cmp) {
  if (cmp) return cmp(a, b, keylen, keyoff);
  const unsigned char *ka = static_cast<const unsigned char *>(a) + keyoff;
  const unsigned char *kb = reinterpret_cast<const unsigned char *>(b) + keyoff;
  if (keylen < 0) {
    double da, db;
    std::memcpy(&da, ka, 8);
    std::memcpy(&db, kb, 8);
    double d = da - db;
    return d < 0.0 ? -1 : (d > 0.0 ? 1 : 0);
  }
  return std::memcmp(ka, kb, size_t(keylen));
}

inline ZTreeNode *&zlink(ZTreeNode *p, int a) { return a < 0 ? p->left : p->right; }

} // namespace

ZTreeNode *ztrebld(ZTreeNode **root, ZTreeNode *node, int keylen, int keyoff,
                   ZTreeCompareFn cmp) {
  if (!*root) {
    node->left = node->right = nullptr;
    node->balance = 0;
    *root = node;
    return node;
  }
  // Search; S is the deepest node with a non-zero balance on the path, T its parent.
  ZTreeNode *t = nullptr, *s = *root, *p = *root;
  for (;;) {
    int c = zcompare(node, p, keylen, keyoff, cmp);
    if (c == 0) return p;
    ZTreeNode *&q = zlink(p, c < 0 ? -1 : 1);
    if (!q) {
      node->left = node->right = nullptr;
      node->balance = 0;
      q = node;
      break;
    }
    if (q->balance != 0) {
      t = p;
      s = q;
    }
    p = q;
  }
  // Balances between S and the new node.
  int a = zcompare(node, s, keylen, keyoff, cmp) < 0 ? -1 : 1;
  ZTreeNode *r = zlink(s, a);
  for (p = r; p != node;) {
    int c = zcompare(node, p, keylen, keyoff, cmp);
    if (c == 0) {
      vxInternalErrorLog("ztrebld: invalid compare");
      return nullptr;
    }
    p->balance = int16_t(c < 0 ? -1 : 1);
    p = zlink(p, c < 0 ? -1 : 1);
  }
  a = zcompare(node, s, keylen, keyoff, cmp) < 0 ? -1 : 1;
  if (s->balance == 0) {
    s->balance = int16_t(a);
    return node;
  }
  if (s->balance == -a) {
    s->balance = 0;
    return node;
  }
  // S leans to side a and grew there: rotate.
  s->balance = 0;
  if (r->balance == a) {   // single rotation
    p = r;
    r->balance = 0;
    zlink(s, a) = zlink(r, -a);
    zlink(r, -a) = s;
  } else {                 // double rotation
    r->balance = 0;
    p = zlink(r, -a);
    zlink(r, -a) = zlink(p, a);
    zlink(p, a) = r;
    zlink(s, a) = zlink(p, -a);
    zlink(p, -a) = s;
    if (p->balance == a)
      s->balance = int16_t(-a);
    else if (p->balance == -a)
      r->balance = int16_t(a);
    p->balance = 0;
  }
  if (!t)
    *root = p;
  else if (s == t->right)
    t->right = p;
  else
    t->left = p;
  return node;
}

ZTreeNode *ztrefind(ZTreeNode **root, const void *probe, int keylen, int keyoff,
                    ZTreeCompareFn cmp) {
  ZTreeNode *p = *root;
  while (p) {
    int c = zcompare(probe, p, keylen, keyoff, cmp);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

namespace {

void zwalkfree(ZTreeNode *root, ZTreeWalk *w) {
  root->balance = w->root.balance;
  root->left = w->root.left;
  ZPool *pool = zmainpool();
  zpoolfree(pool, w);
}

} // namespace

ZTreeNode *ZTREORD(ZTreeNode *root) {
  if (!root) return nullptr;
  ZTreeWalk *w;
  ZTreeNode *cur;
  if (root->balance != ZTREE_WALKING) {
    ZPool *pool = zmainpool();
    // A walk that cannot start would read as an empty tree: the step ends instead.
    w = static_cast<ZTreeWalk *>(zmemget(pool, sizeof(ZTreeWalk), ZPOOL_WORK));
    w->root.left = root->left;
    w->root.right = root->right;
    w->root.balance = root->balance;
    root->balance = ZTREE_WALKING;
    root->left = &w->root;
    w->stack[0] = nullptr;
    w->top = &w->stack[0];
    cur = &w->root;
  } else {
    w = reinterpret_cast<ZTreeWalk *>(root->left);
    cur = (*w->top--)->right;   // past the node returned last time
  }
  for (; cur; cur = cur->left) {
    if (w->top == &w->stack[WALK_DEPTH]) {
      vxInternalErrorLog("ZTREORD: overflow stack");
      w->top = &w->stack[0];
      break;
    }
    *++w->top = cur;
  }
  if (w->top == &w->stack[0]) {
    zwalkfree(root, w);
    return nullptr;
  }
  return *w->top == &w->root ? root : *w->top;
}

void ztreordend(ZTreeNode *root) {
  if (root && root->balance == ZTREE_WALKING)
    zwalkfree(root, reinterpret_cast<ZTreeWalk *>(root->left));
}
