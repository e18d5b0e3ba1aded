// Pool blocks given back: zpoolfree calls the pool's free entry with the block, size -1 and
// flag 4, and lets a null pool or a null block pass without a call.
#include <gtest/gtest.h>

#include <vector>

#include "host/zmem.h"

namespace {

struct Freed {
  void *block;
  int64_t size;
  uint32_t flag;
};

// A pool that only records what it is given back.
struct RecordingPool : ZPool {
  std::vector<Freed> freed;
  RecordingPool() : ZPool{nullptr, &release} {}
  static void release(ZPool *p, void *block, int64_t size, uint32_t flag) {
    static_cast<RecordingPool *>(p)->freed.push_back({block, size, flag});
  }
};

TEST(PoolFree, HandsTheBlockToThePoolWithSizeUnknownAndFlag4) {
  RecordingPool pool;
  int block;
  EXPECT_EQ(zpoolfree(&pool, &block), 0);
  ASSERT_EQ(pool.freed.size(), 1u);
  EXPECT_EQ(pool.freed[0].block, &block);
  EXPECT_EQ(pool.freed[0].size, -1);
  EXPECT_EQ(pool.freed[0].flag, 4u);

  EXPECT_EQ(zpoolfree(&pool, nullptr), 0);
  EXPECT_EQ(zpoolfree(nullptr, &block), 0);
  EXPECT_EQ(pool.freed.size(), 1u);
}

}  // namespace
