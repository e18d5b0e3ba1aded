// zgpoints: the observations of a device probability plot and its censored observations.
//
// Each uncensored observation stands at (its lifetime, the standardized quantile of its
// plotting position); an interval-censored response shows the Turnbull estimate at the right
// end of each interval. Right-censored observations are marked in the band above the frame
// (right of it under ROTATE) at their lifetime; with CENBIN they are counted per bin of the
// lifetime axis instead, and each bin's count is written at the bin's centre (beside the
// frame, turned up the band or stacked a character under the other).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

constexpr double kPLow = ZEPS1E4, kPHigh = 0.9999999999988898;

void draw(ZGraph *g, const ZGPoints &p, const ZGfxSymbolBlock *sb, uint64_t colour, const ZGfxClip *clip) {
  if (!p.n) return;
  ZGfxMarkerBlock mb;
  std::memset(&mb, 0, sizeof mb);
  std::memcpy(mb.symname, sb->symname, sizeof mb.symname);
  mb.height = sb->height;
  mb.widthfactor = sb->widthfactor;
  mb.count = p.n;
  mb.symbol = uint16_t(sb->symbol);
  mb.flag = 0x20;
  mb.points = p.xy;
  vxGfxMarkers(0, &mb, colour, clip);
}

// A bin's count (TEXT, LEN) in the censored band, centred on the bin (at C along the lifetime
// axis, EXTENT long). Across the top it stands upright, set smaller when wider than the bin.
// Beside the frame (ROTATE) it runs up the band, turned by 90 degrees, or, with a blank text
// font or TURNVLABELS, as a stack of upright characters, the first on top, a text height apart;
// either is set smaller when longer than the bin less a margin.
void binlabel(ZGraph *g, const char *text, int len, double c, double extent, bool rotate,
              bool stacked) {
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, text, len, 0, 0, 1, g->ctext);
  if (!rotate) {
    double w = zgtextwidth(&tb);
    if (w > extent && extent > 0) {
      tb.height = float(tb.height * extent / w);
      w = zgtextwidth(&tb);
    }
    tb.x = float(zgsnap(g, c - w / 2, 1));
    tb.y = float(g->B + g->H + g->voff + (g->topband - g->voff - g->th) / 2);
    vxGfxTextPut(0, &tb);
    return;
  }
  const double band0 = g->L + g->W + g->hband, room = g->rightmargin - g->hband;
  if (!stacked) {
    // Its length up: the measured extent, in vertical units.
    ZGfxRotation rot{90.0, 0.0};
    tb.rotation = &rot;
    const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
    double t = zgtextwidth(&tb) / a;
    const bool shrunk = 0.92 * extent < t && extent > 0;
    if (shrunk) {
      tb.height = float(tb.height * 0.92 * extent / t);
      t = zgtextwidth(&tb) / a;
    }
    tb.x = float(band0 + (room + g->th) / 2);
    tb.y = float(shrunk ? c - t / 2 : zgsnap(g, c - t / 2, 2));
    vxGfxTextPut(0, &tb);
    return;
  }
  const double t = len * g->th;
  const bool shrunk = 0.96 * extent < t && extent > 0;
  if (shrunk) tb.height = float(g->th * 0.96 * extent / t);
  tb.x = float(band0 + (room - g->labelband) / 2);
  zgtextstack(g, &tb, c - len * double(tb.height) / 2, shrunk);
}

}  // namespace

void zgpoints(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  if (ctx->mode == 1) {
    zgprobitpoints(ctx, g);
    return;
  }
  if (ps->nodata) return;
  ZPool *pool = ctx->workpool;
  const ZPlotRequest *rq = ps->req;
  ZGPoints pts{pool}, cens{pool};
  const bool lg = fs->logresp;
  auto life = [lg](double y) { return lg ? y / ZLN10 : y; };  // analysis units of the axis
  // The censored band: beyond the data area's top (right side under ROTATE) and its offset;
  // the marks half a symbol into it.
  const double band0 = ps->rotate ? g->L + g->W + g->hband : g->B + g->H + g->voff;
  const double band1 = ps->rotate ? g->L + g->W + g->rightmargin : g->B + g->H + g->topband;
  const double band = band0 + 0.5 * (ps->rotate ? g->symwidth : g->symheight);
  if (ps->cenbins && ps->bincount) std::memset(ps->bincount, 0, 4 * size_t(ps->nbinedges > 1 ? ps->nbinedges - 1 : 1));
  // The probability window: the percent axis's ends. The value window along the lifetime axis:
  // the frame across (up under ROTATE).
  const double plo = ps->pct && rq->pctfirst >= 0 ? ps->pct[rq->pctfirst] / 100 : 0;
  const double phi = ps->pct && rq->pctlast >= 0 ? ps->pct[rq->pctlast] / 100 : 1;
  const double w0 = ps->rotate ? g->B - g->voff : g->L - g->hband;
  const double w1 = ps->rotate ? g->B + g->H + g->topband : g->L + g->W + g->rightmargin;
  // Whether position P lies in the plotted window.
  auto window = [&](double p) { return p > kPLow && p < kPHigh && !(p > phi) && !(p < plo); };
  // The maps read once for every point.
  const ZGMaps maps = zgmaps(ctx);
  const bool rotate = maps.rotate;
  // The point of a failure at T with position P (Q its quantile when P is in the window);
  // false when the points' block cannot grow.
  auto place = [&](double t, double p, double q) {
    if (!window(p)) return true;
    if (zismissing(q)) return true;
    double x, y;
    maps.point(t, q, &x, &y);
    const double along = rotate ? y : x;
    if (along < w0 || along > w1) return true;
    return pts.add(x, y);
  };

  auto failure = [&](double t, double p) { return place(t, p, window(p) ? zgquant(ctx, g, p) : ZMISSING); };

  if (fs->resptype == ZRESP_INTERVAL) {
    ZTurnbull &tb = ps->tb;
    for (int32_t j = 0; tb.arr && j + 1 < tb.m; j++)
      if (!failure(life(tb.a(ZTB_RIGHT)[j]), tb.a(ZTB_MASS)[j])) break;
  } else {
    ZPlotObs *obs = nullptr;
    double *w = nullptr;   // the frequencies, or null
    int64_t n = 0;
    if (zplotobsget(ctx, &obs, &w, &n) != 0 || n <= 0) return;
    const bool censvar = fs->resptype == ZRESP_CENSVAR;
    // An observation gives at most one point: a failure in the window or a censored mark. Room
    // for all of them at once, the marks in what the failures leave of it: no block grows.
    pts.reserve(uint64_t(n));
    // The positions and their quantiles come in pieces, the quantiles made on the puddle while
    // the points of the piece before are placed here.
    ZPlotPieces pc;
    zplpiecesopen(&pc, ctx, g->prepared ? g->cst : nullptr, obs, n, w, censvar, ps->ppfn, kPLow, kPHigh, plo,
                  phi);
    while (const ZPlotPiece *P = zplpiecesnext(&pc))
      for (int64_t k = P->first; k < P->end; k++) {
        const double f = P->p[k - P->first];
        if (!zismissing(f)) place(life(obs[k].y), f, P->q[k - P->first]);
      }
    zplpiecesclose(&pc);
    pts.lend(cens);
    if (censvar) {
      // Censored marks at their lifetime in the band; marks that coincide spread out by the
      // jitter step j (j, 2j, ... from the first), a new lifetime starts again at j. With
      // CENBIN each is counted instead, by its rounded frequency, in the bin that holds it.
      double prev = ZMISSING, jit = g->jitter;
      int32_t bin = 0;
      for (int64_t k = 0; k < n; k++) {
        if (obs[k].code == 0) continue;
        const double t = life(obs[k].y);
        if (ps->cenbins && ps->binedges && ps->bincount) {
          constexpr double eps = ZEPS1E3;
          const double *e = ps->binedges;
          while (bin + 1 < ps->nbinedges && !(t < e[bin + 1] - eps)) bin++;
          if (bin + 1 < ps->nbinedges && t > e[bin] - eps)
            ps->bincount[bin] += w ? int32_t(std::floor(w[k] + 0.5)) : 1;
        } else if (ps->cenpoints) {
          double x, y;
          maps.point(t, 0, &x, &y);
          if (ps->rotate) x = band;
          else y = band;
          double &along = ps->rotate ? y : x;
          if (!zismissing(prev) && std::fabs(along - prev) <= ZEPS1E4) {
            along += jit;
            jit += g->jitter;
          } else {
            prev = along;
            jit = g->jitter;
          }
          if (along < w0 || along > w1) continue;
          cens.add(x, y);
        }
      }
    }
  }
  draw(g, pts, g->datasym, g->cdata, &g->markclip);
  // Censored marks (in the censored band, clipped to the data area along the axis only).
  ZGfxClip cb = g->clip;
  if (ps->rotate) {
    cb.x0 = float(g->L + g->W);
    cb.x1 = 100;
  } else {
    cb.y0 = float(g->B + g->H);
    cb.y1 = 100;
  }
  // The censored block's colour: CENCOLOR=, else the device's symbol colour as the data points'.
  draw(g, cens, g->censym, vxGfxColorIndex(0, g->censym->colour), &cb);
  // Bin counts at the bins' centres (an empty bin's 0 too), with the bins' edges as short marks.
  if (ps->cenbins && ps->binedges && ps->bincount) {
    for (int32_t b = 0; b + 1 < ps->nbinedges; b++) {
      double x0, y0, x1, y1;
      zgpoint(ctx, ps->binedges[b], 0, &x0, &y0);
      zgpoint(ctx, ps->binedges[b + 1], 0, &x1, &y1);
      if (ps->rotate) vxGfxDraw(0, band0, y0, band1, y0, 1, g->caxis);
      else {
        vxGfxDraw(0, x0, band1, x0, band0, 1, g->caxis);
        if (b + 2 == ps->nbinedges) vxGfxDraw(0, x1, band1, x1, band0, 1, g->caxis);   // the last edge
      }
      char t[16];
      const int len = std::snprintf(t, sizeof t, "%d", ps->bincount[b]);
      binlabel(g, t, len, ps->rotate ? (y0 + y1) / 2 : (x0 + x1) / 2,
               ps->rotate ? y1 - y0 : x1 - x0, ps->rotate, g->blankfont || ps->turnvlabels);
    }
  }
}
