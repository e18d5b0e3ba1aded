// Extreme-value (minimum) kernels.
//
// With w = e^z: f(z) = exp(z - w), S(z) = exp(-w), F(z) = 1 - exp(-w) = -expm1(-w).
//   -log f = w - z,  -log S = w,  -log F = -log(-expm1(-w)).
// The left tail is taken through expm1 for F <= 1/2 (1 - exp(-w) would lose about -log10(w)
// digits) and through log1p for F > 1/2 (where -log F is small); below z = -21,
// -log F = -z + e^z/2 + ..., taken as -z (the term left out is below 4e-10, a relative 2e-11).
// Intervals: P = S(l) - S(u) = e^(-a)(1 - e^(a-b)) with a = e^l, b = e^u on the right
// half, P = F(u) - F(l) through expm1 on the left half; the narrowest take the density form
// (zdisttiny).
#include "core/dist/zdistev.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"

namespace {

constexpr double ZEV_HALFMAX = 354.891356446692;  // half the exponential overflow limit
constexpr double ZEV_BIGV = ZSQRTBIG;
constexpr double ZEV_HUGEV = 1.7976931348623156e305;
constexpr double ZEV_TINYP = 1.491668147e-153;

}  // namespace

int32_t zevloglik(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  if (zz >= ZEV_HALFMAX) {
    if (code == ZCENS_LEFT) {
      out[0] = 0.0;
      return 0;
    }
    out[0] = ZEV_BIGV;
    return 1;
  }
  switch (code) {
  case ZCENS_EXACT: out[0] = zexpchk(zz) - zz; return 0;
  case ZCENS_RIGHT: out[0] = zexpchk(zz); return 0;
  case ZCENS_LEFT: out[0] = zz < -21.0 ? -zz : -zlog1mexp(-zexpchk(zz)); return 0;
  case ZCENS_INTERVAL: {
    if (zdisttiny(code, z)) return zdisttinyloglik(zevloglik, z, constants, out);
    double m = zz, h = z[1];
    if (h >= ZEXPMAX) {
      out[0] = ZEV_HUGEV;
      return 1;
    }
    double a = zexpchk(m - h);
    if (m > 0.0) {
      if (m + h >= ZEXPMAX) {
        out[0] = ZEV_BIGV;
        return 1;
      }
      double b = zexpchk(m + h);
      if (a - b >= 0.0) {
        out[0] = ZEV_BIGV;
        return 1;
      }
      // P = e^(-a) (1 - e^(a - b))
      out[0] = a - std::log(-zexpm1(a - b));
      return 0;
    }
    if (m + h > ZEXPMAX) {
      out[0] = -zlog1p(zexpm1(-a));
      return 0;
    }
    double A = zexpm1(-a);                // -F(l)
    double B = -zexpm1(-zexpchk(m + h));  // F(u)
    if (B <= 0.0 || A / B <= -0.9999999999999996) {
      out[0] = ZEV_BIGV;
      return 1;
    }
    out[0] = -(zlog1p(A / B) + std::log(B));
    return 0;
  }
  default: out[0] = ZEV_BIGV; return 1;
  }
}

// Exact and right-censored rows below the overflow guard: one w = e^z for both.
int32_t zevboth(int32_t code, double *z, double *constants, double *out, double *d) {
  (void)constants;
  double zz = z[0];
  if (!(zz < ZEV_HALFMAX) || (code != ZCENS_EXACT && code != ZCENS_RIGHT)) return -1;
  double w = zexpchk(zz);
  if (code == ZCENS_EXACT) {
    out[0] = w - zz;
    d[0] = w - 1.0;
    d[1] = w;
  } else {
    out[0] = w;
    d[0] = d[1] = w;
  }
  return 0;
}

int32_t zevderiv(int32_t code, double *z, double *constants, double *out) {
  (void)constants;
  double zz = z[0];
  if (zz >= ZEXPMAX) {
    if (code == ZCENS_LEFT) {
      out[0] = out[1] = 0.0;
      return 0;
    }
    return 1;
  }
  switch (code) {
  case ZCENS_EXACT: {
    double w = zexpchk(zz);
    out[0] = w - 1.0;
    out[1] = w;
    return 0;
  }
  case ZCENS_RIGHT: {
    double w = zexpchk(zz);
    out[0] = out[1] = w;
    return 0;
  }
  case ZCENS_LEFT: {
    // g = -f/F = -exp(z - w)/(1 - e^(-w)); d1 = g (1 - w + g)
    double w = zexpchk(zz), g;
    if (zz > -70.9782712893384)
      g = -zexpchk(zz - w) / -zexpm1(-w);
    else
      g = -zexpchk(-w);
    out[0] = g;
    out[1] = g * (1.0 - w + g);
    return 0;
  }
  case ZCENS_INTERVAL: {
    if (zdisttiny(code, z)) return zdisttinyderiv(zevderiv, z, constants, out);
    double m = zz, h = z[1];
    double u = m + h, l = m - h;
    if (u >= ZEXPMAX) return 1;
    double A = zexpchk(u), B = zexpchk(l);
    double fu = zexpchk(u - A), fl = zexpchk(l - B);
    double fpu = (1.0 - A) * fu, fpl = (1.0 - B) * fl;
    // P = S(l) - S(u) on the right half, F(u) - F(l) through expm1 on the left half
    double P = m > 0.0 ? zexpchk(-B) - zexpchk(-A) : zexpm1(-B) - zexpm1(-A);
    if (std::fabs(P) < ZEV_TINYP) return 1;
    zdistintvlderiv(fu, fl, fpu, fpl, P, out);
    return 0;
  }
  default: return 1;
  }
}

// Sign-reversed extreme value: the kernel at -z with right and left censoring exchanged. Only an
// interval has a second value (its half-width): other rows may hand over z[0] alone.
static int32_t zevrevargs(int32_t code, const double *z, double *zr) {
  zr[0] = -z[0];
  zr[1] = code == ZCENS_INTERVAL ? z[1] : 0.0;
  if (code == ZCENS_RIGHT) return ZCENS_LEFT;
  if (code == ZCENS_LEFT) return ZCENS_RIGHT;
  return code;
}

int32_t zevrevloglik(int32_t code, double *z, double *constants, double *out) {
  double zr[2];
  int32_t c = zevrevargs(code, z, zr);
  return zevloglik(c, zr, constants, out);
}

int32_t zevrevderiv(int32_t code, double *z, double *constants, double *out) {
  double zr[2];
  int32_t c = zevrevargs(code, z, zr);
  int32_t rc = zevderiv(c, zr, constants, out);
  if (code == ZCENS_INTERVAL)
    zdistintvlmirror(out);
  else
    out[0] = -out[0];
  return rc;
}

int32_t zquantev(double *out, double p, double *shape) {
  (void)shape;
  out[0] = std::log(-zlog1p(-p));
  return 0;
}
