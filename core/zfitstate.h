// The fit state of one BY group: the observation rows that the data pass writes, their column
// statistics, the model's distribution and parameter layout, and the parameter vector, gradient
// and Hessian that the likelihood, the optimiser and the step after the fit share.
//
// Observation rows (ZRowSlot[N] each): slots 0 .. m-1 hold one (value, column offset) pair per
// effect, the intercept included as effect 0; slot m the censoring code (i32); slot m+1 the
// response (lower bound; 0.0 for events/trials) and, as i32, the ordinal level; slot m+2 the
// upper bound, the censoring value as a double, or trials x weight; slot m+3 the events/trials
// row multiplier; then the offset, the weight and the response's own values when present, then
// the aggregation slots.
//
// Parameters in natural order: one coefficient per kept design column (the column-to-parameter
// map gives its number, -1 for a dropped column), the ancillary parameters (scale, shape), the
// estimated natural rates, then the ordinal cut points. The optimiser works on the active ones,
// moved to the front of x, g and H by zpackactive.
#pragma once

#include <cstdint>

#include "core/datapass/zpassplan.h"
#include "core/dist/zdistcb.h"
#include "core/fit/newrap.h"
#include "core/zprocctx.h"

struct ZRowSlot {
  double value;
  int32_t ival;
  int32_t pad;
};
static_assert(sizeof(ZRowSlot) == 16);

// Fixed slots after the effects: censoring code, response, upper bound, events/trials multiplier.
enum : int32_t { ZSLOT_CENS = 0, ZSLOT_RESP = 1, ZSLOT_UPPER = 2, ZSLOT_MULT = 3, ZSLOT_NFIXED = 4 };

// Response types.
enum : uint8_t { ZRESP_SINGLE = 0, ZRESP_CENSVAR = 1, ZRESP_INTERVAL = 2, ZRESP_EVENTS = 3, ZRESP_ORDINAL = 4 };

// Rows per block of the compact rows.
inline constexpr int ZCBLOCK = 64;

struct ZFitState;
typedef void (*ZFitHookFn)(ZProcContext *ctx);

struct ZFitState {
  // ---- Model ----
  int8_t mode;                 // 0 survival regression, 1 PROBIT
  uint8_t resptype;            // ZRESP_*
  uint8_t logresp;             // the response is log-transformed
  uint8_t noint;               // no intercept
  uint8_t hasint;              // design column 0 is the intercept
  uint8_t nocenter;            // NOCENTER
  uint8_t ratemodel;           // natural-rate model active
  uint8_t incore;              // rows may be held in memory (OUTCORE clears it)
  uint8_t failure;             // the data pass failed
  uint8_t scalefixed;          // NOSCALE
  uint8_t shapefixed;          // NOSHAPE1
  int32_t family;              // ZFAM_*
  int32_t nanc;                // ancillary parameters: 0 (scale 1), 1 scale, 2 scale and shape
  int32_t nrates;              // estimated natural rates (0, 1 or 2)
  int32_t rateest[2];          // estimated flags of the first (_D_) and second (_C_) rate
  double rate[2];              // fixed values (missing: none)
  ZDistPrepFn prep;
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
  ZDistBothFn both;  // the pair's joint value and derivatives (null: none)
  uint8_t kernels;   // the pair (ZDISTK_*), which the likelihood's short paths read
  double constants[ZDIST_NCONST];

  // ---- Design ----
  int32_t neffects;            // m, the intercept effect included
  int32_t ncols;               // design columns
  uint32_t *efffirst;          // first column of each effect
  uint8_t *effcont;            // the effect has continuous factors
  uint8_t *effclass;           // the effect has CLASS members

  // ---- Rows ----
  int32_t nslots;              // N slots per row
  int32_t nfixed;              // N minus the aggregation slots
  int32_t slotoffset;          // -1 without an offset
  int32_t slotweight;          // -1 without a weight
  // The rows' numbers in the order of the probability plots (ascending response, uncensored
  // before censored at ties, then the data's order), for a survival fit with plots whose rows
  // are held in memory as compact blocks; null otherwise. The rows themselves stay in the data's
  // order, which the fit's sums follow. It goes back to the pool, and the rows with it (the
  // plots are the group's last readers of the rows), once PLOTORDERLEFT, the plot statements
  // still to gather their records in it, comes to 0 (zplotobsget, zrowsrelease).
  uint32_t *plotorder;
  int32_t plotorderleft;
  // The response as the data hold it, beside a log response whose plots show data values (a
  // survival fit with plots): the lower (or only) value, then for an interval the upper one (of
  // an interval-censored row; 0 otherwise), each as the integer of its slot, its offset from the
  // log the row holds (zrawvalue gives the value back). 0 without (slot 0 is the intercept's).
  int32_t slotraw;
  int32_t rowsperblock;
  uint8_t inmemory;
  int64_t nrows;               // rows written
  ZRowSlot *rows;              // all rows (in memory) or one block
  void *store;                 // the record store (rows not in memory)
  ZRowSlot *block;             // block buffer of the store path
  int64_t blockfill;           // rows in the block buffer not yet appended
  ZRowSlot **chunks;           // rows held in memory, in chunks
  int64_t *chunkfirst;         // first row of each chunk, then the row count after the last
  int64_t chunkrows;           // rows of the largest chunk
  int32_t nchunks, chunkcap;
  uint8_t direct;              // rows go straight to memory chunks (no store on the way)
  struct ZRowsPipe *pipe;      // direct compact rows on their way (zrowsdirect), or null
  // Chunks cut from larger blocks of the pool: the blocks, and the routine that gives them back
  // (zrowsrelease); null when each chunk is a block of its own.
  void *rowsblocks;
  void (*rowsfree)(ZFitState *fs);
  // Compact rows: the rows held in memory, chunk by chunk, as blocks of ZCBLOCK rows, column by
  // column: a slot whose value (or integer) is the same in every row is kept once, the others as
  // a column of the block (doubles first, then the 32-bit integers). The data pass writes them
  // so (zrowsdirect, zdatapassmt), with the layout fixed beforehand from what may differ; rows
  // that reach memory otherwise are rewritten so after standardisation (zrowscompact).
  // zrowsblock gives them back as slot rows.
  uint8_t compact;             // the chunks hold compact blocks
  int32_t cnv, cni;            // value and integer columns of a block
  int32_t *cvcol, *cicol;      // per slot: its value, integer column; -1 when constant
  ZRowSlot *cconst;            // per slot: the constant parts (pad always from here)
  ZRowSlot *decoded;           // ZCBLOCK rows decoded by zrowsblock

  // ---- The data pass's plan (zpassplan) and what ran ----
  ZPassPlan plan;

  // ---- Data-pass counts and sums ----
  int64_t nread, nused, nexcluded, nnonpos, ninvalid, nright, nleft, ninterval, nexact;
  int64_t nnegweight;  // observations out for a negative weight
  double ncontrol;
  double wsum, wunc;           // weights of the used rows, of the uncensored rows
  double events, trials, maxtrials, minprop;
  double ctlevents, ctltrials;
  double ymean, ystd, ymin, ymax;
  double offmean, offss;       // offset mean; sum of (response - offset)^2
  uint8_t badevents;           // an events/trials observation was invalid
  double *colmin;              // per column: minimum, then centre
  double *colmax;              // per column: maximum, then scale
  double *colref;              // reference value of the column means
  double *coldev;              // weighted deviation sums, then column means
  double *colleast;            // per column: least nonzero magnitude (HUGE_VAL: none)
  double *colrange;            // per column: mid-range -+ half-range (2 a column), after the pass
  // Ordinal response.
  int32_t nlevels;
  double *levelcount;
  int32_t *levelkept;          // kept level -> level before dropping
  int32_t *levelback;          // level before dropping -> kept level, -1 dropped
  // Dose effect (PROBIT).
  int32_t doseeffect, dosecol, dosevar, doseeffect2;
  uint8_t control;             // the current observation is a control (dose <= 0)
  struct ZDesignRowEntry *xref;   // the XDATA= reference row, or null

  // ---- Parameters ----
  int32_t p;                   // parameter count
  int32_t nactive;             // active parameters
  int32_t nkept;               // kept design columns
  char *mask;                  // active mask, '1' active, 'B' held at a bound after the fit
  char *status;  // per parameter: '1' active, '*' dropped, 'C' fixed, 'B' held at a bound
  // Per parameter (natural order), what the optimiser's active set held at its return: 0 free,
  // -1 at its lower bound, 1 at its upper (an estimated natural rate at 0 or 1). Null when the
  // fit has no bounds. zmlpostfit fixes such a parameter at its bound ('B' in mask and status):
  // the covariance, standard errors, limits and tests that follow treat it as not estimated.
  int8_t *atbound;
  int32_t nheld;               // parameters held at a bound
  int32_t *colparam;           // design column -> parameter, -1 dropped
  double *x, *g, *H;           // parameter vector, gradient and packed Hessian of -l
  double *x0;                  // the starting vector
  // A move of the continuous columns' centres during the fit (zmlfit's recentring): while
  // SHIFTON is set, the fit's coordinates take each parameter's column less PARSHIFT[a] (natural
  // order; 0 for the intercept, CLASS and extra parameters), the intercept absorbing the
  // difference; PARSHIFTX holds a pass's parameters turned back to the stored columns. zmlpostfit
  // takes the shift into the data's units and clears SHIFTON.
  double *parshift, *parshiftx;
  uint8_t shifton;
  int32_t niter;      // the optimiser's iterations of the fit
  uint8_t nomaximum;  // the rows say the maximum does not exist (zmlexist)
  double *spare;
  double *xtx;                 // packed crossproduct of the design columns (initial estimates)
  double ll;                   // log-likelihood
  double ll2;                  // log-likelihood of the untransformed response
  double ridge;
  int32_t iter;
  int32_t newraprc;            // newrap's return code
  int32_t convstatus;          // 0 converged, 1, 3, 4, 5 optimiser codes, 6 failure
  uint8_t usable;
  int32_t relobjective;        // the relative-objective convergence mode (Bayesian searches)
  ZNewrapWork *work;
  ZNewrapOptions *opts;

  // ---- After the fit (data units) ----
  double *info;                // information matrix: H in data units (packed p x p)
  double *cov;                 // covariance of the estimates (packed p x p)
  double *bayessave;           // with BAYES: H then x before the transformation
  char *colstatus;             // per design column: '1' kept, '0' aliased, '*' first column without intercept
  int32_t *aliased;            // per design column: 1 aliased
  double *depmat;              // n x n dependencies of the aliased columns, row-major
  uint8_t bayes;               // a BAYES statement is present

  // ---- Iteration history ----
  void (*itrow)(ZFitState *fs, void *user);   // writes one history row (ITPRINT), or null
  void *itrowuser;

  // ---- Options ----
  int32_t maxiter;
  double converge;
  double singular;
  double intercept;            // INTERCEPT= (missing: none)
  double scale;                // SCALE=
  double shape1;               // SHAPE1=
  double shape2;
  int32_t ninitial;
  double *initial;             // INITIAL= values

  // ---- Likelihood work (carved once per group) ----
  double *acc;                 // coefficient rows of X'Y, row i of length 1 + ne + i + 1
  double *xdense;              // a block of rows' coefficient factors, column by column
  double *yrow;                // the block's -d0, extra cross terms and d1 x, column by column
  uint8_t *coltouched;         // columns of the block with a non-zero factor
  double *eg, *eH;             // extra parameters' gradient and packed Hessian
  // A segment of at most ZCBLOCK rows, column by column (zloglik): per slot its values and
  // integers (null: the compact rows' constant), per effect its fixed column (-2: by row),
  // per row the linear predictor, -d0, d1, the extra cross terms and a used flag; and room to
  // turn slot rows into columns.
  const double **segv;
  const int32_t **segi;
  int32_t *segcol;
  int32_t *segcls;             // per effect with columns by row: each row's column
  double *segrow;
  uint8_t *segused;
  double *segbuf;
  // The rows are summed in chunks of a fixed number of rows, each chunk's sums from zero, the
  // chunks' sums added in chunk order, so that any number of threads gives the same sums.
  int32_t llthreads;           // threads of the likelihood pass (0 or 1: the calling thread)
  int32_t llslots;             // chunk work slots carved (zloglikwork)
  int64_t llchunk;             // rows per chunk (0: the default)
  struct ZLLWork *llwork;      // the slots
  // The pass's thread puddle, chunk records and claim counter (zllchunks.cpp); with llkeep the
  // puddle is kept from pass to pass until zloglikrelease (the fit keeps it).
  struct ZLLShare *llshare;
  uint8_t llkeep;
  // Run by the fit between the initial estimates and the optimiser, with EXISTARG (zmlexist,
  // which the step's fit installs), or null.
  void (*exist)(ZFitState *fs, void *arg);
  void *existarg;
  int64_t llwindow;            // chunk records per window (0: as many as fit in 8 MB)
  uint8_t lloff;               // short paths of the pass switched off (ZLL_SHORT_* bits, zloglik.h)
  uint8_t llpaths;             // short paths the last pass took (ZLL_SHORT_* bits)

  struct ZPool *pool;          // the BY group's work pool

  // ---- Derivatives summed with the value (zmlobjval) ----
  uint8_t speculate;           // the value pass sums the derivatives too
  uint8_t specok;              // the buffers hold the derivatives at specx
  double *specg, *specH, *specx;
  uint8_t derivok;             // g and H hold the derivatives at derivx (zmlobjderiv)
  double *derivx;

  // ---- Hook ----
  uint8_t hookon;
  ZFitHookFn hook;
  ZProcContext *ctx;

  // ---- INEST= ----
  double *inestcuts;           // the ordinal cut points of the PARMS row (null: computed starts)

  // ---- Parameter names (initial estimates) ----
  struct ZHostString **parmnames[2];   // two lists alike, one host string per parameter (natural order)
  int32_t parmnamewidth;               // the widest name
};

// Row slot k of row R.
inline ZRowSlot *zrowslot(ZRowSlot *row, int k) { return row + k; }

// Compact rows: bytes of a row, the block J of chunk C and its row count.
inline int64_t zcrowbytes(const ZFitState *fs) { return 8 * int64_t(fs->cnv) + 4 * int64_t(fs->cni); }
inline const char *zcblock(const ZFitState *fs, int32_t c, int64_t j) {
  return reinterpret_cast<const char *>(fs->chunks[c]) + j * ZCBLOCK * zcrowbytes(fs);
}
inline int zcblockrows(const ZFitState *fs, int32_t c, int64_t j) {
  const int64_t n = fs->chunkfirst[c + 1] - fs->chunkfirst[c] - j * ZCBLOCK;
  return n < ZCBLOCK ? int(n) : ZCBLOCK;
}
// Value column V and integer column I of a block of N rows.
inline const double *zcvalues(const ZFitState *fs, const char *blk, int n, int v) {
  (void)fs;
  return reinterpret_cast<const double *>(blk) + int64_t(v) * n;
}
inline const int32_t *zcints(const ZFitState *fs, const char *blk, int n, int i) {
  return reinterpret_cast<const int32_t *>(blk + 8 * int64_t(fs->cnv) * n) + int64_t(i) * n;
}
// An events/trials response with no events or only events cannot estimate a model with an
// intercept: the data pass says so (325/50, or 325/9522 without BY groups), the fit stops at once
// (status 5), and no other message is given for that one cause.
inline bool zfitnoevents(const ZFitState *fs) {
  return fs->mode == 1 && !fs->noint && fs->resptype == ZRESP_EVENTS &&
         (fs->events == 0 || fs->events == fs->trials);
}
