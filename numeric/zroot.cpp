// zrootfind: solves F(x) = target for a monotone distribution function F given by a callback.
// The probability is carried as the log-odds of the lower tail, ln(P/(1 - P)), which is close
// to linear in x (or ln x) over wide ranges for the usual laws and keeps both tails apart from
// 0 and 1. The root is bracketed by geometric steps from the start value and then closed in by
// secant steps (regula falsi on the bracket ends, Dahlquist and Bjorck, Numerical Methods,
// 6.2), linear in x or in ln x.
#include "numeric/zroot.h"

#include <cmath>
#include <cstring>

#include "host/zmissval.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"

namespace {

constexpr int FOUND = 2;  // internal: the probability test succeeded

// Log-odds of the lower tail of a slot value on the request's scale.
double logodds(int32_t scale, double v) {
  if (scale == ZROOT_PROB) return std::log(v / (1.0 - v));
  if (scale == ZROOT_LOGLOWER) return v - std::log(-zexpm1(v));
  return std::log(-zexpm1(v)) - v;
}

double clampvalue(int32_t scale, double v) {
  if (scale == ZROOT_PROB) {
    if (v < ZEPS) return ZEPS;
    if (v > 0.999999999) return 0.999999999;
    return v;
  }
  return v > -ZEPS2 ? -ZEPS2 : v;
}

// Evaluates at x: 0, FOUND when the probability test succeeded, 1 on a callback failure.
int evalat(ZRootRequest *r, double x) {
  r->x = x;
  if (r->evalcb(r) != 0) return 1;
  r->current = clampvalue(r->scale, *r->slot);
  r->lodds = logodds(r->scale, r->current);
  bool hit;
  if (r->scale == ZROOT_PROB)
    hit = std::fabs(r->current - r->target) < std::fabs(r->target) * r->tolerance;
  else
    hit = std::fabs(r->lodds - r->targetlodds) <
          std::fmax(1.0, std::fabs(r->targetlodds)) * r->tolerance;
  if (hit) {
    r->found = 1;
    return FOUND;
  }
  return 0;
}

// A value in the host's missing encoding (top two bytes all ones).
bool ismissing(double v) { return zmisshostp(v); }

void setbelow(ZRootRequest *r) {
  r->xbelow = r->x;
  r->valuebelow = r->current;
  r->loddsbelow = r->lodds;
}
void setabove(ZRootRequest *r) {
  r->xabove = r->x;
  r->valueabove = r->current;
  r->loddsabove = r->lodds;
}

constexpr int GOON = -1;  // internal: a step is done and the search goes on

// What an evaluation means for the search: the root found (0), a failure (1), or go on.
int after(int rc) { return rc == FOUND ? 0 : rc ? 1 : GOON; }

// Step 2: the caller's start; with linear steps the value at 0 tells on which side of it the root
// lies (the start's sign, and the factors swapped for a start below 0).
int startside(ZRootRequest *r, bool up) {
  if (!r->startcb) return GOON;
  if (r->startcb(r) != 0) return 1;
  if (r->stepkind != ZROOT_LINEAR) return GOON;
  if (const int rc = after(evalat(r, 0.0)); rc != GOON) return rc;
  const double v = *r->slot;
  if (up ? v > r->target : v < r->target) {
    r->start = -std::fabs(r->start);
    const double f = r->factorup;
    r->factorup = r->factordown;
    r->factordown = f;
  } else if (up ? v < r->target : v > r->target) {
    r->start = std::fabs(r->start);
  }
  return GOON;
}

// Step 3: the caller's bracket, its ends evaluated.
int givenbracket(ZRootRequest *r) {
  r->target = r->current;
  r->targetlodds = logodds(r->scale, r->target);
  const double xa = r->xabove;
  if (const int rc = after(evalat(r, r->xbelow)); rc != GOON) return rc;
  r->loddsbelow = r->lodds;
  if (const int rc = after(evalat(r, xa)); rc != GOON) return rc;
  r->xabove = xa;
  r->valueabove = r->current;
  r->loddsabove = r->lodds;
  return GOON;
}

// Step 4: bracket search by geometric steps from the start, toward the target.
int searchbracket(ZRootRequest *r, bool up) {
  if (ismissing(*r->slot) || r->start < r->lowerbound) {
    r->status = ZROOT_BADSTART;
    return 1;
  }
  r->xabove = r->start;
  if (const int rc = after(evalat(r, r->start)); rc != GOON) return rc;
  const double v = r->current;
  if (v == r->target) {
    setbelow(r);
    setabove(r);
    return GOON;
  }
  const bool below = v < r->target;
  // Value below the target: move toward larger values (x up for a lower-tail scale).
  const double factor = below == up ? r->factorup : r->factordown;
  for (int step = 1;; ++step) {
    if (step >= 70) {
      r->status = 1;
      return 1;
    }
    if (below)
      setbelow(r);
    else
      setabove(r);
    if (const int rc = after(evalat(r, r->x * factor)); rc != GOON) return rc;
    if (below ? r->current >= r->target : r->current <= r->target) {
      if (below)
        setabove(r);
      else
        setbelow(r);
      return GOON;
    }
  }
}

// Steps 5 and 6: secant refinement on the bracket, then the end when the pair's log-odds became
// equal (or the cycles ran out).
int secant(ZRootRequest *r) {
  const double T = r->targetlodds;
  const double tol = r->tolerance;
  r->status = 0;
  if (std::fabs(r->loddsbelow - T) < std::fabs(T) * tol) {
    r->x = r->xbelow;
    return 0;
  }
  if (std::fabs(r->loddsabove - T) < std::fabs(T) * tol) {
    r->x = r->xabove;
    return 0;
  }
  double xp = r->xbelow, lp = r->loddsbelow;
  double xc = r->xabove, lc = r->loddsabove;
  for (int cycle = 0; cycle <= 70; ++cycle) {
    if (lp == lc) break;
    double d, xn;
    if (r->stepkind == ZROOT_LOGX) {
      if (xc <= 0.0) {
        r->status = 1;
        return 1;
      }
      d = std::log(xc / xp) * (T - lp) / (lc - lp);
      if (d > 5.0) d = 5.0;
      xn = xp * zexpchk(d);
    } else {
      d = (xc - xp) * (T - lp) / (lc - lp);
      xn = xp + d;
    }
    const double xmid = 0.5 * (r->xbelow + r->xabove);
    // A step below the tolerance relative to x ends the search: in ln x the step d is itself
    // relative (comparing it with |x| tol would stop far too early for x >> 1).
    const double dx = r->stepkind == ZROOT_LOGX ? std::fabs(d) * std::fabs(xn) : std::fabs(d);
    if (std::fabs(xn) * tol > dx ||
        std::fabs(T - lc) < std::fmax(std::fabs(T), std::fabs(lc)) * r->stoptol) {
      r->x = xn;
      r->status = cycle == 70 ? 1 : 0;
      return r->status;
    }
    xp = xc;
    lp = lc;
    if (const int rc = after(evalat(r, xn)); rc != GOON) return rc;
    xc = xn;
    lc = r->lodds;
    if (r->safeguard) {
      const double vn = r->current, ln = r->lodds;
      double xm = xmid;
      if (const int rc = after(evalat(r, xm)); rc != GOON) return rc;
      for (int k = 0; k < 10 && r->lodds == ln; ++k) {
        xm = 0.5 * (xm + (ln == r->loddsabove ? r->xbelow : r->xabove));
        if (const int rc = after(evalat(r, xm)); rc != GOON) return rc;
      }
      const bool closer = std::fabs(r->lodds - T) < std::fabs(ln - T);
      const bool stalled = ln == lp && !(std::fabs(ln - T) < std::fabs(T) * tol);
      if (closer || stalled) {
        xc = xm;
        lc = r->lodds;
      } else {
        r->x = xn;
        r->current = vn;
        r->lodds = ln;
      }
    }
    // The current point replaces the bracket end on its side.
    r->x = xc;
    if (r->current < r->target) {
      setbelow(r);
    } else if (r->current > r->target) {
      setabove(r);
    } else {
      setbelow(r);
      setabove(r);
      r->status = cycle == 70 ? 1 : 0;
      return r->status;
    }
  }
  // Step 6: the pair's log-odds became equal (or the cycles ran out).
  if (lp == lc && std::fabs(lc - T) < std::fabs(T) * tol) {
    r->status = 0;
    return 0;
  }
  r->status = 1;
  return 1;
}

}  // namespace

int zrootfind(ZRootRequest *r) {
  // Step 1.
  if (r->slot == nullptr) return 1;
  r->found = 0;
  if (r->scale != ZROOT_PROB && r->scale != ZROOT_LOGLOWER && r->scale != ZROOT_LOGUPPER) return 1;
  r->target = *r->slot;
  r->targetlodds = logodds(r->scale, r->target);
  if (r->tolerance < ZSQRTEPS) r->tolerance = ZSQRTEPS;
  const bool up = r->scale != ZROOT_LOGUPPER;  // value grows with x
  if (const int rc = startside(r, up); rc != GOON) return rc;
  const int rc = r->bracketgiven ? givenbracket(r) : searchbracket(r, up);
  return rc != GOON ? rc : secant(r);
}
