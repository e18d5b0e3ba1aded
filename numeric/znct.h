// Noncentral t distribution: distribution function, a log-scale service (log tails, log density,
// quantiles) and the quantile used by the percentile limits.
#pragma once

#include <cstdint>

struct ZQuadRequest;
struct ZRootRequest;

struct ZNctRequest {
  uint32_t mode;        // ZDIST_* bits, 1 to 15
  double t;             // the point (modes 1, 2); the result (modes 4, 8)
  double df;            // nu
  double delta;         // noncentrality
  double logP;          // out: ln P(T <= t)
  double logQ;          // out: ln P(T > t); mode 8: the target ln q while the search runs
  double logdensity;    // out
  double probability;   // mode 4: lower-tail probability
  double tolerance;     // raised to at least 8.881784197001256e-16
  double targetprob;    // mode 8: upper-tail probability
  int32_t lower;        // working: 1 when the lower tail is integrated
  int32_t reflected;    // working: 1 while delta < 0 is turned into -delta
  double abst;          // working: |t|
  double tsq;           // working: t^2
  double ratio;         // working: t^2/nu
  double scale;         // working: t sqrt(2/nu)
  double halfdf;        // working: a = nu/2
  double halfdfless1;   // working: a - 1
  double lghalfdf;      // working: ln Gamma(a)
  double expansion;     // working: bracketing factor that raises the distribution function
  double contraction;   // working: bracketing factor that lowers it
  ZQuadRequest *quad;   // working: the running integration
  int32_t countlimit;   // in: count limit of the quadrature (negative as 0)
  int32_t momentsknown; // working
  double mean;          // working: mean of T, or missing
  double sd;            // working: standard deviation of T, or missing
  double xfloor;        // in: raised to at least 1.053671212772351e-8
  double steptol;       // in: raised to at least 1.053671212772351e-8
  int32_t smalldf;      // in: non-zero allows 0.01 < nu < 0.5
};

// P(T <= t) into *F: 0, or 1 with F missing.
int znctcdf(double t, double df, double delta, double *F);
// Quantile for the lower-tail probability p: 0, or 1.
int znctinv(double p, double df, double delta, double *t);
// One of the two Poisson-weighted beta series of znctcdf (k even: half-integer shapes; k odd:
// integer shapes), started at index k/2: the weighted differences S and the base term T.
// 0; 1 failure; 2 the base beta term was below the smallest double (S and T as the recurrences
// left them, without its share).
int znctseries(int32_t k, double t, double df, double delta, double *S, double *T);

// Parameters of znctintegrand.
struct ZNctCdfParams {
  double c, delta, alm1, lg;  // t sqrt(2/nu), delta, nu/2 - 1, ln Gamma(nu/2)
};
int znctintegrand(double x, void *params, double *out);

int znctdist(ZNctRequest *r);
int znctleval(ZNctRequest *r);
int znctlintegrand(double x, void *request, double *out);
int znctpdfintegrand(double x, void *request, double *out);
int znctlogpdf(double t, double df, double delta, double *out);
int znctqsetup(ZRootRequest *r);
int znctqeval(ZRootRequest *r);
