// The Threefry, PCG, xorshift, XORGENS, MH3, RLEHMER and subtract-key generators: descriptors
// and slots, every seeding and stream operation with its result, bit-exact sequences against
// the committed reference sequences (Random123 known answers, pcg-cpp, transcriptions of the
// published xorshift and xorgens code, exact integers for MH3 and RLEHMER), the worked values
// of each generator, byte keys, dumps and streams opened on each method.
#include <gtest/gtest.h>

#include <Random123/threefry.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "numeric/zmissing.h"
#include "rng/zmurmur.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngstates.h"
#include "rng/zrngstream.h"
#include "tests/rng/rngdata.h"
#include "tests/rng/rnggen.h"
#include "tests/rng/rngfake.h"

namespace {

using InitFn = void (*)(ZRngDescriptor *, uint64_t);


const std::map<std::string, InitFn> inits = {
    {"FRY2X32", zfry2x32init}, {"FRY2X64", zfry2x64init}, {"FRY4X64", zfry4x64init},
    {"MH3", zmh3init},         {"PCG32I", zpcg32iinit},   {"PCG64I", zpcg64iinit},
    {"RLEHMER", zrlehmerinit}, {"SUBKEY32", zsubkey32init}, {"SUBKEY64", zsubkey64init},
    {"XOR64", zxor64init},     {"XOR128", zxor128init},   {"XOR1024", zxor1024init},
    {"XOR4096", zxor4096init}, {"XORGENS", zxorgensinit},
};

uint64_t hex(const std::string &s) { return std::stoull(s, nullptr, 16); }

class GenTest : public ::testing::Test {
protected:
  RngFake fake;
};

} // namespace

TEST_F(GenTest, Descriptors) {
  struct Case {
    const char *name, *desc;
    uint64_t keybytes;
    uint32_t statebits, outbits;
    uint64_t flags, maxseed, maxstream, statesize;
  } cases[] = {
      {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 8, 64, 32, 0xAAF, 0xFFFFFFFF, 0xFFFFFFFF, 28},
      {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 16, 128, 64, 0x1557, UINT64_MAX, UINT64_MAX, 56},
      {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 32, 256, 64, 0x1557, UINT64_MAX, UINT64_MAX, 104},
      {"MH3", "64-bit Murmur Hash 3", 8, 64, 64, 0x1017, UINT64_MAX, 0, 8},
      {"PCG32I", "32-bit PCG32i", 4, 32, 32, 0x82F, 0xFFFFFFFF, 0x7FFFFFFF, 8},
      {"PCG64I", "64-bit PCG64i", 8, 64, 64, 0x1057, UINT64_MAX, 0x7FFFFFFFFFFFFFFF, 16},
      {"RLEHMER", "", 0, 0, 31, 0x80A, 0xFFFFFFFF, 0, 4},
      {"SUBKEY32", "32-bit Subtract Key", 4, 32, 32, 0x82F, 0xFFFFFFFF, 0xFFFFFFFF, 8},
      {"SUBKEY64", "64-bit Subtract Key", 8, 64, 64, 0x1057, UINT64_MAX, UINT64_MAX, 16},
      {"XOR64", "64-bit XORSHIFT64*", 8, 64, 64, 0x1017, UINT64_MAX, 0, 8},
      {"XOR128", "64-bit XORSHIFT128+", 16, 128, 64, 0x1017, UINT64_MAX, 0, 16},
      {"XOR1024", "64-bit XORSHIFT1024*", 128, 1024, 64, 0x1017, UINT64_MAX, 0, 136},
      {"XOR4096", "64-bit XORSHIFT4096*", 512, 4096, 64, 0x1017, UINT64_MAX, 0, 520},
      {"XORGENS", "64-bit XORGENS*", 0, 0, 64, 0x1013, UINT64_MAX, 0, 528},
  };
  fake.set(u"OSENV.MYR_RNG_MESSAGES", std::u16string(u"ALL"));
  for (const Case &c : cases) {
    ZRngDescriptor d;
    std::memset(&d, 0xAB, sizeof d);   // filling leaves no trace of what was there
    fake.statuses.clear();
    inits.at(c.name)(&d, 0);
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(d.name, c.name);
    EXPECT_STREQ(d.desc, c.desc);
    EXPECT_EQ(std::u16string(d.wname), std::u16string(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(d.namecap, 16u);
    EXPECT_EQ(d.desccap, 64u);
    EXPECT_EQ(d.keybytes, c.keybytes);
    EXPECT_EQ(d.statebits, c.statebits);
    EXPECT_EQ(d.outbits, c.outbits);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.maxseed, c.maxseed);
    EXPECT_EQ(d.maxstream, c.maxstream);
    // The trace messages: the init names the description (the short name when it has none),
    // statesize the short name and the size.
    auto init = fake.issued(ZRNG_MSG_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].texts[0], *c.desc ? c.desc : c.name);
    EXPECT_EQ(d.ops.statesize(), c.statesize);
    auto size = fake.issued(ZRNG_MSG_STATESIZE);
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].texts[0], c.name);
    EXPECT_EQ(size[0].ints[0], c.statesize);
    // Slots: the conversion family of the output width only; unifalt RLEHMER's alone; seek
    // for the Threefry generators; slot 19 always empty.
    const bool narrow = c.outbits <= 32;
    const ZRngOps &o = d.ops;
    for (auto f : {o.u32open, o.u32half, o.u32plus1, o.u32zero, o.u32even})
      EXPECT_EQ(f != nullptr, narrow);
    for (auto f : {o.u53open, o.u53odd, o.u53plus1, o.u53zero, o.u53round, o.u64open, o.u64odd,
                   o.u64plus1, o.u64below1, o.u64zero, o.ufull})
      EXPECT_EQ(f != nullptr, !narrow);
    EXPECT_EQ(o.unif, narrow ? o.u32open : o.u64open);
    EXPECT_EQ(o.unifzero, narrow ? o.u32zero : o.u64zero);
    EXPECT_EQ(o.unifalt != nullptr, std::string(c.name) == "RLEHMER");
    EXPECT_EQ(o.seek32 != nullptr, std::string(c.name) == "FRY2X32");
    EXPECT_EQ(o.seek64 != nullptr, std::string(c.name).rfind("FRY", 0) == 0 && !narrow);
    EXPECT_EQ(o.reserved, nullptr);
    for (const void *f : {(const void *)o.dump32, (const void *)o.dump64, (const void *)o.seedbytes,
                          (const void *)o.seed32, (const void *)o.seed64, (const void *)o.seedreal,
                          (const void *)o.stream32, (const void *)o.stream64,
                          (const void *)o.streamreal, (const void *)o.substrm32,
                          (const void *)o.substrm64, (const void *)o.next32, (const void *)o.next64})
      EXPECT_NE(f, nullptr);
  }
}

TEST_F(GenTest, OperationResults) {
  // Results of every seeding and stream operation: 2 own width, 1 converted, 0 nothing done;
  // seedbytes of 0 and of 4 bytes (flags 0).
  struct Case {
    const char *name;
    int32_t seed32, seed64, seedreal, str32_0, str32, str64_0, str64, strreal_0, strreal,
        sub32, sub64, bytes0, bytes4;
  } cases[] = {
      {"FRY2X32", 2, 1, 1, 0, 2, 0, 1, 0, 1, 2, 1, 0, 4},
      {"FRY2X64", 1, 2, 1, 0, 1, 0, 2, 0, 1, 1, 2, 0, 4},
      {"FRY4X64", 1, 2, 1, 0, 1, 0, 2, 0, 1, 1, 2, 0, 4},
      {"MH3", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
      {"PCG32I", 2, 1, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 2},
      {"PCG64I", 1, 2, 1, 0, 1, 0, 2, 0, 1, 0, 0, 0, 4},
      {"RLEHMER", 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
      {"SUBKEY32", 2, 1, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 2},
      {"SUBKEY64", 1, 2, 1, 0, 1, 0, 2, 0, 1, 0, 0, 0, 4},
      {"XOR64", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
      {"XOR128", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
      {"XOR1024", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
      {"XOR4096", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
      {"XORGENS", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
  };
  const uint8_t key[4] = {1, 2, 3, 4};
  const double missing = ZMISSING;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Gen g(inits.at(c.name)), h(inits.at(c.name)), r(inits.at(c.name));
    const ZRngOps &o = g.d.ops;
    const size_t n = o.statesize();
    // The three seedings of 5 give one state.
    EXPECT_EQ(o.seed32(g.state, 5), c.seed32);
    EXPECT_EQ(o.seed64(h.state, 5), c.seed64);
    EXPECT_EQ(o.seedreal(r.state, 5.0), c.seedreal);
    EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    EXPECT_EQ(std::memcmp(g.state, r.state, n), 0);
    // Numbers of 0 and missing doubles change nothing.
    EXPECT_EQ(o.stream32(g.state, 0), c.str32_0);
    EXPECT_EQ(o.stream64(g.state, 0), c.str64_0);
    EXPECT_EQ(o.streamreal(g.state, 0.0), c.strreal_0);
    EXPECT_EQ(o.streamreal(g.state, missing), 0);
    EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    // Stream 3 given three ways: the same state each time when the method has streams.
    EXPECT_EQ(o.stream32(g.state, 3), c.str32);
    EXPECT_EQ(o.stream64(h.state, 3), c.str64);
    EXPECT_EQ(o.streamreal(r.state, 3.0), c.strreal);
    EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    EXPECT_EQ(std::memcmp(g.state, r.state, n), 0);
    EXPECT_EQ(o.substrm32(g.state, 3), c.sub32);
    EXPECT_EQ(o.substrm64(h.state, 3), c.sub64);
    EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    EXPECT_EQ(o.seedbytes(g.state, key, 0, 0), c.bytes0);
    EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    EXPECT_EQ(o.seedbytes(g.state, key, 4, 0), c.bytes4);
    if (c.bytes4 < 0) {
      EXPECT_EQ(std::memcmp(g.state, h.state, n), 0);
    }
  }
}

TEST_F(GenTest, ReferenceSequences) {
  // xorshift and xorgens transcriptions, MH3 and RLEHMER exact integers: seeded numerically.
  size_t rows = 0;
  for (const char *file : {"xorshift.txt", "mh3_rlehmer.txt"}) {
    for (const auto &row : rng_data_rows(file)) {
      SCOPED_TRACE(row[0] + " " + row[1]);
      Gen g(inits.at(row[0]));
      const uint64_t seed = std::stoull(row[1]);
      if (row[0] == "RLEHMER") {
        g.d.ops.seed32(g.state, static_cast<uint32_t>(seed));
        for (size_t i = 2; i < row.size(); ++i) ASSERT_EQ(g.n32(), std::stoull(row[i])) << i;
      } else {
        g.d.ops.seed64(g.state, seed);
        for (size_t i = 2; i < row.size(); ++i) ASSERT_EQ(g.n64(), hex(row[i])) << i;
      }
      ++rows;
    }
  }
  EXPECT_EQ(rows, 8u * 5 + 7 + 6);
  // PCG against pcg-cpp, with seed and stream.
  rows = 0;
  for (const auto &row : rng_data_rows("pcg.txt")) {
    SCOPED_TRACE(row[0] + " " + row[1] + " " + row[2]);
    Gen g(inits.at(row[0]));
    const uint64_t seed = std::stoull(row[1]), stream = std::stoull(row[2]);
    if (row[0] == "PCG32I") {
      g.d.ops.seed32(g.state, static_cast<uint32_t>(seed));
      g.d.ops.stream32(g.state, static_cast<uint32_t>(stream));
      for (size_t i = 3; i < row.size(); ++i) ASSERT_EQ(g.n32(), hex(row[i])) << i;
    } else {
      g.d.ops.seed64(g.state, seed);
      g.d.ops.stream64(g.state, stream);
      for (size_t i = 3; i < row.size(); ++i) ASSERT_EQ(g.n64(), hex(row[i])) << i;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 100u);
}

TEST_F(GenTest, ThreefryKnownAnswers) {
  // Random123's known answers at 20 rounds through our counter and key words.
  size_t rows = 0;
  for (const auto &row : rng_data_rows("threefry_kat.txt")) {
    SCOPED_TRACE(row[0] + " " + row[2]);
    if (row[0] == "threefry2x32") {
      Gen g(zfry2x32init);
      auto *s = g.as<ZFry2x32State>();
      for (int i = 0; i < 2; ++i) {
        s->ctr[i] = static_cast<uint32_t>(hex(row[2 + i]));
        s->key[i] = static_cast<uint32_t>(hex(row[4 + i]));
      }
      EXPECT_EQ(g.n32(), hex(row[6]));
      EXPECT_EQ(g.n32(), hex(row[7]));
    } else if (row[0] == "threefry2x64") {
      Gen g(zfry2x64init);
      auto *s = g.as<ZFry2x64State>();
      for (int i = 0; i < 2; ++i) {
        s->ctr[i] = hex(row[2 + i]);
        s->key[i] = hex(row[4 + i]);
      }
      EXPECT_EQ(g.n64(), hex(row[6]));
      EXPECT_EQ(g.n64(), hex(row[7]));
    } else {
      Gen g(zfry4x64init);
      auto *s = g.as<ZFry4x64State>();
      for (int i = 0; i < 4; ++i) {
        s->ctr[i] = hex(row[2 + i]);
        s->key[i] = hex(row[6 + i]);
      }
      for (int i = 0; i < 4; ++i) EXPECT_EQ(g.n64(), hex(row[10 + i])) << i;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 9u);
}

TEST_F(GenTest, ThreefryWordDelivery) {
  // FRY2X32 after seed32(5): key (5, fmix32(6)), counter (1, 0); block words in order, the
  // third word from the block of counter (2, 0).
  Gen g(zfry2x32init);
  g.d.ops.seed32(g.state, 5);
  auto *s = g.as<ZFry2x32State>();
  EXPECT_EQ(s->key[0], 5u);
  EXPECT_EQ(s->key[1], zfmix32(6));
  EXPECT_EQ(s->ctr[0], 1u);
  EXPECT_EQ(s->ctr[1], 0u);
  threefry2x32_key_t k = {{5, zfmix32(6)}};
  threefry2x32_ctr_t b1 = threefry2x32_R(20, threefry2x32_ctr_t{{1, 0}}, k);
  threefry2x32_ctr_t b2 = threefry2x32_R(20, threefry2x32_ctr_t{{2, 0}}, k);
  threefry2x32_ctr_t b3 = threefry2x32_R(20, threefry2x32_ctr_t{{3, 0}}, k);
  EXPECT_EQ(g.n32(), b1.v[0]);
  EXPECT_EQ(g.n32(), b1.v[1]);
  EXPECT_EQ(g.n32(), b2.v[0]);
  // next64 after one next32 of a block: word 1 high, word 0 of the next block low.
  EXPECT_EQ(g.n64(), (uint64_t{b2.v[1]} << 32) | b3.v[0]);
  // Counter carry: (0xFFFFFFFF, 7) goes to (0, 8) once its block is used up.
  s->ctr[0] = 0xFFFFFFFFu;
  s->ctr[1] = 7;
  s->index = 0;
  g.n64();
  EXPECT_EQ(s->ctr[0], 0u);
  EXPECT_EQ(s->ctr[1], 8u);
  // seed64 folds its halves: 0x0000000100000001 gives s = 0, no automatic seed.
  EXPECT_EQ(g.d.ops.seed64(g.state, 0x0000000100000001ull), 1);
  EXPECT_EQ(s->key[0], 0u);
  EXPECT_EQ(s->key[1], zfmix32(1));
  // stream64 with zero low half returns 1 and leaves the key; a stream twice cancels.
  EXPECT_EQ(g.d.ops.stream64(g.state, 1ull << 32), 1);
  EXPECT_EQ(s->key[1], zfmix32(1));
  g.d.ops.stream32(g.state, 9);
  EXPECT_EQ(s->key[1], zfmix32(1) ^ zfmix32(9));
  g.d.ops.stream32(g.state, 9);
  EXPECT_EQ(s->key[1], zfmix32(1));
  // Substream: counter word 1. streamreal of 2^32 + 1 is stream 1.
  g.d.ops.substrm32(g.state, 4);
  EXPECT_EQ(s->ctr[1], zfmix32(4));
  EXPECT_EQ(g.d.ops.streamreal(g.state, 4294967297.0), 1);
  EXPECT_EQ(s->key[1], zfmix32(1) ^ zfmix32(1));
  // seek32 to word 5: counter word 0 = 2, index 1, block computed, next word is block 2 word 1.
  g.d.ops.seed32(g.state, 5);
  g.d.ops.seek32(g.state, 5);
  EXPECT_EQ(s->ctr[0], 2u);
  EXPECT_EQ(s->index, 1u);
  EXPECT_EQ(g.n32(), b2.v[1]);
  EXPECT_EQ(g.n32(), b3.v[0]);
  // A seek to an even position computes nothing yet; position 2 continues a fresh seeding.
  g.d.ops.seek32(g.state, 2);
  EXPECT_EQ(s->index, 0u);
  EXPECT_EQ(g.n32(), b1.v[0]);

  // FRY2X64 next32 gives the high halves, one block word each.
  Gen h(zfry2x64init);
  h.d.ops.seed64(h.state, 77);
  auto *t = h.as<ZFry2x64State>();
  EXPECT_EQ(t->key[1], zfmix64(78));
  threefry2x64_key_t k2 = {{77, zfmix64(78)}};
  threefry2x64_ctr_t c1 = threefry2x64_R(20, threefry2x64_ctr_t{{1, 0}}, k2);
  threefry2x64_ctr_t c2 = threefry2x64_R(20, threefry2x64_ctr_t{{2, 0}}, k2);
  EXPECT_EQ(h.n32(), c1.v[0] >> 32);
  EXPECT_EQ(h.n32(), c1.v[1] >> 32);
  EXPECT_EQ(h.n32(), c2.v[0] >> 32);
  EXPECT_EQ(h.n32(), c2.v[1] >> 32);
  EXPECT_EQ(t->ctr[0], 3u);
  // Its substream is counter word 1.
  h.d.ops.seed64(h.state, 77);
  h.d.ops.substrm64(h.state, 6);
  EXPECT_EQ(t->ctr[1], zfmix64(6));

  // FRY4X64: key words fmix64(s + i); substream 3 into key word 2; seek64(5).
  Gen f(zfry4x64init);
  f.d.ops.seed64(f.state, 11);
  f.d.ops.substrm64(f.state, 3);
  auto *u = f.as<ZFry4x64State>();
  EXPECT_EQ(u->key[0], 11u);
  EXPECT_EQ(u->key[1], zfmix64(12));
  EXPECT_EQ(u->key[2], zfmix64(13) ^ zfmix64(3));
  EXPECT_EQ(u->key[3], zfmix64(14));
  EXPECT_EQ(u->ctr[0], 1u);
  f.d.ops.seek64(f.state, 5);
  EXPECT_EQ(u->ctr[0], 1u);
  EXPECT_EQ(u->index, 1u);
  threefry4x64_key_t k4 = {{u->key[0], u->key[1], u->key[2], u->key[3]}};
  threefry4x64_ctr_t d1 = threefry4x64_R(20, threefry4x64_ctr_t{{1, 0, 0, 0}}, k4);
  EXPECT_EQ(f.n64(), d1.v[1]);
  // The byte key sets the counter: a 12-byte key gives word 0 its first 8 bytes and the other
  // counter words fmix64 chained from it; the key words stay.
  const uint8_t key[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(f.d.ops.seedbytes(f.state, key, 12, 0), 4);
  EXPECT_EQ(u->ctr[0], 0x0807060504030201ull);
  EXPECT_EQ(u->ctr[1], zfmix64(u->ctr[0]));
  EXPECT_EQ(u->ctr[2], zfmix64(u->ctr[1]));
  EXPECT_EQ(u->ctr[3], zfmix64(u->ctr[2]));
  EXPECT_EQ(u->key[0], 11u);
}

TEST_F(GenTest, PcgWorkedValues) {
  Gen g(zpcg32iinit);
  g.d.ops.seed32(g.state, 1);
  auto *s = g.as<ZPcg32State>();
  EXPECT_EQ(s->state, 2u);
  EXPECT_EQ(s->inc, 1u);
  EXPECT_EQ(g.n32(), 2751366707u);
  EXPECT_EQ(g.n32(), 239664015u);
  EXPECT_EQ(g.n32(), 2470820579u);
  g.d.ops.seed32(g.state, 1);
  EXPECT_EQ(g.n64(), 0xA3FE86330E48FB8Full);
  g.d.ops.seed32(g.state, 1);
  g.d.ops.stream32(g.state, 1);
  EXPECT_EQ(s->state, 4u);
  EXPECT_EQ(s->inc, 3u);
  EXPECT_EQ(g.n32(), 1903307361u);
  EXPECT_EQ(g.n32(), 2368677253u);
  g.d.ops.seed32(g.state, 0xFFFFFFFFu);
  EXPECT_EQ(s->state, 0u);
  g.d.ops.seed64(g.state, 0x0000000500000005ull);   // folds to 0, no automatic seed
  EXPECT_EQ(s->state, 1u);
  EXPECT_EQ(g.d.ops.stream64(g.state, 4294967296ull), 1);
  EXPECT_EQ(g.d.ops.streamreal(g.state, 4294967296.0), 1);
  EXPECT_EQ(s->state, 1u);
  EXPECT_EQ(s->inc, 1u);
  EXPECT_EQ(g.d.ops.streamreal(g.state, -1.0), 1);
  EXPECT_EQ(s->inc, 4294967295u);

  Gen h(zpcg64iinit);
  h.d.ops.seed64(h.state, 1);
  EXPECT_EQ(h.n64(), 0xBA08BEAB5FB702DFull);
  EXPECT_EQ(h.n64(), 0xB8E10368E238E3E6ull);
  h.d.ops.seed64(h.state, 1);
  h.d.ops.stream64(h.state, 1);
  EXPECT_EQ(h.n64(), 0x3E6D049F923641B5ull);
  EXPECT_EQ(h.n64(), 0x42B6CBEFC525F76Dull);
  // The byte key replaces the state and keeps the increment.
  const uint8_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(h.d.ops.seedbytes(h.state, key, 8, 0), 2);
  EXPECT_EQ(h.as<ZPcg64State>()->state, 0x0102030405060708ull);
  EXPECT_EQ(h.as<ZPcg64State>()->inc, 3u);
  EXPECT_EQ(h.d.ops.streamreal(h.state, -1.0), 1);
  EXPECT_EQ(h.as<ZPcg64State>()->inc, UINT64_MAX);   // 2m + 1 with m = 2^64 - 1
}

TEST_F(GenTest, XorshiftXorgensMh3WorkedValues) {
  Gen x(zxor64init);
  x.d.ops.seed64(x.state, 1);
  EXPECT_EQ(x.n32(), 0x47E4CE4Bu);
  EXPECT_EQ(x.n32(), 0xABCFA6A8u);
  Gen y(zxor128init);
  y.d.ops.seed64(y.state, 1);
  EXPECT_EQ(y.as<ZXor128State>()->s1, 0x3ABF2A20650683E7ull);
  EXPECT_EQ(y.n64(), 0x757E544F2F528FA6ull);

  Gen g(zxorgensinit);
  g.d.ops.seed64(g.state, 1);
  auto *s = g.as<ZXorgensState>();
  EXPECT_EQ(s->pos, 63);
  EXPECT_EQ(g.n64(), 0xB85497A9BA510638ull);
  EXPECT_EQ(g.n64(), 0x68E100A50B479104ull);
  EXPECT_EQ(s->pos, 1);
  // With every word of the array 0 the Weyl term still moves the output.
  std::memset(s->words, 0, sizeof s->words);
  const uint64_t a = g.n64(), b = g.n64();
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0u);

  Gen m(zmh3init);
  m.d.ops.seed64(m.state, 1);
  EXPECT_EQ(m.n64(), 0xB456BCFC34C2CB2Cull);
  EXPECT_EQ(m.n64(), 0x7D6E4AC38B2B1BE2ull);
  m.d.ops.seed64(m.state, 1);
  EXPECT_EQ(m.n32(), 0xB456BCFCu);
}

TEST_F(GenTest, SubkeyWorkedValues) {
  Gen g(zsubkey32init);
  g.d.ops.seed32(g.state, 10);
  g.d.ops.stream32(g.state, 3);
  EXPECT_EQ(g.n32(), 7u);
  EXPECT_EQ(g.n32(), 4u);
  EXPECT_EQ(g.n32(), 1u);
  EXPECT_EQ(g.n32(), 4294967294u);
  g.d.ops.seed32(g.state, 10);
  EXPECT_EQ(g.n64(), 0x0000000700000004ull);
  g.d.ops.seed32(g.state, 20);   // reseeding keeps the key
  EXPECT_EQ(g.n32(), 17u);
  EXPECT_EQ(g.d.ops.stream64(g.state, 0x100000000ull), 1);
  EXPECT_EQ(g.as<ZSubkey32State>()->key, 0u);
  EXPECT_EQ(g.d.ops.streamreal(g.state, 4294967299.0), 1);
  EXPECT_EQ(g.as<ZSubkey32State>()->key, 3u);
  // A 64-bit seed with equal halves keeps the word 0: SUBKEY32 does not take RLEHMER's mend.
  g.d.ops.seed64(g.state, 0x0000000700000007ull);
  EXPECT_EQ(g.as<ZSubkey32State>()->word, 0u);

  Gen h(zsubkey64init);
  h.d.ops.seed64(h.state, 10);
  h.d.ops.stream64(h.state, 3);
  EXPECT_EQ(h.n64(), 7u);
  EXPECT_EQ(h.n64(), 4u);
  EXPECT_EQ(h.n64(), 1u);
  EXPECT_EQ(h.n64(), 0xFFFFFFFFFFFFFFFEull);
  h.d.ops.seed64(h.state, 10);
  EXPECT_EQ(h.n32(), 0u);
  // Key 0 with a stuck word that u64open cannot use: 0.0 after 99 draws, no endless loop.
  for (uint64_t word : {uint64_t{0}, uint64_t{0xFFFFFFFFFFFFFC00ull}, uint64_t{UINT64_MAX}}) {
    auto *k = h.as<ZSubkey64State>();
    k->word = word;
    k->key = 0;
    EXPECT_EQ(h.d.ops.unif(h.state), 0.0) << word;
  }
}

TEST_F(GenTest, RlehmerWorkedValuesAndStuckSeeds) {
  Gen g(zrlehmerinit);
  g.d.ops.seed32(g.state, 1);
  EXPECT_EQ(g.n32(), 397204094u);
  EXPECT_EQ(g.n32(), 2083249653u);
  EXPECT_EQ(g.n32(), 858616159u);
  g.d.ops.seed32(g.state, 1);
  EXPECT_EQ(g.n64(), (uint64_t{397204094} << 32) | 2083249653u);
  g.d.ops.seed32(g.state, 5);
  EXPECT_EQ(g.d.ops.unifalt(g.state), 1986020470 / 2147483647.0);
  // A first x of 2^31 - 1 or more is reduced by the first step.
  auto *s = g.as<ZRlehmerState>();
  s->x = 0xFFFFFFFFu;
  EXPECT_EQ(g.n32(), (uint64_t{0xFFFFFFFF} * 397204094u) % 2147483647u);
  // Seeds that are multiples of 2^31 - 1 would sit at 0 for ever; they start from 1.
  struct Case {
    int32_t (*op)(Gen &);
  } cases[] = {
      {[](Gen &h) { return h.d.ops.seed32(h.state, 2147483647u); }},
      {[](Gen &h) { return h.d.ops.seed32(h.state, 4294967294u); }},
      {[](Gen &h) { return h.d.ops.seed64(h.state, 0x0000000900000009ull); }},
      {[](Gen &h) { return h.d.ops.seed64(h.state, 0x7FFFFFFFull); }},
      {[](Gen &h) { return h.d.ops.seedreal(h.state, 2147483647.0); }},
  };
  for (const Case &c : cases) {
    c.op(g);
    EXPECT_EQ(s->x, 1u);
    EXPECT_EQ(g.n32(), 397204094u);
    EXPECT_GT(g.d.ops.unifalt(g.state), 0.0);
  }
  // Other seeds are kept.
  g.d.ops.seed64(g.state, 0x0000000100000002ull);
  EXPECT_EQ(s->x, 3u);
}

TEST_F(GenTest, ZeroByteKeys) {
  // A byte key of zeros gets the top bit of the first word, as the Mersenne Twister's does:
  // the generators move and u64open returns.
  const uint8_t zeros[512] = {};
  for (const char *name : {"XOR64", "XOR128", "XOR1024", "XOR4096", "MH3"}) {
    SCOPED_TRACE(name);
    Gen g(inits.at(name));
    g.d.ops.seed64(g.state, 5);
    for (int32_t len : {1, 8, 512}) {
      EXPECT_GE(g.d.ops.seedbytes(g.state, zeros, len, 0), 2);
      uint64_t w0;
      std::memcpy(&w0, g.state, 8);
      EXPECT_EQ(w0, 1ull << 63);
      const double u = g.d.ops.unif(g.state);
      EXPECT_GT(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
  }
  // XOR1024's byte key leaves its index; a key with some bit set is taken as it is.
  Gen x(zxor1024init);
  x.d.ops.seed64(x.state, 5);
  x.n64();
  const uint8_t one[3] = {0, 0, 1};
  EXPECT_EQ(x.d.ops.seedbytes(x.state, one, 3, 0), 4);
  EXPECT_EQ(x.as<ZXor1024State>()->pos, 1);
  EXPECT_EQ(x.as<ZXor1024State>()->words[0], 0x10000u);
  EXPECT_EQ(x.as<ZXor1024State>()->words[1], zfmix64(0x10000));
}

TEST_F(GenTest, Dumps) {
  struct Case {
    const char *name;
    size_t words32, words64;
  } cases[] = {
      {"FRY2X32", 7, 3},  {"FRY2X64", 14, 7},   {"FRY4X64", 26, 13},  {"MH3", 2, 1},
      {"PCG32I", 2, 1},   {"PCG64I", 4, 2},     {"RLEHMER", 1, 0},    {"SUBKEY32", 2, 1},
      {"SUBKEY64", 4, 2}, {"XOR64", 2, 1},      {"XOR128", 4, 2},     {"XOR1024", 34, 17},
      {"XOR4096", 130, 65}, {"XORGENS", 132, 66},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Gen g(inits.at(c.name));
    for (bool wide : {false, true}) {
      const size_t n = wide ? c.words64 : c.words32;
      fake.lines.clear();
      (wide ? g.d.ops.dump64 : g.d.ops.dump32)(g.state, 1000);
      EXPECT_EQ(fake.lines.size(), (n + 3) / 4);
      fake.lines.clear();
      (wide ? g.d.ops.dump64 : g.d.ops.dump32)(g.state, -1);
      ASSERT_EQ(fake.lines.size(), 1u);   // only the omitted line
    }
  }
  // Exact lines: PCG32I after seed32(1) shows state and increment; SUBKEY64 its two words.
  Gen p(zpcg32iinit);
  p.d.ops.seed32(p.state, 1);
  fake.lines.clear();
  p.d.ops.dump32(p.state, 2);
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], "     0:        2    1:        1");
  fake.lines.clear();
  p.d.ops.dump64(p.state, 1);
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], "     0:        100000002");
  Gen k(zsubkey64init);
  k.d.ops.seed64(k.state, 0xABCDEF0123ull);
  k.d.ops.stream64(k.state, 7);
  fake.lines.clear();
  k.d.ops.dump64(k.state, 1);
  ASSERT_EQ(fake.lines.size(), 2u);
  EXPECT_EQ(fake.lines[0], "     0:       abcdef0123");
  EXPECT_EQ(fake.lines[1], "        Further elements omitted.");
  // RLEHMER's state holds no whole 64-bit word: dump64 prints nothing for a positive count.
  Gen r(zrlehmerinit);
  fake.lines.clear();
  r.d.ops.dump64(r.state, 5);
  EXPECT_TRUE(fake.lines.empty());
  r.d.ops.dump64(r.state, -1);
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], "        Further elements omitted.");
}

TEST_F(GenTest, StreamsOpenedOnEachMethod) {
  // Opening seeds, then (Threefry) substream and stream, or the packed stream/substream
  // number; the stream's uniform is unif (RLEHMER: unifalt).
  for (const auto &[name, init] : inits) {
    SCOPED_TRACE(name);
    ZRngStream s{};
    s.method = name.c_str();
    s.seed = 12345;
    s.stream = 2;
    s.substream = 1;
    s.fillcount = 1;
    const uint32_t st = zrngstreamopen(&s);
    EXPECT_STREQ(s.desc->name, name.c_str());
    Gen g(init);
    const ZRngOps &o = g.d.ops;
    const bool narrow = g.d.outbits <= 32;
    if (narrow) o.seed32(g.state, 12345);
    else o.seed64(g.state, 12345);
    if (g.d.flags & (ZRNGF_SUBSTRM32 | ZRNGF_SUBSTRM64)) {
      if (narrow) {
        o.substrm32(g.state, 1);
        o.stream32(g.state, 2);
      } else {
        o.substrm64(g.state, 1);
        o.stream64(g.state, 2);
      }
    } else if (g.d.flags & (ZRNGF_STREAM32 | ZRNGF_STREAM64)) {
      if (narrow) o.stream32(g.state, (2u << 21) | 1u);
      else o.stream64(g.state, (uint64_t{2} << 43) | 1u);
    }
    if (g.d.maxstream == 0) EXPECT_EQ(st, ZRNG_NOSTREAM);
    else EXPECT_EQ(st, 0u);
    auto u = o.unifalt ? o.unifalt : o.unif;
    for (int i = 0; i < 20; ++i) {
      const double v = zrngunifill(&s);
      ASSERT_EQ(v, u(g.state)) << i;
      ASSERT_GT(v, 0.0);
      ASSERT_LT(v, 1.0);
    }
  }
}

TEST_F(GenTest, ConversionsDrawFromTheWordSource) {
  // Every conversion slot of every generator draws its words exactly as next32 or next64 do:
  // a twin seeded alike, run through the shared conversion over its next operation, agrees
  // value for value while the slots are called in turn.
  for (const auto &[name, init] : inits) {
    SCOPED_TRACE(name);
    Gen g(init), t(init);
    g.d.ops.seed64(g.state, 0x5EED);
    t.d.ops.seed64(t.state, 0x5EED);
    const ZRngOps &o = g.d.ops;
    auto w32 = [&t] { return t.n32(); };
    auto w64 = [&t] { return t.n64(); };
    for (int round = 0; round < 50; ++round) {
      if (g.d.outbits <= 32) {
        ASSERT_EQ(o.u32open(g.state), zrngu32open(w32));
        ASSERT_EQ(o.u32half(g.state), zrngu32half(w32));
        ASSERT_EQ(o.u32plus1(g.state), zrngu32plus1(w32));
        ASSERT_EQ(o.u32zero(g.state), zrngu32zero(w32));
        ASSERT_EQ(o.u32even(g.state), zrngu32even(w32));
        ASSERT_EQ(o.unif(g.state), zrngu32open(w32));
        ASSERT_EQ(o.unifzero(g.state), zrngu32zero(w32));
      } else {
        ASSERT_EQ(o.u53open(g.state), zrngu53open(w64));
        ASSERT_EQ(o.u53odd(g.state), zrngu53odd(w64));
        ASSERT_EQ(o.u53plus1(g.state), zrngu53plus1(w64));
        ASSERT_EQ(o.u53zero(g.state), zrngu53zero(w64));
        ASSERT_EQ(o.u53round(g.state), zrngu53round(w64));
        ASSERT_EQ(o.u64open(g.state), zrngu64open(w64));
        ASSERT_EQ(o.u64odd(g.state), zrngu64odd(w64));
        ASSERT_EQ(o.u64plus1(g.state), zrngu64plus1(w64));
        ASSERT_EQ(o.u64below1(g.state), zrngu64below1(w64));
        ASSERT_EQ(o.u64zero(g.state), zrngu64zero(w64));
        ASSERT_EQ(o.ufull(g.state), zrngufull(w64));
        ASSERT_EQ(o.unif(g.state), zrngu64open(w64));
        ASSERT_EQ(o.unifzero(g.state), zrngu64zero(w64));
      }
      // Interleaved with the raw words.
      ASSERT_EQ(g.n32(), t.n32());
      ASSERT_EQ(g.n64(), t.n64());
    }
  }
}
