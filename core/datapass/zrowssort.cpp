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
// row orders nothing and is skipped; so is a digit on which every row agrees. A last key of at
// most four distinct words (a censoring code) rides below the key before it as its rank, two
// bits more of the same word (six passes of 11 bits hold 66), so that it takes no passes of its
// own: each part numbers the distinct words it meets while it builds the words of the key before
// (a probe of each part's first rows decides whether to try; should a part meet more, the sort
// starts again without), and the first pass turns the numbers into ranks. The first key's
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
#include <algorithm>
#include <cstring>
#include <new>
#include <sched.h>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "numeric/zmissing.h"

namespace {

// A row's sort word and its row number; RANK, the folded key's rank below the word.
struct ZKeyIndex {
  uint64_t key;
  uint32_t index;
  uint32_t rank;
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

// Distinct words of a last key folded below the key before it, at most, the bits of their
// ranks, and the rows of each part where a probe looks for more.
constexpr int ZSORTFOLD = 4, ZSORTFOLDBITS = 2;
constexpr int64_t ZSORTFOLDPROBE = 4 * ZCBLOCK;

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
  // The last key folded below the first one built (FOLD; none: column -1) and its flip; BITS
  // of the rank below the words being sorted (0 or ZSORTFOLDBITS); each part's distinct words of
  // the folded key in the order met (more than ZSORTFOLD: too many) and their ranks among all.
  ZSortCol fold;
  uint64_t foldflip;
  int bits;
  uint64_t partwords[ZSORTPARTS][ZSORTFOLD];
  int partfold[ZSORTPARTS];
  uint32_t rankmap[ZSORTPARTS][ZSORTFOLD];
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

// The sort word of the value at P of a column (INTEGER or doubles), with FLIP.
inline uint64_t zsortwordof(bool integer, uint64_t flip, const char *p) {
  if (integer) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return (uint64_t(uint32_t(v) ^ 0x80000000u) ^ flip) & 0xFFFFFFFFu;
  }
  double v;
  std::memcpy(&v, p, 8);
  return zkeydouble(v) ^ flip;
}

// The sort word of the current key of the value at P.
inline uint64_t zsortword(const ZSortShare *S, const char *p) { return zsortwordof(S->key.integer, S->flip, p); }

// The index of word K among the NW distinct WORDS met so far; a new word is added while there
// is room (else NW becomes ZSORTFOLD + 1 and the index is 0).
inline uint32_t zsortfoldindex(uint64_t *words, int &nw, uint64_t k) {
  unsigned seen = 0;   // the words met before that K is, as bits
  for (int j = 0; j < ZSORTFOLD; j++) seen |= unsigned(words[j] == k) << j;
  seen &= nw > ZSORTFOLD ? (1u << ZSORTFOLD) - 1 : (1u << nw) - 1;
  if (seen) return uint32_t(__builtin_ctz(seen));
  if (nw >= ZSORTFOLD) {
    nw = ZSORTFOLD + 1;
    return 0;
  }
  words[nw] = k;
  return uint32_t(nw++);
}

// A probe of the folded key: the distinct words of the part's first rows.
void zsortfoldprobe(ZSortShare *S, int part) {
  uint64_t *words = S->partwords[part];
  int nw = 0;
  const size_t w = zsortwidth(S->fold);
  const int64_t lo = S->first[part], hi = std::min(S->first[part + 1], lo + ZSORTFOLDPROBE);
  for (int64_t r0 = lo; r0 < hi && nw <= ZSORTFOLD; r0 += ZCBLOCK) {
    const char *p = zsortcolumn(S, S->fold, r0);
    const int64_t bn = S->blocks[r0 / ZCBLOCK].rows;
    for (int64_t r = 0; r < bn && nw <= ZSORTFOLD; r++, p += w)
      zsortfoldindex(words, nw, zsortwordof(S->fold.integer, S->foldflip, p));
  }
  S->partfold[part] = nw;
}

// The words of the current key for the part's rows, with the counts of all their digits. The
// first key's words are read block by block in row order, and the part's pages of the other
// buffer are touched too; a later key's are read from the line for the rows in their current
// order. With FOLD (the first key only) each row keeps the index of its folded key's word among
// the part's distinct ones, and the first digit is counted by that index and the word's low
// bits (index * 512 + low 9 bits), to be counted by rank once the ranks are known.
template <bool FOLD>
void zsortkeys(ZSortShare *S, int part) {
  const int64_t lo = S->first[part], hi = S->first[part + 1];
  ZKeyIndex *x = S->x;
  ZRadixCounts &count = S->count[part];
  std::memset(count, 0, sizeof count);
  constexpr int B = FOLD ? ZSORTFOLDBITS : 0;
  auto tally = [&](uint64_t k, uint32_t index) {
    if (FOLD) count[0][(index << (ZRADIXBITS - B)) | (uint32_t(k) & (ZRADIXMASK >> B))]++;
    else count[0][k & ZRADIXMASK]++;
    for (int d = 1; d < ZRADIXPASSES; d++) count[d][(k >> (ZRADIXBITS * d - B)) & ZRADIXMASK]++;
  };
  const size_t w = zsortwidth(S->key);
  if (S->firstkey) {
    const size_t wf = FOLD ? zsortwidth(S->fold) : 0;
    uint64_t *words = S->partwords[part];
    int nw = 0;
    for (int64_t r0 = lo; r0 < hi; r0 += ZCBLOCK) {
      const char *p = zsortcolumn(S, S->key, r0);
      const char *pf = FOLD ? zsortcolumn(S, S->fold, r0) : nullptr;
      const int64_t bn = S->blocks[r0 / ZCBLOCK].rows;
      for (int64_t r = 0; r < bn; r++, p += w) {
        const uint64_t k = zsortword(S, p);
        uint32_t index = 0;
        if (FOLD) index = zsortfoldindex(words, nw, zsortwordof(S->fold.integer, S->foldflip, pf + wf * r));
        x[r0 + r] = ZKeyIndex{k, uint32_t(r0 + r), index};
        tally(k, index);
      }
    }
    S->partfold[part] = nw;
    zmemtouch(S->y + lo, sizeof(ZKeyIndex) * uint64_t(hi - lo));
    zmemtouch(S->line + 8 * lo, 8 * uint64_t(hi - lo));
    return;
  }
  for (int64_t i = lo; i < hi; i++) {
    const uint64_t k = zsortword(S, S->line + w * x[i].index);
    x[i].key = k;
    tally(k, 0);
  }
}

// Where digit D (D > 0, or D = 0 without a folded rank) of a word starts, BITS of a rank below it.
inline int zsortshift(int d, int bits) { return d ? ZRADIXBITS * d - bits : 0; }

// The counts of the current digit of the part's rows in their current order (never the first
// digit of folded words: it is always the first pass).
void zsortcount(ZSortShare *S, int part) {
  const int d = S->digit, shift = zsortshift(d, S->bits);
  uint32_t *c = S->count[part][d];
  std::memset(c, 0, sizeof(uint32_t) * (ZRADIXMASK + 1));
  const ZKeyIndex *x = S->x;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++) c[(x[i].key >> shift) & ZRADIXMASK]++;
}

// The part's rows to their places in Y by the current digit (the counts turned to places). The
// first digit of folded words is the word's low bits above the rank of the part's index.
void zsortscatter(ZSortShare *S, int part) {
  uint32_t *c = S->count[part][S->digit];
  const ZKeyIndex *src = S->x;
  ZKeyIndex *dst = S->y;
  const int64_t lo = S->first[part], hi = S->first[part + 1];
  if (S->digit == 0 && S->bits) {
    const uint32_t *rank = S->rankmap[part];
    for (int64_t i = lo; i < hi; i++)
      dst[c[(uint32_t(src[i].key << ZSORTFOLDBITS) | rank[src[i].rank]) & ZRADIXMASK]++] = src[i];
    return;
  }
  const int shift = zsortshift(S->digit, S->bits);
  for (int64_t i = lo; i < hi; i++) dst[c[(src[i].key >> shift) & ZRADIXMASK]++] = src[i];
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
  const ZSortCol none{-1, false};
  auto keycol = [&](const ZRowKey &key) {
    const int slot = int(key.offset / 16);
    const bool integer = key.type == 3;
    return ZSortCol{integer ? fs->cicol[slot] : fs->cvcol[slot], integer};
  };
  // The last two keys that order something: the last one folded below the other when it has at
  // most ZSORTFOLD distinct words (a probe of each part's first rows first; should the rows
  // show more, the sort starts again without).
  int klast = nkeys - 1;
  while (klast >= 0 && keycol(keys[klast]).col < 0) klast--;
  int kfold = klast - 1;
  while (kfold >= 0 && keycol(keys[kfold]).col < 0) kfold--;
  // The distinct words the parts met, into WORDS: their number (more than ZSORTFOLD: too many).
  auto distinct = [&](uint64_t *words) {
    int nw = 0;
    for (int p = 0; p < parts && nw <= ZSORTFOLD; p++)
      for (int j = 0; j < S.partfold[p] && nw <= ZSORTFOLD; j++)
        if (j == ZSORTFOLD) nw = ZSORTFOLD + 1;
        else zsortfoldindex(words, nw, S.partwords[p][j]);
    return nw;
  };
  uint64_t words[ZSORTFOLD];
  bool fold = false;
  S.fold = none;
  if (kfold >= 0) {
    S.fold = keycol(keys[klast]);
    S.foldflip = keys[klast].order == 2 ? ~uint64_t(0) : 0;
    zsortrun(&S, &zsortfoldprobe);
    fold = distinct(words) <= ZSORTFOLD;
  }
  for (bool again = true; again;) {
    again = false;
    S.firstkey = true;
    S.bits = 0;
    for (int k = nkeys - 1; k >= 0; k--) {
      const ZRowKey &key = keys[k];
      S.key = keycol(key);
      if (S.key.col < 0) continue;   // the same in every row
      if (fold && k == klast) continue;   // folded below the next key
      S.flip = key.order == 2 ? ~uint64_t(0) : 0;
      if (!S.firstkey) {
        // The key's column in row order.
        S.put = none;
        S.get = S.key;
        zsortrun(&S, &zsortmove);
      }
      const bool folded = fold && S.firstkey;
      zsortrun(&S, folded ? &zsortkeys<true> : &zsortkeys<false>);
      S.firstkey = false;
      S.bits = folded ? ZSORTFOLDBITS : 0;
      if (folded) {
        // The folded key's words of all parts, ascending: each part's indices to ranks, and its
        // first digit counted by rank (none too many, else the sort starts again without).
        const int nw = distinct(words);
        if (nw > ZSORTFOLD) {
          fold = false;
          again = true;
          break;
        }
        std::sort(words, words + nw);
        for (int p = 0; p < parts; p++) {
          for (int j = 0; j < S.partfold[p]; j++)
            S.rankmap[p][j] = uint32_t(std::find(words, words + nw, S.partwords[p][j]) - words);
          uint32_t *c = S.count[p][0];
          uint32_t byindex[ZRADIXMASK + 1];
          std::memcpy(byindex, c, sizeof byindex);
          std::memset(c, 0, sizeof byindex);
          constexpr int low = ZRADIXBITS - ZSORTFOLDBITS;
          for (int j = 0; j < S.partfold[p]; j++)
            for (uint32_t v = 0; v < (1u << low); v++)
              c[(v << ZSORTFOLDBITS) | S.rankmap[p][j]] += byindex[(uint32_t(j) << low) | v];
        }
      }
      // The parts' counts are those of the rows' current order (one part's, of any order).
      bool counted = true;
      for (int d = 0; d < ZRADIXPASSES; d++) {
        // A digit on which every row agrees orders nothing.
        const ZKeyIndex &x0 = S.x[0];
        const uint32_t v0 = d == 0 && S.bits ? (uint32_t(x0.key << ZSORTFOLDBITS) | S.rankmap[0][x0.rank]) & ZRADIXMASK
                                             : uint32_t(x0.key >> zsortshift(d, S.bits)) & ZRADIXMASK;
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
