// Packed symmetric storage and triangular kernels.
//
// An n x n symmetric or lower-triangular matrix is packed as n(n+1)/2 doubles, the lower
// triangle row by row: element (i, j), i >= j, 0-based, at i(i+1)/2 + j.
#pragma once

#include <cstdint>

// Index of element (i, j) of a packed symmetric matrix, either triangle.
inline int64_t zpackidx(int i, int j) {
  return i >= j ? int64_t(i) * (i + 1) / 2 + j : int64_t(j) * (j + 1) / 2 + i;
}
// Number of elements of a packed n x n matrix, n(n+1)/2.
inline int64_t zpacklen(int n) { return int64_t(n) * (n + 1) / 2; }
void zpackfromsq(const double *square, double *packed, int first, int last, int ld);
void zpacktosq(const double *packed, double *square, int n);
void zpackqform(const double *a, int n, const double *x, int m, double *out, double *work,
                int accumulate);
double zcholrow(int i, double *packed, double tolerance);
void zcholfwd(int n, const double *l, double *b);
void zcholback(int n, const double *l, double *b);
void zcovtocorr(int n, double *cov, double *sd);
int zpackrank1(const double *x, int n, double w, double *a);
int zanymisstop(const double *x, int n);
// Pivot tolerances TOL[0 .. n-1] for sweeping the packed crossproduct A (n x n) in column order
// with singularity tolerance SINGULAR: relative to each column's diagonal (at least 1/16), and at
// least the rounding that sweeping the columns before it can leave.
void zsweeptols(const double *a, int n, double singular, double *tol);
// Sweeps A (n x n, packed) on pivots 0 .. n-1 in order, pivot k with tolerance TOL[k]: the same
// result, bit for bit, as n calls of the host's sweep service (vxMatrixSweep), in panels of B
// pivots. WORK holds n doubles, PANEL 2 B n.
void zpacksweepall(double *a, int n, char *status, const double *tol, double *work, double *panel,
                   int b);
