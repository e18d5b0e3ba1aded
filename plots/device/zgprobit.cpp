// zgprobitpoints, zgprobitfit: the observed data and the fitted curve of a PROBIT device plot.
//
// Observations (one per events/trials pair, or per record of a binary response):
//   PREDPPLOT   (dose, r/n), or (dose, 2 - level) for a binary response;
//   LPREDPLOT   (dose, Q(r')) with r' = (r/n - c)/(1 - c) under a natural rate c, else r/n;
//               proportions at or beyond 0 or 1 are left out, with their message when the
//               dose lies in the frame across;
//   IPPPLOT     (r/n, dose), or (2 - level, dose);
//   CDFPLOT     (dose, 2 - level) for a binary response.
// The binary value 2 - level puts the first level at 1, where the first level's curve tends.
// A point whose value across lies outside the frame is left out.
//
// Curves at 99 doses across the dose axis: eta = x'b with s^2 = x'Vx at the plot covariate
// values (the natural rate's uncertainty left out), F(eta) = c + (1 - c) exp(-l(-1, -eta)) with
// the Wald limits F(eta -/+ z s), or eta -/+ z s on the linear-predictor scale (a variance not
// positive where limits are drawn leaves the whole curve out). The inverse-
// predicted curve is the dose (Q(p) - a)/b at p = 1%, ..., 99% with its fiducial limits
// (zfiduclimits), drawn only when every point has them. A natural rate in force draws its line
// with a label.
#include <cmath>
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "output/zresults.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"
#include "zgnames.h"

namespace {

constexpr int kSteps = 99;

// Data point (H across, V up) in plot units.
void map(const ZPlotRequest *rq, double h, double v, double *x, double *y) {
  *x = rq->hscale * h + rq->hoffset;
  *y = rq->vscale * v + rq->voffset;
}

bool binary(ZProcContext *ctx) {
  return ctx->fit->resptype == ZRESP_ORDINAL && ctx->nresplevels == 2;
}

void curve(ZGraph *g, const ZGPoints &b, uint16_t type, uint8_t flags) {
  if (b.n < 2) return;
  ZGfxPolyline pl{};
  pl.count = b.n;
  pl.linetype = type;
  pl.flags = flags;
  pl.points = b.xy;
  vxGfxPolyline(0, &pl, g->cfit, &g->clip);
}

void label(ZGraph *g, const char *t, int32_t len, double x, double y, uint32_t align, uint64_t c) {
  if (len <= 0) return;
  ZGfxTextBlock tb;
  zgtextblock(g, &tb, t, len, x, y, align, c);
  vxGfxTextPut(0, &tb);
}

// The natural-rate line at probability C with its label: horizontal across the frame, or
// vertical for the inverse-predicted plot.
void threshold(ZProcContext *ctx, ZGraph *g, double c, int kind, uint16_t type) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  const double a = g->dev.aspect > 0 ? g->dev.aspect : 1;
  char text[48];
  int32_t n = vxMessageTextFill(text, 40, 325, kind == 2 ? 247 : 246, c);
  while (n > 0 && text[n - 1] == ' ') n--;
  if (ps->kind == ZPLOT_IPP) {
    const double x = rq->hscale * c + rq->hoffset;
    if (x < g->L || x > g->L + g->W) return;
    vxGfxDraw(0, x, g->B, x, g->B + g->H, type, g->cfit);
    const double y = ps->threshlabpos == 2 ? g->B + g->th / 2 : g->B + g->H - 1.3 * g->th;
    ZGfxTextBlock tb;
    zgtextblock(g, &tb, text, n, 0, 0, 1, g->cvref);
    const double w = zgtextwidth(&tb);
    if (x + a * g->th / 2 + w < g->L + g->W) label(g, text, n, x + a * g->th / 2, y, 1, g->cvref);
    else label(g, text, n, x - a * g->th / 2, y, 2, g->cvref);
    return;
  }
  const double y = rq->vscale * c + rq->voffset;
  if (y < g->B || y > g->B + g->H) return;
  vxGfxDraw(0, g->L, y, g->L + g->W, y, type, g->cfit);
  // Below the line in the lower half of the frame (above when there is no room), above it in
  // the upper half (below when there is no room).
  double ty;
  if (y < g->B + g->H / 2) ty = y - 1.2 * g->th > g->B ? y - 1.2 * g->th : y + g->th / 2;
  else ty = y + 1.3 * g->th < g->B + g->H ? y + g->th / 2 : y - 1.2 * g->th;
  if (ps->threshlabpos == 2) label(g, text, n, g->L + g->W - a * g->th / 2, ty, 2, g->cvref);
  else label(g, text, n, g->L + a * g->th / 2, ty, 1, g->cvref);
}

// The LEVEL= names matched against the level texts, in list order, calling FN(j) for each
// response level j (1 .. LAST) whose text, without trailing blanks, is the name: the statement's
// list for more than two levels, the first level's text for two.
template <class Fn>
void levelnames(ZProcContext *ctx, int32_t last, Fn fn) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps->levlabelspresent || !ps->levlabels) return;
  const bool two = ctx->fit->nlevels == 2;
  const ZStmtSlot *list = ps->stmt ? zplslot(ps->stmt, ZP_PLOT_LEVEL) : nullptr;
  if (!two && !list) return;
  for (int32_t k = 0; k < ps->nlevlabels; k++) {
    int32_t tl = 0;
    const char *t = nullptr;
    if (two) {
      t = static_cast<const char *>(ps->levlabels);
      tl = int32_t(strnlen(t, 16));
    } else {
      t = vxListItemGet(list, k, &tl);
    }
    while (t && tl > 0 && t[tl - 1] == ' ') tl--;
    if (!t) continue;
    for (int32_t j = 1; j <= last; j++) {
      int32_t n = 0;
      const char *lt = zplleveltext(ctx, j, &n);
      if (lt && n == tl && std::memcmp(lt, t, size_t(n)) == 0) fn(j);
    }
  }
}

// The curves' levels: PREDPPLOT any level, CDFPLOT and the linear-predictor plot those before
// the last.
template <class Fn>
void eachlevel(ZProcContext *ctx, Fn fn) {
  const int L = ctx->fit->nlevels;
  levelnames(ctx, zplotset(ctx)->kind == ZPLOT_PREDP ? L : L - 1, fn);
}

// "Level TEXT" of level J into OUT (room for 300); its length.
int32_t leveltext(ZProcContext *ctx, int32_t j, char *out) {
  int32_t n = 0;
  const char *lt = zplleveltext(ctx, j, &n);
  if (n > 16) n = 16;
  int32_t tl = vxMessageTextFill(out, 300, 325, 248, int(n), lt ? lt : "");
  while (tl > 0 && out[tl - 1] == ' ') tl--;
  return tl;
}

// The curves of a response of more than two levels, one per LEVEL= match: PREDPPLOT the
// level's probability, CDFPLOT its cumulative probability F(eta + theta_j), the linear-predictor
// plot the line eta + theta_j; without limits. The probability curves are labelled in the right
// margin at their last point (a label within half a text height of the one before moves 0.9 text
// heights past it, upwards when below would leave the frame's height), the lines at their
// midpoint.
void ordinalcurves(ZProcContext *ctx, ZGraph *g, uint16_t type, int32_t width) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const ZPlotRequest *rq = ps->req;
  const int p = fs->p, dc = ps->dosecol, L = fs->nlevels;
  if (dc < 0 || dc >= fs->ncols || ps->kind == ZPLOT_IPP) return;
  ZPool *pool = ctx->workpool;
  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  const bool lp = ps->kind == ZPLOT_LPRED;
  const double u0 = rq->haxis.start, u1 = rq->haxis.end;
  double lasty = ZMISSING;
  eachlevel(ctx, [&](int32_t j) {
    ZGPoints fit{pool};
    const double th = zprobittheta(fs, j == L ? L - 1 : j);
    for (int i = lp ? 0 : 1; i <= (lp ? 100 : kSteps); i++) {
      const double u = u0 + i * (u1 - u0) / 100;
      const double eta = zplpred(ctx, v, dc, zgdoseof(ctx, u));
      bool ok = true;
      const double f = lp ? eta + th : ps->kind == ZPLOT_PREDP ? zprobitlevelprob(fs, eta, j) : zprobitcdf(fs, eta + th, &ok);
      if (!ok || zismissing(f)) continue;
      double x, y;
      map(rq, u, f, &x, &y);
      fit.add(x, y);
    }
    zglinewidth(g, width);
    curve(g, fit, type, 0x60);
    zglinewidth(g, 1);
    char text[304];
    const int32_t tl = leveltext(ctx, j, text);
    if (fit.n > 0 && tl > 0) {
      if (lp) {
        const uint32_t k = fit.n / 2;
        label(g, text, tl, fit.xy[2 * k], fit.xy[2 * k + 1] + 0.5 * g->th, 1, g->cvref);
      } else {
        double y = fit.xy[2 * fit.n - 1] - 0.2 * g->th;
        y = std::fmin(std::fmax(y, g->B + 0.25 * g->th), g->B + g->H - g->th);
        if (!zismissing(lasty) && std::fabs(y - lasty) < g->th / 2) {
          // Past the one before, on the side that keeps it beside the frame (not among the
          // horizontal axis's tick labels below it).
          const bool up = y >= lasty ? lasty + 0.9 * g->th <= g->B + g->H - g->th : lasty - 0.9 * g->th < g->B + 0.25 * g->th;
          y = up ? lasty + 0.9 * g->th : lasty - 0.9 * g->th;
        }
        lasty = y;
        label(g, text, tl, g->L + g->W + g->hband + 0.1 * (g->rightmargin - g->hband), y, 1, g->cvref);
      }
    }
    fit.release();
  });
  zpoolfree(pool, v);
}

}  // namespace

double zgordlabelwidth(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  if (ctx->mode != 1 || fs->resptype != ZRESP_ORDINAL || fs->nlevels <= 2 || !ps->levlabelspresent ||
      ps->kind == ZPLOT_LPRED || ps->kind == ZPLOT_IPP)
    return 0;
  double w = 0;
  eachlevel(ctx, [&](int32_t j) {
    char text[304];
    const int32_t tl = leveltext(ctx, j, text);
    ZGfxTextBlock tb;
    zgtextblock(g, &tb, text, tl, 0, 0, 1, 0);
    w = std::fmax(w, zgtextwidth(&tb));
  });
  return w;
}

double zgdoseof(ZProcContext *ctx, double u) { return ctx->logscale == 1 ? u / ZLOG10E : u; }
double zgaxisofdose(ZProcContext *ctx, double d) { return ctx->logscale == 1 ? d * ZLOG10E : d; }

void zgprobitpoints(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const ZPlotRequest *rq = ps->req;
  const bool events = fs->resptype == ZRESP_EVENTS, bin = binary(ctx);
  if (!events && !bin) return;
  const int m = fs->neffects, dc = ps->dosecol, de = ps->doseeffect;
  if (dc < 0 || dc >= fs->ncols || de < 0 || de >= m) return;
  int rk = 0;
  const double c = zprobitrate(fs, &rk);
  const double centre = fs->noint ? 0.0 : fs->colmin[dc], scale = fs->colmax[dc];
  ZGPoints pts{ctx->workpool};
  // The value window across: the frame from the horizontal band left of the data area to the
  // right margin. A point whose value across (the dose, or the proportion of IPPPLOT) lies
  // outside it is left out, and a proportion that the linear-predictor plot cannot show is
  // reported only for a dose inside it.
  auto inside = [&](double h) {
    const double x = rq->hscale * h + rq->hoffset;
    return x >= g->L - g->hband && x <= g->L + g->W + g->rightmargin;
  };
  int64_t obsno = 0;
  for (int64_t k = 0; k < fs->nrows;) {
    ZRowSlot *rows = nullptr;
    const int64_t got = zrowsblock(fs, k, &rows);
    if (got <= 0) break;
    for (int64_t j = 0; j < got && k < fs->nrows; j++, k++) {
      const ZRowSlot *r = rows + j * fs->nslots;
      // Events/trials: the first record of each pair carries the observation.
      if (events && r[m + ZSLOT_CENS].ival != ZCENS_RIGHT) continue;
      obsno++;
      if (ps->nodata) continue;
      const double dose = zgaxisofdose(ctx, r[de].value * scale + centre);
      double h, v;
      if (events) {
        const double trials = r[m + ZSLOT_UPPER].value, ev = r[m + ZSLOT_MULT].value;
        if (!(trials > 0)) continue;
        const double ph = ev / trials;
        if (ps->kind == ZPLOT_PREDP) {
          h = dose, v = ph;
        } else if (ps->kind == ZPLOT_IPP) {
          h = ph, v = dose;
        } else if (ps->kind == ZPLOT_LPRED) {
          if (!inside(dose)) continue;
          const double q = rk ? (ph - c) / (1 - c) : ph;
          if (q >= 1) {
            vxMessageIssue(325, 249, int(obsno));
            continue;
          }
          if (q <= 0) {
            if (rk) vxMessageIssue(325, 554, c, int(obsno));
            else vxMessageIssue(325, 250, int(obsno));
            continue;
          }
          h = dose, v = zplquant(ctx, q, nullptr);
          if (zismissing(v)) continue;
        } else {
          continue;
        }
      } else {
        if (ps->kind == ZPLOT_LPRED) continue;
        const double b = 2 - r[m + ZSLOT_RESP].ival;
        if (ps->kind == ZPLOT_IPP) h = b, v = dose;
        else h = dose, v = b;
      }
      if (!inside(h)) continue;
      double x, y;
      map(rq, h, v, &x, &y);
      if (!pts.add(x, y)) break;
    }
  }
  if (pts.n) {
    ZGfxMarkerBlock mb;
    std::memset(&mb, 0, sizeof mb);
    std::memcpy(mb.symname, g->datasym->symname, sizeof mb.symname);
    mb.height = g->datasym->height;
    mb.widthfactor = g->datasym->widthfactor;
    mb.count = pts.n;
    mb.symbol = uint16_t(g->datasym->symbol);
    mb.flag = 0x20;
    mb.points = pts.xy;
    vxGfxMarkers(0, &mb, g->cdata, &g->markclip);
  }
  pts.release();
}

void zgprobitfit(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const ZPlotRequest *rq = ps->req;
  const bool events = fs->resptype == ZRESP_EVENTS, bin = binary(ctx);
  if (fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2) {
    uint16_t type, limtype;
    int32_t width;
    zgfitstyle(ps, &type, &limtype, &width);
    ordinalcurves(ctx, g, type, width);
    int rk = 0;
    const double c = zprobitrate(fs, &rk);
    if (rk && !ps->nothresh && ps->kind != ZPLOT_LPRED && ps->kind != ZPLOT_IPP) threshold(ctx, g, c, rk, type);
    return;
  }
  if (!events && !bin) return;
  if (bin && ps->kind == ZPLOT_IPP) return;
  if (events && ps->kind == ZPLOT_CDF) return;
  const int p = fs->p, dc = ps->dosecol;
  if (dc < 0 || dc >= fs->ncols || !ctx->fitcov) return;
  int rk = 0;
  const double c = zprobitrate(fs, &rk);
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1 - alpha / 2);
  uint16_t type, limtype;
  int32_t width;
  zgfitstyle(ps, &type, &limtype, &width);
  ZPool *pool = ctx->workpool;
  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  ZGPoints fit{pool}, lo{pool}, hi{pool};
  bool limits = !ps->noconf;
  if (ps->kind == ZPLOT_IPP) {
    ZPlFiducial fd;
    if (!zplfiducial(ctx, v, ctx->results ? ctx->results->critval : z, &fd)) limits = false;
    for (int i = 1; i <= kSteps; i++) {
      const double pp = i / 100.0;
      double d = 0, lower = 0, upper = 0;
      if (!zplfiducdose(ctx, &fd, pp, &d, &lower, &upper)) continue;
      const double shown = rk ? c + (1 - c) * pp : pp;
      double x, y;
      map(rq, shown, zgaxisofdose(ctx, d), &x, &y);
      fit.add(x, y);
      if (!limits) continue;
      if (zismissing(upper)) {
        limits = false;
        continue;
      }
      // The upper limit's curve is the one drawn first.
      map(rq, shown, zgaxisofdose(ctx, upper), &x, &y);
      lo.add(x, y);
      map(rq, shown, zgaxisofdose(ctx, lower), &x, &y);
      hi.add(x, y);
    }
  } else {
    const double u0 = rq->haxis.start, u1 = rq->haxis.end;
    const bool lp = ps->kind == ZPLOT_LPRED;
    for (int i = lp ? 0 : 1; i <= (lp ? 100 : kSteps); i++) {
      const double u = u0 + i * (u1 - u0) / 100;
      const double eta = zplpred(ctx, v, dc, zgdoseof(ctx, u));
      const double var = zlinpredvar(ctx, v);
      if ((limits || (events && !lp)) && !(var > 0)) {
        // A variance not positive: nothing of this curve is drawn (nor the natural rate's line).
        // The events/trials probability curve stops so even under NOCONF; the others only when
        // their limits need the variance.
        fit.release();
        lo.release();
        hi.release();
        zpoolfree(pool, v);
        return;
      }
      const double s = std::sqrt(std::fmax(var, 0.0));
      double f = eta, fl = eta - z * s, fh = eta + z * s;
      if (!lp) {
        bool ok = true;
        f = zprobitcdf(fs, eta, &ok);
        if (ok) fl = zprobitcdf(fs, eta - z * s, &ok);
        if (ok) fh = zprobitcdf(fs, eta + z * s, &ok);
        if (!ok) continue;
      }
      double x, y;
      map(rq, u, f, &x, &y);
      fit.add(x, y);
      map(rq, u, fl, &x, &y);
      lo.add(x, y);
      map(rq, u, fh, &x, &y);
      hi.add(x, y);
    }
  }
  zglinewidth(g, width);
  curve(g, fit, type, 0x60);
  zglinewidth(g, 1);
  if (limits) {
    curve(g, lo, limtype, 0x60);
    curve(g, hi, limtype, 0x60);
  }
  // A binary response's curve is the first level's: labelled with it at the right.
  if (bin && ps->levlabels) {
    const char *lv = static_cast<const char *>(ps->levlabels);
    int32_t n = 17;
    while (n > 0 && (lv[n - 1] == ' ' || lv[n - 1] == '\0')) n--;
    if (n > 0 && fit.n > 0) {
      char text[48];
      int32_t tl = vxMessageTextFill(text, 40, 325, 248, int(n), lv);
      while (tl > 0 && text[tl - 1] == ' ') tl--;
      // The linear predictor's line at its midpoint; a probability curve at its right end.
      const uint32_t k = ps->kind == ZPLOT_LPRED ? fit.n / 2 : fit.n - 1;
      const double lx = fit.xy[2 * k], ly = fit.xy[2 * k + 1];
      if (ps->kind == ZPLOT_LPRED) label(g, text, tl, lx, ly + 0.5 * g->th, 1, g->cvref);
      else label(g, text, tl, g->L + g->W - 0.5 * g->th, ly + 0.5 * g->th, 2, g->cvref);
    }
  }
  if (rk && !ps->nothresh && ps->kind != ZPLOT_LPRED) threshold(ctx, g, c, rk, type);
  fit.release();
  lo.release();
  hi.release();
  zpoolfree(pool, v);
}

// The crossings of a VREF= value U (vertical axis units) with the fitted curves, at most MAX,
// into A (horizontal axis units) and SHOWN (the untransformed dose, or on IPPPLOT the
// probability). With eta' the linear predictor without its dose term and b the dose coefficient
// at the plot covariate values:
//   events/trials PREDPPLOT  x = (Q(p) - eta')/b, p = U or (U - c)/(1 - c) under a natural rate;
//   events/trials LPREDPLOT  x = (U - eta')/b;
//   events/trials IPPPLOT    U is a dose: the curve's probability there;
//   response levels          CDFPLOT x = (Q(p) - eta' - theta_j)/b and LPREDPLOT
//                            x = (U - eta' - theta_j)/b for each LEVEL= name's level j before
//                            the last; any other plot of levels has no single crossing (325/240).
// The count, or -1 when the reference lines end here (325/245 for a dose coefficient of 0,
// 325/240).
int32_t zgprobitcross(ZProcContext *ctx, double u, double *a, double *shown, int32_t max) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const int p = fs->p, dc = ps->dosecol;
  const bool events = fs->resptype == ZRESP_EVENTS, levels = fs->resptype == ZRESP_ORDINAL;
  if ((!events && !levels) || dc < 0 || dc >= fs->ncols) return 0;
  if (events && ps->kind != ZPLOT_PREDP && ps->kind != ZPLOT_LPRED && ps->kind != ZPLOT_IPP) return 0;
  if (levels && ps->kind != ZPLOT_CDF && ps->kind != ZPLOT_LPRED) {
    vxMessageIssue(325, 240);
    return -1;
  }
  if (levels && !ps->levlabelspresent) return 0;
  int rk = 0;
  const double c = zprobitrate(fs, &rk);
  ZPool *pool = ctx->workpool;
  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  auto eta = [&](double dose) { return zplpred(ctx, v, dc, dose); };
  int32_t n = 0;
  if (events && ps->kind == ZPLOT_IPP) {
    bool ok = max > 0;
    const double f = ok ? zprobitcdf(fs, eta(zgdoseof(ctx, u)), &ok) : 0.0;
    if (ok) {
      a[0] = shown[0] = f;
      n = 1;
    }
  } else {
    const int bp = fs->colparam[dc];
    const double b = bp >= 0 ? fs->x[bp] : 0.0;
    if (!(std::fabs(b) >= ZEPS)) {
      vxMessageIssue(325, 245);
      n = -1;
    } else {
      const bool lp = ps->kind == ZPLOT_LPRED;
      double z = u;
      if (!lp) {
        const double pr = rk ? (u - c) / (1 - c) : u;
        z = pr > 0 && pr < 1 ? zplquant(ctx, pr, nullptr) : ZMISSING;
      }
      const double e0 = eta(0.0);
      auto add = [&](double theta) {
        if (zismissing(z) || n >= max) return;
        const double x = (z - e0 - theta) / b;
        a[n] = zgaxisofdose(ctx, x);
        shown[n] = ctx->logscale == 1 ? std::exp(x) : ctx->logscale == 2 ? std::pow(10.0, x) : x;
        n++;
      };
      if (events) add(0.0);
      else levelnames(ctx, fs->nlevels - 1, [&](int32_t j) { add(zprobittheta(fs, j)); });
    }
  }
  zpoolfree(pool, v);
  return n;
}

// The crossings of an HREF= value U (horizontal axis units) with the fitted curves, at most MAX,
// into Y (vertical axis units) and SHOWN (the curve's value there): events/trials PREDPPLOT
// F(eta(d)) with the natural rate, LPREDPLOT eta(d), IPPPLOT (U a probability) the dose
// d = (Q(p) - eta')/b, p = U or (U - c)/(1 - c), shown as the untransformed dose; response levels
// per LEVEL= name's level j PREDPPLOT its probability, CDFPLOT F(eta + theta_j), LPREDPLOT
// eta + theta_j. The count (325/245 for a dose coefficient of 0 on IPPPLOT: none).
int32_t zgprobithcross(ZProcContext *ctx, double u, double *y, double *shown, int32_t max) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const int p = fs->p, dc = ps->dosecol;
  const bool events = fs->resptype == ZRESP_EVENTS, levels = fs->resptype == ZRESP_ORDINAL;
  if ((!events && !levels) || dc < 0 || dc >= fs->ncols) return 0;
  if ((events && ps->kind == ZPLOT_CDF) || (levels && ps->kind == ZPLOT_IPP)) return 0;
  int rk = 0;
  const double c = zprobitrate(fs, &rk);
  ZPool *pool = ctx->workpool;
  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  int32_t n = 0;
  auto put = [&](double yv, double w) {
    if (n >= max || zismissing(yv)) return;
    y[n] = yv;
    shown[n] = w;
    n++;
  };
  if (events && ps->kind == ZPLOT_IPP) {
    const int bp = fs->colparam[dc];
    const double b = bp >= 0 ? fs->x[bp] : 0.0;
    const double pr = rk ? (u - c) / (1 - c) : u;
    if (!(std::fabs(b) >= ZEPS)) {
      vxMessageIssue(325, 245);
    } else if (pr > 0 && pr < 1) {
      const double q = zplquant(ctx, pr, nullptr);
      if (!zismissing(q)) {
        const double d = (q - zplpred(ctx, v, dc, 0.0)) / b, da = zgaxisofdose(ctx, d);
        put(da, ctx->logscale ? std::pow(10.0, da) : d);
      }
    }
  } else {
    const double eta = zplpred(ctx, v, dc, zgdoseof(ctx, u));
    const bool lp = ps->kind == ZPLOT_LPRED;
    if (events) {
      bool ok = true;
      const double f = lp ? eta : zprobitcdf(fs, eta, &ok);
      if (ok) put(f, f);
    } else {
      eachlevel(ctx, [&](int32_t j) {
        bool ok = true;
        const double th = zprobittheta(fs, j);
        const double f = lp ? eta + th : ps->kind == ZPLOT_PREDP ? zprobitlevelprob(fs, eta, j) : zprobitcdf(fs, eta + th, &ok);
        if (ok) put(f, f);
      });
    }
  }
  zpoolfree(pool, v);
  return n;
}
