// The chunk scheduler of the likelihood's pass.
//
// Chunks: the rows are cut into chunks of a fixed number of rows (4096, or fs->llchunk), whatever
// the number of threads. Each chunk is summed by the likelihood's segment routine from zero
// through a work slot into a record of its own (the derivative blocks end at the chunk's end),
// and the records are added to the totals in chunk order. The chunks of rows held in memory are
// claimed one at a time, from a window of records (all the chunks when their records fit in
// 8 MB), by the calling thread and, when THREADS allows more than one thread and there are at
// least 4 chunks, by the threads of the host's puddle, started at the first such pass and kept
// through a fit; other rows are summed one chunk after the other on the calling thread. Either
// way the totals are the same, bit for bit, and a single chunk gives the sums of one running sum
// over the rows.
#include "core/fit/zllchunks.h"
#include "core/fit/zllsegment.h"

#include <cstring>

#include "core/datapass/zrowstore.h"
#include "core/fit/zloglik.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"

namespace {

// Rows per chunk of the likelihood's sums, and the chunks a pass needs to be split over threads.
constexpr int64_t kChunkRows = 4096;
constexpr int64_t kChunksThreaded = 4;

}  // namespace

// A chunk's sums (its terms of the log-likelihood, its derivative sums) and how it ended.
struct ZLLChunk {
  double *acc, *eg, *eH;
  double ll, ll2;
  int status;
  bool specfailed;
};

// What the threads of a pass share: the host's thread puddle (its threads sum chunks beside the
// calling thread), the records of a window of chunks and the next chunk of the window to claim,
// and the pass being summed: its fit state and totals, the rows of a chunk, the window's first
// chunk.
struct ZLLShare {
  ZPuddle pud;
  int threads;             // the puddle's threads (0: none running)
  ZLLChunk *rec;
  int64_t nrec;            // records carved
  int64_t next, nwin;      // the window's next chunk to claim (atomic), its chunks
  int64_t recdoubles;      // doubles of a record's sums (for the work's nacc and ne)
  int64_t nacc;            // the work's coefficient sums
  int nk, ne;              // the work's coefficient columns and extra parameters
  ZPool *pool;             // the pool the slots after the first are carved from
  int slotsmax;            // the slots a pass may use (fs->llslots at the start)
  int slotrecs;            // records in the slots' array (fs->llwork): 1, then slotsmax
  ZFitState *fs;           // the pass's fit state
  ZLLPass *pass;           // ... its totals and sizes
  int64_t C;               // rows a chunk
  int64_t c0;              // the window's first chunk
};

// A record's sums: the coefficient sums, the extra parameters' gradient (and a row of their
// cross terms), their packed Hessian (and one spare). The first record is slot 0's own sums,
// enough for a pass of one chunk; a pass of more carves records for its window (zllrecords).
int zllsharenew(ZFitState *fs, ZPool *pool, int64_t nacc, int nk, int ne) {
  auto *sh =
      static_cast<ZLLShare *>(pool->alloc(pool, sizeof(ZLLShare) + sizeof(ZLLChunk), ZPOOL_WORKZ));
  if (!sh) return 1;
  std::memset(static_cast<void *>(sh), 0, sizeof *sh);
  auto *rec = reinterpret_cast<ZLLChunk *>(sh + 1);
  rec[0] = ZLLChunk{fs->llwork[0].acc, fs->llwork[0].eg, fs->llwork[0].eH, 0, 0, 0, false};
  sh->rec = rec;
  sh->nrec = 1;
  sh->nacc = nacc;
  sh->nk = nk;
  sh->ne = ne;
  sh->pool = pool;
  sh->slotsmax = fs->llslots;
  sh->slotrecs = 1;
  sh->recdoubles = nacc + 2 * int64_t(ne) + 2 + int64_t(ne) * (ne + 1) / 2 + 1;
  fs->llshare = sh;
  return 0;
}

// Records for a window of up to NCHUNKS chunks (at most 8 MB of them, or fs->llwindow, at least
// one per slot), sized for the work's parameters; the records carved so far when the pool has no
// more.
static int64_t zllrecords(ZFitState *fs, int64_t nchunks) {
  ZLLShare *sh = fs->llshare;
  if (fs->llwindow > 0 && fs->llwindow < nchunks) nchunks = fs->llwindow;
  if (sh->nrec >= nchunks) return nchunks;
  const int64_t na = sh->nacc, ne = sh->ne, bytes = 8 * sh->recdoubles;
  int64_t want = (int64_t(8) << 20) / bytes;
  if (want < fs->llslots) want = fs->llslots;
  if (want > nchunks) want = nchunks;
  if (want <= sh->nrec) return sh->nrec;
  auto *rec = static_cast<ZLLChunk *>(fs->pool->alloc(fs->pool, sizeof(ZLLChunk) * uint64_t(want), ZPOOL_WORKZ));
  auto *sums = static_cast<double *>(fs->pool->alloc(fs->pool, uint64_t(bytes) * uint64_t(want), ZPOOL_WORKZ));
  if (!rec || !sums) return sh->nrec;
  for (int64_t i = 0; i < want; i++) {
    double *a = sums + i * sh->recdoubles;
    rec[i] = ZLLChunk{a, a + na, a + na + 2 * ne + 2, 0, 0, 0, false};
  }
  sh->rec = rec;
  sh->nrec = want;
  return want;
}

void zloglikrelease(ZFitState *fs) {
  ZLLShare *sh = fs->llshare;
  if (!sh || sh->threads == 0) return;
  zpudlfree(&sh->pud);
  sh->threads = 0;
}

// Slot W starts the chunk of rows [R0, R1) of FS's pass PASS: a copy of the fit state pointing at
// the slot's own sums and scratch, its sums from zero.
static void zllbegin(const ZFitState *fs, const ZLLPass *pass, ZLLWork &w, int64_t r0, int64_t r1) {
  const int nk = pass->nk, ne = pass->ne;
  w.fs = *fs;
  w.fs.acc = w.acc, w.fs.xdense = w.xdense, w.fs.yrow = w.yrow, w.fs.coltouched = w.coltouched;
  w.fs.eg = w.eg, w.fs.eH = w.eH, w.fs.segv = w.segv, w.fs.segi = w.segi;
  w.fs.segcol = w.segcol, w.fs.segcls = w.segcls, w.fs.segrow = w.segrow, w.fs.segused = w.segused;
  w.seg->P = pass->P;
  w.r0 = r0, w.r1 = r1, w.ll = 0, w.ll2 = 0, w.nb = 0, w.status = 0;
  w.wantd = pass->wantd, w.specfailed = false;
  if (w.wantd) {
    std::memset(w.acc, 0, sizeof(double) * size_t(pass->nacc));
    std::memset(w.eg, 0, sizeof(double) * size_t(ne));
    std::memset(w.eH, 0, sizeof(double) * size_t(ne) * size_t(ne + 1) / 2);
    std::memset(w.xdense, 0, sizeof(double) * size_t(pass->nxdense));
    std::memset(w.coltouched, 0, size_t(nk));
  }
}

// Adds slot W's finished chunk to PASS's totals; false when the chunk ended the pass (a failing
// derivative kernel ends the step).
static bool zllcombine(ZLLPass *pass, const ZLLWork &w) {
  if (w.status != 0) {
    if (w.status == 2) {
      vxMessageIssue(325, 264);
      vxStepEnd(ZRC_DATA, 0);
    }
    return false;
  }
  pass->ll += w.ll;
  pass->ll2 += w.ll2;
  if (w.specfailed) {
    pass->wantd = false;
    pass->specfailed = true;
  }
  if (pass->wantd) {
    const int ne = pass->ne;
    const int64_t na = pass->nacc, nh = int64_t(ne) * (ne + 1) / 2;
    double *acc = pass->acc, *eg = pass->eg, *eH = pass->eH;
    for (int64_t i = 0; i < na; i++) acc[i] += w.acc[i];
    for (int q = 0; q < ne; q++) eg[q] += w.eg[q];
    for (int64_t i = 0; i < nh; i++) eH[i] += w.eH[i];
  }
  return true;
}

// Slot W sums its chunk of compact rows held in memory: the blocks as they lie, cut at the
// chunk's ends.
int32_t zllchunkof(const ZFitState *fs, int64_t row) {
  int32_t lo = 0, hi = fs->nchunks - 1;
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) / 2;
    if (fs->chunkfirst[mid] <= row)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

static void zllrunchunk(const ZFitState *fs, ZLLWork &w) {
  const int N = fs->nslots;
  const int64_t r1 = w.r1;
  int64_t r = w.r0;
  int32_t lo = zllchunkof(fs, r);
  while (r < r1) {
    while (r >= fs->chunkfirst[lo + 1]) lo++;
    const int64_t at = r - fs->chunkfirst[lo], j = at / ZCBLOCK;
    const int bn = zcblockrows(fs, lo, j), from = int(at - j * ZCBLOCK);
    const int n = int(r1 - r < bn - from ? r1 - r : bn - from);
    const char *blk = zcblock(fs, lo, j);
    for (int k = 0; k < N; k++) {
      w.segv[k] = fs->cvcol[k] >= 0 ? zcvalues(fs, blk, bn, fs->cvcol[k]) + from : nullptr;
      w.segi[k] = fs->cicol[k] >= 0 ? zcints(fs, blk, bn, fs->cicol[k]) + from : nullptr;
    }
    if (!w.seg->run(n)) {
      if (w.status == 0) w.status = 1;
      return;
    }
    r += n;
  }
  w.seg->finish();
}

// Slot W claims the window's chunks one at a time, each summed into the chunk's own record.
static void zllclaim(ZLLShare *sh, ZLLWork &w) {
  const ZFitState *fs = sh->fs;
  const int64_t C = sh->C;
  for (;;) {
    const int64_t i = __atomic_fetch_add(&sh->next, 1, __ATOMIC_RELAXED);
    if (i >= sh->nwin) return;
    ZLLChunk &rc = sh->rec[i];
    const int64_t c = sh->c0 + i;
    w.acc = rc.acc, w.eg = rc.eg, w.eH = rc.eH;
    zllbegin(fs, sh->pass, w, c * C, (c + 1) * C < fs->nrows ? (c + 1) * C : fs->nrows);
    zllrunchunk(fs, w);
    rc.ll = w.ll, rc.ll2 = w.ll2, rc.status = w.status, rc.specfailed = w.specfailed;
  }
}

// A puddle thread's item: chunks claimed one after another in its slot.
static void zllworker(void *, void *item) {
  auto *w = static_cast<ZLLWork *>(item);
  zllclaim(w->share, *w);
}

// Slots 1 .. T-1 carved where a pass has not carved them yet (their records with the first such
// pass, slot 0's moved among them); the slots there are (T, or fewer when the pool cannot give
// one, which lowers fs->llslots for the passes after).
static int zllslotsready(ZFitState *fs, int T) {
  ZLLShare *sh = fs->llshare;
  if (sh->slotrecs < T) {
    const int n = sh->slotsmax > T ? sh->slotsmax : T;
    auto *slots = static_cast<ZLLWork *>(
        sh->pool->alloc(sh->pool, sizeof(ZLLWork) * uint64_t(n), ZPOOL_WORKZ));
    if (!slots) {
      fs->llslots = 1;
      return 1;
    }
    std::memset(static_cast<void *>(slots), 0, sizeof(ZLLWork) * size_t(n));
    std::memcpy(static_cast<void *>(slots), fs->llwork, sizeof(ZLLWork) * size_t(sh->slotrecs));
    for (int t = 0; t < sh->slotrecs; t++) slots[t].seg->w = &slots[t];
    fs->llwork = slots;
    sh->slotrecs = n;
  }
  for (int t = 1; t < T; t++) {
    if (fs->llwork[t].seg) continue;
    if (!zllslotnew(fs, sh->pool, sh->nk, sh->ne, fs->llwork[t])) {
      fs->llslots = t;
      return t;
    }
  }
  return T;
}

// The chunks of rows held in memory as compact blocks go in windows (all of them when their
// records fit): the calling thread and, when there are enough chunks and THREADS allows, the
// threads of the host's puddle claim the window's chunks one at a time, each summing a chunk into
// the chunk's own record through its slot; the records are then added in chunk order. The puddle
// is started at the first pass that wants it and kept through a fit (fs->llkeep).
static bool zllcompact(ZFitState *fs, ZLLPass *pass, int64_t C, int64_t nchunks) {
  ZLLShare *sh = fs->llshare;
  int T = fs->llslots;
  if (int64_t(T) > nchunks) T = int(nchunks);
  if (T > 1 && nchunks >= kChunksThreaded) T = zllslotsready(fs, T);
  ZLLWork *slots = fs->llwork;
  if (T > 1 && nchunks >= kChunksThreaded && sh->threads != T - 1) {
    zloglikrelease(fs);
    if (zpudi(&sh->pud, T - 1, 0, &zllworker) == 0)
      sh->threads = T - 1;
    else
      zpudlfree(&sh->pud);
  }
  if (T <= 1 || nchunks < kChunksThreaded || sh->threads != T - 1) T = 1;
  const int64_t R = zllrecords(fs, nchunks);
  sh->fs = fs, sh->pass = pass, sh->C = C;
  bool go = true;
  for (sh->c0 = 0; sh->c0 < nchunks && go; sh->c0 += R) {
    sh->nwin = nchunks - sh->c0 < R ? nchunks - sh->c0 : R;
    sh->next = 0;
    for (int t = 1; t < T; t++) {
      slots[t].share = sh;
      zpudlenq(&sh->pud, &slots[t]);
    }
    zllclaim(sh, slots[0]);
    if (T > 1) zpudlwt(&sh->pud);
    for (int64_t i = 0; i < sh->nwin && go; i++) {
      ZLLChunk &rc = sh->rec[i];
      ZLLWork &w = slots[0];
      w.acc = rc.acc, w.eg = rc.eg, w.eH = rc.eH;
      w.ll = rc.ll, w.ll2 = rc.ll2, w.status = rc.status, w.specfailed = rc.specfailed;
      go = zllcombine(pass, w);
    }
  }
  if (!fs->llkeep) zloglikrelease(fs);
  return go;
}

// Slot W's segment columns: the slot rows of a segment moved into columns at TV and TI.
static void zllslotcolumns(ZLLWork &w, int N, double *tv, int32_t *ti) {
  for (int k = 0; k < N; k++) {
    w.segv[k] = tv + int64_t(k) * ZCBLOCK;
    w.segi[k] = ti + int64_t(k) * ZCBLOCK;
  }
}

// Rows as slots (a store's blocks, or rows in memory not compacted) on the calling thread, moved
// into columns a segment at a time; segments end at the chunks' ends.
static bool zllslots(ZFitState *fs, ZLLPass *pass, int64_t C) {
  const int N = fs->nslots;
  ZLLWork &w = fs->llwork[0];
  double *tv = fs->segbuf;
  auto *ti = reinterpret_cast<int32_t *>(tv + int64_t(N) * ZCBLOCK);
  int64_t row = 0, cend = C < fs->nrows ? C : fs->nrows;
  zllbegin(fs, pass, w, 0, cend);
  zllslotcolumns(w, N, tv, ti);
  ZRowSlot *rows = nullptr;
  bool go = true;
  for (int64_t start = 0; go;) {
    const int64_t cnt = zrowsblock(fs, start, &rows);
    if (cnt <= 0) break;
    start += cnt;
    for (int64_t r0 = 0; r0 < cnt && go;) {
      int64_t sn = cnt - r0 < ZCBLOCK ? cnt - r0 : ZCBLOCK;
      if (sn > cend - row) sn = cend - row;
      for (int b = 0; b < sn; b++) {
        const ZRowSlot *rw = rows + (r0 + b) * N;
        for (int k = 0; k < N; k++) {
          tv[int64_t(k) * ZCBLOCK + b] = rw[k].value;
          ti[int64_t(k) * ZCBLOCK + b] = rw[k].ival;
        }
      }
      if (!w.seg->run(int(sn)) && w.status == 0) w.status = 1;
      r0 += sn;
      row += sn;
      if (w.status != 0 || row == cend) {
        if (w.status == 0) w.seg->finish();
        go = zllcombine(pass, w);
        if (go && row < fs->nrows) {
          cend = cend + C < fs->nrows ? cend + C : fs->nrows;
          zllbegin(fs, pass, w, row, cend);
          zllslotcolumns(w, N, tv, ti);
        }
      }
    }
  }
  return go;
}

bool zllchunks(ZFitState *fs, ZLLPass *pass) {
  // Chunks: rows [c C, (c + 1) C). Each chunk's sums start from zero in a work slot; the chunks'
  // sums are added in chunk order (zllcombine), so the result does not depend on how many
  // threads sum the chunks. The first chunk that fails ends the pass as one thread summing the
  // rows in order would.
  const int64_t C = fs->llchunk > 0 ? fs->llchunk : kChunkRows;
  const int64_t nchunks = (fs->nrows + C - 1) / C;
  if (fs->inmemory && fs->compact) return zllcompact(fs, pass, C, nchunks);
  return zllslots(fs, pass, C);
}
