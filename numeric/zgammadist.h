// Gamma distribution service on the logarithmic scale: log tails, log density and quantiles.
#pragma once

#include <cstdint>

struct ZQuadRequest;
struct ZRootRequest;

// Mode bits of the distribution services.
enum : uint32_t {
  ZDIST_LOGTAILS = 1,    // log P and log Q at x
  ZDIST_LOGDENSITY = 2,  // log density at x
  ZDIST_QLOWER = 4,      // x for a lower-tail probability
  ZDIST_QUPPER = 8,      // x for an upper-tail probability
};

// Methods recorded by zgammaincl.
enum : int32_t {
  ZGAM_SERIES = 0,
  ZGAM_NORMAL = 2,
  ZGAM_CFQ = 3,
  ZGAM_CFP = 4,
  ZGAM_UNIFORM = 5,  // Temme's uniform expansion for large shapes near the mode
};

struct ZGammaRequest {
  uint32_t mode;
  double probability;    // mode 4: lower-tail probability
  double x;              // the point, or the quantile found
  double shape;
  double logP;
  double logQ;
  double logdensity;
  double tolerance;      // raised to at least 8.881784197001256e-16
  double targetprob;     // mode 8: upper-tail probability
  double shapelessone;   // working: the power of x in the integrand
  double lastvalue;      // working
  int32_t method;        // working
  double expansion;      // working: bracketing factor g
  double contraction;    // working: bracketing factor c
  ZQuadRequest *quad;    // working: the running integration
  double xfloor;         // raised to at least 2.225073858507202e-305 / tolerance
};

int zgammadist(ZGammaRequest *g);
// log P, log Q and log density at (x, shape) by series or continued fraction: 0 or 1.
int zgammaincl(ZGammaRequest *g);
// The same by integrating the upper tail with the quadrature engine: 0 or 1.
int zgamtailquad(ZGammaRequest *g);
// Integrand t^(shape less one) e^-t of zgamtailquad on the log scale.
int zgamintegrand(double t, void *request, double *out);
// Start and factors of the upper-tail quantile search.
int zgamqsetup(ZRootRequest *r);
// ln Q at the root finder's current point: 0 or 1.
int zgamqeval(ZRootRequest *r);
