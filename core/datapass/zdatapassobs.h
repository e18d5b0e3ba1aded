// One observation of the data pass (zdatapass): the checks that keep it out, its observation
// row(s), and its share of the counts and sums, kept in a ZPassSums: the whole group's on the
// general pass, one batch of observations' on the batched pass of plain designs (zdatapassmt),
// whose batches are folded in order (zpasssumsfold).
//
// Sums of deviations: the response, offset and continuous columns are summed as deviations from
// the values of the first used observation (of the group, or of the batch), which keeps the means
// exact for data far from 0. A batch's sums move to the group's shifts when folded:
//   sum w (y - s) = S_b + W_b (s_b - s),
//   sum w (y - s)^2 = Q_b + 2 (s_b - s) S_b + W_b (s_b - s)^2.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/datapass/zrawvalue.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/levels/zlev.h"
#include "design/zdesign.h"
#include "numeric/zmissing.h"

// A design column that every used row of a plain design adds to: the effect and its column.
struct ZPassCol {
  int32_t effect;
  uint32_t col;
};

// The group's constants of the pass, copied from the procedure's context and the fit state so
// that threads reading them share no cache line with what the procedure thread writes.
struct ZPassEnv {
  ZProcContext *ctx;
  ZFitState *fs;
  int m, N, ncols, nnum, ro, K, naggc, naggn, aggc0;
  uint8_t type;
  bool weighted, agg;
  const ZPassCol *cols;  // the fixed columns of a plain design (null: from each row's entries)
  int ncolsfixed;
  // Of the context: offset, NOINT, mode, LN/LOG10, censoring values.
  bool offset, noint, logresp;
  int8_t mode;
  int32_t logscale, ncensvals;
  const double *censvals;
  // Of the fit state: the row's slots, the dose variable, the effects' first columns and kinds.
  int32_t slotweight, slotoffset, slotraw, nfixed, dosevar;
  const uint32_t *efffirst;
  const uint8_t *effcont;

  void copyfrom(const ZProcContext *c, const ZFitState *f) {
    offset = c->offset != 0;
    noint = c->noint != 0;
    mode = int8_t(c->mode);
    logscale = c->logscale;
    ncensvals = c->ncensvals;
    censvals = c->censvals;
    logresp = f->logresp != 0;
    slotweight = f->slotweight;
    slotoffset = f->slotoffset;
    slotraw = f->slotraw;
    nfixed = f->nfixed;
    dosevar = f->dosevar;
    efffirst = f->efffirst;
    effcont = f->effcont;
  }
};

// Counts and sums of the pass.
struct ZPassSums {
  int64_t nused, nexcluded, nnonpos, ninvalid, nright, nleft, ninterval;
  int64_t nnegweight;  // observations out for a negative weight (not counted as missing)
  double ncontrol, ctlevents, ctltrials;
  double wsum, wunc, events, trials, maxtrials, minprop, ymin, ymax, offss;
  double sy, syy, offsum, offw, nw1, nw2;
  double yshift, offshift;
  int64_t nobs;            // observations met
  int64_t nbadevents;      // invalid events/trials observations, and the first one's number
  int64_t firstbadevents;  //   among those met (1-based; 0: none)
  uint8_t badevents;
  uint8_t first;                              // no used observation yet
  double *colmin, *colmax, *coldev, *colref;  // per design column
  double *colleast;     // per design column: least nonzero magnitude of a continuous one
  double *levelcount;   // per response level
  double *num1, *num2;  // per numeric variable: the bridge's weighted sums (null: no bridge)
  double *colsum;       // per design column: the bridge's sums of weight x value over the used
                        // observations (null: no bridge)
};

// A block of BYTES from POOL with FLAGS; when the pool cannot give it the step ends (1016).
void *zpassalloc(ZPool *pool, uint64_t bytes, uint32_t flags);

// Sums with arrays from POOL (null when the pool cannot give them); zpasssumsreset empties them.
ZPassSums *zpasssumsnew(const ZPassEnv &env, ZPool *pool);
void zpasssumsreset(const ZPassEnv &env, ZPassSums &s);
// Adds the batch sums B (of the observations after those of TOTAL) to TOTAL.
void zpasssumsfold(const ZPassEnv &env, ZPassSums &total, const ZPassSums &b);
// ... all but the deviation sums (sy, syy, offsum, offw, coldev and their shifts): the counts,
// extremes (a tie keeps TOTAL's, the earlier value) and plain sums.
void zpasssumsfoldcounts(const ZPassEnv &env, ZPassSums &total, const ZPassSums &b);

// The bridge's column sums of a used observation: weight W times the value of each column its
// row ROW names (every design column an effect of the row reaches, intercept and CLASS
// indicators included; an events/trials observation once, not once a row).
inline void zpasscolsums(const ZPassEnv &E, double *__restrict colsum, const ZRowSlot *row,
                         double w) {
  if (E.cols) {
    for (int j = 0; j < E.ncolsfixed; j++) colsum[E.cols[j].col] += w * row[E.cols[j].effect].value;
    return;
  }
  for (int k = 0; k < E.m; k++) {
    if (row[k].ival < 0) continue;
    const uint32_t c = E.efffirst[k] + uint32_t(row[k].ival);
    if (int(c) < E.ncols) colsum[c] += w * row[k].value;
  }
}

// The response of an observation by the response type: its censoring code, the stored response
// Y (the lower bound of an interval) and upper bound U, the censoring value's code in the row;
// under the log transform their logarithms. False when the observation is out (counted: missing
// response values, an invalid interval, a response not positive under the log).
__attribute__((always_inline)) inline bool zpassresp(const ZPassEnv &E, ZPassSums &S, ZRowSlot *row,
                                                     const double *resp, int &code, double &y,
                                                     double &u) {
  const int ro = E.ro;
  code = ZCENS_EXACT;
  y = resp[ro], u = 0;
  bool skip = false;
  switch (E.type) {
  case ZRESP_SINGLE:
    if (zismissing(y)) skip = true;
    break;
  case ZRESP_CENSVAR: {
    const double cv = resp[ro + 1];
    if (zismissing(y) || zismissing(cv)) {
      skip = true;
      break;
    }
    for (int i = 0; i < E.ncensvals; i++)
      if (cv == E.censvals[i]) code = ZCENS_RIGHT;
    row[E.m + ZSLOT_UPPER].value = code;
    break;
  }
  case ZRESP_INTERVAL: {
    const double lo = resp[ro], hi = resp[ro + 1];
    const bool ml = zismissing(lo), mh = zismissing(hi);
    if (ml && mh) {
      skip = true;
    } else if (ml) {
      code = ZCENS_LEFT;
      y = hi;
    } else if (mh) {
      code = ZCENS_RIGHT;
      y = lo;
    } else if (hi < lo) {
      S.ninvalid++;
      return false;
    } else if (hi == lo) {
      y = lo;
    } else {
      code = ZCENS_INTERVAL;
      y = lo;
      u = hi;
    }
    break;
  }
  default: break;
  }
  if (skip) {
    S.nexcluded++;
    return false;
  }
  if (E.logresp) {
    if (!(y > 0)) {
      S.nnonpos++;
      return false;
    }
    const double yraw = y, uraw = u;
    y = std::log(y);
    if (code == ZCENS_INTERVAL) u = std::log(u);
    // Bounds whose logarithms cannot carry their distance (bounds a few ulps apart: equal
    // logarithms, or a difference off by more than a millionth of itself) are equal bounds on
    // the model's scale: an exact value.
    if (code == ZCENS_INTERVAL) {
      const double d = std::log1p((uraw - yraw) / yraw);
      if (!(std::fabs((u - y) - d) <= 1e-6 * d)) code = ZCENS_EXACT;
    }
    if (E.slotraw > 0) {
      // The response as the data hold it, for the plots' tables: as the integers of the slots,
      // its offsets from the logs (the slots' values the same, 0, in every row).
      row[E.slotraw].value = 0;
      row[E.slotraw].ival = zrawoffset(yraw, y);
      if (E.type == ZRESP_INTERVAL) {
        row[E.slotraw + 1].value = 0;
        row[E.slotraw + 1].ival = code == ZCENS_INTERVAL ? zrawoffset(uraw, u) : 0;
      }
    }
  }
  return true;
}

// An events/trials observation's checks: missing values keep it out (counted), an invalid pair
// too (message 325/49 after the pass), and a control dose (dose <= 0 under LN or LOG10) adds its
// events and trials to the control sums. False when it gives no rows.
__attribute__((always_inline)) inline bool zpassevents(const ZPassEnv &E, ZPassSums &S,
                                                       const double *resp, uint8_t control) {
  const double ev = resp[E.ro], tr = resp[E.ro + 1];
  if (zismissing(ev) || zismissing(tr)) {
    S.nexcluded++;
    return false;
  }
  if (ev < 0 || tr <= 0 || tr < ev) {
    S.badevents = 1;
    if (!S.nbadevents++) S.firstbadevents = S.nobs;
    return false;
  }
  if (E.logscale && E.dosevar >= 0 && control) {
    S.ctlevents += ev;
    S.ctltrials += tr;
    S.ncontrol += 1;
    return false;
  }
  return true;
}

// A used observation's columns: each column's extremes and, for continuous effects, its least
// nonzero magnitude and its sum of ROWMULT x (value - reference); with a bridge, W x value into
// the column sums.
__attribute__((always_inline)) inline void
zpassaccount(const ZPassEnv &E, ZPassSums &S, const ZRowSlot *row, double w, double rowmult) {
  double *__restrict cmin = S.colmin, *__restrict cmax = S.colmax, *__restrict cdev = S.coldev;
  double *__restrict cleast = S.colleast;
  const double *__restrict cref = S.colref;
  const uint8_t *__restrict ec = E.effcont;
  if (E.cols) {
    for (int j = 0; j < E.ncolsfixed; j++) {
      const int k = E.cols[j].effect;
      const uint32_t c = E.cols[j].col;
      const double v = row[k].value;
      cmin[c] = v < cmin[c] ? v : cmin[c];
      cmax[c] = v > cmax[c] ? v : cmax[c];
      if (ec[k]) {
        cdev[c] += rowmult * (v - cref[c]);
        const double a = std::fabs(v);
        cleast[c] = a < cleast[c] && a > 0 ? a : cleast[c];
      }
    }
  } else {
    for (int k = 0; k < E.m; k++) {
      if (row[k].ival < 0) continue;
      const uint32_t c = E.efffirst[k] + uint32_t(row[k].ival);
      if (int(c) >= E.ncols) continue;
      const double v = row[k].value;
      if (v < cmin[c]) cmin[c] = v;
      if (v > cmax[c]) cmax[c] = v;
      if (ec[k]) {
        cdev[c] += rowmult * (v - cref[c]);
        const double a = std::fabs(v);
        if (a < cleast[c] && a > 0) cleast[c] = a;
      }
    }
  }
  if (S.colsum) zpasscolsums(E, S.colsum, row, w);
}

// The rows of a used observation of weight W (PUT writes each) and its counts and sums: two rows
// for events/trials (code -1 with events x weight, code -2 with (trials - events) x weight),
// else one with its code, response (or ordinal LEVEL) and upper bound; OFF its offset.
template <class Put>
__attribute__((always_inline)) inline void
zpassputrows(const ZPassEnv &E, ZPassSums &S, ZRowSlot *row, const double *resp, double w, int code,
             double y, double u, double off, int level, Put &&put) {
  const int m = E.m;
  if (E.type == ZRESP_EVENTS) {
    const double ev = resp[E.ro], tr = resp[E.ro + 1];
    row[m + ZSLOT_CENS].ival = ZCENS_RIGHT;
    row[m + ZSLOT_RESP].value = 0.0;
    row[m + ZSLOT_UPPER].value = tr * w;
    row[m + ZSLOT_MULT].value = ev * w;
    put(row);
    row[m + ZSLOT_CENS].ival = ZCENS_LEFT;
    row[m + ZSLOT_MULT].value = (tr - ev) * w;
    put(row);
    S.nused += 2;
    S.nright++;
    S.nleft++;
    S.wsum += 2 * w;
    S.events += ev * w;
    S.trials += tr * w;
    if (tr > S.maxtrials) S.maxtrials = tr;
    if (ev / tr < S.minprop) S.minprop = ev / tr;
    zpassaccount(E, S, row, w, tr * w);
    return;
  }
  if (E.type == ZRESP_ORDINAL) {
    code = ZCENS_RIGHT;
    row[m + ZSLOT_RESP].ival = level;
    S.levelcount[level] += w;
  } else {
    row[m + ZSLOT_RESP].value = y;
    if (code == ZCENS_INTERVAL) row[m + ZSLOT_UPPER].value = u;
  }
  row[m + ZSLOT_CENS].ival = code;
  put(row);
  S.nused++;
  S.wsum += w;
  if (code == ZCENS_EXACT)
    S.wunc += w;
  else if (code == ZCENS_RIGHT)
    S.nright++;
  else if (code == ZCENS_LEFT)
    S.nleft++;
  else
    S.ninterval++;
  zpassaccount(E, S, row, w, w);
  if (E.type <= ZRESP_INTERVAL) {
    if (E.offset) S.offss += (y - off) * (y - off);
    if (y < S.ymin) S.ymin = y;
    if (y > S.ymax) S.ymax = y;
    S.sy += w * (y - S.yshift);
    S.syy += w * (y - S.yshift) * (y - S.yshift);
  }
}

// One observation after its design row: ST its status bits, RESP its responses, NUMV its numeric
// values (the bridge's), ENT the effects' entries, CONTROL a control observation (dose <= 0 under
// LN or LOG10). ROW is zeroed but for the weight slot, which holds the weight when there is one.
// AGG(level, row, sums) gives the second request's level and aggregation slots (false: the
// observation is out, counted); PUT(row) writes a finished row.
template <class Agg, class Put>
inline void zpassobs(const ZPassEnv &E, ZPassSums &S, ZRowSlot *row, uint32_t st,
                     const double *resp, const double *numv, const ZDesignRowEntry *ent,
                     uint8_t control, Agg &&agg, Put &&put) {
  const int m = E.m;
  const uint8_t type = E.type;
  S.nobs++;
  double w = 1.0;
  if (E.weighted) {
    // A weight that is missing or negative keeps the observation out; a negative one is counted
    // apart from the missing values (the slot holds the weight read, bad or not).
    if (st & ZROW_WEIGHT) {
      if (row[E.slotweight].value < 0)
        S.nnegweight++;
      else
        S.nexcluded++;
      return;
    }
    w = row[E.slotweight].value;
    if (!(w > 0)) return;
  }
  // For the bridge: the numeric variables' weighted sums over the observations whose explanatory
  // values are all there.
  if (S.num1 && !(st & ZROW_X) && numv) {
    S.nw1 += w;
    for (int i = 0; i < E.nnum; i++) S.num1[i] += w * numv[i];
  }
  if (type == ZRESP_INTERVAL ? (st & ZROW_X)
                             : (st & (ZROW_X | (type == ZRESP_ORDINAL ? 0u : ZROW_Y)))) {
    S.nexcluded++;
    return;
  }
  double off = 0;
  if (E.offset) {
    off = resp[0];
    if (zismissing(off)) {
      S.nexcluded++;
      return;
    }
    row[E.slotoffset].value = off;
  }
  for (int k = 0; k < m; k++) {
    row[k].value = ent[k].value;
    row[k].ival = ent[k].col;
  }
  // The second request: the ordinal response's level and the aggregation values.
  int level = 0;
  if (E.agg && !agg(level, row, S)) return;
  int code;
  double y, u;
  if (!zpassresp(E, S, row, resp, code, y, u)) return;
  if (type == ZRESP_EVENTS && !zpassevents(E, S, resp, control)) return;

  // Shifts fixed by the first used observation.
  if (S.first) {
    S.first = 0;
    if (!E.noint) {
      S.yshift = type <= ZRESP_INTERVAL ? y : 0;
      S.offshift = off;
      if (E.mode == 1)
        for (int k = 0; k < m; k++)
          if (E.effcont[k]) S.colref[E.efffirst[k] + uint32_t(row[k].ival)] = row[k].value;
    }
  }
  zpassputrows(E, S, row, resp, w, code, y, u, off, level, put);
  if (E.offset) {
    S.offsum += w * (off - S.offshift);
    S.offw += w;
  }
  if (S.num2 && numv) {
    S.nw2 += w;
    for (int i = 0; i < E.nnum; i++) S.num2[i] += w * numv[i];
  }
}

// The second request of an observation (ordinal response, AGGREGATE= variables), read on the
// procedure thread. An ordinal response alone in the second request (no AGGREGATE= variables,
// nothing numeric, no indexed, weight, frequency or extra slots) has a level and row status that
// are a function of the response's formatted value, hence of its numeric value, which the model
// request has fetched already: values seen before take them from a small table instead of a
// second fetch of the record.
struct ZAggFetch {
  struct Memo {
    uint64_t bits;
    int32_t level;
    uint32_t st2;
  } memo[16];
  int nmemo;
  bool memoable;
  ZLevRequest *r2;

  void init(const ZPassEnv &env, ZLevRequest *req) {
    ZProcContext *ctx = env.ctx;
    nmemo = 0;
    memoable = false;
    r2 = ctx->request2;
    const ZDesign *des2 = r2 ? r2->design : nullptr;
    if (env.agg && env.type == ZRESP_ORDINAL && env.naggc == 0 && env.naggn == 0 &&
        int(req->nresponses) > env.ro) {
      const ZVarDesc *yd = req->responses[env.ro].desc,
                     *cd = des2->nclass == 1 ? des2->classvars[0].desc : nullptr;
      memoable = des2->nnum == 0 && !des2->hasindexed && !r2->selector && !r2->weights &&
                 !r2->freqslot && !r2->resp1slot && !r2->resp2slot && !r2->xslot &&
                 r2->nresponses == 0 && yd && cd && yd->type == 1 && cd->type == 1 &&
                 (yd == cd || (yd->varnum > 0 && yd->varnum == cd->varnum));
    }
  }
  // The second request's status of the current observation, YV its response value; its level
  // indices and numeric values are then in r2->levelidx and r2->numvalues.
  uint32_t get(double yv) {
    int hit = -1;
    uint64_t ybits = 0;
    if (memoable && !zismissing(yv)) {
      __builtin_memcpy(&ybits, &yv, 8);
      for (int i = 0; i < nmemo && hit < 0; i++)
        if (memo[i].bits == ybits) hit = i;
    }
    if (hit >= 0) {
      r2->levelidx[0] = uint32_t(memo[hit].level);
      return memo[hit].st2;
    }
    const uint32_t st2 = zdesignrow(r2, nullptr, nullptr, nullptr);
    if (memoable && !zismissing(yv) && nmemo < 16)
      memo[nmemo++] = {ybits, int32_t(r2->levelidx[0]), st2};
    return st2;
  }
};

// The second request's part of an observation: LV the ordinal response's level, ST2 the status,
// AGGL the AGGREGATE= CLASS levels, AGGV the numeric values (null: 0). False when the observation
// is out (counted).
inline bool zpassaggrow(const ZPassEnv &E, ZPassSums &S, int32_t lv, uint32_t st2,
                        const uint32_t *aggl, const double *aggv, ZRowSlot *row, int &level) {
  if (E.type == ZRESP_ORDINAL) {
    level = lv;
    if (level < 0 || level >= E.K) {
      S.nexcluded++;
      return false;
    }
  }
  if (st2 & ZROW_X) {
    S.nexcluded++;
    return false;
  }
  int a = E.nfixed;
  for (int i = 0; i < E.naggc; i++) row[a++].ival = int32_t(aggl[i]);
  for (int i = 0; i < E.naggn; i++) row[a++].value = aggv ? aggv[i] : 0.0;
  return true;
}
