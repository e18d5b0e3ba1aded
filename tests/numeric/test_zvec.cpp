// Vector kernels and the floating-point regime of the in-place update.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/zfpe.h"
#include "numeric/zmissing.h"
#include "numeric/zvec.h"
#include "tests/numeric/fpfixture.h"

namespace {

using Vec = FpTest;

constexpr unsigned MASKS = 0x1f80;

} // namespace

// One exception for what the update produced, overflow first, then divide-by-zero, then invalid.
TEST_F(Vec, InPlaceUpdateRaisesTheOneWorstException) {
  const double inf = HUGE_VAL;
  struct Case {
    std::vector<double> y, x;
    double a;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {{1e308, inf, 1.0}, {1e308, -inf, 1.0}, 2.0, {ZEXC_FLT_OVERFLOW}},     // overflow and invalid
      {{inf, 0.0, 1.0}, {-inf, 1.0, 1.0}, 2.0, {ZEXC_FLT_INVALID_OPERATION}},  // inf - inf
      {{1.0, 2.0, 3.0}, {1.0, 1.0, 1.0}, 2.0, {}},
      {{1.0, 2.0, 3.0, 4.0}, {1e-300, 1.0, 1.0, 1.0}, 1e-10, {}},           // underflow, inexact: masked
  };
  for (const auto &c : cases) {
    TestHost::raised().clear();
    _mm_setcsr(0x1f80);
    std::vector<double> y = c.y;
    zvecaxpy(y.data(), y.data(), c.x.data(), int(y.size()), c.a);
    EXPECT_EQ(TestHost::raised(), c.want);
    EXPECT_EQ(_mm_getcsr() & MASKS, 0x1900u);   // invalid, zero-divide, overflow unmasked
    _mm_setcsr(0x1f80);
  }
}

// daxpy itself never divides; a zero divide flag left by earlier arithmetic is cleared first, so
// the update raises nothing for it.
TEST_F(Vec, FlagsFromBeforeTheUpdateAreNotReported) {
  volatile double zero = 0.0;
  volatile double q = 1.0 / zero;   // sets the divide-by-zero flag, masked
  (void)q;
  std::vector<double> y{1, 2, 3}, x{1, 1, 1};
  zvecaxpy(y.data(), y.data(), x.data(), 3, 1.0);
  EXPECT_TRUE(TestHost::raised().empty());
  EXPECT_EQ(y, (std::vector<double>{2, 3, 4}));
}

TEST_F(Vec, RegimeAfterTheUpdateKeepsRoundingAndStickyFlags) {
  // Start from round-down with everything unmasked but precision: the update masks, runs, then
  // leaves exactly invalid, zero-divide and overflow unmasked with the rounding bits kept.
  _mm_setcsr(0x1000 | 0x2000);
  std::vector<double> y{1, 2, 3}, x{1, 1, 1};
  zvecaxpy(y.data(), y.data(), x.data(), 3, 0.5);
  unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & MASKS, 0x1900u);
  EXPECT_EQ(csr & 0x6000u, 0u);   // daxpy ran with the word 0x1f80: round to nearest
  _mm_setcsr(0x1f80);
}

TEST_F(Vec, ShortOrZeroUpdatesDoNotTouchTheRegister) {
  std::vector<double> y{1, 2}, x{10, 20};
  _mm_setcsr(0x1f80);
  zvecaxpy(y.data(), y.data(), x.data(), 2, 1.0);
  EXPECT_EQ(y, (std::vector<double>{11, 22}));
  EXPECT_EQ(_mm_getcsr() & MASKS, 0x1f80u);
  std::vector<double> z{1, 2, 3}, w{1, 1, 1};
  zvecaxpy(z.data(), z.data(), w.data(), 3, 0.0);
  EXPECT_EQ(z, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(_mm_getcsr() & MASKS, 0x1f80u);
  // Out of place: a = 0 copies y; otherwise a x + y, never touching the register.
  std::vector<double> out(3);
  zvecaxpy(out.data(), z.data(), w.data(), 3, 0.0);
  EXPECT_EQ(out, z);
  zvecaxpy(out.data(), z.data(), w.data(), 3, 2.0);
  EXPECT_EQ(out, (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(_mm_getcsr() & MASKS, 0x1f80u);
}

TEST_F(Vec, StridedUpdates) {
  std::vector<double> x{1, 99, 2, 99, 3, 99, 4};
  std::vector<double> y{0, 0, 0, 0};
  zvecaxpyxs(y.data(), x.data(), 2, 4, 2.0);
  EXPECT_EQ(y, (std::vector<double>{2, 4, 6, 8}));
  std::vector<double> ys{1, 7, 1, 7, 1};
  const double xs[] = {1, 2, 3};
  zvecaxpyys(ys.data(), 2, xs, 3, 1.0);
  EXPECT_EQ(ys, (std::vector<double>{2, 7, 3, 7, 4}));
  std::vector<double> y2{0, 0};
  zvecaxpyxs(y2.data(), x.data(), 2, 2, 1.0);   // n = 2 reads x[0] and x[stride]
  EXPECT_EQ(y2, (std::vector<double>{1, 2}));
  _mm_setcsr(0x1f80);
}

TEST_F(Vec, SumsDotsAndMaxima) {
  const double x[] = {1, -7, 3, 7, 2};
  const double y[] = {2, 1, 1, 1, 3};
  EXPECT_EQ(zvecsum(x, 5), 6.0);
  EXPECT_EQ(zvecsum(x, 0), 0.0);
  EXPECT_EQ(zdot(x, y, 5), 2 - 7 + 3 + 7 + 6);
  EXPECT_EQ(zdot(x, y, 0), 0.0);
  EXPECT_EQ(zdot(x, y, -3), 0.0);
  EXPECT_EQ(zvecdotstr(x, 2, y, 3), 1 * 2 + 3 * 1 + 2 * 1);
  EXPECT_EQ(zvecamax(x, 5), 7.0);   // first of the two largest magnitudes
  EXPECT_EQ(zvecamax(x, 0), 0.0);
  EXPECT_EQ(zvecamaxs(x, 2, 3), 3.0);
  EXPECT_EQ(zvecamaxs(x, 1, 0), 0.0);
  // The pairwise order of zdot: (a0 b0 + a1 b1) is formed before it joins the running sum.
  const double p[] = {1e16, 1.0, -1e16, 1.0};
  const double one[] = {1, 1, 1, 1};
  EXPECT_EQ(zdot(p, one, 4), (0.0 + (1e16 + 1.0)) + (-1e16 + 1.0));
}

TEST_F(Vec, NormWithoutOverflow) {
  const double big[] = {3e200, 4e200};
  EXPECT_NEAR(zvecnorm2(2, 1, big) / 5e200, 1.0, 1e-15);
  const double zero[] = {0, 0, 0};
  EXPECT_EQ(zvecnorm2(3, 1, zero), 0.0);
  const double tiny[] = {3e-200, 99, 4e-200};
  EXPECT_NEAR(zvecnorm2(2, 2, tiny) / 5e-200, 1.0, 1e-15);
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(100);
  double ss = 0;
  for (auto &e : v) {
    e = u(g);
    ss += e * e;
  }
  EXPECT_NEAR(zvecnorm2(100, 1, v.data()), std::sqrt(ss), 1e-14);
}

TEST_F(Vec, MatrixProductAndMisc) {
  const double a[] = {1, 2, 3, 4, 5, 6};       // 2 x 3
  const double b[] = {1, 0, 0, 1, 1, 1};       // 3 x 2
  double c[4] = {9, 9, 9, 9};
  EXPECT_EQ(zmatmul(c, a, b, 2, 3, 2), 2);
  EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{4, 5, 10, 11}));
  EXPECT_EQ(zmatmul(c, a, b, 2, 0, 2), 2);
  EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(zmatmul(c, a, b, 0, 3, 2), 0);
  double out[3];
  const double x[] = {1, 2, 3}, z[] = {1, 1, 1};
  zvecaddmul(out, x, z, 3, 0.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1, 2, 3}));
  zvecaddmul(out, x, z, 3, -1.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 1, 2}));
  double s[3] = {1, 2, 3};
  zvecscale(s, s, 3, 2.0);
  EXPECT_EQ(std::vector<double>(s, s + 3), (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(zimax(3, -4), 3);
  EXPECT_EQ(zimin(3, -4), -4);

  double miss = ZMISSING;
  const double withmiss[] = {1, miss, 2};
  const double withinf[] = {1, HUGE_VAL, -HUGE_VAL};
  EXPECT_EQ(zanynan(withmiss, 3), 1);
  EXPECT_EQ(zanynan(withinf, 3), 0);
  EXPECT_EQ(zanynan(withmiss, 0), 0);
}

TEST_F(Vec, LdexpLimits) {
  EXPECT_EQ(zldexp(1.5, 3), 12.0);
  EXPECT_EQ(zldexp(1.0, -1), 0.5);
  EXPECT_EQ(zldexp(1.0, 1023), 0x1p1023);
  EXPECT_EQ(zldexp(1.0, 1024), HUGE_VAL);
  EXPECT_EQ(zldexp(1.0, 2000), HUGE_VAL);
  EXPECT_EQ(zldexp(-1.0, 2000), -HUGE_VAL);   // the sign of x is kept
  EXPECT_EQ(zldexp(1.0, -1022), DBL_MIN);
  EXPECT_EQ(std::bit_cast<uint64_t>(zldexp(1.0, -1023)), 0u);  // would be a denormal: no gradual underflow
  EXPECT_EQ(std::bit_cast<uint64_t>(zldexp(1.0, -1100)), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(zldexp(-0.0, 5)), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(std::bit_cast<uint64_t>(zldexp(0.0, -5000)), 0u);
  // Only the low 32 bits of n count.
  EXPECT_EQ(zldexp(1.0, (int64_t(1) << 32) + 2), 4.0);
  // A denormal argument is scaled by its value, not by its bit pattern.
  EXPECT_EQ(zldexp(0x1p-1070, 100), 0x1p-970);
  // Infinities and NaNs (missing values) pass unchanged.
  EXPECT_EQ(zldexp(HUGE_VAL, -3), HUGE_VAL);
  double miss = ZMISSING;
  const uint64_t mb = 0xFFFFD10000000000ULL;
  EXPECT_EQ(std::bit_cast<uint64_t>(zldexp(miss, 4)), mb);
  // Overflow signals the processor's overflow flag.
  _mm_setcsr(0x1f80);
  zldexp(1.0, 5000);
  EXPECT_TRUE(_mm_getcsr() & 0x8);
}
