// Adaptive rejection Metropolis sampling: W. R. Gilks, N. G. Best and K. K. C. Tan (1995),
// "Adaptive rejection Metropolis sampling within Gibbs sampling", Applied Statistics 44,
// 455-472. The hull is a doubly linked list of alternating points: evaluated points of the log
// density and intersections of the chords through them (the bounds count as intersections).
// Between two neighbouring points the envelope is exp(linear), integrated exactly (or as a
// straight line in the scaled heights when the log heights differ by less than 0.1).
#include "bayes/zars.h"

#include <cmath>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "rng/zrngstream.h"

namespace {

constexpr double kShift = 50.0;   // the largest scaled height is e^50

bool isfinitev(double v) { return !zismissing(v); }

// A geometry fault of the envelope beyond floating-point error: the sampler's message, then the
// step ends.
[[noreturn]] void geometry() {
  vxMessageIssue(325, 799);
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

}  // namespace

int32_t zarsmeet(ZArsPoint *q, ZArsHull *h, ZArsMetropolis *m) {
  if (q->onDensity) geometry();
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
    geometry();
  }
  if ((L && L->x > q->x + 1e-5) || (R && q->x - 1e-5 > R->x)) geometry();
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
    if (!isfinitev(p->y)) geometry();
  } else {
    const double v = (1 - prop) * L->ey + prop * q->ey;
    const double lv = level(v, mx);
    if (!isfinitev(lv)) geometry();
    p->x = L->x + (q->x - L->x) / (q->y - L->y) * (lv - L->y);
    p->y = (p->x - L->x) / (q->x - L->x) * (q->y - L->y) + L->y;
    if (!isfinitev(p->y)) geometry();
    p->ey = scaled(p->y, mx);
  }
  if (p->x < L->x) {
    if (L->x - p->x < 1e-5) p->x = L->x;
    else geometry();
  }
  if (p->x > q->x) {
    if (p->x - q->x < 1e-5) p->x = q->x;
    else geometry();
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
  if (!L || !R) geometry();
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
    geometry();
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

int32_t zarssample(ZArsState *s) {
  s->evalCount = 0;
  const int32_t n = s->abscissaCount;
  // The hull starts with 2n + 1 points; storage too small for it, fewer than 3 abscissae, or
  // abscissae that are not strictly increasing inside the bounds cannot give an envelope.
  if (n < 3 || !s->hullPoints || s->hullCapacity < 2 * n + 1) return ZARS_HULL;
  if (!(s->lowerBound <= s->abscissae[0]) || !(s->abscissae[n - 1] <= s->upperBound))
    return ZARS_HULL;
  for (int32_t i = 1; i < n; i++)
    if (!(s->abscissae[i - 1] < s->abscissae[i])) return ZARS_HULL;

  ZArsTargetRef t{s->targetArg, s->target};
  ZArsHull h{0, s->hullCapacity, &s->evalCount, 0.0, s->hullPoints, &s->convexity};
  ZArsMetropolis m{s->metropolis, 0.0, 0.0};
  ZArsPoint *P = s->hullPoints;
  const int32_t np = 2 * n + 1;
  for (int32_t i = 0; i < np; i++) {
    P[i].left = i > 0 ? &P[i - 1] : nullptr;
    P[i].right = i < np - 1 ? &P[i + 1] : nullptr;
    P[i].onDensity = i & 1;
    P[i].ey = P[i].cum = 0;
    if (i & 1) {
      P[i].x = s->abscissae[i / 2];
      P[i].y = eval(&t, &s->evalCount, P[i].x);
    } else {
      P[i].x = i == 0 ? s->lowerBound : i == np - 1 ? s->upperBound : 0.0;
      P[i].y = 0;
    }
  }
  for (int32_t i = 0; i < np; i += 2)
    if (zarsmeet(&P[i], &h, &m)) return ZARS_HULL;
  refresh(&h);
  h.used = np;
  if (m.on) {
    if (s->lowerBound > s->currentValue || s->currentValue > s->upperBound) return ZARS_OUTSIDE;
    m.previous = s->currentValue;
    m.previousY = eval(&t, &s->evalCount, s->currentValue);
  }

  int32_t drawn = 0;
  int64_t budget = int64_t(s->proposalsPerDraw) * s->drawCount;
  for (;;) {
    if (budget <= 0) break;
    budget--;
    if (drawn >= s->drawCount) break;
    ZArsPoint p{};
    zarsdraw(zrngunifill(s->stream), &h, &p);
    const double w = zrngunifill(s->stream) * p.ey;
    const double ystar = level(w, h.maxLog);
    if (!isfinitev(ystar)) return ZARS_HULL;
    const double x = p.x;
    // Squeeze: under the lower hull (the chord through the neighbouring evaluated points).
    if (!m.on && p.left && p.left->left && p.right && p.right->right) {
      const ZArsPoint *ql = p.left->onDensity ? p.left : p.left->left;
      const ZArsPoint *qr = p.right->onDensity ? p.right : p.right->right;
      const double ysq = ((qr->x - x) * ql->y + (x - ql->x) * qr->y) / (qr->x - ql->x);
      if (ysq >= ystar) {
        s->draws[drawn++] = x;
        continue;
      }
    }
    const double ynew = eval(&t, &s->evalCount, x);
    if (!m.on || ystar >= ynew) {
      p.y = ynew;
      p.onDensity = 1;
      if (zarsinsert(&h, &p, &t, &m)) return ZARS_HULL;
      if (ystar >= ynew) continue;
      s->draws[drawn++] = x;
      continue;
    }
    // Metropolis-Hastings step against the previous value.
    const double xp = m.previous, yp = m.previousY;
    ZArsPoint *ql = h.points;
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
      m.previous = x;
      m.previousY = ynew;
      s->draws[drawn++] = x;
    }
  }
  if (drawn < s->drawCount) return ZARS_BUDGET;
  for (int32_t i = 0; i < s->percentileCount; i++) {
    ZArsPoint p{};
    zarsdraw(s->percents[i] / 100.0, &h, &p);
    s->percentiles[i] = p.x;
  }
  return ZARS_OK;
}
