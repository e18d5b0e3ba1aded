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
#include "numeric/znct.h"

#include <cmath>
#include <cstring>

#include "numeric/zbeta.h"
#include "numeric/zbetadist.h"
#include "numeric/zexpchk.h"
#include "numeric/zgamma.h"
#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zquad.h"
#include "numeric/zquantinv.h"
#include "numeric/zroot.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSmall = 1.053671212772351e-8;
constexpr double kLn2 = 0.6931471805599453;

// ln(1 - e^l) on the library's log scale.
double logcomp(double l) {
  const double e = zexpchk(l);
  return e == 1.0 ? ZLOGZERO : zlog1p(-e);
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
  double I, dens;
  if (zbetainc(x, a, b, &I, &dens) != 0 || I < 0.0) return 1;
  const double w = j * std::log(lam) - lam - zlgamma(j + 1.0);
  if (!(w >= -708.3964185)) return 1;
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
  *T = k % 2 == 0 ? 0.5 * I : 0.5 * zerf(std::fabs(delta) / kSqrt2) * I;
  return 0;
}

int znctintegrand(double x, void *params, double *out) {
  const ZNctCdfParams *p = static_cast<const ZNctCdfParams *>(params);
  *out = znormcdf(p->c * std::sqrt(x) - p->delta) * zexpchk(p->alm1 * std::log(x) - x - p->lg);
  return 0;
}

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
    ZNctCdfParams p{t * kSqrt2 / std::sqrt(df), delta, 0.5 * df - 1.0, zlgamma(0.5 * df)};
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
    std::memset(&q, 0, sizeof q);
    q.grid = ZQUAD_GEOMETRIC;
    q.lower = 0.0;
    q.start = start;
    q.initialstep = 1.0;
    q.passlimit = 8;
    q.stoprule = 1;
    q.tolerance = 2e-15;
    q.user = &p;
    q.integrand = znctintegrand;
    if (zquadtrap(&q, &v) != 0) return 1;
  } else {
    const double n = (delta * delta - 1.0) * 0.55;
    if (n > 2147483647.0) return 1;
    int32_t k = n > 0.0 ? static_cast<int32_t>(n) : 0;
    if (k % 2 == 1) --k;
    double S1, T1, S2, T2;
    if (znctseries(k, t, df, delta, &S1, &T1) || znctseries(k + 1, t, df, delta, &S2, &T2)) return 1;
    const double sum = t * delta > 0.0 ? S1 + S2 + T1 + T2 : S1 - S2 + T1 - T2;
    v = t > 0.0 ? znormcdf(-delta) + sum : znormcdf(-delta) - sum;
  }
  *F = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  return 0;
}

int znctinv(double p, double df, double delta, double *t) {
  if (ztinv(p, df, t) != 0) return 1;
  if (delta == 0.0) return 0;
  double t0, t1;
  if (df > 10.0) {
    t0 = *t + delta;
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

// ---- The log-scale service ------------------------------------------------------------------

int znctlintegrand(double x, void *request, double *out) {
  ZNctRequest *r = static_cast<ZNctRequest *>(request);
  ZQuadRequest *q = r->quad;
  q->strictbounds = 0;
  double lcdf, lsf, lpdf;
  const int rc = znormlogp(r->scale * std::sqrt(x) - r->delta, &lcdf, &lsf, &lpdf);
  if (rc) return rc;
  const double v = r->halfdfless1 * std::log(x) - x - r->lghalfdf + (r->lower ? lcdf : lsf);
  if (v > q->valueexp) {
    if (std::fabs(v) > 2147483647.0) return 1;
    q->valueexp = static_cast<int32_t>(v);
  }
  *out = zexpchk(v - q->valueexp);
  return 0;
}

int znctleval(ZNctRequest *r) {
  const double nu = r->df;
  if (!(nu > 0.0 && nu <= 2147483647.0) || zismissing(r->t) || zismissing(r->delta)) return 1;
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
      r->sd = var < 1.110223024625157e-16 ? ZMISSING : std::sqrt(var);
    }
  }
  r->tsq = r->t * r->t;
  r->abst = std::fabs(r->t);
  r->ratio = r->tsq / nu;
  r->halfdf = a;
  r->halfdfless1 = a - 1.0;
  double pdf;
  if (r->t == 0.0) return znormlogp(-r->delta, &r->logP, &r->logQ, &pdf);
  if (r->delta == 0.0) {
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
    v -= kLn2;
    const double other = logcomp(v);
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
  r->scale = t * kSqrt2 / std::sqrt(nu);
  r->lghalfdf = zlgamma(a);
  ZQuadRequest q;
  std::memset(&q, 0, sizeof q);
  q.grid = ZQUAD_GEOMETRIC;
  q.lower = 0.0;
  q.stoprule = 1;
  q.strictbounds = 1;
  q.passlimit = 20;
  q.steprule = ZQUAD_STRICT_STEP;
  q.tolerance = r->tolerance;
  q.countlimit = r->countlimit > 0 ? r->countlimit : 0;
  q.logscale = 1;
  q.logbase = 2.718281828459045;
  q.sumexp = -100000;
  q.valueexp = -2147483647;
  q.user = r;
  q.integrand = znctlintegrand;
  if (a - 1.0 < 0.5) {
    q.start = kSmall;
    q.initialstep = 1.0;
  } else {
    q.initialstep = zismissing(r->sd) ? 1.0 : 1.0 / std::sqrt(r->sd);
    const double c = r->scale > 1.0 ? r->scale : 1.0;
    q.start = t * delta >= 0.0 ? (delta / c) * (delta / c) : kSmall;
  }
  r->quad = &q;
  double R;
  const int rc = zquadtrap(&q, &R);
  r->quad = nullptr;
  int status = 0;
  if (rc == 0 && R > 0.0) {
    const double l = std::log(R) + q.valueexp;
    if (r->lower) {
      r->logP = l;
      r->logQ = logcomp(l);
    } else {
      r->logQ = l;
      r->logP = logcomp(l);
    }
  } else {
    // The normal approximation of the distribution.
    const double z = (t - delta) / std::sqrt(r->tsq / (2.0 * nu) + 1.0);
    status = znormlogp(z, &r->logP, &r->logQ, &pdf);
  }
  if (r->reflected) {
    r->delta = -r->delta;
    r->t = -r->t;
    r->reflected = 0;
    if (status == 0) {
      const double l = r->logP;
      r->logP = r->logQ;
      r->logQ = l;
    }
  }
  return status;
}

namespace {

struct ZNctPdfParams {
  double c, delta, a, K;
  ZQuadRequest *q;
};

}  // namespace

int znctpdfintegrand(double x, void *request, double *out) {
  ZNctPdfParams *p = static_cast<ZNctPdfParams *>(request);
  ZQuadRequest *q = p->q;
  q->strictbounds = 0;
  const double z = p->c * std::sqrt(x) - p->delta;
  double v = (p->a - 0.5) * std::log(x) - x - p->K - 0.5 * z * z;
  if (q->logscale) {
    if (!(std::fabs(v) < 2147483647.0)) {
      q->failed = 1;
      return 1;
    }
    if (static_cast<int32_t>(v) > q->valueexp) q->valueexp = static_cast<int32_t>(v);
    v -= q->valueexp;
  }
  if (v > 709.782712893384) {
    q->failed = 1;
    return 1;
  }
  *out = zexpchk(v);
  return 0;
}

int znctlogpdf(double t, double df, double delta, double *out) {
  if (!(df > 0.0) || zismissing(t) || zismissing(delta) || zismissing(df)) return 1;
  if (t == 0.0) {
    *out = ((zlgamma(0.5 * df + 0.5) - zlgamma(0.5 * df)) * 2.0 - delta * delta -
            std::log(3.141592653589793 * df)) / 2.0;
    return 0;
  }
  const double tt = t * t, y = tt / (df + tt), lj = std::log(std::fabs(t) * df / ((df + tt) * (df + tt)));
  if (std::fabs(delta) < 2.0) {
    if (std::fabs(delta) < 1.110223024625157e-16) {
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
  std::memset(&q, 0, sizeof q);
  ZNctPdfParams p{t * kSqrt2 / std::sqrt(df), delta, a,
                  zlgamma(a) + 0.9189385332046728 + 0.5 * std::log(a), &q};
  q.grid = ZQUAD_GEOMETRIC;
  q.lower = 0.0;
  q.start = 1.0;
  q.initialstep = 1.0;
  q.passlimit = 7;
  q.stoprule = 1;
  q.strictbounds = 1;
  q.tolerance = 2e-15;
  q.logscale = 1;
  q.logbase = 2.718281828459045;
  q.sumexp = q.valueexp = -100000;
  q.user = &p;
  q.integrand = znctpdfintegrand;
  double R;
  if (zquadtrap(&q, &R) != 0 || !(R > 0.0)) return 1;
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
  if (!(r->tolerance >= 8.881784197001256e-16)) r->tolerance = 8.881784197001256e-16;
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
    rf.lowerbound = -1.7976931348623157e308;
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
