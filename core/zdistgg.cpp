// Generalized gamma kernels.
//
// With lambda > 0, Y = k e^(lambda z) is gamma distributed with shape k = 1/lambda^2, so the
// tails of z are incomplete-gamma tails at y = k e^(lambda z): S(z) = Q(k, y), F(z) = P(k, y);
// for lambda < 0 the two exchange. The tails are evaluated on the log scale by continued
// fractions (Legendre's fraction for the upper tail, the Pade-type fraction for the lower tail,
// DLMF 8.9.2), with their derivatives with respect to the shape carried alongside by
// differentiating the three-term recurrences (Moore, Appl. Statist. 31, 1982, AS 187). Shapes
// below 1 just above the mode are evaluated at k + 1 and shifted back by
// P(k, y) = P(k + 1, y) + y^k e^(-y)/Gamma(k + 1).
//
// Derivatives with respect to z and lambda follow by the chain rule through k(lambda) and
// y(lambda, z). With G the tail, L = log G and rho = y dL/dy = +-y e^(K - L) (K the log gamma
// density at y), q = z - 2/lambda, k' = dk/dlambda = -2k/lambda, k'' = 6k/lambda^2:
//   dL/dz      = lambda rho
//   d2L/dz2    = lambda^2 rho (k - y - rho)
//   dL/dl      = L_k k' + rho q
//   d2L/dz dl  = rho (lambda k' (K_k - L_k) + lambda q (k - 1 - y - rho) + lambda z - 1)
//   d2L/dl2    = L_kk k'^2 + 2 rho (K_k - L_k) k' q + rho q^2 (k - 1 - y - rho) + L_k k''
//                + rho (q^2 + 2/lambda^2)
// with K_k = log y - psi(k). Near lambda = 0 (|lambda| <= 1/64) the tails are those of the
// normal deviate u = z + lambda/3 + lambda z^2/6 + lambda^2 z^3/54, F(z) ~ Phi(u).
#include "core/zdistgg.h"

#include <cmath>

#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/znormal.h"
#include "numeric/zexpm1.h"
#include "numeric/zpsi.h"
#include "numeric/zquantinv.h"

namespace {

constexpr double ZGG_SMALL = 0.015625;               // |lambda| of the normal approximation
constexpr double ZGG_HALFMAX = 354.891356446692;
constexpr double ZGG_EXPMAX = 709.782712893384;
constexpr double ZGG_LOGSQRT2PI = 0.9189385332046728;
constexpr double ZGG_BIG = 1.3407807929942596e154;   // rescaling point of the recurrences
constexpr double ZGG_RESCALE = 1.491668147e-154;
constexpr double ZGG_FAILV = 1.3407807929943e154;
constexpr double ZGG_TINY = 2.2250738585072014e-308;
constexpr double ZGG_TINYP = 1.491668147e-153;

// One tail of z: its log and the derivatives of the log with respect to z and lambda.
struct ZGGTail {
  double L, gz, gzz, gl, gzl, gll;
};

// Continued fraction value r and the first and second derivatives of log r with respect to the
// gamma shape. The fraction is b0 + a1/(b1 + a2/(b2 + ...)); upper selects Legendre's fraction
// for the upper tail (value y/C), otherwise the lower-tail fraction (value 1/C). Each counted
// step takes two partial fractions (the even contraction, so the value converges in half the
// steps); up to 100 steps. The value has converged when two successive values differ by at most
// 1e-8 of the current one; it and the shape derivatives are then carried on, within the same
// 100 steps, until they settle to 1e-14 and 1e-13, so that the likelihood is smooth to the
// resolution of the optimiser's line search and the shape derivatives survive the chain rule
// through k = 1/lambda^2, which multiplies their errors by up to 4/lambda^4 (3e8 near
// lambda = 1/64). Returns 0, or 1 when the value does not converge.
int zggamfrac(int upper, double a, double y, int deriv, double *lr, double *l1, double *l2)
{
  // P/Q: numerators and denominators of the convergents, with their shape derivatives.
  double P2 = 1.0, Q2 = 0.0, dP2 = 0.0, dQ2 = 0.0, eP2 = 0.0, eQ2 = 0.0;
  double P1 = upper ? y + 1.0 - a : 1.0, Q1 = 1.0;
  double dP1 = upper ? -1.0 : 0.0, dQ1 = 0.0, eP1 = 0.0, eQ1 = 0.0;
  double r = Q1 / P1, d1 = 0.0, d2 = 0.0;
  int valok = 0;
  for (int step = 1; step <= 100; step++) {
    for (int half = 0; half < 2; half++) {
      int n = 2 * step - 1 + half;
      double an, bn, dan, dbn;
      if (upper) {
        an = n * (a - n);
        dan = n;
        bn = y + 2.0 * n + 1.0 - a;
        dbn = -1.0;
      } else {
        bn = a + n;
        dbn = 1.0;
        if (n == 1) {
          an = -y;
          dan = 0.0;
        } else if (n % 2 == 0) {
          an = (n / 2) * y;
          dan = 0.0;
        } else {
          an = -(a + (n - 1) / 2) * y;
          dan = -y;
        }
      }
      double P = bn * P1 + an * P2, Q = bn * Q1 + an * Q2;
      double dP = dbn * P1 + bn * dP1 + dan * P2 + an * dP2;
      double dQ = dbn * Q1 + bn * dQ1 + dan * Q2 + an * dQ2;
      double eP = 2.0 * dbn * dP1 + bn * eP1 + 2.0 * dan * dP2 + an * eP2;
      double eQ = 2.0 * dbn * dQ1 + bn * eQ1 + 2.0 * dan * dQ2 + an * eQ2;
      P2 = P1, Q2 = Q1, dP2 = dP1, dQ2 = dQ1, eP2 = eP1, eQ2 = eQ1;
      P1 = P, Q1 = Q, dP1 = dP, dQ1 = dQ, eP1 = eP, eQ1 = eQ;
      double big = std::fabs(P1) > std::fabs(Q1) ? std::fabs(P1) : std::fabs(Q1);
      if (big > ZGG_BIG) {
        double *v[12] = {&P1, &Q1, &dP1, &dQ1, &eP1, &eQ1, &P2, &Q2, &dP2, &dQ2, &eP2, &eQ2};
        for (double *p : v)
          *p *= ZGG_RESCALE;
      }
    }
    double rn = Q1 / P1;
    if (!valok && std::fabs(rn - r) <= 1e-8 * std::fabs(rn))
      valok = 1;
    int done = valok && std::fabs(rn - r) <= 1e-14 * std::fabs(rn);
    if (deriv) {
      double qp = dP1 / P1, qq = dQ1 / Q1;
      double n1 = qq - qp, n2 = eQ1 / Q1 - qq * qq - eP1 / P1 + qp * qp;
      done = done && std::fabs(n1 - d1) <= 1e-13 * std::fabs(n1) &&
             std::fabs(n2 - d2) <= 1e-13 * std::fabs(n2);
      d1 = n1;
      d2 = n2;
    }
    r = rn;
    if (done)
      break;
  }
  if (!valok || !(r > 0.0))
    return 1;
  *lr = std::log(r) + (upper ? std::log(y) : 0.0);
  *l1 = d1;
  *l2 = d2;
  return 0;
}

// Normal deviate of the approximation and its derivatives: u, du/dz, d2u/dz2, du/dl, d2u/dz dl,
// d2u/dl2.
void zggamdev(double z, double lam, double *u)
{
  double x = lam * z;
  u[0] = lam / 3.0 + z + z * x * (x / 9.0 + 1.0) / 6.0;
  u[1] = (x / 6.0 + 1.0) * x / 3.0 + 1.0;
  u[2] = lam * (x / 3.0 + 1.0) / 3.0;
  u[3] = 1.0 / 3.0 + z * z / 6.0 + x * z * z / 27.0;
  u[4] = z / 3.0 + x * z / 9.0;
  u[5] = z * z * z / 27.0;
}

// Approximate tail of z (right when right is set): log Phi(-+u) and the log-derivatives.
// Returns 0, or 1 when the normal log-probabilities fail.
int zggamapprox(double z, double lam, int right, ZGGTail *t, double *logdens)
{
  double u[6], lcdf, lsf, lpdf;
  zggamdev(z, lam, u);
  if (znormlogp(u[0], &lcdf, &lsf, &lpdf) != 0)
    return 1;
  double s = right ? -1.0 : 1.0;
  t->L = right ? lsf : lcdf;
  *logdens = lpdf;
  double r = zexpchk(lpdf - t->L);            // phi(u)/Phi(s u)
  double c = u[0] + s * r;
  // d log Phi(s u) = s r du;  d2 = s r (d2u - du du (u + s r))
  t->gz = s * r * u[1];
  t->gzz = s * r * (u[2] - u[1] * u[1] * c);
  t->gl = s * r * u[3];
  t->gzl = s * r * (u[4] - u[1] * u[3] * c);
  t->gll = s * r * (u[5] - u[3] * u[3] * c);
  return 0;
}

// The tail of z that is wanted (right or left), from zggamcdf, with its log-derivatives when
// deriv is set. Returns 0, or 1 on failure.
int zggamtail(double z, double *c, int right, int deriv, ZGGTail *t)
{
  double lam = c[0];
  if (std::fabs(lam) <= ZGG_SMALL) {
    double ld;
    return zggamapprox(z, lam, right, t, &ld);
  }
  double res[4] = {0.0, 0.0, 0.0, 0.0};
  int idx = zggamcdf(z, c, deriv, 0, res);
  if (idx < 0)
    return 1;
  double a = c[1], K = res[0], L = res[1], La = res[2], Laa = res[3];
  int isright = (idx == 1) == (lam < 0.0);
  double sy = idx == 1 ? 1.0 : -1.0;            // sign of dL/dy
  if (isright != right) {
    double e = zexpchk(L);
    if (1.0 - e < ZGG_TINY)
      return 1;
    double q = e / (1.0 - e);
    L = zlog1p(-e);
    Laa = -q * (La * La / (1.0 - e) + Laa);
    La = -q * La;
    sy = -sy;
  }
  t->L = L;
  if (!deriv)
    return 0;
  double x = lam * z;
  double y = a * zexpchk(x);
  double rho = sy * zexpchk(K - L + std::log(y));
  double kp = -2.0 * a / lam, kpp = 6.0 * a / (lam * lam);
  double q = z - 2.0 / lam;
  double Ka = std::log(y) - c[3];
  double w = a - 1.0 - y - rho;
  t->gz = lam * rho;
  t->gzz = lam * lam * rho * (a - y - rho);
  t->gl = La * kp + rho * q;
  t->gzl = rho * (lam * kp * (Ka - La) + lam * q * w + x - 1.0);
  t->gll = Laa * kp * kp + 2.0 * rho * (Ka - La) * kp * q + rho * q * q * w + La * kpp +
           rho * (q * q + 2.0 / (lam * lam));
  return 0;
}

}  // namespace

int32_t zggamprep(double *shape, double *c)
{
  double lam = shape[0];
  c[0] = lam;
  if (std::fabs(lam) <= ZGG_SMALL)
    return 0;
  double l2 = lam * lam, k = 1.0 / l2;
  int32_t err = 0;
  c[1] = k;
  c[2] = zlgamma(k);
  zdigamma(k, &c[3]);
  c[4] = ztrigamma(k, &err);
  // log Gamma(k) + k + (1/2 - k) log k is the Stirling remainder plus log sqrt(2 pi); from
  // k = 15 on (where the remainder's series holds) it is taken directly so that the large
  // terms do not cancel.
  if (k >= 15.0)
    c[5] = zstirling(k) + ZGG_LOGSQRT2PI;
  else
    c[5] = c[2] + k + (0.5 - k) * std::log(k);
  // c6 = (psi(k) - log k + 1/(2k)) (-2k/lambda) and c7 = -3 c6/lambda + (2k/lambda)^2 s2 with
  // s2 = psi'(k) - 1/k - 1/(2k^2); both brackets are O(1/k^2) differences of O(1/k) terms, so
  // from k = 15 on they are summed from their asymptotic series (Bernoulli numbers).
  double s1, s2;
  if (k >= 15.0) {
    double v = 1.0 / (k * k);
    s1 = -v * (1.0 / 12.0 - v * (1.0 / 120.0 - v * (1.0 / 252.0 - v * (1.0 / 240.0 - v / 132.0))));
    s2 = v / k * (1.0 / 6.0 - v * (1.0 / 30.0 - v * (1.0 / 42.0 - v * (1.0 / 30.0 - v * 5.0 / 66.0))));
  } else {
    s1 = c[3] + l2 / 2.0 - std::log(k);
    s2 = c[4] - l2 * (l2 / 2.0 + 1.0);
  }
  c[6] = s1 * (-2.0 * k / lam);
  double t = 2.0 * k / lam;
  c[7] = -3.0 * c[6] / lam + t * t * s2;
  return 0;
}

int32_t zggamcdf(double x, double *c, int32_t deriv, int32_t approx, double result[4])
{
  double lam = c[0];
  result[0] = result[1] = result[2] = result[3] = 0.0;
  if (approx) {
    double u[6];
    zggamdev(x, lam, u);
    int right = u[0] > 0.0;
    ZGGTail t;
    if (zggamapprox(x, lam, right, &t, &result[0]) != 0)
      return -1;
    result[1] = t.L;
    if (deriv) {
      result[2] = t.gl;
      result[3] = t.gll;
    }
    // index of the Y-tail: the right tail of z is the upper tail for lambda >= 0
    return (right != 0) == (lam < 0.0) ? 1 : 0;
  }
  double a = c[1];
  if (lam * x > ZGG_EXPMAX)
    return -1;
  double y = a * zexpchk(lam * x);
  if (a <= 0.0 || y < 0.0 || !(y <= 1.7976931348623157e308))
    return -1;
  // The upper tail is 1 to working precision for y below 1e-36; the lower tail, which a
  // left-censored value far in the left tail needs, is still taken from its fraction (it is
  // of order y^k and converges at once). Only y = 0 (e^(lambda x) underflowed) is answered by
  // the upper tail alone.
  if (y == 0.0)
    return 0;
  // Shapes below 1 with y in (k + 0.9, k + 1.9] take the lower tail at shape k + 1 and add
  // the term back: P(k, y) = P(k + 1, y) + y^k e^(-y)/Gamma(k + 1). (Above k + 1.9 the upper
  // tail is taken directly: shifting it back, Q(k) = Q(k + 1) - y^k e^(-y)/Gamma(k + 1), would
  // cancel about log10(y/k) digits and fail outright far out.)
  int shifted = a < 1.0 && y > a + 0.9 && y <= a + 1.9;
  double as = shifted ? a + 1.0 : a;
  double ly = std::log(y);
  double K = (as - 1.0) * ly - c[2] - y - (shifted ? std::log(a) : 0.0);
  double Ka = ly - c[3], Kaa = -c[4];
  if (shifted) {
    Ka -= 1.0 / a;
    Kaa += 1.0 / (a * a);
  }
  int upper = !shifted && y > a + 0.9;
  double lr, l1 = 0.0, l2 = 0.0;
  if (zggamfrac(upper, as, y, deriv, &lr, &l1, &l2) != 0)
    return -1;
  double LT = lr + K, T1 = l1 + Ka, T2 = l2 + Kaa;
  if (!upper) {
    LT += ly - std::log(as);
    T1 -= 1.0 / as;
    T2 += 1.0 / (as * as);
  }
  if (shifted) {
    // P(k) = P(k + 1) (1 + e), e = e^(K - log P(k + 1)), K the kernel of shape k + 1
    double e = zexpchk(K - LT);
    double n1 = (T1 + e * Ka) / (1.0 + e);
    double n2 = ((T2 + T1 * T1) + e * (Kaa + Ka * Ka)) / (1.0 + e) - n1 * n1;
    LT += zlog1p(e);
    T1 = n1;
    T2 = n2;
    K = K - ly + std::log(as - 1.0);
  }
  result[0] = K;
  result[1] = LT;
  if (deriv) {
    result[2] = T1;
    result[3] = T2;
  }
  return upper ? 0 : 1;
}

int32_t zggamloglik(int32_t code, double *z, double *c, double *out)
{
  double lam = c[0], zz = z[0];
  int small = std::fabs(lam) <= ZGG_SMALL;
  switch (code) {
  case ZCENS_EXACT: {
    double x = lam * zz;
    if (small) {
      out[0] = lam * lam / 12.0 + ZGG_LOGSQRT2PI + (zz * zz / 2.0) * (1.0 + x * (1.0 + x / 4.0) / 3.0);
      return 0;
    }
    if (x >= ZGG_HALFMAX) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    out[0] = c[5] - (x - zexpm1(x)) * c[1];
    return 0;
  }
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    ZGGTail t;
    if (zggamtail(zz, c, code == ZCENS_RIGHT, 0, &t) != 0) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    out[0] = -t.L;
    return 0;
  }
  case ZCENS_INTERVAL: {
    double m = zz, h = z[1];
    double r1[4], r2[4];
    int i1 = zggamcdf(m - h, c, 0, small, r1);
    int i2 = i1 < 0 ? -1 : zggamcdf(m + h, c, 0, small, r2);
    if (i1 < 0 || i2 < 0) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    if (i1 == i2) {
      double B = r1[1] > r2[1] ? r1[1] : r2[1], A = r1[1] > r2[1] ? r2[1] : r1[1];
      if (A == B) {
        out[0] = ZGG_FAILV;
        return 1;
      }
      out[0] = -(std::log(-zexpm1(A - B)) + B);
      return 0;
    }
    double P = 1.0 - zexpchk(r1[1]) - zexpchk(r2[1]);
    out[0] = -std::log(P > 1.110223024625157e-16 ? P : 1.110223024625157e-16);
    return 0;
  }
  default:
    out[0] = ZGG_FAILV;
    return 1;
  }
}

int32_t zggamderiv(int32_t code, double *z, double *c, double *out)
{
  double lam = c[0], zz = z[0];
  int small = std::fabs(lam) <= ZGG_SMALL;
  for (int i = 0; i < ZDIST_NDERIV; i++)
    out[i] = 0.0;
  switch (code) {
  case ZCENS_EXACT: {
    double x = lam * zz;
    if (small) {
      out[0] = zz * ((x / 6.0 + 0.5) * x + 1.0);
      out[1] = x * (x / 2.0 + 1.0) + 1.0;
      out[5] = lam / 6.0 + zz * zz * zz * (x / 2.0 + 1.0) / 6.0;
      out[6] = (x / 3.0 + 0.5) * zz * zz;
      out[8] = (zz * zz * zz * zz / 2.0 + 1.0) / 6.0;
      return 0;
    }
    if (x >= ZGG_EXPMAX)
      return 1;
    // 1 - e^x and x + 1 - e^x through expm1, so that small x keeps its digits
    double e = zexpchk(x), k = c[1], em = zexpm1(x), r = x - em;
    double d0 = em / lam;
    out[0] = d0;
    out[1] = e;
    if (std::fabs(x) <= 1.0 && k > 16.0) {
      // The shape terms are sums of O(k) terms that cancel to O(1) (the loss grows with k); in
      // powers of x they are
      // d5 = z^3 sum (j+1) x^j/(j+3)! + c6, d6 = z^2 sum (j+1) x^j/(j+2)!,
      // d8 = z^4 sum (j+1)(j+2) x^j/(j+4)! + c7.
      // q2, q3, q4 = x^j/(j+2)!, x^j/(j+3)!, x^j/(j+4)!, summed until q2 (the largest) no
      // longer counts.
      double t5 = 0.0, t6 = 0.0, t8 = 0.0, q2 = 0.5, q3 = 1.0 / 6.0, q4 = 1.0 / 24.0;
      for (int j = 0; j < 40; j++) {
        t5 += (j + 1) * q3;
        t6 += (j + 1) * q2;
        t8 += (j + 1) * (j + 2) * q4;
        if (std::fabs(q2) < 1e-17 * t6)
          break;
        q2 *= x / (j + 3);
        q3 *= x / (j + 4);
        q4 *= x / (j + 5);
      }
      double z2 = zz * zz;
      out[5] = z2 * zz * t5 + c[6];
      out[6] = z2 * t6;
      out[8] = z2 * z2 * t8 + c[7];
      return 0;
    }
    out[5] = 2.0 * k * r / lam + c[6] + zz * k * em;
    out[6] = (zz * e - d0) / lam;
    out[8] = ((e * zz - 4.0 * d0) * zz - 6.0 * k * r) * k + c[7];
    return 0;
  }
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    ZGGTail t;
    if (zggamtail(zz, c, code == ZCENS_RIGHT, 1, &t) != 0)
      return 1;
    out[0] = -t.gz;
    out[1] = -t.gzz;
    out[5] = -t.gl;
    out[6] = -t.gzl;
    out[8] = -t.gll;
    return 0;
  }
  case ZCENS_INTERVAL: {
    // For lambda < 0 the interval is evaluated for (-lambda, -m): f(z; lambda) = f(-z; -lambda).
    double cc[ZDIST_NCONST];
    for (int i = 0; i < ZDIST_NCONST; i++)
      cc[i] = c[i];
    double m = zz, h = z[1], sgn = 1.0;
    if (lam < 0.0) {
      cc[0] = -lam;
      cc[6] = -c[6];
      m = -m;
      sgn = -1.0;
    }
    double ends[2] = {m + h, m - h};
    ZGGTail t[2];
    int right[2];
    for (int i = 0; i < 2; i++) {
      double r[4];
      int idx = zggamcdf(ends[i], cc, 0, small, r);
      if (idx < 0)
        return 1;
      right[i] = idx == 0;         // lambda > 0 here: the upper tail of Y is the right tail of z
      if (zggamtail(ends[i], cc, right[i], 1, &t[i]) != 0)
        return 1;
    }
    // Distribution function terms F, F_z, F_zz, F_l, F_zl, F_ll at both ends, sharing a scale.
    double M = right[0] == right[1] ? (t[0].L > t[1].L ? t[0].L : t[1].L) : 0.0;
    double F[2][6];
    for (int i = 0; i < 2; i++) {
      double G = zexpchk(t[i].L - M);
      double g[6] = {G, G * t[i].gz, G * (t[i].gzz + t[i].gz * t[i].gz), G * t[i].gl,
                     G * (t[i].gzl + t[i].gz * t[i].gl), G * (t[i].gll + t[i].gl * t[i].gl)};
      double s = right[i] ? -1.0 : 1.0;
      for (int j = 0; j < 6; j++)
        F[i][j] = s * g[j];
      if (right[i] && right[0] != right[1])
        F[i][0] += 1.0;
    }
    double P = F[0][0] - F[1][0];
    if (!(P > ZGG_TINYP))
      return 1;
    zdistintvlderiv(F[0][1], F[1][1], F[0][2], F[1][2], P, out);
    double D = F[0][1] - F[1][1], T = F[0][1] + F[1][1], Fl = F[0][3] - F[1][3];
    out[5] = -Fl / P;
    out[6] = -(F[0][4] - F[1][4]) / P + D * Fl / (P * P);
    out[7] = -(F[0][4] + F[1][4]) / P + T * Fl / (P * P);
    out[8] = -(F[0][5] - F[1][5]) / P + Fl * Fl / (P * P);
    if (sgn < 0.0) {
      zdistintvlmirror(out);
      out[5] = -out[5];
      out[7] = -out[7];
    }
    return 0;
  }
  default:
    return 1;
  }
}

int32_t zquantggam(double *out, double p, double *shape)
{
  double lam = shape[0];
  if (std::fabs(lam) <= 0.03125) {
    out[0] = znorminv(p) - lam / 3.0;
    out[1] = -1.0 / 3.0;
    return 0;
  }
  if (lam < 0.0)
    p = 1.0 - p;
  double q[2];
  for (int i = 0; i < 2; i++) {
    double li = i == 0 ? lam - 0.0001 : lam + 0.0001, x;
    int32_t rc = zchisqinv(p, 2.0 / (li * li), &x);
    if (rc != 0)
      return rc;
    if (!(x > 0.0))
      return 1;
    q[i] = (std::log(x / 2.0) + 2.0 * std::log(std::fabs(li))) / li;
  }
  out[0] = (q[0] + q[1]) / 2.0;
  out[1] = (q[1] - q[0]) / 0.0002;
  return 0;
}
