// Observation-row storage: block buffer, record store, in-memory copy, standardisation.
#include "core/datapass/zrowstore.h"

#include <cstring>

#include "design/levels/zobs.h"
#include "host/zmem.h"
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

}  // namespace

bool zrowschunkroom(ZFitState *fs) {
  if (fs->nchunks < fs->chunkcap) return true;
  const int32_t cap = fs->chunkcap ? 2 * fs->chunkcap : 32;
  auto *a = static_cast<ZRowSlot **>(fs->pool->alloc(fs->pool, sizeof(ZRowSlot *) * uint64_t(cap), ZPOOL_WORKZ));
  auto *f = static_cast<int64_t *>(fs->pool->alloc(fs->pool, sizeof(int64_t) * uint64_t(cap + 1), ZPOOL_WORKZ));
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

namespace {

// Holds the rows in memory as the one chunk ALL.
void onechunk(ZFitState *fs, ZRowSlot *all) {
  fs->nchunks = 0;
  if (!zrowschunkroom(fs)) {
    zmemfail(int64_t(sizeof(ZRowSlot *)));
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
  if (!zrowschunkroom(fs)) return false;
  int64_t rows = (int64_t(64) << 10) / (16 * fs->nslots);
  if (rows < 1) rows = 1;
  for (int32_t c = 0; c < fs->nchunks && rows < fs->chunkrows; c++) rows *= 2;
  if (rows > fs->chunkrows) rows = fs->chunkrows;
  auto *c = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, 16 * uint64_t(fs->nslots) * uint64_t(rows), ZPOOL_WORKZ));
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
    zpoolfree(fs->pool, fs->chunks[c]);
  }
  fs->nchunks = 0;
  fs->direct = 0;
}

}  // namespace

void zrowsstandardrows(const ZFitState *fs, ZRowSlot *rows, int64_t n) {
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

namespace {

// Sorts the store's rows by KEYS with the host's record engine into a fresh store.
void rowsort(ZFitState *fs, const ZRowKey *keys, int nkeys) {
  void *out = openstore();
  if (!out) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_DATA, 0);
  }
  vxStoreModeSet(out, -2);
  const uint32_t reclen = uint32_t(16 * fs->nslots);
  void *buffer = fs->pool->alloc(fs->pool, reclen, ZPOOL_WORKZ);
  if (!buffer) {
    zmemfail(int64_t(reclen));
  }
  int rc = zrecsort(fs->store, out, fs->pool, keys, uint32_t(nkeys), reclen, uint64_t(fs->nrows), buffer);
  if (rc != 0) {
    vxStatusReport(0, uint32_t(rc));
    vxStepEnd(ZRC_DATA, 0);
  }
  vxStoreClose(fs->store, 1);
  fs->store = out;
  zpoolfree(fs->pool, buffer);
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
  fs->rowsblocks = nullptr;
  fs->rowsfree = nullptr;
  fs->direct = direct;
  fs->chunkrows = int64_t(ZBIGBLOCK) / (16 * fs->nslots);
  if (fs->chunkrows < 1) fs->chunkrows = 1;
  fs->block = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, 16 * uint64_t(fs->nslots) * uint64_t(b + 1), ZPOOL_WORKZ));
  if (!fs->block) {
    zmemfail(int64_t(16 * fs->nslots * (b + 1)));
  }
  if (!fs->store) fs->store = openstore();
  if (!fs->store) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_DATA, 0);
  }
  vxStoreModeSet(fs->store, -2);
  return 0;
}

void zrowput(ZFitState *fs, const ZRowSlot *row) {
  if (fs->pipe) {
    zrowsdirectput(fs, row);
    return;
  }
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

void zrowsrelease(ZFitState *fs) {
  if (!fs->inmemory) return;
  if (fs->rowsfree) {
    fs->rowsfree(fs);
  } else {
    for (int32_t c = 0; c < fs->nchunks; c++) {
      if (fs->chunks[c] == fs->block) fs->block = nullptr;  // the rows held in the block buffer
      zpoolfree(fs->pool, fs->chunks[c]);
    }
  }
  fs->rowsblocks = nullptr;
  fs->rowsfree = nullptr;
  fs->nchunks = 0;
  fs->nrows = 0;
  fs->rows = nullptr;
  fs->inmemory = 0;
  fs->compact = 0;
}

void zrowsend(ZFitState *fs, const ZRowKey *keys, int nkeys, int threads) {
  const int N = fs->nslots;
  zrowsdirectend(fs);
  if (fs->direct) {
    fs->inmemory = 1;
    if (!fs->nchunks) {
      onechunk(fs, fs->block);
    } else {
      fs->chunkfirst[fs->nchunks] = fs->nrows;   // the last chunk ends with the last row
      fs->rows = fs->chunks[0];
    }
    if (nkeys == 0 || fs->nrows < 2 || zrowssort(fs, keys, nkeys, threads)) return;
    // Rows that cannot be sorted where they lie go to the store as slot rows (the chunks stay
    // with the pool until the group's pool goes) and are sorted there.
    fs->inmemory = 0;
    fs->rows = nullptr;
    if (fs->compact) {
      zrowscompacttostore(fs, [](void *, ZRowSlot *) {});
    } else {
      chunkstostore(fs);
    }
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
    auto *all = static_cast<ZRowSlot *>(fs->pool->alloc(fs->pool, uint64_t(bytes), ZPOOL_WORKZ));
    if (all) {
      vxStoreSeek(fs->store, 0.0);
      if (vxStoreRead(fs->store, all, int64_t(bytes)) == 0) {
        zpoolfree(fs->pool, fs->block);
        fs->block = nullptr;
        onechunk(fs, all);
        fs->inmemory = 1;
        vxStoreModeSet(fs->store, -2);   // the store's copy is no longer needed
        return;
      }
      zpoolfree(fs->pool, all);
    }
  }
  fs->inmemory = 0;
  fs->rows = fs->block;
}

void zrowstandardize(ZFitState *fs, int threads) {
  if (fs->inmemory && fs->compact) {
    zrowsdirectstd(fs, threads);
    return;
  }
  if (fs->inmemory) {
    for (int32_t c = 0; c < fs->nchunks; c++)
      zrowsstandardrows(fs, fs->chunks[c], fs->chunkfirst[c + 1] - fs->chunkfirst[c]);
    zrowscompact(fs);
    return;
  }
  // Block by block into a fresh store, which then replaces the old one.
  void *out = openstore();
  if (!out) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_DATA, 0);
  }
  vxStoreModeSet(out, -2);
  const int N = fs->nslots;
  vxStoreSeek(fs->store, 0.0);
  for (int64_t done = 0; done < fs->nrows;) {
    int64_t n = fs->nrows - done;
    if (n > fs->rowsperblock) n = fs->rowsperblock;
    if (vxStoreRead(fs->store, fs->block, n * 16 * int64_t(N)) != 0) {
      vxMessageIssue(325, 6);
      vxStepEnd(ZRC_DATA, 0);
    }
    zrowsstandardrows(fs, fs->block, n);
    append(fs, out, fs->block, n, ZRC_DATA);
    done += n;
  }
  vxStoreClose(fs->store, 1);
  fs->store = out;
}

// Compact rows. A first pass finds the slots whose value or integer differs between rows (bit
// patterns compared, so that decoding gives every row back exactly); each chunk is then
// rewritten in place, block by block through a buffer: block J of a chunk starts at J ZCBLOCK
// compact rows, at most 12 bytes a slot against 16, so it never reaches rows not yet read.
void zrowscompact(ZFitState *fs) {
  const int N = fs->nslots;
  if (!fs->inmemory || fs->compact || fs->nrows == 0 || fs->nchunks == 0) return;
  ZPool *pool = fs->pool;
  // Per 32-bit word of a row, the bits in which some row differs from the first.
  auto *vary = static_cast<uint32_t *>(pool->alloc(pool, 16 * uint64_t(N), ZPOOL_WORKZ));
  auto *flags = static_cast<uint8_t *>(pool->alloc(pool, 2 * uint64_t(N), ZPOOL_WORKZ));
  if (!vary || !flags) return;
  const ZRowSlot *ref = fs->chunks[0];
  const int W = 4 * N;
  const auto *__restrict rw = reinterpret_cast<const uint32_t *>(ref);
  for (int32_t c = 0; c < fs->nchunks; c++) {
    const int64_t n = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
    const auto *__restrict row = reinterpret_cast<const uint32_t *>(fs->chunks[c]);
    for (int64_t r = 0; r < n; r++, row += W)
      for (int w = 0; w < W; w++) vary[w] |= row[w] ^ rw[w];
  }
  for (int k = 0; k < N; k++) {
    if (vary[4 * k + 3]) return;   // the pad is never written: the rows stay as they are
    flags[k] = (vary[4 * k] | vary[4 * k + 1]) != 0;
    flags[N + k] = vary[4 * k + 2] != 0;
  }
  const uint32_t *mask = zrowslayout(fs, flags, flags + N);
  const int64_t rowc = zcrowbytes(fs);
  auto *buf = mask ? static_cast<char *>(pool->alloc(pool, uint64_t(rowc > 0 ? rowc : 8) * ZCBLOCK, ZPOOL_WORKZ)) : nullptr;
  if (!buf) return;
  std::memcpy(fs->cconst, ref, 16 * size_t(N));
  for (int32_t c = 0; c < fs->nchunks; c++) {
    const int64_t n = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
    char *dst = reinterpret_cast<char *>(fs->chunks[c]);
    for (int64_t j = 0; j * ZCBLOCK < n; j++) {
      const int bn = int(n - j * ZCBLOCK < ZCBLOCK ? n - j * ZCBLOCK : ZCBLOCK);
      zrowsencode(fs, fs->chunks[c] + j * ZCBLOCK * N, bn, buf);
      std::memcpy(dst + j * ZCBLOCK * rowc, buf, size_t(rowc) * size_t(bn));
    }
  }
  zpoolfree(pool, buf);
  zpoolfree(pool, vary);
  zpoolfree(pool, flags);
  fs->compact = 1;
}

void zrowsdecode(const ZFitState *fs, const char *blk, int rows, int from, int n, ZRowSlot *out) {
  const int N = fs->nslots;
  for (int r = 0; r < n; r++) std::memcpy(out + int64_t(r) * N, fs->cconst, 16 * size_t(N));
  for (int k = 0; k < N; k++) {
    if (fs->cvcol[k] >= 0) {
      const double *v = zcvalues(fs, blk, rows, fs->cvcol[k]) + from;
      for (int r = 0; r < n; r++) out[int64_t(r) * N + k].value = v[r];
    }
    if (fs->cicol[k] >= 0) {
      const int32_t *iv = zcints(fs, blk, rows, fs->cicol[k]) + from;
      for (int r = 0; r < n; r++) out[int64_t(r) * N + k].ival = iv[r];
    }
  }
}
