// Raftery-Lewis run-length diagnostic (Raftery and Lewis 1992): the indicator series of the
// draws at or below the q-quantile, thinned until a first-order Markov chain describes it (by
// the likelihood-ratio test against second order with its BIC penalty), gives the burn-in M and
// the run length N needed to estimate the q-quantile within +-r with probability s.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zqsort.h"

namespace {

int zmcmraftfail(ZMcmcRaftery *b, int32_t outcome, int result)
{
  b->outcome = outcome;
  b->burnin = b->total = b->factor = ZMISSING;
  return result;
}

}  // namespace

int zmcmraftery(const double *draws, int32_t n, double *work, ZMcmcRaftery *b)
{
  if (!b->enabled) {
    b->burnin = b->total = b->nmin = b->factor = ZMISSING;
    return 0;
  }
  const int nl = zmcmnamelen(b->name);
  const char *nt = zmcmnametext(b->name);
  b->outcome = 0;
  const double z = znorminv((b->s + 1.0) / 2.0);
  b->nmin = std::ceil(z * z * b->q * (1.0 - b->q) / (b->r * b->r));
  if (b->nmin > 2147483647.0 || n < b->nmin)
    return zmcmraftfail(b, 1, 0);

  for (int32_t i = 0; i < n; i++)
    work[i] = draws[i];
  if (zqsortd(work, nullptr, 0, n - 1) != 0) {
    vxMessageIssue(ZMCM_MSGSET, 5958, nl, nt);
    return zmcmraftfail(b, 2, 4);
  }
  // The q-quantile of the sorted draws: (n + 1) q, interpolated.
  const double nq = (n + 1.0) * b->q;
  const double jd = std::floor(nq);
  const double f = nq - jd;
  double u;
  if (jd <= 0.0)
    u = work[0];
  else if (jd >= n - 1.0)
    u = work[n - 1];
  else {
    int32_t j = static_cast<int32_t>(jd);
    u = (1.0 - f) * work[j - 1] + f * work[j];
  }

  // Thinning: the first k at which G2 - 2 ln(m - 2) <= 0 on the triples of the thinned
  // indicator series. Fewer than three thinned values end the search without transitions.
  double c[2][2][2];
  int32_t k = 1;
  for (;; k++) {
    const int32_t m = n / k;
    if (m < 3)
      return zmcmraftfail(b, 4, 4);
    for (int a = 0; a < 8; a++)
      (&c[0][0][0])[a] = 0.0;
    int z0 = draws[0] <= u, z1 = draws[k] <= u;
    for (int32_t i = 0; i + 2 < m; i++) {
      int z2 = draws[static_cast<int64_t>(i + 2) * k] <= u;
      c[z0][z1][z2] += 1.0;
      z0 = z1;
      z1 = z2;
    }
    double g2 = 0.0;
    for (int x = 0; x < 2; x++)
      for (int y = 0; y < 2; y++)
        for (int w = 0; w < 2; w++) {
          if (c[x][y][w] == 0.0)
            continue;
          double mid = c[0][y][0] + c[0][y][1] + c[1][y][0] + c[1][y][1];
          double xy = c[x][y][0] + c[x][y][1];
          double yw = c[0][y][w] + c[1][y][w];
          g2 += 2.0 * c[x][y][w] * std::log(c[x][y][w] * mid / (xy * yw));
        }
    if (g2 - 2.0 * std::log(m - 2.0) <= 0.0)
      break;
  }

  // Transition probabilities of the first-order chain from the pairs of the triples.
  double n00 = c[0][0][0] + c[0][0][1], n01 = c[0][1][0] + c[0][1][1];
  double n10 = c[1][0][0] + c[1][0][1], n11 = c[1][1][0] + c[1][1][1];
  double alpha = n01 / (n00 + n01 > 0.0 ? n00 + n01 : 1e-8);
  double beta = n10 / (n10 + n11 > 0.0 ? n10 + n11 : 1e-8);
  if (alpha <= ZEPS && beta <= ZEPS) {
    vxMessageIssue(ZMCM_MSGSET, 5964, nl, nt);
    return zmcmraftfail(b, 4, 4);
  }
  // A chain that alternates at every step (alpha + beta = 2) has no burn-in formula.
  const double lam = std::log(std::fabs(1.0 - alpha - beta));
  if (lam == 0.0)
    return zmcmraftfail(b, 4, 4);
  const double sab = alpha + beta;
  b->burnin = std::ceil(k * std::log(b->eps * sab / (alpha > beta ? alpha : beta)) / lam);
  b->total = b->burnin + std::ceil(k * alpha * beta * (2.0 - sab) * z * z /
                                   (sab * sab * sab * b->r * b->r));
  b->factor = b->total / b->nmin;
  return 0;
}
