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

// PROBIT: the dose variable's label (LABEL; its name without one) or name into OUT.
int32_t dosetext(ZProcContext *ctx, bool label, char *out) {
  ZPlotSettings *ps = zplotset(ctx);
  const char *nm = nullptr, *lb = nullptr;
  int32_t nl = 0, ll = 0;
  if (ps->dosedesc == reinterpret_cast<ZVarDesc *>(&ps->dosedef)) {
    nm = ps->dosedef.name, nl = int32_t(ps->dosedef.namelen);
    lb = ps->dosedef.label, ll = int32_t(ps->dosedef.labellen);
  } else if (ps->dosedesc) {
    nm = ps->dosedesc->name, nl = int32_t(ps->dosedesc->namelen);
    lb = ps->dosedesc->label, ll = int32_t(ps->dosedesc->labellen);
  }
  int32_t n = label && lb ? trimmed(lb, ll) : 0;
  const char *s = lb;
  if (n == 0) {
    s = nm;
    n = nm ? trimmed(nm, nl) : 0;
  }
  if (n > 256) n = 256;
  if (n > 0) std::memcpy(out, s, size_t(n));
  return n;
}

// PROBIT: the dose across and the probability ("Probability") or linear predictor ("Linear
// Predictor") up; the inverse-predicted plot has them the other way round.
int32_t probittext(ZProcContext *ctx, bool horiz, bool label, char *out) {
  ZPlotSettings *ps = zplotset(ctx);
  const bool ipp = ps->kind == ZPLOT_IPP;
  if (horiz != ipp) return dosetext(ctx, label, out);
  const bool lpred = ps->kind == ZPLOT_LPRED;
  const int32_t n = vxMessageTextFill(out, 40, 0, lpred ? 367 : 366);
  return n > 0 ? trimmed(out, n) : 0;
}

// The text for the horizontal (HORIZ) or vertical axis label.
int32_t axistext(ZProcContext *ctx, bool horiz, bool label, char *out) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ctx->mode == 1) return probittext(ctx, horiz, label, out);
  return horiz != bool(ps->rotate) ? lifetext(ctx, label, out) : pcttext(ctx, out);
}

// An axis label too long for its span: the variable's name instead, into TEXT (which holds the
// label's N characters), noted once per graph (325/182) when it differs. Returns its length.
int32_t replace(ZProcContext *ctx, ZGraph *g, bool horiz, char *text, int32_t n) {
  char name[256];
  const int32_t m = axistext(ctx, horiz, false, name);
  if (!g->longlabel && (m != n || std::memcmp(name, text, size_t(n)) != 0)) {
    vxMessageIssue(325, 182, int(n), text, int(m), name);
    g->longlabel = true;
  }
  if (m > 0) std::memcpy(text, name, size_t(m));
  return m;
}

}  // namespace

void zghaxislabel(ZProcContext *ctx, ZGraph *g) {
  char text[256];
  int32_t n = axistext(ctx, true, true, text);
  if (n <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, text, n, 0, 0, 1, g->ctext);
  const double span = g->rightmargin + g->W + g->hband;
  double w = zgtextwidth(&tb);
  if (w > span) {
    n = replace(ctx, g, true, text, n);
    tb.textlen = uint16_t(n);
    w = zgtextwidth(&tb);
  }
  if (w > span) {
    tb.height = float(tb.height * span / w);
    w = zgtextwidth(&tb);
  }
  // Centred on the frame; below the tick labels by the label gap.
  tb.x = float(g->L - g->hband + (span - w) / 2);
  tb.y = float(g->B - g->voff - g->ticklabgapy - g->tickbandy - g->th - g->labelgapy - g->th);
  vxGfxTextPut(0, &tb);
}

void zgvaxislabel(ZProcContext *ctx, ZGraph *g) {
  char text[256];
  int32_t n = axistext(ctx, false, true, text);
  if (n <= 0) return;
  const ZPlotSettings *ps = zplotset(ctx);
  // Stacked, one character under the other, with a blank text font or TURNVLABELS; otherwise
  // turned by 90 degrees.
  const bool stacked = g->blankfont || ps->turnvlabels;
  ZGfxRotation rot{90.0, 0.0};
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, text, n, 0, 0, 1, g->ctext);
  if (!stacked) tb.rotation = &rot;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  // The available height A: the frame's height, over every row of tiles.
  const int rows = ps->rows > 1 ? ps->rows : 1;
  const double avail = (g->voff + g->topband + g->H) * rows + (rows - 1) * g->tilegapy;
  // The label's length up: stacked, a text height a character; turned, its measured extent
  // (in vertical units).
  auto length = [&] { return stacked ? tb.textlen * double(tb.height) : zgtextwidth(&tb) / a; };
  const double most = (stacked ? 0.96 : 0.92) * avail;
  double len = length();
  if (len > most) {
    n = replace(ctx, g, false, text, n);
    tb.textlen = uint16_t(n);
    len = length();
  }
  if (len > most) {
    tb.height = float(tb.height * most / len);
    len = length();
  }
  // Centred on the frame's side; the turned baseline runs up the label band's inner edge, the
  // stacked characters stand at the outer gap (both moved with the data area by SQUARE).
  const double y = g->B - g->voff + (avail - len) / 2;
  if (!stacked) {
    tb.x = float(g->rect[0] + g->outerx + g->labelband + g->sqx);
    tb.y = float(y);
    vxGfxTextPut(0, &tb);
    return;
  }
  const int32_t count = tb.textlen;
  tb.x = float(g->rect[0] + g->outerx + g->sqx);
  tb.textlen = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] == ' ') continue;
    tb.text = text + i;
    tb.y = float(y + (count - 1 - i) * double(tb.height));
    vxGfxTextPut(0, &tb);
  }
}
