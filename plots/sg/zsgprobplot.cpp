// zsgprobplot: the survival probability plot through its statistical-graphics template.
//
// Phantom rows: one per observation in response order (censored ones carry Censor and no point;
// the uncensored ones their plotting position at its standardized quantile), or one per
// Turnbull interval but the last for an interval-censored response; then the fitted line
// (zsgcurves), the reference lines (zsgreflines) and the graph with its 52 attributes.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

constexpr double kPLow = ZEPS1E4, kPHigh = 0.9999999999988898;
constexpr double kPad = ZEPS1E3;

// The least and the greatest value seen of those that are not missing; of equal values the
// first kept (of zeros of either sign, the first seen: the rows' ranges have always been so).
// The rule is stated here rather than left to fmin and fmax, whose answer for two zeros is
// whichever operand the compiler passes them last: the ranges of the pieces are folded in order
// (add of a range) and must give what one pass over the rows gives.
struct Range {
  double lo = DBL_MAX, hi = -DBL_MAX;
  void add(double v) {
    if (zismissing(v)) return;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  // The range of the values of R after those seen (the same as adding them here one by one).
  void add(const Range &r) {
    lo = r.lo < lo ? r.lo : lo;
    hi = r.hi > hi ? r.hi : hi;
  }
};

// The data rows of the observations, made on the puddle a range of a piece at a time (see
// zplpiecesrows): the piece's four columns of cells and each range's ranges. A censored
// observation has its response as Censor and the last position before it as its label; an
// uncensored one its response as XPlot and, when its position lies strictly between kPLow and
// kPHigh, the position's quantile as YPlot (that point in the ranges).
struct ObsRows {
  enum : int32_t { kPLabel = 0, kXPlot = 1, kYPlot = 2, kCensor = 3 };   // column 0: the positions first
  ZProcContext *ctx;
  const double *cp;
  const ZPlotObs *obs;
  int32_t life;  // how the lifetimes as the data hold them are made (ZLIFE_*)
  bool cens, cplot;
  Range xr[2][64], yr[2][64];   // of each piece's ranges
  static void make(void *user, const ZPlotPiece *P, int32_t item, int64_t from, int64_t to, double prev) {
    auto *R = static_cast<ObsRows *>(user);
    const ZPlotObs *obs = R->obs;
    Range xr, yr;
    const int64_t at = from - P->first;
    double *plabel = P->col[kPLabel] + at, *xplot = P->col[kXPlot] + at;
    double *yplot = P->col[kYPlot] + at, *censor = P->col[kCensor] + at;
    for (int64_t j = 0; j < to - from; j++) {
      const ZPlotObs &o = obs[from + j];
      const double p = plabel[j];   // the position
      const double y = zplotlife(o, R->life);
      if (R->cens && o.code != 0) {
        plabel[j] = 100 * prev;
        xplot[j] = ZMISSING;
        yplot[j] = ZMISSING;
        censor[j] = y;
        if (R->cplot) xr.add(y);
        continue;
      }
      double q = ZMISSING;
      if (!zismissing(p) && p > kPLow && p < kPHigh) {
        q = zplquant(R->ctx, p, const_cast<double *>(R->cp));
        if (!zismissing(q)) {
          yr.add(q);
          xr.add(y);
        }
      }
      plabel[j] = zismissing(p) ? ZMISSING : 100 * p;
      if (!zismissing(p)) prev = p;
      xplot[j] = y;
      yplot[j] = q;
      censor[j] = ZMISSING;
    }
    R->xr[P->index][item] = xr;
    R->yr[P->index][item] = yr;
  }
};

// A dynamic variable: key 311 with its name, key 287 with its value.
struct DynVars {
  ZOutAttr *a;
  int n = 0;
  void name(const char *nm) { zattrstr(&a[n++], ZOK_PROPNAME, vxStringNew(nm, -1)); }
  void str(const char *nm, ZHostString *v) { name(nm); zattrstr(&a[n++], ZOK_VALUE, v); }
  void text(const char *nm, const char *v, int64_t len = -1) { str(nm, vxStringNew(v, len)); }
  void num(const char *nm, double v) { name(nm); zattrdouble(&a[n++], ZOK_VALUE, v); }
  void integer(const char *nm, int32_t v) { name(nm); zattrint32(&a[n++], ZOK_VALUE, v); }
  void flag(const char *nm, bool v) { name(nm); zattrbool(&a[n++], ZOK_VALUE, v); }
};

int64_t trimlen(const char *s, int64_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

const ZVarDesc *responsedesc(const ZProcContext *ctx) {
  const int r = ctx->offset ? 1 : 0;
  return ctx->respvars ? ctx->respvars[r].desc : nullptr;
}

}  // namespace

int zsgprobplot(ZProcContext *ctx, ZStmtNode *st) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  if (!fs || !ps || ctx->mode != 0 || fs->resptype == ZRESP_EVENTS) return 0;
  ps->stmt = st;
  ZPool *pool = ctx->workpool;

  // Set-up.
  // CENBIN: the bin counters start at 0 (one per bin: one fewer than the edges).
  if (ps->cenbins && ps->bincount && ps->nbinedges > 1)
    std::memset(ps->bincount, 0, 4 * size_t(ps->nbinedges - 1));
  double cst[ZDIST_NCONST];
  const bool prepared = zplconstants(ctx, cst);
  double *cp = prepared ? cst : nullptr;
  ZBoundList list{};
  ZPhantomRow *row = zsgphantomopen(ctx, &list);
  if (!row) return 0;

  Range xr, yr;
  const bool lg = fs->logresp;
  const bool cplot = ps->cenpoints && !ps->cenbins && !ps->ccenbins;
  if (fs->resptype == ZRESP_INTERVAL) {
    // The data rows go to the host a piece at a time; of their cells only these vary.
    const void *storage[16];
    zsgphantomstorage(row, storage);
    const double *vary[4] = {&row->xplot, &row->yplot, &row->plabel, &row->censor};
    ZOutPiece piece;
    zpieceopen(&piece, pool, &ctx->table, 16, storage, 4, vary);
    ZTurnbull &tb = ps->tb;
    for (int32_t j = 0; tb.arr && j + 1 < tb.m; j++) {
      const double x = zturnbullend(tb.a(ZTB_RIGHT)[j], tb.a(ZTB_RIGHTDATA)[j], lg),
                   p = tb.a(ZTB_MASS)[j];
      row->yplot = ZMISSING;
      if (p < kPHigh && p > kPLow) {
        row->yplot = zplquant(ctx, p, cp);
        yr.add(row->yplot);
      }
      row->xplot = x;
      row->censor = ZMISSING;
      xr.add(x);
      if (!ps->nodata) zpieceadd(&piece);
    }
    zpiececlose(&piece);
  } else {
    ZPlotObs *obs = nullptr;
    double *w = nullptr;   // without weights row->freq is 1 from the opening
    int64_t n = 0;
    if (zplotobsget(ctx, &obs, &w, &n) == 0 && n > 0) {
      // The rows' cells and ranges are made piece by piece on the puddle (ObsRows); the rows of
      // each piece are handed over here while the next one is made: the cells that vary from
      // the piece's columns, the frequency (with weights) from the weights, the others from
      // the storage.
      ObsRows rows{ctx, cp, obs, zplotlifehow(fs), fs->resptype == ZRESP_CENSVAR, cplot, {}, {}};
      ZPlotPieces pc;
      zplpiecesrows(&pc, ctx, obs, n, w, rows.cens, ps->ppfn, 4, &ObsRows::make, &rows);
      const void *storage[16];
      zsgphantomstorage(row, storage);
      ZOutCells cells[16];
      int32_t col[16];   // the piece's column of each column, or -1 (4: the frequency)
      for (int32_t c = 0; c < 16; c++) {
        cells[c] = ZOutCells{storage[c], 0};
        col[c] = storage[c] == &row->plabel ? ObsRows::kPLabel
                 : storage[c] == &row->xplot ? ObsRows::kXPlot
                 : storage[c] == &row->yplot ? ObsRows::kYPlot
                 : storage[c] == &row->censor ? ObsRows::kCensor
                 : storage[c] == &row->freq && w ? 4 : -1;
      }
      while (const ZPlotPiece *P = zplpiecesnext(&pc)) {
        for (int32_t i = 0; i < pc.items; i++) {
          xr.add(rows.xr[P->index][i]);
          yr.add(rows.yr[P->index][i]);
        }
        const int64_t m = P->end - P->first;
        if (!ps->nodata) {
          for (int32_t c = 0; c < 16; c++)
            if (col[c] == 4) cells[c] = ZOutCells{w + P->first, 8};
            else if (col[c] >= 0) cells[c] = ZOutCells{P->col[col[c]], 8};
          ztabemitrows(&ctx->table, m, cells, 16, storage);
        }
        // The storage holds the last row's cells after.
        row->plabel = P->col[ObsRows::kPLabel][m - 1];
        row->xplot = P->col[ObsRows::kXPlot][m - 1];
        row->yplot = P->col[ObsRows::kYPlot][m - 1];
        row->censor = P->col[ObsRows::kCensor][m - 1];
        if (w) row->freq = w[P->end - 1];
      }
      zplpiecesclose(&pc);
    }
  }

  if (!ps->nofit) zsgcurves(ctx, row);
  zsgobjclose(ctx);
  const bool anc = fs->nanc >= 1 || !zismissing(ctx->scale);
  if (ps->nhref > 0 || ps->nvref > 0 || (!ps->nothresh && anc)) zsgreflines(ctx, &list);

  // Ticks of the probability axis.
  char *ticks = nullptr, *ticklabels = nullptr;
  auto *q = static_cast<double *>(zmemget(pool, 8 * uint64_t(ps->npct + 1), ZPOOL_LIST));
  for (int32_t k = 0; k < ps->npct; k++) q[k] = zplquant(ctx, ps->pct[k] / 100, cp);
  zsgnumlist(ctx, q, ps->pct, ps->npct, &ticks, &ticklabels);
  zpoolfree(pool, q);

  // Template, labels, titles, ranges.
  char path[64];
  std::snprintf(path, sizeof path, "Stat.Velmora.Graphics.%sProbabilityPlot%s%s",
                ps->square ? "Sqr" : "", ps->hcl ? "Per" : "", ps->rotate ? "Rotate" : "");
  const ZVarDesc *rd = responsedesc(ctx);
  const char *rname = rd && rd->name ? rd->name : "";
  const int64_t rnamelen = rd && rd->name ? trimlen(rd->name, rd->namelen) : 0;
  const bool rlabel = rd && rd->label && rd->labellen > 0;
  ZHostString *lifelabel = rlabel ? vxStringNew(rd->label, rd->labellen) : vxStringNew(rname, rnamelen);
  ZHostString *lifename = vxStringNew(rname, rnamelen);
  ZHostString *pct = vxStringFromMessage(0, 181);
  const int64_t dlen = trimlen(ctx->dist.name, 12);
  ZHostString *title = vxStringFromMessageFmt(325, 811, int(dlen), ctx->dist.name);
  ZHostString *conf = ps->noconf || ps->nofit
                          ? nullptr
                          : vxStringFromMessageFmt(325, 877, (1 - ctx->alpha) * 100);
  double vmin = yr.lo - kPad, vmax = yr.hi + kPad;
  if (ps->vlowergiven) {
    if (ps->vlower <= 0 || ps->vlower >= 100) vxMessageIssue(325, 810);
    else vmin = zplquant(ctx, ps->vlower / 100, cp) - kPad;
  }
  if (ps->vuppergiven) {
    if (ps->vupper <= 0 || ps->vupper >= 100) vxMessageIssue(325, 810);
    else vmax = zplquant(ctx, ps->vupper / 100, cp) + kPad;
  }
  const double hmin = ps->hlowergiven ? ps->hlower : xr.lo, hmax = ps->huppergiven ? ps->hupper : xr.hi;

  // The inset.
  ZOutAttr *inset = nullptr;
  int32_t ninset = 0;
  if (ps->inset && st) {
    ZInsetRequest *rq = nullptr;
    if (zsginsetvals(ctx, &rq) == 0) zsginset(ctx, rq, &inset, &ninset);
  }

  ZOutAttr a[60];
  int n = 0;
  n += zsggraphhead(a + n, "ProbPlot", title, vxStringFromMessage(0, 881), path, &list, inset, ninset);
  DynVars d{a};
  d.n = n;
  d.text("_DName", ctx->dist.name, dlen);
  d.text("_Ticks", ticks ? ticks : "");
  d.text("_TickLabels", ticklabels ? ticklabels : "");
  d.integer("_CPlot", cplot ? 1 : 0);
  d.flag("_Frame", !ps->noframe);
  d.num("_VMin", vmin);
  d.num("_VMax", vmax);
  d.text("_DesignWidth", ps->square ? "defaultdesignheight" : "defaultdesignwidth");
  d.str("_XOffset", zsgoffset(st, ZC_PLOT_HOFFSET));
  d.str("_YOffset", zsgoffset(st, ZC_PLOT_VOFFSET));
  d.num("_LifeMin", hmin);
  d.num("_LifeMax", hmax);
  d.text("_Grid", ps->grid ? "AUTO_ON" : "OFF");
  d.text("_MLGrid", ps->minorlog ? "ON" : "OFF");
  d.text("_YType", "linear");
  d.text("_XType", lg ? "log" : "linear");
  if (!ps->rotate) {
    d.str("_XLabel", lifelabel);
    d.str("_SXLabel", lifename);
    d.str("_YLabel", pct);
    d.str("_SYLabel", pct);
  } else {
    d.str("_XLabel", pct);
    d.str("_SXLabel", pct);
    d.str("_YLabel", lifelabel);
    d.str("_SYLabel", lifename);
  }
  d.str("_PlotTitle", title);
  d.str("_ConfTitle", conf);
  d.str("_LLabel", vxStringFromMessage(0, 816));
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutGraphDefine, uint64_t(d.n), a));
  zpoolfree(pool, row);
  return 0;
}
