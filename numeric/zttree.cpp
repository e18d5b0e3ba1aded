// Threaded AVL trees (see zttree.h). Insertion and deletion rebalance along a path kept on a
// fixed stack of 90 entries (an AVL tree of height 90 would need more nodes than memory holds),
// with single and double rotations as in Knuth, The Art of Computer Programming, vol. 3, 6.2.3;
// threads replace the empty links (Knuth, vol. 1, 2.3.1), so rotations and deletions re-point the
// threads that run into the nodes they move.
#include "numeric/zttree.h"

#include <cstring>

namespace {

constexpr int PATH = 90;

inline bool thread(uintptr_t w) { return w & 1u; }
inline ZThreadNode *node(uintptr_t w) { return reinterpret_cast<ZThreadNode *>(w & ~uintptr_t(1)); }
inline uintptr_t word(const ZThreadNode *n) { return reinterpret_cast<uintptr_t>(n); }
inline uintptr_t threadto(const ZThreadNode *n) { return word(n) | 1u; }
// A link word that becomes empty: the child when there is one, else a thread to `to`.
inline uintptr_t childor(uintptr_t w, const ZThreadNode *to) { return thread(w) ? threadto(to) : w; }
inline uintptr_t &side(ZThreadNode *n, int s) { return s < 0 ? n->left : n->right; }

// Key comparisons: the key of a probe (byte or integer key address, or probe node) against a node.
struct MemKey {
  int keyoff, keylen;
  int operator()(const void *key, const ZThreadNode *n) const {
    return std::memcmp(key, reinterpret_cast<const char *>(n) + keyoff, size_t(keylen));
  }
};
struct IntKey {
  int keyoff;
  int operator()(const void *key, const ZThreadNode *n) const {
    int32_t a, b;
    std::memcpy(&a, key, 4);
    std::memcpy(&b, reinterpret_cast<const char *>(n) + keyoff, 4);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};
struct EffKey {   // key: the address of the probe's effect pointer
  int keyoff, flag;
  ZTtreeEffCmp cmp;
  int operator()(const void *key, const ZThreadNode *n) const {
    const ZModelEffect *a, *b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, reinterpret_cast<const char *>(n) + sizeof(ZThreadNode) + keyoff, sizeof b);
    int r = 0;
    cmp(a, b, flag, &r);
    return r;
  }
};

// Replaces `old` by `top` in the link of the path entry below it, or in the root pointer.
inline void replace(ZThreadNode **root, ZThreadNode *parent, ZThreadNode *old, ZThreadNode *top) {
  if (!parent)
    *root = top;
  else if (parent->right == word(old))
    parent->right = word(top);
  else
    parent->left = word(top);
}

// Rotation at p, which leans to side s (+1 right, -1 left) by two levels, with its child c on that
// side; returns the subtree's new top. Balances are left to the caller.
ZThreadNode *single(ZThreadNode *p, ZThreadNode *c, int s) {
  side(p, s) = childor(side(c, -s), c);
  side(c, -s) = word(p);
  return c;
}
ZThreadNode *dbl(ZThreadNode *p, ZThreadNode *c, int s) {
  ZThreadNode *g = node(side(c, -s));
  side(c, -s) = childor(side(g, s), g);
  side(g, s) = word(c);
  side(p, s) = childor(side(g, -s), g);
  side(g, -s) = word(p);
  return g;
}

template <class Cmp> ZThreadNode *zinsert(ZThreadNode **root, ZThreadNode *n, const void *key, Cmp cmp) {
  if (!*root) {
    n->left = n->right = 1;
    n->balance = 0;
    *root = n;
    return n;
  }
  ZThreadNode *path[PATH];
  int top = 0;
  ZThreadNode *p = *root;
  for (;;) {
    path[top++] = p;
    int c = cmp(key, p);
    if (c == 0) return p;
    int s = c < 0 ? -1 : 1;
    uintptr_t &link = side(p, s);
    if (thread(link)) {   // the new node takes the thread's place
      side(n, s) = link;
      side(n, -s) = threadto(p);
      link = word(n);
      break;
    }
    p = node(link);
  }
  n->balance = 0;
  // Heights grew from the new node upwards until a node whose balance was not 0.
  ZThreadNode *child = n;
  int i = top - 1;
  ZThreadNode *parent = path[i];
  while (parent->balance == 0) {
    parent->balance = int16_t(parent->left == word(child) ? -1 : 1);
    if (i == 0) return n;
    child = parent;
    parent = path[--i];
  }
  int b = parent->balance;
  parent->balance = 0;
  int cs = parent->left == word(child) ? -1 : 1;
  if (cs != b) return n;   // the shorter side grew
  ZThreadNode *newtop;
  if (child->balance == b) {
    child->balance = 0;
    newtop = single(parent, child, b);
  } else {
    child->balance = 0;
    ZThreadNode *g = node(side(child, -b));
    int gb = g->balance;
    newtop = dbl(parent, child, b);
    if (gb == b)
      parent->balance = int16_t(-b);
    else if (gb == -b)
      child->balance = int16_t(b);
    g->balance = 0;
  }
  replace(root, i > 0 ? path[i - 1] : nullptr, parent, newtop);
  return n;
}

template <class Cmp> ZThreadNode *zfind(ZThreadNode *p, const void *key, Cmp cmp) {
  while (p) {
    int c = cmp(key, p);
    if (c == 0) return p;
    uintptr_t w = c < 0 ? p->left : p->right;
    if (thread(w)) return nullptr;
    p = node(w);
  }
  return nullptr;
}

// Path entries of the delete: the node with the direction taken from it in the low bit (1: right).
inline ZThreadNode *entnode(uintptr_t e) { return node(e); }
inline int entdir(uintptr_t e) { return (e & 1u) ? 1 : -1; }

template <class Cmp> ZThreadNode *zdelete(ZThreadNode **root, const void *key, Cmp cmp) {
  if (!*root) return nullptr;
  uintptr_t path[PATH];
  int top = 0;
  ZThreadNode *d = *root;
  for (;;) {
    int c = cmp(key, d);
    if (c == 0) break;
    int s = c < 0 ? -1 : 1;
    uintptr_t w = side(d, s);
    if (thread(w)) return nullptr;
    path[top++] = s < 0 ? word(d) : threadto(d);
    d = node(w);
  }
  // The link that points to d: in the parent (last entry) on its recorded side, or the root.
  auto setlink = [&](int at, uintptr_t value) {
    if (at < 0)
      *root = node(value);
    else
      side(entnode(path[at]), entdir(path[at])) = value;
  };
  bool lt = thread(d->left), rt = thread(d->right);
  if (lt || rt) {
    int at = top - 1;
    if (lt && rt) {   // a leaf: the parent's link takes d's thread on the same side
      if (at < 0)
        *root = nullptr;
      else
        side(entnode(path[at]), entdir(path[at])) = side(d, entdir(path[at]));
    } else if (lt) {  // only a right child
      ZThreadNode *r = node(d->right);
      r->left = d->left;
      setlink(at, word(r));
    } else {          // only a left child
      ZThreadNode *l = node(d->left);
      l->right = d->right;
      setlink(at, word(l));
    }
  } else {
    // Two children: the in-order neighbour on the taller side (predecessor for balance 0 or -1)
    // takes d's place.
    int s = d->balance > 0 ? 1 : -1;   // side the replacement comes from
    int at = top - 1;                  // entry of d's parent
    int di = top;
    path[top++] = s < 0 ? word(d) : threadto(d);
    ZThreadNode *pp = d, *r = node(side(d, s));
    while (!thread(side(r, -s))) {
      path[top++] = s < 0 ? threadto(r) : word(r);
      pp = r;
      r = node(side(r, -s));
    }
    if (pp == d)
      side(d, s) = side(r, s);
    else
      side(pp, -s) = childor(side(r, s), r);
    // The neighbour of d on the other side, whose thread ran into d, now runs into r.
    ZThreadNode *o = node(side(d, -s));
    while (!thread(side(o, s))) o = node(side(o, s));
    side(o, s) = threadto(r);
    r->left = d->left;
    r->right = d->right;
    r->balance = d->balance;
    path[di] = s < 0 ? word(r) : threadto(r);
    setlink(at, word(r));
  }
  // Rebalance upwards: the side recorded in each entry became one shorter.
  for (int i = top - 1; i >= 0; --i) {
    ZThreadNode *n = entnode(path[i]);
    int s = -entdir(path[i]);   // +1 when the left side shrank
    if (n->balance == 0) {
      n->balance = int16_t(s);
      break;
    }
    if (n->balance == -s) {
      n->balance = 0;
      continue;
    }
    ZThreadNode *c = node(side(n, s));
    ZThreadNode *newtop;
    bool stop = false;
    if (c->balance != -s) {
      if (c->balance == s) {
        n->balance = c->balance = 0;
      } else {
        n->balance = int16_t(s);
        c->balance = int16_t(-s);
        stop = true;
      }
      newtop = single(n, c, s);
    } else {
      ZThreadNode *g = node(side(c, -s));
      int gb = g->balance;
      newtop = dbl(n, c, s);
      n->balance = int16_t(gb == s ? -s : 0);
      c->balance = int16_t(gb == -s ? s : 0);
      g->balance = 0;
    }
    if (i == 0)
      *root = newtop;
    else
      side(entnode(path[i - 1]), entdir(path[i - 1])) = word(newtop);
    if (stop) break;
  }
  d->left = d->right = 0;
  return d;
}

} // namespace

ZThreadNode *zttrefirst(ZThreadNode *root) {
  if (!root) return nullptr;
  while (node(root->left)) root = node(root->left);
  return root;
}

ZThreadNode *zttrelast(ZThreadNode *root) {
  if (!root) return nullptr;
  while (node(root->right)) root = node(root->right);
  return root;
}

ZThreadNode *zttrenext(ZThreadNode *n) {
  if (!n) return nullptr;
  if (thread(n->right)) return node(n->right);
  n = node(n->right);
  while (!thread(n->left)) n = node(n->left);
  return n;
}

ZThreadNode *zttreprev(ZThreadNode *n) {
  if (!n) return nullptr;
  if (thread(n->left)) return node(n->left);
  n = node(n->left);
  while (!thread(n->right)) n = node(n->right);
  return n;
}

ZThreadNode *zttreflatten(ZThreadNode *root) {
  if (!root) return nullptr;
  ZThreadNode *first = root;
  while (!thread(first->left)) first = node(first->left);
  ZThreadNode *prev = nullptr;
  for (ZThreadNode *n = first; n;) {
    n->left = word(prev) | 1u;
    ZThreadNode *succ;
    if (thread(n->right)) {
      succ = node(n->right);
    } else {
      succ = node(n->right);
      while (!thread(succ->left)) succ = node(succ->left);
      n->right = threadto(succ);
    }
    prev = n;
    n = succ;
  }
  return first;
}

ZThreadNode *zttreinsmem(ZThreadNode **root, ZThreadNode *n, int keyoff, int keylen) {
  return zinsert(root, n, reinterpret_cast<const char *>(n) + keyoff, MemKey{keyoff, keylen});
}
ZThreadNode *zttrefindmem(ZThreadNode *root, const void *key, int keyoff, int keylen) {
  return zfind(root, key, MemKey{keyoff, keylen});
}
ZThreadNode *zttredelmem(ZThreadNode **root, const void *key, int keyoff, int keylen) {
  return zdelete(root, key, MemKey{keyoff, keylen});
}
ZThreadNode *zttreinsint(ZThreadNode **root, ZThreadNode *n, int keyoff) {
  return zinsert(root, n, reinterpret_cast<const char *>(n) + keyoff, IntKey{keyoff});
}
ZThreadNode *zttrefindint(ZThreadNode *root, const int32_t *key, int keyoff) {
  return zfind(root, key, IntKey{keyoff});
}
ZThreadNode *zttredelint(ZThreadNode **root, const int32_t *key, int keyoff) {
  return zdelete(root, key, IntKey{keyoff});
}
ZThreadNode *zttreinseff(ZThreadNode **root, ZThreadNode *n, int keyoff, int flag, ZTtreeEffCmp cmp) {
  return zinsert(root, n, reinterpret_cast<const char *>(n) + sizeof(ZThreadNode) + keyoff,
                 EffKey{keyoff, flag, cmp});
}
ZThreadNode *zttrefindeff(ZThreadNode *root, ZThreadNode *probe, int keyoff, int flag, ZTtreeEffCmp cmp) {
  return zfind(root, reinterpret_cast<const char *>(probe) + sizeof(ZThreadNode), EffKey{keyoff, flag, cmp});
}
