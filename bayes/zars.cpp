// Adaptive rejection Metropolis sampling: W. R. Gilks, N. G. Best and K. K. C. Tan (1995),
// "Adaptive rejection Metropolis sampling within Gibbs sampling", Applied Statistics 44,
// 455-472. The hull is a doubly linked list of alternating points: evaluated points of the log
// density and intersections of the chords through them (the bounds count as intersections).
// Between two neighbouring points the envelope is exp(linear), integrated exactly (or as a
// straight line in the scaled heights when the log heights differ by less than 0.1).
//
// With the tail check on, the bounds are first checked against the density: a bound where the
// log density is not far enough below the largest at the abscissae moves out step by step, and
// its last two positions join the hull as evaluated points, so that the envelope follows the
// tail rather than a chord extended far beyond the abscissae (which grows without limit where
// the density still rises there).
#include "bayes/zars.h"

#include <cmath>
#include <csetjmp>
#include <type_traits>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "rng/zrngstream.h"

namespace {

constexpr double kShift = 50.0;   // the largest scaled height is e^50

bool isfinitev(double v) { return !zismissing(v); }

// Where a geometry fault inside zarssample returns to (the thread's innermost draw), or nullptr
// outside one.
thread_local std::jmp_buf *tFault = nullptr;

// A geometry fault of the envelope beyond floating-point error (as where a full conditional is
// far from log-concave over its range): inside zarssample the draw fails with ZARS_GEOMETRY, so
// that its caller names the parameter and stops the BY group's analysis; a hull routine called
// alone ends the step after the sampler's message.
[[noreturn]] void geometry(const ZArsHull *h) {
  if (tFault) std::longjmp(*tFault, 1);
  vxMessageIssue(325, 799, h->namelen, h->name ? h->name : "");
  vxStepEnd(ZRC_INTERNAL, 0);
  __builtin_unreachable();
}

double scaled(double y, double maxLog) { return zexpchk(y - maxLog + kShift); }

double level(double v, double maxLog) { return v != 0 ? maxLog - kShift + std::log(v) : ZMISSING; }

// Largest y, scaled heights and cumulative areas, left to right.
void refresh(ZArsHull *h) {
  ZArsPoint *q = h->points;
  while (q->left) q = q->left;
  double mx = q->y;
  for (ZArsPoint *r = q->right; r; r = r->right)
    if (r->y > mx) mx = r->y;
  h->maxLog = mx;
  for (ZArsPoint *r = q; r; r = r->right) r->ey = scaled(r->y, mx);
  q->cum = 0;
  for (ZArsPoint *r = q->right; r; r = r->right) {
    const ZArsPoint *l = r->left;
    double a;
    if (l->x == r->x)
      a = 0;
    else if (std::fabs(r->y - l->y) < 0.1)
      a = 0.5 * (l->ey + r->ey) * (r->x - l->x);
    else
      a = (r->ey - l->ey) / (r->y - l->y) * (r->x - l->x);
    r->cum = l->cum + a;
  }
}

double eval(ZArsTargetRef *t, int32_t *count, double x) {
  ++*count;
  return t->target(x, t->arg);
}

// Points waiting for their log density, evaluated together (through the caller's routine for
// several points when there is one) when the list is full or flushed.
struct Pending {
  static constexpr int32_t kMax = 32;
  const ZArsState *s;
  ZArsTargetRef *t;
  double x[kMax];
  double *dest[kMax];
  int32_t n;
};

void flush(Pending *p) {
  if (p->n == 0) return;
  double y[Pending::kMax];
  if (p->s->targets) {
    p->s->targets(p->x, y, p->n, p->t->arg);
  } else {
    for (int32_t i = 0; i < p->n; i++) y[i] = p->t->target(p->x[i], p->t->arg);
  }
  for (int32_t i = 0; i < p->n; i++) *p->dest[i] = y[i];
  p->n = 0;
}

void want(Pending *p, int32_t *count, double x, double *dest) {
  if (p->n == Pending::kMax) flush(p);
  ++*count;
  p->x[p->n] = x;
  p->dest[p->n++] = dest;
}

// The walk of one bound of the tail check: its positions from the given bound outward, their
// log densities as far as evaluated, and the steps taken (-1 while walking).
constexpr int32_t kTailMax = 255;
struct TailWalk {
  double x[kTailMax + 1], y[kTailMax + 1];
  int32_t have;   // positions laid out (and queued for evaluation)
  int32_t seen;   // positions found too high
  int32_t limit;  // the last position the walk may reach
  int32_t steps;
  int32_t low;  // a concave density's first position evaluated (those before it are too high)
};

// Lays out the positions of W up to index TO (not beyond its limit), queuing those from index
// FROM on; a step that no longer moves the bound (lost in rounding) ends the walk there.
void tailqueue(const ZArsState *s, int side, TailWalk *w, int32_t to, Pending *p, int32_t *count,
               int32_t from = 0) {
  for (; w->have <= to && w->have <= w->limit; w->have++) {
    const double b = w->x[w->have - 1];
    const bool grow = (s->tailGrow >> side) & 1;
    const double step = grow ? std::ldexp(s->tailStep, w->have - 1) : s->tailStep;
    const double x =
        s->tailRatio ? (side ? b * s->tailStep : b / s->tailStep) : (side ? b + step : b - step);
    if (x == b) {
      w->limit = w->have - 1;
      return;
    }
    w->x[w->have] = x;
    if (w->have >= from) want(p, count, x, &w->y[w->have]);
  }
}

}  // namespace

int32_t zarsmeet(ZArsPoint *q, ZArsHull *h, ZArsMetropolis *m) {
  if (q->onDensity) geometry(h);
  ZArsPoint *L = q->left, *R = q->right;
  const bool hasL = L && L->left && L->left->left;
  const bool hasR = R && R->right && R->right->right;
  const bool hasM = L && R;
  double gl = 0, gr = 0, grl = 0, dl = 0, dr = 0;
  bool il = false, ir = false;
  if (hasL) {
    const ZArsPoint *LLL = L->left->left;
    gl = (L->y - LLL->y) / (L->x - LLL->x);
    il = true;
  }
  if (hasR) {
    const ZArsPoint *RRR = R->right->right;
    gr = (RRR->y - R->y) / (RRR->x - R->x);
    ir = true;
  }
  if (hasM) grl = (R->y - L->y) / (R->x - L->x);
  const double conv = *h->convexity;
  if (il && hasM && grl > gl) {
    if (!m->on) return 1;
    gl = gl + (1.0 + conv) * (grl - gl);
  }
  if (ir && hasM && gr > grl) {
    if (!m->on) return 1;
    gr = gr + (1.0 + conv) * (grl - gr);
  }
  if (il && hasM) dr = std::fmax(0.1, (gl - grl) * (R->x - L->x));
  if (ir && hasM) dl = std::fmax(0.1, (grl - gr) * (R->x - L->x));
  if (il && ir && hasM) {
    q->x = (dl * R->x + dr * L->x) / (dl + dr);
    q->y = (dl * R->y + dr * L->y + dl * dr) / (dl + dr);
  } else if (ir && hasM) {
    q->x = L->x;
    q->y = L->y + dl;
  } else if (il && hasM) {
    q->x = R->x;
    q->y = R->y + dr;
  } else if (il && !R) {
    q->y = L->y + gl * (q->x - L->x);
  } else if (ir && !L) {
    q->y = R->y - gr * (R->x - q->x);
  } else {
    geometry(h);
  }
  if ((L && L->x > q->x + 1e-5) || (R && q->x - 1e-5 > R->x)) geometry(h);
  return 0;
}

void zarsdraw(double prob, ZArsHull *h, ZArsPoint *p) {
  ZArsPoint *q = h->points;
  while (q->right) q = q->right;
  const double u = prob * q->cum;
  while (q->left && q->left->cum > u) q = q->left;
  ZArsPoint *L = q->left ? q->left : q;
  p->left = L;
  p->right = q;
  p->onDensity = 0;
  p->cum = u;
  const double span = q->cum - L->cum;
  const double prop = span > 0 ? (u - L->cum) / span : 0.0;
  const double mx = h->maxLog;
  if (L->x == q->x) {
    p->x = q->x;
    p->y = q->y;
    p->ey = q->ey;
  } else if (std::fabs(q->y - L->y) < 0.1) {
    if (std::fabs(q->ey - L->ey) > 0.001 * std::fabs(q->ey + L->ey))
      p->x = L->x + (q->x - L->x) / (q->ey - L->ey) *
                        (std::sqrt((1 - prop) * L->ey * L->ey + prop * q->ey * q->ey) - L->ey);
    else
      p->x = L->x + prop * (q->x - L->x);
    p->ey = (p->x - L->x) / (q->x - L->x) * (q->ey - L->ey) + L->ey;
    p->y = level(p->ey, mx);
    if (!isfinitev(p->y)) geometry(h);
  } else {
    const double v = (1 - prop) * L->ey + prop * q->ey;
    const double lv = level(v, mx);
    if (!isfinitev(lv)) geometry(h);
    p->x = L->x + (q->x - L->x) / (q->y - L->y) * (lv - L->y);
    p->y = (p->x - L->x) / (q->x - L->x) * (q->y - L->y) + L->y;
    if (!isfinitev(p->y)) geometry(h);
    p->ey = scaled(p->y, mx);
  }
  if (p->x < L->x) {
    if (L->x - p->x < 1e-5) p->x = L->x;
    else
      geometry(h);
  }
  if (p->x > q->x) {
    if (p->x - q->x < 1e-5) p->x = q->x;
    else
      geometry(h);
  }
}

int32_t zarsinsert(ZArsHull *h, ZArsPoint *p, ZArsTargetRef *t, ZArsMetropolis *m) {
  if (!p->onDensity || h->used > h->capacity - 2) return 0;
  ZArsPoint *q = &h->points[h->used], *mid = &h->points[h->used + 1];
  h->used += 2;
  q->x = p->x;
  q->y = p->y;
  q->onDensity = 1;
  mid->onDensity = 0;
  mid->x = p->x;
  mid->y = p->y;
  ZArsPoint *L = p->left, *R = p->right;
  if (!L || !R) geometry(h);
  if (L->onDensity && !R->onDensity) {
    L->right = mid;
    mid->left = L;
    mid->right = q;
    q->left = mid;
    q->right = R;
    R->left = q;
  } else if (!L->onDensity && R->onDensity) {
    L->right = q;
    q->left = L;
    q->right = mid;
    mid->left = q;
    mid->right = R;
    R->left = mid;
  } else {
    geometry(h);
  }
  // Keep the new point off the ends of its neighbourhood.
  const ZArsPoint *ql = q->left->left ? q->left->left : q->left;
  const ZArsPoint *qr = q->right->right ? q->right->right : q->right;
  if (q->x < 0.99999 * ql->x + 1e-5 * qr->x) {
    q->x = 0.99999 * ql->x + 1e-5 * qr->x;
    q->y = eval(t, h->evalCount, q->x);
  } else if (q->x > 1e-5 * ql->x + 0.99999 * qr->x) {
    q->x = 1e-5 * ql->x + 0.99999 * qr->x;
    q->y = eval(t, h->evalCount, q->x);
  }
  if (zarsmeet(q->left, h, m)) return 1;
  if (zarsmeet(q->right, h, m)) return 1;
  if (q->left->left && q->left->left->left && zarsmeet(q->left->left->left, h, m)) return 1;
  if (q->right->right && q->right->right->right && zarsmeet(q->right->right->right, h, m))
    return 1;
  refresh(h);
  return 0;
}

namespace {

int32_t samplerun(ZArsState *s);

// A fault leaves the draw's frames by a long jump, so they hold only records that need no
// destructor.
static_assert(std::is_trivially_destructible_v<ZArsHull> &&
              std::is_trivially_destructible_v<Pending> &&
              std::is_trivially_destructible_v<TailWalk> &&
              std::is_trivially_destructible_v<ZArsMetropolis>);

}  // namespace

int32_t zarssample(ZArsState *s) {
  std::jmp_buf fault;
  std::jmp_buf *const outer = tFault;
  tFault = &fault;
  int32_t rc = ZARS_GEOMETRY;
  if (setjmp(fault) == 0) rc = samplerun(s);
  tFault = outer;
  return rc;
}

namespace {

// Whether the state can give an envelope: at least 3 abscissae, strictly increasing inside the
// bounds, and hull storage for the 2n + 1 starting points.
bool envelopeready(const ZArsState *s) {
  const int32_t n = s->abscissaCount;
  if (n < 3 || !s->hullPoints || s->hullCapacity < 2 * n + 1) return false;
  if (!(s->lowerBound <= s->abscissae[0]) || !(s->abscissae[n - 1] <= s->upperBound)) return false;
  for (int32_t i = 1; i < n; i++)
    if (!(s->abscissae[i - 1] < s->abscissae[i])) return false;
  return true;
}

// A concave density's walks from the last walk's last positions, evaluated from W.LOW on:
// where the first of them is low enough the run of positions too high ends before it, and the
// positions before it are evaluated back towards the bound, one at a time, to its end (SEEN
// then stands at the first position evaluated, all before it too high); else the walk goes on
// from there as a walk from the bound does.
void tailback(const ZArsState *s, TailWalk *walk, double high, Pending *pend, int32_t *uncounted) {
  for (;;) {
    bool more = false;
    for (int side = 0; side < 2; side++) {
      TailWalk &w = walk[side];
      if (w.low == 0) continue;
      const double y = w.y[w.low];
      if (y > high && y > s->tailFloor) {
        w.low = 0;  // too high: the run reaches this far, the walk goes on from it
        continue;
      }
      w.low--;
      w.seen = w.low;
      want(pend, uncounted, w.x[w.low], &w.y[w.low]);
      more = true;
    }
    if (!more) break;
    flush(pend);
  }
}

// The tail check, with the abscissae (and the current value) already queued in PEND: the bounds
// and the positions beyond them short of the last one the last draw needed evaluated together
// with them, then the next position of each bound still too high, one at a time. Which positions
// go together decides nothing but the work: the bounds are those of a walk one step at a time.
// The bounds used and the steps taken written back. A Metropolis step's current value (CURRENT,
// else null) stays inside the bounds: a walk does not end short of it, as the draw before, from
// another full conditional, may have left it beyond where this one's density has fallen.
void tailcheck(ZArsState *s, TailWalk *walk, Pending *pend, int32_t *uncounted,
               const double *current) {
  const int32_t n = s->abscissaCount;
  const ZArsPoint *P = s->hullPoints;
  // A step that cannot move a bound leaves only the check at the bound itself.
  const bool moves = s->tailRatio ? s->tailStep > 1 : s->tailStep > 0;
  const int32_t limit = !moves || s->tailLimit < 0 ? 0
                        : s->tailLimit > kTailMax  ? kTailMax
                                                   : s->tailLimit;
  for (int side = 0; side < 2; side++) {
    TailWalk &w = walk[side];
    w.x[0] = side ? s->upperBound : s->lowerBound;
    w.have = 1;
    w.seen = 0;
    w.limit = limit;
    w.steps = -1;
    // A concave density: the last walk's last two positions (the bound alone after a walk
    // that did not move it), the positions before them laid out only.
    const int32_t last = s->tailMoved[side] < limit ? s->tailMoved[side] : limit;
    if (s->concave) {
      w.seen = last > 1 ? last - 1 : 0;
      if (w.seen == 0) want(pend, uncounted, w.x[0], &w.y[0]);
      tailqueue(s, side, &w, last, pend, uncounted, w.seen);
      if (w.have <= w.seen) {  // the walk's end came before: its last position
        w.seen = w.have - 1;
        want(pend, uncounted, w.x[w.seen], &w.y[w.seen]);
      }
      w.low = w.seen;
      continue;
    }
    want(pend, uncounted, w.x[0], &w.y[0]);
    tailqueue(s, side, &w, s->tailMoved[side] - 1, pend, uncounted);
  }
  flush(pend);
  double top = P[1].y;
  for (int32_t i = 1; i < n; i++)
    if (P[2 * i + 1].y > top) top = P[2 * i + 1].y;
  const double high = top - s->tailGap;
  if (s->concave) tailback(s, walk, high, pend, uncounted);
  for (;;) {
    bool more = false;
    for (int side = 0; side < 2; side++) {
      TailWalk &w = walk[side];
      while (w.steps < 0 && w.seen < w.have) {
        const double y = w.y[w.seen];
        const bool shortof = current && (side ? *current > w.x[w.seen] : *current < w.x[w.seen]);
        if ((y > high && y > s->tailFloor) || shortof)
          w.seen++;
        else
          w.steps = w.seen;
      }
      if (w.steps >= 0) continue;
      if (w.have > w.limit) {
        w.steps = w.limit;
        s->tailCut |= 1 << side;
        continue;
      }
      tailqueue(s, side, &w, w.have, pend, uncounted);
      more = true;
    }
    if (!more) break;
    flush(pend);
  }
  s->lowerBound = walk[0].x[walk[0].steps];
  s->upperBound = walk[1].x[walk[1].steps];
  s->tailMoved[0] = walk[0].steps;
  s->tailMoved[1] = walk[1].steps;
}

// The hull: the lower bound, the evaluated points in increasing order (with the tail check,
// TAIL, a moved bound's last two positions outside the abscissae), the upper bound;
// intersections between them. False when the chords do not meet.
bool hullbuild(ZArsState *s, const TailWalk *walk, bool tail, ZArsHull *h, ZArsMetropolis *m) {
  const int32_t n = s->abscissaCount;
  ZArsPoint *P = s->hullPoints;
  double ex[4], ey[4];
  int32_t nlo = 0, nhi = 0;
  if (tail && s->hullCapacity >= 2 * n + 9) {
    const TailWalk &lo = walk[0], &hi = walk[1];
    if (lo.steps >= 1) {
      ex[nlo] = lo.x[lo.steps], ey[nlo++] = lo.y[lo.steps];
      if (lo.x[lo.steps - 1] < s->abscissae[0])
        ex[nlo] = lo.x[lo.steps - 1], ey[nlo++] = lo.y[lo.steps - 1];
    }
    if (hi.steps >= 1) {
      if (hi.x[hi.steps - 1] > s->abscissae[n - 1])
        ex[2 + nhi] = hi.x[hi.steps - 1], ey[2 + nhi++] = hi.y[hi.steps - 1];
      ex[2 + nhi] = hi.x[hi.steps], ey[2 + nhi++] = hi.y[hi.steps];
    }
  }
  const int32_t ne = nlo + n + nhi, np = 2 * ne + 1;
  if (nlo > 0) {
    // Abscissae and their values move up past the lower tail's records.
    for (int32_t i = n - 1; i >= 0; i--) P[2 * (i + nlo) + 1].y = P[2 * i + 1].y;
  }
  for (int32_t i = 0; i < np; i++) {
    P[i].left = i > 0 ? &P[i - 1] : nullptr;
    P[i].right = i < np - 1 ? &P[i + 1] : nullptr;
    P[i].onDensity = i & 1;
    P[i].ey = P[i].cum = 0;
    if (i & 1) {
      const int32_t e = i / 2;
      if (e < nlo) {
        P[i].x = ex[e];
        P[i].y = ey[e];
      } else if (e < nlo + n) {
        P[i].x = s->abscissae[e - nlo];
      } else {
        P[i].x = ex[2 + e - nlo - n];
        P[i].y = ey[2 + e - nlo - n];
      }
    } else {
      P[i].x = i == 0 ? s->lowerBound : i == np - 1 ? s->upperBound : 0.0;
      P[i].y = 0;
    }
  }
  for (int32_t i = 0; i < np; i += 2)
    if (zarsmeet(&P[i], h, m)) return false;
  refresh(h);
  h->used = np;
  return true;
}

// The draws from the envelope: a proposal under the squeeze is taken (without the Metropolis
// step), else evaluated and inserted into the hull; accepted by the envelope, it goes through
// the Metropolis-Hastings test against the previous value when the step is on.
int32_t drawloop(ZArsState *s, ZArsHull *h, ZArsMetropolis *m, ZArsTargetRef *t) {
  int32_t drawn = 0;
  int64_t budget = int64_t(s->proposalsPerDraw) * s->drawCount;
  s->drawKnown = 0;
  for (;;) {
    if (budget <= 0) break;
    budget--;
    if (drawn >= s->drawCount) break;
    ZArsPoint p{};
    zarsdraw(zrngunifill(s->stream), h, &p);
    const double w = zrngunifill(s->stream) * p.ey;
    const double ystar = level(w, h->maxLog);
    if (!isfinitev(ystar)) return ZARS_HULL;
    const double x = p.x;
    // Squeeze: under the lower hull (the chord through the neighbouring evaluated points).
    if (!m->on && p.left && p.left->left && p.right && p.right->right) {
      const ZArsPoint *ql = p.left->onDensity ? p.left : p.left->left;
      const ZArsPoint *qr = p.right->onDensity ? p.right : p.right->right;
      const double ysq = ((qr->x - x) * ql->y + (x - ql->x) * qr->y) / (qr->x - ql->x);
      if (ysq >= ystar) {
        s->draws[drawn++] = x;
        s->drawKnown = 0;
        continue;
      }
    }
    const double ynew = eval(t, &s->evalCount, x);
    if (!m->on || ystar >= ynew) {
      p.y = ynew;
      p.onDensity = 1;
      if (zarsinsert(h, &p, t, m)) return ZARS_HULL;
      if (ystar >= ynew) continue;
      s->draws[drawn++] = x;
      s->drawKnown = 1;
      s->drawLogDensity = ynew;
      continue;
    }
    // Metropolis-Hastings step against the previous value.
    const double xp = m->previous, yp = m->previousY;
    ZArsPoint *ql = h->points;
    while (ql->left) ql = ql->left;
    while (ql->right && ql->right->x < xp) ql = ql->right;
    const ZArsPoint *qr = ql->right ? ql->right : ql;
    double zold = qr->x != ql->x ? ql->y + (xp - ql->x) / (qr->x - ql->x) * (qr->y - ql->y) : ql->y;
    if (yp < zold) zold = yp;
    const double znew = ynew < p.y ? ynew : p.y;
    double a = ynew - znew - yp + zold;
    if (a > 0) a = 0;
    const double accept = a > -50.0 ? zexpchk(a) : 0.0;
    if (zrngunifill(s->stream) > accept) {
      s->draws[drawn++] = xp;
    } else {
      m->previous = x;
      m->previousY = ynew;
      s->draws[drawn++] = x;
    }
    s->drawKnown = 1;
    s->drawLogDensity = m->previousY;
  }
  return drawn < s->drawCount ? ZARS_BUDGET : ZARS_OK;
}

int32_t samplerun(ZArsState *s) {
  s->evalCount = 0;
  if (!envelopeready(s)) return ZARS_HULL;
  const int32_t n = s->abscissaCount;
  ZArsTargetRef t{s->targetArg, s->target};
  ZArsHull h{.used = 0,
             .capacity = s->hullCapacity,
             .evalCount = &s->evalCount,
             .maxLog = 0.0,
             .points = s->hullPoints,
             .convexity = &s->convexity,
             .name = s->name,
             .namelen = s->namelen};
  ZArsMetropolis m{s->metropolis, 0.0, 0.0};
  ZArsPoint *P = s->hullPoints;
  // The log density at the abscissae (into the hull's odd records), at the current value for
  // the Metropolis step, and the tail check's positions, evaluated together as far as they can
  // be. The count (evalCount) takes the current value's log density whether or not it is
  // evaluated again, and not the tail check's positions (UNCOUNTED).
  Pending pend{s, &t, {}, {}, 0};
  int32_t uncounted = 0;
  for (int32_t i = 0; i < n; i++) want(&pend, &s->evalCount, s->abscissae[i], &P[2 * i + 1].y);
  double ycur = s->currentLogDensity;
  if (m.on) {
    s->evalCount++;
    if (!s->currentKnown) want(&pend, &uncounted, s->currentValue, &ycur);
  }
  const bool tail = s->tailGap > 0;
  s->tailCut = 0;
  TailWalk walk[2];
  if (tail) tailcheck(s, walk, &pend, &uncounted, m.on ? &s->currentValue : nullptr);
  flush(&pend);
  s->uncountedEvals = uncounted;
  if (!hullbuild(s, walk, tail, &h, &m)) return ZARS_HULL;
  if (m.on) {
    if (s->lowerBound > s->currentValue || s->currentValue > s->upperBound) return ZARS_OUTSIDE;
    m.previous = s->currentValue;
    m.previousY = ycur;
  }
  const int32_t rc = drawloop(s, &h, &m, &t);
  if (rc != ZARS_OK) return rc;
  for (int32_t i = 0; i < s->percentileCount; i++) {
    ZArsPoint p{};
    zarsdraw(s->percents[i] / 100.0, &h, &p);
    s->percentiles[i] = p.x;
  }
  return ZARS_OK;
}

}  // namespace
