// Beta distribution service on the logarithmic scale.
//
// zbetaincl evaluates the continued fraction of Abramowitz and Stegun 26.5.9 (zbetacfrac) on the
// fast side of the mean and keeps the result as a logarithm, ln I = ln y + ln(f/p) + ln density,
// so that tails far below the smallest double keep their relative accuracy.
// Quantiles: Newton or Halley steps on I_x from the start of 26.5.22 (or the normal
// approximation), and as the fallback a bracketing and secant search on the log-odds of I
// against u = -ln(-ln x), on which the log-odds are close to linear in both tails; its target
// comes from the tail probability as given (exact), and its secant steps keep the bracket.
#include "numeric/zbetadist.h"

#include <cmath>

#include "numeric/zbeta.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zvec.h"

namespace {

constexpr double kLogZero = ZLOGZERO;
constexpr double kLowerLimit = 2.225073858507202e-293;
constexpr double kUpperLimit = 0.999999999999889;

void cachemoments(ZBetaRequest *r) {
  if (r->momentscached) return;
  const double s = r->a + r->b;
  r->mean = r->a / s;
  r->sd = std::sqrt(r->a * r->b / (s * s * (s + 1.0)));
  r->momentscached = 1;
}

// zbetaincl at x with the tail-reflected flag cleared; records the clamp of the search.
int evalat(ZBetaRequest *r, double x) {
  r->tailreflected = 0;
  r->clampflag = 0;
  if (x < kLowerLimit) {
    x = kLowerLimit;
    r->clampflag = 1;
  } else if (x > kUpperLimit) {
    x = kUpperLimit;
    r->clampflag = 2;
  }
  r->x = x;
  if (zbetaincl(r)) return 1;
  if (r->clampflag == 1 && r->logI > r->logtarget) return 1;
  if (r->clampflag == 2 && r->logtarget > r->logI) return 1;
  return 0;
}

// Newton or Halley steps from the start; 0 converged (x set), 1 hand over to the fallback.
int newtonsearch(ZBetaRequest *r) {
  const double p = r->searchshapes[0], q = r->searchshapes[1], t = r->targettail;
  double x = r->start;
  for (int k = 1; k <= 30; ++k) {
    if (p > 2147483647.0 || q > 2147483647.0 || x < 0.0 || x > 1.0) return 1;
    double I, E;
    if (zbetainc(x, p, q, &I, &E) != 0) return 1;
    const double d = I - t;
    double xn;
    if (E < 5.562684646268004e-305) {
      xn = I > t ? zldexp(x, -1) : zldexp(x + 1.0, -1);
    } else {
      const double c = r->refinedstart
                           ? x - d / (E - 0.5 * d * ((p - 1.0) / x - (q - 1.0) / (1.0 - x)))
                           : x - d / E;
      if (c >= 1.0) xn = zldexp(x + 1.0, -1);
      else if (c <= 0.0) xn = zldexp(x, -1);
      else xn = c;
    }
    if (std::fabs(d) < 1e-7 * t && k < 30) {
      r->x = r->tailreflected ? 1.0 - xn : xn;
      return 0;
    }
    x = xn;
  }
  return 1;
}

}  // namespace

int zbetaincl(ZBetaRequest *r) {
  cachemoments(r);
  if (r->tolerance < ZEPS5) r->tolerance = ZEPS5;
  if (r->smallfloor < 1.491668147e-154) r->smallfloor = 1.491668147e-154;
  const double x = r->x, a = r->a, b = r->b;
  r->savedx = x;
  r->saveda = a;
  r->savedb = b;
  r->unshiftedshape = a - 1.0;
  if (a > 2147483647.0 || b > 2147483647.0 || x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0 ||
      (x == 0.0 && a != 1.0) || (x == 1.0 && b != 1.0))
    return 1;
  r->shapesum = a + b;
  // The end points: I = 0 at x = 0 and I = 1 at x = 1, with the density's limit.
  if (x == 0.0) {
    r->logdensity = std::log(b);
    r->logI = kLogZero;
    r->logupper = 0.0;
    return 0;
  }
  if (x == 1.0) {
    r->logdensity = std::log(a);
    r->logI = 0.0;
    r->logupper = kLogZero;
    return 0;
  }
  const double L = (a - 1.0) * std::log(x) + (b - 1.0) * zlog1p(-x) - zlbeta(a, b);
  r->logdensity = L;
  double p = a, q = b, y = x;
  r->reflected = (x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) ||
                  6.0 * x + x * (a + b) > 3.0 + a);
  if (r->reflected) {
    p = b;
    q = a;
    y = 1.0 - x;
  }
  r->reflectedx = y;
  const double p0 = p;
  r->shifted = p < 1.0;
  if (r->shifted) {
    r->unshiftedshape = p0;
    p += 1.0;
  }
  r->x = y;
  r->a = p;
  r->b = q;
  double logT;
  if (y <= ZTINY) {
    // A point this close to 0 (only x itself can be, 1 - x never is): the leading term of
    // I_y(p, q) = y^p/(p B(p, q)) (1 + p(1 - q) y/(p + 1) + ...), whose further terms are
    // below 1e-290 relative; the logarithm keeps subnormal points exact.
    logT = p0 * std::log(y) - std::log(p0) - zlbeta(p0, q);
  } else {
    double f;
    zbetacfrac(p, q, y, r->tolerance, &f);
    const double V = r->shifted ? ((1.0 - y) + (p0 + q) * y * f / p) / p0 : f / p;
    logT = std::log(y) + std::log(V) + L;
  }
  r->lastvalue = logT;
  if (r->reflected) {
    r->logupper = logT;
    r->logI = zlogcomp(logT);
  } else {
    r->logI = logT;
    r->logupper = zlogcomp(logT);
  }
  r->x = r->savedx;
  r->a = r->saveda;
  r->b = r->savedb;
  r->shifted = r->reflected = 0;
  return 0;
}

int zbetaqsearch(ZBetaRequest *r) {
  const bool upper = (r->mode & ZDIST_QUPPER) != 0;
  const double tp = upper ? r->upperprob : r->probability;
  if (r->a < 1e-12 || r->b < 0.001 || tp == 0.0 || tp == 1.0) return 1;
  // The target's log-odds from the probability the caller gave, which is exact: an upper-tail
  // probability far below 1e-17 (or one near 1) would be lost in 1 - q.
  const double lstar = upper ? zlog1p(-tp) - std::log(tp) : std::log(tp) - zlog1p(-tp);
  r->steptol = 1e-7;
  const double x0 = r->tailreflected ? 1.0 - r->start : r->start;

  auto u2x = [](double u) { return zexpchk(-zexpchk(-u)); };
  // u of the point last evaluated: a clamped point is read at the limit it was evaluated at
  auto xu = [r]() { return -std::log(-std::log(r->x)); };
  auto lodds = [r]() { return r->logI - r->logupper; };
  double u = -std::log(-std::log(x0));
  if (evalat(r, u2x(u))) return 1;
  if (r->logI == r->logtarget) {
    r->x = x0;
    return 0;
  }
  double v = xu(), lv = lodds(), w = v, lw = lv;
  const bool above = r->logI > r->logtarget;
  bool crossed = false;
  for (int k = 0; k < 30; ++k) {
    v = w;
    lv = lw;
    w = above ? w - 1.0 : w + 1.0;
    if (evalat(r, u2x(w))) return 1;
    w = xu();
    lw = lodds();
    if (above ? !(r->logI > r->logtarget) : !(r->logI < r->logtarget)) {
      crossed = true;
      break;
    }
  }
  // Secant steps on (u, log-odds). Once the target is bracketed the steps stay inside the
  // bracket, replacing the end on the same side (regula falsi with the Illinois modification:
  // an end kept twice has its distance to the target halved); a plain secant from a bracket
  // with one far end crawls, taking steps far shorter than the distance to the quantile.
  // The search ends when the log-odds meet the target to 1e-10 (well inside the 1e-7 rule in
  // the probability), when x no longer tells the new point from an end, or when the bracket
  // (the last two points before it is found) has closed to rounding in u.
  int kept = 0;  // the end kept by the last step: 1 v, -1 w
  for (int k = 0; k < 60; ++k) {
    if (lw == lv) return 0;
    const double un = v + (w - v) * (lstar - lv) / (lw - lv);
    if (evalat(r, u2x(un))) return 1;
    const double uu = xu(), lu = lodds();
    if (std::fabs(lu - lstar) <= 1e-10 * std::fmax(1.0, std::fabs(lstar))) return 0;
    // x no longer resolves the bracket (near 1 the doubles are 1.1e-16 apart)
    if (r->x == u2x(v) || r->x == u2x(w)) return 0;
    if (!crossed) {
      w = v;
      lw = lv;
      v = uu;
      lv = lu;
    } else if ((lu - lstar) * (lv - lstar) > 0.0) {
      v = uu;
      lv = lu;
      if (kept == -1) lw = lstar + 0.5 * (lw - lstar);
      kept = -1;
    } else {
      w = uu;
      lw = lu;
      if (kept == 1) lv = lstar + 0.5 * (lv - lstar);
      kept = 1;
    }
    if (std::fabs(w - v) <= 4.440892098500626e-16 * std::fabs(v)) {
      r->x = u2x(std::fabs(lv - lstar) < std::fabs(lw - lstar) ? v : w);
      return 0;
    }
  }
  return 1;
}

int zbetadist(ZBetaRequest *r) {
  if (r->mode == 0) r->mode = ZDIST_LOGTAILS;
  const uint32_t mode = r->mode;
  if (r->a <= 0.0 || r->b <= 0.0) return 1;
  if (mode & ZDIST_LOGTAILS) {
    if (r->x < 0.0 || r->x > 1.0) return 1;
    if ((mode & ZDIST_QLOWER) && (r->probability < 0.0 || r->probability > 1.0)) return 1;
    return zbetaincl(r);
  }
  if (mode & (ZDIST_QLOWER | ZDIST_QUPPER)) {
    // Target.
    double t;  // the lower-tail probability of the target
    double tail;  // the smaller tail, kept exact where the caller gave it
    if (mode & ZDIST_QUPPER) {
      const double q = r->upperprob;
      if (q < 0.0 || q > 1.0) return 1;
      if (q == 0.0) {
        r->x = 1.0;
        return 0;
      }
      if (q == 1.0) {
        r->x = 0.0;
        return 0;
      }
      r->probability = t = 1.0 - q;
      r->logtarget = zlog1p(-q);
      tail = t > 0.5 ? q : t;
    } else {
      const double p = r->probability;
      if (p < 0.0 || p > 1.0) return 1;
      if (p == 0.0) {
        r->x = 0.0;
        return 0;
      }
      if (p == 1.0) {
        r->x = 1.0;
        return 0;
      }
      r->logtarget = std::log(p);
      t = p;
      tail = t > 0.5 ? 1.0 - t : t;
    }
    // Range check at the limits.
    const double x = r->x;
    r->tailreflected = 0;
    r->x = kLowerLimit;
    if (zbetaincl(r)) return 1;
    r->Ilower = r->logI;
    r->tailreflected = 0;
    r->x = kUpperLimit;
    if (zbetaincl(r)) return 1;
    r->Iupper = r->logI;
    r->x = x;
    if (r->Ilower > r->logtarget || r->logtarget > r->Iupper) return 1;
    cachemoments(r);
    // Tail and start.
    r->tailreflected = t > 0.5;
    const double ps = r->tailreflected ? r->b : r->a, qs = r->tailreflected ? r->a : r->b;
    r->searchshapes[0] = ps;
    r->searchshapes[1] = qs;
    r->targettail = tail;
    const double s = std::sqrt(-2.0 * std::log(tail));
    const double z = s - (2.30753 + 0.27061 * s) / (1.0 + (0.99229 + 0.04481 * s) * s);
    double x0;
    if (ps > 1.0 && qs > 1.0) {
      r->refinedstart = 1;
      const double lambda = (z * z - 3.0) / 6.0;
      const double h = 2.0 / (1.0 / (2.0 * ps - 1.0) + 1.0 / (2.0 * qs - 1.0));
      const double w = z * std::sqrt(h + lambda) / h -
                       (1.0 / (2.0 * qs - 1.0) - 1.0 / (2.0 * ps - 1.0)) *
                           (lambda + 0.8333 - 0.6666 / h);
      x0 = ps / (ps + qs * zexpchk(2.0 * w));
    } else {
      r->refinedstart = 0;
      x0 = ps / (ps + qs) - z * std::sqrt(ps * qs / ((ps + qs) * (ps + qs + 1.0)));
      if (x0 < 1e-9) x0 = zexpchk(std::log(tail) / ps);
    }
    r->start = x0;
    r->x = -1.0;
    if (newtonsearch(r) == 0) return 0;
    return zbetaqsearch(r);
  }
  // Log density alone.
  if (r->x < 0.0 || r->x > 1.0) return 1;
  return zbetalogpdf(r->x, r->a, r->b, &r->logdensity);
}
