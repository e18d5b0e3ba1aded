// Observation-row storage: block buffer, record store, in-memory copy, standardisation.
#include "core/zrowstore.h"

#include <cstring>

#include "design/zobs.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

// The record-store request: 280 bytes, zero but for 0x80000008 at offset 120.
void *openstore() {
  alignas(8) uint8_t req[280] = {0};
  uint32_t flags = 0x80000008u;
  std::memcpy(req + 120, &flags, 4);
  void *store = nullptr;
  if (vxStoreOpen(&store, req) != 0 || !store) return nullptr;
  return store;
}

void append(ZFitState *fs, void *store, const ZRowSlot *rows, int64_t n, int code) {
  if (n <= 0) return;
  if (vxStoreWrite(store, rows, n * 16 * int64_t(fs->nslots)) < 0) {
    vxMessageIssue(325, 6);
    vxStepEnd(code, 0);
  }
}

// Room for one more chunk in the chunk arrays; false when the pool cannot give it.
bool chunkroom(ZFitState *fs) {
  if (fs->nchunks < fs->chunkcap) return true;
  const int32_t cap = fs->chunkcap ? 2 * fs->chunkcap : 32;
  auto *a = static_cast<ZRowSlot **>(fs->pool->alloc(fs->pool, sizeof(ZRowSlot *) * uint64_t(cap), 0x2006));
  auto *f = static_cast<int64_t *>(fs->pool->alloc(fs->pool, sizeof(int64_t) * uint64_t(cap + 1), 0x2006));
  if (!a || !f) return false;
  if (fs->nchunks) {
    std::memcpy(a, fs->chunks, sizeof(ZRowSlot *) * size_t(fs->nchunks));
    std::memcpy(f, fs->chunkfirst, sizeof(int64_t) * size_t(fs->nchunks + 1));
  } else {
    f[0] = 0;
  }
  fs->chunks = a;
  fs->chunkfirst = f;
  fs->chunkcap = cap;
  return true;
}

// Holds the rows in memory as the one chunk ALL.
void onechunk(ZFitState *fs, ZRowSlot *all) {
  fs->nchunks = 0;
  if (!chunkroom(fs)) {
    vxNoMemoryReport(int64_t(sizeof(ZRowSlot *)));
    vxStepEnd(1016, 0);
  }
  fs->chunks[0] = all;
  fs->chunkfirst[0] = 0;
  fs->chunkfirst[1] = fs->nrows;
  fs->nchunks = 1;
  fs->rows = all;
}

// A new chunk for the rows from row fs->nrows on, of 64 KB for the first and twice the size
// of the one before up to about 4 MB; false when the pool cannot give it.
bool newchunk(ZFitState *fs) {
  if (!chunkroom(fs)) return false;
  int64_t rows = (int64_t(64) << 10) / (16 * fs->nslots);
  if (rows < 1) rows = 1;
  for (int32_t c = 0; c < fs->nchunks && rows < fs->chunkrows; c++) rows *= 2;
  if (rows > fs->chunkrows) rows = fs->chunkrows;
  auto *c = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, 16 * uint64_t(fs->nslots) * uint64_t(rows), 0x2006));
  if (!c) return false;
  fs->chunks[fs->nchunks] = c;
  fs->chunkfirst[fs->nchunks] = fs->nrows;
  fs->chunkfirst[fs->nchunks + 1] = fs->nrows + rows;   // the chunk's end while it fills
  fs->nchunks++;
  return true;
}

// The chunks' rows (all full) move to the store; the pass goes on through the block buffer.
void chunkstostore(ZFitState *fs) {
  for (int32_t c = 0; c < fs->nchunks; c++) {
    append(fs, fs->store, fs->chunks[c], fs->chunkfirst[c + 1] - fs->chunkfirst[c], 120);
    fs->pool->free(fs->pool, fs->chunks[c], -1, 4);
  }
  fs->nchunks = 0;
  fs->direct = 0;
}

void standardizerows(ZFitState *fs, ZRowSlot *rows, int64_t n) {
  const int m = fs->neffects, N = fs->nslots;
  const double *centre = fs->colmin, *scale = fs->colmax;
  for (int64_t r = 0; r < n; r++) {
    ZRowSlot *row = rows + r * N;
    if (fs->resptype == ZRESP_ORDINAL) {
      int lv = fs->levelback ? fs->levelback[row[m + ZSLOT_RESP].ival] + 1 : row[m + ZSLOT_RESP].ival + 1;
      row[m + ZSLOT_RESP].ival = lv;
      row[m + ZSLOT_CENS].ival = lv == 1 ? ZCENS_RIGHT : lv >= fs->nlevels ? ZCENS_LEFT : ZCENS_INTERVAL;
    }
    for (int k = 0; k < m; k++) {
      uint32_t c = fs->efffirst[k] + uint32_t(row[k].ival);
      double v = row[k].value;
      if (!fs->noint) v -= centre[c];
      row[k].value = v / scale[c];
    }
  }
}

// Sorts the store's rows by KEYS with the host's record engine into a fresh store.
void rowsort(ZFitState *fs, const ZRowKey *keys, int nkeys) {
  void *out = openstore();
  if (!out) {
    vxMessageIssue(325, 6);
    vxStepEnd(1008, 0);
  }
  vxStoreModeSet(out, -2);
  const uint32_t reclen = uint32_t(16 * fs->nslots);
  void *buffer = fs->pool->alloc(fs->pool, reclen, 0x2006);
  if (!buffer) {
    vxNoMemoryReport(int64_t(reclen));
    vxStepEnd(1016, 0);
  }
  int rc = zrecsort(fs->store, out, fs->pool, keys, uint32_t(nkeys), reclen, uint64_t(fs->nrows), buffer);
  if (rc != 0) {
    vxStatusReport(0, uint32_t(rc));
    vxStepEnd(1008, 0);
  }
  vxStoreClose(fs->store, 1);
  fs->store = out;
  fs->pool->free(fs->pool, buffer, -1, 4);
}

}  // namespace

int zrowsbegin(ZFitState *fs, bool direct) {
  int b = 4096 / (16 * fs->nslots);
  if (b < 1) b = 1;
  if (b & 1) b++;
  fs->rowsperblock = b;
  fs->nrows = 0;
  fs->inmemory = 0;
  fs->rows = nullptr;
  fs->blockfill = 0;
  fs->chunks = nullptr;
  fs->nchunks = fs->chunkcap = 0;
  fs->direct = direct;
  fs->chunkrows = (int64_t(4) << 20) / (16 * fs->nslots);
  if (fs->chunkrows < 1) fs->chunkrows = 1;
  fs->block = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, 16 * uint64_t(fs->nslots) * uint64_t(b + 1), 0x2006));
  if (!fs->block) {
    vxNoMemoryReport(int64_t(16 * fs->nslots * (b + 1)));
    vxStepEnd(1016, 0);
  }
  if (!fs->store) fs->store = openstore();
  if (!fs->store) {
    vxMessageIssue(325, 6);
    vxStepEnd(1008, 0);
  }
  vxStoreModeSet(fs->store, -2);
  return 0;
}

void zrowput(ZFitState *fs, const ZRowSlot *row) {
  const int N = fs->nslots;
  if (fs->direct) {
    if ((fs->nchunks == 0 || fs->nrows == fs->chunkfirst[fs->nchunks]) && !newchunk(fs)) chunkstostore(fs);
    if (fs->direct) {
      const int64_t at = fs->nrows - fs->chunkfirst[fs->nchunks - 1];
      std::memcpy(fs->chunks[fs->nchunks - 1] + at * N, row, 16 * size_t(N));
      fs->nrows++;
      return;
    }
  }
  std::memcpy(fs->block + fs->blockfill * N, row, 16 * size_t(N));
  fs->nrows++;
  if (++fs->blockfill == fs->rowsperblock) {
    append(fs, fs->store, fs->block, fs->rowsperblock, 120);
    fs->blockfill = 0;
  }
}

void zrowsend(ZFitState *fs, const ZRowKey *keys, int nkeys) {
  const int N = fs->nslots;
  if (fs->direct) {
    fs->inmemory = 1;
    if (!fs->nchunks) {
      onechunk(fs, fs->block);
    } else {
      fs->chunkfirst[fs->nchunks] = fs->nrows;   // the last chunk ends with the last row
      fs->rows = fs->chunks[0];
    }
    return;
  }
  append(fs, fs->store, fs->block, fs->blockfill, 120);
  fs->blockfill = 0;
  if (nkeys > 0 && fs->nrows > 1) rowsort(fs, keys, nkeys);
  if (fs->nrows == 0) {
    fs->inmemory = 1;
    onechunk(fs, fs->block);
    return;
  }
  const double bytes = 16.0 * N * double(fs->nrows);
  if (fs->incore && bytes <= 2147483647.0) {
    auto *all = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, uint64_t(bytes), 0x2006));
    if (all) {
      vxStoreSeek(fs->store, 0.0);
      if (vxStoreRead(fs->store, all, int64_t(bytes)) == 0) {
        fs->pool->free(fs->pool, fs->block, -1, 4);
        fs->block = nullptr;
        onechunk(fs, all);
        fs->inmemory = 1;
        vxStoreModeSet(fs->store, -2);   // the store's copy is no longer needed
        return;
      }
      fs->pool->free(fs->pool, all, -1, 4);
    }
  }
  fs->inmemory = 0;
  fs->rows = fs->block;
}

void zrowstandardize(ZFitState *fs) {
  if (fs->inmemory) {
    for (int32_t c = 0; c < fs->nchunks; c++)
      standardizerows(fs, fs->chunks[c], fs->chunkfirst[c + 1] - fs->chunkfirst[c]);
    return;
  }
  // Block by block into a fresh store, which then replaces the old one.
  void *out = openstore();
  if (!out) {
    vxMessageIssue(325, 6);
    vxStepEnd(1008, 0);
  }
  vxStoreModeSet(out, -2);
  const int N = fs->nslots;
  vxStoreSeek(fs->store, 0.0);
  for (int64_t done = 0; done < fs->nrows;) {
    int64_t n = fs->nrows - done;
    if (n > fs->rowsperblock) n = fs->rowsperblock;
    if (vxStoreRead(fs->store, fs->block, n * 16 * int64_t(N)) != 0) {
      vxMessageIssue(325, 6);
      vxStepEnd(1008, 0);
    }
    standardizerows(fs, fs->block, n);
    append(fs, out, fs->block, n, 1008);
    done += n;
  }
  vxStoreClose(fs->store, 1);
  fs->store = out;
}
