// zgfitline: the fitted line of a device probability plot. On the probability axis the fitted
// distribution is a straight line: lifetime (analysis scale) t = mu + sigma z at standardized
// quantile z, mu the linear predictor at the plot covariate values and sigma the scale. The
// line runs between the probability axis's ends, clipped to the frame.
#include <cmath>

#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

void zgfitline(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps->nofit || ctx->mode != 0) return;
  const ZPlotRequest *rq = ps->req;
  const ZAxisRec &pa = ps->rotate ? rq->haxis : rq->vaxis;
  const double mu = zsgmu(ctx), sigma = zsgscale(ctx);
  if (zismissing(mu) || zismissing(sigma)) return;
  const double k = ctx->fit->logresp ? 1 / 2.302585092994046 : 1.0;
  double pts[4];
  const double z[2] = {pa.start, pa.end};
  for (int i = 0; i < 2; i++) zgpoint(ctx, (mu + sigma * z[i]) * k, z[i], &pts[2 * i], &pts[2 * i + 1]);
  ZGfxPolyline pl{};
  pl.count = 2;
  pl.linetype = 1;
  pl.flags = 0x60;
  pl.points = pts;
  vxGfxLineWidthSet(2);
  vxGfxPolyline(0, &pl, g->cfit, &g->clip);
  vxGfxLineWidthSet(1);
}
