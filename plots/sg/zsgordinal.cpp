// Ordinal PROBIT plots through statistical graphics: the level selection, the observation rows
// and the fitted curves of PREDPPLOT, CDFPLOT and LPREDPLOT for a response of L ordered levels.
//
// Model: P(Y <= j) = F(eta + theta_{j-2}) for j = 1 .. L-1 (theta_{-1} = 0), eta = x'b, F the
// distribution function, theta the L-2 extra intercepts (the last parameters). Level
// probabilities: level 1 F(eta); level j < L F(eta + theta_{j-2}) - F(eta + theta_{j-3}); level L
// 1 - F(eta + theta_{L-3}). The variance of eta + theta_k is w'Vw with w the evaluation row and
// a 1 at theta_k.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "design/zlevreq.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

double back(int tr, double x) { return tr == 1 ? std::exp(x) : tr == 2 ? std::pow(10.0, x) : x; }

}  // namespace

bool zsgordsel(ZProcContext *ctx, ZSgOrdinal *o) {
  std::memset(o, 0, sizeof *o);
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  o->L = fs->nlevels;
  const int L = o->L;
  o->sel = static_cast<int32_t *>(zmemget(pool, 4 * uint64_t(L + 1), ZPOOL_WORK));
  // The selection's texts: the first level of a two-level response, else the PLOTS= request's
  // LEVEL= list of the plot's kind (in the procedure statement).
  const ZStmtSlot *list = nullptr;
  int32_t ntexts = 0;
  if (L == 2) {
    ntexts = 1;
  } else {
    const ZSlotNo slot = ps->kind == ZPLOT_LPRED   ? ZP_PROC_PLOTS_LPREDPLOT_LEVEL
                         : ps->kind == ZPLOT_PREDP ? ZP_PROC_PLOTS_PREDPPLOT_LEVEL
                                                   : ZP_PROC_PLOTS_CDFPLOT_LEVEL;
    list = zplslot(ctx->procstmt, slot);
    ntexts = list && list->ptr ? (list->set == ZSLOT_LIST ? list->value.list.count : 1) : 0;
    if (ntexts <= 0) {
      vxMessageIssue(325, 557);
      return false;
    }
  }
  // Matching: a level whose text, cut at its trailing blanks, is the selected text; LPREDPLOT
  // among the first L - 1 levels only.
  const int last = ps->kind == ZPLOT_LPRED ? L - 1 : L;
  for (int32_t k = 0; k < ntexts; k++) {
    int32_t tl = 0;
    const char *t = nullptr;
    if (list) {
      t = vxListItemGet(list, k, &tl);
      while (t && tl > 0 && t[tl - 1] == ' ') tl--;
    } else {
      t = zplleveltext(ctx, 1, &tl);
    }
    if (!t) continue;
    for (int32_t j = 1; j <= last; j++) {
      int32_t n = 0;
      const char *lt = zplleveltext(ctx, j, &n);
      if (lt && n == tl && std::memcmp(lt, t, size_t(n)) == 0) o->sel[o->nsel++] = j;
    }
  }
  // Room of the Group and GroupObs texts: the longest level text as the legend shows it.
  o->width = 1;
  char buf[300];
  for (int32_t j = 1; j <= L; j++) {
    int32_t n = 0;
    const char *lt = zplleveltext(ctx, j, &n);
    const int w = vxMessageTextFill(buf, int(sizeof buf), 325, 248, int(n), lt ? lt : "");
    if (w > o->width) o->width = w;
  }
  o->group = static_cast<char *>(zmemget(pool, uint64_t(2 * o->width + 2), ZPOOL_WORK));
  o->groupobs = o->group + o->width + 1;
  std::memset(o->group, ' ', size_t(2 * o->width + 2));
  return true;
}

void zsgordlabel(ZProcContext *ctx, const ZSgOrdinal *o, int32_t j, char *out) {
  char buf[300];
  int32_t n = 0;
  const char *lt = zplleveltext(ctx, j, &n);
  const int w = vxMessageTextFill(buf, int(sizeof buf), 325, 248, int(n), lt ? lt : "");
  std::memset(out, ' ', size_t(o->width));
  if (w > 0) std::memcpy(out, buf, size_t(zutf8cut(buf, uint64_t(w), uint64_t(o->width))));
}

void zsgordrows(ZProcContext *ctx, ZPhantomRow *row, ZSgOrdinal *o, double *xr, double *yr) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  const int m = fs->neffects, dc = ps->dosecol, de = ps->doseeffect, tr = ctx->logscale, L = o->L;
  const bool lpred = ps->kind == ZPLOT_LPRED, predp = ps->kind == ZPLOT_PREDP;
  const bool ipp = ps->kind == ZPLOT_IPP;
  const double centre = fs->noint ? 0.0 : fs->colmin[dc], scale = fs->colmax[dc];
  if (!ipp) {
    xr[0] = back(tr, centre - scale);
    xr[1] = back(tr, centre + scale);
    if (lpred) {
      // The predictor at both ends from the intercept and the continuous effects, the cut
      // points below 0 added to the lower end and those above to the upper one.
      double e[2];
      for (int s = 0; s < 2; s++) {
        const double x = centre + (s ? scale : -scale);
        double eta = fs->x[0];
        for (int k = 1; k < m; k++) {
          if (!fs->effcont[k] || fs->effclass[k]) continue;
          const int c = fs->colparam[fs->efffirst[k]];
          if (c < 0) continue;
          eta += fs->x[c] * (int(fs->efffirst[k]) == dc ? x : (ctx->colmeans ? ctx->colmeans[fs->efffirst[k]] : 0.0));
        }
        e[s] = eta;
      }
      double lo = std::fmin(e[0], e[1]), hi = std::fmax(e[0], e[1]);
      for (int j = 2; j <= L - 1; j++) {
        const double t = zprobittheta(fs, j);
        if (t <= 0) lo += t;
        else hi += t;
      }
      if (L > 2) {
        yr[0] = lo;
        yr[1] = hi;
      }
    } else {
      yr[0] = 0;
      yr[1] = 1;
    }
  }
  if (ps->nodata) return;
  const int p = fs->p;
  double *v = static_cast<double *>(zmemget(ctx->workpool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  for (int64_t k = 0; k < fs->nrows;) {
    ZRowSlot *rows = nullptr;
    const int64_t got = zrowsblock(fs, k, &rows);
    if (got <= 0) break;
    for (int64_t i = 0; i < got && k < fs->nrows; i++, k++) {
      const ZRowSlot *r = rows + i * fs->nslots;
      const int code = r[m + ZSLOT_CENS].ival;
      const int j = code == ZCENS_RIGHT ? 1 : code == ZCENS_LEFT ? L : r[m + ZSLOT_RESP].ival;
      if (j < 1 || j > L) continue;
      const double xm = r[de].value * scale + centre, x = back(tr, xm);
      o->index = j;
      if (L == 2 && !lpred) {
        // The observed level as 1 (first) or 0 (second); across on the inverse-predicted plot.
        if (ipp) {
          row->yplot = x;
          row->xplot = 2 - j;
        } else {
          row->yplot = 2 - j;
          row->xplot = x;
          yr[0] = std::fmin(yr[0], row->yplot);
          yr[1] = std::fmax(yr[1], row->yplot);
        }
        xr[0] = std::fmin(xr[0], row->xplot);
        xr[1] = std::fmax(xr[1], row->xplot);
        std::memset(o->groupobs, ' ', size_t(o->width));
        zsgrowemit(ctx);
      }
      if (predp) {
        // The fitted probability of the observed level at its dose.
        const double eta = zplpred(ctx, v, dc, xm);
        row->yplot = zprobitlevelprob(fs, eta, j);
        row->xplot = x;
        zsgordlabel(ctx, o, j, o->groupobs);
        zsgrowemit(ctx);
      }
    }
  }
  o->index = 0;
  zpoolfree(ctx->workpool, v);
}

int zsgordcurves(ZProcContext *ctx, ZPhantomRow *row, ZSgOrdinal *o, double lo, double hi, double *yr) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  const int dc = ps->dosecol, tr = ctx->logscale, L = o->L, p = fs->p;
  const bool lpred = ps->kind == ZPLOT_LPRED, predp = ps->kind == ZPLOT_PREDP;
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1 - alpha / 2);
  const bool conf = !ps->noconf && ctx->fitcov;
  row->yplot = row->xplot = row->censor = ZMISSING;
  std::memset(o->groupobs, ' ', size_t(o->width));
  double *v = static_cast<double *>(zmemget(ctx->workpool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  int rc = 0;
  for (int32_t s = 0; s < o->nsel && rc == 0; s++) {
    const int j = o->sel[s];
    zsgordlabel(ctx, o, j, o->group);
    o->index = j;
    for (int k = 0; k <= 100; k++) {
      double x = lo + k * (hi - lo) / 100;
      if (tr == 1) x /= ZLOG10E;
      const double eta = zplpred(ctx, v, dc, x);
      // eta + theta_{j-2} and its variance (the cut point's entry of the row set to 1).
      const int tj = j == L ? L - 1 : j;
      const double th = zprobittheta(fs, tj);
      if (tj >= 2) v[zprobitthetapos(fs) + tj - 2] = 1.0;
      const double var = conf ? zlinpredvar(ctx, v) : 0.0;
      const double s2 = std::sqrt(std::fmax(var, 0.0));
      row->xvalue2 = back(tr, x);
      row->ylower2 = row->yupper2 = ZMISSING;
      bool ok = true, ok2 = true;
      if (predp) {
        if (conf && var < 0) { rc = 1; break; }
        row->yvalue2 = zprobitlevelprob(fs, eta, j);
        if (zismissing(row->yvalue2)) continue;
        if (L == 2 && conf) {
          const double a = zprobitcdf(fs, eta - z * s2, &ok), b = zprobitcdf(fs, eta + z * s2, &ok2);
          if (ok && ok2) {
            row->ylower2 = a;
            row->yupper2 = b;
          }
        }
      } else if (lpred) {
        if (L == 2 && conf && var < 0) { rc = 1; break; }
        row->yvalue2 = eta + th;
        // The lines run over the whole dose axis, beyond the data's ends: the vertical range
        // of more than two levels takes them in, so no line leaves the frame.
        if (yr && L > 2) {
          yr[0] = std::fmin(yr[0], row->yvalue2);
          yr[1] = std::fmax(yr[1], row->yvalue2);
        }
        if (L == 2 && conf) {
          row->ylower2 = eta - z * s2;
          row->yupper2 = eta + z * s2;
        }
      } else if (j == L) {
        row->yvalue2 = 1;
      } else {
        if (conf && !(var > 0)) continue;
        row->yvalue2 = zprobitcdf(fs, eta + th, &ok);
        if (!ok) continue;
        if (conf) {
          const double a = zprobitcdf(fs, eta + th - z * s2, &ok), b = zprobitcdf(fs, eta + th + z * s2, &ok2);
          if (ok && ok2) {
            row->ylower2 = a;
            row->yupper2 = b;
          }
        }
      }
      zsgrowemit(ctx);
    }
  }
  o->index = 0;
  zpoolfree(ctx->workpool, v);
  return rc;
}
