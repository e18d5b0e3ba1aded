// zgdescribe, zgcolors, zgframefill: the graph's entry name and description, its colour
// indices, and the filled backgrounds of the frame and of the censored band.
//
// Colours: c1 the device's first colour; c3 its third (second with 2 or 3 colours); the name of
// the second (the first with one colour) is kept. The axis
// and reference lines take c1 unless CAXIS=, CHREF=, CVREF= name one; the text CTEXT=, else
// the device's default text colour (its options record), else c1; the frame
// fill (only drawn with CFRAME=), its top and side fills (CFRAMETOP=, CFRAMESIDE=; c3) and the
// censored band (CCENSOR=) take their option's colour; the grid takes CGRID= or the axis colour.
// A colour name longer than 16 characters is converted by the device. The frame is filled only with CFRAME=, the
// censored band only with CCENSOR= or CFRAME= (c3 stands for a colour not given). The data
// points take the colour of their symbol block (the device's default symbol colour), the
// fitted line CFIT= or that colour.
#include <cstdio>
#include <cstring>

#include "host/zfield.h"
#include "host/zstmt.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// The colour named in value slot K, or DFLT.
uint64_t optcolour(const ZStmtNode *st, ZSlotNo k, uint64_t dflt) {
  int32_t n;
  const char *t = zgopttext(st, k, &n);
  return t ? zgcolour(t, n) : dflt;
}

// A catalogued text into a blank-padded field of N characters; its length (0 when missing).
int32_t msgtext(int set, int number, char *field, int32_t n) {
  const char *t = nullptr;
  int64_t len = 0;
  std::memset(field, ' ', size_t(n));
  if (vxMessageTextGet(set, number, &t, &len) != 0 || !t || len <= 0) return 0;
  const int32_t k = len < n ? int32_t(len) : n;
  std::memcpy(field, t, size_t(k));
  return k;
}

}  // namespace

void *zgdescribe(ZProcContext *ctx, ZStmtNode *st, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  // Entry name (8 characters): NAME= (its first 8; a longer one goes whole into the long name),
  // else the catalogued default of the procedure (325/175 PROBIT, 325/176 survival).
  ZGfxLongName longname;
  longname.len = 0;
  int32_t nl;
  const char *name = zgopttext(st, ZC_PLOT_NAME, &nl);
  const int64_t given = name ? 1 : 0;
  if (name) {
    const size_t n = size_t(nl);
    std::memset(g->entry, ' ', 8);
    std::memcpy(g->entry, name, size_t(zutf8cut(name, n, 8)));  // between two characters
    if (n > 8) {
      longname.len = uint16_t(zutf8cut(name, n, 256));
      std::memcpy(longname.text, name, longname.len);
    }
  } else {
    msgtext(325, ctx->mode == 1 ? 175 : 176, g->entry, 8);
  }
  // Description (256 characters): DESCRIPTION=, which is also the description string; else a
  // PROBIT plot's text (325/177-180) with its label (0/177-180) as string; a PROBPLOT graph
  // leaves the text blank and the string as the previous graph left it.
  char desc[256];
  std::memset(desc, ' ', sizeof desc);
  int32_t dn;
  if (const char *d = zgopttext(st, ZC_PLOT_DESCRIPTION, &dn)) {
    const int32_t k =
        int32_t(zutf8cut(d, uint64_t(dn > 0 ? dn : 0), 256));  // between two characters
    std::memcpy(desc, d, size_t(k));
    std::memcpy(ps->graphdesc, d, size_t(k));
    ps->graphdesclen = k;
  } else if (ps->kind != ZPLOT_PROB) {
    const int num = ps->kind == ZPLOT_LPRED ? 177 : ps->kind == ZPLOT_PREDP ? 178 : ps->kind == ZPLOT_IPP ? 179 : 180;
    msgtext(325, num, desc, 256);
    ps->graphdesclen = msgtext(0, num, ps->graphdesc, 256);
  }
  // The graph's catalog entry; the host leaves the entry name it assigned in the block.
  char block[16];
  std::memset(block, ' ', sizeof block);
  void *graph = nullptr;
  vxGfxSegmentBegin(0, 256, g->segment, &graph, block, g->entry, &longname, desc, 1, given, 0,
                    g->byhandle, g->bycount);
  vxGfxSegmentEnd(0, graph);
  std::memcpy(g->entry, block, 8);
  g->entrylen = 8;
  while (g->entrylen > 0 && g->entry[g->entrylen - 1] == ' ') g->entrylen--;
  return graph;
}

void zgcolors(ZProcContext *ctx, ZStmtNode *st, ZGraph *g) {
  char c1n[16], c3n[16];
  vxGfxColorSlot(0, 1, c1n);
  vxGfxColorSlot(0, g->dev.ncolours >= 4 ? 3 : (g->dev.ncolours >= 2 ? 2 : 1), c3n);
  const uint64_t c1 = vxGfxColorIndex(0, c1n), c3 = vxGfxColorIndex(0, c3n);
  vxGfxColorSlot(0, g->dev.ncolours >= 2 ? 2 : 1, g->c2name);
  (void)ctx;
  g->caxis = optcolour(st, ZC_PLOT_CAXIS, c1);
  int32_t an = 0;
  if (const char *t = zgopttext(st, ZC_PLOT_CAXIS, &an))
    zgcolourname(t, an, g->caxisname);
  else std::memcpy(g->caxisname, c1n, 16);
  const ZGfxOptions *opt = g->block ? g->block->options : nullptr;
  g->ctext =
      optcolour(st, ZC_PLOT_CTEXT,
                opt && !zgblank(opt->textcolour, 16) ? vxGfxColorIndex(0, opt->textcolour) : c1);
  g->chref = optcolour(st, ZC_PLOT_CHREF, c1);
  g->cvref = optcolour(st, ZC_PLOT_CVREF, c1);
  g->cframe = optcolour(st, ZC_PLOT_CFRAME, c3);
  g->cframetop = optcolour(st, ZC_PLOT_CFRAMETOP, c3);
  g->cframeside = optcolour(st, ZC_PLOT_CFRAMESIDE, c3);
  g->ccensor = optcolour(st, ZV_PLOT_CCENSOR, g->cframe);
  g->ccensorgiven = zplslot(st, ZV_PLOT_CCENSOR) != nullptr;
  g->cgrid = optcolour(st, ZC_PLOT_CGRID, g->caxis);
  // The data points take their symbol block's colour, and so does the fitted line without CFIT=.
  g->cdata = g->datasym ? vxGfxColorIndex(0, g->datasym->colour) : c1;
  g->cfit = optcolour(st, ZC_PLOT_CFIT, g->cdata);
}

void zgframefill(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  // The frame: xl .. xr across, yb .. yt up; the censored band beyond xc (ROTATE) or yc.
  const double xl = g->L - g->hband, xr = g->L + g->W + g->rightmargin;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->topband;
  const double xc = g->L + g->W + g->hband, yc = g->B + g->H + g->voff;
  const bool levels = zgordlabelwidth(ctx, g) > 0;
  if (ps->cframe) {
    const double right = (g->censband && ps->rotate) || levels ? xc : xr;
    const double top = g->censband && !ps->rotate ? yc : yt;
    vxGfxCall39(0, xl, yb, right, top, "S       ", g->cframe, 0, 1, 1, 1);
  }
  // The censored band.
  if (g->censband && ctx->fit->resptype != ZRESP_EVENTS && (ps->cframe || g->ccensorgiven)) {
    if (ps->rotate) vxGfxCall39(0, xc, yb, xr, yt, "S       ", g->ccensor, 0, g->cframe, 1, 1);
    else vxGfxCall39(0, xl, yc, xr, yt, "S       ", g->ccensor, 0, g->cframe, 1, 1);
  }
  // The level-label box of an ordinal response's probability curves (CLABBOX=, the same slot
  // as CCENSOR=; only when given).
  static_assert(ZP_PLOT_CLABBOX == ZV_PLOT_CCENSOR);
  if (levels && g->ccensorgiven) vxGfxCall39(0, xc, yb, xr, yt, "S       ", g->ccensor, 0, g->cframe, 1, 1);
}
