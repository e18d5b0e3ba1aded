// Beta-function kit: ln B, the regularized incomplete beta function with its density and the
// beta log density, against R and Boost.Math.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include <boost/math/special_functions/beta.hpp>
#include <gtest/gtest.h>

#include "numeric/zbeta.h"
#include "numeric/zmissing.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

// Rounding of the log density L = (a-1) ln x + (b-1) ln(1-x) - ln B(a, b), a sum of terms of
// these sizes; the tail y E f/p inherits it as a relative error, with the exponential's own
// growth in |L| and the continued fraction's tolerance.
double logdenserr(double x, double a, double b) {
  return 4.0 * kEps * (std::fabs((a - 1.0) * std::log(x)) + std::fabs((b - 1.0) * std::log1p(-x)) +
                       std::fabs(std::lgamma(a)) + std::fabs(std::lgamma(b)) +
                       std::fabs(std::lgamma(a + b)) + 1.0);
}

// The side on which zbetainc evaluates its continued fraction (the other tail is 1 - that).
bool reflected(double x, double a, double b) {
  return x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) ||
         6.0 * x + x * (a + b) > 3.0 + a;
}

TEST(ZBetaInc, AgainstR) {
  RefTable t = reftable("numeric/data/betainc.csv");
  const int ca = t.col("a"), cb = t.col("b"), cx = t.col("x"), ci = t.col("I"),
            cli = t.col("logI"), clu = t.col("logU"), cd = t.col("logdens"), cl = t.col("lbeta");
  Worst wt, wc, wd, wl, ratio, wn;
  for (auto &r : t.rows) {
    const double a = r[ca], b = r[cb], x = r[cx];
    std::ostringstream w;
    w << "a=" << a << " b=" << b << " x=" << x;
    const double lb = zlbeta(a, b);
    wl.see(std::fabs(lb - r[cl]) / std::fmax(1.0, std::fabs(r[cl])), w.str());
    EXPECT_LE(std::fabs(lb - r[cl]), 8.0 * kEps * (std::fabs(std::lgamma(a)) +
              std::fabs(std::lgamma(b)) + std::fabs(std::lgamma(a + b)) + 1.0)) << w.str();
    double I, f;
    const int rc = zbetainc(x, a, b, &I, &f);
    ASSERT_EQ(rc, 0) << w.str();
    const bool refl = reflected(x, a, b);
    const double lt = refl ? r[clu] : r[cli];
    const double want = refl ? std::exp(r[clu]) : r[ci];
    const double got = refl ? 1.0 - I : I;
    const double L = r[cd];
    if (L < -708.3964185) {
      // Density underflow: I is set to 0 or 1 by the side of the mean.
      EXPECT_EQ(f, 0.0) << w.str();
      EXPECT_EQ(I, x > a / (a + b) ? 1.0 : 0.0) << w.str();
      continue;
    }
    double tol = 16.0 * kEps * (1.0 + std::fabs(lt) + std::fabs(L)) + logdenserr(x, a, b);
    // 1 - I formed from the computed side: the reflected tail is known to 1 ulp of 1 only.
    tol += 2.0 * kEps / std::fmax(want, 1e-300) * (refl ? 1.0 : 0.0);
    if (want > 1e-300 && std::isfinite(lt)) {
      const double e = relerr(got, want);
      if (!refl || want > 1e-3) wt.see(e, w.str());  // not the rounding of 1 - I
      ratio.see(e / tol, w.str());
      EXPECT_LE(e, tol) << w.str() << " got " << got << " want " << want;
    }
    const double ed = relerr(f, std::exp(L));
    wd.see(ed, w.str());
    EXPECT_LE(ed, 16.0 * kEps * (1.0 + std::fabs(L)) + logdenserr(x, a, b)) << w.str();
    const double ec = std::fabs(I - r[ci]);
    wc.see(ec, w.str());
  }
  WORST_ON_FAILURE("zbetainc vs R: worst tail rel %.3g (%s); worst I abs %.3g (%s); worst density "
                   "rel %.3g (%s); worst error/tolerance %.3g (%s); zlbeta vs R: worst %.3g (%s)",
                   wt.err, wt.where.c_str(), wc.err, wc.where.c_str(), wd.err, wd.where.c_str(),
                   ratio.err, ratio.where.c_str(), wl.err, wl.where.c_str());
}

TEST(ZBetaInc, AgainstBoostOnRandomGrid) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> ls(-2.0, 3.5), u(0.0, 1.0);
  Worst w;
  for (int i = 0; i < 20000; ++i) {
    const double a = std::pow(10.0, ls(rng)), b = std::pow(10.0, ls(rng)), x = u(rng);
    double I, f;
    ASSERT_EQ(zbetainc(x, a, b, &I, &f), 0) << a << " " << b << " " << x;
    const bool refl = reflected(x, a, b);
    const double want = refl ? boost::math::ibetac(a, b, x) : boost::math::ibeta(a, b, x);
    const double got = refl ? 1.0 - I : I;
    if (want < 1e-300 || f == 0.0) continue;
    const double lt = std::log(want);
    const double L = std::log(f);
    const double tol = 2.0 * (16.0 * kEps * (1.0 + std::fabs(lt) + std::fabs(L)) +
                              logdenserr(x, a, b)) + (refl ? 2.0 * kEps / want : 0.0);
    std::ostringstream s;
    s << "a=" << a << " b=" << b << " x=" << x;
    const double e = relerr(got, want);
    if (!refl || want > 1e-3) w.see(e, s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << got << " want " << want;
  }
  WORST_ON_FAILURE("zbetainc vs Boost.Math: worst tail rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZBetaInc, EdgeCases) {
  double I = 7.0, f = 7.0;
  EXPECT_EQ(zbetainc(0.0, 0.5, 2.0, &I, &f), 0);
  EXPECT_EQ(I, 0.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(zbetainc(1.0, 0.5, 2.0, &I, &f), 0);
  EXPECT_EQ(I, 1.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(zbetainc(1.5, 2.0, 2.0, &I, &f), -1);
  EXPECT_EQ(I, -1.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(zbetainc(0.5, 0.0, 2.0, &I, &f), -1);
  I = f = 7.0;
  EXPECT_EQ(zbetainc(0.5, 3e9, 2.0, &I, &f), 1);
  EXPECT_EQ(I, 7.0);
  EXPECT_EQ(f, 7.0);
  EXPECT_EQ(zbetainc(0.5, 2.0, 2.0, &I, &f), 0);
  EXPECT_NEAR(I, 0.5, 1e-15);
  EXPECT_NEAR(f, 1.5, 1e-15);
  // Reflected: I_0.9(2, 2) = 3(0.81) - 2(0.729) = 0.972.
  EXPECT_NEAR(zbetainc(0.9, 2.0, 2.0, &I, &f), 0, 0);
  EXPECT_NEAR(I, 0.972, 1e-15);
  // Density underflow decides by the side of the mean.
  EXPECT_EQ(zbetainc(0.3, 1e6, 1e6, &I, &f), 0);
  EXPECT_EQ(I, 0.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(zbetainc(0.7, 1e6, 1e6, &I, &f), 0);
  EXPECT_EQ(I, 1.0);
}

TEST(ZBetaInc, LargeShapesNearTheMean) {
  // Where the fraction needs more than its 399 double steps: the normal approximation for
  // (a > 5000, b > 100), and otherwise a failure status rather than a wrong value.
  for (double s : {1e4, 1e5, 1e6}) {
    for (double k : {-2.0, 0.0, 2.0}) {
      const double a = s, b = s;
      const double x = 0.5 + k * 0.5 / std::sqrt(2.0 * s + 1.0);
      double I, f;
      const int rc = zbetainc(x, a, b, &I, &f);
      ASSERT_EQ(rc, 0) << s << " " << k;
      // The cube-root normal approximation (Abramowitz and Stegun 26.5.21) is good to O(1/b).
      EXPECT_NEAR(I, boost::math::ibeta(a, b, x), 1e-6) << s << " " << k;
    }
  }
}

TEST(ZLbeta, Cases) {
  EXPECT_EQ(zlbeta(0.0, 1.0), 99.0);
  EXPECT_EQ(zlbeta(1.0, -2.0), 99.0);
  EXPECT_EQ(zlbeta(1.0, 1.0), 0.0);
  const double want = std::lgamma(20.0) + std::lgamma(0.5) - std::lgamma(20.5);
  EXPECT_NEAR(zlbeta(20.0, 0.5), want, 1e-14 * std::fabs(want));
  EXPECT_NEAR(zlbeta(0.5, 20.0), want, 1e-14 * std::fabs(want));
}

TEST(ZBetaLogpdf, Cases) {
  double out;
  EXPECT_EQ(zbetalogpdf(0.0, 1.0, 3.0, &out), 0);
  EXPECT_DOUBLE_EQ(out, std::log(3.0));
  EXPECT_EQ(zbetalogpdf(0.0, 2.0, 3.0, &out), 0);
  EXPECT_TRUE(zismissing(out));
  EXPECT_EQ(zbetalogpdf(1.0, 2.0, 1.0, &out), 0);
  EXPECT_DOUBLE_EQ(out, std::log(2.0));
  EXPECT_EQ(zbetalogpdf(1.0, 2.0, 3.0, &out), 0);
  EXPECT_TRUE(zismissing(out));
  EXPECT_EQ(zbetalogpdf(-0.1, 2.0, 3.0, &out), 1);
  EXPECT_EQ(zbetalogpdf(0.5, 0.0, 3.0, &out), 1);
  EXPECT_EQ(zbetalogpdf(0.3, 2.5, 4.0, &out), 0);
  EXPECT_NEAR(out, std::log(boost::math::ibeta_derivative(2.5, 4.0, 0.3)), 1e-14);
}

// B(a, b) -> 0 as a shape grows without bound.
TEST(ZLBeta, InfiniteShape) {
  EXPECT_EQ(zlbeta(HUGE_VAL, 2.0), -HUGE_VAL);
  EXPECT_EQ(zlbeta(0.5, HUGE_VAL), -HUGE_VAL);
  EXPECT_EQ(zlbeta(HUGE_VAL, HUGE_VAL), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(zlbeta(std::nan(""), 2.0)));  // missing stays missing
}

}  // namespace
