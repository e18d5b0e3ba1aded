// Highest-posterior-density intervals: the narrowest window of sorted draws that holds the
// share 1 - alpha of them (the first such window when several are equally narrow).
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "numeric/zqsort.h"

// Sorts its own copy of the draws in the work vector.
int zmcmhpd(const double *draws, int32_t n, double *work, ZMcmcHpd *b)
{
  if (!b->enabled) {
    for (int32_t i = 0; i < 2 * b->hpdlen; i++)
      b->intervals[i] = ZMISSING;
    return 0;
  }
  for (int32_t i = 0; i < n; i++)
    work[i] = draws[i];
  if (zqsortd(work, nullptr, 0, n - 1) != 0) {
    vxMessageIssue(ZMCM_MSGSET, 5957, zmcmnamelen(b->name), zmcmnametext(b->name));
    for (int32_t i = 0; i < 2 * b->hpdlen; i++)
      b->intervals[i] = ZMISSING;
    return 4;
  }
  for (int32_t a = 0; a < b->hpdlen; a++) {
    // w = n - floor(0.5 + n (1 - alpha)) windows, window i from sorted[i] to sorted[n - w + i].
    double wd = n - std::floor(0.5 + n * (1.0 - b->alphas[a]));
    int32_t w = wd >= 1.0 ? (wd < n ? static_cast<int32_t>(wd) : n) : 1;
    int32_t best = 0;
    double bestw = 0.0;
    for (int32_t i = 0; i < w; i++) {
      double lo = work[i], hi = work[n - w + i], width = hi - lo;
      if (i < b->wcap) {
        b->wlo[i] = lo;
        b->whi[i] = hi;
        b->wwidth[i] = width;
      }
      if (i == 0 || width < bestw) {
        best = i;
        bestw = width;
      }
    }
    b->intervals[2 * a] = work[best];
    b->intervals[2 * a + 1] = work[n - w + best];
  }
  return 0;
}
