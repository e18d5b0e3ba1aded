// Quicksort of doubles (see zqsort.h): Hoare's partition exchange with the median of three
// (first, middle, last) as pivot, short ranges by straight insertion, and an explicit stack of
// pending ranges that always defers the larger side, so its depth stays below log2 of the range
// length (Sedgewick, "Implementing Quicksort programs", CACM 21, 1978; Numerical Recipes 8.2).
//
// Long ranges are partitioned in blocks (Edelkamp and Weiss, "BlockQuicksort: avoiding branch
// mispredictions in quicksort", ESA 2016): a block of BLOCK elements from each end is scanned
// without branches, recording the positions where Hoare's scans would stop, and the recorded
// stops are exchanged in pairs. Hoare's scans pair the k-th stop from the left with the k-th stop
// from the right, so the exchanges are exactly his; the last stretch (under two blocks) is left to
// the scalar scans, which resume after the last exchanged pair.
#include "numeric/zqsort.h"

#include <cstdint>

namespace {

constexpr int BLOCK = 64;

// The companion moves with its double; Carry = false sorts the doubles alone.
template <bool Carry> struct Pair {
  double *a;
  uint64_t *c;
  void swap(int i, int j) const {
    double t = a[i];
    a[i] = a[j];
    a[j] = t;
    if constexpr (Carry) {
      uint64_t u = c[i];
      c[i] = c[j];
      c[j] = u;
    }
  }
  // Straight insertion: each a[k] moves down past the larger elements before it. Guarded = false
  // relies on a[lo - 1] being no larger than any of a[lo..hi], which stops every move.
  template <bool Guarded> void insertion(int lo, int hi) const {
    for (int k = lo + 1; k <= hi; ++k) {
      double v = a[k];
      uint64_t cv = 0;
      if constexpr (Carry) cv = c[k];
      int m = k - 1;
      for (; (!Guarded || m >= lo) && a[m] > v; --m) {
        a[m + 1] = a[m];
        if constexpr (Carry) c[m + 1] = c[m];
      }
      a[m + 1] = v;
      if constexpr (Carry) c[m + 1] = cv;
    }
  }
  // Hoare's scans over a[lo+2..hi-1] around p = a[lo], with a[lo+1] <= p <= a[hi] as sentinels:
  // i stops on values >= p, j on values <= p, stopped pairs are exchanged until j < i.
  void partition(double p, int lo, int hi, int &io, int &jo) const {
    int i = lo + 1, j = hi;   // the last exchanged pair, or the sentinels
    if (hi - lo > 4 * BLOCK) {
      int sl[BLOCK], sr[BLOCK];   // recorded stops, in scan order
      int nl = 0, il = 0, nr = 0, ir = 0;
      int l = lo + 2, r = hi - 1;   // a[l..r] not yet scanned
      for (;;) {
        if (il == nl) {
          if (r - l + 1 < BLOCK) break;
          nl = il = 0;
          for (int t = 0; t < BLOCK; ++t) {
            sl[nl] = l + t;
            nl += !(p > a[l + t]);
          }
          l += BLOCK;
        }
        if (ir == nr) {
          if (r - l + 1 < BLOCK) break;
          nr = ir = 0;
          for (int t = 0; t < BLOCK; ++t) {
            sr[nr] = r - t;
            nr += !(a[r - t] > p);
          }
          r -= BLOCK;
        }
        int m = nl - il < nr - ir ? nl - il : nr - ir;
        for (int q = 0; q < m; ++q) swap(sl[il + q], sr[ir + q]);
        il += m;
        ir += m;
        if (m > 0) {
          i = sl[il - 1];
          j = sr[ir - 1];
        }
      }
    }
    for (;;) {
      do ++i;
      while (p > a[i]);
      do --j;
      while (a[j] > p);
      if (j < i) break;
      swap(i, j);
    }
    io = i;
    jo = j;
  }
};

template <bool Carry> int zqsortrange(Pair<Carry> s, int lo, int hi) {
  int stack[64];
  int count = 0;
  double *a = s.a;
  const int first = lo;   // every range after the first has a[lo - 1] <= a[lo..hi]
  for (;;) {
    if (hi - lo <= 7) {
      if (lo == first) s.template insertion<true>(lo, hi);
      else s.template insertion<false>(lo, hi);
      if (count == 0) return 0;
      hi = stack[--count];
      lo = stack[--count];
      continue;
    }
    // Median of a[lo], a[mid], a[hi] into a[lo], with a[lo+1] <= a[lo] <= a[hi] as sentinels.
    int mid = int((int64_t(lo) + hi) >> 1);
    s.swap(mid, lo + 1);
    if (a[lo + 1] > a[hi]) s.swap(lo + 1, hi);
    if (a[lo] > a[hi]) s.swap(lo, hi);
    if (a[lo + 1] > a[lo]) s.swap(lo + 1, lo);
    double p = a[lo];
    uint64_t pc = 0;
    if constexpr (Carry) pc = s.c[lo];
    int i, j;
    s.partition(p, lo, hi, i, j);
    a[lo] = a[j];
    a[j] = p;
    if constexpr (Carry) {
      s.c[lo] = s.c[j];
      s.c[j] = pc;
    }
    count += 2;
    if (count >= 64) return 1;
    if (hi - i + 1 >= j - lo) {
      stack[count - 2] = i;
      stack[count - 1] = hi;
      hi = j - 1;
    } else {
      stack[count - 2] = lo;
      stack[count - 1] = j - 1;
      lo = i;
    }
  }
}

} // namespace

int zqsortd(double *a, void *companion, int lo, int hi) {
  if (companion)
    return zqsortrange(Pair<true>{a, static_cast<uint64_t *>(companion)}, lo, hi);
  return zqsortrange(Pair<false>{a, nullptr}, lo, hi);
}

void zisortd(double *a, void *companion, int lo, int hi) {
  if (companion)
    Pair<true>{a, static_cast<uint64_t *>(companion)}.insertion<true>(lo, hi);
  else
    Pair<false>{a, nullptr}.insertion<true>(lo, hi);
}
