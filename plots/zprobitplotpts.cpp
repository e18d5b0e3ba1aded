// Probit-mode plot ranges and axes: the dose axis (linear, or in decades for LN/LOG10 doses)
// and the probability axis (0 .. 1) or, for the linear-predictor plot, the range of the fitted
// linear predictor over the dose range.
#include <cmath>

#include "core/zfitstate.h"
#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "plots/zplot.h"
#include "design/zdesign.h"

namespace {

constexpr double kCand[5] = {1, 2, 2.5, 5, 10};
constexpr double kDecTol = ZEPS1E3;

// Estimate of design column C (0 for a column the fit dropped).
double colest(const ZFitState *fs, int c) {
  const int p = fs->colparam ? fs->colparam[c] : c;
  return p >= 0 ? fs->x[p] : 0;
}

// The linear predictor at dose X: the intercept plus, for every further effect with continuous
// factors, its last column's estimate times X (the dose column) or times the column's mean.
double linpred(ZProcContext *ctx, int dosecol, double x) {
  const ZFitState *fs = ctx->fit;
  const ZDesign *des = ctx->design;
  double eta = fs->hasint ? colest(fs, 0) : 0;
  for (int k = 1; k < des->neffects; k++) {
    const ZEffect &e = des->effects[k];
    if (e.ncont <= 0 || e.ncols <= 0) continue;
    const int c = int(e.firstcol) + e.ncols - 1;
    eta += colest(fs, c) * (c == dosecol ? x : (ctx->colmeans ? ctx->colmeans[c] : 0));
  }
  return eta;
}

// Linear ticks start, start + step, ... up to end (a little tolerance), at most n + 1.
double *linticks(ZProcContext *ctx, double start, double end, double step, int n, int *count) {
  ZPool *pool = ctx->workpool;
  auto *t = static_cast<double *>(zmemget(pool, 8 * uint64_t(n + 1), ZPOOL_WORK));
  const double lim = end + std::fmax(std::fabs(start), std::fabs(end)) * 1.053671212772351e-5;
  int k = 0;
  for (double v = start; k <= n && v <= lim; v = start + k * step) t[k++] = v;
  *count = k;
  return t;
}

// One linear axis from LOWER .. UPPER with the given bound flags (steps 2, 3.3 and 4.2).
int linaxis(ZProcContext *ctx, double lower, double upper, bool lg, bool ug, int32_t &iv,
            uint8_t &ig, bool onlyx, ZAxisRec &ax, double **tk, int32_t *nint, int32_t *ntick) {
  ZAxisScale sc;
  double start, end, step;
  int n;
  if (lg && ug) {
    n = iv > 0 ? iv : 4;
    start = lower;
    end = upper;
    step = (upper - lower) / n;
  } else {
    int r;
    if (onlyx || (!lg && !ug))
      r = zaxisscale(lower, upper, iv, 5, kCand, &sc, 'S', 'X');
    else
      r = zaxisscale(lower, upper, -iv, 5, kCand, &sc, 'S', lg ? 'L' : 'U');
    if (r < 0) {
      ig = 1;
      iv = 4;
    }
    start = sc.start;
    end = sc.end;
    step = sc.step;
    n = r;
    if (ig) {
      step = (end - start) / iv;
      n = iv;
    }
  }
  if (!(end > start) || !(step > 0) || n < 1) {
    end = start + 1;
    n = 4;
    step = 0.25;
  }
  ax.start = start;
  ax.end = end;
  ax.step = step;
  int cnt = 0;
  *tk = linticks(ctx, start, end, step, n, &cnt);
  if (!*tk) return 1;
  *nint = n;
  *ntick = cnt;
  return 0;
}

}  // namespace

int zprobitplotpts(ZProcContext *ctx, ZStmtNode *) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  ZFitState *fs = ctx->fit;
  const int dc = ps->dosecol;
  // The dose's range: its mid-range -+ its half-range (its centre and scale where the data pass
  // left none).
  const double dmin = fs->colrange ? fs->colrange[2 * dc] : fs->colmin[dc] - fs->colmax[dc];
  const double dmax = fs->colrange ? fs->colrange[2 * dc + 1] : fs->colmin[dc] + fs->colmax[dc];
  const bool ord = ctx->resptype == ZRESP_ORDINAL;
  const int tr = ctx->logscale;   // 0 none, 1 LN, 2 LOG10

  // 1. Ranges by plot kind.
  double hlo = dmin, hhi = dmax, vlo = 0, vhi = 1;
  const bool ipp = ps->ipp && (ctx->resptype == ZRESP_EVENTS || (ord && ctx->nresplevels == 2));
  if (ipp) {
    hlo = 0;
    hhi = 1;
    vlo = dmin;
    vhi = dmax;
  } else if (ps->lpredev || ps->lpredord) {
    double y0 = linpred(ctx, dc, dmin), y1 = linpred(ctx, dc, dmax);
    if (ps->lpredord && ctx->nresplevels > 2) {
      const ZEffect &last = ctx->design->effects[ctx->design->neffects - 1];
      const double slope = colest(fs, int(last.firstcol) + last.ncols - 1);
      const double cut = fs->x[fs->nkept + fs->nanc + fs->nrates + ctx->nresplevels - 3];
      if (slope < 0) y0 += cut;
      if (slope > 0) y1 += cut;
    }
    ps->lpx0 = dmin;
    ps->lpx1 = dmax;
    ps->lpy0 = y0;
    ps->lpy1 = y1;
    vlo = std::fmin(y0, y1);
    vhi = std::fmax(y0, y1);
  }

  // The dose axis (horizontal, or vertical for the inverse-predicted plot).
  auto doseaxis = [&](double lo, double hi, uint8_t lg, double lv, uint8_t ug, double uv,
                      int32_t &iv, uint8_t &ig, ZAxisRec &ax, double **tk, int32_t *nint,
                      int32_t *ntick) -> int {
    if (tr == 1) {
      lo *= ZLOG10E;
      hi *= ZLOG10E;
    }
    double lower = lo, upper = hi;
    if (lg) {
      lower = lv;
      if (tr) {
        if (lower <= ZEPS) {
          vxMessageIssue(325, 220);
          lower = 0.001;
        }
        lower = std::log10(lower);
      }
    }
    if (ug) {
      upper = uv;
      if (tr) {
        if (upper <= ZEPS) {
          vxMessageIssue(325, 220);
          upper = 0.001;
        }
        upper = std::log10(upper);
      }
    }
    // A bound at or beyond the other end leaves no extent: refused as crossed.
    if (upper < lower || ((lg || ug) && upper == lower)) {
      vxMessageIssue(325, 221);
      return 1;
    }
    if (!tr) {
      ps->linearh = 1;
      return linaxis(ctx, lower, upper, lg, ug, iv, ig, false, ax, tk, nint, ntick);
    }
    // Decades; a constant dose on an exact decade gets a decade each way.
    double dlo = std::floor(lower + kDecTol), dhi = std::ceil(upper - kDecTol);
    if (dhi <= dlo) {
      dlo -= 1;
      dhi = dlo + 2;
    }
    const int n = int(dhi - dlo);
    ZPool *pool = ctx->workpool;
    auto *t = static_cast<double *>(zmemget(pool, 8 * uint64_t(n + 1), ZPOOL_WORK));
    for (int i = 0; i <= n; i++) t[i] = dlo + i;
    if (lg) t[0] = lower;
    if (ug) t[n] = upper;
    ax.start = t[0];
    ax.end = t[n];
    ax.step = 1;
    *tk = t;
    *nint = n;
    *ntick = n + 1;
    ps->linearh = 0;
    ps->hlog = 1;
    return 0;
  };

  if (ipp) {
    // 2. Probability axis across; 4.1 dose axis up.
    const double lower = ps->hlowergiven ? ps->hlower : 0, upper = ps->huppergiven ? ps->hupper : 1;
    rq->haxis.datamin = lower;
    rq->haxis.datamax = upper;
    if (linaxis(ctx, lower, upper, ps->hlowergiven, ps->huppergiven, ps->hint, ps->hintgiven, true,
                rq->haxis, &rq->hticks, &rq->hintervals, &rq->hnticks))
      return 1;
    ps->linearh = 1;
    if (doseaxis(vlo, vhi, ps->vlowergiven, ps->vlower, ps->vuppergiven, ps->vupper, ps->vint,
                 ps->vintgiven, rq->vaxis, &rq->vticks, &rq->vintervals, &rq->vnticks))
      return 1;
    ps->linearh = 1;
    ps->vlog = tr != 0;
    ps->hlog = 0;
    return 0;
  }

  // 3. Dose axis across. The data range of the curves: the dose axis's bounds (log10 units).
  if (doseaxis(hlo, hhi, ps->hlowergiven, ps->hlower, ps->huppergiven, ps->hupper, ps->hint,
               ps->hintgiven, rq->haxis, &rq->hticks, &rq->hintervals, &rq->hnticks))
    return 1;
  rq->haxis.datamin = rq->haxis.start;
  rq->haxis.datamax = rq->haxis.end;
  // 4.2 The other axis.
  const double lower = ps->vlowergiven ? ps->vlower : vlo, upper = ps->vuppergiven ? ps->vupper : vhi;
  rq->vaxis.datamin = lower;
  rq->vaxis.datamax = upper;
  const bool prob = ps->predp || ps->cdf;
  return linaxis(ctx, lower, upper, ps->vlowergiven, ps->vuppergiven, ps->vint, ps->vintgiven,
                 prob, rq->vaxis, &rq->vticks, &rq->vintervals, &rq->vnticks);
}
