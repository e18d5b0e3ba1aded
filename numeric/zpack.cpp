// Packed symmetric storage and triangular kernels (see zpack.h).
#include "numeric/zpack.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "numeric/zconst.h"
#include "numeric/zvec.h"

namespace {

// The missing test of the packed kernels: the top two bytes all ones (every host missing value).
inline bool zmisstop(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b >> 48) == 0xffff;
}

} // namespace

// Lower triangle of the diagonal block first..last (1-based, inclusive) of a row-major square
// matrix with leading dimension ld, packed.
void zpackfromsq(const double *square, double *packed, int first, int last, int ld) {
  for (int r = first - 1; r <= last - 1; ++r) {
    const double *row = square + int64_t(r) * ld + (first - 1);
    int count = r - first + 2;
    std::memcpy(packed, row, size_t(count) * sizeof(double));
    packed += count;
  }
}

// Packed to full symmetric square, possibly in the same buffer: rows are moved from the last
// one back, each to a start at or beyond its packed start, then the upper triangle is mirrored.
void zpacktosq(const double *packed, double *square, int n) {
  for (int i = n - 1; i >= 0; --i)
    std::memmove(square + int64_t(i) * n, packed + zpackidx(i, 0), size_t(i + 1) * sizeof(double));
  for (int r = 0; r < n; ++r)
    for (int c = r + 1; c < n; ++c) square[int64_t(r) * n + c] = square[int64_t(c) * n + r];
}

// x'Ax for one vector (m = 1), else X'AX as packed m x m, column k of X at X + k n. The single
// form runs over rows: x_i (2 r_i + a_ii x_i), r_i = sum_{j<i} a_ij x_j.
void zpackqform(const double *a, int n, const double *x, int m, double *out, double *work,
                int accumulate) {
  if (m == 1) {
    double q = 0.0;
    for (int i = 0; i < n; ++i) {
      const double *row = a + zpackidx(i, 0);
      double r = 0.0;
      for (int j = 0; j < i; ++j) r += row[j] * x[j];
      q += x[i] * (2.0 * r + row[i] * x[i]);
    }
    out[0] = accumulate ? out[0] + q : q;
    return;
  }
  double *o = out;
  for (int k = 0; k < m; ++k) {
    const double *xk = x + int64_t(k) * n;
    for (int i = 0; i < n; ++i) {   // work = A x_k, the full symmetric product
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += a[zpackidx(i, j)] * xk[j];
      work[i] = s;
    }
    for (int l = 0; l <= k; ++l, ++o) {
      double d = n < 1 ? 0.0 : zdot(x + int64_t(l) * n, work, n);
      *o = accumulate ? *o + d : d;
    }
  }
}

// Row i of the Cholesky factor L L' = A in place (rows 0..i-1 already factored, Cholesky-
// Banachiewicz order): l_ij = (a_ij - sum_{k<j} l_jk l_ik) / l_jj, and l_ii = sqrt(s) for the
// diagonal remainder s when s exceeds the tolerance, else 0 (a singular pivot). Returns s.
double zcholrow(int i, double *packed, double tolerance) {
  if (i < 0) return 0.0;
  double *ri = packed + zpackidx(i, 0);
  double s = 0.0;
  for (int j = 0; j <= i; ++j) {
    const double *rj = packed + zpackidx(j, 0);
    s = ri[j] - zdot(rj, ri, j);
    if (j < i)
      ri[j] = rj[j] == 0.0 ? 0.0 : s / rj[j];
    else
      ri[i] = s > tolerance ? std::sqrt(s) : 0.0;
  }
  return s;
}

// L y = b by forward substitution; a zero pivot gives a zero component.
void zcholfwd(int n, const double *l, double *b) {
  for (int i = 0; i < n; ++i) {
    const double *ri = l + zpackidx(i, 0);
    double s = b[i] - zdot(ri, b, i);
    b[i] = ri[i] == 0.0 ? 0.0 : s / ri[i];
  }
}

// L'x = b by back substitution, column i of L walked down through the packed rows.
void zcholback(int n, const double *l, double *b) {
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= l[zpackidx(j, i)] * b[j];
    double d = l[zpackidx(i, i)];
    b[i] = d == 0.0 ? 0.0 : s / d;
  }
}

// Standard deviations and correlations r_ij = c_ij / (sd_i sd_j); a zero variance gives a zero
// row, column and diagonal, and correlations within 1.11e-13 of 0 are stored as 0.
void zcovtocorr(int n, double *cov, double *sd) {
  for (int i = 0; i < n; ++i) {
    double c = cov[zpackidx(i, i)];
    sd[i] = c > 0.0 ? std::sqrt(c) : 0.0;
  }
  for (int i = 0; i < n; ++i) {
    double *row = cov + zpackidx(i, 0);
    for (int j = 0; j < i; ++j) {
      double r = 0.0;
      if (sd[i] != 0.0 && sd[j] != 0.0) {
        r = row[j] / (sd[j] * sd[i]);
        if (std::fabs(r) <= ZEPS1E3) r = 0.0;
      }
      row[j] = r;
    }
    row[i] = sd[i] == 0.0 ? 0.0 : 1.0;
  }
}

// A += w x x' (rows with x_i = 0 untouched), through the in-place update of the regime; skipped
// (0) when w is 0 or w or some x_i is missing.
int zpackrank1(const double *x, int n, double w, double *a) {
  if (n < 1) return 1;
  if (w == 0.0 || zmisstop(w) || zanymisstop(x, n)) return 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] == 0.0) continue;
    double *row = a + zpackidx(i, 0);
    zvecaxpy(row, row, x, i + 1, w * x[i]);
  }
  return 1;
}

int zanymisstop(const double *x, int n) {
  for (int i = 0; i < n; ++i)
    if (zmisstop(x[i])) return 1;
  return 0;
}

// Pivot tolerances of a crossproduct sweep in column order: SINGULAR x max(a_jj, 1/16), but
// never below what rounding alone can leave in a pivot. A column that depends exactly on earlier
// ones (the last level of a CLASS effect on the intercept and the other levels) has a pivot of 0
// in exact arithmetic; sweeping j columns before it leaves a residue of order eps times the
// entries of the columns it depends on, whose diagonals may be far larger than its own (the
// intercept's is the observation count, a level's only that level's count). The residue is
// bounded by j eps max_{k<j} a_kk, the backward error of eliminating j columns.
void zsweeptols(const double *a, int n, double singular, double *tol) {
  const double eps = DBL_EPSILON;
  double dmax = 0;
  for (int j = 0; j < n; ++j) {
    const double d = a[zpackidx(j, j)];
    tol[j] = std::fmax(std::fmax(d, 0.0625) * singular, j * eps * dmax);
    if (d > dmax) dmax = d;
  }
}
