// zgplotarea: the layout of one device graph in the rectangle that the device leaves for it,
// with the text metrics and bands of zgtextmetrics. From the outside in:
//   bottom: outer gap, horizontal axis label and its gap unless NOHLABEL, tick labels, tick
//           band and tick-label gap (the tick's length), then the vertical offset;
//   left:   outer gap, vertical axis label band and its gap unless NOVLABEL, widest vertical
//           tick label, tick band and tick-label gap, then the horizontal band;
//   top:    outer gap and top band (0.3 text heights when there is no band);
//   right:  outer gap and right margin, with room for 0.625 of the widest horizontal tick
//           label beyond the frame.
// The data area fills the rest; the maps take each axis's start and end to its edges.
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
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
  const double cw = g->dev.cellwidth;
  // Tick lengths from the label gap across g: 2g and g for hardware text, else 3g and 2g.
  g->stepgap = g->hwtext ? cw : 0.5 * cw;
  g->ticklen = (g->hwtext ? 2 : 3) * g->labelgapx;
  g->minorticklen = (g->hwtext ? 1 : 2) * g->labelgapx;

  const double wv = g->vwidest, wh = g->hwidest;
  const double *r = g->rect;
  const double bottom = g->ticklabgapy + g->voff + g->tickbandy + g->th + g->outery +
                        (ps->nohlabel ? 0 : g->th + g->labelgapy);
  const double topmargin = g->outery + g->topband + (g->topband == 0 ? 0.3 * g->th / a : 0);
  g->L = r[0] + g->hband + g->outerx + (ps->novlabel ? 0 : g->labelband + g->labelgapx) + wv +
         g->tickbandx + g->ticklabgapx;
  // Width: what the right margin and the outer gap leave, narrowed so that 0.625 of the widest
  // horizontal tick label still fits beyond the data area's right end (the last label is
  // centred on it).
  g->W = r[2] - g->rightmargin - g->L - g->outerx;
  if (const double over = g->L + g->W + 0.625 * wh - r[2]; over > 0) g->W -= over;
  // NCOLS= and NROWS= divide the room into tiles, each with its own bands and margins; the
  // plot takes the first (bottom left) tile.
  if (const int n = ps->cols; n > 1) g->W = (g->W - (n - 1) * (g->tilegapx + g->hband + g->rightmargin)) / n;
  g->B = r[1] + bottom;
  g->H = r[3] - r[1] - topmargin - bottom;
  if (const int n = ps->rows; n > 1) g->H = (g->H - (n - 1) * (g->tilegapy + g->voff + g->topband)) / n;
  // A frame narrower than a character cell, or lower than one, has no room for the plot.
  if (g->W < g->dev.cellwidth || g->H < g->dev.cellheight) {
    vxMessageIssue(325, 169);
    if (ps->rows != 1 || ps->cols != 1) vxMessageIssue(325, 170);
    return ZRC_USER;
  }
  // SQUARE: the longer side shrinks to the shorter one (in device lengths), centred.
  g->sqx = 0;
  if (ps->square) {
    const double wd = g->W * g->dev.xpixels / 100, hd = g->H * g->dev.ypixels / 100;
    if (wd > hd) {
      const double m = (wd - hd) * 0.5 * 100 / g->dev.xpixels;
      g->L += m;
      g->W -= 2 * m;
      g->sqx = m;
    } else {
      const double m = (hd - wd) * 0.5 * 100 / g->dev.ypixels;
      g->B += m;
      g->H -= 2 * m;
    }
  }
  // Label steps: across, the widest label and the step gap per label; up, a cell height.
  g->hstep = zglabelstep(g->stepgap + wh, g->W, rq->hnticks - 1);
  g->vstep = zglabelstep(g->dev.cellheight, g->H, rq->vnticks - 1);
  rq->hscale = g->W / (rq->haxis.end - rq->haxis.start);
  rq->hoffset = g->L - rq->hscale * rq->haxis.start;
  rq->vscale = g->H / (rq->vaxis.end - rq->vaxis.start);
  rq->voffset = g->B - rq->vscale * rq->vaxis.start;
  g->clip = ZGfxClip{float(g->L), float(g->B), float(g->L + g->W), float(g->B + g->H)};
  // The markers' clip: the frame less the censored band (a point on the data area's edge is
  // drawn whole).
  const double xr = g->censband && ps->rotate ? g->L + g->W + g->hband : g->L + g->W + g->rightmargin;
  const double yt = g->censband && !ps->rotate ? g->B + g->H + g->voff : g->B + g->H + g->topband;
  g->markclip = ZGfxClip{float(g->L - g->hband), float(g->B - g->voff), float(xr), float(yt)};
  return 0;
}
