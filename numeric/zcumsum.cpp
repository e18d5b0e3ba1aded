// Running sums: out[i] = x[0] + ... + x[i], accumulated left to right.
#include "numeric/zcumsum.h"

void zcumsum(const double *x, double *out, int n) {
  if (n < 1) return;
  double s = x[0];
  out[0] = s;
  for (int i = 1; i < n; ++i) {
    s += x[i];
    out[i] = s;
  }
}
