// B-spline basis by the Cox-de Boor recurrence in de Boor's form (C. de Boor, A Practical Guide
// to Splines, 1978, routine BSPLVB): with right_j = t_(i+j) - x and left_j = x - t_(i-1-j), the
// values of degree j + 1 follow from those of degree j as
//   B_r <- saved + right_r B_r/(right_r + left_(j-r)),  saved = left_(j-r) B_r/(right_r + left_(j-r)).
#include "numeric/zbspline.h"

int zbsplbasis(double x, int degree, int nknots, int *interval, const double *knots,
               double *values, double *right, double *left) {
  int limit = nknots - (degree > 1 ? degree : 1);
  int i = *interval;
  while (i < limit && x >= knots[i]) *interval = ++i;
  int result = 0;
  if (x > knots[i]) {
    result = 1;
    x = knots[i];
  } else if (degree != 0) {
    double lowest = knots[degree - 1];
    if (x < lowest) {
      result = -1;
      x = lowest;
      while (i < limit && x >= knots[i]) *interval = ++i;   // the interval that starts there
    }
  }
  // A point on the last knot of a repeated boundary lies in an empty interval; its values are
  // those of the last non-empty interval at its right end (the limit from the left).
  while (i > 1 && !(knots[i - 1] < knots[i]) && x >= knots[i]) *interval = --i;
  values[0] = 1.0;
  for (int j = 0; j < degree; ++j) {
    right[j] = knots[i + j] - x;
    left[j] = x - knots[i - 1 - j];
    double saved = 0.0;
    for (int r = 0; r <= j; ++r) {
      double den = right[r] + left[j - r];
      double temp = den == 0.0 ? 0.0 : values[r] / den;
      values[r] = saved + right[r] * temp;
      saved = left[j - r] * temp;
    }
    values[j + 1] = saved;
  }
  return result;
}
