// Chebyshev series by Clenshaw's recurrence.
#pragma once

// Argument kinds of zchebser.
enum : int {
  ZCHEB_ODD = 1,      // odd series sum c_k T_{2k+1}(x)
  ZCHEB_EVEN = 2,     // even series sum c_k T_{2k}(x)
  ZCHEB_SHIFTED = 3,  // shifted series sum c_k T_k(2x - 1) on [0, 1]
  ZCHEB_HALFC0 = 5,   // sum c_k T_k(x) with c_0 halved
};

// Sums the n coefficients c_0..c_{n-1} at x (|x| <= 1). *kind holds the argument kind on entry
// (any value other than those above: the plain series in x) and the status on return: 0
// success, 1 failure (|x| > 1 or n < 0, result 1.7976931348623157e308). c must point to at
// least one coefficient even for n = 0.
double zchebser(const double *c, int n, double x, int *kind);
