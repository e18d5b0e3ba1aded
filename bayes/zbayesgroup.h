// Set-up of one BY group's Bayesian work record (zbayesgroup.cpp).
#pragma once

#include "bayes/zbayes.h"

struct ZPool;

// A block of BYTES from POOL, zero-filled; no room ends the step with 1016 after the report.
void *zbayesalloc(ZPool *pool, uint64_t bytes);
// The work record of the BY group fitted in FS.
ZBayesGroup *zbayesgroupnew(ZProcContext *ctx, ZFitState *fs, ZBayesOptions *o, ZPool *pool);
// The coefficient prior of FORM from MEAN, PREC (one per coefficient, or null for 0) and COV
// (packed nc x nc, forms 3 and 4), reduced to the active coefficients. 1 when the covariance of
// the active coefficients is not positive definite.
int zbayespriorset(ZBayesGroup *b, int form, const double *mean, const double *prec,
                   const double *cov);
// Diagonal of the inverse of the packed NA x NA matrix H (the variances from a Hessian), by a
// sweep that skips pivots at or below SINGULAR (the procedure's singularity tolerance; 1e-12
// when not positive) times their diagonal (variance 0). WORK: NA^2 doubles. Returns the number
// of skipped pivots.
int zbayesinvdiag(const double *H, int na, double *var, double *work, double singular);

// Start-up of the sampler: posterior mode (or, with INITIALMLE, the fit's estimates), start
// vector and spreads in the sampler's coordinates. A spread that the curvature cannot give (a
// skipped pivot) is the maximum-likelihood standard error, else 0.1 |start|, else 1e-3. 0, or 1
// after 325/9148 (zbayesnearset: a nearly unbounded posterior that cannot be drawn).
int zbayesstart(ZBayesGroup *b);

// The sampler's random stream from SEED= (0: automatic). Null, after message 325/9130, when its
// method would repeat one value; a seed that the method does not take gets note 325/9131. No
// room ends the step.
ZRngStream *zbayesstream(const ZBayesOptions *o);

// What the sampler hands to its caller for every retained draw: the chain (1, 2, ...), the
// retained-row count of the chain, the natural-scale values (n), the evaluation counts (n), the
// log posterior and the log-likelihood. Chain 1 only unless ALL is set.
struct ZBayesSink {
  void (*row)(void *user, int32_t chain, int64_t count, const double *values,
              const double *evals, double logpost, double loglik);
  void *user;
  int32_t all;        // hand over the rows of every chain
  int32_t nchain;     // chains to run (1 without the Gelman-Rubin diagnostic)
  void *chainstore;   // record store for the per-chain sums, or null
  // Start of chain CHAIN (2, 3, ...) at THETA (the default start, which it may replace):
  // 1 runs the chain, 0 ends the chains. Null: every chain runs from its default start.
  int (*chainstart)(void *user, int32_t chain, double *theta);
  int32_t strict;     // a chain whose ranges fail ends the sampling (INITIAL= starts)
};

// Runs the chains from the start-up's point. 0, or 1 after 325/799 or a range failure. Leaves
// the retained-draw count, L (mean log-likelihood over the first chain's retained draws) and M
// (log-likelihood at the posterior mean) in *KEPT, *L and *M.
int zbayesrun(ZBayesGroup *b, const ZBayesSink *sink, int64_t *kept, double *L, double *M);
// The retained-draw count of NMC draws thinned by THIN: ceil(NMC / THIN).
inline int64_t zbayeskept(int32_t nmc, int32_t thin) {
  return thin <= 1 ? nmc : (int64_t(nmc) + thin - 1) / thin;
}
// Standard errors of the fit's natural-scale estimates (0 where the information matrix gives
// none). Returns the number of skipped pivots.
int zbayesmlse(ZBayesGroup *b, double *se);

struct ZBayesRun;
struct ZBayesOptions;
// Once per step, before any group is fitted: a character variable of the prior data set
// (COEFFPRIOR=NORMAL(INPUT=)) named by a regression parameter, or of the INITIAL= data set named
// by a parameter, is refused by znumericrole (325/9462, and the step ends with 2000).
void zbayesinputtypes(const ZBayesOptions *o, const ZBayesRun *run);
// The coefficient prior from the COEFFPRIOR=NORMAL(INPUT=) data set. 0, or 1 after a message
// (return code raised to 1008: the data set cannot be used).
int zbayespriorinput(ZBayesGroup *b, const ZBayesRun *run, const int32_t *namepar);
// The complete observations of INITIAL= as chain starts (n doubles each, the sampler's start
// coordinates) in *STARTS and their count: every one when CHAINS (further chains run from them),
// else the first alone; an observation is checked only when it is taken. 0 (also when none is
// complete: a warning, and the start vector serves), or 1 after 751 or 830.
int zbayesinitial(ZBayesGroup *b, const ZBayesRun *run, const int32_t *namepar, bool chains,
                  double **starts, int32_t *nstarts);
