// Noncentral chi-square distribution service on the logarithmic scale: log tails, log density
// and quantiles.
#pragma once

#include <cstdint>

struct ZQuadRequest;
struct ZRootRequest;

struct ZNcChisqRequest {
  double probability;   // mode 4: lower-tail probability
  double x;             // the point (modes 1, 2); the result (modes 4, 8)
  double df;            // k
  double nc;            // noncentrality lambda
  double logP;          // out
  double logQ;          // out; mode 8: the target ln q while the search runs
  double logdensity;    // out
  double tolerance;     // raised to at least 8.881784197001256e-16 (5.551115123125785e-16 per
                        // evaluation)
  double targetprob;    // mode 8: upper-tail probability
  int32_t farlower;     // working: the point lies far in the lower tail
  uint32_t mode;        // ZDIST_* bits, 1 to 15
  double besselorder;   // working: (k - 2)/2
  double densexp;       // working: (k - 2)/4
  double rootnc;        // working: sqrt(lambda)
  double expansion;     // working: 1.5
  double contraction;   // working: 0.7
  ZQuadRequest *quad;   // working
  int32_t momentsknown; // working
  double mean;          // working: k + lambda
  double sd;            // working: sqrt(2(k + 2 lambda))
  double xfloor;        // in: raised to at least 2.225073858507202e-308 / tolerance
};

// 0 success, 1 failure, -1 a series did not converge.
int znchisqdist(ZNcChisqRequest *r);
// The Poisson mixture of central chi-square laws on the log scale: 0, 1 failure, -1 no
// convergence within 1000 terms.
int znchisqlseries(ZNcChisqRequest *r);
// log P and log Q at the record's x: 0 or 1.
int znchisqeval(ZNcChisqRequest *r);
// The density on the log scale for the quadrature engine; returns the Bessel status.
int znchisqintegrand(double x, void *request, double *out);
int zchisqqsetup(ZRootRequest *r);
int znchisqqsetup(ZRootRequest *r);
int znchisqqeval(ZRootRequest *r);
