// Beta-function kit: ln B(a, b), the regularized incomplete beta function with the beta density,
// and the beta log density.
#pragma once

// ln B(a, b); 99 when a <= 0 or b <= 0.
double zlbeta(double a, double b);
// I_x(a, b) and the density x^(a-1)(1-x)^(b-1)/B(a, b): 0; -1 with I = -1 and density 0 (bad
// arguments, or no convergence where no normal approximation applies); 1 with nothing written
// (a shape above 2147483647).
int zbetainc(double x, double a, double b, double *I, double *density);
// ln of the beta density; 0, or 1 for x outside [0, 1] or a, b <= 0.
int zbetalogpdf(double x, double a, double b, double *out);

// The continued fraction of the incomplete beta function (Abramowitz and Stegun 26.5.9) for
// shapes p, q at y in (0, 1): I_y(p, q) = y E f / p with E the density at y. Stores f and
// returns 1 when it converged within 399 double steps, 0 otherwise (f is then the last value).
int zbetacfrac(double p, double q, double y, double tol, double *f);
