// Beta distribution service on the log scale: log tails against R's log-scale pbeta (tails far
// below the smallest double), quantiles for both tails, the fallback search and the mode rules.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <boost/math/special_functions/beta.hpp>
#include <gtest/gtest.h>

#include "numeric/zbetadist.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

ZBetaRequest req(uint32_t mode, double x, double a, double b) {
  ZBetaRequest r;
  std::memset(&r, 0, sizeof r);
  r.mode = mode;
  r.x = x;
  r.a = a;
  r.b = b;
  return r;
}

TEST(ZBetaDist, LogTailsAgainstR) {
  RefTable t = reftable("numeric/data/betainc.csv");
  const int ca = t.col("a"), cb = t.col("b"), cx = t.col("x"), cli = t.col("logI"),
            clu = t.col("logU"), cd = t.col("logdens");
  Worst w;
  for (auto &r : t.rows) {
    const double a = r[ca], b = r[cb], x = r[cx];
    // R's log-scale pbeta loses digits far in the tails of large shapes (at a = 10, b = 5000,
    // x = 0.3 it is off by 1.2e-10 in a log of -1730, at b = 1e5, x = 0.1 by 8.6e-6 in -10466;
    // the exact binomial sums agree with this service to the last digits there): compared
    // below shapes of 5000.
    if (a >= 5000.0 || b >= 5000.0) continue;
    ZBetaRequest q = req(ZDIST_LOGTAILS, x, a, b);
    std::ostringstream s;
    s << "a=" << a << " b=" << b << " x=" << x;
    ASSERT_EQ(zbetadist(&q), 0) << s.str();
    EXPECT_EQ(q.x, x);
    EXPECT_EQ(q.a, a);
    // The computed tail (the smaller one) against R, absolute in the log: the log density's
    // rounding (terms |(a-1) ln x|, |(b-1) ln(1-x)|, ln B), a few ulps of |ln tail|, and the
    // continued fraction's tolerance; where the fraction has not converged in its 399 double
    // steps (large shapes near the mean) the tails are near ln 0.5 and still good to 1e-6.
    const bool lowerI = r[cli] < r[clu];
    const double got = lowerI ? q.logI : q.logupper, want = lowerI ? r[cli] : r[clu];
    if (!std::isfinite(want)) continue;
    // The service evaluates the side chosen by the reflection rule; when that is the larger
    // tail, the smaller is ln(1 - e^l), good to a few ulps of 1 relative to the tail.
    const bool reflected = x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) ||
                           6.0 * x + x * (a + b) > 3.0 + a;
    const double complementerr = reflected == !lowerI ? 0.0 : 8.0 * kEps * std::exp(-want);
    const double tol = 16.0 * kEps * (1.0 + std::fabs(want) + std::fabs(r[cd])) +
                       4.0 * kEps * (std::fabs((a - 1.0) * std::log(x)) +
                                     std::fabs((b - 1.0) * std::log1p(-x)) +
                                     std::fabs(std::lgamma(a)) + std::fabs(std::lgamma(b)) +
                                     std::fabs(std::lgamma(a + b)) + 1.0) +
                       (a > 2000.0 && b > 2000.0 ? 1e-6 : 0.0) + complementerr;
    const double e = std::fabs(got - want);
    w.see(std::fabs(want) > 1.0 ? e / std::fabs(want) : e, s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << got << " want " << want;
    EXPECT_NEAR(q.logdensity, r[cd], tol + 16.0 * kEps * std::fabs(r[cd])) << s.str();
  }
  WORST_ON_FAILURE("zbetadist log tails vs R: worst error in the log (relative beyond 1) %.3g (%s)",
                   w.err, w.where.c_str());
}

TEST(ZBetaDist, QuantilesAgainstR) {
  RefTable t = reftable("numeric/data/qbeta.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], a = r[1], b = r[2], want = r[3], dens = r[4];
    if (!(dens > 0.0) || !std::isfinite(dens)) continue;
    std::ostringstream s;
    s << "p=" << p << " a=" << a << " b=" << b;
    ZBetaRequest q = req(ZDIST_QLOWER, 0.0, a, b);
    q.probability = p;
    if (want < 2.225073858507202e-293 || want > 0.999999999999889) {
      // Quantiles beyond the service's limits are refused by its range check.
      EXPECT_EQ(zbetadist(&q), 1) << s.str();
      continue;
    }
    ASSERT_EQ(zbetadist(&q), 0) << s.str();
    // Newton steps held to 1e-7 of the smaller tail (first-order bound 1e-7 q/f in x), or the
    // fallback search to 1e-7 relative in -ln(-ln x).
    const double qq = std::fmin(p, 1.0 - p);
    const double tol = 1e-7 * qq / dens + 1e-7 * want * std::fabs(std::log(want)) + 8 * kEps;
    w.see(relerr(q.x, want), s.str());
    EXPECT_LE(std::fabs(q.x - want), tol) << s.str() << " got " << q.x << " want " << want;
    // The same quantile from the upper-tail probability.
    ZBetaRequest u = req(ZDIST_QUPPER, 0.0, a, b);
    u.upperprob = 1.0 - p;
    if (p > 0.5) u.upperprob = 1.0 - p;  // exact
    ASSERT_EQ(zbetadist(&u), 0) << s.str();
    EXPECT_LE(std::fabs(u.x - want), tol + 2.0 * kEps / dens) << s.str();
  }
  WORST_ON_FAILURE("zbetadist quantiles vs R: worst rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZBetaDist, Modes) {
  ZBetaRequest q = req(0, 0.3, 2.0, 3.0);
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_EQ(q.mode, ZDIST_LOGTAILS);
  EXPECT_NEAR(std::exp(q.logI), boost::math::ibeta(2.0, 3.0, 0.3), 1e-15);
  // Mode 5: the log tails only (the probability still checked).
  q = req(ZDIST_LOGTAILS | ZDIST_QLOWER, 0.3, 2.0, 3.0);
  q.probability = 0.4;
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_EQ(q.x, 0.3);
  q.probability = 1.5;
  EXPECT_EQ(zbetadist(&q), 1);
  // Quantile edges without evaluation.
  q = req(ZDIST_QUPPER, 0.0, 2.0, 3.0);
  q.upperprob = 0.0;
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_EQ(q.x, 1.0);
  q = req(ZDIST_QLOWER, 0.0, 2.0, 3.0);
  q.probability = 1.0;
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_EQ(q.x, 1.0);
  q = req(ZDIST_QLOWER, 0.0, 3.0, 3.0);
  q.probability = 0.5;
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_NEAR(q.x, 0.5, 1e-7);
  // Bad shapes and points.
  q = req(ZDIST_LOGTAILS, 0.3, 0.0, 3.0);
  EXPECT_EQ(zbetadist(&q), 1);
  q = req(ZDIST_LOGTAILS, 1.3, 2.0, 3.0);
  EXPECT_EQ(zbetadist(&q), 1);
  // The log density alone.
  q = req(ZDIST_LOGDENSITY, 0.25, 2.0, 3.0);
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_NEAR(q.logdensity, std::log(boost::math::ibeta_derivative(2.0, 3.0, 0.25)), 1e-14);
  // End points: the limits of the tails.
  q = req(ZDIST_LOGTAILS, 0.0, 1.0, 3.0);
  ASSERT_EQ(zbetadist(&q), 0);
  EXPECT_EQ(q.logI, -1.3407807929943e154);
  EXPECT_EQ(q.logupper, 0.0);
}

TEST(ZBetaQsearch, FallbackSearch) {
  ZBetaRequest q = req(ZDIST_QLOWER, 0.0, 2.0, 0.0005);
  q.probability = 0.3;
  q.start = 0.5;
  EXPECT_EQ(zbetaqsearch(&q), 1);  // b < 0.001: no evaluation
  q = req(ZDIST_QLOWER, 0.0, 1e-13, 2.0);
  q.probability = 0.3;
  EXPECT_EQ(zbetaqsearch(&q), 1);
  // The search alone from a poor start, for a U-shaped law.
  q = req(ZDIST_QLOWER, 0.0, 0.1, 0.1);
  q.probability = 0.05;
  q.logtarget = std::log(0.05);
  q.start = 0.5;
  q.tolerance = 1e-12;
  ASSERT_EQ(zbetaqsearch(&q), 0);
  const double I = boost::math::ibeta(0.1, 0.1, q.x);
  EXPECT_NEAR(I, 0.05, 1e-7 * 0.05 * 30);
}

// Quantiles from an upper-tail probability q (mode 8) where 1 - q is 1 or loses q's digits:
// q far below 1e-17 (q = 7.6e-28, a = 1.637, b = 493.4 has x = 0.12376; the search had aimed
// at the log-odds of 1 - q) and q near 1 (0.9999999999988, a = 405.1, b = 1.172 has
// x = 0.93298; it failed). Against mpmath; x held to the 1e-7 rule in the smaller tail.
TEST(ZBetaDist, UpperTailQuantilesAgainstMpmath) {
  RefTable t = reftable("numeric/data/qbetaup.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double q = r[0], a = r[1], b = r[2], want = r[3], dens = r[4];
    std::ostringstream s;
    s << "q=" << q << " a=" << a << " b=" << b;
    ZBetaRequest req{};
    req.mode = ZDIST_QUPPER;
    req.upperprob = q;
    req.a = a;
    req.b = b;
    ASSERT_EQ(zbetadist(&req), 0) << s.str();
    const double tol = 1e-7 * std::fmin(q, 1.0 - q) / dens + 8.0 * kEps * want;
    w.see(relerr(req.x, want), s.str());
    EXPECT_LE(std::fabs(req.x - want), tol) << s.str() << " got " << req.x << " want " << want;
  }
  WORST_ON_FAILURE("zbetadist mode 8 vs mpmath: worst rel %.3g (%s)", w.err, w.where.c_str());
}

// Points at or below the smallest normal double, subnormal ones included (x = 5e-324,
// a = b = 0.5 gave ln I = ln 0 with status 0; it is -372.6716), against mpmath: the leading
// term y^a/(a B(a, b)) of the series is exact there.
TEST(ZBetaDist, LogLowerTailAtTinyPointsAgainstMpmath) {
  RefTable t = reftable("numeric/data/beta_tiny_mp.csv");
  Worst w;
  for (auto &r : t.rows) {
    const std::string where = textf("x=%.17g a=%.17g b=%.17g", r[0], r[1], r[2]);
    ZBetaRequest q = req(ZDIST_LOGTAILS, r[0], r[1], r[2]);
    if (zbetadist(&q) != 0) {
      ADD_FAILURE() << where << " failed";
      continue;
    }
    w.see(relerr(q.logI, r[3]), where);
  }
  EXPECT_LT(w.err, 8 * kEps) << w;
}

}  // namespace
