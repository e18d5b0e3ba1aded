// zgdevplot: one plot statement drawn as device graphics, a graph per graphics destination,
// in this order: segment, symbols, fonts, text metrics, plot area, entry, colours and fills,
// axis labels, the inset's lines and place, grid, axes, reference lines, data points, fitted
// line, the inset's box, annotation, and the end of the graph, which hands it to the output
// document. Each graph's record joins its destination's list, and the next destination's graph
// starts on a fresh graphics state; after the last one the graphs are registered with the
// document (unless the graphics libraries took it over) and the collection's resources released. A failing set-up (no library, no segment, no symbol block,
// a plot area too small) ends the statement's device graphics.
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// The graph of the current destination, opened by zgsegopen: symbols, fonts, text metrics and
// plot area, then the drawing steps and the end of the graph, which hands it to the output
// document. 0 when drawn; 1 when it could not be ended (325/122); else the set-up's failure,
// which ends the statement's device graphics.
int graph(ZProcContext *ctx, ZStmtNode *st, ZGfxOutput *out, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (int rc = zgsymbols(ctx, st, g)) return rc;
  zgfontcheck(ctx);
  zgtextmetrics(ctx, st, g);
  if (int rc = zgplotarea(ctx, st, g)) return rc;
  if (ps->annotate && zgannotprep(ctx, g)) ps->annotate = 0;
  vxGfxCall55(0, g->byhandle, g->bycount, 0, zgdescribe(ctx, st, g));
  zgcolors(ctx, st, g);
  zgframefill(ctx, g);
  if (!ps->nohlabel) zghaxislabel(ctx, g);
  if (!ps->novlabel) zgvaxislabel(ctx, g);
  g->inset = nullptr;
  if (st && ps->inset && zginsetprep(ctx, st, g) == 0) zginsetplace(ctx, g);
  if (ps->grid) zggrid(ctx, g);
  zgaxes(ctx, g);
  zgreflines(ctx, g);
  zgpoints(ctx, g);
  zgfitline(ctx, g);
  if (st && ps->inset) zginsetdraw(ctx, g);
  if (st && ps->annotate) zgannodraw(ctx, g);
  int32_t status = 0;
  if (vxGfxGraphEnd(0, &status, 0) == 1) {
    vxMessageIssue(325, 122);
    return 1;
  }
  std::memcpy(out->entry, g->entry, 8);
  out->graphname = vxStringNew(g->entry, 8);
  out->graphdesc = vxStringNew(ps->graphdesc, ps->graphdesclen);
  return 0;
}

}  // namespace

int zgdevplot(ZProcContext *ctx, ZStmtNode *st) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps || !ps->req || (ctx->mode == 0 && ctx->fit->resptype == ZRESP_EVENTS)) return 0;
  ps->stmt = st;
  ps->longlabel = 0;
  ZPool *pool = ctx->workpool;
  auto *out = static_cast<ZGfxOutput *>(zmemget(pool, sizeof(ZGfxOutput), ZPOOL_WORKZ));
  auto *g = static_cast<ZGraph *>(zmemget(pool, sizeof(ZGraph), ZPOOL_WORKZ));
  std::memset(out, 0, sizeof *out);
  out->outmgr = ctx->outmgr;
  out->outroot = ctx->outroot;
  if (int rc = zgsubcoll(out)) return rc == ZRC_INTERNAL ? 0 : rc;
  int rc = 0;
  for (out->destindex = 0; uint64_t(out->destindex) < out->dests->count; out->destindex++) {
    std::memset(g, 0, sizeof *g);
    rc = zgsegopen(ctx, out, g);
    if (rc == 20001) {
      rc = 0;
      continue;
    }
    // A graph that cannot be opened (no graphics libraries, no segment) ends the statement.
    if (rc) break;
    rc = graph(ctx, st, out, g);
    if (rc == 1) {
      rc = 0;
      continue;
    }
    if (rc) break;
    zgoutrec(out);
    // The next destination's graph starts on a fresh graphics state.
    if (uint64_t(out->destindex) + 1 < out->dests->count) {
      out->state = vxGfxTaskStateGet(ztaskmemctx());
      if (out->state) out->state->newgraph = 1;
    }
  }
  if (rc == 0) {
    // The last graph's annotation copy, when the annotation held to the end, is marked.
    if (ps->annotate && ps->annocopy) vxDsFlagSet(ps->annocopy, 1);
    if (!out->doctaken) zgdocument(out);
  }
  zgsubclose(out);
  zpoolfree(pool, g);
  zpoolfree(pool, out);
  return rc;
}
