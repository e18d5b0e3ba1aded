// zgdevplot: one plot statement drawn as device graphics, a graph per graphics destination,
// in this order: layout, entry, colours and fills, axis labels, grid, axes, reference lines,
// data points, fitted line, inset, annotation, and the end of the graph, which hands it to the output
// document. Each graph's record joins its destination's list; after the last one the graphs
// are registered with the document and the collection's resources released.
#include <strings.h>

#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// One graph on the current destination. Returns 0, or 1 when it was not drawn.
int graph(ZProcContext *ctx, ZStmtNode *st, ZGfxOutput *out) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  auto *g = static_cast<ZGraph *>(pool->alloc(pool, sizeof(ZGraph), 0x2006));
  if (!g) {
    vxNoMemoryReport(sizeof(ZGraph));
    return 1;
  }
  std::memset(g, 0, sizeof *g);
  int rc = 1;
  if (vxGfxGraphBegin(0, &g->dev) == 0) {
    if (zgplotarea(ctx, st, g) == 0) {
      if (ps->annotate && zgannotprep(ctx, g)) ps->annotate = 0;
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
      if (st && ps->annotate) zgannodraw(ctx, g);
      rc = 0;
    }
    int32_t status = 0;
    if (vxGfxGraphEnd(0, &status, 0) == 1) {
      vxMessageIssue(325, 122);
      rc = 1;
    }
  }
  if (rc == 0) {
    std::memcpy(out->entry, g->entry, 8);
    out->graphname = vxStringNew(g->entry, 8);
    out->graphdesc = vxStringNew(g->desc, g->desclen);
  }
  pool->free(pool, g, -1, 4);
  return rc;
}

}  // namespace

int zgdevplot(ZProcContext *ctx, ZStmtNode *st) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps || !ps->req || (ctx->mode == 0 && ctx->fit->resptype == ZRESP_EVENTS)) return 0;
  ps->stmt = st;
  ZPool *pool = ctx->workpool;
  auto *out = static_cast<ZGfxOutput *>(pool->alloc(pool, sizeof(ZGfxOutput), 0x2006));
  if (!out) {
    vxNoMemoryReport(sizeof(ZGfxOutput));
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  out->outmgr = ctx->outmgr;
  out->outroot = ctx->outroot;
  if (int rc = zgsubcoll(out)) return rc == 1012 ? 0 : rc;
  std::memset(out->libref, ' ', 8);
  for (out->destindex = 0; uint64_t(out->destindex) < out->dests->count; out->destindex++) {
    const auto *d = reinterpret_cast<const ZGfxDestination *>(out->dests->items[out->destindex].value);
    // A "DOCUMENT" destination after the first gets no graph.
    if (out->destindex > 0 && d->namelen == 8 && strncasecmp(d->name, "DOCUMENT", 8) == 0) continue;
    out->destname = vxStringNew(d->name, int64_t(d->namelen));
    out->catlen = 4;
    std::memset(out->catalog, ' ', 32);
    std::memcpy(out->catalog, "GSEG", 4);
    if (graph(ctx, st, out) == 0) zgoutrec(out);
  }
  // The last graph's annotation copy, when the annotation held to the end, is marked.
  if (ps->annotate && ps->annocopy) vxDsFlagSet(ps->annocopy, 1);
  if (!out->doctaken) zgdocument(out);
  zgsubclose(out);
  pool->free(pool, out, -1, 4);
  return 0;
}
