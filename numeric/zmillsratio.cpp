// Mills ratio of the standard normal distribution (see zmillsratio.h).
#include "numeric/zmillsratio.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/znormal.h"

// Below 5: R(x) = Phi(-x) / phi(x) directly (Phi(-x) taken as 1 below -10). From 5 on:
// Laplace's continued fraction R(x) = 1/(x + 1/(x + 2/(x + 3/(x + ...)))), evaluated forward by
// its convergents A_k / B_k in the normalised form with c = 1/x^2:
// A_k = A_(k-1) + k c A_(k-2), B_k = B_(k-1) + k c B_(k-2), A_(-1) = 0, A_0 = 1/x, B_(-1) = B_0 = 1.
int zmillsratio(double x, double *r) {
  if (x < 5.0) {
    double v = zexpchk(0.5 * x * x + ZLNSQRT2PI);  // 1/phi(x)
    if (!(x < -10.0)) v *= znormcdf(-x);
    *r = v;
    return 0;
  }
  double c = 1.0 / (x * x);
  double a0 = 0.0, a1 = 1.0 / x, b0 = 1.0, b1 = 1.0;
  double f = a1;
  for (int k = 1; k <= 101; ++k) {
    double a2 = a1 + k * c * a0, b2 = b1 + k * c * b0;
    double fk = a2 / b2;
    a0 = a1, a1 = a2, b0 = b1, b1 = b2;
    bool done = std::fabs(fk - f) <= ZEPS5 * fk;
    f = fk;
    if (done) {
      *r = f;
      return k == 101 ? 1 : 0;
    }
  }
  *r = f;
  return 1;
}
