// Normal kernels: the standard normal distribution. They serve the normal and lognormal models.
#pragma once

#include "core/dist/zdistcb.h"

int32_t znormloglik(int32_t code, double *z, double *constants, double *out);
int32_t znormderiv(int32_t code, double *z, double *constants, double *out);
int32_t znormboth(int32_t code, double *z, double *constants, double *out, double *d);
// Rows i < N of the likelihood, with the callbacks' codes and standardized values (z0, z1):
// OUT[i] = v and OUT[(1 + j) STRIDE + i] = d_j (j < 5) exactly as the callbacks write them, and
// DONE[i] = 1; DONE[i] = 0 for a row of another code, or one left to the callbacks' other forms
// (narrow or far intervals, arguments beyond 30000).
void znormrows(int n, const int32_t *code, const double *z0, const double *z1, double *out, int stride, uint8_t *done);
// Standardized quantile Phi^-1(p).
int32_t zquantnorm(double *out, double p, double *shape);
