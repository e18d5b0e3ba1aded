// The fitted line of the survival probability plot and the pieces it shares with the plot and
// its reference lines.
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

#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "output/zresults.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

namespace {

constexpr double kExpMax = 709.782712893384;
constexpr double kTiny16 = 1.110223024625157e-16;
constexpr double kTiny13 = 1.110223024625157e-13;

// Last column (exclusive) of effect K.
uint32_t effend(const ZFitState *fs, int k) {
  return k + 1 < fs->neffects ? fs->efffirst[k + 1] : uint32_t(fs->ncols);
}

}  // namespace

void zsgevalrow(ZProcContext *ctx, double *v, int dosecol, double x) {
  const ZFitState *fs = ctx->fit;
  std::memset(v, 0, sizeof(double) * size_t(fs->p));
  for (int k = 0; k < fs->neffects; k++) {
    const uint32_t c0 = fs->efffirst[k], c1 = effend(fs, k);
    for (uint32_t c = c0; c < c1 && int(c) < fs->ncols; c++) {
      const int j = fs->colparam[c];
      if (j < 0) continue;
      double value = ctx->colmeans ? ctx->colmeans[c] : 0.0;
      if (k == 0 && fs->hasint) value = 1.0;
      else if (int(c) == dosecol) value = x;
      else if (fs->effclass[k] && !fs->xref) value = c + 1 == c1 ? 1.0 : 0.0;
      v[j] = value;
    }
  }
}

bool zsgconstants(ZProcContext *ctx, double *c) {
  ZFitState *fs = ctx->fit;
  std::memset(c, 0, sizeof(double) * ZDIST_NCONST);
  if (fs->nanc < 2 || !fs->prep) return false;
  fs->prep(&fs->x[fs->nkept + 1], c);
  return true;
}

double zsgquant(ZProcContext *ctx, double p, double *c) {
  // The quantile callback writes two doubles (the quantile and, for a shape family, its
  // derivative in the shape).
  double q[2] = {0, 0};
  if (!ctx->dist.quant || ctx->dist.quant(q, p, c) != 0) return ZMISSING;
  return q[0];
}

double zsgscale(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  return fs->nanc >= 1 ? fs->x[fs->nkept] : 1.0;
}

double zsgmu(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  double *v = static_cast<double *>(ctx->workpool->alloc(ctx->workpool, 8 * uint64_t(fs->p + 1), 0x2004));
  if (!v) return ZMISSING;
  zsgevalrow(ctx, v, -1, 0);
  double mu = zlinpred(fs, v);
  if (ctx->offset) mu += fs->offmean;
  ctx->workpool->free(ctx->workpool, v, -1, 4);
  return mu;
}

bool zsgplimits(ZProcContext *ctx, double zq, double pp, double s, double sigma, double z,
                double *cst, double *lo, double *hi) {
  ZFitState *fs = ctx->fit;
  double zz[2] = {zq, 0}, ll[2] = {0, 0};
  if (!fs->loglik || fs->loglik(0, zz, cst, ll) != 0 || std::fabs(ll[0]) >= kExpMax) return false;
  const double dens = std::exp(-ll[0]);
  if (!(std::fabs(sigma) > kTiny16) || !(pp > kTiny16) || !(1 - pp > kTiny16)) return false;
  const double sp = dens * s / sigma;
  const double e = z * sp / (pp * (1 - pp));
  if (!(e < kExpMax)) return false;
  const double w = std::exp(e);
  const double A = (1 - pp) * w + pp, B = (1 - pp) / w + pp;
  *lo = w > 1 ? pp / A : pp / B;
  *hi = w > 1 ? pp / B : pp / A;
  return *lo >= kTiny13 && 1 - *hi >= kTiny13;
}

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
  double *v = static_cast<double *>(ctx->workpool->alloc(ctx->workpool, 8 * uint64_t(p + 1), 0x2004));
  if (!v) {
    vxNoMemoryReport(8 * uint64_t(p + 1));
    return 1;
  }
  double cst[ZDIST_NCONST];
  const bool prepared = zsgconstants(ctx, cst);
  const double mu = zsgmu(ctx), sigma = zsgscale(ctx);
  const bool lg = fs->logresp;
  auto life = [lg](double t) {
    if (zismissing(t)) return ZMISSING;
    if (!lg) return t;
    return t < kExpMax ? std::exp(t) : ZMISSING;
  };
  double prevlo = 0, prevhi = 0;
  for (int32_t k = 0; k < ps->npct; k++) {
    const double q = ps->pct[k];
    double zq = zsgquant(ctx, q / 100, prepared ? cst : nullptr);
    const bool qok = !zismissing(zq);
    const double t = zismissing(zq) ? ZMISSING : mu + sigma * zq;
    row->xvalue2 = life(t);
    row->yvalue2 = zq;
    row->pyval = q;
    row->xlower2 = row->xupper2 = row->ylower2 = row->yupper2 = ZMISSING;
    if (limits && qok && !zismissing(zq)) {
      zsgevalrow(ctx, v, -1, 0);
      if (fs->nanc >= 1) v[fs->nkept] = zq;
      const double var = zlinpredvar(ctx, v);
      if (!(var > 0)) continue;   // the row is dropped
      const double s = std::sqrt(var);
      if (ps->hcl) {
        row->xlower2 = life(t - z * s);
        row->xupper2 = life(t + z * s);
      } else {
        double lo, hi;
        if (!zsgplimits(ctx, zq, q / 100, s, sigma, z, prepared ? cst : nullptr, &lo, &hi)) continue;
        // Monotone along the percent list.
        if (zismissing(lo) || zismissing(prevlo) || prevlo > lo) lo = ZMISSING;
        prevlo = lo;
        if (zismissing(hi) || zismissing(prevhi) || prevhi > hi) hi = ZMISSING;
        if (!zismissing(hi)) prevhi = hi;
        row->plower = zismissing(lo) ? ZMISSING : 100 * lo;
        row->pupper = zismissing(hi) ? ZMISSING : 100 * hi;
        row->ylower2 = zismissing(lo) ? ZMISSING : zsgquant(ctx, lo, prepared ? cst : nullptr);
        row->yupper2 = zismissing(hi) ? ZMISSING : zsgquant(ctx, hi, prepared ? cst : nullptr);
      }
    }
    zsgrowemit(ctx);
  }
  ctx->workpool->free(ctx->workpool, v, -1, 4);
  return 0;
}
