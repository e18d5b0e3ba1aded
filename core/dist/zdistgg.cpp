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
// with K_k = log y - psi(k); k - y - rho, which cancels far out in either tail, comes from the
// evaluation itself (see zggamfrac). These chain-rule terms grow like 1/lambda^4 and cancel, so
// near lambda = 0 (|lambda| <= 1/4, |eta| <= 1.5) the tails come instead from Temme's uniform
// expansion (DLMF 8.12), which with w = z sqrt(2 (e^x - 1 - x))/|x| reads, for either sign of
// lambda,
//   S(z) = Phi(-w) + lambda phi(w) sum_j c_j(lambda w) lambda^(2j)
// and is analytic in lambda; its derivatives are carried by second-order jets in (z, lambda).
// The density is c5 + z^2 h(x)/2 with h(x) = 2 (e^x - 1 - x)/x^2 from its series for small x,
// and c5 from Stirling's series for |lambda| <= 1/64, again analytic through lambda = 0.
// Narrow intervals integrate the density (Gauss-Legendre) rather than differencing two tails.
#include "core/dist/zdistgg.h"

#include <cmath>

#include "core/dist/zdistggtab.h"

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/znormal.h"
#include "numeric/zexpm1.h"
#include "numeric/zpsi.h"
#include "numeric/zquantinv.h"

namespace {

constexpr double ZGG_SMALL = 0.015625;  // |lambda| up to which c0 alone is prepared
constexpr double ZGG_SERIES = 0.25;     // |lambda| of the tails' uniform expansion
constexpr double ZGG_HALFMAX = 354.891356446692;
constexpr double ZGG_BIG = 1.3407807929942596e154;  // rescaling point of the recurrences
constexpr double ZGG_RESCALE = 1.491668147e-154;
constexpr double ZGG_FAILV = ZSQRTBIG;
constexpr double ZGG_TINYP = 1.491668147e-153;

// What a block of rows at one shape shares (zggamtailv): log k and log(k + 1), the series'
// factors 1/(k + n), and the uniform expansion's powers lambda^(2j) with the log of each c_j's
// cut-off (zggtemmesum); each formed as the row-by-row evaluation forms it, so that the values
// are the same.
constexpr int ZGG_INVN = 48;  // factors kept: the series' terms fall fourfold, 1e-17 by n = 29
struct ZGGShape {
  double lk[2];
  double inv[ZGG_INVN];
  double pw[ZGG_TEMMEK];
  double lroom[ZGG_TEMMEK];  // log of the room of c_j, 1 where c_j is dropped whole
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
// lambda = 1/64). The lower tail for y <= (a + 1)/4 is summed instead from its series
// r = sum T_n, T_0 = 1, T_n = T_(n-1) y/(a + n) (terms falling at least fourfold), with
// dT_n/da = -T_n H_n and d2T_n/da2 = T_n (H_n^2 + H2_n), H_n and H2_n the sums of 1/(a + j) and
// 1/(a + j)^2 for j <= n.
// *amy receives a - y - rho, rho = y dlog(tail)/dy, which the tail's second derivative in z
// needs and which cancels far out in either tail when formed from rho: for the lower tail's
// series rho = a/r, so a - rho = a (r - 1)/r with r - 1 summed exactly; for the upper tail
// rho = -1/r, and a - y + 1/r = a + (P - y Q)/Q from the convergents, P - y Q following the
// same recurrence. Returns 0, or 1 when the value does not converge. Without Deriv the value
// alone is carried (the same steps and bits as with it, which only add their own stopping test);
// *l1, *l2 and *amy are then left as they are.
// LY is log y as the caller formed it (the upper tail's value takes it); INV, when given, holds
// 1/(a + n) for the series.
template <bool Deriv>
int zggamfrac(int upper, double a, double y, double ly, double *lr, double *l1, double *l2,
              double *amy, const double *invtab = nullptr) {
  if (!upper && y <= 0.25 * (a + 1.0)) {
    double T = 1.0, H = 0.0, H2 = 0.0, S1 = 0.0, D1 = 0.0, D2 = 0.0;
    for (int n = 1; n < 200; n++) {
      double inv = invtab && n < ZGG_INVN ? invtab[n] : 1.0 / (a + n);
      T *= y * inv;
      S1 += T;
      if constexpr (Deriv) {
        H += inv;
        H2 += inv * inv;
        D1 -= T * H;
        D2 += T * (H * H + H2);
      }
      if (T <= 1e-17 * S1) break;
    }
    *lr = zlog1p(S1);
    if constexpr (Deriv) {
      double r = 1.0 + S1;
      *l1 = D1 / r;
      *l2 = D2 / r - *l1 * *l1;
      *amy = a * S1 / r - y;
    }
    return 0;
  }
  // P/Q: numerators and denominators of the convergents, with their shape derivatives.
  double P2 = 1.0, Q2 = 0.0, dP2 = 0.0, dQ2 = 0.0, eP2 = 0.0, eQ2 = 0.0;
  double P1 = upper ? y + 1.0 - a : 1.0, Q1 = 1.0;
  double dP1 = upper ? -1.0 : 0.0, dQ1 = 0.0, eP1 = 0.0, eQ1 = 0.0;
  double R2 = 1.0, R1 = P1 - y * Q1;  // P - y Q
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
      if constexpr (Deriv) {
        double R = bn * R1 + an * R2;
        double dP = dbn * P1 + bn * dP1 + dan * P2 + an * dP2;
        double dQ = dbn * Q1 + bn * dQ1 + dan * Q2 + an * dQ2;
        double eP = 2.0 * dbn * dP1 + bn * eP1 + 2.0 * dan * dP2 + an * eP2;
        double eQ = 2.0 * dbn * dQ1 + bn * eQ1 + 2.0 * dan * dQ2 + an * eQ2;
        dP2 = dP1, dQ2 = dQ1, eP2 = eP1, eQ2 = eQ1;
        dP1 = dP, dQ1 = dQ, eP1 = eP, eQ1 = eQ;
        R2 = R1, R1 = R;
      }
      double P = bn * P1 + an * P2, Q = bn * Q1 + an * Q2;
      P2 = P1, Q2 = Q1;
      P1 = P, Q1 = Q;
      double big = std::fabs(P1) > std::fabs(Q1) ? std::fabs(P1) : std::fabs(Q1);
      if (big > ZGG_BIG) {
        double *v[14] = {&P1,  &Q1,  &P2,  &Q2,  &dP1, &dQ1, &eP1,
                         &eQ1, &dP2, &dQ2, &eP2, &eQ2, &R1,  &R2};
        for (int i = 0; i < (Deriv ? 14 : 4); i++) *v[i] *= ZGG_RESCALE;
      }
    }
    double rn = Q1 / P1;
    if (!valok && std::fabs(rn - r) <= 1e-8 * std::fabs(rn)) valok = 1;
    int done = valok && std::fabs(rn - r) <= 1e-14 * std::fabs(rn);
    if constexpr (Deriv) {
      double qp = dP1 / P1, qq = dQ1 / Q1;
      double n1 = qq - qp, n2 = eQ1 / Q1 - qq * qq - eP1 / P1 + qp * qp;
      done = done && std::fabs(n1 - d1) <= 1e-13 * std::fabs(n1) &&
             std::fabs(n2 - d2) <= 1e-13 * std::fabs(n2);
      d1 = n1;
      d2 = n2;
    }
    r = rn;
    if (done) break;
  }
  if (!valok || !(r > 0.0)) return 1;
  *lr = std::log(r) + (upper ? ly : 0.0);
  if constexpr (Deriv) {
    *l1 = d1;
    *l2 = d2;
    // lower tail: rho = a/r formed from the value itself
    *amy = upper ? a + R1 / Q1 : a - y - a / r;
  }
  return 0;
}

// Second-order jet in (z, lambda): a value and its first and second partial derivatives.
struct ZGGJet {
  double v, z, l, zz, zl, ll;
};

ZGGJet zggjetmul(const ZGGJet &a, const ZGGJet &b) {
  return {a.v * b.v,
          a.z * b.v + a.v * b.z,
          a.l * b.v + a.v * b.l,
          a.zz * b.v + 2.0 * a.z * b.z + a.v * b.zz,
          a.zl * b.v + a.z * b.l + a.l * b.z + a.v * b.zl,
          a.ll * b.v + 2.0 * a.l * b.l + a.v * b.ll};
}

// f(a) from f, f' and f'' at a.v.
ZGGJet zggjetfun(const ZGGJet &a, double f0, double f1, double f2) {
  return {f0,
          f1 * a.z,
          f1 * a.l,
          f1 * a.zz + f2 * a.z * a.z,
          f1 * a.zl + f2 * a.z * a.l,
          f1 * a.ll + f2 * a.l * a.l};
}

// f(a, b) from f and its partial derivatives f_a, f_b, f_aa, f_ab, f_bb.
ZGGJet zggjetfun2(const ZGGJet &a, const ZGGJet &b, const double *f) {
  return {f[0],
          f[1] * a.z + f[2] * b.z,
          f[1] * a.l + f[2] * b.l,
          f[1] * a.zz + f[2] * b.zz + f[3] * a.z * a.z + 2.0 * f[4] * a.z * b.z + f[5] * b.z * b.z,
          f[1] * a.zl + f[2] * b.zl + f[3] * a.z * a.l + f[4] * (a.z * b.l + a.l * b.z) +
              f[5] * b.z * b.l,
          f[1] * a.ll + f[2] * b.ll + f[3] * a.l * a.l + 2.0 * f[4] * a.l * b.l + f[5] * b.l * b.l};
}

// Coefficients 2/(j+2)! of h(t) = 2 (e^t - 1 - t)/t^2 = sum_j 2 t^j/(j+2)!.
struct ZGGHCoef {
  double a[26];
  constexpr ZGGHCoef() : a() {
    a[0] = 1.0;
    for (int j = 1; j < 26; j++) a[j] = a[j - 1] / (j + 2);
  }
};
constexpr ZGGHCoef ZGG_HCOEF;

// Degree of h's Taylor polynomial for |t| < 2: the first omitted term below 1e-18.
int zgghterms(double t) {
  double at = std::fabs(t);
  return at < 0.125 ? 11 : at < 0.5 ? 16 : at < 1.0 ? 20 : 25;
}

// h(t) with h' and h'' (h(0) = 1), and in h[3] e^t = h + 2t h' + t^2 h''/2: from the Taylor
// series for |t| < 2, with as many terms as |t| needs (the first omitted below 1e-18), where
// that sum loses at most a digit; else from exp, whose value is also e^t itself (the sum of
// the h terms cancels there: far out, e^t below 1e-7 kept only 1e-9 of its value).
void zgghfun(double t, double *h) {
  double at = std::fabs(t);
  if (at < 2.0) {
    int n = zgghterms(at);
    const double *a = ZGG_HCOEF.a;
    double p0 = a[n], p1 = 0.0, p2 = 0.0;
    for (int j = n - 1; j >= 0; j--) {
      p2 = p2 * t + p1;
      p1 = p1 * t + p0;
      p0 = p0 * t + a[j];
    }
    h[0] = p0;
    h[1] = p1;
    h[2] = 2.0 * p2;
    h[3] = p0 + t * (2.0 * p1 + t * p2);
    return;
  }
  double e = zexpchk(t), em = e - 1.0;  // |em| >= 0.86: no digits lost
  h[3] = e;
  h[0] = 2.0 * (em - t) / (t * t);
  h[1] = 2.0 * em / (t * t) - 2.0 * h[0] / t;
  h[2] = 2.0 * e / (t * t) - 4.0 * em / (t * t * t) - 2.0 * h[1] / t + 2.0 * h[0] / (t * t);
}

// c5, c6, c7 of the shape: from the constants, or for |lambda| <= 1/64 (where the preparation
// sets c0 alone) from Stirling's series log Gamma(k) + k + (1/2 - k) log k = log sqrt(2 pi)
// + sum B_2j/(2j (2j-1)) lambda^(2(2j-1)), with its two lambda-derivatives.
void zggamstir(double lam, const double *c, double *s) {
  if (std::fabs(lam) > ZGG_SMALL) {
    s[0] = c[5];
    s[1] = c[6];
    s[2] = c[7];
    return;
  }
  double l2 = lam * lam, l4 = l2 * l2;
  s[0] = ZLNSQRT2PI + l2 * (1.0 / 12.0 - l4 * (1.0 / 360.0 - l4 * (1.0 / 1260.0 - l4 / 1680.0)));
  s[1] = lam * (1.0 / 6.0 - l4 * (6.0 / 360.0 - l4 * (10.0 / 1260.0 - l4 * 14.0 / 1680.0)));
  s[2] = 1.0 / 6.0 - l4 * (30.0 / 360.0 - l4 * (90.0 / 1260.0 - l4 * 182.0 / 1680.0));
}

// Minus the log density, v = c5 + z^2 h(lambda z)/2 (that is c5 + k (e^x - 1 - x)), as a jet.
// Returns 1 when x = lambda z reaches the exponential's overflow threshold.
int zggdens(double z, double lam, const double *c, ZGGJet *v) {
  double x = lam * z;
  if (x >= ZEXPMAX) return 1;
  double h[4], s[3];
  zgghfun(x, h);
  zggamstir(lam, c, s);
  double z2 = z * z;
  v->v = s[0] + z2 * h[0] / 2.0;
  v->z = z * h[0] + z2 * lam * h[1] / 2.0;
  v->zz = h[3];  // e^x
  v->l = s[1] + z2 * z * h[1] / 2.0;
  v->zl = 1.5 * z2 * h[1] + z2 * x * h[2] / 2.0;
  v->ll = s[2] + z2 * z2 * h[2] / 2.0;
  return 0;
}

// B(eta, s) = sum_j c_j(eta) s^j into B[0] and, with Deriv, its partial derivatives B_eta,
// B_s, B_eta,eta, B_eta,s, B_s,s into B[1..5]. Each c_j is cut where its terms, bounded by
// K_j (rho |eta|)^i, fall below 1e-19 of lambda^(2j); the lambda^(2j) that are that small are
// dropped whole. The value is the same without the derivatives.
// The powers s^j and the logs of the rooms 1e-19/(K_j s^j) (1 where the room is 1 or more) of
// a shape, s = lambda^2, into SH.
void zggtemmeprep(double s, ZGGShape *sh) {
  double *pw = sh->pw;
  pw[0] = 1.0;
  for (int j = 1; j < ZGG_TEMMEK; j++) pw[j] = pw[j - 1] * s;
  for (int j = 0; j < ZGG_TEMMEK; j++) {
    double room = 1e-19 / (zggtemmebound[j] * pw[j]);
    sh->lroom[j] = room >= 1.0 ? 1.0 : std::log(room);
  }
}

template <bool Deriv>
void zggtemmesum(double e, const ZGGShape *sh, double *B) {
  const double *pw = sh->pw;
  for (int i = 0; i < 6; i++) B[i] = 0.0;
  double lr = e != 0.0 ? std::log(ZGG_TEMMERHO * std::fabs(e)) : -1e300;
  for (int j = 0; j < ZGG_TEMMEK; j++) {
    const double *a = zggtemme[j];
    if (sh->lroom[j] > 0.0) continue;
    int n = zggtemmelen[j] - 1;
    double need = sh->lroom[j] / lr + 2.0;
    if (need < n) n = need < 2.0 ? 2 : static_cast<int>(need);
    double p0 = a[n], p1 = 0.0, p2 = 0.0;
    for (int i = n - 1; i >= 0; i--) {
      if constexpr (Deriv) {
        p2 = p2 * e + p1;
        p1 = p1 * e + p0;
      }
      p0 = p0 * e + a[i];
    }
    B[0] += pw[j] * p0;
    if constexpr (!Deriv) continue;
    B[1] += pw[j] * p1;
    B[3] += pw[j] * 2.0 * p2;
    if (j >= 1) {
      B[2] += j * pw[j - 1] * p0;
      B[4] += j * pw[j - 1] * p1;
    }
    if (j >= 2) B[5] += j * (j - 1) * pw[j - 2] * p0;
  }
}

// The value of zggseries's log tail alone (the same bits), with the shape's terms in SH
// (zggtemmeprep): *L, or 1 where zggseries fails.
int zggseriesv(double z, double lam, int right, const ZGGShape *sh, double *L) {
  double h[4];
  zgghfun(lam * z, h);
  double sq = std::sqrt(h[0]);
  double w = z * sq, e = lam * w;
  if (!(std::fabs(e) <= ZGG_TEMMEETA)) return 1;
  double B[6];
  zggtemmesum<false>(e, sh, B);
  double sg = right ? 1.0 : -1.0, u = -sg * w;
  double lc, ls, lp;
  if (znormlogp(u, &lc, &ls, &lp) != 0) return 1;
  double X = lam * zexpchk(lp - lc) * B[0], xv = 1.0 + sg * X;
  if (!(xv > 0.0)) return 1;
  *L = lc + zlog1p(sg * X);
  return 0;
}

// Log tail near lambda = 0 by Temme's uniform expansion. With w = z sqrt(h(lambda z)) (so that
// w^2/2 = k (e^x - 1 - x)), eta = lambda w and B = sum c_j(eta) lambda^(2j),
//   S(z) = Phi(-w) + lambda phi(w) B,   F(z) = Phi(w) - lambda phi(w) B
// for either sign of lambda; the tail (right when right is set) is Phi(u) (1 + s lambda r B)
// with u = -+w, s = +-1 and r = phi(u)/Phi(u). The expansion is analytic in lambda, so the
// tail and its derivatives are continuous through lambda = 0. Returns 0, or 1 when |eta| is
// beyond the coefficient table or the normal log-probabilities fail.
int zggseries(double z, double lam, int right, ZGGJet *L, double *logdens) {
  double h[4];
  zgghfun(lam * z, h);
  ZGGJet t = {lam * z, lam, z, 0.0, 1.0, 0.0};
  ZGGJet hj = zggjetfun(t, h[0], h[1], h[2]);
  double sq = std::sqrt(h[0]);
  ZGGJet root = zggjetfun(hj, sq, 0.5 / sq, -0.25 / (sq * h[0]));
  ZGGJet Z = {z, 1.0, 0.0, 0.0, 0.0, 0.0}, Lam = {lam, 0.0, 1.0, 0.0, 0.0, 0.0};
  ZGGJet w = zggjetmul(Z, root);
  ZGGJet eta = zggjetmul(Lam, w);
  double e = eta.v, s = lam * lam;
  if (!(std::fabs(e) <= ZGG_TEMMEETA)) return 1;
  double B[6];
  ZGGShape sh;
  zggtemmeprep(s, &sh);
  zggtemmesum<true>(e, &sh, B);
  ZGGJet S = {s, 0.0, 2.0 * lam, 0.0, 0.0, 2.0};
  ZGGJet Bj = zggjetfun2(eta, S, B);
  double sg = right ? 1.0 : -1.0;
  ZGGJet u = {-sg * w.v, -sg * w.z, -sg * w.l, -sg * w.zz, -sg * w.zl, -sg * w.ll};
  double lc, ls, lp;
  if (znormlogp(u.v, &lc, &ls, &lp) != 0) return 1;
  double r = zexpchk(lp - lc), r1 = -r * (u.v + r), r2 = -r1 * (u.v + r) - r * (1.0 + r1);
  ZGGJet lphi = zggjetfun(u, lc, r, r1);
  ZGGJet X = zggjetmul(zggjetmul(Lam, zggjetfun(u, r, r1, r2)), Bj);
  double xv = 1.0 + sg * X.v;
  if (!(xv > 0.0)) return 1;
  ZGGJet sx = {sg * X.v, sg * X.z, sg * X.l, sg * X.zz, sg * X.zl, sg * X.ll};
  ZGGJet lx = zggjetfun(sx, zlog1p(sx.v), 1.0 / xv, -1.0 / (xv * xv));
  *L = {lphi.v + lx.v,   lphi.z + lx.z,   lphi.l + lx.l,
        lphi.zz + lx.zz, lphi.zl + lx.zl, lphi.ll + lx.ll};
  *logdens = lp;
  return 0;
}

// All the constants of the shape, also for |lambda| <= 1/64 (the exact tails far out).
void zggamconst(double lam, double *c);

int32_t zggamcdfk(double x, double *c, int32_t deriv, double result[4], double *amy,
                  const ZGGShape *sh = nullptr, double ex = -1.0);

// One tail of z with its log-derivatives (all when deriv is set). want: 1 the right tail, 0 the
// left, -1 whichever the evaluation computes directly (the smaller one, roughly); *right gets
// the tail given. Near lambda = 0 (|lambda| <= 1/4, |eta| within the table) Temme's expansion,
// else the incomplete gamma tails of zggamcdf by the chain rule. Returns 0, or 1 on failure.
int zggamtailk(double z, double *c, const ZGGShape *sh, int want, int deriv, ZGGJet *t, int *right);

int zggamtail(double z, double *c, int want, int deriv, ZGGJet *t, int *right) {
  double lam = c[0];
  if (std::fabs(lam) <= ZGG_SERIES) {
    int side = want >= 0 ? want : z > 0.0;
    double ld;
    if (zggseries(z, lam, side, t, &ld) == 0) {
      *right = side;
      return 0;
    }
  }
  double cl[ZDIST_NCONST];
  if (std::fabs(lam) <= ZGG_SMALL) {
    zggamconst(lam, cl);
    c = cl;
  }
  return zggamtailk(z, c, nullptr, want, deriv, t, right);
}

// zggamtail's incomplete gamma tails, with every constant of the shape in C (and a block's
// shared terms in SH when given).
int zggamtailk(double z, double *c, const ZGGShape *sh, int want, int deriv, ZGGJet *t,
               int *right) {
  double lam = c[0];
  double res[4] = {0.0, 0.0, 0.0, 0.0}, amy = 0.0;
  int idx = zggamcdfk(z, c, deriv, res, &amy, sh);
  if (idx < 0) return 1;
  double a = c[1], K = res[0], L = res[1], La = res[2], Laa = res[3];
  int isright = (idx == 1) == (lam < 0.0);
  double sy = idx == 1 ? 1.0 : -1.0;  // sign of dL/dy
  int complemented = 0;
  if (want >= 0 && isright != want) {
    double e = zexpchk(L);
    if (1.0 - e < ZDBLMIN) return 1;
    double q = e / (1.0 - e);
    L = zlog1p(-e);
    Laa = -q * (La * La / (1.0 - e) + Laa);
    La = -q * La;
    sy = -sy;
    isright = want;
    complemented = 1;
  }
  *right = isright;
  t->v = L;
  if (!deriv) return 0;
  double x = lam * z;
  double y = a * zexpchk(x);
  double rho = sy * zexpchk(K - L + std::log(y));
  // a - y - rho as the tail's evaluation gives it (without cancellation) when no complement
  // or shift intervened
  if (complemented || std::isnan(amy)) amy = a - y - rho;
  double kp = -2.0 * a / lam, kpp = 6.0 * a / (lam * lam);
  double q = z - 2.0 / lam;
  double Ka = std::log(y) - c[3];
  double w = amy - 1.0;
  t->z = lam * rho;
  t->zz = lam * lam * rho * amy;
  t->l = La * kp + rho * q;
  t->zl = rho * (lam * kp * (Ka - La) + lam * q * w + x - 1.0);
  t->ll = Laa * kp * kp + 2.0 * rho * (Ka - La) * kp * q + rho * q * q * w + La * kpp +
          rho * (q * q + 2.0 / (lam * lam));
  return 0;
}

// 10-point Gauss-Legendre nodes and weights on [-1, 1] (the positive half).
constexpr double ZGG_GLX[5] = {0.14887433898163121088, 0.4333953941292471908,
                               0.67940956829902440623, 0.86506336668898451073,
                               0.97390652851717172008};
constexpr double ZGG_GLW[5] = {0.29552422471475287017, 0.26926671930999635509, 0.219086362515982044,
                               0.14945134915058059315, 0.066671344308688137594};

// Interval row: v = -log(F(m + h) - F(m - h)) and, with out, d0 to d8. Narrow intervals
// (h (1 + |v_z| + |v_zz|^(1/2)) <= 1/2 at m) integrate the density by 10-point Gauss-Legendre
// (P = h sum w_i f(m + h x_i), all derivatives under the integral), which keeps the relative
// accuracy that the difference of the two tails loses as h -> 0; wider ones take that
// difference, from the tail each end computes directly. Returns 0, or 1 on failure.
int zggaminterval(double m, double h, double *c, double *v, double *out) {
  double lam = c[0];
  ZGGJet dm;
  if (h > 0.0 && zggdens(m, lam, c, &dm) == 0 &&
      h * (1.0 + std::fabs(dm.z) + std::sqrt(std::fabs(dm.zz))) <= 0.5) {
    // Sums h sum w_i (.) at the nodes, relative to f(m): P, P_m, P_mm, P_l, P_ml, P_ll and the
    // parts of the h-derivatives beyond their 1/h terms, A = h sum w x f_z (P_h = P/h + A),
    // B = h sum w x f_zz (P_mh = P_m/h + B), C = h sum w x^2 f_zz (P_hh = 2A/h + C) and
    // D = h sum w x f_zl (P_hl = P_l/h + D). The 1/h terms cancel in the derivatives of
    // -log P, which are therefore formed without them:
    //   v_h = -1/h - A/P, v_mh = -B/P + (P_m/P)(A/P), v_hh = 1/h^2 - C/P + (A/P)^2,
    //   v_hl = -D/P + (A/P)(P_l/P).
    double S[10] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 10; i++) {
      double xi = i < 5 ? -ZGG_GLX[i] : ZGG_GLX[i - 5], wi = ZGG_GLW[i < 5 ? i : i - 5];
      ZGGJet d;
      if (zggdens(m + h * xi, lam, c, &d) != 0) return 1;
      double g = zexpchk(dm.v - d.v);
      double fz = -g * d.z, fzz = g * (d.z * d.z - d.zz), fl = -g * d.l;
      double fzl = g * (d.z * d.l - d.zl), fll = g * (d.l * d.l - d.ll);
      double terms[10] = {g, fz, fzz, fl, fzl, fll, xi * fz, xi * fzz, xi * xi * fzz, xi * fzl};
      for (int j = 0; j < 10; j++) S[j] += wi * terms[j];
    }
    for (double &sj : S) sj *= h;
    const double P = S[0];
    if (!(P > 0.0)) return 1;
    *v = dm.v - std::log(P);
    if (out) {
      double Pm = S[1] / P, Pl = S[3] / P, A = S[6] / P;
      out[0] = -Pm;
      out[1] = -S[2] / P + Pm * Pm;
      out[2] = -1.0 / h - A;
      out[3] = -S[7] / P + Pm * A;
      out[4] = 1.0 / (h * h) - S[8] / P + A * A;
      out[5] = -Pl;
      out[6] = -S[4] / P + Pm * Pl;
      out[7] = -S[9] / P + A * Pl;
      out[8] = -S[5] / P + Pl * Pl;
    }
    return 0;
  }
  double ends[2] = {m + h, m - h};
  ZGGJet t[2];
  int right[2];
  for (int i = 0; i < 2; i++)
    if (zggamtail(ends[i], c, -1, out != nullptr, &t[i], &right[i]) != 0) return 1;
  if (right[0] == right[1]) {
    double B = t[0].v > t[1].v ? t[0].v : t[1].v, A = t[0].v > t[1].v ? t[1].v : t[0].v;
    if (A == B) return 1;
    *v = -(std::log(-zexpm1(A - B)) + B);
  } else {
    double P = 1.0 - zexpchk(t[0].v) - zexpchk(t[1].v);
    *v = -std::log(P > ZEPS ? P : ZEPS);
  }
  if (!out) return 0;
  // Distribution function terms F, F_z, F_zz, F_l, F_zl, F_ll at both ends, sharing a scale.
  double M = right[0] == right[1] ? (t[0].v > t[1].v ? t[0].v : t[1].v) : 0.0;
  double F[2][6];
  for (int i = 0; i < 2; i++) {
    double G = zexpchk(t[i].v - M);
    double g[6] = {G,
                   G * t[i].z,
                   G * (t[i].zz + t[i].z * t[i].z),
                   G * t[i].l,
                   G * (t[i].zl + t[i].z * t[i].l),
                   G * (t[i].ll + t[i].l * t[i].l)};
    double s = right[i] ? -1.0 : 1.0;
    for (int j = 0; j < 6; j++) F[i][j] = s * g[j];
    if (right[i] && right[0] != right[1]) F[i][0] += 1.0;
  }
  double P = F[0][0] - F[1][0];
  if (!(P > ZGG_TINYP)) return 1;
  zdistintvlderiv(F[0][1], F[1][1], F[0][2], F[1][2], P, out);
  double D = F[0][1] - F[1][1], T = F[0][1] + F[1][1], Fl = F[0][3] - F[1][3];
  out[5] = -Fl / P;
  out[6] = -(F[0][4] - F[1][4]) / P + D * Fl / (P * P);
  out[7] = -(F[0][4] + F[1][4]) / P + T * Fl / (P * P);
  out[8] = -(F[0][5] - F[1][5]) / P + Fl * Fl / (P * P);
  return 0;
}

}  // namespace

namespace {

// The parts of the density's constants beyond their leading terms, as functions of k:
//   r(k)   = log Gamma(k) + k + (1/2 - k) log k - log sqrt(2 pi)  (Stirling's remainder),
//   phi(k) = psi(k) - log k + 1/(2k)                              (= r'(k)),
//   chi(k) = psi'(k) - 1/k - 1/(2k^2)                             (= r''(k)).
// Each is O(1/k), O(1/k^2), O(1/k^3) and, formed from its terms, a difference that loses about
// log10(k^2) digits (4 near k = 15). From k = 15 on they are summed from their asymptotic
// series in the Bernoulli numbers, the first term left out below 1e-17 of the constant each
// enters.
// Between 1 and 15 they come down from k + n >= 15 by one-step recurrences whose differences
// are series of one sign in s = 1/(2k + 1) (<= 1/3):
//   r(k) - r(k + 1)     = atanh(s)/s - 1              = sum s^(2m)/(2m + 1),
//   phi(k) - phi(k + 1) = 2 atanh(s) - 2s/(1 - s^2)   = -2 sum (2m/(2m + 1)) s^(2m+1),
//   chi(k) - chi(k + 1) = 1/(2 k^2 (k + 1)^2),
// (m >= 1), so that no digits cancel. Below k = 1 the terms cancel little and are used as
// they stand.
void zggamremainder(double k, double lgk, double psik, double trik, double *r) {
  if (k < 1.0) {
    r[0] = lgk + k + (0.5 - k) * std::log(k) - ZLNSQRT2PI;
    r[1] = psik - std::log(k) + 0.5 / k;
    r[2] = trik - 1.0 / k - 0.5 / (k * k);
    return;
  }
  int n = k < 15.0 ? static_cast<int>(std::ceil(15.0 - k)) : 0;
  double K = k + n, v = 1.0 / (K * K);
  r[0] = zstirling(K);
  r[1] = -v * (1.0 / 12.0 -
               v * (1.0 / 120.0 -
                    v * (1.0 / 252.0 -
                         v * (1.0 / 240.0 -
                              v * (1.0 / 132.0 - v * (691.0 / 32760.0 -
                                                      v * (1.0 / 12.0 - v * 3617.0 / 8160.0)))))));
  r[2] =
      v / K *
      (1.0 / 6.0 -
       v * (1.0 / 30.0 -
            v * (1.0 / 42.0 -
                 v * (1.0 / 30.0 -
                      v * (5.0 / 66.0 -
                           v * (691.0 / 2730.0 -
                                v * (7.0 / 6.0 - v * (3617.0 / 510.0 - v * 43867.0 / 798.0))))))));
  for (int j = n - 1; j >= 0; j--) {
    double kj = k + j, s = 1.0 / (2.0 * kj + 1.0), s2 = s * s;
    double p = s2, e0 = 0.0, e1 = 0.0;
    for (int m = 1; m < 40; m++) {
      double t0 = p / (2 * m + 1);
      e0 += t0;
      e1 += 2 * m * t0;
      if (t0 <= 1e-17 * e0) break;
      p *= s2;
    }
    r[0] += e0;
    r[1] -= 2.0 * s * e1;
    r[2] += 0.5 / (kj * kj * (kj + 1.0) * (kj + 1.0));
  }
}

void zggamconst(double lam, double *c) {
  c[0] = lam;
  double k = 1.0 / (lam * lam);
  int32_t err = 0;
  c[1] = k;
  c[2] = zlgamma(k);
  zdigamma(k, &c[3]);
  c[4] = ztrigamma(k, &err);
  // c5 = log sqrt(2 pi) + r(k); c6 = phi(k) k' and c7 = chi(k) k'^2 + phi(k) k'' with
  // k' = dk/dlambda = -2k/lambda and k'' = 6k/lambda^2.
  double r[3];
  zggamremainder(k, c[2], c[3], c[4], r);
  c[5] = r[0] + ZLNSQRT2PI;
  double kp = -2.0 * k / lam;
  c[6] = r[1] * kp;
  c[7] = r[2] * kp * kp + r[1] * 6.0 * k / (lam * lam);
}

// What zggamcdfk forms of a value before its fraction: y = k e^(lambda x), its log, the tail's
// shape (k, or k + 1 where a shape below 1 is shifted), the log gamma density's kernel K with
// its shape derivatives, and which fraction serves.
struct ZGGTail {
  double y, ly, as, K, Ka, Kaa;
  int shifted, upper;
};

// zggamcdfk's steps before the fraction into *T: 1, or 0 where y = 0 (the upper tail 1, its
// log 0), -1 on failure. SH and EX as zggamcdfk takes them.
int zggamtailpre(double x, const double *c, const ZGGShape *sh, double ex, ZGGTail *t) {
  double lam = c[0];
  double a = c[1];
  if (lam * x > ZEXPMAX) return -1;
  double y = a * (ex >= 0.0 ? ex : zexpchk(lam * x));
  if (a <= 0.0 || y < 0.0 || !(y <= ZBIG)) return -1;
  // The upper tail is 1 to working precision for y below 1e-36; the lower tail, which a
  // left-censored value far in the left tail needs, is still taken from its fraction (it is
  // of order y^k and converges at once). Only y = 0 (e^(lambda x) underflowed) is answered by
  // the upper tail alone.
  if (y == 0.0) return 0;
  // Shapes below 1 with y in (k + 0.9, k + 1.9] take the lower tail at shape k + 1 and add
  // the term back: P(k, y) = P(k + 1, y) + y^k e^(-y)/Gamma(k + 1). (Above k + 1.9 the upper
  // tail is taken directly: shifting it back, Q(k) = Q(k + 1) - y^k e^(-y)/Gamma(k + 1), would
  // cancel about log10(y/k) digits and fail outright far out.)
  t->y = y;
  t->shifted = a < 1.0 && y > a + 0.9 && y <= a + 1.9;
  t->as = t->shifted ? a + 1.0 : a;
  t->ly = std::log(y);
  t->K = (t->as - 1.0) * t->ly - c[2] - y - (t->shifted ? (sh ? sh->lk[0] : std::log(a)) : 0.0);
  t->Ka = t->ly - c[3];
  t->Kaa = -c[4];
  if (t->shifted) {
    t->Ka -= 1.0 / a;
    t->Kaa += 1.0 / (a * a);
  }
  t->upper = !t->shifted && y > a + 0.9;
  return 1;
}

// Whether T's fraction is the lower tail's series (zggamfrac).
bool zggamseries(const ZGGTail &t) { return !t.upper && t.y <= 0.25 * (t.as + 1.0); }

// zggamcdfk's steps after the fraction, whose log value and shape derivatives are LR, L1 and L2:
// its result and return value.
int32_t zggamtailpost(const ZGGTail &t, double lr, double l1, double l2, const ZGGShape *sh,
                      int32_t deriv, double result[4], double *amy) {
  double K = t.K, Ka = t.Ka, Kaa = t.Kaa;
  double LT = lr + K, T1 = l1 + Ka, T2 = l2 + Kaa;
  if (!t.upper) {
    LT += t.ly - (sh ? sh->lk[t.shifted] : std::log(t.as));
    T1 -= 1.0 / t.as;
    T2 += 1.0 / (t.as * t.as);
  }
  if (t.shifted) {
    // P(k) = P(k + 1) (1 + e), e = e^(K - log P(k + 1)), K the kernel of shape k + 1
    double e = zexpchk(K - LT);
    double n1 = (T1 + e * Ka) / (1.0 + e);
    double n2 = ((T2 + T1 * T1) + e * (Kaa + Ka * Ka)) / (1.0 + e) - n1 * n1;
    LT += zlog1p(e);
    T1 = n1;
    T2 = n2;
    if (deriv || !sh) K = K - t.ly + std::log(t.as - 1.0);  // (a block's values need no K)
    *amy = std::nan("");
  }
  result[0] = K;
  result[1] = LT;
  if (deriv) {
    result[2] = T1;
    result[3] = T2;
  }
  return t.upper ? 0 : 1;
}

// zggamcdf without the approximation; *amy = a - y - rho as zggamfrac gives it, or NaN for a
// shifted shape. SH, when given, holds a block's shared terms, and EX, when not negative,
// e^(lambda x) as zexpchk gives it.
int32_t zggamcdfk(double x, double *c, int32_t deriv, double result[4], double *amy,
                  const ZGGShape *sh, double ex) {
  *amy = std::nan("");
  result[0] = result[1] = result[2] = result[3] = 0.0;
  ZGGTail t;
  const int go = zggamtailpre(x, c, sh, ex, &t);
  if (go <= 0) return go;
  double lr, l1 = 0.0, l2 = 0.0;
  const double *inv = sh && !t.shifted ? sh->inv : nullptr;  // (1/(k + n))
  if ((deriv ? zggamfrac<true>(t.upper, t.as, t.y, t.ly, &lr, &l1, &l2, amy, inv)
             : zggamfrac<false>(t.upper, t.as, t.y, t.ly, &lr, &l1, &l2, amy, inv)) != 0)
    return -1;
  return zggamtailpost(t, lr, l1, l2, sh, deriv, result, amy);
}

// zggamfrac's continued fractions, the value alone, of M rows (UPPER, A, Y) eight side by side:
// each lane the scalar steps (the same bits: no fused multiply-add in this file), a lane held
// once its value has settled while the others go on. R receives the value, OK whether it
// converged.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
zggamfracv(int64_t m, const uint8_t *upper, const double *a, const double *y, double *r,
           uint8_t *ok) {
  typedef double v8d __attribute__((vector_size(64)));
  typedef int64_t v8l __attribute__((vector_size(64)));
  const v8d one = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int64_t i0 = 0; i0 < m; i0 += 8) {
    v8d A, Y;
    v8l U;
    for (int l = 0; l < 8; l++) {
      const int64_t i = i0 + l < m ? i0 + l : i0;  // a lane past the rows repeats the first
      A[l] = a[i], Y[l] = y[i], U[l] = upper[i] ? -1 : 0;
    }
    v8d P2 = one, Q2 = one - one, P1 = U ? Y + 1.0 - A : one, Q1 = one;
    v8d R = Q1 / P1;
    v8l valok = U & 0, active = ~valok;
    for (int step = 1; step <= 100; step++) {
      for (int half = 0; half < 2; half++) {
        const int n = 2 * step - 1 + half;
        const double dn = n;
        const v8d anu = dn * (A - dn), bnu = Y + 2.0 * dn + 1.0 - A;
        const v8d bnl = A + dn;
        const v8d anl = n == 1       ? -Y
                        : n % 2 == 0 ? double(n / 2) * Y
                                     : -(A + double((n - 1) / 2)) * Y;
        const v8d an = U ? anu : anl, bn = U ? bnu : bnl;
        const v8d P = bn * P1 + an * P2, Q = bn * Q1 + an * Q2;
        // A lane held keeps its convergents (no step can take them out of range).
        P2 = active ? P1 : P2, Q2 = active ? Q1 : Q2;
        P1 = active ? P : P1, Q1 = active ? Q : Q1;
        const v8d aP = P1 < 0.0 ? -P1 : P1, aQ = Q1 < 0.0 ? -Q1 : Q1;
        const v8d big = aP > aQ ? aP : aQ;
        const v8l resc = active & (big > ZGG_BIG);
        P1 = resc ? P1 * ZGG_RESCALE : P1, Q1 = resc ? Q1 * ZGG_RESCALE : Q1;
        P2 = resc ? P2 * ZGG_RESCALE : P2, Q2 = resc ? Q2 * ZGG_RESCALE : Q2;
      }
      const v8d rn = Q1 / P1, d = rn - R < 0.0 ? R - rn : rn - R, arn = rn < 0.0 ? -rn : rn;
      valok |= active & (d <= 1e-8 * arn);
      const v8l done = valok & (d <= 1e-14 * arn);
      R = active ? rn : R;
      active &= ~done;
      bool any = false;
      for (int l = 0; l < 8; l++) any = any || active[l] != 0;
      if (!any) break;
    }
    for (int l = 0; l < 8 && i0 + l < m; l++) r[i0 + l] = R[l], ok[i0 + l] = valok[l] != 0;
  }
}

}  // namespace

int32_t zggamprep(double *shape, double *c) {
  double lam = shape[0];
  c[0] = lam;
  if (std::fabs(lam) > ZGG_SMALL) zggamconst(lam, c);
  return 0;
}

int32_t zggamcdf(double x, double *c, int32_t deriv, int32_t approx, double result[4]) {
  double lam = c[0];
  result[0] = result[1] = result[2] = result[3] = 0.0;
  if (approx) {
    // the uniform expansion, on the side of x's median; shape derivatives in lambda at fixed x
    int right = x > 0.0;
    ZGGJet t;
    if (zggseries(x, lam, right, &t, &result[0]) != 0) return -1;
    result[1] = t.v;
    if (deriv) {
      result[2] = t.l;
      result[3] = t.ll;
    }
    // index of the Y-tail: the right tail of z is the upper tail for lambda >= 0
    return (right != 0) == (lam < 0.0) ? 1 : 0;
  }
  double cl[ZDIST_NCONST], amy;
  if (std::fabs(lam) <= ZGG_SMALL) {
    zggamconst(lam, cl);
    c = cl;
  }
  return zggamcdfk(x, c, deriv, result, &amy);
}

int32_t zggamloglik(int32_t code, double *z, double *c, double *out) {
  double lam = c[0], zz = z[0];
  switch (code) {
  case ZCENS_EXACT: {
    double x = lam * zz;
    if (x >= ZGG_HALFMAX) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    // c5 + z^2 h(x)/2, the value of zggdens alone
    double s[3], h;
    zggamstir(lam, c, s);
    if (std::fabs(x) < 2.0) {
      const double *a = ZGG_HCOEF.a;
      int n = zgghterms(x);
      h = a[n];
      for (int j = n - 1; j >= 0; j--) h = h * x + a[j];
    } else {
      h = 2.0 * (zexpm1(x) - x) / (x * x);
    }
    out[0] = s[0] + zz * zz * h / 2.0;
    return 0;
  }
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    ZGGJet t;
    int right;
    if (zggamtail(zz, c, code == ZCENS_RIGHT, 0, &t, &right) != 0) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    out[0] = -t.v;
    return 0;
  }
  case ZCENS_INTERVAL:
    if (zggaminterval(zz, z[1], c, out, nullptr) != 0) {
      out[0] = ZGG_FAILV;
      return 1;
    }
    return 0;
  default: out[0] = ZGG_FAILV; return 1;
  }
}

// Exact values a block at a time: the rows with |x| < 2 by h's Taylor polynomial in one loop
// over the rows that vectorises, each row's polynomial of its own degree (its higher terms held
// at 0 until its leading coefficient: the kernel's steps, the same bits), eight rows side by
// side, x clamped to 0 in the other rows, which then go through the kernel's steps with the
// exponentials a chunk at a time.
__attribute__((target_clones("avx512f", "avx2", "default"))) int32_t
zggamexactv(const double *z, const double *c, double *out, int64_t n) {
  const double lam = c[0], *a = ZGG_HCOEF.a;
  double s[3];
  zggamstir(lam, c, s);
  typedef double v4d __attribute__((vector_size(64)));  // eight rows side by side
  const v4d zero = {0, 0, 0, 0, 0, 0, 0, 0};
  // Rows 0-7 and 8-15 of sixteen: two Horner chains at once (each step waits on the last).
  struct Rows {
    v4d zl, xs, terms, h;
  };
  auto setup = [&](int64_t i0, Rows & q, double &top) __attribute__((always_inline)) {
    q.zl = zero;
    for (int l = 0; l < 8 && i0 + l < n; l++) q.zl[l] = z[i0 + l];
    const v4d x = lam * q.zl, ax = x < 0.0 ? -x : x;
    q.xs = ax < 2.0 ? x : zero;
    q.terms = ax < 0.125 ? zero + 11.0
              : ax < 0.5 ? zero + 16.0
              : ax < 1.0 ? zero + 20.0
                         : zero + 25.0;
    for (int l = 0; l < 8; l++) top = q.terms[l] > top ? q.terms[l] : top;
    q.h = zero;
  };
  auto store = [&](int64_t i0, const Rows &q) __attribute__((always_inline)) {
    const v4d v = s[0] + q.zl * q.zl * q.h / 2.0;
    for (int l = 0; l < 8 && i0 + l < n; l++) out[i0 + l] = v[l];
  };
  for (int64_t i0 = 0; i0 < n; i0 += 16) {
    Rows p, q;
    double top = 0.0;  // the highest degree among the rows (above it every row holds 0)
    setup(i0, p, top);
    setup(i0 + 8, q, top);
    v4d hp = zero, hq = zero;
    for (int j = int(top); j >= 0; j--) {
      hp = double(j) > p.terms ? zero : hp * p.xs + a[j];
      hq = double(j) > q.terms ? zero : hq * q.xs + a[j];
    }
    p.h = hp, q.h = hq;
    store(i0, p);
    store(i0 + 8, q);
  }
  // The rows beyond: h = 2 (e^x - 1 - x)/x^2 with e^x from zexpchkv (zexpchk's value, as
  // zexpm1 takes it for |x| > 0.01), a chunk at a time; x at or past the kernel's threshold
  // (or not a number) through the kernel, which fails it.
  int32_t failed = 0;
  constexpr int64_t chunk = 64;
  double xv[chunk], ev[chunk];
  int64_t at[chunk];
  for (int64_t i0 = 0; i0 < n; i0 += chunk) {
    const int64_t len = n - i0 < chunk ? n - i0 : chunk;
    int64_t m = 0;
    for (int64_t i = i0; i < i0 + len; i++) {
      const double x = lam * z[i];
      if (std::fabs(x) < 2.0) continue;
      if (x < ZGG_HALFMAX) {
        xv[m] = x, at[m++] = i;
        continue;
      }
      double zz[2] = {z[i], 0.0};
      failed |= zggamloglik(ZCENS_EXACT, zz, const_cast<double *>(c), &out[i]);
    }
    zexpchkv(xv, ev, m);
    for (int64_t j = 0; j < m; j++) {
      const double x = xv[j], zz = z[at[j]];
      const double h = 2.0 * ((ev[j] - 1.0) - x) / (x * x);
      out[at[j]] = s[0] + zz * zz * h / 2.0;
    }
  }
  return failed;
}

// Censored values a block at a time: zggamtail's values alone (the same bits as
// zggamloglik's), with what depends on the shape alone (the constants of a shape within 1/64
// of 0, log k and log(k + 1), the series' factors, the uniform expansion's powers) formed once
// for the block rather than once a row, and the exponentials of the incomplete gamma's
// arguments and of the tails it complements four at a time (zexpchkv: zexpchk's values), a
// chunk of rows at a time.
int32_t zggamtailv(const double *z, const uint8_t *right, const double *c, double *out, int64_t n) {
  const double lam = c[0];
  const bool series = std::fabs(lam) <= ZGG_SERIES;
  double cl[ZDIST_NCONST];
  double *cf = const_cast<double *>(c);
  ZGGShape sh;
  if (series) zggtemmeprep(lam * lam, &sh);
  bool ready = false;
  int32_t failed = 0;
  // A row's state: its value in out, the fraction's tail to take, or to complement.
  enum : uint8_t { DONE, FRACTION, COMPLEMENT };
  constexpr int64_t chunk = 64;
  double arg[chunk], ex[chunk];
  uint8_t st[chunk];
  ZGGTail tl[chunk];
  double lr[chunk], fa[chunk], fy[chunk], fr[chunk];
  int64_t fat[chunk];
  uint8_t fu[chunk], fok[chunk];
  int8_t go[chunk];
  for (int64_t i0 = 0; i0 < n; i0 += chunk) {
    const int64_t len = n - i0 < chunk ? n - i0 : chunk;
    const double *zc = z + i0;
    const uint8_t *rc = right + i0;
    double *oc = out + i0;
    int64_t left = 0;
    for (int64_t i = 0; i < len; i++) {
      double L = 0.0;
      st[i] = series && zggseriesv(zc[i], lam, rc[i], &sh, &L) == 0 ? DONE : FRACTION;
      oc[i] = -L;
      left += st[i] == FRACTION;
      // e^(lambda x) where the fraction takes x (beyond ZEXPMAX it fails before)
      arg[i] = st[i] == FRACTION && !(lam * zc[i] > ZEXPMAX) ? lam * zc[i] : 0.0;
    }
    if (left == 0) continue;
    if (!ready) {
      if (std::fabs(lam) <= ZGG_SMALL) {
        zggamconst(lam, cl);
        cf = cl;
      }
      const double a = cf[1];
      sh.lk[0] = std::log(a);
      sh.lk[1] = std::log(a + 1.0);
      for (int j = 1; j < ZGG_INVN; j++) sh.inv[j] = 1.0 / (a + j);
      ready = true;
    }
    zexpchkv(arg, ex, len);
    // Each row's steps before its fraction; the continued fractions eight rows side by side,
    // the series a row at a time; each row's steps after.
    int64_t nf = 0;
    for (int64_t i = 0; i < len; i++) {
      arg[i] = 0.0;
      if (st[i] != FRACTION) continue;
      go[i] = int8_t(zggamtailpre(zc[i], cf, &sh, ex[i], &tl[i]));
      if (go[i] <= 0) continue;
      if (zggamseries(tl[i])) {
        double l1, l2, amy;
        const double *inv = tl[i].shifted ? nullptr : sh.inv;
        zggamfrac<false>(0, tl[i].as, tl[i].y, tl[i].ly, &lr[i], &l1, &l2, &amy, inv);
        continue;
      }
      fat[nf] = i, fa[nf] = tl[i].as, fy[nf] = tl[i].y, fu[nf++] = uint8_t(tl[i].upper);
    }
    zggamfracv(nf, fu, fa, fy, fr, fok);
    for (int64_t j = 0; j < nf; j++) {
      const ZGGTail &t = tl[fat[j]];
      if (!fok[j] || !(fr[j] > 0.0))
        go[fat[j]] = -1;
      else
        lr[fat[j]] = std::log(fr[j]) + (t.upper ? t.ly : 0.0);
    }
    for (int64_t i = 0; i < len; i++) {
      if (st[i] != FRACTION) continue;
      double res[4] = {0.0, 0.0, 0.0, 0.0}, amy;
      const int idx = go[i] <= 0 ? go[i] : zggamtailpost(tl[i], lr[i], 0.0, 0.0, &sh, 0, res, &amy);
      st[i] = DONE;
      if (idx < 0) {
        oc[i] = ZGG_FAILV;
        failed = 1;
        continue;
      }
      oc[i] = -res[1];
      // the tail on the other side: L = log(1 - e^L)
      if (((idx == 1) == (lam < 0.0)) != (rc[i] != 0)) st[i] = COMPLEMENT, arg[i] = res[1];
    }
    zexpchkv(arg, ex, len);
    for (int64_t i = 0; i < len; i++) {
      if (st[i] != COMPLEMENT) continue;
      if (1.0 - ex[i] < ZDBLMIN) {
        oc[i] = ZGG_FAILV;
        failed = 1;
        continue;
      }
      oc[i] = -zlog1p(-ex[i]);
    }
  }
  return failed;
}

int32_t zggamderiv(int32_t code, double *z, double *c, double *out) {
  double lam = c[0], zz = z[0];
  for (int i = 0; i < ZDIST_NDERIV; i++) out[i] = 0.0;
  switch (code) {
  case ZCENS_EXACT: {
    ZGGJet d;
    if (zggdens(zz, lam, c, &d) != 0) return 1;
    out[0] = d.z;
    out[1] = d.zz;
    out[5] = d.l;
    out[6] = d.zl;
    out[8] = d.ll;
    return 0;
  }
  case ZCENS_RIGHT:
  case ZCENS_LEFT: {
    ZGGJet t;
    int right;
    if (zggamtail(zz, c, code == ZCENS_RIGHT, 1, &t, &right) != 0) return 1;
    out[0] = -t.z;
    out[1] = -t.zz;
    out[5] = -t.l;
    out[6] = -t.zl;
    out[8] = -t.ll;
    return 0;
  }
  case ZCENS_INTERVAL: {
    double v;
    return zggaminterval(zz, z[1], c, &v, out) != 0 ? 1 : 0;
  }
  default: return 1;
  }
}

int32_t zquantggam(double *out, double p, double *shape) {
  double lam = shape[0];
  if (std::fabs(lam) <= 0.03125) {
    out[0] = znorminv(p) - lam / 3.0;
    out[1] = -1.0 / 3.0;
    return 0;
  }
  if (lam < 0.0) p = 1.0 - p;
  double q[2];
  for (int i = 0; i < 2; i++) {
    double li = i == 0 ? lam - 0.0001 : lam + 0.0001, x;
    int32_t rc = zchisqinv(p, 2.0 / (li * li), &x);
    if (rc != 0) return rc;
    if (!(x > 0.0)) return 1;
    q[i] = (std::log(x / 2.0) + 2.0 * std::log(std::fabs(li))) / li;
  }
  out[0] = (q[0] + q[1]) / 2.0;
  out[1] = (q[1] - q[0]) / 0.0002;
  return 0;
}
