// The plot statement driver: one probability plot of a plot statement (or a default plot of
// PLOTS=): gate on the fit and printing, the options, the checks of the plot kind against the
// response, the dose variable of PROBIT plots, the estimates of the mode, the
// probability-estimate tables, and the graph: through statistical graphics (plots/sg/) or, when
// they are off, as device graphics (plots/device/).
#include <cstring>

#include "core/zfitstate.h"
#include "design/zdesign.h"
#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "plots/sg/zsg.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

bool hasclass(const ZEffect &e) { return e.nmembers > 0 || e.ncrossed > 0 || e.nnested > 0; }

// The dose variable of a PROBIT plot: VAR= (a main effect with one continuous factor and no
// CLASS members, in no other effect), else the model's single continuous regressor.
// Returns 0 when found; 1 after its message.
int dosevariable(ZProcContext *ctx, ZPlotSettings *ps, ZStmtNode *st) {
  const ZDesign *des = ctx->design;
  const ZStmtSlot *v = st && st->slots && ZP_PLOT_VAR <= st->nslots && st->slots[ZP_PLOT_VAR].set
                           ? &st->slots[ZP_PLOT_VAR]
                           : nullptr;
  ps->ndose = 0;
  ps->doselist = nullptr;
  if (v && v->ptr && v->value.list.count > 0) {
    const auto *vars = static_cast<const uint32_t *>(v->ptr);
    ps->ndose = v->set == ZSLOT_LIST ? v->value.list.count : 1;
    ZVarDesc *desc = nullptr;
    vxVarDescGet(ctx->input, int32_t(vars[0]), &desc);
    ps->dosedesc = desc;
    int found = -1, index = -1;
    for (int k = 1; des && k < des->neffects && found < 0; k++) {
      const ZEffect &e = des->effects[k];
      if (e.ncont == 1 && !hasclass(e) && e.cont[0] >= 0 && e.cont[0] < des->nnum &&
          des->numvars[e.cont[0]].desc == desc) {
        found = k;
        index = e.cont[0];
      }
    }
    bool other = false;
    for (int k = 1; des && found >= 0 && k < des->neffects; k++) {
      const ZEffect &e = des->effects[k];
      if (k == found || !(e.ncont > 1 || (e.ncont == 1 && hasclass(e)))) continue;
      for (int i = 0; i < e.ncont; i++) other |= e.cont[i] == index;
    }
    if (found < 0 || other) {
      if (desc)
        vxMessageIssue(325, 124, int(desc->namelen), desc->name);
      else
        vxMessageIssue(325, 124, 0, "");
      return 1;
    }
    ps->doseeffect = found;
    ps->dosecol = int32_t(des->effects[found].firstcol);
    return 0;
  }
  const ZFitState *fs = ctx->fit;
  const bool single = fs->doseeffect2 >= 0 && des && des->effects[fs->doseeffect2].ncont == 1 &&
                      !hasclass(des->effects[fs->doseeffect2]);
  if (!single) {
    vxMessageIssue(325, ctx->statgraph ? 267 : 123);
    return 1;
  }
  ps->doseeffect = fs->doseeffect2;
  ps->dosecol = fs->dosecol;
  // A descriptor of the design's numeric variable: copies of its name and label.
  std::memset(&ps->dosedef, 0, sizeof ps->dosedef);
  vxDsVarDefInit(&ps->dosedef);
  const ZVarDesc *nd = des->numvars[fs->dosevar].desc;
  ZPool *pool = ctx->workpool;
  if (nd) {
    const int nl = nd->namelen > 0 ? nd->namelen : 0, ll = nd->labellen > 0 ? nd->labellen : 0;
    char *name = static_cast<char *>(pool->alloc(pool, uint64_t(nl + 1), ZPOOL_LIST));
    char *label = static_cast<char *>(pool->alloc(pool, uint64_t(ll + 1), ZPOOL_LIST));
    if (name && label) {
      std::memset(name, ' ', size_t(nl));
      std::memcpy(name, nd->name, size_t(nl));
      std::memset(label, ' ', size_t(ll));
      if (ll) std::memcpy(label, nd->label, size_t(ll));
      ps->dosedef.name = name;
      ps->dosedef.namelen = uint16_t(nl);
      ps->dosedef.label = label;
      ps->dosedef.labellen = uint16_t(ll);
    }
  }
  ps->dosedesc = reinterpret_cast<ZVarDesc *>(&ps->dosedef);
  return 0;
}

// The statement; its observations (zplotobsget) and their positions' marks go back to the work
// pool after it.
int plotstmt(ZProcContext *ctx, ZStmtNode *st) {
  ZFitState *fs = ctx->fit;
  // 1, 2. Gate.
  if (!fs || !(ctx->usable || fs->usable) || ctx->failure) {
    vxMessageIssue(325, 125);
    return 0;
  }
  if (!ctx->printing) return 0;
  if (!st && !ctx->statgraph) return 0;
  // 3. Options.
  if (int rc = zplotopts(ctx, st)) return rc;
  ZPlotSettings *ps = zplotset(ctx);
  const uint8_t rt = ctx->resptype;

  // 4, 5. Checks by mode.
  if (ctx->mode == 1) {
    if (rt == ZRESP_EVENTS) {
      if (ps->cdf && !ctx->plots[0]) vxMessageIssue(325, 269);
      if (!(ps->lpredev || ps->predp || ps->ipp)) return 0;
    } else if (rt == ZRESP_ORDINAL) {
      if (!(ps->predp || ps->cdf || ps->lpredord || (ps->ipp && ctx->nresplevels == 2))) return 0;
    } else {
      return 0;
    }
    if (dosevariable(ctx, ps, st)) return 0;
  } else {
    if (rt == ZRESP_EVENTS) {
      vxMessageIssue(325, 265);
      return 0;
    }
    if (ps->nofit && ps->nodata) {
      vxMessageIssue(325, 880);
      return 0;
    }
  }

  // 6, 7. Estimates.
  ps->square = zplsw(st, ZC_PLOT_SQUARE);
  ps->gridcopy = ps->grid;
  int rc;
  if (ctx->mode == 1)
    rc = zprobitplotpts(ctx, st);
  else if (rt == ZRESP_INTERVAL)
    rc = zturnbullem(ctx, st);
  else
    rc = zpplotpts(ctx, st);
  if (rc) return 1;

  // 8. Estimate records and tables.
  if (ctx->mode == 0) {
    int drc = 0;
    if (rt != ZRESP_INTERVAL) drc = zprobestdata(ctx);
    if (drc == 0) zprobesttab(ctx);
    if (ps->eststore) {
      vxStoreClose(ps->eststore, 1);
      ps->eststore = nullptr;
    }
  }
  // 9-11. The graph: through statistical graphics, or as device graphics when they are off
  // (a plot statement's only: a default plot needs statistical graphics).
  if (ctx->statgraph && ctx->mode == 0) zsgprobplot(ctx, st);
  if (ctx->statgraph && ctx->mode == 1) zsgprobitplot(ctx, st);
  if (!ctx->statgraph && st) zgdevplot(ctx, st);
  // 12. The level-label block of a two-level ordinal response goes back to the work pool.
  if (rt == ZRESP_ORDINAL && ctx->nresplevels == 2 && ps->levlabels) {
    zpoolfree(ctx->workpool, ps->levlabels);
    ps->levlabels = nullptr;
  }
  return 0;
}

}  // namespace

int zplotstmt(ZProcContext *ctx, ZStmtNode *st) {
  const int rc = plotstmt(ctx, st);
  zppmarksdrop(ctx);
  zplotobsdrop(ctx);
  return rc;
}
