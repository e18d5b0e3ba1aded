// Claiming the pages of fresh memory before writing (zfreshclaim, zfreshahead): threads that
// write neighbouring ranges sharing 2 MiB pages, while another thread faults pages ahead, each
// find what they wrote afterwards (the touch that faults a page never lands on a page someone
// has written), and every page of the block ends faulted in. Blocks that start on and off a
// page boundary, ranges smaller than a page and spanning several.
// A chunk block of the data pass takes the same bytes of the pool wherever the pool places it
// (on either side of a page boundary or across it), and its pages are all claimed.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/datapass/zchunkarena.h"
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

// A pool from the C heap that places its next block of PLACESIZE bytes at PLACEAT instead, and
// counts the bytes asked of it.
struct PlacingPool : ZPool {
  PlacingPool() : ZPool{&alloc, &release} {}
  uint64_t placesize = 0, asked = 0;
  uint8_t *placeat = nullptr;
  std::set<void *> heap;
  static PlacingPool &of(ZPool *p) { return *static_cast<PlacingPool *>(p); }
  static void *alloc(ZPool *p, uint64_t size, uint32_t) {
    PlacingPool &c = of(p);
    c.asked += size;
    if (size == c.placesize && c.placeat) return std::exchange(c.placeat, nullptr);
    void *b = std::calloc(1, size ? size : 1);
    c.heap.insert(b);
    return b;
  }
  static void release(ZPool *p, void *block, int64_t, uint32_t) {
    if (of(p).heap.erase(block)) std::free(block);
  }
};

TEST(FreshPages, AChunkBlockTakesTheSameBytesWhereverThePoolPlacesIt) {
  const uint64_t P = ZFRESHPAGE;
  const uint64_t len = 6 * P;
  void *map = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // A page boundary with two pages before it and three after.
  uint8_t *boundary =
      reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(map) + 3 * P - 1) / P * P);
  // Chunks of a small group (a block of less than a page) and of a larger one (over a page),
  // each in a block that starts BEFORE bytes ahead of the boundary.
  struct Case {
    int64_t chunk;
    int64_t before[4];
  };
  const Case cases[] = {{1792, {4096, 1000, 64, 0}},
                        {int64_t(P) + (1 << 20), {int64_t(P) + 4096, 1 << 20, 64, 0}}};
  for (const Case &c : cases) {
    uint64_t first = 0;
    for (const int64_t before : c.before) {
      PlacingPool pool;
      ZChunkArena a;
      zchunkarenainit(&a, &pool, c.chunk);
      pool.placesize = uint64_t(c.chunk) + 128;  // the first block fits the first chunk
      pool.placeat = boundary - before;
      ZChunkBlock *k = nullptr;
      ASSERT_NE(zchunkcarve(&a, c.chunk, false, &k), nullptr);
      ASSERT_EQ(k->base, boundary - before) << "the block was not the one placed";
      if (first == 0) first = pool.asked;
      EXPECT_EQ(pool.asked, first)
          << "chunk " << c.chunk << ", block " << before << " bytes ahead of a page boundary";
      const auto at = [&](const uint8_t *p) { return int64_t(reinterpret_cast<uintptr_t>(p) / P); };
      EXPECT_EQ(zfreshpages(&k->fresh), at(k->base + k->bytes - 1) - at(k->base) + 1)
          << "block " << before;
      zfreshclaim(&k->fresh, k->base, uint64_t(k->bytes));
      for (int64_t p = 0; p < zfreshpages(&k->fresh); p++)
        EXPECT_EQ(k->fresh.state[p], 2) << "block " << before << ", page " << p;
      zchunkdropall(&a);
      zchunkarenaend(&a);
      EXPECT_TRUE(pool.heap.empty()) << "block " << before << ": blocks left";
    }
  }
  ::munmap(map, len);
}

}  // namespace
