// Data pass of a BY group: observation rows, counts, sums and the column statistics of the
// centring and scaling (centre = mid-range, scale = half-range of each continuous column).
#include "core/zdatapass.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/zrowstore.h"
#include "core/zthreadopts.h"
#include "design/zdesign.h"
#include "design/zlev.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"

int zdesrowcb(ZLevRequest *req, const char *codes, ...);
void zdoseadjust(ZProcContext *ctx, double *z);
void zxdataref(ZProcContext *ctx, ZFitState *fs);

namespace {

void *palloc(ZPool *pool, uint64_t bytes, uint32_t flags) {
  void *p = pool->alloc(pool, bytes ? bytes : 8, flags);
  if (!p) {
    vxNoMemoryReport(int64_t(bytes));
    vxStepEnd(1016, 0);
  }
  return p;
}

// The response variable's name for messages.
const char *respname(ZProcContext *ctx) {
  int r = ctx->offset ? 1 : 0;
  if (ctx->respvars && ctx->respvars[r].desc) return ctx->respvars[r].desc->name;
  return "";
}

bool hasclass(const ZEffect &e) { return e.nallclass > 0 || e.ncrossed > 0 || e.nnested > 0; }

// The plain design row: a design whose effects have no CLASS members, without constructed or
// indexed design variables, active selection strings, selector or coded mode, and whose CLASS
// variables (if any) are the ordinal response's, whose level the pass takes from the second
// request. Its row needs no formatted value: the observation's numeric fields are fetched
// unformatted and checked by the rules of the design row (zdesignrow), which gives the same
// entries and the same bits but for the response level's, which the pass does not look at.
struct ZPlainRow {
  bool on;
  bool dose;               // the fetch goes through the dose fetcher (events/trials, ordinal)
  bool zerook;             // zero weights allowed
  bool stdnum;             // numeric values are standardised
  uint32_t effbits;        // the bits of the effects' combination look-ups (fixed)
  ZObsFetchFn saved;       // the dose fetcher's own fetch
  // Per effect: its factor when it has one numeric variable (-1: the product of its factors,
  // whose variables are in factors[first[k] .. first[k + 1])); per numeric variable in use:
  // its index.
  int32_t *single;
  int32_t *first;
  int32_t *factors;
  int32_t *numused;
  int32_t nused;
  bool allsingle;          // every effect has at most one numeric variable
};

bool zanymissing(const double *x, const int32_t *idx, int n) {
  bool any = false;
  for (int i = 0; i < n; i++) any |= zlevmissing(x[idx[i]]);
  return any;
}

ZPlainRow zplainrow(ZProcContext *ctx, ZLevRequest *req, uint8_t type, ZPool *pool) {
  ZPlainRow p{};
  const ZDesign *d = req->design;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  if ((d->flagsA & 0x10) || d->ndesignvars || d->hasindexed || (sel && sel->enabled == '1') || req->selector)
    return p;
  for (int k = 0; k < d->neffects; k++)
    if (hasclass(d->effects[k]) || d->effects[k].ndesvars) return p;
  for (int v = 0; v < d->nclass; v++) {
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r) isresp = req->resplevel && req->resplevel[r] == &req->levelidx[v];
    if (!isresp || type != ZRESP_ORDINAL) return p;
  }
  const int m = d->neffects;
  int nf = 0;
  for (int k = 0; k < m; k++) nf += d->effects[k].ncont;
  p.single = static_cast<int32_t *>(palloc(pool, 4 * uint64_t(2 * m + 1 + nf + d->nnum + 1), 0x3006));
  p.first = p.single + m;
  p.factors = p.first + m + 1;
  p.numused = p.factors + nf;
  p.allsingle = true;
  nf = 0;
  for (int k = 0; k < m; k++) {
    const ZEffect &e = d->effects[k];
    if (e.ncols != 0 && 0 >= e.ncomb) p.effbits |= ZROW_EFFECT | ZROW_X;
    p.first[k] = nf;
    for (int i = 0; i < e.ncont; ++i)
      if (d->numvars[e.cont[i]].desc) p.factors[nf++] = e.cont[i];
    p.single[k] = nf - p.first[k] == 1 ? p.factors[p.first[k]] : -1;
    if (nf - p.first[k] > 1) p.allsingle = false;
  }
  p.first[m] = nf;
  for (int i = 0; i < d->nnum; ++i)
    if (d->numvars[i].desc) p.numused[p.nused++] = i;
  p.dose = (type == ZRESP_EVENTS || type == ZRESP_ORDINAL) && ctx->fetchsaved &&
           req->fetch == reinterpret_cast<ZObsFetchFn>(ctx->fetchdose);
  p.saved = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved);
  p.zerook = (d->flagsB & 0x10) != 0;
  p.stdnum = !(d->flagsA & 0x20);
  p.on = true;
  return p;
}

// The current observation's plain design row: its status bits, its entries in the design's row;
// the data pass's weight comes as the frequency (FREQ), as with zdesignrow.
uint32_t zplaindesignrow(ZProcContext *ctx, const ZPlainRow &p, ZLevRequest *req, double *resp, double *freq) {
  ZDesign *d = req->design;
  double *x = req->numvalues;
  if (p.dose) {
    p.saved(req, "zywf", x, resp, nullptr, freq);
    zdoseadjust(ctx, x);
  } else {
    if (!req->fetch) vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch), ztaskmemctx(), zmodhandle);
    req->fetch(req, "zywf", x, resp, nullptr, freq);
  }
  uint32_t status = p.effbits;
  const bool missing = zanymissing(x, p.numused, p.nused);
  if (missing || p.stdnum)
    for (int j = 0; j < p.nused; ++j) {
      const int i = p.numused[j];
      const ZContVar &nv = d->numvars[i];
      if (zlevmissing(x[i])) status |= ZROW_NUM | ZROW_X;
      else if (p.stdnum) x[i] = nv.scale > 0 ? (x[i] - nv.mean) / nv.scale : 0.0;
    }
  if (req->xslot && zlevmissing(req->xslot->value)) status |= ZROW_X;
  if ((req->resp1slot && zlevmissing(req->resp1slot->value)) || (req->resp2slot && zlevmissing(req->resp2slot->value)))
    status |= ZROW_Y;
  for (uint32_t r = 0; r < req->nresponses; ++r)
    if (resp[r] != resp[r]) status |= ZROW_Y;
  if (freq && req->freqslot && (zlevmissing(*freq) || *freq < 0 || (*freq == 0 && !p.zerook)))
    status |= ZROW_WEIGHT;
  const int m = d->neffects;
  ZDesignRowEntry *__restrict row = d->row;
  if (!missing && p.allsingle && !p.stdnum) {
    // No factor is missing and no effect multiplies: each value is its factor's, or 1.
    for (int k = 0; k < m; ++k) row[k].value = p.single[k] >= 0 ? x[p.single[k]] : 1.0;
  } else {
    const double miss = zlevmissingvalue();
    for (int k = 0; k < m; ++k) {
      double v = 1.0;
      for (int i = p.first[k]; i < p.first[k + 1]; ++i) {
        const double xv = x[p.factors[i]];
        if (zlevmissing(xv) || zlevmissing(v)) v = miss;
        else v *= xv;
      }
      if (zlevmissing(v)) {
        v = miss;
        status |= ZROW_EFFECT;
      }
      row[k].value = v;
    }
  }
  return status;
}

}  // namespace

int zdatapass(ZProcContext *ctx, ZStmtNode *) {
  ZPool *pool = ctx->workpool;
  ZLevRequest *req = ctx->request;

  // 1. The BY-group reader.
  vxDsAccessSet(ctx->input, 'B');
  if (req->holder) req->holder->reader = ctx->input;

  // 2. With BY variables the CLASS levels are found anew in the group, on a fresh copy of the
  //    model's design.
  if (ctx->nby > 0) {
    auto *d = static_cast<ZDesign *>(palloc(pool, sizeof(ZDesign), 0x3006));
    zdesigncopy(ctx->design + 1, d, pool);
    d->deforder = ctx->design->deforder;
    d->flagsA |= 0x08;
    req->design = d;
    if (ctx->fetchsaved) req->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved);
    if (zlev(req) != 0) {
      vxMessageIssue(325, 8, respname(ctx));
      ctx->failure = 1;
      return 1;
    }
    if (ctx->request2 && ctx->design2) {
      auto *d2 = static_cast<ZDesign *>(palloc(pool, sizeof(ZDesign), 0x3006));
      zdesigncopy(ctx->design2 + 1, d2, pool);
      d2->flagsA |= 0x28;
      ctx->request2->design = d2;
      if (ctx->fetchsaved2) ctx->request2->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved2);
      if (ctx->request2->holder) ctx->request2->holder->reader = ctx->input;
      if (zlev(ctx->request2) != 0) {
        vxMessageIssue(325, 8, respname(ctx));
        ctx->failure = 1;
        return 1;
      }
    }
  }
  // The levelization read the group: back to its first observation.
  if (ctx->nby > 0) vxDsAccessSet(ctx->input, 'B');
  ZDesign *des = req->design;
  const int m = des->neffects;
  const int ncols = des->ncolumns;
  const uint8_t type = ctx->resptype;

  auto *fs = static_cast<ZFitState *>(palloc(pool, sizeof(ZFitState), 0x3006));
  ctx->fit = fs;
  fs->pool = pool;
  fs->ctx = ctx;
  fs->mode = ctx->mode;
  fs->resptype = type;
  fs->logresp = ctx->logresp && type <= ZRESP_INTERVAL;
  fs->noint = ctx->noint;
  fs->hasint = !(des->flagsA & 0x40) && m > 0 && des->effects[0].ncont == 0 && des->effects[0].nallclass == 0;
  fs->nocenter = ctx->nocenter;
  fs->incore = ctx->incore;
  fs->store = ctx->store;
  fs->neffects = m;
  fs->ncols = ncols;

  // 3. Response levels.
  int K = 1;
  ZDesign *des2 = ctx->request2 ? ctx->request2->design : nullptr;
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
    vxStepEnd(1008, 0);
  }
  if (K > 500) vxMessageIssue(325, 272, K);
  fs->nlevels = K;
  fs->levelcount = static_cast<double *>(palloc(pool, 8 * uint64_t(K + 1), 0x3006));
  fs->levelkept = static_cast<int32_t *>(palloc(pool, 4 * uint64_t(K + 1), 0x3006));
  fs->levelback = static_cast<int32_t *>(palloc(pool, 4 * uint64_t(K + 1), 0x3006));
  for (int l = 0; l < K; l++) {
    fs->levelkept[l] = l;
    fs->levelback[l] = -1;
  }

  // 4-5. Column arrays.
  fs->colmin = static_cast<double *>(palloc(pool, 8 * uint64_t(ncols + 1), 0x3006));
  fs->colmax = static_cast<double *>(palloc(pool, 8 * uint64_t(ncols + 1), 0x3006));
  fs->colref = static_cast<double *>(palloc(pool, 8 * uint64_t(ncols + 1), 0x3006));
  fs->coldev = static_cast<double *>(palloc(pool, 8 * uint64_t(ncols + 1), 0x3006));
  for (int c = 0; c < ncols; c++) {
    fs->colmin[c] = DBL_MAX;
    fs->colmax[c] = -DBL_MAX;
  }
  fs->efffirst = static_cast<uint32_t *>(palloc(pool, 4 * uint64_t(m + 1), 0x3006));
  fs->effcont = static_cast<uint8_t *>(palloc(pool, uint64_t(m + 1), 0x3006));
  fs->effclass = static_cast<uint8_t *>(palloc(pool, uint64_t(m + 1), 0x3006));
  for (int k = 0; k < m; k++) {
    fs->efffirst[k] = des->effects[k].firstcol;
    fs->effcont[k] = des->effects[k].ncont > 0;
    fs->effclass[k] = hasclass(des->effects[k]);
  }

  // 6. Row layout.
  const bool weighted = ctx->weightrec != nullptr;
  int N = m + ZSLOT_NFIXED;
  fs->slotoffset = ctx->offset ? N++ : -1;
  fs->slotweight = weighted ? N++ : -1;
  fs->nfixed = N;
  // Aggregation slots: the CLASS level of each AGGREGATE= CLASS variable, then the value of
  // each numeric one (after the response's CLASS variable for an ordinal response).
  const bool agg = ctx->request2 && des2 && (ctx->naggregate > 0 || type == ZRESP_ORDINAL);
  const int aggc0 = type == ZRESP_ORDINAL ? 1 : 0;
  const int naggc = agg ? des2->nclass - aggc0 : 0, naggn = agg ? des2->nnum : 0;
  N += (naggc > 0 ? naggc : 0) + naggn;
  fs->nslots = N;
  // Orders the later readers need: the response (censored rows after uncensored ones at equal
  // responses) for the probability plots of the survival procedure; the effects' CLASS levels
  // and values for PROBIT's AGGREGATE.
  auto *keys = static_cast<ZRowKey *>(palloc(pool, sizeof(ZRowKey) * uint64_t(2 * m + N + 2), 0x3006));
  int nkeys = 0;
  auto key = [&](int slot, bool integer, uint16_t order) {
    ZRowKey &k = keys[nkeys++];
    k.offset = uint32_t(16 * slot + (integer ? 8 : 0));
    k.length = integer ? 4 : 8;
    k.type = integer ? 3 : 1;
    k.order = order;
  };
  if (ctx->mode == 0 && (ctx->nplot > 0 || ctx->plots[2])) {
    key(m + ZSLOT_RESP, false, 1);
    if (type == ZRESP_CENSVAR) key(m + ZSLOT_UPPER, false, 2);
  } else if (ctx->mode == 1 && ctx->aggregateswitch && ctx->naggregate == 0) {
    for (int k = 1; k < m; k++) {
      if (fs->effclass[k]) key(k, true, 1);
      if (fs->effcont[k]) key(k, false, 1);
    }
  } else if (ctx->mode == 1 && ctx->naggregate > 0 && agg) {
    for (int i = 0; i < naggc; i++) key(fs->nfixed + i, true, 1);
    for (int i = 0; i < naggn; i++) key(fs->nfixed + naggc + i, false, 1);
  }
  zrowsbegin(fs, fs->incore && nkeys == 0);
  // Rows held in memory go straight into compact blocks: per slot, whether the pass below may
  // write values (integers) that differ between rows.
  int threads = 0;
  {
    uint8_t on = 0;
    int32_t cpus = 0;
    zthreadopts(&on, &cpus);
    if (on && cpus > 1) threads = cpus - 1 < 64 ? cpus - 1 : 64;
  }
  if (fs->direct) {
    auto *vv = static_cast<uint8_t *>(palloc(pool, 2 * uint64_t(N), 0x3006));
    uint8_t *vi = vv + N;
    const bool coded = (des->flagsA & 0x10) != 0;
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
    for (int i = 0; i < naggc; i++) vi[fs->nfixed + i] = 1;
    for (int i = 0; i < naggn; i++) vv[fs->nfixed + naggc + i] = 1;
    zrowsplan(fs, vv, vi, threads);
  }

  // 7. Dose effect: the first effect after the intercept with continuous factors.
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
  // 8. Under LN or LOG10 every name token of an effect that is the dose variable becomes
  //    "Ln(token)" or "Log10(token)" (tokens end at '(', '*' or the end of the name). The new
  //    name lives as long as the design (main pool); a name already renamed is left alone.
  if (ctx->logscale && fs->dosevar >= 0 && fs->dosevar < des->nnum && des->numvars[fs->dosevar].desc) {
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
      auto *out = static_cast<char *>(palloc(zmainpool(), len * (pl + 2) + 2, 0x3004));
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
  if (ctx->logscale && (type == ZRESP_EVENTS || type == ZRESP_ORDINAL) && fs->doseeffect < 0) {
    vxMessageIssue(325, 273);
    vxStepEnd(1012, 0);
  }

  // 9. Events/trials and ordinal responses read their fields through the dose fetcher.
  if (type == ZRESP_EVENTS || type == ZRESP_ORDINAL) {
    if (!ctx->fetchsaved) {
      if (!req->fetch) vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch), ztaskmemctx(), zmodhandle);
      ctx->fetchsaved = reinterpret_cast<void *>(req->fetch);
    }
    if (!ctx->fetchdose) vxCallbackWrap(reinterpret_cast<void *>(&zdesrowcb), &ctx->fetchdose, ztaskmemctx(), zmodhandle);
    req->fetch = reinterpret_cast<ZObsFetchFn>(ctx->fetchdose);
  }

  // 5. The bridge's numeric-variable means.
  const int nnum = des->nnum;
  double nw1 = 0, nw2 = 0;
  if (ctx->bridge) {
    ctx->nummeans1 = static_cast<double *>(palloc(pool, 8 * uint64_t(nnum + 1), 0x3006));
    ctx->nummeans2 = static_cast<double *>(palloc(pool, 8 * uint64_t(nnum + 1), 0x3006));
  }

  // The pass.
  const int nresp = int(req->nresponses);
  auto *resp = static_cast<double *>(palloc(pool, 8 * uint64_t(nresp + 2), 0x3006));
  auto *row = static_cast<ZRowSlot *>(palloc(pool, 16 * uint64_t(N), 0x3006));
  const int ro = ctx->offset ? 1 : 0;   // first response value after the offset
  // An ordinal response alone in the second request (no AGGREGATE= variables, nothing numeric,
  // no indexed, weight, frequency or extra slots): its level and row status are a function of
  // the response's formatted value, hence of its numeric value, which the model request has
  // fetched already. Values seen before take them from a small table instead of a second
  // fetch of the record.
  struct LevelMemo {
    uint64_t bits;
    int32_t level;
    uint32_t st2;
  } memo[16];
  int nmemo = 0;
  bool memoable = false;
  if (agg && type == ZRESP_ORDINAL && naggc == 0 && naggn == 0 && nresp > ro) {
    const ZLevRequest *r2 = ctx->request2;
    const ZVarDesc *yd = req->responses[ro].desc, *cd = des2->nclass == 1 ? des2->classvars[0].desc : nullptr;
    memoable = des2->nnum == 0 && !des2->hasindexed && !r2->selector && !r2->weights && !r2->freqslot &&
               !r2->resp1slot && !r2->resp2slot && !r2->xslot && r2->nresponses == 0 && yd && cd && yd->type == 1 &&
               cd->type == 1 && (yd == cd || (yd->varnum > 0 && yd->varnum == cd->varnum));
  }
  const ZPlainRow plain = zplainrow(ctx, req, type, pool);
  // With the plain row every effect's column is fixed: those inside the design's columns.
  struct PlainCol {
    int32_t effect;
    uint32_t col;
  } *plaincols = nullptr;
  int nplaincols = 0;
  if (plain.on) {
    plaincols = static_cast<PlainCol *>(palloc(pool, sizeof(PlainCol) * uint64_t(m + 1), 0x3006));
    for (int k = 0; k < m; k++) {
      des->row[k].col = des->effects[k].ncols == 0 ? -1 : 0;
      const uint32_t c = fs->efffirst[k] + uint32_t(des->row[k].col);
      if (des->row[k].col >= 0 && int(c) < ncols) plaincols[nplaincols++] = {k, c};
    }
  }
  bool first = true;
  double yshift = 0, offshift = 0, sy = 0, syy = 0, offsum = 0;
  fs->minprop = 1.0;
  fs->ymin = DBL_MAX;
  fs->ymax = -DBL_MAX;
  while (req->readnext(req)) {
    fs->nread++;
    std::memset(resp, 0, 8 * size_t(nresp));
    std::memset(row, 0, 16 * size_t(N));
    double *wslot = weighted ? &row[fs->slotweight].value : nullptr;
    uint32_t st = plain.on ? zplaindesignrow(ctx, plain, req, resp, wslot) : zdesignrow(req, resp, nullptr, wslot);
    double w = 1.0;
    if (weighted) {
      if (st & ZROW_WEIGHT) {
        fs->nexcluded++;
        continue;
      }
      w = *wslot;
      if (!(w > 0)) continue;
    }
    // 3. For the bridge: the numeric variables' weighted sums over the observations whose
    //    explanatory values are all there.
    if (ctx->bridge && !(st & ZROW_X) && req->numvalues) {
      nw1 += w;
      for (int i = 0; i < nnum; i++) ctx->nummeans1[i] += w * req->numvalues[i];
    }
    if (type == ZRESP_INTERVAL ? (st & ZROW_X) : (st & (ZROW_X | (type == ZRESP_ORDINAL ? 0u : ZROW_Y)))) {
      fs->nexcluded++;
      continue;
    }
    double off = 0;
    if (ctx->offset) {
      off = resp[0];
      if (zismissing(off)) {
        fs->nexcluded++;
        continue;
      }
      row[fs->slotoffset].value = off;
    }
    for (int k = 0; k < m; k++) {
      row[k].value = des->row[k].value;
      row[k].ival = des->row[k].col;
    }
    // The second request: the ordinal response's level and the aggregation values.
    int level = 0;
    if (agg) {
      ZLevRequest *r2 = ctx->request2;
      uint32_t st2 = 0;
      const double yv = resp[ro];
      int hit = -1;
      uint64_t ybits = 0;
      if (memoable && !zismissing(yv)) {
        std::memcpy(&ybits, &yv, 8);
        for (int i = 0; i < nmemo && hit < 0; i++)
          if (memo[i].bits == ybits) hit = i;
      }
      if (hit >= 0) {
        st2 = memo[hit].st2;
        r2->levelidx[0] = uint32_t(memo[hit].level);
      } else {
        st2 = zdesignrow(r2, nullptr, nullptr, nullptr);
        if (memoable && !zismissing(yv) && nmemo < 16) memo[nmemo++] = {ybits, int32_t(r2->levelidx[0]), st2};
      }
      if (type == ZRESP_ORDINAL) {
        level = int32_t(r2->levelidx[0]);
        if (level < 0 || level >= K) {
          fs->nexcluded++;
          continue;
        }
      }
      if (st2 & ZROW_X) {
        fs->nexcluded++;
        continue;
      }
      int a = fs->nfixed;
      for (int i = 0; i < naggc; i++) row[a++].ival = int32_t(r2->levelidx[aggc0 + i]);
      for (int i = 0; i < naggn; i++) row[a++].value = r2->numvalues ? r2->numvalues[i] : 0.0;
    }

    int code = ZCENS_EXACT;
    double y = resp[ro], u = 0;
    bool skip = false;
    switch (type) {
      case ZRESP_SINGLE:
        if (zismissing(y)) skip = true;
        break;
      case ZRESP_CENSVAR: {
        double cv = resp[ro + 1];
        if (zismissing(y) || zismissing(cv)) {
          skip = true;
          break;
        }
        for (int i = 0; i < ctx->ncensvals; i++)
          if (cv == ctx->censvals[i]) code = ZCENS_RIGHT;
        row[m + ZSLOT_UPPER].value = code;
        break;
      }
      case ZRESP_INTERVAL: {
        double lo = resp[ro], hi = resp[ro + 1];
        bool ml = zismissing(lo), mh = zismissing(hi);
        if (ml && mh) {
          skip = true;
        } else if (ml) {
          code = ZCENS_LEFT;
          y = hi;
        } else if (mh) {
          code = ZCENS_RIGHT;
          y = lo;
        } else if (hi < lo) {
          fs->ninvalid++;
          continue;
        } else if (hi == lo) {
          y = lo;
        } else {
          code = ZCENS_INTERVAL;
          y = lo;
          u = hi;
        }
        break;
      }
      default:
        break;
    }
    if (skip) {
      fs->nexcluded++;
      continue;
    }
    if (fs->logresp) {
      if (!(y > 0)) {
        fs->nnonpos++;
        continue;
      }
      y = std::log(y);
      if (code == ZCENS_INTERVAL) u = std::log(u);
    }

    // Events/trials: two rows.
    if (type == ZRESP_EVENTS) {
      double ev = resp[ro], tr = resp[ro + 1];
      if (zismissing(ev) || zismissing(tr)) {
        fs->nexcluded++;
        continue;
      }
      if (ev < 0 || tr <= 0 || tr < ev) {
        fs->badevents = 1;
        continue;
      }
      if (ctx->logscale && fs->dosevar >= 0) {
        if (fs->control) {
          fs->ctlevents += ev;
          fs->ctltrials += tr;
          fs->ncontrol += 1;
          continue;
        }
      }
    }

    // 9. Shifts fixed by the first used observation.
    if (first) {
      first = false;
      if (!ctx->noint) {
        yshift = type <= ZRESP_INTERVAL ? y : 0;
        offshift = off;
        if (ctx->mode == 1)
          for (int k = 0; k < m; k++)
            if (fs->effcont[k]) fs->colref[fs->efffirst[k] + uint32_t(row[k].ival)] = row[k].value;
      }
    }

    auto account = [&](double rowmult) {
      double *__restrict cmin = fs->colmin, *__restrict cmax = fs->colmax, *__restrict cdev = fs->coldev;
      const double *__restrict cref = fs->colref;
      const uint32_t *__restrict ef = fs->efffirst;
      const uint8_t *__restrict ec = fs->effcont;
      if (plaincols) {
        // The plain row's columns are fixed (the effects that have one).
        for (int j = 0; j < nplaincols; j++) {
          const int k = plaincols[j].effect;
          const uint32_t c = plaincols[j].col;
          const double v = row[k].value;
          cmin[c] = v < cmin[c] ? v : cmin[c];
          cmax[c] = v > cmax[c] ? v : cmax[c];
          if (ec[k]) cdev[c] += rowmult * (v - cref[c]);
        }
        return;
      }
      for (int k = 0; k < m; k++) {
        if (row[k].ival < 0) continue;
        const uint32_t c = ef[k] + uint32_t(row[k].ival);
        if (int(c) >= ncols) continue;
        const double v = row[k].value;
        if (v < cmin[c]) cmin[c] = v;
        if (v > cmax[c]) cmax[c] = v;
        if (ec[k]) cdev[c] += rowmult * (v - cref[c]);
      }
    };

    if (type == ZRESP_EVENTS) {
      double ev = resp[ro], tr = resp[ro + 1];
      row[m + ZSLOT_CENS].ival = ZCENS_RIGHT;
      row[m + ZSLOT_RESP].value = 0.0;
      row[m + ZSLOT_UPPER].value = tr * w;
      row[m + ZSLOT_MULT].value = ev * w;
      zrowput(fs, row);
      row[m + ZSLOT_CENS].ival = ZCENS_LEFT;
      row[m + ZSLOT_MULT].value = (tr - ev) * w;
      zrowput(fs, row);
      fs->nused += 2;
      fs->nright++;
      fs->nleft++;
      fs->wsum += 2 * w;
      fs->events += ev * w;
      fs->trials += tr * w;
      if (tr > fs->maxtrials) fs->maxtrials = tr;
      if (ev / tr < fs->minprop) fs->minprop = ev / tr;
      account(tr * w);
    } else {
      if (type == ZRESP_ORDINAL) {
        code = ZCENS_RIGHT;
        row[m + ZSLOT_RESP].ival = level;
        fs->levelcount[level] += w;
      } else {
        row[m + ZSLOT_RESP].value = y;
        if (code == ZCENS_INTERVAL) row[m + ZSLOT_UPPER].value = u;
      }
      row[m + ZSLOT_CENS].ival = code;
      zrowput(fs, row);
      fs->nused++;
      fs->wsum += w;
      if (code == ZCENS_EXACT) fs->wunc += w;
      else if (code == ZCENS_RIGHT) fs->nright++;
      else if (code == ZCENS_LEFT) fs->nleft++;
      else fs->ninterval++;
      account(w);
      if (type <= ZRESP_INTERVAL) {
        if (ctx->offset) fs->offss += (y - off) * (y - off);
        if (y < fs->ymin) fs->ymin = y;
        if (y > fs->ymax) fs->ymax = y;
        sy += w * (y - yshift);
        syy += w * (y - yshift) * (y - yshift);
      }
    }
    if (ctx->offset) offsum += w * (off - offshift);
    if (ctx->bridge && req->numvalues) {
      nw2 += w;
      for (int i = 0; i < nnum; i++) ctx->nummeans2[i] += w * req->numvalues[i];
    }
  }

  // After the last observation.
  fs->nexact = fs->nused - fs->nright - fs->nleft - fs->ninterval;
  if (fs->badevents) vxMessageIssue(325, 49);
  if (type == ZRESP_EVENTS && (fs->events == 0 || fs->events == fs->trials)) vxMessageIssue(325, 50);

  // Centre and scale of every column: mid-range and half-range of the continuous columns;
  // the intercept, CLASS-only columns and columns never seen keep centre 0 and scale 1.
  ctx->colmeans = static_cast<double *>(palloc(pool, 8 * uint64_t(ncols + 1), 0x3006));
  const bool used = fs->nused > 0 && fs->wsum > 0;
  const double summult = type == ZRESP_EVENTS ? fs->trials : fs->wsum;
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
      fs->colmin[c] = centre;
      fs->colmax[c] = scale;
      double mean = 0;
      if (k == 0 && fs->hasint) mean = 1.0;
      else if (e.ncont > 0 && summult > 0) mean = fs->colref[c] + fs->coldev[c] / summult;
      else if (ctx->noint) mean = 1.0;
      ctx->colmeans[c] = mean;
    }
  }

  // Ordinal response: levels without weight are dropped.
  if (type == ZRESP_ORDINAL) {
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
      vxStepEnd(1008, 0);
    }
  }
  ctx->nresplevels = fs->nlevels;

  // Response statistics.
  if (type <= ZRESP_INTERVAL && fs->wsum > 0) {
    double dm = sy / fs->wsum;
    fs->ymean = yshift + dm;
    double ss = ctx->noint ? syy : syy - fs->wsum * dm * dm;
    double nm1 = fs->nused < 2 ? 1.0 : double(fs->nused - 1);
    fs->ystd = ss > 0 ? std::sqrt(ss / nm1) : 1.0;
  }
  if (ctx->offset && fs->wsum > 0) fs->offmean = offshift + offsum / fs->wsum;
  if (ctx->bridge)
    for (int i = 0; i < nnum; i++) {
      ctx->nummeans1[i] = nw1 > 0 ? ctx->nummeans1[i] / nw1 : 0.0;
      ctx->nummeans2[i] = nw2 > 0 ? ctx->nummeans2[i] / nw2 : 0.0;
    }

  zrowsend(fs, keys, nkeys);
  zrowstandardize(fs, threads);
  if (ctx->mode == 0 && ctx->xdata && ctx->xdatausable && fs->nused > 0) zxdataref(ctx, fs);
  ctx->store = fs->store;
  // A group without a usable observation has nothing to fit: the next group runs.
  if (fs->nused == 0) {
    vxMessageIssue(325, 9010);
    ctx->failure = 1;
    return 1;
  }
  return 0;
}
