// Cramér–von Mises limiting distribution: published percentage points, Smirnov's integral
// formula in 40-digit mpmath, the far upper tail, the quantile search and the record's rules.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "numeric/zcvm.h"
#include "tests/support/numtest.h"

namespace {

double cdf(double x) {
  ZCvmRequest r{};
  r.mode = 1;
  r.x = x;
  EXPECT_EQ(zcvmdist(&r), 0) << x;
  return r.p;
}

TEST(ZCvmDist, PublishedPoints) {
  // Anderson and Darling (1952); Csörgő and Faraway (1996).
  const double pts[4][2] = {{0.34730, 0.90}, {0.46136, 0.95}, {0.74346, 0.99}, {1.16786, 0.999}};
  for (auto &pt : pts) EXPECT_NEAR(cdf(pt[0]), pt[1], 5e-6) << pt[0];
}

TEST(ZCvmDist, AgainstSmirnovIntegral) {
  auto rows = refdata::cells("numeric/data/cvm_mp.csv", ',');
  ASSERT_GT(rows.size(), 10u);
  Worst w, wq;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double x = refdata::number(rows[i][0]), F = refdata::number(rows[i][1]),
                 Q = refdata::number(rows[i][2]);
    const double got = cdf(x);
    w.see(std::fabs(got - F), "x=" + rows[i][0]);
    // Relative accuracy of F where F is small.
    if (F < 0.5) wq.see(relerr(got, F), "x=" + rows[i][0]);
    (void)Q;
  }
  EXPECT_LT(w.err, 1e-13) << "worst absolute " << w.err << " at " << w.where;
  // Far in the lower tail one term of e^-u K_1/4(u) carries F: its relative accuracy is that of
  // the Bessel routine at u = 1/(16 x).
  EXPECT_LT(wq.err, 2e-10) << "worst relative " << wq.err << " at " << wq.where;
}

TEST(ZCvmDist, AgainstCodaLoosely) {
  // coda's pcramer sums a few terms of the same series; it drifts in the upper tail.
  auto rows = refdata::cells("numeric/data/pcramer.csv", ',');
  Worst w;
  for (size_t i = 1; i < rows.size(); ++i)
    w.see(std::fabs(cdf(refdata::number(rows[i][0])) - refdata::number(rows[i][1])), "x=" + rows[i][0]);
  EXPECT_LT(w.err, 1e-8) << "worst " << w.err << " at " << w.where;
}

TEST(ZCvmDist, TailsAndArguments) {
  EXPECT_EQ(cdf(0.0), 0.0);
  EXPECT_EQ(cdf(1e-8), 0.0);
  // Far upper tail: 1 - F(x) below 2^-54 from x = 7.176; huge statistics need no series.
  EXPECT_EQ(cdf(7.2), 1.0);
  EXPECT_EQ(cdf(1e9), 1.0);
  EXPECT_EQ(cdf(1e300), 1.0);
  EXPECT_EQ(cdf(INFINITY), 1.0);
  EXPECT_LT(cdf(7.1), 1.0);
  // Monotone through the switch, up to the series' rounding next to 1.
  double prev = 0.0;
  for (double x = 6.0; x < 7.5; x += 0.01) {
    const double F = cdf(x);
    EXPECT_GE(F, prev - 4 * kEps) << x;
    prev = F;
  }
  ZCvmRequest r{};
  r.mode = 1;
  r.x = -1.0;
  EXPECT_EQ(zcvmdist(&r), 1);
  r.x = NAN;
  EXPECT_EQ(zcvmdist(&r), 1);
  // A zeroed record takes the series tolerance 1e-12 and stores it back.
  ZCvmRequest z{};
  z.mode = 1;
  z.x = 0.5;
  EXPECT_EQ(zcvmdist(&z), 0);
  EXPECT_EQ(z.seriestol, 1e-12);
  // Any other mode fails without touching the record.
  for (int mode : {0, 3, -1}) {
    ZCvmRequest m{};
    m.mode = mode;
    m.x = 0.3;
    m.p = 0.7;
    ZCvmRequest before = m;
    EXPECT_EQ(zcvmdist(&m), 1);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
  }
}

TEST(ZCvmDist, Quantiles) {
  Worst w;
  for (double p : {1.1e-8, 1e-4, 0.05, 0.5, 0.9, 0.95, 0.99, 0.999, 0.9999999}) {
    ZCvmRequest r{};
    r.mode = 2;
    r.p = p;
    ASSERT_EQ(zcvmdist(&r), 0) << p;
    EXPECT_EQ(r.target, p);
    EXPECT_EQ(r.roottol, 1.053671212772351e-8);
    EXPECT_LT(std::fabs(r.p - p), 1.053671212772351e-8 * p) << p;
    EXPECT_EQ(r.p, cdf(r.x));
    w.see(std::fabs(r.p - p) / p, std::to_string(p));
  }
  ZCvmRequest r{};
  r.mode = 2;
  r.p = 0.95;
  ASSERT_EQ(zcvmdist(&r), 0);
  EXPECT_NEAR(r.x, 0.46136, 5e-5);
  for (double p : {0.0, 1e-9, 0.99999999, 1.0, double(NAN)}) {
    ZCvmRequest b{};
    b.mode = 2;
    b.p = p;
    EXPECT_EQ(zcvmdist(&b), 1) << p;
  }
}

}  // namespace
