// Standard normal distribution: distribution function, error functions, log-probabilities,
// quantile, interval probability and the inverse Gaussian distribution function.
#pragma once

#include "numeric/zconst.h"  // ZLOGZERO, the log of 0 on the library's log scale

double znormcdf(double x);
double zerf(double x);
double zerfc(double x);
// ln Phi(x), ln(1 - Phi(x)), ln phi(x); 0, or 1 when the Mills ratio failed (logpdf written,
// logcdf and logsf left as they were).
int znormlogp(double x, double *logcdf, double *logsf, double *logpdf);
double znorminv(double p);
// Phi(a) - Phi(b); d is the caller's value of a - b.
double znormintvl(double a, double b, double d);
// Inverse Gaussian distribution function, mean 1 and shape lambda.
double zinvgausscdf(double x, double lambda);

