// Uniform conversions over scripted word sources, the full-precision uniform, the checked
// conversions of doubles and the state dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "rng/zrngconv.h"
#include "tests/rng/rngfake.h"

namespace {

// A word source that plays back the given words, then repeats the last one; counts draws.
template <class T> struct Script {
  std::vector<T> words;
  size_t at = 0;
  T operator()() {
    T w = words[at < words.size() ? at : words.size() - 1];
    ++at;
    return w;
  }
};
using S32 = Script<uint32_t>;
using S64 = Script<uint64_t>;

constexpr uint64_t TOP = 0xFFFFFFFFFFFFFC00ull;

} // namespace

TEST(Conversions, ThirtyTwoBit) {
  struct Case {
    const char *what;
    double (*conv)(S32 &);
    uint32_t w;
    double expect;
  } cases[] = {
      {"u32even 0", [](S32 &s) { return zrngu32even(s); }, 0, 0.0},
      {"u32even 1", [](S32 &s) { return zrngu32even(s); }, 1, 0x1p-31},
      {"u32even 2", [](S32 &s) { return zrngu32even(s); }, 2, 0x1p-31},
      {"u32even max", [](S32 &s) { return zrngu32even(s); }, 0xFFFFFFFFu, 1.0},
      {"u32half 0", [](S32 &s) { return zrngu32half(s); }, 0, 0x1p-33},
      {"u32half max", [](S32 &s) { return zrngu32half(s); }, 0xFFFFFFFFu, 1.0 - 0x1p-33},
      {"u32plus1 max", [](S32 &s) { return zrngu32plus1(s); }, 0xFFFFFFFFu, 1.0},
      {"u32plus1 0", [](S32 &s) { return zrngu32plus1(s); }, 0, 0x1p-32},
      {"u32zero max", [](S32 &s) { return zrngu32zero(s); }, 0xFFFFFFFFu, 1.0 - 0x1p-32},
      {"u32open 1", [](S32 &s) { return zrngu32open(s); }, 1, 0x1p-32},
  };
  for (const Case &c : cases) {
    S32 s{{c.w}};
    EXPECT_EQ(c.conv(s), c.expect) << c.what;
    EXPECT_EQ(s.at, 1u) << c.what;
  }
  // u32open skips zero words and gives up after 99 draws.
  S32 z{{0, 0, 5}};
  EXPECT_EQ(zrngu32open(z), 5 * 0x1p-32);
  EXPECT_EQ(z.at, 3u);
  S32 zeros{{0}};
  EXPECT_EQ(zrngu32open(zeros), 0.0);
  EXPECT_EQ(zeros.at, 99u);
}

TEST(Conversions, SixtyFourBit) {
  struct Case {
    const char *what;
    double (*conv)(S64 &);
    uint64_t x;
    double expect;
  } cases[] = {
      {"u53round max", [](S64 &s) { return zrngu53round(s); }, ~0ull, 1.0},
      {"u53odd 0", [](S64 &s) { return zrngu53odd(s); }, 0, 0x1p-53},
      {"u53odd max", [](S64 &s) { return zrngu53odd(s); }, ~0ull, 1.0 - 0x1p-53},
      {"u53plus1 max", [](S64 &s) { return zrngu53plus1(s); }, ~0ull, 1.0},
      {"u53zero max", [](S64 &s) { return zrngu53zero(s); }, ~0ull, 1.0 - 0x1p-53},
      {"u64zero top", [](S64 &s) { return zrngu64zero(s); }, TOP, 1.0},
      {"u64zero below top", [](S64 &s) { return zrngu64zero(s); }, TOP - 1, 1.0 - 0x1p-53},
      {"u64below1 top+5", [](S64 &s) { return zrngu64below1(s); }, TOP + 5, 5.0 / 1024},
      {"u64below1 top", [](S64 &s) { return zrngu64below1(s); }, TOP, 0.0},
      {"u64below1 max", [](S64 &s) { return zrngu64below1(s); }, ~0ull, 1023.0 / 1024},
      {"u64odd top", [](S64 &s) { return zrngu64odd(s); }, TOP, 1.0 / 1024},
      {"u64odd 0", [](S64 &s) { return zrngu64odd(s); }, 0, 0x1p-64},
      {"u64plus1 0", [](S64 &s) { return zrngu64plus1(s); }, 0, 0x1p-64},
      {"u64plus1 max", [](S64 &s) { return zrngu64plus1(s); }, ~0ull, 1.0},
  };
  for (const Case &c : cases) {
    S64 s{{c.x}};
    EXPECT_EQ(c.conv(s), c.expect) << c.what;
    EXPECT_EQ(s.at, 1u) << c.what;
  }
  // u64open skips 0 and every word from 0xFFFFFFFFFFFFFC00 up, each skip one draw.
  S64 o{{0, TOP, ~0ull, 1ull << 63}};
  EXPECT_EQ(zrngu64open(o), 0.5);
  EXPECT_EQ(o.at, 4u);
  // ... and gives up after 99 draws of a source stuck at 0 or at the top words.
  for (uint64_t stuck : {uint64_t{0}, TOP, uint64_t{~0ull}}) {
    S64 z{{stuck}};
    EXPECT_EQ(zrngu64open(z), 0.0);
    EXPECT_EQ(z.at, 99u);
  }
  // u53open skips every word below 2048 and gives up after 99 draws.
  S64 u{{2047, 0, 2048}};
  EXPECT_EQ(zrngu53open(u), 0x1p-53);
  EXPECT_EQ(u.at, 3u);
  S64 small{{2047}};
  EXPECT_EQ(zrngu53open(small), 0.0);
  EXPECT_EQ(small.at, 99u);
  // nearest(): ties to even, exact up to 2^53.
  EXPECT_EQ(zrngnearest((1ull << 53) + 1), 0x1p53);
  EXPECT_EQ(zrngnearest((1ull << 53) + 3), 0x1p53 + 4);
  EXPECT_EQ(zrngnearest(TOP - 1), 0x1p64 - 2048);
  EXPECT_EQ(zrngnearest(TOP), 0x1p64);
  // Against the compiler's unsigned conversion, on values around every rounding boundary.
  std::mt19937_64 g(1);
  for (int i = 0; i < 200000; ++i) {
    uint64_t x = g() >> (i % 64);
    x ^= (i & 1) ? 0x3FF : 0x400;
    ASSERT_EQ(zrngnearest(x), static_cast<double>(x)) << x;
  }
}

TEST(Conversions, Full) {
  // A first word of 1 takes a second y and uses 2^63 | (y >> 1): a value in [2^-64, 2^-63].
  S64 a{{1, ~0ull}};
  double v = zrngufull(a);
  EXPECT_EQ(a.at, 2u);
  EXPECT_GE(v, 0x1p-64);
  EXPECT_LE(v, 0x1p-63);
  EXPECT_EQ(v, zrngnearest((1ull << 63) | (~0ull >> 1)) * 0x1p-127);
  // A top bit set: one word, result in [0.5, 1]; the top words give exactly 1.0.
  S64 b{{TOP}};
  EXPECT_EQ(zrngufull(b), 1.0);
  EXPECT_EQ(b.at, 1u);
  S64 c{{1ull << 63}};
  EXPECT_EQ(zrngufull(c), (0x1p63 + 1) * 0x1p-64);   // lowest bit set, rounds to 0.5
  // A zero word lowers the exponent by 64; 16 zero words give 0.0.
  S64 d{{0, 1ull << 63}};
  EXPECT_EQ(zrngufull(d), 0x1p-65);
  S64 z{{0}};
  EXPECT_EQ(zrngufull(z), 0.0);
  EXPECT_EQ(z.at, 16u);
  // Small magnitudes keep 53 random bits.
  S64 e{{0, 0, 0, 0x0000000000000123ull, 0x8000000000000000ull}};
  double f = zrngufull(e);
  int ex;
  std::frexp(f, &ex);
  EXPECT_EQ(ex, -192 - 55);
}

TEST(Conversions, CheckedDoubleToInteger) {
  struct Case {
    double v;
    uint64_t u;
    int64_t i;
  } cases[] = {
      {0.0, 0, 0},
      {7.9, 7, 7},
      {-1.0, UINT64_MAX, -1},
      {-0.5, 0, 0},
      {0x1p63, 1ull << 63, INT64_MAX},
      {0x1p64, UINT64_MAX, INT64_MAX},
      {1e300, UINT64_MAX, INT64_MAX},
      {-0x1p63, 1ull << 63, INT64_MIN},
      {-0x1p63 - 4096, (1ull << 63) - 4096, INT64_MIN},
      {-1e300, 0, INT64_MIN},
      {NAN, 0, 0},
      {INFINITY, 0, INT64_MAX},
      {-INFINITY, 0, INT64_MIN},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zrngdtou64(c.v), c.u) << c.v;
    EXPECT_EQ(zrngdtoi64(c.v), c.i) << c.v;
  }
  EXPECT_TRUE(zrngmissing(std::bit_cast<double>(0xFFFF000000000000ull)));
  EXPECT_FALSE(zrngmissing(-NAN));
}

TEST(Conversions, Ldexp) {
  EXPECT_EQ(zrngldexp(1.5, 3), 12.0);
  EXPECT_EQ(zrngldexp(1.0, -1100), 0.0);
  EXPECT_TRUE(std::signbit(zrngldexp(-0.0, 5)));
  EXPECT_EQ(zrngldexp(1.0, 2000), HUGE_VAL);
}

TEST(Dumps, LinesAndCounts) {
  RngFake fake;
  uint32_t state[7] = {0, 1, 2, 0xdeadbeef, 4, 5, 6};
  struct Case {
    int32_t count;
    std::vector<std::string> lines;
  } cases[] = {
      {5,
       {"     0:        0    1:        1    2:        2    3: deadbeef", "     4:        4",
        "        Further elements omitted."}},
      {7,
       {"     0:        0    1:        1    2:        2    3: deadbeef",
        "     4:        4    5:        5    6:        6"}},
      {100,
       {"     0:        0    1:        1    2:        2    3: deadbeef",
        "     4:        4    5:        5    6:        6"}},
      {0, {"        Further elements omitted."}},
  };
  for (const Case &c : cases) {
    fake.lines.clear();
    zrngdump(state, sizeof state, 4, c.count);
    EXPECT_EQ(fake.lines, c.lines) << c.count;
  }
  // 64-bit words: 28 bytes hold three whole words.
  fake.lines.clear();
  zrngdump(state, sizeof state, 8, 9);
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], "     0:        100000000    1: deadbeef00000002    2:        500000004");
  // A state with no whole 64-bit word prints nothing for a positive count.
  fake.lines.clear();
  zrngdump(state, 4, 8, 3);
  EXPECT_TRUE(fake.lines.empty());
  // Without a log object nothing is printed.
  fake.drop_log();
  zrngdump(state, sizeof state, 4, 7);
  EXPECT_TRUE(fake.lines.empty());
}
