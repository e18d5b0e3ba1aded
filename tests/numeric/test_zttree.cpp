// Threaded balanced trees: random insertions and deletions against std::set with the AVL and
// thread invariants checked after each step, traversal both ways, flattening and the key kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "numeric/zttree.h"

namespace {

struct Rec {
  ZThreadNode h;
  const void *effect;   // effect key: right after the header (keyoff 0)
  int32_t key;
  char name[8];
};
constexpr int KEYOFF = offsetof(Rec, key);
constexpr int NAMEOFF = offsetof(Rec, name);

inline bool isthread(uintptr_t w) { return w & 1u; }
inline ZThreadNode *target(uintptr_t w) { return reinterpret_cast<ZThreadNode *>(w & ~uintptr_t(1)); }
int32_t keyof(const ZThreadNode *n) { return reinterpret_cast<const Rec *>(n)->key; }

// Height of the subtree of n with every balance checked; collects the nodes in order.
int check(ZThreadNode *n, std::vector<ZThreadNode *> &order, bool &ok) {
  int l = 0, r = 0;
  if (!isthread(n->left)) l = check(target(n->left), order, ok);
  order.push_back(n);
  if (!isthread(n->right)) r = check(target(n->right), order, ok);
  if (n->balance != r - l || n->balance < -1 || n->balance > 1) ok = false;
  return 1 + std::max(l, r);
}

// Every thread points to the in-order neighbour (1 alone at the ends); walks both ways agree.
void verify(ZThreadNode *root, const std::set<int32_t> &want) {
  if (!root) {
    EXPECT_TRUE(want.empty());
    return;
  }
  std::vector<ZThreadNode *> order;
  bool ok = true;
  check(root, order, ok);
  ASSERT_TRUE(ok) << "balance";
  ASSERT_EQ(order.size(), want.size());
  auto it = want.begin();
  for (size_t i = 0; i < order.size(); ++i, ++it) {
    ZThreadNode *n = order[i];
    ASSERT_EQ(keyof(n), *it);
    if (isthread(n->left)) {
      ASSERT_EQ(target(n->left), i ? order[i - 1] : nullptr);
    }
    if (isthread(n->right)) {
      ASSERT_EQ(target(n->right), i + 1 < order.size() ? order[i + 1] : nullptr);
    }
  }
  std::vector<ZThreadNode *> fwd, back;
  for (ZThreadNode *n = zttrefirst(root); n; n = zttrenext(n)) fwd.push_back(n);
  for (ZThreadNode *n = zttrelast(root); n; n = zttreprev(n)) back.push_back(n);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(fwd, order);
  EXPECT_EQ(back, order);
}

} // namespace

TEST(ThreadedTree, RandomInsertAndDeleteAgainstASet) {
  std::mt19937_64 g(2113);
  for (int trial = 0; trial < 6; ++trial) {
    const int pool = 400;
    std::vector<Rec> recs(pool);
    std::vector<bool> used(pool, false);
    std::set<int32_t> want;
    ZThreadNode *root = nullptr;
    for (int step = 0; step < 3000; ++step) {
      int32_t k = int32_t(g() % 300) - 150;   // negative keys too: signed order
      if (g() % 3) {
        int slot = int(g() % pool);
        if (used[slot]) continue;
        recs[slot].key = k;
        ZThreadNode *got = zttreinsint(&root, &recs[slot].h, KEYOFF);
        bool fresh = want.insert(k).second;
        ASSERT_EQ(got == &recs[slot].h, fresh);
        if (fresh) used[slot] = true;
        else ASSERT_EQ(keyof(got), k);
      } else {
        ZThreadNode *got = zttredelint(&root, &k, KEYOFF);
        ASSERT_EQ(got != nullptr, want.erase(k) == 1);
        if (got) {
          EXPECT_EQ(keyof(got), k);
          EXPECT_EQ(got->left, 0u);
          EXPECT_EQ(got->right, 0u);
          used[reinterpret_cast<Rec *>(got) - recs.data()] = false;
        }
      }
      verify(root, want);
      if (HasFatalFailure()) return;
    }
    verify(root, want);
    for (int32_t k : {-151, -150, 0, 149, 150}) {
      ZThreadNode *f = zttrefindint(root, &k, KEYOFF);
      EXPECT_EQ(f != nullptr, want.count(k) == 1);
    }
  }
}

TEST(ThreadedTree, FixedShapes) {
  // One node: both words 1, no neighbours; deleting it empties the tree.
  Rec one{};
  one.key = 5;
  ZThreadNode *root = nullptr;
  ASSERT_EQ(zttreinsint(&root, &one.h, KEYOFF), &one.h);
  EXPECT_EQ(one.h.left, 1u);
  EXPECT_EQ(one.h.right, 1u);
  EXPECT_EQ(zttrenext(&one.h), nullptr);
  EXPECT_EQ(zttreprev(&one.h), nullptr);
  int32_t absent = 6;
  EXPECT_EQ(zttredelint(&root, &absent, KEYOFF), nullptr);
  EXPECT_EQ(root, &one.h);
  EXPECT_EQ(zttredelint(&root, &one.key, KEYOFF), &one.h);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(zttrefirst(nullptr), nullptr);
  EXPECT_EQ(zttreflatten(nullptr), nullptr);

  // 1..7 in order: a perfect tree with root 4.
  Rec r[7]{};
  std::set<int32_t> want;
  for (int i = 0; i < 7; ++i) {
    r[i].key = i + 1;
    zttreinsint(&root, &r[i].h, KEYOFF);
    want.insert(i + 1);
  }
  EXPECT_EQ(keyof(root), 4);
  verify(root, want);

  // Two children, balance 0: the predecessor takes the place.
  EXPECT_EQ(zttredelint(&root, &r[3].key, KEYOFF), &r[3].h);
  EXPECT_EQ(keyof(root), 3);
  want.erase(4);
  verify(root, want);
  // Without 1 the root 3 leans right (2 | 5, 6, 7): deleting it promotes the successor 5.
  EXPECT_EQ(zttredelint(&root, &r[0].key, KEYOFF), &r[0].h);
  want.erase(1);
  verify(root, want);
  ASSERT_EQ(root->balance, 1);
  EXPECT_EQ(zttredelint(&root, &r[2].key, KEYOFF), &r[2].h);
  EXPECT_EQ(keyof(root), 5);
  want.erase(3);
  verify(root, want);
}

TEST(ThreadedTree, FlattenVisitsEveryNodeOnce) {
  std::vector<Rec> recs(100);
  ZThreadNode *root = nullptr;
  std::mt19937_64 g(4);
  std::vector<int32_t> keys(100);
  for (int i = 0; i < 100; ++i) keys[i] = i * 3 - 50;
  std::shuffle(keys.begin(), keys.end(), g);
  for (int i = 0; i < 100; ++i) {
    recs[i].key = keys[i];
    zttreinsint(&root, &recs[i].h, KEYOFF);
  }
  ZThreadNode *first = zttreflatten(root);
  std::vector<int32_t> seen;
  for (ZThreadNode *n = first; n; n = zttrenext(n)) seen.push_back(keyof(n));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(seen, keys);
  std::vector<int32_t> back;
  for (ZThreadNode *n = zttrelast(first); n; n = zttreprev(n)) back.push_back(keyof(n));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, keys);
  EXPECT_EQ(zttrefirst(&recs[57].h), first);   // left threads lead back to the first node
}

TEST(ThreadedTree, ByteKeys) {
  const char *names[] = {"pear", "apple", "fig", "kiwi", "date"};
  Rec r[5]{};
  ZThreadNode *root = nullptr;
  for (int i = 0; i < 5; ++i) {
    std::strncpy(r[i].name, names[i], 8);
    ASSERT_EQ(zttreinsmem(&root, &r[i].h, NAMEOFF, 8), &r[i].h);
  }
  Rec dup{};
  std::strncpy(dup.name, "fig", 8);
  EXPECT_EQ(zttreinsmem(&root, &dup.h, NAMEOFF, 8), &r[2].h);
  char key[8] = "kiwi";
  EXPECT_EQ(zttrefindmem(root, key, NAMEOFF, 8), &r[3].h);
  EXPECT_EQ(zttredelmem(&root, key, NAMEOFF, 8), &r[3].h);
  EXPECT_EQ(zttrefindmem(root, key, NAMEOFF, 8), nullptr);
  std::vector<std::string> order;
  for (ZThreadNode *n = zttrefirst(root); n; n = zttrenext(n))
    order.push_back(reinterpret_cast<Rec *>(n)->name);
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "date", "fig", "pear"}));
}

namespace {

// The comparison handed to the tree: the integer at the start of each "effect"; the flag must
// reach it.
int lastflag = -1;
void intcmp(const ZModelEffect *a, const ZModelEffect *b, int flag, int *result) {
  int x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  lastflag = flag;
  *result = x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

TEST(ThreadedTree, EffectKeys) {
  int values[4] = {30, 10, 20, 10};
  Rec r[4]{};
  ZThreadNode *root = nullptr;
  for (int i = 0; i < 4; ++i) r[i].effect = &values[i];
  EXPECT_EQ(zttreinseff(&root, &r[0].h, 0, 1, &intcmp), &r[0].h);
  EXPECT_EQ(lastflag, -1);   // the first node needs no comparison
  EXPECT_EQ(zttreinseff(&root, &r[1].h, 0, 1, &intcmp), &r[1].h);
  EXPECT_EQ(lastflag, 1);
  EXPECT_EQ(zttreinseff(&root, &r[2].h, 0, 0, &intcmp), &r[2].h);
  EXPECT_EQ(zttreinseff(&root, &r[3].h, 0, 0, &intcmp), &r[1].h);   // equal effect: the existing node
  Rec probe{};
  int twenty = 20;
  probe.effect = &twenty;
  EXPECT_EQ(zttrefindeff(root, &probe.h, 0, 0, &intcmp), &r[2].h);
  int none = 25;
  probe.effect = &none;
  EXPECT_EQ(zttrefindeff(root, &probe.h, 0, 0, &intcmp), nullptr);
}
