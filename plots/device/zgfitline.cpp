// zgfitline: the fitted line of a device probability plot with its confidence limits.
//
// On the probability axis the fitted distribution is a straight line: lifetime (analysis scale)
// t = mu + sigma z at standardized quantile z, mu the linear predictor at the plot covariate
// values and sigma the scale; it runs between the probability axis's ends. The limits are drawn
// through the percents of the percent list, dashed, unless NOCONF: with HCL across the lifetime
// axis, t -/+ z_{1-alpha/2} s with s^2 = v'Vv the delta-method variance of t; otherwise on the
// probability axis, the logit-scale limits of the probability, kept monotone along the list (a
// percent whose limits would not be is left out of both curves).
// Every curve is clipped to the frame; the line width goes back to 1 at the end.
#include <cmath>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"

namespace {

void curve(ZGraph *g, const double *pts, uint32_t n, uint16_t type) {
  if (n < 2) return;
  ZGfxPolyline pl{};
  pl.count = n;
  pl.linetype = type;
  pl.flags = 0x60;
  pl.points = pts;
  vxGfxPolyline(0, &pl, g->cfit, &g->clip);
}

}  // namespace

void zgfitline(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  if (ps->nofit) return;
  if (ctx->mode == 1) {
    zgprobitfit(ctx, g);
    return;
  }
  const ZPlotRequest *rq = ps->req;
  const ZAxisRec &pa = ps->rotate ? rq->haxis : rq->vaxis;
  const double mu = zplmu(ctx), sigma = zplscale(ctx);
  if (zismissing(mu) || zismissing(sigma)) return;
  const double k = fs->logresp ? 1 / ZLN10 : 1.0;
  double line[4];
  const double zend[2] = {pa.start, pa.end};
  for (int i = 0; i < 2; i++) zgpoint(ctx, (mu + sigma * zend[i]) * k, zend[i], &line[2 * i], &line[2 * i + 1]);
  uint16_t type, limtype;
  int32_t width;
  zgfitstyle(ps, &type, &limtype, &width);
  zglinewidth(g, width);
  curve(g, line, 2, type);
  zglinewidth(g, 1);

  // Limits.
  if (ps->noconf || !ctx->fitcov || ps->npct < 2) return;
  ZPool *pool = ctx->workpool;
  const uint64_t size = 8 * (uint64_t(fs->p) + 1 + 4 * uint64_t(ps->npct));
  auto *v = static_cast<double *>(zmemget(pool, size, ZPOOL_WORK));
  double *lo = v + fs->p + 1, *hi = lo + 2 * ps->npct;
  uint32_t nlo = 0, nhi = 0;
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1 - alpha / 2);
  double *cst = g->prepared ? g->cst : nullptr;
  double prevlo = 0, prevhi = 0;
  for (int32_t j = 0; j < ps->npct; j++) {
    const double pp = ps->pct[j] / 100;
    const double zq = zgquant(ctx, g, pp);
    if (zismissing(zq)) continue;
    zplevalrow(ctx, v, -1, 0);
    if (fs->nanc >= 1) v[fs->nkept] = zq;
    const double var = zlinpredvar(ctx, v);
    if (!(var > 0)) continue;
    const double s = std::sqrt(var), t = mu + sigma * zq;
    if (ps->hcl) {
      zgpoint(ctx, (t - z * s) * k, zq, &lo[2 * nlo], &lo[2 * nlo + 1]);
      nlo++;
      zgpoint(ctx, (t + z * s) * k, zq, &hi[2 * nhi], &hi[2 * nhi + 1]);
      nhi++;
      continue;
    }
    // A percent whose limits would run back below those of the last percent kept, or whose
    // limits have no quantile, is left out of both curves.
    double pl, ph;
    if (!zplplimits(ctx, zq, pp, s, sigma, z, cst, &pl, &ph)) continue;
    if (!(pl >= prevlo) || !(ph >= prevhi)) continue;
    const double ql = zgquant(ctx, g, pl), qh = zgquant(ctx, g, ph);
    if (zismissing(ql) || zismissing(qh)) continue;
    prevlo = pl;
    prevhi = ph;
    zgpoint(ctx, t * k, ql, &lo[2 * nlo], &lo[2 * nlo + 1]);
    nlo++;
    zgpoint(ctx, t * k, qh, &hi[2 * nhi], &hi[2 * nhi + 1]);
    nhi++;
  }
  curve(g, lo, nlo, limtype);
  curve(g, hi, nhi, limtype);
  zpoolfree(pool, v);
}
