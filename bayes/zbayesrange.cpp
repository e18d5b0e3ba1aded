// Starting abscissae and envelope bounds of every sampled parameter, centred on its start value
// with its spread (an approximate posterior standard deviation), and the containment of the
// chain's current value: a value just outside widens the range step by step, one far outside
// stops the sampler. Log-scale quantities (the scale, and lambda under a Weibull- or
// exponential-scale prior) get ranges on their own scale from log-scale start and spread.
//
// The bounds lie about five spreads from the start, where a skewed full conditional, or one
// wider than the spread at the mode (the intercept's when the scale is large), still has mass:
// in every draw the envelope moves a bound out by the same containment step until the log
// density there is 25 below the largest at the abscissae, at most 200 steps (zbayestailset; the
// range itself stays as set here). The steps a draw took guide the next draw of the parameter
// (zbayestailkeep), and a tail still cut is reported once a chain. Its warning counts the share
// of the draws in the outermost tenth of the range in the parameter's own units, on the draws
// OUTPOST= gets: a coefficient is sampled on its column centred and scaled as the data pass
// left it (at its mid-range and by its half-range, or at 0 where that would lose a value), so that its own range is its sampled range over that half-range and the
// intercept's is its sampled range less the other coefficients' share of the centring at each
// draw (from the lowest such bound, or draw, to the highest).
//
// A tail that no range reaches because the posterior has no finite mass there is found before
// the start-up (zbayesimproper), and the sampling does not start.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bayes/zbayesgroup.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// A current value at or beyond its range's edge: the range is widened (a warning, and the step
// does not end 0, as draws that reach the edge may lack a tail) or, far beyond, sampling stops.
void report(ZBayesGroup *b, int number, int i) {
  vxMessageIssue(325, number, b->startcopy[i], b->namelens[i], b->names[i]);
  if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
}

// Only a chain's start from the INITIAL= data set can lie that far out (the first chain from the
// mode starts inside its ranges, and a further chain around the mode that fails is skipped): the
// user's starting values cannot be used.
int fail(ZBayesGroup *b, int number, int i) {
  report(b, number, i);
  if (b->ctx && b->ctx->rc < ZRC_DATA) b->ctx->rc = ZRC_DATA;
  return 1;
}

}  // namespace

void zbayeslay(const ZBayesGroup *b, int i, double e, double s, double *blk) {
  const int A = b->nabs;
  const double *z = b->abscissae;
  double *ab = blk + 1;
  double &lo = blk[0], &hi = blk[A + 1];
  if (zbayeslogscale(b, i)) {
    const double c = std::exp(e);
    if (z) {
      for (int j = 0; j < A; j++) ab[j] = c * std::exp(z[j] * s);
      lo = c * std::exp(-7 * s);
      hi = c * std::exp(7 * s);
    } else {
      const double r = std::exp(ZBAYES_ABSSTEP * s);
      ab[0] = c / (r * r);
      ab[1] = c / r;
      ab[2] = c;
      ab[3] = c * r;
      ab[4] = c * r * r;
      hi = c * r * r * r;
      const double l3 = c / (r * r * r);
      lo = (l3 >= 1.0 && s * c < l3) ? l3 : 0.0;
    }
    return;
  }
  zbayeslaylin(b, i < b->nc ? 7.0 : 5.0, e, s, blk);
}

void zbayeslaylin(const ZBayesGroup *b, double half, double e, double s, double *blk) {
  const int A = b->nabs;
  const double *z = b->abscissae;
  double *ab = blk + 1;
  double &lo = blk[0], &hi = blk[A + 1];
  if (z) {
    for (int j = 0; j < A; j++) ab[j] = e + z[j] * s;
    lo = e - half * s;
    hi = e + half * s;
  } else {
    const double g = ZBAYES_ABSSTEP * s;
    for (int j = 0; j < 5; j++) ab[j] = e + (j - 2) * g;
    lo = e - 3 * g;
    hi = e + 3 * g;
  }
}

int zbayesrange(ZBayesGroup *b, double *theta, double *ranges) {
  const int n = b->n, A = b->nabs;
  for (int i = 0; i < n; i++) {
    if (b->mask[i] != '1') continue;
    double *blk = ranges + int64_t(i) * (A + 2);
    double &lo = blk[0], &hi = blk[A + 1];
    const double s = b->spread[i];
    b->tailsteps[2 * i] = b->tailsteps[2 * i + 1] = 0;
    b->tailwarned[i] = 0;
    zbayestailclear(&b->tails[i]);
    zbayeslay(b, i, b->start[i], s, blk);
    if (zbayeslogscale(b, i)) {
      theta[i] = std::exp(theta[i]);
      const double d = std::exp(s);
      const double t = theta[i];
      if (d * t > hi) {
        if (t > hi * d * d * d) return fail(b, 725, i);
        report(b, 726, i);
        while (d * t > hi) hi *= d;
      } else if (d * lo > t) {
        if (lo > d * d * d * t) return fail(b, 725, i);
        report(b, 726, i);
        while (d * lo > t) lo /= d;
      }
    } else {
      const double h = s;
      const double t = theta[i];
      if (h + t > hi) {
        if (t > hi + 3 * h) return fail(b, 727, i);
        report(b, 728, i);
        while (h + t > hi) hi += h;
      } else if (h + lo > t) {
        if (lo > t + 3 * h) return fail(b, 727, i);
        report(b, 728, i);
        while (h + lo > t) lo -= h;
      }
    }
  }
  return 0;
}

void zbayestailset(const ZBayesGroup *b, int k, ZArsState *s) {
  s->tailGap = ZBAYES_TAILGAP;
  s->tailFloor = ZBAYES_OUTSIDE;
  s->tailRatio = zbayeslogscale(b, k);
  s->tailStep = s->tailRatio ? std::exp(b->spread[k]) : b->spread[k];
  s->tailLimit = ZBAYES_TAILSTEPS;
  s->tailMoved[0] = b->tailsteps[2 * k];
  s->tailMoved[1] = b->tailsteps[2 * k + 1];
}

namespace {

// Parameter K's value in its own units (as OUTPOST= has it) when its sampled coordinate is X and
// the others are at the current point: a coefficient beta_a = u_a / s_a of its centred and
// scaled column, the intercept b_0 = u_0 - sum of u_a c_a / s_a over the others; the scale,
// the shape and the intercept-only model's lambda as drawn.
double ownvalue(const ZBayesGroup *b, int k, double x) {
  if (k >= b->nc || b->lambda) return x;
  if (k != b->intpos) return x / b->scale[k];
  for (int a = 0; a < b->nc; a++)
    if (a != k && b->mask[a] == '1') x -= b->theta[a] * b->centre[a] / b->scale[a];
  return x;
}

}  // namespace

void zbayestailkeep(ZBayesGroup *b, int k, const ZArsState *s) {
  b->tailsteps[2 * k] = s->tailMoved[0];
  b->tailsteps[2 * k + 1] = s->tailMoved[1];
  ZBayesTail *t = &b->tails[k];
  zbayestailsee(b, t, s, b->start[k], b->spread[k], zbayeslogscale(b, k));
  // The bounds in the parameter's own units (the map is increasing); on the log scale a lower
  // bound of 0 is no end that was sampled.
  if (!(zbayeslogscale(b, k) && s->lowerBound <= 0))
    t->ownlo = std::fmin(t->ownlo, ownvalue(b, k, s->lowerBound));
  t->ownhi = std::fmax(t->ownhi, ownvalue(b, k, s->upperBound));
}

void zbayestailown(ZBayesGroup *b, const double *values) {
  for (int k = 0; k < b->n; k++) {
    ZBayesTail *t = &b->tails[k];
    if (b->mask[k] != '1' || !t->own || t->owned >= t->cap) continue;
    t->own[t->owned++] = values[k];
  }
}

// Positions in spreads p(x) = (x - start) / spread, or (ln x - start) / spread on the log scale
// (a bound of 0 at -infinity): the bounds a draw was taken between widen the chain's lowest and
// highest, and a retained draw's position is kept.
void zbayestailsee(const ZBayesGroup *b, ZBayesTail *t, const ZArsState *s, double start,
                   double spread, bool logscale) {
  const double sp = spread > 0 ? spread : 1.0;
  auto pos = [&](double x) {
    return ((logscale ? (x > 0 ? std::log(x) : -HUGE_VAL) : x) - start) / sp;
  };
  t->cut |= s->tailCut;
  t->lo = std::fmin(t->lo, pos(s->lowerBound));
  t->hi = std::fmax(t->hi, pos(s->upperBound));
  if (!b->keepdraw) return;
  if (t->pos && t->draws < t->cap) t->pos[t->draws] = float(pos(s->draws[0]));
  t->draws++;
}

namespace {

// The share (percent) of the M values X in the outermost tenth at the cut end(s), whose bounds
// are F's limits.
template <typename T>
void sharein(const T *x, int64_t m, int cut, ZBayesTailFigures *f) {
  int64_t in = 0;
  for (int64_t i = 0; i < m; i++)
    in += ((cut & 1) && x[i] <= f->limit[0]) || ((cut & 2) && x[i] >= f->limit[1]);
  f->share = m > 0 ? 100.0 * double(in) / double(m) : 0.0;
}

}  // namespace

// The range actually sampled runs from the lowest bound (or, where that is -infinity, the lowest
// retained draw) to the highest; its outermost tenth at either end is a tenth of its length.
ZBayesTailFigures zbayestailmeasure(const ZBayesTail *t, int cut) {
  const int64_t m = t->pos ? (t->draws < t->cap ? t->draws : t->cap) : 0;
  double lo = t->lo;
  if (!std::isfinite(lo) && m > 0) {
    lo = HUGE_VAL;
    for (int64_t i = 0; i < m; i++) lo = std::fmin(lo, double(t->pos[i]));
  }
  const double hi = t->hi, tenth = (hi - lo) / 10;
  ZBayesTailFigures f{};
  f.reach = cut == 1 ? -lo : cut == 2 ? hi : std::fmax(-lo, hi);
  f.limit[0] = lo + tenth;
  f.limit[1] = hi - tenth;
  sharein(t->pos, m, cut, &f);
  return f;
}

// The own-unit range: from the lowest bound seen (or draw below it) to the highest; the share
// of the retained own-unit draws in its outermost tenth at the cut end(s).
ZBayesTailFigures zbayestailownmeasure(const ZBayesTail *t, int cut) {
  const int64_t m = t->own ? t->owned : 0;
  double lo = t->ownlo, hi = t->ownhi;
  for (int64_t i = 0; i < m; i++) lo = std::fmin(lo, t->own[i]), hi = std::fmax(hi, t->own[i]);
  const double tenth = (hi - lo) / 10;
  ZBayesTailFigures f{};
  f.limit[0] = lo + tenth;
  f.limit[1] = hi - tenth;
  sharein(t->own, m, cut, &f);
  return f;
}

namespace {

// Parameter K's value at position X (in spreads about its start) on its own scale.
double valueat(const ZBayesGroup *b, int k, double x) {
  const double v = b->start[k] + x * b->spread[k];
  return zbayeslogscale(b, k) ? std::exp(v) : v;
}

// The tenth's bounds as the warning prints them: with 6 significant digits, or as many more as
// the retained own-unit draws need for the bounds read back to divide them as the bounds do (a
// posterior held in a narrow band, as by a scale near 0, has all its draws within the 6th
// digit); F's share is then counted against the printed bounds.
int printedbounds(const ZBayesTail *t, int cut, ZBayesTailFigures *f) {
  if (!t->own || t->owned == 0) return 6;
  auto reread = [](double v, int digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return std::strtod(text, nullptr);
  };
  ZBayesTailFigures exact = *f;
  sharein(t->own, t->owned, cut, &exact);
  int digits = 6;
  for (; digits < 17; digits++) {
    ZBayesTailFigures shown = *f;
    shown.limit[0] = reread(f->limit[0], digits);
    shown.limit[1] = reread(f->limit[1], digits);
    sharein(t->own, t->owned, cut, &shown);
    if (shown.share == exact.share) break;
  }
  f->share = exact.share;
  return digits;
}

void tailwarn(ZBayesGroup *b, int k, const ZBayesTail *t, bool direction) {
  if (!t->cut || b->tailwarned[k]) return;
  b->tailwarned[k] = 1;
  const int cut = t->cut & 3;
  ZBayesTailFigures f = zbayestailmeasure(t, cut);
  // Draws that lack a tail are not the posterior: the step does not end as if they were.
  if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  // A range open to a bound of 0 on the log scale that no retained draw has measured (the
  // sampler stopped in its first sweeps) has no reach or tenth to print: the sampler's error
  // that follows says why the draws stopped.
  if (!std::isfinite(f.reach) || ((cut & 1) && !std::isfinite(f.limit[0])) ||
      ((cut & 2) && !std::isfinite(f.limit[1])))
    return;
  // The share and the tenth's bounds in the parameter's own units, counted on its own draws as
  // OUTPOST= has them: a coefficient's, undone from its column's centring and scaling; a
  // log-scale quantity's tenth on its log scale, its bounds mapped back. A direction has no
  // units a user sees: its share is of its u.
  char where[128] = "";
  if (!direction) {
    if (zbayeslogscale(b, k) || !t->own || t->owned == 0) {
      const double lo = valueat(b, k, f.limit[0]), hi = valueat(b, k, f.limit[1]);
      f.limit[0] = lo;
      f.limit[1] = hi;
    } else {
      const ZBayesTailFigures own = zbayestailownmeasure(t, cut);
      f.limit[0] = own.limit[0];
      f.limit[1] = own.limit[1];
    }
    const int d = printedbounds(t, cut, &f);
    const double lo = f.limit[0], hi = f.limit[1];
    if (cut == 1)
      std::snprintf(where, sizeof where, " (at or below %.*g)", d, lo);
    else if (cut == 2)
      std::snprintf(where, sizeof where, " (at or above %.*g)", d, hi);
    else
      std::snprintf(where, sizeof where, " (at or below %.*g, at or above %.*g)", d, lo, d, hi);
  }
  vxMessageIssue(325, 9120, b->namelens[k], b->names[k], f.reach,
                 cut == 1   ? "below"
                 : cut == 2 ? "above"
                            : "on either side of",
                 f.share, cut == 3 ? "at either end" : "at that end", where);
}

// The scale named when some coefficient's tail is cut: a coefficient's full conditional widens
// with the scale, so that the joint mass beyond the coefficient's widest range lies at large
// scales (small Weibull shapes), and the scale's draws lack those values too.
void scalewarn(ZBayesGroup *b) {
  const int q = b->nc;
  if (b->nanc < 1 || b->mask[q] != '1' || b->tailwarned[q]) return;
  bool cut = false;
  for (int k = 0; k < b->nc; k++) cut = cut || (b->mask[k] == '1' && b->tails[k].cut);
  for (int i = 0; i < b->ndir; i++) cut = cut || b->dirtails[i].cut;
  if (!cut) return;
  ZBayesTail t = b->tails[q];
  t.cut = b->wshape ? 1 : 2;
  tailwarn(b, q, &t, false);
}

}  // namespace

void zbayestailreport(ZBayesGroup *b) {
  for (int k = 0; k < b->n; k++)
    if (b->mask[k] == '1') tailwarn(b, k, &b->tails[k], false);
  for (int i = 0; i < b->ndir; i++) tailwarn(b, b->dirname[i], &b->dirtails[i], true);
  scalewarn(b);
}
