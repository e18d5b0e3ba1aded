// Compact rows sorted where they lie: the rows held in memory as compact blocks (the direct
// data pass) put in the order of the record engine's sort by the same keys, without a copy of
// the rows through a record store; or that order alone, the rows left where they lie.
//
// The order is the record engine's: each key becomes a 64-bit word that compares as the key
// does (a double: its bits with the sign bit set, all bits inverted when negative, -0 as +0,
// missing values below every number by their rank; a 32-bit integer: its bits with the sign bit
// flipped; a descending key inverted), and the rows, as records of word and row number, are
// sorted stably on those words, the last key first: rows with equal keys keep their order. A
// key on a slot that is the same in every row orders nothing and is skipped; so is a key whose
// word is the same in every row. A last key of at most four distinct words (a censoring code)
// rides below the key before it as its rank, compared after the word, so that it takes no sort
// of its own: each part numbers the distinct words it meets while it builds the words of the key
// before (a probe of each part's first rows decides whether to try; should a part meet more, the
// sort starts again without), and the scatter turns the numbers into ranks.
//
// A key's sort, most significant digits first: the parts build the words of their rows and
// count them by their top bits (a window of up to 12 bits below the bits every word shares);
// each bin is split by the next bits into about as many buckets as it holds n/1024 rows; each
// part counts its rows by bucket and scatters them, in their order, to their buckets (a bucket
// takes the rows of part 0 first, then those of part 1, ...: the order of one pass over all the
// rows, on any number of threads); then each bucket, a few thousand rows at most for spread-out
// words, is sorted alone in cache, the buckets claimed one at a time by the threads: scattered
// by a digit of up to 11 bits from the highest bit in which its words differ, each digit's run
// again so, runs of a few rows by insertion; every step is stable. Against radix passes over all
// the rows for every 11 bits, the rows cross memory twice, and the threads meet at four points a
// key instead of eleven. The first key's words are read straight from the blocks, a later key's
// from its column copied out in row order into a line. Each column of the blocks is then copied
// out into the line, gathered in the new order and put back. 40 bytes a row: freed at once, its
// pages are reused by what the step holds next (the graph's rows), so that fewer would not spare
// the step any page clearing. The order alone takes 32 (the line only should a second key need
// it): the rows stay where they lie, and their order is kept beside them, to the step's peak.
//
// Large groups sort on the thread puddle, the rows cut into contiguous ranges of whole blocks,
// one a part, each phase's parts claimed by the calling thread and the puddle's threads alike.
// The parts build the words of their rows (so the buffers' fresh pages are first touched, and
// cleared, on several threads at once). Columns are copied, gathered and put back by ranges of
// rows.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <sched.h>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "numeric/zmissing.h"

namespace {

// A row's sort word and its row number; RANK, the folded key's rank compared after the word (0
// without one; a part's own number of the word until the scatter turns it into the rank).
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

// Groups sorted on threads from this many rows on; parts at most.
constexpr int64_t ZSORTTHREADROWS = 65536;
constexpr int ZSORTPARTS = 65;

// The top-bits window's bits at most and the next bits that split a bin at most; buckets aimed at
// (each of about n/ZSORTBUCKETS rows, at least ZSORTBUCKETROWS), and at most (a bin of C rows
// takes the power of two at or above C/aim, less than twice C/aim, or one); the digits of a
// bucket's own sort at most and the runs sorted by insertion.
constexpr int ZSORTBINBITS = 12, ZSORTSUBBITS = 11;
constexpr int64_t ZSORTBUCKETS = 1024, ZSORTBUCKETROWS = 256;
constexpr int ZSORTBUCKETMAX = 2 * ZSORTBUCKETS + (1 << ZSORTBINBITS) + 2;
constexpr int ZSORTDIGITBITS = 11;
constexpr int64_t ZSORTINSERT = 16;

// Distinct words of a last key folded below the key before it, at most, and the rows of each
// part where a probe looks for more.
constexpr int ZSORTFOLD = 4;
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
// their current order X and the second buffer Y; the key being built (its column, read from the
// blocks for the first key, from LINE in row order for later ones) and its flip; each part's
// counts of the words' top-bits bins (HIST, NBINS a part: the bin of a word is its bits from
// SHIFT on, BINMASK of them); the buckets' first rows, each part's counts and then next places in
// every bucket (OFFS, ZSORTBUCKETMAX a part); each part's least and greatest word; the buckets
// and the next one to claim; the column put back from MOVED (in Y) and the one read into LINE.
struct ZSortShare {
  const ZFitState *fs;
  const ZSortBlock *blocks;
  int parts;
  int64_t first[ZSORTPARTS + 1];
  ZKeyIndex *x, *y;
  ZSortCol key;
  bool firstkey;
  uint64_t flip;
  uint32_t *hist, *bstart, *offs;
  int64_t nbins;
  int shift;
  uint64_t binmask;
  // Bin V's first bucket, and its word's bits from SUBSHIFT[V] on, SUBMASK[V] of them: the bucket
  // within the bin.
  uint32_t binbase[(1 << ZSORTBINBITS) + 1];
  uint8_t subshift[1 << ZSORTBINBITS];
  uint32_t submask[1 << ZSORTBINBITS];
  uint64_t kmin[ZSORTPARTS], kmax[ZSORTPARTS];
  int nbuckets;
  uint32_t nextbucket;
  // The last key folded below the first one built (FOLD; none: column -1) and its flip; FOLDING
  // while the rows' ranks are the folded key's; each part's distinct words of the folded key in
  // the order met (more than ZSORTFOLD: too many) and their ranks among all.
  ZSortCol fold;
  uint64_t foldflip;
  bool folding;
  uint64_t partwords[ZSORTPARTS][ZSORTFOLD];
  int partfold[ZSORTPARTS];
  uint32_t rankmap[ZSORTPARTS][ZSORTFOLD];
  char *line, *moved;
  char *lineblock;  // the line in a block of its own (the order alone), or null
  uint64_t ywidth;  // bytes a row of Y and the line after it (16 without the line)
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

// Where column C of the block of row R lies.
inline char *zsortcolumn(const ZSortShare *S, ZSortCol c, int64_t r) {
  const ZSortBlock &b = S->blocks[r / ZCBLOCK];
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

// The words of the current key for the part's rows, counted by their top-bits bins, with the
// part's least and greatest word. The first key's words are read block by block in row order,
// and the part's pages of the second buffer are touched too; a later key's are read from the
// line for the rows in their current order. With FOLD (the first key only) each row keeps the
// index of its folded key's word among the part's distinct ones.
template <bool FOLD>
void zsortkeys(ZSortShare *S, int part) {
  const int64_t lo = S->first[part], hi = S->first[part + 1];
  ZKeyIndex *x = S->x;
  uint32_t *hist = S->hist + part * S->nbins;
  std::memset(hist, 0, sizeof(uint32_t) * size_t(S->nbins));
  const int shift = S->shift;
  const uint64_t mask = S->binmask, flip = S->flip;
  const bool integer = S->key.integer;
  uint64_t kmin = ~uint64_t(0), kmax = 0;
  if (S->firstkey) {
    const size_t w = zsortwidth(S->key), wf = FOLD ? zsortwidth(S->fold) : 0;
    uint64_t *words = S->partwords[part];
    int nw = 0;
    for (int64_t r0 = lo; r0 < hi; r0 += ZCBLOCK) {
      const char *p = zsortcolumn(S, S->key, r0);
      const char *pf = FOLD ? zsortcolumn(S, S->fold, r0) : nullptr;
      const int64_t bn = S->blocks[r0 / ZCBLOCK].rows;
      for (int64_t r = 0; r < bn; r++, p += w) {
        const uint64_t k = zsortwordof(integer, flip, p);
        uint32_t index = 0;
        if (FOLD) index = zsortfoldindex(words, nw, zsortwordof(S->fold.integer, S->foldflip, pf + wf * r));
        x[r0 + r] = ZKeyIndex{k, uint32_t(r0 + r), index};
        hist[(k >> shift) & mask]++;
        kmin = std::min(kmin, k);
        kmax = std::max(kmax, k);
      }
    }
    S->partfold[part] = nw;
    zmemtouch(reinterpret_cast<char *>(S->y) + S->ywidth * lo, S->ywidth * uint64_t(hi - lo));
  } else {
    const size_t w = zsortwidth(S->key);
    for (int64_t i = lo; i < hi; i++) {
      const uint64_t k = zsortwordof(integer, flip, S->line + w * x[i].index);
      x[i].key = k;
      x[i].rank = 0;
      hist[(k >> shift) & mask]++;
      kmin = std::min(kmin, k);
      kmax = std::max(kmax, k);
    }
  }
  S->kmin[part] = kmin;
  S->kmax[part] = kmax;
}

// The part's words counted again by their bins (the window moved below the bits all share).
void zsortbins(ZSortShare *S, int part) {
  uint32_t *hist = S->hist + part * S->nbins;
  std::memset(hist, 0, sizeof(uint32_t) * size_t(S->nbins));
  const int shift = S->shift;
  const uint64_t mask = S->binmask;
  const ZKeyIndex *x = S->x;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++) hist[(x[i].key >> shift) & mask]++;
}

// The bucket of word K.
inline uint32_t zsortbucketof(const ZSortShare *S, uint64_t k) {
  const uint32_t v = uint32_t((k >> S->shift) & S->binmask);
  return S->binbase[v] + (uint32_t(k >> S->subshift[v]) & S->submask[v]);
}

// The part's rows counted by bucket.
void zsortcount(ZSortShare *S, int part) {
  uint32_t *c = S->offs + int64_t(part) * ZSORTBUCKETMAX;
  std::memset(c, 0, sizeof(uint32_t) * ZSORTBUCKETMAX);
  const ZKeyIndex *x = S->x;
  for (int64_t i = S->first[part], hi = S->first[part + 1]; i < hi; i++) c[zsortbucketof(S, x[i].key)]++;
}

// The part's rows to their buckets in Y, in their order (the counts turned to places: the part's
// rows of a bucket after every row of the buckets before and after the bucket's rows of the parts
// before it). A folded key's index becomes its rank.
void zsortscatter(ZSortShare *S, int part) {
  uint32_t *off = S->offs + int64_t(part) * ZSORTBUCKETMAX;
  const ZKeyIndex *src = S->x;
  ZKeyIndex *dst = S->y;
  const int64_t lo = S->first[part], hi = S->first[part + 1];
  if (S->folding) {
    const uint32_t *rank = S->rankmap[part];
    for (int64_t i = lo; i < hi; i++) {
      ZKeyIndex e = src[i];
      e.rank = rank[e.rank];
      dst[off[zsortbucketof(S, e.key)]++] = e;
    }
    return;
  }
  for (int64_t i = lo; i < hi; i++) dst[off[zsortbucketof(S, src[i].key)]++] = src[i];
}

// Row A before row B: by word, then by rank.
inline bool zsortless(const ZKeyIndex &a, const ZKeyIndex &b) {
  return a.key < b.key || (a.key == b.key && a.rank < b.rank);
}

// The M rows at A sorted stably where they lie, by insertion.
void zsortinsert(ZKeyIndex *a, int64_t m) {
  for (int64_t i = 1; i < m; i++) {
    const ZKeyIndex t = a[i];
    int64_t j = i;
    for (; j > 0 && zsortless(t, a[j - 1]); j--) a[j] = a[j - 1];
    a[j] = t;
  }
}

// The M rows at A sorted stably by word and rank, into B with INTO (else where they lie), the
// other used on the way: scattered by a digit of up to 11 bits (a value for about every two rows)
// from the highest bit in which their words differ (by rank when only the ranks differ), each
// digit's run then sorted the same way; runs of a few rows by insertion.
void zsortlocal(ZKeyIndex *a, ZKeyIndex *b, int64_t m, bool into) {
  if (m <= ZSORTINSERT) {
    if (into) std::memcpy(static_cast<void *>(b), a, sizeof(ZKeyIndex) * size_t(m));
    zsortinsert(into ? b : a, m);
    return;
  }
  const uint64_t k0 = a[0].key;
  const uint32_t r0 = a[0].rank;
  uint64_t dk = 0;
  uint32_t dr = 0;
  for (int64_t i = 1; i < m; i++) {
    dk |= a[i].key ^ k0;
    dr |= a[i].rank ^ r0;
  }
  if (!dk && !dr) {   // all alike: in order
    if (into) std::memcpy(static_cast<void *>(b), a, sizeof(ZKeyIndex) * size_t(m));
    return;
  }
  const int bits = std::clamp(int(std::bit_width(uint64_t(m))) - 2, 2, ZSORTDIGITBITS);
  const uint32_t dm = (1u << bits) - 1;
  const int top = dk ? 64 - std::countl_zero(dk) : 0;
  const int shift = top > bits ? top - bits : 0;
  uint32_t end[(1u << ZSORTDIGITBITS) + 1];   // each digit's first place, then its end
  std::memset(end, 0, sizeof(uint32_t) * (dm + 1));
  if (dk) {
    for (int64_t i = 0; i < m; i++) end[uint32_t(a[i].key >> shift) & dm]++;
  } else {
    for (int64_t i = 0; i < m; i++) end[a[i].rank & dm]++;
  }
  uint32_t at = 0;
  for (uint32_t v = 0; v <= dm; v++) {
    const uint32_t c = end[v];
    end[v] = at;
    at += c;
  }
  if (!dk) {   // by rank: each run all alike
    for (int64_t i = 0; i < m; i++) b[end[a[i].rank & dm]++] = a[i];
    if (!into) std::memcpy(static_cast<void *>(a), b, sizeof(ZKeyIndex) * size_t(m));
    return;
  }
  for (int64_t i = 0; i < m; i++) b[end[uint32_t(a[i].key >> shift) & dm]++] = a[i];
  // The runs, now in B: sorted where they lie with INTO, else into A.
  for (uint32_t v = 0, from = 0; v <= dm; from = end[v++])
    if (const int64_t len = end[v] - from) zsortlocal(b + from, a + from, len, !into);
}

// The buckets, one at a time as they are claimed: each sorted from Y into X.
void zsortbuckets(ZSortShare *S, int) {
  for (;;) {
    const uint32_t b = __atomic_fetch_add(&S->nextbucket, 1u, __ATOMIC_RELAXED);
    if (b >= uint32_t(S->nbuckets)) return;
    const int64_t lo = S->bstart[b], hi = S->bstart[b + 1];
    if (hi > lo) zsortlocal(S->y + lo, S->x + lo, hi - lo, true);
  }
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
void zsortphase(ZSortShare *S, void (*phase)(ZSortShare *, int)) {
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
// puddle refuses ends it), then stops and joins them: else they would wait, spinning, to the end
// of the process, or read the share after the group's pool went.
struct ZSortLetGo {
  ZSortShare *S;
  ~ZSortLetGo() {
    if (!S) return;
    if (!__atomic_load_n(&S->stop, __ATOMIC_ACQUIRE)) zsortrelease(S);
    if (S->pud.puddle) zpudlfree(&S->pud);
  }
};

// The column of a key's slot (-1: the same in every row).
ZSortCol zsortkeycol(const ZFitState *fs, const ZRowKey &key) {
  const int slot = int(key.offset / 16);
  const bool integer = key.type == 3;
  return ZSortCol{integer ? fs->cicol[slot] : fs->cvcol[slot], integer};
}

// The distinct words the parts met, into WORDS: their number (more than ZSORTFOLD: too many).
int zsortdistinct(const ZSortShare &S, uint64_t *words) {
  int nw = 0;
  for (int p = 0; p < S.parts && nw <= ZSORTFOLD; p++)
    for (int j = 0; j < S.partfold[p] && nw <= ZSORTFOLD; j++)
      if (j == ZSORTFOLD)
        nw = ZSORTFOLD + 1;
      else
        zsortfoldindex(words, nw, S.partwords[p][j]);
  return nw;
}

// Whether the rows can be sorted where they lie: compact blocks in memory, whole blocks in every
// chunk but the last (row R in block R / ZCBLOCK), and keys that are a double or a 32-bit integer
// of a column of the blocks.
bool zsortable(const ZFitState *fs, const ZRowKey *keys, int nkeys) {
  if (!fs->inmemory || !fs->compact || fs->nrows > int64_t(UINT32_MAX)) return false;
  for (int k = 0; k < nkeys; k++) {
    const ZRowKey &key = keys[k];
    const bool ok = (key.type == 1 && key.length == 8 && key.offset % 16 == 0) ||
                    (key.type == 3 && key.length == 4 && key.offset % 16 == 8);
    if (!ok || int(key.offset / 16) >= fs->nslots || (key.order != 1 && key.order != 2)) return false;
  }
  for (int32_t c = 0; c + 1 < fs->nchunks; c++)
    if (fs->chunkfirst[c + 1] % ZCBLOCK != 0) return false;
  return true;
}

// The sort's share in one block of the pool (X, Y, the line, the parts' counts of the bins, the
// buckets' first rows, the parts' counts and places in the buckets) with the blocks' table; null
// when the pool cannot give them. Without LINE (the order alone) the line is left out, made only
// should a second key need it (zsortkey).
ZSortShare *zsortshare(ZFitState *fs, int parts, int binbits, bool line) {
  const int64_t n = fs->nrows, nblocks = (n + ZCBLOCK - 1) / ZCBLOCK, nbins = int64_t(1) << binbits;
  const uint64_t ywidth = line ? 24 : 16;
  const uint64_t xbytes = 16 * uint64_t(n), ybytes = ywidth * uint64_t(n),
                 histbytes = 4 * uint64_t(parts * nbins),
                 bstartbytes = 4 * uint64_t(ZSORTBUCKETMAX + 2),
                 offsbytes = 4 * uint64_t(parts) * ZSORTBUCKETMAX;
  ZPool *pool = fs->pool;
  auto *block = static_cast<char *>(pool->alloc(pool, xbytes + ybytes + histbytes + bstartbytes + offsbytes, ZPOOL_WORK));
  auto *blocks = block ? static_cast<ZSortBlock *>(pool->alloc(pool, sizeof(ZSortBlock) * uint64_t(nblocks), ZPOOL_WORK)) : nullptr;
  auto *share = blocks ? static_cast<ZSortShare *>(pool->alloc(pool, sizeof(ZSortShare), ZPOOL_WORK)) : nullptr;
  if (!share) {
    if (blocks) zpoolfree(pool, blocks);
    if (block) zpoolfree(pool, block);
    return nullptr;
  }
  for (int32_t c = 0; c < fs->nchunks; c++) {
    const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
    for (int64_t j = 0; j * ZCBLOCK < rows; j++)
      blocks[fs->chunkfirst[c] / ZCBLOCK + j] = ZSortBlock{const_cast<char *>(zcblock(fs, c, j)), zcblockrows(fs, c, j)};
  }
  ZSortShare &S = *new (share) ZSortShare{};
  S.fs = fs;
  S.blocks = blocks;
  S.x = reinterpret_cast<ZKeyIndex *>(block);
  S.y = reinterpret_cast<ZKeyIndex *>(block + xbytes);
  S.line = line ? block + xbytes + 16 * uint64_t(n) : nullptr;
  S.ywidth = ywidth;
  S.moved = reinterpret_cast<char *>(S.y);
  S.hist = reinterpret_cast<uint32_t *>(block + xbytes + ybytes);
  S.bstart = reinterpret_cast<uint32_t *>(block + xbytes + ybytes + histbytes);
  S.offs = reinterpret_cast<uint32_t *>(block + xbytes + ybytes + histbytes + bstartbytes);
  S.nbins = nbins;
  S.binmask = uint64_t(nbins - 1);
  return &S;
}

// Each bin of C rows split by its words' next bits into the power of two of buckets at or above
// C/AIM (none when empty; the bits below the bin's own, as far as there are any); then the
// buckets' places, bucket-major, then part by part.
void zsortbucketplaces(ZSortShare &S, int64_t n) {
  const int parts = S.parts;
  const int64_t nbins = S.nbins;
  const int64_t aim = std::max(ZSORTBUCKETROWS, (n + ZSORTBUCKETS - 1) / ZSORTBUCKETS);
  uint32_t nb = 0;
  for (int64_t v = 0; v < nbins; v++) {
    int64_t c = 0;
    for (int p = 0; p < parts; p++) c += S.hist[p * nbins + v];
    const int sub = c > aim ? std::min(int(std::bit_width(uint64_t((c - 1) / aim))),
                                       std::min(S.shift, ZSORTSUBBITS))
                            : 0;
    S.binbase[v] = nb;
    S.subshift[v] = uint8_t(S.shift - sub);
    S.submask[v] = (1u << sub) - 1;
    nb += c ? 1u << sub : 0;
  }
  S.nbuckets = int(nb);
  zsortphase(&S, &zsortcount);
  uint32_t at = 0;
  for (uint32_t bk = 0; bk < nb; bk++) {
    S.bstart[bk] = at;
    for (int p = 0; p < parts; p++) {
      uint32_t &c = S.offs[int64_t(p) * ZSORTBUCKETMAX + bk];
      const uint32_t t = c;
      c = at;
      at += t;
    }
  }
  S.bstart[nb] = uint32_t(n);
}

// One radix pass of the key in S.key (FOLDED: with the folded key's words below it, WORDS their
// buffer) over the rows in their current order: 1 when it ordered the rows, 0 when every row is
// alike, -1 when the folded key's rows show too many words (the sort starts again without), -2
// when the pool cannot give the line this key needs.
int zsortkey(ZSortShare &S, const ZRowKey &key, bool folded, uint64_t *words, int binbits) {
  const int64_t n = S.fs->nrows;
  S.flip = key.order == 2 ? ~uint64_t(0) : 0;
  if (!S.firstkey) {
    if (!S.line) {
      ZPool *pool = S.fs->pool;
      S.line = S.lineblock = static_cast<char *>(pool->alloc(pool, 8 * uint64_t(n), ZPOOL_WORK));
      if (!S.line) return -2;
    }
    // The key's column in row order.
    S.put = ZSortCol{-1, false};
    S.get = S.key;
    zsortphase(&S, &zsortmove);
  }
  // The words counted first by their top bits as if they differed in their first bit.
  const int wordbits = S.key.integer ? 32 : 64;
  S.shift = wordbits - binbits;
  zsortphase(&S, folded ? &zsortkeys<true> : &zsortkeys<false>);
  S.firstkey = false;
  S.folding = folded;
  int nw = 0;
  if (folded) {
    // The folded key's words of all parts, ascending: each part's indices to ranks (none too
    // many, else the sort starts again without).
    nw = zsortdistinct(S, words);
    if (nw > ZSORTFOLD) return -1;
    // (At most ZSORTFOLD distinct words: an insertion sort.)
    for (int i = 1; i < nw; i++)
      for (int j = i; j > 0 && words[j] < words[j - 1]; j--) std::swap(words[j], words[j - 1]);
    for (int p = 0; p < S.parts; p++)
      for (int j = 0; j < S.partfold[p]; j++)
        S.rankmap[p][j] = uint32_t(std::find(words, words + nw, S.partwords[p][j]) - words);
  }
  uint64_t kmin = ~uint64_t(0), kmax = 0;
  for (int p = 0; p < S.parts; p++) {
    kmin = std::min(kmin, S.kmin[p]);
    kmax = std::max(kmax, S.kmax[p]);
  }
  if (kmin == kmax && nw <= 1) return 0;  // every row alike: orders nothing
  // The window just below the bits every word shares: counted again when it moved.
  const int shift = std::max(0, int(64 - std::countl_zero(kmin ^ kmax)) - binbits);
  if (shift != S.shift) {
    S.shift = shift;
    zsortphase(&S, &zsortbins);
  }
  zsortbucketplaces(S, n);
  S.nextbucket = 0;
  zsortphase(&S, &zsortscatter);
  zsortphase(&S, &zsortbuckets);
  return 1;
}

// The keys from the last to the first, each a stable pass over the order of the ones after it:
// whether one ordered the rows (1) or not (0); -1 when the pool cannot give the line. The last two keys that order something: the last one folded below
// the other when it has at most ZSORTFOLD distinct words (a probe of each part's first rows
// first; should the rows show more, the sort starts again without).
int zsortkeysall(ZSortShare &S, const ZRowKey *keys, int nkeys, int binbits) {
  const ZFitState *fs = S.fs;
  int klast = nkeys - 1;
  while (klast >= 0 && zsortkeycol(fs, keys[klast]).col < 0) klast--;
  int kfold = klast - 1;
  while (kfold >= 0 && zsortkeycol(fs, keys[kfold]).col < 0) kfold--;
  uint64_t words[ZSORTFOLD];
  bool fold = false, ordered = false;
  S.fold = ZSortCol{-1, false};
  if (kfold >= 0) {
    S.fold = zsortkeycol(fs, keys[klast]);
    S.foldflip = keys[klast].order == 2 ? ~uint64_t(0) : 0;
    zsortphase(&S, &zsortfoldprobe);
    fold = zsortdistinct(S, words) <= ZSORTFOLD;
  }
  for (bool again = true; again;) {
    again = false;
    S.firstkey = true;
    for (int k = nkeys - 1; k >= 0; k--) {
      S.key = zsortkeycol(fs, keys[k]);
      if (S.key.col < 0) continue;   // the same in every row
      if (fold && k == klast) continue;   // folded below the next key
      const int got = zsortkey(S, keys[k], fold && S.firstkey, words, binbits);
      if (got == -2) return -1;
      if (got < 0) {
        fold = false;
        again = true;
        break;
      }
      ordered |= got > 0;
    }
  }
  return ordered ? 1 : 0;
}

// Each column in the new order: read into the line, gathered into Y, put back (the next column
// read as it is put).
void zsortcolumns(ZSortShare &S) {
  const ZFitState *fs = S.fs;
  const int total = fs->cnv + fs->cni;
  const ZSortCol none{-1, false};
  auto column = [fs, total, none](int c) {
    return c >= total ? none : c < fs->cnv ? ZSortCol{c, false} : ZSortCol{c - fs->cnv, true};
  };
  S.put = none;
  S.get = column(0);
  zsortphase(&S, &zsortmove);
  for (int c = 0; c < total; c++) {
    zsortphase(&S, S.get.integer ? &zsortgather<uint32_t> : &zsortgather<uint64_t>);
    S.put = S.get;
    S.get = column(c + 1);
    zsortphase(&S, &zsortmove);
  }
}

}  // namespace

bool zrowssort(ZFitState *fs, const ZRowKey *keys, int nkeys, int threads, uint32_t *order) {
  const int64_t n = fs->nrows;
  if (n < 2) {
    if (order && n == 1) order[0] = 0;
    return true;
  }
  if (!zsortable(fs, keys, nkeys)) return false;
  int parts = 1;
  if (threads > 0 && n >= ZSORTTHREADROWS)
    parts = threads + 1 < ZSORTPARTS ? threads + 1 : ZSORTPARTS;
  const int64_t nblocks = (n + ZCBLOCK - 1) / ZCBLOCK;
  // The top-bits window: about a bin for every four rows, 2^ZSORTBINBITS bins at most.
  const int binbits = std::clamp(int(std::bit_width(uint64_t(n))) - 2, 1, ZSORTBINBITS);
  ZSortShare *share = zsortshare(fs, parts, binbits, !order);
  if (!share) return false;
  ZSortShare &S = *share;
  if (parts > 1 && zpudi(&S.pud, parts - 1, 0, &zsortworker) != 0) {
    zpudlfree(&S.pud);
    S.pud = ZPuddle{};
    parts = 1;
  }
  S.parts = parts;
  for (int p = 0; p <= parts; p++) S.first[p] = p == parts ? n : nblocks * p / parts * ZCBLOCK;
  ZSortLetGo letgo{parts > 1 ? &S : nullptr};
  for (int p = 1; p < parts; p++) zpudlenq(&S.pud, &S);
  const int ordered = zsortkeysall(S, keys, nkeys, binbits);
  if (ordered < 0) {
    // No room for the line: the rows as they were, no order.
  } else if (order) {
    // The order alone: the rows stay where they lie.
    for (int64_t i = 0; i < n; i++) order[i] = ordered ? S.x[i].index : uint32_t(i);
  } else if (ordered) {
    zsortcolumns(S);
  }
  if (parts > 1) zsortstop(&S);
  letgo.S = nullptr;   // S goes back to the pool next
  ZPool *pool = fs->pool;
  void *block = S.x, *blocks = const_cast<ZSortBlock *>(S.blocks), *line = S.lineblock;
  zpoolfree(pool, share);
  zpoolfree(pool, blocks);
  zpoolfree(pool, block);
  if (line) zpoolfree(pool, line);
  return ordered >= 0;
}
