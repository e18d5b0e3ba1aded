// Quadratic roots without cancellation and the fiducial-limit terms.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/zquadroots.h"

// Checks the quadratic solver over real, double and complex roots, and where one root is tiny
// beside the other, then the three sums built from a packed symmetric matrix with one coordinate
// left out. Real roots come back larger first with code 0. Complex ones give code 1, the modulus
// and the cosine of the angle.
TEST(QuadRoots, RootsAndCodes) {
  struct Case {
    double a, b, c;
    int code;
    double r1, r2;
  };
  const Case cases[] = {
      {1, -3, 2, 0, 2, 1},   {-1, 3, -2, 0, 2, 1}, {1, 0, 1, 1, 1, 0},
      {1, 0, 0, 0, 0, 0},    {2, 2, -4, 0, 1, -2}, {1, 2, 1, 0, -1, -1},
      {1, 2, 5, 1, std::sqrt(5.0), -1 / std::sqrt(5.0)},
  };
  for (const auto &c : cases) {
    // The 99s match no expected value, so an output left unwritten fails the comparison.
    double r1 = 99, r2 = 99;
    EXPECT_EQ(zquadroots(c.a, c.b, c.c, &r1, &r2), c.code) << c.a << " " << c.b << " " << c.c;
    EXPECT_DOUBLE_EQ(r1, c.r1) << c.a << " " << c.b << " " << c.c;
    EXPECT_DOUBLE_EQ(r2, c.r2) << c.a << " " << c.b << " " << c.c;
  }
  // With a = 0 the equation is not quadratic: code -1, both outputs untouched.
  double r1 = 7, r2 = 8;
  EXPECT_EQ(zquadroots(0, 1, 1, &r1, &r2), -1);
  EXPECT_EQ(r1, 7);
  EXPECT_EQ(r2, 8);
}

TEST(QuadRoots, SmallRootKeepsItsAccuracy) {
  // x^2 + 1e8 x + 1: roots -1e-8 (to 1e-16 relative) and -1e8.
  double r1, r2;
  // Here sqrt(b*b - 4) lies within about 2e-8 of b, so plain -b + sqrt(...) would lose nearly all
  // digits of the small root.
  ASSERT_EQ(zquadroots(1, 1e8, 1, &r1, &r2), 0);
  EXPECT_NEAR(r1 / -1.0000000000000000e-8, 1.0, 4e-16);
  EXPECT_NEAR(r2 / -1e8, 1.0, 4e-16);
  ASSERT_EQ(zquadroots(1, -1e8, 1, &r1, &r2), 0);
  EXPECT_NEAR(r2 / 1e-8, 1.0, 4e-16);
}

TEST(FiducTerms, TermsAndRestoredPoint) {
  // V = [[2, 1, 0], [1, 3, 1], [0, 1, 4]] packed; k = 1, so x[1] counts as 0.
  const double v[6] = {2, 1, 3, 0, 1, 4};
  const double g[3] = {1, 2, 3};
  double x[3] = {1, 5, 2};
  double out[3];
  ASSERT_EQ(zfiducterms(v, g, x, 3, 1, out), 0);
  EXPECT_EQ(x[1], 5);
  EXPECT_DOUBLE_EQ(out[0], 2 * 1 + 4 * 2 * 1 * 0 + 4 * 4);   // x'Vx with x = (1, 0, 2): 2 + 16
  EXPECT_DOUBLE_EQ(out[1], 1 * 1 + 3 * 0 + 1 * 2);            // (V x)_1
  EXPECT_DOUBLE_EQ(out[2], 1 + 6);                            // g'x
  // Zero in g at the skipped index k gives code 1 and leaves the output unwritten.
  const double g0[3] = {1, 0, 3};
  double keep[3] = {7, 7, 7};
  EXPECT_EQ(zfiducterms(v, g0, x, 3, 1, keep), 1);
  EXPECT_EQ(keep[0], 7);
}
