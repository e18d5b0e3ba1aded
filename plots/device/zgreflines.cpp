// zgreflines: the VREF= and HREF= reference lines of a device probability plot with their
// labels (VREFLABELS=, HREFLABELS=) and, with INTERSECT, the line through the point where each
// reference value meets the fitted line, perpendicular to the reference line and across the
// whole frame, labelled (when the reference lines carry labels) with the value read off there.
//
// A value on the lifetime axis must be positive on a logarithmic axis (325/241); a value on the
// probability axis is a percent strictly between 0 and 100 (325/242), a VREF= dose on the
// logarithmic dose axis of the inverse-predicted plot positive (325/242); a line outside the frame
// is left out (325/243, 325/244, once per graph). The survival line is t = mu + sigma z on the
// analysis scale (natural logarithms for a log response) at standardized quantile z: a percent
// p meets it at t = mu + sigma Q(p / 100), a lifetime t at z = (t - mu) / sigma, where the
// percent is 100 (1 - S(z)) with S the family's survivor function. PROBIT crossings are those
// of the fitted curves (zgprobitcross, zgprobithcross).
//
// Labels: a VREF= label below its line in the lower half of the frame and above it in the
// upper half, on the other side when the frame has no room there; at the frame's left side
// (VREFLABPOS=1) or ending at its right side (2). HREF= labels at the top row (HREFLABPOS=1),
// the bottom row (3), stacked down from the top (2) or up from the bottom (4), or alternating
// between two rows at the top (5) or the bottom (6); right of the line, or left of it when the
// text would reach the frame's right side. Crossing values of VREF= lines stack in the rows of
// HREFLABPOS= beside their line (left of it near the right margin); those of HREF= lines stand
// at the side of VREFLABPOS= above or below their line as the VREF= labels do.
#include <cmath>
#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"
#include "plots/zticklabel.h"
#include "zgnames.h"

namespace {

// Data value V of the horizontal (HORIZ) or vertical axis in axis units, or missing after its
// message: 325/241 a value not positive on a logarithmic lifetime or dose axis across, or on the
// turned lifetime axis; 325/242 a percent outside (0, 100), or a dose not positive on the
// logarithmic dose axis up the inverse-predicted plot (the VREF= values of PROBIT).
double axisvalue(ZProcContext *ctx, ZGraph *g, bool horiz, double v) {
  double u;
  const int rc = zgaxisunits(ctx, g, horiz, v, &u);
  if (rc) vxMessageIssue(325, rc == 2 || (ctx->mode == 1 && !horiz) ? 242 : 241);
  return rc ? ZMISSING : u;
}

// A label at the reference lines' height (the inset text height) and in the data-text font.
void label(ZGraph *g, const char *t, int32_t len, double x, double y, uint32_t align, uint64_t c) {
  if (len <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t, len, x, y, align, c);
  std::memcpy(tb.font, g->datafont[0] != ' ' && g->datafont[0] != 0 ? g->datafont : g->font, 8);
  tb.height = float(g->inth);
  vxGfxTextPut(0, &tb);
}

double labelwidth(ZGraph *g, const char *t, int32_t len) {
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t, len, 0, 0, 1, 0);
  std::memcpy(tb.font, g->datafont[0] != ' ' && g->datafont[0] != 0 ? g->datafont : g->font, 8);
  tb.height = float(g->inth);
  return zgtextwidth(&tb);
}

// The label of reference value I (its text up to 16 characters), or null.
const char *reftext(const ZStmtSlot *labels, int32_t i, int32_t *len) {
  *len = 0;
  const char *t = labels ? vxListItemGet(labels, i, len) : nullptr;
  if (!t || *len <= 0) return nullptr;
  if (*len > 16) *len = 16;
  const char *nul = static_cast<const char *>(std::memchr(t, '\0', size_t(*len)));
  if (nul) *len = int32_t(nul - t);
  return *len > 0 ? t : nullptr;
}

// The line type of LHREF= / LVREF= (slot K; 3 without it) and the width of WREFL=.
uint16_t reftype(const ZPlotSettings *ps, ZSlotNo k) {
  const ZStmtSlot *s = ps->stmt ? zplslot(ps->stmt, k) : nullptr;
  const double t = s ? std::trunc(s->value.num) : 3;
  return uint16_t(t >= 0 && t < 65536 ? t : 3);
}
void refwidth(ZGraph *g, const ZPlotSettings *ps) {
  const ZStmtSlot *s = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_WREFL) : nullptr;
  if (s && s->value.num >= 1 && s->value.num < 1e4) zglinewidth(g, int32_t(s->value.num));
}

// The survivor function of the fitted family at the standardized value Z (missing when the
// family's kernel fails).
double survivor(ZProcContext *ctx, ZGraph *g, double z) {
  switch (ctx->dist.family) {
  case ZFAM_EV:
  case ZFAM_EXP: return z <= ZEXPMAX ? std::exp(-std::exp(z)) : 0;
  case ZFAM_NORMAL: return 1 - znormcdf(z);
  case ZFAM_LOGISTIC: {
    if (z > 0) {
      const double e = std::exp(-z);
      return e / (1 + e);
    }
    return 1 / (1 + std::exp(z));
  }
  default: {
    double zz[2] = {z, 0}, ll[2] = {0, 0};
    const ZDistLoglikFn fn = ctx->fit->loglik ? ctx->fit->loglik : ctx->dist.loglik;
    if (!fn || fn(-1, zz, g->prepared ? g->cst : nullptr, ll) != 0) return ZMISSING;
    return std::exp(-ll[0]);
  }
  }
}

// The rows of the HREFLABPOS= stacking: the label height Y and the row counter N of the next
// label (Y outside [y0, TOP] starts again at the first row).
struct Rows {
  int32_t pos;
  double top, bottom, step, floor;
  double y;
  int32_t n = 0;
  Rows(int32_t p, double t, double b, double h, double f)
      : pos(p >= 1 && p <= 6 ? p : 1), top(t), bottom(b), step(h), floor(f),
        y(pos == 1 || pos == 2 || pos == 5 ? t : b) {}
  double next() {
    const bool fromtop = pos == 1 || pos == 2 || pos == 5;
    if (y < floor || y > top) {
      y = fromtop ? top : bottom;
      n = 0;
    }
    switch (pos) {
    case 2: y = top - n++ * step; break;
    case 4: y = bottom + n++ * step; break;
    case 5: y = top - n * step, n = 1 - n; break;
    case 6: y = bottom + n * step, n = 1 - n; break;
    default: break;
    }
    return y;
  }
};

// A value S written at height Y beside the vertical line at X: right of it, or left of it when
// the text would reach LIMIT.
void besideline(ZGraph *g, double x, double y, double s, double limit, uint64_t c) {
  char f[10];
  int32_t digits = 0, code = 2;
  const int32_t n = zticklabel(f, s, &digits, &code, 0);
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1, dx = a * g->inth / 2;
  if (x + labelwidth(g, f, n) + dx >= limit) label(g, f, n, x - dx, y, 2, c);
  else label(g, f, n, x + dx, y, 1, c);
}

// A label at Y beside a horizontal line: below it in the lower half of the frame and above it
// in the upper half, on the other side when the frame has no room.
double aboveorbelow(const ZGraph *g, double y, double yb, double yt) {
  const double hi = g->inth, ym = g->B + g->H / 2;
  if (y < ym) return y - hi > yb ? y - hi : y + hi / 2;
  return y + hi <= yt ? y + hi / 2 : y - hi;
}

// The crossing of a VREF= line at internal value V with the fitted line: the perpendicular
// line at the crossing, across the frame, and (LABELLED) the value read off there.
void vrefcross(ZProcContext *ctx, ZGraph *g, double v, bool labelled, uint16_t type, Rows &rows) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double xl = g->L - g->hband, xe = g->L + g->W + g->hband, xr = g->L + g->W + g->rightmargin;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->voff;
  double a[16], shown[16];
  int32_t n = 0;
  if (ctx->mode == 1) {
    n = zgprobitcross(ctx, v, a, shown, 16);
    if (n < 0) return;
  } else {
    const double mu = zplmu(ctx), sigma = zplscale(ctx);
    if (zismissing(mu) || zismissing(sigma) || sigma == 0) return;
    const bool lg = ctx->fit->logresp;
    if (!ps->rotate) {
      // V is the reference percent's standardized quantile: the lifetime there.
      const double x = mu + sigma * v;
      a[0] = lg ? x * ZLOG10E : x;
      shown[0] = lg ? std::exp(x) : x;
    } else {
      // V is the lifetime (log10 on a log axis): the percent there.
      const double w = ((lg ? v / ZLOG10E : v) - mu) / sigma, S = survivor(ctx, g, w);
      if (zismissing(S)) return;
      a[0] = w;
      shown[0] = 100 * (1 - S);
    }
    n = 1;
  }
  for (int32_t k = 0; k < n; k++) {
    const double X = rq->hscale * a[k] + rq->hoffset;
    if (X > xe || X < xl) continue;
    vxGfxDraw(0, X, yb, X, yt, type, g->cvref);
    if (labelled) besideline(g, X, rows.next(), shown[k], xr, g->cvref);
  }
}

void vrefdraw(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const uint16_t type = reftype(ps, ZC_PLOT_LVREF);
  refwidth(g, ps);
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1, hi = g->inth;
  const double xl = g->L - g->hband, xe = g->L + g->W + g->hband;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->voff;
  // Labels start at the frame's left side plus half a text height, or end at its right side.
  const double dx = g->th / 2 * a;
  const bool right = ps->vreflabpos == 2;
  const double lx = right ? xe - dx : xl + dx;
  const bool labelled = ps->vreflabels != nullptr;
  const bool cross = ps->vrefx && !ps->nofit;
  Rows rows(ps->hreflabpos, g->B + g->H + g->voff - hi, g->B + hi / 2, hi, g->B);
  bool reported = false;
  for (int32_t i = 0; ps->vrefs && i < ps->nvref; i++) {
    const double v = axisvalue(ctx, g, false, ps->vrefs[i]);
    if (zismissing(v)) continue;
    const double y = rq->vscale * v + rq->voffset;
    if (y > yt || y < yb) {
      if (!reported) vxMessageIssue(325, 244);
      reported = true;
      continue;
    }
    vxGfxDraw(0, xl, y, xe, y, type, g->cvref);
    int32_t len;
    if (const char *t = reftext(ps->vreflabels, i, &len)) label(g, t, len, lx, aboveorbelow(g, y, yb, yt), right ? 2 : 1, g->cvref);
    if (cross) vrefcross(ctx, g, v, labelled, type, rows);
  }
  zglinewidth(g, 1);
}

void hrefdraw(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const uint16_t type = reftype(ps, ZC_PLOT_LHREF);
  zglinewidth(g, 1);
  refwidth(g, ps);
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1, hl = g->inth;
  const double xl = g->L - g->hband, xe = g->L + g->W + g->hband, xr = g->L + g->W + g->rightmargin;
  const double yb = g->B - g->voff, yt = g->B + g->H + g->voff;
  Rows rows(ps->hreflabpos, yt - hl, g->B + hl / 2, hl, g->B);
  const bool cross = ps->hrefx && !ps->nofit;
  const bool lg = ctx->fit->logresp;
  bool reported = false;
  for (int32_t i = 0; ps->hrefs && i < ps->nhref; i++) {
    const double v = axisvalue(ctx, g, true, ps->hrefs[i]);
    if (zismissing(v)) continue;
    const double x = rq->hscale * v + rq->hoffset;
    if (x < xl || x > xr) {
      if (!reported) vxMessageIssue(325, 243);
      reported = true;
      continue;
    }
    vxGfxDraw(0, x, yb, x, yt, type, g->chref);
    int32_t len;
    const char *t = reftext(ps->hreflabels, i, &len);
    if (t) {
      const double y = rows.next(), ax = a * hl / 2;
      if (x + ax + labelwidth(g, t, len) >= g->L + g->W) label(g, t, len, x - ax, y, 2, g->chref);
      else label(g, t, len, x + ax, y, 1, g->chref);
    }
    if (!cross) continue;
    // The fitted line's ordinates at the reference value, with the values shown there.
    double yi[16], shown[16];
    int32_t n = 0;
    if (ctx->mode == 1) {
      n = zgprobithcross(ctx, v, yi, shown, 16);
    } else {
      const double mu = zplmu(ctx), sigma = zplscale(ctx);
      if (zismissing(mu) || zismissing(sigma) || sigma == 0) continue;
      if (!ps->rotate) {
        const double z = ((lg ? v / ZLOG10E : v) - mu) / sigma, S = survivor(ctx, g, z);
        if (zismissing(S)) continue;
        yi[0] = z;
        shown[0] = 100 * (1 - S);
      } else {
        const double yv = sigma * v + mu;
        yi[0] = lg ? ZLOG10E * yv : yv;
        shown[0] = lg ? std::exp(yv) : yv;
      }
      n = 1;
    }
    for (int32_t k = 0; k < n; k++) {
      const double y = rq->vscale * yi[k] + rq->voffset;
      if (y < yb || y > yt) continue;
      vxGfxDraw(0, xl, y, xe, y, type, g->chref);
      if (!t) continue;
      char f[10];
      int32_t digits = 0, code = 2;
      const int32_t fl = zticklabel(f, shown[k], &digits, &code, 0);
      const double dx = a * g->th / 2, ly = aboveorbelow(g, y, yb, yt);
      if (ps->vreflabpos == 2) label(g, f, fl, xe - dx, ly, 2, g->chref);
      else label(g, f, fl, xl + dx, ly, 1, g->chref);
    }
  }
  zglinewidth(g, 1);
}

}  // namespace

void zgreflines(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->nvref > 0) vrefdraw(ctx, g);
  if (ps->nhref > 0) hrefdraw(ctx, g);
}
