#include "stathost/data/sweep.h"

#include <cstddef>

namespace stathost::data {

// Goodnight's sweep (J. H. Goodnight, "A tutorial on the SWEEP operator", The American
// Statistician 33, 1979) of the full matrix F, kept as the lower triangle of its transpose.
// On pivot k with d = F[k][k]:
//   F[k][k] <- 1/d;  F[i][k] <- F[i][k]/d (column);  F[k][j] <- -F[k][j]/d (row);
//   F[i][j] <- F[i][j] - F[i][k] F[k][j] / d for i, j != k.
// F stays symmetric within the swept rows and within the unswept rows, and antisymmetric
// between them: F[j][i] = s_i s_j F[i][j] with s = +1 unswept, -1 swept. The packed storage
// holds F[i][j] for i >= j; the other triangle is recovered with the signs from STATUS.
int matrix_sweep(double *a, int k, int n, char *status, double *work, double tol) {
  if (!a || !status || !work || n <= 0 || k < 0 || k >= n) return -1;
  char st = status[k];
  if (st != '0' && st != '1') return 0;
  auto idx = [](ptrdiff_t i, ptrdiff_t j) { return i * (i + 1) / 2 + j; };
  ptrdiff_t K = k;
  double d = a[idx(K, K)];
  if (!(d > tol)) return 0;
  auto sign = [&](int i) { return status[i] == '1' ? -1.0 : 1.0; };
  double sk = sign(k);
  // work[j] = F[k][j] (row of the pivot), for every j != k.
  for (int j = 0; j < n; ++j) {
    if (j == k) continue;
    work[j] = j < k ? a[idx(K, j)] : sign(j) * sk * a[idx(j, K)];
  }
  // F[i][k] = s_i s_k F[k][i].
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double fik = sign(i) * sk * work[i];
    double f = fik / d;
    double *row = a + idx(i, 0);
    for (int j = 0; j <= i; ++j) {
      if (j == k) continue;
      row[j] -= f * work[j];
    }
  }
  for (int j = 0; j < k; ++j) a[idx(K, j)] = -work[j] / d;
  for (int i = k + 1; i < n; ++i) a[idx(i, K)] = sign(i) * sk * work[i] / d;
  a[idx(K, K)] = 1.0 / d;
  status[k] = st == '0' ? '1' : '0';
  return 0;
}

}  // namespace stathost::data
