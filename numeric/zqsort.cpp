// Quicksort of doubles (see zqsort.h): Hoare's partition exchange with the median of three
// (first, middle, last) as pivot, short ranges by straight insertion, and an explicit stack of
// pending ranges that always defers the larger side, so its depth stays below log2 of the range
// length (Sedgewick, "Implementing Quicksort programs", CACM 21, 1978; Numerical Recipes 8.2).
#include "numeric/zqsort.h"

#include <cstdint>

namespace {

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
  // Straight insertion: each a[k] moves down past the larger elements before it.
  void insertion(int lo, int hi) const {
    for (int k = lo + 1; k <= hi; ++k) {
      double v = a[k];
      uint64_t cv = 0;
      if constexpr (Carry) cv = c[k];
      int m = k - 1;
      for (; m >= lo && a[m] > v; --m) {
        a[m + 1] = a[m];
        if constexpr (Carry) c[m + 1] = c[m];
      }
      a[m + 1] = v;
      if constexpr (Carry) c[m + 1] = cv;
    }
  }
};

template <bool Carry> int zqsortrange(Pair<Carry> s, int lo, int hi) {
  int stack[64];
  int count = 0;
  double *a = s.a;
  for (;;) {
    if (hi - lo <= 7) {
      s.insertion(lo, hi);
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
    int i = lo + 1, j = hi;
    for (;;) {
      do ++i;
      while (p > a[i]);
      do --j;
      while (a[j] > p);
      if (j < i) break;
      s.swap(i, j);
    }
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
    Pair<true>{a, static_cast<uint64_t *>(companion)}.insertion(lo, hi);
  else
    Pair<false>{a, nullptr}.insertion(lo, hi);
}
