// zgsegopen: opens the device graph of the current graphics destination.
//
// The destination's name is taken (upper-cased; a "DOCUMENT" destination after the first gets
// no graph), the catalog chosen (the GOUT= catalog; without it "GSEG" for the first destination,
// the destination's own name for later ones), the destination applied to the task's graphics
// state, the graphics libraries loaded (and, with ANNOTATE=, the annotate service's image:
// without it the plot is drawn without annotation), the task's graphics block fetched,
// the graph segment begun in the catalog and the rectangle that the device leaves for the graph
// (after titles and BY lines) obtained. The rectangle is then pulled in by one character cell:
// left by the cell width unless at 0, right unless at 100, top by the cell height unless at
// 100, bottom always.
#include <cstring>

#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_output.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// GOUT= of the procedure statement: "library.catalog" or "catalog", upper-cased, into
// the output record's library reference (8, blank-padded) and catalog name. False without it.
bool goutcatalog(const ZProcContext *ctx, ZGfxOutput *out) {
  const ZStmtSlot *s = ctx->procstmt ? zplslot(ctx->procstmt, ZC_PROC_GOUT) : nullptr;
  const auto *t = s ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
  if (!t || t->len == 0) return false;
  const char *dot = static_cast<const char *>(std::memchr(t->text, '.', t->len));
  const size_t liblen = dot ? size_t(dot - t->text) : 0;
  const char *cat = dot ? dot + 1 : t->text;
  size_t catlen = t->len - (dot ? liblen + 1 : 0);
  std::memcpy(out->libref, t->text, liblen < 8 ? liblen : 8);
  vxTextUpcase(out->libref, 8);
  catlen = size_t(zutf8cut(cat, catlen, 32));
  std::memcpy(out->catalog, cat, catlen);
  vxTextUpcase(out->catalog, int64_t(catlen));
  out->catlen = uint16_t(catlen);
  return true;
}

}  // namespace

int zgsegopen(ZProcContext *ctx, ZGfxOutput *out, ZGraph *g) {
  auto *d = reinterpret_cast<ZGfxDestination *>(out->dests->items[out->destindex].value);
  // 1. The destination's name; a "DOCUMENT" after the first is skipped.
  // The name stays as the host gave it (the collection's keys are those names); its upper-cased
  // copy is compared and names the catalog.
  out->destname = vxStringNew(d->name, int64_t(d->namelen));
  char up[32];
  const uint64_t n = d->namelen > 32 ? 32 : d->namelen;
  std::memcpy(up, d->name, n);
  vxTextUpcase(up, int64_t(n));
  if (out->destindex > 0 && d->namelen == 8 && std::memcmp(up, "DOCUMENT", 8) == 0) return 20001;

  // 2. Catalog: the GOUT= catalog for every destination; else "GSEG" for the first destination
  // and the destination's name for later ones.
  std::memset(out->libref, ' ', 8);
  std::memset(out->catalog, ' ', sizeof out->catalog);
  if (!goutcatalog(ctx, out)) {
    if (out->destindex == 0) {
      std::memcpy(out->catalog, "GSEG", 4);
      out->catlen = 4;
    } else {
      out->catlen = uint16_t(n);
      std::memcpy(out->catalog, up, n);
    }
  }

  // 3. The destination applied to the graphics state.
  if (out->state) zgdestapply(out->state, d);

  // 4-5. The graphics libraries; whether they took the output document over.
  if (out->state) out->state->flags &= uint8_t(~ZGFX_DOCUMENT);
  if (int rc = zgsublibload(out->state, 0, 0)) {
    if (rc == -1) {
      vxMessageIssue(325, 13);
      vxMessageIssue(325, 14);
    } else {
      vxMessageIssue(325, 12);
    }
    ctx->devgraphics = 0;
    return rc;
  }
  out->doctaken = out->state ? out->state->flags & ZGFX_DOCUMENT : 0;

  // 6. The annotate service's image (code 0x40000 + its vector 126).
  ZPlotSettings *ps = zplotset(ctx);
  if (ps && ps->annotate && vxImageLoad(0x40000 + 126, "MYRXGANO", 1) != 0) {
    vxMessageIssue(129, 53, 8, "MYRXGANO");
    vxMessageIssue(325, 15);
    ps->annotate = 0;
  }

  // 7. The task's graphics block; the device record gets the input's BY-group reader.
  g->block = vxGfxTaskBlockGet(ztaskmemctx());
  if (!g->block || !g->block->device) {
    ctx->devgraphics = 0;
    return 1;
  }
  g->block->device->byreader = ctx->input;
  if (ps && ps->req) ps->req->gfxblock = g->block;

  // 8. The graph segment in the catalog.
  const ZGfxCatalogDesc cat{out->catlen, out->catlen, 0, out->catalog};
  if (int32_t rc = vxGfxSegmentInit(0, out->libref, &cat, &g->segment, 4, 1)) {
    ctx->devgraphics = 0;
    return rc;
  }
  g->dev = *g->block->device;

  // 9. The available rectangle, after the BY lines of the current group.
  ZPool *pool = ctx->workpool;
  g->availrect = static_cast<double *>(zmemget(pool, 32, ZPOOL_LIST));
  g->byhandle = nullptr;
  g->bycount = 0;
  if (ctx->nby > 0 && ctx->input) g->bycount = vxDsAuxOpen(ctx->input, &g->byhandle);
  g->availrect[0] = 0;
  g->availrect[1] = 0;
  g->availrect[2] = 100;
  g->availrect[3] = 100;
  vxGfxCall56(0, g->availrect, g->bycount, g->byhandle);

  // 10. One character cell in.
  double *r = g->availrect;
  if (r[0] != 0) r[0] += g->dev.cellwidth;
  if (r[2] != 100) r[2] -= g->dev.cellwidth;
  if (r[3] != 100) r[3] -= g->dev.cellheight;
  r[1] += g->dev.cellheight;
  std::memcpy(g->rect, r, sizeof g->rect);
  // The plot request keeps the segment and the rectangle (the annotate service draws in them).
  if (ps && ps->req) {
    ps->req->segment = g->segment;
    ps->req->availrect = g->availrect;
  }
  return 0;
}
