// Whether the posterior of the coefficients whose prior is flat integrates, decided exactly on
// the BY group's rows before the sampler starts.
//
// With the other parameters held, the likelihood along beta + t d (t -> infinity) does not
// fall when every counted row (multiplier above 0) keeps its linear predictor's change x'd:
//   - an exact value or a finite interval: x'd = 0 (its density or interval probability falls
//     as the predictor moves off either way);
//   - right-censored: x'd >= 0 (its survival S((y - eta) / sigma) rises with eta, on the log
//     scale of a log response as on the data's own);
//   - left-censored: x'd <= 0 (its distribution function falls as eta rises).
// Events/trials rows are one right-censored row (the events) and one left-censored row (the
// rest), each counted when its count is above 0. The posterior then has no finite mass along d
// whatever the scale (whose prior is proper), and with a flat prior such a d != 0 exists exactly
// when the posterior does not integrate: zconecheck on the design columns of the flat
// coefficients on the natural scale, read row by row from the group's centred design (no copy of
// it), in units of no account. The error names the coefficients of a direction found with few of
// them (zconecheck's), every one with the way it moves, and suggests a normal prior
// whose standard deviation is ten times the response's size on the model's scale (the larger of
// 1, the mean's magnitude and the standard deviation of the counted rows' responses), divided by
// the smallest range of a named covariate when that is below 1, the variance rounded up to 1, 2
// or 5 times a power of 10. A direction the check finds free only to within its tolerance (as
// when a covariate is 1e-9 of its size on the one event that holds it) is named in a warning as
// nearly unbounded, and the sampling goes on; a check that cannot decide says so.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistcb.h"
#include "core/fit/zmlexist.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zcone.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"

namespace {

struct Check {
  ZBayesGroup *b;
  int64_t m;
  int8_t *kind;   // per row its constraint
  int32_t *cols;  // per flat coefficient its parameter
  int q;
};

// Row I over C's coefficients on the natural scale: x = centre + scale x_c (the intercept 1).
void naturalx(const Check &c, int64_t i, double *x) {
  const ZBayesGroup *b = c.b;
  const ZBayesFast *f = b->fast;
  for (int j = 0; j < c.q; j++) {
    const int a = c.cols[j];
    if (a == b->intpos) {
      x[j] = 1.0;
      continue;
    }
    const double mid = b->intpos >= 0 ? b->centre[a] : 0.0;
    x[j] = mid + b->scale[a] * zbayesfastx(f, a, i);
  }
}

// Row I over the flat coefficients, and its constraint.
int8_t naturalrow(void *arg, int64_t i, double *x) {
  const Check &c = *static_cast<const Check *>(arg);
  naturalx(c, i, x);
  return c.kind[i];
}

void *poolbytes(void *arg, uint64_t bytes) {
  return zbayesalloc(static_cast<Check *>(arg)->b->fs->pool, bytes);
}
void poolgive(void *arg, void *p) { zpoolfree(static_cast<Check *>(arg)->b->fs->pool, p); }

// Flat coefficient J's name (zconelist).
const char *coefname(void *arg, int j, int *len) {
  const Check &c = *static_cast<const Check *>(arg);
  *len = c.b->namelens[c.cols[j]];
  return c.b->names[c.cols[j]];
}

// The list of the coefficients D moves (zconelist), in pool memory.
char *namelist(Check &c, const double *d, bool ways) {
  auto *out = static_cast<char *>(zbayesalloc(c.b->fs->pool, ZCONE_LISTBYTES + 160));
  zconelist(d, c.q, ways, coefname, &c, out);
  return out;
}

// zbayesscalezero's rows: row 2i + h of the cone in (b, t), t >= 0, that holds exactly when some
// linear predictor meets row i (zmlexist's question of the scale): x'b + (o - y) t = 0 (exact),
// >= 0 (right-censored, and an interval's lower bound y), <= 0 (left-censored, and an interval's
// upper bound u at h = 1), over every sampled coefficient on the natural scale; row 2n: t >= 0.
int8_t meetrow(void *arg, int64_t i, double *x) {
  const Check &c = *static_cast<const Check *>(arg);
  const ZBayesFast *f = c.b->fast;
  const int h = int(i & 1);
  i >>= 1;
  if (i >= f->n) {
    for (int j = 0; j <= c.q; j++) x[j] = j == c.q ? 1.0 : 0.0;
    return h == 0 ? ZCONE_GE : ZCONE_SKIP;
  }
  const int32_t code = f->code[i];
  if (!(f->mult[i] > 0) || !std::isfinite(f->mult[i]) || (h == 1 && code != ZCENS_INTERVAL))
    return ZCONE_SKIP;
  naturalx(c, i, x);
  x[c.q] = (f->off ? f->off[i] : 0.0) - (h == 1 ? f->yu[i] : f->y[i]);
  return h == 1 || code == ZCENS_LEFT                    ? ZCONE_LE
         : code == ZCENS_RIGHT || code == ZCENS_INTERVAL ? ZCONE_GE
                                                         : ZCONE_EQ;
}

// The rank of the counted exact rows over C's columns (natural scale): the pivots a sweep of
// their cross-product, columns scaled to unit diagonal, takes at the fit's singularity tolerance.
int exactrank(const Check &c, double *x) {
  const ZBayesFast *f = c.b->fast;
  const int q = c.q;
  // The cross-product, then per column its tolerance, the sweep's work (Q), its panel (2 Q)
  // and the columns' status (Q bytes).
  auto *G = static_cast<double *>(zbayesalloc(c.b->fs->pool, 8 * uint64_t(zpacklen(q) + 5 * q)));
  for (int64_t j = 0; j < zpacklen(q); j++) G[j] = 0;
  for (int64_t i = 0; i < f->n; i++)
    if (f->code[i] == ZCENS_EXACT && f->mult[i] > 0 && std::isfinite(f->mult[i])) {
      naturalx(c, i, x);
      zpackrank1(x, q, 1.0, G);
    }
  double *tol = G + zpacklen(q), *work = tol + q;
  for (int j = 0; j < q; j++) {
    const double g = G[zpackidx(j, j)];
    tol[j] = g > 0 ? 1 / std::sqrt(g) : 0;
  }
  for (int j = 0; j < q; j++)
    for (int k = 0; k <= j; k++) G[zpackidx(j, k)] *= tol[j] * tol[k];
  auto *status = reinterpret_cast<char *>(work + 3 * q);
  for (int j = 0; j < q; j++) status[j] = '0';
  zsweeptols(G, q, c.b->fs->singular, tol);
  zpacksweepall(G, q, status, tol, work, work + q, 1);
  int r = 0;
  for (int j = 0; j < q; j++) r += status[j] == '1';
  return r;
}

// Whether a censored row or an interval's bound holds the point D / D[Q] (rows as meetrow reads
// them) at its bound: to within 1e-9 of the size of its terms. X: Q + 1 values of room.
bool tightrow(const Check &c, const double *d, double *x) {
  for (int64_t i = 0; i < 2 * c.m; i++) {
    const int8_t kind = meetrow(const_cast<Check *>(&c), i, x);
    if (kind != ZCONE_GE && kind != ZCONE_LE) continue;
    double s = 0, size = 0;
    for (int j = 0; j <= c.q; j++) s += x[j] * d[j], size += std::fabs(x[j] * d[j]);
    if (std::fabs(s) <= 1e-9 * size) return true;
  }
  return false;
}

// Whether the mean of a coefficient prior given the scale (CONDITIONAL) meets every counted row
// (the rows as meetrow reads them): an exact row's response equal to its predictor, a censored
// row on its side or at its bound, an interval holding it. Exactly: the predictor summed in long
// double and compared without a tolerance, since a mean that misses a row by any margin leaves a
// posterior that falls off faster than any power of the scale (proper, not refused).
bool meanmeets(const Check &c, double *x) {
  const ZBayesGroup *b = c.b;
  const ZBayesFast *f = b->fast;
  for (int64_t i = 0; i < f->n; i++) {
    if (!(f->mult[i] > 0) || !std::isfinite(f->mult[i])) continue;
    naturalx(c, i, x);
    long double eta = f->off ? f->off[i] : 0.0;
    for (int j = 0; j < c.q; j++) eta += (long double)x[j] * b->pmean[j];
    const long double y = f->y[i];
    const int32_t code = f->code[i];
    const bool ok = code == ZCENS_RIGHT      ? eta >= y
                    : code == ZCENS_LEFT     ? eta <= y
                    : code == ZCENS_INTERVAL ? eta >= y && eta <= (long double)f->yu[i]
                                             : eta == y;
    if (!ok) return false;
  }
  return true;
}

// The scale's name and the kinds of rows the group has, for the messages.
struct ScaleText {
  int len;
  const char *name;
  char what[ZEXIST_KINDBYTES];
};

// A coefficient prior given the scale (CONDITIONAL) whose mean mu meets every row: near 0 the
// likelihood integrated over that prior behaves as sigma^-k (see zbayesscalezero). Refused where
// the scale's prior does not make up for it (325/9132), else a warning (325/9133). A: the scale
// prior's power near 0 plus 1 (flat: 1); under a Weibull-shape prior nu = 1 / sigma far out as
// its prior times nu^k.
int meanpower(ZBayesGroup *b, const ScaleText &t, double k, double a, bool gamma, double iscale) {
  const bool proper = b->wshape ? (gamma && iscale > 0) || a + k < 0 : a - k > 0;
  if (!proper) {
    vxMessageIssue(325, 9132, t.len, t.name, t.len, t.name, t.what, t.len, t.name, t.len, t.name,
                   -k, k, t.len, t.name, t.len, t.name, a - 1, t.len, t.name, k);
    return 1;
  }
  vxMessageIssue(325, 9133, t.len, t.name, b->wshape ? "from above" : "near 0", t.len, t.name,
                 t.what, b->wshape ? "far out" : "near 0", t.len, t.name, b->wshape ? k : -k, k,
                 b->wshape ? "large" : "small", t.len, t.name);
  if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  return 0;
}

// The rows' breach of the direction D (Q values over C's coefficients, natural scale): the sum
// over the counted rows of the multiplier times the amount by which the row's predictor moves
// against its constraint per unit along D (an exact row or interval either way, a right-censored
// row down, a left-censored one up). X: Q values of room.
double breachsum(const Check &c, const double *d, double *x) {
  const ZBayesFast *f = c.b->fast;
  double sum = 0;
  for (int64_t i = 0; i < c.m; i++) {
    if (c.kind[i] == ZCONE_SKIP) continue;
    naturalx(c, i, x);
    double v = 0;
    for (int j = 0; j < c.q; j++) v += x[j] * d[j];
    const double against = c.kind[i] == ZCONE_GE   ? std::fmax(0.0, -v)
                           : c.kind[i] == ZCONE_LE ? std::fmax(0.0, v)
                                                   : std::fabs(v);
    sum += f->mult[i] * against;
  }
  return sum;
}

// The direction along which the posterior's tail runs, from the check's D (which keeps the rows
// only to within the check's tolerance, and of such directions need not be the one the rows
// breach least: the tail is the least breached's). Far out along d the log-likelihood falls
// like the breach sum B(d) times t over the scale, so the tail's direction is the d that
// minimises B(d) with its largest component held at 1: an L1 problem over the exact rows, solved
// by iteratively reweighted least squares (weights 1 / |x'd| from the last step, the rows that
// d keeps exactly held by the largest weight), each step kept only where it lowers B over every
// row. D is left as the best found; its breach sum is returned. X: 2 Q + Q (Q + 1) / 2 + Q
// values of room.
double tailsteer(const Check &c, double *d, double *x) {
  const ZBayesFast *f = c.b->fast;
  const int q = c.q;
  int top = 0;
  for (int j = 1; j < q; j++)
    if (std::fabs(d[j]) > std::fabs(d[top])) top = j;
  double *next = x + q, *G = next + q, *rhs = G + zpacklen(q);
  double best = breachsum(c, d, x);
  for (int step = 0; step < 40 && q > 1 && best > 0; step++) {
    // Weights: 1 / |x'd|, floored at 1e-6 of the least nonzero breach.
    double least = HUGE_VAL;
    for (int64_t i = 0; i < c.m; i++) {
      if (c.kind[i] != ZCONE_EQ) continue;
      naturalx(c, i, x);
      double v = 0;
      for (int j = 0; j < q; j++) v += x[j] * d[j];
      if (v != 0) least = std::fmin(least, std::fabs(v));
    }
    if (!std::isfinite(least)) break;
    for (int64_t j = 0; j < zpacklen(q); j++) G[j] = 0;
    for (int j = 0; j < q; j++) rhs[j] = 0;
    for (int64_t i = 0; i < c.m; i++) {
      if (c.kind[i] != ZCONE_EQ) continue;
      naturalx(c, i, x);
      double v = 0;
      for (int j = 0; j < q; j++) v += x[j] * d[j];
      const double w = f->mult[i] / std::fmax(std::fabs(v), 1e-6 * least);
      // The held component's column moves to the right-hand side.
      for (int j = 0; j < q; j++) {
        if (j == top) continue;
        rhs[j] -= w * x[j] * x[top] * d[top];
        for (int k = 0; k <= j; k++)
          if (k != top) G[zpackidx(j, k)] += w * x[j] * x[k];
      }
    }
    // The held component's row and column: the identity. A small ridge toward D keeps the
    // components the exact rows do not fix where they were.
    double big = 0;
    for (int j = 0; j < q; j++) big = std::fmax(big, G[zpackidx(j, j)]);
    for (int j = 0; j < q; j++) {
      if (j == top) {
        G[zpackidx(j, j)] = 1;
        rhs[j] = d[top];
        continue;
      }
      G[zpackidx(j, j)] += 1e-12 * big;
      rhs[j] += 1e-12 * big * d[j];
    }
    bool ok = true;
    for (int j = 0; j < q && ok; j++) ok = zcholrow(j, G, 0.0) > 0;
    if (!ok) break;
    for (int j = 0; j < q; j++) next[j] = rhs[j];
    zcholfwd(q, G, next);
    zcholback(q, G, next);
    const double tried = breachsum(c, next, x);
    if (!(tried < best)) break;
    const bool settled = tried > best * (1 - 1e-6);
    best = tried;
    for (int j = 0; j < q; j++) d[j] = next[j];
    if (settled) break;
  }
  return best;
}

// Where the check found the coefficients nearly unbounded along D, the direction their tail runs
// along and the rows' breach sum per unit of it, for the sampler's ranges (zbayesnearset).
void keeptail(Check &c, const double *d) {
  ZBayesGroup *b = c.b;
  const int q = c.q;
  auto *x = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(4 * q + zpacklen(q))));
  double *steer = x + 3 * q + zpacklen(q);
  for (int j = 0; j < q; j++) steer[j] = d[j];
  const double rate = tailsteer(c, steer, x);
  double top = 0;
  for (int j = 0; j < q; j++) top = std::fmax(top, std::fabs(steer[j]));
  if (!(top > 0)) return;
  b->neardir = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(b->nc)));
  for (int j = 0; j < q; j++) b->neardir[c.cols[j]] = steer[j] / top;
  b->nearrate = rate / top;
}

// The check's rows: the flat coefficients (none: C.q = 0) and per row its constraint.
Check flatrows(ZBayesGroup *b) {
  const ZBayesFast *f = b->fast;
  Check c{b, f->n, nullptr, nullptr, 0};
  c.cols = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(b->nc + 1)));
  c.q = zbayesflatcols(b, c.cols);
  if (c.q == 0) return c;
  c.kind = static_cast<int8_t *>(zbayesalloc(b->fs->pool, uint64_t(c.m)));
  for (int64_t i = 0; i < c.m; i++) {
    const int32_t code = f->code[i];
    c.kind[i] = !(f->mult[i] > 0) || !std::isfinite(f->mult[i]) ? ZCONE_SKIP
                : code == ZCENS_RIGHT                           ? ZCONE_GE
                : code == ZCENS_LEFT                            ? ZCONE_LE
                                                                : ZCONE_EQ;
  }
  return c;
}

}  // namespace

int zbayestailfrom(ZBayesGroup *b, const double *dir) {
  const ZBayesFast *f = b->fast;
  if (!f || f->n <= 0 || b->lambda) return 0;
  Check c = flatrows(b);
  const int q = c.q;
  if (q == 0) return 0;
  auto *d = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(3 * q)));
  double *x = d + q, *flip = x + q;
  double top = 0;
  for (int j = 0; j < q; j++) top = std::fmax(top, std::fabs(dir[c.cols[j]]));
  if (!(top > 0) || !std::isfinite(top)) return 0;
  for (int j = 0; j < q; j++) {
    d[j] = dir[c.cols[j]] / top;
    flip[j] = -d[j];
  }
  // The tail runs the way the rows breach less.
  keeptail(c, breachsum(c, flip, x) < breachsum(c, d, x) ? flip : d);
  if (b->neardir && !(b->nearrate > 0)) b->neardir = nullptr;
  return b->neardir ? 1 : 0;
}

// Where the scale is the only sampled parameter its posterior is one-dimensional, and its share
// below the least scale at which the sampler can evaluate the likelihood (near 1 / sqrt(DBL_MAX),
// where the standardised residuals' squares overflow; below it the draws have no density) is
// measured before sampling: in u = ln sigma the density is e^u p(e^u), summed by the trapezoid
// rule at steps of 1/10 from that reach u0 up to 40 below its peak; below u0 it is the power
// e^(c u) of the prior and the data (c = a + r - k, the likelihood's other factors 1 there to
// within rounding), whose mass below u0 is its density there over c. Where more than 0.01 % of
// the mass lies below u0 the draws cannot hold the posterior: 325/9150, and the sampling does
// not start (1).
namespace {

int scalereach(ZBayesGroup *b, const ScaleText &t, double a, double c) {
  const int n = b->n, nc = b->nc;
  for (int i = 0; i < n; i++)
    if (i != nc && b->mask[i] == '1') return 0;
  if (!(c > 0)) return 0;
  auto *theta = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(n)));
  for (int i = 0; i < n; i++) theta[i] = 0;  // no coefficient is sampled: each held at 0
  double *lc = b->tmp;
  std::memcpy(lc, theta, 8 * size_t(n));
  zbayesfastset(b, lc);
  ZBayesTargetArg arg{b, nc, theta};
  auto logdens = [&](double u) { return zbayestarget(std::exp(u), &arg) + u; };
  // The reach: the least u the likelihood takes (at scales near 1 / sqrt(DBL_MAX) its
  // standardised residuals' squares overflow), to 1e-9 by bisection.
  double u0 = std::log(ZDBLMIN), g0 = logdens(u0);
  if (!(g0 > ZBAYES_OUTSIDE)) {
    double hi = u0;
    while (hi < 0 && !(logdens(hi) > ZBAYES_OUTSIDE)) u0 = hi, hi += 1;
    if (!(logdens(hi) > ZBAYES_OUTSIDE)) return 0;
    while (hi - u0 > 1e-9) {
      const double mid = 0.5 * (u0 + hi);
      (logdens(mid) > ZBAYES_OUTSIDE ? hi : u0) = mid;
    }
    u0 = hi;
    g0 = logdens(u0);
  }
  constexpr double h = 0.1;
  // The sum e^(g - top) over the steps, top the largest g so far (rescaled as it rises).
  double top = g0, sum = 0.5, prev = g0;
  for (double u = u0 + h; u < 709; u += h) {
    const double g = logdens(u);
    if (!(g > ZBAYES_OUTSIDE)) break;
    if (g > top) sum *= std::exp(top - g), top = g;
    sum += std::exp(g - top);
    if (g < top - 40 && g < prev) break;
    prev = g;
  }
  const double above = h * sum;  // times e^top
  const double below = std::exp(g0 - top) / c;
  const double share = below / (below + above);
  if (!(share > 1e-4)) return 0;
  vxMessageIssue(325, 9150, t.len, t.name, 100 * share, std::exp(u0), t.len, t.name, t.len, t.name,
                 c - 1, a - 1, c - a, t.len, t.name, a - c);
  return 1;
}

}  // namespace

// The scale near 0. Where some linear predictor eta* = X b* meets every counted row (exact rows
// equal to it, intervals holding it, censored rows on its side: zmlexist's question, on the same
// cone), the likelihood at b* does not fall as sigma -> 0. Near there, write b = b* + sigma g:
// an exact row's density f((y - x'b) / sigma) / sigma = f(-x'g) / sigma, each raised to its
// multiplier, gives sigma^-k (k: their multipliers' sum); the censored rows and intervals tend
// to probabilities that no longer depend on sigma; and the coefficients' volume db = sigma^r dg
// over the r directions the exact rows fix (their rank), the other directions held by the
// censored rows within a region of fixed size (the check found no direction of the
// coefficients; a proper coefficient prior is about constant over it). So the likelihood
// integrated over the coefficients behaves as sigma^(r - k) near 0, and the scale's posterior
// there as its prior times sigma^(r - k): under a gamma prior of shape a (sigma^(a - 1) near 0;
// a flat one a = 1) it integrates exactly when a + r - k > 0. Under a Weibull-shape prior the
// sampled parameter nu = 1 / sigma goes far out, as its prior times nu^(k - r): a gamma prior's
// exponential tail bounds it. Where r - k > 0 the data bound it and nothing is said; else the
// posterior is refused where it does not integrate (325/9124) and sampled after a warning where
// only the prior bounds it (325/9125). Where censored rows of either side also meet at one point
// they fix more directions than r, and the power only grows: the test takes r, the rank of the
// exact rows, as the power's least value.
//
// A Weibull-scale prior samples lambda = e^b0 (an intercept-only model) under a gamma prior
// p(lambda): its mass over the intercept is p(e^b0) e^b0 db0, a factor positive and finite at
// every b0 (continuous near b0*), so the power is the same r - k; on an unbounded set of meeting
// points (censored rows alone, r = k = 0) the integral is at most the prior's mass. The shape
// 1 / sigma is then under its Weibull-shape prior, as above. (An exponential-scale prior comes
// with the exponential's scale fixed at 1: no scale falls.)
//
// A normal coefficient prior given the scale (CONDITIONAL: b ~ N(mu, sigma^2 S), the density
// sigma^-P exp(-(b - mu)' S^-1 (b - mu) / (2 sigma^2)) over the P active coefficients) changes
// the power. With b = mu + sigma h the prior's mass is N(h; 0, S) dh whatever sigma, and the
// likelihood at mu + sigma h is a product of f((y - x'mu) / sigma - x'h) / sigma over the exact
// rows and of probabilities over the others. Where mu itself meets every row this is sigma^-k
// times a bounded function of h: the integral behaves as sigma^-k (r no longer enters: the prior
// pins every direction at sigma's size), refused or warned as above with r = 0 (325/9132,
// 9133). Where mu misses some row by a margin d > 0, that row's factor falls as fast as the
// distribution's tail at d / sigma (at least exponentially: e^-(d / sigma) for the logistic and
// extreme value's slower side), and the prior's mass away from mu as e^-(D^2 / (2 sigma^2)):
// the posterior falls off faster than any power and is proper whatever the scale's prior. It is
// then bounded by the coefficients' prior alone when some other predictor meets every row with
// r - k <= 0 (how small the scale gets is set by the prior's spread S about mu, not by the data):
// a warning (325/9134). A uniform coefficient prior is not given the scale (CONDITIONAL has no
// effect on it): the first case.
int zbayesscalezero(ZBayesGroup *b) {
  const ZBayesFast *f = b->fast;
  const int nc = b->nc;
  const int type = b->fs->resptype;
  if (!f || f->n <= 0 || b->nanc < 1 || b->mask[nc] != '1' || type == ZRESP_EVENTS ||
      type == ZRESP_ORDINAL)
    return 0;
  const bool cond = b->conditional && b->form != ZBP_UNIFORM && b->P > 0 && !b->lambda;
  Check c{b, f->n, nullptr, nullptr, 0};
  c.cols = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(nc + 1)));
  for (int a = 0; a < nc; a++)
    if (b->mask[a] == '1') c.cols[c.q++] = a;
  auto *d = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(2 * c.q + 2)));
  // k: the exact rows' weights.
  double k = 0;
  for (int64_t i = 0; i < f->n; i++)
    if (f->code[i] == ZCENS_EXACT && f->mult[i] > 0 && std::isfinite(f->mult[i])) k += f->mult[i];
  const ZGammaPrior &g = b->wshape ? b->o->wshape : b->o->scale;
  const bool gamma = g.kind == ZGP_GAMMA;
  const double a = gamma ? g.shape : 1.0;  // the prior near 0 as sigma^(a - 1) (flat: a = 1)
  ScaleText t{b->namelens[nc], b->names[nc], {}};
  zexistkinds(b->fs, t.what);
  if (cond && meanmeets(c, d)) return meanpower(b, t, k, a, gamma, g.iscale);
  ZConeRows rows{2 * f->n + 1, c.q + 1, &c, meetrow, poolbytes};
  rows.release = poolgive;
  rows.exact = false;  // the responses: a line of decimals meets them only to rounding
  if (zconecheck(&rows, d, nullptr) != ZCONE_FREE || !(d[c.q] > 0)) return 0;
  // r: the exact rows' rank. The power of the scale near 0.
  const int r = c.q > 0 ? exactrank(c, d + c.q + 1) : 0;
  if (r - k > 0) return 0;  // the likelihood falls to 0 with the scale: the data bound it
  const int name = t.len;
  const char *text = t.name;
  b->plan.scalezero = 1;
  // The point found, d / d[q]: where the coefficients close in as the scale falls (the sampler's
  // ranges near 0 are laid from it).
  b->meetnat = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(nc + 1)));
  for (int a = 0; a < nc; a++) b->meetnat[a] = std::nan("");
  for (int j = 0; j < c.q; j++) b->meetnat[c.cols[j]] = d[j] / d[c.q];
  b->meetk = k;
  if (cond) {
    vxMessageIssue(325, 9134, name, text, b->wshape ? "from above" : "near 0", t.what,
                   b->wshape ? "far out" : "near 0", name, text, b->wshape ? k - r : r - k, r, k,
                   name, text, b->wshape ? "large" : "small", name, text);
    if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
    return 0;
  }
  // The power is r - k where the exact rows fix every coefficient or no censored row is at its
  // bound at the point found; else it may be larger, up to q - k (not refused unless even that
  // does not integrate).
  const int most = r < c.q && tightrow(c, d, d + c.q + 1) ? c.q : r;
  const char *what = t.what;
  // The Weibull shape 1 / sigma grows without end: its gamma prior's tail (inverse scale above
  // 0) bounds it, a flat one only where a - 1 + k - r < -1.
  const bool proper = b->wshape ? (gamma && g.iscale > 0) || a + k - most < 0 : a + most - k > 0;
  if (!proper) {
    vxMessageIssue(325, 9124, name, text, what, name, text, name, text, r - k, r, k, name, text,
                   name, text, a - 1, name, text, k - r);
    return 1;
  }
  if (!b->wshape && c.q == 0 && scalereach(b, t, a, a + r - k) != 0) return 1;
  vxMessageIssue(325, 9125, name, text, b->wshape ? "from above" : "near 0", what,
                 b->wshape ? "far out" : "near 0", name, text, b->wshape ? k - r : r - k, r, k,
                 b->wshape ? "large" : "small", name, text);
  if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  return 0;
}

int zbayesimproper(ZBayesGroup *b) {
  const ZBayesFast *f = b->fast;
  if (!f || f->n <= 0) return 0;
  // The coefficients whose prior is flat: the intercept under EXPSCALEPRIOR=IMPROPER (uniform
  // on its log scale), every sampled coefficient under a uniform coefficient prior.
  const bool lam = b->lambda != 0;
  Check c = flatrows(b);
  if (c.q == 0) return 0;
  const int64_t m = c.m;
  const int q = c.q;
  auto *d = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(q)));
  ZConeTrace trace{};
  ZConeRows rows{m, q, &c, naturalrow, poolbytes};
  rows.release = poolgive;
  rows.trace = &trace;
  double worst = 0;
  const int rc = zconecheck(&rows, d, &worst);
  b->plan.checkpath = trace.path;
  b->plan.checkvisited = trace.visited;
  char remedy[64];
  // The suited prior's variance from the ranges of the covariates the direction moves (of every
  // flat coefficient's when there is none).
  double var = 0;
  if (rc != ZCONE_NONE) {
    auto *moved = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(q)));
    int nmoved = 0;
    for (int j = 0; j < q; j++)
      if (rc <= 0 || d[j] != 0) moved[nmoved++] = c.cols[j];
    var = zbayessuitedvar(b, moved, nmoved);
  }
  if (lam)
    std::snprintf(remedy, sizeof remedy, "EXPSCALEPRIOR=GAMMA");
  else
    std::snprintf(remedy, sizeof remedy, "COEFFPRIOR=NORMAL(VAR=%.15g)", var);
  if (rc == ZCONE_NONE) return 0;
  // A posterior the check cannot call bounded is not sampled as if it were: the step ends 4.
  if (rc != ZCONE_FREE && b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  if (rc < 0) {
    vxMessageIssue(325, 9129, remedy);
    return 0;
  }
  int named = 0;
  for (int j = 0; j < q; j++) named += d[j] != 0;
  const char *names = namelist(c, d, false), *moves = namelist(c, d, true);
  if (rc == ZCONE_NEAR) {
    b->plan.near = 1;
    if (!lam) keeptail(c, d);
    vxMessageIssue(325, 9128, names, named > 1 ? "their" : "its", lam ? "improper" : "flat", moves,
                   worst, remedy);
    return 0;
  }
  vxMessageIssue(325, 9121, names, named > 1 ? "their" : "its", lam ? "improper" : "flat", moves,
                 named > 1 ? "them" : "it", remedy);
  return 1;
}
