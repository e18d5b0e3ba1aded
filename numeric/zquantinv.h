// Quantiles of the beta, chi-square, F and t distributions.
#pragma once

// x with I_x(a, b) = p: 0, or 1 with *x = -1.
int zbetainv(double p, double a, double b, double *x);
// Chi-square quantile for the lower-tail probability p: 0, or 1 with *x unwritten.
int zchisqinv(double p, double df, double *x);
// F quantile for the upper-tail probability p, or -1 on failure.
double zfinvup(double p, double df1, double df2);
// F quantile for the lower-tail probability p into *x; 1 when that value is negative (failure).
int zfinv(double p, double df1, double df2, double *x);
// Student t quantile for the lower-tail probability p: 0, or 1 on failure.
int ztinv(double p, double df, double *t);
