// The convergence rule that the Newton-Raphson fits of the core's tests and benchmarks report
// to newrap: every parameter has moved by at most a tolerance since the iteration started,
// relatively where the parameter exceeds 1 in magnitude.
#pragma once

#include <cmath>
#include <cstdint>

// 1 while some of the N parameters X has moved by more than TOL from START, else 0.
inline int32_t newrap_moved(const double *x, const double *start, int n, double tol) {
  for (int i = 0; i < n; i++) {
    double d = std::fabs(x[i] - start[i]);
    if (std::fabs(x[i]) > 1) d /= std::fabs(x[i]);
    if (d > tol) return 1;
  }
  return 0;
}
