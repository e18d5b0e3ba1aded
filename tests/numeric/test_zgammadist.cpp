// Gamma distribution service on the log scale: log tails against high-precision values far
// below the smallest double, quantiles for both tails against R, the quadrature fallback and
// the mode rules.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <boost/math/distributions/gamma.hpp>
#include <gtest/gtest.h>

#include "numeric/zgamma.h"
#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

ZGammaRequest req(uint32_t mode, double x, double a) {
  ZGammaRequest g;
  std::memset(&g, 0, sizeof g);
  g.mode = mode;
  g.x = x;
  g.shape = a;
  return g;
}

// Log-scale tail tolerance (absolute in the logarithm, i.e. relative in the tail): the log
// density's rounding (terms of size |(a-1) ln x|, x, ln Gamma(a) outside Stirling's window),
// a few ulps of |ln tail|, the 1e-12 stopping rule of the asymptotic series and the
// cancellation factor 1 + x/a of the shifted upper tail below a = 1.
double logtol(double a, double x, double lt, bool upper) {
  double tol = 16.0 * kEps * (1.0 + std::fabs(lt)) + 1e-13;
  const double as = a < 1.0 ? a + 1.0 : a;
  if (!(as >= 10.0 && std::fabs(x / as - 1.0) <= 0.3))
    tol += 4.0 * kEps * (std::fabs((as - 1.0) * std::log(x)) + x + std::fabs(std::lgamma(as)));
  if (a < 1.0 && upper) tol *= 1.0 + x / a;
  return tol;
}

TEST(ZGammaDist, LogTailsAgainstHighPrecision) {
  RefTable t = reftable("numeric/data/gammainc_mp.csv");
  const int ca = t.col("a"), cx = t.col("x"), cl = t.col("lower"), clt = t.col("logtail"),
            cd = t.col("logdens");
  Worst w, wh;
  for (auto &r : t.rows) {
    const double a = r[ca], x = r[cx];
    if (a <= 1e-9) continue;
    ZGammaRequest g = req(ZDIST_LOGTAILS | ZDIST_LOGDENSITY, x, a);
    std::ostringstream s;
    s << "a=" << a << " x=" << x;
    ASSERT_EQ(zgammadist(&g), 0) << s.str();
    EXPECT_EQ(g.shape, a);
    const bool lower = r[cl] != 0.0;
    const double got = lower ? g.logP : g.logQ;
    const double lt = r[clt];
    // The service computes one tail and forms the other as ln(1 - e^l): the smaller tail is
    // the computed one except near the median, where both are near ln 0.5.
    const double e = std::fabs(got - lt);
    const double tol = logtol(a, x, lt, !lower) + (std::fabs(lt) < 1.0 ? 8.0 * kEps : 0.0);
    (a >= 1e9 ? wh : w).see(std::fabs(lt) > 1.0 ? e / std::fabs(lt) : e, s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << got << " want " << lt;
    const double ed = std::fabs(g.logdensity - r[cd]);
    EXPECT_LE(ed, 16.0 * kEps * (1.0 + std::fabs(r[cd])) +
                  4.0 * kEps * (std::fabs((a - 1.0) * std::log(x)) + x + std::fabs(std::lgamma(a))))
        << s.str() << " logdensity " << g.logdensity << " want " << r[cd];
  }
  WORST_ON_FAILURE("zgammadist log tails vs mpmath: worst error in the log (relative beyond 1) %.3g (%s) below "
                   "a = 1e9, %.3g (%s) from 1e9",
                   w.err, w.where.c_str(), wh.err, wh.where.c_str());
}

TEST(ZGammaDist, QuantilesAgainstR) {
  RefTable t = reftable("numeric/data/qgamma.csv");
  Worst wl, wu;
  for (auto &r : t.rows) {
    const double lp = r[0], a = r[1], xl = r[2], xu = r[3];
    std::ostringstream s;
    s << "logp=" << lp << " a=" << a;
    const double p = std::exp(lp);
    if (xl < 1e-300) continue;  // the lower quantile underflows (a = 0.05 at p = e^-700)
    // Lower tail (mode 4): secant steps on the log-odds stop once successive points agree to
    // 1.05e-8 relative; the superlinear step makes the last point far better, so x is held to
    // that relative tolerance. Mode 4 rejects p above 0.9999999894632878.
    if (p <= 0.9999999894632878 && p > 0.0) {
      ZGammaRequest g = req(ZDIST_QLOWER, 0.0, a);
      g.probability = p;
      ASSERT_EQ(zgammadist(&g), 0) << s.str();
      wl.see(relerr(g.x, xl), s.str());
      EXPECT_LE(relerr(g.x, xl), 1.1e-8) << s.str() << " got " << g.x << " want " << xl;
    }
    // Upper tail (mode 8) through the root finder: the log-odds to 1.05e-8 relative.
    if (p < 1.0) {
      ZGammaRequest g = req(ZDIST_QUPPER, 0.0, a);
      g.targetprob = p;
      ASSERT_EQ(zgammadist(&g), 0) << s.str();
      wu.see(relerr(g.x, xu), s.str());
      // d(log-odds)/d(ln x) = x f/(P Q), at least about min(1, a) (small x: P ~ x^a), so
      // ln x is held to the log-odds' tolerance over that.
      const double tlo = std::fabs(std::log(-std::expm1(lp)) - lp);
      EXPECT_LE(relerr(g.x, xu), 2.2e-8 * std::fmax(1.0, tlo) / std::fmin(1.0, a)) << s.str()
          << " got " << g.x << " want " << xu;
    }
  }
  WORST_ON_FAILURE("zgammadist quantiles vs R: worst rel %.3g (%s) lower tail, %.3g (%s) upper",
                   wl.err, wl.where.c_str(), wu.err, wu.where.c_str());
}

TEST(ZGammaDist, Modes) {
  ZGammaRequest g = req(0, 1.0, 2.0);
  EXPECT_EQ(zgammadist(&g), 1);
  g = req(16, 1.0, 2.0);
  EXPECT_EQ(zgammadist(&g), 1);
  // Mode 6: the quantile of bit 4 alone (bit 2 ignored).
  g = req(ZDIST_QLOWER | ZDIST_LOGDENSITY, 0.0, 1.0);
  g.probability = 0.5;
  g.logdensity = 12345.0;
  ASSERT_EQ(zgammadist(&g), 0);
  EXPECT_NEAR(g.x, std::log(2.0), 1e-8 * std::log(2.0));
  EXPECT_GE(g.tolerance, 8.881784197001256e-16);
  EXPECT_GE(g.xfloor, 2.225073858507202e-305 / g.tolerance);
  // Quantile edges.
  for (double p : {0.0, 0.99999999, -0.5}) {
    g = req(ZDIST_QLOWER, 0.0, 2.0);
    g.probability = p;
    EXPECT_EQ(zgammadist(&g), 1) << p;
  }
  // At x = 0.
  for (double a : {1.0, 2.0, 0.5}) {
    g = req(ZDIST_LOGTAILS | ZDIST_LOGDENSITY, 0.0, a);
    ASSERT_EQ(zgammadist(&g), 0);
    EXPECT_EQ(g.logP, -1.7976931348623157e308);
    EXPECT_EQ(g.logQ, 0.0);
    if (a == 1.0) EXPECT_EQ(g.logdensity, 0.0);
    else EXPECT_TRUE(zismissing(g.logdensity));
  }
  // A failed upper-tail quantile leaves the missing value.
  g = req(ZDIST_QUPPER, 0.0, 1e-12);
  g.targetprob = 0.5;
  EXPECT_EQ(zgammadist(&g), 1);
  EXPECT_TRUE(zismissing(g.x));
}

TEST(ZGammaDist, AsymptoticSeriesAndQuadrature) {
  // x/a >= 100 with a >= 0.5: the asymptotic series; for a = 2 two terms are exact,
  // Gamma(2, x) = (x + 1) e^-x.
  ZGammaRequest g = req(ZDIST_LOGTAILS, 1000.0, 2.0);
  ASSERT_EQ(zgammadist(&g), 0);
  EXPECT_NEAR(g.logQ, std::log(1001.0) - 1000.0, 1e-13 * 1000.0);
  // With a = 0.4 it is not used (a < 0.5): the same point by the continued fraction.
  g = req(ZDIST_LOGTAILS, 1000.0, 0.4);
  ASSERT_EQ(zgammadist(&g), 0);
  EXPECT_EQ(g.method, ZGAM_CFQ);
  // The quadrature of the upper tail, shifted for a = 0.7 and the shape given back.
  for (double a : {0.7, 3.0, 50.0}) {
    for (double x : {0.3, 2.0, 40.0, 300.0}) {
      ZGammaRequest q = req(ZDIST_LOGTAILS, x, a);
      q.tolerance = 1e-14;
      ZGammaRequest c = q;
      ASSERT_EQ(zgamtailquad(&q), 0) << a << " " << x;
      EXPECT_EQ(q.shape, a);
      ASSERT_EQ(zgammaincl(&c), 0);
      EXPECT_EQ(c.shape, a);
      // The quadrature's stopping rule compares ln of successive estimates to sqrt(tol); its
      // geometric convergence leaves far less. Cancellation of the shifted upper tail: x/a.
      EXPECT_NEAR(q.logQ, c.logQ, 1e-11 * (1.0 + std::fabs(c.logQ)) * (a < 1.0 ? 1.0 + x / a : 1.0))
          << a << " " << x;
    }
  }
}

// Lower-tail quantiles of large shapes: the secant's first step from the far end of the
// bracket is short because its slope is steep, not because the point is close (a = 33123.7,
// p = 0.84425 stopped at 33307.9019, 2.1e-7 short of 33307.9088). Held to the 1.05e-8 step rule.
TEST(ZGammaDist, LargeShapeLowerQuantilesAgainstMpmath) {
  RefTable t = reftable("numeric/data/qgamlarge.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], a = r[1], want = r[2];
    std::ostringstream s;
    s << "p=" << p << " a=" << a;
    ZGammaRequest g{};
    g.mode = ZDIST_QLOWER;
    g.probability = p;
    g.shape = a;
    ASSERT_EQ(zgammadist(&g), 0) << s.str();
    w.see(relerr(g.x, want), s.str());
    EXPECT_LE(relerr(g.x, want), 1.053671212772351e-8) << s.str() << " got " << g.x;
  }
  WORST_ON_FAILURE("zgammadist mode 4, large shapes, vs mpmath: worst rel %.3g (%s)", w.err, w.where.c_str());
}

// The limits at x = +inf (P = 1, Q = 0, density 0) and at a = +inf with x finite (P = 0,
// Q = 1, density 0), for the tails and the density modes: ln 0 is -inf there (x = +inf gave
// -DBL_MAX, a = +inf a NaN density); both infinite have no limit and fail.
TEST(ZGammaDist, InfiniteArgumentOrShape) {
  const uint32_t modes[] = {ZDIST_LOGTAILS, ZDIST_LOGTAILS | ZDIST_LOGDENSITY, ZDIST_LOGDENSITY};
  const double cases[][2] = {{HUGE_VAL, 0.3}, {HUGE_VAL, 2.5}, {HUGE_VAL, 1e6},
                             {0.5, HUGE_VAL}, {3.0, HUGE_VAL}, {1e300, HUGE_VAL}};
  for (uint32_t mode : modes) {
    for (const auto &c : cases) {
      ZGammaRequest g{};
      g.mode = mode;
      g.x = c[0];
      g.shape = c[1];
      ASSERT_EQ(zgammadist(&g), 0) << "mode " << mode << " x " << c[0] << " a " << c[1];
      const bool xinf = std::isinf(c[0]);
      if (mode & ZDIST_LOGTAILS) {
        EXPECT_EQ(g.logP, xinf ? 0.0 : -HUGE_VAL);
        EXPECT_EQ(g.logQ, xinf ? -HUGE_VAL : 0.0);
      }
      EXPECT_EQ(g.logdensity, -HUGE_VAL);
    }
    ZGammaRequest g{};
    g.mode = mode;
    g.x = g.shape = HUGE_VAL;
    EXPECT_EQ(zgammadist(&g), 1) << "mode " << mode;
  }
}

// Upper-tail quantiles above 1/4 are searched as the lower tail 1 - q: near 1 (q = 1 - 3e-15,
// a = 55.25 failed) and for tiny shapes with tiny quantiles (q = 0.479, a = 0.00135 has
// x = 4.1e-210). Against Boost.Math, to the 1e-7 rule in the smaller tail.
TEST(ZGammaDist, UpperQuantilesAboveAQuarter) {
  const double cases[][2] = {{0.999999999999997, 55.253699344290048},
                             {0.99999999999999756, 493.72040773876591},
                             {0.99999999999940159, 1.7937537705467312},
                             {0.47900711364691506, 0.0013539822919734854},
                             {0.42242961236368926, 0.0011339570172859839},
                             {0.3, 4.5}};
  for (const auto &c : cases) {
    const double q = c[0], a = c[1];
    boost::math::gamma_distribution<double> d(a);
    const double want = boost::math::quantile(boost::math::complement(d, q));
    const double dens = boost::math::pdf(d, want);
    ZGammaRequest g = req(ZDIST_QUPPER, 0.0, a);
    g.targetprob = q;
    ASSERT_EQ(zgammadist(&g), 0) << "q=" << q << " a=" << a;
    EXPECT_LE(std::fabs(g.x - want), 1e-7 * std::fmin(q, 1.0 - q) / dens + 1.1e-8 * want)
        << "q=" << q << " a=" << a << " got " << g.x << " want " << want;
  }
}

}  // namespace
