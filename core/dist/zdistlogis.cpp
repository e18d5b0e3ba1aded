// Logistic kernels.
//
// With t = -|z| and L = log(1 + e^t): -log F(z) = L - t for z <= 0 and L for z > 0, the
// survival function mirrored; -log f(z) = (L - t) + L. Everything is written in e^(-|z|) so
// that nothing overflows and neither tail is formed as a difference from 1.
// Intervals are reflected to the left half (a = -|m|, l = a - h < 0): with u = a + h,
//   P = F(u) - F(l) = e^l (e^(2h) - 1) / ((1 + e^u)(1 + e^l))           (u <= 0)
//                   = (1 - e^(-2h)) / ((1 + e^(-u))(1 + e^l))            (u > 0),
// so -log P = log1p(e^(a-h)) - a + log(e^a + e^(-h)) - log(1 - e^(-2h)), the last two terms
// by log-sum-exp and expm1 (no cancellation for narrow intervals or far tails).
#include "core/dist/zdistlogis.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"

namespace {

constexpr double ZLOGIS_TINYP = 1.491668147e-153;

// log(e^a + e^b) without overflow or underflow.
double zlogisaddlog(double a, double b) {
  double hi = a > b ? a : b, lo = a > b ? b : a;
  return hi + zlog1p(zexpchk(lo - hi));
}

// Density and its derivative at x from e = exp(-|x|): f = e/(1 + e)^2, f' = f (1 - 2F(x)).
void zlogisdens(double x, double e, double *f, double *fp) {
  double d = 1.0 + e;
  *f = e / (d * d);
  double r = (1.0 - e) / d;
  *fp = x < 0.0 ? *f * r : -*f * r;
}

}  // namespace

int32_t zlogisloglik(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  double t = -std::fabs(zz);
  double L = zlog1p(zexpchk(t));
  switch (code) {
  case ZCENS_EXACT: out[0] = (L - t) + L; return 0;
  case ZCENS_RIGHT: out[0] = zz > 0.0 ? L - t : L; return 0;
  case ZCENS_LEFT: out[0] = zz <= 0.0 ? L - t : L; return 0;
  case ZCENS_INTERVAL: {
    double a = -std::fabs(zz), h = z[1];
    if (h <= ZTINY) {
      out[0] = ZSQRTBIG;
      return 1;
    }
    out[0] = zlog1p(zexpchk(a - h)) - a + zlogisaddlog(a, -h) - std::log(-zexpm1(-2.0 * h));
    return 0;
  }
  default: return 0;
  }
}

int32_t zlogisderiv(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  switch (code) {
  case ZCENS_EXACT: {
    // d0 = (1 - e^-z)/(1 + e^-z) = 2F - 1, d1 = 2f
    double e = zexpchk(-std::fabs(zz));
    double q = e / ((1.0 + e) * (1.0 + e));
    double d0 = (1.0 - e) / (1.0 + e);
    out[0] = zz < 0.0 ? -d0 : d0;
    out[1] = 2.0 * q;
    return 0;
  }
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    // right: d0 = F, d1 = f; left: d0 = -S, d1 = f
    double e = zexpchk(-std::fabs(zz));
    int32_t s = zz < 0.0 ? ZCENS_LEFT : ZCENS_RIGHT;
    out[1] = e / ((1.0 + e) * (1.0 + e));
    double d0 = code == s ? 1.0 / (1.0 + e) : e / (1.0 + e);
    out[0] = code == ZCENS_LEFT ? -d0 : d0;
    return 0;
  }
  case ZCENS_INTERVAL: {
    // The densities at the ends of the narrowest intervals no longer differ: the density form.
    if (zdisttiny(code, z)) return zdisttinyderiv(zlogisderiv, z, constants, out);
    double m = zz, h = z[1];
    double a = -std::fabs(m), u = a + h, l = a - h;
    double eu = zexpchk(-std::fabs(u)), el = zexpchk(l);
    double P;
    if (u <= 0.0)
      P = el * zexpm1(2.0 * h) / ((1.0 + eu) * (1.0 + el));
    else
      P = -zexpm1(-2.0 * h) / ((1.0 + eu) * (1.0 + el));
    if (std::fabs(P) < ZLOGIS_TINYP) return 1;
    double fu, fpu, fl, fpl;
    zlogisdens(u, eu, &fu, &fpu);
    zlogisdens(l, el, &fl, &fpl);
    zdistintvlderiv(fu, fl, fpu, fpl, P, out);
    if (m > 0.0) zdistintvlmirror(out);
    return 0;
  }
  default: return 0;
  }
}

int32_t zquantlogis(double *out, double p, double *shape) {
  (void)shape;
  out[0] = std::log(p / (1.0 - p));
  return 0;
}
