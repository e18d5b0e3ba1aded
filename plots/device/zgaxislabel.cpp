// zghaxislabel, zgvaxislabel: the axis labels, centred below the horizontal axis and beside
// the vertical one (stacked or turned by 90 degrees).
//
// Survival plots: the lifetime axis carries the response variable's label; without one, across
// it names the distribution and the variable (325/184, or 325/183 with both variables of an
// interval response), and turned (ROTATE) the variable's name (the second variable's for an
// interval response). The probability axis carries VAXISLABEL= or "Percent" (0/181). PROBIT
// plots: the dose axis the dose variable's label (its name without one), the other axis
// VAXISLABEL= or the plotted quantity: "Probability" (0/366), "Linear Predictor" (0/367),
// "Cumulative Probability" (0/368).
//
// A variable's label (or VAXISLABEL=) too long for its axis falls back to the variable's name
// (to "Percent"), noted once per plot statement (325/182); a text still too long is set smaller.
#include <cstring>

#include "design/zlevreq.h"
#include "host/zfield.h"
#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

int32_t trimmed(const char *s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

// The text of an axis label, and what stands in for it when it is too long.
struct AxisText {
  char text[288];
  int32_t len = 0;
  char fallback[256];
  int32_t fallbacklen = -1;   // -1: none (a catalogued text is only set smaller)
};

int32_t copy(char *out, int32_t room, const char *s, int32_t n) {
  if (n > room)
    n = int32_t(zutf8cut(s, uint64_t(n), uint64_t(room > 0 ? room : 0)));  // between characters
  if (n > 0) std::memcpy(out, s, size_t(n));
  return n > 0 ? n : 0;
}

// A catalogued text (set 0 labels, set 325 messages with their arguments) into OUT (ROOM).
template <class... A>
int32_t catalogued(char *out, int32_t room, int set, int number, A... args) {
  const int32_t n = vxMessageTextFill(out, room, set, number, args...);
  return n > 0 ? trimmed(out, n) : 0;
}

// Response variable K (0 the response, 1 the second variable of an interval response).
const ZVarDesc *respvar(ZProcContext *ctx, int k) {
  const int r = (ctx->offset ? 1 : 0) + k;
  return ctx->respvars ? ctx->respvars[r].desc : nullptr;
}

int32_t varname(const ZVarDesc *d, char *out, int32_t room) {
  return d && d->name ? copy(out, room, d->name, trimmed(d->name, int32_t(d->namelen))) : 0;
}
int32_t varlabel(const ZVarDesc *d, char *out, int32_t room) {
  return d && d->label ? copy(out, room, d->label, trimmed(d->label, int32_t(d->labellen))) : 0;
}

// A variable's label, falling back to its name (also when it has no label).
void fromvar(AxisText &t, const char *name, int32_t namelen, const char *label, int32_t labellen) {
  t.fallbacklen = copy(t.fallback, 256, name, namelen);
  t.len = copy(t.text, 256, label, labellen);
  if (t.len == 0) {
    t.len = copy(t.text, 256, name, namelen);
    t.fallbacklen = -1;
  }
}

void fromdesc(AxisText &t, const ZVarDesc *d) {
  if (!d) return;
  fromvar(t, d->name, trimmed(d->name, int32_t(d->namelen)), d->label,
          d->label ? trimmed(d->label, int32_t(d->labellen)) : 0);
}

// PROBIT: the dose variable.
void dose(ZProcContext *ctx, AxisText &t) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->dosedesc == reinterpret_cast<ZVarDesc *>(&ps->dosedef)) {
    const ZVarDef &d = ps->dosedef;
    fromvar(t, d.name, d.name ? trimmed(d.name, int32_t(d.namelen)) : 0, d.label,
            d.label ? trimmed(d.label, int32_t(d.labellen)) : 0);
  } else {
    fromdesc(t, ps->dosedesc);
  }
}

// VAXISLABEL= (at most 40 characters), falling back to "Percent"; false without it.
bool vaxislabel(ZProcContext *ctx, AxisText &t) {
  int32_t n;
  const char *s = zgopttext(zplotset(ctx)->stmt, ZC_PLOT_VAXISLABEL, &n);
  if (!s) return false;
  t.len = copy(t.text, 40, s, n);
  t.fallbacklen = catalogued(t.fallback, 40, 0, 181);
  return true;
}

// The plotted quantity of a PROBIT plot's probability axis.
int32_t quantity(ZProcContext *ctx, char *out) {
  const int32_t kind = zplotset(ctx)->kind;
  return catalogued(out, 40, 0, kind == ZPLOT_LPRED ? 367 : kind == ZPLOT_CDF ? 368 : 366);
}

void horizontal(ZProcContext *ctx, AxisText &t) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ctx->mode == 1) {
    if (ps->kind == ZPLOT_IPP) t.len = quantity(ctx, t.text);
    else dose(ctx, t);
    return;
  }
  if (ps->rotate) {
    if (!vaxislabel(ctx, t)) t.len = catalogued(t.text, 40, 0, 181);
    return;
  }
  // The response's label; without one the distribution and the variable (both variables of an
  // interval response).
  const ZVarDesc *d = respvar(ctx, 0);
  char lb[256];
  if (const int32_t n = varlabel(d, lb, 256)) {
    t.len = copy(t.text, 256, lb, n);
    t.fallbacklen = varname(d, t.fallback, 256);
    return;
  }
  char name[256], second[256];
  const int32_t dn = trimmed(ctx->dist.name, 12), nn = varname(d, name, 256);
  if (ctx->fit && ctx->fit->resptype == ZRESP_INTERVAL) {
    const int32_t sn = varname(respvar(ctx, 1), second, 256);
    t.len = catalogued(t.text, 276, 325, 183, int(dn), ctx->dist.name, int(nn), name, int(sn), second);
  } else {
    t.len = catalogued(t.text, 276, 325, 184, int(dn), ctx->dist.name, int(nn), name);
  }
}

void vertical(ZProcContext *ctx, AxisText &t) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->rotate && ctx->mode == 0) {
    // The lifetime turned up: the response's label (the second variable's for an interval).
    fromdesc(t, respvar(ctx, ctx->fit && ctx->fit->resptype == ZRESP_INTERVAL ? 1 : 0));
    return;
  }
  if (vaxislabel(ctx, t)) {
    t.fallbacklen = -1;   // without ROTATE a long VAXISLABEL= is only set smaller
    return;
  }
  if (ctx->mode == 0) t.len = catalogued(t.text, 40, 0, 181);
  else if (ps->kind == ZPLOT_IPP) dose(ctx, t);
  else t.len = quantity(ctx, t.text);
  t.fallbacklen = -1;
}

// The label's text replaced by its fallback, noted once per plot statement.
void fallback(ZProcContext *ctx, AxisText &t) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps->longlabel) {
    vxMessageIssue(325, 182, int(t.len), t.text, int(t.fallbacklen), t.fallback);
    ps->longlabel = 1;
  }
  t.len = copy(t.text, 256, t.fallback, t.fallbacklen);
  t.fallbacklen = -1;
}

}  // namespace

void zghaxislabel(ZProcContext *ctx, ZGraph *g) {
  AxisText t;
  horizontal(ctx, t);
  if (t.len <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t.text, t.len, 0, 0, 1, g->ctext);
  const double span = g->rightmargin + g->W + g->hband;
  double w = zgtextwidth(&tb);
  if (w > span && t.fallbacklen > 0) {
    fallback(ctx, t);
    tb.textlen = uint16_t(t.len);
    w = zgtextwidth(&tb);
  }
  if (w > span) {
    tb.height = float(tb.height * span / w);
    w = zgtextwidth(&tb);
  }
  // Centred on the frame; below the tick labels by the label gap.
  tb.x = float(zgsnap(g, g->L - g->hband + (span - w) / 2, 1));
  tb.y = float(
      zgsnap(g, g->B - g->voff - g->ticklabgapy - g->tickbandy - g->th - g->labelgapy - g->th, 2));
  vxGfxTextPut(0, &tb);
}

void zgvaxislabel(ZProcContext *ctx, ZGraph *g) {
  AxisText t;
  vertical(ctx, t);
  if (t.len <= 0) return;
  const ZPlotSettings *ps = zplotset(ctx);
  // Stacked, one character under the other, with a blank text font or TURNVLABELS; otherwise
  // turned by 90 degrees.
  const bool stacked = g->blankfont || ps->turnvlabels;
  ZGfxRotation rot{90.0, 0.0};
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t.text, t.len, 0, 0, 1, g->ctext);
  if (!stacked) tb.rotation = &rot;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  // The available height A: the frame's height, over every row of tiles.
  const int rows = ps->rows > 1 ? ps->rows : 1;
  const double avail = (g->voff + g->topband + g->H) * rows + (rows - 1) * g->tilegapy;
  // The label's length up: stacked, a text height a character; turned, its measured extent
  // (in vertical units).
  auto length = [&] {
    return stacked ? zgtextchars(tb.text, tb.textlen) * double(tb.height) : zgtextwidth(&tb) / a;
  };
  const double most = (stacked ? 0.96 : 0.92) * avail;
  double len = length();
  if (len > most && t.fallbacklen > 0) {
    fallback(ctx, t);
    tb.textlen = uint16_t(t.len);
    len = length();
  }
  bool scaled = false;
  if (len > most) {
    tb.height = float(tb.height * most / len);
    len = length();
    scaled = true;
  }
  // Centred on the frame's side; the turned baseline runs up the label band's inner edge, the
  // stacked characters stand at the outer gap (both moved with the data area by SQUARE).
  const double y = zgsnap(g, g->B - g->voff + (avail - len) / 2, 2);
  if (!stacked) {
    tb.x = float(g->rect[0] + g->outerx + g->labelband + g->sqx);
    tb.y = float(y);
    vxGfxTextPut(0, &tb);
    return;
  }
  tb.x = float(g->rect[0] + g->outerx + g->sqx);
  zgtextstack(g, &tb, y, scaled);
}
