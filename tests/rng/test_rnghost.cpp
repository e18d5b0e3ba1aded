// The random-number library against the real host core: registry switches from the
// environment entries, catalogued status texts, the published macro variables, the task pool.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/zkernel.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngselect.h"
#include "rng/zrngstream.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

namespace {

class RngHost : public ::testing::Test {
protected:
  RngHost() { real_.expect_catalogue_loads("rng.msg"); }
  std::vector<std::string> texts(uint32_t status) { return real_.texts(9, static_cast<int>(status & 0x0FFFFFFF)); }
  hosttest::RealHost real_;
  stathost::Log &log_ = real_.log;
  stathost::Host &host_ = real_.host;
};

} // namespace

TEST_F(RngHost, StreamPublishesSeedAndNotesItsMethod) {
  host_.registry().set_text("OSENV.MYR_RNG_MESSAGES", "note");
  host_.registry().set_text("OSENV.MYR_RNG_METHOD", "mt64");
  ZRngStream *s = zrngstreamnew(4242);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->desc->name, "MT64");
  char want[32];
  std::snprintf(want, sizeof want, "%20lld", 4242LL);
  EXPECT_EQ(host_.macros().get("SYSRANDOM").value_or("?"), want);
  std::snprintf(want, sizeof want, "%20lld", static_cast<long long>(s->seedhash));
  EXPECT_EQ(host_.macros().get("SYSRANEND").value_or("?"), want);
  // Trace messages are raised to notes by the threshold ALL only; NOTE shows none of them.
  EXPECT_TRUE(texts(ZRNG_MSG_INIT).empty());
  double u = zrngunifill(s);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);

  // A named stream notes its method with the seed, formatted by the catalogue.
  ZRngStream t{};
  t.method = "MT1998";
  t.seed = 77;
  t.fillcount = 1;
  zrngstreamopen(&t);
  auto notes = texts(ZRNG_MSG_METHODSEED);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Random numbers come from the 1998 32-bit Mersenne Twister generator with "
                      "seed 77 (0x4D).");
}

TEST_F(RngHost, WarningsAndErrorsReadWell) {
  host_.registry().set_text("OSENV.MYR_RNG_MESSAGES", "WARN");
  ZRngStream t{};
  t.method = "MT32";
  t.givenseed = 2.5;
  t.stream = 1ull << 33;
  t.fillcount = 1;
  EXPECT_EQ(zrngstreamopen(&t), ZRNG_BADSTREAM);
  auto w = texts(ZRNG_MSG_SEEDREPLACED);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "The seed 2.5 is not an integer from 1 to 4294967295; the random-number method "
                  "MT32 uses the seed 1073741824 (0x40000000) instead.");
  auto e = texts(ZRNG_MSG_STREAMNUMBER);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], "The stream number 8589934592 exceeds the largest stream number 4294967295 of "
                  "the random-number method MT32.");
}

TEST_F(RngHost, SeedOverrideAndClock) {
  host_.registry().set_text("vxbug.RNGSEED", "777");
  EXPECT_EQ(zrngautoseed32(), 777u);
  EXPECT_EQ(zrngautoseed64(), 777u);
  host_.registry().erase(stathost::Registry::widen("vxbug.RNGSEED"));
  // Without the override: RDRAND or the host clock; two streams differ.
  ZRngStream *a = zrngstreamnew(0);
  ZRngStream *b = zrngstreamnew(0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->seedused, 0u);
  EXPECT_LT(a->seedused, 0x7FFFFFFFu);
  EXPECT_NE(a->seedused, b->seedused);
}

TEST_F(RngHost, MethodFromTheEnvironment) {
  // MYR_RNG_METHOD in the environment reaches every stream without a method name, the ones
  // zrngstreamnew creates (as the Bayesian sampler's) included.
  char entry[] = "MYR_RNG_METHOD=PCG64I";
  char *envp[] = {entry, nullptr};
  host_.registry().load_environment(envp);
  ZRngStream *s = zrngstreamnew(99);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->desc->name, "PCG64I");
  EXPECT_EQ(s->status, 0u);
  const double u = zrngunifill(s);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

namespace {

// The host's answer to the system-information query, as the processor gives it.
bool processor_has_rdrand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30)) != 0;
}

// A host whose system query gives no processor record.
uint32_t no_processor(uint32_t item, void *answer, uint32_t flags) {
  if (item == ZSQ_SYSINFO && flags == ZSQ_SYSINFO_FLAGS) {
    static_cast<ZSysInfoBlock *>(answer)->cpuid = nullptr;
    return 0;
  }
  return 0;
}

} // namespace

// RDRAND is chosen where the host's processor record says the processor has the instruction,
// and MTHYBRID (status 0x8c7fe80c) where the host says it has none.
TEST_F(RngHost, RdrandFollowsTheHostsProcessorRecord) {
  ZSysInfoBlock block;
  std::memset(&block, 0, sizeof block);
  vxSystemQuery(ZSQ_SYSINFO, &block, ZSQ_SYSINFO_FLAGS);
  ASSERT_NE(block.cpuid, nullptr);
  EXPECT_EQ(block.cpuid->status, 0u);
  EXPECT_EQ((block.cpuid->leaf1ecx >> 30) & 1u, processor_has_rdrand() ? 1u : 0u);
  EXPECT_GT(block.seconds, 0);

  ZRngDescriptor d{};
  if (processor_has_rdrand()) {
    EXPECT_EQ(zrngmethodselect("RDRAND", -1, &d, 0), 0u);
    EXPECT_STREQ(d.name, "RDRAND");
    EXPECT_NE(d.ops.next64(nullptr), d.ops.next64(nullptr));
    host_.registry().set_text("OSENV.MYR_RNG_METHOD", "hardware");
    ZRngStream *s = zrngstreamnew(0);   // RDRAND takes no seed
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->desc->name, "RDRAND");
    EXPECT_EQ(s->status, 0u);
    host_.registry().erase(stathost::Registry::widen("OSENV.MYR_RNG_METHOD"));
  }

  uint64_t *kernel = zkernel;
  const uint64_t was = kernel[ZK_SYSTEM_QUERY];
  kernel[ZK_SYSTEM_QUERY] = reinterpret_cast<uint64_t>(&no_processor);
  d = ZRngDescriptor{};
  const uint32_t st = zrngmethodselect("RDRAND", -1, &d, 0);
  kernel[ZK_SYSTEM_QUERY] = was;
  EXPECT_EQ(st, 0x8c7fe80cu);
  EXPECT_STREQ(d.name, "MTHYBRID");
}
