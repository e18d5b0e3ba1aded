// Logistic kernels: F(z) = 1/(1 + e^-z). They serve the logistic and log-logistic models.
#pragma once

#include "core/dist/zdistcb.h"

int32_t zlogisloglik(int32_t code, double *z, double *constants, double *out);
int32_t zlogisderiv(int32_t code, double *z, double *constants, double *out);
// Standardized quantile log(p/(1 - p)).
int32_t zquantlogis(double *out, double p, double *shape);
