// Noncentral t distribution, T = (Z + delta)/sqrt(V/nu), Z standard normal, V chi-square(nu).
//
// znctcdf: for t > 0, P(T <= t) = Phi(-delta) + 1/2 sum_j [p_j I_x(j + 1/2, nu/2) +
// q_j I_x(j + 1, nu/2)] with x = t^2/(t^2 + nu), p_j = e^-l l^j/j!, q_j = delta/sqrt 2 e^-l
// l^j/Gamma(j + 3/2), l = delta^2/2 (Lenth, Applied Statistics AS 243, 1989), each series summed
// outward from its largest weight as the base I_x times the total weight plus the weighted
// differences of I_x from the base, which are sums of beta terms by recurrence. Where the series
// cancels (t < 0 < delta) or needs many terms (|delta| > 20): P(T <= t) = int_0^inf
// Phi(c sqrt x - delta) x^(a-1) e^-x/Gamma(a) dx, a = nu/2, c = t sqrt(2/nu), by the
// trapezoidal engine on a geometric grid.
//
// znctdist works on the log scale throughout: both tails from the same integral with
// ln Phi or ln(1 - Phi) inside (the tail that is small is the one integrated), the density as a
// Poisson mixture of beta densities in y = t^2/(nu + t^2) or by integrating
// phi(c sqrt x - delta) sqrt(x/a) x^(a-1) e^-x/Gamma(a); quantiles by bracketing and secant
// steps on the log-odds from a Cornish-Fisher start.
//
// Where those integrations give up (a peak far narrower than their grid: |delta| large, many
// degrees of freedom, far tails; or nu beyond 2^31) the same integrals run again from the
// integrand's peak with the width there as the first step: the peak u* solves psi'(u) = 0 for
// psi the log integrand in u = ln x, and the width is 1/sqrt(-psi''(u*)), so that the
// trapezoidal sums start resolved (Laplace's centring); they run in w = ln(x/a) (below). The
// gamma factor of the other integrands is taken in Stirling's form near a large shape's mode
// (zgammalogdens). znctcdf hands the tail over to the log-scale integral where its series
// fails (the incomplete beta beyond its shape limit), loses its mass (a base term below the
// smallest double) or its digits (far in the lower tail the series is a small difference of
// terms near the base term), and where its integral gives up; znctinv goes on where its secant
// iteration stops, with regula falsi on ln|t| against the log-odds (heavy tails, where F is
// close to a power of |t|).
#include "numeric/znct.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "numeric/zbeta.h"
#include "numeric/zbetadist.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zgamma.h"
#include "numeric/zgammadist.h"
#include "numeric/zmillsratio.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zquad.h"
#include "numeric/zquantinv.h"
#include "numeric/zroot.h"

namespace {

constexpr double kSmall = ZSQRTEPS;

// e^l, also below the smallest normal double (where zexpchk answers 0): the subnormal it rounds
// to, by one scaling with 2^-64 (0 below about -745).
double expsub(double l) { return l >= ZEXPMIN ? zexpchk(l) : zexpchk(l + 64.0 * ZLN2) * 0x1p-64; }

// A zeroed request for both log tails at t, small degrees of freedom allowed.
ZNctRequest zncttailreq(double t, double df, double delta) {
  ZNctRequest r;
  std::memset(&r, 0, sizeof r);
  r.mode = ZDIST_LOGTAILS;
  r.t = t;
  r.df = df;
  r.delta = delta;
  r.tolerance = ZEPS8;
  r.xfloor = r.steptol = kSmall;
  r.smalldf = 1;
  return r;
}

// The centred integrations run in w = ln(x/a) on the uniform grid, with the integrand formed
// from w itself: with x = a e^w, c sqrt(x) = t e^(w/2) and
//   ln(g_a(x) x) = k0 - a (e^w - 1 - w),  k0 = a ln a - a - ln Gamma(a)
// (= ln sqrt(a/(2 pi)) less the remainder of Stirling's series). Formed through x, a rounding
// of x by one unit moves ln g_a by about sqrt(a) units near the mode, and steps of 1/sqrt(a)
// on the geometric grid carry spacing errors of the order of eps/step: both 3e-11 at
// nu = 3e11. In w neither arises.
struct ZNctW {
  double a, k0, t, delta, sg;  // sg: 1 the lower tail, -1 the upper (tails only)
  ZQuadRequest *q;
};

// e^w - 1 - w, by its series near 0.
double zexpm1mx(double w) {
  if (std::fabs(w) >= 0.5) return zexpm1(w) - w;
  double term = 0.5 * w * w, sum = term;
  for (int k = 3; k < 40 && std::fabs(term) > 1e-17 * std::fabs(sum); ++k) {
    term *= w / k;
    sum += term;
  }
  return sum;
}

// k0 = a ln a - a - ln Gamma(a), in Stirling's form for large a (its series serves from 15 on).
ZNctW zwparams(double a, double t, double delta, double sg) {
  const double k0 =
      a >= 15.0 ? 0.5 * std::log(a) - ZLNSQRT2PI - zstirling(a) : a * std::log(a) - a - zlgamma(a);
  return {a, k0, t, delta, sg, nullptr};
}

// The log-scale protocol of the integrands: raise the value exponent E to v when v exceeds it,
// out = e^(v - E). 0, or 1 when v leaves the 32-bit exponent range.
int zlogvalue(ZQuadRequest *q, double v, double *out) {
  if (!(std::fabs(v) < 2147483647.0)) return 1;
  if (v > q->valueexp) q->valueexp = static_cast<int32_t>(v);
  *out = zexpchk(v - q->valueexp);
  return 0;
}

// Tail integrand in w: g_a(x) x Phi(sg (t e^(w/2) - delta)).
int znctwtail(double w, void *user, double *out) {
  ZNctW *p = static_cast<ZNctW *>(user);
  double lc, ls, lp;
  const int rc = znormlogp(p->sg * (p->t * std::exp(0.5 * w) - p->delta), &lc, &ls, &lp);
  if (rc) return rc;
  return zlogvalue(p->q, p->k0 - p->a * zexpm1mx(w) + lc, out);
}

// Density integrand in w: g_a(x) x sqrt(x/a) phi(t e^(w/2) - delta).
int znctwpdf(double w, void *user, double *out) {
  ZNctW *p = static_cast<ZNctW *>(user);
  const double z = p->t * std::exp(0.5 * w) - p->delta;
  return zlogvalue(p->q, p->k0 - p->a * zexpm1mx(w) + 0.5 * w - ZLNSQRT2PI - 0.5 * z * z, out);
}

// A centred integration: the uniform grid in w from the peak W with the peak's width as the
// first step, on the log scale. 0 with ln of the integral in *out, or 1.
int zquadcentred(ZNctW *p, ZQuadIntegrand f, double w, double width, double tol, int32_t countlimit,
                 double *out) {
  ZQuadRequest q;
  zquadinit(&q, ZQUAD_UNIFORM, 0.0, w, width, 30, tol, f, p);
  q.steprule = ZQUAD_STRICT_STEP;
  q.countlimit = countlimit;
  zquadlog(&q);
  p->q = &q;
  double R = 0.0;
  const int rc = zquadtrap(&q, &R);
  p->q = nullptr;
  if (rc != 0 || !(R > 0.0)) return 1;
  *out = std::log(R) + q.valueexp;
  return 0;
}

// A root of an increasing function f (f(x, &v) -> 0, or 1 on failure) between xmin and xmax:
// a bracket from x0 by doubling steps, then regula falsi with the Illinois halving until the
// bracket is within rtol of max(1, |x|). 0 with *root, or 1.
template <class Fn>
int zincroot(Fn f, double x0, double xmin, double xmax, double rtol, double *root) {
  double v;
  if (f(x0, &v)) return 1;
  double lo = x0, vlo = v, hi = x0, vhi = v;
  for (double step = 1.0; vlo > 0.0 || vhi < 0.0; step *= 2.0) {
    if (step > 4096.0) return 1;
    if (vhi < 0.0) {
      lo = hi;
      vlo = vhi;
      hi = std::fmin(hi + step, xmax);
      if (f(hi, &vhi) || (hi == xmax && vhi < 0.0)) return 1;
    } else {
      hi = lo;
      vhi = vlo;
      lo = std::fmax(lo - step, xmin);
      if (f(lo, &vlo) || (lo == xmin && vlo > 0.0)) return 1;
    }
  }
  int side = 0;
  for (int i = 0; i < 200 && vlo != 0.0 && vhi != 0.0 && hi - lo > rtol * std::fmax(1.0, std::fabs(lo)); ++i) {
    double x = lo + (hi - lo) * vlo / (vlo - vhi);
    if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
    if (f(x, &v)) return 1;
    if (v < 0.0) {
      lo = x;
      vlo = v;
      if (side == -1) vhi *= 0.5;
      side = -1;
    } else {
      hi = x;
      vhi = v;
      if (side == 1) vlo *= 0.5;
      side = 1;
    }
  }
  *root = vlo == 0.0 ? lo : (vhi == 0.0 ? hi : lo + (hi - lo) * vlo / (vlo - vhi));
  return std::isfinite(*root) ? 0 : 1;
}

// Slope and curvature in u = ln x of the tail integrand's logarithm,
//   psi(u) = a u - e^u + ln Phi(z),  z = sg (c e^(u/2) - delta)  (+ constants),
// psi' = a - s^2 + z' m, psi'' = -s^2 + z' m/2 - z'^2 m (z + m), with s = e^(u/2),
// z' = sg c s/2 and m = phi(z)/Phi(z). Below 0, m = 1/R(-z) with R Mills' ratio, and
// m (z + m) = (1 - |z| R)/R^2 (near 1 far out, where z + m would cancel). 0, or 1.
int ztailslope(double u, double a, double c, double delta, double sg, double *d1, double *d2) {
  const double s = std::exp(0.5 * u), z = sg * (c * s - delta), dz = 0.5 * sg * c * s;
  double m, mm;
  if (z < 0.0) {
    double R;
    zmillsratio(-z, &R);
    m = 1.0 / R;
    mm = (1.0 + z * R) / (R * R);
  } else {
    double lc, ls, lp;
    if (znormlogp(z, &lc, &ls, &lp)) return 1;
    m = zexpchk(lp - lc);
    mm = m * (z + m);
  }
  *d1 = a - s * s + dz * m;
  if (d2) *d2 = -s * s + 0.5 * dz * m - dz * dz * mm;
  return std::isfinite(*d1) ? 0 : 1;
}

// The peak u* = ln x* of the tail integrand (sg = 1 the lower tail, -1 the upper) and its
// width 1/sqrt(-psi''(u*)) (at most 1): psi' falls from a > 0 (u -> -inf) to -inf (u -> inf),
// its zero found from u = ln a. 0, or 1.
int ztailpeak(double a, double c, double delta, double sg, double *ustar, double *width) {
  auto fall = [&](double u, double *v) {
    const int rc = ztailslope(u, a, c, delta, sg, v, nullptr);
    *v = -*v;
    return rc;
  };
  double u, d, d2;
  if (zincroot(fall, std::log(a), -1400.0, 709.0, 1e-12, &u) || ztailslope(u, a, c, delta, sg, &d, &d2))
    return 1;
  *ustar = u;
  *width = d2 < 0.0 && std::isfinite(d2) ? std::fmin(1.0, 1.0 / std::sqrt(-d2)) : 1.0;
  return 0;
}

}  // namespace

int znctseries(int32_t k, double t, double df, double delta, double *S, double *T) {
  const double tt = t * t, x = tt / (tt + df), y = df / (tt + df);
  *S = *T = 0.0;
  if (1.0 - x < 1e-15) return 1;
  const double b = 0.5 * df, j = 0.5 * k, lam = 0.5 * delta * delta;
  const int i = k / 2;
  const double f = j - i, a = j + 0.5;
  double lx, ly;
  if (tt <= 0.5 * df) {
    lx = std::log(x);
    ly = zlog1p(-x);
  } else {
    lx = zlog1p(-y);
    ly = std::log(y);
  }
  const double g = a * lx + b * ly - std::log(a) - zlbeta(a, b);
  // A base term below the smallest double leaves every term of the recurrences 0: the series
  // may have lost its mass (status 2, the tail goes over to the integral where it can).
  const int lost = g >= ZEXPMIN ? 0 : 2;
  double I, dens;
  if (zbetainc(x, a, b, &I, &dens) != 0 || I < 0.0) return 1;
  const double w = j * std::log(lam) - lam - zlgamma(j + 1.0);
  if (!(w >= ZEXPMIN)) return 1;
  const double W = 0.5 * zexpchk(w), G = zexpchk(g);
  double Gd = G, Wd = W, Dd = 0.0, Gu = G, Wu = W, Du = 0.0, s = 0.0, thr = 0.0;
  const int bottom = i - 1000 > 0 ? i - 1000 : 0;
  int md = i, mu = i + 1;
  bool down = true, up = true;
  for (;;) {
    double td = 0.0, tu = 0.0;
    if (down && md > bottom) {
      Gd = Gd * ((f + 0.5 + md) / (f - 0.5 + b + md)) / x;
      Wd = Wd * (md + f) / lam;
      Dd += Gd;
      td = Wd * Dd;
      s += td;
      --md;
      if (std::fabs(td) <= thr) down = false;
    } else {
      down = false;
    }
    if (up) {
      if (mu >= i + 1000) return 1;
      Du -= Gu;
      Wu = Wu * lam / (f + mu);
      tu = Wu * Du;
      s += tu;
      Gu = Gu * ((f - 0.5 + b + mu) * x) / (f + 0.5 + mu);
      ++mu;
      if (std::fabs(tu) <= thr) up = false;
    }
    thr = 2e-15 * std::fabs(s);
    if (thr >= std::fabs(td + tu)) break;
  }
  *S = s;
  *T = k % 2 == 0 ? 0.5 * I : 0.5 * zerf(std::fabs(delta) / ZSQRT2) * I;
  return lost;
}

int znctintegrand(double x, void *params, double *out) {
  const ZNctCdfParams *p = static_cast<const ZNctCdfParams *>(params);
  *out = znormcdf(p->c * std::sqrt(x) - p->delta) * zexpchk(p->alm1 * std::log(x) - x - p->lg);
  return 0;
}

namespace {

// The integral form of znctcdf in ordinary scale, P(T <= t) = int Phi(c sqrt x - delta) g_a(x) dx:
// 0, or 1 (no start found, or the quadrature failed).
int znctcdfintegral(double t, double df, double delta, double *v) {
  ZNctCdfParams p{t * ZSQRT2 / std::sqrt(df), delta, 0.5 * df - 1.0, zlgamma(0.5 * df)};
  double start = 0.0;
  for (double xs = 1.0; xs <= 256.0; xs *= 2.0) {
    double g;
    znctintegrand(xs, &p, &g);
    if (g >= 4.0083367200179447e-292) {
      start = xs;
      break;
    }
  }
  // For t far below zero the mass lies at small x, where Phi(c sqrt x - delta) has not yet
  // vanished: search below 1 as well before giving up.
  for (double xs = 0.5; start == 0.0 && xs >= 0x1p-60; xs *= 0.5) {
    double g;
    znctintegrand(xs, &p, &g);
    if (g >= 4.0083367200179447e-292) start = xs;
  }
  if (start == 0.0) return 1;
  ZQuadRequest q;
  zquadinit(&q, ZQUAD_GEOMETRIC, 0.0, start, 1.0, 8, 2e-15, znctintegrand, &p);
  return zquadtrap(&q, v);
}

int znctcdflog(double t, double df, double delta, double *F);

}  // namespace

int znctcdf(double t, double df, double delta, double *F) {
  *F = ZMISSING;
  if (zismissing(delta) || zismissing(df) || !(df > 0.0) || std::isnan(t)) return 1;
  if (t == 0.0) {
    *F = znormcdf(-delta);
    return 0;
  }
  if (std::isinf(t)) {
    *F = t > 0.0 ? 1.0 : 0.0;
    return 0;
  }
  if (delta == 0.0) {
    double I, dens;
    if (zbetainc(df / (df + t * t), 0.5 * df, 0.5, &I, &dens) != 0 || I < 0.0) return 1;
    *F = t < 0.0 ? 0.5 * I : 1.0 - 0.5 * I;
    return 0;
  }
  double v;
  if ((t < 0.0 && delta > 0.0) || std::fabs(delta) > 20.0) {
    if (df < 0.5) return 1;
    if (znctcdfintegral(t, df, delta, &v) != 0 && znctcdflog(t, df, delta, &v) != 0) return 1;
    // The integral stops on a pass that changes it by less than sqrt(2e-15) of its value, which
    // near F = 1 leaves the upper tail's own contribution unresolved (F = 1 - 1.2e-8 came out
    // 2.7e-9 off). There the upper tail is integrated instead, P(T > t) = P(T' <= -t) for T'
    // of noncentrality -delta, to the same tolerance of itself.
    double q;
    if (v > 0.5 && znctcdfintegral(-t, df, -delta, &q) == 0 && q <= 0.5) v = 1.0 - q;
  } else {
    const double n = (delta * delta - 1.0) * 0.55;
    if (n > 2147483647.0) return 1;
    int32_t k = n > 0.0 ? static_cast<int32_t>(n) : 0;
    if (k % 2 == 1) --k;
    double S1, T1, S2, T2;
    const int r1 = znctseries(k, t, df, delta, &S1, &T1), r2 = znctseries(k + 1, t, df, delta, &S2, &T2);
    if (r1 == 1 || r2 == 1) {
      // The incomplete beta's shapes are limited to 2^31 (nu beyond 2^32 fails).
      if (znctcdflog(t, df, delta, &v)) return 1;
    } else {
      const double sum = t * delta > 0.0 ? S1 + S2 + T1 + T2 : S1 - S2 + T1 - T2;
      const double phi = znormcdf(-delta);
      v = t > 0.0 ? phi + sum : phi - sum;
      // Far in the lower tail F is a small difference of terms near the base terms; with x near
      // 1 the incomplete betas lose the digits of 1 - x, and with nu/2 in the tens of millions
      // some of theirs (1e-10 at nu = 2.5e9). More than two digits lost to cancellation, 1 - x
      // below 1e-4, nu above 1e7 or a base term lost below the smallest double go over to the
      // integral (the series' value stays where that fails: the tail beyond the log scale).
      const double scale = phi + std::fabs(S1) + std::fabs(S2) + std::fabs(T1) + std::fabs(T2);
      const bool lostdigits = !(v * 1e2 > scale) || df < 1e-4 * (t * t + df) || df > 1e7;
      double w;
      if ((r1 || r2 || lostdigits) && znctcdflog(t, df, delta, &w) == 0) v = w;
    }
  }
  *F = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  return 0;
}

namespace {

// The secant iteration of znctinv on the log-odds of znctcdf, from its two start points: 0 with
// *t the quantile, or 1 (*t untouched).
int znctinvsecant(double p, double df, double delta, double tc, double *t) {
  double t0, t1;
  if (df > 10.0) {
    t0 = tc + delta;
    t1 = t0 + 0.1;
  } else if (znormcdf(-delta) > p) {
    t0 = -1.0;
    t1 = -1.0 - std::fabs(delta);
  } else {
    t1 = std::fabs(delta) + 1.0;
    t0 = 0.5 * t1;
  }
  if (std::fabs(t1 - t0) < kSmall) t1 = t0 + 0.1;
  double F1, F0;
  if (znctcdf(t1, df, delta, &F1) || F1 < 4.450147717014404e-306) return 1;
  const double tol = 1e-6 * std::fmin(p, 1.0 - p);
  for (int k = 1; k <= 71; ++k) {
    if (znctcdf(t0, df, delta, &F0) || F0 < 4.450147717014404e-306) return 1;
    if (F0 > 0.999999999999) {
      t0 = t0 > 0.0 ? 0.5 * t0 : 2.0 * t0;
    } else {
      const double step = (t1 - t0) * std::log(F0 * (1.0 - p) / (p * (1.0 - F0))) /
                          std::log(F0 * (1.0 - F1) / (F1 * (1.0 - F0)));
      t1 = t0;
      F1 = F0;
      t0 = t0 + step;
    }
    if (std::fabs(F0 - p) <= tol) {
      if (!std::isfinite(t0)) return 1;
      *t = t0;
      return 0;
    }
  }
  return 1;
}

// The quantile on the scale s = ln|t|, t on the side of 0 that P(T <= 0) = Phi(-delta) gives:
// h(s) = sg (lambda(sg e^s) - L), lambda the log-odds of the log-scale service and L that of p,
// rises from below 0 (t -> 0) to +inf; its zero found from s = ln max(1, |delta|) to 1e-12 in s.
// 0 with *t, or 1.
int znctinvlog(double p, double df, double delta, double *t) {
  const double L = std::log(p) - zlog1p(-p), sg = p < znormcdf(-delta) ? -1.0 : 1.0;
  ZNctRequest r = zncttailreq(0.0, df, delta);
  auto h = [&](double s, double *out) {
    r.t = sg * std::exp(s);
    if (znctleval(&r)) return 1;
    *out = sg * (r.logP - r.logQ - L);
    return std::isnan(*out) ? 1 : 0;
  };
  double s;
  if (zincroot(h, std::log(std::fmax(1.0, std::fabs(delta))), -744.0, 709.0, 1e-12, &s)) return 1;
  *t = sg * std::exp(s);
  return 0;
}

// The secant iteration's answer checked on the log scale: its test |F - p| <= 1e-6 min(p, 1 - p)
// is |lambda - L| within about 1e-6 (lambda, L the log-odds of F and p). Near F = 1 the ordinary
// F holds 1 - F to an absolute 1e-16 only, and the test can pass on rounding alone (p = 1 - 1e-9
// with few degrees of freedom stopped 2.4e-5 from the quantile). True when the answer holds.
bool znctinvcheck(double p, double df, double delta, double t) {
  ZNctRequest r = zncttailreq(t, df, delta);
  if (znctleval(&r)) return true;
  const double L = std::log(p) - zlog1p(-p);
  return std::fabs(r.logP - r.logQ - L) <= 2e-6 * std::fmax(1.0, std::fabs(L) * 1e-3);
}

}  // namespace

int znctinv(double p, double df, double delta, double *t) {
  if (ztinv(p, df, t) != 0) return 1;
  if (delta == 0.0) return 0;
  double ts = *t;
  if (znctinvsecant(p, df, delta, *t, &ts) == 0 && znctinvcheck(p, df, delta, ts)) {
    *t = ts;
    return 0;
  }
  // Where the secant iteration gives up (heavy tails: F near a power of |t|, which a secant
  // linear in t approaches slowly), or stops on an F near 1 that holds too few digits of
  // 1 - F for its test, the search on ln|t|.
  double tl;
  if (!(p > 0.0 && p < 1.0) || znctinvlog(p, df, delta, &tl)) return 1;
  *t = tl;
  return 0;
}

// ---- The log-scale service ------------------------------------------------------------------

int znctlintegrand(double x, void *request, double *out) {
  ZNctRequest *r = static_cast<ZNctRequest *>(request);
  ZQuadRequest *q = r->quad;
  q->strictbounds = 0;
  double lcdf, lsf, lpdf;
  const int rc = znormlogp(r->scale * std::sqrt(x) - r->delta, &lcdf, &lsf, &lpdf);
  if (rc) return rc;
  const double v = zgammalogdens(x, r->halfdf) + (r->lower ? lcdf : lsf);
  if (v > q->valueexp) {
    if (std::fabs(v) > 2147483647.0) return 1;
    q->valueexp = static_cast<int32_t>(v);
  }
  *out = zexpchk(v - q->valueexp);
  return 0;
}

namespace {

// znctleval, with APPROX false failing where the integrations fail instead of answering by
// the normal approximation (znctcdf's hand-over wants the integral or nothing).
int zncteval(ZNctRequest *r, bool approx) {
  const double nu = r->df;
  // Beyond 2^31 degrees of freedom (where the integrations below would give up) the centred
  // integration answers.
  if (!(nu > 0.0 && nu < HUGE_VAL) || zismissing(r->t) || zismissing(r->delta)) return 1;
  const bool hugedf = nu > 2147483647.0;
  const double a = 0.5 * nu;
  if (!r->momentsknown) {
    r->momentsknown = 1;
    r->mean = r->sd = ZMISSING;
    if (r->delta == 0.0) {
      r->mean = 0.0;
      if (nu > 2.000000010536712) r->sd = std::sqrt(a / (a - 1.0));
    } else if (nu > 2.000000010536712) {
      r->mean = r->delta * zexpchk(0.5 * std::log(a) + zlgamma(a - 0.5) - zlgamma(a));
      const double var = (a / (a - 1.0)) * (r->delta * r->delta + 1.0) - r->mean * r->mean;
      r->sd = var < ZEPS ? ZMISSING : std::sqrt(var);
    }
  }
  r->tsq = r->t * r->t;
  r->abst = std::fabs(r->t);
  r->ratio = r->tsq / nu;
  r->halfdf = a;
  r->halfdfless1 = a - 1.0;
  double pdf;
  if (r->t == 0.0) return znormlogp(-r->delta, &r->logP, &r->logQ, &pdf);
  if (r->delta == 0.0 && !hugedf) {
    const double q = r->ratio;
    ZBetaRequest b;
    std::memset(&b, 0, sizeof b);
    b.mode = ZDIST_LOGTAILS;
    b.tolerance = r->tolerance;
    double v;
    if (q <= 1.0) {
      b.x = q / (q + 1.0);
      b.a = 0.5;
      b.b = a;
      if (zbetadist(&b)) return 1;
      v = b.logupper;
    } else {
      b.x = 1.0 / (q + 1.0);
      b.a = a;
      b.b = 0.5;
      if (zbetadist(&b)) return 1;
      v = b.logI;
    }
    v -= ZLN2;
    const double other = zlogcomp(v);
    if (r->t >= 0.0) {
      r->logQ = v;
      r->logP = other;
    } else {
      r->logP = v;
      r->logQ = other;
    }
    return 0;
  }
  if (nu < 0.5 && !(r->smalldf && nu > 0.01)) return 1;
  if (r->delta < 0.0) {
    r->delta = -r->delta;
    r->t = -r->t;
    r->reflected = 1;
  }
  const double t = r->t, delta = r->delta;
  r->lower = t < delta ? 1 : 0;
  r->scale = t * ZSQRT2 / std::sqrt(nu);
  r->lghalfdf = zlgamma(a);
  double start, step;
  if (a - 1.0 < 0.5) {
    start = kSmall;
    step = 1.0;
  } else {
    step = zismissing(r->sd) ? 1.0 : 1.0 / std::sqrt(r->sd);
    const double c = r->scale > 1.0 ? r->scale : 1.0;
    start = t * delta >= 0.0 ? (delta / c) * (delta / c) : kSmall;
  }
  ZQuadRequest q;
  zquadinit(&q, ZQUAD_GEOMETRIC, 0.0, start, step, 20, r->tolerance, znctlintegrand, r);
  q.strictbounds = 1;
  q.steprule = ZQUAD_STRICT_STEP;
  q.countlimit = r->countlimit > 0 ? r->countlimit : 0;
  zquadlog(&q);
  q.sumexp = -100000;
  // Where the integrated normal tail has already vanished at the start (c sqrt(x) - delta below
  // -30 for the lower tail, above 30 for the upper), the centre term is 0 and the integral
  // fails; for |t| large and few degrees of freedom the mass lies far closer to 0. Start where
  // c sqrt(x) - delta is about 1 into the tail instead.
  {
    const double g = r->scale * std::sqrt(q.start) - delta;
    if (r->lower ? g < -30.0 : g > 30.0) {
      const double sx = (delta + (r->lower ? 1.0 : -1.0)) / r->scale;
      q.start = sx > 0.0 ? sx * sx : 1.0 / (r->scale * r->scale);
    }
  }
  r->quad = &q;
  double R = 0.0, l = 0.0;
  int rc = hugedf ? 1 : zquadtrap(&q, &R);
  r->quad = nullptr;
  if (rc == 0 && R > 0.0) {
    l = std::log(R) + q.valueexp;
  } else {
    // Started at the integrand's peak with its width as the first step.
    const double sg = r->lower ? 1.0 : -1.0;
    double u, width;
    ZNctW p = zwparams(a, t, delta, sg);
    rc = ztailpeak(a, r->scale, delta, sg, &u, &width);
    if (rc == 0)
      rc = zquadcentred(&p, znctwtail, u - std::log(a), width, r->tolerance,
                        r->countlimit > 0 ? r->countlimit : 0, &l);
    if (l > 0.0) l = 0.0;
  }
  int status = 0;
  if (rc == 0) {
    if (r->lower) {
      r->logP = l;
      r->logQ = zlogcomp(l);
    } else {
      r->logQ = l;
      r->logP = zlogcomp(l);
    }
  } else if (approx) {
    // The normal approximation of the distribution.
    const double z = (t - delta) / std::sqrt(r->tsq / (2.0 * nu) + 1.0);
    status = znormlogp(z, &r->logP, &r->logQ, &pdf);
  } else {
    status = 1;
  }
  if (r->reflected) {
    r->delta = -r->delta;
    r->t = -r->t;
    r->reflected = 0;
    if (status == 0) std::swap(r->logP, r->logQ);
  }
  return status;
}

// P(T <= t) by the log-scale integral (0 < nu, small df allowed): 0, or 1. A lower tail below
// the smallest normal double is the subnormal it rounds to.
int znctcdflog(double t, double df, double delta, double *F) {
  ZNctRequest r = zncttailreq(t, df, delta);
  if (zncteval(&r, false)) return 1;
  *F = r.logP < r.logQ ? expsub(r.logP) : -zexpm1(r.logQ);
  return 0;
}

}  // namespace

int znctleval(ZNctRequest *r) { return zncteval(r, true); }

namespace {

struct ZNctPdfParams {
  double c, delta, a;
  ZQuadRequest *q;
};

}  // namespace

int znctpdfintegrand(double x, void *request, double *out) {
  ZNctPdfParams *p = static_cast<ZNctPdfParams *>(request);
  ZQuadRequest *q = p->q;
  q->strictbounds = 0;
  // (a - 0.5) ln x - x - K with K = ln Gamma(a) + ln sqrt(2 pi) + ln sqrt(a), taken as
  // ln g_a(x) + ln sqrt(x/a) - ln sqrt(2 pi), g_a the gamma density.
  const double z = p->c * std::sqrt(x) - p->delta;
  double v = zgammalogdens(x, p->a) + 0.5 * std::log(x / p->a) - ZLNSQRT2PI - 0.5 * z * z;
  if (q->logscale) {
    if (!(std::fabs(v) < 2147483647.0)) {
      q->failed = 1;
      return 1;
    }
    if (static_cast<int32_t>(v) > q->valueexp) q->valueexp = static_cast<int32_t>(v);
    v -= q->valueexp;
  }
  if (v > ZEXPMAX) {
    q->failed = 1;
    return 1;
  }
  *out = zexpchk(v);
  return 0;
}

int znctlogpdf(double t, double df, double delta, double *out) {
  if (!(df > 0.0) || zismissing(t) || zismissing(delta) || zismissing(df)) return 1;
  if (t == 0.0) {
    *out =
        ((zlgamma(0.5 * df + 0.5) - zlgamma(0.5 * df)) * 2.0 - delta * delta - std::log(ZPI * df)) /
        2.0;
    return 0;
  }
  const double tt = t * t, y = tt / (df + tt), lj = std::log(std::fabs(t) * df / ((df + tt) * (df + tt)));
  if (std::fabs(delta) < 2.0) {
    if (std::fabs(delta) < ZEPS) {
      double lb;
      if (zbetalogpdf(y, 0.5, 0.5 * df, &lb)) return 1;
      *out = lb + lj;
      return 0;
    }
    // sum_i s^i w_i f_B(y; (i + 1)/2, nu/2), w_i the gamma density of shape i/2 + 1 at l.
    const double d2 = delta * delta, lam = 0.5 * d2, s = t * delta > 0.0 ? 1.0 : -1.0;
    const double A = (3.0 - d2 * y) / 2.0, D = A * A - 2.0 + d2 * (df + 1.0) * y;
    int k = D > 0.0 ? static_cast<int>(std::sqrt(D) - A) : 1;
    if (k % 2 == 0) ++k;
    if (k < 2) k = 1;
    auto logterm = [&](int i, double *l) {
      double lw, lb;
      if (zgammalogpdf(lam, 0.5 * i + 1.0, &lw) || zismissing(lw)) return 1;
      if (zbetalogpdf(y, 0.5 * (i + 1), 0.5 * df, &lb) || zismissing(lb)) return 1;
      *l = lw + lb;
      return 0;
    };
    double ref, l0, l1;
    bool ok = logterm(k, &ref) == 0;
    double sum = 0.0;
    // Pairs (i - 1, i) with i odd, downward from k, then upward.
    for (int i = k; ok && i >= 1; i -= 2) {
      if (logterm(i - 1, &l0) || logterm(i, &l1)) {
        ok = false;
        break;
      }
      sum += zexpchk(l0 - ref) + s * zexpchk(l1 - ref);
    }
    for (int i = k + 2; ok && i < k + 2000; i += 2) {
      if (logterm(i - 1, &l0) || logterm(i, &l1)) {
        ok = false;
        break;
      }
      const double pair = zexpchk(l0 - ref) + s * zexpchk(l1 - ref);
      sum += pair;
      if (std::fabs(pair) < 2e-15 * std::fabs(sum)) break;
    }
    if (ok && sum > kSmall) {
      *out = ref + lj + std::log(sum);
      return 0;
    }
  }
  if (df < 0.5) return 1;
  const double a = 0.5 * df;
  ZQuadRequest q;
  ZNctPdfParams p{t * ZSQRT2 / std::sqrt(df), delta, a, &q};
  zquadinit(&q, ZQUAD_GEOMETRIC, 0.0, 1.0, 1.0, 7, 2e-15, znctpdfintegrand, &p);
  q.strictbounds = 1;
  zquadlog(&q, -100000);
  double R = 0.0;
  if (df > 2147483647.0 || zquadtrap(&q, &R) != 0 || !(R > 0.0)) {
    // Centred at the peak of psi(u) = (a + 1/2) u - e^u - (c e^(u/2) - delta)^2/2: with
    // s = e^(u/2), psi' = C - A s^2 + B s (A = 1 + c^2/2, B = delta c/2, C = a + 1/2) is zero
    // at the positive root s* of A s^2 - B s - C, and -psi''(u*) = A s*^2 - B s*/2.
    const double c = p.c, A = 1.0 + 0.5 * c * c, B = 0.5 * delta * c, C = a + 0.5;
    const double root = std::sqrt(B * B + 4.0 * A * C);
    const double sx = B >= 0.0 ? (B + root) / (2.0 * A) : 2.0 * C / (root - B);
    const double curv = A * sx * sx - 0.5 * B * sx;
    if (!(sx > 0.0 && std::isfinite(sx) && curv > 0.0 && std::isfinite(curv))) return 1;
    const double width = std::fmin(1.0, 1.0 / std::sqrt(curv));
    ZNctW w = zwparams(a, t, delta, 0.0);
    return zquadcentred(&w, znctwpdf, 2.0 * std::log(sx) - std::log(a), width, 2e-15, 0, out);
  }
  *out = std::log(R) + q.valueexp;
  return 0;
}

namespace {

// Cornish-Fisher expansion of the quantile for the normal quantile z.
double znctcornish(double z, double nu, double d) {
  const double z2 = z * z, d2 = d * d;
  return z + d + (0.25 / nu) * ((1.0 + z2 + d2) * z + (1.0 + 2.0 * z2) * d) +
         (((6.0 * z2 + 24.0 - 3.0 * d2) * d2 + 16.0 * z2 + 3.0 + 5.0 * z2 * z2) * z +
          (3.0 + 36.0 * z2 + 12.0 * z2 * z2 - 4.0 * (z2 - 1.0) * d2) * d) /
             (96.0 * nu * nu);
}

int znctlowerquantile(ZNctRequest *r) {
  const double p = r->probability, nu = r->df, d = r->delta;
  r->t = ZMISSING;
  if (!(nu >= kSmall) || !(p > 0.0 && p <= 0.9999999894632878) || zismissing(d)) return 1;
  const double lp = std::log(p), L = std::log(p / (1.0 - p)), z = znorminv(p);
  const double t0 = znctcornish(z, nu, d);
  double t;
  if (znormcdf(-d) <= p) {
    r->expansion = 1.5;
    r->contraction = 0.7;
    t = t0 > 0.0 ? t0 : 1.0;
  } else {
    r->expansion = 0.7;
    r->contraction = 1.5;
    t = t0 < 0.0 ? t0 : -1.0;
  }
  r->t = t;
  if (znctleval(r)) return 1;
  if (r->logP == lp) return 0;
  const bool raise = r->logP < lp;
  const double factor = raise ? r->expansion : r->contraction;
  double b = t, lb = r->logP - r->logQ;
  for (int i = 0; i < 50; ++i) {
    b = r->t;
    lb = r->logP - r->logQ;
    r->t = r->t * factor;
    if (znctleval(r)) return 1;
    if (raise ? !(r->logP < lp) : !(r->logP > lp)) break;
  }
  double o = r->t, lo = r->logP - r->logQ, tn = o;
  const double tol = r->tolerance;
  for (int i = 0; i < 70; ++i) {
    if (std::fabs(lo - lb) < tol * std::fabs(L)) {
      r->t = b;
      return 0;
    }
    tn = b + (L - lb) / (lo - lb) * (o - b);
    r->t = tn;
    if (znctleval(r)) return 1;
    if (std::fabs(b - tn) < std::fmax(std::fabs(tn), r->xfloor) * r->steptol) return 0;
    o = b;
    lo = lb;
    b = tn;
    lb = r->logP - r->logQ;
  }
  r->t = tn;
  return 1;
}

}  // namespace

int znctqsetup(ZRootRequest *rf) {
  ZNctRequest *r = static_cast<ZNctRequest *>(rf->user);
  const double q = r->targetprob, z = -znorminv(q);
  const double t0 = znctcornish(z, r->df, r->delta);
  if (q > znormcdf(r->delta))
    rf->start = t0 < 0.0 ? t0 : -1.0;
  else
    rf->start = t0 > 0.0 ? t0 : 1.0;
  r->expansion = rf->factorup = 1.5;
  r->contraction = rf->factordown = 0.7;
  return 0;
}

int znctqeval(ZRootRequest *rf) {
  ZNctRequest *r = static_cast<ZNctRequest *>(rf->user);
  r->t = rf->x;
  const double target = *rf->slot;
  const int rc = znctleval(r);
  if (rc) {
    r->logQ = target;
    return rc;
  }
  *rf->slot = r->logQ;
  return 0;
}

int znctdist(ZNctRequest *r) {
  const uint32_t mode = r->mode;
  if (mode == 0 || mode > 15) return 1;
  if (!(r->tolerance >= ZEPS8)) r->tolerance = ZEPS8;
  if (!(r->xfloor >= kSmall)) r->xfloor = kSmall;
  if (!(r->steptol >= kSmall)) r->steptol = kSmall;
  if (mode & ZDIST_QUPPER) {
    const double q = r->targetprob;
    r->t = ZMISSING;
    if (!(q > 0.0 && q < 1.0) || !(r->df > 0.0) || zismissing(r->delta)) return 1;
    ZRootRequest rf;
    std::memset(&rf, 0, sizeof rf);
    rf.scale = ZROOT_LOGUPPER;
    rf.stepkind = ZROOT_LINEAR;
    rf.tolerance = r->steptol;
    rf.stoptol = 1e-13;
    r->logQ = std::log(q);
    rf.slot = &r->logQ;
    rf.lowerbound = -ZBIG;
    rf.user = r;
    rf.startcb = znctqsetup;
    rf.evalcb = znctqeval;
    const int rc = zrootfind(&rf);
    r->t = rc == 0 ? rf.x : ZMISSING;
    return rc;
  }
  if (mode & ZDIST_QLOWER) return znctlowerquantile(r);
  if (mode & ZDIST_LOGTAILS)
    if (znctleval(r)) return 1;
  if (mode & ZDIST_LOGDENSITY)
    if (znctlogpdf(r->t, r->df, r->delta, &r->logdensity)) return 1;
  return 0;
}
