// zchebser: finite Chebyshev series by Clenshaw's recurrence
//   b_k = 2t b_{k+1} - b_{k+2} + c_k,  sum c_k T_k(t) = b_0 - t b_1,
// with t = 2x^2 - 1 for the odd and even series (T_{2k}(x) = T_k(2x^2 - 1), and
// T_{2k+1}(x) = x (U-type combination (b_0 - b_1))), t = 2x - 1 for the shifted series.
// Reference: Clenshaw, C. W. (1955), "A note on the summation of Chebyshev series", MTAC 9.
#include "numeric/zcheb.h"

#include "numeric/zconst.h"

#include <cmath>

double zchebser(const double *c, int n, double x, int *kind) {
  if (std::fabs(x) > 1.0 || n < 0) {
    *kind = 1;
    return ZBIG;
  }
  const int k = *kind;
  double c0 = c[0];
  if (k == ZCHEB_HALFC0) c0 *= 0.5;
  double t;
  if (k == ZCHEB_ODD || k == ZCHEB_EVEN) t = 2.0 * x * x - 1.0;
  else if (k == ZCHEB_SHIFTED) t = 2.0 * x - 1.0;
  else t = x;
  const double t2 = t + t;

  // Two coefficients per step, one final step when n is odd.
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  int j = n - 1;
  for (; j >= 1; j -= 2) {
    b2 = t2 * b0 - b1 + c[j];           // b_j
    b1 = t2 * b2 - b0 + (j - 1 == 0 ? c0 : c[j - 1]);  // b_{j-1}
    b0 = b1;
    b1 = b2;
  }
  // Now b0 = b_{j+1}, b1 = b_{j+2}.
  if (j == 0) {
    const double bj = t2 * b0 - b1 + c0;
    b1 = b0;
    b0 = bj;
  }
  *kind = 0;
  if (k == ZCHEB_ODD) return (b0 - b1) * x;
  return b0 - t * b1;
}
