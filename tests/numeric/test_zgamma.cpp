// Gamma-function kit: ln Gamma, the Stirling remainder, the log multivariate gamma, the gamma
// log density and the regularized incomplete gamma function, against R, high-precision values
// (mpmath) for large shapes, and Boost.Math.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include <boost/math/special_functions/gamma.hpp>
#include <gtest/gtest.h>

#include "numeric/zgamma.h"
#include "numeric/zmissing.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

// Tolerance of a tail of zgammainc, relative, from the method:
//  - the tail is exp(ln T + L): the exponential's rounding grows with |ln tail| (a few ulps per
//    unit), and L outside Stirling's window is a sum of terms of size |(a-1) ln x|, x and
//    ln Gamma(a), whose rounding it inherits;
//  - shapes below 1 are shifted by one, and the upper tail Q(a) = Q(a + 1) - f(a + 1) cancels
//    by a factor of about 1 + x/a;
//  - from a = 1e9 the corrected Wilson-Hilferty form leaves an error of order z^2/a relative.
double logdenserr(double a, double x) {
  if (a >= 10.0 && std::fabs(x / a - 1.0) <= 0.3) return 0.0;
  return 4.0 * kEps * (std::fabs((a - 1.0) * std::log(x)) + x + std::fabs(std::lgamma(a)));
}
double tailtol(double a, double x, double lntail, bool upper) {
  double tol = 16.0 * kEps * (1.0 + std::fabs(lntail));
  tol += logdenserr(a < 1.0 ? a + 1.0 : a, x);
  if (a < 1.0 && upper) tol *= 1.0 + x / a;
  if (a >= 1e9) tol += 1e-2 * (1.0 + 2.0 * std::fabs(lntail)) / a;
  return tol;
}

// The tail that zgammainc computes directly (the other is its complement): the lower one when
// a >= x or x <= 1 (a shifted by one below 1), on the large-shape paths the one below the mode.
bool computeslower(double a, double x) {
  if (zgammatemmeregion(x, a) || (a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a))
    return x < a;
  const double as = a < 1.0 ? a + 1.0 : a;
  return as >= x || x <= 1.0;
}

TEST(ZGammaInc, AgainstR) {
  RefTable t = reftable("numeric/data/gammainc.csv");
  const int ca = t.col("a"), cx = t.col("x"), cp = t.col("P"), cq = t.col("Q"),
            clp = t.col("logP"), clq = t.col("logQ"), cd = t.col("logdens");
  Worst wt, wc, wd, ratio;
  for (auto &r : t.rows) {
    const double a = r[ca], x = r[cx];
    double P, Q, f;
    ASSERT_EQ(zgammainc(x, a, &P, &Q, &f), 0) << "a=" << a << " x=" << x;
    const bool lower = computeslower(a, x);
    const double got = lower ? P : Q, want = lower ? r[cp] : r[cq];
    const double lt = lower ? r[clp] : r[clq];
    std::ostringstream w;
    w << "a=" << a << " x=" << x;
    // R's own log density loses about a ulps near the mode of large shapes (against the
    // high-precision table below), which its tails and density inherit.
    const double rerr = 16.0 * kEps * a * (1.0 + std::fabs(lt));
    const double tol = tailtol(a, x, lt, !lower) + rerr;
    if (want > 1e-300) {
      const double e = relerr(got, want);
      wt.see(e, w.str());
      ratio.see(e / tol, w.str());
      EXPECT_LE(e, tol) << w.str() << " got " << got << " want " << want;
    } else {
      EXPECT_LE(got, 1e-290) << w.str();
    }
    // The complement 1 - tail: absolute, the tail's error plus the rounding of the difference.
    const double ec = std::fabs((lower ? Q : P) - (lower ? r[cq] : r[cp]));
    wc.see(ec, w.str());
    EXPECT_LE(ec, tol * want + 2.0 * kEps) << w.str();
    if (r[cd] > -700.0 && r[cd] < 700.0) {
      const double ed = relerr(f, std::exp(r[cd]));
      const double td = 16.0 * kEps * (1.0 + std::fabs(r[cd])) * (1.0 + a) + logdenserr(a, x);
      wd.see(ed, w.str());
      EXPECT_LE(ed, td) << w.str();
    }
  }
  WORST_ON_FAILURE("zgammainc vs R: worst tail rel %.3g (%s); worst complement abs %.3g; "
                   "worst density rel %.3g (%s); worst error/tolerance %.3g (%s)",
                   wt.err, wt.where.c_str(), wc.err, wd.err, wd.where.c_str(), ratio.err,
                   ratio.where.c_str());
}

TEST(ZGammaInc, AgainstHighPrecision) {
  RefTable t = reftable("numeric/data/gammainc_mp.csv");
  const int ca = t.col("a"), cx = t.col("x"), cl = t.col("lower"), ct = t.col("tail"),
            clt = t.col("logtail"), cd = t.col("logdens");
  Worst wt, wd, wh;
  for (auto &r : t.rows) {
    const double a = r[ca], x = r[cx];
    double P, Q, f;
    ASSERT_EQ(zgammainc(x, a, &P, &Q, &f), 0) << "a=" << a << " x=" << x;
    const bool lower = r[cl] != 0.0;
    const double got = lower ? P : Q;
    if (lower != computeslower(a, x)) {
      // The smaller tail is the complement here: compare it absolutely.
      EXPECT_LE(std::fabs(got - r[ct]), 4.0 * kEps) << a << " " << x;
      continue;
    }
    std::ostringstream w;
    w << "a=" << a << " x=" << x;
    if (r[clt] > -700.0) {
      const double e = relerr(got, r[ct]);
      (a >= 1e9 ? wh : wt).see(e, w.str());
      EXPECT_LE(e, tailtol(a, x, r[clt], !lower)) << w.str() << " got " << got;
    } else {
      EXPECT_LE(got, 1e-290) << w.str();
    }
    if (r[cd] > -700.0) {
      const double ed = relerr(f, std::exp(r[cd]));
      wd.see(ed, w.str());
      EXPECT_LE(ed, 16.0 * kEps * (1.0 + std::fabs(r[cd])) + logdenserr(a, x)) << w.str();
    }
  }
  WORST_ON_FAILURE("zgammainc vs mpmath: worst tail rel %.3g (%s) below 1e9, %.3g (%s) "
                   "from 1e9; worst density rel %.3g (%s)",
                   wt.err, wt.where.c_str(), wh.err, wh.where.c_str(), wd.err, wd.where.c_str());
}

TEST(ZGammaInc, AgainstBoostOnRandomGrid) {
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> la(-3.0, 8.0), lr(-4.0, 1.5);
  Worst w, ratio;
  for (int i = 0; i < 20000; ++i) {
    const double a = std::pow(10.0, la(rng));
    const double x = a * std::pow(10.0, lr(rng) * (a > 100 ? 0.2 : 1.0));
    double P, Q, f;
    ASSERT_EQ(zgammainc(x, a, &P, &Q, &f), 0) << "a=" << a << " x=" << x;
    const double bp = boost::math::gamma_p(a, x), bq = boost::math::gamma_q(a, x);
    const bool lower = computeslower(a, x);
    const double got = lower ? P : Q, want = lower ? bp : bq;
    if (want < 1e-300) continue;
    std::ostringstream s;
    s << "a=" << a << " x=" << x;
    const double e = relerr(got, want);
    // Boost's own error: the same exponent growth, and near the mode of large shapes a
    // relative error of order sqrt(a) ulps (seen against the high-precision table).
    const double tol = 2.0 * tailtol(a, x, std::log(want), !lower) + 4.0 * kEps * std::sqrt(a);
    w.see(e, s.str());
    ratio.see(e / tol, s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << got << " want " << want;
  }
  WORST_ON_FAILURE("zgammainc vs Boost.Math: worst tail rel %.3g (%s); worst error/tolerance %.3g",
                   w.err, w.where.c_str(), ratio.err);
}

// Where the series (2000 terms) or the continued fractions (1000 steps) would need of the order
// of sqrt(a) terms, the uniform expansion answers: the chi-square p-value at df = 1e7 and
// df = 5e8 exists and matches the normal limit.
TEST(ZGammaInc, LargeShapeNearModeHasAnAnswer) {
  for (double a : {5e4, 1e5, 1e6, 1e7, 5e8}) {
    for (double k : {-3.0, -0.5, 0.0, 0.5, 3.0}) {
      double P, Q, f;
      const double x = a + k * std::sqrt(a);
      ASSERT_EQ(zgammainc(x, a, &P, &Q, &f), 0) << a << " " << k;
      EXPECT_NEAR(P, boost::math::gamma_p(a, x), 1e-13) << a << " " << k;
      EXPECT_NEAR(P + Q, 1.0, 4 * kEps);
    }
  }
}

TEST(ZGammaInc, EdgeCases) {
  double P, Q, f;
  struct Case {
    double x, a;
    int rc;
    double P, Q, f;
  } cases[] = {
      {0.0, 0.0, 0, 1.0, 0.0, 0.0},  {5.0, 0.0, 0, 1.0, 0.0, 0.0},
      {0.0, 1.0, 0, 0.0, 1.0, 1.0},  {0.0, 2.0, 0, 0.0, 1.0, 0.0},
      {0.0, 0.5, 0, 0.0, 1.0, 0.0},  {1.0, -1.0, 1, -2.0, -2.0, 0.0},
      {-1.0, 1.0, 1, -2.0, -2.0, 0.0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(zgammainc(c.x, c.a, &P, &Q, &f), c.rc) << c.x << " " << c.a;
    EXPECT_EQ(P, c.P);
    EXPECT_EQ(Q, c.Q);
    EXPECT_EQ(f, c.f);
  }
  // a = 0.5 is shifted to 1.5 and corrected by the density.
  double P15, Q15, f15;
  zgammainc(0.7, 0.5, &P, &Q, &f);
  zgammainc(0.7, 1.5, &P15, &Q15, &f15);
  EXPECT_NEAR(P, P15 + std::sqrt(0.7) * std::exp(-0.7) / std::tgamma(1.5), 1e-15);
  EXPECT_NEAR(P, std::erf(std::sqrt(0.7)), 1e-15);
  // Very large shapes: the corrected Wilson-Hilferty window and the fraction for P outside it.
  const double a = 2e9;
  ASSERT_EQ(zgammainc(a + std::sqrt(a), a, &P, &Q, &f), 0);
  EXPECT_NEAR(Q, boost::math::gamma_q(a, a + std::sqrt(a)), 1e-11);
  ASSERT_EQ(zgammainc(0.5 * a, a, &P, &Q, &f), 0);
  EXPECT_EQ(P, 0.0);  // e^(-1.9e8): underflows
  ASSERT_EQ(zgammainc(0.97 * a, a, &P, &Q, &f), 0);
  EXPECT_EQ(Q, 1.0);
}

TEST(ZLgamma, AgainstR) {
  RefTable t = reftable("numeric/data/lgamma.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double x = r[0], want = r[1];
    const double got = zlgamma(x);
    // Absolute near the zeros at 1 and 2, relative elsewhere: the rational forms are good to
    // a few ulps of ln Gamma, the shift adds ln of a product of up to 14 factors.
    const double e = std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
    w.see(e, std::to_string(x));
    EXPECT_LE(e, 8.0 * kEps) << x << " got " << got << " want " << want;
  }
  WORST_ON_FAILURE("zlgamma vs R: worst error %.3g at x=%s", w.err, w.where.c_str());
}

TEST(ZLgamma, EdgeCases) {
  EXPECT_EQ(zlgamma(1.0), 0.0);
  EXPECT_EQ(zlgamma(2.0), 0.0);
  EXPECT_DOUBLE_EQ(zlgamma(0.5), 0.5723649429247001);
  EXPECT_EQ(zlgamma(0.0), -99.0);
  EXPECT_EQ(zlgamma(-3.0), -99.0);
  EXPECT_EQ(zlgamma(2.225073858507202e-308), -99.0);
  // The branches meet at 15.
  EXPECT_NEAR(zlgamma(15.0), std::lgamma(15.0), 1e-14 * std::lgamma(15.0));
  EXPECT_NEAR(zlgamma(14.999999), std::lgamma(14.999999), 1e-14 * std::lgamma(15.0));
  // Stirling remainder at 15: ln Gamma less its main terms.
  EXPECT_NEAR(zstirling(15.0), std::lgamma(15.0) - (14.5 * std::log(15.0) - 15.0 +
              0.9189385332046728), 1e-14);
}

TEST(ZLmvgamma, Cases) {
  double out;
  EXPECT_EQ(zlmvgamma(1.0, 3, &out), 1);  // b = 0
  EXPECT_TRUE(zismissing(out));
  EXPECT_EQ(zlmvgamma(2.0, 0, &out), 1);
  for (double a : {0.3, 2.5, 7.0, 40.0}) {
    ASSERT_EQ(zlmvgamma(a, 1, &out), 0);
    EXPECT_EQ(out, zlgamma(a));
  }
  // ln Gamma_p(a) = p(p-1)/4 ln pi + sum_j ln Gamma(a - (j-1)/2).
  for (int p : {2, 3, 4, 7}) {
    for (double a : {3.7, 10.0, 25.25}) {
      double want = p * (p - 1) / 4.0 * std::log(M_PI);
      for (int j = 1; j <= p; ++j) want += std::lgamma(a - (j - 1) / 2.0);
      ASSERT_EQ(zlmvgamma(a, p, &out), 0);
      EXPECT_NEAR(out, want, 1e-13 * std::fabs(want)) << p << " " << a;
    }
  }
}

TEST(ZGammaLogpdf, Cases) {
  double out;
  EXPECT_EQ(zgammalogpdf(0.0, 1.0, &out), 0);
  EXPECT_EQ(out, 0.0);
  EXPECT_EQ(zgammalogpdf(0.0, 2.0, &out), 0);
  EXPECT_TRUE(zismissing(out));
  EXPECT_EQ(zgammalogpdf(-1.0, 2.0, &out), 1);
  EXPECT_EQ(zgammalogpdf(1.0, 0.0, &out), 1);
  for (double a : {0.5, 3.0, 12.0, 1e6})
    for (double r : {0.01, 0.8, 1.0, 1.25, 4.0}) {
      const double x = a * r;
      ASSERT_EQ(zgammalogpdf(x, a, &out), 0);
      const double want = std::log(boost::math::gamma_p_derivative(a, x));
      EXPECT_NEAR(out, want, 64 * kEps * (1.0 + std::fabs(want) + a * std::fabs(std::log(r))))
          << a << " " << x;
    }
}

// Infinite and extreme arguments: the limits where they exist, and for tiny shapes the upper
// tail summed directly (Q(1e-300, 1e-300) = 6.9e-298, which 1 - P loses).
TEST(ZGammaInc, InfiniteArgumentsAndTinyShapes) {
  double P, Q, d;
  ASSERT_EQ(zgammainc(HUGE_VAL, 2.0, &P, &Q, &d), 0);
  EXPECT_EQ(P, 1.0);
  EXPECT_EQ(Q, 0.0);
  EXPECT_EQ(d, 0.0);
  ASSERT_EQ(zgammainc(2.0, HUGE_VAL, &P, &Q, &d), 0);
  EXPECT_EQ(P, 0.0);
  EXPECT_EQ(Q, 1.0);
  EXPECT_EQ(zgammainc(HUGE_VAL, HUGE_VAL, &P, &Q, &d), 1);
  EXPECT_EQ(P, -2.0);
  EXPECT_EQ(zlgamma(HUGE_VAL), HUGE_VAL);
  RefTable t = reftable("numeric/data/gamsmall.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double x = r[0], a = r[1], want = r[2];
    std::ostringstream s;
    s << "x=" << x << " a=" << a;
    ASSERT_EQ(zgammainc(x, a, &P, &Q, &d), 0) << s.str();
    w.see(relerr(Q, want), s.str());
    EXPECT_LE(relerr(Q, want), 64 * kEps) << s.str() << " got " << Q << " want " << want;
    EXPECT_LE(std::fabs(P + Q - 1.0), 2 * kEps) << s.str();
  }
  WORST_ON_FAILURE("zgammainc small shapes, Q vs mpmath: worst rel %.3g (%s)", w.err, w.where.c_str());
}

}  // namespace
