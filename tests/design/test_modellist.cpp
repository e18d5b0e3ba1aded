// Statement effect lists: growth of the list, duplicates kept only by the statements that may
// repeat an effect, and the pool helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "design/zmodeleff.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "tests/support/testhost.h"

namespace {

// Backs the list's storage with the C heap. A null block makes realloc allocate the first array,
// and TearDown can release whatever the slots still hold with free.
void *pool_realloc(ZPool *, void *block, int64_t, uint64_t size, uint32_t flags) {
  EXPECT_EQ(flags, 0x1006u);
  return std::realloc(block, size);
}

struct ListTest : ::testing::Test {
  TestHost host;
  // Slots, node and effects start zeroed, so a list begins with a null array and a count of 0. The
  // effects are all alike in content, and only their addresses tell them apart.
  ZStmtSlot slots[8]{};
  ZStmtNode node{};
  ZModelEffect eff[50]{};
  void SetUp() override {
    host.set(vxPoolRealloc_V, vxPoolRealloc_S, reinterpret_cast<void *>(&pool_realloc));
    node.nslots = 7;
    node.slots = slots;
  }
  void TearDown() override {
    for (auto &s : slots) std::free(s.ptr);
  }
  // Statement names are padded with blanks to 32 characters and have no terminator.
  void name(const char *n) {
    std::memset(node.name, ' ', 32);
    std::memcpy(node.name, n, std::strlen(n));
  }
};

TEST_F(ListTest, CapacityGrowsFromTenByDoubling) {
  name("MODEL");
  const int32_t want[] = {10, 10, 20, 20, 40};  // after 1, 10, 11, 20, 21 effects
  // The counts 10 and 20 show that an exactly full list does not grow yet; the 11th and the 21st
  // effect make it double.
  const int at[] = {1, 10, 11, 20, 21};
  int added = 0;
  for (int k = 0; k < 5; ++k) {
    while (added < at[k]) zstmteffadd(&node, 3, &eff[added++]);
    EXPECT_EQ(slots[3].value.list.count, at[k]);
    EXPECT_EQ(slots[3].value.list.capacity, want[k]);
  }
  auto **arr = static_cast<ZModelEffect **>(slots[3].ptr);
  // The pointers stored before each growth must survive the move to the larger array, in order.
  for (int i = 0; i < added; ++i) EXPECT_EQ(arr[i], &eff[i]);
}

TEST_F(ListTest, RepeatsKeptByHypothesisStatementsOnly) {
  const struct {
    const char *stmt;
    int count;
  } cases[] = {{"MODEL", 2},    {"LSMEANS", 2},  {"LSMESTIMATE", 2}, {"TEST", 3},
               {"ESTIMATE", 3}, {"SLICE", 3},    {"CONTRAST", 3},    {"RESTRICT", 3},
               {"test", 2}};
  // The lower-case test in the table drops its repeat as MODEL does: the statement name is matched
  // by case.
  for (const auto &c : cases) {
    std::free(slots[2].ptr);
    // Clearing the slot after freeing its array gives each statement an empty list and leaves no
    // stale pointer to be freed again.
    slots[2] = ZStmtSlot{};
    name(c.stmt);
    zstmteffadd(&node, 2, &eff[0]);
    zstmteffadd(&node, 2, &eff[1]);
    zstmteffadd(&node, 2, &eff[0]);
    EXPECT_EQ(slots[2].value.list.count, c.count) << c.stmt;
  }
}

// With a statement context the lists that hold each effect once are indexed; elements stored
// before the index existed, and a list cut back, must still be seen exactly.
TEST_F(ListTest, IndexedListsMatchTheirElements) {
  name("MODEL");
  // These two go in before the context is linked, so they are in the list but in no index yet.
  zstmteffadd(&node, 3, &eff[0]);
  zstmteffadd(&node, 3, &eff[1]);
  uint64_t task[ZTASK_NSLOTS]{}, link[16]{}, rec[ZPROCREC_NSLOTS]{};
  ZParseContext area{};
  ZEffStmtCtx ctx{};
  // Links zeroed tables into the path that zparsectx follows: host context, task, procedure link,
  // procedure record, parser area. The assertion below confirms the path before the steps rely on
  // it.
  task[ZTASK_SLOT_PROCLINK] = reinterpret_cast<uint64_t>(link);
  link[ZPROCLINK_PROCREC] = reinterpret_cast<uint64_t>(rec);
  rec[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(&area);
  area.effctx = &ctx;
  host.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task);
  ASSERT_EQ(zparsectx(), &area);
  const struct {
    int effect, count;
  } steps[] = {{1, 2}, {0, 2}, {2, 3}, {2, 3}, {0, 3}, {3, 4}};
  for (const auto &st : steps) {
    zstmteffadd(&node, 3, &eff[st.effect]);
    EXPECT_EQ(slots[3].value.list.count, st.count) << "effect " << st.effect;
  }
  // Shows that the steps really went through an index and not just through a search of the array.
  EXPECT_NE(ctx.trees[1], nullptr);
  // The index has already seen eff[1], which is now no longer in the list. It must be accepted
  // again, giving 2, while eff[0] is still refused as a repeat.
  slots[3].value.list.count = 1;  // cut back to eff[0]
  zstmteffadd(&node, 3, &eff[1]);
  zstmteffadd(&node, 3, &eff[0]);
  EXPECT_EQ(slots[3].value.list.count, 2);
  auto **arr = static_cast<ZModelEffect **>(slots[3].ptr);
  EXPECT_EQ(arr[1], &eff[1]);
  // The tables are locals of this test, whereas the fixture's host lives on into TearDown.
  host.ctx()->slot[ZHC_TASK] = 0;
}

// A search that finds nothing returns the number of elements, here 4, so callers must compare with
// the count and not with a negative value.
TEST(PoolHelpers, FindIndexAndFree) {
  const int32_t a[] = {4, 8, 15, 16};
  int32_t key = 15, none = 3;
  EXPECT_EQ(zmemfindidx(a, 4, &key, 4), 2);
  EXPECT_EQ(zmemfindidx(a, 4, &none, 4), 4);
  TestHost h;
  void *b = zpoolalloc(zmainpool(), 64, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(b)[63], 0);  // zero-filled whatever the flags
  EXPECT_EQ(zpoolfree(zmainpool(), b), 0);
}

} // namespace
