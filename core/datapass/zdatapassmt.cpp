// The data pass of a plain design, in batches of observations, on the host's thread puddle.
//
// A plain design has no constructed or indexed design variables, no active selection strings,
// selector, coded mode or extra value slots; the ordinal response's CLASS variable is not looked
// at (the pass takes its level from the second request). The observation's fields are fetched
// unformatted and checked by the rules of the design row (zdesignrow), which gives the same
// entries and the same bits but for the response level's, which the pass does not look at.
//
// The CLASS variables need their levels, which the design row finds from the formatted values.
// A formatted value is a function of the raw value, so the raw values are fetched with the
// others and looked up in a table of the raw values met before, kept per variable with their
// levels (ZLevMemo); only a value met for the first time is formatted and found in the level
// table (zlevelfind), as the design row finds it. The levels travel with the observation's
// record; the batch's thread finds each effect's level combination (zlevcombfind, which only
// reads the design) and the status bits the design row gives them.
//
// The procedure thread reads the observations: the model request's fields (numeric values,
// responses, weight; the dose fetcher's control flag) and the second request's level, status
// and aggregation values go into the records of a batch of ZDPBATCH observations. A full batch
// goes to a puddle thread (a group too small to fill one, or without threads, has the procedure
// thread run its batch itself), which checks each observation, builds its rows and sums its
// counts and sums (zpassobs) from zero, and writes the rows straight into their final place: the
// batch's own chunk of compact rows when the rows are held in memory (first touched by the
// thread that fills it), its slot rows otherwise. The procedure thread takes the batches back in
// order: it folds their sums into the group's (zpasssumsfold), appends their chunks to the
// group's (or their slot rows to the record store). The batches are the same whatever the
// number of threads, so the rows and every sum are too, bit for bit; a group of one batch sums
// exactly as one running pass over its observations would. When the pool cannot give a chunk,
// the rows so far move to the record store and the rest follow them there.
//
// Reading in a row (the model request's own read-next and fetch on a reader of the host, no dose
// fetcher that changes values, no second request but one of the ordinal response alone): the
// procedure thread only moves the reader over each batch's observations (vxDsObsSkip) and hands
// their data-set positions to the batch's thread, which has the host place the records
// (vxDsListFillAt, raw CLASS and response values included) and looks their levels (and the
// response's level and second request's status) up in the tables of raw values, which it only
// reads. A batch with a value not met before stops there; the procedure thread takes it back in
// its turn, waits until no batch runs, has the host place the formatted values of the new
// values' observations, finds and keeps their levels (the response's through the second
// request's design row), runs the batch itself and hands the other stopped batches back to the
// threads. The procedure thread then costs next to nothing per observation.
//
// A design with CLASS variables has its counts and sums added on the procedure thread, in
// order, observation by observation, as the pass observation by observation (zdatapass) adds
// them, from each record's values, status bits and columns: the same sums to the last bit. When
// those sums are the deviation sums alone (no weight, offset, second request or bridge), the
// batch's thread leaves each used row's terms in the records and the procedure thread only adds
// them (see ZPlainJob::seqterms).
//
// The procedure thread's state of the pass is a record (ZPlainPass) whose members are its
// phases; what every batch's thread reads is the job (ZPlainJob). The chunk memory (the blocks the
// batches' chunks are cut from, the full batches' record block, the faulting of their fresh pages
// ahead on the puddle) is the pass's chunk arena (zchunkarena.h).
#include "core/datapass/zdatapassmt.h"

#include <cstdarg>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/datapass/zbatchwait.h"
#include "core/datapass/zchunkarena.h"
#include "core/datapass/zfreshpages.h"
#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

void zdoseadjust(ZProcContext *ctx, double *z);

namespace {

// Observations of a batch. A group whose observations fill no batch stays on the procedure
// thread; the threads start with the first full batch.
constexpr int32_t ZDPBATCH = 8192;

bool hasclass(const ZEffect &e) { return e.nallclass > 0 || e.ncrossed > 0 || e.nnested > 0; }

// The plain design's fixed parts: per effect its factor when it has one numeric variable (-1:
// the product of its factors, whose variables are factors[first[k] .. first[k + 1])); the
// numeric variables in use.
struct ZPlainRow {
  bool dose;               // the fetch goes through the dose fetcher (events/trials, ordinal)
  bool logdose;            // ... which takes the dose's logarithm and marks control doses
  bool zerook;             // zero weights allowed
  bool stdnum;             // numeric values are standardised
  bool allsingle;          // every effect has at most one numeric variable
  uint32_t effbits;        // the bits of the effects' combination look-ups (fixed)
  ZObsFetchFn saved;       // the dose fetcher's own fetch
  int32_t *single, *first, *factors, *numused;
  int32_t nused;
  int32_t nlev;            // levels in a record: the design's CLASS variables (0: none looked up)
  int32_t nclassv;         // the CLASS variables looked up (not the response's)
  int32_t *classv;         // ... their indices
  int32_t nclasseff;       // effects with CLASS variables
  int32_t *classeff;       // ... their indices
};

struct ZLevMemo;

// The job of the pass: what every batch shares.
struct ZPlainJob {
  ZPassEnv env;
  ZPlainRow p;
  const ZDesign *des;
  const ZLevRequest *req;
  int32_t rd, ri;          // doubles and integers of a record
  int32_t rb;              // bytes of a record: the doubles, then the integers, whole cache lines
                           // (when the host places the records: the raw CLASS values after the
                           // integers in whole 8-byte words, the record in 16-byte pieces)
  const uint32_t *mask;    // the compact layout's constant words (memory), or null (store)
  ZFreshPages *recpages;   // the pages of the full batches' records (null before the first)
  ZFitState fsc;           // the fit state's layout, a copy that the procedure thread never writes
  // Reading in a row: the list of a record's fields (numeric values, responses, frequency, raw
  // CLASS values; null: the procedure thread fetches each observation), the host's entry that
  // places them, each CLASS variable's raw value in a record, the tables of the raw values met
  // (read only on the threads), and the list of the formatted CLASS values with their places
  // (the procedure thread's, for a value met for the first time).
  ZDsVarList *rowlist;
  void *fillat;
  int32_t *rawoff;
  ZLevMemo *memo;
  bool zerowt;             // no frequency in the record: the weight slot is 0
  ZDsVarList *fmtlist;
  int32_t *fmtoff;
  char *fmtbuf;
  // The ordinal response of a second request that reads it alone (RESPROW): its level and the
  // second request's status are looked up by the response's raw value (at RESPOFF in a record)
  // in a table of the values met (RESPMEMO: the level, the status as its AUX); a value not met
  // before has its formatted value placed (RESPFMT, into RESPBUF) and the second request's
  // design row finds them (the procedure thread's).
  bool resprow;
  int32_t respoff;
  ZLevMemo *respmemo;
  ZLevRequest *r2;
  ZDsVarList *respfmt;
  char *respbuf;
  // The group's counts and sums added observation by observation in order on the procedure
  // thread (designs with CLASS variables), as the observation-by-observation pass adds them, so
  // that they are the same to the last bit: each record keeps its status bits and its CLASS
  // effects' columns at integer SEQAT on. Else each batch sums its own, folded in order.
  bool seqsums;
  int32_t seqat;
  // Sums in order from each used row's terms (SEQTERMS): no weight, offset, second request or
  // bridge, one row an observation. Then the sums that depend on the order of the additions are
  // the deviation sums alone, each adding 1 x (value - shift) per used row; the batch's thread
  // keeps each used row's response and its continuous effects' values and column numbers (in
  // the records, which it has read by then: the terms of the N-th used row go in record N), and
  // the procedure thread only adds them up in order, fixing the group's shifts at its first used
  // row as zpassobs does. Counts (of ones: exact) and extremes come from the batch's own sums.
  bool seqterms;
  int32_t nec;             // effects with continuous values (whose columns have deviation sums)
  int32_t *eceff;          // ... their indices
};

struct alignas(64) ZPlainBatch {
  int32_t tag;             // 0 (a puddle item that is not a ZFaultItem)
  const ZPlainJob *job;
  uint8_t *rec;            // records (on cache lines of their own): numeric values, responses,
                           // weight, aggregation values; level, status, control, aggregation levels
  void *recblock;          // the pool's block holding them
  int32_t nobs;
  int32_t queued, done;
  int32_t hasfirst;
  int64_t nrows;
  ZPassSums *sums;
  ZDesignRowEntry *ent;    // the effects' entries of the current observation
  ZRowSlot *row;           // the current row
  ZRowSlot *firstrow;      // the batch's first row
  char *chunk;             // compact rows (memory), or null
  ZChunkBlock *chunkblock; // the block the chunk was cut from
  int64_t chunkbytes;      // the chunk's bytes
  ZRowSlot *slots;         // slot rows (store)
  int32_t cap;             // records the batch can hold
  int64_t slotcap;         // slot rows it can hold
  // Reading in a row: the data-set position of the first observation, whether the records are
  // placed, whether their levels are found, and whether a CLASS value was not met before (the
  // batch then waits for the procedure thread). FAILED: 1 the host could not place the records,
  // 2 a failure on the batch's thread left its run.
  int64_t hostpos;
  int32_t rowmode, filled, levelsdone, unknown, failed;
  int64_t nterms;          // used rows whose terms are in the records (SEQTERMS)
};

bool zplainok(ZProcContext *ctx, ZLevRequest *req, uint8_t type) {
  const ZDesign *d = req->design;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  if ((d->flagsA & ZDES_CODED) || d->ndesignvars || d->hasindexed || (sel && sel->enabled == '1') ||
      req->selector || req->xslot || req->resp1slot || req->resp2slot || !ctx->fit)
    return false;
  for (int k = 0; k < d->neffects; k++)
    if (d->effects[k].ndesvars) return false;
  for (int v = 0; v < d->nclass; v++) {
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r)
      isresp = req->resplevel && req->resplevel[r] == &req->levelidx[v];
    if (isresp && type != ZRESP_ORDINAL) return false;
    // An effect's CLASS variable: its formatted value has a buffer and a width.
    if (!isresp && d->classvars[v].desc && (!req->fmtvalues || !req->fmtvalues[v] || d->classvars[v].fmtwidth <= 0))
      return false;
  }
  return true;
}

// The raw values of a CLASS variable met so far and their levels (procedure thread): an open
// hash table of the raw values (a number's 8 bytes, a character value's stored bytes), which
// doubles when three quarters full, up to ZLEVMEMOMAX values (beyond, a new value is formatted
// each time it is met).
constexpr uint64_t ZLEVMEMOMAX = uint64_t(1) << 16;
struct ZLevMemo {
  uint32_t len;            // raw length
  uint32_t stride;         // bytes of a key (len rounded up to 8)
  uint64_t mask;           // slots - 1
  uint64_t count;
  uint8_t *keys;           // slots x stride
  int32_t *level;          // per slot: the level (-1 none)
  int32_t *aux;            // per slot: the second request's status (the ordinal response's table)
  uint8_t *used;           // per slot: 1 taken
};

uint64_t zlevmemohash(const uint8_t *key, uint32_t len) {
  uint64_t h = len * 0x9E3779B97F4A7C15ull;
  for (uint32_t at = 0; at < len; at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, key + at, len - at < 8 ? len - at : 8);
    h = (h ^ w ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
  }
  return h ^ (h >> 32);
}

bool zlevmemoslots(ZLevMemo &x, uint64_t slots, ZPool *pool) {
  auto *blk =
      static_cast<uint8_t *>(pool->alloc(pool, slots * (uint64_t(x.stride) + 9), ZPOOL_WORKZ));
  if (!blk) return false;
  x.keys = blk;
  x.level = reinterpret_cast<int32_t *>(blk + slots * x.stride);
  x.aux = x.level + slots;
  x.used = blk + slots * (uint64_t(x.stride) + 8);
  x.mask = slots - 1;
  x.count = 0;
  return true;
}

// An empty table of the raw values of variable VD.
bool zlevmemoinit(ZLevMemo &x, const ZVarDesc *vd, ZPool *pool) {
  x.len = vd->type == 2 ? uint32_t(vd->length) : 8;
  x.stride = (x.len + 7) / 8 * 8;
  if (x.stride == 0) x.stride = 8;
  return zlevmemoslots(x, 64, pool);
}

// The slot of KEY in X: its own when found, else the free slot where it would go.
uint64_t zlevmemoslot(const ZLevMemo &x, const uint8_t *key) {
  if (x.len == 8) {   // a number
    uint64_t k;
    std::memcpy(&k, key, 8);
    const uint64_t h = k * 0x9E3779B97F4A7C15ull;
    uint64_t i = (h ^ (h >> 32)) & x.mask;
    for (;; i = (i + 1) & x.mask) {
      if (!x.used[i]) return i;
      uint64_t at;
      std::memcpy(&at, x.keys + i * 8, 8);
      if (at == k) return i;
    }
  }
  uint64_t i = zlevmemohash(key, x.len) & x.mask;
  while (x.used[i] && std::memcmp(x.keys + i * x.stride, key, x.len) != 0) i = (i + 1) & x.mask;
  return i;
}

void zlevmemoput(ZLevMemo &x, const uint8_t *key, int32_t level, ZPool *pool, int32_t aux = 0) {
  if (4 * (x.count + 1) > 3 * (x.mask + 1)) {
    if (2 * (x.mask + 1) > 2 * ZLEVMEMOMAX) return;
    ZLevMemo g = x;
    if (!zlevmemoslots(g, 2 * (x.mask + 1), pool)) return;
    for (uint64_t i = 0; i <= x.mask; i++)
      if (x.used[i]) {
        const uint64_t j = zlevmemoslot(g, x.keys + i * x.stride);
        std::memcpy(g.keys + j * g.stride, x.keys + i * x.stride, x.len);
        g.level[j] = x.level[i];
        g.aux[j] = x.aux[i];
        g.used[j] = 1;
        g.count++;
      }
    zpoolfree(pool, x.keys);
    x = g;
  }
  const uint64_t i = zlevmemoslot(x, key);
  std::memcpy(x.keys + i * x.stride, key, x.len);
  x.level[i] = level;
  x.aux[i] = aux;
  x.used[i] = 1;
  x.count++;
}

// The CLASS lookups of the procedure thread: the raw values fetched ('u' numbers, 'b' character
// values, in the order of the variables), and per variable looked up its table.
struct ZPlainLevels {
  double *numraw;
  struct Raw {
    char *p;
    int32_t len;
  } *charraw;
  int32_t *rawat;          // per CLASS variable: its place among the numbers or character values
  ZLevMemo *memo;          // per CLASS variable looked up
};

bool zplainlevinit(ZPlainLevels &L, const ZPlainRow &p, const ZDesign *d, ZPool *pool) {
  const int nc = d->nclass;
  L.numraw = static_cast<double *>(pool->alloc(pool, 8 * uint64_t(nc + 1), ZPOOL_WORKZ));
  L.charraw = static_cast<ZPlainLevels::Raw *>(pool->alloc(pool, sizeof(ZPlainLevels::Raw) * uint64_t(nc + 1), ZPOOL_WORKZ));
  L.rawat = static_cast<int32_t *>(pool->alloc(pool, 4 * uint64_t(nc + 1), ZPOOL_WORKZ));
  L.memo = static_cast<ZLevMemo *>(pool->alloc(pool, sizeof(ZLevMemo) * uint64_t(nc + 1), ZPOOL_WORKZ));
  if (!L.numraw || !L.charraw || !L.rawat || !L.memo) return false;
  int nn = 0, nch = 0;
  for (int v = 0; v < nc; v++) {
    const ZVarDesc *vd = d->classvars[v].desc;
    if (!vd) continue;
    if (vd->type == 2) {
      L.charraw[nch].len = int32_t(vd->length);
      L.charraw[nch].p = static_cast<char *>(pool->alloc(pool, uint64_t(vd->length) + 8, ZPOOL_WORKZ));
      if (!L.charraw[nch].p) return false;
      L.rawat[v] = nch++;
    } else {
      L.rawat[v] = nn++;
    }
  }
  for (int i = 0; i < p.nclassv; i++) {
    const int v = p.classv[i];
    const ZVarDesc *vd = d->classvars[v].desc;
    if (!zlevmemoinit(L.memo[v], vd, pool)) return false;
  }
  return true;
}

// The levels LEV of the current observation's CLASS variables (procedure thread), its raw values
// fetched already; FETCH reads the formatted values of a value met for the first time.
void zplainlevels(ZPlainLevels &L, const ZPlainRow &p, ZLevRequest *req, ZObsFetchFn fetch, int32_t *lev, ZPool *pool) {
  ZDesign *d = req->design;
  bool formatted = false;
  for (int i = 0; i < p.nclassv; i++) {
    const int v = p.classv[i];
    ZClassVar &cv = d->classvars[v];
    ZLevMemo &x = L.memo[v];
    const uint8_t *key = cv.desc->type == 2 ? reinterpret_cast<const uint8_t *>(L.charraw[L.rawat[v]].p)
                                             : reinterpret_cast<const uint8_t *>(&L.numraw[L.rawat[v]]);
    const uint64_t at = zlevmemoslot(x, key);
    if (x.used[at]) {
      lev[v] = x.level[at];
      continue;
    }
    if (!formatted) {
      fetch(req, "c", req->fmtvalues);
      formatted = true;
    }
    lev[v] = zlevelfind(nullptr, &cv, req->fmtvalues[v]);
    zlevmemoput(x, key, lev[v], pool);
  }
}

bool zplainrow(ZPlainRow &p, ZProcContext *ctx, ZLevRequest *req, uint8_t type, ZPool *pool) {
  const ZDesign *d = req->design;
  const int m = d->neffects;
  int nf = 0;
  for (int k = 0; k < m; k++) nf += d->effects[k].ncont;
  p.single = static_cast<int32_t *>(
      pool->alloc(pool, 4 * uint64_t(3 * m + 1 + nf + d->nnum + d->nclass + 1), ZPOOL_WORKZ));
  if (!p.single) return false;
  p.first = p.single + m;
  p.factors = p.first + m + 1;
  p.numused = p.factors + nf;
  p.classeff = p.numused + d->nnum;
  p.classv = p.classeff + m;
  p.allsingle = true;
  for (int k = 0; k < m; k++)
    if (hasclass(d->effects[k])) p.classeff[p.nclasseff++] = k;
  // Every CLASS variable but the response's is looked up (a level not found keeps the
  // observation out, in an effect or not).
  for (int v = 0; v < d->nclass; v++) {
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r)
      isresp = req->resplevel && req->resplevel[r] == &req->levelidx[v];
    if (!isresp && d->classvars[v].desc) p.classv[p.nclassv++] = v;
  }
  if (p.nclassv > 0 || p.nclasseff > 0) p.nlev = d->nclass;
  nf = 0;
  for (int k = 0; k < m; k++) {
    const ZEffect &e = d->effects[k];
    if (e.ncols != 0 && 0 >= e.ncomb && !hasclass(e)) p.effbits |= ZROW_EFFECT | ZROW_X;
    p.first[k] = nf;
    for (int i = 0; i < e.ncont; ++i)
      if (d->numvars[e.cont[i]].desc) p.factors[nf++] = e.cont[i];
    p.single[k] = nf - p.first[k] == 1 ? p.factors[p.first[k]] : -1;
    if (nf - p.first[k] > 1) p.allsingle = false;
  }
  p.first[m] = nf;
  for (int i = 0; i < d->nnum; ++i)
    if (d->numvars[i].desc) p.numused[p.nused++] = i;
  // (The pass installs the dose fetcher for those two types: zpassfetcher.)
  p.dose = type == ZRESP_EVENTS || type == ZRESP_ORDINAL;
  // Without LN or LOG10 the dose fetcher changes no value and its control flag serves no row.
  p.logdose = p.dose && ctx->logscale != 0;
  p.saved = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved);
  p.zerook = (d->flagsB & ZDES_ZEROWEIGHTS) != 0;
  p.stdnum = !(d->flagsA & ZDES_RAWNUM);
  return true;
}

// Fetches the current observation's fields (procedure thread): numeric values X, responses
// RESP, the weight as the frequency FREQ (as zdesignrow does for the data pass).
// With CLASS effects (L not null) the raw CLASS values too.
void zplainfetch(ZProcContext *ctx, const ZPlainRow &p, ZLevRequest *req, double *x, double *resp, double *freq,
                 ZPlainLevels *L) {
  ZObsFetchFn fetch = p.dose ? p.saved : req->fetch;
  if (!fetch) {
    vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch), ztaskmemctx(),
                   zmodhandle);
    fetch = req->ownfetch = req->fetch;
  }
  if (L) fetch(req, "zywfub", x, resp, nullptr, freq, L->numraw, L->charraw);
  else fetch(req, "zywf", x, resp, nullptr, freq);
  if (p.dose && p.logdose) zdoseadjust(ctx, x);
}

bool zanymissing(const double *x, const int32_t *idx, int n) {
  bool any = false;
  for (int i = 0; i < n; i++) any |= zlevmissing(x[idx[i]]);
  return any;
}

// The status bits of a fetched observation and its effects' entries ENT (any thread): the rules
// of the design row.
uint32_t zplainstatus(const ZPlainRow &p, const ZDesign *d, const ZLevRequest *req, double *x, const double *resp,
                      const double *freq, const int32_t *lev, ZDesignRowEntry *ent) {
  uint32_t status = p.effbits;
  // The CLASS variables' levels and the effects' level combinations.
  for (int i = 0; i < p.nclassv; ++i)
    if (lev[p.classv[i]] == -1) status |= ZROW_LEVEL | ZROW_X;
  for (int i = 0; i < p.nclasseff; ++i) {
    const int k = p.classeff[i];
    const ZEffect &e = d->effects[k];
    if (e.ncols == 0) continue;
    ent[k].col = zlevcombfind(&e, reinterpret_cast<const uint32_t *>(lev));
    if (ent[k].col >= e.ncomb) status |= ZROW_EFFECT | ZROW_X;
  }
  const bool missing = zanymissing(x, p.numused, p.nused);
  if (missing || p.stdnum)
    for (int j = 0; j < p.nused; ++j) {
      const int i = p.numused[j];
      const ZContVar &nv = d->numvars[i];
      if (zlevmissing(x[i])) status |= ZROW_NUM | ZROW_X;
      else if (p.stdnum) x[i] = nv.scale > 0 ? (x[i] - nv.mean) / nv.scale : 0.0;
    }
  for (uint32_t r = 0; r < req->nresponses; ++r)
    if (resp[r] != resp[r]) status |= ZROW_Y;
  if (freq && req->freqslot && zlevbadweight(*freq, p.zerook)) status |= ZROW_WEIGHT;
  const int m = d->neffects;
  if (!missing && p.allsingle && !p.stdnum) {
    // No factor is missing and no effect multiplies: each value is its factor's, or 1.
    for (int k = 0; k < m; ++k) ent[k].value = p.single[k] >= 0 ? x[p.single[k]] : 1.0;
    return status;
  }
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
    ent[k].value = v;
  }
  return status;
}

// The effects' values ENT of an observation whose numeric values X are standardised already, as
// zplainstatus gives them (one factor: the factor times 1, the same number).
void zplainvalues(const ZPlainRow &p, const ZDesign *d, const double *x, ZDesignRowEntry *ent) {
  const double miss = zlevmissingvalue();
  if (p.allsingle) {
    for (int k = 0; k < d->neffects; ++k) {
      const double v = p.single[k] >= 0 ? x[p.single[k]] : 1.0;
      ent[k].value = zlevmissing(v) ? miss : v;
    }
    return;
  }
  for (int k = 0; k < d->neffects; ++k) {
    double v = 1.0;
    for (int i = p.first[k]; i < p.first[k + 1]; ++i) {
      const double xv = x[p.factors[i]];
      if (zlevmissing(xv) || zlevmissing(v)) v = miss;
      else v *= xv;
    }
    ent[k].value = zlevmissing(v) ? miss : v;
  }
}

// The fetch of the second request's design row for a response value not met before in a row:
// the formatted value placed from the data set (ZRESPPLACED; the request has no other field).
thread_local const char *zrespplaced = nullptr;
int zrespfetch(ZLevRequest *req, const char *codes, ...) {
  va_list ap;
  va_start(ap, codes);
  for (const char *c = codes; *c; c++) {
    switch (*c) {
    case 'c': {
      char **fv = va_arg(ap, char **);
      if (fv && fv[0]) std::memcpy(fv[0], zrespplaced, size_t(req->design->classvars[0].fmtwidth));
      break;
    }
    case 'b':
    case 'f':
    case 'u':
    case 'w':
    case 'y':
    case 'z': (void)va_arg(ap, void *); break;
    default: break;
    }
  }
  va_end(ap);
  return 1;
}

// The ordinal response's level LI[0] and the second request's status LI[1] of the observation
// at data-set position POS, whose raw values REC holds (procedure thread, no batch running):
// the second request's design row on its formatted value, as it reads the observation; the
// table keeps them.
void zplainresplevel(const ZPlainJob &J, const uint8_t *rec, int64_t pos, int32_t *li,
                     ZPool *pool) {
  if (vxDsListFillAt(J.respfmt, J.respbuf, 0, pos, 1) != 1) {
    vxInternalErrorLog("the host could not place the observations of the data pass");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  ZLevRequest *r2 = J.r2;
  const ZObsFetchFn own = r2->fetch;
  r2->fetch = &zrespfetch;
  zrespplaced = J.respbuf;
  li[1] = int32_t(zdesignrow(r2, nullptr, nullptr, nullptr));
  r2->fetch = own;
  li[0] = int32_t(r2->levelidx[0]);
  zlevmemoput(*J.respmemo, rec + J.respoff, li[0], pool, li[1]);
}

// The levels of a placed batch B's CLASS values from the tables of the raw values met: false at
// the first value not met before, unless RESOLVE (the procedure thread, no thread running):
// then such a value's formatted value is placed and looked up in the level table, as the design
// row finds it, and the table keeps it.
bool zplainrowlevels(const ZPlainJob &J, ZPlainBatch *b, bool resolve, ZPool *pool) {
  const ZPassEnv &E = J.env;
  const int nresp = int(J.req->nresponses);
  ZDesign *d = const_cast<ZDesign *>(J.des);
  for (int32_t r = 0; r < b->nobs; r++) {
    uint8_t *rec = b->rec + int64_t(r) * J.rb;
    auto *li = reinterpret_cast<int32_t *>(rec + 8 * int64_t(J.rd));
    if (J.zerowt) {
      const double zero = 0.0;
      std::memcpy(rec + 8 * int64_t(E.nnum + nresp), &zero, 8);
    }
    li[0] = li[1] = li[2] = 0;
    if (J.resprow) {
      const uint64_t at = zlevmemoslot(*J.respmemo, rec + J.respoff);
      if (J.respmemo->used[at]) {
        li[0] = J.respmemo->level[at];
        li[1] = J.respmemo->aux[at];
      } else {
        if (!resolve) return false;
        zplainresplevel(J, rec, b->hostpos + r, li, pool);
      }
    }
    bool formatted = false;
    for (int i = 0; i < J.p.nclassv; i++) {
      const int v = J.p.classv[i];
      const ZLevMemo &x = J.memo[v];
      const uint8_t *key = rec + J.rawoff[v];
      const uint64_t at = zlevmemoslot(x, key);
      if (x.used[at]) {
        li[3 + E.naggc + v] = x.level[at];
        continue;
      }
      if (!resolve) return false;
      if (!formatted) {
        vxDsListFillAt(J.fmtlist, J.fmtbuf, 0, b->hostpos + r, 1);
        formatted = true;
      }
      li[3 + E.naggc + v] = zlevelfind(nullptr, &d->classvars[v], J.fmtbuf + J.fmtoff[v]);
      zlevmemoput(J.memo[v], key, li[3 + E.naggc + v], pool);
    }
  }
  return true;
}

// Adds batch B's terms to the group's deviation sums T in order, as zpassobs adds them with a
// weight of 1; the group's first used row fixes its shifts.
void zseqaddterms(const ZPlainJob &J, ZPassSums &t, const ZPlainBatch &b) {
  const ZPassEnv &E = J.env;
  const double w = 1.0;
  const int nec = J.nec;
  const bool ysums = E.type <= ZRESP_INTERVAL;
  if (b.nterms > 0 && t.first) {
    const auto *v = reinterpret_cast<const double *>(b.rec);
    const auto *ival = reinterpret_cast<const int32_t *>(v + 1 + nec);
    t.first = 0;
    if (!E.noint) {
      t.yshift = ysums ? v[0] : 0;
      t.offshift = 0;
      if (E.mode == 1)
        for (int j = 0; j < nec; j++) t.colref[E.efffirst[J.eceff[j]] + uint32_t(ival[j])] = v[1 + j];
    }
  }
  double *__restrict cdev = t.coldev;
  const double *__restrict cref = t.colref;
  double sy = t.sy, syy = t.syy;
  const double ys = t.yshift;
  for (int64_t r = 0; r < b.nterms; r++) {
    const auto *v = reinterpret_cast<const double *>(b.rec + r * J.rb);
    const auto *ival = reinterpret_cast<const int32_t *>(v + 1 + nec);
    for (int j = 0; j < nec; j++) {
      if (ival[j] < 0) continue;
      const uint32_t c = E.efffirst[J.eceff[j]] + uint32_t(ival[j]);
      if (int(c) < E.ncols) cdev[c] += w * (v[1 + j] - cref[c]);
    }
    if (ysums) {
      sy += w * (v[0] - ys);
      syy += w * (v[0] - ys) * (v[0] - ys);
    }
  }
  t.sy = sy;
  t.syy = syy;
}

// Claims the pages of the records of N observations at REC (before the first write into them)
// when they lie in the full batches' block.
void zplainrecclaim(const ZPlainJob &J, uint8_t *rec, int64_t n) {
  ZFreshPages *f = J.recpages;
  if (f && rec >= f->lo && rec < f->hi) zfreshclaim(f, rec, uint64_t(n) * uint64_t(J.rb));
}

// Runs batch B: its observations' rows and sums.
void zplainrun(ZPlainBatch *b) {
  const ZPlainJob &J = *b->job;
  const ZPassEnv &E = J.env;
  if (b->rowmode) {
    // Reading in a row: the host places the batch's records, then their levels.
    if (!b->filled) {
      // The records' pages: the host writes them on this thread.
      zplainrecclaim(J, b->rec, b->nobs);
      if (reinterpret_cast<vxDsListFillAt_t>(J.fillat)(J.rowlist, b->rec, J.rb, b->hostpos, b->nobs) != b->nobs) {
        b->failed = 1;
        return;
      }
      b->filled = 1;
    }
    if (!b->levelsdone) {
      if (!zplainrowlevels(J, b, false, nullptr)) {
        b->unknown = 1;
        return;
      }
      b->levelsdone = 1;
    }
  }
  const ZFitState *fs = &J.fsc;
  const int N = E.N, nnum = E.nnum, nresp = int(J.req->nresponses);
  const int64_t rowc = zcrowbytes(fs);
  if (b->chunk) zfreshclaim(&b->chunkblock->fresh, b->chunk, uint64_t(b->chunkbytes));
  zpasssumsreset(E, *b->sums);
  b->nterms = 0;
  b->nrows = 0;
  b->hasfirst = 0;
  auto put = [&](const ZRowSlot *row) {
    if (J.seqterms) {
      // This row's observation is the N-th or a later one: the records up to it are read.
      auto *t = reinterpret_cast<double *>(b->rec + b->nterms * J.rb);
      auto *ival = reinterpret_cast<int32_t *>(t + 1 + J.nec);
      t[0] = row[E.m + ZSLOT_RESP].value;
      for (int j = 0; j < J.nec; j++) {
        t[1 + j] = row[J.eceff[j]].value;
        ival[j] = row[J.eceff[j]].ival;
      }
      b->nterms++;
    }
    if (!b->hasfirst) {
      std::memcpy(b->firstrow, row, 16 * size_t(N));
      b->hasfirst = 1;
    }
    if (!b->chunk) {
      std::memcpy(b->slots + b->nrows * N, row, 16 * size_t(N));
      b->nrows++;
      return;
    }
    // Straight into its block (laid out for ZCBLOCK rows; the last one is narrowed below).
    const int at = int(b->nrows % ZCBLOCK);
    zrowsencodeone(fs, row, b->chunk + (b->nrows - at) * rowc, at);
    b->nrows++;
  };
  for (int32_t r = 0; r < b->nobs; r++) {
    double *x = reinterpret_cast<double *>(b->rec + int64_t(r) * J.rb);
    double *resp = x + nnum, *wt = resp + nresp, *aggv = wt + 1;
    auto *li = reinterpret_cast<int32_t *>(b->rec + int64_t(r) * J.rb + 8 * int64_t(J.rd));
    const uint32_t st = zplainstatus(J.p, J.des, J.req, x, resp, E.weighted ? wt : nullptr, li + 3 + E.naggc, b->ent);
    if (J.seqsums) {
      li[J.seqat] = int32_t(st);
      for (int i = 0; i < J.p.nclasseff; i++) li[J.seqat + 1 + i] = b->ent[J.p.classeff[i]].col;
    }
    std::memset(b->row, 0, 16 * size_t(N));
    if (E.weighted) b->row[E.slotweight].value = *wt;
    auto agg = [&](int &level, ZRowSlot *row, ZPassSums &S) {
      return zpassaggrow(E, S, li[0], uint32_t(li[1]), reinterpret_cast<const uint32_t *>(li + 3), aggv, row, level);
    };
    zpassobs(E, *b->sums, b->row, st, resp, x, b->ent, uint8_t(li[2]), agg, put);
  }
  const int tail = int(b->nrows % ZCBLOCK);
  if (b->chunk && tail) zrowsnarrow(fs, b->chunk + (b->nrows - tail) * rowc, tail);
}

// Whether the second request reads the ordinal response alone, so that its level and status are
// a function of the response's formatted value: one CLASS variable, nothing numeric, no indexed
// or design variables, selection, weight, frequency or other slots, records the host can place,
// on the model request's reader.
bool zplainrespok(const ZPlainJob *J, const ZLevRequest *req, const ZLevRequest *r2) {
  const ZPassEnv &E = J->env;
  if (E.type != ZRESP_ORDINAL || E.naggc != 0 || E.naggn != 0 || !r2 || !r2->design ||
      !zlevhostplaces(r2, r2->fetch) || r2->holder->reader != req->holder->reader)
    return false;
  const ZDesign *d2 = r2->design;
  const auto *sel = static_cast<const ZDesignSel *>(d2->selection);
  if (d2->nclass != 1 || d2->nnum != 0 || d2->ndesignvars != 0 || d2->hasindexed ||
      (d2->flagsA & ZDES_CODED) || (sel && sel->enabled == '1') || r2->weights || r2->freqslot ||
      r2->xslot || r2->resp1slot || r2->resp2slot || r2->nresponses != 0 || !r2->levelidx ||
      !r2->fmtvalues || !r2->fmtvalues[0])
    return false;
  for (int k = 0; k < d2->neffects; k++)
    if (d2->effects[k].ncont || d2->effects[k].ndesvars) return false;
  const ZClassVar &cv = d2->classvars[0];
  return cv.desc && cv.fmtwidth > 0;
}

// Whether the pass can read in a row: records the host can place (the model request's own
// field fetch under the dose fetcher of an ordinal response when it changes no value), no
// second request but one of the ordinal response alone. Lays out the record's fields (numeric
// values, responses, the frequency as the weight, then the raw CLASS values after the integers,
// which make the record longer) and the formatted CLASS values.
bool zplainrowlayout(ZPlainJob *J, ZLevRequest *req, ZPool *pool) {
  const ZDesign *d = req->design;
  ZLevRequest *r2 = J->env.ctx->request2;
  // (Events/trials under the dose fetcher stay observation by observation.)
  if (!zlevhostplaces(req, J->p.dose ? J->p.saved : req->fetch) || J->p.logdose ||
      (J->p.dose && J->env.type != ZRESP_ORDINAL) || (J->env.agg && !zplainrespok(J, req, r2)))
    return false;
  const int nc = d->nclass;
  J->rawoff = static_cast<int32_t *>(pool->alloc(pool, 8 * uint64_t(nc + 1), ZPOOL_WORKZ));
  if (!J->rawoff) return false;
  J->fmtoff = J->rawoff + nc + 1;
  int64_t at = 8 * int64_t(J->rd) + 4 * int64_t(J->ri), fat = 0;
  for (int v = 0; v < nc; v++) {
    const ZClassVar &cv = d->classvars[v];
    if (!cv.desc) continue;
    J->rawoff[v] = int32_t(at);
    at += cv.desc->type == 2 ? (int64_t(cv.desc->length) + 7) / 8 * 8 : 8;
  }
  if (J->env.agg) {
    // The response's raw value (the second request's CLASS variable) after the others.
    const ZClassVar &cv = r2->design->classvars[0];
    auto *memo = static_cast<ZLevMemo *>(pool->alloc(pool, sizeof(ZLevMemo), ZPOOL_WORKZ));
    J->respbuf = static_cast<char *>(pool->alloc(pool, uint64_t(cv.fmtwidth) + 8, ZPOOL_WORKZ));
    if (!memo || !J->respbuf || !zlevmemoinit(*memo, cv.desc, pool)) return false;
    J->respoff = int32_t(at);
    at += memo->stride;
    J->respmemo = memo;
    J->r2 = r2;
    J->resprow = true;
  }
  for (int i = 0; i < J->p.nclassv; i++) {
    J->fmtoff[J->p.classv[i]] = int32_t(fat);
    fat += d->classvars[J->p.classv[i]].fmtwidth;
  }
  J->fmtbuf = static_cast<char *>(pool->alloc(pool, uint64_t(fat) + 8, ZPOOL_WORKZ));
  if (!J->fmtbuf) return false;
  // Whole 16-byte pieces (the streamed copy's unit): a batch's records start on a cache line,
  // and fewer bytes a record are fewer fresh pages to fault.
  J->rb = int32_t((at + 15) / 16 * 16);
  return true;
}

// The lists of the record's fields and of the formatted CLASS values (made once a group has
// observations enough for a second batch); false when a field is not a variable of the data set.
bool zplainrowlists(ZPlainJob *J, ZLevRequest *req) {
  const ZDesign *d = req->design;
  const ZPassEnv &E = J->env;
  ZDsReader *ds = req->holder->reader;
  const int nc = d->nclass, nresp = int(req->nresponses);
  ZDsVarList *list = nullptr, *fmt = nullptr, *respfmt = nullptr;
  if (vxDsVarListCreate(ds, int64_t(d->nnum + nresp + nc + 3), &list) != 0 || !list ||
      vxDsVarListCreate(ds, int64_t(nc + 1), &fmt) != 0 || !fmt)
    return false;
  // (The second request's fetch is made by its first design row, in the first batch.)
  if (J->resprow &&
      (J->r2->fetch != J->r2->ownfetch || vxDsVarListCreate(ds, 2, &respfmt) != 0 || !respfmt))
    return false;
  bool all = true;
  auto put = [&](ZDsVarList *l, const ZVarDesc *vd, int64_t at, int64_t len, int32_t kind) {
    int32_t vn = vd ? vd->varnum : -1;
    if (vn == 0) vxDsVarFind(ds, vd->name, vd->namelen, &vn, 0);
    if (vn > 0 && kind == ZVL_FORMATTED) vxVarAccessSet(ds, 70, &vn, 1);
    if (vn <= 0 || vxDsVarListSet(l, vn, at, nullptr, len, kind, 0, 0) != 0) all = false;
  };
  for (int i = 0; i < d->nnum; i++) put(list, d->numvars[i].desc, 8 * int64_t(i), 8, ZVL_RAW);
  for (int r = 0; r < nresp; r++) put(list, req->responses[r].desc, 8 * int64_t(d->nnum + r), 8, ZVL_RAW);
  J->zerowt = !(E.weighted && req->freqslot);
  if (!J->zerowt) put(list, req->freqslot->desc, 8 * int64_t(d->nnum + nresp), 8, ZVL_RAW);
  for (int v = 0; v < nc; v++) {
    const ZClassVar &cv = d->classvars[v];
    if (cv.desc) put(list, cv.desc, J->rawoff[v], cv.desc->type == 2 ? int64_t(cv.desc->length) : 8, ZVL_RAW);
  }
  for (int i = 0; i < J->p.nclassv; i++) {
    const ZClassVar &cv = d->classvars[J->p.classv[i]];
    put(fmt, cv.desc, J->fmtoff[J->p.classv[i]], cv.fmtwidth, ZVL_FORMATTED);
  }
  if (J->resprow) {
    const ZClassVar &cv = J->r2->design->classvars[0];
    put(list, cv.desc, J->respoff, cv.desc->type == 2 ? int64_t(cv.desc->length) : 8, ZVL_RAW);
    put(respfmt, cv.desc, 0, cv.fmtwidth, ZVL_FORMATTED);
  }
  if (!all) return false;
  vxDsVarListCommit(list);
  vxDsVarListCommit(fmt);
  if (respfmt) vxDsVarListCommit(respfmt);
  J->respfmt = respfmt;
  J->rowlist = list;
  J->fmtlist = fmt;
  J->fillat = zsvcentry(vxDsListFillAt_V, vxDsListFillAt_S);
  return true;
}

// A batch whose run a failure on its thread left (a host service it called ran out of memory):
// its done word is posted all the same, the batch marked failed (2), so that the procedure
// thread waiting for it goes on and ends the step (the host raises its code to the failure's).
struct ZBatchLeft {
  ZPlainBatch *b;
  ~ZBatchLeft() {
    if (!b) return;
    b->failed = 2;
    zbatchpost(&b->done);
  }
};

void zplainworker(void *, void *item) {
  if (*static_cast<const int32_t *>(item) == ZCHUNKFAULT) {
    zchunkfault(item);
    return;
  }
  auto *b = static_cast<ZPlainBatch *>(item);
  ZBatchLeft left{b};
  zplainrun(b);
  left.b = nullptr;
  zbatchpost(&b->done);
}

void zplainwait(ZPlainBatch *b) {
  if (!b->queued) return;
  zbatchwait(&b->done);
  b->queued = 0;
}

// Copies BYTES (whole cache lines) from SRC to DST (both on line boundaries) with streaming
// stores, which write whole lines without reading them first; zstreamfence orders them before
// what follows.
void zstreamlines(uint8_t *dst, const uint8_t *src, int32_t bytes) {
#if defined(__x86_64__)
  for (int32_t at = 0; at < bytes; at += 16)
    _mm_stream_si128(reinterpret_cast<__m128i *>(dst + at), _mm_load_si128(reinterpret_cast<const __m128i *>(src + at)));
#else
  std::memcpy(dst, src, size_t(bytes));
#endif
}
void zstreamfence() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// A zero-filled block on a cache line of its own (nothing else shares its first or last line).
void *zpalign(ZPool *pool, uint64_t bytes) {
  auto *raw = static_cast<uint8_t *>(pool->alloc(pool, bytes + 192, ZPOOL_WORKZ));
  if (!raw) return nullptr;
  return raw + 64 + ((64 - reinterpret_cast<uintptr_t>(raw) % 64) % 64);
}

// The state of one batched pass over a group (the procedure thread's; the threads read only the
// job and their batches): the job, the ring of batches in flight, the chunk arena, the puddle,
// and where the reading stands. Its phases: set-up (zplainpassinit), the threads started early
// for a large group (early), the reading observation by observation (readobs) and then in a row
// (readrows), the last batches taken back (drain) and the end (end).
struct ZPlainPass {
  ZProcContext *ctx;
  ZFitState *fs;
  ZLevRequest *req;
  ZDesign *des;
  ZPool *pool;
  ZPassSums *total;  // the group's counts and sums
  ZAggFetch *af;     // the second request's fetch
  ZPlainJob *J;      // what every batch shares
  int m, N, nresp;
  int threads;   // the puddle's threads (0: none, or the puddle could not be had)
  int64_t rowc;  // bytes of a compact row (0: rows to the store)
  int64_t rpo;   // rows an observation
  // The batches: two per thread and two more, or one without threads. The batches come back in
  // order: with two a thread in flight, a thread the machine's load holds up does not hold up
  // the others.
  ZPlainBatch *B;
  int32_t nb;
  int32_t cur, fill;  // the ring place being filled, and its observations so far
  ZChunkArena arena;  // the chunk memory
  ZPuddle pud;
  bool running;       // the puddle's threads run the batches
  bool early;         // ... started before the first batch (see early)
  bool memory;        // rows into compact chunks (else slot rows to the store)
  bool rowsok;        // the host may place the records (reading in a row)
  bool anyrow;        // the group's constant row is set
  int32_t badlayout;  // a batch's first row does not fit the compact layout
  // Fault-ahead (with threads): the pages the batches from the current one on will write, as far
  // as the AHEADOBS observations left in the data set reach (a group ends there at the latest),
  // queued once each before the batch.
  int64_t aheadobs;
  // The procedure thread's row and entries for the sums in order (seqsums).
  ZRowSlot *seqrow;
  ZDesignRowEntry *seqent;
  // An observation's record is made in a buffer of the procedure thread, then streamed into the
  // batch a cache line at a time: the batch's lines were last in a puddle thread's cache, and
  // whole-line streaming stores do not fetch them back.
  uint8_t *xrec;
  ZPlainLevels levels;  // the CLASS lookups
  // The puddle's threads, stopped and joined should the step end while they run (they reach the
  // arena above and the group's pool): last, so that this goes first.
  ZPuddleStop stop;

  void ready(ZPlainBatch &b);
  int32_t nextcap(const ZPlainBatch &b, int32_t cap) const;
  void grow(ZPlainBatch &b, int32_t filled, int32_t want = 0);
  void resolve(ZPlainBatch &b);
  void foldsums(ZPlainBatch &b);
  void foldrows(ZPlainBatch &b);
  void fold(ZPlainBatch &b);
  void drain(int32_t from, int32_t count);
  void ahead(const char *at, ZChunkBlock *k, int32_t at0);
  void place(ZPlainBatch &b, int32_t at0);
  bool startthreads();
  void submit(int32_t at0, bool full);
  void buffers();
  void early_();
  void readone(ZPlainBatch &b);
  bool readobs();
  void readrows();
  void end();
};

// A batch's buffers come with its first observation; its records grow from a few hundred
// observations (a small BY group takes little) to the batch's size.
void ZPlainPass::ready(ZPlainBatch &b) {
  if (b.sums) return;
  b.job = J;
  b.sums = zpasssumsnew(J->env, pool);
  // The batch's own small buffers, on cache lines of their own.
  auto *own = static_cast<uint8_t *>(
      zpalign(pool, sizeof(ZDesignRowEntry) * uint64_t(m + 1) + 32 * uint64_t(N)));
  if (!b.sums || !own) {
    vxNoMemoryReport(int64_t(32 * N));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  b.row = reinterpret_cast<ZRowSlot *>(own);
  b.firstrow = b.row + N;
  b.ent = reinterpret_cast<ZDesignRowEntry *>(b.firstrow + N);
  // With CLASS effects the rows name their columns, as the design row does (-1: none).
  for (int k = 0; k < m && J->p.nlev; k++) b.ent[k].col = des->row[k].col;
}

int32_t ZPlainPass::nextcap(const ZPlainBatch &b, int32_t cap) const {
  return cap == 0 && &b == &B[0] && !early ? 256
         : cap == 0                        ? ZDPBATCH
         : 2 * cap < ZDPBATCH              ? 2 * cap
                                           : ZDPBATCH;
}

// The records of batch B grow (to WANT records, or the next size), keeping the FILLED ones. The
// batches' full-size records share the arena's record block. (WANT is given when the host places
// the records on the batch's thread; else this thread writes them and claims their pages here.)
void ZPlainPass::grow(ZPlainBatch &b, int32_t filled, int32_t want) {
  const int32_t cap = want > 0 ? want : nextcap(b, b.cap);
  void *block = nullptr;
  uint8_t *rec;
  if (cap == ZDPBATCH) {
    if (!arena.rec) {
      zchunkrecords(&arena, uint64_t(J->rb) * ZDPBATCH * uint64_t(nb) + 64);
      J->recpages = &arena.recpages;
    }
    rec = arena.rec + int64_t(&b - B) * J->rb * ZDPBATCH;
    zplainrecclaim(*J, rec, filled);
  } else {
    block = zpassalloc(pool, uint64_t(J->rb) * uint64_t(cap) + 64, ZPOOL_WORK);
    rec = static_cast<uint8_t *>(block) + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
  }
  if (filled) std::memcpy(rec, b.rec, size_t(J->rb) * size_t(filled));
  if (b.recblock) zpoolfree(pool, b.recblock);
  b.rec = rec;
  b.recblock = block;
  b.cap = cap;
}

// A batch stopped at a CLASS value not met before: with every thread idle, this thread finds the
// batch's levels (and keeps the new values), then runs it; the other batches that stopped so go
// back to the threads.
void ZPlainPass::resolve(ZPlainBatch &b) {
  for (int32_t i = 0; i < nb; i++) zplainwait(&B[i]);
  zplainrowlevels(*J, &b, true, pool);
  b.levelsdone = 1;
  b.unknown = 0;
  zplainrun(&b);
  for (int32_t i = 0; i < nb; i++) {
    ZPlainBatch &o = B[i];
    if (&o == &b || !o.unknown || o.nobs == 0) continue;
    o.unknown = 0;
    o.done = 0;
    if (running) {
      o.queued = 1;
      zpudlenq(&pud, &o);
    } else {
      zplainrun(&o);
    }
  }
  if (b.failed || b.unknown) {
    vxInternalErrorLog("the host could not place the observations of the data pass");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

// Batch B's sums into the group's, in order.
void ZPlainPass::foldsums(ZPlainBatch &b) {
  const ZPassEnv &E = J->env;
  if (J->seqterms) {
    // Counts (the weight sums are counts of ones: exact) and extremes from the batch's sums.
    zpasssumsfoldcounts(E, *total, *b.sums);
    zseqaddterms(*J, *total, b);
  } else if (J->seqsums) {
    // The batch's observations, in order, into the group's counts and sums.
    auto none = [](const ZRowSlot *) {};
    for (int32_t r = 0; r < b.nobs; r++) {
      auto *x = reinterpret_cast<double *>(b.rec + int64_t(r) * J->rb);
      double *resp = x + E.nnum, *wt = resp + nresp, *aggv = wt + 1;
      const auto *li =
          reinterpret_cast<const int32_t *>(b.rec + int64_t(r) * J->rb + 8 * int64_t(J->rd));
      zplainvalues(J->p, des, x, seqent);
      for (int i = 0; i < J->p.nclasseff; i++) seqent[J->p.classeff[i]].col = li[J->seqat + 1 + i];
      // (The sums read only what zpassobs writes into the row, and the weight.)
      if (E.weighted) seqrow[E.slotweight].value = *wt;
      auto agg = [&](int &level, ZRowSlot *row, ZPassSums &S) {
        return zpassaggrow(E, S, li[0], uint32_t(li[1]), reinterpret_cast<const uint32_t *>(li + 3),
                           aggv, row, level);
      };
      zpassobs(E, *total, seqrow, uint32_t(li[J->seqat]), resp, x, seqent, uint8_t(li[2]), agg,
               none);
    }
  } else {
    zpasssumsfold(E, *total, *b.sums);
  }
}

// Batch B's rows after the group's: its chunk appended to the group's (its first row checked
// against the group's compact layout), or its slot rows to the store.
void ZPlainPass::foldrows(ZPlainBatch &b) {
  if (b.hasfirst && memory) {
    if (!anyrow) {
      std::memcpy(fs->cconst, b.firstrow, 16 * size_t(N));
      anyrow = true;
    } else {
      badlayout |= zrowsdiffers(fs, J->mask, fs->cconst, b.firstrow);
    }
  }
  if (!b.chunk) {
    for (int64_t r = 0; r < b.nrows; r++) zrowput(fs, b.slots + r * N);
    return;
  }
  if (b.nrows > 0) {
    if (!zrowschunkroom(fs)) {
      vxNoMemoryReport(int64_t(sizeof(void *)));
      vxStepEnd(ZRC_NOMEM, 0);
    }
    fs->chunks[fs->nchunks] = reinterpret_cast<ZRowSlot *>(b.chunk);
    b.chunkblock->nchunks++;
    fs->chunkfirst[fs->nchunks] = fs->nrows;
    fs->nchunks++;
    fs->nrows += b.nrows;
    fs->chunkfirst[fs->nchunks] = fs->nrows;
  }
  b.chunk = nullptr;
}

// Takes batch B back (in order): its sums, its rows.
void ZPlainPass::fold(ZPlainBatch &b) {
  zplainwait(&b);
  if (b.nobs == 0) return;
  if (b.failed) {
    vxInternalErrorLog(b.failed == 2
                           ? "a thread of the data pass failed"
                           : "the host could not place the observations of the data pass");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  if (b.unknown) resolve(b);
  foldsums(b);
  b.nobs = 0;
  foldrows(b);
}

// Takes back the COUNT batches from ring place FROM on, in order.
void ZPlainPass::drain(int32_t from, int32_t count) {
  for (int32_t i = 0; i < count; i++) fold(B[(from + i) % nb]);
}

// The pages of the rows from AT (in block K, or null before the first block) on, and those of the
// records of the batches from ring place AT0 on.
void ZPlainPass::ahead(const char *at, ZChunkBlock *k, int32_t at0) {
  // As far as half the ring's batches reach (about a batch a thread): the faults keep ahead of
  // the threads, and few rows' pages are held before their rows are written (in a large data
  // pass the data set's values of the rows written go back meanwhile).
  const int64_t most = int64_t((nb + 1) / 2) * ZDPBATCH;
  const int64_t obs = aheadobs < most ? aheadobs : most;
  zchunkaheadrows(&arena, at, k, memory && rowc > 0 ? obs * rpo * rowc : 0);
  if (arena.recahead || !J->recpages) return;
  arena.recahead = true;
  int64_t nbat = (aheadobs + ZDPBATCH - 1) / ZDPBATCH;
  if (nbat > nb) nbat = nb;
  for (int64_t i = 0; i < nbat; i++)
    if (!zchunkaheadrecords(&arena, arena.rec + int64_t((at0 + i) % nb) * J->rb * ZDPBATCH,
                            int64_t(J->rb) * ZDPBATCH))
      break;
}

// Where batch B (at ring place AT0) writes its rows: a chunk of the arena; when the arena has no
// room, the rows so far, then the rest, go to the record store.
void ZPlainPass::place(ZPlainBatch &b, int32_t at0) {
  const int64_t rows = int64_t(b.nobs) * rpo;
  if (memory) {
    // (Whole blocks: the last one is written as a full one, then narrowed.)
    b.chunkbytes = (rows + ZCBLOCK - 1) / ZCBLOCK * ZCBLOCK * (rowc ? rowc : 8);
    b.chunk = zchunkcarve(&arena, b.chunkbytes, b.nobs == ZDPBATCH, &b.chunkblock);
    if (b.chunk) return;
    drain((at0 + 1) % nb, nb - 1);
    zchunkwaitahead(&arena);
    if (badlayout) return;
    zrowscompacttostore(fs, &zchunkrelease, &arena);
    // The blocks without a chunk of the group's (their batches' rows all left out).
    zchunkdropall(&arena);
    memory = false;
  }
  if (b.slotcap < rows) {
    if (b.slots) zpoolfree(pool, b.slots);
    b.slots =
        static_cast<ZRowSlot *>(zpassalloc(pool, 16 * uint64_t(N) * uint64_t(rows), ZPOOL_WORK));
    b.slotcap = rows;
  }
}

// Starts the puddle's threads; false (and no threads from then on) when the puddle cannot be had.
bool ZPlainPass::startthreads() {
  if (zpudi(&pud, threads, 0, &zplainworker) == 0) {
    running = true;
    arena.pud = &pud;
    stop.pud = &pud;
    return true;
  }
  zpudlfree(&pud);
  pud = ZPuddle{};
  threads = 0;
  return false;
}

// Hands the batch at ring place AT0 (FULL: of ZDPBATCH observations) to a thread, or runs it.
void ZPlainPass::submit(int32_t at0, bool full) {
  ZPlainBatch &b = B[at0];
  place(b, at0);
  if (!running && threads > 0 && full) startthreads();
  if (running && aheadobs > 0) ahead(b.chunk, b.chunk ? b.chunkblock : nullptr, at0);
  b.done = 0;
  zstreamfence();  // the streamed records before the hand-over
  if (running) {
    b.queued = 1;
    zpudlenq(&pud, &b);
  } else {
    zplainrun(&b);
  }
}

// The pass's own buffers: the ring of batches, the procedure thread's row for the sums in order,
// its record buffer and the CLASS lookups.
void ZPlainPass::buffers() {
  nb = threads > 0 ? 2 * threads + 2 : 1;
  B = static_cast<ZPlainBatch *>(zpalign(pool, sizeof(ZPlainBatch) * uint64_t(nb)));
  if (!B) {
    vxNoMemoryReport(int64_t(sizeof(ZPlainBatch) * uint64_t(nb)));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  memory = fs->direct;
  rpo = J->env.type == ZRESP_EVENTS ? 2 : 1;
  zchunkarenainit(&arena, pool, (ZDPBATCH * rpo * (rowc ? rowc : 8) + 63) / 64 * 64);
  if (J->seqsums) {
    seqrow = static_cast<ZRowSlot *>(zpassalloc(pool, 16 * uint64_t(N) + sizeof(ZDesignRowEntry) * uint64_t(m + 1), ZPOOL_WORKZ));
    seqent = reinterpret_cast<ZDesignRowEntry *>(seqrow + N);
    for (int k = 0; k < m; k++) seqent[k].col = des->row[k].col;
  }
  xrec = static_cast<uint8_t *>(zpalign(pool, uint64_t(J->rb)));
  if (!xrec) {
    vxNoMemoryReport(int64_t(J->rb));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  if (J->p.nlev && !zplainlevinit(levels, J->p, des, pool)) {
    vxNoMemoryReport(int64_t(sizeof(ZLevMemo) * uint64_t(des->nclass + 1)));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  J->memo = levels.memo;
}

// A group that is the whole of a large data set (no BY groups) has the threads start at once:
// while this thread reads the first batch observation by observation, they fault in the pages of
// the records and of the first rows ahead.
void ZPlainPass::early_() {
  if (!rowsok || threads <= 0 || !memory || ctx->nby != 0) return;
  int64_t n = 0;
  if (vxDsAttr(req->holder->reader, 1, &n) != 0 || n < 2 * int64_t(ZDPBATCH) || !startthreads())
    return;
  early = true;
  aheadobs = n;
  zchunkrecords(&arena, uint64_t(J->rb) * ZDPBATCH * uint64_t(nb) + 64);
  J->recpages = &arena.recpages;
  ahead(nullptr, nullptr, 0);
}

// The current observation's record into batch B (at place FILL): its fields, its CLASS levels,
// the dose fetcher's control flag and the second request's level, status and values.
void ZPlainPass::readone(ZPlainBatch &b) {
  const ZPassEnv &E = J->env;
  auto *x = reinterpret_cast<double *>(xrec);
  double *resp = x + E.nnum, *wt = resp + nresp, *aggv = wt + 1;
  auto *li = reinterpret_cast<int32_t *>(xrec + 8 * int64_t(J->rd));
  std::memset(resp, 0, 8 * size_t(nresp + 1));
  zplainfetch(ctx, J->p, req, x, resp, E.weighted ? wt : nullptr, J->p.nlev ? &levels : nullptr);
  if (J->p.nlev)
    zplainlevels(levels, J->p, req, J->p.dose ? J->p.saved : req->fetch, li + 3 + E.naggc, pool);
  li[2] = J->p.logdose ? fs->control : 0;
  if (E.agg) {
    li[1] = int32_t(af->get(resp[E.ro]));
    const ZLevRequest *r2 = af->r2;
    li[0] = E.type == ZRESP_ORDINAL ? int32_t(r2->levelidx[0]) : 0;
    for (int i = 0; i < E.naggc; i++) li[3 + i] = int32_t(r2->levelidx[E.aggc0 + i]);
    for (int i = 0; i < E.naggn; i++) aggv[i] = r2->numvalues ? r2->numvalues[i] : 0.0;
  }
  if (b.cap == ZDPBATCH) zplainrecclaim(*J, b.rec + int64_t(fill) * J->rb, 1);
  zstreamlines(b.rec + int64_t(fill) * J->rb, xrec, J->rb);
}

// Observation by observation until a group has observations enough for a second batch; true
// when the host can then place the records (readrows goes on), false at the group's end.
bool ZPlainPass::readobs() {
  bool rows = false;
  while (req->readnext(req)) {
    fs->nread++;
    ZPlainBatch &b = B[cur];
    if (fill == 0) {
      fold(b);   // the batch this one was before comes back first (in order)
      ready(b);
      // The observations before this one are in the batches' records: the host may let its
      // copy of them go.
      vxDsObsDone(req->holder->reader, -1);
    }
    if (fill == b.cap) grow(b, fill);
    readone(b);
    if (++fill < ZDPBATCH) continue;
    b.nobs = fill;
    b.rowmode = 0;
    submit(cur, true);
    cur = (cur + 1) % nb;
    fill = 0;
    rows = rowsok && zplainrowlists(J, req);
    if (rows) break;
    rowsok = false;
  }
  if (fill > 0) {
    B[cur].nobs = fill;
    B[cur].rowmode = 0;
    submit(cur, false);
    cur = (cur + 1) % nb;
  }
  return rows;
}

// Reading in a row: this thread only moves the reader over each batch's observations; the
// batches are those of the pass observation by observation (ZDPBATCH observations).
void ZPlainPass::readrows() {
  ZDsReader *ds = req->holder->reader;
  const bool counted = req->readnext == req->ownnext && req->owncounts;  // it counts in the reader
  // The data set's observations: those of the group are at most as many.
  int64_t dsobs = 0;
  if (vxDsAttr(ds, 1, &dsobs) != 0) dsobs = 0;
  for (;;) {
    ZPlainBatch &b = B[cur];
    // The ring's batches come back in order: once this one is folded, every observation before
    // its end is in the group's rows, and the host may let its copy of them go.
    const int64_t done = b.rowmode == 1 && b.nobs > 0 ? b.hostpos + b.nobs : 0;
    fold(b);
    if (done > 0) vxDsObsDone(ds, done);
    ready(b);
    int64_t first = 0;
    const int64_t got = vxDsObsSkip(ds, ZDPBATCH, &first);
    if (got <= 0) break;
    if (b.cap < got) {
      int32_t want = b.cap;
      while (want < got) want = nextcap(b, want);
      grow(b, 0, want);
    }
    fs->nread += got;
    if (counted) ds->nread += uint64_t(got);
    b.nobs = int32_t(got);
    b.hostpos = first;
    b.rowmode = 1;
    aheadobs = dsobs > first ? dsobs - first : 0;
    b.filled = b.levelsdone = b.unknown = 0;
    submit(cur, got == ZDPBATCH);
    cur = (cur + 1) % nb;
  }
}

// After the last batch came back: the threads end, the batches' buffers and the arena's blocks
// go back to the pool now rather than with it (their rows are in the chunks or the store: with
// two batches a thread in flight the records alone take megabytes, which the plots and tables
// that follow take again instead of fresh pages).
void ZPlainPass::end() {
  if (running) {
    zpudlwt(&pud);
    zpudlfree(&pud);
    stop.pud = nullptr;
  }
  for (int32_t i = 0; i < nb; i++) {
    if (B[i].recblock) zpoolfree(pool, B[i].recblock);
    if (B[i].slots) zpoolfree(pool, B[i].slots);
  }
  J->recpages = nullptr;
  zchunkarenaend(&arena);
  if (badlayout) {
    vxInternalErrorLog("compact row layout does not hold the rows");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  if (memory) {
    fs->compact = fs->nrows > 0;
    // The blocks the rows lie in, for the rows to go back to the pool before the group's pool
    // goes (zrowsrelease).
    fs->rowsblocks = arena.last;
    fs->rowsfree = &zchunkrowsfree;
  }
}

// The pass's job for a plain design (false when the pool cannot give the compact layout: the
// general pass runs): the fixed columns, the record's layout, the sums in order.
bool zplainpassinit(ZPlainPass &P, const ZPassEnv &env0, const uint8_t *varyvalue,
                    const uint8_t *varyint) {
  ZFitState *fs = P.fs;
  ZDesign *des = P.des;
  ZPool *pool = P.pool;
  ZPlainJob *J = P.J;
  const int m = env0.m;
  // Every effect's column is fixed: those inside the design's columns.
  auto *cols =
      static_cast<ZPassCol *>(zpassalloc(pool, sizeof(ZPassCol) * uint64_t(m + 1), ZPOOL_WORKZ));
  int ncols = 0;
  for (int k = 0; k < m; k++) {
    des->row[k].col = des->effects[k].ncols == 0 ? -1 : 0;
    const uint32_t c = fs->efffirst[k] + uint32_t(des->row[k].col);
    if (des->row[k].col >= 0 && int(c) < env0.ncols) cols[ncols++] = {k, c};
  }
  J->env = env0;
  // With CLASS effects each row names its columns.
  J->env.cols = J->p.nlev ? nullptr : cols;
  J->env.ncolsfixed = J->p.nlev ? 0 : ncols;
  J->des = des;
  J->req = P.req;
  J->rd = env0.nnum + P.nresp + 1 + env0.naggn;
  J->seqsums = J->p.nlev > 0;
  J->seqat = 3 + env0.naggc + J->p.nlev;
  J->ri = J->seqat + (J->seqsums ? 1 + J->p.nclasseff : 0);
  J->seqterms = J->seqsums && !env0.weighted && !env0.agg && !env0.offset && !P.ctx->bridge &&
                env0.type <= ZRESP_INTERVAL;
  if (J->seqterms) {
    J->eceff = static_cast<int32_t *>(zpassalloc(pool, 4 * uint64_t(m + 1), ZPOOL_WORKZ));
    for (int k = 0; k < m; k++)
      if (env0.effcont[k]) J->eceff[J->nec++] = k;
    // A row's terms fit in a record.
    J->seqterms = 12 * int64_t(J->nec) + 8 <= 8 * int64_t(J->rd) + 4 * int64_t(J->ri);
  }
  J->rb = int32_t((8 * J->rd + 4 * J->ri + 63) / 64 * 64);
  J->mask = fs->direct ? zrowslayout(fs, varyvalue, varyint) : nullptr;
  if (fs->direct && !J->mask) return false;
  // With a reader of the host the batches' threads may have it place their records.
  P.rowsok = zplainrowlayout(J, P.req, pool);
  J->fsc = *fs;
  P.rowc = fs->direct ? zcrowbytes(fs) : 0;
  return true;
}

}  // namespace

bool zdatapassplain(const ZPassEnv &env0, ZPassSums &total, ZAggFetch &af, int threads,
                    const uint8_t *varyvalue, const uint8_t *varyint) {
  ZProcContext *ctx = env0.ctx;
  ZLevRequest *req = ctx->request;
  if (!zplainok(ctx, req, env0.type)) return false;
  ZPlainPass P{};
  P.ctx = ctx, P.fs = env0.fs, P.req = req, P.des = req->design, P.pool = env0.fs->pool;
  P.total = &total, P.af = &af, P.threads = threads;
  P.m = env0.m, P.N = env0.N, P.nresp = int(req->nresponses);
  P.J = static_cast<ZPlainJob *>(zpalign(P.pool, sizeof(ZPlainJob)));
  if (!P.J || !zplainrow(P.J->p, ctx, req, env0.type, P.pool)) return false;
  if (!zplainpassinit(P, env0, varyvalue, varyint)) return false;
  P.buffers();
  P.early_();
  if (P.readobs()) P.readrows();
  P.drain(P.cur, P.nb);
  vxDsObsDone(req->holder->reader, -1);  // all of the group is in its rows
  P.end();
  return true;
}
