// Pieces shared by the device-graphics steps: text blocks, colour names, the point of a
// (lifetime, quantile) pair and the standardized quantile.
#include <cmath>
#include <cstring>

#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "host/zfield.h"
#include "host/zstmt.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"
#include "zgnames.h"

void zgtextblock(const ZGraph *g, ZGfxTextBlock *tb, const char *text, int32_t len, double x,
                 double y, uint32_t align, uint64_t colour) {
  std::memset(tb, 0, sizeof *tb);
  std::memcpy(tb->font, g->font, 8);
  tb->height = float(g->th);
  tb->x = float(x);
  tb->y = float(y);
  tb->align = align;
  tb->colour = colour;
  tb->textlen = uint16_t(len > 0 ? (len > 65535 ? 65535 : len) : 0);
  tb->text = text;
}

double zgtextwidth(ZGfxTextBlock *tb) {
  const float x = tb->x, y = tb->y;
  tb->x = tb->y = 0;
  vxGfxTextMeasure(0, tb);
  tb->x = x;
  tb->y = y;
  return tb->width;
}

double zgsnap(const ZGraph *g, double v, int axis) {
  return g->hwtext ? vxGfxCoordSnap(0, v, axis, 0) : v;
}

namespace {

// The bytes of the character that TEXT (N bytes) begins with: the shortest cut after it that
// falls between two characters (one byte of a text that is no UTF-8).
int32_t charbytes(const char *text, int32_t n) {
  int32_t k = 1;
  while (k < n && k < 4 && int32_t(zutf8cut(text, uint64_t(n), uint64_t(k))) != k) ++k;
  return k;
}

}  // namespace

int32_t zgtextchars(const char *text, int32_t n) {
  int32_t m = 0;
  for (int32_t i = 0; i < n; i += charbytes(text + i, n - i)) ++m;
  return m;
}

void zgtextstack(const ZGraph *g, ZGfxTextBlock *tb, double y, bool unsnapped) {
  const char *text = tb->text;
  const int32_t n = tb->textlen, m = zgtextchars(text, n);
  for (int32_t i = 0, j = 0; i < n; i += tb->textlen, ++j) {
    tb->textlen = uint16_t(charbytes(text + i, n - i));  // a character, not a byte of one
    if (text[i] == ' ') continue;
    tb->text = text + i;
    const double yi = y + (m - 1 - j) * double(tb->height);
    tb->y = float(unsnapped ? yi : zgsnap(g, yi, 2));
    vxGfxTextPut(0, tb);
  }
  tb->text = text;
  tb->textlen = uint16_t(n);
}

void zgcolourname(const char *name, int64_t len, char *f) {
  std::memset(f, ' ', 16);
  if (!name || len <= 0) return;
  if (len <= 16) std::memcpy(f, name, size_t(len));
  else vxGfxCall229(name, len, f);
}

uint64_t zgcolour(const char *name, int64_t len) {
  char f[16];
  zgcolourname(name, len, f);
  return vxGfxColorIndex(0, f);
}

ZGMaps zgmaps(ZProcContext *ctx) {
  const ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  return ZGMaps{rq->hscale, rq->hoffset, rq->vscale, rq->voffset, ps->rotate != 0};
}

void zgpoint(ZProcContext *ctx, double t, double q, double *x, double *y) { zgmaps(ctx).point(t, q, x, y); }

double zgquant(ZProcContext *ctx, ZGraph *g, double p) {
  return zplquant(ctx, p, g->prepared ? g->cst : nullptr);
}

const char *zgopttext(const ZStmtNode *st, ZSlotNo k, int32_t *n) {
  const ZStmtSlot *s = zplslot(st, k);
  const auto *t = s ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
  *n = t ? t->len : 0;
  return t && t->len > 0 ? t->text : nullptr;
}

int zgaxisunits(ZProcContext *ctx, ZGraph *g, bool horiz, double v, double *u) {
  ZPlotSettings *ps = zplotset(ctx);
  *u = ZMISSING;
  // PROBIT: both axes carry values (the dose in log10 units on a log axis).
  if (horiz != bool(ps->rotate) || ctx->mode == 1) {
    const bool lg = horiz ? ps->hlog : ps->vlog;
    if (!lg) {
      *u = v;
      return 0;
    }
    if (!(v > ZEPS)) return 1;
    *u = std::log10(v);
    return 0;
  }
  if (!(v > 0 && v < 100)) return 2;
  *u = zgquant(ctx, g, v / 100);
  return zismissing(*u) ? 2 : 0;
}

// The line type and width of the fitted curve: LFIT= (clamped to 1 .. 46; without it the line
// solid and its limits dashed), WFIT= (truncated; 1 without it).
void zgfitstyle(ZPlotSettings *ps, uint16_t *type, uint16_t *limtype, int32_t *width) {
  *type = 1;
  *limtype = 3;
  *width = 1;
  if (const ZStmtSlot *s = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_LFIT) : nullptr) {
    double v = s->value.num;
    v = v < 1 ? 1 : v > 46 ? 46 : v;
    *type = *limtype = uint16_t(v);
  }
  if (const ZStmtSlot *s = ps->stmt ? zplslot(ps->stmt, ZC_PLOT_WFIT) : nullptr)
    if (s->value.num >= 1 && s->value.num < 1e4) *width = int32_t(s->value.num);
}

void zglinewidth(ZGraph *g, int32_t width) {
  if (!g->block || !g->block->state) return;
  ZGfxStateRecord *st = g->block->state;
  st->width = width;
  if (st->lineattr) st->lineattr->width = int16_t(width > 32767 ? 32767 : width);
}
