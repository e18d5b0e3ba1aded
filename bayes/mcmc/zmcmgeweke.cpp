// Geweke diagnostic (Geweke 1992): the means of an early and a late segment of the chain
// compared by z = (mean1 - mean2) / sqrt(V1 + V2), each V the spectral density at frequency
// zero of its segment over the segment's length.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

int zmcmgeweke(const double *draws, int32_t n, double *work, ZMcmcGeweke *b, ZMcmcStatus *st)
{
  st->fitfail = 0;
  b->z = b->p = ZMISSING;
  b->passed = 0;
  if (!b->enabled)
    return 0;
  const int nl = zmcmnamelen(b->name);
  const char *nt = zmcmnametext(b->name);
  const double f1 = b->first, f2 = b->last;
  if (zismissing(f1) || !(f1 > 0.0 && f1 < 1.0)) {
    vxMessageIssue(ZMCM_MSGSET, 5950, 0.1);
    return ZRC_STMT;
  }
  if (zismissing(f2) || !(f2 > 0.0 && f2 < 1.0)) {
    vxMessageIssue(ZMCM_MSGSET, 5951, 0.5);
    return ZRC_STMT;
  }
  if (f1 + f2 >= 1.0) {
    vxMessageIssue(ZMCM_MSGSET, 5952, f1, f2, 0.1, 0.5);
    return ZRC_STMT;
  }

  b->start[0] = 0;
  b->end[0] = static_cast<int32_t>(std::floor(f1 * n + 0.5)) - 1;
  b->start[1] = static_cast<int32_t>(std::floor((1.0 - f2) * n + 0.5));
  b->end[1] = n - 1;
  for (int seg = 0; seg < 2; seg++) {
    int32_t len = b->end[seg] - b->start[seg] + 1;
    b->var[seg] = ZMISSING;
    if (len < 1) {
      b->mean[seg] = draws[b->start[seg] < n ? b->start[seg] : n - 1];
    } else {
      b->mean[seg] = zvecsum(draws + b->start[seg], len) / len;
      if (len <= b->seglen)
        for (int32_t i = 0; i < len; i++)
          b->seg[i] = draws[b->start[seg] + i];
    }
    // Fractions raised after the set-up give segments beyond the room of the work vectors:
    // no estimate for them.
    if (st->toofew || st->shortseg || st->missing || len > b->seglen)
      continue;
    double est = ZMISSING;
    int code = len < 1 ? 2 : zmcmspec0(b->seg, len, b->spec, work, &est);
    double pct = seg == 0 ? f1 * 100.0 : f2 * 100.0;
    if (code == 0) {
      b->var[seg] = est / len;
    } else if (code == 1) {
      if (!st->missing)
        vxMessageIssue(ZMCM_MSGSET, 5974, nl, nt);
      st->missing = 1;
    } else if (code == 2) {
      if (!st->shortseg)
        vxMessageIssue(ZMCM_MSGSET, seg == 0 ? 5978 : 5977, static_cast<int>(pct));
      st->shortseg = 1;
    } else if (code == 4) {
      if (!st->fitfail)
        vxMessageIssue(ZMCM_MSGSET, seg == 0 ? 5982 : 5981, static_cast<int>(pct), nl, nt);
      st->fitfail = 1;
    }
  }
  if (zismissing(b->var[0]) || zismissing(b->var[1]))
    return 0;

  // Segments without variation at frequency zero (the estimate is 0 only for them, whatever
  // the units of the draws) leave no z.
  double sigma = std::sqrt(b->var[0] + b->var[1]);
  double z = (b->mean[0] - b->mean[1]) / sigma;
  if (!(sigma > 0.0) || !std::isfinite(z)) {
    vxMessageIssue(ZMCM_MSGSET, 5965, nl, nt);
    return 4;
  }
  b->z = z;
  b->p = b->z > 0.0 ? 2.0 * (1.0 - znormcdf(b->z)) : 2.0 * znormcdf(b->z);
  b->passed = std::fabs(b->z) < std::fabs(znorminv(1.0 - b->alpha / 2.0)) ? 1 : 0;
  return 0;
}
