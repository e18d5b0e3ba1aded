// Mersenne Twister generators: bit-exact sequences against the reference initialisations
// (std::mt19937 / std::mt19937_64 for init_genrand, independent reference outputs for
// init_by_array and the 1998 seeding), the hybrid rule, seeds of every width, streams and
// substreams, byte keys, the uniforms and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "rng/zmt.h"
#include "rng/zrngdesc.h"
#include "tests/rng/rngdata.h"
#include "tests/rng/rnggen.h"
#include "tests/rng/rngfake.h"

namespace {

// Each test gets its own fixture and so its own fake, which means that a seed override set on it,
// or dump lines it has collected, cannot carry over into another test.
class MtTest : public ::testing::Test {
protected:
  RngFake fake;
};

} // namespace

// A seed32 on a 32-bit generator reports 2, while a seed64 that has to be folded reports 1 (see
// SeedWidths). 2000 draws take the 624-word vector through four generations, so the regeneration
// step is checked as well as the seeding.
TEST_F(MtTest, Mt2002MatchesInitGenrand) {
  for (uint32_t seed : {5489u, 1u, 8192u, 4357u, 0xFFFFFFFFu, 19650218u}) {
    Gen g(zmt2002init);
    EXPECT_EQ(g.d.ops.seed32(g.state, seed), 2);
    std::mt19937 ref(seed);
    for (int i = 0; i < 2000; ++i) {
      uint32_t r = ref();
      // Passing over the reference word without drawing from g keeps the two sequences in step,
      // because n32 has already dropped its own zero.
      if (r == 0) continue;   // zero words are skipped (none occur in these runs)
      ASSERT_EQ(g.n32(), r) << "seed " << seed << " draw " << i;
    }
  }
  Gen g(zmt2002init);
  g.d.ops.seed32(g.state, 5489);
  EXPECT_EQ(g.n32(), 3499211612u);
  EXPECT_EQ(g.n32(), 581869302u);
  Gen h(zmt2002init);
  h.d.ops.seed32(h.state, 5489);
  // n64 joins two successive 32-bit words with the first as the high half: 3499211612 is
  // 0xD091BB5C and 581869302 is 0x22AE9EF6.
  EXPECT_EQ(h.n64(), 0xD091BB5C22AE9EF6ull);
}

TEST_F(MtTest, InitByArrayReference) {
  // The reference vector after init_by_array, loaded as a full byte key, then 1000 outputs.
  auto data = rng_data_numbers("mt19937ar_by_array.txt");
  ASSERT_EQ(data.size(), 624u + 1000u);
  // The numbers are held as 64-bit values, so they are narrowed first to make the key 624 adjacent
  // 4-byte words, 2496 bytes in all. The MT64 test can pass its data without this step.
  std::vector<uint32_t> words(data.begin(), data.begin() + 624);
  // The three generators differ in how they expand a seed. Once the whole vector is loaded from a
  // key, they must give the same outputs.
  for (auto init : {zmt1998init, zmt2002init, zmthybridinit}) {
    Gen g(init);
    // seedbytes does not touch pos, so the seeding has to come first. With pos at 624 the loaded
    // vector counts as used up, and the first draw regenerates it as the reference does.
    g.d.ops.seed32(g.state, 1);   // sets pos to 624
    EXPECT_EQ(g.d.ops.seedbytes(g.state, reinterpret_cast<const uint8_t *>(words.data()), 2496, 0), 2);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(g.n32(), data[624 + i]) << i;
  }
  EXPECT_EQ(data[624], 1067595299u);   // mt19937ar.out
}

// std::mt19937 follows the 2002 initialisation and cannot serve as the reference here, hence the
// stored outputs. 1000 draws run past the first 624 words into a second generation.
TEST_F(MtTest, Mt1998Reference) {
  auto data = rng_data_numbers("mt1998_4357.txt");
  ASSERT_EQ(data.size(), 1000u);
  Gen g(zmt1998init);
  g.d.ops.seed32(g.state, 4357);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(g.n32(), data[i]) << i;
}

TEST_F(MtTest, HybridRule) {
  // 1998 procedure when the low 13 bits are not all zero, 2002 procedure otherwise.
  struct Case {
    uint32_t seed;
    // The generator whose seeding procedure the hybrid must reproduce for this seed.
    void (*same_as)(ZRngDescriptor *, uint64_t);
  } cases[] = {{8192, zmt2002init}, {16384, zmt2002init}, {8193, zmt1998init}, {1, zmt1998init},
               {4357, zmt1998init}, {0x80000000u, zmt2002init}};
  // 8192 is 2^13, so its low 13 bits are zero, as are those of 16384 and 0x80000000; 8193 leaves a
  // 1 there. The comparison covers 2500 bytes, which is the 624 words and the 4-byte pos.
  for (const Case &c : cases) {
    Gen h(zmthybridinit), r(c.same_as);
    h.d.ops.seed32(h.state, c.seed);
    r.d.ops.seed32(r.state, c.seed);
    EXPECT_EQ(std::memcmp(h.state, r.state, 2500), 0) << c.seed;
  }
  // The rule applies to the folded 64-bit seed: 0x0000000700000007 folds to 0 (2002 procedure).
  Gen h(zmthybridinit);
  // The fold is an exclusive or: 7 ^ 7 = 0. A 0 that arises from folding is used as the seed
  // itself, unlike a 0 passed to seed32, which asks for an automatic seed.
  EXPECT_EQ(h.d.ops.seed64(h.state, 0x0000000700000007ull), 1);
  std::mt19937 ref(0);
  EXPECT_EQ(h.n32(), ref());
}

TEST_F(MtTest, SeedWidths) {
  // seed64 folds the halves: 0x0000000100000002 starts from 3.
  Gen a(zmt2002init), b(zmt2002init);
  // 1 ^ 2 = 3. The result 1 marks a seed that was not given in the generator's own width, and
  // seedreal reports the same below.
  EXPECT_EQ(a.d.ops.seed64(a.state, 0x0000000100000002ull), 1);
  b.d.ops.seed32(b.state, 3);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2500), 0);
  // seedreal: 7.0 seeds as 7; a seed beyond the largest is mapped into range.
  Gen c(zmt2002init), e(zmt2002init);
  EXPECT_EQ(c.d.ops.seedreal(c.state, 7.0), 1);
  e.d.ops.seed32(e.state, 7);
  EXPECT_EQ(std::memcmp(c.state, e.state, 2500), 0);
  // A seed with a fraction is replaced too: 2.5 gives the same state as 1073741824, which is 2^30.
  // Both generators are reused here, so this also shows that seeding overwrites the whole earlier
  // state, pos included.
  c.d.ops.seedreal(c.state, 2.5);
  e.d.ops.seed32(e.state, 1073741824u);
  EXPECT_EQ(std::memcmp(c.state, e.state, 2500), 0);
}

TEST_F(MtTest, AutomaticSeedFromOverride) {
  // 8192 is chosen because its low 13 bits are zero. The hybrid matches MT32 only if its rule
  // looks at the automatic seed that was put in place of the 0.
  fake.set(u"vxbug.RNGSEED", 8192.0);
  Gen h(zmthybridinit), r(zmt2002init);
  h.d.ops.seed32(h.state, 0);   // automatic seed 8192: the 2002 procedure
  r.d.ops.seed32(r.state, 8192);
  EXPECT_EQ(std::memcmp(h.state, r.state, 2500), 0);
  Gen h2(zmthybridinit);
  // A negative real seed asks for an automatic seed, just as 0 does for seed32.
  h2.d.ops.seedreal(h2.state, -1.0);
  EXPECT_EQ(std::memcmp(h2.state, r.state, 2500), 0);
}

TEST_F(MtTest, ZeroVectorIsMended) {
  // MT1998 from w0 = 0 (a 64-bit seed with equal halves) would give only zero words, which the
  // word source skips for ever; the vector gets the top bit of word 0 instead.
  Gen g(zmt1998init);
  // The halves fold to 5 ^ 5 = 0, which gets a zero starting word past the automatic seeding that
  // a plain seed32 of 0 would trigger.
  g.d.ops.seed64(g.state, 0x0000000500000005ull);
  EXPECT_EQ(g.as<ZMtState>()->words[0], 0x80000000u);
  // As n32 skips zeros, a vector that had stayed zero would show up as a hang here and not as a
  // failed assertion.
  for (int i = 0; i < 5000; ++i) ASSERT_NE(g.n32(), 0u);
  // An all-zero byte key, for the 32-bit and the 64-bit generators.
  std::vector<uint8_t> zeros(2496, 0);
  Gen k(zmt2002init);
  k.d.ops.seed32(k.state, 1);
  k.d.ops.seedbytes(k.state, zeros.data(), 2496, 0);
  for (int i = 0; i < 2000; ++i) ASSERT_NE(k.n32(), 0u);
  Gen m(zmt64init);
  m.d.ops.seed64(m.state, 1);
  m.d.ops.seedbytes(m.state, zeros.data(), 8, 0);
  double u = m.d.ops.unif(m.state);   // would redraw for ever on a zero vector
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

TEST_F(MtTest, StreamsAndSubstreams) {
  // Returns the first word after seeding with 5489 and applying both operations in the chosen
  // order. Each operation works on the state the previous one left.
  auto first = [](uint32_t sub, uint32_t str, bool stream_first) {
    Gen g(zmt2002init);
    g.d.ops.seed32(g.state, 5489);
    if (stream_first) {
      g.d.ops.stream32(g.state, str);
      g.d.ops.substrm32(g.state, sub);
    } else {
      g.d.ops.substrm32(g.state, sub);
      g.d.ops.stream32(g.state, str);
    }
    return g.n32();
  };
  // Substream 0 leaves the state alone, so this is the first word of stream 1 by itself.
  EXPECT_EQ(first(0, 1, false), 2013684548u);
  EXPECT_EQ(first(1, 1, false), 3062583839u);
  // The same pair of numbers gives another sequence when the stream is set first, so callers must
  // keep to one order to reproduce their results.
  EXPECT_EQ(first(1, 1, true), 3873278801u);

  Gen base(zmt2002init), g(zmt2002init);
  base.d.ops.seed32(base.state, 5489);
  struct Case {
    const char *op;
    int result;
    bool changes;
  };
  // g is seeded again before each operation, so no case depends on the one before. base is never
  // altered and shows what an untouched state looks like.
  auto run = [&](const Case &c, auto fn) {
    g.d.ops.seed32(g.state, 5489);
    EXPECT_EQ(fn(), c.result) << c.op;
    EXPECT_EQ(std::memcmp(g.state, base.state, 2500) != 0, c.changes) << c.op;
  };
  run({"stream32 0", 0, false}, [&] { return g.d.ops.stream32(g.state, 0); });
  run({"stream32 1", 2, true}, [&] { return g.d.ops.stream32(g.state, 1); });
  // Stream numbers are cut to their low 32 bits and not folded like seeds. 2^32 would fold to 1
  // and change the state, but here it becomes 0 and changes nothing. The result is still 1,
  // whereas a number given as 0 returns 0.
  run({"stream64 2^32", 1, false}, [&] { return g.d.ops.stream64(g.state, 1ull << 32); });
  run({"stream64 0", 0, false}, [&] { return g.d.ops.stream64(g.state, 0); });
  // Substream 0 changes nothing either, yet it returns 2 where stream 0 returns 0.
  run({"substrm32 0", 2, false}, [&] { return g.d.ops.substrm32(g.state, 0); });
  run({"substrm64 2^32", 1, false}, [&] { return g.d.ops.substrm64(g.state, 1ull << 32); });
  run({"streamreal 0", 0, false}, [&] { return g.d.ops.streamreal(g.state, 0.0); });
  run({"streamreal 2^32", 1, false}, [&] { return g.d.ops.streamreal(g.state, 4294967296.0); });

  // Real stream numbers are taken modulo 2^32: 4294967297.0 is stream 1, -1.0 is 4294967295.
  Gen a(zmt2002init), b(zmt2002init);
  a.d.ops.seed32(a.state, 5489);
  b.d.ops.seed32(b.state, 5489);
  a.d.ops.streamreal(a.state, 4294967297.0);
  b.d.ops.stream32(b.state, 1);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2500), 0);
  a.d.ops.seed32(a.state, 5489);
  b.d.ops.seed32(b.state, 5489);
  a.d.ops.streamreal(a.state, -1.0);
  b.d.ops.stream32(b.state, 4294967295u);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2500), 0);
}

TEST_F(MtTest, ByteKeys) {
  std::vector<uint8_t> key(3000);
  // The pattern repeats after 256 bytes, and 1000 is not a multiple of that: key[0] is 1 but
  // key[1000] is 89. The check of the repeated key below would therefore fail if the bytes simply
  // ran on past 1000.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  Gen a(zmt2002init), b(zmt2002init);
  // With no flag, a 12-byte key seeds as its first 8 bytes; a 3-byte key is zero-padded.
  a.d.ops.seedbytes(a.state, key.data(), 12, 0);
  b.d.ops.seedbytes(b.state, key.data(), 8, 0);
  // Just the 2496 vector bytes are compared, since neither generator has been seeded by number and
  // seedbytes leaves pos alone.
  EXPECT_EQ(std::memcmp(a.state, b.state, 2496), 0);
  EXPECT_EQ(a.d.ops.seedbytes(a.state, key.data(), 3, 0), 4);
  uint8_t padded[8] = {key[0], key[1], key[2], 0, 0, 0, 0, 0};
  b.d.ops.seedbytes(b.state, padded, 8, 0);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2496), 0);
  // A 3000-byte key uses its first 2496 bytes whatever the flags.
  EXPECT_EQ(a.d.ops.seedbytes(a.state, key.data(), 3000, 3), 2);
  EXPECT_EQ(std::memcmp(a.state, key.data(), 2496), 0);
  // Flag 2 repeats a 1000-byte key as 1000, 1000 and 496 bytes.
  EXPECT_EQ(a.d.ops.seedbytes(a.state, key.data(), 1000, 2), 3);
  EXPECT_EQ(std::memcmp(a.state + 1000, key.data(), 1000), 0);
  EXPECT_EQ(std::memcmp(a.state + 2000, key.data(), 496), 0);
  // The position is left as it was.
  a.as<ZMtState>()->pos = 17;
  a.d.ops.seedbytes(a.state, key.data(), 100, 0);
  EXPECT_EQ(a.as<ZMtState>()->pos, 17);
}

TEST_F(MtTest, Uniforms32) {
  Gen g(zmthybridinit);
  g.d.ops.seed32(g.state, 12345);
  for (int i = 0; i < 10000; ++i) {
    double u = g.d.ops.unif(g.state), a = g.d.ops.unifalt(g.state);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_GT(a, 0.0);
    ASSERT_LT(a, 1.0);
  }
  // unifalt is the largest double below w 2^-32; u32plus1 and u32even reach 1.0 for the top word.
  Gen x(zmt2002init);
  x.d.ops.seed32(x.state, 5489);
  Gen y(zmt2002init);
  y.d.ops.seed32(y.state, 5489);
  // x and y start alike, and y.n32() shows the raw word that the next operation on x will use.
  // This holds only while each operation on x takes exactly one word, so the order of the checks
  // matters.
  const uint32_t w = y.n32();
  const double alt = x.d.ops.unifalt(x.state);
  EXPECT_LT(alt, w * 0x1p-32);
  EXPECT_EQ(std::nextafter(alt, 1.0), w * 0x1p-32);
  EXPECT_EQ(x.d.ops.u32half(x.state), (y.n32() + 0.5) * 0x1p-32);
  EXPECT_EQ(x.d.ops.u32plus1(x.state), (y.n32() + 1.0) * 0x1p-32);
  uint32_t v = y.n32();
  // An odd word is rounded up to the next even one, so 5 counts as 6 while 4 stays 4.
  EXPECT_EQ(x.d.ops.u32even(x.state), (v + (v & 1)) * 0x1p-32);
  // These entries share one function, so the range checks on unif above cover them too.
  EXPECT_EQ(g.d.ops.unifzero, g.d.ops.unif);
  EXPECT_EQ(g.d.ops.u32open, g.d.ops.unif);
  EXPECT_EQ(g.d.ops.u32zero, g.d.ops.unif);
}

TEST_F(MtTest, Mt64MatchesReference) {
  for (uint64_t seed : {5489ull, 1ull, 0xFFFFFFFFFFFFFFFFull, 19650218ull}) {
    Gen g(zmt64init);
    EXPECT_EQ(g.d.ops.seed64(g.state, seed), 2);
    std::mt19937_64 ref(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(g.n64(), ref()) << seed << " " << i;
  }
  Gen g(zmt64init);
  g.d.ops.seed64(g.state, 5489);
  EXPECT_EQ(g.n64(), 14514284786278117030ull);
  EXPECT_EQ(g.n64(), 4620546740167642908ull);
  Gen h(zmt64init), k(zmt64init);
  // A 32-bit seed is widened without change, giving the same 2504 bytes as seed64, but it reports
  // 1 because it is not the native width.
  EXPECT_EQ(h.d.ops.seed32(h.state, 5489), 1);
  k.d.ops.seed64(k.state, 5489);
  EXPECT_EQ(std::memcmp(h.state, k.state, 2504), 0);
  // next32 returns the high half of a 64-bit word and discards the low half. The two values are
  // the high halves of the two n64 outputs above, not the two halves of one word.
  EXPECT_EQ(h.n32(), 3379370268u);
  EXPECT_EQ(h.n32(), 1075804871u);

  auto data = rng_data_numbers("mt19937_64_by_array.txt");
  ASSERT_EQ(data.size(), 312u + 1000u);
  Gen b(zmt64init);
  b.d.ops.seed64(b.state, 1);
  // The first 312 numbers, 8 bytes each, make up the 2496-byte key. The seed64 before it is needed
  // to set pos, as in InitByArrayReference.
  EXPECT_EQ(b.d.ops.seedbytes(b.state, reinterpret_cast<const uint8_t *>(data.data()), 2496, 0), 2);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.n64(), data[312 + i]) << i;
}

TEST_F(MtTest, Mt64StreamsAndUniforms) {
  Gen base(zmt64init), g(zmt64init);
  base.d.ops.seed64(base.state, 5489);
  struct Case {
    const char *op;
    int result;
    bool changes;
  };
  auto run = [&](const Case &c, auto fn) {
    g.d.ops.seed64(g.state, 5489);
    EXPECT_EQ(fn(), c.result) << c.op;
    EXPECT_EQ(std::memcmp(g.state, base.state, 2504) != 0, c.changes) << c.op;
  };
  run({"stream32 0", 0, false}, [&] { return g.d.ops.stream32(g.state, 0); });
  run({"stream32 1", 1, true}, [&] { return g.d.ops.stream32(g.state, 1); });
  run({"stream64 0", 0, false}, [&] { return g.d.ops.stream64(g.state, 0); });
  // Here the stream number is used in all 64 bits, so 2^32 changes the state, unlike in the 32-bit
  // generators. The wrap to 0 comes at 2^64, as the streamreal case below shows.
  run({"stream64 2^32", 2, true}, [&] { return g.d.ops.stream64(g.state, 1ull << 32); });
  run({"substrm32 0", 1, false}, [&] { return g.d.ops.substrm32(g.state, 0); });
  run({"substrm64 0", 2, false}, [&] { return g.d.ops.substrm64(g.state, 0); });
  run({"streamreal 2^64", 1, false}, [&] { return g.d.ops.streamreal(g.state, 0x1p64); });
  // streamreal -1.0 rehashes with 2^64 - 1; stream32 n rehashes as stream64 n.
  Gen a(zmt64init), b(zmt64init);
  a.d.ops.seed64(a.state, 5489);
  b.d.ops.seed64(b.state, 5489);
  a.d.ops.streamreal(a.state, -1.0);
  b.d.ops.stream64(b.state, UINT64_MAX);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2504), 0);
  // Both states carry on from the equal ones just compared, so this checks a second rehash on top
  // of the first.
  a.d.ops.stream32(a.state, 9);
  b.d.ops.stream64(b.state, 9);
  EXPECT_EQ(std::memcmp(a.state, b.state, 2504), 0);

  // Every draw operation over the same words as next64.
  Gen x(zmt64init), y(zmt64init);
  x.d.ops.seed64(x.state, 99);
  y.d.ops.seed64(y.state, 99);
  for (int i = 0; i < 1000; ++i) {
    // m is the top 53 bits of the word, as many as a double holds exactly. For m = 4, u53odd uses
    // 5, u53plus1 5, u53zero 4 and u53round 4; for m = 5 they use 5, 6, 5 and 6.
    const uint64_t w = y.n64(), m = w >> 11;
    // Each operation gets 125 of the 1000 words. One that took more or less than a single word
    // would put x out of step with y and upset the cases after it.
    switch (i % 8) {
    case 0: ASSERT_EQ(x.d.ops.u53odd(x.state), static_cast<double>(m | 1) * 0x1p-53); break;
    case 1: ASSERT_EQ(x.d.ops.u53plus1(x.state), static_cast<double>(m + 1) * 0x1p-53); break;
    case 2: ASSERT_EQ(x.d.ops.u53zero(x.state), static_cast<double>(m) * 0x1p-53); break;
    case 3: ASSERT_EQ(x.d.ops.u53round(x.state), static_cast<double>(m + (m & 1)) * 0x1p-53); break;
    case 4: ASSERT_EQ(x.d.ops.u64zero(x.state), static_cast<double>(w) * 0x1p-64); break;
    case 5: ASSERT_EQ(x.d.ops.u64plus1(x.state), (static_cast<double>(w) + 1.0) * 0x1p-64); break;
    case 6: ASSERT_EQ(x.d.ops.next32(x.state), static_cast<uint32_t>(w >> 32)); break;
    case 7: ASSERT_EQ(x.d.ops.unif(x.state), static_cast<double>(w) * 0x1p-64); break;
    }
  }
  for (int i = 0; i < 10000; ++i) {
    // unif must avoid both ends of the range, u64below1 is held only to staying under 1.0, and
    // ufull may return either end.
    double u = x.d.ops.unif(x.state), b1 = x.d.ops.u64below1(x.state), f = x.d.ops.ufull(x.state);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_LT(b1, 1.0);
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, 1.0);
  }
}

// A line holds four elements, and the omission note adds one when the count stops short of the
// state. For MT32, 625 elements (624 words and pos) need 157 lines; 624 fill 156 and the note
// makes 157. A negative count acts as 0 and gives the note alone.
TEST_F(MtTest, Dumps) {
  Gen g(zmt2002init);
  g.d.ops.seed32(g.state, 5489);
  struct Case {
    void (*init)(ZRngDescriptor *, uint64_t);
    // Selects dump64, whose elements are 8 bytes. The 2500-byte MT32 state holds 312 whole ones,
    // so a count of 312 is complete there, but MT64 has 313 with pos.
    bool wide;
    int32_t count;
    size_t lines;
    bool omitted;
  } cases[] = {
      {zmt2002init, false, 625, 157, false}, {zmt2002init, false, 624, 157, true},
      {zmt2002init, false, 0, 1, true},      {zmt2002init, true, 312, 78, false},
      {zmt64init, true, 313, 79, false},     {zmt64init, false, 626, 157, false},
      {zmt64init, true, 312, 79, true},      {zmt2002init, false, -3, 1, true},
  };
  for (const Case &c : cases) {
    Gen h(c.init);
    h.d.ops.seed32(h.state, 5489);
    fake.lines.clear();
    (c.wide ? h.d.ops.dump64 : h.d.ops.dump32)(h.state, c.count);
    ASSERT_EQ(fake.lines.size(), c.lines) << c.count;
    EXPECT_EQ(fake.lines.back() == "        Further elements omitted.", c.omitted) << c.count;
  }
  // Values: the first line of dump32 of MT32 seeded 5489 shows words 0 to 3 in hex.
  fake.lines.clear();
  g.d.ops.dump32(g.state, 5);
  // Five elements make one full line and one line with a single element, and the omission note is
  // the third.
  ASSERT_EQ(fake.lines.size(), 3u);
  char expect[128];
  std::snprintf(expect, sizeof expect, "   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x", 0,
                g.as<ZMtState>()->words[0], 1, g.as<ZMtState>()->words[1], 2, g.as<ZMtState>()->words[2], 3, g.as<ZMtState>()->words[3]);
  EXPECT_EQ(fake.lines[0], expect);
  std::snprintf(expect, sizeof expect, "   %3i: %8x", 4, g.as<ZMtState>()->words[4]);
  EXPECT_EQ(fake.lines[1], expect);
  // dump32 of the 64-bit state shows each word low half first; the last pair is pos.
  Gen m(zmt64init);
  m.d.ops.seed64(m.state, 5489);
  fake.lines.clear();
  m.d.ops.dump32(m.state, 626);
  // 626 is twice 313, so elements 624 and 625 are the low and high halves of pos. Seeding leaves
  // pos at 312, the end of the vector, and its high half is 0.
  std::snprintf(expect, sizeof expect, "   %3i: %8x  %3i: %8x", 624, 312u, 625, 0u);
  EXPECT_EQ(fake.lines.back(), expect);
}

TEST_F(MtTest, Descriptors) {
  struct Case {
    void (*init)(ZRngDescriptor *, uint64_t);
    const char *name, *desc;
    uint32_t outbits;
    uint64_t flags;
  } cases[] = {
      {zmt1998init, "MT1998", "1998 32-bit Mersenne Twister", 32, 0x28af},
      {zmt2002init, "MT32", "2002 32-bit Mersenne Twister", 32, 0x28af},
      {zmthybridinit, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 0x28af},
      {zmt64init, "MT64", "64-bit Mersenne Twister", 64, 0x1157},
  };
  for (const Case &c : cases) {
    ZRngDescriptor d;
    // With this fill, an entry that init forgot to clear would be a non-null pointer and fail the
    // nullptr checks below.
    std::memset(&d, 0xAB, sizeof d);   // filling leaves no trace of what was there
    c.init(&d, 0);
    EXPECT_STREQ(d.name, c.name);
    EXPECT_STREQ(d.desc, c.desc);
    EXPECT_EQ(std::u16string(d.wname), std::u16string(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(d.namecap, 16u);
    EXPECT_EQ(d.desccap, 64u);
    EXPECT_EQ(d.keybytes, 2496u);
    // 19968 is 2496 * 8, the vector without pos. statesize does count pos, adding 4 bytes for the
    // 32-bit generators and 8 for MT64.
    EXPECT_EQ(d.statebits, 19968u);
    EXPECT_EQ(d.outbits, c.outbits);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.maxseed, c.outbits == 64 ? UINT64_MAX : 0xFFFFFFFFull);
    EXPECT_EQ(d.maxstream, d.maxseed);
    EXPECT_EQ(d.ops.reserved, nullptr);
    EXPECT_EQ(d.ops.seek32, nullptr);
    EXPECT_EQ(d.ops.statesize(), c.outbits == 64 ? 2504u : 2500u);
    // Which draw operations exist depends on the output width, and the missing ones are null, so a
    // caller must test an entry before calling through it.
    if (c.outbits == 32) {
      EXPECT_NE(d.ops.unifalt, nullptr);
      EXPECT_EQ(d.ops.u53open, nullptr);
      EXPECT_EQ(d.ops.ufull, nullptr);
    } else {
      EXPECT_EQ(d.ops.unifalt, nullptr);
      EXPECT_EQ(d.ops.u32open, nullptr);
      EXPECT_NE(d.ops.ufull, nullptr);
    }
  }
}
