// Checked exponential and power, and log1p: the module's exp, pow and log1p.
//
// zexpchk raises the floating-point overflow exception above 709.78271289339 and is exactly 0
// below -708.3964185. zpowchk gives 0^0 = 1 and 0^y = 0, takes integral exponents up to
// +-2147483647 by binary powering, raises the module's domain exception for a negative base
// with a non-integral exponent or with any exponent beyond +-2147483647, and returns the missing
// value where a non-integral power would overflow. Neither tests its arguments for missing values.
#pragma once

#include <cstdint>

#include "numeric/zconst.h"

double zexpchk(double x);
// zexpchk of X[0..N-1] into OUT, equal to it bit for bit: four at a time with the machine's
// vector unit where all four lie within +-700 (no exception, no scaling out of range), by
// zexpchk itself otherwise.
void zexpchkv(const double *x, double *out, int64_t n);
double zpowchk(double x, double y);
double zlog1p(double x);

// The largest double, returned by zpowchk after it raised an exception.
inline constexpr double ZPOWCHK_HUGE = ZBIG;
