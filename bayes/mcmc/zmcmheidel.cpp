// Heidelberger-Welch diagnostic (Heidelberger and Welch 1983): a Cramer-von Mises test of
// stationarity on the draws from successive start points, and a half-width test of the mean of
// the draws retained from the first start point that passes.
//
// From start s, with L = n - s draws, mean mu and running sums C(j), the squared standardised
// Brownian bridge B(j) = (C(j) - j mu)^2 / (L S) uses the spectral density S at frequency zero
// of the second half of the chain; the statistic is its integral over [0, 1] by Simpson's rule
// (weights 1, 4, 2, ..., 4, 1 over B(1)..B(L'), L' = L for odd L, L - 1 for even L, sum / 3L).
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zcumsum.h"
#include "numeric/zcvm.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

namespace {

// The Cramer-von Mises statistic from the squared bridge B(1)..B(L) in b[0..L-1].
double zmcmcvmstat(const double *b, int32_t len) {
  int32_t used = len % 2 ? len : len - 1;
  double sum = 0.0;
  for (int32_t i = 1; i <= used; i++)
    sum += (i == 1 || i == used ? 1.0 : (i % 2 == 0 ? 4.0 : 2.0)) * b[i - 1];
  return sum / (3.0 * len);
}

// The failure end: stationarity failed without values, half-width test not run.
int zmcmheidelfail(ZMcmcHeidel *b, int result) {
  b->stest = 0;
  b->discard = b->cvm = b->cvmcdf = b->p = ZMISSING;
  b->htest = -1;
  b->relhw = b->hw = b->mean = ZMISSING;
  return result;
}

}  // namespace

int zmcmheidel(const double *draws, int32_t n, double *work, double *bufa, double *bufb,
               ZMcmcHeidel *b, ZMcmcStatus *st) {
  const int nl = zmcmnamelen(b->name);
  const char *nt = zmcmnametext(b->name);
  if (!b->enabled) {
    zmcmheidelfail(b, 0);
    b->stest = -1;
    return 0;
  }
  b->stest = b->htest = 0;
  for (int32_t k = 0; k < b->nstart; k++) b->starts[k] = k == 0 ? 0.0 : b->starts[k - 1] + n / 10.0;

  // Spectral density of the second half, shared by every start point; it counts as none when
  // it is below ZEPS times the variance of that half (in the draws' own units).
  const int32_t h = n / 2;
  double s = ZMISSING, v2 = 0.0;
  if (!st->toofew && !st->missing) {
    for (int32_t i = h; i < n; i++) work[i - h] = draws[i];
    const double m2 = zvecsum(work, n - h) / (n - h);
    for (int32_t i = 0; i < n - h; i++) v2 += (work[i] - m2) * (work[i] - m2);
    v2 /= n - h;
    int code = zmcmspec0(work, n - h, work, bufa, &s);
    if (code == 1 && !st->missing) {
      vxMessageIssue(ZMCM_MSGSET, 5974, nl, nt);
      st->missing = 1;
    } else if (code == 2 && !st->toofew) {
      vxMessageIssue(ZMCM_MSGSET, 5989);
      st->toofew = 1;
    } else if (code == 4 && !st->fitfail) {
      vxMessageIssue(ZMCM_MSGSET, 5976, nl, nt);
      st->fitfail = 1;
    }
  }
  if (zismissing(s)) return zmcmheidelfail(b, 0);
  if (!(s > ZEPS * v2)) {
    vxMessageIssue(ZMCM_MSGSET, 5966, nl, nt);
    return zmcmheidelfail(b, 4);
  }

  // Stationarity from each start point in turn; a failed distribution function does not pass.
  int32_t start = -1, len = 0;
  double mu = 0.0;
  for (int32_t k = 0; k < b->nstart && start < 0; k++) {
    int32_t s0 = static_cast<int32_t>(std::floor(b->starts[k]));
    if (s0 < 0 || s0 >= n) continue;
    len = n - s0;
    for (int32_t i = s0; i < n; i++) work[i - s0] = draws[i];
    mu = zvecsum(work, len) / len;
    zcumsum(work, bufa, len);
    for (int32_t j = 1; j <= len; j++) {
      double d = bufa[j - 1] - j * mu;
      bufb[j - 1] = d * d / (len * s);
    }
    ZCvmRequest rq{};
    rq.mode = 1;
    rq.x = zmcmcvmstat(bufb, len);
    if (zcvmdist(&rq) != 0 || !(rq.p < 1.0 - b->salpha)) continue;
    start = s0;
    b->stest = 1;
    b->discard = s0;
    b->cvm = rq.x;
    b->cvmcdf = rq.p;
    b->p = 1.0 - rq.p;
  }
  if (start < 0) return zmcmheidelfail(b, 0);

  // Half-width test on the retained draws (still in the work vector).
  double s2 = ZMISSING;
  if (!st->toofew && !st->fitfail && !st->missing) {
    int code = zmcmspec0(work, len, work, bufa, &s2);
    if (code == 1)
      vxMessageIssue(ZMCM_MSGSET, 5983, nl, nt);
    else if (code == 2)
      vxMessageIssue(ZMCM_MSGSET, 5986, nl, nt, 8);
    else if (code == 4)
      vxMessageIssue(ZMCM_MSGSET, 5985, nl, nt);
  }
  b->mean = mu;
  if (zismissing(s2)) {
    b->htest = 0;
    b->relhw = b->hw = ZMISSING;
    return 0;
  }
  b->hw = znorminv(1.0 - b->halpha / 2.0) * std::sqrt(s2 / len);
  b->relhw = b->hw / mu;
  b->htest = std::fabs(b->relhw) <= b->eps ? 1 : 0;
  return 0;
}
