// Chebyshev series by Clenshaw's recurrence, every argument kind against the direct sum of
// c_k T_k with T_k(t) = cos(k arccos t).
#include <cmath>

#include <gtest/gtest.h>

#include "numeric/zcheb.h"

namespace {

double T(int k, double t) { return std::cos(k * std::acos(t)); }

TEST(ZChebser, KindsAgainstDirectSums) {
  const double c[7] = {0.9, -0.3, 0.25, 0.1, -0.05, 0.02, 0.007};
  for (int n = 0; n <= 7; ++n) {
    for (double x : {-1.0, -0.7, -0.2, 0.0, 0.35, 0.8, 1.0}) {
      for (int kind : {0, int(ZCHEB_ODD), int(ZCHEB_EVEN), int(ZCHEB_SHIFTED), int(ZCHEB_HALFC0)}) {
        double want = 0.0;
        for (int k = 0; k < n; ++k) {
          const double ck = (k == 0 && kind == ZCHEB_HALFC0) ? 0.5 * c[0] : c[k];
          if (kind == ZCHEB_ODD) want += ck * T(2 * k + 1, x);
          else if (kind == ZCHEB_EVEN) want += ck * T(2 * k, x);
          else if (kind == ZCHEB_SHIFTED) want += ck * T(k, 2 * x - 1 < -1 ? -1 : 2 * x - 1);
          else want += ck * T(k, x);
        }
        if (kind == ZCHEB_SHIFTED && x < 0.0) continue;  // t = 2x - 1 < -1: checked below
        int k = kind;
        EXPECT_NEAR(zchebser(c, n, x, &k), want, 1e-15) << n << " " << x << " " << kind;
        EXPECT_EQ(k, 0);
      }
    }
  }
}

TEST(ZChebser, Edges) {
  const double c[3] = {2.0, 0.0, 1.0};
  int k = ZCHEB_HALFC0;
  EXPECT_DOUBLE_EQ(zchebser(c, 3, 0.5, &k), 0.5);
  EXPECT_EQ(k, 0);
  k = 0;
  EXPECT_EQ(zchebser(c, 0, 0.5, &k), 0.0);
  k = 0;
  EXPECT_EQ(zchebser(c, 3, 1.0000000001, &k), 1.7976931348623157e308);
  EXPECT_EQ(k, 1);
  k = 0;
  EXPECT_EQ(zchebser(c, -1, 0.5, &k), 1.7976931348623157e308);
  EXPECT_EQ(k, 1);
  // x = -1 is accepted for the shifted kind (t = -3): b_0 - t b_1 of the recurrence.
  k = ZCHEB_SHIFTED;
  const double r = zchebser(c, 3, -1.0, &k);
  EXPECT_EQ(k, 0);
  EXPECT_DOUBLE_EQ(r, 2.0 + 1.0 * (2.0 * 9.0 - 1.0));  // c0 + c2 (2t^2 - 1) at t = -3
}

}  // namespace
