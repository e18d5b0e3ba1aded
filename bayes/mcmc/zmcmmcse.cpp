// Monte Carlo standard error of the posterior mean: sqrt(variance / ESS), and its ratio to the
// posterior standard deviation.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zmissing.h"
#include "numeric/zvec.h"

int zmcmmcse(const double *draws, int32_t n, double *work, ZMcmcMcse *b, ZMcmcMeanSd *ms,
             ZMcmcEss *es)
{
  b->mcse = b->sd = b->ratio = ZMISSING;
  if (!b->enabled)
    return 0;
  for (int32_t i = 0; i < n; i++)
    work[i] = draws[i];
  if (n == 1) {
    b->mcse = 0.0;
    b->sd = 0.0;
    return 0;
  }
  double var = ZMISSING;
  if (ms && ms->enabled)
    var = ms->var;
  else if (es && es->enabled)
    var = es->var;
  if (zismissing(var)) {
    double mean = zvecsum(draws, n) / n, ss = 0.0;
    for (int32_t i = 0; i < n; i++)
      ss += (draws[i] - mean) * (draws[i] - mean);
    var = ss / (n - 1);
    if (zismissing(var))
      return 0;
  }

  // Without the ESS statistic its block is filled for the moment and not reported.
  if (!es->enabled) {
    es->enabled = 1;
    zmcmess(draws, n, work, es, ms);
    es->enabled = 0;
  }
  if (var < 0.0) {
    b->mcse = 0.0;
    b->sd = 0.0;
    return 0;
  }
  b->sd = std::sqrt(var);
  if (!zismissing(es->ess) && es->ess >= 0.0)
    b->mcse = std::sqrt(var / es->ess);
  if (b->sd != 0.0 && !zismissing(b->mcse))
    b->ratio = b->mcse / b->sd;
  return 0;
}
