// MurmurHash3: published known answers, SMHasher's verification values, and the whole-word
// x64_128 mixing against an independent implementation of the published function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rng/zmurmur.h"
#include "tests/rng/rngdata.h"

TEST(Murmur32, PublishedAnswers) {
  struct Case {
    const char *key;
    uint32_t seed;
    uint32_t hash;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7u},
      {"", 0xFFFFFFFFu, 0x81F16F39u},
      {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723u},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zmurmur32(c.key, static_cast<int32_t>(std::strlen(c.key)), c.seed), c.hash) << c.key;
}

// SMHasher's verification: hash the keys {}, {0}, {0,1}, ... {0..254} with seed 256 - length,
// hash the 256 results together with seed 0; first four bytes little-endian. Covers every tail.
TEST(Murmur32, SmhasherVerification) {
  uint8_t key[256], hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    uint32_t h = zmurmur32(key, i, static_cast<uint32_t>(256 - i));
    std::memcpy(hashes + 4 * i, &h, 4);
  }
  uint32_t expected = 0;
  for (const auto &row : rng_data_rows("murmur3.txt"))
    if (row[0] == "verify32") expected = static_cast<uint32_t>(std::stoul(row[1]));
  EXPECT_EQ(expected, 0xB0F57EE3u);   // the value SMHasher publishes
  EXPECT_EQ(zmurmur32(hashes, 1024, 0), expected);
}

TEST(Murmur128, WholeWordsMatchPublishedHash) {
  int checked = 0;
  for (const auto &row : rng_data_rows("murmur3.txt")) {
    if (row[0] != "x64_128" && row[0] != "x64_128odd") continue;
    const uint64_t seed = std::stoull(row[1]);
    const int n = std::stoi(row[2]);
    std::vector<uint64_t> w;
    for (int i = 0; i < n; ++i) w.push_back(std::stoull(row[3 + i]));
    const uint64_t h1 = std::stoull(row[3 + n]), h2 = std::stoull(row[4 + n]);
    uint64_t out[2];
    zmurmur128(w.data(), n, seed, out);
    EXPECT_EQ(out[0], h1) << row[0] << " n=" << n << " seed=" << seed;
    EXPECT_EQ(out[1], h2);
    EXPECT_EQ(zmurmur64(w.data(), n, seed), h1 ^ h2);
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(Murmur128, OddWordCountUsesSeedFiller) {
  // Three words hash as the published function of the three words and fmix64(seed).
  const uint64_t seed = 77;
  const uint64_t w3[3] = {1, 2, 3};
  const uint64_t w4[4] = {1, 2, 3, zfmix64(seed)};
  EXPECT_EQ(zmurmur64(w3, 3, seed), zmurmur64(w4, 4, seed));
}

TEST(Murmur, Finalisers) {
  EXPECT_EQ(zfmix64(0), 0u);
  EXPECT_EQ(zfmix32(0), 0u);
  // fmix32 of 1 by hand: 1 ^ 0 = 1; *0x85EBCA6B; ^>>13; *0xC2B2AE35; ^>>16.
  uint32_t h = 1u * 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  EXPECT_EQ(zfmix32(1), h);
}
