// Checked exponential, power and log1p (see zexpchk.h).
#include "numeric/zexpchk.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/zfpe.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zvec.h"

namespace {

constexpr double EXP_OVERFLOW = 709.78271289339;
constexpr double EXP_TINY = 2.710505e-20;
constexpr double INV_LN2 = 1.4426950408889634;
constexpr double INT_EXPONENT_MAX = 2147483647.0;   // largest exponent taken as an integer
// Truncation to a 32-bit integer as the processor does it (the integer indefinite for a NaN or
// an out-of-range value, and the invalid flag under the regime), never undefined behaviour.
int32_t ztrunc32(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }

// x^y for x > 0, y not an integer, |y| <= 2147483647. The power comes from the run-time
// library's pow (error below 0.52 ulp, the accuracy of the fdlibm method or better) evaluated
// with every exception masked, so that neither its overflow nor its underflow traps; the
// caller's MXCSR, flags included, is restored afterwards. An overflowing power is the missing
// value; an underflowing one is 0 or a denormal, as in fdlibm.
double zpowcore(double x, double y) {
  if (y == 0.5) return std::sqrt(x);
  uint32_t csr = _mm_getcsr();
  _mm_setcsr(csr | 0x1f80);
  double r = std::pow(x, y);
  _mm_setcsr(csr);
  if (std::isinf(r) && !std::isinf(x)) return ZMISSING;
  return r;
}

// Exponents beyond +-2147483647: through y ln x with the checked exponential.
double zpowbig(double x, double y) {
  if (x < 0.0) {
    zraiseexception(ZEXC_DOMAIN);
    return ZPOWCHK_HUGE;
  }
  double t = y * std::log(x);
  if (t > ZEXPMAX) {
    zraiseexception(ZEXC_FLT_OVERFLOW);
    return ZPOWCHK_HUGE;
  }
  if (t < ZEXPMIN) return 0.0;
  return zexpchk(t);
}

} // namespace

// e^x by argument reduction and a rational approximation (Cody and Waite, Software Manual for
// the Elementary Functions, 1980): x = n ln 2 + g with |g| <= ln 2 / 2, e^g = 1/2 + P/(Q - P)
// scaled by 2, where P = g (p0 + p1 g^2 + p2 g^4) and Q = q0 + q1 g^2 + q2 g^4; the result is
// scaled by 2^(n+1) in the exponent field. The reduction uses one product with ln 2 (no split
// constant), so the error grows with |n|, to about 1e-13 relative near |x| = 700.
double zexpchk(double x) {
  if (x > EXP_OVERFLOW) {
    // When the handler continues, the result is the overflow of the final scaling: +infinity,
    // signalled as a floating-point overflow. (Scaling directly keeps that answer for arguments
    // whose n would not fit 32 bits, and for +infinity.)
    zraiseexception(ZEXC_FLT_OVERFLOW);
    return zldexp(1.0, 2048);
  }
  if (x < ZEXPMIN) return 0.0;
  if (std::fabs(x) < EXP_TINY) return 1.0;
  int32_t n = ztrunc32(std::fabs(x) * INV_LN2 + 0.5);
  if (x < 0.0) n = -n;
  double g = x - n * ZLN2;
  double z = g * g;
  double p = g * ((1.6520330026827912e-5 * z + 0.006943600015117929) * z + 0.25);
  double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  return zldexp(0.5 + p / (q - p), int64_t(n) + 1);
}

// The same steps four lanes at a time. The vector unit's truncation gives the n of ztrunc32
// for |x| <= 700; 2^(n+1) is built in the exponent field and the product with it is exact,
// as the scaling of zldexp is, for a normal result. Built without fused multiply-add, as the
// scalar routine is, so that every rounding is the same.
__attribute__((target_clones("avx2", "default")))
void zexpchkv(const double *x, double *out, int64_t n) {
  typedef double v4d __attribute__((vector_size(32), aligned(8)));
  typedef int32_t v4i __attribute__((vector_size(16), aligned(4)));
  typedef int64_t v4l __attribute__((vector_size(32), aligned(8)));
  int64_t b = 0;
  for (; b + 4 <= n; b += 4) {
    const v4d v = *reinterpret_cast<const v4d *>(x + b);
    const v4d a = v < 0.0 ? -v : v;
    const v4l safe = (a <= 700.0) & (a >= EXP_TINY);
    if (!(safe[0] & safe[1] & safe[2] & safe[3])) {
      for (int l = 0; l < 4; l++) out[b + l] = zexpchk(x[b + l]);
      continue;
    }
    const v4i ni = __builtin_convertvector(a * INV_LN2 + 0.5, v4i);
    v4d nf = __builtin_convertvector(ni, v4d);
    nf = v < 0.0 ? -nf : nf;
    const v4d g = v - nf * ZLN2;
    const v4d z = g * g;
    const v4d p = g * ((1.6520330026827912e-5 * z + 0.006943600015117929) * z + 0.25);
    const v4d q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
    const v4l e = (__builtin_convertvector(nf, v4l) + 1024) << 52;
    v4d scale;
    std::memcpy(&scale, &e, sizeof scale);
    *reinterpret_cast<v4d *>(out + b) = (0.5 + p / (q - p)) * scale;
  }
  for (; b < n; b++) out[b] = zexpchk(x[b]);
}

double zpowchk(double x, double y) {
  if (x == 0.0) return y == 0.0 ? 1.0 : 0.0;
  if (y < -INT_EXPONENT_MAX || y > INT_EXPONENT_MAX) return zpowbig(x, y);
  int32_t n = ztrunc32(y);
  if (y == double(n)) {
    // Binary powering; the sign of a negative base falls out of the products.
    uint32_t m = n < 0 ? uint32_t(-int64_t(n)) : uint32_t(n);
    if (n < 0) x = 1.0 / x;
    double r = 1.0;
    for (;;) {
      if (m & 1u) r *= x;
      m >>= 1;
      if (m == 0) return r;
      x *= x;
    }
  }
  if (x < 0.0) {
    zraiseexception(ZEXC_DOMAIN);
    return ZPOWCHK_HUGE;
  }
  return zpowcore(x, y);
}

// ln(1 + x). Near 0 (|x| <= 1/32) by u = x / (1 + x/2), for which ln(1 + x) = 2 atanh(u/2)
// = u + u^3/12 + u^5/80 + ..., the tail u v (c1 - c2 v)/(1 - d1 v) with v = u^2 a rational
// approximation of that series; elsewhere the run-time logarithm of 1 + x.
double zlog1p(double x) {
  if (!(std::fabs(x) > 0.03125)) {
    double u = x / (1.0 + 0.5 * x);
    double v = u * u;
    return u + u * v * (0.08333333333333427 - 0.0023812878804825234 * v) /
                   (1.0 - 0.178575454351365 * v);
  }
  return std::log(1.0 + x);
}
