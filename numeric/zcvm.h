// Limiting distribution of the Cramer-von Mises statistic omega^2: distribution function and
// quantile.
#pragma once

#include <cstdint>

struct ZCvmRequest {
  int32_t mode;      // 1 distribution function at x; 2 quantile for p
  double x;          // mode 1: the statistic; mode 2: the quantile (out)
  double p;          // mode 1: P(omega^2 <= x) (out); mode 2: the probability, then F(x) (out)
  double seriestol;  // relative stopping tolerance of the series, raised to at least 1e-12
  double roottol;    // mode 2: relative tolerance on p, raised to at least 1.053671212772351e-8
  double target;     // mode 2: copy of the probability passed in
};

// 0 success, 1 failure (bad mode, x < 0, p outside [1.053671212772351e-8, 0.9999999894632878],
// a series of 100000 terms, a stalled quantile search).
int zcvmdist(ZCvmRequest *r);
