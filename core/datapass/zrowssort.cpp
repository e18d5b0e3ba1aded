// Compact rows sorted where they lie: the rows held in memory as compact blocks (the direct
// data pass) put in the order of the record engine's sort by the same keys, without a copy of
// the rows through a record store.
//
// The order is the record engine's: each key becomes a 64-bit word that compares as the key
// does (a double: its bits with the sign bit set, all bits inverted when negative, -0 as +0,
// missing values below every number by their rank; a 32-bit integer: its bits with the sign bit
// flipped; a descending key inverted), and the rows are radix sorted on those words, least
// significant byte first and the last key first, each pass stable: rows with equal keys keep
// their order. A key on a slot that is the same in every row orders nothing and is skipped. The
// order then moves each column of the blocks through one buffer of the rows' values.
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "numeric/zmissing.h"

namespace {

struct ZKeyIndex {
  uint64_t key;
  uint32_t index;
  uint32_t pad;
};

// The word of a double key (ascending).
uint64_t zkeydouble(double x) {
  if (zismissing(x)) {
    const char c = zmisscode(x);
    return uint64_t(c == '.' || c == ZMISS_NA ? 0 : uint8_t(c));
  }
  if (x == 0) x = 0;   // -0 sorts with +0
  uint64_t u;
  std::memcpy(&u, &x, 8);
  return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

// Stable LSD radix sort of A[0..N) by key, 11 bits a pass (B of N for the passes, COUNT the
// counts of every pass's digits); the digits on which every key agrees are skipped. The result is
// in *A (the two arrays swapped as needed).
constexpr int ZRADIXBITS = 11, ZRADIXPASSES = (64 + ZRADIXBITS - 1) / ZRADIXBITS;
constexpr uint32_t ZRADIXMASK = (1u << ZRADIXBITS) - 1;
using ZRadixCounts = uint32_t[ZRADIXPASSES][ZRADIXMASK + 1];
void zkeyradix(ZKeyIndex **a, ZKeyIndex **b, int64_t n, ZRadixCounts &count) {
  std::memset(count, 0, sizeof count);
  const ZKeyIndex *x = *a;
  for (int64_t i = 0; i < n; i++) {
    const uint64_t k = x[i].key;
    for (int d = 0; d < ZRADIXPASSES; d++) count[d][(k >> (ZRADIXBITS * d)) & ZRADIXMASK]++;
  }
  for (int d = 0; d < ZRADIXPASSES; d++) {
    uint32_t *c = count[d];
    const int shift = ZRADIXBITS * d;
    if (c[((*a)[0].key >> shift) & ZRADIXMASK] == uint64_t(n)) continue;
    uint32_t at = 0;
    for (uint32_t v = 0; v <= ZRADIXMASK; v++) {
      const uint32_t k = c[v];
      c[v] = at;
      at += k;
    }
    const ZKeyIndex *src = *a;
    ZKeyIndex *dst = *b;
    for (int64_t i = 0; i < n; i++) dst[c[(src[i].key >> shift) & ZRADIXMASK]++] = src[i];
    ZKeyIndex *t = *a;
    *a = *b;
    *b = t;
  }
}

// OUT[i] = IN[A[i].index] for the N values of type T.
template <class T>
void zgather(const ZKeyIndex *a, int64_t n, const char *in, char *out) {
  const T *src = reinterpret_cast<const T *>(in);
  T *dst = reinterpret_cast<T *>(out);
  for (int64_t i = 0; i < n; i++) dst[i] = src[a[i].index];
}

// Calls F(column, rows, first) for every block of the chunks: the block's value column COL (its
// integer column COL with INTEGER), the block's row count and the index of its first row.
template <class F>
void zeachblock(ZFitState *fs, bool integer, int col, F &&f) {
  for (int32_t c = 0; c < fs->nchunks; c++) {
    const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
    for (int64_t j = 0; j * ZCBLOCK < rows; j++) {
      const int bn = zcblockrows(fs, c, j);
      char *blk = const_cast<char *>(zcblock(fs, c, j));
      void *v = integer ? static_cast<void *>(const_cast<int32_t *>(zcints(fs, blk, bn, col)))
                        : static_cast<void *>(const_cast<double *>(zcvalues(fs, blk, bn, col)));
      f(v, bn, fs->chunkfirst[c] + j * ZCBLOCK);
    }
  }
}

// A column of the blocks into LINE (row order), or back from it.
void zcolumnget(ZFitState *fs, bool integer, int col, char *line) {
  const size_t w = integer ? 4 : 8;
  zeachblock(fs, integer, col, [&](void *v, int bn, int64_t r0) { std::memcpy(line + r0 * w, v, w * size_t(bn)); });
}
void zcolumnput(ZFitState *fs, bool integer, int col, const char *line) {
  const size_t w = integer ? 4 : 8;
  zeachblock(fs, integer, col, [&](void *v, int bn, int64_t r0) { std::memcpy(v, line + r0 * w, w * size_t(bn)); });
}

}  // namespace

bool zrowssort(ZFitState *fs, const ZRowKey *keys, int nkeys) {
  const int64_t n = fs->nrows;
  if (n < 2) return true;
  if (!fs->inmemory || !fs->compact || n > int64_t(UINT32_MAX)) return false;
  // The keys that order something: a double or a 32-bit integer of a column of the blocks.
  for (int k = 0; k < nkeys; k++) {
    const ZRowKey &key = keys[k];
    const bool ok = (key.type == 1 && key.length == 8 && key.offset % 16 == 0) ||
                    (key.type == 3 && key.length == 4 && key.offset % 16 == 8);
    if (!ok || int(key.offset / 16) >= fs->nslots || (key.order != 1 && key.order != 2)) return false;
  }
  ZPool *pool = fs->pool;
  auto *a = static_cast<ZKeyIndex *>(pool->alloc(pool, sizeof(ZKeyIndex) * uint64_t(n), ZPOOL_WORK));
  auto *b = a ? static_cast<ZKeyIndex *>(pool->alloc(pool, sizeof(ZKeyIndex) * uint64_t(n), ZPOOL_WORK)) : nullptr;
  auto *line = b ? static_cast<char *>(pool->alloc(pool, 8 * uint64_t(n), ZPOOL_WORK)) : nullptr;
  auto *count = line ? static_cast<ZRadixCounts *>(pool->alloc(pool, sizeof(ZRadixCounts), ZPOOL_WORK)) : nullptr;
  if (!count) {
    if (line) pool->free(pool, line, -1, 4);
    if (b) pool->free(pool, b, -1, 4);
    if (a) pool->free(pool, a, -1, 4);
    return false;
  }
  ZKeyIndex *x = a, *y = b;   // the records in their current order; the other buffer
  bool first = true;
  for (int k = nkeys - 1; k >= 0; k--) {
    const ZRowKey &key = keys[k];
    const int slot = int(key.offset / 16);
    const bool integer = key.type == 3;
    const int col = integer ? fs->cicol[slot] : fs->cvcol[slot];
    if (col < 0) continue;   // the same in every row
    zcolumnget(fs, integer, col, line);
    const uint64_t flip = key.order == 2 ? ~uint64_t(0) : 0;
    auto word = [&](int64_t r) {
      if (integer) {
        int32_t v;
        std::memcpy(&v, line + 4 * r, 4);
        return (uint64_t(uint32_t(v) ^ 0x80000000u) ^ flip) & 0xFFFFFFFFu;
      }
      double v;
      std::memcpy(&v, line + 8 * r, 8);
      return zkeydouble(v) ^ flip;
    };
    if (first) {
      for (int64_t i = 0; i < n; i++) x[i] = ZKeyIndex{word(i), uint32_t(i), 0};
      first = false;
    } else {
      for (int64_t i = 0; i < n; i++) x[i].key = word(x[i].index);
    }
    zkeyradix(&x, &y, n, *count);
  }
  if (!first) {
    // Each column in the new order: row I of the sorted rows is row X[I].index of the old.
    char *moved = reinterpret_cast<char *>(y);   // free: the sorted order is in X
    for (int pass = 0; pass < 2; pass++) {
      const bool integer = pass == 1;
      for (int col = 0; col < (integer ? fs->cni : fs->cnv); col++) {
        zcolumnget(fs, integer, col, line);
        if (integer) zgather<uint32_t>(x, n, line, moved);
        else zgather<uint64_t>(x, n, line, moved);
        zcolumnput(fs, integer, col, moved);
      }
    }
  }
  pool->free(pool, count, -1, 4);
  pool->free(pool, line, -1, 4);
  pool->free(pool, b, -1, 4);
  pool->free(pool, a, -1, 4);
  return true;
}
