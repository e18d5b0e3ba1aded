// The Bayesian analysis's record of a run (zbayesdefine): the parameter name table over the
// design columns and ancillary parameters, and the output tables with their bound storage,
// defined once before the first BY group and reused by every group (a table whose object is
// null is not defined).
#pragma once

#include <cstdint>

#include "core/zouttable.h"
#include "host/zobj.h"

struct ZHostString;

struct ZBayesRun {
  int32_t ncols;            // design columns
  int32_t nnames;           // names: design columns, then the ancillary parameters
  int32_t nanc;
  char **names;             // one name and one label per parameter (a label may be empty)
  int32_t *namelens;
  char **labels;
  int32_t *labellens;
  int32_t namewidth;        // longest name
  int32_t labelwidth;       // longest label
  uint8_t printing;
  uint8_t coeffshown;       // CoeffPrior is shown (no Weibull- or exponential-scale prior)
  // PosteriorSample: Chain (ALLCHAINS), Iteration, one per name, LogLike, LogPost, nEval_ (NEVAL).
  ZOutTable post;
  uint8_t postwritten;      // some BY group's draws reached OUTPOST=
  int32_t chain;            // the chain counter (Chain of PosteriorSample and InitialValues)
  double iteration, loglike, logpost;
  double *values;           // one per name
  double *evals;            // one per name (NEVAL)
  char **evalnames;         // the nEval_ columns' names (NEVAL), as PosteriorSample has them
  int32_t *evallens;
  // CoeffPrior: Parameter, then Prior (uniform), or the INPUT= matrix columns, Mean, Precision.
  ZOutTable coeffprior;
  char parm[256];           // the Parameter cell of the prior tables
  char prior[256];          // the Prior cell (also FitStatistics' Criterion)
  double mean, precision;
  double *covrow;           // INPUT= priors: the coefficient's row of the prior covariance
  // ParmPrior: Parameter, PriorDist, Hyperparameter1, Shape, Hyperparameter2, Scale.
  ZOutTable parmprior;
  char dist[10];
  char hyper1[5], hyper2[13];
  double value1, value2;
  // InitialValues: Chain, Seed, one per name.
  ZOutTable initial;
  double seed;
  double *initvals;
  // FitStatistics: Criterion (the Prior cell), Value.
  ZOutTable fitstats;
  double value;
  // The posterior tables (bayes/zbayestab.h), null when printing is off.
  struct ZBayesTabs *tabs;
};

// The routines the procedure run calls: the set-up of the run record and its output objects,
// once per step at model set-up (zbayesdefine.cpp), and the analysis of one BY group after its
// fit (zbayesmain.cpp); each returns 0 or the step's return code.
int zbayesdefine(struct ZProcContext *ctx);
int zbayesmain(struct ZProcContext *ctx);
// The step's end after its BY groups (zbayesmain.cpp): when no group's draws reached OUTPOST=,
// the data set is written with its columns and no rows, so that no earlier run's draws stay
// under its name.
void zbayesend(struct ZProcContext *ctx);

// The section title "Bayesian Analysis" (output-manager method 439 twice: key 442 = 2, then the
// title with key 440 = 3), sent when the tables are defined and before each BY group's tables.
void zbayessection(struct ZProcContext *ctx);

// The summary-table and plot steps of a BY group (zbayestables.cpp, zbayesplots.cpp).
int zbayestables(struct ZProcContext *ctx, void *dataset, void *readlist);
void zbayesplots(struct ZProcContext *ctx);
