// Vector kernels on doubles and the module's floating-point regime (see zvec.h).
#include "numeric/zvec.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "host/zfpe.h"
#include "numeric/zconst.h"

// Fortran BLAS (reference BLAS or any library behind Debian's libblas.so.3).
extern "C" {
void daxpy_(const int *n, const double *da, const double *dx, const int *incx, double *dy,
            const int *incy);
int idamax_(const int *n, const double *dx, const int *incx);
}

namespace {

// The in-place update of three or more elements: daxpy with every exception masked and the
// flags cleared, one continuable exception for the worst flag it set, then the regime: invalid,
// divide-by-zero and overflow unmasked, the rounding bits and the sticky flags kept.
void zaxpyregime(int n, double a, const double *x, int incx, double *y, int incy) {
  _mm_setcsr(ZMXCSR_ALLMASKED);
  daxpy_(&n, &a, x, &incx, y, &incy);
  uint32_t csr = _mm_getcsr();
  if (csr & ZMXCSR_FLAG_OVERFLOW)
    zraiseexception(ZEXC_FLT_OVERFLOW);
  else if (csr & ZMXCSR_FLAG_DIVZERO)
    zraiseexception(ZEXC_FLT_DIVIDE_BY_ZERO);
  else if (csr & ZMXCSR_FLAG_INVALID)
    zraiseexception(ZEXC_FLT_INVALID_OPERATION);
  _mm_setcsr((_mm_getcsr() & ZMXCSR_KEEP) + ZMXCSR_REGIME);
}

} // namespace

void zvecaxpy(double *out, const double *y, const double *x, int n, double a) {
  if (n <= 0) return;
  if (out != y) {
    if (a == 0.0)
      std::memmove(out, y, size_t(n) * sizeof(double));
    else
      for (int i = 0; i < n; ++i) out[i] = a * x[i] + y[i];
    return;
  }
  if (a == 0.0) return;
  if (n <= 2) {
    for (int i = 0; i < n; ++i) out[i] += a * x[i];
    return;
  }
  zaxpyregime(n, a, x, 1, out, 1);
}

void zvecaxpyxs(double *y, const double *x, int xstride, int n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    for (int i = 0; i < n; ++i) y[i] += a * x[int64_t(i) * xstride];
    return;
  }
  zaxpyregime(n, a, x, xstride, y, 1);
}

void zvecaxpyys(double *y, int ystride, const double *x, int n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    for (int i = 0; i < n; ++i) y[int64_t(i) * ystride] += a * x[i];
    return;
  }
  zaxpyregime(n, a, x, 1, y, ystride);
}

void zvecaddmul(double *out, const double *x, const double *z, int n, double a) {
  if (n <= 0) return;
  if (a == 0.0) {
    std::memmove(out, x, size_t(n) * sizeof(double));
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = x[i] + a * z[i];
}

void zvecscale(double *x, const double *y, int n, double a) {
  for (int i = 0; i < n; ++i) x[i] = a * y[i];
}

double zvecsum(const double *x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i];
  return s;
}

// One running sum; the products are added in consecutive pairs, in index order.
double zdot(const double *x, const double *y, int64_t n) {
  if (n <= 0) return 0.0;
  double s = 0.0;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) s += x[i] * y[i] + x[i + 1] * y[i + 1];
  if (i < n) s += x[i] * y[i];
  return s;
}

double zvecdotstr(const double *x, int64_t xstride, const double *y, uint64_t n) {
  double s = 0.0;
  for (uint64_t i = 0; i < n; ++i) s += x[int64_t(i) * xstride] * y[i];
  return s;
}

double zvecamax(const double *x, int n) {
  if (n < 1) return 0.0;
  int inc = 1;
  int k = idamax_(&n, x, &inc);   // 1-based
  return std::fabs(x[k - 1]);
}

double zvecamaxs(const double *x, int stride, int n) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    double v = std::fabs(x[int64_t(i) * stride]);
    if (v > m) m = v;
  }
  return m;
}

// Euclidean norm scaled by the largest magnitude s: s * sqrt(sum (x_i/s)^2), terms too small to
// change the sum (|x_i| negligible beside sqrt(s), or (x_i/s)^2 below the precision) dropped.
double zvecnorm2(int n, int stride, const double *x) {
  double s = stride == 1 ? zvecamax(x, n) : zvecamaxs(x, stride, n);
  if (s == 0.0) return 0.0;
  double t = s > 1.0 ? std::sqrt(s) : s;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double xi = x[int64_t(i) * stride];
    double q = std::fabs(xi) + t == t ? 0.0 : xi / s;
    if (1.0 + q != 1.0) sum += q * q;
  }
  return s * std::sqrt(sum);
}

// C (m x n) = A (m x k) B (k x n), row-major. Each C[i][j] is summed over l in order; the loop
// runs over l outside j so that rows of B and C are read with unit stride.
int zmatmul(double *c, const double *a, const double *b, int m, int k, int n) {
  if (m <= 0) return 0;
  for (int i = 0; i < m; ++i) {
    double *ci = c + int64_t(i) * n;
    for (int j = 0; j < n; ++j) ci[j] = 0.0;
    for (int l = 0; l < k; ++l) {
      double ail = a[int64_t(i) * k + l];
      const double *bl = b + int64_t(l) * n;
      for (int j = 0; j < n; ++j) ci[j] += ail * bl[j];
    }
  }
  return m;
}

int zanynan(const double *x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (std::isnan(x[i])) return 1;
  return 0;
}

// x * 2^n by exponent arithmetic: the biased exponent field plus the low 32 bits of n. A zero
// keeps its sign; a result beyond the largest exponent overflows to an infinity of x's sign (the
// product of two huge doubles, so the overflow is signalled); one at or below the smallest normal
// exponent is +0 (no gradual underflow). Denormal arguments are normalised first; infinities and
// NaNs (every missing value) come back unchanged.
double zldexp(double x, int64_t n) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  int64_t e = int64_t((bits >> 52) & 0x7ff);
  if ((bits << 1) == 0 || e == 0x7ff) return x;
  int64_t shift = int32_t(uint32_t(uint64_t(n)));
  if (e == 0) {   // denormal: bring the mantissa up to a normal one
    x *= 0x1p54;
    std::memcpy(&bits, &x, 8);
    e = int64_t((bits >> 52) & 0x7ff) - 54;
  }
  e += shift;
  if (e >= 2047) {
    volatile double big = ZBIG;
    double r = big * big;
    return (bits >> 63) ? -r : r;
  }
  if (e <= 0) return 0.0;
  bits = (bits & 0x800fffffffffffffULL) | (uint64_t(e) << 52);
  std::memcpy(&x, &bits, 8);
  return x;
}
