// zginsetprep, zginsetplace, zginsetdraw: the inset of a device probability plot, from the
// INSET statement that follows the plot statement: a box of (label, value) lines, with an
// optional header, placed at a corner or side of the frame or at a given point.
//
// Prep: the items of the statement (or the default list of the procedure and fit), their labels
// (a text given after the item, else the catalogued one) and values (the distribution by its
// 12-character name, PROBIT's too); the inset's font, text
// height (HEIGHT=, else the device's default height, else a cell) and colours (CFRAME=, CTEXT=,
// CFILL=, CFILLH=, CHEADER=). With margin up n = min(h/4, 2.5) and across m = n/a for text
// height h and aspect factor a, the box's content is as wide as the header or as label, m and
// value together, and lines x h + (lines - 1) gaps + 2n high, plus h + 2n for a header.
// Place: a compass name puts the box inside the frame (the data area and its offset bands)
// against that corner or side; POSITION=(x, y) puts its reference point (REFPOINT=, "BL" by
// default) at data values (DATA) or at percents of the frame. A box that passes a side of the
// frame shrinks, text included, by the factor that brings it back inside while its anchor
// stays. Draw: unless NOFRAME the box is filled (CFILL=; "BLANK" erases what lies under it)
// and outlined (CFRAME=, else the axis colour), the header band outlined or filled (CFILLH=);
// then the header and the lines, labels at the left margin and values right-aligned. The
// margin positions "TM" and "BM" set the lines side by side in a band along the top or bottom
// of the frame; "RM" and "LM" stand as "E" and "W" do, without shrinking.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "output/zfitcurve.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

constexpr double kEps = ZEPS1E3;

// Labels of the survival and the PROBIT items 0-11. (The observations read and the sum of
// weights are labelled as in the statistical-graphics inset.)
const int kLabel[12] = {817, 232, 222, 233, 234, 235, 236, 227, 228, 36, 37, 237};
const int kProbitLabel[12] = {817, 818, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231};

bool named(const char *pos, const char *name) {
  const size_t n = std::strlen(name);
  if (std::memcmp(pos, name, n) != 0) return false;
  for (size_t k = n; k < 8; k++)
    if (pos[k] != ' ' && pos[k] != '\0') return false;
  return true;
}

// The colour name "BLANK" (in any case) in a 16-byte field.
bool blankfill(const char *name16) {
  static const char kBlank[] = "BLANK";
  for (int k = 0; k < 5; k++)
    if (std::toupper(static_cast<unsigned char>(name16[k])) != kBlank[k]) return false;
  for (int k = 5; k < 16; k++)
    if (name16[k] != ' ' && name16[k] != '\0') return false;
  return true;
}

bool margin(const char *pos) { return named(pos, "TM") || named(pos, "BM") || named(pos, "RM") || named(pos, "LM"); }

int32_t trimmed(const char *s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

// Text of the INSET statement's slot K, at most ROOM characters blank-padded into OUT; its
// length (0 without it).
int32_t slottext(const ZStmtNode *st, ZSlotNo k, char *out, int room) {
  std::memset(out, ' ', size_t(room));
  int32_t n = 0;
  const char *t = st ? zgopttext(st, k, &n) : nullptr;
  if (!t) return 0;
  n = std::min(n, room);
  std::memcpy(out, t, size_t(n));
  return n;
}

// A colour option of the INSET statement into its 16-byte name; false without it.
bool colour(const ZStmtNode *st, ZSlotNo k, char *out16) {
  int32_t n = 0;
  const char *t = st ? zgopttext(st, k, &n) : nullptr;
  if (!t) return false;
  zgcolourname(t, n, out16);
  return true;
}

uint64_t index16(const char *name16) { return vxGfxColorIndex(0, name16); }

// The default items: the counts that apply, the confidence, the distribution and its
// parameters (survival) or the natural rate (PROBIT); 300 ends the list.
int32_t defaultitems(ZProcContext *ctx, double *list) {
  const ZFitState *fs = ctx->fit;
  const ZPlotSettings *ps = zplotset(ctx);
  int32_t n = 0;
  if (ctx->mode == 1) {
    int rk = 0;
    zprobitrate(fs, &rk);
    const bool ordinal = fs->resptype == ZRESP_ORDINAL;
    list[n++] = 0;
    if (fs->resptype == ZRESP_EVENTS) {
      list[n++] = 3;
      list[n++] = 4;
    }
    if (!ps->noconf && !ps->nofit && !ordinal) list[n++] = 7;
    if (!ps->nofit) {
      list[n++] = 8;
      if (rk == 2) list[n++] = 10;
      else if (rk == 1) list[n++] = 9;
    }
    if (ordinal) list[n++] = 11;
  } else {
    list[n++] = 1;
    if (fs->nright > 0) list[n++] = 3;
    if (fs->nleft > 0) list[n++] = 4;
    if (fs->ninterval > 0) list[n++] = 5;
    if (!ps->noconf && !ps->nofit) list[n++] = 7;
    if (!ps->nofit) {
      list[n++] = 8;
      const bool lg = fs->logresp, intonly = fs->neffects <= 1 && fs->hasint && !fs->noint;
      switch (ctx->dist.family) {
      case ZFAM_EV:
      case ZFAM_EXP:
        if (!lg || intonly) list[n++] = 9;
        if (ctx->dist.family == ZFAM_EV && lg) list[n++] = 10;
        if (!lg && intonly) list[n++] = 11;
        break;
      case ZFAM_GAMMA:
        list[n++] = 9;
        list[n++] = 10;
        if (intonly) list[n++] = 11;
        break;
      default:
        list[n++] = 9;
        if (intonly) list[n++] = 11;
      }
    }
  }
  list[n++] = 300;
  return n;
}

ZGInset *inset(ZGraph *g) { return g->inset && g->inset->drawn ? g->inset : nullptr; }

// A text block at the inset's font and height.
void block(const ZGraph *g, const ZGInset *in, ZGfxTextBlock *tb, const char *t, int32_t n, double x,
           double y, uint32_t align, uint64_t c) {
  zgtextblock(g, tb, t, n, x, y, align, c);
  std::memcpy(tb->font, in->font[0] == ' ' || in->font[0] == 0 ? g->font : in->font, 8);
  tb->height = float(in->th);
}

double width(const ZGraph *g, const ZGInset *in, const char *t, int32_t n) {
  if (n <= 0) return 0;
  ZGfxTextBlock tb;
  block(g, in, &tb, t, n, 0, 0, 1, 0);
  return zgtextwidth(&tb);
}

// Widths of the labels, values and header, and the box's content size at the inset's text
// height and margins.
void measure(const ZGraph *g, ZGInset *in) {
  in->wlabel = in->wvalue = 0;
  for (const ZInsetEntry *l = in->first; l; l = l->next) {
    in->wlabel = std::max(in->wlabel, width(g, in, l->label, int32_t(l->labellen)));
    in->wvalue = std::max(in->wvalue, width(g, in, l->value, int32_t(l->valuelen)));
  }
  in->wheader = in->headerlen ? width(g, in, in->header, in->headerlen) : 0;
  const double lines = in->wvalue > 0 ? in->wlabel + in->macross + in->wvalue : in->wlabel;
  in->width = std::max(in->wheader, lines);
  in->height = in->nlines * in->th + (in->nlines - 1) * in->gap + 2 * in->mup;
  if (in->headerlen) in->height += in->hwtext ? 2 * in->th : in->th + 2 * in->mup;
}

// The header band's height.
double headerheight(const ZGInset *in) {
  if (!in->headerlen) return 0;
  return in->hwtext ? 2 * in->hwline : in->th + 2 * in->mup;
}

double snap(double v, int axis, int flag) { return vxGfxCoordSnap(0, v, axis, flag); }

}  // namespace

int zginsetprep(ZProcContext *ctx, ZStmtNode *plot, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  g->inset = nullptr;
  const ZStmtNode *st = plot ? plot->next : nullptr;
  if (!st || std::memcmp(st->name, "INS", 3) != 0) return 0;
  // 1. The block and its defaults.
  auto *in = static_cast<ZGInset *>(zgpoolalloc(pool, sizeof(ZGInset)));
  if (!in) {   // a plot without the inset it asks for is not drawn: the step ends
    zmemfail(sizeof(ZGInset));
  }
  std::memset(in, 0, sizeof *in);
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  const ZGfxOptions *opt = g->block ? g->block->options : nullptr;
  in->drawn = 1;
  in->th = g->dev.cellheight;
  for (char *c : {in->fill, in->frame, in->text, in->htext, in->hfill}) std::memset(c, ' ', 16);
  std::memcpy(in->frame, g->caxisname, 16);
  // 3. Height.
  if (const ZStmtSlot *h = zplslot(st, ZC_INSET_HEIGHT)) {
    in->th = h->value.num;
    in->heightgiven = 1;
  } else if (opt && opt->height > 0) {
    in->th = vxGfxCoordQuery(0, opt->heightunit, 2, opt->height);
    in->heightgiven = 1;
  }
  // 6. Frame and position.
  in->noframe = zplsw(st, ZC_INSET_NOFRAME);
  zplinsetpos(st, &in->pos);
  // 4. Font: FONT=, else the plot's, else the device's default; else blank in a margin position
  // and the text font elsewhere. A blank font (or "NONE") is the device's hardware text where
  // the device allows it in an inset.
  if (slottext(st, ZC_INSET_FONT, in->font, 8) == 0) {
    if (!zgblank(ps->font, 8))
      std::memcpy(in->font, ps->font, 8);
    else if (opt && !zgblank(opt->font, 8))
      std::memcpy(in->font, opt->font, 8);
    else if (!margin(in->pos.position)) std::memcpy(in->font, g->textfont, 8);
  }
  vxTextUpcase(in->font, 8);
  if ((zgblank(in->font, 8) || std::memcmp(in->font, "NONE    ", 8) == 0) && g->dev.hwtextok == 'Y')
    in->hwtext = 1;
  // 5. Colours.
  in->framegiven = colour(st, ZC_INSET_CFRAME, in->frame);
  if (!colour(st, ZC_INSET_CTEXT, in->text) && opt && !zgblank(opt->textcolour, 16))
    std::memcpy(in->text, opt->textcolour, 16);
  in->fillgiven = colour(st, ZC_INSET_CFILL, in->fill);
  in->hfillgiven = colour(st, ZC_INSET_CFILLH, in->hfill);
  if (!in->hfillgiven) std::memcpy(in->hfill, in->fill, 16);
  if (!colour(st, ZC_INSET_CHEADER, in->htext)) std::memcpy(in->htext, in->text, 16);
  // 7. Header: an all-blank one is none.
  in->headerlen = trimmed(in->header, slottext(st, ZC_INSET_HEADER, in->header, 40));
  // 8. Margins and the gap between lines.
  in->mup = std::min(0.25 * in->th, 2.5);
  in->macross = in->mup / a;
  in->gap = in->hwtext ? 0 : in->mup;
  // 2, 9. The lines: the statement's items or the default list.
  if (int rc = zplinsetlines(ctx, st, &defaultitems, kLabel, kProbitLabel, false, &in->first,
                             &in->nlines))
    return rc;
  // 10. Sizes; an inset without a line is not drawn.
  measure(g, in);
  if (in->nlines == 0) in->drawn = 0;
  // 11. A second INSET statement right after the first.
  if (st->next && std::memcmp(st->next->name, "INS", 3) == 0) vxMessageIssue(325, 261);
  g->inset = in;
  return 0;
}

int zginsetplace(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZGInset *in = inset(g);
  if (!in) return 0;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  const double L = g->L, B = g->B, W = g->W, H = g->H;
  const double xL = L - g->hband, xR = L + W + g->hband, yB = B - g->voff, yT = B + H + g->voff;
  // 2. An inset without a position goes to "NW".
  if (in->pos.poskind == 0) std::memcpy(in->pos.position, "NW      ", 8);
  // 3. Hardware text: lines on the device's text grid.
  if (in->hwtext) {
    const double y1 = snap(50.0, 2, 1), y2 = snap(y1 - in->th, 2, 0);
    in->hwline = y1 - y2;
    in->mup = in->hwline / 2;
    in->height = (in->nlines + 1) * in->hwline + (in->headerlen ? 2 * in->hwline : 0);
  }
  double w = in->width + 2 * in->macross, h = in->height;
  // The box's anchor: across its left edge (AX -1), centre (0) or right edge (1) at X; up its
  // bottom (AY -1), middle (0) or top (1) at Y.
  int ax = -1, ay = 1;
  double X = 0, Y = 0;
  double gx = std::min(g->hband, 0.02 * (xR - xL)), gy = gx / a;
  if (gx > 5 && gy > 5) gx = 2 * a, gy = 2;
  const char *p = in->pos.position;
  if (named(p, "USER")) {
    // 5-7. A point in data units or in percent of the frame, with the box's reference point.
    if (in->pos.units == 2) {
      double u, v;
      const int rx = zgaxisunits(ctx, g, true, in->pos.x, &u), ry = zgaxisunits(ctx, g, false, in->pos.y, &v);
      int msg = rx ? (rx == 1 ? 210 : 211) : ry ? (ry == 1 ? 213 : 214) : 0;
      if (!msg) {
        X = ps->req->hscale * u + ps->req->hoffset;
        Y = ps->req->vscale * v + ps->req->voffset;
        if (!(X > xL + kEps && X < L + W + g->rightmargin - kEps)) msg = 212;
        else if (!(Y > yB + kEps && Y < yT - kEps)) msg = 215;
      }
      if (msg) {
        vxMessageIssue(325, msg);
        in->drawn = 0;
        return 1;
      }
    } else {
      const int msg = !(in->pos.x > 0 && in->pos.x < 100) ? 216 : !(in->pos.y > 0 && in->pos.y < 100) ? 217 : 0;
      if (msg) {
        vxMessageIssue(325, msg);
        in->drawn = 0;
        return 1;
      }
      X = xL + (xR - xL) * in->pos.x / 100;
      Y = yB + (yT - yB) * in->pos.y / 100;
    }
    const char *rp = in->pos.refpoint;
    if (!(named(rp, "TR") || named(rp, "TL") || named(rp, "BR"))) std::memcpy(in->pos.refpoint, "BL      ", 8);
    ax = named(rp, "TR") || named(rp, "BR") ? 1 : -1;
    ay = named(rp, "TR") || named(rp, "TL") ? 1 : -1;
  } else if (named(p, "NW") || named(p, "NE") || named(p, "SW") || named(p, "SE")) {
    // 4. Corners.
    ax = p[1] == 'W' ? -1 : 1;
    ay = p[0] == 'N' ? 1 : -1;
    X = ax < 0 ? xL + gx : xR - gx;
    Y = ay > 0 ? yT - gy : yB + gy;
  } else if (named(p, "N") || named(p, "S") || named(p, "TM") || named(p, "BM")) {
    // Centred across, at the top or the bottom (the margin positions in a band along it).
    ax = 0;
    ay = p[0] == 'N' || p[0] == 'T' ? 1 : -1;
    X = L + W / 2;
    Y = ay > 0 ? yT - (gy > 5 ? 2 : gy) : yB + (gy > 5 ? 2 : gy);
    if (margin(p)) {
      // The lines side by side across the frame: as many rows as they need.
      w = xR - xL - 2 * gx;
      int32_t rows = 1;
      double x = in->macross;
      for (const ZInsetEntry *l = in->first; l; l = l->next) {
        if (l != in->first && x + in->wlabel + in->macross + in->wvalue > w - 0.9 * in->macross) {
          rows++;
          x = in->macross;
        }
        x += in->wlabel + in->macross + in->wvalue + 4 * in->macross;
      }
      h = rows * in->th + (rows - 1) * in->gap + 2 * in->mup + headerheight(in);
    }
  } else if (named(p, "W") || named(p, "E") || named(p, "LM") || named(p, "RM")) {
    // Centred up, at the left or the right.
    const double across = gx > 5 ? 2 * a : gx;
    ax = p[0] == 'W' || p[0] == 'L' ? -1 : 1;
    ay = 0;
    X = ax < 0 ? xL + across : xR - across;
    Y = B + H / 2;
  } else {
    // 8. A name the inset does not know.
    vxMessageIssue(325, 218, int(trimmed(p, 8)), p);
    in->drawn = 0;
    return 1;
  }
  auto leftof = [&] { return ax < 0 ? X : ax > 0 ? X - w : X - w / 2; };
  auto bottomof = [&] { return ay < 0 ? Y : ay > 0 ? Y - h : Y - h / 2; };
  // Hardware text: a top-anchored box on the text grid, a bottom-anchored one above yB.
  if (in->hwtext && !margin(p)) {
    if (ay > 0) {
      Y = snap(Y + in->hwline / 2, 2, 0);
      if (Y >= yT) Y -= in->hwline;
    } else if (ay < 0) {
      while (!(Y > yB)) Y += in->hwline;
    }
  }
  // 10. Fitting: a box that passes a side of the frame shrinks with its anchor kept.
  if (!margin(p)) {
    auto crosses = [&] {
      return leftof() < xL - kEps || leftof() + w > xR + kEps || bottomof() < yB - kEps || bottomof() + h > yT + kEps;
    };
    if (crosses() && in->hwtext) {
      // Hardware text cannot shrink: the software face instead, measured again.
      vxMessageIssue(325, 219);
      std::memcpy(in->font, "SIMPLEX ", 8);
      in->hwtext = 0;
      in->hwline = 0;
      in->mup = std::min(0.25 * in->th, 2.5);
      in->macross = in->mup / a;
      in->gap = in->mup;
      measure(g, in);
      w = in->width + 2 * in->macross;
      h = in->height;
    }
    auto scale = [&](double f) {
      for (double *v : {&in->th, &in->mup, &in->macross, &in->gap, &in->hwline, &in->wlabel, &in->wvalue,
                        &in->wheader, &in->width, &in->height})
        *v *= f;
      w = in->width + 2 * in->macross;
      h = in->height;
    };
    // Sides in the order left, right, top, bottom; D runs from the anchor to the side passed
    // (across the whole frame for a centred box).
    for (int side = 0; side < 4; side++) {
      const bool passes = side == 0   ? leftof() < xL - kEps
                          : side == 1 ? leftof() + w > xR + kEps
                          : side == 2 ? bottomof() + h > yT + kEps
                                      : bottomof() < yB - kEps;
      if (!passes) continue;
      if (side < 2) {
        const double D = ax < 0 ? xR - X : ax > 0 ? X - xL : xR - xL;
        const double c = in->width, m = in->macross;
        scale(D / (c + m * (2 + D / (2 * m + c))));
      } else {
        const double D = ay > 0 ? Y - yB : ay < 0 ? yT - Y : yT - yB;
        const double n = in->mup, hh = h;
        scale(D / (hh + n * D / hh));
      }
    }
  }
  const double left = leftof(), bottom = bottomof();
  in->left = left;
  in->bottom = bottom;
  in->right = left + w;
  in->top = bottom + h;
  // 9. The header band.
  if (in->headerlen) {
    in->hleft = in->left;
    in->hright = in->right;
    in->hbottom = in->top - headerheight(in);
  }
  // 11. A "BLANK" fill erases what lies under the framed box.
  if (!in->noframe && blankfill(in->fill)) {
    in->erase = ZGfxEraseRegion{in->left, in->bottom, in->right, in->top, nullptr, 0};
    vxGfxCall67(0, &in->erase, 0, 0, 7);
  }
  return 0;
}

int zginsetdraw(ZProcContext *, ZGraph *g) {
  ZGInset *in = inset(g);
  if (!in) return 0;
  const uint64_t frame = index16(in->frame), text = index16(in->text), htext = index16(in->htext);
  const double boxtop = in->headerlen ? in->hbottom : in->top;
  if (!in->noframe) {
    // 1. The box filled and outlined; the header band outlined, or filled in its colour.
    const bool erase = blankfill(in->fill);
    if (erase) {
      std::memset(in->fill, ' ', 16);
      vxGfxCall68(0, 2, &in->erase.handle, in->erase.count, 0, 7);
    }
    const bool fill = in->fillgiven && !erase && !zgblank(in->fill, 16);
    vxGfxCall39(0, in->left, in->bottom, in->right, boxtop, fill ? "SOLID   " : "EMPTY   ", index16(in->fill), 3,
                frame, 1, 1);
    if (!in->headerlen && in->hfillgiven) vxMessageIssue(325, 664);
    if (in->headerlen) {
      if (!in->fillgiven && !in->hfillgiven) {
        vxGfxDraw(0, in->hleft, in->hbottom, in->hleft, in->top, 1, frame);
        vxGfxDraw(0, in->hleft, in->top, in->hright, in->top, 1, frame);
        vxGfxDraw(0, in->hright, in->top, in->hright, in->hbottom, 1, frame);
      } else {
        const bool hblank = blankfill(in->hfill);
        vxGfxCall39(0, in->hleft, in->hbottom, in->hright, in->top, hblank ? "EMPTY   " : "SOLID   ",
                    index16(in->hfill), 3, frame, 1, 1);
      }
    }
  } else {
    // 2. Options that NOFRAME leaves without effect.
    if (in->fillgiven) vxMessageIssue(325, 661);
    if (in->hfillgiven) vxMessageIssue(325, 662);
    if (in->framegiven) vxMessageIssue(325, 663);
  }
  // 3. The header, then the lines: labels at the left margin, values ending at the right one.
  auto y = [&](double v) { return in->hwtext ? snap(v, 2, 0) : v; };
  auto x = [&](double v) { return in->hwtext ? snap(v, 1, 0) : v; };
  const double lineh = in->hwtext ? in->hwline : in->th;
  ZGfxTextBlock tb;
  if (in->headerlen) {
    block(g, in, &tb, in->header, in->headerlen, x(in->left + in->macross), y(in->top - in->mup - lineh), 1, htext);
    vxGfxTextPut(0, &tb);
  }
  const bool across = named(in->pos.position, "TM") || named(in->pos.position, "BM");
  double lx = in->left + in->macross, base = boxtop - in->mup - lineh;
  for (const ZInsetEntry *l = in->first; l; l = l->next) {
    if (across) {
      if (l != in->first && lx + in->wlabel + in->macross + in->wvalue > in->right - 0.9 * in->macross) {
        lx = in->left + in->macross;
        base -= lineh + in->gap;
      }
      block(g, in, &tb, l->label, int32_t(l->labellen), x(lx), y(base), 1, text);
      vxGfxTextPut(0, &tb);
      block(g, in, &tb, l->value, int32_t(l->valuelen), x(lx + in->wlabel + in->macross), y(base), 1, text);
      vxGfxTextPut(0, &tb);
      lx += in->wlabel + in->macross + in->wvalue + 4 * in->macross;
      continue;
    }
    block(g, in, &tb, l->label, int32_t(l->labellen), x(in->left + in->macross), y(base), 1, text);
    vxGfxTextPut(0, &tb);
    block(g, in, &tb, l->value, int32_t(l->valuelen), x(in->right - in->macross), y(base), 2, text);
    vxGfxTextPut(0, &tb);
    base -= lineh + in->gap;
  }
  return 0;
}

void *zgpoolalloc(ZPool *pool, uint64_t size) { return pool->alloc(pool, size, ZPOOL_WORKZ); }
