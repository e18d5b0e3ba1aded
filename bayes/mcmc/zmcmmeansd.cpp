// Posterior mean, variance (divisor n - 1) and standard deviation of the draws.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zmissing.h"
#include "numeric/zvec.h"

// The squared deviations are summed in draw order; a deviation mean - x at or beyond the cube
// root of the largest double would overflow the sum, which then becomes missing.
int zmcmmeansd(const double *draws, int32_t n, ZMcmcMeanSd *b)
{
  if (!b->enabled) {
    b->mean = ZMISSING;
    b->sd = ZMISSING;
    return 0;
  }
  if (n == 1) {
    b->mean = draws[0];
    b->var = 0.0;
    b->sd = 0.0;
    return 0;
  }
  double mean = zvecsum(draws, n) / n;
  double ss = 0.0;
  for (int32_t i = 0; i < n; i++) {
    double d = mean - draws[i];
    if (d >= 5.643803094122288e102) {
      ss = ZMISSING;
      break;
    }
    ss += d * d;
  }
  b->mean = mean;
  if (zismissing(ss)) {
    b->var = ss;
    b->sd = ZMISSING;
    return 0;
  }
  b->var = ss / (n - 1);
  b->sd = std::sqrt(b->var);
  return 0;
}
