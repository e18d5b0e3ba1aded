// Chi-square distribution functions.
#pragma once

#include <cstdint>

// Upper-tail probability of the central chi-square law with df degrees of freedom at x, or the
// missing value when the incomplete gamma function fails.
double zchisqtail(double x, int32_t df);
// Both tails of the noncentral chi-square law: 0 (P lower, Q = 1 - P); 1 invalid arguments or
// failure; -1 no convergence within 1000 terms.
int32_t znchisqcdf(double x, double df, double nc, double *P, double *Q);
