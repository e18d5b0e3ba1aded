// Gelman-Rubin potential scale reduction factor (Gelman and Rubin 1992; Brooks and Gelman 1998)
// from m chains of n draws each, given by their sums and sums of squares: between-chain B and
// within-chain W variances, the pooled V, the correction (d + 3)/(d + 1) for the degrees of
// freedom d of V, and the upper bound from the F quantile.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zquantinv.h"

namespace {

int zmcmgelfail(ZMcmcGelman *b) {
  b->psrf = b->psrfc = b->upper = ZMISSING;
  return 4;
}

bool zmcmsame(double a, double b) {
  double m = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return std::fabs(a - b) <= ZEPS1E3 * m;
}

}  // namespace

int zmcmgelman(ZMcmcGelman *b) {
  b->psrf = b->psrfc = b->upper = ZMISSING;
  if (!b->enabled) return 0;
  const int nl = zmcmnamelen(b->name);
  const char *nt = zmcmnametext(b->name);
  const int32_t m = b->sums && b->sumsq ? b->m : 0;
  const double n = b->n;
  if (m <= 1) {
    vxMessageIssue(ZMCM_MSGSET, 5967, nl, nt);
    return 4;
  }
  if (b->n <= 1) {
    vxMessageIssue(ZMCM_MSGSET, 5968, nl, nt, b->n);
    return 4;
  }
  bool same = true;
  for (int32_t j = 1; j < m && same; j++)
    same = zmcmsame(b->sums[j], b->sums[0]) && zmcmsame(b->sumsq[j], b->sumsq[0]);
  if (same) {
    vxMessageIssue(ZMCM_MSGSET, 5969, nl, nt, m);
    return 4;
  }

  double *xb = b->sums, *s2 = b->sumsq;
  double xbar = 0.0, x2bar = 0.0, w = 0.0;
  for (int32_t j = 0; j < m; j++) {
    xb[j] /= n;
    s2[j] = (s2[j] - n * xb[j] * xb[j]) / (n - 1.0);
    xbar += xb[j];
    x2bar += xb[j] * xb[j];
    w += s2[j];
  }
  xbar /= m;
  x2bar /= m;
  w /= m;
  double bsum = 0.0, vs2 = 0.0, cov1 = 0.0, cov2 = 0.0;
  for (int32_t j = 0; j < m; j++) {
    double dx = xb[j] - xbar, ds = s2[j] - w;
    bsum += dx * dx;
    vs2 += ds * ds;
    cov1 += ds * (xb[j] * xb[j] - x2bar);
    cov2 += ds * dx;
  }
  const double bb = n / (m - 1.0) * bsum;
  vs2 /= m - 1.0;
  cov1 /= m - 1.0;
  cov2 /= m - 1.0;
  const double fixed = (n - 1.0) / n, rnd = (m + 1.0) / (m * n);
  const double v = fixed * w + rnd * bb;
  // Chains without spread inside (W = 0) have no finite ratio.
  if (!(w > 0.0) || !(v / w >= 0.0)) return zmcmgelfail(b);
  const double ratio = v / w;
  const double varv =
      fixed * fixed * vs2 / m + rnd * rnd * 2.0 / (m - 1.0) * bb * bb +
      2.0 * (m + 1.0) * (n - 1.0) / (static_cast<double>(m) * m * n) * (cov1 - 2.0 * xbar * cov2);
  const double d = 2.0 * v * v / varv;
  const double adj = (d + 3.0) / (d + 1.0);
  double fq;
  if (zfinv(1.0 - b->alpha / 2.0, m - 1.0, 2.0 * w * w / (vs2 / m), &fq) != 0) {
    vxMessageIssue(ZMCM_MSGSET, 5960, nl, nt);
    return zmcmgelfail(b);
  }
  b->psrf = std::sqrt(ratio);
  b->psrfc = std::sqrt(ratio * adj);
  b->upper = std::sqrt((fixed + rnd * (bb / w) * fq) * adj);
  return 0;
}
