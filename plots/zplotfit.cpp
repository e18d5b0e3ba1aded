// The pieces of a fitted line shared by the statistical-graphics and the device plots (see
// plots/zplotfit.h).
//
// Evaluation row: the parameters at the plot covariate values (the column means the data pass
// kept), the intercept at 1 and a CLASS effect without XDATA= at its last column.
// Probability limits of the survival line (logit scale): s_p = f(z_q) s / sigma,
// w = exp(z s_p / (p (1 - p))), limits p / ((1 - p) w + p) and p / ((1 - p) / w + p).
#include "plots/zplotfit.h"

#include <cmath>
#include <cstring>

#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zquadroots.h"
#include "output/zfitcurve.h"
#include "output/zresults.h"
#include "plots/zplot.h"

namespace {

// Last column (exclusive) of effect K.
uint32_t effend(const ZFitState *fs, int k) {
  return k + 1 < fs->neffects ? fs->efffirst[k + 1] : uint32_t(fs->ncols);
}

// The response's CLASS variable (the first of the response design), or null.
const ZClassVar *respclass(const ZProcContext *ctx) {
  const ZDesign *rd = ctx->request2 && ctx->request2->design ? ctx->request2->design : ctx->design2;
  return rd && rd->nclass > 0 ? &rd->classvars[0] : nullptr;
}

}  // namespace

void zplevalrow(ZProcContext *ctx, double *v, int dosecol, double x) {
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

double zplpred(ZProcContext *ctx, double *v, int dosecol, double x) {
  zplevalrow(ctx, v, dosecol, x);
  return zlinpred(ctx->fit, v);
}

bool zplconstants(ZProcContext *ctx, double *c) {
  ZFitState *fs = ctx->fit;
  std::memset(c, 0, sizeof(double) * ZDIST_NCONST);
  if (fs->nanc < 2 || !fs->prep) return false;
  fs->prep(&fs->x[fs->nkept + 1], c);
  return true;
}

double zplquant(ZProcContext *ctx, double p, double *c) {
  // The quantile callback writes two doubles (the quantile and, for a shape family, its
  // derivative in the shape).
  double q[2] = {0, 0};
  if (!ctx->dist.quant || ctx->dist.quant(q, p, c) != 0) return ZMISSING;
  return q[0];
}

double zplscale(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  return fs->nanc >= 1 ? fs->x[fs->nkept] : 1.0;
}

double zplmu(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  double *v = static_cast<double *>(ctx->workpool->alloc(ctx->workpool, 8 * uint64_t(fs->p + 1), ZPOOL_WORK));
  if (!v) return ZMISSING;
  double mu = zplpred(ctx, v, -1, 0);
  if (ctx->offset) mu += fs->offmean;
  zpoolfree(ctx->workpool, v);
  return mu;
}

bool zplplimits(ZProcContext *ctx, double zq, double pp, double s, double sigma, double z,
                double *cst, double *lo, double *hi) {
  ZFitState *fs = ctx->fit;
  double zz[2] = {zq, 0}, ll[2] = {0, 0};
  if (!fs->loglik || fs->loglik(0, zz, cst, ll) != 0 || std::fabs(ll[0]) >= ZEXPMAX) return false;
  const double dens = std::exp(-ll[0]);
  if (!(std::fabs(sigma) > ZEPS) || !(pp > ZEPS) || !(1 - pp > ZEPS)) return false;
  const double sp = dens * s / sigma;
  const double e = z * sp / (pp * (1 - pp));
  if (!(e < ZEXPMAX)) return false;
  const double w = std::exp(e);
  const double A = (1 - pp) * w + pp, B = (1 - pp) / w + pp;
  *lo = w > 1 ? pp / A : pp / B;
  *hi = w > 1 ? pp / B : pp / A;
  return *lo >= ZEPS1E3 && 1 - *hi >= ZEPS1E3;
}

const char *zplleveltext(const ZProcContext *ctx, int32_t j, int32_t *len) {
  *len = 0;
  const ZClassVar *cv = respclass(ctx);
  const ZFitState *fs = ctx->fit;
  if (!cv || !cv->levels || j < 1 || j > fs->nlevels) return nullptr;
  const int k = fs->levelkept ? fs->levelkept[j - 1] : j - 1;
  if (k < 0 || k >= cv->nlevels || !cv->levels[k]) return nullptr;
  const char *t = cv->levels[k];
  int32_t n = int32_t(strnlen(t, size_t(cv->fmtwidth > 0 ? cv->fmtwidth : 256)));
  while (n > 0 && t[n - 1] == ' ') n--;
  *len = n;
  return t;
}

bool zplfiducial(ZProcContext *ctx, double *v, double w, ZPlFiducial *f) {
  const ZFitState *fs = ctx->fit;
  const ZPlotSettings *ps = zplotset(ctx);
  const int bp = fs->colparam[ps->dosecol];
  f->terms[0] = f->terms[1] = f->terms[2] = 0;
  f->beta = bp >= 0 ? fs->x[bp] : 0.0;
  f->vkk = bp >= 0 ? ctx->fitcov[zpk(bp, bp)] : 0.0;
  f->w = w;
  zplevalrow(ctx, v, ps->dosecol, 0.0);
  if (bp >= 0 && zfiducterms(ctx->fitcov, fs->x, v, fs->p, bp, f->terms) == 0) return true;
  vxMessageIssue(325, 64, int(ps->dosedef.namelen), ps->dosedef.name ? ps->dosedef.name : "");
  return false;
}

bool zplfiducdose(ZProcContext *ctx, const ZPlFiducial *f, double pp, double *dose, double *lower,
                  double *upper) {
  const double q = zplquant(ctx, pp, nullptr);
  if (zismissing(q) || std::fabs(f->beta) < ZEPS) return false;
  zfiduclimits(q, f->terms[2], f->beta, f->vkk, f->terms[1], f->terms[0], f->w, dose, lower, upper);
  return true;
}
