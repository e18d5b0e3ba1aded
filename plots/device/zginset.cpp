// zginset: the inset box of a device probability plot, from the INSET statement that follows
// the plot statement (its items, or the default list, as the statistical-graphics inset reads
// them). Each line shows a label at the left margin and its value right-aligned; a header, when
// given, stands above a rule.
//
// Size: m = min(0.25 h, 2.5) up and m a across for text height h and aspect factor a;
// width = widest label + max(m, 0.9 h) a + widest value + 2 m a; height = n h + (n - 1) h / 4
// + 2 m (+ h + 2 m for a header).
// Position: a name places the box inside the frame at its corner or side ("NW" without one;
// "TM", "BM", "RM", "LM" as "N", "S", "E", "W"); POSITION=(x, y) places its reference point
// (REFPOINT=, "BL" by default) at data values (DATA) or at percents of the frame. A box larger
// than the frame is scaled down, text included, until it fits.
#include <algorithm>
#include <cstring>

#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

namespace {

bool named(const char *pos, const char *name) {
  const size_t n = std::strlen(name);
  if (std::memcmp(pos, name, n) != 0) return false;
  for (size_t k = n; k < 8; k++)
    if (pos[k] != ' ' && pos[k] != '\0') return false;
  return true;
}

}  // namespace

void zginset(ZProcContext *ctx, ZStmtNode *st, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!st || !ps->inset) return;
  ZInsetRequest *rq = nullptr;
  if (zsginsetvals(ctx, &rq) != 0 || !rq || rq->nentries == 0) return;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  double h = g->th;
  ZGfxTextBlock tb;
  // Widest label and value at height G->TH.
  double wl = 0, wv = 0, wh = 0;
  for (const ZInsetEntry *e = rq->first; e; e = e->next) {
    zgtextblock(g, &tb, e->label, int32_t(e->labellen), 0, 0, 1, g->ctext);
    wl = std::max(wl, zgtextwidth(&tb));
    zgtextblock(g, &tb, e->value, int32_t(e->valuelen), 0, 0, 1, g->ctext);
    wv = std::max(wv, zgtextwidth(&tb));
  }
  if (rq->headerlen) {
    zgtextblock(g, &tb, rq->header, int32_t(rq->headerlen), 0, 0, 1, g->ctext);
    wh = zgtextwidth(&tb);
  }
  const int32_t n = int32_t(rq->nentries);
  auto sizes = [&](double s, double *w, double *ht, double *m) {
    *m = std::min(0.25 * h * s, 2.5);
    // Between label and value at least one and a half characters.
    *w = std::max(wh * s, (wl + wv) * s + std::max(*m, 0.9 * h * s) * a) + 2 * *m * a;
    *ht = n * h * s + (n - 1) * 0.25 * h * s + 2 * *m + (rq->headerlen ? h * s + 2 * *m : 0);
  };
  double s = 1, w, ht, m;
  sizes(s, &w, &ht, &m);
  // The inset's region: the data area and its offset bands below the censored band,
  // xL .. xR across and yB .. yT up; the gap to its sides the horizontal band (at most 2
  // percent of the region's width), 2 aspect factors across and 2 up when both exceed 5.
  const double xL = g->L - g->hband, xR = g->L + g->W + g->hband;
  const double yB = g->B - g->voff, yT = g->B + g->H + g->voff;
  double gx = std::min(g->hband, 0.02 * (xR - xL)), gy = gx / a;
  if (gx > 5 && gy > 5) gx = 2 * a, gy = 2;
  // Scale down to fit inside the region with its gaps.
  const double fw = (xR - xL - 2 * gx) / w, fh = (yT - yB - 2 * gy) / ht;
  if (fw < 1 || fh < 1) {
    s = std::max(0.2, std::min(fw, fh));
    sizes(s, &w, &ht, &m);
  }
  // The box's left and bottom edges.
  double x = xL + gx, y = yT - gy - ht;
  if (rq->poskind == 2) {
    double px, py;
    if (rq->units == 2) {
      double u, v;
      const int rx = zgaxisunits(ctx, g, true, rq->x, &u), ry = zgaxisunits(ctx, g, false, rq->y, &v);
      if (rx) {
        vxMessageIssue(325, rx == 1 ? 210 : 211);
        return;
      }
      if (ry) {
        vxMessageIssue(325, ry == 1 ? 213 : 214);
        return;
      }
      px = ps->req->hscale * u + ps->req->hoffset;
      py = ps->req->vscale * v + ps->req->voffset;
      constexpr double eps = 1.110223024625157e-13;
      if (!(px > xL + eps && px < g->L + g->W + g->rightmargin - eps)) {
        vxMessageIssue(325, 212);
        return;
      }
      if (!(py > yB + eps && py < yT - eps)) {
        vxMessageIssue(325, 215);
        return;
      }
    } else {
      if (!(rq->x > 0 && rq->x < 100)) {
        vxMessageIssue(325, 216);
        return;
      }
      if (!(rq->y > 0 && rq->y < 100)) {
        vxMessageIssue(325, 217);
        return;
      }
      px = xL + (xR - xL) * rq->x / 100;
      py = yB + (yT - yB) * rq->y / 100;
    }
    const bool right = named(rq->refpoint, "TR") || named(rq->refpoint, "BR");
    const bool top = named(rq->refpoint, "TR") || named(rq->refpoint, "TL");
    x = right ? px - w : px;
    y = top ? py - ht : py;
  } else if (rq->poskind == 1) {
    const char *p = rq->position;
    // N, S centre the box across the data area at the top or bottom gap up (2 when above 5);
    // W, E centre it up the data area at the left or right gap across.
    const double cx = g->L + (g->W - w) / 2, cy = g->B + (g->H - ht) / 2;
    const double left = xL + gx, rightx = xR - gx - w;
    const double bottom = yB + gy, topy = yT - gy - ht;
    if (named(p, "NW")) x = left, y = topy;
    else if (named(p, "NE")) x = rightx, y = topy;
    else if (named(p, "SW")) x = left, y = bottom;
    else if (named(p, "SE")) x = rightx, y = bottom;
    else if (named(p, "N") || named(p, "TM")) x = cx, y = topy;
    else if (named(p, "S") || named(p, "BM")) x = cx, y = bottom;
    else if (named(p, "E") || named(p, "RM")) x = rightx, y = cy;
    else if (named(p, "W") || named(p, "LM")) x = left, y = cy;
    else {
      int32_t len = 8;
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\0')) len--;
      vxMessageIssue(325, 218, len, p);
      return;
    }
  }
  // Box, header and lines.
  vxGfxCall39(0, x, y, x + w, y + ht, "SOLID   ", vxGfxColorIndex(0, "WHITE           "), 3, g->caxis, 1, 1);
  vxGfxCall39(0, x, y, x + w, y + ht, "EMPTY   ", g->caxis, 3, g->caxis, 1, 1);
  const double th = h * s;
  double line = y + ht - m;
  if (rq->headerlen) {
    zgtextblock(g, &tb, rq->header, int32_t(rq->headerlen), x + m * a, line - 0.8 * th, 1, g->ctext);
    tb.height = float(th);
    vxGfxTextPut(0, &tb);
    line -= th + m;
    vxGfxDraw(0, x, line, x + w, line, 1, g->caxis);
    line -= m;
  }
  for (const ZInsetEntry *e = rq->first; e; e = e->next) {
    const double base = line - 0.8 * th;
    zgtextblock(g, &tb, e->label, int32_t(e->labellen), x + m * a, base, 1, g->ctext);
    tb.height = float(th);
    vxGfxTextPut(0, &tb);
    zgtextblock(g, &tb, e->value, int32_t(e->valuelen), x + w - m * a, base, 2, g->ctext);
    tb.height = float(th);
    vxGfxTextPut(0, &tb);
    line -= th * 1.25;
  }
}
