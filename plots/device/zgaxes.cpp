// Frame, axis lines, tick marks, tick labels and grid lines of a device probability plot.
//
// The lifetime axis carries its ticks in analysis units (log10 of the lifetime on a logarithmic
// axis, labelled with the lifetime itself); the probability axis carries the percents of the
// percent list at their standardized quantiles, labelled with the percents. Labels across that
// would overlap the last kept one are left out (the axis's last label is always drawn); labels
// up a percent or logarithmic axis are chosen by looking ahead (zglabelahead), those of a linear
// axis stand at every (label step + 1)-th tick.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/zmem.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zpowstat.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zticklabel.h"
#include "zgnames.h"

namespace {

constexpr double kSnap = 1.053671212772351e-05;   // of the larger magnitude of an axis's ends

// Which rule formats the labels of an axis: the code carried from label to label (the
// horizontal interval axis and the turned lifetime axis), started afresh at every label (the
// horizontal logarithmic tick-value axis), 99 at every label (percents), or the axis's
// decimals at every label (the PROBIT vertical axis).
enum TickRule { kCarried, kFresh, kPercent, kDecimals };

TickRule tickrule(ZProcContext *ctx, bool horiz) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ctx->mode == 1) return horiz ? (ps->hlog ? kFresh : kCarried) : kDecimals;
  if (horiz == bool(ps->rotate)) return kPercent;
  return horiz && ps->hlog ? kFresh : kCarried;
}

}  // namespace

int32_t zgtickcode(const ZGraph *g) { return g->tickformat == 'E' ? -1 : 99; }

double zgtickvalue(ZProcContext *ctx, bool horiz, int32_t k, double *pos) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double *tk = horiz ? rq->hticks : rq->vticks;
  const int32_t n = horiz ? rq->hnticks : rq->vnticks;
  if (!tk || k < 0 || k >= n) return ZMISSING;
  const ZAxisRec &ax = horiz ? rq->haxis : rq->vaxis;
  double v = tk[k];
  *pos = v;
  if (tickrule(ctx, horiz) == kPercent) return v;
  // A value that is 0 but for rounding is 0: the turned lifetime axis within 1.11e-13 of its
  // end's magnitude, the others within kSnap of the larger magnitude of their ends.
  const double tol = ctx->mode == 0 && !horiz ? ZEPS1E3 * std::fabs(ax.end)
                                              : kSnap * std::fmax(std::fabs(ax.start), std::fabs(ax.end));
  if (std::fabs(v) <= tol) v = 0;
  const bool lg = horiz ? ps->hlog : ps->vlog;
  uint32_t st = 0;
  return lg ? zpowstat(10.0, v, &st) : v;
}

int32_t zgticktext(ZProcContext *ctx, ZGraph *g, bool horiz, int32_t k, char *out, double *pos,
                   int32_t *digits, int32_t *code) {
  const ZPlotRequest *rq = zplotset(ctx)->req;
  if (k < 0 || k >= (horiz ? rq->hnticks : rq->vnticks) || !(horiz ? rq->hticks : rq->vticks)) return -1;
  const double v = zgtickvalue(ctx, horiz, k, pos);
  switch (tickrule(ctx, horiz)) {
  case kCarried: break;
  case kFresh: *code = zgtickcode(g); break;
  case kPercent: *code = 99; break;
  case kDecimals: *code = g->tickformat == 'E' ? -1 : g->vdec; break;
  }
  // A percent stands at its standardized quantile.
  if (tickrule(ctx, horiz) == kPercent) *pos = v > 0 && v < 100 ? zgquant(ctx, g, v / 100) : ZMISSING;
  char f[10];
  const int32_t was = *code;
  int32_t len = zticklabel(f, v, digits, code, 1);
  // Exponent form chosen by the formatter: the label again in that form.
  if (was >= 0 && *code < 0) len = zticklabel(f, v, digits, code, 1);
  if (len > 10) len = 10;
  std::memcpy(out, f, size_t(len));
  return len;
}

// Which labels of a vertical axis are drawn, by looking ahead: the N positions Y (increasing)
// of labels of height H need s = (H + 0.05 H)/2 of half-distance. Two positions a < b fit when
// d = (b - a)/2 is at least eps and ceiling(s/d - 1.0000000105367122) is 0 (loosely: at most 0).
// The first and the last label are drawn; any other is skipped when it does not fit the last
// drawn one; drawn when it fits the next loosely; otherwise skipped as the second to last or
// when it does not fit the last, else drawn only when the next two do not fit each other.
void zglabelahead(const double *y, int32_t n, double h, uint8_t *keep) {
  constexpr double eps = ZEPS1E3, c = 1.0000000105367122;
  const double s = (h + 0.05 * h) / 2;
  auto ceil_of = [&](double a, double b, double *out) {
    const double d = (b - a) / 2;
    if (!(d >= eps)) return false;
    *out = std::ceil(s / d - c);
    return true;
  };
  auto fits = [&](double a, double b) {
    double k;
    return ceil_of(a, b, &k) && k == 0;
  };
  auto loose = [&](double a, double b) {
    double k;
    return ceil_of(a, b, &k) && k <= 0;
  };
  for (int32_t i = 0; i < n; i++) keep[i] = 0;
  if (n <= 0) return;
  keep[0] = keep[n - 1] = 1;
  int32_t last = 0;
  for (int32_t i = 1; i + 1 < n; i++) {
    if (!fits(y[last], y[i])) continue;
    bool draw;
    if (loose(y[i], y[i + 1])) draw = true;
    else if (i == n - 2 || !fits(y[i], y[n - 1])) draw = false;
    else {
      double k;
      draw = ceil_of(y[i + 1], y[i + 2], &k) && k != 0;
    }
    if (draw) {
      keep[i] = 1;
      last = i;
    }
  }
}

namespace {

// A tick (PART 1) or half tick (0.5) at C, outward from the frame's bottom side yb (a tick
// of the horizontal axis, the tick-label gap up long) or its left side xl (the gap across).
void tick(ZGraph *g, bool horiz, double c, double part) {
  if (horiz) {
    const double yb = g->B - g->voff;
    vxGfxDraw(0, c, yb, c, yb - part * g->ticklabgapy, 1, g->caxis);
  } else {
    const double xl = g->L - g->hband;
    vxGfxDraw(0, xl, c, xl - part * g->ticklabgapx, c, 1, g->caxis);
  }
}

// Minor ticks of a logarithmic value axis: between ticks t_i and t_(i+1) (log10 units) at
// log10(m) + floor(t_i) for the whole m from ceiling(10^(t_i - floor(t_i))) while below
// t_(i+1) (less a relative 1.1e-14, so a decade's end is not ticked twice); a half tick each,
// a full one at 5 times the power.
void logminor(ZProcContext *ctx, ZGraph *g, bool horiz) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double *t = horiz ? rq->hticks : rq->vticks;
  const int32_t n = horiz ? rq->hnticks : rq->vnticks;
  const double scale = horiz ? rq->hscale : rq->vscale, off = horiz ? rq->hoffset : rq->voffset;
  const double lo = horiz ? g->L : g->B, hi = horiz ? g->L + g->W : g->B + g->H;
  constexpr double eps = ZEPS1E3;
  for (int32_t i = 0; t && i + 1 < n; i++) {
    const double f = std::floor(t[i]), u = 0.9999999999999889 * t[i + 1];
    const double five = f + 0.6989700043360189;
    // At most a few hundred per interval (ticks more than two decades apart are not filled).
    for (double m = std::ceil(std::pow(10.0, t[i] - f)); std::log10(m) + f < u && m < 1000; m += 1) {
      const double v = std::log10(m) + f;
      if (std::fabs(v - t[i]) <= std::fabs(eps * v)) continue;
      const double c = scale * v + off;
      if (c < lo - 1e-9 || c > hi + 1e-9) continue;
      const bool full = std::fabs(v - five) <= std::fabs(eps * five);
      tick(g, horiz, c, full ? 1 : 0.5);
    }
  }
}

// Tick marks and labels of one axis.
void ticks(ZProcContext *ctx, ZGraph *g, bool horiz) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPlotRequest *rq = ps->req;
  const bool notick = horiz ? ps->nohtick : ps->novtick;
  const double scale = horiz ? rq->hscale : rq->vscale, off = horiz ? rq->hoffset : rq->voffset;
  const int32_t n = horiz ? rq->hnticks : rq->vnticks;
  int32_t digits = 0, code = zgtickcode(g);
  double lasthi = -1e300;   // end of the last kept label along the axis
  // A linear value axis labels every k-th tick, k = label step + 1; the others get a half tick
  // when the ticks stand more than 2 units apart, else none. The turned lifetime axis (up a
  // ROTATE plot) takes its step from the text height and a gap of 5 percent of it (none for
  // hardware text) against the ticks' spacing, and has a full tick at every position.
  const bool value = horiz != bool(ps->rotate) || ctx->mode == 1;
  const bool linear = value && !(horiz ? ps->hlog : ps->vlog);
  const bool turned = linear && ctx->mode == 0 && !horiz;
  const int32_t step = turned  ? zglabelstep(g->th + (g->hwtext ? 0 : 0.05 * g->th), g->H, n - 1)
                       : horiz ? g->hstep
                               : g->vstep;
  const int32_t k = linear ? step + 1 : 1;
  const double spacing = n > 1 ? (horiz ? g->W : g->H) / (n - 1) : 0;
  // The labels of a vertical percent or logarithmic axis: chosen by looking ahead over the
  // positions inside the frame (Y, with their tick numbers in AT).
  ZPool *pool = ctx->workpool;
  double *y = nullptr;
  int32_t *at = nullptr;
  uint8_t *keep = nullptr;
  int32_t m = 0, next = 0;
  if (!horiz && !linear && n > 0) {
    y = static_cast<double *>(zmemget(pool, 13 * uint64_t(n), ZPOOL_WORK));
    at = reinterpret_cast<int32_t *>(y + n);
    keep = reinterpret_cast<uint8_t *>(at + n);
    int32_t dg = 0, cd = zgtickcode(g);
    for (int32_t i = 0; i < n; i++) {
      char text[24];
      double pos;
      if (zgticktext(ctx, g, false, i, text, &pos, &dg, &cd) < 0 || zismissing(pos)) continue;
      const double c = scale * pos + off;
      if (c < g->B - 1e-9 || c > g->B + g->H + 1e-9) continue;
      y[m] = c;
      at[m++] = i;
    }
    zglabelahead(y, m, g->th, keep);
  }
  for (int32_t i = 0; i < n; i++) {
    char text[24];
    double pos;
    const int32_t len = zgticktext(ctx, g, horiz, i, text, &pos, &digits, &code);
    if (len < 0 || zismissing(pos)) continue;
    const double c = scale * pos + off;
    const double lo = horiz ? g->L : g->B, hi = horiz ? g->L + g->W : g->B + g->H;
    if (c < lo - 1e-9 || c > hi + 1e-9) continue;
    if (k > 1 && i % k != 0) {
      if (!notick && (turned || spacing > 2.0)) tick(g, horiz, c, turned ? 1 : 0.5);
      continue;
    }
    if (!notick) tick(g, horiz, c, 1);
    ZGfxTextBlock tb;
    if (horiz) {
      zgtextblock(g, &tb, text, len, 0, 0, 1, g->ctext);
      const double w = zgtextwidth(&tb);
      double x = c - w / 2;
      if (x < lasthi + g->labelgapx && i + 1 < n) continue;   // overlaps the last kept label
      tb.x = float(x);
      tb.y = float(g->B - g->voff - g->ticklabgapy - g->tickbandy - g->th);
      lasthi = x + w;
    } else {
      // Ended at xl less the tick-label gap and band, centred on the tick (the block's y is
      // the baseline: 0.35 text heights below the middle of the figures).
      zgtextblock(g, &tb, text, len, g->L - g->hband - g->ticklabgapx - g->tickbandx,
                  c - g->th * 0.35, 2, g->ctext);
      zgtextwidth(&tb);
      if (y) {
        while (next < m && at[next] < i) next++;
        if (next >= m || at[next] != i || !keep[next]) continue;
      } else {
        if (c - g->th / 2 < lasthi + 0.05 * g->th) continue;
        lasthi = c + g->th / 2;
      }
    }
    vxGfxTextPut(0, &tb);
  }
  if (y) zpoolfree(pool, y);
  if (value && !linear && !notick) logminor(ctx, g, horiz);
}

}  // namespace

void zgaxes(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  // WAXIS= (truncated; default 1) for the frame, axes and ticks.
  const ZStmtSlot *ws = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_WAXIS) : nullptr;
  zglinewidth(g, ws && ws->value.num >= 1 && ws->value.num < 1e4 ? int32_t(ws->value.num) : 1);
  // The frame's sides: xl, xr across and yb, yt up, offset from the data area by the bands.
  const double xl = g->L - g->hband, xr = g->L + g->W + g->rightmargin;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->topband;
  // Unless NOFRAME: the right side and the top, and the line that closes the censored band
  // (above the data area, or right of it under ROTATE).
  if (!ps->noframe) {
    vxGfxDraw(0, xr, yb, xr, yt, 1, g->caxis);
    vxGfxDraw(0, xl, yt, xr, yt, 1, g->caxis);
    if (g->censband && ps->rotate) {
      const double xc = g->L + g->W + g->hband;
      vxGfxDraw(0, xc, yb, xc, yt, 1, g->caxis);
    } else if (g->censband) {
      const double yc = g->B + g->H + g->voff;
      vxGfxDraw(0, xl, yc, xr, yc, 1, g->caxis);
    }
  }
  // INBORDER: the border of the available rectangle.
  if (ps->inborder) {
    const double *r = g->rect;
    vxGfxDraw(0, r[0], r[1], r[2], r[1], 1, g->caxis);
    vxGfxDraw(0, r[2], r[1], r[2], r[3], 1, g->caxis);
    vxGfxDraw(0, r[2], r[3], r[0], r[3], 1, g->caxis);
    vxGfxDraw(0, r[0], r[3], r[0], r[1], 1, g->caxis);
  }
  // The axis lines, each followed by its ticks and labels.
  vxGfxDraw(0, xl, yb, xr, yb, 1, g->caxis);
  ticks(ctx, g, true);
  vxGfxDraw(0, xl, yb, xl, yt, 1, g->caxis);
  ticks(ctx, g, false);
  zglinewidth(g, 1);
}

void zggrid(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  // LGRID= (line type, truncated and clamped to 1 .. 46; default 35) and WGRID= (line width,
  // truncated; default 1).
  const ZStmtSlot *ls = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_LGRID) : nullptr;
  const ZStmtSlot *ws = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_WGRID) : nullptr;
  const double lt = ls ? std::trunc(ls->value.num) : 35;
  const uint16_t type = uint16_t(lt < 1 ? 1 : lt > 46 ? 46 : int(lt));
  zglinewidth(g, ws && ws->value.num >= 1 && ws->value.num < 1e4 ? int32_t(ws->value.num) : 1);
  // The frame: xl .. xr across, yb .. yt up; a line near a band of 0 would lie on the frame.
  constexpr double nearband = ZEPS1E4;
  const bool hnear = g->hband > nearband, vnear = g->voff > nearband;
  double xr = g->L + g->W + g->rightmargin, yt = g->B + g->H + g->topband;
  const double xl = g->L - g->hband, yb = g->B - g->voff;
  auto across = [&](double x) { vxGfxDraw(0, x, yb, x, yt, type, g->cgrid); };  // a vertical line
  auto up = [&](double y) { vxGfxDraw(0, xl, y, xr, y, type, g->cgrid); };      // a horizontal line

  if (ctx->mode == 1) {
    // PROBIT: evenly spaced at the tick intervals of each axis, up to the vertical offset above
    // the data area; without a band the lines at the data area's ends are left out.
    yt = g->B + g->H + g->voff;
    if (const int32_t n = rq->hintervals; n > 0) {
      const double step = g->W / n;
      double x = g->L, end = g->L + g->W + 0.001;
      if (!hnear) x += step, end -= step;
      for (; x <= end; x += step) across(x);
    }
    if (const int32_t n = rq->vintervals; n > 0) {
      const double step = g->H / n;
      double y = g->B, end = g->B + g->H + 0.001;
      if (!vnear) y += step, end -= step;
      for (; y <= end; y += step) up(y);
    }
    zglinewidth(g, 1);
    return;
  }

  // Survival: the censored band stays clear of the grid.
  if (g->censband && ps->rotate)
    xr = g->L + g->W + g->hband;
  else if (g->censband)
    yt = g->B + g->H + g->voff;
  // The probability grid: a line at each percent of the axis, at its standardized quantile;
  // without a band on its side the first and the last are left out.
  if (ps->gridcopy && ps->pct) {
    const bool nearp = ps->rotate ? hnear : vnear;
    const int32_t first = rq->pctfirst, last = nearp ? rq->pctlast : rq->pctlast - 1;
    for (int32_t i = first; i >= 0 && i <= last && i < ps->npct; i++) {
      if (i == first && !nearp) continue;
      const double z = zgquant(ctx, g, ps->pct[i] / 100);
      if (zismissing(z)) continue;
      if (ps->rotate)
        across(rq->hscale * z + rq->hoffset);
      else
        up(rq->vscale * z + rq->voffset);
    }
  }
  // The lifetime grid: a line at each tick of the lifetime axis (without ROTATE the first and
  // the last only with a horizontal band, under ROTATE every one with a top band, all but the
  // last without), and with MINORLOGGRID on a logarithmic axis the lines at 2, 3, ... times
  // each tick's power of ten up to the next tick.
  if (ps->grid) {
    const double *t = ps->rotate ? rq->vticks : rq->hticks;
    const int32_t n = ps->rotate ? rq->vnticks : rq->hnticks;
    const double scale = ps->rotate ? rq->vscale : rq->hscale,
                 off = ps->rotate ? rq->voffset : rq->hoffset;
    auto line = [&](double v) {
      if (ps->rotate)
        up(scale * v + off);
      else
        across(scale * v + off);
    };
    const int32_t count = (ps->rotate ? g->topband > 0 : g->hband > 0) ? n : n - 1;
    for (int32_t i = 0; t && i < count; i++) {
      if (ps->rotate || i > 0 || g->hband > 0) line(t[i]);
      if (!ps->minorlog || !ctx->fit->logresp || i + 1 >= n) continue;
      const double f = std::floor(t[i]), u = t[i + 1] - ZEPS1E3;
      if (!(u > t[i])) continue;
      uint32_t st = 0;
      double k = std::ceil(zpowstat(10.0, t[i] - f, &st)), v;
      // The last line may fall on the next tick; none goes past it (a tick that is not a power
      // of ten, HUPPER=, ends the axis there).
      do {
        v = f + std::log10(k);
        k += 1;
        if (v != t[i] && v <= t[i + 1] + ZEPS1E3) line(v);
      } while (v < u && k < 1e3);
    }
  }
  zglinewidth(g, 1);
}
