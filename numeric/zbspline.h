// B-spline basis: the non-zero basis functions of a degree at a point.
#pragma once

// Evaluates the degree + 1 non-zero B-splines at x into values. *interval holds a starting knot
// index and is advanced to the first knot above x (or the last usable one); right and left are
// work arrays of at least degree elements. 0 when x lay within the usable knot range, 1 when above
// it (x clamped down to the last usable knot), -1 when below (clamped up to knots[degree - 1]).
int zbsplbasis(double x, int degree, int nknots, int *interval, const double *knots,
               double *values, double *right, double *left);
