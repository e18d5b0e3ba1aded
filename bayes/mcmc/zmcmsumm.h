// MCMC summary statistics: the summary object of one chain and the statistics it computes.
//
// One ZMcmcSummary serves a whole run. zmcmssc sets it up (its blocks live in a host pool of
// the object's own); for each parameter the caller sets the name, fills the draw vector and the
// filled count (and, for Gelman-Rubin, the chain inputs) and calls zmcmstats, which runs every
// enabled statistic and leaves its results in the blocks, where output tables bound to the
// fields pick them up. A result a statistic cannot compute holds the missing value.
//
// Every block begins with the shared name descriptor and an enabled flag. Messages are those of
// host set 943; a parameter name goes to a message as its length and its text.
#pragma once

#include <cstdint>

#include "core/fit/newrap.h"
#include "host/zhostctx.h"

// Host message set of the summary library.
inline constexpr int ZMCM_MSGSET = 943;

// Parameter name of the current chain (text and length; the caller sets both).
struct ZMcmcName {
  const char *text;
  int32_t len;
};

// Flags that keep repeated messages and doomed computations away.
struct ZMcmcStatus {
  int32_t shortseg;   // set after 5977/5978: Geweke skips its spectral estimates
  int32_t raftery;    // times message 5959 was issued
  int32_t toofew;     // set after 5972/5989: Geweke and Heidelberger-Welch skip theirs
  int32_t fitfail;    // set after 5976/5981/5982; cleared by the Geweke routine
  int32_t missing;    // set after 5974; cleared for every parameter
};

struct ZMcmcMeanSd {
  ZMcmcName *name;
  uint8_t enabled;
  double mean;
  double var;        // divisor n - 1
  double sd;
};

struct ZMcmcQuantiles {
  ZMcmcName *name;
  uint8_t enabled;
  double *alphas;    // equal-tail alphas, ascending (eqtlen)
  double *probs;     // percentile probabilities (qlen)
  int32_t qlen;
  int32_t eqtlen;
  int32_t def;       // percentile definition 1..5
  double *pctl;      // qlen percentile values
  double *intervals; // 2 eqtlen: lower and upper per alpha
  double *iprobs;    // 2 eqtlen: alpha/2 and 1 - alpha/2 per alpha
  // Work arrays of qlen + 2 eqtlen entries: the merged probabilities with their tags ('E'
  // interval end, 'Q' percentile), weights, ranks and the values at the ranks.
  double *mprob;
  char *mtag;
  double *mweight;
  double *mlo;
  double *mhi;
  double *mat;
  double *mnext;
};

struct ZMcmcHpd {
  ZMcmcName *name;
  uint8_t enabled;
  double *alphas;    // ascending (hpdlen)
  int32_t hpdlen;
  double *intervals; // 2 hpdlen
  int64_t wcap;      // room of the window vectors: the largest ceil(n alpha), at least 1
  double *wlo;       // window lower ends, upper ends and widths
  double *whi;
  double *wwidth;
};

struct ZMcmcAcf {
  ZMcmcName *name;
  uint8_t enabled;
  int32_t maxlag;    // largest lag L
  int32_t nlags;
  int32_t *lags;     // requested lags, ascending, distinct
  double *result;    // one per requested lag
  double *acov;      // lags 0..L
  int32_t *counts;
  double *acf;
  double *se;
};

struct ZMcmcEss {
  ZMcmcName *name;
  uint8_t enabled;
  int32_t miness;
  int32_t maxlag;    // largest lag K
  int32_t reached;   // 1 when ESS >= MINESS
  double ess;
  double time;       // n / ESS
  double eff;        // ESS / n
  double mean;
  double var;
  double *acov;      // K + 1 entries each
  int32_t *counts;
  double *acf;
  double *se;
};

struct ZMcmcMcse {
  ZMcmcName *name;
  uint8_t enabled;
  double mcse;
  double sd;
  double ratio;      // MCSE / SD
};

struct ZMcmcGeweke {
  ZMcmcName *name;
  uint8_t enabled;
  double alpha;
  double first;      // first fraction
  double last;       // last fraction
  int32_t passed;
  double z;
  double p;
  int64_t seglen;    // room of the two work vectors: the longer segment
  double *seg;       // segment copy
  double *spec;      // spectral work
  int32_t start[2];
  int32_t end[2];
  double mean[2];
  double var[2];     // spectral variances of the segment means
};

struct ZMcmcHeidel {
  ZMcmcName *name;
  uint8_t enabled;
  double salpha;     // stationarity alpha
  double eps;        // half-width epsilon
  double halpha;     // half-width alpha
  int32_t stest;     // 1 passed, 0 failed, -1 not run
  double discard;    // accepted start
  double cvm;        // Cramer-von Mises statistic
  double cvmcdf;     // its distribution function
  double p;          // 1 - cvmcdf
  int32_t htest;     // 1 passed, 0 failed, -1 not run
  double relhw;      // relative half-width
  double hw;         // half-width
  double mean;       // mean of the retained draws
  double *starts;    // T start points
  int32_t nstart;    // T
};

struct ZMcmcRaftery {
  ZMcmcName *name;
  uint8_t enabled;
  double q;
  double r;
  double s;
  double eps;
  int32_t outcome;   // 0 computed, 1 chain shorter than Nmin, 2 sort failed, 4 no transitions
  double burnin;     // M
  double total;      // N
  double nmin;
  double factor;     // N / Nmin
};

struct ZMcmcGelman {
  ZMcmcName *name;
  uint8_t enabled;
  int32_t n;         // draws per chain   (caller)
  int32_t m;         // number of chains  (caller)
  double *sums;      // m chain sums      (caller; replaced by the chain means)
  double *sumsq;     // m sums of squares (caller; replaced by the chain variances)
  double alpha;      // (caller)
  double psrf;       // potential scale reduction factor without correction
  double psrfc;      // corrected estimate
  double upper;      // upper bound
};

struct ZMcmcSummary {
  ZPool *pool;
  ZMcmcName *name;
  ZMcmcStatus *status;
  double *draws;     // room for n draws; the caller fills them
  int32_t count;     // draws in use
  int32_t filled;    // draws the caller filled
  double *work;      // n doubles
  double *bufa;      // n doubles: Heidelberger-Welch or Raftery-Lewis enabled
  double *bufb;      // n doubles: Heidelberger-Welch enabled
  ZMcmcMeanSd *meansd;
  ZMcmcQuantiles *quant;
  ZMcmcHpd *hpd;
  ZMcmcAcf *acf;
  ZMcmcEss *ess;
  ZMcmcMcse *mcse;
  ZMcmcGeweke *geweke;
  ZMcmcHeidel *heidel;
  ZMcmcRaftery *raftery;
  ZMcmcGelman *gelman;
  uint8_t compact;   // 1: zmcmstats drops missing draws first
  int32_t capacity;  // n of the set-up: the room of the draw and work vectors
};

// ---- Set-up ------------------------------------------------------------------------------
int zmcmssc(ZMcmcSummary **handle, const double *draws, int32_t n, int meansd, int mcse, int acf,
            int32_t esslag, int32_t *aclags, int32_t aclen, int pctl, double *perc, int32_t qlen,
            double *eqtalpha, int32_t eqtlen, int32_t pctldef, int hpd, double *hpdalpha,
            int32_t hpdlen, int ess, int32_t miness, int geweke, double galpha, double gfirst,
            double glast, int heidel, double salpha, double heps, double halpha, int raftery,
            double rq, double rr, double rs, double reps, int gelman);
void zmcmsortlags(int32_t *a, int32_t n);
void zmcmsortprobs(double *a, int32_t *n);

// ---- Statistics --------------------------------------------------------------------------
int zmcmmeansd(const double *draws, int32_t n, ZMcmcMeanSd *b);
int zmcmquant(const double *draws, int32_t n, double *work, ZMcmcQuantiles *b);
int zmcmhpd(const double *draws, int32_t n, double *work, ZMcmcHpd *b);
int zmcmacf(const double *draws, int32_t n, double *work, ZMcmcAcf *b);
int zmcmess(const double *draws, int32_t n, double *work, ZMcmcEss *b, ZMcmcMeanSd *ms);
int zmcmmcse(const double *draws, int32_t n, double *work, ZMcmcMcse *b, ZMcmcMeanSd *ms,
             ZMcmcEss *es);
int zmcmheidel(const double *draws, int32_t n, double *work, double *bufa, double *bufb,
               ZMcmcHeidel *b, ZMcmcStatus *st);
int zmcmgeweke(const double *draws, int32_t n, double *work, ZMcmcGeweke *b, ZMcmcStatus *st);
int zmcmraftery(const double *draws, int32_t n, double *work, ZMcmcRaftery *b);
int zmcmgelman(ZMcmcGelman *b);
int zmcmstats(ZMcmcSummary *s);

// ---- Spectral density at frequency zero ----------------------------------------------------
// Context of the gamma-regression fit to the periodogram (the newrap callbacks' user block).
struct ZSpec0Fit {
  double *y;          // periodogram ordinates y(1..K)
  double *x;          // standardised frequencies x(1..K)
  double par[3];      // b0, b1, nu
  double value;
  double hess[6];     // packed: (b0,b0) (b1,b0) (b1,b1) (nu,b0) (nu,b1) (nu,nu)
  double grad[3];
  double ridge;
  int32_t k;
  int32_t iter;
  ZNewrapWork work;
  double start[3];    // the iterate before the current step
  double space[24];   // newrap's workspace for three unconstrained parameters
};

// 0 estimate stored; 1 a missing value in the series; 2 n < 8; 4 the fit failed.
int zmcmspec0(const double *series, int32_t n, double *w1, double *w2, double *result);
double zmcmspecval(void *fit);
int32_t zmcmspecderiv(void *fit);
int32_t zmcmspecconv(void *fit);

// The name of the current parameter as message arguments.
inline int zmcmnamelen(const ZMcmcName *nm) { return nm && nm->text ? nm->len : 0; }
inline const char *zmcmnametext(const ZMcmcName *nm) { return nm && nm->text ? nm->text : ""; }
