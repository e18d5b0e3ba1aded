// Effective sample size from the autocorrelation sum, with the autocorrelation time and the
// efficiency: ESS = n / tau, tau = 1 + 2 (rho(1) + ... + rho(k - 1)), where k is the first lag
// at which |rho(k)| falls below min(2 se(k), 0.01) (se the Bartlett standard error).
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zacf.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zvec.h"

int zmcmess(const double *draws, int32_t n, double *work, ZMcmcEss *b, ZMcmcMeanSd *ms)
{
  b->ess = b->time = b->eff = ZMISSING;
  b->reached = 0;
  if (!b->enabled)
    return 0;

  // Mean and spread: those of the mean/SD block, else the sum of squared deviations.
  double mean, spread;
  if (ms && ms->enabled) {
    mean = ms->mean;
    spread = ms->var;
  } else {
    mean = zvecsum(draws, n) / n;
    spread = 0.0;
    for (int32_t i = 0; i < n; i++)
      spread += (draws[i] - mean) * (draws[i] - mean);
  }
  if (zismissing(spread) || zismissing(mean))
    return 0;
  b->mean = mean;
  b->var = ms && ms->enabled ? spread : (n > 1 ? spread / (n - 1) : 0.0);

  // A constant chain (every draw the first; a test of the draws themselves, which holds in any
  // units) has ESS 1.
  int32_t same = 1;
  while (same < n && draws[same] == draws[0]) same++;
  int result = 0;
  if (same == n || !(spread > 0.0)) {
    b->ess = 1.0;
  } else {
    // The autocorrelations are first computed up to lag 50 only and, when the cut-off is not
    // among them, once more up to K'; a lag's values do not depend on the largest lag asked
    // for, so this gives what one computation up to K' gives, mostly at a tenth of the cost.
    int32_t kmax = n <= b->maxlag ? n - 1 : b->maxlag;
    int32_t cut = 0;
    for (int32_t upto = kmax < 50 ? kmax : 50;; upto = kmax) {
      for (int32_t i = 0; i < n; i++)
        work[i] = draws[i];
      if (zacfcalc(work, n, upto, &b->mean, b->acov, b->counts, b->acf, b->se) != 0)
        return 0;
      for (int32_t k = 1; k <= upto && !cut; k++) {
        double lim = 2.0 * b->se[k] < 0.01 ? 2.0 * b->se[k] : 0.01;
        if (std::fabs(b->acf[k]) < lim)
          cut = k;
      }
      if (cut || upto == kmax)
        break;
    }
    int32_t last = cut ? cut - 1 : kmax;
    double tau = 0.0;
    for (int32_t k = 1; k <= last; k++)
      tau += b->acf[k];
    tau = 1.0 + 2.0 * tau;
    if (!cut) {
      vxMessageIssue(ZMCM_MSGSET, 5915, kmax, zmcmnamelen(b->name), zmcmnametext(b->name));
      result = 4;
    }
    b->ess = std::fabs(tau) <= ZEPS1E3 ? n : n / tau;
  }
  b->time = n / b->ess;
  b->eff = b->ess / n;
  b->reached = b->ess >= b->miness ? 1 : 0;
  return result;
}
