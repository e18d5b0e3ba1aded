// Mills ratio of the standard normal distribution, R(x) = (1 - Phi(x)) / phi(x).
#pragma once

// R(x) into *r; 0 when reliable, 1 when the continued fraction (x >= 5) did not converge
// (*r is then the last convergent).
int zmillsratio(double x, double *r);
