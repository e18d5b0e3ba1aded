// zgreflines: the HREF= and VREF= reference lines of a device probability plot, with their
// labels (HREFLABELS=, VREFLABELS=) and, with INTERSECT, the crossing with the fitted line:
// a dashed line from the crossing to the other axis, labelled there with the crossing's value.
//
// A value on the lifetime axis must be positive on a logarithmic axis (325/241); a value on
// the probability axis is a percent strictly between 0 and 100 (325/242). The fitted line is
// t = mu + sigma z (analysis scale), so a lifetime value crosses it at z = (t - mu) / sigma and a
// percent p at t = mu + sigma Q(p / 100). On a PROBIT plot a VREF= value crosses the fitted
// curves at doses (zgprobitcross): a vertical line at each, labelled with the dose (or, on
// IPPPLOT, the probability); an HREF= value crosses them at their values there
// (zgprobithcross): a horizontal line at each, labelled with the value.
#include <cmath>
#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "plots/zticklabel.h"

namespace {

constexpr double kLn10 = 2.302585092994046;

// Data value V of the horizontal (HORIZ) or vertical axis in axis units, or missing after its
// message (325/241 a lifetime not positive on a log axis, 325/242 a percent outside (0, 100)).
double axisvalue(ZProcContext *ctx, ZGraph *g, bool horiz, double v) {
  double u;
  const int rc = zgaxisunits(ctx, g, horiz, v, &u);
  if (rc) vxMessageIssue(325, rc == 1 ? 241 : 242);
  return rc ? ZMISSING : u;
}

void text(ZGraph *g, const char *t, int32_t len, double x, double y, uint32_t align, uint64_t c) {
  if (len <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t, len, x, y, align, c);
  vxGfxTextPut(0, &tb);
}

// The lines of one axis.
void lines(ZProcContext *ctx, ZGraph *g, bool horiz) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double *vals = horiz ? ps->hrefs : ps->vrefs;
  const int32_t n = horiz ? ps->nhref : ps->nvref;
  const ZStmtSlot *labels = horiz ? ps->hreflabels : ps->vreflabels;
  const bool cross = (horiz ? ps->hrefx : ps->vrefx) && !ps->nofit && ctx->mode == 0;
  const bool pcross = (horiz ? ps->hrefx : ps->vrefx) && !ps->nofit && ctx->mode == 1;
  const uint64_t c = horiz ? g->chref : g->cvref;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  const bool lifeaxis = horiz != bool(ps->rotate);
  const double mu = zsgmu(ctx), sigma = zsgscale(ctx);
  const double k = ctx->fit->logresp ? 1 / kLn10 : 1.0;
  // LHREF= / LVREF= (line type, default 3) and WREFL= (line width, default 1).
  const ZStmtSlot *ls = ps->stmt ? zplslot(ps->stmt, horiz ? 13 : 17) : nullptr;
  const ZStmtSlot *ws = ps->stmt ? zplslot(ps->stmt, 66) : nullptr;
  const double lt0 = ls ? ls->value.num : 3;
  const uint16_t type = uint16_t(lt0 >= 1 && lt0 <= 46 ? int(lt0) : lt0 > 46 ? 46 : 1);
  const int32_t width = ws && ws->value.num >= 1 && ws->value.num < 1e4 ? int32_t(ws->value.num) : 1;
  zglinewidth(g, width);
  // HREFLABPOS=: 1 top row, 3 bottom row; 2 / 4 stacked down from the top / up from the
  // bottom; 5 / 6 alternating between two rows at the top / bottom.
  const double ytop = g->B + g->H + g->voff - g->th, ybot = g->B + 0.5 * g->th;
  const int32_t hpos = ps->hreflabpos >= 1 && ps->hreflabpos <= 6 ? ps->hreflabpos : 1;
  const bool fromtop = hpos == 1 || hpos == 2 || hpos == 5;
  int32_t row = 0;
  bool reported = false;
  // The lines run across the data area and its offset bands: xl .. xe, yb .. yt.
  const double xl = g->L - g->hband, xe = g->L + g->W + g->hband;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->voff;
  for (int32_t i = 0; vals && i < n; i++) {
    const double u = axisvalue(ctx, g, horiz, vals[i]);
    if (zismissing(u)) continue;
    const double p = horiz ? rq->hscale * u + rq->hoffset : rq->vscale * u + rq->voffset;
    if (horiz ? (p < xl || p > g->L + g->W + g->rightmargin) : (p < yb || p > yt)) {
      // Outside the frame: skipped, reported once per graph and axis.
      if (!reported) vxMessageIssue(325, horiz ? 243 : 244);
      reported = true;
      continue;
    }
    if (horiz) vxGfxDraw(0, p, yb, p, yt, type, c);
    else vxGfxDraw(0, xl, p, xe, p, type, c);
    int32_t len = 0;
    const char *lt = labels ? vxListItemGet(labels, i, &len) : nullptr;
    if (lt && len > 0) {
      if (len > 16) len = 16;
      if (horiz) {
        double y = fromtop ? ytop : ybot;
        if (hpos == 2 || hpos == 4) {
          y = hpos == 2 ? ytop - row * g->th : ybot + row * g->th;
          if (y < g->B || y > ytop) y = hpos == 2 ? ytop : ybot, row = 0;
          row++;
        } else if (hpos == 5 || hpos == 6) {
          y = hpos == 5 ? ytop - row * g->th : ybot + row * g->th;
          row = 1 - row;
        }
        // Right of the line, or left of it when it would pass the frame's right side.
        ZGfxTextBlock tb;
        zgtextblock(g, &tb, lt, len, 0, 0, 1, c);
        const double w = zgtextwidth(&tb);
        const double dx = 0.5 * a * g->th;
        if (p + dx + w < g->L + g->W) text(g, lt, len, p + dx, y, 1, c);
        else text(g, lt, len, p - dx, y, 2, c);
      } else if (ps->vreflabpos == 2) {
        text(g, lt, len, xe - 0.5 * a * g->th, p + 0.4 * g->th, 2, c);
      } else {
        text(g, lt, len, xl + 0.5 * a * g->th, p + 0.4 * g->th, 1, c);
      }
    }
    if (pcross) {
      // PROBIT: a line through each crossing across the frame (vertical for a VREF= value,
      // horizontal for an HREF= one), labelled with its value at the top or at the left.
      double at[16], shown[16];
      const int32_t nc = horiz ? zgprobithcross(ctx, u, at, shown, 16) : zgprobitcross(ctx, u, at, shown, 16);
      if (nc < 0) break;
      for (int32_t m = 0; m < nc; m++) {
        const double q = horiz ? rq->vscale * at[m] + rq->voffset : rq->hscale * at[m] + rq->hoffset;
        if (horiz ? (q < yb || q > yt) : (q < xl || q > xe)) continue;
        char f[10];
        int32_t digits = 0, code = 2;
        const int32_t fl = zticklabel(f, shown[m], &digits, &code, 0);
        if (horiz) {
          vxGfxDraw(0, xl, q, xe, q, type, c);
          // Above the line in the lower half of the frame, below it in the upper half.
          text(g, f, fl, xl + 0.5 * a * g->th, q < g->B + g->H / 2 ? q + 0.4 * g->th : q - 1.2 * g->th, 1, g->ctext);
          continue;
        }
        vxGfxDraw(0, q, yb, q, yt, type, c);
        ZGfxTextBlock tb;
        zgtextblock(g, &tb, f, fl, 0, 0, 1, c);
        const double w = zgtextwidth(&tb), dx = 0.5 * a * g->th;
        if (q + dx + w < g->L + g->W) text(g, f, fl, q + dx, ytop, 1, g->ctext);
        else text(g, f, fl, q - dx, ytop, 2, g->ctext);
      }
      continue;
    }
    if (!cross || zismissing(mu) || zismissing(sigma) || sigma == 0) continue;
    // The crossing's value on the other axis.
    double other;
    if (lifeaxis) other = (u / k - mu) / sigma;   // the standardized quantile
    else other = (mu + sigma * u) * k;           // the lifetime (axis units)
    const double q = horiz ? rq->vscale * other + rq->voffset : rq->hscale * other + rq->hoffset;
    if (horiz ? (q < yb || q > yt) : (q < xl || q > xe)) continue;
    if (horiz) vxGfxDraw(0, xl, q, p, q, type, c);
    else vxGfxDraw(0, q, yb, q, p, type, c);
    // Its label: a percent on the probability axis, a lifetime on the lifetime axis.
    double shown;
    if (lifeaxis) {
      // Percent at the crossing: the probability whose quantile is OTHER, found by bisection.
      double lo = 1e-12, hi = 1 - 1e-12;
      for (int it = 0; it < 200; it++) {
        const double mid = 0.5 * (lo + hi);
        const double z = zgquant(ctx, g, mid);
        if (zismissing(z)) break;
        if (z < other) lo = mid;
        else hi = mid;
      }
      shown = 100 * 0.5 * (lo + hi);
    } else {
      const bool lg = horiz ? ps->vlog : ps->hlog;
      shown = lg ? std::pow(10.0, other) : other;
    }
    char f[10];
    int32_t digits = 0, code = 2;
    const int32_t fl = zticklabel(f, shown, &digits, &code, 0);
    if (horiz) text(g, f, fl, xl + 0.5 * a, q + 0.4 * g->th, 1, g->ctext);
    else text(g, f, fl, q + 0.5 * a, yb + 0.4 * g->th, 1, g->ctext);
  }
  zglinewidth(g, 1);
}

}  // namespace

void zgreflines(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->nvref > 0) lines(ctx, g, false);
  if (ps->nhref > 0) lines(ctx, g, true);
}
