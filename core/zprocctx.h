// The procedure context (ZProcContext): the one record of a run, zeroed and filled by zctxinit,
// completed by the statement set-up and the model set-up, and read by every routine of the
// procedure level. With it: the BAYES option record, the distribution entry, the parameter
// records of the ancillary parameters and natural rates, the response options of an ordinal
// PROBIT response, and the routines of the procedure run.
//
// The context lives in the procedure entry's frame; slot 4 of the task's procedure record
// points to it for the run. Every other block comes from host pools.
#pragma once

#include <cstdint>

#include "core/dist/zdistcb.h"
#include "core/zouttable.h"
#include "host/zbridge.h"
#include "host/zdsrec.h"
#include "host/zhostctx.h"
#include "host/zobj.h"
#include "host/zstmt.h"

struct ZDesign;
struct ZLevRequest;
struct ZReaderHolder;
struct ZHostString;
struct ZClassVar;
struct ZRoutineTable;

// ---- BAYES options ---------------------------------------------------------------------------

// The kinds of a gamma prior: none given, a gamma distribution, improper (uniform on the log
// scale: EXPSCALEPRIOR=IMPROPER).
enum : uint32_t { ZGP_NONE = 0, ZGP_GAMMA = 10, ZGP_IMPROPER = 20 };

// One gamma prior: kind (ZGP_NONE, ZGP_GAMMA, ZGP_IMPROPER), shape, inverse scale, relative shape
// (missing until RELSHAPE gives it).
struct ZGammaPrior {
  uint32_t kind;
  uint32_t pad;
  double shape;
  double iscale;
  double relshape;
};

struct ZBayesOptions {
  // Written by the Bayesian analysis.
  uint64_t analysis;            // handed to the bridge's model-information block
  ZHostString *postname;        // the posterior sample's name
  double loglik;                // the BY group's log-likelihood and number of estimated
  int32_t nparms;               // parameters (with its model information)
  double dic, pd;               // the BY group's DIC and pD (missing until computed)
  // Coefficient prior.
  uint8_t coeffgiven;           // COEFFPRIOR= given
  uint32_t coeffkind;           // 0 uniform, 1 normal variance, 2 normal relative variance, 3 data set
  void *coeffds;                // INPUT= data set of COEFFPRIOR=NORMAL
  double coeffvar;              // variance or relative variance (1e6)
  ZGammaPrior wscale;           // Weibull-scale prior
  ZGammaPrior wshape;           // Weibull-shape prior
  ZGammaPrior escale;           // exponential-scale prior (ZGP_IMPROPER: improper)
  uint8_t scalegiven;           // SCALEPRIOR= given
  uint8_t scaledefault;         // the gamma scale prior was supplied by default
  ZGammaPrior scale;            // scale prior
  uint32_t gshapekind;          // gamma-shape prior: 0 none, 1 normal
  double gshapemean;
  double gshapeprec;            // 1 / variance
  double gshaperelvar;          // missing until RELVAR gives it
  // Posterior sample (the Bayesian analysis).
  void *samplelist;
  void *initialds;              // INITIAL= (slot 9)
  void *outpostds;              // OUTPOST= (slot 47)
  uint8_t sanitycheck, printposterior, neval, allchains, initialmle;
  int32_t maxit;                // MAXIT= (100)
  int32_t thin;                 // THIN= (1)
  uint32_t diagmask;            // 1 AUTOCORR 2 GELMAN 4 GEWEKE 8 RAFTERY 16 HEIDELBERGER 32 ESS 64 MCERROR
  uint32_t statmask;            // 1 SUMMARY 2 INTERVAL 4 CORR 8 COV
  uint32_t plotmask;            // 4 TRACE 8 AUTOCORR 16 DENSITY
  int32_t nsampleparms;         // the sample's parameter count (the Bayesian analysis)
  int32_t chain;                // chain counter (the Bayesian analysis)
  int32_t nalpha;               // statistics alphas (1)
  int32_t npercent;             // percents (3)
  int32_t nabscissa;            // abscissae (5)
  int32_t nlags;                // lags (4)
  int32_t *lags;                // 1, 5, 10, 50
  int32_t metropolis;           // 0 not given, 1 NO, 2 YES
  int32_t seed;                 // SEED= (0)
  int32_t nbi;                  // NBI= (2000)
  int32_t nmc;                  // NMC= (10000)
  int32_t kept;                 // kept draws
  double *abscissae;            // ABSCISSA= values, or null
  double *alphas;               // statistics alphas (0.05)
  double *percents;             // fractions (0.25, 0.5, 0.75)
  double *draws;                // the draw buffer (the Bayesian analysis)
  double converge;              // CONVERGE= (missing)
  int32_t nchain;               // GELMAN NCHAIN= (3)
  double gelmanalpha;           // GELMAN ALPHA= (0.05)
  double rlquant, rlaccuracy, rlprob, rleps;       // RAFTERY (0.025, 0.005, 0.95, 0.001)
  double gewekefrac1, gewekefrac2;                 // GEWEKE (0.1, 0.5)
  double hwsalpha, hwhalpha, hweps;                // HEIDELBERGER (0.05, 0.05, 0.1)
  uint8_t stream[256];          // random stream (the Bayesian analysis)
  // The Bayesian analysis's run record (bayes/zbayesrun.h), made by zbayesdefine.
  struct ZBayesRun *run;
};

// ---- Distribution entry and parameter records ----------------------------------------------------

// Family codes (MODEL slot 6).
enum : int32_t { ZFAM_EV = 0, ZFAM_GAMMA = 1, ZFAM_EXP = 2, ZFAM_NORMAL = 3, ZFAM_LOGISTIC = 4 };

struct ZDistribution {
  int32_t family;               // family code
  int32_t nancillary;           // 1 (scale) or 2 (scale and shape); lowered for binomial responses
  ZDistPrepFn prep;
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
  ZDistQuantFn quant;
  ZDistBothFn both;             // the pair's joint value and derivatives (null: none)
  uint8_t kernels;              // the pair the row names (ZDISTK_*)
  char name[12];                // blank-padded
  char label[24];
  int32_t labellen;
};

// One entry of the ancillary-parameter name block: name, second text (the output name) and
// description.
struct ZParmName {
  uint32_t namelen;
  char name[32];
  char second[32];
  uint32_t secondlen;
  char desc[40];
};
static_assert(sizeof(ZParmName) == 112);

// One parameter record (ancillary parameter or estimated natural rate).
struct ZParmRecord {
  int32_t namelen;
  const char *name;
  int32_t desclen;
  const char *desc;
  const char *outname;          // 8 characters: the name in OUTEST= ("     _C_", "  UPPERH")
};

// Response options of a single PROBIT response with ordered levels (MODEL response options).
struct ZRespOptions {
  int32_t order;                // ORDER= 1 DATA 2 FORMATTED 3 FREQ 4 INTERNAL; -2 absent
  int32_t descending;
  int32_t eventcode;            // -1 FIRST, -2 LAST, -3 a quoted level; -1 absent
  char *eventtext;              // blank-padded to its field, or null
  int32_t eventlen;
  int32_t refcode;              // likewise; -2 absent
  char *reftext;
  int32_t reflen;
  int32_t refgiven;             // REFERENCE= was given
  int32_t eventgiven;           // EVENT= was given
  double upper;                 // 94906265.62425153
  double lower;                 // -94906265.62425153
};

// ---- The procedure context ---------------------------------------------------------------------

struct ZProcContext {
  ZOutHandle *outroot;          // the step's output root (vxStatementsRun)
  ZOutHandle *outmgr;           // the output manager
  ZOutTable table;              // the result or plot table being written
  ZOutHandle *modelgroup;       // the BY group's "Model" group, or null
  int32_t namemax;              // the host's longest variable name
  double presetmissing;         // the missing value
  double converge;              // CONVERGE= (1e-8)
  double convg;                 // CONVG= (1e-4)
  double singular;              // SINGULAR= (1e-12)
  double preset01;              // 0.1
  double preset10;              // 10.0
  double intercept;             // INTERCEPT= (missing)
  double scale;                 // SCALE= (1 when fixed, else missing)
  double shape1;                // SHAPE1= (missing)
  double shape2;                // MODEL slot 13 (missing)
  double natrate2;              // PROBIT C=, clipped to [0, 0.999]; missing when not given
  double natrate1;              // slot 9 of the PROBIT statement; missing
  double alpha;                 // ALPHA= (0.05)
  double hprob;                 // HPROB= (0.1)
  double *fitcov;               // fit results: packed covariance,
  double *fitcov2;              //   a second packed matrix,
  double *fitest;               //   the estimate vector
  void *clearedptr;             // null at initialisation (the fit)
  double *outvalues;            // OUTPUT value buffer: input variable count + 13 doubles
  ZStmtNode *procstmt;          // the procedure statement (statement list head)
  ZStmtNode *modelstmt;         // the last MODEL statement
  ZVarDesc *weightdesc;         // the WEIGHT variable
  ZDesign *design;              // the model's design
  ZLevRequest *request;         // the levelization request
  ZLevRequest *request2;        // second request: ordinal response or AGGREGATE= variables
  ZDesign *design2;
  ZBridgeContext *bridge;       // bridge context, or null
  double *bridgeest;            // bridge arrays: estimates,
  double *bridgecov;            //   packed covariance,
  double *bridgesq;             //   square matrix,
  double *colmeans;     // column means of the tables and plots (data pass, or the XDATA= row)
  double *bridgemeans;  // the design columns' weighted means over the used observations,
                        // handed to the bridge (data pass)
  double *nummeans1;            // numeric-variable means (data pass)
  double *nummeans2;
  int64_t bridgeshift;          // the 64-bit field raised when the intercept leaves the hand-over
  ZDsReader *input;             // DATA=
  ZDsReader *xdata;             // XDATA=, or null
  void *store;                  // the step's record store
  void *bayesstores[3];         // the three BAYES record stores
  ZPool *workpool;              // the BY group's work pool
  ZDsVarList **varlistcell;     // cell holding the committed variable list
  void **outds;                 // OUT= data sets, one per OUTPUT statement (null without OUT=)
  void *outest;                 // OUTEST=, or null
  ZDsReader *inest;             // INEST=, or null
  int32_t trunclen;             // TRUNCATE=: -1 absent, 0 without a value
  int32_t rc;                   // the run's return code
  int32_t stmtstatus;           // status of vxStatementsRun
  int32_t bridgestatus;         // largest status reported by the bridge
  int32_t ninputvars;           // variables of the input data set
  int32_t nxdatavars;
  int32_t nby, nweight, noffset;
  int32_t nmodel, noutput;      // MODEL and OUTPUT statements after the procedure statement
  int32_t outputindex;          // -1 before each group
  int32_t nplot;                // plot statements
  int32_t order;                // ORDER=: 1 DATA, 2 FORMATTED, 3 FREQ, 4 INTERNAL
  int32_t nparms;               // parameter count (design columns + ancillary + natural rates)
  int32_t namelen;              // NAMELEN= (20)
  ZDistribution dist;           // the distribution entry
  char modellabel[256];         // the MODEL statement's label, blank-filled
  int32_t modellabellen;
  int32_t respclassidx;         // index of the response in the CLASS list (ordinal response)
  int32_t dsattr167;            // data-set attribute 167
  char dstext[256];             // the input data set's text
  uint16_t dstextlen;
  int16_t nclass;               // CLASS variables
  uint32_t *bylist;             // BY variable numbers
  uint32_t *classlist;          // CLASS variable numbers
  char *levelbuf;               // buffer of the _LEVEL_ variable of OUT=
  int32_t levelbuflen;
  void *sharedblock;            // 440 bytes for other Parts
  int32_t inestgiven;
  void *inestrec;               // 48 bytes: data-set handle, then its variable count (u32)
  uint32_t *weightlist;
  uint8_t *activemask;          // the fit
  int8_t mode;                  // 0 survival regression, 1 PROBIT, -1 other
  uint8_t printing;             // 1 unless NOPRINT
  uint8_t mlnoexist;            // the BY group's ML estimates do not exist (zmlexist)
  uint8_t mlflat;               // the rate, intercept and slopes are not separately determined
  uint8_t resptype;             // 0 single, 1 censoring values, 2 interval, 3 events/trials, 4 ordinal
  uint8_t failure;              // set by the data pass or model set-up; cleared after each group
  uint8_t noint;                // NOINT
  uint8_t natmodel;             // natural-rate model active
  uint8_t fixscale;             // NOSCALE
  uint8_t fixshape1;            // NOSHAPE1
  uint8_t fixshape2;            // NOSHAPE2 (or no second shape)
  uint8_t offset;               // OFFSET= given
  uint8_t usable;               // usable fit
  uint8_t logresp;              // log response (not NOLOG)
  uint8_t type3, itprint, lackfit;
  uint8_t covout, covb, corrb, scaledev, scalepearson, inversecl, nocenter, incore, debug;
  uint8_t logscale;             // inverse limits: 2 LOG10, 1 LN, 0 none
  uint8_t hasshape;             // the model has shape parameters
  uint8_t respclass;            // the response is (or was made) a CLASS variable
  uint8_t resplisted;           // ... listed in the CLASS statement (not made one)
  uint8_t truncgiven;           // TRUNCATE given
  uint8_t plotlabel;            // a plot statement has a label (slot 25)
  uint8_t devgraphics;          // device graphics are drawn
  uint8_t xdatausable;
  uint8_t storeon;               // STORE present and allowed
  int32_t storemsg;             // 1007
  int32_t annotate;             // a plot statement gives ANNOTATE=
  int32_t nplotdev;             // plot statements, for the device-graphics path
  int32_t statgraph;            // statistical graphics on
  double *invprobs;             // INVERSECL PROB= values
  int32_t ninvprobs;
  int32_t nresplevels;          // response levels (data pass)
  double *sqmatrix;             // design-column matrix of the fit
  uint8_t plots[7];             // PLOTS=: ALL, NONE, probability, linear-predictor,
                                //   predicted-probability, inverse-predicted, cumulative
  uint8_t plotkind;             // kind of the default plot being drawn: 0, 1, 2, 3 or 19
  void (*likhook)(ZProcContext *ctx);   // likelihood hook (the Bayesian sampler)
  uint8_t likhookon;
  uint8_t relobjective;         // relative objective test (the Bayesian sampler)
  ZBayesOptions *bayes;         // BAYES options, or null
  uint8_t bayespresent;
  uint8_t conditional;          // CONDITIONAL in COEFFPRIOR=NORMAL
  // Model set-up.
  int32_t maxiter;              // MAXITER= (50)
  int32_t naggregate;           // AGGREGATE= variables
  uint32_t *aggregate;          // their variable numbers
  uint8_t aggregateswitch;      // AGGREGATE alone (only when no list was given)
  uint8_t censorvar;            // the response is censored by a variable
  int32_t ncensvals;            // censoring values (MODEL slot 4)
  double *censvals;
  int32_t ninitial;             // INITIAL= values (MODEL slot 15)
  double *initial;
  int32_t nparmrecs;            // ancillary-parameter records
  ZParmRecord *parmrecs;        // the ancillary records, then the natural-rate records
  ZParmName *parmnames;         // the 224-byte name block
  int32_t nnatrates;            // estimated natural rates
  int32_t widthname, widthlevel, widthvalue;   // printing widths
  int32_t nnumvars, nclassvars; // of the design
  int32_t *numeffcount;         // effects each numeric variable occurs in
  int32_t *classeffcount;       // effects each CLASS variable occurs in
  ZRespOptions *respopts;       // ordinal PROBIT response options, or null
  ZClassVar *respvars;          // response records (OFFSET=, response, second, censoring)
  ZClassVar *weightrec;         // WEIGHT record, or null
  ZReaderHolder *reader;        // reader state of the first request
  ZReaderHolder *reader2;       // of the second
  void *fetchsaved;             // the first request's field fetcher (zclasslevels)
  void *fetchsaved2;            // the second request's field fetcher
  ZDsVarList *inestlist;        // variable list on INEST=
  double *inestvalues;          // one per parameter, missing
  int32_t inesttype;            // _TYPE_ found in INEST=
  struct ZFitState *fit;        // the BY group's rows, parameters and fit (data pass, fit)
  void *fetchdose;              // the wrapped dose fetcher of events/trials and ordinal data
  // Result tables: standard errors, limits, Lagrange statistics, criteria and status text of
  // the group (output/zresults.h); made afresh in each group's work pool.
  struct ZResults *results;
  // The OUTEST= data set's variables and bound storage (output/zoutest.cpp): made by zoutestdef
  // once per step, written by zoutestrows in each group.
  struct ZOutestState *outeststate;
  // Probability plots: the plot settings (plots/zplot.h), made once per step.
  struct ZPlotSettings *plot;
  int32_t ninestcuts;           // ordinal cut points (Intercept2, ...) in the INEST= list
  int32_t ninestcols;           // the design's columns in the INEST= list (values 0 .. n - 1; then
                                // the ancillary parameters, rates and cut points)
  // The routines of the subsystems above this one that the run calls (core/zroutines.h).
  const ZRoutineTable *routines;
};

// ---- Routines of the run ---------------------------------------------------------------------

// The procedure entry and the parser area (zprocmain.cpp).
int zprocmain();
void zdebugopt();
// Context initialisation (zctxinit.cpp): 0 to go on, 4 or a device-graphics failure otherwise.
int zctxinit(ZProcContext *ctx);
// The plot-statement rule: a statement whose name says it is a plot statement.
bool zisplotstmt(const ZStmtNode *n);
// Statement set-up (zstmtsetup.cpp).
int64_t zstmtsetup(ZProcContext *ctx);
// BAYES options (zbayesopts.cpp).
void zbayesopts(ZProcContext *ctx, const ZStmtNode *bayes);
// Model set-up (zmodelsetup.cpp).
void zmodelsetup(ZProcContext *ctx, ZStmtNode *model);
// Levelization of the procedure's requests (zclasslevels.cpp).
int zclasslevels(ZProcContext *ctx);
// The BY variables' names (copies in the task pool) at NAMES, which has room for ctx->nby; their
// count.
int zbynames(const ZProcContext *ctx, const char **names);
void zdesigncopy(const ZDesign *source, ZDesign *target, ZPool *pool);
// The reference level of a levelized ordinal response (the first CLASS variable of the second
// design) from the response options.
void zordinalref(const ZProcContext *ctx, ZClassVar *cv);

// The task's procedure record (slot 4 the context, slot 20 the parser area).
uint64_t *zprocrecord();

// Helpers of the procedure level (zprocalloc.cpp): a block from POOL, or the size reported and
// the step ended with 1016; an option value truncated toward zero within the 32-bit range
// (DFLT for a missing value).
void *zprocalloc(ZPool *pool, uint64_t size, uint32_t flags);
int32_t zproctrunc(double v, int32_t dflt);
