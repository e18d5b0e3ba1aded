// The RDRAND method: its descriptor, and every operation on a processor without the instruction
// (zero words) and with it.
#include <gtest/gtest.h>

#include <cstring>

#include "rng/zrdrand.h"
#include "tests/rng/rngfake.h"

// Fills a descriptor through zrdrandinit and calls its operations directly, with the fake host's
// rdrand flag set first to choose the case. The state size is 0, so every call passes a null
// state.
TEST(Rdrand, WithoutTheInstruction) {
  RngFake fake;
  fake.rdrand = false;
  ZRngDescriptor d;
  zrdrandinit(&d, 0);
  EXPECT_EQ(d.ops.statesize(), 0u);
  EXPECT_EQ(d.ops.next32(nullptr), 0u);
  EXPECT_EQ(d.ops.next64(nullptr), 0u);
  // A zero word leaves just the conversion's own offset: half a step of 2^-32 gives 2^-33, one
  // step of 2^-53 gives 2^-53.
  struct Case {
    const char *slot;
    ZRngUnifFn fn;
    double expect;
  } cases[] = {
      {"u32open", d.ops.u32open, 0.0},   {"u32half", d.ops.u32half, 0x1p-33},
      {"u32plus1", d.ops.u32plus1, 0x1p-32}, {"u32zero", d.ops.u32zero, 0.0},
      {"u32even", d.ops.u32even, 0.0},   {"u53open", d.ops.u53open, 0.0},
      {"u53odd", d.ops.u53odd, 0x1p-53}, {"u53plus1", d.ops.u53plus1, 0x1p-53},
      {"u53zero", d.ops.u53zero, 0.0},   {"u53round", d.ops.u53round, 0.0},
      {"u64odd", d.ops.u64odd, 0x1p-64}, {"u64plus1", d.ops.u64plus1, 0x1p-64},
      {"u64below1", d.ops.u64below1, 0.0}, {"u64zero", d.ops.u64zero, 0.0},
      {"unifzero", d.ops.unifzero, 0.0}, {"ufull", d.ops.ufull, 0.0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fn(nullptr), c.expect) << c.slot;
  // Drop lines logged earlier, so that the check below sees only what the two dumps write.
  fake.lines.clear();
  d.ops.dump32(nullptr, 10);
  d.ops.dump64(nullptr, -1);
  EXPECT_TRUE(fake.lines.empty());
  EXPECT_EQ(d.ops.seedreal(nullptr, 5.0), 0);
  EXPECT_EQ(d.ops.seed32(nullptr, 5), 0);
  // These two slots stay null, so a caller must test them before calling.
  EXPECT_EQ(d.ops.unifalt, nullptr);
  EXPECT_EQ(d.ops.seek64, nullptr);
}

TEST(Rdrand, WithTheInstruction) {
  // The fake flag cannot supply the instruction; executing it on a processor without it raises an
  // invalid-opcode fault.
  if (!__builtin_cpu_supports("rdrnd")) GTEST_SKIP() << "processor has no RDRAND";
  RngFake fake;
  fake.rdrand = true;
  ZRngDescriptor d;
  zrdrandinit(&d, 0);
  for (int i = 0; i < 1000; ++i) {
    double u = d.ops.unif(nullptr), f = d.ops.ufull(nullptr), o = d.ops.u32open(nullptr);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, 1.0);
    ASSERT_GT(o, 0.0);
  }
  // Words differ from draw to draw.
  EXPECT_NE(d.ops.next64(nullptr), d.ops.next64(nullptr));
}
