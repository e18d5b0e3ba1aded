// The toolkit's tree and associative-array extensions against the host core's kernel: nodes walk
// in key order for each key type, an insert of a present key gives the node holding it, find of
// an absent key gives null; arrays keep the first value of a key; absent extensions load as null.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/zkernel.h"
#include "host/ztreeext.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"

using namespace stathost;

namespace {

struct Node {
  ZAvlNode hdr;
  uint8_t key[16];
};

struct TreeExt : ::testing::Test {
  Log log{nullptr};
  Host h{log};
  void SetUp() override { zhostinstall(h.ctx(), nullptr); }
  void TearDown() override { zhostinstall(nullptr, nullptr); }
};

TEST_F(TreeExt, NodesWalkInKeyOrder) {
  void *ext = zavlload();
  ASSERT_NE(ext, nullptr);
  const double nan1 = std::nan("1"), nan2 = std::nan("2");
  struct Case {
    const char *what;
    uint32_t count, type, unit;
    std::vector<std::vector<uint8_t>> keys;   // inserted in this order
    std::vector<int> order;                   // positions in key order; repeats dropped
  };
  auto dbl = [](double x) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &x, 8);
    return b;
  };
  auto ints = [](std::initializer_list<int32_t> v) {
    std::vector<uint8_t> b(4 * v.size());
    std::memcpy(b.data(), v.begin(), b.size());
    return b;
  };
  const Case cases[] = {
      {"doubles: numeric order, NaNs last, -0 and 0 and two NaNs apart", 1, ZTREEKEY_DOUBLE, 8,
       {dbl(2.5), dbl(nan2), dbl(-1), dbl(0.0), dbl(-0.0), dbl(2.5), dbl(nan1), dbl(-1e300)},
       {7, 2, 3, 4, 0, 6, 1}},
      {"pairs of signed integers", 2, ZTREEKEY_INT32, 4,
       {ints({1, 2}), ints({-1, 5}), ints({1, -3}), ints({1, 2}), ints({0, 0})},
       {1, 4, 2, 0}},
      {"raw bytes, unsigned", 3, ZTREEKEY_BYTES, 1,
       {{'b', 0, 1}, {'a', 0xff, 0}, {'a', 0x01, 0}, {'b', 0, 1}},
       {2, 1, 0}},
      {"formatted texts", 4, ZTREEKEY_TEXT, 1,
       {{'1', '0', ' ', ' '}, {' ', ' ', '9', ' '}, {'1', ' ', ' ', ' '}},
       {1, 2, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    void *tree = zavlnew(ext, c.count, c.type, c.unit);
    ASSERT_NE(tree, nullptr);
    std::vector<Node> nodes(c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      std::memcpy(nodes[i].key, c.keys[i].data(), c.keys[i].size());
      nodes[i].hdr.key = nodes[i].key;
      ZAvlNode *got = zavlinsert(tree, &nodes[i].hdr);
      // A repeated key gives the node that holds it.
      size_t first = i;
      for (size_t j = 0; j < i; ++j)
        if (c.keys[j] == c.keys[i] && first == i) first = j;
      EXPECT_EQ(got, &nodes[first].hdr) << i;
      EXPECT_EQ(zavlfind(tree, &nodes[i].hdr), &nodes[first].hdr) << i;
    }
    std::vector<int> walk;
    for (ZAvlNode *n = zavlfirst(tree); n; n = zavlnext(tree, n))
      walk.push_back(int(reinterpret_cast<Node *>(n) - nodes.data()));
    EXPECT_EQ(walk, c.order);
    Node absent{};
    std::memset(absent.key, 0x7e, sizeof absent.key);
    absent.hdr.key = absent.key;
    EXPECT_EQ(zavlfind(tree, &absent.hdr), nullptr);
    zavlfree(tree);
  }
  // Key descriptions the tree cannot order.
  EXPECT_EQ(zavlnew(ext, 0, ZTREEKEY_INT32, 4), nullptr);
  EXPECT_EQ(zavlnew(ext, 1, ZTREEKEY_DOUBLE, 4), nullptr);
  EXPECT_EQ(zavlnew(ext, 1, 0x99, 1), nullptr);
  zextfree(ext);
}

TEST_F(TreeExt, ArraysKeepTheFirstValueOfAKey) {
  void *ext = zaaload();
  ASSERT_NE(ext, nullptr);
  void *map = zaanew(ext, 3);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(zaaadd(map, "abc", 1), 0);
  EXPECT_EQ(zaaadd(map, "ab ", 2), 0);
  EXPECT_EQ(zaaadd(map, "abc", 3), 1);
  const char zeros[3] = {0, 'a', 0};
  EXPECT_EQ(zaaadd(map, zeros, 4), 0);   // keys are bytes, zeros included
  uint64_t v = 0;
  EXPECT_EQ(zaafind(map, "abc", &v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(zaafind(map, zeros, &v), 1);
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(zaafind(map, "abd", &v), 0);
  zaafree(map);
  EXPECT_EQ(zaanew(ext, 0), nullptr);
  zextfree(ext);
  h.kernel().add_extension("vxeavl", [](Host &) -> uint64_t * { return nullptr; });
  h.kernel().add_extension("vxeaa", [](Host &) -> uint64_t * { return nullptr; });
  EXPECT_EQ(zavlload(), nullptr);
  EXPECT_EQ(zaaload(), nullptr);
  EXPECT_EQ(zavlnew(nullptr, 1, ZTREEKEY_INT32, 4), nullptr);
  EXPECT_EQ(zaanew(nullptr, 4), nullptr);
}

}  // namespace
