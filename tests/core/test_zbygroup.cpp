// The hand-over of an ordinal model to the post-fitting bridge: four response levels and three
// design columns, the fit's intercept increments moved after the first intercept and summed with
// it, the covariance and the information matrix transformed alike (their product stays the
// identity).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/entry/zbygroup.h"

namespace {

double at(const std::vector<double> &m, int i, int j) { return i >= j ? m[i * (i + 1) / 2 + j] : m[j * (j + 1) / 2 + i]; }

TEST(BridgeHandOver, OrdinalFourLevelsThreeColumns) {
  const int n = 5, k = 2;   // intercept, x1, x2, then the increments of intercepts 2 and 3
  const double x[n] = {-0.9, 0.4, -0.3, 1.1, 2.0};
  // An information matrix Q and its inverse P.
  std::vector<double> Q = {4.0, 0.5, 3.0, 0.2, -0.4, 2.5, 1.0, 0.3, 0.1, 2.0, 0.6, 0.2, -0.2, 0.7, 1.8};
  std::vector<double> full(n * n), inv(n * n, 0);
  for (int i = 0; i < n; i++) {
    inv[i * n + i] = 1;
    for (int j = 0; j < n; j++) full[i * n + j] = at(Q, i, j);
  }
  for (int c = 0; c < n; c++) {
    double d = full[c * n + c];
    for (int j = 0; j < n; j++) full[c * n + j] /= d, inv[c * n + j] /= d;
    for (int r = 0; r < n; r++)
      if (r != c) {
        double f = full[r * n + c];
        for (int j = 0; j < n; j++) full[r * n + j] -= f * full[c * n + j], inv[r * n + j] -= f * inv[c * n + j];
      }
  }
  std::vector<double> P(n * (n + 1) / 2);
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) P[i * (i + 1) / 2 + j] = inv[i * n + j];
  double x2[n];
  std::vector<double> P2(P.size()), Q2(Q.size());
  zbridgeordinal(x, P.data(), Q.data(), n, k, x2, P2.data(), Q2.data());
  const double want[n] = {-0.9, -0.9 + 1.1, -0.9 + 2.0, 0.4, -0.3};
  for (int i = 0; i < n; i++) EXPECT_DOUBLE_EQ(x2[i], want[i]) << i;
  // A: bridge parameter i from the fit's parameters.
  const int perm[n] = {0, 3, 4, 1, 2};
  double A[n][n] = {};
  for (int i = 0; i < n; i++) {
    A[i][perm[i]] = 1;
    if (i >= 1 && i <= k) A[i][0] = 1;
  }
  double worst = 0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double v = 0, pq = 0;
      for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) v += A[i][a] * at(P, a, b) * A[j][b];
      for (int a = 0; a < n; a++) pq += at(P2, i, a) * at(Q2, a, j);
      worst = std::max({worst, std::fabs(v - at(P2, i, j)), std::fabs(pq - (i == j ? 1.0 : 0.0))});
    }
  EXPECT_LT(worst, 1e-12) << "worst error " << worst;
}

}  // namespace
