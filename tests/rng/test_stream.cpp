// Random streams: creation with the published macro variables, opening with seeds and stream
// numbers of every kind, the method note, re-opening, the fill array and allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "rng/zmt.h"
#include "rng/zmurmur.h"
#include "rng/zrngstream.h"
#include "tests/rng/rngfake.h"

namespace {

class StreamTest : public ::testing::Test {
protected:
  RngFake fake;
  std::unique_ptr<ZRngStream> rec{new ZRngStream};

  // A zero-filled record with a method name, seeds and stream numbers, as a caller prepares it.
  ZRngStream *prepare(const char *method, uint64_t seed = 0, double givenseed = 0,
                      uint64_t stream = 0, uint64_t substream = 0, double givenstream = 0) {
    std::memset(rec.get(), 0, sizeof *rec);
    ZRngStream *s = rec.get();
    s->method = method;
    s->seed = seed;
    s->givenseed = givenseed;
    s->stream = stream;
    s->substream = substream;
    s->givenstream = givenstream;
    s->fillcount = 1;
    return s;
  }
  void all_messages() { fake.set(u"OSENV.MYR_RNG_MESSAGES", std::u16string(u"ALL")); }
  static std::string right20(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%20lld", static_cast<long long>(v));
    return b;
  }
};

} // namespace

TEST_F(StreamTest, NewStreamWithAutomaticSeed) {
  fake.rdrand = false;
  ZRngStream *s = zrngstreamnew(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->magic, ZRNG_MAGIC);
  EXPECT_EQ(s->status, 0u);
  EXPECT_STREQ(s->desc->name, "MTHYBRID");
  EXPECT_EQ(s->desc, &s->desccopy);
  EXPECT_EQ(s->state, s->statearea);
  EXPECT_EQ(s->statesize, 2500u);
  EXPECT_EQ(s->initialised, 1);
  EXPECT_EQ(s->unif, s->desc->ops.unifalt);
  EXPECT_NE(s->seedused, 0u);
  EXPECT_LT(s->seedused, 0x7FFFFFFFu);   // a 32-bit automatic seed
  EXPECT_EQ(s->seedhash, zfmix32(static_cast<uint32_t>(s->seedused)));
  EXPECT_EQ(fake.macros["SYSRANDOM"], right20(s->seedused));
  EXPECT_EQ(fake.macros["SYSRANEND"], right20(s->seedhash));
  EXPECT_EQ(fake.macros["SYSRANDOM"].size(), 20u);
  // The seed shown gives the same sequence again.
  ZRngStream *t = zrngstreamnew(s->seedused);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(zrngunifill(s), zrngunifill(t));
}

TEST_F(StreamTest, DefaultStreamDrawsMthybridAlternativeUniform) {
  ZRngStream *s = zrngstreamnew(5489);
  ZRngDescriptor d;
  alignas(8) uint8_t st[2512];
  zmthybridinit(&d, 0);
  d.ops.seed32(st, 5489);
  for (int i = 0; i < 100; ++i) {
    const uint32_t w = d.ops.next32(st);
    ASSERT_EQ(zrngunifill(s), w * 0x1.fffffffffffffp-33);
  }
  EXPECT_EQ(fake.macros["SYSRANDOM"], right20(5489));
}

TEST_F(StreamTest, AllocationFailure) {
  static ZPool empty{[](ZPool *, uint64_t, uint32_t) -> void * { return nullptr; },
                     [](ZPool *, void *, int64_t, uint32_t) {}};
  fake.host().ctx()->slot[ZHC_TASKPOOL] = reinterpret_cast<uint64_t>(&empty);
  EXPECT_EQ(zrngstreamnew(5), nullptr);
  EXPECT_TRUE(fake.macros.empty());
}

TEST_F(StreamTest, GivenSeeds) {
  all_messages();
  fake.rdrand = false;
  fake.set(u"vxbug.RNGSEED", 31337.0);
  struct Case {
    double given;
    uint64_t seed;
    bool warned;
  } cases[] = {
      {-5.0, 31337, false},   // no seed: automatic, no warning
      {0.0, 31337, false},
      {std::bit_cast<double>(0xFFFF000000000000ull), 31337, false},
      {3.0, 3, false},
      {2.5, 1073741824, true},
      {4294967296.0, 1, true},
  };
  for (const Case &c : cases) {
    fake.statuses.clear();
    ZRngStream *s = prepare("MT32", 0, c.given);
    EXPECT_EQ(zrngstreamopen(s), 0u) << c.given;
    EXPECT_EQ(s->seed, c.seed) << c.given;
    EXPECT_EQ(s->seedused, c.seed);
    auto w = fake.issued(ZRNG_MSG_SEEDREPLACED);
    ASSERT_EQ(w.size(), c.warned ? 1u : 0u) << c.given;
    if (c.warned) {
      EXPECT_EQ(w[0].doubles[0], c.given);
      EXPECT_EQ(w[0].ints, (std::vector<uint64_t>{4294967295u, c.seed, c.seed}));
      EXPECT_EQ(w[0].names[0], u"MT32");
    }
  }
  // The generator got the seed in use.
  ZRngStream *s = prepare("MT32", 0, 2.5);
  zrngstreamopen(s);
  std::mt19937 ref(1073741824u);
  EXPECT_EQ(s->desc->ops.next32(s->state), ref());
}

TEST_F(StreamTest, StreamsAndSubstreams) {
  // Seeded, then the substream rehash, then the stream rehash.
  ZRngStream *s = prepare("MT2002", 5489, 0, 1, 1);
  EXPECT_EQ(zrngstreamopen(s), 0u);
  EXPECT_EQ(s->desc->ops.next32(s->state), 3062583839u);
  s = prepare("MT2002", 5489, 0, 1, 0);
  zrngstreamopen(s);
  EXPECT_EQ(s->desc->ops.next32(s->state), 2013684548u);
  // MT64 takes 64-bit numbers; its seed hash is the low half of fmix64.
  s = prepare("MT64", 5489, 0, 1ull << 40, 3);
  EXPECT_EQ(zrngstreamopen(s), 0u);
  EXPECT_EQ(s->seedhash, static_cast<uint32_t>(zfmix64(5489)));
  ZRngDescriptor d;
  alignas(8) uint8_t st[2512];
  zmt64init(&d, 0);
  d.ops.seed64(st, 5489);
  d.ops.substrm64(st, 3);
  d.ops.stream64(st, 1ull << 40);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zrngunifill(s), d.ops.unif(st));
}

TEST_F(StreamTest, BadStreams) {
  all_messages();
  struct Case {
    uint64_t stream;
    double given;
    uint32_t message;
  } cases[] = {
      {1ull << 32, 0, ZRNG_MSG_STREAMNUMBER},
      {0, -1.0, ZRNG_MSG_STREAMGIVEN},
      {0, 2.5, ZRNG_MSG_STREAMGIVEN},
      {0, 4294967296.0, ZRNG_MSG_STREAMGIVEN},
      {0, NAN, ZRNG_MSG_STREAMGIVEN},
      {0, INFINITY, ZRNG_MSG_STREAMGIVEN},
  };
  for (const Case &c : cases) {
    fake.statuses.clear();
    ZRngStream *s = prepare("MTHYBRID", 7, 0, c.stream, 0, c.given);
    EXPECT_EQ(zrngstreamopen(s), ZRNG_BADSTREAM) << c.given;
    auto m = fake.issued(c.message);
    ASSERT_EQ(m.size(), 1u) << c.given;
    EXPECT_EQ(m[0].level, 4);
    EXPECT_EQ(s->initialised, 1);   // the stream stays usable
    double u = zrngunifill(s);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  // A valid given stream passes the check (the integer number is what seeds the generator).
  ZRngStream *s = prepare("MTHYBRID", 7, 0, 0, 0, 12.0);
  EXPECT_EQ(zrngstreamopen(s), 0u);
}

TEST_F(StreamTest, RdrandStream) {
  if (!__builtin_cpu_supports("rdrnd")) GTEST_SKIP() << "processor has no RDRAND";
  all_messages();
  fake.rdrand = true;
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"RDRAND"));
  ZRngStream *s = zrngstreamnew(0);
  EXPECT_STREQ(s->desc->name, "RDRAND");
  EXPECT_EQ(s->status, 0u);
  EXPECT_EQ(s->seedused, 0u);
  EXPECT_EQ(fake.macros["SYSRANDOM"], right20(0));
  EXPECT_EQ(fake.clock_reads, 0);
  // A seed and a stream are refused with statuses and warnings; drawing goes on.
  fake.statuses.clear();
  s = prepare("HARDWARE", 7, 0, 3);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_NOSEED);
  EXPECT_EQ(s->seed, 7u);
  ASSERT_EQ(fake.issued(ZRNG_MSG_SEEDIGNORED).size(), 1u);
  EXPECT_EQ(fake.issued(ZRNG_MSG_SEEDIGNORED)[0].doubles[0], 7.0);
  ASSERT_EQ(fake.issued(ZRNG_MSG_STREAMIGNORED).size(), 1u);
  EXPECT_EQ(fake.issued(ZRNG_MSG_STREAMIGNORED)[0].doubles[0], 3.0);
  EXPECT_EQ(fake.issued(ZRNG_MSG_STREAMIGNORED)[0].level, 3);
  s = prepare("TRNG", 0, 0, 0, 0, 2.0);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_NOSTREAM);
  double u = zrngunifill(s);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

TEST_F(StreamTest, MethodFallbacks) {
  fake.rdrand = false;
  ZRngStream *s = prepare("RDRAND", 9);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_NORDRAND);
  EXPECT_STREQ(s->desc->name, "MTHYBRID");
  EXPECT_EQ(s->seed, 9u);
  s = prepare("PCG64X", 9);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_BADMETHOD);
  EXPECT_STREQ(s->desc->name, "MTHYBRID");
  EXPECT_EQ(s->method, s->desc->name);
  EXPECT_EQ(std::u16string(s->msgname), u"MTHYBRID");
}

TEST_F(StreamTest, MethodNoteOncePerName) {
  all_messages();
  struct Case {
    uint64_t seed, stream;
    uint32_t note;
  } cases[] = {{5, 2, ZRNG_MSG_METHODSTREAM}, {5, 0, ZRNG_MSG_METHODSEED}};
  for (const Case &c : cases) {
    fake.statuses.clear();
    ZRngStream *s = prepare("MT64", c.seed, 0, c.stream);
    zrngstreamopen(s);
    auto n = fake.issued(c.note);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].level, 2);
    EXPECT_EQ(n[0].texts[0], "64-bit Mersenne Twister");
    EXPECT_EQ(n[0].ints[0], c.seed);
    double first = zrngunifill(s);
    // Re-opening without a new name: no selection, no note, the same sequence again.
    fake.statuses.clear();
    zrngstreamopen(s);
    EXPECT_TRUE(fake.issued(c.note).empty());
    EXPECT_TRUE(fake.issued(ZRNG_MSG_INIT).empty());
    EXPECT_EQ(zrngunifill(s), first);
  }
  // No name: no note. A new name pointer selects and notes again.
  fake.statuses.clear();
  ZRngStream *s = prepare(nullptr, 5);
  zrngstreamopen(s);
  EXPECT_TRUE(fake.issued(ZRNG_MSG_METHODSEED).empty());
  s->method = "MT1998";
  zrngstreamopen(s);
  EXPECT_EQ(fake.issued(ZRNG_MSG_METHODSEED).size(), 1u);
  EXPECT_STREQ(s->desc->name, "MT1998");
  // The automatic seed of a named stream: the plain note (seed 0 is replaced first, so the
  // note carries the seed in use).
  fake.statuses.clear();
  s = prepare("MT32", 0);
  zrngstreamopen(s);
  EXPECT_EQ(fake.issued(ZRNG_MSG_METHODSEED).size(), 1u);
}

TEST_F(StreamTest, SixtyFourBitAutomaticSeed) {
  fake.rdrand = false;
  ZRngStream *s = prepare("MT64", 0);
  zrngstreamopen(s);
  EXPECT_NE(s->seed, 0u);
  EXPECT_LT(s->seed, 1ull << 53);
}

TEST_F(StreamTest, FillArray) {
  ZRngStream *s = prepare("MT32", 11);
  double buf[4] = {-1, -1, -1, -1};
  zrngstreamopen(s);
  s->fill = buf;
  s->fillcount = 3;
  EXPECT_EQ(zrngunifill(s), 0.0);
  ZRngStream ref;
  std::memset(&ref, 0, sizeof ref);
  ref.method = "MT32";
  ref.seed = 11;
  ref.fillcount = 1;
  zrngstreamopen(&ref);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], zrngunifill(&ref));
  EXPECT_EQ(buf[3], -1.0);
  s->fillcount = 0;
  buf[0] = -1;
  EXPECT_EQ(zrngunifill(s), 0.0);
  EXPECT_EQ(buf[0], -1.0);
}

TEST_F(StreamTest, NullStreamAndCaches) {
  EXPECT_EQ(zrngstreamopen(nullptr), ZRNG_NULLPTR);
  EXPECT_EQ(zrngstreamseed(nullptr), ZRNG_NULLPTR);
  ZRngStream *s = prepare("MT32", 3);
  s->polar.waiting = 1;
  s->binomial.underflow_issued = 1;
  s->gamma.a = 2.0;
  s->beta.a = 2.0;
  zrngstreamopen(s);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->gamma.a), 0xC00921FB54442D18ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->binomial.p), 0xC00921FB54442D18ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->poisson.mean), 0xC00921FB54442D18ull);
  EXPECT_EQ(s->binomial.n, -2147483647);
  EXPECT_EQ(s->binomial.underflow_issued, 0);
  EXPECT_EQ(s->polar.waiting, 0);
  EXPECT_EQ(s->beta.a, 2.0);   // the beta cache is kept
}

TEST_F(StreamTest, PackedStreamNumbersAndLimits) {
  all_messages();
  // 32-bit methods that pack stream and substream: 1024 passes the limit check of opening but
  // not the packing; the generator still gets 1024 << 21.
  for (const char *name : {"PCG32I", "SUBKEY32"}) {
    SCOPED_TRACE(name);
    fake.statuses.clear();
    ZRngStream *s = prepare(name, 10, 0, 1024);
    EXPECT_EQ(zrngstreamopen(s), ZRNG_BADSTREAM);
    auto m = fake.issued(ZRNG_MSG_STREAMNUMBER);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].ints[0], 1024u);
    EXPECT_EQ(m[0].ints[1], 1023u);
    if (std::string(name) == "SUBKEY32") {
      uint32_t key;
      std::memcpy(&key, static_cast<uint8_t *>(s->state) + 4, 4);
      EXPECT_EQ(key, 0x80000000u);
    }
  }
  // 64-bit packing: 0x100000 and above draws the error with 0xFFFFF.
  fake.statuses.clear();
  ZRngStream *s = prepare("PCG64I", 10, 0, 0x100000);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_BADSTREAM);
  ASSERT_EQ(fake.issued(ZRNG_MSG_STREAMNUMBER).size(), 1u);
  EXPECT_EQ(fake.issued(ZRNG_MSG_STREAMNUMBER)[0].ints[1], 0xFFFFFu);
  // Beyond the largest stream of PCG32I (2^31 - 1), and a negative given stream.
  fake.statuses.clear();
  s = prepare("PCG32I", 10, 0, 0x80000000u);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_BADSTREAM);
  EXPECT_EQ(fake.issued(ZRNG_MSG_STREAMNUMBER)[0].ints[1], 0x7FFFFFFFu);
  s = prepare("FRY2X64", 10, 0, 0, 0, -3.0);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_BADSTREAM);
  // A stream given to a method without streams.
  s = prepare("XORGENS", 10, 0, 4);
  EXPECT_EQ(zrngstreamopen(s), ZRNG_NOSTREAM);
  const double u = zrngunifill(s);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

TEST_F(StreamTest, RlehmerStreams) {
  // The stream's uniform is x / (2^31 - 1), through unifalt; the seed hash is fmix32's.
  ZRngStream *s = prepare("RLEHMER", 5);
  EXPECT_EQ(zrngstreamopen(s), 0u);
  EXPECT_EQ(zrngunifill(s), 1986020470 / 2147483647.0);
  EXPECT_EQ(s->seedhash, zfmix32(5));
  // Seeds that are multiples of 2^31 - 1 start from 1 instead of sitting at 0.
  for (uint64_t seed : {uint64_t{2147483647}, uint64_t{4294967294}}) {
    s = prepare("RLEHMER", seed);
    zrngstreamopen(s);
    EXPECT_EQ(zrngunifill(s), 397204094 / 2147483647.0) << seed;
  }
  // A seed given as the double 2^33, above the largest seed, is mapped into range.
  s = prepare("RLEHMER", 0, 4294967296.0 * 2);
  EXPECT_EQ(zrngstreamopen(s), 0u);
  EXPECT_LE(s->seed, 0xFFFFFFFFu);
  EXPECT_GT(s->seed, 0u);
}

TEST_F(StreamTest, EnvironmentMethodReachesNewStreams) {
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"PCG64I"));
  ZRngStream *s = zrngstreamnew(31);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->desc->name, "PCG64I");
  EXPECT_EQ(s->status, 0u);
  // Seeded through seed64 with stream and substream 0: state 32, increment 1.
  ZRngDescriptor d;
  alignas(8) uint8_t st[16] = {};
  zpcg64iinit(&d, 0);
  d.ops.seed64(st, 31);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(zrngunifill(s), d.ops.unif(st));
}
