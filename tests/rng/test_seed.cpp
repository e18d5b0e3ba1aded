// Automatic seeds (override, RDRAND, clock), seeds given as doubles, and the shared seed
// operations (byte keys, one-word seeds, the real-seed and real-stream rules).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rng/zmurmur.h"
#include "rng/zrdrand.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngdesc.h"
#include "rng/zrngseedops.h"
#include "tests/rng/rngfake.h"

namespace {
class SeedTest : public ::testing::Test {
protected:
  RngFake fake;
};
} // namespace

TEST_F(SeedTest, OverrideFromRegistry) {
  fake.set(u"vxbug.RNGSEED", std::u16string(u"777"));
  fake.rdrand = false;
  EXPECT_EQ(zrngautoseed64(), 777u);
  EXPECT_EQ(zrngautoseed32(), 777u);
  EXPECT_EQ(fake.clock_reads, 0);
  // A negative override is no valid unsigned seed: the 64-bit seed ignores it (checked
  // conversion) and the 32-bit one takes the low 32 bits of the signed value.
  fake.set(u"vxbug.RNGSEED", -1.0);
  EXPECT_NE(zrngautoseed64(), 0u);
  EXPECT_EQ(zrngautoseed32(), 0xFFFFFFFFu);
}

TEST_F(SeedTest, LastSteps) {
  EXPECT_EQ(zrngseedfit53(2048), 2048u);
  EXPECT_EQ(zrngseedfit53(2049), 1u);
  EXPECT_EQ(zrngseedfit53(~0ull), (~0ull) >> 11);
  EXPECT_EQ(zrngseedfit53(0), 1u);   // mended: a zero seed would ask for a seed again
  EXPECT_EQ(zrngseedfit31(0x7FFFFFFFu), 1u);
  EXPECT_EQ(zrngseedfit31(0xFFFFFFFFu), 1u);
  EXPECT_EQ(zrngseedfit31(0x80000000u), 1u);   // mended: low 31 bits all zero
  EXPECT_EQ(zrngseedfit31(0x80000005u), 5u);
}

TEST_F(SeedTest, RdrandSeeds) {
  if (!__builtin_cpu_supports("rdrnd")) GTEST_SKIP() << "processor has no RDRAND";
  fake.rdrand = true;
  for (int i = 0; i < 100; ++i) {
    uint64_t s = zrngautoseed64();
    uint32_t t = zrngautoseed32();
    ASSERT_NE(s, 0u);
    ASSERT_LT(s, 1ull << 53);
    ASSERT_NE(t, 0u);
    ASSERT_LT(t, 0x7FFFFFFFu);
  }
  EXPECT_EQ(fake.clock_reads, 0);
  EXPECT_EQ(zrdrandok(), 1);
  double r = zrdrandreal();
  EXPECT_GE(r, 0.0);
  EXPECT_LE(r, 1.0);
}

TEST_F(SeedTest, ClockSeeds) {
  fake.rdrand = false;
  EXPECT_EQ(zrdrandok(), 0);
  // 64-bit: fmix64((1e9 t) + word 5 of the item-8 block + 2 thread word + 1), shifted by 11.
  fake.clock = 1.0;
  fake.clock_step = 0.5;
  const uint64_t s = zrngautoseed64();
  EXPECT_EQ(fake.clock_reads, 2);
  const uint64_t thread = reinterpret_cast<uint64_t>(vxThreadCurrentGet());
  const uint64_t v = 2000000000ull + fake.query8_word5 + 2 * thread + 1;
  EXPECT_EQ(s, zrngseedfit53(zfmix64(v)));
  EXPECT_EQ(zrngclockseed64(), zfmix64(3000000000ull + fake.query8_word5 + 2 * thread + 1));
  // 32-bit: ticks t1 (1 + 2^-50) / (t1 - t0), modulo 2^32.
  fake.clock = 0.0;
  fake.clock_step = 0.25;
  const uint32_t t = zrngautoseed32();
  EXPECT_EQ(t, zrngseedfit31(static_cast<uint32_t>(std::fmod(0.5 * 1.0000000000000009 / 0.25, 0x1p32))));
  // A clock that never changes within the limit still gives a seed, never 0.
  fake.clock = 0.0;
  fake.clock_step = 0.0;
  fake.clock_reads = 0;
  const uint32_t c = zrngclockseed32();
  EXPECT_EQ(fake.clock_reads, 10000001);
  EXPECT_EQ(c, 1u);   // v = t1 = 0 -> 0 -> 1
}

TEST_F(SeedTest, SeedFromReal) {
  const uint64_t L32 = 4294967295u;
  int ex;
  const double m300 = std::frexp(1e300, &ex);
  struct Case {
    double seed;
    uint64_t largest;
    double expect;
  } cases[] = {
      {3.0, L32, 3.0},
      {2.5, L32, 1073741824.0},
      {-1.0, L32, 0.0},
      {0.0, L32, 0.0},
      {std::bit_cast<double>(0xFFFF000000000001ull), L32, 0.0},   // a missing value
      {4294967295.0, L32, 4294967295.0},
      {4294967296.0, L32, 1.0},   // mantissa 0.5 maps to 1
      {1e300, UINT64_MAX, std::floor((m300 - 0.5) * 2 * (0x1p53 - 2) + 1)},
      {0x1p64, UINT64_MAX, 1.0},
  };
  for (const Case &c : cases) EXPECT_EQ(zrngseedfromreal(c.seed, c.largest), c.expect) << c.seed;
  fake.set(u"OSENV.MYR_RNG_MESSAGES", std::u16string(u"ALL"));
  EXPECT_TRUE(std::isinf(zrngseedfromreal(INFINITY, L32)));
  ASSERT_EQ(fake.issued(ZRNG_MSG_SEEDRANGE).size(), 1u);
  EXPECT_EQ(fake.issued(ZRNG_MSG_SEEDRANGE)[0].ints[0], L32);
  EXPECT_TRUE(std::isnan(zrngseedfromreal(NAN, L32)));
  EXPECT_EQ(fake.issued(ZRNG_MSG_SEEDRANGE).size(), 1u);
}

TEST_F(SeedTest, ByteKeyRule) {
  const uint8_t key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    int32_t (*op)(void *, const uint8_t *, int32_t, uint64_t);
    int32_t length;
    uint64_t flags;
    int32_t result;
    std::vector<uint8_t> bytes;   // expected key area, 0xEE = left as it was
  } cases[] = {
      {zrngseedbytes64, 3, 0, 4, {1, 2, 3, 0, 0, 0, 0, 0}},
      {zrngseedbytes64, 3, 1, 1, {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {zrngseedbytes64, 3, 2, 3, {1, 2, 3, 1, 2, 3, 1, 2}},
      {zrngseedbytes64, 3, 3, 3, {1, 2, 3, 1, 2, 3, 1, 2}},
      {zrngseedbytes64, 20, 0, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {zrngseedbytes64, 20, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {zrngseedbytes32, 2, 0, 4, {1, 2, 0, 0}},
      {zrngseedbytes64, 0, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {zrngseedbytes64, -4, 2, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case &c : cases) {
    uint8_t area[16];
    std::memset(area, 0xEE, sizeof area);
    EXPECT_EQ(c.op(area, key, c.length, c.flags), c.result) << c.length << " " << c.flags;
    EXPECT_EQ(std::vector<uint8_t>(area, area + c.bytes.size()), c.bytes) << c.length << " " << c.flags;
    EXPECT_EQ(area[c.bytes.size()], 0xEE);   // nothing beyond the key area
  }
  // 16-byte key area: W[1] = fmix64(W[0]) for a 5-byte and a 12-byte key.
  for (int32_t len : {5, 12}) {
    uint64_t w[2];
    EXPECT_EQ(zrngseedbytes128(w, key, len, 0), 4);
    uint64_t w0 = 0;
    std::memcpy(&w0, key, len < 8 ? len : 8);
    EXPECT_EQ(w[0], w0);
    EXPECT_EQ(w[1], zfmix64(w0));
  }
  EXPECT_EQ(zrngseedbytesno(nullptr, key, 0, 0), 0);
  EXPECT_EQ(zrngseedbytesno(nullptr, key, 1, 0), -1);
  // Placeholders.
  EXPECT_EQ(zrngopnone(nullptr, uint32_t{5}), 0);
  EXPECT_EQ(zrngopnone(nullptr, uint64_t{5}), 0);
  EXPECT_EQ(zrngopnone(nullptr, key, 3, 0), 0);
  EXPECT_EQ(zrngstreamrealnone(nullptr, 3.0), 0);
  EXPECT_EQ(zrngopnone(), 0);
}

TEST_F(SeedTest, OneWordAndRealRules) {
  fake.set(u"vxbug.RNGSEED", 4242.0);
  uint64_t w = 0;
  EXPECT_EQ(zrngseed32to64(&w, 0), 1);
  EXPECT_EQ(w, 4242u);
  EXPECT_EQ(zrngseed32to64(&w, 9), 1);
  EXPECT_EQ(w, 9u);
  EXPECT_EQ(zrngseed64set(&w, ~0ull), 2);
  EXPECT_EQ(w, ~0ull);
  EXPECT_EQ(zrngseed64set(&w, 0), 2);
  EXPECT_EQ(w, 4242u);

  struct Case {
    double v;
    int width;
    uint64_t expect;
  } seeds[] = {// NaN is no number of either sign: the automatic seed, as for a missing seed
               {7.0, 32, 7},       {7.0, 64, 7},   {-5.0, 32, 4242},     {0.0, 64, 4242},
               {std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull), 32, 4242}, {NAN, 64, 4242},
               {0x1p63, 64, 1ull << 63}, {1e19, 64, 10000000000000000000ull}};
  for (const Case &c : seeds) EXPECT_EQ(zrngrealseed(c.v, c.width), c.expect) << c.v;

  uint64_t m = 99;
  EXPECT_FALSE(zrngrealstream(0.0, 32, &m));
  EXPECT_FALSE(zrngrealstream(std::bit_cast<double>(0xFFFF000000000000ull), 64, &m));
  EXPECT_TRUE(zrngrealstream(4294967297.0, 32, &m));
  EXPECT_EQ(m, 1u);
  EXPECT_TRUE(zrngrealstream(-1.0, 32, &m));
  EXPECT_EQ(m, 4294967295u);
  EXPECT_TRUE(zrngrealstream(-1.0, 64, &m));
  EXPECT_EQ(m, UINT64_MAX);
  EXPECT_TRUE(zrngrealstream(NAN, 64, &m));   // no integer: 0, nothing done by the caller
  EXPECT_EQ(m, 0u);
}
