// zgfontcheck, zgtextmetrics: the fonts and text heights of a device graph, the gaps and bands
// around its texts, and the widths of the axes' tick labels, all in the device's percentage
// units (a vertical length is a horizontal one divided by the aspect factor a).
//
// Text font: FONT=, else the device's default font, else blank (the device's hardware text
// when it has one, else its software face). Text height: HEIGHT=, else the device's default
// height, else the character cell's height; INHEIGHT= the inset's and reference labels'. With software text the outer gap across is 1, up 1/a when the
// rectangle reaches the bottom of the area (else a quarter cell); the vertical axis label's
// band is a text height turned across (a·h), with half a text height of gap. HOFFSET= and
// VOFFSET= (1) become the horizontal band and the vertical offset between the data area and
// the frame (hardware text: half a cell more, the vertical offset then 0); the top band and the
// right margin grow by 1.25 symbol or text heights for a censored band. INTERTILE= (1) is the
// gap between tiles of NCOLS= and NROWS=. The tick labels are measured with the digits that
// every label of their axis needs (at most 2 on the horizontal axis, and on the vertical one
// under ROTATE).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"
#include "plots/zticklabel.h"
#include "numeric/zpowstat.h"
#include "zgnames.h"

namespace {

bool blank(const char *f) { return f[0] == ' ' || f[0] == 0; }

// A number of the plot statement's value slot K, or DFLT.
double optnum(const ZStmtNode *st, ZSlotNo k, double dflt) {
  const ZStmtSlot *s = st ? zplslot(st, k) : nullptr;
  return s ? s->value.num : dflt;
}

// The tick labels of one axis: *DECIMALS, the digits that every label needs (at most 2 unless
// UNLIMITED; negative for exponent form), and the widths of the labels formatted with them (the
// first at *WFIRST, the widest at *WMAX, -1 without labels). A label 0 but for rounding is 0; a
// logarithmic axis shows 10 to the power of its ticks and takes the "E" form (*FORMAT) when it
// reaches beyond 10^6 or below 10^-6.
void labels(ZProcContext *ctx, ZGraph *g, bool horiz, bool unlimited, int32_t *decimals, double *wfirst,
            double *wmax) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const ZAxisRec &ax = horiz ? rq->haxis : rq->vaxis;
  const int32_t n = (horiz ? rq->hticks : rq->vticks) ? (horiz ? rq->hnticks : rq->vnticks) : 0;
  const bool lg = horiz ? ps->hlog : ps->vlog;
  if (lg && (ax.end > 6 || ax.start < -6)) g->tickformat = 'E';
  const double tol = 1.053671212772351e-05 * std::fmax(std::fabs(ax.start), std::fabs(ax.end));
  auto value = [&](int32_t i) {
    const double t = (horiz ? rq->hticks : rq->vticks)[i];
    const double v = std::fabs(t) <= tol ? 0 : t;
    uint32_t st = 0;
    return lg ? zpowstat(10.0, v, &st) : v;
  };
  // The digits of every label in the formatter's choice: the most after the point, or, when a
  // label comes out in exponent form, the most of those (as a negative code).
  int32_t most = -1, expo = 10;
  for (int32_t i = 0; i < n; i++) {
    int32_t digits = 0, code = 99;
    zticklabel(nullptr, value(i), &digits, &code, 1);
    if (code >= 0) {
      most = std::max(most, digits);
    } else {
      zticklabel(nullptr, value(i), &digits, &code, 1);
      expo = std::min(expo, code);
    }
  }
  *decimals = expo < 0 ? expo : most;
  if (!unlimited) *decimals = std::min(*decimals, 2);
  // Their widths with those digits.
  *wfirst = 0;
  *wmax = -1;
  for (int32_t i = 0; i < n; i++) {
    int32_t digits = 0, code = g->tickformat == 'E' ? -1 : *decimals;
    const int32_t was = code;
    char f[10];
    int32_t len = zticklabel(f, value(i), &digits, &code, 1);
    if (was >= 0 && code < 0) len = zticklabel(f, value(i), &digits, &code, 1);
    ZGfxTextBlock tb;
    zgtextblock(g, &tb, f, len, 0, 0, 1, 0);
    const double w = zgtextwidth(&tb);
    if (i == 0) *wfirst = w;
    *wmax = std::max(*wmax, w);
  }
}

}  // namespace

void zgfontcheck(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  if (vxGfxFontQuery(3, ps->font, 67) == 3) std::memcpy(ps->font, "E       ", 8);
}

int zgtextmetrics(ZProcContext *ctx, ZStmtNode *st, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZGfxOptions *opt = g->block ? g->block->options : nullptr;
  const double cw = g->dev.cellwidth, ch = g->dev.cellheight > 0 ? g->dev.cellheight : 3;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  g->hoff = optnum(st, ZC_PLOT_HOFFSET, 1.0);
  g->vofft = optnum(st, ZC_PLOT_VOFFSET, 1.0);

  // Fonts.
  std::memset(g->textfont, ' ', 8);
  if (!blank(ps->font)) std::memcpy(g->textfont, ps->font, 8);
  else if (opt && !blank(opt->font)) std::memcpy(g->textfont, opt->font, 8);
  g->blankfont = blank(g->textfont);
  g->hwtext = g->blankfont && (g->dev.capability & ZGFX_HARDWARETEXT) ? 1 : 0;
  std::memset(g->datafont, ' ', 8);
  if (opt && !blank(opt->font)) std::memcpy(g->datafont, opt->font, 8);
  else if (!g->blankfont) std::memcpy(g->datafont, g->textfont, 8);
  else if (g->hwtext) std::memcpy(g->datafont, "SIMPLEX ", 8);
  // The face the texts are measured and set in: the text font, else the software face.
  std::memcpy(g->font, g->blankfont ? "SIMPLEX " : g->textfont, 8);

  // Heights: HEIGHT=, else the device's default height, else a cell; the inset's (and the
  // reference labels') INHEIGHT=, else the text height. The tile gap: INTERTILE= (1).
  g->th = ch;
  if (const ZStmtSlot *h = st ? zplslot(st, ZC_PLOT_HEIGHT) : nullptr)
    g->th = h->value.num;
  else if (opt && opt->height > 0) g->th = vxGfxCoordQuery(0, opt->heightunit, 2, opt->height);
  g->inth = optnum(st, ZC_PLOT_INHEIGHT, g->th);
  g->tilegapx = st && zplslot(st, ZC_PLOT_INTERTILE)
                    ? std::max(zplslot(st, ZC_PLOT_INTERTILE)->value.num, 0.0)
                    : 1.0;
  g->tilegapy = g->tilegapx / a;

  // Outer gaps and the vertical axis label's band.
  const bool atbottom = g->rect[1] == 0;
  if (g->hwtext) {
    g->outerx = cw;
    g->outery = atbottom ? ch : 0;
    g->labelband = cw;
    g->labelgapy = ch;
    g->labelgapx = cw;
  } else {
    g->outerx = 1.0;
    g->outery = atbottom ? 1 / a : 0.25 * ch;
    g->labelband = a * g->th;
    g->labelgapx = 0.5 * g->th;
    g->labelgapy = g->labelgapx / a;
  }
  if (ps->inborder) g->outery = ch;

  // Tick labels of both axes, on ranges that are not empty.
  ZPlotRequest *rq = ps->req;
  ZAxisRec &pa = ps->rotate ? rq->haxis : rq->vaxis;
  ZAxisRec &la = ps->rotate ? rq->vaxis : rq->haxis;
  if (!(pa.end > pa.start)) {
    pa.start -= 1;
    pa.end += 1;
  }
  if (!(la.end > la.start)) la.end = la.start + 1;
  g->prepared = zplconstants(ctx, g->cst);
  g->tickformat = 0;
  labels(ctx, g, true, ps->rotate, &g->hdec, &g->hfirst, &g->hwidest);
  double vfirst;
  labels(ctx, g, false, !ps->rotate, &g->vdec, &vfirst, &g->vwidest);

  // Offsets. Hardware text: half a cell up plus VOFFSET= (below 0: half a cell), across the
  // aspect factor times that plus HOFFSET=; the vertical offset is then 0. Software text: the
  // offsets are the bands themselves.
  g->voff = g->vofft;
  if (g->hwtext) {
    if (g->vofft < 0) {
      g->topband = 0.5 * ch;
      g->hband = a * g->topband + (g->hoff >= 0 ? g->hoff : 0);
    } else {
      g->topband = 0.5 * ch + g->vofft;
      g->hband = g->hoff < 0 ? 0.5 * ch * a : a * g->topband + g->hoff;
    }
    g->voff = 0;
  } else {
    g->topband = g->vofft;
    g->hband = g->hoff;
  }
  // The censored band above the frame (beside it under ROTATE): 1.25 symbol heights of marks,
  // or 1.25 text heights of bin counts. The level labels of an ordinal response's probability
  // curves stand in the right margin too.
  g->censband = ctx->mode == 0 && (ps->cenbins || ps->cenpoints) ? 1 : 0;
  g->rightmargin = g->hband;
  if (ps->cenpoints && !ps->cenbins && ctx->mode == 0) {
    if (ps->rotate) g->rightmargin += 1.25 * g->symwidth;
    else g->topband += 1.25 * g->symheight;
  } else if (ps->cenbins && ctx->mode == 0) {
    if (ps->rotate) g->rightmargin += 1.25 * (g->blankfont ? g->labelband : g->th);
    else g->topband += 1.25 * g->th;
  }
  if (const double wl = zgordlabelwidth(ctx, g); wl > 0) g->rightmargin += 1.25 * std::max(wl, 2.0);

  // Gaps and bands of the tick labels.
  g->ticklabgapx = std::min(0.4 * ch, 1.0);
  g->ticklabgapy = g->ticklabgapx / a;
  if (g->hwtext) {
    double band = 0.5 * cw - g->hband - g->ticklabgapx;
    while (band < 0.25 && cw > 0) band += cw;
    g->tickbandx = band;
    g->smalloffset = 0;
    g->tickbandy = ch - g->ticklabgapy;
  } else {
    g->tickbandy = 0.5 * ch;
    g->tickbandx = 0.5 * ch * a;
    g->smalloffset = 0.2 * g->th;
  }
  return 0;
}
