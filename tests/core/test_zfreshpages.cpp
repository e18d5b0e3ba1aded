// Claiming the pages of fresh memory before writing (zfreshclaim, zfreshahead): threads that
// write neighbouring ranges sharing 2 MiB pages, while another thread faults pages ahead, each
// find what they wrote afterwards (the touch that faults a page never lands on a page someone
// has written), and every page of the block ends faulted in. Blocks that start on and off a
// page boundary, ranges smaller than a page and spanning several.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/datapass/zfreshpages.h"

namespace {

void *heapalloc(ZPool *, uint64_t size, uint32_t) { return std::calloc(1, size ? size : 1); }
void heapfree(ZPool *, void *block, int64_t, uint32_t) { std::free(block); }

TEST(FreshPages, WritersKeepTheirDataWhilePagesAreFaultedAheadAndClaimed) {
  ZPool pool{&heapalloc, &heapfree};
  struct Case {
    uint64_t offset;   // of the block from a page boundary
    uint64_t range;    // bytes each writer writes
    int writers;
  };
  const Case cases[] = {{0, 700 << 10, 8}, {4096 + 64, 700 << 10, 8}, {0, 64 << 10, 5}, {12345 * 8, 3 << 20, 3}};
  for (const Case &c : cases) {
    const uint64_t bytes = c.range * uint64_t(c.writers * 4);
    const uint64_t len = bytes + c.offset + ZFRESHPAGE;
    void *map = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *base = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(map) + ZFRESHPAGE - 1) / ZFRESHPAGE * ZFRESHPAGE);
    ::madvise(base, bytes + c.offset, MADV_HUGEPAGE);
    uint8_t *block = base + c.offset;
    ZFreshPages f{};
    ASSERT_TRUE(zfreshinit(&f, block, bytes, &pool));
    // Writer W writes ranges W, W + writers, ... with its own byte, each after claiming it; one
    // more thread faults every page ahead, from the last one back.
    std::vector<std::thread> ts;
    for (int w = 0; w < c.writers; w++)
      ts.emplace_back([&, w] {
        for (uint64_t r = uint64_t(w); r < uint64_t(c.writers * 4); r += uint64_t(c.writers)) {
          uint8_t *at = block + r * c.range;
          zfreshclaim(&f, at, c.range);
          for (uint64_t i = 0; i < c.range; i += 512) at[i] = uint8_t(1 + w);
        }
      });
    ts.emplace_back([&] {
      for (int64_t p = zfreshpages(&f) - 1; p >= 0; p--) zfreshahead(&f, p);
    });
    for (auto &t : ts) t.join();
    uint64_t wrong = 0, first = 0;
    for (uint64_t r = 0; r < uint64_t(c.writers * 4); r++)
      for (uint64_t i = 0; i < c.range; i += 512)
        if (block[r * c.range + i] != uint8_t(1 + r % uint64_t(c.writers)) && wrong++ == 0) first = r * c.range + i;
    EXPECT_EQ(wrong, 0u) << "offset " << c.offset << ", range " << c.range << ": first wrong byte at " << first;
    for (int64_t p = 0; p < zfreshpages(&f); p++) EXPECT_EQ(f.state[p], 2) << "page " << p;
    heapfree(&pool, f.state, 0, 0);
    ::munmap(map, len);
  }
}

}  // namespace
