// Compact rows written directly: the data pass's rows held in memory go straight into their
// final, compact place (see ZFitState::compact), with no full-width copy on the way.
//
// The layout is fixed before the first row from what the data pass may write into each slot:
// a slot whose value (or integer) can differ between rows gets a column of the blocks, every
// other one is kept once (the first row's). Rows are staged, up to ZDRBATCH at a time, in slot
// buffers; a full buffer becomes a batch: its rows are turned into compact blocks at the batch's
// place in the current chunk (a batch never crosses a chunk's end, and every batch but the last
// one holds a whole number of blocks, so each batch owns its blocks). Batches go to the host's
// thread puddle once the group has rows enough for threads to pay (the reading thread goes on
// with the next buffer), else the reading thread writes them itself; the blocks are the same
// either way. The constant parts of each batch's first row are compared with the group's first
// row's: a difference would mean a wrong layout and ends the step (internal error) rather than
// lose a value.
//
// Standardisation then works on the blocks' columns, chunk by chunk, on the puddle for
// groups with many chunks.
#include <cstring>

#include "core/datapass/zbatchwait.h"
#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"

namespace {

// Rows of a staged batch (a multiple of ZCBLOCK), and the rows a group holds before its batches
// go to threads.
constexpr int32_t ZDRBATCH = 2048;
constexpr int64_t ZDRTHREADROWS = 16384;
// Chunks standardised on threads from this many on.
constexpr int32_t ZDRSTDCHUNKS = 4;

}  // namespace

void zrowsencode(const ZFitState *fs, const ZRowSlot *rows, int n, char *dst) {
  const int N = fs->nslots;
  const int64_t rowc = zcrowbytes(fs);
  for (int b0 = 0; b0 < n; b0 += ZCBLOCK) {
    const int bn = n - b0 < ZCBLOCK ? n - b0 : ZCBLOCK;
    const ZRowSlot *src = rows + int64_t(b0) * N;
    char *blk = dst + int64_t(b0) * rowc;
    auto *v = reinterpret_cast<double *>(blk);
    auto *iv = reinterpret_cast<int32_t *>(blk + 8 * int64_t(fs->cnv) * bn);
    for (int k = 0; k < N; k++) {
      if (fs->cvcol[k] >= 0) {
        double *__restrict col = v + int64_t(fs->cvcol[k]) * bn;
        for (int b = 0; b < bn; b++) col[b] = src[int64_t(b) * N + k].value;
      }
      if (fs->cicol[k] >= 0) {
        int32_t *__restrict col = iv + int64_t(fs->cicol[k]) * bn;
        for (int b = 0; b < bn; b++) col[b] = src[int64_t(b) * N + k].ival;
      }
    }
  }
}

void zrowsencodeone(const ZFitState *fs, const ZRowSlot *row, char *blk, int i) {
  const int N = fs->nslots;
  auto *v = reinterpret_cast<double *>(blk) + i;
  auto *iv = reinterpret_cast<int32_t *>(blk + 8 * int64_t(fs->cnv) * ZCBLOCK) + i;
  for (int k = 0; k < N; k++) {
    if (fs->cvcol[k] >= 0) v[int64_t(fs->cvcol[k]) * ZCBLOCK] = row[k].value;
    if (fs->cicol[k] >= 0) iv[int64_t(fs->cicol[k]) * ZCBLOCK] = row[k].ival;
  }
}

// Each column moves down to its place in a block of N rows, the first one first: no column's
// new place reaches past the old place of the next one (N < ZCBLOCK).
void zrowsnarrow(const ZFitState *fs, char *blk, int n) {
  if (n >= ZCBLOCK) return;
  auto *v = reinterpret_cast<double *>(blk);
  for (int c = 1; c < fs->cnv; c++) std::memmove(v + int64_t(c) * n, v + int64_t(c) * ZCBLOCK, 8 * size_t(n));
  auto *from = reinterpret_cast<int32_t *>(blk + 8 * int64_t(fs->cnv) * ZCBLOCK);
  auto *to = reinterpret_cast<int32_t *>(blk + 8 * int64_t(fs->cnv) * n);
  for (int c = 0; c < fs->cni; c++) std::memmove(to + int64_t(c) * n, from + int64_t(c) * ZCBLOCK, 4 * size_t(n));
}

int zrowsdiffers(const ZFitState *fs, const uint32_t *mask, const ZRowSlot *ref, const ZRowSlot *row) {
  const auto *a = reinterpret_cast<const uint32_t *>(row), *c = reinterpret_cast<const uint32_t *>(ref);
  uint32_t diff = 0;
  for (int w = 0; w < 4 * fs->nslots; w++) diff |= (a[w] ^ c[w]) & mask[w];
  return diff != 0;
}

struct ZRowsBatch {
  ZRowsPipe *pipe;
  ZRowSlot *rows;          // staged slot rows
  int32_t cap;             // rows it can stage
  char *dst;               // the batch's first compact block
  int32_t n;               // rows staged
  int32_t done;            // written (set by the writer, read with acquire ordering)
  int32_t queued;          // handed to the puddle
  int32_t bad;             // a constant part differed from the first row's
};

struct ZRowsPipe {
  int32_t nbatch;          // staging buffers
  int32_t cur;             // the buffer being filled
  int32_t fill;            // rows staged in it
  int32_t limit;           // rows the current batch takes
  int32_t threads;         // puddle threads allowed (0: the reading thread writes)
  uint8_t running;         // the puddle runs
  uint8_t first;           // no row yet
  int64_t chunkcap;        // rows of the current chunk
  int64_t chunkused;       // rows of the current chunk given to batches
  uint32_t *mask;          // per 32-bit word of a row: the bits kept once
  ZPuddle pud;
  ZRowsBatch *batch;
  ZFitState *fs;
};

namespace {

void *poolget(ZPool *pool, uint64_t bytes) { return pool->alloc(pool, bytes ? bytes : 8, ZPOOL_WORK); }

void zdrwrite(ZRowsBatch *b) {
  const ZFitState *fs = b->pipe->fs;
  b->bad = b->n > 0 && zrowsdiffers(fs, b->pipe->mask, fs->cconst, b->rows);
  zrowsencode(fs, b->rows, b->n, b->dst);
  zbatchpost(&b->done);
}

void zdrworker(void *, void *item) { zdrwrite(static_cast<ZRowsBatch *>(item)); }

// Waits until batch B is written (it may still be on a puddle thread).
void zdrwait(ZRowsBatch *b) {
  if (!b->queued) return;
  zbatchwait(&b->done);
  b->queued = 0;
}

// A new chunk for the rows from fs->nrows on: 64 KB first, then twice the one before, up to the
// whole blocks that fit in 8 MiB (at least 4 MiB: the pool backs such blocks with huge pages,
// a page fault every 2 MiB instead of every 4 KiB); false when the pool cannot give it.
bool zdrchunk(ZFitState *fs, ZRowsPipe *p) {
  if (!zrowschunkroom(fs)) return false;
  const int64_t rowc = zcrowbytes(fs) > 0 ? zcrowbytes(fs) : 1;
  int64_t rows = (int64_t(64) << 10) / rowc;
  int64_t most = (int64_t(8) << 20) / (rowc * ZCBLOCK) * ZCBLOCK;
  if (most * rowc < int64_t(ZBIGBLOCK)) most = int64_t(ZBIGBLOCK) / rowc;
  for (int32_t c = 0; c < fs->nchunks && rows < most; c++) rows *= 2;
  if (rows > most) rows = most;
  rows -= rows % ZCBLOCK;
  if (rows < ZCBLOCK) rows = ZCBLOCK;
  auto *c = static_cast<ZRowSlot *>(poolget(fs->pool, uint64_t(rows) * uint64_t(rowc)));
  if (!c) return false;
  fs->chunks[fs->nchunks] = c;
  fs->chunkfirst[fs->nchunks] = fs->nrows;
  fs->chunkfirst[fs->nchunks + 1] = fs->nrows + rows;
  fs->nchunks++;
  p->chunkcap = rows;
  p->chunkused = 0;
  return true;
}

// Hands the current batch to its writer and moves to the next buffer.
void zdrsubmit(ZFitState *fs, ZRowsPipe *p) {
  ZRowsBatch *b = &p->batch[p->cur];
  b->n = p->fill;
  p->fill = 0;
  p->chunkused += b->n;
  if (!p->running && p->threads > 0 && fs->nrows >= ZDRTHREADROWS) {
    if (zpudi(&p->pud, p->threads, 0, &zdrworker) == 0) {
      p->running = 1;
    } else {
      zpudlfree(&p->pud);
      p->pud = ZPuddle{};
      p->threads = 0;
    }
  }
  b->done = 0;
  if (p->running) {
    b->queued = 1;
    zpudlenq(&p->pud, b);
  } else {
    zdrwrite(b);
  }
  p->cur = (p->cur + 1) % p->nbatch;
}

// Waits for every batch; 1 when one of them found a constant part that differed.
int zdrdrain(ZRowsPipe *p) {
  if (p->running) {
    zpudlwt(&p->pud);
    zpudlfree(&p->pud);
    p->pud = ZPuddle{};
    p->running = 0;
  }
  int bad = 0;
  for (int32_t i = 0; i < p->nbatch; i++) {
    ZRowsBatch &b = p->batch[i];
    b.queued = 0;
    bad |= b.bad;
    b.bad = 0;
  }
  return bad;
}

// The end of the direct rows: the buffers go back to the pool, the rows stay as they are.
void zdrclose(ZFitState *fs) {
  ZRowsPipe *p = fs->pipe;
  if (!p) return;
  const int bad = zdrdrain(p);
  ZPool *pool = fs->pool;
  for (int32_t i = 0; i < p->nbatch; i++)
    if (p->batch[i].rows) zpoolfree(pool, p->batch[i].rows);
  zpoolfree(pool, p->batch);
  zpoolfree(pool, p->mask);
  zpoolfree(pool, p);
  fs->pipe = nullptr;
  if (bad) {
    vxInternalErrorLog("compact row layout does not hold the rows");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

// The pool cannot give the next chunk: the rows written so far go to the record store as slot
// rows, and the pass goes on there.
void zdrtostore(ZFitState *fs) {
  zdrclose(fs);
  zrowscompacttostore(fs);
}

// Centres and scales the compact rows [0, n) of block BLK; the ordinal levels become the kept
// levels with their censoring codes (the constant row's own values serve where a slot is kept
// once). The arithmetic is that of the slot rows' standardisation.
void zdrstdblock(const ZFitState *fs, char *blk, int bn) {
  const int m = fs->neffects;
  const double *centre = fs->colmin, *scale = fs->colmax;
  auto *v = reinterpret_cast<double *>(blk);
  auto *iv = reinterpret_cast<int32_t *>(blk + 8 * int64_t(fs->cnv) * bn);
  for (int k = 0; k < m; k++) {
    if (fs->cvcol[k] < 0) continue;
    double *__restrict col = v + int64_t(fs->cvcol[k]) * bn;
    const uint32_t f = fs->efffirst[k];
    if (fs->cicol[k] < 0) {
      const uint32_t c = f + uint32_t(fs->cconst[k].ival);
      const double ce = centre[c], sc = scale[c];
      if (fs->noint)
        for (int b = 0; b < bn; b++) col[b] = col[b] / sc;
      else
        for (int b = 0; b < bn; b++) col[b] = (col[b] - ce) / sc;
    } else {
      const int32_t *ic = iv + int64_t(fs->cicol[k]) * bn;
      for (int b = 0; b < bn; b++) {
        const uint32_t c = f + uint32_t(ic[b]);
        double x = col[b];
        if (!fs->noint) x -= centre[c];
        col[b] = x / scale[c];
      }
    }
  }
  if (fs->resptype != ZRESP_ORDINAL) return;
  const int kr = m + ZSLOT_RESP, kc = m + ZSLOT_CENS;
  int32_t *resp = fs->cicol[kr] >= 0 ? iv + int64_t(fs->cicol[kr]) * bn : nullptr;
  int32_t *cens = fs->cicol[kc] >= 0 ? iv + int64_t(fs->cicol[kc]) * bn : nullptr;
  for (int b = 0; b < bn; b++) {
    const int32_t l = resp ? resp[b] : fs->cconst[kr].ival;
    const int32_t lv = fs->levelback ? fs->levelback[l] + 1 : l + 1;
    if (resp) resp[b] = lv;
    if (cens) cens[b] = lv == 1 ? ZCENS_RIGHT : lv >= fs->nlevels ? ZCENS_LEFT : ZCENS_INTERVAL;
  }
}

void zdrstdchunk(const ZFitState *fs, int32_t c) {
  const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
  char *base = reinterpret_cast<char *>(fs->chunks[c]);
  for (int64_t j = 0; j * ZCBLOCK < rows; j++)
    zdrstdblock(fs, base + j * ZCBLOCK * zcrowbytes(fs), zcblockrows(fs, c, j));
}

// A puddle item of the standardisation: the chunks C, C + step, C + 2 step, ...
struct ZDrStdItem {
  const ZFitState *fs;
  int32_t first, step;
};

void zdrstdworker(void *, void *item) {
  const auto *it = static_cast<const ZDrStdItem *>(item);
  for (int32_t c = it->first; c < it->fs->nchunks; c += it->step) zdrstdchunk(it->fs, c);
}

}  // namespace

uint32_t *zrowslayout(ZFitState *fs, const uint8_t *varyvalue, const uint8_t *varyint) {
  const int N = fs->nslots;
  ZPool *pool = fs->pool;
  // One block for the constant slots, the decoded block and the columns (the mask, which the
  // pipe gives back at its end, on its own). Only the constant slots start at zero: a decoded
  // row is written whole (zrowsdecode) and the columns below, before either is read.
  auto *cconst = static_cast<ZRowSlot *>(
      pool->alloc(pool, 16 * uint64_t(N) * (ZCBLOCK + 1) + 8 * uint64_t(N), ZPOOL_WORK));
  auto *mask = static_cast<uint32_t *>(pool->alloc(pool, 16 * uint64_t(N), ZPOOL_WORKZ));
  if (!cconst || !mask) return nullptr;
  std::memset(cconst, 0, 16 * size_t(N));
  ZRowSlot *decoded = cconst + N;
  auto *cols = reinterpret_cast<int32_t *>(decoded + int64_t(N) * ZCBLOCK);
  int nv = 0, ni = 0;
  for (int k = 0; k < N; k++) {
    cols[k] = varyvalue[k] ? nv++ : -1;
    cols[N + k] = varyint[k] ? ni++ : -1;
    mask[4 * k] = mask[4 * k + 1] = varyvalue[k] ? 0u : ~0u;
    mask[4 * k + 2] = varyint[k] ? 0u : ~0u;
    mask[4 * k + 3] = ~0u;
  }
  fs->cnv = nv;
  fs->cni = ni;
  fs->cvcol = cols;
  fs->cicol = cols + N;
  fs->cconst = cconst;
  fs->decoded = decoded;
  return mask;
}

void zrowsplan(ZFitState *fs, const uint8_t *varyvalue, const uint8_t *varyint, int threads) {
  if (!fs->direct || fs->pipe || fs->nrows > 0) return;
  ZPool *pool = fs->pool;
  auto *p = static_cast<ZRowsPipe *>(pool->alloc(pool, sizeof(ZRowsPipe), ZPOOL_WORKZ));
  const int32_t nbatch = threads > 0 ? threads + 2 : 1;
  auto *batch = static_cast<ZRowsBatch *>(pool->alloc(pool, sizeof(ZRowsBatch) * uint64_t(nbatch), ZPOOL_WORKZ));
  bool ok = p && batch;
  for (int32_t i = 0; ok && i < nbatch; i++) batch[i].pipe = p;
  uint32_t *mask = ok ? zrowslayout(fs, varyvalue, varyint) : nullptr;
  if (!mask) return;   // the rows go the slot-row way (whatever was given stays in the group's pool)
  p->nbatch = nbatch;
  p->threads = threads;
  p->first = 1;
  p->mask = mask;
  p->batch = batch;
  p->fs = fs;
  fs->pipe = p;
}

void zrowscompacttostore(ZFitState *fs, void (*release)(void *, ZRowSlot *), void *arg) {
  const int64_t n = fs->nrows;
  const int32_t nchunks = fs->nchunks;
  fs->direct = 0;
  fs->compact = 0;
  fs->nchunks = 0;
  fs->nrows = 0;
  for (int32_t c = 0; c < nchunks; c++) {
    const int64_t rows = (c + 1 < nchunks ? fs->chunkfirst[c + 1] : n) - fs->chunkfirst[c];
    const char *base = reinterpret_cast<const char *>(fs->chunks[c]);
    for (int64_t j = 0; j * ZCBLOCK < rows; j++) {
      const int bn = int(rows - j * ZCBLOCK < ZCBLOCK ? rows - j * ZCBLOCK : ZCBLOCK);
      zrowsdecode(fs, base + j * ZCBLOCK * zcrowbytes(fs), bn, 0, bn, fs->decoded);
      for (int r = 0; r < bn; r++) zrowput(fs, fs->decoded + int64_t(r) * fs->nslots);
    }
    if (release) release(arg, fs->chunks[c]);
    else
      zpoolfree(fs->pool, fs->chunks[c]);
  }
}

void zrowsdirectput(ZFitState *fs, const ZRowSlot *row) {
  ZRowsPipe *p = fs->pipe;
  const int N = fs->nslots;
  if (p->first) {
    std::memcpy(fs->cconst, row, 16 * size_t(N));
    p->first = 0;
  }
  ZRowsBatch *b = &p->batch[p->cur];
  if (p->fill == 0) {
    zdrwait(b);
    if ((fs->nchunks == 0 || p->chunkused == p->chunkcap) && !zdrchunk(fs, p)) {
      zdrtostore(fs);
      zrowput(fs, row);
      return;
    }
    const int64_t room = p->chunkcap - p->chunkused;
    p->limit = int32_t(room < ZDRBATCH ? room : ZDRBATCH);
    // The staging buffer grows with the chunks (a small group stages little).
    if (b->cap < p->limit) {
      auto *rows = static_cast<ZRowSlot *>(poolget(fs->pool, 16 * uint64_t(N) * uint64_t(p->limit)));
      if (!rows) {
        zdrtostore(fs);
        zrowput(fs, row);
        return;
      }
      if (b->rows) zpoolfree(fs->pool, b->rows);
      b->rows = rows;
      b->cap = p->limit;
    }
    b->dst = reinterpret_cast<char *>(fs->chunks[fs->nchunks - 1]) + p->chunkused * zcrowbytes(fs);
  }
  std::memcpy(b->rows + int64_t(p->fill) * N, row, 16 * size_t(N));
  p->fill++;
  fs->nrows++;
  if (p->fill == p->limit) zdrsubmit(fs, p);
}

void zrowsdirectstop(ZFitState *fs) {
  ZRowsPipe *p = fs->pipe;
  if (!p || !p->running) return;
  zpudlfree(&p->pud);
  p->pud = ZPuddle{};
  p->running = 0;
}

void zrowsdirectend(ZFitState *fs) {
  ZRowsPipe *p = fs->pipe;
  if (!p) return;
  if (p->fill > 0) zdrsubmit(fs, p);
  zdrclose(fs);
  if (fs->nchunks > 0) fs->chunkfirst[fs->nchunks] = fs->nrows;
  fs->compact = fs->nrows > 0;
}

void zrowsdirectstd(ZFitState *fs, int threads) {
  ZPuddle pud{};
  int T = threads;
  if (T > fs->nchunks) T = fs->nchunks;
  bool threaded = false;
  if (T > 1 && fs->nchunks >= ZDRSTDCHUNKS) {
    threaded = zpudi(&pud, T, 0, &zdrstdworker) == 0;
    if (!threaded) zpudlfree(&pud);
  }
  if (threaded) {
    ZDrStdItem items[64];
    ZPuddleStop stop{&pud};  // (the items are in this frame)
    if (T > 64) T = 64;
    for (int t = 0; t < T; t++) {
      items[t] = {fs, t, T};
      zpudlenq(&pud, &items[t]);
    }
    zpudlwt(&pud);
    zpudlfree(&pud);
    stop.pud = nullptr;
  } else {
    for (int32_t c = 0; c < fs->nchunks; c++) zdrstdchunk(fs, c);
  }
  // The constant row last: the blocks read its levels before they change.
  zrowsstandardrows(fs, fs->cconst, 1);
}
