// zgdevplot: one plot statement drawn as device graphics, a graph per graphics destination,
// in this order: layout, entry, colours and fills, axis labels, grid, axes, reference lines,
// data points, fitted line, inset, and the end of the graph, which hands it to the output document.
#include <cstring>

#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

int zgdevplot(ZProcContext *ctx, ZStmtNode *st) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps || !ps->req || ctx->mode != 0 || ctx->fit->resptype == ZRESP_EVENTS) return 0;
  ps->stmt = st;
  ZPool *pool = ctx->workpool;
  auto *g = static_cast<ZGraph *>(pool->alloc(pool, sizeof(ZGraph), 0x2006));
  if (!g) {
    vxNoMemoryReport(sizeof(ZGraph));
    return 0;
  }
  std::memset(g, 0, sizeof *g);
  if (vxGfxGraphBegin(0, &g->dev) != 0) return 0;
  if (zgplotarea(ctx, st, g) != 0) {
    int32_t status = 0;
    vxGfxGraphEnd(0, &status, 0);
    return 0;
  }
  zgdescribe(ctx, st, g);
  zgcolors(ctx, st, g);
  zgframefill(ctx, g);
  if (!ps->nohlabel) zghaxislabel(ctx, g);
  if (!ps->novlabel) zgvaxislabel(ctx, g);
  if (ps->grid) zggrid(ctx, g);
  zgaxes(ctx, g);
  zgreflines(ctx, g);
  zgpoints(ctx, g);
  zgfitline(ctx, g);
  zginset(ctx, st, g);
  int32_t status = 0;
  if (vxGfxGraphEnd(0, &status, 0) == 1) vxMessageIssue(325, 122);
  pool->free(pool, g, -1, 4);
  return 0;
}
