// zgreflines: the HREF= and VREF= reference lines of a device probability plot, with their
// labels (HREFLABELS=, VREFLABELS=) and, with INTERSECT, the crossing with the fitted line:
// a dashed line from the crossing to the other axis, labelled there with the crossing's value.
//
// A value on the lifetime axis must be positive on a logarithmic axis (325/241); a value on
// the probability axis is a percent strictly between 0 and 100 (325/242). The fitted line is
// t = mu + sigma z (analysis scale), so a lifetime value crosses it at z = (t - mu) / sigma and a
// percent p at t = mu + sigma Q(p / 100).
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
  const bool cross = (horiz ? ps->hrefx : ps->vrefx) && !ps->nofit;
  const uint64_t c = horiz ? g->chref : g->cvref;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  const bool lifeaxis = horiz != bool(ps->rotate);
  const double mu = zsgmu(ctx), sigma = zsgscale(ctx);
  const double k = ctx->fit->logresp ? 1 / kLn10 : 1.0;
  for (int32_t i = 0; vals && i < n; i++) {
    const double u = axisvalue(ctx, g, horiz, vals[i]);
    if (zismissing(u)) continue;
    const double p = horiz ? rq->hscale * u + rq->hoffset : rq->vscale * u + rq->voffset;
    if (horiz ? (p < g->L || p > g->L + g->W) : (p < g->B || p > g->B + g->H)) continue;
    if (horiz) vxGfxDraw(0, p, g->B, p, g->B + g->H, 1, c);
    else vxGfxDraw(0, g->L, p, g->L + g->W, p, 1, c);
    int32_t len = 0;
    const char *lt = labels ? vxListItemGet(labels, i, &len) : nullptr;
    if (lt && len > 0) {
      if (len > 16) len = 16;
      if (horiz) text(g, lt, len, p + 0.5 * a, g->B + g->H - 1.3 * g->th, 1, g->ctext);
      else text(g, lt, len, g->L + g->W - 0.5 * a, p + 0.4 * g->th, 2, g->ctext);
    }
    if (!cross || zismissing(mu) || zismissing(sigma) || sigma == 0) continue;
    // The crossing's value on the other axis.
    double other;
    if (lifeaxis) other = (u / k - mu) / sigma;   // the standardized quantile
    else other = (mu + sigma * u) * k;           // the lifetime (axis units)
    const double q = horiz ? rq->vscale * other + rq->voffset : rq->hscale * other + rq->hoffset;
    if (horiz ? (q < g->B || q > g->B + g->H) : (q < g->L || q > g->L + g->W)) continue;
    if (horiz) vxGfxDraw(0, g->L, q, p, q, 2, c);
    else vxGfxDraw(0, q, g->B, q, p, 2, c);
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
    if (horiz) text(g, f, fl, g->L + 0.5 * a, q + 0.4 * g->th, 1, g->ctext);
    else text(g, f, fl, q + 0.5 * a, g->B + 0.4 * g->th, 1, g->ctext);
  }
}

}  // namespace

void zgreflines(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->nvref > 0) lines(ctx, g, false);
  if (ps->nhref > 0) lines(ctx, g, true);
}
