// The Gibbs sampler: start-up (posterior mode, start vector and spreads), then NBI + K sweeps
// in which every sampled parameter is drawn from its full conditional by adaptive rejection
// Metropolis sampling. Draws 1, 1 + THIN, 1 + 2 THIN, ..., K after the burn-in are retained:
// ceil(NMC / THIN) per chain, K = 1 + (ceil(NMC / THIN) - 1) THIN the last. Further chains for the Gelman-Rubin diagnostic start at start -/+
// 3, 4, ... spreads; each chain that ran leaves one record of 2N doubles (sums of the retained
// values of its second half, then sums of squares) in the chain store.
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "core/fit/zloglik.h"
#include "core/fit/zpackactive.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "rng/zrngstream.h"

namespace {


// Values of a point in target coordinates on the natural scale (lambda, sigma or the Weibull
// shape as sampled; coefficients undone from the centring).
void natural(ZBayesGroup *b, const double *theta, double *out) {
  std::memcpy(out, theta, sizeof(double) * size_t(b->n));
  if (b->lambda) {
    return;   // the intercept-only model: lambda as drawn
  }
  zbayesfromcentred(b, out);
}

// The direction along which the curvature at the start is lost, where the check found the
// posterior bounded (a tail too long for the curvature's ranges, as of a covariate 1e-6 of its
// size on the one event that holds it): the first coefficient K whose pivot the sweep of H
// skipped, with the others at their conditional mode given it, v_o = -H_oo^-1 H_ok (SWEPT's
// block, minus that inverse, times H's column k), taken as the tail's (zbayestailfrom).
void flatalong(ZBayesGroup *b, const double *H, const double *swept, const double *var, int na) {
  const int P = b->P;
  int k = -1;
  for (int r = 0; r < P && r < na && k < 0; r++)
    if (!(var[r] > 0)) k = r;
  if (k < 0) return;
  auto *v = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(b->nc)));
  for (int r = 0; r < P; r++) {
    double s = r == k ? 1.0 : 0.0;
    if (r != k)
      for (int l = 0; l < na; l++)
        if (l != k) s += swept[r * na + l] * H[zpackidx(l, k)];
    v[b->active[r]] = s;
  }
  zbayesfromcentred(b, v);
  zbayestailfrom(b, v);
}

}  // namespace

int zbayesstart(ZBayesGroup *b) {
  ZFitState *fs = b->fs;
  const int n = b->n, na = fs->nactive;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  double *x = b->tmp;
  double *Hs = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(hp + 1)));
  double *var = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n + 1)));
  double *mlvar = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n + 1)));
  double *work = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n) * n + 8));
  // The fit's Hessian and estimates in natural order (saved before the fit's transformation).
  const double *mlH = fs->bayessave, *mlx = fs->bayessave + hp;
  std::memcpy(Hs, mlH, 8 * size_t(hp));
  if (na != n) zpackactive(work, fs->mask, n, Hs);   // work: scratch vector for the exchange
  zbayesinvdiag(Hs, na, mlvar, work, fs->singular);
  if (!b->o->initialmle) {
    zbayesiterhist(b);
    std::memcpy(x, fs->x, 8 * size_t(n));
    std::memcpy(Hs, fs->H, 8 * size_t(hp));
    if (na != n) zpackactive(x, fs->mask, n, nullptr);
  } else {
    std::memcpy(x, mlx, 8 * size_t(n));
    std::memcpy(Hs, mlH, 8 * size_t(hp));
    if (na != n) zpackactive(work, fs->mask, n, Hs);
  }
  if (zbayesinvdiag(Hs, na, var, work, fs->singular) != 0 && !b->neardir && !b->lambda)
    flatalong(b, Hs, work, var, na);
  if (zbayesnearset(b, x) != 0) return 1;
  zbayesdirset(b, work, Hs, na);
  // var and mlvar are active-first: back to natural order.
  for (int i = na; i < n; i++) var[i] = mlvar[i] = 0;
  if (na != n) {
    zpackactive(var, fs->mask, n, nullptr);
    zpackactive(mlvar, fs->mask, n, nullptr);
  }
  const int nc = b->nc;
  for (int j = 0; j < n; j++) {
    double sp = 0;
    if (b->mask[j] == '1') {
      if (var[j] > 0) sp = std::sqrt(var[j]);
      else if (mlvar[j] > 0) sp = std::sqrt(mlvar[j]);
      else if (x[j] != 0) sp = 0.1 * std::fabs(x[j]);
      else sp = 1e-3;
    }
    // Drawn one at a time, a coefficient of a nearly unbounded direction gets a range as long
    // as the direction's tail.
    if (b->nearcol && !b->ndir && j < nc) sp = std::fmax(sp, std::fabs(b->nearcol[j]));
    b->spread[j] = sp;
    b->start[j] = x[j];
    if (b->nanc >= 1 && j == nc && b->mask[j] == '1' && x[j] > 0) {
      b->start[j] = b->wshape ? -std::log(x[j]) : std::log(x[j]);
      b->spread[j] = sp / x[j];
    }
  }
  std::memcpy(b->theta, b->start, 8 * size_t(n));
  std::memcpy(b->startcopy, b->theta, 8 * size_t(n));
  return 0;
}

ZRngStream *zbayesstream(const ZBayesOptions *o) {
  ZRngStream *s = zrngstreamnew(uint64_t(uint32_t(o->seed)));
  if (!s) {
    vxMessageIssue(325, 9100);
    zmemfail(int64_t(sizeof(ZRngStream)));
  }
  if (zrngstreamrepeats(s)) {
    vxMessageIssue(325, 9130, s->desc->name);
    return nullptr;
  }
  // The library's own warning is off unless the environment asks for it: a seed that cannot
  // make the draws repeat is said here.
  if (o->seed != 0 && s->status == ZRNG_NOSEED)
    vxMessageIssue(325, 9131, int(o->seed), s->desc->name);
  return s;
}

namespace {

// The sampler's envelope settings for every full conditional (the range, name and current
// value set per draw): its draws into *DRAW, the target and its argument TARG.
void arsset(ZBayesGroup *b, ZArsState *s, ZBayesTargetArg *targ, double *draw) {
  *s = ZArsState{};
  s->abscissaCount = b->nabs;
  s->target = zbayestarget;
  s->targets = zbayestargets;
  s->targetArg = targ;
  s->convexity = 1.0;
  s->hullCapacity = b->hullsize;
  s->draws = draw;
  s->drawCount = 1;
  s->hullPoints = b->hull;
  s->proposalsPerDraw = 50;
  s->metropolis = b->o->metropolis == 0 ? 1 : b->o->metropolis - 1;
}

// The scale's full conditional on u = ln sigma: the natural target at e^u plus the Jacobian's u.
double logtarget(double u, void *arg) {
  const double y = zbayestarget(std::exp(u), arg);
  return y > ZBAYES_OUTSIDE ? y + u : y;
}

void logtargets(const double *u, double *y, int32_t count, void *arg) {
  constexpr int kChunk = 16;
  double x[kChunk];
  for (int32_t j0 = 0; j0 < count; j0 += kChunk) {
    const int m = count - j0 < kChunk ? count - j0 : kChunk;
    for (int j = 0; j < m; j++) x[j] = std::exp(u[j0 + j]);
    zbayestargets(x, y + j0, m, arg);
    for (int j = 0; j < m; j++)
      if (y[j0 + j] > ZBAYES_OUTSIDE) y[j0 + j] += u[j0 + j];
  }
}

// Where only the prior bounds the scale near 0 (the Weibull shape far out), the draws of the
// scale run over orders of magnitude, and a coefficient's full conditional, whose width is the
// scale's, narrows and widens with it and moves with it (given a scale of 500 the intercept's
// lies hundreds of units from its start near a scale of 1e-6), so that no range laid about the
// start holds it. Both depend only on the start and on the other parameters' current values, so
// that each draw's envelope is fixed given the others, as the Metropolis step needs.
//
// The scale is drawn on u = ln sigma: its density there is e^u p(e^u), p as sigma^(c - 1) near
// 0 with c > 0 as small as the prior lets it (unbounded at 0 for c < 1, its mass spread over
// tens of units of u: c = 0.1 puts 5 % of it below 1e-12.8 of its median), which an envelope in
// sigma's own units cannot follow below its lowest abscissa, where in u it is the exponential
// e^(c u). Each full conditional, the scale's in u and a coefficient's (a direction's:
// zbayesdirsweep), is located given the others from its start (zbayeslocate: its mode and
// width, from first steps of the coefficient's spread times the current scale over the starting
// one, or the scale's spread up to 1) and its abscissae laid about them (*SPREAD the width: the
// tail check's step, doubling below for the scale). Where no mode is found the ranges are laid
// about the start as before: a coefficient's with that spread, the scale's geometric ones
// spaced by at most a factor e^(1.67), in u.
//
// The Weibull shape far out (its draws in its own units, geometric about its start at most
// e^(1.67) apart; a coefficient's range about its start with its spread scaled as above) is
// drawn from ranges laid about the start. Only where the data bound the scale's other end
// (zbayesscalebound): else that end's mass lies beyond double precision (a shape of 1e-300
// under the default prior) and the draws that fail there say so (zbayesdrawfail). LOCAL holds
// the block laid, *INLOG whether it is the scale's in u; the ranges kept are the chain's.
const double *scalezerolay(ZBayesGroup *b, ZBayesTargetArg *targ, int k, const double *blk,
                           double *local, double *spread, bool *inlog) {
  const int nc = b->nc;
  const ZBayesPlan &plan = b->plan;
  *inlog = false;
  if (!plan.scalezero || plan.scale != ZBW_YES || !plan.bounded || b->nanc < 1 ||
      b->mask[nc] != '1')
    return blk;
  const bool located = zbayeslocated(b);
  double m = 0, w = 0;
  // (the target sets theta[k] at each point it evaluates: the current value is kept)
  const double current = b->theta[k];
  auto locate = [&](ZArsTargetFn f, double x0, double h) {
    const int rc = zbayeslocate(f, targ, x0, h, &m, &w);
    b->theta[k] = current;
    return rc;
  };
  if (k == nc) {
    *spread = std::fmin(b->spread[k], 1.0);
    if (!located) {
      zbayeslay(b, k, b->start[k], *spread, local);
      return local;
    }
    *inlog = true;
    if (locate(logtarget, b->start[k], *spread) == 0) {
      zbayeslaylin(b, 5.0, m, w, local);
      *spread = w;
      return local;
    }
    // The geometric range about the start, in u (zbayeslay's on the log scale, its open lower
    // bound a spacing below the lowest abscissa).
    zbayeslaylin(b, 7.0, b->start[k], *spread, local);
    return local;
  }
  if (k > nc || b->lambda || !(b->theta[nc] > 0)) return blk;
  const double sigma0 = std::exp(b->wshape ? -b->start[nc] : b->start[nc]);
  const double sigma = b->wshape ? 1.0 / b->theta[nc] : b->theta[nc];
  *spread = b->spread[k] * (sigma / sigma0);
  if (located && locate(zbayestarget, b->meet ? b->meet[k] : b->start[k], *spread) == 0) {
    zbayeslaylin(b, 7.0, m, w, local);
    *spread = w;
    return local;
  }
  zbayeslay(b, k, b->start[k], *spread, local);
  return local;
}

// The envelope state S set for the draw of u = ln sigma from the block laid in u (LOCAL), the
// tail walked in steps of SPREAD, doubling below (to 25 below the top: 25 / c units); the
// current value's log density, where known, gains its u.
void logdrawset(const ZBayesGroup *b, ZArsState *s, double *local, double spread) {
  s->abscissae = local + 1;
  s->lowerBound = local[0];
  s->upperBound = local[b->nabs + 1];
  s->target = logtarget;
  s->targets = logtargets;
  s->tailRatio = 0;
  s->tailStep = spread;
  s->tailGrow = 1;  // the lower side
  const double u = std::log(s->currentValue);
  s->currentValue = u;
  if (s->currentKnown && s->currentLogDensity > ZBAYES_OUTSIDE) s->currentLogDensity += u;
}

// The draw of u back in sigma's units: the draw, its log density and the bounds used (as the
// tail's bookkeeping reads them), and the settings the other parameters share.
void logdrawdone(ZArsState *s) {
  const double u = s->draws[0];
  s->draws[0] = std::exp(u);
  if (s->drawKnown && s->drawLogDensity > ZBAYES_OUTSIDE) s->drawLogDensity -= u;
  s->lowerBound = std::exp(s->lowerBound);
  s->upperBound = std::exp(s->upperBound);
  s->target = zbayestarget;
  s->targets = zbayestargets;
  s->tailGrow = 0;
}

// The scale and the coefficients moved together along the ray from the point where the rows
// meet: with b = b0 + sigma g (b0 that point, b->meet, or the start's coefficients where there is
// none; fixed), the posterior of (u = ln sigma, g) is p(sigma, b) sigma^(q + 1) (q coefficients
// sampled), and a draw of u given g, the coefficients moving with the scale, leaves it
// invariant. Near 0, where exact rows pin the coefficients' full conditionals to the scale's
// width, one at a time they hold the scale where it is (the scale's given them is bounded below
// by their distance from where the rows meet, and theirs given it by it): the chain crawls
// through the decades below the posterior's bulk. Along the ray the rows that meet keep their
// standardised residuals, and u given g falls off as the posterior does near 0 (e^(c u)), drawn
// in one step. Drawn where the full conditionals are located (zbayeslocated) and exact rows meet
// (b->meetk), its range laid about the ray's own mode; a draw that fails leaves the point as it
// was.
struct RayArg {
  ZBayesGroup *b;
  const double *centre;  // the point at sigma = 0: the sampled coefficients at the centre
  const double *g;       // the coefficients' move per unit of sigma
  double *x;             // the point evaluated
  double q;              // the coefficients moved
};

// The point at sigma = e^U on the ray, formed from the centre (not moved from the current point,
// whose difference would lose the digits a small scale needs), and its log posterior from the
// kept predictor at the centre moved by sigma along g.
double raytarget(double u, void *argp) {
  auto *a = static_cast<RayArg *>(argp);
  ZBayesGroup *b = a->b;
  const double sigma = std::exp(u);
  for (int j = 0; j < b->n; j++) a->x[j] = a->centre[j] + sigma * a->g[j];
  a->x[b->nc] = sigma;
  const double y = zbayeslogpost(b, a->x, sigma);
  return y > ZBAYES_OUTSIDE ? y + (a->q + 1) * u : y;
}

void raydraw(ZBayesGroup *b, ZArsState *s, double *tally, double *c, double *local) {
  const int n = b->n, nc = b->nc, A = b->nabs;
  const double sigma = b->theta[nc];
  if (!(sigma > 0)) return;
  double *g = local + A + 2, *x = g + n, *centre = x + n;
  int q = 0;
  for (int j = 0; j < n; j++) {
    const bool moves = j < nc && b->mask[j] == '1';
    centre[j] = moves ? (b->meet ? b->meet[j] : b->start[j]) : b->theta[j];
    g[j] = moves ? (b->theta[j] - centre[j]) / sigma : 0.0;
    q += g[j] != 0;
  }
  if (q == 0) return;
  RayArg arg{b, centre, g, x, double(q)};
  // The kept predictor at the centre (the scale's value there is not read), moved along g.
  if (b->fast) {
    if (!zbayeslikcoords(b, b->theta, c)) return;
    std::memcpy(c, centre, 8 * size_t(nc));
    zbayesfastset(b, c);
  }
  zbayesfastalong(b, g);
  double m = 0, w = 0;
  int32_t rc = zbayeslocate(raytarget, &arg, b->start[nc], 1.0, &m, &w);
  double u = 0, y = 0;
  bool known = false;
  if (rc == 0) {
    zbayeslaylin(b, 5.0, m, w, local);
    const ZArsState keep = *s;
    s->abscissae = local + 1;
    s->lowerBound = local[0];
    s->upperBound = local[A + 1];
    s->target = raytarget;
    s->targets = nullptr;
    s->targetArg = &arg;
    s->tailRatio = 0;
    s->tailStep = w;
    s->tailGrow = 1;  // the lower side
    s->tailMoved[0] = s->tailMoved[1] = 0;
    s->concave = 0;
    const double u0 = std::log(sigma);
    s->currentValue = u0;
    if (s->currentKnown && s->currentLogDensity > ZBAYES_OUTSIDE)
      s->currentLogDensity += (q + 1) * u0;
    rc = zarssample(s);
    u = s->draws[0];
    known = s->drawKnown && s->drawLogDensity > ZBAYES_OUTSIDE;
    y = s->drawLogDensity - (q + 1) * u;
    const int32_t evals = s->evalCount, uncounted = s->uncountedEvals;
    *s = keep;
    s->evalCount = evals;
    s->uncountedEvals = uncounted;
    zbayesplandraw(b, s);
    tally[nc] += evals;
  }
  if (rc != 0 || !std::isfinite(u)) {
    // The point as it was.
    if (b->fast && zbayeslikcoords(b, b->theta, c)) zbayesfastset(b, c);
    s->currentKnown = 0;
    return;
  }
  const double drawn = std::exp(u);
  for (int j = 0; j < nc; j++) b->theta[j] = centre[j] + drawn * g[j];
  b->theta[nc] = drawn;
  zbayesfastmove(b, drawn);
  zbayesdirat(b);
  for (int j = 0; j < nc; j++) c[j] = b->theta[j];
  s->currentKnown = known;
  s->currentLogDensity = y;
}

// One sweep: the coefficients along directions, then every other sampled parameter from its
// full conditional, each draw's evaluations in TALLY and the plan's counts; the kept predictor
// follows the coefficients (C: their likelihood coordinates); LOCAL, a range block's storage
// (scalezerolay). 0, or 1 after 325/799.
int sweep(ZBayesGroup *b, ZArsState *s, ZBayesTargetArg *targ, double *tally, double *c,
          double *local) {
  const int A = b->nabs;
  int k0 = 0;
  if (b->ndir) {
    if (zbayesdirsweep(b, s, tally, c, local) != 0) {
      zbayestailreport(b);
      return 1;
    }
    k0 = b->nc;
  }
  for (int k = k0; k < b->n; k++) {
    if (b->mask[k] != '1') continue;
    double spread = 0;
    bool inlog = false;
    targ->k = k;
    const double *blk =
        scalezerolay(b, targ, k, b->ranges + int64_t(k) * (A + 2), local, &spread, &inlog);
    s->name = b->names[k];
    s->namelen = b->namelens[k];
    s->currentValue = b->theta[k];
    s->abscissae = const_cast<double *>(blk + 1);
    s->lowerBound = blk[0];
    s->upperBound = blk[A + 1];
    zbayestailset(b, k, s);
    if (blk == local) s->tailStep = zbayeslogscale(b, k) ? std::exp(spread) : spread;
    if (inlog) logdrawset(b, s, local, spread);
    s->concave = zbayesconcave(b, k);
    const int32_t rc = zarssample(s);
    if (inlog) logdrawdone(s);
    zbayestailkeep(b, k, s);
    s->currentKnown = s->drawKnown;
    s->currentLogDensity = s->drawLogDensity;
    if (rc != 0) {
      zbayestailreport(b);
      zbayesdrawfail(b, k);
      return 1;
    }
    const double draw = s->draws[0];
    b->theta[k] = draw;
    tally[k] = s->evalCount;
    zbayesplandraw(b, s);
    if (b->fast && k < b->nc) {
      c[k] = b->lambda && k == 0 ? std::log(draw) : draw;
      zbayesfastcommit(b, k, c);
    }
  }
  if (zbayeslocated(b) && b->nc > 0 && b->meetk > 0) raydraw(b, s, tally, c, local);
  return 0;
}

// The chain's running sums: the retained draw's natural values VALS into the first chain's
// means MEAN (over KEPT draws) and, past HALF, the chain's sums and sums of squares.
void tallychain(const ZBayesGroup *b, const double *vals, int64_t kept, bool first, bool late,
                double *mean, double *sums, double *sumsq) {
  for (int j = 0; j < b->n; j++) {
    if (first) mean[j] = b->mask[j] == '1' ? mean[j] + vals[j] / double(kept) : vals[j];
    if (late && b->mask[j] == '1') {
      sums[j] += vals[j];
      sumsq[j] += vals[j] * vals[j];
    }
  }
}

// The log-likelihood at the posterior mean MEAN (natural values) into *M.
void plugin(ZBayesGroup *b, const double *mean, double *M) {
  ZFitState *fs = b->fs;
  const int n = b->n;
  double *x = b->tmp;
  std::memcpy(x, mean, 8 * size_t(n));
  if (b->lambda)
    x[0] = std::log(x[0]);
  else
    zbayestocentred(b, x);
  if (b->wshape) x[b->nc] = 1.0 / x[b->nc];
  std::memcpy(fs->x, x, 8 * size_t(n));
  if (fs->nactive != n) zpackactive(fs->x, fs->mask, n, nullptr);
  zloglik(fs, 0);
  *M = fs->ll;
}

// Chain CHAIN's start: the default start moved by -/+ 3, 4, ... spreads (or the caller's),
// then its ranges. 1 to run the chain, 0 to skip it, -1 to end the sampling.
int chainstart(ZBayesGroup *b, const ZBayesSink *sink, int32_t chain) {
  const int n = b->n;
  if (chain > 1) {
    const int c = chain - 1;
    double f = double(c % 2 + c / 2 + 2);
    if (c % 2) f = -f;
    for (int k = 0; k < n; k++)
      b->theta[k] = b->mask[k] == '1' ? f * b->spread[k] + b->start[k] : b->start[k];
    if (sink->chainstart && !sink->chainstart(sink->user, chain, b->theta)) return -1;
  }
  // A range failure ends the sampling for the first chain and for chains from INITIAL=
  // observations; a chain around the mode is skipped.
  if (zbayesrange(b, b->theta, b->ranges) != 0) return chain == 1 || sink->strict ? -2 : 0;
  zbayesdirrange(b);
  return 1;
}

}  // namespace

int zbayesrun(ZBayesGroup *b, const ZBayesSink *sink, int64_t *keptout, double *Lout, double *Mout) {
  ZBayesOptions *o = b->o;
  ZFitState *fs = b->fs;
  const int n = b->n;
  const int32_t nbi = o->nbi > 0 ? o->nbi : 0, nmc = o->nmc > 0 ? o->nmc : 1;
  const int32_t thin = o->thin > 0 ? o->thin : 1;
  const int64_t kept = zbayeskept(nmc, thin);
  // The last iteration: the last retained draw, 1 + (kept - 1) THIN; the sweeps after it would
  // keep nothing.
  const int64_t last = 1 + (kept - 1) * int64_t(thin);
  const int64_t half = sink->nchain > 1 ? nmc / 2 : nmc;
  ZPool *pool = fs->pool;
  auto *tally = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(n)));
  auto *vals = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(n)));
  auto *mean = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(n)));
  auto *sums = static_cast<double *>(zbayesalloc(pool, 16 * uint64_t(n)));
  double *sumsq = sums + n;
  auto *lc = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(n)));   // likelihood coordinates
  auto *local = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(b->nabs + 2 + 3 * b->n)));
  // The meeting point in the sampler's coordinates, the coefficients not sampled at their held
  // values (as the chains leave them).
  if (b->meetnat && zbayeslocated(b)) {
    b->meet = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(n)));
    std::memcpy(b->meet, b->theta, 8 * size_t(n));
    zbayesfromcentred(b, b->meet);
    for (int a = 0; a < b->nc; a++)
      if (b->mask[a] == '1' && std::isfinite(b->meetnat[a])) b->meet[a] = b->meetnat[a];
    zbayestocentred(b, b->meet);
    for (int a = 0; a < b->nc; a++)
      if (!std::isfinite(b->meet[a])) b->meet = nullptr;
  }
  double draw = 0;
  ZBayesTargetArg targ{b, 0, b->theta};
  ZArsState s;
  arsset(b, &s, &targ, &draw);
  if (!b->stream && !(b->stream = zbayesstream(o))) return 1;
  s.stream = b->stream;
  double L = 0;
  ZBayesPlan &plan = b->plan;
  plan.draws = plan.counted = plan.uncounted = plan.kept = plan.points = plan.passes = 0;
  // The retained draws' positions of every sampled parameter and direction, for the share its
  // tail warning gives (zbayestailmeasure): 4 bytes a draw, and 8 more for a parameter's
  // own-unit value.
  for (int k = 0; k < n + b->ndir; k++) {
    ZBayesTail *t = k < n ? &b->tails[k] : &b->dirtails[k - n];
    if (k < n && b->mask[k] != '1') continue;
    t->pos = static_cast<float *>(zbayesalloc(pool, 4 * uint64_t(kept)));
    t->cap = kept;
    if (k < n) t->own = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(kept)));
  }

  for (int32_t chain = 1; chain <= (sink->nchain > 1 ? sink->nchain : 1); chain++) {
    const int go = chainstart(b, sink, chain);
    if (go == -1) break;
    if (go == -2) return 1;
    if (go == 0) continue;
    std::memset(sums, 0, 16 * size_t(n));
    std::memset(tally, 0, 8 * size_t(n));
    int64_t count = 0;
    // Every full conditional is the joint posterior as a function of one coordinate: the log
    // density at the value a draw left (when the draw evaluated it) is the next parameter's at
    // its current value, which its Metropolis step then need not evaluate again.
    s.currentKnown = 0;
    double *c = lc;
    for (int64_t i = 1 - int64_t(nbi); i <= last; i++) {
      // The kept linear predictor, renewed every sweep against rounding drift.
      if (b->fast) {
        zbayeslikcoords(b, b->theta, c);
        zbayesfastset(b, c);
      }
      b->keepdraw = i >= 1 && (thin == 1 || (i - 1) % thin == 0);
      if (sweep(b, &s, &targ, tally, c, local) != 0) return 1;
      if (i < 1 || (thin > 1 && (i - 1) % thin != 0)) continue;
      count++;
      natural(b, b->theta, vals);
      zbayestailown(b, vals);
      const bool emit = chain == 1 || sink->all;
      double lpost = 0, ll = 0;
      if (chain == 1 || emit) {
        targ.k = 0;
        const int64_t before = b->plan.points;
        lpost = zbayestarget(b->theta[0], &targ);
        b->plan.kept += b->plan.points - before;
        ll = fs->ll;
      }
      if (chain == 1) L += ll / double(kept);
      tallychain(b, vals, kept, chain == 1, i > half, mean, sums, sumsq);
      if (emit && sink->row) sink->row(sink->user, chain, count, vals, tally, lpost, ll);
    }
    zbayestailreport(b);
    if (chain == 1) {
      plugin(b, mean, Mout);
      *Lout = L;
    }
    if (sink->chainstore) vxStoreWrite(sink->chainstore, sums, 16 * int64_t(n));
  }
  *keptout = kept;
  return 0;
}
