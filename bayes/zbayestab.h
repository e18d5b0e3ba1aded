// The posterior tables of a run (zbayestables.cpp): the MCMC summary object and the summary and
// diagnostic table objects, defined once before the first BY group and filled per BY group.
#pragma once

#include <cstdint>
#include <cstring>

#include "bayes/mcmc/zmcmsumm.h"
#include "core/zouttable.h"
#include "host/zdsrec.h"
#include "host/zobj.h"
#include "host/zsvc_data.h"

struct ZProcContext;
struct ZDesign;

// The diagnostic tables, in their order inside the group "PostDiagnostic" (the rows of
// zbayestables.cpp's table kDiag); bit 1 << D of the DIAGNOSTICS mask asks for table D.
enum {
  ZDIAG_AUTOCORR,
  ZDIAG_GELMAN,
  ZDIAG_GEWEKE,
  ZDIAG_RAFTERY,
  ZDIAG_HEIDEL,
  ZDIAG_ESS,
  ZDIAG_MCSE,
  ZBAYES_NDIAG
};

struct ZBayesTabs {
  ZMcmcSummary *summ;       // the run's summary object (null when no table asks for it)
  ZMcmcName name;           // the current parameter's name (the Parameter cell)
  char *parm;               // Parameter cell: at least the output line size, 256 or more
  int32_t parmcap;
  int32_t kept;             // the N column: the kept-draw count
  double row[5];            // PostIntervals: Alpha, equal-tail limits, HPD limits
  ZOutTable postsumm, postint;
  ZOutTable diag[ZBAYES_NDIAG];   // object null: not asked for
  // Plots (zbayesplots.cpp): FirstChain while the plots are drawn, the plot lag limit and the
  // number of plotted parameters of the last BY group.
  ZOutHandle *firstchain;
  int32_t plotlags;
  int32_t nplotted;
};

// The Bayesian tables' calls (core/zouttable's, with what they share). zbayesopen opens the
// table NAME labelled by the catalogued text 0/LABEL, with key 336 = 1 when TABLE (not on
// PosteriorSample and FitStatistics) and key 333 = ROWS when given. zbayescol defines a column
// of TYPE (3 or 4 integer, 5 double, 6 text of TEXTLEN) named NAME (LEN bytes, -1 up to its
// NUL), labelled LABEL and with the template column TCOL (none when null). zbayesbindclose
// binds T to the template PATH (with the EXTRA attributes), closes it with key 291 and releases
// its bound output; its object stays T's for the next BY group.
void zbayesopen(ZProcContext *ctx, ZOutTable *t, const char *name, int label, bool table, int rows = -1);
void zbayescol(ZOutTable *t, int type, const char *name, int64_t len, ZHostString *label,
               const void *storage, int textlen = 0, const char *tcol = nullptr);
void zbayesbindclose(ZProcContext *ctx, ZOutTable *t, const char *path, int nextra = 0,
                     const ZOutAttr *extra = nullptr);

// Defines the summary object and the tables that the STATS and DIAGNOSTICS masks ask for
// (printing on). A diagnostic option value the summary object refuses ends the step with 2000
// after its message, memory wanting with 1016, any other failure of its set-up with 1012.
void zbayestabdefine(ZProcContext *ctx);

// Per parameter name (the model's design columns, then the ancillary parameters) the BY group's
// parameter: the group's design column of the same name and label, or -1 when the group has no
// such column or the fit dropped it; with SAMPLED, also -1 for a parameter that is not
// estimable (not summarised or plotted). Work pool.
int32_t *zbayesnamepar(ZProcContext *ctx, bool sampled);
// The name of design column J of D (its effect's when it has none of its own; "Intercept" for
// column 0, else "Parameter", when neither has one) and its label (empty when none).
const char *zbayescoltext(const ZDesign *d, int j);
const char *zbayescollabel(const ZDesign *d, int j);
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
