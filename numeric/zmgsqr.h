// QR factorization by modified Gram-Schmidt with column pre-scaling.
#pragma once

// A (m x n, row-major) = Q R': Q m x n with orthonormal (or zero) columns, R packed lower-
// triangular holding R transposed (packed (l, j), l >= j, is R's row j, column l). Returns the
// number of columns found dependent (their Q columns and R rows zero).
int zmgsqr(int m, int n, const double *a, double *q, double *r);
