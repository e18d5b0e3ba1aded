// The plan of a BY group's data pass (see zpassplan.h): each choice of the pass from the design,
// the requests, the response's type and slots, the threads and the rows' storage, with the
// reason of each choice not taken; and its lines in the log under DEBUG.
#include "core/datapass/zpassplan.h"

#include <cstdio>
#include <iterator>

#include "core/datapass/zdatapassobs.h"
#include "core/datapass/zplainpass.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

bool hasclass(const ZEffect &e) { return e.nallclass > 0 || e.ncrossed > 0 || e.nnested > 0; }

bool zselactive(const ZDesign *d) {
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  return sel && sel->enabled == '1';
}

// In batches: a design whose observations the pass checks by the design row's rules itself
// (nothing constructed, indexed or selected, no coded mode or extra slots), every CLASS
// variable's formatted value at hand, a CLASS response only an ordinal one (whose level the
// second request gives).
uint8_t zplanbatched(const ZLevRequest *req, uint8_t type) {
  const ZDesign *d = req->design;
  if (d->flagsA & ZDES_CODED) return ZPLAN_CODED;
  if (d->ndesignvars) return ZPLAN_DESIGNVARS;
  for (int k = 0; k < d->neffects; k++)
    if (d->effects[k].ndesvars) return ZPLAN_DESIGNVARS;
  if (d->hasindexed) return ZPLAN_INDEXED;
  if (zselactive(d)) return ZPLAN_SELECTION;
  if (req->selector) return ZPLAN_SELECTOR;
  if (req->xslot || req->resp1slot || req->resp2slot) return ZPLAN_SLOTS;
  for (int v = 0; v < d->nclass; v++) {
    const bool isresp = zpassisresp(req, v);
    if (isresp && type != ZRESP_ORDINAL) return ZPLAN_CLASSRESP;
    const ZClassVar &cv = d->classvars[v];
    if (!isresp && cv.desc && (!req->fmtvalues || !req->fmtvalues[v] || cv.fmtwidth <= 0))
      return ZPLAN_NOFORMAT;
  }
  return ZPLAN_YES;
}

// The ordinal response by its raw value: a second request that reads the response alone, so
// that its level and the request's status are a function of the response's formatted value (one
// CLASS variable, nothing numeric, no indexed or design variables, selection, weight, frequency
// or other slots), records the host can place, on the model request's reader.
uint8_t zplanrespraw(const ZProcContext *ctx, const ZLevRequest *req, const ZPassEnv &env) {
  if (env.type != ZRESP_ORDINAL) return ZPLAN_NOTORDINAL;
  if (env.naggc != 0 || env.naggn != 0) return ZPLAN_AGGVARS;
  const ZLevRequest *r2 = ctx->request2;
  if (!r2 || !r2->design || !req->holder) return ZPLAN_SECOND;
  if (!zlevhostplaces(r2, r2->fetch) || r2->holder->reader != req->holder->reader)
    return ZPLAN_NOTPLACED;
  const ZDesign *d2 = r2->design;
  if (d2->nclass != 1 || d2->nnum != 0 || d2->ndesignvars != 0 || d2->hasindexed ||
      (d2->flagsA & ZDES_CODED) || zselactive(d2) || r2->weights || r2->freqslot || r2->xslot ||
      r2->resp1slot || r2->resp2slot || r2->nresponses != 0 || !r2->levelidx || !r2->fmtvalues ||
      !r2->fmtvalues[0])
    return ZPLAN_SECOND;
  for (int k = 0; k < d2->neffects; k++)
    if (d2->effects[k].ncont || d2->effects[k].ndesvars) return ZPLAN_SECOND;
  const ZClassVar &cv = d2->classvars[0];
  return cv.desc && cv.fmtwidth > 0 ? ZPLAN_YES : ZPLAN_SECOND;
}

// Read in a row: records the host can place through the model request's own fetcher (the one
// the dose fetcher of events/trials and ordinal responses calls), the dose fetcher changing no
// value (no LN, LOG10) and not that of events/trials, no second request but one of the ordinal
// response alone.
uint8_t zplaninrow(const ZProcContext *ctx, const ZLevRequest *req, const ZPassEnv &env,
                   uint8_t respraw) {
  const bool dose = env.type == ZRESP_EVENTS || env.type == ZRESP_ORDINAL;
  const auto fetch = dose ? reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved) : req->fetch;
  if (!zlevhostplaces(req, fetch)) return ZPLAN_NOTPLACED;
  if (dose && ctx->logscale != 0) return ZPLAN_LOGDOSE;
  if (dose && env.type != ZRESP_ORDINAL) return ZPLAN_EVENTSDOSE;
  if (env.agg && respraw != ZPLAN_YES) return ZPLAN_SECOND;
  return ZPLAN_YES;
}

// The sums in order (a design with CLASS variables: the batch's records keep each observation's
// levels), and by terms: no weight, second request, offset or bridge, a response of types 0 to
// 2, one row an observation, and a row's terms (its response, its continuous effects' values and
// columns) within the record they replace (as zdatapassmt lays it out).
void zplansums(const ZProcContext *ctx, const ZLevRequest *req, const ZPassEnv &env, ZPassPlan &P) {
  const ZDesign *d = req->design;
  int nclassv = 0, nclasseff = 0, nec = 0;
  for (int v = 0; v < d->nclass; v++) nclassv += !zpassisresp(req, v) && d->classvars[v].desc;
  for (int k = 0; k < d->neffects; k++) {
    nclasseff += hasclass(d->effects[k]);
    nec += d->effects[k].ncont > 0;
  }
  const int nlev = nclassv > 0 || nclasseff > 0 ? d->nclass : 0;
  P.inorder = nlev > 0 ? ZPLAN_YES : ZPLAN_NOCLASS;
  const int64_t rd = int64_t(env.nnum) + req->nresponses + 1 + env.naggn;
  const int64_t ri = 3 + int64_t(env.naggc) + nlev + 1 + nclasseff;
  P.byterms = P.inorder != ZPLAN_YES                    ? ZPLAN_NOTINORDER
              : env.weighted                            ? ZPLAN_WEIGHT
              : env.agg                                 ? ZPLAN_SECOND
              : env.offset                              ? ZPLAN_OFFSET
              : ctx->bridge                             ? ZPLAN_BRIDGE
              : env.type > ZRESP_INTERVAL               ? ZPLAN_RESPTYPE
              : 12 * int64_t(nec) + 8 > 8 * rd + 4 * ri ? ZPLAN_ROOM
                                                        : ZPLAN_YES;
}

// The threads early: a batched group that is the whole of a data set of two batches or more
// (no BY groups), read in a row, with threads and its rows held in memory.
uint8_t zplanearly(const ZProcContext *ctx, const ZLevRequest *req, ZPassPlan &P) {
  if (P.batched != ZPLAN_YES) return ZPLAN_NOTBATCHED;
  if (ctx->nby != 0) return ZPLAN_BYGROUPS;
  if (P.threads <= 0) return ZPLAN_NOTHREADS;
  if (P.memory != ZPLAN_YES) return ZPLAN_NOTMEMORY;
  if (P.inrow != ZPLAN_YES) return ZPLAN_NOTINROW;
  if (vxDsAttr(req->holder->reader, 1, &P.dsobs) != 0) P.dsobs = 0;
  return P.dsobs >= 2 * int64_t(ZDPBATCH) ? ZPLAN_YES : ZPLAN_SMALL;
}

}  // namespace

bool zpassisresp(const ZLevRequest *req, int v) {
  for (uint32_t r = 0; r < req->nresponses; ++r)
    if (req->resplevel && req->resplevel[r] == &req->levelidx[v]) return true;
  return false;
}

void zpassplan(ZProcContext *ctx, ZFitState *fs, const ZPassEnv &env, int threads) {
  ZPassPlan &P = fs->plan;
  const ZLevRequest *req = ctx->request;
  P = ZPassPlan{};
  P.threads = threads;
  P.memory = fs->direct ? ZPLAN_YES : ZPLAN_OUTCORE;
  P.batched = zplanbatched(req, env.type);
  if (P.batched != ZPLAN_YES) {
    P.inrow = P.respraw = P.inorder = P.byterms = P.early = ZPLAN_NOTBATCHED;
    return;
  }
  const uint8_t respraw = zplanrespraw(ctx, req, env);
  P.inrow = zplaninrow(ctx, req, env, respraw);
  P.respraw = respraw == ZPLAN_YES && P.inrow != ZPLAN_YES ? uint8_t(ZPLAN_NOTINROW) : respraw;
  zplansums(ctx, req, env, P);
  P.early = zplanearly(ctx, req, P);
}

void zplanbatchedgiveup(ZPassPlan &P, uint8_t why) {
  P.batched = why;
  P.inrow = P.respraw = P.inorder = P.byterms = P.early = ZPLAN_NOTBATCHED;
}

void zplaninrowgiveup(ZPassPlan &P, uint8_t why) {
  P.inrow = why;
  if (P.respraw == ZPLAN_YES) P.respraw = ZPLAN_NOTINROW;
}

const char *zplanwhy(uint8_t why) {
  static const char *const kWhy[] = {
      "yes",
      "coded parameterisation",
      "constructed design variables",
      "indexed variables",
      "active selection strings",
      "a selector",
      "extra value slots",
      "a CLASS response",
      "a CLASS variable without a formatted value",
      "the pool could not give the pass's records",
      "not batched",
      "the host cannot place the records",
      "the dose fetcher takes logarithms",
      "events/trials under the dose fetcher",
      "a second request",
      "the host could not list the fields",
      "not an ordinal response",
      "AGGREGATE= variables",
      "not read in a row",
      "no CLASS variable",
      "not in order",
      "a weight",
      "an offset",
      "the bridge's sums",
      "events/trials or ordinal response",
      "the terms do not fit a record",
      "OUTCORE",
      "the pool could not give a chunk",
      "BY groups",
      "no threads",
      "rows in the record store",
      "fewer than two batches",
      "the puddle could not be had",
  };
  static_assert(std::size(kWhy) == ZPLAN_NWHY);
  return why < ZPLAN_NWHY ? kWhy[why] : "?";
}

void zpassplanlog(const ZPassPlan &P) {
  struct Choice {
    const char *name;
    uint8_t why;
  } const choices[] = {{"batched", P.batched},
                       {"read in a row", P.inrow},
                       {"response by its raw value", P.respraw},
                       {"sums in order", P.inorder},
                       {"sums by terms", P.byterms},
                       {"rows in memory", P.memory},
                       {"threads early", P.early}};
  char line[640];
  int at = std::snprintf(line, sizeof line, "data pass plan: threads %d", P.threads);
  for (const Choice &c : choices) {
    if (at < 0 || at >= int(sizeof line)) break;
    at += c.why == ZPLAN_YES
              ? std::snprintf(line + at, sizeof line - size_t(at), "; %s yes", c.name)
              : std::snprintf(line + at, sizeof line - size_t(at), "; %s no (%s)", c.name,
                              zplanwhy(c.why));
  }
  vxLogPrintf("%s", line);
  std::snprintf(
      line, sizeof line,
      "data pass ran: batches %lld, read in a row %lld, stopped at a value not met before "
      "%lld",
      static_cast<long long>(P.batches), static_cast<long long>(P.rowbatches),
      static_cast<long long>(P.resolved));
  vxLogPrintf("%s", line);
}
