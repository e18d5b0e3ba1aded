// Chi-square distribution functions.
#pragma once

#include <cstdint>

// Upper-tail probability of the central chi-square law with df degrees of freedom at x, or the
// missing value when the incomplete gamma function fails.
double zchisqtail(double x, int32_t df);
// Both tails of the noncentral chi-square law: 0 (P lower, Q = 1 - P); 1 invalid arguments or
// failure; -1 no convergence within 1000 terms.
int32_t znchisqcdf(double x, double df, double nc, double *P, double *Q);

// The noncentral law's Poisson mixture P = sum_j e^-l l^j/j! P(a + j, h) less its central term
// P(a + k, h), summed outward from k (znchisqpeak): the sum S of the weighted differences.
struct ZNcChisqSum {
  double a;          // df/2
  double h;          // x/2
  double l;          // nc/2 (> 0)
  double k;          // the start index
  double lgterm;     // ln of the gamma term h^(a+k) e^-h / Gamma(a + k + 1), less E
  double E;          // in: the exponent the gamma term carries; out: S stands for S e^E
  double tolerance;  // relative: the walk stops when a pair of terms falls below it times |S|
  int32_t logscale;  // nonzero: keep the running sums within range, carrying the factor in E
  double S;          // out
  int32_t terms;     // out: the terms summed
};

// The index of the largest Poisson contribution for a = df/2, h = x/2, l = nc/2 (0 when l = 0),
// or -1 when it lies beyond 2^31 - 1.
double znchisqpeak(double a, double h, double l);
// 0; 1 the central term underflows; -1 no convergence within 1000 terms.
int32_t znchisqsum(ZNcChisqSum *s);
