// Modified Gram-Schmidt QR (see zmgsqr.h). Each column is first scaled to unit norm, so that the
// dependency test (a remaining norm at or below 1.11e-13) is relative to the column's own size;
// the orthogonalisation then runs column by column (Bjorck, Numerical Methods for Least Squares
// Problems, 2.4.3), subtracting each finished column from every later one.
#include "numeric/zmgsqr.h"

#include <cstring>

#include "numeric/zconst.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"

int zmgsqr(int m, int n, const double *a, double *q, double *r) {
  std::memset(r, 0, size_t(int64_t(n) * (n + 1) / 2) * sizeof(double));
  for (int j = 0; j < n; ++j) {
    double s = zvecnorm2(m, n, a + j);
    double *rjj = &r[zpackidx(j, j)];
    if (s > 1.491668147e-154) {
      *rjj = s;
      for (int i = 0; i < m; ++i) q[int64_t(i) * n + j] = a[int64_t(i) * n + j] / s;
    } else {
      for (int i = 0; i < m; ++i) q[int64_t(i) * n + j] = 0.0;
    }
  }
  int dependent = 0;
  for (int j = 0; j < n; ++j) {
    double rn = zvecnorm2(m, n, q + j);
    if (rn > ZEPS1E3) {
      r[zpackidx(j, j)] *= rn;
      for (int i = 0; i < m; ++i) q[int64_t(i) * n + j] /= rn;
      for (int l = j + 1; l < n; ++l) {
        double d = 0.0;
        for (int i = 0; i < m; ++i) d += q[int64_t(i) * n + j] * q[int64_t(i) * n + l];
        r[zpackidx(l, j)] = d * r[zpackidx(l, l)];
        for (int i = 0; i < m; ++i) q[int64_t(i) * n + l] -= d * q[int64_t(i) * n + j];
      }
    } else {
      ++dependent;
      for (int l = j; l < n; ++l) r[zpackidx(l, j)] = 0.0;
      for (int i = 0; i < m; ++i) q[int64_t(i) * n + j] = 0.0;
    }
  }
  return dependent;
}
