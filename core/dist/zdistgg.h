// Generalized gamma kernels: the three-parameter family with shape lambda, z = (log y - mu)/sigma,
//   f(z) = |lambda| k^k exp(k (lambda z - e^(lambda z))) / Gamma(k),  k = 1/lambda^2.
// lambda = 1 is the extreme-value model and lambda -> 0 the normal. Values and derivatives are
// continuous through lambda = 0: the density in a form analytic in lambda, the tails for
// |lambda| <= 1/4 by Temme's uniform expansion in lambda (a series in lambda^2 about the normal).
#pragma once

#include "core/dist/zdistcb.h"

// Constants of the shape lambda = shape[0]: c0 = lambda, c1 = k, c2 = log Gamma(k), c3 = psi(k),
// c4 = psi'(k), c5 = log Gamma(k) + k + (1/2 - k) log k, c6 = dc5/dlambda, c7 = d2c5/dlambda2
// (only c0 when |lambda| <= 1/64).
int32_t zggamprep(double *shape, double *constants);
int32_t zggamloglik(int32_t code, double *z, double *constants, double *out);
int32_t zggamderiv(int32_t code, double *z, double *constants, double *out);
// OUT[i] = zggamloglik's value of an exact observation at Z[i], for i < n (the same values, at
// less cost a row); nonzero when one fails.
int32_t zggamexactv(const double *z, const double *constants, double *out, int64_t n);
// OUT[i] = zggamloglik's value of a right-censored (RIGHT[i] nonzero) or left-censored
// observation at Z[i], for i < n (the same values, with the shape's own terms formed once);
// nonzero when one fails.
int32_t zggamtailv(const double *z, const uint8_t *right, const double *constants, double *out,
                   int64_t n);
// Incomplete-gamma tail of the standardized value x: returns the tail computed (0 the upper tail
// of Y = k e^(lambda x), 1 the lower tail) or -1 on failure. result[0] = log kernel, result[1] =
// log tail probability and, with deriv, result[2], result[3] = its first and second derivatives
// with respect to the shape: the gamma shape k at fixed Y (exact evaluation) or lambda at fixed
// x (approx set: the uniform expansion about the normal, with result[0] the log normal density
// at its deviate and the tail taken on the side of x's sign).
int32_t zggamcdf(double x, double *constants, int32_t deriv, int32_t approx, double result[4]);
// Standardized p-quantile in out[0] and its derivative with respect to lambda in out[1].
int32_t zquantggam(double *out, double p, double *shape);
