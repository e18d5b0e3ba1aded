// The fitted line of the survival probability plot.
//
// Line: at each tick percent q, z_q = Q(q/100) and t = mu + sigma z_q (exp(t) on a log-response
// axis). Limits by the delta method on t over the parameters (coefficients at the plot covariate
// values, z_q at the scale): s^2 = v'Vv.
//   HCL: t -/+ z s, horizontally.
//   otherwise on the probability: s_p = f(z_q) s / sigma, w = exp(z s_p / (p (1 - p))), the
//   logit-scale limits p / ((1 - p) w + p) and p / ((1 - p) / w + p), kept monotone along the
//   percent list, then placed at their standardized quantiles.
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "output/zresults.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

int zsgcurves(ZProcContext *ctx, ZPhantomRow *row) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  if (ctx->mode != 0 || fs->resptype == ZRESP_EVENTS) return 0;
  row->yplot = row->xplot = row->yupper = row->ylower = ZMISSING;
  row->yvalue2 = row->xvalue2 = row->yupper2 = row->ylower2 = ZMISSING;
  row->xupper2 = row->xlower2 = row->censor = ZMISSING;
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1 - alpha / 2);
  const bool limits = !ps->noconf && ctx->fitcov;
  const int p = fs->p;
  double *v = static_cast<double *>(zmemget(ctx->workpool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  double cst[ZDIST_NCONST];
  const bool prepared = zplconstants(ctx, cst);
  const double mu = zplmu(ctx), sigma = zplscale(ctx);
  const bool lg = fs->logresp;
  auto life = [lg](double t) {
    if (zismissing(t)) return ZMISSING;
    if (!lg) return t;
    return t < ZEXPMAX ? std::exp(t) : ZMISSING;
  };
  double prevlo = 0, prevhi = 0;
  for (int32_t k = 0; k < ps->npct; k++) {
    const double q = ps->pct[k];
    double zq = zplquant(ctx, q / 100, prepared ? cst : nullptr);
    const bool qok = !zismissing(zq);
    const double t = zismissing(zq) ? ZMISSING : mu + sigma * zq;
    row->xvalue2 = life(t);
    row->yvalue2 = zq;
    row->pyval = q;
    row->xlower2 = row->xupper2 = row->ylower2 = row->yupper2 = ZMISSING;
    if (limits && qok && !zismissing(zq)) {
      zplevalrow(ctx, v, -1, 0);
      if (fs->nanc >= 1) v[fs->nkept] = zq;
      const double var = zlinpredvar(ctx, v);
      if (!(var > 0)) continue;   // the row is dropped
      const double s = std::sqrt(var);
      if (ps->hcl) {
        row->xlower2 = life(t - z * s);
        row->xupper2 = life(t + z * s);
      } else {
        double lo, hi;
        if (!zplplimits(ctx, zq, q / 100, s, sigma, z, prepared ? cst : nullptr, &lo, &hi)) continue;
        // Monotone along the percent list.
        if (zismissing(lo) || zismissing(prevlo) || prevlo > lo) lo = ZMISSING;
        prevlo = lo;
        if (zismissing(hi) || zismissing(prevhi) || prevhi > hi) hi = ZMISSING;
        if (!zismissing(hi)) prevhi = hi;
        row->plower = zismissing(lo) ? ZMISSING : 100 * lo;
        row->pupper = zismissing(hi) ? ZMISSING : 100 * hi;
        row->ylower2 = zismissing(lo) ? ZMISSING : zplquant(ctx, lo, prepared ? cst : nullptr);
        row->yupper2 = zismissing(hi) ? ZMISSING : zplquant(ctx, hi, prepared ? cst : nullptr);
      }
    }
    zsgrowemit(ctx);
  }
  zpoolfree(ctx->workpool, v);
  return 0;
}
