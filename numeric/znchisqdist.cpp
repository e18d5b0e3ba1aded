// Noncentral chi-square distribution on the logarithmic scale.
//
// Tails: the Poisson mixture P = sum_j e^-l l^j/j! P(k/2 + j, x/2), l = lambda/2, summed outward
// from its largest weight by znchisqsum (zchisq.cpp) as in znchisqcdf, but with the central
// values from the log-scale gamma service and the running sums kept with a separate exponent
// (for lambda <= 500); otherwise,
// or when the sum fails, the integral of the density
//   f(x) = 1/2 e^-(x + lambda)/2 (x/lambda)^((k - 2)/4) I_(k/2 - 1)(sqrt(lambda x))
// over the tail that is small (the upper tail from x, or [0, x] far in the lower tail), with
// ln I from the Bessel routine (I_nu = I_(nu+2) + 2(nu + 1)/z I_(nu+1) for nu < 0).
// Quantiles: Patnaik's two-moment approximation (c chi-square on k* = (k + lambda)/c degrees
// of freedom, c = 1 + lambda/(k + lambda)) as the start, then bracketing and secant steps in
// ln x on the log-odds (lower tail) or the root finder (upper tail).
#include "numeric/znchisqdist.h"

#include <cmath>
#include <cstring>

#include "numeric/zbessel.h"
#include "numeric/zchisq.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zgamma.h"
#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zquad.h"
#include "numeric/zroot.h"

namespace {

constexpr double kSmall = ZSQRTEPS;

// ln I_nu(z), also for -1 < nu < 0: 0, or the Bessel status.
int zlogbesseli(double nu, double z, double *out) {
  ZBesselRequest b;
  std::memset(&b, 0, sizeof b);
  b.mode = ZBESSEL_LOG;
  b.x = z;
  if (nu >= 0.0) {
    b.order = nu;
    const int rc = zbesseli(&b);
    if (rc == 0) *out = b.result;
    return rc;
  }
  b.order = nu + 1.0;
  int rc = zbesseli(&b);
  if (rc) return rc;
  const double l1 = b.result + std::log(2.0 * (nu + 1.0) / z);
  std::memset(&b, 0, sizeof b);
  b.mode = ZBESSEL_LOG;
  b.x = z;
  b.order = nu + 2.0;
  rc = zbesseli(&b);
  if (rc) return rc;
  const double l2 = b.result, hi = l1 > l2 ? l1 : l2, lo = l1 > l2 ? l2 : l1;
  *out = hi + zlog1p(zexpchk(lo - hi));
  return 0;
}

// The central gamma service at (h, b): log tails and log density.
int zgamlog(double h, double b, double tol, double *lp, double *lq, double *ld) {
  ZGammaRequest g;
  std::memset(&g, 0, sizeof g);
  g.mode = ZDIST_LOGTAILS;
  g.x = h;
  g.shape = b;
  g.tolerance = tol;
  if (zgammadist(&g)) return 1;
  *lp = g.logP;
  *lq = g.logQ;
  *ld = g.logdensity;
  return 0;
}

}  // namespace

int znchisqlseries(ZNcChisqRequest *r) {
  const double x = r->x, df = r->df, nc = r->nc;
  if (!(x >= 0.0 && df > 0.0 && nc >= 0.0)) return 1;
  const double l = 0.5 * nc, h = 0.5 * x, a = 0.5 * df;
  const double k = znchisqpeak(a, h, l);
  if (k < 0.0) return 1;
  const double b = a + k;
  double lPb, lQb, ld;
  if (zgamlog(h, b, r->tolerance, &lPb, &lQb, &ld)) return 1;
  if (l == 0.0) {
    r->logP = lPb;
    r->logQ = lQb;
    r->logdensity = ld - ZLN2;
    return 0;
  }
  // Gamma term h^b e^-h/Gamma(b + 1) = e^E e^fr.
  const double lg = std::log(h / b) + ld;
  const double E = std::trunc(lg);
  ZNcChisqSum sum{a, h, l, k, lg - E, E, r->tolerance, 1, 0.0, 0};
  const int32_t rc = znchisqsum(&sum);
  if (rc) return rc;
  const double S = sum.S;
  const double sigma = S < 0.0 ? -1.0 : 1.0;
  const double ell = S == 0.0 ? ZLOGZERO : std::log(std::fabs(S)) + sum.E;
  auto combine = [ell](double base, double sg) {
    if (ell < base) return base + zlog1p(sg * zexpchk(ell - base));
    const double v = zexpchk(base - ell) + sg;
    return v > 0.0 ? ell + std::log(v) : ZLOGZERO;
  };
  r->logP = combine(lPb, sigma);
  r->logQ = combine(lQb, -sigma);
  if (r->logP > 0.0) r->logP = 0.0;
  if (r->logQ > 0.0) r->logQ = 0.0;
  return 0;
}

int znchisqintegrand(double x, void *request, double *out) {
  ZNcChisqRequest *r = static_cast<ZNcChisqRequest *>(request);
  ZQuadRequest *q = r->quad;
  q->strictbounds = 0;
  const double z = std::sqrt(r->nc * x);
  double li;
  const int rc = zlogbesseli(r->besselorder, z, &li);
  if (rc) return rc;
  const double d = r->rootnc - std::sqrt(x);
  const double v = r->densexp * std::log(x / r->nc) - 0.5 * d * d + li - z;
  if (q->logscale) {
    if (v > q->valueexp) {
      if (std::fabs(v) > 2147483646.0) return 1;
      q->valueexp = static_cast<int32_t>(v) + 1;
    }
    *out = 0.5 * zexpchk(v - q->valueexp);
  }
  return 0;
}

int znchisqeval(ZNcChisqRequest *r) {
  const double x = r->x, k = r->df, lam = r->nc;
  if (!(x > 0.0 && k >= 1e-8 && lam >= 0.0) || std::isinf(x) || std::isinf(k) || std::isinf(lam))
    return 1;
  if (!(r->tolerance >= ZEPS5)) r->tolerance = ZEPS5;
  if (!r->momentsknown) {
    r->momentsknown = 1;
    r->mean = k + lam;
    r->sd = std::sqrt(k + 2.0 * lam) * ZSQRT2;
  }
  if (lam == 0.0) {
    double ld;
    if (zgamlog(0.5 * x, 0.5 * k, r->tolerance, &r->logP, &r->logQ, &ld)) return 1;
    r->logdensity = ld - ZLN2;
    return 0;
  }
  const double s = k + lam, c = (lam / s + 1.0) * 0.2222222222222222 / s;
  r->farlower = (std::sqrt(x / s) - 1.0 + c) / std::sqrt(c) <= -2.0 ? 1 : 0;
  if (lam <= 500.0 && znchisqlseries(r) == 0) return 0;
  r->besselorder = 0.5 * (k - 2.0);
  r->densexp = 0.25 * (k - 2.0);
  r->rootnc = std::sqrt(lam);
  ZQuadRequest q;
  if (r->farlower) {
    zquadinit(&q, ZQUAD_RATIONAL, 0.0, 0.999 * x, 1.0, 10, r->tolerance, znchisqintegrand, r);
    q.upper = x;
  } else {
    const double start = x + 1.0 > lam ? x + 1.0 : lam;
    zquadinit(&q, ZQUAD_GEOMETRIC, x, start, 1.0, 10, r->tolerance, znchisqintegrand, r);
  }
  q.strictbounds = 1;
  zquadlog(&q);
  r->quad = &q;
  double R;
  const int rc = zquadtrap(&q, &R);
  r->quad = nullptr;
  if (rc || !(R > 0.0)) return 1;
  double l = std::log(R) + q.valueexp;
  if (l > 0.0) l = 0.0;
  if (r->farlower) {
    r->logP = l;
    r->logQ = zlogcomp(l);
  } else {
    r->logQ = l;
    r->logP = zlogcomp(l);
  }
  return 0;
}

int zchisqqsetup(ZRootRequest *rf) {
  ZNcChisqRequest *r = static_cast<ZNcChisqRequest *>(rf->user);
  const double k = r->df, q = r->targetprob;
  const double z = znorminv(q), c = 0.2222222222222222 / k, w = 1.0 - c - z * std::sqrt(c);
  // Where the cube-root approximation breaks down (q near 1, the quantile near 0) start from
  // the leading term of the lower tail, P(chi2 <= x) ~ (x/2)^(k/2)/Gamma(k/2 + 1), at 1 - q.
  // (The start q^(2/k) stays near 1 there, out of reach of the bracketing for small k.)
  const double x0 = w > 1e-8 ? k * w * w * w
                             : 2.0 * zexpchk((zlog1p(-q) + zlgamma(0.5 * k + 1.0)) / (0.5 * k));
  rf->start = x0 > 0.0 ? x0 : k;
  r->expansion = 1.5;
  r->contraction = 0.7;
  rf->factorup = k >= 0.5 ? 1.5 : 5.0;
  rf->factordown = k >= 0.5 ? 0.7 : 0.2;
  return 0;
}

int znchisqqeval(ZRootRequest *rf) {
  ZNcChisqRequest *r = static_cast<ZNcChisqRequest *>(rf->user);
  r->x = rf->x;
  if (!(r->x > 0.0) || !(r->df >= 1e-8) || !(r->nc >= 0.0)) return 1;
  const double target = *rf->slot;
  if (znchisqeval(r)) {
    r->logQ = target;
    return 1;
  }
  *rf->slot = r->logQ;
  return 0;
}

namespace {

// A zeroed root-finder request for an upper-tail quantile in ln x.
void zchisqroot(ZRootRequest *rf, ZNcChisqRequest *r, double *slot, ZRootCallback start) {
  std::memset(rf, 0, sizeof *rf);
  rf->scale = ZROOT_LOGUPPER;
  rf->stepkind = ZROOT_LOGX;
  rf->tolerance = kSmall;
  rf->stoptol = 1e-13;
  rf->slot = slot;
  rf->lowerbound = 0.0;
  rf->user = r;
  rf->startcb = start;
  rf->evalcb = znchisqqeval;
}

}  // namespace

int znchisqqsetup(ZRootRequest *rf) {
  ZNcChisqRequest *r = static_cast<ZNcChisqRequest *>(rf->user);
  const double k = r->df, lam = r->nc, q = r->targetprob;
  const double c = 1.0 + lam / (k + lam);
  ZNcChisqRequest loc;
  std::memset(&loc, 0, sizeof loc);
  loc.df = (k + lam) / c;
  loc.targetprob = q;
  loc.tolerance = r->tolerance;
  loc.xfloor = r->xfloor;
  double lq = std::log(q);
  ZRootRequest inner;
  zchisqroot(&inner, &loc, &lq, zchisqqsetup);
  if (zrootfind(&inner) == 0) {
    rf->start = c * inner.x;
  } else {
    r->x = ZMISSING;
    rf->start = std::fabs(znorminv(q) * std::sqrt(2.0 * c) + 1.0 - 0.222222222222222 * c);
  }
  r->expansion = rf->factorup = 1.5;
  r->contraction = rf->factordown = 0.7;
  return 0;
}

namespace {

// Bracketing from x by the record's factors, comparing log P with lp (at most 50 steps), then
// secant steps in ln x on the log-odds toward L (at most 70): 0 with x the result, 1 failure.
// test: also accept a point whose log-odds is within 1.053671212772351e-8 |L| of L.
template <class Eval>
int zchisqsearch(double x, double lp, double L, double xfloor, bool test, Eval eval, double *out) {
  double P, Q;
  if (eval(x, &P, &Q)) return 1;
  auto close = [&](double lpv, double lqv) {
    return test && std::fabs(L - (lpv - lqv)) < kSmall * std::fabs(L);
  };
  if (close(P, Q) || P == lp) {
    *out = x;
    return 0;
  }
  const bool raise = P < lp;
  const double factor = raise ? 1.5 : 0.7;
  double b = x, lb = P - Q, o = x, lo = lb;
  for (int i = 0; i < 50; ++i) {
    b = o;
    lb = lo;
    o = o * factor;
    if (eval(o, &P, &Q)) return 1;
    lo = P - Q;
    if (close(P, Q)) {
      *out = o;
      return 0;
    }
    if (raise ? !(P < lp) : !(P > lp)) break;
  }
  double xn = o;
  for (int i = 0; i < 70; ++i) {
    xn = b * zexpchk((std::log(o) - std::log(b)) * (L - lb) / (lo - lb));
    if (!(xn > 0.0) || std::isinf(xn)) return 1;
    if (eval(xn, &P, &Q)) return 1;
    if (close(P, Q) || std::fabs(b - xn) < std::fmax(std::fabs(xn), xfloor) * kSmall) {
      *out = xn;
      return 0;
    }
    o = b;
    lo = lb;
    b = xn;
    lb = P - Q;
  }
  *out = xn;
  return 1;
}

int znchisqlowerquantile(ZNcChisqRequest *r) {
  const double p = r->probability, k = r->df, lam = r->nc;
  r->x = ZMISSING;
  if (!(k > 1e-8 && k <= 2147483647.0) || !(lam >= 0.0) || std::isinf(lam) ||
      !(p > 0.0 && p <= 0.9999999894632878))
    return 1;
  const double lp = std::log(p), L = std::log(p / (1.0 - p));
  const double c = 1.0 + lam / (k + lam), ks = (k + lam) / c;
  // Central quantile for ks by the gamma service (Patnaik's start).
  double start = -1.0;
  if (p < 1.0 && ks > 0.0) {
    const double a = 0.5 * ks, rr = p < 1.0 - p ? p : 1.0 - p, u = std::sqrt(-2.0 * std::log(rr));
    double z = u - (2.30753 + 0.27061 * u) / (1.0 + u * (0.99229 + 0.04481 * u));
    if (p < 0.5) z = -z;
    const double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
    double x0 = w > 0.0 ? a * w * w * w : zexpchk((zlgamma(a) + std::log(p * a)) / a);
    if (!(x0 > 0.0)) x0 = a;
    auto central = [&](double x, double *P, double *Q) {
      double ld;
      return zgamlog(0.5 * x, a, r->tolerance, P, Q, &ld);
    };
    double xs;
    if (zchisqsearch(x0, lp, L, r->xfloor, false, central, &xs) == 0) start = c * xs;
  }
  if (!(start > 0.0)) start = std::fabs(1.0 - 0.222222222222222 * c + std::sqrt(2.0 * c) * znorminv(p));
  r->expansion = 1.5;
  r->contraction = 0.7;
  auto full = [&](double x, double *P, double *Q) {
    r->x = x;
    if (znchisqeval(r)) return 1;
    *P = r->logP;
    *Q = r->logQ;
    return 0;
  };
  double x = start;
  const int rc = zchisqsearch(start, lp, L, r->xfloor, true, full, &x);
  r->x = x;
  return rc;
}

}  // namespace

int znchisqdist(ZNcChisqRequest *r) {
  const uint32_t mode = r->mode;
  if (mode == 0 || mode > 15) return 1;
  if (!(r->tolerance >= ZEPS8)) r->tolerance = ZEPS8;
  if (!(r->xfloor >= ZTINY / r->tolerance)) r->xfloor = ZTINY / r->tolerance;
  if (mode & ZDIST_QUPPER) {
    const double q = r->targetprob;
    r->x = ZMISSING;
    if (!(q > 0.0 && q < 1.0) || !(r->df >= 1e-8) || !(r->nc >= 0.0) || std::isinf(r->nc) ||
        std::isinf(r->df))
      return 1;
    ZRootRequest rf;
    int rc;
    if (r->nc == 0.0) {
      ZNcChisqRequest loc;
      std::memset(&loc, 0, sizeof loc);
      loc.df = r->df;
      loc.targetprob = q;
      loc.tolerance = r->tolerance;
      loc.xfloor = r->xfloor;
      double lq = std::log(q);
      zchisqroot(&rf, &loc, &lq, zchisqqsetup);
      rc = zrootfind(&rf);
      r->logP = loc.logP;
      r->logQ = loc.logQ;
    } else {
      r->logQ = std::log(q);
      zchisqroot(&rf, r, &r->logQ, znchisqqsetup);
      rc = zrootfind(&rf);
    }
    r->x = rc == 0 ? rf.x : ZMISSING;
    return rc;
  }
  if (mode & ZDIST_QLOWER) return znchisqlowerquantile(r);
  if (mode & ZDIST_LOGTAILS)
    if (znchisqeval(r)) return 1;
  if (mode & ZDIST_LOGDENSITY) {
    const double x = r->x, k = r->df, lam = r->nc;
    if (!(x > 0.0 && k > 0.0 && lam >= 0.0)) return 1;
    if (lam == 0.0) {
      double ld;
      if (zgammalogpdf(0.5 * x, 0.5 * k, &ld)) return 1;
      r->logdensity = ld - ZLN2;
    } else {
      const double nu = 0.5 * k - 1.0, z = std::sqrt(x * lam), d = std::sqrt(lam) - std::sqrt(x);
      double li;
      if (zlogbesseli(nu, z, &li)) return 1;
      r->logdensity = li - ZLN2 - z - 0.5 * d * d + 0.5 * nu * std::log(x / lam);
    }
  }
  return 0;
}
