// Chi-square distribution functions: the central upper tail (p-values up to 2^31 - 1 degrees
// of freedom) and the noncentral Poisson mixture, against R and Boost.Math.
#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <gtest/gtest.h>

#include "numeric/zchisq.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

TEST(ZChisqTail, AgainstR) {
  RefTable t = reftable("numeric/data/chisqtail.csv");
  const int cdf = t.col("df"), cx = t.col("x"), cq = t.col("Q"), clq = t.col("logQ");
  Worst w;
  for (auto &r : t.rows) {
    const double df = r[cdf], x = r[cx];
    const double Q = zchisqtail(x, static_cast<int32_t>(df));
    std::ostringstream s;
    s << "df=" << df << " x=" << x;
    ASSERT_FALSE(zismissing(Q)) << s.str();
    const double a = 0.5 * df, h = 0.5 * x;
    // Upper tails computed directly keep their relative accuracy (the exponent's rounding,
    // the log density's, the Wilson-Hilferty error of order z^2/a from a = 1e9, and R's own
    // error of about a ulps near the mode); upper tails formed as 1 - P are good to a few
    // ulps of 1.
    double P_, Q_, f_;
    zgammainc(h, a, &P_, &Q_, &f_);
    const bool direct = !(zgammatemmeregion(h, a) || (a >= 1e9 && std::fabs(h - a) <=
                          0.7 * std::sqrt(a) + 0.02 * a))
                            ? !(a >= h || h <= 1.0)
                            : h >= a;
    double tol;
    if (direct) {
      const double lt = std::fabs(r[clq]);
      tol = 16.0 * kEps * (1.0 + lt) * (1.0 + a) +
            4.0 * kEps * (std::fabs((a - 1.0) * std::log(h)) + h + std::fabs(std::lgamma(a)));
      if (df == 1.0) tol *= 1.0 + h / a;
      if (a >= 1e9) tol += 1e-2 * (1.0 + 2.0 * lt) / a;
    } else {
      tol = 4.0 * kEps;
      if (a >= 1e9) tol += 1e-2 * (1.0 + 2.0 * std::fabs(std::log1p(-r[cq]))) / a;
      tol /= std::fmax(r[cq], 1e-300);
    }
    if (r[cq] < 1e-300) {
      EXPECT_LE(Q, 1e-290) << s.str();
      continue;
    }
    const double e = relerr(Q, r[cq]);
    if (direct || r[cq] > 1e-3) w.see(e, s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << Q << " want " << r[cq];
  }
  WORST_ON_FAILURE("zchisqtail vs R: worst rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZChisqTail, Edges) {
  EXPECT_NEAR(zchisqtail(3.841458820694124, 1), 0.05, 1e-15);
  EXPECT_EQ(zchisqtail(0.0, 5), 1.0);
  EXPECT_TRUE(zismissing(zchisqtail(-1.0, 1)));
  EXPECT_TRUE(zismissing(zchisqtail(1.0, -3)));
  EXPECT_EQ(zchisqtail(4.0, 0), 0.0);
  // Huge degrees of freedom near the mean: a p-value, not a missing value.
  for (int32_t df : {200000, 3000000, 400000000, 2147483647}) {
    const double x = df + 1.5 * std::sqrt(2.0 * df);
    const double Q = zchisqtail(x, df);
    ASSERT_FALSE(zismissing(Q)) << df;
    EXPECT_NEAR(Q, 0.0668072, 2e-3) << df;  // the normal limit 1 - Phi(1.5)
  }
}

TEST(ZNchisqCdf, AgainstR) {
  RefTable t = reftable("numeric/data/nchisq.csv");
  Worst w, wb;
  for (auto &r : t.rows) {
    const double x = r[0], df = r[1], nc = r[2], want = r[3];
    double P, Q;
    ASSERT_EQ(znchisqcdf(x, df, nc, &P, &Q), 0) << x << " " << df << " " << nc;
    const std::string where =
        std::to_string(x) + " " + std::to_string(df) + " " + std::to_string(nc);
    // The mixture is summed to a relative 1.1e-16 of its sum, starting from P(b, h): errors of
    // a few ulps of 1 in P (and so in Q = 1 - P). R's own algorithm is good to about 5e-14
    // absolute (at x = 400, df = 1, nc = 100 it gives 1 - 1.6e-14 where Q is 7.6e-24), so R is
    // held to that and Boost.Math to the method's rounding.
    const double e = std::fabs(P - want);
    w.see(e, where);
    EXPECT_LE(e, 5e-14) << where << " got " << P << " want " << want;
    const double bp = boost::math::cdf(boost::math::non_central_chi_squared(df, nc), x);
    wb.see(std::fabs(P - bp), where);
    // Each of the about 10 sqrt(nc) terms of the mixture adds its rounding.
    EXPECT_LE(std::fabs(P - bp), 4.0 * kEps * (2.0 + std::sqrt(nc))) << where << " got " << P << " want " << bp;
    EXPECT_EQ(Q, 1.0 - P);
  }
  WORST_ON_FAILURE("znchisqcdf: worst abs %.3g vs R (%s), %.3g vs Boost.Math (%s)", w.err,
                   w.where.c_str(), wb.err, wb.where.c_str());
}

TEST(ZNchisqCdf, Edges) {
  double P, Q, P0, Q0, f;
  ASSERT_EQ(znchisqcdf(7.0, 3.0, 0.0, &P, &Q), 0);
  zgammainc(3.5, 1.5, &P0, &Q0, &f);
  EXPECT_EQ(P, P0);
  EXPECT_EQ(Q, Q0);
  ASSERT_EQ(znchisqcdf(0.0, 3.0, 5.0, &P, &Q), 0);
  EXPECT_EQ(P, 0.0);
  EXPECT_EQ(Q, 1.0);
  EXPECT_EQ(znchisqcdf(-1.0, 3.0, 5.0, &P, &Q), 1);
  EXPECT_TRUE(zismissing(P));
  EXPECT_TRUE(zismissing(Q));
  EXPECT_EQ(znchisqcdf(1.0, 0.0, 5.0, &P, &Q), 1);
  EXPECT_EQ(znchisqcdf(1.0, 2.0, -5.0, &P, &Q), 1);
  // A mixture too wide for 1000 terms.
  EXPECT_EQ(znchisqcdf(4e6, 2.0, 4e6, &P, &Q), -1);
  // Against Boost at a large noncentrality.
  ASSERT_EQ(znchisqcdf(900.0, 10.0, 800.0, &P, &Q), 0);
  EXPECT_NEAR(P, boost::math::cdf(boost::math::non_central_chi_squared(10.0, 800.0), 900.0),
              1e-13);
}

}  // namespace
