// Survival-mode plot ranges and axes: the plotting-position pass learns the range of the plotted
// positions and of the lifetimes (and takes the marks from which the plot's rows make the
// positions again); the lifetime axis is laid out in decades (log response) or by
// zaxisscale, the probability axis by the percent list at the distribution's quantiles.
#include <cmath>

#include "core/zfitstate.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// The lifetime range of the records in pieces, on the thread puddle while the positions pass
// runs: each piece's extremes, folded in order after (the same answer as one fold over all the
// records: a tie between pieces is settled as the same tie between records).
struct ZLifeRange {
  const ZPlotObs *obs;
  int64_t n;
  int pieces;
  double lo[64], hi[64];
  static void run(void *arg, int64_t p0, int64_t p1) {
    auto *L = static_cast<ZLifeRange *>(arg);
    for (int64_t p = p0; p < p1; p++) {
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (int64_t k = L->n * p / L->pieces, e = L->n * (p + 1) / L->pieces; k < e; k++) {
        lo = zfminrun(lo, L->obs[k].y);
        hi = zfmaxrun(hi, L->obs[k].y);
      }
      L->lo[p] = lo;
      L->hi[p] = hi;
    }
  }
};

constexpr double kCand[5] = {1, 2, 2.5, 5, 10};
constexpr double kDecTol = ZEPS1E4;
constexpr double kLog10of5 = 0.6989700043360189;

double *ticks(ZProcContext *ctx, int64_t n) {
  ZPool *pool = ctx->workpool;
  const uint64_t size = 8 * uint64_t(n > 0 ? n : 1);
  return static_cast<double *>(zmemget(pool, size, ZPOOL_WORK));
}

// The standardized quantile of the fitted distribution at P (missing when it has none). The
// quantile callback writes the quantile and, for the generalized gamma, its shape derivative.
double quantile(ZProcContext *ctx, double p, double *constants) {
  double q[2] = {ZMISSING, 0.0};
  if (!ctx->dist.quant || ctx->dist.quant(q, p, constants) != 0) return ZMISSING;
  return q[0];
}

}  // namespace

int zsurvaxes(ZProcContext *ctx, double pmin, double pmax, double lmin, double lmax, bool pctlist,
              bool defpctlist, double *constants) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  // Lifetimes without a finite range (an estimate on unbounded intervals only): one point.
  if (!std::isfinite(lmin) || !std::isfinite(lmax)) lmin = lmax = 0;
  // 1. Probability range.
  if (pmin == 1) pmin = 0;
  if (pmax == 0) pmax = 1;
  if (pmin == 0) pmin = 0.020001;
  if (pmax == 1) pmax = 0.949999;
  // 2.
  ps->lifelowused = ps->hlowergiven;
  ps->lifeupused = ps->huppergiven;
  ps->lifelow = ps->hlower;
  ps->lifeup = ps->hupper;
  ps->hlog = ps->vlog = 0;
  const bool logaxis = ctx->fit->logresp;
  bool lowgiven = ps->hlowergiven, upgiven = ps->huppergiven;
  // A logarithmic axis has no place for a bound that is not positive: 325/220, bound dropped.
  if (logaxis && lowgiven && !(ps->hlower > 0)) {
    vxMessageIssue(325, 220);
    lowgiven = false;
    ps->lifelowused = 0;
  }
  if (logaxis && upgiven && !(ps->hupper > 0)) {
    vxMessageIssue(325, 220);
    upgiven = false;
    ps->lifeupused = 0;
  }
  double lower = 0, upper = 0;
  if (logaxis) {
    lower = lowgiven ? std::log10(ps->hlower) : lmin;
    upper = upgiven ? std::log10(ps->hupper) : lmax;
    // A bound beyond the data's other end leaves the axis without extent: refused as crossed.
    if ((lowgiven && !upgiven && lower >= upper) || (upgiven && !lowgiven && upper <= lower)) {
      vxMessageIssue(325, 165);
      lowgiven = upgiven = false;
      ps->lifelowused = ps->lifeupused = 0;
      lower = lmin;
      upper = lmax;
    }
  }
  double start, end, step;
  int32_t nint;
  double *tk = nullptr;
  if (logaxis) {
    // 3. Whole decades; data starting or ending on a power of ten get a decade of room.
    double lo = std::floor(lower + kDecTol);
    if (!lowgiven && std::fabs(lower - lo) <= kDecTol) lo -= 1;
    double hi = std::ceil(upper - kDecTol);
    if (!upgiven && std::fabs(hi - upper) <= kDecTol) hi += 1;
    if (hi <= lo) hi = lo + 1;
    nint = int32_t(hi - lo);
    step = 1;
    tk = ticks(ctx, nint + 1);
    if (!tk) return 1;
    for (int i = 0; i <= nint; i++) tk[i] = lo + i;
    ps->linearh = 0;
    // 4, 5. Bin edges at each decade (and half-decade) and the bounds.
    if (ps->cenbins) {
      const bool half = !ps->ccenbins;
      const int64_t nalloc = 2 * int64_t(nint) + 2;
      ps->binedges = ticks(ctx, nalloc);
      if (!ps->binedges) return 1;
      int k = 0;
      for (int i = 0; i <= nint; i++) {
        ps->binedges[k++] = lo + i;
        if (half) ps->binedges[k++] = lo + i + kLog10of5;
      }
      ps->nbinedges = half ? 2 * nint + 1 : nint + 1;
      if (lowgiven) {
        ps->binedges[0] = lower;
        if (half) {
          for (int i = 1; i + 1 < k; i++) ps->binedges[i] = ps->binedges[i + 1];
          ps->nbinedges--;
        }
      }
      if (upgiven) {
        if (half) ps->nbinedges--;
        ps->binedges[ps->nbinedges - 1] = upper;
      }
    }
    if (lowgiven) tk[0] = lower;
    if (upgiven) tk[nint] = upper;
    start = tk[0];
    end = tk[nint];
  } else {
    // 4. Linear lifetime axis.
    ZAxisScale sc;
    if (lowgiven && upgiven) {
      start = ps->hlower;
      end = ps->hupper;
      nint = ps->hint > 0 ? ps->hint : 4;
      step = (end - start) / nint;
    } else {
      int r;
      if (lowgiven)
        r = zaxisscale(ps->hlower, lmax, -ps->hint, 5, kCand, &sc, 'S', 'L');
      else if (upgiven)
        r = zaxisscale(lmin, ps->hupper, -ps->hint, 5, kCand, &sc, 'S', 'U');
      else
        r = zaxisscale(lmin, lmax, ps->hint, 5, kCand, &sc, 'S', 'X');
      if (r < 0) {
        ps->hintgiven = 1;
        ps->hint = 4;
      }
      start = sc.start;
      end = sc.end;
      step = sc.step;
      if (ps->hintgiven) {
        step = (end - start) / ps->hint;
        nint = ps->hint;
      } else {
        nint = r;
      }
    }
    if (!(end > start) || !(step > 0) || nint < 1) {
      // No extent left (crossed bounds fixed against the data): one unit about the start.
      end = start + 1;
      nint = 4;
      step = 0.25;
    }
    ps->linearh = 1;
    tk = ticks(ctx, nint + 1);
    if (!tk) return 1;
    const double lim = end + std::fmax(std::fabs(start), std::fabs(end)) * 1.053671212772351e-5;
    int n = 0;
    for (double t = start; n <= nint && t <= lim; t = start + n * step) tk[n++] = t;
    if (ps->cenbins) {
      const bool half = !ps->ccenbins;
      ps->binedges = ticks(ctx, 2 * int64_t(nint) + 2);
      if (!ps->binedges) return 1;
      int k = 0;
      for (int i = 0; i <= nint; i++) {
        ps->binedges[k++] = start + i * step;
        if (half) ps->binedges[k++] = start + (i + 0.5) * step;
      }
      ps->nbinedges = half ? 2 * nint + 1 : nint + 1;
    }
  }
  // 5. The lifetime axis record.
  ZAxisRec &la = ps->rotate ? rq->vaxis : rq->haxis;
  la.datamax = lmax;
  la.datamin = lmin;
  la.start = start;
  la.end = end;
  la.step = step;
  if (ps->rotate) {
    rq->vticks = tk;
    rq->vintervals = nint;
    rq->vnticks = nint + 1;
    ps->vstart = start;
    ps->vend = end;
    if (logaxis) ps->vlog = 1;
  } else {
    rq->hticks = tk;
    rq->hintervals = nint;
    rq->hnticks = nint + 1;
    ps->hstart = start;
    ps->hend = end;
    if (logaxis) ps->hlog = 1;
  }
  // 6. Bin counters.
  if (ps->cenbins) {
    ZPool *pool = ctx->workpool;
    const uint64_t size = 4 * uint64_t(ps->nbinedges > 1 ? ps->nbinedges - 1 : 1);
    ps->bincount = static_cast<int32_t *>(zmemget(pool, size, ZPOOL_WORKZ));
  }
  // 7. Percent indices narrowed to the data (the extreme-value family keeps its own).
  const int cnt = ps->npct;
  if (!pctlist && ctx->dist.family != ZFAM_EV) {
    if (!ps->vlowergiven) {
      int j = cnt - 1;
      while (j >= 1 && !(ps->pct[j] <= 100 * pmin)) j--;
      rq->pctfirst = j >= 1 ? j - 1 : 0;
    }
    if (!ps->vuppergiven) {
      const double p = defpctlist ? pmax : 0.949999;
      int k = 0;
      while (k < cnt - 1 && !(ps->pct[k] >= 100 * p)) k++;
      rq->pctlast = k < cnt - 1 ? k + 1 : k;
    }
  }
  // 8. Percent ticks at the quantiles.
  const int first = rq->pctfirst, last = rq->pctlast;
  const int nt = last - first + 1;
  double *pt = ticks(ctx, nt);
  if (!pt) return 1;
  for (int i = 0; i < nt; i++) pt[i] = ps->pct[first + i];
  ZAxisRec &pa = ps->rotate ? rq->haxis : rq->vaxis;
  pa.start = quantile(ctx, ps->pct[first] / 100, constants);
  pa.end = quantile(ctx, ps->pct[last] / 100, constants);
  if (ps->rotate) {
    rq->hticks = pt;
    rq->hnticks = nt;
    rq->hintervals = 1;
  } else {
    rq->vticks = pt;
    rq->vnticks = nt;
    rq->vintervals = 1;
  }
  return 0;
}

int zpplotpts(ZProcContext *ctx, ZStmtNode *stmt) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const bool pctlist = (zplslot(stmt, ZC_PLOT_PCTLIST) != nullptr),
             defpct = (zplslot(stmt, ZC_PLOT_DEFPCTLIST) != nullptr);
  // 2. Quantile constants of a distribution with more than one ancillary parameter.
  double constants[ZDIST_NCONST] = {0};
  double *cp = nullptr;
  if (fs->nanc >= 2 && fs->prep) {
    fs->prep(&fs->x[fs->nkept + 1], constants);
    cp = constants;
  }
  // 3, 4. The pass.
  ZPlotObs *obs = nullptr;
  double *w = nullptr;
  int64_t n = 0;
  if (int rc = zplotobsget(ctx, &obs, &w, &n)) return rc;
  double lmin = HUGE_VAL, lmax = -HUGE_VAL, pmin = 1, pmax = 0, plmin = HUGE_VAL, plmax = -HUGE_VAL;
  int64_t nplotted = 0;
  ZPlotPar par;
  zplparopen(&par, n);
  ZLifeRange life{obs, n, par.threads > 0 ? par.threads : 1, {}, {}};
  zplparsubmit(&par, &ZLifeRange::run, &life, 0, life.pieces);
  auto visit = [&](int64_t k, double F, double, double) {
    if (zismissing(F) || F == 0 || F == 1) return;
    pmin = zfminrun(pmin, F);
    pmax = zfmaxrun(pmax, F);
    plmin = zfminrun(plmin, obs[k].y);
    plmax = zfmaxrun(plmax, obs[k].y);
    nplotted++;
  };
  // The pass takes its marks for the plot's rows, which take it up again from them on the puddle.
  const bool cens = fs->resptype == ZRESP_CENSVAR;
  zppmarksdrop(ctx);
  ps->ppmarks = zppmarksnew(ctx->workpool, obs, n, w, cens, ps->ppfn);
  if (ps->ppmarks)
    zppmarkpass(ps->ppmarks, visit);
  else
    zpppass(obs, n, w, cens, ps->ppfn, visit);
  zplparwait(&par);
  zplparclose(&par);
  for (int p = 0; p < life.pieces; p++) {
    lmin = zfminrun(lmin, life.lo[p]);
    lmax = zfmaxrun(lmax, life.hi[p]);
  }
  // 5. Lifetime range.
  if (!(ps->cenpoints || ps->cenbins || nplotted == 0)) {
    lmin = plmin;
    lmax = plmax;
  }
  if (n == 0) lmin = lmax = 0;
  if (ctx->fit->logresp) {
    lmin *= ZLOG10E;
    lmax *= ZLOG10E;
  }
  return zsurvaxes(ctx, pmin, pmax, lmin, lmax, pctlist, defpct, cp);
}
