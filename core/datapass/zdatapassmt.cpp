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
// Reading in a row (zdatapassrow.cpp): once a group has observations enough for a second batch,
// the procedure thread only moves the reader over each batch's observations and the batch's
// thread has the host place their records.
//
// A design with CLASS variables has its counts and sums added on the procedure thread, in
// order, observation by observation, as the pass observation by observation (zdatapass) adds
// them, from each record's values, status bits and columns: the same sums to the last bit. When
// those sums are the deviation sums alone (no weight, offset, second request or bridge), the
// batch's thread leaves each used row's terms in the records and the procedure thread only adds
// them (see ZPlainJob::seqterms).
//
// Whether a group's pass is batched, its batches read in a row, its sums added in order or by
// terms, its threads started early, is the group's plan (zpassplan.h), made before the pass; the
// pass reads it, and marks there a choice it has to give up.
//
// The procedure thread's state of the pass is a record (ZPlainPass) whose members are its
// phases; what every batch's thread reads is the job (ZPlainJob). The chunk memory (the blocks the
// batches' chunks are cut from, the full batches' record block, the faulting of their fresh pages
// ahead on the puddle) is the pass's chunk arena (zchunkarena.h).
#include "core/datapass/zdatapassmt.h"

#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/datapass/zfreshpages.h"
#include "core/datapass/zplainpass.h"
#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

void zdoseadjust(ZProcContext *ctx, double *z);

namespace {

bool hasclass(const ZEffect &e) { return e.nallclass > 0 || e.ncrossed > 0 || e.nnested > 0; }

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
    if (!zpassisresp(req, v) && d->classvars[v].desc) p.classv[p.nclassv++] = v;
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

}  // namespace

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
  if (b->rowmode && !zplainrowplace(b)) return;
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

namespace {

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

}  // namespace

void zplainwait(ZPlainBatch *b) {
  if (!b->queued) return;
  zbatchwait(&b->done);
  b->queued = 0;
}

namespace {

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

}  // namespace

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
    zmemfail(int64_t(32 * N));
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
      zmemfail(int64_t(sizeof(void *)));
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
    fs->plan.memory = ZPLAN_STORE;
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
  fs->plan.batches++;
  fs->plan.rowbatches += b.rowmode;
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
    zmemfail(int64_t(sizeof(ZPlainBatch) * uint64_t(nb)));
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
    zmemfail(int64_t(J->rb));
  }
  if (J->p.nlev && !zplainlevinit(levels, J->p, des, pool)) {
    zmemfail(int64_t(sizeof(ZLevMemo) * uint64_t(des->nclass + 1)));
  }
  J->memo = levels.memo;
}

// A group that is the whole of a large data set (no BY groups) has the threads start at once:
// while this thread reads the first batch observation by observation, they fault in the pages of
// the records and of the first rows ahead.
void ZPlainPass::early_() {
  ZPassPlan &plan = fs->plan;
  if (plan.early != ZPLAN_YES) return;
  if (!rowsok) {
    plan.early = ZPLAN_NOTINROW;
    return;
  }
  if (!startthreads()) {
    plan.early = ZPLAN_NOPUDDLE;
    return;
  }
  early = true;
  aheadobs = plan.dsobs;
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
    if (rowsok) zplaninrowgiveup(fs->plan, ZPLAN_NOLISTS);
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

namespace {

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
  // The sums in order, and by terms, as the plan has it (zpassplan: a design with CLASS
  // variables, whose records keep each observation's levels; the terms within the records).
  J->seqsums = fs->plan.inorder == ZPLAN_YES;
  J->seqat = 3 + env0.naggc + J->p.nlev;
  J->ri = J->seqat + (J->seqsums ? 1 + J->p.nclasseff : 0);
  J->seqterms = fs->plan.byterms == ZPLAN_YES;
  if (J->seqterms) {
    J->eceff = static_cast<int32_t *>(zpassalloc(pool, 4 * uint64_t(m + 1), ZPOOL_WORKZ));
    for (int k = 0; k < m; k++)
      if (env0.effcont[k]) J->eceff[J->nec++] = k;
  }
  J->rb = int32_t((8 * J->rd + 4 * J->ri + 63) / 64 * 64);
  J->mask = fs->direct ? zrowslayout(fs, varyvalue, varyint) : nullptr;
  if (fs->direct && !J->mask) return false;
  // Reading in a row: the batches' threads have the host place their records.
  P.rowsok = fs->plan.inrow == ZPLAN_YES && zplainrowlayout(J, P.req, pool);
  if (fs->plan.inrow == ZPLAN_YES && !P.rowsok) zplaninrowgiveup(fs->plan, ZPLAN_NOPOOL);
  J->fsc = *fs;
  P.rowc = fs->direct ? zcrowbytes(fs) : 0;
  return true;
}

}  // namespace

bool zdatapassplain(const ZPassEnv &env0, ZPassSums &total, ZAggFetch &af, int threads,
                    const uint8_t *varyvalue, const uint8_t *varyint) {
  ZProcContext *ctx = env0.ctx;
  ZLevRequest *req = ctx->request;
  ZPassPlan &plan = env0.fs->plan;
  if (plan.batched != ZPLAN_YES) return false;
  ZPlainPass P{};
  P.ctx = ctx, P.fs = env0.fs, P.req = req, P.des = req->design, P.pool = env0.fs->pool;
  P.total = &total, P.af = &af, P.threads = threads;
  P.m = env0.m, P.N = env0.N, P.nresp = int(req->nresponses);
  P.J = static_cast<ZPlainJob *>(zpalign(P.pool, sizeof(ZPlainJob)));
  if (!P.J || !zplainrow(P.J->p, ctx, req, env0.type, P.pool) ||
      !zplainpassinit(P, env0, varyvalue, varyint)) {
    zplanbatchedgiveup(plan, ZPLAN_NOPOOL);
    return false;
  }
  P.buffers();
  P.early_();
  if (P.readobs()) P.readrows();
  P.drain(P.cur, P.nb);
  vxDsObsDone(req->holder->reader, -1);  // all of the group is in its rows
  P.end();
  return true;
}
