// Householder reflectors over packed reflector storage.
//
// Reflector k of an n-row problem has n - k elements and starts at n k - k(k-1)/2 of the
// reflector array. The vector acted on is A[(k + i) stride], i = 0..n-k-1.
#pragma once

// Generates reflector k, H = I - v v'/beta, that maps the vector to (-scale sigma, 0, ..., 0) and
// stores that image in A. 0, or 1 when the vector is all zero (beta = 0).
int zhousegen(double *a, double *v, double *beta, int k, int stride, int n);
// Applies reflector k to the vector; 0, or 1 when beta = 0 (nothing done).
int zhouseapply(double *a, const double *v, int k, double beta, int stride, int n);
