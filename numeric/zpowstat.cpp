// zpowstat: x^y that never raises. Integral exponents with |y ln x| < 72.09 are formed by
// repeated squaring (exact products while they stay below 2^104 in magnitude); every other
// case goes through the checked power after the overflow and underflow tests on y ln|x|.
#include "numeric/zpowstat.h"

#include <cmath>
#include <cstdint>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"

double zpowstat(double x, double y, uint32_t *status) {
  *status = ZPOW_OK;
  if (y > 0.0 && x == 0.0) return 0.0;
  if (y == 1.0) return x;
  if (y <= 0.0 && x == 0.0) {
    *status = ZPOW_POLE;
    return ZMISSING;
  }
  if (y == 0.0) return 1.0;
  const bool negative = x < 0.0;
  const double ax = std::fabs(x);
  const double a = std::fabs(y);
  int32_t n = 0;
  const bool integral = a < 2147483647.0 && a == static_cast<double>(static_cast<int32_t>(a));
  if (integral) n = static_cast<int32_t>(a);
  const bool odd = integral && (n & 1);
  if (integral) {
    if (ax == 1.0) return negative && odd ? -1.0 : 1.0;
  } else {
    if (negative) {
      *status = ZPOW_DOMAIN;
      return ZMISSING;
    }
    if (ax == 1.0) return 1.0;
  }
  if (a >= ZSQRTBIG) {
    if ((ax > 1.0) == (y > 0.0)) {
      *status = ZPOW_OVERFLOW;
      return ZMISSING;
    }
    return 0.0;
  }
  const double t = 1.0000000000000007 * y * std::log(ax);
  if (t >= ZEXPMAX) {
    *status = ZPOW_OVERFLOW;
    return ZMISSING;
  }
  if (t <= ZEXPMIN) return 0.0;
  double r;
  if (integral && std::fabs(t) < 72.0873067782343) {
    double p = ax;
    r = 1.0;
    for (uint32_t m = static_cast<uint32_t>(n);;) {
      if (m & 1u) r *= p;
      m >>= 1;
      if (m == 0) break;
      p *= p;
    }
    if (y < 0.0) r = 1.0 / r;
  } else {
    r = zpowchk(ax, y);
  }
  return negative && odd ? -r : r;
}
