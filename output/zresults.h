// Result tables of a fitted BY group: the record the convergence step fills (standard errors,
// Wald limits, Lagrange statistics, critical value, status text) and the model-information step
// fills (criteria), the printed parameter rows, the group-tables entry the BY-group driver calls
// with the table routines it runs, and the small helpers every table writer shares.
//
// Parameter indexes are those of the fit (core/zfitstate.h): one parameter per kept design
// column (colparam maps a design column to it, -1 for a column the fit dropped), then the
// ancillary parameters (scale, shape), the estimated natural rates and the ordinal cut points.
// A parameter is estimated when its mask character is '1'; 'C' in the status marks a parameter
// fixed by NOINT, NOSCALE or NOSHAPE1 (the exponential's scale too).
#pragma once

#include <cstdint>

#include "core/zfitstate.h"
#include "core/zouttable.h"
#include "core/zprocctx.h"
#include "host/zmissval.h"
#include "host/zobj.h"
#include "numeric/zpack.h"

struct ZDesign;
struct ZEffect;
struct ZHostString;

struct ZResults {
  ZFitState *fit;               // the fit these results belong to
  int32_t p;                    // parameters
  int32_t nest;                 // estimated parameters
  int32_t *active;              // per parameter: position among the estimated ones, -1 not estimated
  double *stderrs;              // per parameter
  double *lower, *upper;        // Wald limits
  double lagrange[4];           // intercept, scale, shape 1, shape 2 (z form; missing when not computed)
  double critval;               // z(1 - alpha/2)
  double crit;                  // relative Hessian criterion
  int32_t status;               // 0 converged, 1 and 2 questionable, 3 failed
  char statustext[12];          // the OUTEST= _STATUS_ value, blank-padded
  double criteria[3];           // AIC, AICC, BIC
  double criteria2[3];          // the same from the log-likelihood of the untransformed response
  char critname[256];           // criterion-name buffer
  uint8_t swept;                // the covariance has been swept from the Hessian
};

// One printed parameter (a design column of an effect, or a parameter that is no effect).
struct ZParmEntry {
  const char **levels;          // per variable of the effect its level text (not copied); null
  double pvalue;
  int32_t df;
  double estimate, stderr_, lower, upper, chisq;
};

// One printed group of parameters.
struct ZParmRow {
  const ZEffect *effect;        // null for rows that are no model effect
  const char *label;            // not NUL-terminated
  int32_t labellen;
  int32_t nentries;
  ZParmEntry *entries;
};

// ZMISSING_NA_BITS (host/zmissval.h) marks a chi-square and p-value that do not apply to a row.

// ---- Routines of the BY-group step ----------------------------------------------------------
// The group's tables and OUTEST= rows after its fit, in order and each under its condition
// (zgrouptables.cpp): the one entry the BY-group driver calls.
void zgrouptables(ZProcContext *ctx, ZStmtNode *model);
void zmodelinfotab(ZProcContext *ctx);
void zconvstattab(ZProcContext *ctx);
void zparmesttab(ZProcContext *ctx);
// Fills ROWS (as many as zparmrowcount gives) for the parameter-estimates table.
void zparmlabels(ZProcContext *ctx, ZParmRow *rows);
int zparmrowcount(const ZProcContext *ctx);
// Squares the z statistic *Z in place into its chi-square, the 1-df upper tail into *P, and the
// text of message 325/MSGNO into NAME (blank-filled over LEN bytes); a missing z gives missing
// chi-square and p-value.
void zwaldchisq(double *z, double *p, char *name, int32_t msgno, int32_t len);

// ---- Shared helpers (zresults.cpp) -----------------------------------------------------------
// (The output-object calls of one table, ztabopen to ztabclose, are core/zouttable.h's.)
// The group's results record. zresultsnew makes it afresh in the work pool: the first routine
// of a group's tables calls it (zmodelinfotab when printing, else zconvstattab), since a
// record of an earlier group lies in a work pool that is gone. zresultsget returns the
// current one (made afresh when there is none).
ZResults *zresultsnew(ZProcContext *ctx);
ZResults *zresultsget(ZProcContext *ctx);
// A zero-filled block of the work pool; a failure reports the size and ends the step with 1016.
void *zwork(ZProcContext *ctx, uint64_t bytes);
// Length of the catalogued text 325/NUMBER (0 when there is none).
int32_t zmsglen(int32_t set, int32_t number);
// Length of TEXT within WIDTH bytes without leading and trailing blanks, and its start.
int32_t ztrimmed(const char *text, int32_t width, const char **start);
// The level of CLASS member V (0-based, of the effect's CLASS list) at column C of effect E: the
// text in its level table (null when there is none) and its length without surrounding blanks.
const char *zefflevel(const ZDesign *d, const ZEffect &e, int c, int v);
int32_t zefflevellen(const ZDesign *d, const ZEffect &e, int c, int v, const char **start = nullptr);
// Name of parameter I as a host string (the fit's parameter names).
ZHostString *zparmnamestr(ZProcContext *ctx, int i, int32_t *len = nullptr);
// The order of the matrix-like tables: parameter 0, the ordinal cut points, then the rest; only
// estimated parameters. Writes the indexes into ORDER and returns their count.
int zparmorder(const ZProcContext *ctx, int32_t *order);
// The parameter columns of LastGrad, LastHess, CovB and CorrB: the estimated parameters in
// zparmorder's order, their names and the longest name's length, and a row buffer indexed by
// parameter (the columns' storage).
struct ZParmCols {
  int32_t m;
  int32_t *order;
  ZHostString **names;
  int32_t width;
  double *row;
  ZHostString *variable;      // storage of the "Variable" column
};
void zparmcols(ZProcContext *ctx, ZParmCols *pc);
// Defines, on the open table, the "Variable" column (when VARIABLE) and one column per
// parameter (template column "Col", label its name, then the NEXTRA attributes given).
void zparmcolsdefine(ZProcContext *ctx, ZParmCols *pc, bool variable, int nextra = 0,
                     const ZOutAttr *extra = nullptr);
// Packed symmetric element (i, j).
inline int64_t zpk(int i, int j) {
  return zpackidx(i, j);
}

// A free parameter whose variance the fit did not give (the Hessian where the iterations stopped
// is not negative definite along it: no standard error): it keeps its degree of freedom, and
// its covariances are shown as missing values, never as the zeros of a parameter held fixed.
inline bool zvarunknown(const ZFitState *fs, const ZResults *r, int j) {
  return r && r->swept && r->stderrs && fs->mask && j >= 0 && j < fs->p && fs->mask[j] == '1' &&
         zmissp(r->stderrs[j]);
}
