// Probability plots: the plot request of one plot, the plot settings of the procedure context
// (ctx->plot), the axis-scale record, the plotting-position functions, the estimate records and
// the routines of the plot statement driver.
//
// Every block comes from the BY group's work pool (the plot request, the percent list, the
// estimates afresh for every plot), except the settings record, made once per step from the
// host's main pool.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/datapass/zrawvalue.h"
#include "core/zfitstate.h"
#include "core/zouttable.h"
#include "core/zprocctx.h"
#include "host/zdsrec.h"
#include "host/zpuddle.h"
#include "host/zstmt.h"
#include "numeric/zmissing.h"

// ---- Running extremes --------------------------------------------------------------------------

// fmin and fmax of a running extreme A and a value V, the library's answer bit for bit: a value
// strictly beyond A is the answer (or A is); so is A for a NaN V and for a V equal to A and not
// zero (equal numbers other than zeros have the same bits). Only zeros of either sign and a NaN
// A go to the library (which decides the sign of zero; NaNs).
inline bool zfkeeprun(double a, double v) { return v != v || (v == a && v != 0); }
inline double zfminrun(double a, double v) { return v < a ? v : v > a || zfkeeprun(a, v) ? a : std::fmin(a, v); }
inline double zfmaxrun(double a, double v) { return v > a ? v : v < a || zfkeeprun(a, v) ? a : std::fmax(a, v); }

// ---- Axis scaling --------------------------------------------------------------------------

struct ZAxisScale {
  double start;      // first tick value
  double end;        // last tick value
  double step;       // tick step
  int32_t index;     // candidate that gave the step
};

// Tick layout of one linear axis (see zaxisscale.cpp). Returns the number of intervals, or
// -1 (intervals 0), -2 (a candidate outside [1, 10]), -4 (no step within five decades),
// -5 (a negative interval count).
int zaxisscale(double low, double high, int32_t intervals, int32_t ncand, const double *cand,
               ZAxisScale *rec, int32_t order, int32_t fit);

// ---- Plotting positions ----------------------------------------------------------------------

// (n at risk, i mean order number, N total, S running survivor in and out, d weight) -> F.
typedef double (*ZPPosFn)(double n, double i, double N, double *S, double d);
double zppexprank(double n, double i, double N, double *S, double d);
double zppmedrank(double n, double i, double N, double *S, double d);
double zppmedrank1(double n, double i, double N, double *S, double d);
double zppkm(double n, double i, double N, double *S, double d);
double zppmkm(double n, double i, double N, double *S, double d);
// The function of PPOS= code 0 EXPRANK, 1 MEDRANK, 2 MEDRANK1, 3 KM, 4 MKM (MKM otherwise).
ZPPosFn zppfunc(int32_t code);

// One observation of the pass: the response as cached (natural log for a log response), the
// censoring code (0 uncensored) and, for a log response whose rows carry the data's values
// (fs->slotraw), the lifetime as the data hold it as its offset from y (zrawvalue; 0 otherwise).
// The weights, when the fit has a weight variable, are an array of their own beside the records
// (weight k the record k's); without one every weight is 1 and the routines below take a null
// array.
struct ZPlotObs {
  double y;
  int32_t code;
  int32_t rawoff;
};
static_assert(sizeof(ZPlotObs) == 16);

// How a record's lifetime as the data hold it is made (zplotlife): y itself (a response not
// transformed); exp(y) (a log response whose rows do not carry the data's values); from y and
// the record's offset (zplotlifehow gives the fit's).
enum : int32_t { ZLIFE_Y = 0, ZLIFE_EXP = 1, ZLIFE_RAW = 2 };
inline int32_t zplotlifehow(const ZFitState *fs) {
  return !fs->logresp ? ZLIFE_Y : fs->slotraw > 0 ? ZLIFE_RAW : ZLIFE_EXP;
}
inline double zplotlife(const ZPlotObs &o, int32_t how) {
  return how == ZLIFE_RAW ? zrawvalue(o.y, o.rawoff) : how == ZLIFE_EXP ? std::exp(o.y) : o.y;
}

// The plotting-position pass over OBS (ascending in y) with weights W (null: all 1). For every
// uncensored observation VISIT gets its index, the position F (missing when it is exactly 0 or
// 1, or has none), the number at risk n before it and its weight d. CENSORED: the response has
// a censoring variable. zppstart and zppsteps make the same pass in pieces: the state after
// records [0, k) goes on with records [k, to).
struct ZPPassState {
  double N, n, i, incr, S;
};
template <class Visit>
void zpppass(const ZPlotObs *obs, int64_t nobs, const double *w, bool censored, ZPPosFn fn,
             Visit &&visit);
inline ZPPassState zppstart(const double *w, int64_t nobs);
template <class Fn, class Visit>
void zppsteps(ZPPassState &st, const ZPlotObs *obs, int64_t from, int64_t to, const double *w, bool censored,
              Fn fn, Visit &&visit);
// CALL(fn) with the position rule FN, the product-limit rules (KM, MKM) as their steps inlined
// (the same arithmetic, the running survivor kept in a register through the pass).
template <class Call>
void zppwithrule(ZPPosFn fn, Call &&call);

// ---- Work of a plot on the thread puddle (zplotpar.cpp) --------------------------------------
// Per-record work of a plot (quantiles, transforms) cut into one range a thread, run on the
// puddle while the calling thread goes on (with fewer than ZPLPARROWS records, or THREADS off,
// or no puddle, each range runs at once on the calling thread).
constexpr int64_t ZPLPARROWS = 65536;
struct ZPlotRange {
  void (*fn)(void *arg, int64_t from, int64_t to);
  void *arg;
  int64_t from, to;
};
struct ZPlotPar {
  ZPuddle pud;
  int32_t threads;    // puddle threads (0: none)
  ZPlotRange item[64];
};
// Opens the puddle for a plot of N records.
void zplparopen(ZPlotPar *pp, int64_t n);
// FN(ARG, a, b) over ranges covering [FROM, TO); queued, or run now without a puddle.
void zplparsubmit(ZPlotPar *pp, void (*fn)(void *, int64_t, int64_t), void *arg, int64_t from, int64_t to);
// Waits for the ranges queued; closes the puddle.
void zplparwait(ZPlotPar *pp);
void zplparclose(ZPlotPar *pp);

// Marks of the positions pass: the pass's state before every ZPPMARKEVERY-th record and the
// last position before it that is not missing (0 before the first), so that the pass can be
// taken up again at any mark, bit for bit as if it had run there (zppsteps). The probability
// plot's axes take them in the one pass on the calling thread; the pieces below then make the
// positions again range by range on the puddle instead of a second pass on the calling thread.
constexpr int64_t ZPPMARKEVERY = 1024;
struct ZPPMark {
  double n, i, incr, S, prev;
};
struct ZPPMarks {
  const ZPlotObs *obs;
  const double *w;      // the records' weights, or null
  int64_t nobs;
  bool cens;
  ZPPosFn fn;
  double N;
  ZPPMark *mark;        // (nobs + ZPPMARKEVERY - 1) / ZPPMARKEVERY marks, after the record
};
// A marks record for the pass over OBS with weights W, in the work pool, its first mark the
// pass's start (null when the pool cannot give it).
ZPPMarks *zppmarksnew(ZPool *pool, const ZPlotObs *obs, int64_t n, const double *w, bool cens, ZPPosFn fn);
// The whole pass, taking the marks; VISIT as zpppass's.
template <class Visit>
void zppmarkpass(ZPPMarks *m, Visit &&visit);
// The pass's state at mark B; *PREV its last position.
inline ZPPassState zppmarkstate(const ZPPMarks *m, int64_t b, double *prev) {
  const ZPPMark &k = m->mark[b];
  *prev = k.prev;
  return ZPPassState{m->N, k.n, k.i, k.incr, k.S};
}
// The plot statement's marks (taken by zpplotpts, in the settings); zppmarksdrop gives them back
// to the work pool at the statement's end.
void zppmarksdrop(ZProcContext *ctx);

// The rows of a plot's observations made piece by piece on the puddle: each piece cut into one
// range of whole marks a thread, each range's positions made from its mark into the piece's
// column 0 (missing for the records the pass does not visit: the censored ones), then the rows
// routine makes the range's cells from them, while the calling thread uses the piece before.
struct ZPlotPiece {
  int64_t first, end;   // records FIRST .. END-1
  double *col[4];       // the piece's cells: END - FIRST a column
  double *p, *q;        // zplpiecesopen's: the positions and their quantiles (columns 0 and 1)
  int32_t index;        // 0 or 1: the piece's buffers
};
// The rows routine: records FROM..TO of piece P, range ITEM of it (0 .. items - 1); PREV the
// last position before FROM that is not missing (0 before the first). Runs on a puddle thread.
typedef void (*ZPlotRowsFn)(void *user, const ZPlotPiece *P, int32_t item, int64_t from, int64_t to, double prev);
struct ZPlotPieces {
  ZPlotPar par;
  const ZPPMarks *marks;
  ZPPMarks *own;        // marks made here (none matched in the settings), or null
  ZProcContext *ctx;
  const ZPlotObs *obs;
  int64_t n, size, next;
  int32_t items;        // ranges a piece
  ZPlotRowsFn rows;
  void *user;
  double *buf;
  ZPlotPiece piece[2];
  int32_t cur;          // the piece in flight (-1: none)
  // zplpiecesopen's quantiles.
  const double *cp;
  double plow, phigh, lo, hi;
};
// Starts the pieces of the N records OBS (weights W, or null) with NCOLS (1 to 4) columns a
// piece made by ROWS (the work pool's buffers: an out-of-memory report and the step ends when
// it cannot give them).
void zplpiecesrows(ZPlotPieces *pc, ZProcContext *ctx, const ZPlotObs *obs, int64_t n, const double *w, bool cens,
                   ZPPosFn fn, int32_t ncols, ZPlotRowsFn rows, void *user);
// The same with the positions P and their quantiles Q as the rows: the quantile of each position
// in the window (above PLOW and below PHIGH, and not outside [LO, HI]), else missing.
void zplpiecesopen(ZPlotPieces *pc, ZProcContext *ctx, const double *cp, const ZPlotObs *obs, int64_t n,
                   const double *w, bool cens, ZPPosFn fn, double plow, double phigh, double lo, double hi);
// The next piece, done (the one after it started); null after the last.
const ZPlotPiece *zplpiecesnext(ZPlotPieces *pc);
void zplpiecesclose(ZPlotPieces *pc);

// ---- Plot request and settings ---------------------------------------------------------------

struct ZAxisRec {
  double datamax, datamin, start, end, step;
};

struct ZPlotRequest {
  ZAxisRec haxis;              // horizontal axis record
  ZAxisRec vaxis;              // vertical axis record
  double geom[24];             // plot-area geometry (layout steps); square margins at 0 and 1
  double vscale, voffset, hscale, hoffset;   // data-to-plot maps
  double geom2[16];
  double *hticks, *vticks;     // tick arrays
  int32_t firstpanel, panelrow, panelcount;
  int32_t pctlast, pctfirst, pctlastlabel, pctfirstlabel;   // percent-axis indices
  int32_t hintervals, vintervals, hnticks, vnticks;        // tick counts
  int32_t words[16];
  void *segment;               // graph segment handle
  void *gfxblock;              // graphics block
  uint8_t style[16];
  uint8_t insetfollows;        // an INSET statement follows the plot statement
  void *availrect, *symattr;
};

// Plot kinds.
enum : int32_t { ZPLOT_PROB = 0, ZPLOT_LPRED = 1, ZPLOT_PREDP = 2, ZPLOT_IPP = 3, ZPLOT_CDF = 19 };

// One estimate record: 24 doubles, one per uncensored observation. ZEST_LIFE is the lifetime as
// the fit has it (the log of a log response), ZEST_DATALIFE as the data hold it.
enum : int32_t {
  ZEST_F = 0,
  ZEST_KM = 2,
  ZEST_SEKM = 3,
  ZEST_UPPER = 8,
  ZEST_LOWER = 9,
  ZEST_BUPPER = 12,
  ZEST_BLOWER = 13,
  ZEST_LIFE = 14,
  ZEST_DATALIFE = 15,
  ZEST_WEIGHT = 20,
  ZEST_NSLOTS = 24
};
inline constexpr int64_t ZEST_CHUNK = 1000;   // records per chunk of the temporary store

// The Turnbull estimate of an interval-censored response (one plot). Eleven arrays of m doubles
// in this order: left ends, right ends, masses (then F_j), gradients, multipliers, probabilities,
// printed probabilities (then the standard errors of F_j), previous masses (then the pointwise
// lower limits), saved gradients (then the pointwise upper limits), simultaneous lower and
// upper limits; then the left and right ends as the data hold them (each end is a bound of an
// observation, which the left and right ends hold moved inwards, on the analysis scale).
enum : int32_t {
  ZTB_LEFT = 0,
  ZTB_RIGHT,
  ZTB_MASS,
  ZTB_GRAD,
  ZTB_MULT,
  ZTB_PROB,
  ZTB_PPROB,
  ZTB_PREV,
  ZTB_SGRAD,
  ZTB_SLOWER,
  ZTB_SUPPER,
  ZTB_LEFTDATA,
  ZTB_RIGHTDATA,
  ZTB_NARRAYS,
  ZTB_STDERR = ZTB_PPROB,
  ZTB_LOWER = ZTB_PREV,
  ZTB_UPPER = ZTB_SGRAD
};

// An end V of a Turnbull interval as the data hold it: D, its data value; V itself (exp(V) for
// a log response LG) for an end at infinity or one without a data value.
inline double zturnbullend(double v, double d, bool lg) {
  if (v == DBL_MAX || v == -DBL_MAX || zismissing(d)) return lg && !zismissing(v) ? std::exp(v) : v;
  return d;
}

// The path of the Turnbull estimate's standard errors, chosen once after the estimate
// (zturnbullconv) and written to the log under DEBUG (zturnbullseplanlog). The variances of F
// come from the profile of the information in F (zlapinvdiag: work about a row's width squared
// for each row) or, where that is not taken, from the sweep of the dense information in the
// probabilities (half the cube of the interval count); where neither is, the estimate is
// printed without them (325/9021, 325/511). Each path is taken (ZTBSE_YES) or not, with the
// reason why not; a path given up on the way (its memory) is marked so where it is given up.
enum ZTbSeWhy : uint8_t {
  ZTBSE_YES = 0,
  ZTBSE_ONE,       // one interval: no variance to find
  ZTBSE_WORK,      // its work is beyond the allowance (zturnbullsework)
  ZTBSE_NOROOM,    // the work pool could not give its memory (given up)
  ZTBSE_NOGROUND,  // a part of the information in F has no ground (singular)
  ZTBSE_BOUND,     // the bound on the sweep's pivots does not clear the tolerances
  ZTBSE_PROFILE,   // (of the dense information) the profile gave the variances
  ZTBSE_NWHY
};

struct ZTbSePlan {
  int32_t q;           // the free probabilities (intervals less one)
  uint8_t profile;     // the profile of the information in F: ZTBSE_YES or why not
  uint8_t dense;       // the sweep of the dense information: ZTBSE_YES or why not
  double profilework;  // their work in multiply-adds (the profile's 0 when not counted)
  double densework;
};

struct ZTurnbull {
  int64_t n;                   // observations
  int32_t m;                   // Turnbull intervals
  double N;                    // total weight
  double *work;                // 4n doubles: bounds (pass 1), then the weights w_i first
  double *arr;                 // ZTB_NARRAYS x m doubles
  // An observation's indicator row is always one run of intervals g0 .. g1 (g0 > g1: none):
  // those that start at or above its lower bound are a suffix, those that end at or below its
  // upper bound a prefix of the ordered, disjoint intervals. The rows are kept as these runs
  // (2n int32: g0 and g1 of each observation in order); only when the work pool cannot give
  // them, as the n x m indicator bytes or, failing those, in the indicator store.
  int32_t *orun;               // the runs, or null
  uint8_t *ind;                // n x m indicator bytes, or null
  void *store;                 // indicator store, or null
  uint8_t *rowbuf;             // its row buffer (m bytes); with the runs, the pivot status bytes
  double *row;                 // Turnbull table row buffer (10 doubles)
  // The observations grouped by their run: per group the run and the total weight; null when
  // the work pool could not give the arrays (the rows are then read one by one).
  int64_t ngroups;
  int32_t *g0, *g1;
  double *gw;
  double *gd;                  // work: each group's mass d
  int32_t status;              // 0 converged, 1 Kuhn-Tucker conditions not met, 2 not converged
  ZHostString *reason;         // its reason text
  int64_t iter;                // EM iteration number (IterEM's Iter)
  double ll;                   // EM log-likelihood (IterEM's Loglike)
  int64_t statuscol;           // the status as the TConvergenceStatus row shows it
  double prange[2];            // probability range of the plot
  double lrange[2];            // lifetime range (analysis scale)
  ZTbSePlan seplan;            // the standard errors' path
  double *a(int k) { return arr + int64_t(k) * m; }
};

struct ZPlotSettings {
  ZPool *pool;                 // the pool the record was made in (the host's main pool)
  ZPlotRequest *req;           // the current plot request
  ZStmtNode *stmt;             // the statement being drawn (null: default plot)
  int32_t rows, cols;          // NROWS=, NCOLS=
  int32_t npct;                // entries of the percent list
  int32_t ppos;                // PPOS= code (4 MKM)
  int32_t kind;                // plot kind
  uint8_t vuppergiven, vlowergiven, hlowergiven, huppergiven, hintgiven, vintgiven;
  uint8_t inborder, noframe, rotate, nofit, nodata, novtick, nohtick, noconf, novlabel, nohlabel;
  uint8_t grid, gridcopy, cenpoints, cenbins, ccenbins, linearh, minorlog, inset, ppout;
  uint8_t hrefx, vrefx;        // HREF / VREF INTERSECT
  uint8_t lpredev, predp, ipp, cdf, lpredord;   // PROBIT plot requests
  uint8_t nothresh, hcl, cframe, square;
  uint8_t turnvlabels;         // TURNVLABELS: the vertical axis label stacked
  uint8_t longlabel;           // device graphs: an axis label gave way to its fallback (325/182)
  int32_t vreflabpos, hreflabpos, threshlabpos;
  const ZStmtSlot *hreflabels, *vreflabels;      // label slots, or null
  double *vrefs, *hrefs;
  int32_t nvref, nhref;
  char font[8];
  double *pct;                 // percent list
  double hlower, hupper, vlower, vupper;
  int32_t hint, vint;          // tick intervals
  ZPPosFn ppfn;
  int32_t nlevlabels;
  void *levlabels;
  uint8_t levlabelspresent;
  const char *label;           // statement label (8 characters), or null when blank
  int32_t annotate;
  void *annods;
  void *annocopy;                  // the prepared temporary copy of the current graph, or null
  // EM settings (interval-censored responses).
  double tollike, tolprob;
  uint8_t itprint, printprobs, polish;
  int32_t maxitem, maxitem2, npint;
  double simlo, simhi;
  // Survival axes.
  uint8_t hlog, vlog;
  uint8_t lifelowused, lifeupused;
  double lifelow, lifeup;
  double *binedges;
  int32_t nbinedges;
  int32_t *bincount;
  double hstart, hend, vstart, vend;
  // PROBIT linear-predictor line ends.
  double lpx0, lpx1, lpy0, lpy1;
  // Driver.
  int32_t ndose;
  const double *doselist;
  int32_t doseeffect, dosecol;
  ZVarDesc *dosedesc;
  ZVarDef dosedef;             // a dose descriptor made from the design's numeric variable
  char *dosename;
  // The sorted observations of the plot being drawn and their weights (zplotobsget), made once
  // per plot statement and given back to the work pool at its end; null outside the statement
  // (the weights also without a weight variable).
  ZPlotObs *obs;
  double *obsw;
  int64_t nobs;
  ZPPMarks *ppmarks;           // their positions pass's marks (zpplotpts), or null
  // Estimate records.
  double *est;                 // records in memory, or the chunk buffer of the store
  void *eststore;
  uint8_t estinmem;
  int64_t nest;
  double bandcrit;
  int64_t maxrecords;          // records that the work pool is asked for at most (tests: 0 = all)
  ZTurnbull tb;                 // Turnbull estimate (interval-censored responses)
  // Row storage of the probability-estimate tables.
  double rowlife[2], rowprob, rowkm, rowse, rowlo, rowhi, rowstderr;
  char label8[8];
  // Device graphs: the description string of the last graph entry (DESCRIPTION= or the PROBIT
  // plot's label); a PROBPLOT graph without DESCRIPTION= keeps it.
  char graphdesc[256];
  int32_t graphdesclen;
};

// The context's plot settings, made on first use in the step from the host's main pool (null
// when it cannot be had).
ZPlotSettings *zplotset(ZProcContext *ctx);

// ---- Routines ---------------------------------------------------------------------------------

int zplotstmt(ZProcContext *ctx, ZStmtNode *stmt);
int zplotopts(ZProcContext *ctx, ZStmtNode *stmt);
// EM option accessors (the slot argument is not used).
double zpotolprob(const ZStmtNode *stmt, int32_t slot, double dflt);
double zpomaxitem(const ZStmtNode *stmt, int32_t slot);
double zpomaxitem2(const ZStmtNode *stmt, int32_t slot);
double zpotollike(const ZStmtNode *stmt, int32_t slot);
double zponpint(const ZStmtNode *stmt, int32_t slot);
double zponplo(const ZStmtNode *stmt, int32_t slot, double dflt);
double zponphi(const ZStmtNode *stmt, int32_t slot, double dflt);

int zpplotpts(ZProcContext *ctx, ZStmtNode *stmt);
int zsurvaxes(ZProcContext *ctx, double pmin, double pmax, double lmin, double lmax,
              bool pctlist, bool defpctlist, double *constants);
int zprobitplotpts(ZProcContext *ctx, ZStmtNode *stmt);
int zprobestdata(ZProcContext *ctx);
int zprobesttab(ZProcContext *ctx);
// Turnbull estimate of an interval-censored response: intervals and indicator matrix, the EM,
// polishing, status, standard errors, limits and the axes.
int zturnbullem(ZProcContext *ctx, ZStmtNode *stmt);
int zturnbullconv(ZProcContext *ctx, ZStmtNode *stmt);
// Writes the standard errors' path of the Turnbull estimate to the log (DEBUG).
void zturnbullseplanlog(const ZTbSePlan &plan);
// The most work (multiply-adds) that the standard errors of one Turnbull estimate may take:
// beyond it the estimate is given without them, with a note (tests lower it).
extern double zturnbullsework;
// One EM run from the current masses: 1 converged, 0 iteration limit or an observation without mass.
int zturnbullint(ZProcContext *ctx);
// The sides of a bound's position (zturnbullbounds): just below its value (an open upper bound),
// at it, just above it (an open lower bound); no bound (left- or right-censored).
enum : int32_t { ZTB_BELOW = -1, ZTB_AT = 0, ZTB_ABOVE = 1, ZTB_NONE = 2 };
// Turnbull intervals of N observations from their bounds' keys (see plots/zturnbull.cpp;
// ordered as the positions): LOWER and UPPER the keys of the lower and the upper bounds, both
// sorted and reduced in place; the left ends' keys go to LOWER[0..m) and the right ends' to
// UPPER[0..m). Returns m.
int32_t zturnbullintervals(double *lower, double *upper, int64_t n);
// The bounds of one cached observation (censoring code, y1, y2) as values with their sides; LG:
// the values are logarithms of lifetimes (the interval too narrow to be open is judged on the
// lifetimes' scale either way).
void zturnbullbounds(int32_t code, double y1, double y2, bool lg, double *lower, int32_t *lside,
                     double *upper, int32_t *uside);

// Critical value of the equal-precision band between transformed times aL < aU (missing when
// there is none).
double zsecantroot(double aL, double aU, double alpha);

// Logit-scale limits of an estimate F with standard error SE and critical value Z: F / (F +
// (1 - F) w) and F / (F + (1 - F) / w), w = exp(z se / (F (1 - F))); at w = inf (exponent
// 709.78 or more) 0 and 1.
void zlogitlimits(double F, double se, double z, double *lower, double *upper);

// The cached observations of the fit as (y, code) records sorted ascending by y (ties in stored
// order), in the work pool, and *W their weights in the same order when the fit has a weight
// variable (null without one); *N gets their count. 0; 1020 after 325/6 when the rows end early;
// 1 after vxNoMemoryReport. Within a plot statement the records are made once and every later
// call gets the same (read-only) arrays. Rows that come with the plots' order (fs->plotorder) are
// gathered in it; the order and the rows go back to the work pool once the last plot statement
// that reads them has its records (zrowsrelease).
int zplotobsget(ZProcContext *ctx, ZPlotObs **obs, double **w, int64_t *n);
// Gives the plot statement's observations and weights back to the work pool.
void zplotobsdrop(ZProcContext *ctx);
// Sorts N records in stored order by response; within ties uncensored before censored, then in
// stored order (stable). The weights W (null: none) move with their records. The sort's buffers
// (16 bytes a record, twice) come from POOL; false when it cannot give them (the records are
// then as they were).
bool zplotobssort(ZPool *pool, ZPlotObs *obs, double *w, int64_t n);

// Estimate records of the observations: KM, Greenwood standard error, pointwise limits, band
// times (step 4 of the records), the lifetime as the data hold it made as LIFE says (ZLIFE_*).
// Writes to REC (ZEST_NSLOTS doubles each) or, when REC is null, calls SINK per record.
// Returns the record count; *aL and *aU get the band's times.
int64_t zprobestcalc(const ZPlotObs *obs, int64_t nobs, const double *w, bool censored, ZPPosFn fn,
                     double alpha, int32_t life, double *rec, double *aL, double *aU,
                     void (*sink)(void *user, const double *rec), void *user);
// The simultaneous band of NREC records in memory with critical value C.
void zprobestband(double *rec, int64_t nrec, double c);

// ---- Shared helpers (zplottab.cpp) ----------------------------------------------------------
// The plot tables are written by core/zouttable.h's calls (ztabopen to ztabclose) on the
// context's table.
// The spanning-header attribute pairs "spans" = START, "spane" = END into A[0..3].
void zpltabspan(ZOutAttr *a, const char *start, const char *end);
// The Label column when statements carry labels: the plot's label, 8 blanks without one.
void zpltablabel(ZProcContext *ctx, ZPlotSettings *ps);
// Switch K of a plot statement; its value slot K when given (null otherwise or without one).
bool zplsw(const ZStmtNode *s, int k);
const ZStmtSlot *zplslot(const ZStmtNode *s, int k);
bool zplsw(const ZStmtNode *s, ZSlotNo k) = delete;
const ZStmtSlot *zplslot(const ZStmtNode *s, ZSwitchNo k) = delete;
// A temporary record store (request zeroed but for its flags word 0x80000008), or null.
void *zplstoreopen();
// The run g0 .. g1 of observation I's indicator row: kept, or read from the matrix, or from the
// next record of the store (a store that ends early: 325/6 and the step ends with 120).
void zturnbullrun(ZTurnbull &tb, int64_t i, int32_t *g0, int32_t *g1);

// ---- Template of the pass -----------------------------------------------------------------------

inline ZPPassState zppstart(const double *w, int64_t nobs) {
  double N = 0;
  if (w)
    for (int64_t k = 0; k < nobs; k++) N += w[k];
  else
    N = double(nobs);
  return ZPPassState{N, N, 0, 1, 1};
}

// The steps of the product-limit rules (zppkm, zppmkm are these).
inline double zppkmstep(double n, double d, double *S) {
  *S = *S * (n - d) / n;
  return 1 - *S;
}
inline double zppmkmstep(double n, double d, double *S) {
  const double s1 = *S * (n - d) / n;
  const double F = 1 - (*S + s1) / 2;
  *S = s1;
  return F;
}

template <class Call>
void zppwithrule(ZPPosFn fn, Call &&call) {
  if (fn == zppmkm) call([](double n, double, double, double *S, double d) { return zppmkmstep(n, d, S); });
  else if (fn == zppkm) call([](double n, double, double, double *S, double d) { return zppkmstep(n, d, S); });
  else call(fn);
}

template <class Fn, class Visit>
void zppsteps(ZPPassState &st, const ZPlotObs *obs, int64_t from, int64_t to, const double *w, bool censored,
              Fn fn, Visit &&visit) {
  const double N = st.N;
  double n = st.n, i = st.i, incr = st.incr, S = st.S;
  for (int64_t k = from; k < to; k++) {
    const double d = w ? w[k] : 1.0;
    if (censored && obs[k].code != 0) {
      // Adjusted-rank increment: the order numbers still to come are spread over those at risk.
      incr = (N + 1 - i) / n;
    } else {
      i += incr * d;
      double F = fn(n, i, N, &S, d);
      visit(k, F, n, d);
    }
    n -= d;
  }
  st.n = n;
  st.i = i;
  st.incr = incr;
  st.S = S;
}

template <class Visit>
void zpppass(const ZPlotObs *obs, int64_t nobs, const double *w, bool censored, ZPPosFn fn,
             Visit &&visit) {
  ZPPassState st = zppstart(w, nobs);
  zppwithrule(fn, [&](auto rule) { zppsteps(st, obs, 0, nobs, w, censored, rule, visit); });
}

template <class Visit>
void zppmarkpass(ZPPMarks *m, Visit &&visit) {
  double prev;
  ZPPassState st = zppmarkstate(m, 0, &prev);
  zppwithrule(m->fn, [&](auto rule) {
    for (int64_t b = 0, k = 0; k < m->nobs; b++, k += ZPPMARKEVERY) {
      m->mark[b] = ZPPMark{st.n, st.i, st.incr, st.S, prev};
      const int64_t to = m->nobs - k < ZPPMARKEVERY ? m->nobs : k + ZPPMARKEVERY;
      zppsteps(st, m->obs, k, to, m->w, m->cens, rule, [&](int64_t j, double F, double n, double d) {
        if (!zismissing(F)) prev = F;
        visit(j, F, n, d);
      });
    }
  });
}
