// Extreme-value (minimum) kernels: S(z) = exp(-e^z). They serve the extreme-value, Weibull and
// exponential models; the sign-reversed pair serves the Gompertz model of PROBIT and
// events/trials responses of the survival procedure.
#pragma once

#include "core/dist/zdistcb.h"

int32_t zevloglik(int32_t code, double *z, double *constants, double *out);
int32_t zevderiv(int32_t code, double *z, double *constants, double *out);
int32_t zevboth(int32_t code, double *z, double *constants, double *out, double *d);
int32_t zevrevloglik(int32_t code, double *z, double *constants, double *out);
int32_t zevrevderiv(int32_t code, double *z, double *constants, double *out);
// Standardized quantile log(-log(1 - p)).
int32_t zquantev(double *out, double p, double *shape);
