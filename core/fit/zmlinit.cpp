// Initial parameter estimates: least squares by sweeping the bordered crossproduct matrix
//   [X'WX  X'Wy]
//   [y'WX  y'Wy]
// column by column (Goodnight's sweep, a column whose pivot falls below max(diag, 1/16) x
// SINGULAR, or below the rounding that the sweeps before it can leave (zsweeptols), is linearly
// dependent on the earlier ones and dropped), the swept border row then holding the coefficients
// and its corner the residual sum of squares.
#include "core/fit/zmlinit.h"

#include <cmath>
#include <cstring>

#include "core/fit/zloglik.h"
#include "core/fit/zmlfitctx.h"
#include "core/fit/zpackactive.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {


}  // namespace

int32_t zdisttrivll(int32_t, double *, double *, double *out) {
  out[0] = 1.0;
  return 0;
}

int32_t zdisttrivder(int32_t, double *z, double *, double *out) {
  out[0] = -z[0];
  out[1] = 1.0;
  return 0;
}

namespace {

// 1. X'WX and X'Wy from the likelihood with the trivial distribution at x = 0 (unit scale, no
//    rates, a single response); every column its own parameter.
void zmlinitcross(ZFitState *fs, int n) {
  uint8_t type = fs->resptype, ratemodel = fs->ratemodel;
  int32_t nanc = fs->nanc, nrates = fs->nrates;
  ZDistLoglikFn ll = fs->loglik;
  ZDistDerivFn dd = fs->deriv;
  ZDistBothFn both = fs->both;
  const uint8_t kernels = fs->kernels;
  fs->resptype = ZRESP_SINGLE;
  fs->ratemodel = 0;
  fs->nanc = fs->nrates = 0;
  fs->loglik = zdisttrivll;
  fs->deriv = zdisttrivder;
  fs->both = nullptr;
  fs->kernels = ZDISTK_LSSTART;
  fs->p = fs->nkept = fs->nactive = n;
  for (int j = 0; j < n; j++) fs->colparam[j] = j;
  std::memset(fs->x, 0, sizeof(double) * size_t(n + 1));
  zloglik(fs, 1);
  fs->resptype = type;
  fs->ratemodel = ratemodel;
  fs->nanc = nanc;
  fs->nrates = nrates;
  fs->loglik = ll;
  fs->deriv = dd;
  fs->both = both;
  fs->kernels = kernels;
}

// 3-4. The columns of the bordered H swept in order: the kept ones numbered (under NOINT the
// intercept's held at 0); their count.
int zmlinitsweep(ZFitState *fs, int n) {
  double *H = fs->H;
  char *sw = fs->status;   // sweep status of the n columns and the border
  double *tol = fs->spare, *work = fs->g;
  for (int j = 0; j <= n; j++) sw[j] = '0';
  zsweeptols(H, n, fs->singular, tol);
  if (fs->noint && fs->hasint) sw[0] = '*';
  for (int j = 0; j < n; j++)
    if (sw[j] == '0') vxMatrixSweep(H, j, n + 1, sw, work, tol[j]);
  int kept = 0;
  for (int j = 0; j < n; j++) {
    if (fs->noint && fs->hasint && j == 0) {
      fs->colparam[j] = kept++;   // held at 0
    } else if (sw[j] == '1') {
      fs->colparam[j] = kept++;
    } else {
      fs->colparam[j] = -1;
    }
  }
  return kept;
}

// 10-11. INITIAL= values in column order after the intercept, each times its column's scale;
// INTERCEPT= in the centred parameterisation.
void zmlinitgiven(ZFitState *fs, double *x, int n) {
  for (int i = 0, j = fs->hasint ? 1 : 0; i < fs->ninitial && j < n; i++, j++)
    if (!zismissing(fs->initial[i]) && fs->colparam[j] >= 0)
      x[fs->colparam[j]] = fs->initial[i] * (fs->colmax ? fs->colmax[j] : 1.0);
  if (!zismissing(fs->intercept) && fs->hasint && fs->colparam[0] >= 0) {
    double b0 = fs->intercept;
    if (!fs->noint)
      for (int j = 1; j < n; j++)
        if (fs->colparam[j] >= 0 && fs->colmax) b0 += x[fs->colparam[j]] * fs->colmin[j] / fs->colmax[j];
    x[fs->colparam[0]] = b0;
  }
}

// 12. Natural rates: _D_ at 0, _C_ from C=, the control rate, the smallest observed rate, or the
//     share of the last response level. 14. Ordinal cut points: c_(j+1) = sum over i = 2 .. j + 1
//     of max(0.1, 2 w_i / n); with INEST= the PARMS row's cut points.
void zmlinitextras(ZFitState *fs, double *x, int kept, int ncut, double wn) {
  const int K = fs->nlevels;
  int q = kept + fs->nanc;
  if (fs->rateest[0]) x[q++] = 0.0;
  if (fs->rateest[1]) {
    double c = fs->rate[1];
    if (zismissing(c)) {
      if (fs->resptype == ZRESP_EVENTS) {
        if (fs->ctltrials > 0)
          c = fs->ctlevents / fs->ctltrials;
        else if (fs->minprop > 0 && fs->minprop < 1)
          c = fs->minprop;
        else
          c = 1.0 / (2.0 * (wn > 0 ? wn : 1.0));
      } else {
        c = K > 0 && wn > 0 ? fs->levelcount[K - 1] / wn : 0.0;
      }
    }
    x[q++] = c;
  }
  if (ncut) {
    int q0 = kept + fs->nanc + fs->nrates;
    double c = 0;
    for (int j = 1; j <= ncut; j++) {
      c += std::fmax(0.1, 2.0 * fs->levelcount[j] / (wn > 0 ? wn : 1.0));
      x[q0 + j - 1] = fs->inestcuts ? fs->inestcuts[j - 1] : c;
    }
  }
}

// 15. Status, active mask and count: the intercept under NOINT, a fixed scale and a fixed shape
// are held ('C').
void zmlinitmask(ZFitState *fs, double *x, int kept, int p) {
  char *st = fs->status;
  for (int i = 0; i < p; i++) st[i] = '1';
  int nfixed = 0;
  if (fs->noint && fs->hasint && fs->colparam[0] >= 0) {
    st[fs->colparam[0]] = 'C';
    x[fs->colparam[0]] = 0;
    nfixed++;
  }
  bool scalefixed = fs->nanc >= 1 && (fs->family == ZFAM_EXP || fs->scalefixed);
  if (scalefixed) {
    st[kept] = 'C';
    nfixed++;
  }
  if (fs->nanc >= 2 && fs->shapefixed) {
    st[kept + 1] = 'C';
    nfixed++;
  }
  for (int i = 0; i < p; i++) fs->mask[i] = st[i] == '1' ? '1' : '0';
  fs->mask[p] = 0;
  fs->nactive = p - nfixed;
  if (fs->nactive < p) zpackactive(x, fs->mask, p, nullptr);
}

}  // namespace

int zmlinit(ZFitState *fs) {
  const int n = fs->ncols;
  const int K = fs->nlevels;
  const int ncut = fs->resptype == ZRESP_ORDINAL && K > 2 ? K - 2 : 0;
  zmlinitcross(fs, n);

  // 2. Keep X'WX; border with X'Wy and y'Wy.
  const int64_t nxtx = int64_t(n) * (n + 1) / 2;
  fs->xtx = static_cast<double *>(fs->pool->alloc(fs->pool, 8 * uint64_t(nxtx + 1), ZPOOL_WORKZ));
  if (!fs->xtx) {
    vxMessageIssue(325, 271);
    return ZRC_NOMEM;
  }
  double *H = fs->H;
  std::memcpy(fs->xtx, H, sizeof(double) * size_t(nxtx));
  const double wn = fs->wsum;
  for (int j = 0; j < n; j++) H[zpackidx(n, j)] = fs->g[j];
  double yy = (wn < 2 ? 1.0 : wn - 1) * fs->ystd * fs->ystd;
  if (!fs->noint) yy += wn * fs->ymean * fs->ymean;
  H[zpackidx(n, n)] = yy;
  const int kept = zmlinitsweep(fs, n);
  fs->nkept = kept;

  // 5. Parameter count and the swept coefficients.
  const int p = kept + fs->nanc + fs->nrates + ncut;
  fs->p = p;
  double *x = fs->x;
  {
    // The coefficients lie in the border row; copy them before x overwrites anything.
    const char *sw = fs->status;
    double *b = fs->spare;
    for (int j = 0; j < n; j++) b[j] = sw[j] == '1' ? H[zpackidx(n, j)] : 0.0;
    std::memset(x, 0, sizeof(double) * size_t(p + 1));
    for (int j = 0; j < n; j++)
      if (fs->colparam[j] >= 0) x[fs->colparam[j]] = b[j];
  }
  double r = H[zpackidx(n, n)];
  const double eps = ZEPS;
  if (r < yy * eps) r = yy * eps * 100000;
  const double df = wn > kept + 1 ? wn - kept : 1.0;
  double scale0 = std::sqrt(r / df);
  if (fs->slotoffset >= 0) scale0 = std::sqrt(fs->offss / df);
  if (!(scale0 > 0)) scale0 = 1.0;

  // 7. The two parameter-name lists and the widest name.
  if (fs->ctx && fs->ctx->fit == fs) zmlparmnames(fs->ctx);

  // 8. Events/trials and ordinal responses start from zero coefficients.
  if (fs->resptype == ZRESP_EVENTS || fs->resptype == ZRESP_ORDINAL)
    for (int j = 0; j < kept; j++) x[j] = 0;
  zmlinitgiven(fs, x, n);

  // Ancillary parameters: scale, then the shape.
  if (fs->nanc >= 1) x[kept] = zismissing(fs->scale) ? scale0 : fs->scale;
  if (fs->nanc >= 2) x[kept + 1] = zismissing(fs->shape1) ? 1.0 : fs->shape1;
  zmlinitextras(fs, x, kept, ncut, wn);
  zmlinitmask(fs, x, kept, p);
  return 0;
}
