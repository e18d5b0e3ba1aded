// Householder reflectors (Golub and Van Loan, Matrix Computations, 5.1.2), the vector scaled by
// its largest magnitude before the norm is taken so that nothing overflows (see zhouse.h).
#include "numeric/zhouse.h"

#include <cstdint>

#include "numeric/zvec.h"

namespace {
inline double *reflector(const double *v, int k, int n) {
  return const_cast<double *>(v) + (int64_t(n) * k - int64_t(k) * (k - 1) / 2);
}
} // namespace

int zhousegen(double *a, double *v, double *beta, int k, int stride, int n) {
  int m = n - k;
  double *x = a + int64_t(k) * stride;
  double *vk = reflector(v, k, n);
  double scale = zvecamaxs(x, stride, m);
  if (scale == 0.0) {
    *beta = 0.0;
    return 1;
  }
  for (int i = 0; i < m; ++i) vk[i] = 0.0;
  zvecaxpyxs(vk, x, stride, m, 1.0 / scale);
  double norm = zvecnorm2(m, 1, vk);
  double sigma = vk[0] > 0.0 ? norm : -norm;
  for (int i = 0; i < m; ++i) x[int64_t(i) * stride] = 0.0;
  vk[0] += sigma;
  *beta = vk[0] * sigma;
  x[0] = -scale * sigma;
  return 0;
}

// y := H y = y - v (v'y)/beta.
int zhouseapply(double *a, const double *v, int k, double beta, int stride, int n) {
  if (beta == 0.0) return 1;
  int m = n - k;
  double *y = a + int64_t(k) * stride;
  const double *vk = reflector(v, k, n);
  double t = zvecdotstr(y, stride, vk, uint64_t(m)) / -beta;
  zvecaxpyys(y, stride, vk, m, t);
  return 0;
}
