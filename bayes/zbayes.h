// The Bayesian analysis of one BY group of VELMORA: the group's work record, the full
// conditional of the Gibbs sampler and its priors, the coefficient transforms, the sampling
// ranges, the posterior-mode search, the normal-prior input data set, the sampler and the
// driver.
//
// Parameters are those of the BY group's fit (ZFitState) in its natural order: the nc
// coefficients of the kept design columns, the scale at position nc and the generalized-gamma
// shape at nc + 1. The fit's coefficients belong to centred and scaled design columns; the
// priors are stated on the natural scale (zbayesfromcentred). The sampler draws the target's
// coordinates: position 0 holds the Weibull or exponential scale lambda = e^b0 under a Weibull-
// or exponential-scale prior, position nc the Weibull shape 1/sigma under a Weibull-shape prior,
// else sigma; the shape as it is. Start values and spreads are kept with log-scale quantities
// on the log scale.
#pragma once

#include <cstdint>

#include "bayes/zars.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"

struct ZRngStream;
struct ZBayesFast;

// Coefficient prior forms: 0 uniform, 1 common precision, 2 independent precisions, 3 full
// covariance with mean 0, 4 full covariance with a mean, 5 independent precisions with a mean.
enum : int32_t { ZBP_UNIFORM = 0, ZBP_COMMON = 1, ZBP_INDEP = 2, ZBP_COV = 3, ZBP_COVMEAN = 4,
                 ZBP_INDEPMEAN = 5 };

constexpr double ZBAYES_OUTSIDE = -9007199254740992.0;   // -2^53: outside the support
constexpr double ZBAYES_TINY = 1.491668147e-154;
constexpr double ZBAYES_HUGE = 6.703903961555868e153;    // reciprocal of a tiny variance
// Tail check of every draw: a bound of a sampling range whose log density is not 25 below the
// largest at the abscissae (a tail beyond it of more than about 1e-10 of the mass) moves out by
// the range's containment step, at most 200 steps.
constexpr double ZBAYES_TAILGAP = 25.0;
constexpr int32_t ZBAYES_TAILSTEPS = 200;
// The default abscissae of a sampling range (no ABSCISSA=): five, this many spreads apart about
// the start, and the range's bounds three such steps out (about five spreads).
constexpr double ZBAYES_ABSSTEP = 1.666667;
// Coefficients whose posterior correlation is too strong for drawing them one at a time: a
// coefficient's variance inflation v (its variance over its variance given the other
// coefficients, from the curvature at the start) above 10. For a normal posterior the draws of
// such a coefficient, one at a time, are correlated over about 2v sweeps (an effective sample
// of under a twentieth of the draws above 10), and its full conditional is sqrt(v) times
// narrower than the spread its range is laid with; along the directions neither grows with v.
constexpr double ZBAYES_DIRVIF = 10.0;

// The cut tails of one sampled parameter (or one direction) over a chain: the ends whose tail
// the widest range did not reach (bit 0 lower, bit 1 upper), the lowest and highest bounds its
// draws were taken between, and the positions of the retained draws (capacity cap), all in
// spreads about the start (the parameter's own scale, logarithmic for log-scale quantities,
// where a lower bound of 0 stands at -infinity).
// A parameter's record holds the same in its own units too, as OUTPOST= writes it (a
// coefficient undone from the centring and scaling of its column): the lowest and highest bound
// of its draws' ranges there and its retained draws (OWNED of them), so that its warning's share
// and bounds are those of its own draws.
struct ZBayesTail {
  int32_t cut;
  double lo, hi;
  int64_t draws;
  float *pos;
  int64_t cap;
  double ownlo, ownhi;
  double *own;
  int64_t owned;
};
// A tail record set for a new chain: nothing cut, no bound seen, no draw (its storage kept).
inline void zbayestailclear(ZBayesTail *t) {
  t->cut = 0;
  t->lo = t->ownlo = 1e308;
  t->hi = t->ownhi = -1e308;
  t->draws = t->owned = 0;
}
// What a cut tail's warning says: how far the range reached beyond the start at the cut end(s),
// in spreads, and the share (percent) of the retained draws in the outermost tenth of the range
// actually sampled there. That range runs between the lowest and the highest bound; on the log
// scale a lower bound of 0 is no end that was sampled, and the lowest retained draw stands for
// it. LIMIT receives the position that bounds the outermost tenth at either end (lower, upper).
struct ZBayesTailFigures {
  double reach;
  double share;
  double limit[2];
};
ZBayesTailFigures zbayestailmeasure(const ZBayesTail *t, int cut);
// The same in the parameter's own units: the range from the lowest to the highest own-unit bound
// (or retained draw, where one lies beyond), its outermost tenth, and the share of the retained
// own-unit draws there; LIMIT receives the tenth's bounds in those units (REACH is left 0).
ZBayesTailFigures zbayestailownmeasure(const ZBayesTail *t, int cut);

// The sampler's choices for a BY group, made once before sampling (zbayesmain) and written to
// the log under DEBUG (zbayesplanlog): the exact check of the flat coefficients (its outcome and
// cost), the scale's bound, and whether the coefficients are drawn one at a time or along
// directions; each choice not taken with its reason.
enum ZBayesWhy : uint8_t {
  ZBW_YES = 0,
  ZBW_NOROWS,    // the rows are not laid out for the sampler (a rate or ordinal model)
  ZBW_NOFLAT,    // no sampled coefficient has a flat prior (the exact check)
  ZBW_NOSCALE,   // no scale is sampled (the scale's bound)
  ZBW_FEW,       // fewer than two active coefficients (directions)
  ZBW_LAMBDA,    // the intercept is drawn as a Weibull or exponential scale
  ZBW_NOCURVE,   // a coefficient's variance at the start is not a positive number
  ZBW_SINGULAR,  // the coefficients' covariance at the start is singular
  ZBW_WEAK,      // no coefficient's variance inflation is above ZBAYES_DIRVIF
  ZBW_IMPROPER,  // not reached: the posterior does not integrate
  ZBW_NWHY
};
struct ZBayesPlan {
  uint8_t check;    // the exact check ran, or why not
  int32_t checkrc;  // ... its result: 0 the posterior integrates, 1 it does not
  int32_t flat;     // ... the flat coefficients and the rows it looked at
  int64_t rows;
  double checkms;        // ... its cost in milliseconds
  uint8_t checkpath;     // ... how it decided (ZCONE_BY...: zconecheck's trace)
  int64_t checkvisited;  // ... the rows it read
  uint8_t scale;         // the scale's bound was checked, or why not
  uint8_t bounded;       // ... the data bound it (else the warning)
  uint8_t near;          // the flat coefficients are nearly unbounded (warning 325/9128)
  uint8_t scalezero;     // only the prior bounds the scale near 0 (warning 325/9125, 9134)
  double k;  // ... the counts: exact or finite-interval rows (weighted), flat coefficients
  int32_t p;
  uint8_t dirs;  // the coefficients are drawn along directions, or why not
  double vif;    // ... the largest variance inflation at the start (0: not found)
  // The sampler's evaluations of the log-likelihood over its chains (zbayesplancost): the draws
  // (a direction's counts as one), the points their envelopes evaluated (abscissae, proposals,
  // points moved on insertion), the tail checks' positions with the current values whose log
  // density was not known, the retained draws' log posteriors; in all the points evaluated and
  // the passes over the rows they took.
  int64_t draws, counted, uncounted, kept, points, passes;
};

struct ZBayesGroup {
  ZProcContext *ctx;
  ZFitState *fs;
  ZBayesOptions *o;
  int32_t n;            // parameters
  int32_t nc;           // coefficients (the scale's position)
  int32_t nanc;         // ancillary parameters (0 to 2)
  int32_t P;            // active coefficients
  const char *mask;     // per parameter '1' sampled, else '0'
  const char *status;   // per parameter '1', 'C' held constant
  double *centre;       // per coefficient: centring mean (0 for the intercept) and scale
  double *scale;
  int32_t intpos;       // the intercept's position, -1 without one
  uint8_t lambda;       // position 0 holds lambda (Weibull- or exponential-scale prior)
  uint8_t wshape;       // position nc holds the Weibull shape 1/sigma
  uint8_t conditional;  // CONDITIONAL
  uint8_t sigmaprior;   // a gamma prior on the scale or Weibull shape is in force
  // Coefficient prior over the P active coefficients on the natural scale.
  int32_t form;
  double *pmean;        // P means
  double *pprec;        // P precisions (forms 1, 2, 5)
  double *pchol;        // packed lower Cholesky factor of the covariance (forms 3, 4)
  double *pinv;         // packed inverse of the covariance (forms 3, 4)
  const double *pcov;   // the covariance over the nc coefficients (forms 3, 4), or null
  // Work.
  double *tmp;          // n doubles
  double *tmp2;         // n doubles
  double *wvec;         // n doubles
  double *modeg;        // n doubles: prior gradient of the mode search
  double *modeH;        // packed n x n: its Hessian
  double *amat;         // nc x nc: natural coefficients = A x centred coefficients
  int32_t *active;      // positions of the P active coefficients
  // Sampler state.
  double *theta;        // current point (target coordinates after zbayesrange)
  double *start, *spread, *startcopy;
  double *ranges;       // (A + 2) doubles per parameter
  int32_t *tailsteps;   // per parameter the steps its last draw's tail check took at either bound
  uint8_t *tailwarned;  // per parameter: its cut tail was reported in this chain
  ZBayesTail *tails;    // per parameter: its cut tails in this chain
  uint8_t keepdraw;     // the draws of the current sweep are retained
  int32_t nabs;         // abscissa count A
  const double *abscissae;   // ABSCISSA= values or null
  ZRngStream *stream;
  ZArsPoint *hull;
  int32_t hullsize;
  // Parameter names (one per parameter) for messages and the sample's columns.
  const char **names;
  int32_t *namelens;
  ZBayesFast *fast;     // null: the core's log-likelihood
  // Draws along directions (zbayesdirs.cpp), when ndir = P: the active coefficients move as
  // start + L u, L the lower Cholesky factor of their covariance at the start, and the sweep
  // draws u_0, ..., u_(P-1) from their full conditionals in place of the coefficients one at a
  // time. 0: the coefficients are drawn one at a time.
  int32_t ndir;
  double *dirchol;       // packed P x P: L
  double *diru;          // P: u of the current point
  double *dirranges;     // (A + 2) doubles per direction, as the range blocks
  int32_t *dirsteps;     // per direction the steps its last draw's tail check took at either bound
  int32_t *dirname;      // per direction the coefficient named in its messages
  double *dirpoint;      // n doubles: the point evaluated
  ZBayesTail *dirtails;  // per direction: its cut tails in this chain (u, spread 1)
  // A posterior nearly unbounded along a direction (the exact check's warning 325/9128): the
  // direction its tail runs along (nc values on the natural scale, largest magnitude 1), the rows'
  // breach sum per unit of it (zbayesimproper), and its move of the sampler's coordinates per unit
  // of the direction drawn along it, the tail's length times the direction (zbayesnearset); null
  // where there is none.
  double *neardir;
  double nearrate;
  double *nearcol;
  // Where only the prior bounds the scale near 0: a linear predictor that meets every row (the
  // exact check's point, nc coefficients on the natural scale, NaN where not sampled;
  // zbayesscalezero), and the same in the sampler's coordinates with the other coefficients at
  // their held values (zbayesrun): where the coefficients' full conditionals close in as the
  // scale falls to 0; null where there is none. MEETK: the exact rows' weight there (with none,
  // no row pins the coefficients to the scale's width).
  double *meetnat;
  double *meet;
  double meetk;
  ZBayesPlan plan;  // the sampler's choices (zbayesmain)
};

// One pass over the rows for a coefficient whose column holds at most two values
// (zbayesfast.cpp): per value the sum of mult e^z and the range of z over its rows, and the sum
// of mult exact z, z the standardised residuals at the kept predictor.
struct ZBayesPass {
  double A[2];
  double B;
  double zlo[2], zhi[2];
  int32_t k;     // the coefficient, -1 before the first pass
  int32_t ok;    // the sums are usable
  double is;     // 1 / sigma of the pass
  uint64_t gen;  // the predictor's generation of the pass
};

// The rows of the BY group as the sampler's likelihood reads them (zbayesfast.cpp). The design
// is held without a dense copy of its two-valued columns (the intercept, CLASS levels, 0/1
// covariates): a column of at most two values is its common value and the rows of the other, and
// only the other columns are laid out densely (zbayesfastcol lays out a two-valued one when a
// routine reads it row by row).
struct ZBayesQuad;
struct ZBayesGGTab;
struct ZBayesFast {
  int64_t n;            // rows
  double **xcol;        // per coefficient: its column of n factors (centred and scaled design),
                        // null for a two-valued column
  double *colbuf;       // n: the two-valued column colk laid out (zbayesfastcol)
  int32_t colk;         // ... -1 before the first
  double *y, *yu;       // response, upper bound
  double *off;          // offset (null without one)
  double *mult;         // weight (events/trials: the row multiplier)
  int32_t *code;        // censoring code
  double *eta;          // linear predictor at coef
  double *coef;         // the coefficients eta belongs to
  double *exact;        // 1 for an exact value, 0 for a right-censored one
  int32_t evsimple;     // extreme-value rows, all exact or right-censored
  int32_t rowkind;      // the row sums of the other families (ZBR_*: zbayesrows.cpp)
  int64_t *odd, nodd;   // ... the rows their vector forms leave to the kernel (multiplier not 0)
  int64_t *cens, ncens;  // ... the rows of its list: the normal family's left- and right-censored
                         // rows, the generalized gamma's exact ones
  int64_t *crow;         // ... the normal's censored rows in order of w (zbayesrowsorder)
  double *cy, *csign;    // ... their responses times their signs in w (-1 right, 1 left), signs
  double *cmult;         // ... their multipliers
  ZBayesQuad *quad;      // ... the normal's exact rows' sums for a column (zbayesrows.cpp)
  ZBayesGGTab *ggtab;    // ... the generalized gamma's censored rows' pieces (zbayesggtab.cpp)
  double *side;          // ... the logistic's rows of multiplier 1: 1/2 right-censored, -1/2 left
  int32_t unit;          // every row's multiplier is 1
  double *exx;           // per coefficient: the sum of mult exact x over the rows
  uint64_t gen;          // the predictor's generation: changed with every change of eta
  uint8_t *two;          // per coefficient: its column holds at most two values
  double *twov;          // per coefficient: the two values (equal for a constant column)
  double *twoc;          // per coefficient: the sums of mult exact over the rows of either value
                         // (extreme-value rows only)
  ZBayesPass pass;       // the last pass (for one two-valued coefficient)
  // A two-valued column by the rows of its rarer value (spfirst[k] to spfirst[k + 1] in sprow,
  // increasing; a dense column has none), the value every other row holds (spval[2k]) and the
  // rarer one (spval[2k + 1]). Moves along a direction (zbayesfastalong) read a column through
  // these rows when a quarter of the rows or fewer hold the rarer value (sparse); the direction's
  // move per unit of each coefficient, and of the predictor with its sum of mult exact v.
  uint8_t *sparse;   // per coefficient: the move along a direction reads the rarer value's rows
  int64_t *spfirst;  // nc + 1 offsets into sprow
  int64_t *sprow;    // rows
  int64_t *spcur;    // per coefficient: where zbayesfastx last found a row (rows read in order)
  double *spval;     // per coefficient: the common value and the rarer one
  double *dirw;      // nc: the direction's move of each coefficient
  double *dirv;      // n: the predictor's move, v = X dirw
  double dirx;       // the sum of mult exact v
};

// Whether parameter K's full conditional is log-concave over its range: a coefficient (not
// lambda) of a model whose rows the sampler lays out (no natural rates, no ordinal response)
// under any of the kernels, whose values, censored or not, are log-concave in the predictor,
// with a flat or normal coefficient prior. (The generalized gamma's density in z is
// |lambda| k^k exp(k (lambda z - e^(lambda z))) / Gamma(k), whose log has second derivative
// -e^(lambda z) < 0 for either sign of lambda; its tails and intervals, integrals of a
// log-concave density over a half-line or an interval moved by the predictor, are log-concave
// too, by Prekopa's theorem.)
inline bool zbayesconcave(const ZBayesGroup *b, int k) {
  const int fam = b->fs->family;
  return b->fast && k < b->nc && !(b->lambda && k == 0) &&
         (fam == ZFAM_EV || fam == ZFAM_EXP || fam == ZFAM_NORMAL || fam == ZFAM_LOGISTIC ||
          fam == ZFAM_GAMMA);
}

// The target's argument.
struct ZBayesTargetArg {
  ZBayesGroup *b;
  int32_t k;
  double *theta;
};

// The sampler's log-likelihood: the rows laid out once per group (0; models the layout does
// not serve keep fast null), the linear predictor set for coefficients C (likelihood
// coordinates) or moved by coefficient K's change, and the log-likelihood at C with coordinate
// K changed from the kept predictor (fs->ll also receives it).
int zbayesfastnew(ZBayesGroup *b);
// The families whose rows the sampler sums with vector forms of their kernels (zbayesrows.cpp):
// the normal (and lognormal), the logistic (and log-logistic) and the generalized gamma (its exact
// rows); the others' rows go one at a time through the kernel (the extreme-value family has sums
// of its own).
enum : int32_t { ZBR_NONE = 0, ZBR_NORMAL = 1, ZBR_LOGISTIC = 2, ZBR_GAMMA = 3 };
constexpr int ZBR_POINTS = 8;  // points of one call
// The layout's family (f->rowkind) and the lists of rows the vector forms leave.
void zbayesrowsnew(ZBayesFast *f, const ZFitState *fs);
// The normal family's censored rows ordered by w at the kept predictor with 1 / sigma IS (IS 0:
// as they are), so that the lane-wise ln Phi meets groups of one region.
void zbayesrowsorder(ZBayesFast *f, double is);
// Minus the log-likelihood's row sum (the kernels' values times the multipliers; not the scale's
// Jacobian) at M <= ZBR_POINTS points, point j the kept predictor moved by D[j] times the column
// XK with 1 / sigma IS[j] (the kernel's constants prepared), into OUT: each point's sum the same
// whatever the other points, but where EVEN says that the D are equally spaced and the IS one:
// the logistic's rows then take their exponentials from a progression (within a few units in
// the last place of the points one at a time). A bit per point whose sum failed (a row outside
// the kernel's domain).
uint32_t zbayesrowsums(const ZBayesFast *f, ZFitState *fs, int m, const double *d, const double *xk,
                       const double *is, double *out, bool even = false);
// Minus the log-likelihood of row R at the predictor ETA with 1 / sigma IS (the kernel's
// constants prepared) in *V: the row through its family's kernel, an extreme-value exact or
// right-censored row below the kernel's limit written out. 0, or 1 when the kernel fails.
int zbayesrowv(const ZBayesFast *f, ZFitState *fs, int64_t r, double eta, double is, double *v);
// The generalized gamma's censored rows at the shape of a sweep's start (zbayesggtab.cpp): a
// table of polynomial pieces in z, from POOL; set to the shape LAM (its pieces made anew as rows
// need them when LAM changes); whether it serves the kernel's constants C (their shape is its
// own); and zggamtailv's values (the same contract) through it.
ZBayesGGTab *zbayesggnew(ZPool *pool);
void zbayesggset(ZBayesGGTab *t, double lam);
bool zbayesggserves(const ZBayesGGTab *t, const double *c);
int32_t zbayesggrows(ZBayesGGTab *t, const double *z, const uint8_t *right, const double *c,
                     double *out, int64_t n);
constexpr double ZBAYES_EVHALFMAX = 354.891356446692;  // the extreme-value kernel's own limit
// Coefficient K's column of n factors: the dense column, or a two-valued one laid out in the
// layout's buffer (valid until another two-valued column is laid out).
const double *zbayesfastcol(ZBayesFast *f, int k);
// Coefficient K's factor at row R (quickest for rows read in increasing order).
double zbayesfastx(const ZBayesFast *f, int k, int64_t r);
void zbayesfastset(ZBayesGroup *b, const double *c);
void zbayesfastcommit(ZBayesGroup *b, int k, const double *c);
double zbayesloglik(ZBayesGroup *b, int k, double *c);
// A direction of the coefficients, W (nc moves per unit, likelihood coordinates), taken once
// for its points: its move of the predictor formed at the cost of the design's entries it
// touches (a two-valued column's rarer rows, every row of a dense one); the log-likelihood at
// C whose coefficients lie D along it from the kept predictor's point, at the cost of one pass
// over the rows; the kept predictor moved D along it. Without the layout they do nothing.
void zbayesfastalong(ZBayesGroup *b, const double *w);
double zbayesloglikalong(ZBayesGroup *b, double d, double *c);
void zbayesfastmove(ZBayesGroup *b, double d);
// The log-likelihood at M points that differ from C only in coordinate K, which takes the values
// VK (likelihood coordinates): into LL, each the value zbayesloglik gives at its point, found
// together where the rows allow (C[K] is left changed). K = -1: the points lie VK along the
// direction last taken by zbayesfastalong, each as zbayesloglikalong gives it.
void zbayeslogliks(ZBayesGroup *b, int k, double *c, const double *vk, int m, double *ll);
// The likelihood's coordinates C of a point THETA in target coordinates (0 when outside).
int zbayeslikcoords(const ZBayesGroup *b, const double *theta, double *c);

// Log full conditional of parameter arg->k at X (the log posterior up to a constant).
double zbayestarget(double x, void *arg);
// The same at COUNT points X together, into Y.
void zbayestargets(const double *x, double *y, int32_t count, void *arg);
// Log prior of the point THETA in target coordinates (coefficients centred).
double zbayeslogprior(ZBayesGroup *b, const double *theta);
// Log posterior (up to a constant) of the point THETA in target coordinates, whose coefficients
// lie D along the direction last taken by zbayesfastalong from the kept predictor's point (the
// sampler's likelihood moves the predictor; the core's evaluates THETA as it is).
double zbayeslogpost(ZBayesGroup *b, const double *theta, double d);
// The same at COUNT points D along that direction from THETA (the kept predictor's point), the
// coefficients moved by the direction's moves per unit (the sampler's likelihood only), into Y.
void zbayeslogposts(ZBayesGroup *b, const double *theta, const double *d, int32_t count, double *y);
// Coefficients: natural scale to the centred parameterisation and back, in place.
void zbayestocentred(ZBayesGroup *b, double *beta);
void zbayesfromcentred(ZBayesGroup *b, double *beta);

// Sampling ranges of every sampled parameter around START with SPREAD; converts the log-scale
// entries of THETA to their own scale. 0, or 1 after 325/725 or 325/727.
int zbayesrange(ZBayesGroup *b, double *theta, double *ranges);
// Parameter I's abscissae and bounds into BLK (lower bound, nabs abscissae, upper bound) about
// start E with spread S, both on the log scale where zbayeslogscale says so.
void zbayeslay(const ZBayesGroup *b, int i, double e, double s, double *blk);
// The same on a linear scale about E with spread S, the bounds HALF spreads out where the
// abscissae are given (zbayeslay: 7 for a coefficient, 5 for another parameter).
void zbayeslaylin(const ZBayesGroup *b, double half, double e, double s, double *blk);
// Whether each full conditional of the sampled coefficients and scale is located given the
// others before its draw (zbayeslocate) and its range laid about it: where only the prior bounds
// the scale near 0 and the data bound its other end, so that the scale's draws run over orders
// of magnitude and the coefficients' conditionals, as wide as the scale, move with it far from
// the start (zbayessample.cpp). Not for the Weibull shape far out (its draws and the
// coefficients' ranges are laid about the start) nor for lambda.
inline bool zbayeslocated(const ZBayesGroup *b) {
  const ZBayesPlan &plan = b->plan;
  return plan.scalezero && plan.scale == ZBW_YES && plan.bounded && b->nanc >= 1 &&
         b->mask[b->nc] == '1' && !b->wshape && !b->lambda;
}
// The mode and width of the log density F (argument ARG) that a full conditional has given the
// other parameters, from X0 with first steps of H (zbayeslocate.cpp): 0, or 1 where no mode was
// bracketed (the density outside its support at X0, or rising beyond reach).
int zbayeslocate(ZArsTargetFn f, void *arg, double x0, double h, double *mode, double *width);
// Parameter I is drawn on a log scale (the scale; lambda under a Weibull- or exponential-scale
// prior): its range is geometric about e^start.
inline bool zbayeslogscale(const ZBayesGroup *b, int i) {
  return (b->nanc >= 1 && i == b->nc) || (b->lambda && i < b->nc);
}
// Whether the posterior of the coefficients whose prior is flat (a uniform coefficient prior;
// the intercept under EXPSCALEPRIOR=IMPROPER) is improper: some direction of them leaves every
// counted row's likelihood from falling, decided exactly on the group's rows (zbayesproper.cpp).
// 1 (improper: do not sample) after 325/9121 naming the coefficients that move together, the
// way each moves and a proper prior suited to the data; 0 when it integrates, also after the
// warning 325/9128 (a direction free only to within the check's tolerance) or 325/9129 (the
// check could not decide).
int zbayesimproper(ZBayesGroup *b);
// Whether the scale's posterior (the Weibull shape's far out) integrates as the scale falls to
// 0, decided exactly before sampling where some linear predictor meets every row at once
// (zbayesproper.cpp): 1 (do not sample) after 325/9124 where it does not; 0 when it does, after
// 325/9125 where only the scale's prior bounds it (the step's return code raised to 4); 1
// after 325/9150 where the scale alone is sampled and more than 0.01 % of that proper posterior
// lies below the least scale at which the likelihood can be evaluated.
int zbayesscalezero(ZBayesGroup *b);
// A direction DIR (nc values, natural scale) along which the curvature at the sampler's start
// is lost (zbayesstart), where the check found the posterior bounded: the tail the rows leave
// along it (or against it, whichever they breach less) set as a nearly unbounded posterior's
// (b->neardir, b->nearrate), with no warning. 1 when set; 0 where no flat coefficient moves or
// the rows do not breach it.
int zbayestailfrom(ZBayesGroup *b, const double *dir);
// The sampled coefficients whose prior is flat (a uniform coefficient prior; the intercept under
// EXPSCALEPRIOR=IMPROPER), into COLS (room for nc): their count (zbayesbound.cpp), as
// zbayesimproper counts them.
int zbayesflatcols(const ZBayesGroup *b, int32_t *cols);
// The plan's lines in the log (DEBUG): the choices, then the exact check's cost
// (zbayesplan.cpp); after the chains, the evaluations they took (zbayesplancost).
void zbayesplanlog(const ZBayesGroup *b);
void zbayesplancost(const ZBayesGroup *b);
// A draw of the sampler's envelope state S into the plan's counts: the points its envelope
// evaluated (the count the sampler keeps but its current value, which the tail check's share
// holds where it was evaluated) and the tail check's.
inline void zbayesplandraw(ZBayesGroup *b, const ZArsState *s) {
  b->plan.draws++;
  b->plan.counted += s->evalCount - (s->metropolis != 0);
  b->plan.uncounted += s->uncountedEvals;
}
// Whether the data bound the scale (the Weibull shape near 0) of the group's posterior, decided
// before sampling from k, the multipliers' sum over the counted rows with an exact value or a
// finite interval, and p, the flat coefficients (zbayesbound.cpp): 0, or 1 after warning
// 325/9140 to 9143 naming the parameter, k, p and a remedy, the step's return code raised to 4.
int zbayesscalebound(ZBayesGroup *b);
// The sampler's failure to draw parameter K (zbayesbound.cpp): error 325/799, or where the
// checks before sampling warned that the data leave its posterior's tail to its prior (the
// scale or Weibull shape) or hardly bound it (a coefficient nearly unbounded), the error that
// says so.
void zbayesdrawfail(const ZBayesGroup *b, int k);
// The variance of a normal coefficient prior suited to the group's rows and to the covariates of
// the NCOLS coefficients COLS (zbayesbound.cpp).
double zbayessuitedvar(const ZBayesGroup *b, const int32_t *cols, int ncols);
// The tail check of parameter K's draw in S (its range's containment step, the steps its last
// draw took), and after the draw the steps taken kept, with a warning naming the parameter the
// first time in a chain that a tail stays cut.
void zbayestailset(const ZBayesGroup *b, int k, ZArsState *s);
void zbayestailkeep(ZBayesGroup *b, int k, const ZArsState *s);
// After a draw by S: the cut ends and the reach of the range it was drawn from, in spreads
// about START (on the log scale with LOGSCALE), and a retained draw (b->keepdraw) in the
// outermost tenth of that range, into T.
void zbayestailsee(const ZBayesGroup *b, ZBayesTail *t, const ZArsState *s, double start,
                   double spread, bool logscale);
// At the end of a chain (or where the sampling stops): warning 325/9120 for every parameter and
// direction whose tail stayed cut, once per parameter named, with how far its range reached and
// the share of the retained draws in the outermost tenth of the range at the cut end. A cut
// coefficient's tail holds the large scales (small Weibull shapes) that go with it: the warning
// then names the scale too, at that end of its range. Each warning raises the step's return
// code to 4.
void zbayestailreport(ZBayesGroup *b);
// A retained draw's values in the parameters' own units (VALUES: n, as OUTPOST= gets them) kept
// in each sampled parameter's tail record.
void zbayestailown(ZBayesGroup *b, const double *values);

// Draws along directions. zbayesdirset decides at start-up from the covariance of the active
// parameters at the start (COV: NA x NA, active order, coefficients first; H: their packed
// Hessian, whence the directions beside a nearly unbounded one) whether the
// coefficients are drawn along directions (b->ndir) and sets them up; zbayesdirrange lays the
// directions' ranges about the start (u = 0, spread 1) and the current point's u, widening a
// bound to hold it; zbayesdirsweep draws every direction once (S: the sampler's ARS state, whose
// target it restores), leaves the evaluation count of direction i in TALLY at the i-th active
// coefficient and the kept linear predictor at the new point (C: n doubles of work; LOCAL: a
// range block's, where each direction's range is laid about its full conditional located given
// the others: zbayeslocated). 0, or 1 after 325/799 naming the direction's coefficient.
void zbayesdirset(ZBayesGroup *b, const double *cov, const double *H, int na);
// The sampler's move along the direction in which the posterior is nearly unbounded
// (b->neardir), from the point X (likelihood coordinates, natural order) at which the sampler
// starts: its tail's length in the sampler's coordinates (b->nearcol), which zbayesdirset takes
// as one of the directions (or, where the coefficients are drawn one at a time, zbayesstart as
// their spreads). 0, or 1 after 325/9148 where the draws along it would be meaningless in double
// precision (the linear predictors far out in the tail beyond 2^53 times the scale).
int zbayesnearset(ZBayesGroup *b, const double *x);
void zbayesdirrange(ZBayesGroup *b);
// The directions' coordinates (b->diru) of the current point, after a move that changed the
// coefficients otherwise than along the directions.
void zbayesdirat(ZBayesGroup *b);
int zbayesdirsweep(ZBayesGroup *b, ZArsState *s, double *tally, double *c, double *local);

// Posterior-mode search from the fit's starting values: newrap on minus the log posterior in
// the likelihood's parameterisation. Returns newrap's code; fs->x holds the mode and fs->H the
// Hessian of minus the log posterior there (active parameters first).
int zbayesiterhist(ZBayesGroup *b);
// The prior terms of the mode search at X (natural order, likelihood parameterisation): the
// log prior, and with G and H (natural order, packed) its gradient and Hessian subtracted.
double zbayesmodeprior(ZBayesGroup *b, const double *x, double *g, double *H);

// Coefficient prior from COEFFPRIOR (the INPUT= data set read by zbayespriorread).
int zbayesprior(ZBayesGroup *b);

// One row of a normal-prior data set: its _TYPE_ (8 characters), _NAME_ (or null) and the
// coefficients' values in model order (missing where absent).
struct ZBayesPriorRow {
  char type[8];
  const char *name;
  int32_t namelen;
  const double *values;
};
// Reads NROWS rows of a prior data set over NC coefficients named NAMES; fills MEAN, PREC (nc
// each) and COV (packed nc x nc) and returns the form (2 to 5), or -message number on failure
// (752: BADNAME receives the coefficient whose variance is missing; 753: the column that differs
// from its mirror; BADROW, for both, the coefficient of the COV row being read).
int zbayespriorrows(const ZBayesPriorRow *rows, int nrows, int nc, const char *const *names,
                    const int32_t *namelens, const char *activemask, double *mean, double *prec,
                    double *cov, int *badname, int *badrow);
