// The status power zpowstat and zexpm1.
#include <cmath>

#include <gtest/gtest.h>

#include "numeric/zexpm1.h"
#include "numeric/zmissing.h"
#include "numeric/zpowstat.h"
#include "tests/support/testhost.h"

namespace {

TestHost host;

TEST(ZPowstat, Cases) {
  struct Case {
    double x, y;
    uint32_t status;
    double want;  // NaN: the missing value
  } cases[] = {
      {0.0, 0.0, ZPOW_POLE, NAN},     {0.0, -2.0, ZPOW_POLE, NAN},  {0.0, 3.0, 0, 0.0},
      {-2.0, 3.0, 0, -8.0},           {-2.0, 0.5, ZPOW_DOMAIN, NAN}, {2.0, -1.0, 0, 0.5},
      {10.0, 400.0, ZPOW_OVERFLOW, NAN}, {10.0, -400.0, 0, 0.0},    {7.0, 1.0, 0, 7.0},
      {7.0, 0.0, 0, 1.0},             {-1.0, 3.0, 0, -1.0},         {-1.0, 4.0, 0, 1.0},
      {1.0, 0.5, 0, 1.0},             {-2.0, 4294967296.0, ZPOW_DOMAIN, NAN},
      {0.5, 2e154, 0, 0.0},           {2.0, 2e154, ZPOW_OVERFLOW, NAN},
      {-3.0, -3.0, 0, -1.0 / 27.0},   {1.5, 2.5, 0, 2.7556759606310752},
  };
  for (auto &c : cases) {
    uint32_t st = 99;
    const double r = zpowstat(c.x, c.y, &st);
    EXPECT_EQ(st, c.status) << c.x << "^" << c.y;
    if (std::isnan(c.want)) EXPECT_TRUE(zismissing(r)) << c.x << "^" << c.y;
    else EXPECT_NEAR(r, c.want, 1e-15 * std::fabs(c.want)) << c.x << "^" << c.y;
  }
  // Repeated squaring is exact for small integral powers.
  uint32_t st;
  EXPECT_EQ(zpowstat(3.0, 20.0, &st), 3486784401.0);
  EXPECT_EQ(zpowstat(-1.5, 7.0, &st), -17.0859375);
  EXPECT_EQ(zpowstat(2.0, -30.0, &st), std::ldexp(1.0, -30));
  EXPECT_NEAR(zpowstat(1.0001, 1e6, &st), std::pow(1.0001, 1e6), 1e-10 * std::pow(1.0001, 1e6));
}

TEST(ZExpm1, SeriesAndExponential) {
  for (double x : {1e-300, -1e-10, 1e-5, 0.005, -0.0099, 0.01, -0.01, 0.010000000000000002, 0.5,
                   -3.0, 20.0}) {
    // The series: a few ulps; e^x - 1: the exponential's few ulps of e^x and the rounding of
    // the difference, one ulp of 1.
    const double tol = std::fabs(x) > 0.01 ? 8e-16 * std::exp(x) + 2.3e-16
                                           : 4e-16 * std::fabs(std::expm1(x));
    EXPECT_NEAR(zexpm1(x), std::expm1(x), tol) << x;
  }
}

}  // namespace
