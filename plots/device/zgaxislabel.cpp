// zghaxislabel, zgvaxislabel: the axis labels, centred below the horizontal axis and beside
// the vertical one (turned by 90 degrees). The lifetime axis carries the response variable's
// label (its name without one), the probability axis VAXISLABEL= or "Percent". A label wider
// than its span falls back to the variable's name, and is then scaled down to fit.
#include <cstring>

#include "design/zlevreq.h"
#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

int32_t trimmed(const char *s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

// The text of the lifetime axis (LONG: the label, else the name) into OUT (room for 256).
int32_t lifetext(ZProcContext *ctx, bool label, char *out) {
  const int r = ctx->offset ? 1 : 0;
  const ZVarDesc *d = ctx->respvars ? ctx->respvars[r].desc : nullptr;
  if (!d) return 0;
  int32_t n = 0;
  if (label && d->label && d->labellen > 0) {
    n = trimmed(d->label, d->labellen);
    if (n > 256) n = 256;
    std::memcpy(out, d->label, size_t(n));
  }
  if (n == 0 && d->name) {
    n = trimmed(d->name, d->namelen);
    if (n > 256) n = 256;
    std::memcpy(out, d->name, size_t(n));
  }
  return n;
}

// The text of the probability axis into OUT (room for 256).
int32_t pcttext(ZProcContext *ctx, char *out) {
  ZPlotSettings *ps = zplotset(ctx);
  int32_t n;
  if (const char *t = zgopttext(ps->stmt, 30, &n)) {
    if (n > 40) n = 40;
    std::memcpy(out, t, size_t(n));
    return n;
  }
  n = vxMessageTextFill(out, 40, 0, 181);
  return n > 0 ? trimmed(out, n) : 0;
}

// The text for the horizontal (HORIZ) or vertical axis label.
int32_t axistext(ZProcContext *ctx, bool horiz, bool label, char *out) {
  ZPlotSettings *ps = zplotset(ctx);
  return horiz != bool(ps->rotate) ? lifetext(ctx, label, out) : pcttext(ctx, out);
}

}  // namespace

void zghaxislabel(ZProcContext *ctx, ZGraph *g) {
  char text[256];
  int32_t n = axistext(ctx, true, true, text);
  if (n <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, text, n, 0, 0, 1, g->ctext);
  const double span = g->W + g->hband;
  double w = zgtextwidth(&tb);
  if (w > span) {
    n = axistext(ctx, true, false, text);
    tb.textlen = uint16_t(n);
    w = zgtextwidth(&tb);
  }
  if (w > span) {
    tb.height = float(tb.height * span / w);
    w = zgtextwidth(&tb);
  }
  tb.x = float(g->L + (g->W - w) / 2);
  tb.y = float(g->B - g->voff - g->gap - g->th);
  vxGfxTextPut(0, &tb);
}

void zgvaxislabel(ZProcContext *ctx, ZGraph *g) {
  char text[256];
  int32_t n = axistext(ctx, false, true, text);
  if (n <= 0) return;
  ZGfxRotation rot{90.0, 0.0};
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, text, n, 0, 0, 1, g->ctext);
  tb.rotation = &rot;
  // Turned text: its extent up is its length in vertical units.
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  double len = zgtextwidth(&tb) / a;
  if (len > 0.92 * g->H) {
    n = axistext(ctx, false, false, text);
    tb.textlen = uint16_t(n);
    len = zgtextwidth(&tb) / a;
  }
  if (len > 0.92 * g->H) {
    tb.height = float(tb.height * 0.92 * g->H / len);
    len = zgtextwidth(&tb) / a;
  }
  // The baseline runs up the left band; the text starts at its bottom.
  tb.x = float(g->L - g->hband - g->gap * a);
  tb.y = float(g->B + (g->H - len) / 2);
  vxGfxTextPut(0, &tb);
}
