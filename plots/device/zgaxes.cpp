// Frame, axis lines, tick marks, tick labels and grid lines of a device probability plot.
//
// The lifetime axis carries its ticks in analysis units (log10 of the lifetime on a logarithmic
// axis, labelled with the lifetime itself); the probability axis carries the percents of the
// percent list at their standardized quantiles, labelled with the percents. A label that would
// overlap the last kept label of its axis is left out (the axis's last label is always drawn).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zticklabel.h"

int32_t zgticktext(ZProcContext *ctx, ZGraph *g, bool horiz, int32_t k, char *out, double *pos,
                   int32_t *digits, int32_t *code) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double *tk = horiz ? rq->hticks : rq->vticks;
  const int32_t n = horiz ? rq->hnticks : rq->vnticks;
  if (!tk || k < 0 || k >= n) return -1;
  const bool life = horiz != bool(ps->rotate);   // the lifetime axis
  if (life) {
    const bool lg = horiz ? ps->hlog : ps->vlog;
    *pos = tk[k];
    const double v = lg ? std::pow(10.0, tk[k]) : tk[k];
    char f[10];
    int32_t len = zticklabel(f, v, digits, code, 1);
    if (len > 10) len = 10;
    std::memcpy(out, f, size_t(len));
    return len;
  }
  const double p = tk[k];
  *pos = p > 0 && p < 100 ? zgquant(ctx, g, p / 100) : ZMISSING;
  int len = std::snprintf(out, 24, "%g", p);
  return len < 0 ? 0 : (len > 23 ? 23 : len);
}

namespace {

// Tick marks and labels of one axis.
void ticks(ZProcContext *ctx, ZGraph *g, bool horiz) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  const bool notick = horiz ? ps->nohtick : ps->novtick;
  const double scale = horiz ? rq->hscale : rq->vscale, off = horiz ? rq->hoffset : rq->voffset;
  const double a = g->dev.aspect;
  const int32_t n = horiz ? rq->hnticks : rq->vnticks;
  int32_t digits = 0, code = 99;
  double lasthi = -1e300;   // end of the last kept label along the axis
  for (int32_t i = 0; i < n; i++) {
    char text[24];
    double pos;
    const int32_t len = zgticktext(ctx, g, horiz, i, text, &pos, &digits, &code);
    if (len < 0 || zismissing(pos)) continue;
    const double c = scale * pos + off;
    const double lo = horiz ? g->L : g->B, hi = horiz ? g->L + g->W : g->B + g->H;
    if (c < lo - 1e-9 || c > hi + 1e-9) continue;
    if (!notick) {
      if (horiz) vxGfxDraw(0, c, g->B, c, g->B - g->ticklen, 1, g->caxis);
      else vxGfxDraw(0, g->L, c, g->L - g->ticklen * a, c, 1, g->caxis);
    }
    ZGfxTextBlock tb;
    if (horiz) {
      zgtextblock(g, &tb, text, len, 0, 0, 1, g->ctext);
      const double w = zgtextwidth(&tb);
      double x = c - w / 2;
      if (x < lasthi + g->gap * a && i + 1 < n) continue;   // overlaps the last kept label
      tb.x = float(x);
      tb.y = float(g->B - g->ticklen - g->gap - g->th);
      lasthi = x + w;
    } else {
      zgtextblock(g, &tb, text, len, g->L - g->ticklen * a - g->gap * a, c - g->th * 0.35, 2,
                  g->ctext);
      zgtextwidth(&tb);
      if (c - g->th / 2 < lasthi + g->gap / 2) continue;
      lasthi = c + g->th / 2;
    }
    vxGfxTextPut(0, &tb);
  }
}

}  // namespace

void zgaxes(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const double L = g->L, B = g->B, R = g->L + g->W, T = g->B + g->H;
  // Axis lines (bottom and left) always; the rest of the frame unless NOFRAME.
  vxGfxDraw(0, L, B, R, B, 1, g->caxis);
  vxGfxDraw(0, L, B, L, T, 1, g->caxis);
  if (!ps->noframe) {
    vxGfxDraw(0, R, B, R, T, 1, g->caxis);
    vxGfxDraw(0, L, T, R, T, 1, g->caxis);
  }
  ticks(ctx, g, true);
  ticks(ctx, g, false);
}

void zggrid(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  for (int horiz = 1; horiz >= 0; horiz--) {
    const double scale = horiz ? rq->hscale : rq->vscale, off = horiz ? rq->hoffset : rq->voffset;
    int32_t digits = 0, code = 99;
    for (int32_t i = 0;; i++) {
      char text[24];
      double pos;
      if (zgticktext(ctx, g, horiz, i, text, &pos, &digits, &code) < 0) break;
      if (zismissing(pos)) continue;
      const double c = scale * pos + off;
      if (horiz && c > g->L + 1e-9 && c < g->L + g->W - 1e-9)
        vxGfxDraw(0, c, g->B, c, g->B + g->H, 2, g->cgrid);
      if (!horiz && c > g->B + 1e-9 && c < g->B + g->H - 1e-9)
        vxGfxDraw(0, g->L, c, g->L + g->W, c, 2, g->cgrid);
    }
  }
}
