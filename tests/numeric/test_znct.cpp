// Noncentral t distribution: znctcdf, znctinv and the log-scale service znctdist against
// Boost.Math over a grid, R and 30-digit mpmath in the tails, and the routines' own edge cases.
#include <cmath>
#include <sstream>

#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <gtest/gtest.h>

#include "numeric/zgammadist.h"
#include "numeric/zquantinv.h"
#include "numeric/zmissing.h"
#include "numeric/znct.h"
#include "numeric/znormal.h"
#include "tests/support/numtest.h"

namespace {

using boost::math::non_central_t;

const double kDf[] = {0.7, 1.0, 2.5, 5.0, 12.0, 40.0, 300.0};
const double kDelta[] = {-25.0, -8.0, -2.0, -0.5, 0.3, 1.0, 3.0, 6.5, 15.0, 30.0};
const double kT[] = {-40.0, -6.0, -1.5, -0.2, 0.4, 1.0, 2.5, 7.0, 20.0, 80.0};

TEST(ZNctCdf, AgainstBoost) {
  Worst w, wi, wr;
  for (double nu : kDf)
    for (double d : kDelta)
      for (double t : kT) {
        const double want = boost::math::cdf(non_central_t(nu, d), t);
        if (want < 1e-280) continue;
        double F;
        std::ostringstream s;
        s << "nu=" << nu << " delta=" << d << " t=" << t;
        if (znctcdf(t, nu, d, &F) != 0) {
          ADD_FAILURE() << s.str() << " failed, want " << want;
          continue;
        }
        // An ordinary-scale distribution function: absolute error (the series forms the lower
        // tail for t < 0 as Phi(-delta) less a sum), relative where the tail is not small.
        const bool integral = (t < 0.0 && d > 0.0) || std::fabs(d) > 20.0;
        (integral ? wi : w).see(std::fabs(F - want), s.str());
        if (want > 1e-6 && want < 0.5) wr.see(relerr(F, want), s.str());
      }
  EXPECT_LT(w.err, 5e-14) << "worst absolute (series) " << w.err << " at " << w.where;
  // The integral stops when a pass changes the estimate by less than sqrt(2e-15) relative, by
  // which time its error is far smaller, once the tail it integrates is the smaller one (the
  // lower tail near F = 1 was 5.4e-10 off at nu = 2.5, delta = -25, t = -6).
  EXPECT_LT(wi.err, 5e-14) << "worst absolute (integral) " << wi.err << " at " << wi.where;
  EXPECT_LT(wr.err, 1e-9) << "worst relative " << wr.err << " at " << wr.where;
}

// Both log tails and the log density at a point through the service.
struct NctAt {
  int rc;
  double logP, logQ, logd;
};
NctAt at(double t, double nu, double d) {
  ZNctRequest r{};
  r.mode = ZDIST_LOGTAILS | ZDIST_LOGDENSITY;
  r.t = t;
  r.df = nu;
  r.delta = d;
  NctAt a;
  a.rc = znctdist(&r);
  a.logP = r.logP;
  a.logQ = r.logQ;
  a.logd = r.logdensity;
  if (!std::isnan(t)) {
    EXPECT_EQ(r.t, t);  // the reflection is undone
  }
  EXPECT_EQ(r.delta, d);
  return a;
}

// Error of a log probability: absolute where the probability is near 1 (log near 0), relative
// to the log otherwise.
double logerr(double got, double want) {
  return std::fabs(want) < 1.0 ? std::fabs(got - want) : relerr(got, want);
}

TEST(ZNctDist, LogTailsAndDensityAgainstR) {
  RefTable t = reftable("numeric/data/nct.csv");
  Worst w, wd;
  for (auto &row : t.rows) {
    const double nu = row[0], d = row[1], x = row[2];
    std::ostringstream s;
    s << "nu=" << nu << " delta=" << d << " t=" << x;
    const NctAt a = at(x, nu, d);
    ASSERT_EQ(a.rc, 0) << s.str();
    // R's pt loses accuracy in the far tails; Boost.Math cross-checks every point, and only
    // points where the two agree to 1e-9 are compared.
    const non_central_t dist(nu, d);
    const double bP = boost::math::cdf(dist, x), bQ = boost::math::cdf(complement(dist, x));
    if (bP > 1e-300 && logerr(std::log(bP), row[3]) < 1e-12) w.see(logerr(a.logP, row[3]), s.str() + " logP");
    if (bQ > 1e-300 && logerr(std::log(bQ), row[4]) < 1e-12) w.see(logerr(a.logQ, row[4]), s.str() + " logQ");
    const double bd = boost::math::pdf(dist, x);
    if (bd > 1e-300 && logerr(std::log(bd), row[5]) < 1e-12) wd.see(logerr(a.logd, row[5]), s.str() + " logd");
  }
  EXPECT_LT(w.err, 1e-10) << "worst " << w.err << " at " << w.where;
  EXPECT_LT(wd.err, 1e-10) << "worst " << wd.err << " at " << wd.where;
}

TEST(ZNctDist, FarNoncentralityAgainstMpmath) {
  auto c = refdata::cells("numeric/data/nct_mp.csv", ',');
  Worst w;
  for (size_t i = 1; i < c.size(); ++i) {
    const double nu = refdata::number(c[i][0]), d = refdata::number(c[i][1]), x = refdata::number(c[i][2]);
    const NctAt a = at(x, nu, d);
    ASSERT_EQ(a.rc, 0) << c[i][0] << " " << c[i][1] << " " << c[i][2];
    w.see(logerr(a.logP, refdata::number(c[i][3])), c[i][0] + "," + c[i][1] + "," + c[i][2] + " logP");
    w.see(logerr(a.logQ, refdata::number(c[i][4])), c[i][0] + "," + c[i][1] + "," + c[i][2] + " logQ");
  }
  EXPECT_LT(w.err, 1e-10) << "worst " << w.err << " at " << w.where;
}

TEST(ZNctDist, FarDensityAgainstMpmath) {
  auto c = refdata::cells("numeric/data/nctpdf_mp.csv", ',');
  Worst w;
  for (size_t i = 1; i < c.size(); ++i) {
    double ld;
    const std::string at = c[i][0] + "," + c[i][1] + "," + c[i][2];
    ASSERT_EQ(znctlogpdf(refdata::number(c[i][2]), refdata::number(c[i][0]), refdata::number(c[i][1]), &ld), 0) << at;
    w.see(logerr(ld, refdata::number(c[i][3])), at);
  }
  EXPECT_LT(w.err, 1e-11) << "worst " << w.err << " at " << w.where;
}

// The density where its quadrature (start 1, first step 1, 7 passes) gave up: |delta| beyond
// 20, degrees of freedom up to 1e10, far tails (tools/reference/numeric_noncentral_edges_mp.py,
// points drawn in those regions, the first the one reported: t = 225.91, nu = 1.45,
// delta = 268.49, ln f = -5.96495533134502).
TEST(ZNctDist, DensityWhereTheQuadratureGaveUpAgainstMpmath) {
  RefTable t = reftable("numeric/data/nctpdf_edges_mp.csv");
  Worst w;
  for (const auto &r : t.rows) {
    const std::string where = textf("nu=%.17g delta=%.17g t=%.17g", r[0], r[1], r[2]);
    double ld = 0.0;
    ZNctRequest q{};
    q.mode = ZDIST_LOGDENSITY;
    q.t = r[2];
    q.df = r[0];
    q.delta = r[1];
    if (znctlogpdf(r[2], r[0], r[1], &ld) != 0 || znctdist(&q) != 0) {
      ADD_FAILURE() << where << " failed";
      continue;
    }
    EXPECT_EQ(q.logdensity, ld) << where;
    w.see(mixederr(ld, r[3]), where);
  }
  // Where its own quadrature answers, it stops on a change below sqrt(2e-15) relative in
  // ln f, which far out (ln f = -36274.79) leaves an error of 1e-12 relative.
  EXPECT_LT(w.err, 2e-12) << w;
}

// The distribution function far in the lower tail of the series form (t > 0 far below delta,
// and t < 0 beyond a negative delta), where it is a small difference of terms near the base
// term (t = 1.0369, nu = 0.615, delta = 19.889 gave 1.0661814577e-33 for 1.0662671632e-33),
// beyond 2^32 degrees of freedom, where the incomplete beta fails (nu = 4.42e9 failed for
// F = 2.2048207749811e-11), in the integral form beyond a large |delta| on either side (near
// F = 1 it stopped with the upper tail unresolved: t = 591.57, nu = 43.84, delta = 278.09 gave
// 1 - 1.4672e-8 for 1 - 1.1987e-8), and for t < 0 < delta down into the subnormal range
// (t = -286.27, nu = 212.59, delta = 5.637 gave 0 for 1.159e-316); the log tails of znctdist at
// the same points. A subnormal F is judged against the smallest normal double, the scale of its
// spacing.
TEST(ZNctCdf, FarLowerTailAndHugeDfAgainstMpmath) {
  RefTable t = reftable("numeric/data/nctcdf_edges_mp.csv");
  Worst w, wl;
  for (const auto &r : t.rows) {
    const std::string where = textf("nu=%.17g delta=%.17g t=%.17g", r[0], r[1], r[2]);
    const double want = r[3] < r[4] ? std::exp(r[3]) : -std::expm1(r[4]);
    double F;
    if (znctcdf(r[2], r[0], r[1], &F) != 0) {
      ADD_FAILURE() << where << " znctcdf failed";
      continue;
    }
    // Relative in the smaller tail (the upper one by 1 - F, which F holds absolutely).
    w.see(r[3] < r[4] ? std::fabs(F - want) / std::fmax(want, 2.2250738585072014e-308)
                      : std::fabs(F - want),
          where);
    if (want < 2.2250738585072014e-308) {  // a subnormal (or 0) within a spacing
      EXPECT_NEAR(F, want, 4.9406564584124654e-324) << where;
    }
    const NctAt a = at(r[2], r[0], r[1]);
    if (a.rc != 0) {
      ADD_FAILURE() << where << " znctdist failed";
      continue;
    }
    wl.see(std::fmax(logerr(a.logP, r[3]), logerr(a.logQ, r[4])), where);
  }
  EXPECT_LT(w.err, 5e-12) << w;
  EXPECT_LT(wl.err, 1e-13) << wl;
}

// Quantiles far in the heavy tails of few degrees of freedom (p = 7.1663e-7, nu = 1.07,
// delta = -3.14 failed; the quantile is -1419025.2476), both tails, against mpmath. The
// iteration stops within 1e-6 min(p, 1 - p) in probability, within 2e-6 in the log-odds as
// checked on the log scale, which is 2e-6/nu in t relative where F is close to a power of |t|.
TEST(ZNctInv, HeavyTailsAgainstMpmath) {
  RefTable t = reftable("numeric/data/qnct_edges_mp.csv");
  Worst w;
  for (const auto &r : t.rows) {
    const std::string where = textf("p=%.17g nu=%.17g delta=%.17g", r[0], r[1], r[2]);
    double q;
    if (znctinv(r[0], r[1], r[2], &q) != 0) {
      ADD_FAILURE() << where << " failed, want " << r[3];
      continue;
    }
    w.see(relerr(q, r[3]) * r[1], where);
  }
  EXPECT_LT(w.err, 3e-6) << w;
}

TEST(ZNctDist, QuantilesAgainstR) {
  // R's qt where Boost.Math confirms it (its pt is weak far out for few degrees of freedom);
  // elsewhere the probability of the quantile found, by Boost.Math.
  auto c = refdata::cells("numeric/data/qnct.csv", ',');
  Worst w, wp;
  for (size_t i = 1; i < c.size(); ++i) {
    const double nu = refdata::number(c[i][0]), d = refdata::number(c[i][1]), p = refdata::number(c[i][2]);
    const double q = refdata::number(c[i][3]), qu = refdata::number(c[i][4]);
    const std::string where = c[i][0] + "," + c[i][1] + "," + c[i][2];
    const non_central_t dist(nu, d);
    for (int upper = 0; upper < 2; ++upper) {
      ZNctRequest r{};
      r.mode = upper ? ZDIST_QUPPER : ZDIST_QLOWER;
      r.df = nu;
      r.delta = d;
      (upper ? r.targetprob : r.probability) = p;
      const std::string at = where + (upper ? " upper" : " lower");
      if (znctdist(&r) != 0) {
        ADD_FAILURE() << at << " failed";
        continue;
      }
      const double want = upper ? qu : q;
      const double pr = upper ? boost::math::cdf(complement(dist, want)) : boost::math::cdf(dist, want);
      if (relerr(pr, p) < 1e-10)
        w.see(std::fabs(r.t - want) / std::fmax(1.0, std::fabs(want)), at);
      const double got = upper ? boost::math::cdf(complement(dist, r.t)) : boost::math::cdf(dist, r.t);
      wp.see(relerr(got, p), at);
    }
  }
  EXPECT_LT(w.err, 1e-7) << "worst " << w.err << " at " << w.where;
  // The searches stop on a relative step of 1.053671212772351e-8 in t; far in a tail that moves
  // the probability by the slope of ln P times t times that step.
  EXPECT_LT(wp.err, 1e-6) << "worst in probability " << wp.err << " at " << wp.where;
}

TEST(ZNctInv, AgainstBoostAndEdgeCases) {
  Worst w;
  for (double nu : {2.0, 5.0, 20.0, 60.0})
    for (double d : {-3.0, 0.0, 1.0, 4.0})
      for (double p : {0.01, 0.3, 0.5, 0.95}) {
        double t;
        std::ostringstream s;
        s << nu << " " << d << " " << p;
        ASSERT_EQ(znctinv(p, nu, d, &t), 0) << s.str();
        // The iteration stops within 1e-6 min(p, 1 - p) in probability.
        const double F = boost::math::cdf(non_central_t(nu, d), t);
        w.see(std::fabs(F - p) / std::fmin(p, 1 - p), s.str());
      }
  EXPECT_LT(w.err, 1e-6) << "worst " << w.err << " at " << w.where;
  double t, tc;
  ASSERT_EQ(znctinv(0.8, 7.0, 0.0, &t), 0);
  ASSERT_EQ(ztinv(0.8, 7.0, &tc), 0);
  EXPECT_EQ(t, tc);
  EXPECT_EQ(znctinv(0.0, 7.0, 1.0, &t), 1);
}

TEST(ZNctCdf, EdgeCases) {
  double F;
  EXPECT_EQ(znctcdf(0.0, 5.0, 1.3, &F), 0);
  EXPECT_EQ(F, znormcdf(-1.3));
  ASSERT_EQ(znctcdf(1.7, 6.0, 0.0, &F), 0);
  EXPECT_NEAR(F, boost::math::cdf(boost::math::students_t(6.0), 1.7), 1e-15);
  EXPECT_EQ(znctcdf(-1.0, 0.3, 2.0, &F), 1);  // t < 0 < delta with nu < 0.5
  EXPECT_TRUE(zismissing(F));
  EXPECT_EQ(znctcdf(1.0, 0.3, 25.0, &F), 1);
  EXPECT_EQ(znctcdf(NAN, 5.0, 1.0, &F), 1);
  EXPECT_EQ(znctcdf(1.0, -2.0, 1.0, &F), 1);
}

TEST(ZNctDist, ModesAndArguments) {
  for (uint32_t mode : {0u, 16u}) {
    ZNctRequest r{};
    r.mode = mode;
    r.df = 5;
    EXPECT_EQ(znctdist(&r), 1);
  }
  // The lower-tail quantile at p = Phi(-delta) is 0.
  ZNctRequest r{};
  r.mode = ZDIST_QLOWER;
  r.df = 9.0;
  r.delta = 1.2;
  r.probability = znormcdf(-1.2);
  ASSERT_EQ(znctdist(&r), 0);
  EXPECT_NEAR(r.t, 0.0, 1e-7);
  EXPECT_GE(r.tolerance, 8.881784197001256e-16);
  EXPECT_GE(r.xfloor, 1.053671212772351e-8);
  // Central t through the beta service; a point with t = 0.
  const NctAt c = at(-2.5, 4.0, 0.0);
  ASSERT_EQ(c.rc, 0);
  EXPECT_NEAR(c.logP, std::log(boost::math::cdf(boost::math::students_t(4.0), -2.5)), 1e-14);
  const NctAt z = at(0.0, 4.0, 2.0);
  EXPECT_NEAR(z.logP, std::log(znormcdf(-2.0)), 1e-15);
  // Bad inputs fail cleanly.
  EXPECT_NE(at(1.0, -1.0, 1.0).rc, 0);
  EXPECT_NE(at(NAN, 3.0, 1.0).rc, 0);
  ZNctRequest b{};
  b.mode = ZDIST_QLOWER;
  b.df = 3.0;
  b.delta = 1.0;
  b.probability = 1.0;
  EXPECT_EQ(znctdist(&b), 1);
  EXPECT_TRUE(zismissing(b.t));
}

}  // namespace
