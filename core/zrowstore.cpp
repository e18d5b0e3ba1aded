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

// The rows of the block buffer not yet appended.
int64_t pending(const ZFitState *fs) { return fs->nrows % fs->rowsperblock; }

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
  ZRecEngineTable t{};
  auto put = [&](int off, const void *p) { std::memcpy(t.bytes + off, &p, 8); };
  const uint32_t n = uint32_t(nkeys), reclen = uint32_t(16 * fs->nslots), flags = 0x80000008u;
  const uint64_t nrecs = uint64_t(fs->nrows);
  void *buffer = fs->pool->alloc(fs->pool, reclen, 0x2006);
  if (!buffer) {
    vxNoMemoryReport(int64_t(reclen));
    vxStepEnd(1016, 0);
  }
  put(ZRE_INPUT, fs->store);
  put(ZRE_POOL, fs->pool);
  put(ZRE_KEYS, keys);
  std::memcpy(t.bytes + ZRE_NKEYS, &n, 4);
  std::memcpy(t.bytes + ZRE_RECLEN, &reclen, 4);
  std::memcpy(t.bytes + ZRE_NRECS, &nrecs, 8);
  put(ZRE_BUFFER, buffer);
  put(ZRE_OUTPUT, out);
  std::memcpy(t.bytes + ZRE_FLAGS, &flags, 4);
  // The host's default operations in routine slots 0, 1, 4, 5 and 6.
  put(ZRET_ROUTINES + 0 * 8, zsvcentry(vxRecordEngineDefault0_V, vxRecordEngineDefault0_S));
  put(ZRET_ROUTINES + 1 * 8, zsvcentry(vxRecordEngineDefault1_V, vxRecordEngineDefault1_S));
  put(ZRET_ROUTINES + 4 * 8, zsvcentry(vxRecordEngineDefault4_V, vxRecordEngineDefault4_S));
  put(ZRET_ROUTINES + 5 * 8, zsvcentry(vxRecordEngineDefault5_V, vxRecordEngineDefault5_S));
  put(ZRET_ROUTINES + 6 * 8, zsvcentry(vxRecordEngineDefault6_V, vxRecordEngineDefault6_S));
  int rc = zrecenginerun(&t);
  if (rc != 0) {
    vxStatusReport(0, uint32_t(rc));
    vxStepEnd(1008, 0);
  }
  vxStoreClose(fs->store, 1);
  fs->store = out;
  fs->pool->free(fs->pool, buffer, -1, 4);
}

}  // namespace

int zrowsbegin(ZFitState *fs) {
  int b = 4096 / (16 * fs->nslots);
  if (b < 1) b = 1;
  if (b & 1) b++;
  fs->rowsperblock = b;
  fs->nrows = 0;
  fs->inmemory = 0;
  fs->rows = nullptr;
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
  std::memcpy(fs->block + pending(fs) * N, row, 16 * size_t(N));
  fs->nrows++;
  if (pending(fs) == 0) append(fs, fs->store, fs->block, fs->rowsperblock, 120);
}

void zrowsend(ZFitState *fs, const ZRowKey *keys, int nkeys) {
  const int N = fs->nslots;
  append(fs, fs->store, fs->block, pending(fs), 120);
  if (nkeys > 0 && fs->nrows > 1) rowsort(fs, keys, nkeys);
  if (fs->nrows == 0) {
    fs->inmemory = 1;
    fs->rows = fs->block;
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
        fs->rows = all;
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
    standardizerows(fs, fs->rows, fs->nrows);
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
