// Large blocks made again from freed ones: a block asked zero-filled is zero-filled though its
// pages held other data, and a block put together from several freed ones keeps what is written
// to every part of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "stathost/core/bigblocks.h"

namespace stathost {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

TEST(BigBlocks, FreedBlocksComeBackZeroFilledWhenAsked) {
  // Blocks of several sizes written over and freed, then one of each size and one larger than
  // them all asked zero-filled; the odd sizes end inside a page.
  const size_t sizes[] = {4 * kMiB, 6 * kMiB + 24, 9 * kMiB - 8};
  for (size_t n : sizes) {
    void *p = big_alloc(n, false);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, n);
    big_free(p, n);
  }
  for (size_t n : {sizes[0], sizes[1], sizes[2], 19 * kMiB + 8}) {
    auto *q = static_cast<const uint8_t *>(big_alloc(n, true));
    ASSERT_NE(q, nullptr);
    size_t nonzero = 0;
    for (size_t k = 0; k < n; ++k) nonzero += q[k] != 0;
    EXPECT_EQ(nonzero, 0u) << n << " bytes";
    big_free(const_cast<uint8_t *>(q), n);
  }
}

TEST(BigBlocks, ABlockMadeOfFreedOnesKeepsItsContents) {
  // Freed blocks of 4 MiB with other blocks between them, so that they do not join; then one
  // block over all of them and more, written throughout and read back.
  std::vector<void *> keep, freed;
  for (int k = 0; k < 6; ++k) {
    (k % 2 ? keep : freed).push_back(big_alloc(4 * kMiB, false));
    ASSERT_NE((k % 2 ? keep : freed).back(), nullptr);
  }
  for (void *p : freed) {
    std::memset(p, 0x5A, 4 * kMiB);
    big_free(p, 4 * kMiB);
  }
  const size_t n = 14 * kMiB;
  auto *b = static_cast<uint64_t *>(big_alloc(n, false));
  ASSERT_NE(b, nullptr);
  for (size_t k = 0; k < n / 8; ++k) b[k] = k * 0x9E3779B97F4A7C15ull;
  size_t wrong = 0;
  for (size_t k = 0; k < n / 8; ++k) wrong += b[k] != k * 0x9E3779B97F4A7C15ull;
  EXPECT_EQ(wrong, 0u);
  big_free(b, n);
  for (void *p : keep) big_free(p, 4 * kMiB);
}

// A block that cannot be had asks the new-handler for room once (as operator new does) and fails
// when the room was not enough or the handler had none; without a handler it fails at once.
TEST(BigBlocks, ABlockThatCannotBeHadAsksTheNewHandlerOnce) {
  static int calls = 0;
  static bool gives = false;
  const size_t too_large = size_t(1) << 60;
  const std::new_handler before = std::set_new_handler(nullptr);
  for (bool handler : {false, true})
    for (bool give : {false, true}) {
      calls = 0;
      gives = give;
      std::set_new_handler(handler ? +[] {
        ++calls;
        if (!gives) throw std::bad_alloc();
      }
                                   : nullptr);
      EXPECT_EQ(big_alloc(too_large, false), nullptr);
      EXPECT_EQ(big_map(too_large, true), nullptr);
      EXPECT_EQ(calls, handler ? 2 : 0) << "handler " << handler << ", gives " << give;
    }
  std::set_new_handler(before);
}

}  // namespace
}  // namespace stathost
