// Noncentral chi-square service: log tails and log density against R (where Boost.Math
// confirms it) and 40-digit mpmath far out, quantiles of both tails, the central case and the
// routines' own rules.
#include <cmath>
#include <sstream>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <gtest/gtest.h>

#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "numeric/znchisqdist.h"
#include "tests/support/numtest.h"

namespace {

using boost::math::non_central_chi_squared;

struct At {
  int rc;
  double logP, logQ, logd;
};
At at(double x, double k, double l) {
  ZNcChisqRequest r{};
  r.mode = ZDIST_LOGTAILS | ZDIST_LOGDENSITY;
  r.x = x;
  r.df = k;
  r.nc = l;
  At a;
  a.rc = znchisqdist(&r);
  a.logP = r.logP;
  a.logQ = r.logQ;
  a.logd = r.logdensity;
  return a;
}

double logerr(double got, double want) {
  return std::fabs(want) < 1.0 ? std::fabs(got - want) : relerr(got, want);
}

std::vector<std::vector<double>> table(const char *name, std::vector<std::string> *head = nullptr) {
  RefTable t = reftable(std::string("numeric/data/") + name);
  if (head) *head = t.names;
  return t.rows;
}

TEST(ZNcChisqDist, AgainstR) {
  Worst w, wd;
  int compared = 0;
  for (auto &row : table("ncx2.csv")) {
    const double k = row[0], l = row[1], x = row[2];
    std::ostringstream s;
    s << "k=" << k << " nc=" << l << " x=" << x;
    const At a = at(x, k, l);
    ASSERT_EQ(a.rc, 0) << s.str();
    // R's pchisq with ncp warns of lost precision in places; compare only where Boost.Math
    // agrees with it.
    const non_central_chi_squared dist(k, l);
    const double bP = boost::math::cdf(dist, x), bQ = boost::math::cdf(complement(dist, x));
    const double bd = boost::math::pdf(dist, x);
    if (bP > 1e-300 && logerr(std::log(bP), row[3]) < 1e-12) {
      w.see(logerr(a.logP, row[3]), s.str() + " logP");
      ++compared;
    }
    if (bQ > 1e-300 && logerr(std::log(bQ), row[4]) < 1e-12) w.see(logerr(a.logQ, row[4]), s.str() + " logQ");
    if (bd > 1e-300 && logerr(std::log(bd), row[5]) < 1e-12) wd.see(logerr(a.logd, row[5]), s.str() + " logd");
  }
  EXPECT_GT(compared, 100);
  EXPECT_LT(w.err, 1e-10) << "worst " << w.err << " at " << w.where;
  EXPECT_LT(wd.err, 1e-10) << "worst " << wd.err << " at " << wd.where;
}

TEST(ZNcChisqDist, FarTailsAgainstMpmath) {
  Worst w;
  for (auto &row : table("ncx2_mp.csv")) {
    std::ostringstream s;
    s << "k=" << row[0] << " nc=" << row[1] << " x=" << row[2];
    const At a = at(row[2], row[0], row[1]);
    ASSERT_EQ(a.rc, 0) << s.str();
    w.see(logerr(a.logP, row[3]), s.str() + " logP");
    w.see(logerr(a.logQ, row[4]), s.str() + " logQ");
  }
  EXPECT_LT(w.err, 1e-9) << "worst " << w.err << " at " << w.where;
}

// Far in the upper tail the terms of the Poisson mixture peak far beyond the Poisson weights'
// peak: the running weights fell below the smallest double before the terms were summed, and
// the series stopped early with a value off by a factor of 1.9 (x = 9166.8, k = 5.334,
// lambda = 336.77: ln Q = -2997.1211 for -2996.4709). Points drawn from 5 to 300 standard
// deviations above the mean with lambda up to 500 (the series' range), against mpmath.
TEST(ZNcChisqDist, FarUpperTailOfTheSeriesAgainstMpmath) {
  Worst w;
  for (auto &row : table("ncx2_edges_mp.csv")) {
    const std::string where = textf("k=%.17g nc=%.17g x=%.17g", row[0], row[1], row[2]);
    const At a = at(row[2], row[0], row[1]);
    if (a.rc != 0) {
      ADD_FAILURE() << where << " failed";
      continue;
    }
    w.see(logerr(a.logQ, row[3]), where);
  }
  EXPECT_LT(w.err, 1e-11) << w;
}

TEST(ZNcChisqDist, Quantiles) {
  Worst w, wp;
  for (auto &row : table("qncx2.csv")) {
    const double k = row[0], l = row[1], p = row[2];
    const non_central_chi_squared dist(k, l);
    for (int upper = 0; upper < 2; ++upper) {
      std::ostringstream s;
      s << "k=" << k << " nc=" << l << " p=" << p << (upper ? " upper" : " lower");
      ZNcChisqRequest r{};
      r.mode = upper ? ZDIST_QUPPER : ZDIST_QLOWER;
      r.df = k;
      r.nc = l;
      (upper ? r.targetprob : r.probability) = p;
      if (znchisqdist(&r) != 0) {
        ADD_FAILURE() << s.str() << " failed";
        continue;
      }
      const double want = upper ? row[4] : row[3];
      const double pr = upper ? boost::math::cdf(complement(dist, want)) : boost::math::cdf(dist, want);
      if (relerr(pr, p) < 1e-10) w.see(relerr(r.x, want), s.str());
      const double got = upper ? boost::math::cdf(complement(dist, r.x)) : boost::math::cdf(dist, r.x);
      wp.see(relerr(got, p), s.str());
    }
  }
  EXPECT_LT(w.err, 1e-7) << "worst " << w.err << " at " << w.where;
  EXPECT_LT(wp.err, 1e-6) << "worst in probability " << wp.err << " at " << wp.where;
}

TEST(ZNcChisqDist, CentralAndEdgeCases) {
  // Mode 8 with nc = 0 is the central upper-tail quantile.
  ZNcChisqRequest r{};
  r.mode = ZDIST_QUPPER;
  r.df = 7.0;
  r.targetprob = 0.01;
  ASSERT_EQ(znchisqdist(&r), 0);
  EXPECT_NEAR(r.x, boost::math::quantile(complement(boost::math::chi_squared(7.0), 0.01)), 1e-7 * r.x);
  // k = 1: Bessel order -1/2 by the two-order recurrence.
  const At a = at(2.5, 1.0, 3.0);
  ASSERT_EQ(a.rc, 0);
  EXPECT_NEAR(a.logd, std::log(boost::math::pdf(non_central_chi_squared(1.0, 3.0), 2.5)), 1e-13);
  // nc above 500: the integral alone.
  const At b = at(700.0, 4.0, 650.0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_NEAR(b.logP, std::log(boost::math::cdf(non_central_chi_squared(4.0, 650.0), 700.0)), 1e-10);
  // Bad arguments and modes.
  for (uint32_t mode : {0u, 16u}) {
    ZNcChisqRequest m{};
    m.mode = mode;
    EXPECT_EQ(znchisqdist(&m), 1);
  }
  EXPECT_EQ(at(-1.0, 3.0, 1.0).rc, 1);
  EXPECT_EQ(at(1.0, 0.0, 1.0).rc, 1);
  EXPECT_EQ(at(1.0, 3.0, -1.0).rc, 1);
  EXPECT_EQ(at(NAN, 3.0, 1.0).rc, 1);
  EXPECT_EQ(at(1.0, 3.0, INFINITY).rc, 1);
  ZNcChisqRequest q{};
  q.mode = ZDIST_QLOWER;
  q.df = 3.0;
  q.nc = 2.0;
  q.probability = 0.0;
  EXPECT_EQ(znchisqdist(&q), 1);
  EXPECT_TRUE(zismissing(q.x));
  EXPECT_GE(q.tolerance, 8.881784197001256e-16);
}

}  // namespace
