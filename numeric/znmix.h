// Finite mixtures of normal distributions on the logarithmic scale: log distribution function,
// log survival function and log density at a point, and quantiles.
#pragma once

#include <cstdint>

struct ZNormMix {
  uint32_t state;     // bit 0: prepared (weights checked and normalised, sorted for quantiles)
  int32_t request;    // 2 quantile for p, 4 quantile for q; without bits 1 and 2: evaluate at x
  int32_t kind;       // working: 1, 2 or 3 (znmixquant)
  double x;           // the point; on return from a quantile request, the quantile
  double target;      // working
  double p;           // lower-tail probability (request 2)
  double q;           // upper-tail probability (request 4)
  int32_t count;      // number of components
  double *weights;    // at least one positive; normalised to sum 1 in place
  double *means;      // sorted ascending in place for quantile requests
  double *sds;        // not negative
  double logcdf;      // out: ln F(x)
  double logsf;       // out: ln(1 - F(x))
  double logpdf;      // out: ln f(x)
};

// The log of zero of the mixture's outputs, -2^53.
inline constexpr double ZNMIX_LOGZERO = -9007199254740992.0;

// Prepares the record on first use and evaluates or finds the quantile: 0; n + i weight i
// negative; 2n + i sd i negative; 10n no positive weight; else the result of znmixeval or
// znmixquant.
int znmixreq(ZNormMix *m);
// The three log values at x: 0, or 1 (a Mills ratio failed; outputs missing).
int znmixeval(ZNormMix *m);
// The quantile: 0 converged, 1 not converged or bad request, or an evaluation's failure.
int znmixquant(ZNormMix *m);
