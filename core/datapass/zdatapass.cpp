// Data pass of a BY group: observation rows, counts, sums and the column statistics of the
// centring and scaling (centre = mid-range, scale = half-range of each continuous column).
#include "core/datapass/zdatapass.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/datapass/zdatapassmt.h"
#include "core/datapass/zpassplan.h"
#include "core/datapass/zrowstore.h"
#include "core/zthreadopts.h"
#include "design/levels/zlev.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"

int zdesrowcb(ZLevRequest *req, const char *codes, ...);
void zxdataref(ZProcContext *ctx, ZFitState *fs);

namespace {


// The response variable's name for messages.
const char *respname(ZProcContext *ctx) {
  int r = ctx->offset ? 1 : 0;
  if (ctx->respvars && ctx->respvars[r].desc) return ctx->respvars[r].desc->name;
  return "";
}

bool hasclass(const ZEffect &e) { return e.nallclass > 0 || e.ncrossed > 0 || e.nnested > 0; }

// The set-up of a group's pass: its constants, the sort keys of its rows, per slot whether the
// pass may write values (integers) that differ between rows (for the compact rows held in
// memory), and the puddle threads it may use. (Which pass runs, and how: the plan in the fit
// state, zpassplan.)
struct ZPassSetup {
  ZPassEnv env;
  ZRowKey *keys;
  int nkeys;
  uint8_t *vv, *vi;
  int threads;
};

// 1-2. The BY-group reader; with BY variables the CLASS levels are found anew in the group, on a
// fresh copy of the model's design; what the levelization makes for it goes with the group's
// work pool too (the request pool), so that a step of many groups does not grow with them. 1 when
// the levelization fails.
int zpassgroup(ZProcContext *ctx) {
  ZPool *pool = ctx->workpool;
  ZLevRequest *req = ctx->request;
  vxDsAccessSet(ctx->input, 'B');
  if (req->holder) req->holder->reader = ctx->input;
  if (ctx->nby <= 0) return 0;
  if (req->holder) req->holder->pool = pool;
  if (ctx->request2 && ctx->request2->holder) ctx->request2->holder->pool = pool;
  auto *d = static_cast<ZDesign *>(zpassalloc(pool, sizeof(ZDesign), ZPOOL_TABLE));
  zdesigncopy(ctx->design + 1, d, pool);
  d->deforder = ctx->design->deforder;
  d->flagsA |= ZDES_NOCHECKS;
  req->design = d;
  if (ctx->fetchsaved) req->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved);
  if (zlev(req) != 0) return 1;
  if (ctx->request2 && ctx->design2) {
    auto *d2 = static_cast<ZDesign *>(zpassalloc(pool, sizeof(ZDesign), ZPOOL_TABLE));
    zdesigncopy(ctx->design2 + 1, d2, pool);
    d2->flagsA |= ZDES_NOCHECKS | ZDES_RAWNUM;
    ctx->request2->design = d2;
    if (ctx->fetchsaved2) ctx->request2->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved2);
    if (ctx->request2->holder) ctx->request2->holder->reader = ctx->input;
    if (zlev(ctx->request2) != 0) return 1;
  }
  // The levelization read the group: back to its first observation.
  vxDsAccessSet(ctx->input, 'B');
  return 0;
}

// The group's fit state, with the model's settings the pass needs.
ZFitState *zpassfitstate(ZProcContext *ctx, const ZDesign *des) {
  const int m = des->neffects;
  const uint8_t type = ctx->resptype;
  auto *fs = static_cast<ZFitState *>(zpassalloc(ctx->workpool, sizeof(ZFitState), ZPOOL_TABLE));
  ctx->fit = fs;
  fs->pool = ctx->workpool;
  fs->ctx = ctx;
  fs->mode = ctx->mode;
  fs->resptype = type;
  fs->logresp = ctx->logresp && type <= ZRESP_INTERVAL;
  fs->noint = ctx->noint;
  fs->hasint = !(des->flagsA & ZDES_NOINT) && m > 0 && des->effects[0].ncont == 0 &&
               des->effects[0].nallclass == 0;
  fs->nocenter = ctx->nocenter;
  fs->incore = ctx->incore;
  fs->store = ctx->store;
  fs->neffects = m;
  fs->ncols = des->ncolumns;
  return fs;
}

// 3. Response levels: their count (the bridge's codes for two), counts and maps.
int zpasslevels(ZProcContext *ctx, ZFitState *fs, const ZDesign *des2) {
  ZPool *pool = ctx->workpool;
  const uint8_t type = ctx->resptype;
  int K = 1;
  if (type == ZRESP_EVENTS) K = 2;
  if (type == ZRESP_ORDINAL && des2 && des2->nclass > 0) K = des2->classvars[0].nlevels;
  if (ctx->bridge && K == 2) {
    ctx->bridge->distcode = 3;
    if (type == ZRESP_ORDINAL) {
      int f = ctx->dist.family;
      if (f == ZFAM_EV || f == ZFAM_EXP) ctx->bridge->linkcode = 5;
      else if (f == ZFAM_NORMAL) ctx->bridge->linkcode = 3;
      else if (f == ZFAM_LOGISTIC) ctx->bridge->linkcode = 2;
    }
  }
  if (type == ZRESP_ORDINAL && K == 1) {
    vxMessageIssue(325, 72, respname(ctx));
    vxStepEnd(ZRC_DATA, 0);
  }
  if (K > 500) vxMessageIssue(325, 272, K);
  fs->nlevels = K;
  // The counts, then the kept levels and their way back, in one block.
  fs->levelcount = static_cast<double *>(zpassalloc(pool, 16 * uint64_t(K + 1), ZPOOL_TABLE));
  fs->levelkept = reinterpret_cast<int32_t *>(fs->levelcount + K + 1);
  fs->levelback = fs->levelkept + K + 1;
  for (int l = 0; l < K; l++) {
    fs->levelkept[l] = l;
    fs->levelback[l] = -1;
  }
  return K;
}

// 4-5. The per-column arrays (minima start at the largest double, maxima at minus it, least
// magnitudes at infinity), the effects' first columns and kinds, and the bridge's
// numeric-variable and column sums.
void zpasscolumns(ZProcContext *ctx, ZFitState *fs, const ZDesign *des) {
  ZPool *pool = ctx->workpool;
  const int m = des->neffects, ncols = des->ncolumns;
  // One block: the seven per-column arrays (the range two a column), then the effects' first
  // columns and kinds.
  const uint64_t nc = uint64_t(ncols + 1), ne = uint64_t(m + 1);
  fs->colmin = static_cast<double *>(zpassalloc(pool, 56 * nc + 6 * ne, ZPOOL_TABLE));
  fs->colmax = fs->colmin + nc;
  fs->colref = fs->colmax + nc;
  fs->coldev = fs->colref + nc;
  fs->colleast = fs->coldev + nc;
  fs->colrange = fs->colleast + nc;
  for (int c = 0; c < ncols; c++) {
    fs->colmin[c] = DBL_MAX;
    fs->colmax[c] = -DBL_MAX;
    fs->colleast[c] = HUGE_VAL;
  }
  fs->efffirst = reinterpret_cast<uint32_t *>(fs->colrange + 2 * nc);
  fs->effcont = reinterpret_cast<uint8_t *>(fs->efffirst + ne);
  fs->effclass = fs->effcont + ne;
  for (int k = 0; k < m; k++) {
    fs->efffirst[k] = des->effects[k].firstcol;
    fs->effcont[k] = des->effects[k].ncont > 0;
    fs->effclass[k] = hasclass(des->effects[k]);
  }
}

// Whether the survival procedure's probability plots will read the rows.
bool zpassplots(const ZProcContext *ctx) {
  return ctx->mode == 0 && (ctx->nplot > 0 || ctx->plots[2]);
}

// 6. The row layout: the fixed slots, the offset and weight slots, then the aggregation slots
// (the CLASS level of each AGGREGATE= CLASS variable, then the value of each numeric one, after
// the response's CLASS variable for an ordinal response).
void zpasslayout(ZProcContext *ctx, ZFitState *fs, const ZDesign *des2, ZPassEnv &env) {
  const uint8_t type = env.type;
  int N = env.m + ZSLOT_NFIXED;
  fs->slotoffset = ctx->offset ? N++ : -1;
  fs->slotweight = env.weighted ? N++ : -1;
  // The probability plots (a survival fit with plots) show lifetimes as the data hold them, not
  // as exp(log t): the rows carry them as their offsets from their logs (zrawoffset), 4 bytes a
  // row.
  const bool raw = zpassplots(ctx) && fs->logresp;
  fs->slotraw = raw ? N : 0;
  if (raw) N += type == ZRESP_INTERVAL ? 2 : 1;
  fs->nfixed = N;
  env.agg = ctx->request2 && des2 && (ctx->naggregate > 0 || type == ZRESP_ORDINAL);
  env.aggc0 = type == ZRESP_ORDINAL ? 1 : 0;
  env.naggc = env.agg ? des2->nclass - env.aggc0 : 0;
  env.naggn = env.agg ? des2->nnum : 0;
  N += (env.naggc > 0 ? env.naggc : 0) + env.naggn;
  fs->nslots = N;
  env.N = N;
}

// Orders the later readers need: the effects' CLASS levels and values for PROBIT's AGGREGATE.
// The rows of the survival procedure stay in the data's order, with or without plots: the fit's
// sums run over them in that order, so that asking for a plot cannot change a fit's last bits.
// The probability plots' order of the rows is found beside them (zpassplotorder).
void zpasskeys(ZProcContext *ctx, ZFitState *fs, ZPassSetup &P) {
  const int m = P.env.m, N = P.env.N, naggc = P.env.naggc, naggn = P.env.naggn;
  const bool agg = P.env.agg;
  auto *keys = static_cast<ZRowKey *>(
      zpassalloc(ctx->workpool, sizeof(ZRowKey) * uint64_t(2 * m + N + 2), ZPOOL_TABLE));
  int nkeys = 0;
  auto key = [&](int slot, bool integer, uint16_t order) {
    ZRowKey &k = keys[nkeys++];
    k.offset = uint32_t(16 * slot + (integer ? 8 : 0));
    k.length = integer ? 4 : 8;
    k.type = integer ? 3 : 1;
    k.order = order;
  };
  if (ctx->mode == 1 && ctx->aggregateswitch && ctx->naggregate == 0) {
    for (int k = 1; k < m; k++) {
      if (fs->effclass[k]) key(k, true, 1);
      if (fs->effcont[k]) key(k, false, 1);
    }
  } else if (ctx->mode == 1 && ctx->naggregate > 0 && agg) {
    for (int i = 0; i < naggc; i++) key(fs->nfixed + i, true, 1);
    for (int i = 0; i < naggn; i++) key(fs->nfixed + naggc + i, false, 1);
  }
  P.keys = keys;
  P.nkeys = nkeys;
}

// Rows held in memory go straight into compact blocks: per slot, whether the pass may write
// values (integers) that differ between rows.
void zpassvary(ZProcContext *ctx, ZFitState *fs, const ZDesign *des, ZPassSetup &P) {
  const int m = P.env.m, N = P.env.N;
  const uint8_t type = P.env.type;
  auto *vv = static_cast<uint8_t *>(zpassalloc(ctx->workpool, 2 * uint64_t(N), ZPOOL_TABLE));
  uint8_t *vi = vv + N;
  const bool coded = (des->flagsA & ZDES_CODED) != 0;
  for (int k = 0; k < m; k++) {
    vv[k] = fs->effcont[k];
    vi[k] = coded || fs->effclass[k];
  }
  vi[m + ZSLOT_CENS] = type != ZRESP_SINGLE;
  vv[m + ZSLOT_RESP] = type <= ZRESP_INTERVAL;
  vi[m + ZSLOT_RESP] = type == ZRESP_ORDINAL;
  vv[m + ZSLOT_UPPER] = type == ZRESP_CENSVAR || type == ZRESP_INTERVAL || type == ZRESP_EVENTS;
  vv[m + ZSLOT_MULT] = type == ZRESP_EVENTS;
  if (fs->slotoffset >= 0) vv[fs->slotoffset] = 1;
  if (fs->slotweight >= 0) vv[fs->slotweight] = 1;
  for (int k = fs->slotraw; k > 0 && k < fs->nfixed; k++) vi[k] = 1;
  for (int i = 0; i < P.env.naggc; i++) vi[fs->nfixed + i] = 1;
  for (int i = 0; i < P.env.naggn; i++) vv[fs->nfixed + P.env.naggc + i] = 1;
  P.vv = vv;
  P.vi = vi;
}

// 8. Under LN or LOG10 every name token of an effect that is the dose variable becomes
// "Ln(token)" or "Log10(token)" (tokens end at '(', '*' or the end of the name). The new name
// comes from the group's work pool, which outlives the group's tables, OUTPUT data sets and
// plots; under BY the design is the group's own copy, so nothing grows with the groups. A name
// already renamed is left alone.
void zpassdosenames(ZProcContext *ctx, ZFitState *fs, ZDesign *des) {
  const int m = des->neffects;
  const char *dose = des->numvars[fs->dosevar].desc->name;
  const size_t dl = std::strlen(dose);
  const char *pre = ctx->logscale == 2 ? "Log10(" : "Ln(";
  const size_t pl = std::strlen(pre);
  for (int k = 0; k < m; k++) {
    ZEffect &e = des->effects[k];
    bool has = false;
    for (int i = 0; i < e.ncont; i++) has |= e.cont[i] == fs->dosevar;
    if (!has || !e.name || std::strncmp(e.name, pre, pl) == 0 || std::strstr(e.name, pre)) continue;
    const size_t len = std::strlen(e.name);
    auto *out = static_cast<char *>(zpassalloc(ctx->workpool, len * (pl + 2) + 2, ZPOOL_LIST));
    size_t o = 0;
    for (size_t i = 0; i <= len;) {
      size_t j = i;
      while (j < len && e.name[j] != '(' && e.name[j] != '*') j++;
      const bool match = j - i == dl && strncasecmp(e.name + i, dose, dl) == 0;
      if (match) {
        std::memcpy(out + o, pre, pl);
        o += pl;
      }
      std::memcpy(out + o, e.name + i, j - i);
      o += j - i;
      if (match) out[o++] = ')';
      if (j < len) out[o++] = e.name[j];
      i = j + 1;
    }
    out[o] = 0;
    e.name = out;
  }
}

// 7. Dose effect: the first effect after the intercept with continuous factors; its second copy
// is -1 when the dose variable is a factor of an effect with more factors or CLASS members.
void zpassdose(ZProcContext *ctx, ZFitState *fs, ZDesign *des) {
  const int m = des->neffects;
  const uint8_t type = ctx->resptype;
  fs->doseeffect = fs->dosecol = fs->dosevar = fs->doseeffect2 = -1;
  for (int k = fs->hasint ? 1 : 0; k < m; k++) {
    const ZEffect &e = des->effects[k];
    if (e.ncont > 0) {
      fs->doseeffect = fs->doseeffect2 = k;
      fs->dosecol = int32_t(e.firstcol);
      fs->dosevar = e.cont[0];
      break;
    }
  }
  if (fs->dosevar >= 0)
    for (int k = 0; k < m; k++) {
      const ZEffect &e = des->effects[k];
      bool has = false;
      for (int i = 0; i < e.ncont; i++) has |= e.cont[i] == fs->dosevar;
      if (has && (e.ncont > 1 || hasclass(e))) fs->doseeffect2 = -1;
    }
  if (ctx->logscale && fs->dosevar >= 0 && fs->dosevar < des->nnum &&
      des->numvars[fs->dosevar].desc)
    zpassdosenames(ctx, fs, des);
  if (ctx->logscale && (type == ZRESP_EVENTS || type == ZRESP_ORDINAL) && fs->doseeffect < 0) {
    vxMessageIssue(325, 273);
    vxStepEnd(ZRC_USER, 0);
  }
}

// 9. Events/trials and ordinal responses read their fields through the dose fetcher.
void zpassfetcher(ZProcContext *ctx, ZLevRequest *req) {
  const uint8_t type = ctx->resptype;
  if (type != ZRESP_EVENTS && type != ZRESP_ORDINAL) return;
  if (!ctx->fetchsaved) {
    if (!req->fetch) {
      vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget),
                     reinterpret_cast<void **>(&req->fetch), ztaskmemctx(), zmodhandle);
      req->ownfetch = req->fetch;
    }
    ctx->fetchsaved = reinterpret_cast<void *>(req->fetch);
  }
  if (!ctx->fetchdose)
    vxCallbackWrap(reinterpret_cast<void *>(&zdesrowcb), &ctx->fetchdose, ztaskmemctx(),
                   zmodhandle);
  req->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchdose);
}

// The pass over the group's observations: in batches when the plan says so (zdatapassplain),
// else one observation after the other, its rows through zrowput.
void zpassrows(ZPassSetup &P, ZPassSums &sums) {
  const ZPassEnv &env = P.env;
  ZProcContext *ctx = env.ctx;
  ZFitState *fs = env.fs;
  ZLevRequest *req = ctx->request;
  ZAggFetch af;
  af.init(env, req);
  if (zdatapassplain(env, sums, af, P.threads, P.vv, P.vi)) return;
  if (fs->direct) zrowsplan(fs, P.vv, P.vi, P.threads);
  const int nresp = int(req->nresponses), N = env.N, ro = env.ro, aggc0 = env.aggc0;
  const uint8_t type = env.type;
  auto *resp =
      static_cast<double *>(zpassalloc(ctx->workpool, 8 * uint64_t(nresp + 2), ZPOOL_TABLE));
  auto *row = static_cast<ZRowSlot *>(zpassalloc(ctx->workpool, 16 * uint64_t(N), ZPOOL_TABLE));
  ZLevRequest *r2 = ctx->request2;
  auto aggfetch = [&](int &level, ZRowSlot *rw, ZPassSums &S) {
    const uint32_t st2 = af.get(resp[ro]);
    const int32_t lv = type == ZRESP_ORDINAL ? int32_t(r2->levelidx[0]) : 0;
    return zpassaggrow(env, S, lv, st2, r2->levelidx ? r2->levelidx + aggc0 : nullptr,
                       r2->numvalues, rw, level);
  };
  auto put = [fs](const ZRowSlot *rw) { zrowput(fs, rw); };
  // The threads writing direct rows are stopped should the step end in the loop.
  struct ZRowsStop {
    ZFitState *fs;
    ~ZRowsStop() {
      if (fs) zrowsdirectstop(fs);
    }
  } stop{fs};
  ZDsReader *ds = ctx->input;
  while (req->readnext(req)) {
    // The observations read are in the group's rows: the host may let its copy of them go.
    if ((++fs->nread & 0xffff) == 0) vxDsObsDone(ds, -1);
    std::memset(resp, 0, 8 * size_t(nresp));
    std::memset(row, 0, 16 * size_t(N));
    double *wslot = env.weighted ? &row[fs->slotweight].value : nullptr;
    const uint32_t st = zdesignrow(req, resp, nullptr, wslot);
    ZDesignRowEntry *ent = req->design->row;
    zpassobs(env, sums, row, st, resp, req->numvalues, ent, fs->control, aggfetch, put);
  }
  stop.fs = nullptr;
  vxDsObsDone(ds, -1);
}

// A censoring variable none of whose used values is one of the censoring values listed makes
// every observation an event, as when the list names a code the data do not use (status(2) on
// 0/1 data): a note names the variable and the values, once for the group.
void zcensnone(const ZProcContext *ctx, int64_t nused) {
  const int r = (ctx->offset ? 1 : 0) + 1;
  const ZVarDesc *d = ctx->respvars ? ctx->respvars[r].desc : nullptr;
  char list[200];
  size_t at = 0;
  for (int i = 0; i < ctx->ncensvals && at + 16 < sizeof list; i++) {
    char t[16];
    std::memset(t, ' ', sizeof t);
    vxNumberFormat(ctx->censvals[i], -12, 99, t);
    size_t l = 12;
    while (l > 0 && t[l - 1] == ' ') l--;
    if (at) list[at++] = ' ';
    std::memcpy(list + at, t, l);
    at += l;
  }
  list[at] = 0;
  vxMessageIssue(325, 9480, static_cast<long long>(nused), ctx->nby > 0 ? "BY group" : "data set",
                 d ? int(d->namelen) : 0, d && d->name ? d->name : "", list);
}

// After the last observation: the counts and sums into the fit state, and their messages.
void zpasscounts(ZProcContext *ctx, ZFitState *fs, const ZPassSums &sums, uint8_t type) {
  fs->nused = sums.nused;
  fs->nexcluded = sums.nexcluded;
  fs->nnonpos = sums.nnonpos;
  fs->nnegweight = sums.nnegweight;
  fs->ninvalid = sums.ninvalid;
  fs->nright = sums.nright;
  fs->nleft = sums.nleft;
  fs->ninterval = sums.ninterval;
  fs->ncontrol = sums.ncontrol;
  fs->ctlevents = sums.ctlevents;
  fs->ctltrials = sums.ctltrials;
  fs->wsum = sums.wsum;
  fs->wunc = sums.wunc;
  fs->events = sums.events;
  fs->trials = sums.trials;
  fs->maxtrials = sums.maxtrials;
  fs->minprop = sums.minprop;
  fs->ymin = sums.ymin;
  fs->ymax = sums.ymax;
  fs->offss = sums.offss;
  fs->badevents = sums.badevents;

  fs->nexact = fs->nused - fs->nright - fs->nleft - fs->ninterval;
  if (fs->badevents)
    vxMessageIssue(325, 49, static_cast<long long>(sums.nbadevents),
                   static_cast<long long>(sums.firstbadevents),
                   ctx->nby > 0 ? "BY group" : "data set");
  // Observations skipped for their response, one note for each reason (the counts that the
  // model information shows).
  if (fs->ninvalid > 0) vxMessageIssue(325, 9012, fs->ninvalid);
  if (fs->nnonpos > 0) vxMessageIssue(325, 9013, fs->nnonpos);
  if (fs->nnegweight > 0) {
    const ZVarDesc *w = ctx->weightdesc;
    vxMessageIssue(325, 9014, static_cast<long long>(fs->nnegweight),
                   w && w->name ? int(w->namelen) : 0, w && w->name ? w->name : "");
  }
  // 325/50 and 325/9010 speak of the BY group; 325/9522 and 325/9523 of a step without BY groups.
  if (type == ZRESP_EVENTS && (fs->events == 0 || fs->events == fs->trials))
    vxMessageIssue(325, ctx->nby > 0 ? 50 : 9522);
  if (type == ZRESP_CENSVAR && fs->nused > 0 && fs->nright == 0) zcensnone(ctx, fs->nused);
}

// Whether the rows, centred at C and scaled by S (NOINT: scaled only) as zrowsstandardrows does
// it, and taken back to the data's units as the checks of the fit and of the posterior do
// (z S + C), keep the nonzero values +-A (the column's least magnitude) apart from 0: each
// standardised and each taken back differs from 0's. A value of larger magnitude is then kept
// too, rounding being monotone.
bool keepsleast(double a, double c, double s, bool noint) {
  if (!(a < HUGE_VAL)) return true;  // no nonzero value
  const double cc = noint ? 0.0 : c;
  auto stdz = [&](double x) { return (x - cc) / s; };
  auto back = [&](double z) { return z * s + cc; };
  const double z0 = stdz(0.0), b0 = back(z0);
  for (const double x : {a, -a}) {
    const double z = stdz(x);
    if (z == z0 || back(z) == b0) return false;
  }
  return true;
}

// Centre and scale of every column: mid-range and half-range of the continuous columns; the
// intercept, CLASS-only columns and columns never seen keep centre 0 and scale 1. Where the
// mid-range would lose a nonzero value (stored as 0 is: 1e-200 in a column from 0 to 1), the
// column is centred at 0; where the half-range would too (a subnormal over a half-range above
// 1), it is scaled by 1 as well: a fit's or a posterior's existence is decided on the rows, and a
// row that cannot be told from 0 may decide it falsely. The columns' means of the tables and plots:
// the reference value plus the mean deviation; their spans (the plots' ranges) the mid-range
// -+ the half-range, whatever the centring.
void zpasscentre(ZProcContext *ctx, ZFitState *fs, const ZDesign *des) {
  const int m = des->neffects, ncols = des->ncolumns;
  ctx->colmeans =
      static_cast<double *>(zpassalloc(ctx->workpool, 8 * uint64_t(ncols + 1), ZPOOL_TABLE));
  const bool used = fs->nused > 0 && fs->wsum > 0;
  const double summult = ctx->resptype == ZRESP_EVENTS ? fs->trials : fs->wsum;
  for (int k = 0; k < m; k++) {
    const ZEffect &e = des->effects[k];
    for (int j = 0; j < e.ncols; j++) {
      const uint32_t c = e.firstcol + uint32_t(j);
      if (int(c) >= ncols) continue;
      const double lo = fs->colmin[c], hi = fs->colmax[c];
      double centre = 0, scale = 1;
      if (used && e.ncont > 0 && !ctx->nocenter && lo <= hi) {
        centre = (lo + hi) / 2;
        scale = (hi - lo) / 2;
        if (scale <= 1.491668147e-154) scale = 1.0;
        if (hasclass(e)) centre = 0;
      }
      fs->colrange[2 * c] = centre - scale;
      fs->colrange[2 * c + 1] = centre + scale;
      if (centre != 0 || scale != 1) {
        const double least = fs->colleast[c];
        if (!keepsleast(least, centre, scale, fs->noint)) centre = 0;
        if (!keepsleast(least, centre, scale, fs->noint)) scale = 1.0;
      }
      fs->colmin[c] = centre;
      fs->colmax[c] = scale;
      double mean = 0;
      if (k == 0 && fs->hasint) mean = 1.0;
      else if (e.ncont > 0 && summult > 0) mean = fs->colref[c] + fs->coldev[c] / summult;
      else if (ctx->noint) mean = 1.0;
      ctx->colmeans[c] = mean;
    }
  }
}

// Ordinal response: levels without weight are dropped (the maps rebuilt in order); fewer than two
// left end the step.
void zpassordinal(ZFitState *fs, int K) {
  int kept = 0;
  for (int l = 0; l < K; l++) {
    if (fs->levelcount[l] > 0) {
      fs->levelback[l] = kept;
      fs->levelkept[kept] = l;
      fs->levelcount[kept] = fs->levelcount[l];
      kept++;
    } else {
      fs->levelback[l] = -1;
    }
  }
  for (int l = kept; l < K; l++) fs->levelcount[l] = 0;
  fs->nlevels = kept;
  if (kept < 2) {
    vxMessageIssue(325, 202);
    vxStepEnd(ZRC_DATA, 0);
  }
}

// The response's mean and standard deviation, the offset's mean, and the bridge's means.
void zpassmeans(ZProcContext *ctx, ZFitState *fs, const ZPassSums &sums, const ZDesign *des) {
  const uint8_t type = ctx->resptype;
  const int nnum = des->nnum, ncols = des->ncolumns;
  if (type <= ZRESP_INTERVAL && fs->wsum > 0) {
    double dm = sums.sy / fs->wsum;
    fs->ymean = sums.yshift + dm;
    double ss = ctx->noint ? sums.syy : sums.syy - fs->wsum * dm * dm;
    double nm1 = fs->nused < 2 ? 1.0 : double(fs->nused - 1);
    fs->ystd = ss > 0 ? std::sqrt(ss / nm1) : 1.0;
  }
  if (ctx->offset && fs->wsum > 0) fs->offmean = sums.offshift + sums.offsum / fs->wsum;
  if (!ctx->bridge) return;
  const double nw1 = sums.nw1, nw2 = sums.nw2;
  for (int i = 0; i < nnum; i++) {
    ctx->nummeans1[i] = nw1 > 0 ? ctx->nummeans1[i] / nw1 : 0.0;
    ctx->nummeans2[i] = nw2 > 0 ? ctx->nummeans2[i] / nw2 : 0.0;
  }
  // The column sums over the weight total of the used observations (the weight total counts each
  // of an events/trials observation's two rows; its columns were summed once).
  const double wobs = type == ZRESP_EVENTS ? fs->wsum / 2 : fs->wsum;
  for (int c = 0; c < ncols; c++) ctx->bridgemeans[c] = wobs > 0 ? ctx->bridgemeans[c] / wobs : 0.0;
}

// The probability plots' order: ascending response, uncensored rows first at equal responses
// (the censoring value slot, 0 before the right-censored code), then the data's order; found
// after the pass, while the sort's buffers can go back to the pool before the fit takes its own,
// the rows left where they lie. Without it the plots sort their records themselves (zplotobsget).
void zpassplotorder(ZProcContext *ctx, ZFitState *fs, const ZPassSetup &P) {
  fs->plotorder = nullptr;
  const uint8_t type = P.env.type;
  if (!zpassplots(ctx) || type > ZRESP_CENSVAR || !fs->inmemory || !fs->compact || fs->nrows < 2)
    return;
  const int m = P.env.m;
  ZRowKey keys[2]{};
  int nkeys = 0;
  auto key = [&](int slot, uint16_t order) {
    ZRowKey &k = keys[nkeys++];
    k.offset = uint32_t(16 * slot);
    k.length = 8;
    k.type = 1;
    k.order = order;
  };
  key(m + ZSLOT_RESP, 1);
  if (type == ZRESP_CENSVAR) key(m + ZSLOT_UPPER, 2);
  ZPool *pool = ctx->workpool;
  fs->plotorder = static_cast<uint32_t *>(pool->alloc(pool, 4 * uint64_t(fs->nrows), ZPOOL_WORK));
  if (fs->plotorder && !zrowssort(fs, keys, nkeys, P.threads, fs->plotorder)) {
    zpoolfree(pool, fs->plotorder);
    fs->plotorder = nullptr;
  }
  // Its readers: the plot statements, else the default plots of PLOTS= (a count too high only
  // keeps the order and the rows to the group's end).
  fs->plotorderleft = ctx->nplot;
  if (ctx->nplot == 0)
    for (int k = 2; k < 7; k++) fs->plotorderleft += ctx->plots[k];
}

// The pass's set-up after the group's levels: fit state, response levels, column arrays, row
// layout, sort keys, dose effect, fetcher, the bridge's sums and the threads; then its plan.
void zpasssetup(ZProcContext *ctx, ZPassSetup &P) {
  ZPool *pool = ctx->workpool;
  ZLevRequest *req = ctx->request;
  ZDesign *des = req->design;
  ZDesign *des2 = ctx->request2 ? ctx->request2->design : nullptr;
  ZFitState *fs = zpassfitstate(ctx, des);
  ZPassEnv &env = P.env;
  env.ctx = ctx, env.fs = fs, env.m = des->neffects, env.ncols = des->ncolumns,
  env.nnum = des->nnum;
  env.ro = ctx->offset ? 1 : 0;  // first response value after the offset
  env.type = ctx->resptype, env.weighted = ctx->weightrec != nullptr;
  env.K = zpasslevels(ctx, fs, des2);
  zpasscolumns(ctx, fs, des);
  zpasslayout(ctx, fs, des2, env);
  zpasskeys(ctx, fs, P);
  // Rows held in core go straight to memory, sorted there at the end (zrowsend).
  zrowsbegin(fs, fs->incore);
  uint8_t on = 0;
  int32_t cpus = 0;
  zthreadopts(&on, &cpus);
  if (on && cpus > 1) P.threads = cpus - 1 < 64 ? cpus - 1 : 64;
  zpassvary(ctx, fs, des, P);
  zpassdose(ctx, fs, des);
  zpassfetcher(ctx, req);
  // 5. The bridge's numeric-variable means and column sums.
  if (ctx->bridge) {
    ctx->nummeans1 =
        static_cast<double *>(zpassalloc(pool, 8 * uint64_t(env.nnum + 1), ZPOOL_TABLE));
    ctx->nummeans2 =
        static_cast<double *>(zpassalloc(pool, 8 * uint64_t(env.nnum + 1), ZPOOL_TABLE));
    ctx->bridgemeans =
        static_cast<double *>(zpassalloc(pool, 8 * uint64_t(env.ncols + 1), ZPOOL_TABLE));
  }
  env.copyfrom(ctx, fs);
  zpassplan(ctx, fs, env, P.threads);
}

}  // namespace

int zdatapass(ZProcContext *ctx, ZStmtNode *) {
  if (zpassgroup(ctx) != 0) {
    vxMessageIssue(325, 8, respname(ctx));
    ctx->failure = 1;
    return 1;
  }
  ZPassSetup P{};
  zpasssetup(ctx, P);
  ZFitState *fs = P.env.fs;
  const ZDesign *des = ctx->request->design;
  ZPassSums sums{};
  sums.colmin = fs->colmin;
  sums.colmax = fs->colmax;
  sums.coldev = fs->coldev;
  sums.colref = fs->colref;
  sums.colleast = fs->colleast;
  sums.levelcount = fs->levelcount;
  sums.num1 = ctx->bridge ? ctx->nummeans1 : nullptr;
  sums.num2 = ctx->bridge ? ctx->nummeans2 : nullptr;
  sums.colsum = ctx->bridge ? ctx->bridgemeans : nullptr;
  zpasssumsreset(P.env, sums);
  zpassrows(P, sums);
  zpasscounts(ctx, fs, sums, P.env.type);
  zpasscentre(ctx, fs, des);
  if (P.env.type == ZRESP_ORDINAL) zpassordinal(fs, P.env.K);
  ctx->nresplevels = fs->nlevels;
  zpassmeans(ctx, fs, sums, des);

  zrowsend(fs, P.keys, P.nkeys, P.threads);
  zpassplotorder(ctx, fs, P);
  zrowstandardize(fs, P.threads);
  // XDATA= in both procedures: PROBIT's inverse confidence limits and plots use its row too.
  if (ctx->xdata && ctx->xdatausable && fs->nused > 0) zxdataref(ctx, fs);
  ctx->store = fs->store;
  // A group without a usable observation has nothing to fit: the next group runs. Without BY
  // groups the data set has none, as one without observations has none: the step ends (1008).
  if (fs->nused == 0) {
    vxMessageIssue(325, ctx->nby > 0 ? 9010 : 9523);
    if (ctx->nby == 0) vxStepEnd(ZRC_DATA, 0);
    ctx->failure = 1;
    return 1;
  }
  // Weights whose total (or, for events/trials, a weighted trial count) overflows give a
  // likelihood that is not a number: the group is not fitted.
  if (P.env.weighted && (!std::isfinite(fs->wsum) || (P.env.type == ZRESP_EVENTS &&
                                                      !std::isfinite(fs->wsum * fs->maxtrials)))) {
    const ZVarDesc *w = ctx->weightdesc;
    vxMessageIssue(325, 9442, w && w->name ? int(w->namelen) : 0, w && w->name ? w->name : "");
    ctx->failure = 1;
    return 1;
  }
  return 0;
}
