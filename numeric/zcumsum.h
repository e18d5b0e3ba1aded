// Running sums of a vector.
#pragma once

// out[0] = x[0], out[i] = out[i-1] + x[i] for i = 1..n-1; nothing for n < 1. out may be x.
void zcumsum(const double *x, double *out, int n);
