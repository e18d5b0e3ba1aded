// Beta-function kit.
//
// zlbeta: ln B(p, q) = ln Gamma(p) + ln Gamma(q) - ln Gamma(p + q); for p = max(a, b) >= 15
// the two large log-gammas are combined through Stirling's series,
//   ln Gamma(p) - ln Gamma(p + q) = (p + q - 0.5) ln(1 - q/(p + q)) - q ln p + q
//                                   + st(p) - st(p + q),
// which avoids their cancellation.
// zbetainc: Abramowitz and Stegun 26.5.9, the continued fraction in powers of y/(1 - y),
//   I_y(p, q) = y^p (1-y)^(q-1) / (p B(p, q)) * 1/(1+ a_1/(1+ b_1/(1+ a_2/(1+ ...)))),
//   a_m = -(p+m-1)(q-m) y/((1-y)(p+2m-2)(p+2m-1)), b_m = m(p+q+m-1) y/((1-y)(p+2m-1)(p+2m)),
// evaluated on the side of the mean where it converges fast (I_x(a, b) = 1 - I_{1-x}(b, a)),
// with p < 1 raised by one through I_y(p, q) = I_y(p + 1, q) + y^p (1-y)^q/(p B(p, q)).
#include "numeric/zbeta.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

double zlbeta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  const double p = a > b ? a : b, q = a > b ? b : a;
  if (p == HUGE_VAL) return -HUGE_VAL;  // B(a, b) -> 0 as either shape grows without bound
  if (p < 15.0) return zlgamma(p) + zlgamma(q) - zlgamma(p + q);
  return (p - 0.5 + q) * zlog1p(-q / (p + q)) + q - q * std::log(p) + zlgamma(q) +
         zstirling(p) - zstirling(p + q);
}

int zbetacfrac(double p, double q, double y, double tol, double *fout) {
  const double r = (1.0 - y) / y;
  double A = 1.0, A1 = 0.0, B = 1.0, B1 = 1.0;
  double f = 1.0, fprev = 0.0;
  int converged = 0;
  for (int m = 1; m <= 399; ++m) {
    if (tol * f > std::fabs(f - fprev)) {
      converged = 1;
      break;
    }
    const double alpha = -(p + m - 1.0) * (q - m) / (r * (p + 2.0 * m - 2.0) * (p + 2.0 * m - 1.0));
    const double beta = m * (p + q + m - 1.0) / (r * (p + 2.0 * m - 1.0) * (p + 2.0 * m));
    const double A2 = A + alpha * A1, B2 = B + alpha * B1;  // odd convergent
    A = A2 + beta * A;
    B = B2 + beta * B;
    A1 = A2;
    B1 = B2;
    fprev = f;
    f = B == 0.0 ? ZBIG : A / B;
    int e;
    std::frexp(B, &e);
    if (e > 354 || e < -354) {
      A = zldexp(A, -e);
      A1 = zldexp(A1, -e);
      B1 = zldexp(B1, -e);
      B = std::frexp(B, &e);
    }
  }
  *fout = f;
  return converged;
}

int zbetainc(double x, double a, double b, double *I, double *density) {
  if (a > 2147483647.0 || b > 2147483647.0) return 1;
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *I = -1.0;
    *density = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    *I = x;
    *density = 0.0;
    return 0;
  }
  const double L = (a - 1.0) * std::log(x) + (b - 1.0) * zlog1p(-x) - zlbeta(a, b);
  if (L < ZEXPMIN) {
    *density = 0.0;
    *I = x > a / (a + b) ? 1.0 : 0.0;
    return 0;
  }
  const double E = zexpchk(L);
  const bool reflect = x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) ||
                       6.0 * x + x * (a + b) > 3.0 + a;
  double p = a, q = b, y = x;
  if (reflect) {
    p = b;
    q = a;
    y = 1.0 - x;
  }
  const double p0 = p;
  const bool shifted = p < 1.0;
  if (shifted) p += 1.0;
  double f, v;
  if (zbetacfrac(p, q, y, ZEPS8, &f)) {
    v = shifted ? y * E * ((1.0 - y) + (p0 + q) * y * f / p) / p0 : y * E * f / p;
    if (reflect) v = 1.0 - v;
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    // Cube-root normal approximation (Abramowitz and Stegun 26.5.21).
    const double w = std::cbrt(b * x / (a * (1.0 - x)));
    const double z = ((1.0 - 1.0 / (9.0 * b)) * w - 1.0 + 1.0 / (9.0 * a)) /
                     std::sqrt(1.0 / (9.0 * a) + w * w / (9.0 * b));
    v = znormcdf(z);
  } else {
    *I = -1.0;
    *density = 0.0;
    return -1;
  }
  if (v < 0.0) v = 0.0;
  if (v > 1.0) v = 1.0;
  *I = v;
  *density = E;
  return 0;
}

int zbetalogpdf(double x, double a, double b, double *out) {
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) return 1;
  if (x == 0.0) *out = a == 1.0 ? std::log(b) : ZMISSING;
  else if (x == 1.0) *out = b == 1.0 ? std::log(a) : ZMISSING;
  else *out = (a - 1.0) * std::log(x) + (b - 1.0) * zlog1p(-x) - zlbeta(a, b);
  return 0;
}
