// Normal kernels.
//
// Tails come from the log-scale normal probabilities (znormlogp: log Phi, log(1 - Phi) and
// log phi, by erfc or the Mills ratio), so that neither tail is formed as 1 - Phi. Intervals
// are reflected to the left half, a = -|m|, where Phi keeps its relative accuracy; the two
// log Phi values are shifted by their integer part before exponentiation. For half-widths
// below 1e-5 the interval probability is 2h phi(a) times its Taylor series in h:
//   -log P = a^2/2 + log sqrt(2 pi) - log 2h + h^2 (1 - a^2)/6 + ...
#include "core/zdistnorm.h"

#include <cmath>

#include "numeric/zexpchk.h"
#include "numeric/znormal.h"

namespace {

constexpr double ZNORM_LOGSQRT2PI = 0.9189385332046728;
constexpr double ZNORM_INTMAX = 2147483647.0;
constexpr double ZNORM_TINY = 2.225073858507202e-308;
constexpr double ZNORM_FAILV = 1.3407807929943e154;

}  // namespace

int32_t znormloglik(int32_t code, double *z, double *constants, double *out)
{
  (void)constants;
  double zz = z[0];
  double lcdf, lsf, lpdf;
  switch (code) {
  case ZCENS_EXACT:
    out[0] = zz * zz / 2.0 + ZNORM_LOGSQRT2PI;
    return 0;
  case ZCENS_RIGHT:
  case ZCENS_LEFT:
    if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    out[0] = code == ZCENS_RIGHT ? -lsf : -lcdf;
    return 0;
  case ZCENS_INTERVAL: {
    double a = -std::fabs(zz), h = z[1];
    if (!(a - h < a + h) || !(h > 0.0)) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    if (h >= 1e-5) {
      double lu, ll, dummy;
      if (znormlogp(a + h, &lu, &dummy, &lpdf) != 0 || znormlogp(a - h, &ll, &dummy, &lpdf) != 0) {
        out[0] = ZNORM_FAILV;
        return 1;
      }
      double M = lu > ll ? lu : ll;
      if (std::fabs(M) >= ZNORM_INTMAX) {
        out[0] = ZNORM_FAILV;
        return 1;
      }
      double k = std::trunc(M);
      out[0] = -(std::log(zexpchk(lu - k) - zexpchk(ll - k)) + k);
      return 0;
    }
    if (std::fabs(h * a) > 0.001) {
      out[0] = ZNORM_FAILV;
      return 1;
    }
    double a2 = a * a, h2 = h * h, h4 = h2 * h2;
    out[0] = (a2 / 180.0 + 1.0 / 45.0) * h4 * a2 + (0.5 - h2 / 6.0) * a2 + 0.2257913526447274 -
             std::log(h) + h2 / 6.0 - h4 / 90.0;
    return 0;
  }
  default:
    out[0] = ZNORM_FAILV;
    return 1;
  }
}

// Exact rows, and censored rows whose tail the log-scale probabilities give: one znormlogp
// for both.
int32_t znormboth(int32_t code, double *z, double *constants, double *out, double *d)
{
  (void)constants;
  double zz = z[0];
  if (code == ZCENS_EXACT) {
    out[0] = zz * zz / 2.0 + ZNORM_LOGSQRT2PI;
    d[0] = zz;
    d[1] = 1.0;
    return 0;
  }
  if (code != ZCENS_RIGHT && code != ZCENS_LEFT)
    return -1;
  double lcdf, lsf, lpdf;
  if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0)
    return -1;
  double lt = code == ZCENS_RIGHT ? lsf : lcdf;
  double M = lt > lpdf ? lt : lpdf;
  if (std::fabs(M) >= ZNORM_INTMAX)
    return -1;
  double k = std::trunc(M);
  double r = zexpchk((lpdf - k) - (lt - k));
  out[0] = -lt;
  if (code == ZCENS_RIGHT) {
    d[0] = r;
    d[1] = r * (r - zz);
  } else {
    d[0] = -r;
    d[1] = r * (r + zz);
  }
  return 0;
}

int32_t znormderiv(int32_t code, double *z, double *constants, double *out)
{
  (void)constants;
  double zz = z[0];
  double lcdf, lsf, lpdf;
  switch (code) {
  case ZCENS_EXACT:
    out[0] = zz;
    out[1] = 1.0;
    return 0;
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    // r = phi/S (right) or phi/Phi (left): the hazard of the tail
    if (znormlogp(zz, &lcdf, &lsf, &lpdf) != 0)
      return 1;
    double lt = code == ZCENS_RIGHT ? lsf : lcdf;
    double M = lt > lpdf ? lt : lpdf;
    if (std::fabs(M) >= ZNORM_INTMAX)
      return 1;
    double k = std::trunc(M);
    double r = zexpchk((lpdf - k) - (lt - k));
    if (code == ZCENS_RIGHT) {
      out[0] = r;
      out[1] = r * (r - zz);
    } else {
      out[0] = -r;
      out[1] = r * (r + zz);
    }
    return 0;
  }
  case ZCENS_INTERVAL: {
    double m = zz, h = z[1];
    double a = -std::fabs(m), u = a + h, l = a - h;
    if (!(l < u) || !(h > 0.0))
      return 1;
    if (h >= 1e-5) {
      double lu, ll, pu, pl, dummy;
      if (znormlogp(u, &lu, &dummy, &pu) != 0 || znormlogp(l, &ll, &dummy, &pl) != 0)
        return 1;
      double M = lu > ll ? lu : ll;
      if (std::fabs(M) >= ZNORM_INTMAX)
        return 1;
      double k = std::trunc(M);
      double fu = zexpchk(pu - k), fl = zexpchk(pl - k);
      double P = zexpchk(lu - k) - zexpchk(ll - k);
      if (P * P <= ZNORM_TINY)
        return 1;
      zdistintvlderiv(fu, fl, -u * fu, -l * fl, P, out);
    } else {
      if (std::fabs(h * a) > 0.001)
        return 1;
      double a2 = a * a, h2 = h * h, h3 = h2 * h, h4 = h2 * h2;
      out[0] = ((a2 / 45.0 + 2.0 / 45.0) * h4 - h2 / 3.0) * a + a;
      out[1] = (a2 / 15.0 + 2.0 / 45.0) * h4 + 1.0 - h2 / 3.0;
      out[2] = ((a2 / 45.0 + 4.0 / 45.0) * h3 - h / 3.0) * a2 - 1.0 / h + h / 3.0 - (2.0 / 45.0) * h3;
      out[3] = ((4.0 / 45.0) * a2 + 8.0 / 45.0) * h3 * a - (2.0 / 3.0) * h * a;
      out[4] = ((a2 / 15.0 + 4.0 / 15.0) * a2 - 2.0 / 15.0) * h2 + 1.0 / (h * h) + 1.0 / 3.0 - a2 / 3.0;
    }
    if (m > 0.0)
      zdistintvlmirror(out);
    return 0;
  }
  default:
    return 0;
  }
}

int32_t zquantnorm(double *out, double p, double *shape)
{
  (void)shape;
  out[0] = znorminv(p);
  return 0;
}
