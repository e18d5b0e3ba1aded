// Autocorrelations of the draws at the requested lags.
#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zacf.h"
#include "numeric/zmissing.h"

int zmcmacf(const double *draws, int32_t n, double *work, ZMcmcAcf *b)
{
  for (int32_t i = 0; i < b->nlags; i++)
    b->result[i] = ZMISSING;
  if (!b->enabled || n == 1)
    return 0;
  for (int32_t i = 0; i < n; i++)
    work[i] = draws[i];
  // Lags of n or more have no pairs: they are computed only up to n - 1 and stay missing.
  int32_t maxlag = b->maxlag < n - 1 ? b->maxlag : n - 1;
  for (int32_t k = 0; k <= b->maxlag; k++)
    b->acf[k] = ZMISSING;
  double mean;
  if (zacfcalc(work, n, maxlag, &mean, b->acov, b->counts, b->acf, b->se) != 0)
    return 0;
  for (int32_t i = 0; i < b->nlags; i++) {
    int32_t lag = b->lags[i];
    if (lag >= 0 && lag <= maxlag)
      b->result[i] = b->acf[lag];
  }
  return 0;
}
