// Normal kernels: the standard normal distribution. They serve the normal and lognormal models.
#pragma once

#include "core/zdistcb.h"

int32_t znormloglik(int32_t code, double *z, double *constants, double *out);
int32_t znormderiv(int32_t code, double *z, double *constants, double *out);
int32_t znormboth(int32_t code, double *z, double *constants, double *out, double *d);
// Standardized quantile Phi^-1(p).
int32_t zquantnorm(double *out, double p, double *shape);
