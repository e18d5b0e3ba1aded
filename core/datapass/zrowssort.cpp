// Compact rows sorted where they lie: the rows held in memory as compact blocks (the direct
// data pass) put in the order of the record engine's sort by the same keys, without a copy of
// the rows through a record store.
//
// The order is the record engine's: each key becomes a 64-bit word that compares as the key
// does (a double: its bits with the sign bit set, all bits inverted when negative, -0 as +0,
// missing values below every number by their rank; a 32-bit integer: its bits with the sign bit
// flipped; a descending key inverted), and the rows, as records of word and row number, are
// radix sorted on those words, least significant digit first and the last key first, each
// pass stable: rows with equal keys keep their order. A key on a slot that is the same in every
// row orders nothing and is skipped; so is a digit on which every row agrees. The first key's
// words are read straight from the blocks, a later key's from its column copied out in row
// order into a line. Each column of the blocks is then copied out into the line, gathered in
// the new order and put back. 40 bytes a row: freed at once, its pages are reused by what the
// step holds next (the graph's rows), so that fewer would not spare the step any page clearing.
//
// Large groups sort on the thread puddle, the rows cut into contiguous ranges of whole blocks,
// one a part, each phase's parts claimed by the calling thread and the puddle's threads alike.
// The parts build the words of their rows (so the buffers' fresh pages are first touched, and
// cleared, on several threads at once) and count their digits; a radix pass places the rows of
// digit v from part p after every row of a smaller digit and after the rows of digit v of the
// parts before p, each part scattering its own rows in order: exactly the order of one pass over
// all the rows, on any number of threads. Columns are copied, gathered and put back by ranges of
// rows.
#include <cstring>
#include <new>
#include <sched.h>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "numeric/zmissing.h"

namespace {

// A row's sort word and its row number.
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

// LSD radix digits of 11 bits; the counts of every pass's digits of one part's rows.
constexpr int ZRADIXBITS = 11, ZRADIXPASSES = (64 + ZRADIXBITS - 1) / ZRADIXBITS;
constexpr uint32_t ZRADIXMASK = (1u << ZRADIXBITS) - 1;
using ZRadixCounts = uint32_t[ZRADIXPASSES][ZRADIXMASK + 1];

// Groups sorted on threads from this many rows on; parts at most.
constexpr int64_t ZSORTTHREADROWS = 65536;
constexpr int ZSORTPARTS = 65;

// Block G of the rows (rows G*ZCBLOCK on): its first byte and its row count.
struct ZSortBlock {
  char *base;
  int64_t rows;
};

// A column of the blocks: value column COL, or integer column COL with INTEGER (none: COL -1).
struct ZSortCol {
  int col;
  bool integer;
};

// What the parts share: the rows' blocks, the parts' row ranges (whole blocks), the words in
// their current order X and the other buffer Y, each part's digit counts; the key being built
// (its column, read from the blocks for the first key, from LINE in row order for later ones)
// and the radix pass's digit; the column put back from MOVED (in Y) and the one read into LINE.
struct ZSortShare {
  const ZFitState *fs;
  const ZSortBlock *blocks;
  int parts;
  int64_t first[ZSORTPARTS + 1];
  ZKeyIndex *x, *y;
  ZRadixCounts *count;
  ZSortCol key;
  bool firstkey;
  uint64_t flip;
  int digit;
  char *line, *moved;
  ZSortCol put, get;
  // The phase running: its routine and number GEN; CTL, the phase's number (high word) and its
  // next part to claim (low word); its parts DONE; STOP ends the puddle threads' loops.
  void (*phase)(ZSortShare *S, int part);
  uint32_t gen;
  uint64_t ctl;
  uint32_t done;
  uint8_t stop;
  ZPuddle pud;
};

// Bytes of a value of column C.
inline size_t zsortwidth(ZSortCol c) { return c.integer ? 4 : 8; }

// Where column C of the block of rows R0 .. lies.
inline char *zsortcolumn(const ZSortShare *S, ZSortCol c, int64_t r0) {
  const ZSortBlock &b = S->blocks[r0 / ZCBLOCK];
  if (c.integer) return b.base + 8 * int64_t(S->fs->cnv) * b.rows + 4 * int64_t(c.col) * b.rows;
  return b.base + 8 * int64_t(c.col) * b.rows;
}

// The sort word of the current key of the value at P.
inline uint64_t zsortword(const ZSortShare *S, const char *p) {
  if (S->key.integer) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return (uint64_t(uint32_t(v) ^ 0x80000000u) ^ S->flip) & 0xFFFFFFFFu;
  }
  double v;
  std::memcpy(&v, p, 8);
  return zkeydouble(v) ^ S->flip;
}

// The words of the current key for the part's rows, with the counts of all their digits. The
// first key's words are read block by block in row order, and the part's pages of the other
// buffer are touched too; a later key's are read from the line for the rows in their current
// order.
void zsortkeys(ZSortShare *S, int part) {
  const int64_t lo = S->first[part], hi = S->first[part + 1];
  ZKeyIndex *x = S->x;
  ZRadixCounts &count = S->count[part];
  std::memset(count, 0, sizeof count);
  auto tally = [&](uint64_t k) {
    for (int d = 0; d < ZRADIXPASSES; d++) count[d][(k >> (ZRADIXBITS * d)) & ZRADIXMASK]++;
  };
  const size_t w = zsortwidth(S->key);
  if (S->firstkey) {
    for (int64_t r0 = lo; r0 < hi; r0 += ZCBLOCK) {
      const char *p = zsortcolumn(S, S->key, r0);
      const int64_t bn = S->blocks[r0 / ZCBLOCK].rows;
      for (int64_t r = 0; r < bn; r++, p += w) {
        const uint64_t k = zsortword(S, p);
        x[r0 + r] = ZKeyIndex{k, uint32_t(r0 + r), 0};
        tally(k);
      }
    }
    zmemtouch(S->y + lo, sizeof(ZKeyIndex) * uint64_t(hi - lo));
    zmemtouch(S->line + 8 * lo, 8 * uint64_t(hi - lo));
    return;
  }
  for (int64_t i = lo; i < hi; i++) {
    const uint64_t k = zsortword(S, S->line + w * x[i].index);
    x[i].key = k;
    tally(k);
  }
}

// The counts of the current digit of the part's rows in their current order.
void zsortcount(ZSortShare *S, int part) {
  const int d = S->digit, shift = ZRADIXBITS * d;
  uint32_t *c = S->count[part][d];
  std::memset(c, 0, sizeof(uint32_t) * (ZRADIXMASK + 1));
  const ZKeyIndex *x = S->x;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++) c[(x[i].key >> shift) & ZRADIXMASK]++;
}

// The part's rows to their places in Y by the current digit (the counts turned to places).
void zsortscatter(ZSortShare *S, int part) {
  const int shift = ZRADIXBITS * S->digit;
  uint32_t *c = S->count[part][S->digit];
  const ZKeyIndex *src = S->x;
  ZKeyIndex *dst = S->y;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++)
    dst[c[(src[i].key >> shift) & ZRADIXMASK]++] = src[i];
}

// The part's rows of the column being put back, from MOVED into the blocks; then of the column
// being read, from the blocks into LINE.
void zsortmove(ZSortShare *S, int part) {
  for (const bool back : {true, false}) {
    const ZSortCol c = back ? S->put : S->get;
    if (c.col < 0) continue;
    const size_t w = zsortwidth(c);
    for (int64_t r0 = S->first[part], hi = S->first[part + 1]; r0 < hi; r0 += ZCBLOCK) {
      const size_t bytes = w * size_t(S->blocks[r0 / ZCBLOCK].rows);
      char *col = zsortcolumn(S, c, r0);
      if (back) std::memcpy(col, S->moved + w * r0, bytes);
      else std::memcpy(S->line + w * r0, col, bytes);
    }
  }
}

// The part's sorted rows of the column in LINE into MOVED: row I of the sorted rows is row
// X[I].index of the blocks.
template <class T>
void zsortgather(ZSortShare *S, int part) {
  const T *src = reinterpret_cast<const T *>(S->line);
  T *dst = reinterpret_cast<T *>(S->moved);
  const ZKeyIndex *x = S->x;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++) dst[i] = src[x[i].index];
}

// A wait's turn: a short spin, then the processor yielded.
inline void zsortpause(int &spin) {
  if (++spin > 256) sched_yield();
#if defined(__x86_64__) || defined(__i386__)
  else __builtin_ia32_pause();
#endif
}

// The parts of phase GEN still unclaimed, claimed one at a time and run.
void zsortclaim(ZSortShare *S, uint32_t gen) {
  for (;;) {
    uint64_t v = __atomic_load_n(&S->ctl, __ATOMIC_ACQUIRE);
    if (uint32_t(v >> 32) != gen || uint32_t(v) >= uint32_t(S->parts)) return;
    if (!__atomic_compare_exchange_n(&S->ctl, &v, v + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    S->phase(S, int(uint32_t(v)));
    __atomic_fetch_add(&S->done, 1u, __ATOMIC_RELEASE);
  }
}

// A puddle thread: each new phase's parts claimed with the others, until the sort stops.
void zsortworker(void *, void *item) {
  auto *S = static_cast<ZSortShare *>(item);
  uint32_t gen = 0;
  for (;;) {
    uint64_t v;
    for (int spin = 0; uint32_t((v = __atomic_load_n(&S->ctl, __ATOMIC_ACQUIRE)) >> 32) == gen;) zsortpause(spin);
    gen = uint32_t(v >> 32);
    if (__atomic_load_n(&S->stop, __ATOMIC_ACQUIRE)) return;
    zsortclaim(S, gen);
  }
}

// PHASE on every part, the parts claimed by the calling thread and the puddle's threads alike
// (a thread held up elsewhere holds up no part it has not claimed); back when all are done.
void zsortrun(ZSortShare *S, void (*phase)(ZSortShare *, int)) {
  if (S->parts == 1) {
    phase(S, 0);
    return;
  }
  S->phase = phase;
  __atomic_store_n(&S->done, 0u, __ATOMIC_RELAXED);
  const uint32_t gen = ++S->gen;
  __atomic_store_n(&S->ctl, uint64_t(gen) << 32, __ATOMIC_RELEASE);
  zsortclaim(S, gen);
  for (int spin = 0; __atomic_load_n(&S->done, __ATOMIC_ACQUIRE) < uint32_t(S->parts);) zsortpause(spin);
}

// Ends the puddle threads' loops.
void zsortrelease(ZSortShare *S) {
  __atomic_store_n(&S->stop, uint8_t(1), __ATOMIC_RELEASE);
  __atomic_store_n(&S->ctl, uint64_t(++S->gen) << 32, __ATOMIC_RELEASE);
}

// Ends the puddle threads' loops, then the puddle.
void zsortstop(ZSortShare *S) {
  zsortrelease(S);
  zpudlwt(&S->pud);
  zpudlfree(&S->pud);
}

// Lets the puddle's threads go should the step end while they wait for phases (a queue item the
// puddle refuses ends it): else they would wait, spinning, to the end of the process.
struct ZSortLetGo {
  ZSortShare *S;
  ~ZSortLetGo() {
    if (S && !__atomic_load_n(&S->stop, __ATOMIC_ACQUIRE)) zsortrelease(S);
  }
};

}  // namespace

bool zrowssort(ZFitState *fs, const ZRowKey *keys, int nkeys, int threads) {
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
  // Every chunk but the last holds whole blocks, so that row R lies in block R / ZCBLOCK.
  for (int32_t c = 0; c + 1 < fs->nchunks; c++)
    if (fs->chunkfirst[c + 1] % ZCBLOCK != 0) return false;
  int parts = 1;
  if (threads > 0 && n >= ZSORTTHREADROWS) parts = threads + 1 < ZSORTPARTS ? threads + 1 : ZSORTPARTS;
  const int64_t nblocks = (n + ZCBLOCK - 1) / ZCBLOCK;
  ZPool *pool = fs->pool;
  auto *a = static_cast<ZKeyIndex *>(pool->alloc(pool, sizeof(ZKeyIndex) * uint64_t(n), ZPOOL_WORK));
  auto *b = a ? static_cast<ZKeyIndex *>(pool->alloc(pool, sizeof(ZKeyIndex) * uint64_t(n), ZPOOL_WORK)) : nullptr;
  auto *line = b ? static_cast<char *>(pool->alloc(pool, 8 * uint64_t(n), ZPOOL_WORK)) : nullptr;
  auto *blocks = line ? static_cast<ZSortBlock *>(pool->alloc(pool, sizeof(ZSortBlock) * uint64_t(nblocks), ZPOOL_WORK)) : nullptr;
  auto *share = blocks ? static_cast<ZSortShare *>(pool->alloc(pool, sizeof(ZSortShare) + sizeof(ZRadixCounts) * uint64_t(parts), ZPOOL_WORK)) : nullptr;
  if (!share) {
    if (blocks) pool->free(pool, blocks, -1, 4);
    if (line) pool->free(pool, line, -1, 4);
    if (b) pool->free(pool, b, -1, 4);
    if (a) pool->free(pool, a, -1, 4);
    return false;
  }
  for (int32_t c = 0; c < fs->nchunks; c++) {
    const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
    for (int64_t j = 0; j * ZCBLOCK < rows; j++)
      blocks[fs->chunkfirst[c] / ZCBLOCK + j] = ZSortBlock{const_cast<char *>(zcblock(fs, c, j)), zcblockrows(fs, c, j)};
  }
  ZSortShare &S = *new (share) ZSortShare{};
  S.fs = fs;
  S.blocks = blocks;
  S.count = reinterpret_cast<ZRadixCounts *>(share + 1);
  S.x = a;
  S.y = b;
  S.line = line;
  if (parts > 1 && zpudi(&S.pud, parts - 1, 0, &zsortworker) != 0) {
    zpudlfree(&S.pud);
    S.pud = ZPuddle{};
    parts = 1;
  }
  S.parts = parts;
  for (int p = 0; p <= parts; p++) S.first[p] = p == parts ? n : nblocks * p / parts * ZCBLOCK;
  ZSortLetGo letgo{parts > 1 ? &S : nullptr};
  for (int p = 1; p < parts; p++) zpudlenq(&S.pud, &S);

  bool ordered = false;   // a key ordered the rows (else they stay as they are)
  S.firstkey = true;
  const ZSortCol none{-1, false};
  for (int k = nkeys - 1; k >= 0; k--) {
    const ZRowKey &key = keys[k];
    const int slot = int(key.offset / 16);
    const bool integer = key.type == 3;
    S.key = ZSortCol{integer ? fs->cicol[slot] : fs->cvcol[slot], integer};
    if (S.key.col < 0) continue;   // the same in every row
    S.flip = key.order == 2 ? ~uint64_t(0) : 0;
    if (!S.firstkey) {
      // The key's column in row order.
      S.put = none;
      S.get = S.key;
      zsortrun(&S, &zsortmove);
    }
    zsortrun(&S, &zsortkeys);
    S.firstkey = false;
    // The parts' counts are those of the rows' current order (one part's, of any order).
    bool counted = true;
    for (int d = 0; d < ZRADIXPASSES; d++) {
      // A digit on which every row agrees orders nothing.
      const uint32_t v0 = uint32_t(S.x[0].key >> (ZRADIXBITS * d)) & ZRADIXMASK;
      uint64_t same = 0;
      for (int p = 0; p < parts; p++) same += S.count[p][d][v0];
      if (same == uint64_t(n)) continue;
      S.digit = d;
      if (!counted) zsortrun(&S, &zsortcount);
      // Places: digit-major, then part by part.
      uint32_t at = 0;
      for (uint32_t v = 0; v <= ZRADIXMASK; v++)
        for (int p = 0; p < parts; p++) {
          const uint32_t c = S.count[p][d][v];
          S.count[p][d][v] = at;
          at += c;
        }
      zsortrun(&S, &zsortscatter);
      ZKeyIndex *t = S.x;
      S.x = S.y;
      S.y = t;
      counted = parts == 1;
      ordered = true;
    }
  }
  if (ordered) {
    // Each column in the new order: read into the line, gathered into Y, put back (the next
    // column read as it is put).
    S.moved = reinterpret_cast<char *>(S.y);
    const int total = fs->cnv + fs->cni;
    auto column = [&](int c) { return c >= total ? none : c < fs->cnv ? ZSortCol{c, false} : ZSortCol{c - fs->cnv, true}; };
    S.put = none;
    S.get = column(0);
    zsortrun(&S, &zsortmove);
    for (int c = 0; c < total; c++) {
      zsortrun(&S, S.get.integer ? &zsortgather<uint32_t> : &zsortgather<uint64_t>);
      S.put = S.get;
      S.get = column(c + 1);
      zsortrun(&S, &zsortmove);
    }
  }
  if (parts > 1) zsortstop(&S);
  letgo.S = nullptr;   // S goes back to the pool next
  pool->free(pool, share, -1, 4);
  pool->free(pool, blocks, -1, 4);
  pool->free(pool, line, -1, 4);
  pool->free(pool, b, -1, 4);
  pool->free(pool, a, -1, 4);
  return true;
}
