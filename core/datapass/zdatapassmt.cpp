// The data pass of a plain design, in batches of observations, on the host's thread puddle.
//
// A plain design has effects without CLASS members, no constructed or indexed design variables,
// no active selection strings, selector, coded mode or extra value slots, and no CLASS variables
// but the ordinal response's (whose level the pass takes from the second request). Its design
// row needs no formatted value: the observation's fields are fetched unformatted and checked by
// the rules of the design row (zdesignrow), which gives the same entries and the same bits but
// for the response level's, which the pass does not look at.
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
// The chunks are cut, in the order the batches are handed out, from large blocks of the pool
// that grow to 8 MiB (blocks of 4 MiB and more lie on huge pages: a page fault every 2 MiB
// instead of every 4 KiB); the room of the rows a batch leaves out (excluded observations) stays
// unused until the group's pool goes.
#include "core/datapass/zdatapassmt.h"

#include <cstring>
#include <sched.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
};

// The job of the pass: what every batch shares.
struct ZPlainJob {
  ZPassEnv env;
  ZPlainRow p;
  const ZDesign *des;
  const ZLevRequest *req;
  int32_t rd, ri;          // doubles and integers of a record
  int32_t rb;              // bytes of a record: the doubles, then the integers, whole cache lines
  const uint32_t *mask;    // the compact layout's constant words (memory), or null (store)
  ZFitState fsc;           // the fit state's layout, a copy that the procedure thread never writes
};

// A block of the pool the batches' chunks are cut from (its first cache line): the block cut
// before it, its bytes, and the group's chunks in it.
struct ZChunkBlock {
  ZChunkBlock *prev;
  int64_t bytes;
  int64_t nchunks;
};

// The blocks of a pass: the newest, and the pool they come from.
struct ZChunkBlocks {
  ZChunkBlock *last;
  ZPool *pool;
};

// Hands back chunk CHUNK of the blocks ARG (ZChunkBlocks) once its rows are moved: a block goes
// back to the pool with its last chunk.
void zchunkrelease(void *arg, ZRowSlot *chunk) {
  auto *bs = static_cast<ZChunkBlocks *>(arg);
  auto *c = reinterpret_cast<uint8_t *>(chunk);
  for (ZChunkBlock **at = &bs->last; *at; at = &(*at)->prev) {
    ZChunkBlock *b = *at;
    auto *lo = reinterpret_cast<uint8_t *>(b);
    if (c < lo || c >= lo + b->bytes) continue;
    if (--b->nchunks == 0) {
      *at = b->prev;
      bs->pool->free(bs->pool, b, -1, 4);
    }
    return;
  }
}

struct alignas(64) ZPlainBatch {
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
  ZRowSlot *stage;         // ZCBLOCK rows on their way into the chunk
  char *chunk;             // compact rows (memory), or null
  ZChunkBlock *chunkblock; // the block the chunk was cut from
  ZRowSlot *slots;         // slot rows (store)
  int32_t cap;             // records the batch can hold
  int64_t slotcap;         // slot rows it can hold
};

bool zplainok(ZProcContext *ctx, ZLevRequest *req, uint8_t type) {
  const ZDesign *d = req->design;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  if ((d->flagsA & 0x10) || d->ndesignvars || d->hasindexed || (sel && sel->enabled == '1') || req->selector ||
      req->xslot || req->resp1slot || req->resp2slot || !ctx->fit)
    return false;
  for (int k = 0; k < d->neffects; k++)
    if (hasclass(d->effects[k]) || d->effects[k].ndesvars) return false;
  for (int v = 0; v < d->nclass; v++) {
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r)
      isresp = req->resplevel && req->resplevel[r] == &req->levelidx[v];
    if (!isresp || type != ZRESP_ORDINAL) return false;
  }
  return true;
}

bool zplainrow(ZPlainRow &p, ZProcContext *ctx, ZLevRequest *req, uint8_t type, ZPool *pool) {
  const ZDesign *d = req->design;
  const int m = d->neffects;
  int nf = 0;
  for (int k = 0; k < m; k++) nf += d->effects[k].ncont;
  p.single = static_cast<int32_t *>(pool->alloc(pool, 4 * uint64_t(2 * m + 1 + nf + d->nnum + 1), ZPOOL_WORKZ));
  if (!p.single) return false;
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
  // Without LN or LOG10 the dose fetcher changes no value and its control flag serves no row.
  p.logdose = p.dose && ctx->logscale != 0;
  p.saved = reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved);
  p.zerook = (d->flagsB & 0x10) != 0;
  p.stdnum = !(d->flagsA & 0x20);
  return true;
}

// Fetches the current observation's fields (procedure thread): numeric values X, responses
// RESP, the weight as the frequency FREQ (as zdesignrow does for the data pass).
void zplainfetch(ZProcContext *ctx, const ZPlainRow &p, ZLevRequest *req, double *x, double *resp, double *freq) {
  if (p.dose) {
    p.saved(req, "zywf", x, resp, nullptr, freq);
    if (p.logdose) zdoseadjust(ctx, x);
    return;
  }
  if (!req->fetch)
    vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch), ztaskmemctx(),
                   zmodhandle);
  req->fetch(req, "zywf", x, resp, nullptr, freq);
}

bool zanymissing(const double *x, const int32_t *idx, int n) {
  bool any = false;
  for (int i = 0; i < n; i++) any |= zlevmissing(x[idx[i]]);
  return any;
}

// The status bits of a fetched observation and its effects' entries ENT (any thread): the rules
// of the design row.
uint32_t zplainstatus(const ZPlainRow &p, const ZDesign *d, const ZLevRequest *req, double *x, const double *resp,
                      const double *freq, ZDesignRowEntry *ent) {
  uint32_t status = p.effbits;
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

// Runs batch B: its observations' rows and sums.
void zplainrun(ZPlainBatch *b) {
  const ZPlainJob &J = *b->job;
  const ZPassEnv &E = J.env;
  const ZFitState *fs = &J.fsc;
  const int N = E.N, nnum = E.nnum, nresp = int(J.req->nresponses);
  const int64_t rowc = zcrowbytes(fs);
  zpasssumsreset(E, *b->sums);
  b->nrows = 0;
  b->hasfirst = 0;
  auto put = [&](const ZRowSlot *row) {
    if (!b->hasfirst) {
      std::memcpy(b->firstrow, row, 16 * size_t(N));
      b->hasfirst = 1;
    }
    if (!b->chunk) {
      std::memcpy(b->slots + b->nrows * N, row, 16 * size_t(N));
      b->nrows++;
      return;
    }
    const int at = int(b->nrows % ZCBLOCK);
    std::memcpy(b->stage + int64_t(at) * N, row, 16 * size_t(N));
    b->nrows++;
    if (at == ZCBLOCK - 1)
      zrowsencode(fs, b->stage, ZCBLOCK, b->chunk + (b->nrows - ZCBLOCK) * rowc);
  };
  for (int32_t r = 0; r < b->nobs; r++) {
    double *x = reinterpret_cast<double *>(b->rec + int64_t(r) * J.rb);
    double *resp = x + nnum, *wt = resp + nresp, *aggv = wt + 1;
    const auto *li = reinterpret_cast<const int32_t *>(b->rec + int64_t(r) * J.rb + 8 * int64_t(J.rd));
    const uint32_t st = zplainstatus(J.p, J.des, J.req, x, resp, E.weighted ? wt : nullptr, b->ent);
    std::memset(b->row, 0, 16 * size_t(N));
    if (E.weighted) b->row[E.slotweight].value = *wt;
    auto agg = [&](int &level, ZRowSlot *row, ZPassSums &S) {
      return zpassaggrow(E, S, li[0], uint32_t(li[1]), reinterpret_cast<const uint32_t *>(li + 3), aggv, row, level);
    };
    zpassobs(E, *b->sums, b->row, st, resp, x, b->ent, uint8_t(li[2]), agg, put);
  }
  const int tail = int(b->nrows % ZCBLOCK);
  if (b->chunk && tail)
    zrowsencode(fs, b->stage, tail, b->chunk + (b->nrows - tail) * rowc);
}

void zplainworker(void *, void *item) {
  auto *b = static_cast<ZPlainBatch *>(item);
  zplainrun(b);
  __atomic_store_n(&b->done, 1, __ATOMIC_RELEASE);
}

void zplainwait(ZPlainBatch *b) {
  if (!b->queued) return;
  for (int spin = 0; !__atomic_load_n(&b->done, __ATOMIC_ACQUIRE); spin++)
    if (spin > 64) sched_yield();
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


}  // namespace

bool zdatapassplain(const ZPassEnv &env0, ZPassSums &total, ZAggFetch &af, int threads, const uint8_t *varyvalue,
                    const uint8_t *varyint) {
  ZProcContext *ctx = env0.ctx;
  ZFitState *fs = env0.fs;
  ZLevRequest *req = ctx->request;
  ZDesign *des = req->design;
  ZPool *pool = fs->pool;
  if (!zplainok(ctx, req, env0.type)) return false;
  auto *J = static_cast<ZPlainJob *>(zpalign(pool, sizeof(ZPlainJob)));
  if (!J || !zplainrow(J->p, ctx, req, env0.type, pool)) return false;
  const int m = env0.m, N = env0.N;
  // Every effect's column is fixed: those inside the design's columns.
  auto *cols = static_cast<ZPassCol *>(zpassalloc(pool, sizeof(ZPassCol) * uint64_t(m + 1), ZPOOL_WORKZ));
  int ncols = 0;
  for (int k = 0; k < m; k++) {
    des->row[k].col = des->effects[k].ncols == 0 ? -1 : 0;
    const uint32_t c = fs->efffirst[k] + uint32_t(des->row[k].col);
    if (des->row[k].col >= 0 && int(c) < env0.ncols) cols[ncols++] = {k, c};
  }
  J->env = env0;
  J->env.cols = cols;
  J->env.ncolsfixed = ncols;
  J->des = des;
  J->req = req;
  const int nresp = int(req->nresponses);
  J->rd = env0.nnum + nresp + 1 + env0.naggn;
  J->ri = 3 + env0.naggc;
  J->rb = int32_t((8 * J->rd + 4 * J->ri + 63) / 64 * 64);
  J->mask = fs->direct ? zrowslayout(fs, varyvalue, varyint) : nullptr;
  if (fs->direct && !J->mask) return false;
  const ZPassEnv &E = J->env;
  J->fsc = *fs;
  const int64_t rowc = fs->direct ? zcrowbytes(fs) : 0;

  // The batches: one per thread and two more, or one without threads.
  const int32_t nb = threads > 0 ? threads + 2 : 1;
  auto *B = static_cast<ZPlainBatch *>(zpalign(pool, sizeof(ZPlainBatch) * uint64_t(nb)));
  if (!B) {
    vxNoMemoryReport(int64_t(sizeof(ZPlainBatch) * uint64_t(nb)));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  // A batch's buffers come with its first observation; its records grow from a few hundred
  // observations (a small BY group takes little) to the batch's size.
  auto ready = [&](ZPlainBatch &b) {
    if (b.sums) return;
    b.job = J;
    b.sums = zpasssumsnew(E, pool);
    // The batch's own small buffers, on cache lines of their own.
    auto *own = static_cast<uint8_t *>(zpalign(pool, sizeof(ZDesignRowEntry) * uint64_t(m + 1) + 32 * uint64_t(N)));
    if (!b.sums || !own) {
      vxNoMemoryReport(int64_t(32 * N));
      vxStepEnd(ZRC_NOMEM, 0);
    }
    b.row = reinterpret_cast<ZRowSlot *>(own);
    b.firstrow = b.row + N;
    b.ent = reinterpret_cast<ZDesignRowEntry *>(b.firstrow + N);
    b.stage = static_cast<ZRowSlot *>(zpassalloc(pool, 16 * uint64_t(N) * ZCBLOCK, ZPOOL_WORK));
  };
  auto grow = [&](ZPlainBatch &b, int32_t filled) {
    const int32_t cap = b.cap == 0 && &b == &B[0] ? 256 : b.cap == 0 ? ZDPBATCH : 2 * b.cap < ZDPBATCH ? 2 * b.cap : ZDPBATCH;
    void *block = zpassalloc(pool, uint64_t(J->rb) * uint64_t(cap) + 64, ZPOOL_WORK);
    auto *rec = static_cast<uint8_t *>(block) + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
    if (filled) std::memcpy(rec, b.rec, size_t(J->rb) * size_t(filled));
    if (b.recblock) pool->free(pool, b.recblock, -1, 4);
    b.rec = rec;
    b.recblock = block;
    b.cap = cap;
  };
  bool memory = fs->direct;   // rows into compact chunks (else slot rows to the store)
  // The blocks the chunks are cut from, and the free room of the newest.
  ZChunkBlocks blocks{nullptr, pool};
  uint8_t *blkat = nullptr, *blkend = nullptr;
  constexpr int64_t ZDPBLOCKMAX = int64_t(8) << 20;
  auto carve = [&](ZPlainBatch &b, int64_t bytes) {
    bytes = (bytes + 63) / 64 * 64;
    if (!blocks.last || blkend - blkat < bytes) {
      // The first block fits the first batch (a small group takes little), then each one is
      // twice the one before, up to ZDPBLOCKMAX.
      int64_t size = blocks.last ? 2 * blocks.last->bytes : 0;
      if (size > ZDPBLOCKMAX) size = ZDPBLOCKMAX;
      if (size < bytes + 128) size = bytes + 128;
      auto *nb = static_cast<uint8_t *>(pool->alloc(pool, uint64_t(size), ZPOOL_WORK));
      if (!nb) return;
      auto *h = reinterpret_cast<ZChunkBlock *>(nb);
      *h = ZChunkBlock{blocks.last, size, 0};
      blocks.last = h;
      blkat = nb + 64 + (64 - reinterpret_cast<uintptr_t>(nb) % 64) % 64;
      blkend = nb + size;
    }
    b.chunk = reinterpret_cast<char *>(blkat);
    b.chunkblock = blocks.last;
    blkat += bytes;
  };
  bool anyrow = false;        // the group's constant row is set
  int32_t badlayout = 0;
  ZPuddle pud{};
  bool running = false;

  // Takes batch B back (in order): its sums, its rows.
  auto fold = [&](ZPlainBatch &b) {
    zplainwait(&b);
    if (b.nobs == 0) return;
    zpasssumsfold(E, total, *b.sums);
    b.nobs = 0;
    if (b.hasfirst && memory) {
      if (!anyrow) {
        std::memcpy(fs->cconst, b.firstrow, 16 * size_t(N));
        anyrow = true;
      } else {
        badlayout |= zrowsdiffers(fs, J->mask, fs->cconst, b.firstrow);
      }
    }
    if (b.chunk) {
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
    } else {
      for (int64_t r = 0; r < b.nrows; r++) zrowput(fs, b.slots + r * N);
    }
  };
  // Takes back the COUNT batches from FROM on, in order.
  auto drain = [&](int32_t from, int32_t count) {
    for (int32_t i = 0; i < count; i++) fold(B[(from + i) % nb]);
  };
  // Where batch B's rows go.
  auto place = [&](ZPlainBatch &b, int32_t cur) {
    const int64_t rows = int64_t(b.nobs) * (E.type == ZRESP_EVENTS ? 2 : 1);
    if (memory) {
      carve(b, rows * (rowc ? rowc : 8));
      if (b.chunk) return;
      // No room for the chunk: the rows so far, then the rest, go to the record store.
      drain((cur + 1) % nb, nb - 1);
      if (badlayout) return;
      zrowscompacttostore(fs, &zchunkrelease, &blocks);
      // The blocks without a chunk of the group's (their batches' rows all left out).
      while (blocks.last) {
        ZChunkBlock *prev = blocks.last->prev;
        pool->free(pool, blocks.last, -1, 4);
        blocks.last = prev;
      }
      memory = false;
    }
    if (b.slotcap < rows) {
      if (b.slots) pool->free(pool, b.slots, -1, 4);
      b.slots = static_cast<ZRowSlot *>(zpassalloc(pool, 16 * uint64_t(N) * uint64_t(rows), ZPOOL_WORK));
      b.slotcap = rows;
    }
  };
  auto submit = [&](int32_t cur, bool full) {
    ZPlainBatch &b = B[cur];
    place(b, cur);
    if (!running && threads > 0 && full) {
      if (zpudi(&pud, threads, 0, &zplainworker) == 0) {
        running = true;
      } else {
        zpudlfree(&pud);
        pud = ZPuddle{};
        threads = 0;
      }
    }
    b.done = 0;
    zstreamfence();   // the streamed records before the hand-over
    if (running) {
      b.queued = 1;
      zpudlenq(&pud, &b);
    } else {
      zplainrun(&b);
    }
  };

  const int ro = E.ro;
  // An observation's record is made in a buffer of the procedure thread, then streamed into the
  // batch a cache line at a time: the batch's lines were last in a puddle thread's cache, and
  // whole-line streaming stores do not fetch them back.
  auto *xrec = static_cast<uint8_t *>(zpalign(pool, uint64_t(J->rb)));
  if (!xrec) {
    vxNoMemoryReport(int64_t(J->rb));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  int32_t cur = 0, fill = 0;
  while (req->readnext(req)) {
    fs->nread++;
    ZPlainBatch &b = B[cur];
    if (fill == 0) {
      fold(b);   // the batch this one was before comes back first (in order)
      ready(b);
    }
    if (fill == b.cap) grow(b, fill);
    auto *x = reinterpret_cast<double *>(xrec);
    double *resp = x + E.nnum, *wt = resp + nresp, *aggv = wt + 1;
    auto *li = reinterpret_cast<int32_t *>(xrec + 8 * int64_t(J->rd));
    std::memset(resp, 0, 8 * size_t(nresp + 1));
    zplainfetch(ctx, J->p, req, x, resp, E.weighted ? wt : nullptr);
    li[2] = J->p.logdose ? fs->control : 0;
    if (E.agg) {
      li[1] = int32_t(af.get(resp[ro]));
      const ZLevRequest *r2 = af.r2;
      li[0] = E.type == ZRESP_ORDINAL ? int32_t(r2->levelidx[0]) : 0;
      for (int i = 0; i < E.naggc; i++) li[3 + i] = int32_t(r2->levelidx[E.aggc0 + i]);
      for (int i = 0; i < E.naggn; i++) aggv[i] = r2->numvalues ? r2->numvalues[i] : 0.0;
    }
    zstreamlines(b.rec + int64_t(fill) * J->rb, xrec, J->rb);
    if (++fill < ZDPBATCH) continue;
    b.nobs = fill;
    submit(cur, true);
    cur = (cur + 1) % nb;
    fill = 0;
  }
  if (fill > 0) {
    B[cur].nobs = fill;
    submit(cur, false);
    cur = (cur + 1) % nb;
  }
  drain(cur, nb);
  if (running) {
    zpudlwt(&pud);
    zpudlfree(&pud);
  }
  if (badlayout) {
    vxInternalErrorLog("compact row layout does not hold the rows");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  if (memory) fs->compact = fs->nrows > 0;
  return true;
}
