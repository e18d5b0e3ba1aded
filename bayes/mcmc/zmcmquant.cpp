// Percentiles and equal-tail credible intervals of the draws from one shared selection of
// order statistics: every requested probability is turned into two ranks and a weight by the
// percentile definition, and one partitioning pass finds the values at all of them.
#include "bayes/mcmc/zmcmsumm.h"
#include "numeric/zmissing.h"
#include "numeric/zordstat.h"
#include "numeric/zpctl.h"

namespace {

// Exchanges entries i and i + 1 of the merged list (probability with its tag).
void zmcmqswap(ZMcmcQuantiles *b, int32_t i)
{
  double p = b->mprob[i];
  b->mprob[i] = b->mprob[i + 1];
  b->mprob[i + 1] = p;
  char t = b->mtag[i];
  b->mtag[i] = b->mtag[i + 1];
  b->mtag[i + 1] = t;
}

}  // namespace

int zmcmquant(const double *draws, int32_t n, double *work, ZMcmcQuantiles *b)
{
  const int32_t k = b->qlen + 2 * b->eqtlen;
  if (!b->enabled) {
    for (int32_t i = 0; i < b->qlen; i++)
      b->pctl[i] = ZMISSING;
    for (int32_t i = 0; i < 2 * b->eqtlen; i++)
      b->intervals[i] = ZMISSING;
    return 0;
  }
  if (k == 0)
    return 0;

  // Merged list: the interval ends of every alpha, then the percentiles; sorted ascending by
  // adjacent exchanges, an entry moving only past a strictly greater one.
  int32_t m = 0;
  for (int32_t i = 0; i < b->eqtlen; i++) {
    b->mprob[m] = b->alphas[i] / 2.0;
    b->mtag[m++] = 'E';
    b->mprob[m] = 1.0 - b->alphas[i] / 2.0;
    b->mtag[m++] = 'E';
  }
  for (int32_t i = 0; i < b->qlen; i++) {
    b->mprob[m] = b->probs[i];
    b->mtag[m++] = 'Q';
  }
  for (int32_t pass = k - 1; pass > 0; pass--)
    for (int32_t i = 0; i < pass; i++)
      if (b->mprob[i] > b->mprob[i + 1])
        zmcmqswap(b, i);

  // Ranks and weights; a probability that is not a number has no rank.
  for (int32_t i = 0; i < k; i++) {
    double p = b->mprob[i];
    if (!(p >= 0.0))
      p = 0.0;
    else if (p > 1.0)
      p = 1.0;
    b->mweight[i] = zpctlrank(b->def, n, p, &b->mlo[i], &b->mhi[i]);
  }

  for (int32_t i = 0; i < n; i++)
    work[i] = draws[i];
  bool ok = zordstatsel(n, work, nullptr, k, b->mlo, b->mat, b->mnext, nullptr, 0, nullptr) == 0;

  // Values in list order: interval ends in turn, percentiles with their probabilities.
  int32_t ne = 0, nq = 0;
  for (int32_t i = 0; i < k; i++) {
    double v = ZMISSING;
    if (ok && b->mprob[i] == b->mprob[i]) {
      double g = b->mweight[i];
      v = b->mlo[i] == b->mhi[i] ? b->mat[i] : (1.0 - g) * b->mat[i] + g * b->mnext[i];
    }
    if (b->mtag[i] == 'E') {
      b->mat[ne++] = v;   // the ends wait in the value array, below the entries still to read
    } else {
      b->pctl[nq] = v;
      b->probs[nq++] = b->mprob[i];
    }
  }

  // Alphas ascending, their interval probabilities, and the ends paired from the outside in:
  // interval j belongs to the j-th smallest alpha.
  for (int32_t pass = b->eqtlen - 1; pass > 0; pass--)
    for (int32_t i = 0; i < pass; i++)
      if (b->alphas[i] > b->alphas[i + 1]) {
        double a = b->alphas[i];
        b->alphas[i] = b->alphas[i + 1];
        b->alphas[i + 1] = a;
      }
  for (int32_t j = 0; j < b->eqtlen; j++) {
    b->iprobs[2 * j] = b->alphas[j] / 2.0;
    b->iprobs[2 * j + 1] = 1.0 - b->alphas[j] / 2.0;
    b->intervals[2 * j] = b->mat[j];
    b->intervals[2 * j + 1] = b->mat[2 * b->eqtlen - 1 - j];
  }
  return 0;
}
