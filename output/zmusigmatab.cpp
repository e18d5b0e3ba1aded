// Tolerance distribution of a PROBIT model with one continuous regressor.
//
// P(response) = F(b0 + b1 x) = F((x - Mu)/Sigma) for b1 > 0 gives Mu = -b0/b1, Sigma = 1/|b1|.
// Their covariance follows by the delta method, J'VJ, with the Jacobian of (Mu, Sigma, c) in
// (b0, b1, c):
//     dMu/db0 = -1/b1,  dMu/db1 = b0/b1^2,  dSigma/db1 = -sgn(b1)/b1^2,  dc/dc = 1,
// valid for either sign of the slope. A zero slope has no tolerance distribution: Mu and Sigma
// print as 999 and their covariances are missing.
#include <cmath>
#include <cstring>

#include "design/zdesign.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "output/zprobit.h"
#include "output/zresults.h"

void zmusigma(double b0, double b1, const double *V3, int32_t m, ZMuSigma *out) {
  out->m = m;
  for (double &c : out->cov) c = 0;
  if (b1 == 0) {
    out->mu = out->sigma = 999;
    for (int i = 0; i < m; i++)
      for (int j = 0; j <= i; j++) out->cov[zpk(i, j)] = i == 2 && j == 2 ? V3[zpk(2, 2)] : ZMISSING;
    return;
  }
  out->mu = -b0 / b1;
  out->sigma = 1.0 / std::fabs(b1);
  const double sg = b1 > 0 ? 1.0 : -1.0;
  // J in columns of three: (dMu/db), (dSigma/db), (dc/db).
  double J[9] = {-1.0 / b1, b0 / (b1 * b1), 0, 0, -sg / (b1 * b1), 0, 0, 0, 1};
  double Jm[9];
  for (int c = 0; c < m; c++)
    for (int r = 0; r < m; r++) Jm[c * m + r] = J[c * 3 + r];
  double work[3];
  zpackqform(V3, m, Jm, m, out->cov, work, 0);
}

namespace {

// Effects after the intercept: continuous regressors (one continuous factor, no CLASS member)
// and other terms.
void modelcounts(const ZDesign *d, const ZFitState *fs, int *ncont, int *nother) {
  *ncont = *nother = 0;
  if (!d) return;
  for (int k = fs->hasint ? 1 : 0; k < d->neffects; k++) {
    const ZEffect &e = d->effects[k];
    if (e.ncont == 1 && e.nallclass == 0 && e.ndesvars == 0) (*ncont)++;
    else (*nother)++;
  }
}

void musigma_table(ZProcContext *ctx, const ZMuSigma &ms) {
  double mu = ms.mu, sigma = ms.sigma;
  ztabopen(ctx, "MuSigma", vxStringFromMessage(0, 363));
  ztabcol(ctx, "Mu", -1, 5, &mu, vxStringNew("MU", 2));
  ztabcol(ctx, "Sigma", -1, 5, &sigma, vxStringNew("SIGMA", 5));
  ZOutAttr p[2];
  zpropstr(p, "title", vxStringFromMessage(325, 61));
  ztabprops(ctx, 2, p);
  ztabbind(ctx, "stat.probit.musigma");
  ztabemit(ctx);
  ztabclose(ctx);
}

void covtolerance(ZProcContext *ctx, ZMuSigma &ms) {
  static const char *const names[3] = {"MU", "SIGMA", "_C_"};
  ZHostString *labels[3];
  for (int i = 0; i < ms.m; i++) labels[i] = vxStringNew(names[i], -1);
  int32_t opt = 6;
  ZOutAttr a[13];
  int n = 0;
  zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew("Stat.Probit.CovTolerance", -1));
  zattrstr(&a[n++], ZOK_NAME, vxStringNew("CovTolerance", -1));
  zattraddr(&a[n++], ZOK_MATDATA, ZOT_MATRIX, ms.cov);
  zattrint(&a[n++], ZOK_MATROWS, ms.m);
  zattrint(&a[n++], ZOK_MATCOLS, ms.m);
  zattrtext(&a[n++], ZOK_MATKIND, "s", 1);
  zattraddr(&a[n++], ZOK_MATOPT393, ZOT_PDOUBLE, &opt);
  zattraddr(&a[n++], ZOK_ROWLABELS, 67, labels);
  zattraddr(&a[n++], ZOK_COLLABELS, 67, labels);
  zattrint(&a[n++], ZOK_OPT280, 1);
  ZHostString *label = vxStringFromMessage(325, 63);  // one string serves both
  zattrstr(&a[n++], ZOK_ROWLABEL, label);
  zattrstr(&a[n++], ZOK_LABEL, label);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMatrixEmit, uint64_t(n), a));
}

}  // namespace

void zmusigmatab(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs) return;
  const ZDesign *d = ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
  int ncont = 0, nother = 0;
  modelcounts(d, fs, &ncont, &nother);
  const bool ordinalskip = fs->resptype == ZRESP_ORDINAL && fs->nlevels != 2;
  if (ncont == 1 && nother == 0 && ctx->printing && !ordinalskip && fs->dosecol >= 0) {
    // Parameters (b0, b1, third): the intercept, the dose coefficient, and the first other
    // parameter (the natural rate under OPTC).
    const int i0 = fs->hasint ? fs->colparam[0] : -1;
    const int i1 = fs->colparam[fs->dosecol];
    int i2 = -1;
    for (int i = 0; i < fs->p && i2 < 0; i++)
      if (i != i0 && i != i1) i2 = i;
    const int idx[3] = {i0, i1, i2};
    // Mu and Sigma always (an aliased dose column has no parameter: a zero slope), the third
    // when there is one and it is not held at a bound (it then has no variance, as in CovB).
    const int m = i2 >= 0 && fs->mask[i2] != 'B' ? 3 : 2;
    const double *V = ctx->fitcov;
    const double *b = fs->x;
    double V3[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < m; i++)
      for (int j = 0; j <= i; j++)
        if (idx[i] >= 0 && idx[j] >= 0) V3[zpk(i, j)] = V[zpk(idx[i], idx[j])];
    ZMuSigma ms;
    zmusigma(i0 >= 0 ? b[i0] : 0.0, i1 >= 0 ? b[i1] : 0.0, V3, m, &ms);
    if (m == 3 && zvarunknown(fs, ctx->results, i2))
      for (int k = 0; k < 3; k++) ms.cov[zpk(2, k)] = ZMISSING;
    // Mu's and Sigma's likewise where the intercept's or the slope's is not known.
    if (zvarunknown(fs, ctx->results, i0) || zvarunknown(fs, ctx->results, i1))
      for (int i = 0; i < m; i++)
        for (int j = 0; j <= i && j < 2; j++) ms.cov[zpk(i, j)] = ZMISSING;
    musigma_table(ctx, ms);
    covtolerance(ctx, ms);
  }
  if (ctx->inversecl) zprobitanltab(ctx);
}
