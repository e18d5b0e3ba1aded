// Gamma distribution service on the logarithmic scale.
//
// Log tails at a point: for x/a >= 100 the asymptotic series of the upper tail
//   Gamma(a, x) ~ x^(a-1) e^-x (1 + (a-1)/x + (a-1)(a-2)/x^2 + ...)   (Abramowitz and Stegun
// 6.5.32); otherwise the series and continued fractions of the incomplete gamma function on the
// log scale (zgammaincl), Temme's uniform expansion for large shapes near the mode, and as the
// last resort Gamma(a, x) = int_x^inf t^(a-1) e^-t dt by the trapezoidal rule on the
// substitution t = x + e^u (zgamtailquad).
// Quantiles: for a lower-tail probability, bracketing by geometric steps from the normal
// approximation a + z sqrt(a) and secant steps on the log-odds against ln x; for an upper-tail
// probability up to 1/4, the quantile root finder on ln Q, above it the lower-tail search for
// 1 - q.
#include "numeric/zgammadist.h"

#include <cmath>
#include <cstring>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zgamma.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zquad.h"
#include "numeric/zroot.h"

namespace {

constexpr double kLogZero = ZLOGZERO;
constexpr double kHuge = ZBIG;
constexpr double kInf = HUGE_VAL;

// One evaluation of log P, log Q and the log density at (x, shape).
int evaluate(ZGammaRequest *g) {
  const double x = g->x, a = g->shape;
  if (x < 0.0 || a <= 1e-9) return 1;
  if (g->tolerance < ZEPS5) g->tolerance = ZEPS5;
  if (x == 0.0) {
    g->logP = -kHuge;
    g->logQ = 0.0;
    g->logdensity = a > 1.0 ? -kHuge : (a < 1.0 ? kHuge : 0.0);
    return 0;
  }
  // The limits: all the mass below an infinite x, none below a finite x with an infinite
  // shape; both infinite have no limit.
  if (x == kInf || a == kInf) {
    if (x == a) return 1;
    g->logP = x == kInf ? 0.0 : -kInf;
    g->logQ = x == kInf ? -kInf : 0.0;
    g->logdensity = -kInf;
    return 0;
  }
  int rc;
  if (x / a >= 100.0 && a >= 0.5) {
    // Asymptotic series of the upper tail: S = sum_k (a-1)...(a-k)/x^k.
    g->shapelessone = a - 1.0;
    double t = 1.0, S = 0.0;
    int k = 1;
    for (; k <= 100; ++k) {
      t = (k - a) * t / x;
      S += (k & 1) ? -t : t;
      if (std::fabs(t) <= 1e-12 * std::fabs(S)) break;
    }
    const double lg = zlgamma(a);
    const double lx = std::log(x);
    g->logdensity = (a - 1.0) * lx - lg - x;
    g->logQ = (a - 1.0) * lx + (S == -1.0 ? kLogZero : zlog1p(S)) - lg - x;
    g->logP = zlogcomp(g->logQ);
    rc = k >= 99 ? zgamtailquad(g) : 0;
  } else {
    rc = zgammaincl(g);
    if (rc) rc = zgamtailquad(g);
  }
  if (rc || g->logP > 0.0 || g->logQ > 0.0) return 1;
  return 0;
}

// Mode 4: x with P(a, x) = p.
int lowerquantile(ZGammaRequest *g) {
  const double a = g->shape, p = g->probability;
  if (!(a > 1e-9) || !(p > 0.0) || p > 0.9999999894632878) return 1;
  const double lp = std::log(p);
  const double lodds = std::log(p / (1.0 - p));
  const double z = znorminv(p);
  double x0 = a + z * std::sqrt(a);
  if (x0 < 1.0) x0 = 1.0;
  double gx = 1.0 + 1.0 / (a * x0);
  if (gx < 1.5) gx = 1.5;
  if (gx > 3.0) gx = 3.0;
  double c = 1.0 / gx;
  if (c > 0.9) c = 0.9;
  g->x = x0;
  g->expansion = gx;
  g->contraction = c;
  if (evaluate(g)) return 1;
  if (g->logP == lp) return 0;

  // Bracketing: v the point before the last, u the last one.
  double v = g->x, lv = g->logP - g->logQ;
  double u = v, lu = lv;
  const bool above = g->logP > lp;
  for (int k = 0; k < 50; ++k) {
    v = u;
    lv = lu;
    g->x = u * (above ? c : gx);
    if (evaluate(g)) return 1;
    u = g->x;
    lu = g->logP - g->logQ;
    if (above ? !(g->logP > lp) : !(g->logP < lp)) break;
  }

  // Secant steps on (ln x, log-odds). A short step says the point is within the step rule
  // only when the secant came from two nearby points (within 1e-3 of x): from the far end of
  // the bracket its slope can be far steeper than the local one, and its step far too short.
  for (int k = 0; k < 70; ++k) {
    if (std::fabs(lu - lv) <= std::fmax(2.0, std::fabs(lodds - lv)) * ZTINY) {
      g->x = v;
      return 0;
    }
    const double xn = v * zexpchk((std::log(u) - std::log(v)) * (lodds - lv) / (lu - lv));
    if (xn < ZTINY) return 1;
    const bool local = std::fabs(u - v) <= 1e-3 * std::fabs(v);
    g->x = xn;
    if (evaluate(g)) return 1;
    u = v;
    lu = lv;
    v = xn;
    lv = g->logP - g->logQ;
    if (local && std::fabs(u - v) < ZSQRTEPS * std::fmax(std::fabs(v), g->xfloor)) {
      g->x = v;
      return 0;
    }
  }
  return 1;
}

// Shapes below 1 are worked at a + 1 (the tails of a follow by the recurrence
// P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1)): sets the working shape and its a - 1 in the
// request (a - 1 the original shape itself when shifted); true when shifted.
bool shiftshape(ZGammaRequest *g) {
  const double a0 = g->shape;
  const bool shifted = a0 < 1.0;
  const double a = shifted ? a0 + 1.0 : a0;
  g->shape = a;
  g->shapelessone = shifted ? a0 : a - 1.0;
  return shifted;
}

}  // namespace

int zgammaincl(ZGammaRequest *g) {
  const double x = g->x, a0 = g->shape;
  const bool shifted = shiftshape(g);
  const double a = g->shape;
  const double tol = g->tolerance;
  const double L = zgammalogdens(x, a);
  g->logdensity = L;
  bool lower = (a >= x || x <= 1.0);
  int rc = 0;

  double logT;
  // Large shapes near the mode: Temme's uniform expansion, also from a = 1e9 on, where the
  // uncorrected Wilson-Hilferty normal form is off by a relative error of order z^3/sqrt(a)
  // (20% at a = 2e9, z = -13), too coarse for tails on the log scale. It remains the answer
  // when the expansion cannot be formed.
  if (zgammatemmeregion(x, a) && zgammatemme(x, a, &logT) == 0) {
    g->method = ZGAM_UNIFORM;
    lower = x < a;
    g->lastvalue = logT;
  } else if (a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a) {
    // Wilson-Hilferty, uncorrected.
    g->method = ZGAM_NORMAL;
    const double z = 3.0 * std::sqrt(a) * (std::cbrt(x / a) - 1.0 + 1.0 / (9.0 * a));
    double lpdf;
    rc = znormlogp(z, &g->logP, &g->logQ, &lpdf);
    g->shape = a0;
    return rc;
  } else {
    double T;
    int method;
    if (lower && a < 1e9) {
      // The series abandoned after 2000 terms goes over to the continued fraction for P.
      method = zgamseries(x, a, tol, 1999, &T) ? ZGAM_SERIES : ZGAM_CFP;
    } else {
      method = lower ? ZGAM_CFP : ZGAM_CFQ;
    }
    if (method == ZGAM_CFP) rc = zgamcfp(x, a, tol, 999, &T) ? 0 : 1;
    else if (method == ZGAM_CFQ) rc = zgamcfq(x, a, tol, 999, &T) ? 0 : 1;
    if (method != ZGAM_SERIES) g->lastvalue = T;
    g->method = method;
    if (rc) {
      g->shape = a0;
      return 1;
    }
    // Assembly.
    if (!shifted) {
      if (T <= 0.0) rc = 1;
      else logT = std::log(T) + L;
    } else if (lower) {
      logT = (T == -1.0 ? kLogZero : zlog1p(T)) + L;
    } else {
      if (T <= 1.0) rc = 1;
      else logT = std::log(T - 1.0) + L;
    }
    if (rc) {
      g->shape = a0;
      return 1;
    }
  }
  if (shifted) g->logdensity = std::log(a0) - std::log(x) + L;
  g->shape = a0;
  if (lower) {
    g->logP = logT;
    g->logQ = zlogcomp(logT);
  } else {
    g->logQ = logT;
    g->logP = zlogcomp(logT);
  }
  return 0;
}

int zgamintegrand(double t, void *request, double *out) {
  ZGammaRequest *g = static_cast<ZGammaRequest *>(request);
  ZQuadRequest *q = g->quad;
  const double v = g->shapelessone * std::log(t) - t;
  if (v > q->valueexp) {
    if (v > 2147483647.0 || v < -2147483647.0) return 1;
    q->valueexp = static_cast<int32_t>(v);
  }
  *out = zexpchk(v - q->valueexp);
  return 0;
}

int zgamtailquad(ZGammaRequest *g) {
  const double x = g->x, a0 = g->shape;
  const bool shifted = shiftshape(g);
  const double a = g->shape;

  const double mode = a - 1.0 > 0.0 ? a - 1.0 : 0.0;
  const double la = std::log(a);
  ZQuadRequest q;
  zquadinit(&q, ZQUAD_GEOMETRIC, x, x > mode ? x * (1.0 + 1.0 / a) : mode,
            1.0 / (la > 1.0 ? la : 1.0), 30, g->tolerance, zgamintegrand, g);
  q.strictbounds = 1;
  q.nearzero = 1;
  zquadlog(&q);
  g->quad = &q;
  double R;
  const int rc = zquadtrap(&q, &R);
  g->quad = nullptr;
  if (rc || !(R > 0.0)) {
    g->shape = a0;
    return 1;
  }
  const double lg = zlgamma(a);
  const double L = g->shapelessone * std::log(x) - lg - x;
  g->logdensity = L;
  double lq = std::log(R) + q.valueexp - lg;
  if (!shifted) {
    g->logQ = lq < 0.0 ? lq : 0.0;
  } else {
    // Q(a0, x) = Q(a0 + 1, x) - x^a0 e^-x / Gamma(a0 + 1).
    if (lq <= L) {
      g->logQ = lq;
      g->shape = a0;
      return 1;
    }
    lq += zlogcomp(L - lq);
    g->logQ = lq < 0.0 ? lq : 0.0;
    g->logdensity = std::log(a0) - std::log(x) + L;
  }
  g->shape = a0;
  g->logP = zlogcomp(g->logQ);
  return 0;
}

int zgamqsetup(ZRootRequest *r) {
  ZGammaRequest *g = static_cast<ZGammaRequest *>(r->user);
  const double a = g->shape;
  const double z = znorminv(g->targetprob);
  double x0 = a - z * std::sqrt(a);
  if (x0 < 1.0) x0 = 1.0;
  if (g->targetprob > 0.5) {
    // A lower tail p = 1 - q (exact here) below the normal start: P(a, x) ~ x^a/Gamma(a + 1)
    // for small x. From the normal start the geometric bracketing would need more than its 69
    // steps to reach quantiles such as 1e-120 (a = 0.05, q = 1 - 1e-6).
    const double xs = zexpchk((std::log(1.0 - g->targetprob) + zlgamma(a + 1.0)) / a);
    if (xs < x0 && xs > 0.0 && xs < 0.1 * (a + 1.0)) x0 = xs;
  }
  double gx = 1.0 + 1.0 / (a * x0);
  if (gx < 1.5) gx = 1.5;
  double c = 1.0 / gx;
  if (c > 0.9) c = 0.9;
  g->expansion = r->factorup = gx;
  g->contraction = r->factordown = c;
  r->start = x0;
  return 0;
}

int zgamqeval(ZRootRequest *r) {
  ZGammaRequest *g = static_cast<ZGammaRequest *>(r->user);
  g->x = r->x;
  if (evaluate(g)) return 1;
  *r->slot = g->logQ;
  return 0;
}

int zgammadist(ZGammaRequest *g) {
  const uint32_t mode = g->mode;
  if (mode == 0 || mode > 15) return 1;
  double t = g->tolerance > ZEPS8 ? g->tolerance : ZEPS8;
  if (g->xfloor < 2.225073858507202e-305 / t) g->xfloor = 2.225073858507202e-305 / t;
  g->tolerance = t;

  if (mode & ZDIST_QLOWER) return lowerquantile(g);
  if ((mode & ZDIST_QUPPER) && g->targetprob > 0.25 && g->targetprob < 1.0) {
    // An upper tail above 1/4 is searched as the lower tail p = 1 - q (exact above 1/2, to
    // rounding of p below): ln Q of a q within a few units of rounding of 1 no longer tells x
    // apart, ln P does, and the lower search reaches the tiny quantiles of tiny shapes.
    g->probability = 1.0 - g->targetprob;
    const int rc = lowerquantile(g);
    if (rc) g->x = ZMISSING;
    return rc;
  }
  if (mode & ZDIST_QUPPER) {
    ZRootRequest r;
    std::memset(&r, 0, sizeof r);
    r.scale = ZROOT_LOGUPPER;
    r.stepkind = ZROOT_LOGX;
    r.tolerance = ZSQRTEPS;
    r.stoptol = 1e-13;
    g->logQ = std::log(g->targetprob);
    r.slot = &g->logQ;
    r.user = g;
    r.startcb = zgamqsetup;
    r.evalcb = zgamqeval;
    const int rc = zrootfind(&r);
    g->x = rc == 0 ? r.x : ZMISSING;
    return rc;
  }
  if (mode & ZDIST_LOGTAILS) {
    if (evaluate(g)) return 1;
  }
  if (mode & ZDIST_LOGDENSITY) {
    const double x = g->x, a = g->shape;
    if (x < 0.0 || a <= 0.0) return 1;
    if (x == 0.0) g->logdensity = a == 1.0 ? 0.0 : ZMISSING;
    else if (x == kInf && a == kInf) return 1;
    else if (x == kInf || a == kInf) g->logdensity = -kInf;
    else zgammalogpdf(x, a, &g->logdensity);
  }
  return 0;
}
