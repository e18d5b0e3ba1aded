// Balanced trees: AVL invariants after random insertions against std::set, the walk behind the
// root, the fixed rotations, the key kinds and the internal-error lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "numeric/ztree.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

namespace {

// Exercises a balanced tree whose nodes sit inside the caller's records. Insertion through ztrebld
// either links the new node or hands back the one already holding that key, ztrefind looks up a
// probe record, and repeated ZTREORD calls return nodes in key order until null. A walk keeps its
// state behind the root, changing the root's left link and balance until the null return or
// ztreordend restores them, so the tests compare the root before and after. The node is the
// record's first member, which lets a node pointer be cast to its record.
struct Rec {
  ZTreeNode h;
  int key;
  double dkey;
  char name[8];
};
constexpr int KEYOFF = offsetof(Rec, key);
constexpr int DKEYOFF = offsetof(Rec, dkey);
constexpr int NAMEOFF = offsetof(Rec, name);

// Keys are read at keyoff bytes from each record's start. Comparing instead of subtracting keeps
// the sign right even where a difference would overflow int.
int intcmp(const void *a, const void *b, int keylen, int keyoff) {
  int x, y;
  std::memcpy(&x, static_cast<const char *>(a) + keyoff, 4);
  std::memcpy(&y, static_cast<const char *>(b) + keyoff, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The log hook is a plain function pointer with no user argument, so the lines it collects need
// static storage.
std::vector<std::string> &errorlines() {
  static std::vector<std::string> lines;
  return lines;
}
void logline(const char *text) { errorlines().push_back(text); }

class Tree : public ::testing::Test {
protected:
  void SetUp() override {
    host_.set(vxInternalErrorLog_V, vxInternalErrorLog_S, reinterpret_cast<void *>(&logline));
    // The list outlives each test, so it is emptied before the next one starts.
    errorlines().clear();
  }
  TestHost host_;
};

// Height of a subtree, checking every balance against the heights on the way.
int height(const ZTreeNode *n, bool &ok) {
  if (!n) return 0;
  int l = height(n->left, ok), r = height(n->right, ok);
  // Balance is right height minus left height: a node with just a right leaf has 1 - 0 = 1.
  if (n->balance != r - l || n->balance < -1 || n->balance > 1) ok = false;
  return 1 + std::max(l, r);
}

std::vector<int> walk(ZTreeNode *root) {
  std::vector<int> keys;
  while (ZTreeNode *n = ZTREORD(root)) keys.push_back(reinterpret_cast<Rec *>(n)->key);
  return keys;
}

} // namespace

TEST_F(Tree, RandomInsertionsKeepTheAvlInvariantsAndWalkInOrder) {
  std::mt19937_64 g(2112);
  for (int trial = 0; trial < 20; ++trial) {
    // Sized once and never grown, because the tree holds pointers into these elements.
    std::vector<Rec> recs(1 + g() % 3000);
    std::set<int> want;
    ZTreeNode *root = nullptr;
    for (auto &r : recs) {
      // Just 2000 distinct keys exist, from -1000 to 999, so large trials are bound to meet
      // duplicates.
      r.key = int(g() % 2000) - 1000;
      // Odd trials compare bytes: the key biased to unsigned, most significant byte first.
      uint32_t u = uint32_t(r.key + 1000);
      // Key 5 becomes 1005, bytes 00 00 03 ed. With the low byte first, byte order would not
      // follow numeric order.
      for (int b = 0; b < 4; ++b) r.name[b] = char(u >> (24 - 8 * b));
      // The root goes in by address because a rotation can put another node on top.
      ZTreeNode *got = trial % 2 ? ztrebld(&root, &r.h, 4, NAMEOFF, nullptr)
                                 : ztrebld(&root, &r.h, 4, KEYOFF, intcmp);
      bool fresh = want.insert(r.key).second;
      ASSERT_EQ(got == &r.h, fresh);
      if (!fresh) {
        EXPECT_EQ(reinterpret_cast<Rec *>(got)->key, r.key);
      }
    }
    bool ok = true;
    height(root, ok);
    EXPECT_TRUE(ok) << "trial " << trial;
    ZTreeNode before = *root;
    EXPECT_EQ(walk(root), std::vector<int>(want.begin(), want.end()));
    EXPECT_EQ(root->left, before.left);
    EXPECT_EQ(root->balance, before.balance);
    // Both ends of the key range are probed, and 1000, which is never inserted, must miss in every
    // trial.
    for (int k : {-1000, 0, 5, 999, 1000}) {
      Rec probe{};
      probe.key = k;
      uint32_t u = uint32_t(k + 1000);
      for (int b = 0; b < 4; ++b) probe.name[b] = char(u >> (24 - 8 * b));
      ZTreeNode *f = trial % 2 ? ztrefind(&root, &probe, 4, NAMEOFF, nullptr)
                               : ztrefind(&root, &probe, 4, KEYOFF, intcmp);
      EXPECT_EQ(f != nullptr, want.count(k) == 1);
      if (f) {
        EXPECT_EQ(reinterpret_cast<Rec *>(f)->key, k);
      }
    }
  }
  EXPECT_TRUE(errorlines().empty());
}

TEST_F(Tree, FixedRotationsAndDuplicates) {
  // Ascending and descending orders need a single rotation, the other two a double one. Each must
  // end with 2 on top.
  for (auto order : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 1, 2}, std::vector<int>{3, 2, 1},
                     std::vector<int>{1, 3, 2}}) {
    Rec r[3]{};
    ZTreeNode *root = nullptr;
    for (int i = 0; i < 3; ++i) {
      r[i].key = order[i];
      ASSERT_EQ(ztrebld(&root, &r[i].h, 4, KEYOFF, intcmp), &r[i].h);
    }
    EXPECT_EQ(reinterpret_cast<Rec *>(root)->key, 2);
    for (auto &x : r) EXPECT_EQ(x.h.balance, 0);
  }
  // A key already present: the existing node comes back, the new one stays untouched.
  Rec a{}, b{};
  a.key = b.key = 7;
  // A fill pattern, unlike zeros, shows up any write to the rejected node, even one that stores
  // zero.
  std::memset(&b.h, 0x5a, sizeof b.h);
  ZTreeNode *root = nullptr;
  ztrebld(&root, &a.h, 4, KEYOFF, nullptr);
  EXPECT_EQ(ztrebld(&root, &b.h, 4, KEYOFF, nullptr), &a.h);
  ZTreeNode pattern;
  std::memset(&pattern, 0x5a, sizeof pattern);
  EXPECT_EQ(std::memcmp(&b.h, &pattern, sizeof pattern), 0);
}

TEST_F(Tree, DoubleAndByteKeys) {
  Rec z{}, nz{}, one{};
  z.dkey = 0.0;
  nz.dkey = -0.0;
  one.dkey = -1.5;
  ZTreeNode *root = nullptr;
  // Key length -1 selects comparison as doubles. Compared as bytes, 0.0 and -0.0 would differ in
  // the sign bit.
  ztrebld(&root, &z.h, -1, DKEYOFF, nullptr);
  EXPECT_EQ(ztrebld(&root, &nz.h, -1, DKEYOFF, nullptr), &z.h);   // -0.0 equals 0.0
  EXPECT_EQ(ztrebld(&root, &one.h, -1, DKEYOFF, nullptr), &one.h);
  EXPECT_EQ(ZTREORD(root), &one.h);
  EXPECT_EQ(ZTREORD(root), &z.h);
  EXPECT_EQ(ZTREORD(root), nullptr);

  // Bytes compare unsigned: 0xff sorts after 'a'.
  Rec s[3]{};
  std::strcpy(s[0].name, "b");
  // As a signed char this byte is -1 and would sort before the letters.
  s[1].name[0] = char(0xff);
  std::strcpy(s[2].name, "a");
  root = nullptr;
  for (auto &x : s) ztrebld(&root, &x.h, 2, NAMEOFF, nullptr);
  EXPECT_EQ(ZTREORD(root), &s[2].h);
  EXPECT_EQ(ZTREORD(root), &s[0].h);
  EXPECT_EQ(ZTREORD(root), &s[1].h);
  EXPECT_EQ(ZTREORD(root), nullptr);
}

TEST_F(Tree, WalkEdgesAndEarlyEnd) {
  EXPECT_EQ(ZTREORD(nullptr), nullptr);
  Rec one{};
  ZTreeNode *root = nullptr;
  ztrebld(&root, &one.h, 4, KEYOFF, nullptr);
  EXPECT_EQ(ZTREORD(root), root);
  // The mark stays on the root even after its one node is returned; the next call, which gives
  // null, removes it.
  EXPECT_EQ(root->balance, ZTREE_WALKING);
  EXPECT_EQ(ZTREORD(root), nullptr);
  EXPECT_EQ(root->balance, 0);
  EXPECT_EQ(root->left, nullptr);

  std::vector<Rec> recs(50);
  root = nullptr;
  for (int i = 0; i < 50; ++i) {
    recs[i].key = i;
    ztrebld(&root, &recs[i].h, 4, KEYOFF, intcmp);
  }
  ZTreeNode saved = *root;
  // Stopping after 10 of 50 leaves the root altered, so ztreordend has to run before the tree is
  // used otherwise.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reinterpret_cast<Rec *>(ZTREORD(root))->key, i);
  ztreordend(root);
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(root->balance, saved.balance);
  ztreordend(root);   // not walking: nothing happens
  ztreordend(nullptr);
  EXPECT_EQ(root->left, saved.left);
  // Two trees walked in turn.
  std::vector<Rec> other(5);
  ZTreeNode *root2 = nullptr;
  for (int i = 0; i < 5; ++i) {
    other[i].key = 100 + i;
    ztrebld(&root2, &other[i].h, 4, KEYOFF, intcmp);
  }
  // Each walk hangs on its own root, so alternate calls do not disturb each other.
  std::vector<int> mixed;
  for (int i = 0; i < 5; ++i) {
    mixed.push_back(reinterpret_cast<Rec *>(ZTREORD(root))->key);
    mixed.push_back(reinterpret_cast<Rec *>(ZTREORD(root2))->key);
  }
  EXPECT_EQ(mixed, (std::vector<int>{0, 100, 1, 101, 2, 102, 3, 103, 4, 104}));
  // Neither walk has reached its null: the first has 45 nodes left, and the second returned its
  // last node but was not asked again. Without ending the first, the full walk below would resume
  // at key 5.
  ztreordend(root);
  ztreordend(root2);
  EXPECT_EQ(walk(root).size(), 50u);
}

// A walk whose block cannot be had would read as an empty tree: the size is reported, the step
// ends with 1016, and the tree is as it was.
TEST_F(Tree, WalkWithoutItsBlockEndsTheStepAndChangesNothing) {
  fakes::install_no_memory(host_);
  fakes::out_of_memory().clear();
  // Both functions are stubs: each allocation fails and each release does nothing.
  ZPool nomemory{[](ZPool *, uint64_t, uint32_t) -> void * { return nullptr; },
                 [](ZPool *, void *, int64_t, uint32_t) {}};
  uint64_t saved = host_.ctx()->slot[ZHC_MAINPOOL];
  host_.ctx()->slot[ZHC_MAINPOOL] = reinterpret_cast<uint64_t>(&nomemory);
  Rec r[2]{};
  r[1].key = 1;
  ZTreeNode *root = nullptr;
  ztrebld(&root, &r[0].h, 4, KEYOFF, intcmp);
  ztrebld(&root, &r[1].h, 4, KEYOFF, intcmp);
  ZTreeNode before = *root;
  // The end of the step arrives here as an exception, so the tree can still be inspected
  // afterwards.
  try {
    ZTREORD(root);
    ADD_FAILURE() << "the walk began without its block";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1016);
  }
  EXPECT_EQ(fakes::out_of_memory().size(), 1u);
  EXPECT_EQ(root->left, before.left);
  EXPECT_EQ(root->right, before.right);
  EXPECT_EQ(root->balance, before.balance);
  // The working pool must be back before the next walk, which needs its block.
  host_.ctx()->slot[ZHC_MAINPOOL] = saved;
  EXPECT_EQ(walk(root), (std::vector<int>{0, 1}));
}

TEST_F(Tree, DiagnosticsGoToTheInternalErrorLog) {
  // A comparator that contradicts itself on the second look at key 2.
  static int looks;
  // A lambda passed as a plain function pointer cannot capture, hence the static counter, reset
  // here for repeated runs.
  looks = 0;
  auto fickle = [](const void *a, const void *b, int keylen, int keyoff) -> int {
    int r = intcmp(a, b, keylen, keyoff);
    int y;
    std::memcpy(&y, static_cast<const char *>(b) + keyoff, 4);
    if (y == 2 && ++looks == 2) return 0;
    return r;
  };
  Rec r[3]{};
  r[0].key = 1, r[1].key = 2, r[2].key = 3;
  ZTreeNode *root = nullptr;
  ztrebld(&root, &r[0].h, 4, KEYOFF, intcmp);
  ztrebld(&root, &r[1].h, 4, KEYOFF, intcmp);
  // Key 3 goes to the right of 2, itself right of 1, leaving the root two levels heavier on the
  // right. The second look at 2 then answers "equal", and the insertion returns null.
  EXPECT_EQ(ztrebld(&root, &r[2].h, 4, KEYOFF, fickle), nullptr);
  EXPECT_EQ(errorlines(), std::vector<std::string>{"ztrebld: invalid compare"});

  // A chain deeper than the walk stack (not an AVL tree, but the walk must survive it): the walk
  // ends as if complete and the root is restored.
  errorlines().clear();
  std::vector<Rec> chain(1000);
  // The last record keeps its null left link, which ends the chain after 999 links.
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].h.left = &chain[i + 1].h;
  ZTreeNode *top = &chain[0].h;
  // The very first call has to go down to the leftmost node, so the overflow shows at once.
  EXPECT_EQ(ZTREORD(top), nullptr);
  EXPECT_EQ(errorlines(), std::vector<std::string>{"ZTREORD: overflow stack"});
  EXPECT_EQ(top->left, &chain[1].h);
  EXPECT_EQ(top->balance, 0);
}
