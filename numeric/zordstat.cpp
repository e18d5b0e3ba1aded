// Order-statistic selection (see zordstat.h).
//
// Hoare's FIND generalised to several ranks (multiple selection): each segment of the sample is
// split around a pivot (median of three, or Tukey's ninther from 41 elements on) by a three-way
// partition (Bentley and McIlroy, "Engineering a sort function", 1993) that parks the values
// equal to the pivot at both ends; ranks that fall on the pivot's run or on the border of a part
// are answered at once, the rest are pushed with their part. Segments of at most 10 elements are
// sorted by insertion. Ranks at the two ends of the sample are answered by one linear pass, which
// also moves up to 32 copies of the extremes out of the way.
#include "numeric/zordstat.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double COINCIDE = 1.0000000000002274;   // 1 + 2^-42: a weight boundary hit
constexpr int NEXTREME = 32;                       // occurrences of an extreme moved to the ends
constexpr int STACK = 32;                          // pending segments (depth <= log2 k + 1)
constexpr int BLOCK = 64;                          // block of the partition sweep

// Plain: neither weights nor records, so a swap moves the two values alone.
template <class I, bool Plain> struct Sample {
  double *x;
  double *w;
  unsigned char *recs;
  int recsize;
  void *scratch;

  void swap(I i, I j) const {
    double t = x[i];
    x[i] = x[j];
    x[j] = t;
    if constexpr (Plain) return;
    if (w) {
      double u = w[i];
      w[i] = w[j];
      w[j] = u;
    }
    if (recs) {
      unsigned char *a = recs + size_t(i) * recsize, *b = recs + size_t(j) * recsize;
      std::memcpy(scratch, a, recsize);
      std::memcpy(a, b, recsize);
      std::memcpy(b, scratch, recsize);
    }
  }
  double weight(I lo, I hi) const {   // plain sum of the weights of x[lo..hi]
    double s = 0.0;
    for (I i = lo; i <= hi; ++i) s += w[i];
    return s;
  }
};

// One pending stretch [lo, hi] with its ranks first..last, the count (or scaled weight) of the
// sample before it in sorted order, and the value that follows it in sorted order (has_after).
template <class I> struct Segment {
  I lo, hi;
  int first, last;
  double before;
  double after;
  bool has_after;
};

inline double median3(double a, double b, double c) {
  if (a < b) return b < c ? b : (a < c ? c : a);
  return a < c ? a : (b < c ? c : b);
}

// The sweep of the three-way partition over its long middle stretch, in blocks (Edelkamp and
// Weiss, "BlockQuicksort", ESA 2016): a block from each end is scanned without branches for the
// values that stop or detour the scan there (left: not below the pivot; right: not above it), and
// the recorded positions are then worked in scan order: equal values go to their end block, and
// each stop on the left is exchanged with the next stop on the right. These are the moves of the
// element-by-element sweep, in its order. Returns the sweep's state (a, b, c, d) when less than a
// block remains unscanned on the side that needs one; the element-wise sweep finishes from there.
template <class I, bool Plain>
void blockpart(const Sample<I, Plain> &s, double piv, I lo, I hi, I &ao, I &bo, I &co, I &doo) {
  double *x = s.x;
  I a = lo, b = lo, c = hi, d = hi;
  I sl[BLOCK], sr[BLOCK];   // recorded positions, in scan order
  int nl = 0, il = 0, nr = 0, ir = 0;
  I l = lo, r = hi;   // x[l..r] not yet scanned
  for (;;) {
    for (;;) {   // left: to the next value above the pivot
      for (; il < nl; ++il) {
        I q = sl[il];
        b = q;
        if (x[q] > piv) break;
        s.swap(a++, q);
        b = q + 1;
      }
      if (il < nl) break;
      b = l;
      if (r - l + 1 < BLOCK) goto done;
      nl = il = 0;
      for (int t = 0; t < BLOCK; ++t) {
        sl[nl] = l + t;
        nl += !(x[l + t] < piv);
      }
      l += BLOCK;
    }
    for (;;) {   // right: to the next value below the pivot
      for (; ir < nr; ++ir) {
        I q = sr[ir];
        c = q;
        if (x[q] < piv) break;
        s.swap(q, d--);
        c = q - 1;
      }
      if (ir < nr) break;
      c = r;
      if (r - l + 1 < BLOCK) goto done;
      nr = ir = 0;
      for (int t = 0; t < BLOCK; ++t) {
        sr[nr] = r - t;
        nr += !(x[r - t] > piv);
      }
      r -= BLOCK;
    }
    s.swap(b, c);
    ++il;
    ++ir;
    b = b + 1;
    c = c - 1;
  }
done:
  ao = a;
  bo = b;
  co = c;
  doo = d;
}

// One selection: the sample, its count and weight scale (n over the total weight), the targets
// (1-based positions in sorted order, or scaled weights) and where their answers go.
template <class I, bool Plain>
struct Selection {
  Sample<I, Plain> s;
  I n;
  double scale;
  const double *ranks;
  double *at, *next;

  void put(int r, double a, double b) const {
    at[r] = a;
    if (next) next[r] = b;
  }
};

// The end pass: ranks at the two ends of the sample answered by one linear pass, which moves up to
// NEXTREME copies of the smallest value to the front and of the largest to the back. Leaves in
// WHOLE what remains between them with the ranks left; true when no rank is left.
template <class I, bool Plain>
bool endpass(const Selection<I, Plain> &q, Segment<I> &whole) {
  const Sample<I, Plain> &s = q.s;
  double *x = s.x, *w = s.w, *at = q.at;
  const double *ranks = q.ranks;
  const I n = q.n;
  const int k = whole.last + 1;
  I front = 0, back = 0;   // occurrences moved to the front and to the back
  double cfront = 0.0;
  bool low = ranks[0] <= 0.0, high = ranks[k - 1] >= double(n - 1);
  int first = 0, last = k - 1;
  double after = 0.0;
  bool has_after = false;
  if (low || high) {
    double mn = x[0], second = HUGE_VAL, mx = x[0];
    I nmin = 0, nmax = 0;
    I pmin[NEXTREME], pmax[NEXTREME];
    for (I i = 0; i < n; ++i) {
      double v = x[i];
      if (low) {
        if (v < mn) {
          second = mn;
          mn = v;
          nmin = 0;
        }
        if (v == mn) {
          if (nmin < NEXTREME) pmin[nmin] = i;
          ++nmin;
        } else if (v < second) {
          second = v;
        }
      }
      if (high) {
        if (v > mx) {
          mx = v;
          nmax = 0;
        }
        if (v == mx) {
          if (nmax < NEXTREME) pmax[nmax] = i;
          ++nmax;
        }
      }
    }
    if ((low && nmin == n) || (high && nmax == n)) {   // every value the same
      for (int r = 0; r < k; ++r) q.put(r, x[0], x[0]);
      return true;
    }
    // Lowest ranks first, from the smallest value; then the highest ranks downwards.
    while (low && first <= last && ranks[first] <= 0.0) {
      bool atend = ranks[first] < 0.0 || n == 1;
      q.put(first, mn, atend || nmin >= 2 ? mn : second);
      ++first;
    }
    while (high && last >= first && ranks[last] >= double(n - 1)) {
      q.put(last, mx, mx);
      --last;
    }
    if (low) {   // copies of the smallest value to the front
      front = nmin < NEXTREME ? nmin : NEXTREME;
      for (I i = 0; i < front; ++i) {
        if (pmin[i] == i) continue;
        if (high)   // a recorded largest value at slot i moves to pmin[i]
          for (I j = 0; j < (nmax < NEXTREME ? nmax : NEXTREME); ++j)
            if (pmax[j] == i) pmax[j] = pmin[i];
        s.swap(i, pmin[i]);
      }
      if (w)
        cfront = s.weight(0, front - 1) * q.scale;
      else cfront = double(front);
    }
    if (high) {   // copies of the largest value to the back, from the highest position down
      back = nmax < NEXTREME ? nmax : NEXTREME;
      for (I a = 1; a < back; ++a)   // positions may have been disturbed by the front moves
        for (I b = a; b > 0 && pmax[b - 1] > pmax[b]; --b) {
          I t = pmax[b];
          pmax[b] = pmax[b - 1];
          pmax[b - 1] = t;
        }
      for (I i = 0; i < back; ++i) {
        I target = n - 1 - i, source = pmax[back - 1 - i];
        if (source != target) s.swap(target, source);
      }
      after = mx;
      has_after = true;
    }
    // Ranks whose position falls among the moved occurrences.
    while (first <= last && at[first] <= cfront * (w ? COINCIDE : 1.0)) {
      double t = at[first];
      bool boundary = w ? t >= cfront : t == cfront;
      double nx2 = mn;
      if (boundary && nmin == front) nx2 = second;
      q.put(first, mn, nx2);
      ++first;
    }
    double cend = w ? cfront + s.weight(front, n - 1 - back) * q.scale : double(n - back);
    while (last >= first && at[last] > cend * (w ? COINCIDE : 1.0)) {
      q.put(last, mx, mx);
      --last;
    }
  }
  if (first > last) return true;
  if (n - back - front < 1) {   // nothing left between the moved extremes (weights rounding)
    for (int r = first; r <= last; ++r) q.put(r, x[n - 1], x[n - 1]);
    return true;
  }
  whole = {front, n - 1 - back, first, last, cfront, after, has_after};
  return false;
}

// A segment of at most 10 elements: sorted by insertion, its ranks read off.
template <class I, bool Plain>
void smallsegment(const Selection<I, Plain> &q, const Segment<I> &g) {
  const Sample<I, Plain> &s = q.s;
  double *x = s.x, *w = s.w;
  const I lo = g.lo, hi = g.hi, m = hi - lo + 1;
  for (I i = lo + 1; i <= hi; ++i)  // insertion by adjacent swaps
    for (I j = i; j > lo && x[j - 1] > x[j]; --j) s.swap(j - 1, j);
  auto follow = [&](I i) { return i < hi ? x[i + 1] : (g.has_after ? g.after : x[i]); };
  if (!w) {
    for (int r = g.first; r <= g.last; ++r) {
      I p = I(std::ceil(q.at[r] - g.before));
      if (p < 1) p = 1;
      if (p > m) p = m;
      q.put(r, x[lo + p - 1], follow(lo + p - 1));
    }
    return;
  }
  int r = g.first;
  double passed = g.before;
  for (I i = lo; i <= hi && r <= g.last; ++i) {
    double v = w[i] * q.scale;
    for (; r <= g.last; ++r) {
      double d = q.at[r] - passed;
      if (d < v)
        q.put(r, x[i], x[i]);
      else if (d <= v * COINCIDE)
        q.put(r, x[i], follow(i));
      else
        break;
    }
    passed += v;
  }
  for (; r <= g.last; ++r) q.put(r, x[hi], follow(hi));  // beyond the total by rounding
}

// A longer segment: split around its pivot, the ranks on the pivot's run or on the border of a
// part answered, the parts with ranks left pushed on STACK.
template <class I, bool Plain>
void splitsegment(const Selection<I, Plain> &q, const Segment<I> &g, Segment<I> *stack,
                  int &depth) {
  const Sample<I, Plain> &s = q.s;
  double *x = s.x, *w = s.w, *at = q.at;
  const I lo = g.lo, hi = g.hi, m = hi - lo + 1;
  // Pivot: median of three, or the median of three medians of three from 41 elements on.
  double piv;
  I mid = lo + m / 2;
  if (m <= 40) {
    piv = median3(x[lo], x[mid], x[hi]);
  } else {
    I e = m / 8, q4 = m / 4;
    piv = median3(median3(x[lo], x[lo + e], x[lo + q4]), median3(x[mid - e], x[mid], x[mid + e]),
                  median3(x[hi - q4], x[hi - e], x[hi]));
  }
  // Three-way partition: [lo, a) = pivot, [a, b) < pivot, (c, d] > pivot, (d, hi] = pivot.
  I a = lo, b = lo, c = hi, d = hi;
  if (m > 4 * BLOCK) blockpart(s, piv, lo, hi, a, b, c, d);
  for (;;) {
    for (; b <= c; ++b) {  // over values <= pivot, the equal ones to the left block
      double v = x[b];
      if (v < piv) continue;
      if (v > piv) break;
      s.swap(a++, b);
    }
    for (; c >= b; --c) {  // over values >= pivot, the equal ones to the right block
      double v = x[c];
      if (v > piv) continue;
      if (v < piv) break;
      s.swap(c, d--);
    }
    if (b > c) break;
    s.swap(b++, c--);
  }
  I nl = b - a, ng = d - c;
  double cl, ce;
  if (w) {
    cl = g.before + (nl > 0 ? s.weight(a, b - 1) * q.scale : 0.0);
    double eq = (a > lo ? s.weight(lo, a - 1) : 0.0) + (d < hi ? s.weight(d + 1, hi) : 0.0);
    ce = cl + eq * q.scale;
  } else {
    cl = g.before + double(nl);
    ce = cl + double((a - lo) + (hi - d));
  }
  double tl = w ? cl * COINCIDE : cl, te = w ? ce * COINCIDE : ce;
  auto maxof = [&](I i0, I i1) {
    double v = x[i0];
    for (I i = i0 + 1; i <= i1; ++i) v = x[i] > v ? x[i] : v;
    return v;
  };
  auto minof = [&](I i0, I i1) {
    double v = x[i0];
    for (I i = i0 + 1; i <= i1; ++i) v = x[i] < v ? x[i] : v;
    return v;
  };
  // Deal out the segment's ranks: below L's end to L; on L's end (the largest of L, then the
  // pivot); inside the pivot's run; on its end (the pivot, then the smallest of G); beyond to G.
  double below = g.has_after ? g.after : piv;  // what follows an empty G
  int r = g.first;
  int lfirst = r;
  while (r <= g.last && at[r] < cl) ++r;
  int llast = r - 1;
  if (r <= g.last && at[r] <= tl) {
    double maxl = nl > 0 ? maxof(a, b - 1) : piv;
    for (; r <= g.last && at[r] <= tl; ++r) q.put(r, maxl, piv);
  }
  for (; r <= g.last && at[r] < ce; ++r) q.put(r, piv, piv);
  if (r <= g.last && at[r] <= te) {
    double ming = ng > 0 ? minof(c + 1, d) : below;
    for (; r <= g.last && at[r] <= te; ++r) q.put(r, piv, ming);
  }
  int gfirst = r, glast = g.last;
  // Push the part with more ranks first, so that the smaller is taken next.
  Segment<I> left{a, b - 1, lfirst, llast, g.before, piv, true};
  Segment<I> right{c + 1, d, gfirst, glast, ce, g.after, g.has_after};
  bool hasl = llast >= lfirst && nl > 0, hasr = glast >= gfirst && ng > 0;
  if (llast >= lfirst && nl == 0)
    for (int t = lfirst; t <= llast; ++t) q.put(t, piv, piv);  // rounding of weights
  if (glast >= gfirst && ng == 0)
    for (int t = gfirst; t <= glast; ++t) q.put(t, piv, below);
  if (hasl && hasr) {
    if (llast - lfirst >= glast - gfirst) {
      stack[depth++] = left;
      stack[depth++] = right;
    } else {
      stack[depth++] = right;
      stack[depth++] = left;
    }
  } else if (hasl) {
    stack[depth++] = left;
  } else if (hasr) {
    stack[depth++] = right;
  }
}

template <class I, bool Plain>
int zselect(I n, double *x, double *w, int k, const double *ranks, double *at, double *next,
            unsigned char *recs, int recsize, void *scratch) {
  if (n < 1 || k < 1 || ranks[0] < -1.0) return -1;
  for (int i = 1; i < k; ++i)
    if (!(ranks[i] >= ranks[i - 1])) return -1;
  if (!w && ranks[k - 1] > double(n - 1)) return -1;
  double scale = 1.0;
  if (w) {
    double total = 0.0;
    for (I i = 0; i < n; ++i) total += w[i];
    if (!(total > 1e-12)) return -2;
    scale = double(n) / total;
  }
  const Selection<I, Plain> q{{x, w, recs, recsize, scratch}, n, scale, ranks, at, next};
  for (int i = 0; i < k; ++i) at[i] = ranks[i] + 1.0;  // 1-based targets

  Segment<I> stack[STACK];
  stack[0] = {0, n - 1, 0, k - 1, 0.0, 0.0, false};
  if (endpass(q, stack[0])) return 0;
  int depth = 1;
  while (depth > 0) {
    const Segment<I> g = stack[--depth];
    if (g.hi - g.lo + 1 <= 10)
      smallsegment(q, g);
    else
      splitsegment(q, g, stack, depth);
  }
  return 0;
}

} // namespace

int zordstatsel(int n, double *x, double *w, int k, const double *ranks, double *at, double *next,
                unsigned char *recs, int recsize, void *scratch) {
  if (!w && !recs) return zselect<int32_t, true>(n, x, w, k, ranks, at, next, recs, recsize, scratch);
  return zselect<int32_t, false>(n, x, w, k, ranks, at, next, recs, recsize, scratch);
}

int zordstatsel64(int64_t n, double *x, double *w, int k, const double *ranks, double *at,
                  double *next, unsigned char *recs, int recsize, void *scratch) {
  if (!w && !recs) return zselect<int64_t, true>(n, x, w, k, ranks, at, next, recs, recsize, scratch);
  return zselect<int64_t, false>(n, x, w, k, ranks, at, next, recs, recsize, scratch);
}
