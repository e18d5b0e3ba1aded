// zgplotarea: the layout of one device graph in the rectangle that the device leaves for it,
// with the text metrics of zgtextmetrics. Bands, from the outside in:
//   left:   gap, vertical axis label (one text height turned across) and its gap unless
//           NOVLABEL, widest vertical tick label, gap, tick length;
//   bottom: gap, horizontal axis label and its gap unless NOHLABEL, tick labels, gap, tick
//           length;
//   top:    the outer gap and the vertical offset band, three text heights more when
//           censored marks or bins stand above the frame;
//   right:  the horizontal offset band and the outer gap (with room for 0.625 of the widest
//           horizontal tick label), and the censored band under ROTATE.
// The frame fills the rest; the maps take each axis's start and end to the frame's edges.
#include <cmath>
#include <cstring>

#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

int32_t zglabelstep(double need, double length, int32_t intervals) {
  if (intervals <= 0 || !(length > 0) || !(need > 0)) return 0;
  const double k = std::ceil(need / (length / intervals) - 1.0000000105367122);
  return k > 0 && k < 1e6 ? int32_t(k) : 0;
}

int zgplotarea(ZProcContext *ctx, ZStmtNode *, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  g->gap = 0.5 * g->th;
  g->ticklen = 0.5 * g->th;

  const double wv = g->vwidest, wh = g->hwidest;
  const double *r = g->rect;
  g->censband = ctx->mode == 0 && (ps->cenbins || ps->cenpoints) ? 1 : 0;
  const double cb = 3 * g->th;   // the censored band's depth (vertical units)

  g->hband = g->ticklen * a + g->gap * a + wv;
  g->voff = g->ticklen + g->gap + g->th;
  g->L = r[0] + g->outerx + (ps->novlabel ? 0 : g->th * a + g->gap * a) + g->hband;
  g->B = r[1] + g->outery + (ps->nohlabel ? 0 : g->th + g->gap) + g->voff;
  g->topband = g->vofft + (g->censband && !ps->rotate ? cb : 0);
  // Top margin: the outer gap and the top band (0.3 text heights when there is no band).
  const double topmargin = g->outery + g->topband + (g->topband == 0 ? 0.3 * g->th / a : 0);
  g->rightmargin = g->hoff + (g->censband && ps->rotate ? cb * a : 0);
  // The level labels of an ordinal response's probability curves stand right of the frame.
  if (const double wl = zgordlabelwidth(ctx, g); wl > 0) g->rightmargin += 1.25 * std::fmax(wl, 2.0);
  // Width: what the right margin and the outer gap leave, narrowed so that 0.625 of the widest
  // horizontal tick label still fits beyond the frame's right end (the last label is centred
  // on it).
  g->W = r[2] - g->rightmargin - g->L - g->outerx;
  if (const double over = g->L + g->W + 0.625 * wh - r[2]; over > 0) g->W -= over;
  g->H = r[3] - g->B - topmargin;
  // A frame narrower than a character cell, or lower than one, has no room for the plot.
  if (g->W < g->dev.cellwidth || g->H < g->dev.cellheight) {
    vxMessageIssue(325, 169);
    if (ps->rows != 1 || ps->cols != 1) vxMessageIssue(325, 170);
    return 2000;
  }
  // SQUARE: the longer side shrinks to the shorter one (in device lengths), centred.
  if (ps->square) {
    const double wd = g->W * g->dev.xpixels / 100, hd = g->H * g->dev.ypixels / 100;
    if (wd > hd) {
      const double m = (wd - hd) * 0.5 * 100 / g->dev.xpixels;
      g->L += m;
      g->W -= 2 * m;
    } else {
      const double m = (hd - wd) * 0.5 * 100 / g->dev.ypixels;
      g->B += m;
      g->H -= 2 * m;
    }
  }
  // Label steps: across, the widest label and half a cell per label; up, a cell height.
  g->hstep = zglabelstep(0.5 * g->dev.cellwidth + wh, g->W, rq->hnticks - 1);
  g->vstep = zglabelstep(g->dev.cellheight, g->H, rq->vnticks - 1);
  rq->hscale = g->W / (rq->haxis.end - rq->haxis.start);
  rq->hoffset = g->L - rq->hscale * rq->haxis.start;
  rq->vscale = g->H / (rq->vaxis.end - rq->vaxis.start);
  rq->voffset = g->B - rq->vscale * rq->vaxis.start;
  g->clip = ZGfxClip{float(g->L), float(g->B), float(g->L + g->W), float(g->B + g->H)};
  return 0;
}
