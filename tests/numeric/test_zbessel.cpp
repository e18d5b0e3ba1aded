// Modified Bessel functions: I_nu(x) in its three modes across the power series, Hankel's
// expansion, Debye's uniform expansion and the backward recurrence, against R; K_{1/4}(x)
// against R and Boost.Math.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include <boost/math/special_functions/bessel.hpp>
#include <gtest/gtest.h>

#include "numeric/zbessel.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

ZBesselRequest req(double x, double nu, int mode) {
  ZBesselRequest r;
  std::memset(&r, 0, sizeof r);
  r.x = x;
  r.order = nu;
  r.mode = mode;
  return r;
}

TEST(ZBesselI, AgainstR) {
  RefTable t = reftable("numeric/data/besseli.csv");
  Worst w;
  for (auto &row : t.rows) {
    const double x = row[0], nu = row[1], scaled = row[2], logI = row[3];
    std::ostringstream s;
    s << "x=" << x << " nu=" << nu;
    ZBesselRequest r = req(x, nu, ZBESSEL_LOG);
    zbesseli(&r);
    EXPECT_EQ(r.status, 0) << s.str();
    // Tolerance in ln I (relative in I): the series to 1.1e-17 of (S + |L0|) and Hankel's
    // expansion to 1e-12 of its sum; the log of the leading term has the rounding of its
    // terms nu ln(x/2), ln Gamma(nu + 1) and x; the recurrence adds a rounding per step.
    const bool hankel = x >= 17.0 && nu < 1.348 * std::sqrt(x) && !(nu + 1.0 > x * x / 4.0);
    const double tol = (hankel ? 2e-12 : 0.0) +
                       32.0 * kEps * (1.0 + std::fabs(nu * std::log(x / 2.0)) +
                                      std::fabs(std::lgamma(nu + 1.0)) + x + 40.0);
    if (!std::isfinite(logI)) continue;
    const double e = std::fabs(r.result - logI);
    w.see(e / std::fmax(1.0, std::fabs(logI)), s.str());
    EXPECT_LE(e, tol) << s.str() << " got " << r.result << " want " << logI;
    // The scaled value e^-x I.
    ZBesselRequest sc = req(x, nu, ZBESSEL_SCALED);
    zbesseli(&sc);
    if (scaled > 1e-300) {
      EXPECT_LE(relerr(sc.result, scaled), 2.0 * tol) << s.str();
    }
    // The value itself, or its logarithm with status 1 when it would overflow.
    ZBesselRequest v = req(x, nu, ZBESSEL_VALUE);
    zbesseli(&v);
    if (logI >= 709.782712893384) {
      EXPECT_EQ(v.status, 1) << s.str();
      EXPECT_NEAR(v.result, logI, tol) << s.str();
    } else if (logI > -700.0) {
      EXPECT_LE(relerr(v.result, std::exp(logI)), 2.0 * tol) << s.str();
    }
  }
  WORST_ON_FAILURE("zbesseli vs R: worst error of ln I (relative beyond 1) %.3g (%s)", w.err,
                   w.where.c_str());
}

TEST(ZBesselI, AgainstBoostOnRandomGrid) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> lx(-3.0, 2.8), lnu(-2.0, 2.7);
  Worst w;
  for (int i = 0; i < 5000; ++i) {
    const double x = std::pow(10.0, lx(rng)), nu = std::pow(10.0, lnu(rng));
    const double b = boost::math::cyl_bessel_i(nu, x);
    if (!(b > 1e-300) || !std::isfinite(b)) continue;
    ZBesselRequest r = req(x, nu, ZBESSEL_LOG);
    zbesseli(&r);
    const bool hankel = x >= 17.0 && nu < 1.348 * std::sqrt(x) && !(nu + 1.0 > x * x / 4.0);
    const double tol = (hankel ? 2e-12 : 0.0) +
                       64.0 * kEps * (1.0 + std::fabs(nu * std::log(x / 2.0)) +
                                      std::fabs(std::lgamma(nu + 1.0)) + x + 40.0);
    const double e = std::fabs(r.result - std::log(b));
    std::ostringstream s;
    s << "x=" << x << " nu=" << nu;
    w.see(e / std::fmax(1.0, std::fabs(r.result)), s.str());
    EXPECT_LE(e, tol) << s.str();
  }
  WORST_ON_FAILURE("zbesseli vs Boost.Math: worst error of ln I (relative beyond 1) %.3g (%s)",
                   w.err, w.where.c_str());
}

TEST(ZBesselI, Edges) {
  ZBesselRequest r = req(0.0, 0.0, ZBESSEL_LOG);
  EXPECT_EQ(zbesseli(&r), 0);
  EXPECT_EQ(r.result, 0.0);
  r = req(0.0, 0.5, ZBESSEL_LOG);
  zbesseli(&r);
  EXPECT_EQ(r.result, -1.3407807929943e154);
  r = req(0.0, 0.0, ZBESSEL_VALUE);
  zbesseli(&r);
  EXPECT_EQ(r.result, 1.0);
  r = req(0.0, 0.5, ZBESSEL_VALUE);
  zbesseli(&r);
  EXPECT_EQ(r.result, 0.0);
  r = req(-1.0, 0.5, ZBESSEL_VALUE);
  EXPECT_EQ(zbesseli(&r), 1);
  EXPECT_EQ(r.result, -1.7976931348623157e308);
  r = req(1.0, -0.5, ZBESSEL_VALUE);
  EXPECT_EQ(zbesseli(&r), 1);
  // x = 1.5: the power series for every order.
  for (double nu : {0.0, 3.0, 50.0}) {
    r = req(1.5, nu, ZBESSEL_VALUE);
    EXPECT_EQ(zbesseli(&r), 0);
    EXPECT_EQ(r.scaled, 0);
    EXPECT_EQ(r.workingorder, nu);
    // ln of the leading term carries the rounding of ln Gamma(nu + 1) (148 at nu = 50).
    EXPECT_NEAR(r.result, boost::math::cyl_bessel_i(nu, 1.5), 2e-12 * r.result);
  }
  // x = 100, nu = 3: Hankel's expansion (scaled), mode 2 adds x back.
  r = req(100.0, 3.0, ZBESSEL_LOG);
  zbesseli(&r);
  EXPECT_EQ(r.scaled, 1);
  EXPECT_NEAR(r.result, std::log(boost::math::cyl_bessel_i(3.0, 100.0)), 1e-12 * r.result);
  // x = 10, nu = 2: the recurrence from orders 26 and 27.
  r = req(10.0, 2.0, ZBESSEL_VALUE);
  zbesseli(&r);
  EXPECT_EQ(r.startindex, 26);
  EXPECT_NEAR(r.result, boost::math::cyl_bessel_i(2.0, 10.0), 1e-13 * r.result);
  // x = 15, nu = 4: from the uniform expansion at 35 and 36.
  r = req(15.0, 4.0, ZBESSEL_VALUE);
  zbesseli(&r);
  EXPECT_EQ(r.startindex, 35);
  EXPECT_NEAR(r.result, boost::math::cyl_bessel_i(4.0, 15.0), 1e-13 * r.result);
  // x = 800 in mode 0: the value overflows, the logarithm comes back with status 1.
  r = req(800.0, 1.0, ZBESSEL_VALUE);
  EXPECT_EQ(zbesseli(&r), 1);
  EXPECT_NEAR(r.result, 800.0 - 0.5 * std::log(2 * M_PI * 800.0), 1e-3);
}

TEST(ZBesselK14, AgainstRAndBoost) {
  RefTable t = reftable("numeric/data/besselk14.csv");
  Worst w;
  for (auto &row : t.rows) {
    const double x = row[0], want = row[1];
    const double got = zbesselk14(x);
    // Rational forms and a 16-term Chebyshev series fitted to about 1e-13 relative (3e-13 at
    // the end of the second rational form's range, x = 5).
    w.see(relerr(got, want), std::to_string(x));
    EXPECT_LE(relerr(got, want), 5e-13) << x << " got " << got << " want " << want;
    EXPECT_LE(relerr(got, boost::math::cyl_bessel_k(0.25, x)), 5e-13) << x;
  }
  WORST_ON_FAILURE("zbesselk14 vs R: worst rel %.3g (x=%s)", w.err, w.where.c_str());
  EXPECT_EQ(zbesselk14(0.0), -1.0);
  EXPECT_EQ(zbesselk14(-2.0), -1.0);
  EXPECT_NEAR(zbesselk14(0.5), 0.9603163249318856, 1e-13);
  EXPECT_NEAR(zbesselk14(2.0), 0.11537827684085522, 1e-13 * 0.115);
  EXPECT_NEAR(zbesselk14(7.0), 0.0004265774866077482, 1e-13 * 0.000427);
}

// x = +inf: I grows without bound, e^-x I tends to 0. K_1/4 near 0 behaves like
// Gamma(1/4) (2/x)^(1/4)/2 down to the smallest subnormal (x/2 rounded it to 0 before).
TEST(ZBessel, InfiniteAndSubnormalArguments) {
  for (double nu : {0.0, 1.5, 40.0}) {
    for (int32_t mode : {ZBESSEL_VALUE, ZBESSEL_SCALED, ZBESSEL_LOG}) {
      ZBesselRequest r{};
      r.x = HUGE_VAL;
      r.order = nu;
      r.mode = mode;
      EXPECT_EQ(zbesseli(&r), 0);
      EXPECT_EQ(r.result, mode == ZBESSEL_SCALED ? 0.0 : HUGE_VAL) << "nu " << nu << " mode " << mode;
    }
  }
  RefTable t = reftable("numeric/data/besselk14small.csv");
  for (auto &r : t.rows)
    EXPECT_LE(relerr(zbesselk14(r[0]), r[1]), 16 * kEps) << "x=" << r[0];
}

}  // namespace
