// Quantiles of the beta, chi-square, F and t distributions against R. Each routine stops once
// the residual of the distribution function at an iterate is below 1e-7 of the smaller tail
// probability q and returns the point one step further; the first-order bound on the error of
// the quantile is then 1e-7 q / f(x), f the density at the quantile (in R's tables).
#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/distributions/beta.hpp>
#include <gtest/gtest.h>

#include "numeric/zquantinv.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

TEST(ZChisqInv, AgainstR) {
  RefTable t = reftable("numeric/data/qchisq.csv");
  Worst w;
  int failures = 0;
  for (auto &r : t.rows) {
    const double p = r[0], df = r[1], want = r[2], dens = r[3];
    std::ostringstream s;
    s << "p=" << p << " df=" << df;
    double x = -7.0;
    if (p >= 0.9999999999999) {
      EXPECT_EQ(zchisqinv(p, df, &x), 1) << s.str();
      continue;
    }
    if (zchisqinv(p, df, &x) != 0) {
      ++failures;
      ADD_FAILURE() << s.str() << " failed";
      continue;
    }
    const double q = std::fmin(p, 1.0 - p);
    const double tol = 1e-7 * q / dens + 8.0 * kEps * want;
    const double e = relerr(x, want);
    w.see(e, s.str());
    EXPECT_LE(std::fabs(x - want), tol) << s.str() << " got " << x << " want " << want;
  }
  WORST_ON_FAILURE("zchisqinv vs R: worst rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZChisqInv, Edges) {
  double x = -7.0;
  EXPECT_EQ(zchisqinv(0.0, 3.0, &x), 0);
  EXPECT_EQ(x, 0.0);
  x = -7.0;
  EXPECT_EQ(zchisqinv(0.9999999999999, 3.0, &x), 1);
  EXPECT_EQ(x, -7.0);
  EXPECT_EQ(zchisqinv(-0.1, 3.0, &x), 1);
  EXPECT_EQ(zchisqinv(0.5, 0.0, &x), 1);
  EXPECT_EQ(zchisqinv(0.5, 1e14, &x), 1);
  ASSERT_EQ(zchisqinv(0.95, 2.0, &x), 0);
  EXPECT_NEAR(x, 5.991464547107979, 1e-9);
}

TEST(ZBetaInv, AgainstR) {
  RefTable t = reftable("numeric/data/qbeta.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], a = r[1], b = r[2], want = r[3], dens = r[4];
    std::ostringstream s;
    s << "p=" << p << " a=" << a << " b=" << b;
    double x;
    if (zbetainv(p, a, b, &x) != 0) {
      ADD_FAILURE() << s.str() << " failed";
      continue;
    }
    const double q = std::fmin(p, 1.0 - p);
    // 1 - x of a mirrored problem is known to an ulp of 1.
    const double tol = 1e-7 * q / dens + 8.0 * kEps * want + (p > 0.5 ? kEps : 0.0);
    const double e = relerr(x, want);
    if (!(dens > 0.0) || !std::isfinite(dens)) continue;
    w.see(e, s.str());
    EXPECT_LE(std::fabs(x - want), tol) << s.str() << " got " << x << " want " << want;
  }
  WORST_ON_FAILURE("zbetainv vs R: worst rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZBetaInv, Edges) {
  double x;
  EXPECT_EQ(zbetainv(0.0, 2.0, 3.0, &x), 0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(zbetainv(1.0, 2.0, 3.0, &x), 0);
  EXPECT_EQ(x, 1.0);
  ASSERT_EQ(zbetainv(0.5, 4.0, 4.0, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-8);
  // p = 0.7 solves the exchanged problem at 0.3: x(0.7; a, b) = 1 - x(0.3; b, a).
  double y;
  ASSERT_EQ(zbetainv(0.7, 2.0, 5.0, &x), 0);
  ASSERT_EQ(zbetainv(0.3, 5.0, 2.0, &y), 0);
  EXPECT_NEAR(x, 1.0 - y, 1e-15);
  EXPECT_EQ(zbetainv(0.5, -1.0, 2.0, &x), 1);
  EXPECT_EQ(x, -1.0);
}

// R's qf forms small quantiles from 1 - p and loses them (qf(1e-12, 1, 1) is 0 in R): the
// reference here is Boost.Math's F quantile, and R is compared where its quantile is above
// 1e-6.
TEST(ZFinv, AgainstBoostAndR) {
  RefTable t = reftable("numeric/data/qf.csv");
  Worst w, wu, wr;
  for (auto &r : t.rows) {
    const double p = r[0], d1 = r[1], d2 = r[2];
    std::ostringstream s;
    s << "p=" << p << " df1=" << d1 << " df2=" << d2;
    const boost::math::fisher_f dist(d1, d2);
    const double want = boost::math::quantile(dist, p);
    const double wantup = boost::math::quantile(boost::math::complement(dist, p));
    const double dens = boost::math::pdf(dist, want), densup = boost::math::pdf(dist, wantup);
    const double q = std::fmin(p, 1.0 - p);
    double x;
    ASSERT_EQ(zfinv(p, d1, d2, &x), 0) << s.str();
    const double tol = 1e-7 * q / dens + 16.0 * kEps * want;
    w.see(relerr(x, want), s.str());
    EXPECT_LE(std::fabs(x - want), tol) << s.str() << " got " << x << " want " << want;
    const double xu = zfinvup(p, d1, d2);
    ASSERT_GE(xu, 0.0) << s.str();
    const double tolu = 1e-7 * q / densup + 16.0 * kEps * wantup;
    wu.see(relerr(xu, wantup), s.str());
    EXPECT_LE(std::fabs(xu - wantup), tolu) << s.str() << " got " << xu << " want " << wantup;
    if (r[3] > 1e-6) {
      wr.see(relerr(x, r[3]), s.str());
      EXPECT_LE(std::fabs(x - r[3]), 1e-7 * q / r[5] + 1e-12 * r[3]) << s.str();
    }
  }
  WORST_ON_FAILURE("zfinv vs Boost.Math: worst rel %.3g (%s); zfinvup: worst rel %.3g (%s); zfinv vs "
                   "R (quantiles above 1e-6): worst rel %.3g (%s)", w.err, w.where.c_str(), wu.err,
                   wu.where.c_str(), wr.err, wr.where.c_str());
}

TEST(ZFinv, Edges) {
  double x;
  EXPECT_EQ(zfinv(0.0, 3.0, 4.0, &x), 0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(zfinv(1.0, 3.0, 4.0, &x), 1);
  EXPECT_EQ(x, -1.0);
  EXPECT_EQ(zfinvup(0.5, 0.0, 4.0), -1.0);
  EXPECT_EQ(zfinvup(1.5, 3.0, 4.0), -1.0);
  EXPECT_EQ(zfinvup(1.0, 3.0, 4.0), 0.0);
}

TEST(ZTinv, AgainstR) {
  RefTable t = reftable("numeric/data/qt.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], df = r[1], want = r[2], dens = r[3];
    std::ostringstream s;
    s << "p=" << p << " df=" << df;
    double tv;
    ASSERT_EQ(ztinv(p, df, &tv), 0) << s.str();
    const double q = std::fmin(p, 1.0 - p);
    // Tails: I of the beta law at 2q, so the t probability is held to 1e-7 q. The central
    // region inverts a series of the distribution function by Newton's method to 1e-7
    // relative in t; the series leaves an error of order t^7 in the probability.
    const double tol = 1e-7 * q / dens + 1e-7 * std::fabs(want) + 8.0 * kEps * std::fabs(want);
    w.see(std::fabs(want) < 1e-10 ? std::fabs(tv - want) : relerr(tv, want), s.str());
    EXPECT_LE(std::fabs(tv - want), tol) << s.str() << " got " << tv << " want " << want;
  }
  WORST_ON_FAILURE("ztinv vs R: worst rel %.3g (%s)", w.err, w.where.c_str());
}

TEST(ZTinv, Edges) {
  double t = 7.0;
  EXPECT_EQ(ztinv(0.0, 5.0, &t), 1);
  EXPECT_EQ(ztinv(1.0, 5.0, &t), 1);
  EXPECT_EQ(ztinv(0.5, 0.0, &t), 1);
  EXPECT_EQ(t, 7.0);
  ASSERT_EQ(ztinv(0.5, 10.0, &t), 0);
  EXPECT_EQ(t, 0.0);
  ASSERT_EQ(ztinv(0.5005, 10.0, &t), 0);  // the central Newton iteration
  EXPECT_NEAR(t, boost::math::quantile(boost::math::students_t(10.0), 0.5005), 1e-12);
  ASSERT_EQ(ztinv(0.975, 10.0, &t), 0);
  EXPECT_NEAR(t, 2.228138851986273, 1e-8);
  ASSERT_EQ(ztinv(0.5005, 0.5, &t), 0);  // df < 1: through the beta quantile
  EXPECT_NEAR(t, boost::math::quantile(boost::math::students_t(0.5), 0.5005), 1e-9);
}

// Small degrees of freedom put the beta form's x = df/(df + t^2) far below what a search on
// I_x resolves (df = 0.012, p = 0.393 has t = -2.99e7, x = 1.3e-17; smaller df take x below
// the smallest double while t is still representable); large df pass the shapes the
// incomplete beta function accepts. Against mpmath: the probability held to 1e-7 of the tail.
TEST(ZTinv, SmallAndLargeDegreesOfFreedom) {
  RefTable t = reftable("numeric/data/qtsmall.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], df = r[1], want = r[2], dens = r[3];
    std::ostringstream s;
    s << "p=" << p << " df=" << df;
    double tv = 7.0;
    ASSERT_EQ(ztinv(p, df, &tv), 0) << s.str();
    const double q = std::fmin(p, 1.0 - p);
    const double tol = 1e-7 * q / dens + 8.0 * kEps * std::fabs(want);
    w.see(relerr(tv, want), s.str());
    EXPECT_LE(std::fabs(tv - want), tol) << s.str() << " got " << tv << " want " << want;
  }
  WORST_ON_FAILURE("ztinv, small and large df, vs mpmath: worst rel %.3g (%s)", w.err, w.where.c_str());
  double tv = 7.0;
  ASSERT_EQ(ztinv(0.5, HUGE_VAL, &tv), 0);  // the normal limit
  EXPECT_EQ(tv, 0.0);
  ASSERT_EQ(ztinv(0.975, HUGE_VAL, &tv), 0);
  EXPECT_NEAR(tv, 1.959963984540054, 1e-15);
  EXPECT_EQ(ztinv(1e-5, 0.011973221351537531, &tv), 1);  // |t| ~ 1e400 is not representable
  EXPECT_EQ(ztinv(0.3, std::nan(""), &tv), 1);
}

// Upper chi-square quantiles: from 1 - 1e-8 on, 1 - P keeps only the digits of P; the iteration
// works on ln Q against q = 1 - p (exact there). Small df at p = 0.99999999999 failed before.
TEST(ZChisqInv, UpperTailAgainstMpmath) {
  RefTable t = reftable("numeric/data/qchisqup.csv");
  Worst w;
  for (auto &r : t.rows) {
    const double p = r[0], df = r[1], want = r[2], dens = r[3];
    std::ostringstream s;
    s << "p=" << p << " df=" << df;
    double x = -7.0;
    ASSERT_EQ(zchisqinv(p, df, &x), 0) << s.str();
    const double tol = 1e-7 * (1.0 - p) / dens + 8.0 * kEps * want;
    w.see(relerr(x, want), s.str());
    EXPECT_LE(std::fabs(x - want), tol) << s.str() << " got " << x << " want " << want;
  }
  WORST_ON_FAILURE("zchisqinv upper tail vs mpmath: worst rel %.3g (%s)", w.err, w.where.c_str());
}

// Shapes far below 1 with p above 1/2: x is tiny, and the mirrored search's 1 - (1 - x)
// kept none of its digits, or failed. Against Boost.Math, to the 1e-7 rule in the smaller tail.
TEST(ZBetaInv, TinyShapeAboveTheMedian) {
  const double cases[][3] = {{0.85506329413628812, 0.0025823104315312925, 1560.5139526278867},
                             {0.55396608733900876, 0.0035259313874882654, 74.301912788446344},
                             {0.91253983614445566, 0.0016754518338406453, 0.039860946321681572},
                             {0.88036516328026382, 0.0053907569377905371, 24.864542633093066},
                             {0.80695941369802759, 0.0081842776208482376, 0.8788241166125037},
                             {0.99, 0.1, 0.1}};
  for (const auto &c : cases) {
    const double p = c[0], a = c[1], b = c[2];
    boost::math::beta_distribution<double> d(a, b);
    const double want = boost::math::quantile(d, p);
    // the density on the log scale (it overflows for the tiniest quantiles)
    const double dens = std::exp((a - 1.0) * std::log(want) + (b - 1.0) * std::log1p(-want) -
                                 std::lgamma(a) - std::lgamma(b) + std::lgamma(a + b));
    double x = -7.0;
    ASSERT_EQ(zbetainv(p, a, b, &x), 0) << "p=" << p << " a=" << a << " b=" << b;
    EXPECT_LE(std::fabs(x - want), 1e-7 * (1.0 - p) / dens + 8.0 * kEps * want + kEps)
        << "p=" << p << " a=" << a << " b=" << b << " got " << x << " want " << want;
  }
}

}  // namespace
