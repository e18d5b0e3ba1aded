// Real roots of a quadratic and the terms of inverse-prediction (fiducial) limits.
#pragma once

// Roots of a x^2 + b x + c: -1 when a = 0 (roots untouched); 0 real roots, r1 >= r2; 1 complex
// roots, r1 their modulus and r2 the real part over the modulus.
int zquadroots(double a, double b, double c, double *r1, double *r2);
// With V packed n x n, gradient g, point x and index k (x[k] taken as 0): out[0] = x'Vx,
// out[1] = (V x)_k, out[2] = g'x; 1 (nothing computed) when g[k] = 0.
int zfiducterms(const double *v, const double *g, double *x, int n, int k, double *out);
