// Digamma, trigamma and the digamma difference, against R and Boost.Math.
#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <gtest/gtest.h>

#include "numeric/zmissing.h"
#include "numeric/zpsi.h"
#include "tests/support/numtest.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

// R's values at negative arguments lose digits in sin(pi x) for large |x|; those come from
// the high-precision table instead.
void checkpsi(const char *table, bool negatives, const char *label) {
  RefTable t = reftable(std::string("numeric/data/") + table + ".csv");
  Worst wd, wt;
  for (auto &r : t.rows) {
    const double x = r[0];
    if ((x < 0.0) != negatives) continue;
    std::ostringstream w;
    w << "x=" << x;
    double d;
    if (std::fabs(x) < 1e-12) {
      // Within 1e-12 of the pole at 0 the argument counts as the pole.
      EXPECT_EQ(zdigamma(x, &d), 1) << w.str();
      continue;
    }
    ASSERT_EQ(zdigamma(x, &d), 0) << w.str();
    // Absolute near the root 1.46163 of psi, relative elsewhere; the recurrences add one
    // rounding per step (up to 19), the reflection the error of pi cot(pi d) near a pole,
    // which grows like the cotangent's derivative 1/sin^2.
    const double cotgrow = x < 0.5 ? 1.0 + 1.0 / std::pow(std::sin(M_PI * x), 2) : 1.0;
    const double ed = std::fabs(d - r[1]) / std::fmax(1.0, std::fabs(r[1]));
    wd.see(ed, w.str());
    EXPECT_LE(ed, 32.0 * kEps * cotgrow)
        << w.str() << " got " << d << " want " << r[1];
    if (std::isnan(r[2])) continue;
    int32_t err;
    const double tg = ztrigamma(x, &err);
    EXPECT_EQ(err, 0);
    const double et = relerr(tg, r[2]);
    wt.see(et, w.str());
    EXPECT_LE(et, 32.0 * kEps * cotgrow) << w.str() << " got " << tg << " want " << r[2];
  }
  WORST_ON_FAILURE("zdigamma vs %s: worst %.3g (%s); ztrigamma: worst rel %.3g (%s)", label,
                   wd.err, wd.where.c_str(), wt.err, wt.where.c_str());
}

TEST(ZPsi, AgainstR) { checkpsi("psi", false, "R"); }
TEST(ZPsi, NegativeArgumentsAgainstHighPrecision) { checkpsi("psi_mp", true, "mpmath"); }

TEST(ZPsi, AgainstBoostOnAGrid) {
  Worst wd, wt;
  for (double x = -20.3; x < 200.0; x += 0.0731) {
    if (std::fabs(x - std::round(x)) < 1e-3 && x <= 0.0) continue;
    double d;
    ASSERT_EQ(zdigamma(x, &d), 0) << x;
    const double bd = boost::math::digamma(x);
    const double cotgrow = x < 0.5 ? 1.0 + 1.0 / std::pow(std::sin(M_PI * x), 2) : 1.0;
    const double ed = std::fabs(d - bd) / std::fmax(1.0, std::fabs(bd));
    wd.see(ed, std::to_string(x));
    EXPECT_LE(ed, 32.0 * kEps * cotgrow) << x;
    int32_t err;
    const double t = ztrigamma(x, &err);
    const double et = relerr(t, boost::math::trigamma(x));
    wt.see(et, std::to_string(x));
    EXPECT_LE(et, 32.0 * kEps * cotgrow) << x;
  }
  WORST_ON_FAILURE("zdigamma vs Boost: worst %.3g (%s); ztrigamma: worst %.3g (%s)", wd.err,
                   wd.where.c_str(), wt.err, wt.where.c_str());
}

TEST(ZPsi, PolesAndConstants) {
  double d;
  ASSERT_EQ(zdigamma(1.0, &d), 0);
  EXPECT_NEAR(d, -0.577215664901533, 1e-15);
  for (double x : {0.0, -1.0, -2.0, -1e6, -3e9}) {
    EXPECT_EQ(zdigamma(x, &d), 1) << x;
    EXPECT_TRUE(zismissing(d));
  }
  int32_t err;
  EXPECT_NEAR(ztrigamma(1.0, &err), 1.64493406684823, 1e-14);
  EXPECT_EQ(err, 0);
  for (double x : {0.0, -1.0, -7.0, -1e6}) {
    EXPECT_EQ(ztrigamma(x, &err), -1e35) << x;
    EXPECT_EQ(err, 1);
  }
  const double want = std::pow(M_PI / std::sin(-30.5 * M_PI), 2) - boost::math::trigamma(31.5);
  EXPECT_NEAR(ztrigamma(-30.5, &err), want, 1e-14 * std::fabs(want));
}

TEST(ZPsi, DigammaDifference) {
  double d, e;
  EXPECT_EQ(zdigammadiff(3.5, 3.5, &d), 0);
  EXPECT_EQ(d, 0.0);
  // Both paths: close and large (accumulated recurrence and asymptotic tails) and general.
  struct Pair {
    double a, b;
  } pairs[] = {{1e6 + 0.5, 1e6}, {25.0, 900.0}, {1e12, 1e12 + 3.0}, {2.5, 7.25},
               {-3.5, 4.0}, {21.0, 0.75}, {30.0, -250.5}};
  for (auto &p : pairs) {
    ASSERT_EQ(zdigammadiff(p.a, p.b, &d), 0) << p.a << " " << p.b;
    ASSERT_EQ(zdigammadiff(p.b, p.a, &e), 0);
    EXPECT_EQ(d, -e);
    // The reference: Boost's digamma in long double, where the difference loses no digits.
    const long double want = boost::math::digamma(static_cast<long double>(p.a)) -
                             boost::math::digamma(static_cast<long double>(p.b));
    EXPECT_NEAR(d, static_cast<double>(want), 64 * kEps * std::fabs(static_cast<double>(want)) +
                1e-15 * std::fabs(std::log(std::fabs(p.a))))
        << p.a << " " << p.b;
  }
  // A pole on either side, including one that the walk of the close path would cross.
  EXPECT_EQ(zdigammadiff(-2.0, 5.0, &d), 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(zdigammadiff(30.0, -5.0, &d), 1);
  EXPECT_EQ(d, 0.0);
}

}  // namespace
