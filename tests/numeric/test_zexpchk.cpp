// Checked exponential, power, log1p and ln(1 - e^x) against 40-digit decimal references and their fixed edges.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/zfpe.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zmissing.h"
#include "tests/numeric/fpfixture.h"

namespace {

using ExpChk = FpTest;

} // namespace

// The reduction x - n ln 2 uses one rounded product with a double ln 2, so the error of g, and
// with it the relative error of the result, grows with |x|: half an ulp of |n ln 2| plus
// |n| (ln 2 - LN2) = |x| (1.1e-16 + 3.4e-17); the rational form and the scaling add a few ulps.
TEST_F(ExpChk, ExponentialAgainstReference) {
  auto rows = reftable("numeric/data/exp.csv").rows;
  ASSERT_GT(rows.size(), 5000u);
  double worst = 0.0;
  for (auto &r : rows) {
    double x = r[0], err = relerr(zexpchk(x), r[1]);
    worst = std::max(worst, err);
    EXPECT_LE(err, 1e-15 + 1.5e-16 * std::fabs(x)) << "x = " << x;
  }
  WORST_ON_FAILURE("zexpchk worst relative error %.3g", worst);
  EXPECT_TRUE(TestHost::raised().empty());
}

TEST_F(ExpChk, ExponentialEdges) {
  EXPECT_EQ(zexpchk(0.0), 1.0);
  EXPECT_EQ(zexpchk(1e-21), 1.0);
  EXPECT_EQ(zexpchk(-1e-21), 1.0);
  EXPECT_EQ(std::bit_cast<uint64_t>(zexpchk(-708.3964186)), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(zexpchk(-1000.0)), 0u);
  EXPECT_GT(zexpchk(-708.3964184), 0.0);
  EXPECT_TRUE(TestHost::raised().empty());

  // Above the threshold: one overflow exception, then the computation goes on to infinity, also
  // far beyond the range of a 32-bit n and for infinity itself.
  for (double x : {710.0, 1e10, 1e300, HUGE_VAL}) {
    TestHost::raised().clear();
    EXPECT_EQ(zexpchk(x), HUGE_VAL) << x;
    EXPECT_EQ(TestHost::raised(), std::vector<uint32_t>{ZEXC_FLT_OVERFLOW});
  }
  EXPECT_EQ(zexpchk(-HUGE_VAL), 0.0);
  EXPECT_EQ(zexpchk(-1e10), 0.0);

  // Between 709.782712893384 and 709.78271289339 the test passes and the scaling overflows.
  TestHost::raised().clear();
  EXPECT_EQ(zexpchk(709.7827128933875), HUGE_VAL);
  EXPECT_TRUE(TestHost::raised().empty());
  EXPECT_TRUE(std::isfinite(zexpchk(709.782712893383)));
}

// The array form equals the scalar one bit for bit: the reference arguments, and arguments
// around every edge (the +-700 vector range, the tiny and the underflow thresholds, zero, the
// overflow with its exception, NaN) mixed into groups of four with ordinary ones, and a tail.
TEST_F(ExpChk, ArrayFormEqualsScalarBitForBit) {
  std::vector<double> x;
  for (auto &r : reftable("numeric/data/exp.csv").rows) x.push_back(r[0]);
  for (double e : {0.0, -0.0, 1e-21, -2.710505e-20, 2.710505e-20, 699.999, 700.0, 700.0000001, -700.0,
                   -700.0000001, -708.3964184, -708.3964186, -1000.0, 709.7827128933875, 710.0, HUGE_VAL,
                   -HUGE_VAL, std::nan("")})
    for (int at = 0; at < 4; at++)
      for (int k = 0; k < 4; k++) x.push_back(k == at ? e : 0.37 * (k + 1) - 1.1);
  x.push_back(3.25);
  std::vector<double> v(x.size());
  TestHost::raised().clear();
  zexpchkv(x.data(), v.data(), int64_t(x.size()));
  const size_t raisedv = TestHost::raised().size();
  TestHost::raised().clear();
  for (size_t i = 0; i < x.size(); i++) {
    const double s = zexpchk(x[i]);
    EXPECT_EQ(std::bit_cast<uint64_t>(v[i]), std::bit_cast<uint64_t>(s)) << "x = " << x[i];
  }
  EXPECT_EQ(raisedv, TestHost::raised().size());
}

// log1p: below 1/32 a rational form in u = x/(1 + x/2), good to a few ulps; above it the
// run-time log of the rounded 1 + x, whose rounding (half an ulp of 1 + x) is an absolute
// error of 1.1e-16 in the logarithm.
TEST_F(ExpChk, Log1pAgainstReference) {
  auto rows = reftable("numeric/data/log1p.csv").rows;
  ASSERT_GT(rows.size(), 3000u);
  double worst = 0.0;
  for (auto &r : rows) {
    double x = r[0], ref = r[1], err = relerr(zlog1p(x), ref);
    double tol = std::fabs(x) <= 0.03125 ? 1e-15 : 1e-15 + 1.2e-16 / std::fabs(ref);
    worst = std::max(worst, err);
    EXPECT_LE(err, tol) << "x = " << x;
  }
  WORST_ON_FAILURE("zlog1p worst relative error %.3g", worst);
}

TEST_F(ExpChk, Log1pSwitchesFormAtOneThirtySecond) {
  // The rational form and the logarithm of 1.0313 are distinguishable in their last bits only;
  // both must be accurate, and 0.03125 itself uses the rational form.
  double u = 0.03125 / (1.0 + 0.5 * 0.03125), v = u * u;
  double rational = u + u * v * (0.08333333333333427 - 0.0023812878804825234 * v) /
                            (1.0 - 0.178575454351365 * v);
  EXPECT_EQ(zlog1p(0.03125), rational);
  EXPECT_EQ(zlog1p(0.0313), std::log(1.0313));
  EXPECT_EQ(zlog1p(0.0), 0.0);
  EXPECT_TRUE(std::isnan(zlog1p(NAN)));
}

// ln(1 - e^x): -expm1 from -ln 2 up, so that near 0, where 1 - e^x is all cancellation, the
// result keeps its relative accuracy (the log1p form would lose -log10|x| digits there); below,
// log1p of -e^x. Either way the error is that of e^x carried through the logarithm, a few
// 1e-15 absolute at the most. The complement of a log probability (zlogcomp) is the same, except
// that where e^x rounds to 1 the tail is empty.
TEST_F(ExpChk, Log1mexpAgainstReference) {
  auto rows = reftable("numeric/data/log1mexp.csv").rows;
  ASSERT_GT(rows.size(), 2000u);
  double worst = 0.0, worstcomp = 0.0;
  for (auto &r : rows) {
    double x = r[0], ref = r[1], err = std::fabs(zlog1mexp(x) - ref) / std::fmax(1.0, std::fabs(ref));
    worst = std::max(worst, err);
    EXPECT_LE(err, 1e-14) << "x = " << x;
    if (zexpchk(x) == 1.0) {
      EXPECT_EQ(zlogcomp(x), ZLOGZERO) << "x = " << x;
      continue;
    }
    err = std::fabs(zlogcomp(x) - ref) / std::fmax(1.0, std::fabs(ref));
    worstcomp = std::max(worstcomp, err);
    EXPECT_LE(err, 1e-14) << "x = " << x;
  }
  WORST_ON_FAILURE("zlog1mexp worst error %.3g, zlogcomp %.3g", worst, worstcomp);
}

// Non-integral powers: the run-time pow (below 0.52 ulp). Integral exponents: binary powering,
// where each squaring doubles the relative error carried so far, so the error grows like |n|
// ulps. Exponents beyond 2^31: exp(y ln x), whose error is that of y ln x (|t| ulps) plus the
// checked exponential's own.
TEST_F(ExpChk, PowerAgainstReference) {
  auto rows = reftable("numeric/data/pow.csv").rows;
  ASSERT_GT(rows.size(), 2000u);
  double worst_frac = 0.0, worst_int = 0.0, worst_big = 0.0;
  for (auto &r : rows) {
    double x = r[0], y = r[1], err = relerr(zpowchk(x, y), r[2]);
    double tol;
    if (std::fabs(y) > 2147483647.0) {
      double t = std::fabs(y * std::log(x));
      tol = 1e-15 + 1.5e-16 * t + 2.3e-16 * t;
      worst_big = std::max(worst_big, err);
    } else if (y == std::trunc(y)) {
      // |n| - 1 products each of half an ulp, carried up through the squarings, and for a
      // negative exponent the rounding of 1/x raised to the |n|th power as well.
      tol = ((y < 0 ? 2.0 : 1.0) * std::fabs(y) + 2.0 * std::log2(std::fabs(y) + 1.0) + 2.0) * 1.12e-16;
      worst_int = std::max(worst_int, err);
    } else {
      tol = 4.5e-16;
      worst_frac = std::max(worst_frac, err);
    }
    EXPECT_LE(err, tol) << "x = " << x << " y = " << y;
  }
  WORST_ON_FAILURE("zpowchk worst relative error: non-integral %.3g, integral %.3g, beyond 2^31 %.3g",
                   worst_frac, worst_int, worst_big);
  EXPECT_TRUE(TestHost::raised().empty());
}

TEST_F(ExpChk, PowerFixedAnswers) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0},  {0.0, -2.0, 0.0},   {-0.0, 3.0, 0.0},  {0.0, NAN, 0.0},
      {-2.0, 3.0, -8.0}, {-2.0, -2.0, 0.25}, {2.0, -1.0, 0.5},   {5.0, 0.0, 1.0},
      {0.5, 3e9, 0.0},  {1.0, 3e9, 1.0},    {10.0, -400.5, 0.0}, {2.0, 0.5, std::sqrt(2.0)},
      {7.0, 0.5, std::sqrt(7.0)}, {1.0, 0.3, 1.0}, {HUGE_VAL, 2.5, HUGE_VAL}, {HUGE_VAL, -2.5, 0.0},
  };
  for (const auto &c : cases) {
    double v = zpowchk(c.x, c.y);
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.want)) << c.x << " ^ " << c.y << " = " << v;
  }
  EXPECT_TRUE(TestHost::raised().empty());
  // 10^400.5 overflows in the core: the missing value, no exception.
  EXPECT_EQ(std::bit_cast<uint64_t>(zpowchk(10.0, 400.5)), 0xFFFFD10000000000ULL);
  EXPECT_TRUE(TestHost::raised().empty());
}

TEST_F(ExpChk, PowerRaisesOneExceptionAndReturnsTheLargestDouble) {
  struct Case {
    double x, y;
    uint32_t code;
  };
  const Case cases[] = {
      {-2.0, 0.5, ZEXC_DOMAIN},
      {-2.0, 4294967296.0, ZEXC_DOMAIN},    // even, but beyond the 32-bit range
      {-2.0, -4294967296.0, ZEXC_DOMAIN},
      {2.0, 3e9, ZEXC_FLT_OVERFLOW},
      {0.5, -3e9, ZEXC_FLT_OVERFLOW},
  };
  for (const auto &c : cases) {
    TestHost::raised().clear();
    EXPECT_EQ(zpowchk(c.x, c.y), 1.7976931348623157e308) << c.x << " ^ " << c.y;
    EXPECT_EQ(TestHost::raised(), std::vector<uint32_t>{c.code}) << c.x << " ^ " << c.y;
  }
}

TEST_F(ExpChk, MissingBaseWithIntegralExponentStaysMissing) {
  double miss = ZMISSING;
  const uint64_t mb = 0xFFFFD10000000000ULL;
  EXPECT_EQ(std::bit_cast<uint64_t>(zpowchk(miss, 3.0)), mb);
  EXPECT_EQ(zpowchk(miss, 0.0), 1.0);
}

// Integral powers that overflow signal the processor's overflow (infinity while it is masked),
// and the caller's MXCSR survives the non-integral path unchanged.
TEST_F(ExpChk, PowerLeavesTheRegimeAlone) {
  EXPECT_EQ(zpowchk(10.0, 400.0), HUGE_VAL);
  _mm_setcsr(0x1900);   // invalid, divide-by-zero and overflow unmasked, flags clear
  EXPECT_EQ(std::bit_cast<uint64_t>(zpowchk(10.0, 400.5)), 0xFFFFD10000000000ULL);   // no trap
  EXPECT_EQ(zpowchk(10.0, -400.5), 0.0);
  EXPECT_EQ(_mm_getcsr() & 0x1f8d, 0x1900u);   // masks as set, no invalid, zero-divide or overflow
  _mm_setcsr(0x1f80);
}
