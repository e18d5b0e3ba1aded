// Parameter estimates, Lagrange multiplier statistics of the fixed parameters, and the
// covariance and correlation matrices of the estimates.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "output/zresults.h"

namespace {

// Parameter estimates: one line per entry of every row.
void estimates(ZProcContext *ctx, ZParmRow *rows, int nrows) {
  const ZFitState *fs = ctx->fit;
  const ZDesign *d = ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
  // As a percentage: an alpha of 0.05 gives 95, used in the title or limit headers and again as
  // the table's alpha property.
  const double conf = 100.0 * (1.0 - ctx->alpha);

  // Parameter width: the longest row label, and the widths the effect names and the ordinal
  // intercepts ask for.
  int32_t W = 1;
  for (int i = 0; i < nrows; i++)
    if (rows[i].labellen > W) W = rows[i].labellen;
  if (fs->resptype == ZRESP_ORDINAL) {
    const int L = fs->nlevels;
    // The longest cut point label is "Intercept" plus L - 1: with 10 levels Intercept9 takes 10
    // characters, with 11 levels Intercept10 takes 11.
    const int32_t w = L <= 10 ? 10 : L <= 100 ? 11 : L <= 1000 ? 12 : ctx->namelen;
    if (w > W) W = w;
  }
  if (fs->nanc >= 1 && fs->logresp && W < 13) W = 13;

  // Level columns: K = the most CLASS variables of an effect; width k the longest level text at
  // position k.
  int K = 0;
  for (int k = 0; d && k < d->neffects; k++)
    if (!d->effects[k].ndesvars && d->effects[k].nallclass > K) K = d->effects[k].nallclass;
  // The level widths and the level buffers' addresses: one work block.
  auto **lbuf = static_cast<char **>(zwork(ctx, 12 * uint64_t(K + 1)));
  // Each slot takes 12 bytes, an 8-byte pointer and a 4-byte width. The pointers come first so
  // that both arrays stay aligned. The maximum below reads lw before anything is stored there, so
  // it relies on zwork handing out zeroed memory.
  auto *lw = reinterpret_cast<int32_t *>(lbuf + (K + 1));
  for (int k = 0; d && k < d->neffects; k++) {
    const ZEffect &e = d->effects[k];
    if (e.ndesvars) continue;
    for (int c = 0; c < e.ncols; c++)
      for (int v = 0; v < e.nallclass; v++) lw[v] = std::max(lw[v], zefflevellen(d, e, c, v));
  }
  // A position whose level texts are all empty still gets a column one character wide.
  for (int v = 0; v < K; v++)
    if (lw[v] < 1) lw[v] = 1;

  // The parameter's and the levels' text buffers: one work block.
  uint64_t textbytes = uint64_t(W);
  for (int v = 0; v < K; v++) textbytes += uint64_t(lw[v]);
  auto *pbuf = static_cast<char *>(zwork(ctx, textbytes));
  // The buffers lie end to end: W = 13 and level widths 4 and 6 put the levels at offsets 13 and
  // 17 of 23 bytes. The step adds lw[v] before v advances; the other order would add the wrong
  // width.
  for (int v = 0, at = W; v < K; at += lw[v], v++) lbuf[v] = pbuf + at;
  // The columns are defined with the addresses of these variables, so they must outlive the table;
  // a row is printed by storing into them and calling ztabemit.
  int32_t df = 0;
  double est = 0, se = 0, lo = 0, up = 0, chisq = 0, pv = 0;

  ZHostString *label = ctx->bayespresent ? vxStringFromMessageFmt(325, 716, conf) : vxStringFromMessage(0, 308);
  ztabopen(ctx, "ParameterEstimates", label);
  ZOutAttr a[4];
  zattrint(&a[0], ZOK_TEXTLEN, W);
  ztabcol(ctx, "Parameter", -1, 6, pbuf, nullptr, 1, a);
  // One template column name serves every level column.
  ZHostString *level = K > 0 ? vxStringNew("Level", 5) : nullptr;
  for (int v = 0; v < K; v++) {
    char name[24];
    int n = std::snprintf(name, sizeof name, "Level%d", v + 1);
    zattrstr(&a[0], ZOK_TEMPLATE, level);
    zattrint(&a[1], ZOK_TEXTLEN, lw[v]);
    ztabcol(ctx, name, n, 6, lbuf[v], nullptr, 2, a);
  }
  ztabcol(ctx, "DF", -1, 3, &df, vxStringFromMessage(0, 301));
  ztabcol(ctx, "Estimate", -1, 5, &est, vxStringFromMessage(0, 302));
  ztabcol(ctx, "StdErr", -1, 5, &se, vxStringFromMessage(0, 303));
  // One property takes two attribute slots, hence the second at a[2] and a count of 4 for the
  // column.
  zpropstr(&a[0], "spans", vxStringNew("LowerCL", 7));
  zpropstr(&a[2], "spane", vxStringNew("UpperCL", 7));
  ztabcol(ctx, "LowerCL", -1, 5, &lo, vxStringFromMessageFmt(325, 398, conf), 4, a);
  ztabcol(ctx, "UpperCL", -1, 5, &up, vxStringFromMessageFmt(325, 399, conf));
  if (!ctx->bayespresent) {
    ztabcol(ctx, "ChiSq", -1, 5, &chisq, vxStringFromMessage(0, 304));
    ztabcol(ctx, "ProbChiSq", -1, 5, &pv, vxStringFromMessage(0, 305));
  }
  char ctext[32];
  int cn = std::snprintf(ctext, sizeof ctext, "%g", conf);
  zpropstr(&a[0], "alpha", vxStringNew(ctext, cn));
  ztabprops(ctx, 2, a);
  // Estimates that do not exist (zmlexist's warnings) are said under the table.
  ztabbind(ctx, "stat.velmora.parameterestimates", true,
           ctx->mlnoexist ? vxStringFromMessage(325, 55)
           : ctx->mlflat  ? vxStringFromMessage(325, 9552)
                          : nullptr);

  for (int i = 0; i < nrows; i++) {
    const ZParmRow &row = rows[i];
    // Text cells have a fixed width and no terminator, so blanks must wipe the previous row's
    // label first.
    std::memset(pbuf, ' ', size_t(W));
    std::memcpy(pbuf, row.label, size_t(row.labellen < W ? row.labellen : W));
    for (int j = 0; j < row.nentries; j++) {
      const ZParmEntry &e = row.entries[j];
      for (int v = 0; v < K; v++) std::memset(lbuf[v], ' ', size_t(lw[v]));
      // Rows without an effect, such as cut points and ancillary parameters, keep blank level
      // cells.
      if (row.effect && e.levels && !row.effect->ndesvars)
        for (int v = 0; v < row.effect->nallclass && v < K; v++) {
          const ZClassVar &cv = d->classvars[row.effect->allclass[v]];
          const char *s;
          int32_t n = ztrimmed(e.levels[v], cv.fmtwidth, &s);
          // The next buffer starts right after this one, so a longer text would overwrite its
          // neighbour.
          if (n > lw[v]) n = lw[v];
          if (n > 0) std::memcpy(lbuf[v], s, size_t(n));
        }
      df = e.df;
      est = e.estimate;
      se = e.stderr_;
      lo = e.lower;
      up = e.upper;
      chisq = e.chisq;
      pv = e.pvalue;
      ztabemit(ctx);
    }
  }
  ztabclose(ctx);
  // Freed only after the table is closed, since the columns point into this block.
  zpoolfree(ctx->workpool, pbuf);
}

void lagrange(ZProcContext *ctx, const ZResults *r) {
  const ZFitState *fs = ctx->fit;
  // The position k in this array also selects the statistic in r->lagrange and the label message
  // 35 + k, so the three orders must agree.
  const bool on[4] = {ctx->noint != 0, ctx->fixscale && fs->nanc >= 1, ctx->fixshape1 && fs->nanc >= 2,
                      ctx->fixshape2 && fs->nanc >= 3};
  if (!on[0] && !on[1] && !on[2] && !on[3]) return;
  int32_t len = 16;
  for (int m = 35; m <= 38; m++)
    if (zmsglen(325, m) > len) len = zmsglen(325, m);
  auto *name = static_cast<char *>(zwork(ctx, uint64_t(len)));
  std::memset(name, ' ', size_t(len));
  double chisq = 0, pv = 0;
  ztabopen(ctx, "LagrangeStatistics", vxStringFromMessage(0, 307));
  ZOutAttr a[1];
  zattrint(&a[0], ZOK_TEXTLEN, 10);
  ztabcol(ctx, "Name", -1, 6, name, vxStringFromMessage(0, 300), 1, a);
  ztabcol(ctx, "ChiSq", -1, 5, &chisq, vxStringFromMessage(0, 304));
  ztabcol(ctx, "ProbChiSq", -1, 5, &pv, vxStringFromMessage(0, 305));
  ztabbind(ctx, "stat.velmora.lagrange");
  for (int k = 0; k < 4; k++) {
    if (!on[k]) continue;
    chisq = r->lagrange[k];
    // Squares chisq in place, so a stored 2 prints as 4 with its p-value on 1 degree of freedom; a
    // missing value makes both missing. It also refills name with the label.
    zwaldchisq(&chisq, &pv, name, 35 + k, len);
    ztabemit(ctx);
  }
  ztabclose(ctx);
}

// CovB (CORR false) or CorrB (CORR true).
void matrix(ZProcContext *ctx, const ZResults *r, bool corr) {
  ZParmCols pc;
  zparmcols(ctx, &pc);
  ztabopen(ctx, corr ? "CorrB" : "CovB", vxStringFromMessage(0, corr ? 34 : 39));
  zparmcolsdefine(ctx, &pc, true);
  ztabbind(ctx, corr ? "stat.velmora.CorrB" : "stat.velmora.CovB");
  const double *V = ctx->fitcov;
  for (int i = 0; i < pc.m; i++) {
    // The order array turns a printed position into a parameter index, which addresses V, the
    // standard errors and pc.row alike.
    const int rr = pc.order[i];
    pc.variable = pc.names[i];
    for (int j = 0; j < pc.m; j++) {
      const int c = pc.order[j];
      double v = V[zpk(c, rr)];
      if (corr) {
        // A covariance of 6 with standard errors 2 and 4 gives 6 / 8 = 0.75. Where the product is
        // not positive the division is skipped.
        const double s = r->stderrs[rr] * r->stderrs[c];
        if (s > 0) v /= s;
      }
      // Comes last so that an unknown variance blanks the whole row and column, whatever was
      // computed above.
      if (zvarunknown(ctx->fit, r, rr) || zvarunknown(ctx->fit, r, c)) v = ZMISSING;
      pc.row[c] = v;
    }
    ztabemit(ctx);
  }
  ztabclose(ctx);
}

}  // namespace

void zparmesttab(ZProcContext *ctx) {
  if (!ctx->fit) return;
  const ZResults *r = zresultsget(ctx);
  // With one estimated parameter this group prints no matrix (the options stay for the next).
  const bool mats = r->nest > 1;
  // zparmlabels gets no array size and appends rows under the same conditions as this count, so
  // the two must change together. A Weibull fit on the log response with only an intercept has one
  // effect, one scale and two derived rows, so n = 4.
  const int n = zparmrowcount(ctx);
  auto *rows = static_cast<ZParmRow *>(zwork(ctx, sizeof(ZParmRow) * uint64_t(n + 1)));
  zparmlabels(ctx, rows);
  estimates(ctx, rows, n);
  lagrange(ctx, r);
  if (ctx->covb && mats) matrix(ctx, r, false);
  if (ctx->corrb && mats) matrix(ctx, r, true);
}
