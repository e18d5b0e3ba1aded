// B-spline basis against R's splines::splineDesign and the clamping at the knot range's ends.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/zbspline.h"
#include "tests/numeric/fpfixture.h"

// The recurrence forms convex combinations of values in [0, 1]: each of the degree levels adds
// at most a few ulps, so 2e-15 covers degree 3.
TEST(BSpline, AgreesWithSplineDesign) {
  auto rows = reftable("numeric/data/bspline.csv").rows;
  ASSERT_GT(rows.size(), 1000u);
  double worst = 0;
  for (auto &r : rows) {
    int degree = int(r[0]);
    double x = r[1];
    std::vector<double> knots(degree + 1, 0.0);
    knots.insert(knots.end(), {1.0, 2.0, 2.5});
    knots.insert(knots.end(), degree + 1, 4.0);
    int interval = degree;
    double values[4], work[6];
    ASSERT_EQ(zbsplbasis(x, degree, int(knots.size()), &interval, knots.data(), values, work,
                         work + degree),
              0);
    EXPECT_TRUE(knots[interval - 1] <= x && x < knots[interval]) << x;
    double sum = 0;
    for (int j = 0; j <= degree; ++j) {
      worst = std::max(worst, std::fabs(values[j] - r[2 + j]));
      EXPECT_NEAR(values[j], r[2 + j], 2e-15) << "degree " << degree << " x " << x << " j " << j;
      sum += values[j];
    }
    EXPECT_NEAR(sum, 1.0, 2e-15);
  }
  WORST_ON_FAILURE("zbsplbasis worst absolute error %.3g", worst);
}

TEST(BSpline, WorkedExampleAndEnds) {
  const double knots[8] = {0, 0, 0, 1, 2, 3, 3, 3};
  double v[3], work[4];
  int interval = 2;
  EXPECT_EQ(zbsplbasis(1.5, 2, 8, &interval, knots, v, work, work + 2), 0);
  EXPECT_EQ(interval, 4);
  EXPECT_DOUBLE_EQ(v[0], 0.125);
  EXPECT_DOUBLE_EQ(v[1], 0.75);
  EXPECT_DOUBLE_EQ(v[2], 0.125);

  // Above the last usable knot: clamped to 3 and evaluated on the last non-empty interval [2, 3)
  // at its right end, where the last basis function is 1 (the repeated boundary knots make the
  // interval that ends at 3 from the right empty). On the last knot itself the same.
  for (double above : {7.0, 3.0}) {
    interval = 2;
    EXPECT_EQ(zbsplbasis(above, 2, 8, &interval, knots, v, work, work + 2), above > 3 ? 1 : 0);
    EXPECT_EQ(interval, 5);
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{0, 0, 1}));
  }
  // Below knots[degree - 1]: clamped up to it, on the first non-empty interval [1, 2).
  const double shifted[8] = {1, 1, 1, 2, 3, 4, 4, 4};
  interval = 2;
  EXPECT_EQ(zbsplbasis(0.0, 2, 8, &interval, shifted, v, work, work + 2), -1);
  EXPECT_EQ(interval, 3);
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 0, 0}));

  // Degree 0: a single value 1.
  interval = 0;
  const double k0[4] = {0, 1, 2, 3};
  double one[1];
  EXPECT_EQ(zbsplbasis(1.5, 0, 4, &interval, k0, one, nullptr, nullptr), 0);
  EXPECT_EQ(one[0], 1.0);

  // Coincident inner knots: zero denominators contribute nothing, the values stay finite.
  const double dup[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  interval = 2;
  EXPECT_EQ(zbsplbasis(1.0, 2, 9, &interval, dup, v, work, work + 2), 0);
  EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
  EXPECT_DOUBLE_EQ(v[0] + v[1] + v[2], 1.0);
}
