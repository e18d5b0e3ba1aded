// Observation rows read in blocks: the rows held in memory (as slot rows or compact blocks,
// decoded) or a record store's blocks, read back in order.
#include "core/datapass/zrowstore.h"

#include "host/zsvc_data.h"

int64_t zrowsblock(ZFitState *fs, int64_t start, ZRowSlot **rows) {
  if (start >= fs->nrows) return 0;
  if (fs->inmemory) {
    // The chunk holding row START (chunkfirst ascends).
    int32_t lo = 0, hi = fs->nchunks - 1;
    while (lo < hi) {
      const int32_t mid = (lo + hi + 1) / 2;
      if (fs->chunkfirst[mid] <= start) lo = mid;
      else hi = mid - 1;
    }
    if (fs->compact) {
      const int64_t at = start - fs->chunkfirst[lo], j = at / ZCBLOCK;
      const int bn = zcblockrows(fs, lo, j), from = int(at - j * ZCBLOCK);
      zrowsdecode(fs, zcblock(fs, lo, j), bn, from, bn - from, fs->decoded);
      *rows = fs->decoded;
      return bn - from;
    }
    *rows = fs->chunks[lo] + (start - fs->chunkfirst[lo]) * fs->nslots;
    return fs->chunkfirst[lo + 1] - start;
  }
  const int64_t rowbytes = 16 * int64_t(fs->nslots);
  int64_t n = fs->nrows - start;
  if (n > fs->rowsperblock) n = fs->rowsperblock;
  if (start == 0) vxStoreSeek(fs->store, 0.0);
  int st = vxStoreRead(fs->store, fs->block, n * rowbytes);
  if (st != 0) return 0;
  *rows = fs->block;
  return n;
}
