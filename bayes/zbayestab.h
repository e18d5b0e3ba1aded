// The posterior tables of a run (zbayestables.cpp): the MCMC summary object and the summary and
// diagnostic table objects, defined once before the first BY group and filled per BY group.
#pragma once

#include <cstdint>

#include "bayes/zmcmsumm.h"
#include "host/zobj.h"

struct ZProcContext;

struct ZBayesTabs {
  ZMcmcSummary *summ;       // the run's summary object (null when no table asks for it)
  ZMcmcName name;           // the current parameter's name (the Parameter cell)
  char *parm;               // Parameter cell: at least the output line size, 256 or more
  int32_t parmcap;
  int32_t kept;             // the N column: the kept-draw count
  double row[5];            // PostIntervals: Alpha, equal-tail limits, HPD limits
  ZOutHandle *postsumm, *postint;
  ZOutHandle *gelman, *geweke, *raftery, *heidel, *autocorr, *ess, *mcse;
};

// Defines the summary object and the tables that the STATS and DIAGNOSTICS masks ask for
// (printing on). A failure of the summary object's set-up ends the step with 1012.
void zbayestabdefine(ZProcContext *ctx);
