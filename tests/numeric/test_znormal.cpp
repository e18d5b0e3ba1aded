// Normal distribution functions and the Mills ratio against R's pnorm/qnorm and 60-digit decimal
// evaluations of erf, erfc and the inverse Gaussian distribution function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "numeric/zmillsratio.h"
#include "numeric/znormal.h"
#include "tests/numeric/fpfixture.h"

namespace {

using Normal = FpTest;

// Relative error of a tail formed from exp(-y^2) with y^2 rounded as one number: the rounding of
// y^2 (half an ulp, y^2 1.1e-16 relative) plus the checked exponential's error (1.5e-16 per unit
// of its argument), a few ulps for the rational factor.
double tailtol(double ysq) { return 2e-15 + 2.7e-16 * ysq; }

} // namespace

TEST_F(Normal, ErfAndErfcAgainstReference) {
  auto rows = reftable("numeric/data/erf.csv").rows;
  ASSERT_GT(rows.size(), 2000u);
  double werf = 0.0, werfc = 0.0;
  for (auto &r : rows) {
    double x = r[0];
    double e1 = std::fabs(zerf(x) - r[1]);   // erf is bounded by 1: absolute error
    double e2 = relerr(zerfc(x), r[2]);
    werf = std::max(werf, e1);
    werfc = std::max(werfc, e2);
    // Two ulps of the rational form near 0; beyond it 1 - erfc, rounded to half an ulp of 1.
    EXPECT_LE(e1, std::fabs(x) <= 0.46875 ? 4.5e-16 * std::fabs(r[1]) : 2.3e-16) << "x = " << x;
    EXPECT_LE(e2, x > 0.46875 ? tailtol(x * x) : 4.5e-16) << "x = " << x;
  }
  WORST_ON_FAILURE("zerf worst absolute error %.3g, zerfc worst relative error %.3g", werf, werfc);
}

TEST_F(Normal, ErfEdges) {
  EXPECT_EQ(zerf(1003.8), 1.0);
  EXPECT_EQ(zerf(-1003.8), -1.0);
  EXPECT_EQ(zerfc(27.0), 0.0);
  EXPECT_EQ(zerfc(-27.0), 2.0);
  for (double x : {0.1, 0.46875, 0.5, 2.0, 4.0, 4.5, 10.0, 26.0}) EXPECT_EQ(zerfc(-x), 2.0 - zerfc(x));
}

// Phi(x) = erfc(-x/sqrt 2)/2: besides the tail error of erfc, the rounding of x/sqrt 2 moves the
// argument of the square by one ulp, x^2 1.1e-16 relative; above 0 the result is near 1 and the
// error absolute.
TEST_F(Normal, CdfAndLogProbabilitiesAgainstR) {
  auto rows = reftable("numeric/data/pnorm.csv").rows;
  ASSERT_GT(rows.size(), 3000u);
  double wcdf = 0.0, wlog = 0.0;
  for (auto &r : rows) {
    double x = r[0], tol = tailtol(x * x) + 1.1e-16 * x * x;
    double cdf = znormcdf(x);
    double e = x <= 0.0 ? relerr(cdf, r[1]) : std::fabs(cdf - r[1]);
    wcdf = std::max(wcdf, e);
    EXPECT_LE(e, x <= 0.0 ? tol : 4.5e-16) << "x = " << x;

    double lc = 1, ls = 1, lp = 1;
    ASSERT_EQ(znormlogp(x, &lc, &ls, &lp), 0) << x;
    EXPECT_NEAR(lp, -0.5 * x * x - 0.9189385332046728, 1e-15 * (1 + x * x));
    // The log of the small tail: its relative error becomes an absolute one. The other side is
    // ln(1 - e^tail), accurate to a few ulps of itself.
    double small = x <= 0 ? lc : ls, smallref = x <= 0 ? r[2] : r[3];
    double big = x <= 0 ? ls : lc, bigref = x <= 0 ? r[3] : r[2];
    double el = std::fabs(small - smallref);
    wlog = std::max(wlog, el);
    EXPECT_LE(el, tol) << "x = " << x;
    EXPECT_LE(std::fabs(big - bigref), tailtol(x * x) * std::fabs(bigref) + 1e-300) << "x = " << x;
  }
  WORST_ON_FAILURE("znormcdf worst error %.3g, znormlogp worst log error %.3g", wcdf, wlog);
}

TEST_F(Normal, CdfEdges) {
  EXPECT_EQ(znormcdf(0.0), 0.5);
  EXPECT_EQ(znormcdf(-37.65), 0.0);
  // Below about -37.52 Phi is a denormal, and halving by exponent arithmetic gives 0.
  EXPECT_EQ(znormcdf(-37.6), 0.0);
  EXPECT_GT(znormcdf(-37.5), 0.0);
  EXPECT_EQ(znormcdf(9.0), 1.0);
  EXPECT_EQ(znormcdf(1e10), 1.0);
  EXPECT_NEAR(znormcdf(-37.0) / 5.72557122252458e-300, 1.0, 1e-12);
  EXPECT_TRUE(std::isnan(znormcdf(NAN)));
}

TEST_F(Normal, LogProbabilitiesAtTheSeams) {
  double lc, ls, lp;
  ASSERT_EQ(znormlogp(0.0, &lc, &ls, &lp), 0);
  EXPECT_EQ(lc, std::log(0.5));
  EXPECT_EQ(ls, std::log(0.5));
  EXPECT_EQ(lp, -0.9189385332046728);
  // |x| = 5 takes the Mills ratio, just below 5 the erfc form; both agree to the tail tolerance.
  double a, b, c, d;
  ASSERT_EQ(znormlogp(5.0, &c, &a, &lp), 0);
  ASSERT_EQ(znormlogp(std::nextafter(5.0, 0.0), &d, &b, &lp), 0);
  EXPECT_NEAR(a, b, 1e-13);
  ASSERT_EQ(znormlogp(-5.0, &a, &c, &lp), 0);
  EXPECT_NEAR(a, -15.064998393988725, 1e-13);
  // Far tails stay finite on the log scale.
  ASSERT_EQ(znormlogp(-60.0, &a, &b, &lp), 0);
  EXPECT_NEAR(a, -1805.013560680567, 1805 * 3e-16);   // R: pnorm(-60, log.p = TRUE)
  EXPECT_EQ(b, 0.0);
}

// The quantile has no refinement step, so its error is the approximation's own, measured
// against AS 241 as 1.3e-13 relative over (1e-16, 1 - 1e-16), and near p = 0.5 the rounding of
// t = sqrt(-2 ln q) - sqrt(2 ln 2) (an ulp of 1.18, times dz/dt = 1.25 there) as an absolute
// error. The Newton tail stops when |ln Phi(z) - ln p| < 1e-12 |ln p|, a z error below
// 1e-12 |z| before the last correction, which squares it.
TEST_F(Normal, QuantileAgainstR) {
  auto rows = reftable("numeric/data/qnorm.csv").rows;
  ASSERT_GT(rows.size(), 4000u);
  double wbody = 0.0, wtail = 0.0;
  for (auto &r : rows) {
    double p = r[0], z = znorminv(p), e = relerr(z, r[1]);
    if (p == 0.5) {
      EXPECT_NEAR(z, 0.0, 1e-15);
      continue;
    }
    if (p < 1e-16) {
      wtail = std::max(wtail, e);
      EXPECT_LE(e, 1e-12) << "p = " << p;
    } else {
      wbody = std::max(wbody, e);
      EXPECT_LE(std::fabs(z - r[1]), 2e-13 * std::fabs(r[1]) + 3.5e-16) << "p = " << p;
    }
  }
  WORST_ON_FAILURE("znorminv worst relative error: body %.3g, Newton tail %.3g", wbody, wtail);
}

TEST_F(Normal, QuantileEdges) {
  EXPECT_EQ(znorminv(0.0), -37.64030867301702);
  EXPECT_EQ(znorminv(1.0), 7.941345326170997);
  EXPECT_NEAR(znorminv(0.5), 0.0, 1e-16);
  EXPECT_EQ(znorminv(0.3), -znorminv(0.7));
  // The tail begins strictly below 1e-16: both sides of the seam are close to -8.2221.
  EXPECT_NEAR(znorminv(1e-16), -8.222082216130435, 1e-8);
  EXPECT_NEAR(znorminv(std::nextafter(1e-16, 0.0)), -8.222082216130435, 1e-10);
  EXPECT_NEAR(znorminv(4.9406564584124654e-324), -38.4674056172733, 1e-9);
  EXPECT_TRUE(std::isnan(znorminv(-0.5)));
  EXPECT_TRUE(std::isnan(znorminv(1.5)));
}

TEST_F(Normal, MillsRatioAgainstR) {
  auto rows = reftable("numeric/data/mills.csv").rows;
  ASSERT_GT(rows.size(), 3000u);
  double worst = 0.0;
  for (auto &r : rows) {
    double x = r[0], m = 0.0;
    ASSERT_EQ(zmillsratio(x, &m), 0) << x;
    double e = relerr(m, r[1]);
    worst = std::max(worst, e);
    // Below 5: 1/phi(x) by the checked exponential of x^2/2 times Phi(-x); from 5 on the
    // continued fraction, stopped at a relative change of 2^-54, with the rounding of its
    // forward recurrence (about an ulp a step).
    EXPECT_LE(e, x < 5.0 ? tailtol(x * x) : 1e-14) << "x = " << x;
  }
  WORST_ON_FAILURE("zmillsratio worst relative error %.3g", worst);
}

TEST_F(Normal, MillsRatioEdges) {
  double r;
  EXPECT_EQ(zmillsratio(0.0, &r), 0);
  EXPECT_NEAR(r, 1.2533141373155, 1e-13);
  EXPECT_EQ(zmillsratio(-20.0, &r), 0);
  EXPECT_NEAR(r / std::exp(200.0 + 0.9189385332046728), 1.0, 5e-14);
  EXPECT_EQ(zmillsratio(5.0, &r), 0);
  EXPECT_NEAR(r, 0.19280810471531576, 0.1928 * 2e-15);
}

TEST_F(Normal, IntervalProbability) {
  struct Case {
    double a, b;
  };
  // Across the 1e-4 seam, for small widths, and upper tails for two positive points.
  const Case cases[] = {{0.30005, 0.3}, {1.0001, 1.0}, {-2.00009, -2.0}, {0.0, -1e-5},
                        {6.0, 5.0},     {9.0, 8.5},    {-1.0, -3.0},     {2.0, -2.0}};
  for (const auto &c : cases) {
    double d = c.a - c.b;
    double v = znormintvl(c.a, c.b, d);
    double ref = std::erfc(-c.a / std::sqrt(2.0)) / 2 - std::erfc(-c.b / std::sqrt(2.0)) / 2;
    if (c.a > 0 && c.b > 0) ref = std::erfc(c.b / std::sqrt(2.0)) / 2 - std::erfc(c.a / std::sqrt(2.0)) / 2;
    EXPECT_NEAR(v / ref, 1.0, 1e-9) << c.a << " " << c.b;
  }
  // 6 and 5: both Phi are 1 to 1e-7, the difference comes from the upper tails.
  EXPECT_NEAR(znormintvl(6.0, 5.0, 1.0) / 2.8566498423415623e-07, 1.0, 1e-14);
}

TEST_F(Normal, InverseGaussianAgainstReference) {
  auto rows = reftable("numeric/data/invgauss.csv").rows;
  ASSERT_GT(rows.size(), 1000u);
  double worst = 0.0;
  for (auto &r : rows) {
    double x = r[0], lam = r[1], v = zinvgausscdf(x, lam);
    double e = std::fabs(v - r[2]);
    worst = std::max(worst, e);
    EXPECT_LE(e, 1e-13) << "x = " << x << " lambda = " << lam;
  }
  WORST_ON_FAILURE("zinvgausscdf worst absolute error %.3g", worst);
  EXPECT_EQ(zinvgausscdf(0.0, 1.0), 0.0);
  EXPECT_EQ(zinvgausscdf(0.0, 100.0), 0.0);
}
