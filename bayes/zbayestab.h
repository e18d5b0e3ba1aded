// The posterior tables of a run (zbayestables.cpp): the MCMC summary object and the summary and
// diagnostic table objects, defined once before the first BY group and filled per BY group.
#pragma once

#include <cstdint>
#include <cstring>

#include "bayes/zmcmsumm.h"
#include "host/zdsrec.h"
#include "host/zobj.h"
#include "host/zsvc_data.h"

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
  // Plots (zbayesplots.cpp): FirstChain while the plots are drawn, the plot lag limit and the
  // number of plotted parameters of the last BY group.
  ZOutHandle *firstchain;
  int32_t plotlags;
  int32_t nplotted;
};

// Defines the summary object and the tables that the STATS and DIAGNOSTICS masks ask for
// (printing on). A failure of the summary object's set-up ends the step with 1012.
void zbayestabdefine(ZProcContext *ctx);

// Per parameter name of the BY group's fit: its parameter, or -1 when it is not summarised and
// plotted (a dropped design column, or a parameter that is not estimable). Work pool.
int32_t *zbayesnamepar(ZProcContext *ctx);
// A read list on the posterior sample DS: Iteration and the parameter columns (after Chain with
// ALLCHAINS) into consecutive doubles of the returned row (work pool); null when the host
// cannot make the list.
double *zbayesreadlist(ZProcContext *ctx, ZDsReader *ds, ZDsVarList **list);
// Reads DS from its first observation; ROW is called after each transfer through LIST and
// answers whether to go on.
template <class F>
void zbayeseachobs(ZDsReader *ds, ZDsVarList *list, F row) {
  vxDsAccessSet(ds, 'F');
  if (!vxDsReadNext(ds)) return;
  for (;;) {
    alignas(8) uint8_t block[208] = {};
    std::memcpy(block, &ds, sizeof ds);
    const uint32_t code = ZDSREQ_NEXT;
    std::memcpy(block + ZDS_REQUEST_CODE, &code, 4);
    if (vxDsCall12(block, ds) != 0) break;
    if (vxDsListGet(list, nullptr) != 0) break;
    if (!row()) break;
  }
}

// FirstChain from the posterior sample DS (the first chain's kept draws) and the diagnostic
// plots of the BY group (the plot requests settled first; nothing when none is left).
void zbayesfirstchain(ZProcContext *ctx, void *ds);
void zbayesplots(ZProcContext *ctx);
