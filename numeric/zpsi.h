// Polygamma functions: digamma, trigamma and the difference of two digammas.
#pragma once

#include <cstdint>

// psi(x) = d ln Gamma(x)/dx: 0 with *out = psi(x); 1 at a pole (a non-positive integer within
// 1e-12 max(1, |x|)) or for x < -2147483647, with *out = missing.
int zdigamma(double x, double *out);
// psi'(x); *err = 0, or 1 at a pole with the result -1e35.
double ztrigamma(double x, int32_t *err);
// psi(a) - psi(b) without cancellation for large close arguments: 0, or 1 with *out = 0.
int zdigammadiff(double a, double b, double *out);
