// zexpm1: e^x - 1. Near 0 (|x| <= 0.01) the Taylor polynomial to x^6/720, whose truncation
// error x^7/5040 stays below 2e-16 relative there; elsewhere the checked exponential less 1.
#include "numeric/zexpm1.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"

double zexpm1(double x) {
  if (std::fabs(x) > 0.01) return zexpchk(x) - 1.0;
  return x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 *
         (1.0 + x / 6.0)))));
}

double zlog1mexp(double x) { return x >= -ZLN2 ? std::log(-zexpm1(x)) : zlog1p(-zexpchk(x)); }

double zlogcomp(double l) { return zexpchk(l) == 1.0 ? ZLOGZERO : zlog1mexp(l); }
