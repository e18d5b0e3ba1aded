// Real and complex fast Fourier transforms (mixed radix, after Singleton 1969).
#pragma once

// Discrete Fourier transform X_k = sum_t x_t exp(isign 2 pi i t k / n) of n real values in a,
// in place, packed: with m = n/2, a[k] = Re X_k (k = 0..m), a[m + k] = Im X_k (k = 1..n-1-m),
// b[k] = Im X_k (k = 0..m). b is n doubles of work space. 0, or 1 when n cannot be transformed
// (n < 2, or a prime factor above 23 or a square-free part above 209).
int zfftreal(double *a, double *b, int n, int isign);

// In-place complex transform of one variable of a multi-dimensional array (a real, b imaginary
// parts): ntot values in all, dimension n, nspan = n times the dimensions before it, |isn| the
// spacing, sign(isn) the sign of the exponent; unnormalised, natural order. 0, or 1 for n < 2 or
// a length outside the factor limits.
int zfftmixed(double *a, double *b, int ntot, int n, int nspan, int isn);

// Factors n for zfftmixed: square factors (4 for 16, j for j*j), then square-free factors, then
// the square factors in reverse. On entry *maxf and *maxp are the limits of a prime factor and
// of the square-free product; on return the largest entry and the square-free product. *nfac is
// 0 on failure. fac needs ZFFT_MAXFAC entries.
void zfftfactor(int *fac, int n, int *nfac, int *nsquare, int *maxf, int *maxp);

// Completes the transform of 2m real values packed as m complex values (x_2j + i x_2j+1) and
// transformed by zfftmixed with sign +1: leaves a[k] + i b[k] = 2 X_k, k = 0..m (isn = 1).
void zfftrealpost(double *a, double *b, int m, int isn);

inline constexpr int ZFFT_MAXFAC = 32;
