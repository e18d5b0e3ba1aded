// An exact witness for a direction zconecheck found (see zconeint.h).
//
// The check works in floating point: a direction it finds may keep the rows exactly, or only to
// within a dot product's rounding (one event with x1 = 1e-14 of x1's size beside nine at 0
// breaks the axis of x1 by 1e-14 and leaves no direction at all, however the rows are scaled).
// zconewitness decides it in the data's exact values, every double being an integer times a
// power of 2 (integers of any size where doubles do not suffice):
//   - d' starts as D; a pass over the rows evaluates each row's x'd' exactly: a floating sum
//     first, taken where its error bound leaves no doubt of the sign or where every product and
//     partial sum is exact in doubles (small integers and the like), the integers otherwise;
//   - a row d' breaks joins a basis of rows held at x'd' = 0 (reduced echelon form, without
//     fractions), and d' is taken again in their exact null space: D's values on the places
//     that are not pivots, the pivots solved from them, so that d' stays near D where D was
//     near a direction;
//   - a pass that no row breaks leaves d' as the witness; a basis of full rank on D's places
//     leaves none.
// At most S + 1 passes for S places; it runs only where a direction was found.
// Its memory, the integers' digits too, is the rows' own (ALLOC, given back through RELEASE); a
// block that cannot be had throws std::bad_alloc, which ends the step for want of memory.
#include <boost/multiprecision/cpp_int.hpp>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>
#include <vector>

#include "numeric/zconeint.h"

namespace {

// The rows whose memory the witness on this thread takes (none: the heap).
thread_local const ZConeRows *t_rows = nullptr;

// Rows R's memory for the witness while it lives on this thread; the heap where R gives nothing
// back (a block held to the caller's end for every product would add up).
struct RowsScope {
  const ZConeRows *prev;
  explicit RowsScope(const ZConeRows *r) : prev(t_rows) { t_rows = r->release ? r : nullptr; }
  ~RowsScope() { t_rows = prev; }
  RowsScope(const RowsScope &) = delete;
  RowsScope &operator=(const RowsScope &) = delete;
};

template <class T>
struct RowsAlloc {
  using value_type = T;
  RowsAlloc() = default;
  template <class U>
  RowsAlloc(const RowsAlloc<U> &) {}
  T *allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const ZConeRows *r = t_rows;
    void *p = r ? r->alloc(r->arg, n * sizeof(T)) : ::operator new(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) noexcept {
    if (const ZConeRows *r = t_rows)
      r->release(r->arg, p);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const RowsAlloc<U> &) const {
    return true;
  }
  template <class U>
  bool operator!=(const RowsAlloc<U> &) const {
    return false;
  }
};
template <class T>
using Vec = std::vector<T, RowsAlloc<T>>;

namespace mp = boost::multiprecision;
using Int = mp::number<
    mp::cpp_int_backend<0, 0, mp::signed_magnitude, mp::unchecked, RowsAlloc<mp::limb_type>>>;

// N integers.
struct Ints {
  Vec<Int> v;
  explicit Ints(size_t n) : v(n) {}
  Int &operator[](size_t j) { return v[j]; }
  Int *row(size_t j) { return &v[j]; }
};

// Bits of |Z| (1 for 0).
unsigned bits(const Int &z) { return z.is_zero() ? 1 : unsigned(mp::msb(mp::abs(z))) + 1; }

// Z = M 2^E with 0.5 <= |M| < 1, M truncated to 53 bits (Z != 0).
double frexpint(const Int &z, long *e) {
  const unsigned n = bits(z);
  const Int top = n > 53 ? Int(mp::abs(z) >> (n - 53)) : Int(mp::abs(z));
  *e = long(n);
  const double m = std::ldexp(top.convert_to<double>(), -int(n > 53 ? 53 : n));
  return z.sign() < 0 ? -m : m;
}

// The values of X at the S places AT into R as integers, a common power of 2 taken out (which
// changes no row's constraint).
void introw(const double *x, const int *at, int s, Ints &r, size_t off) {
  int emin = INT_MAX, e = 0;
  for (int j = 0; j < s; j++)
    if (x[at[j]] != 0) {
      std::frexp(x[at[j]], &e);
      emin = e < emin ? e : emin;
    }
  for (int j = 0; j < s; j++) {
    const double v = x[at[j]];
    Int &z = r[off + size_t(j)];
    if (v == 0) {
      z = 0;
      continue;
    }
    const double f = std::frexp(v, &e);
    z = int64_t(std::ldexp(f, 53));
    z <<= unsigned(e - emin);
  }
}

// The S values of R from OFF on divided by their greatest common divisor.
void content(Ints &r, size_t off, int s, Int &g) {
  g = 0;
  for (int j = 0; j < s; j++) g = mp::gcd(g, r[off + size_t(j)]);
  if (g > 1)
    for (int j = 0; j < s; j++) r[off + size_t(j)] /= g;
}

// Values V (S, not all 0) as integers in the same ratios where each is within 1e-12 (relative
// to the largest) of a fraction of denominator at most kDenominator of the largest and their
// common denominator stays below 2^20; else left as they are. A direction found in floating
// point on rows of small integers (indicators, counts) has such a form, and its products with
// the rows are then exact in doubles.
constexpr int64_t kDenominator = 1000;
void shortform(double *v, int s) {
  double big = 0;
  for (int j = 0; j < s; j++) big = std::fmax(big, std::fabs(v[j]));
  if (!(big > 0)) return;
  Vec<int64_t> num(static_cast<size_t>(s)), den(static_cast<size_t>(s));
  int64_t lcm = 1;
  for (int j = 0; j < s; j++) {
    const double x = v[j] / big;
    // The continued fraction of x up to the denominator's bound.
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = x;
    bool found = false;
    for (int it = 0; it < 40 && !found; it++) {
      const double a = std::floor(r);
      const int64_t ai = int64_t(a);
      const int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
      if (q2 > kDenominator) break;
      p0 = p1, q0 = q1, p1 = p2, q1 = q2;
      found = std::fabs(x - double(p1) / double(q1)) <= 1e-12;
      if (r - a == 0) break;
      r = 1 / (r - a);
    }
    if (!found) return;
    num[size_t(j)] = p1, den[size_t(j)] = q1;
    lcm = lcm / std::gcd(lcm, q1) * q1;
    if (lcm > (int64_t(1) << 20)) return;
  }
  for (int j = 0; j < s; j++) v[j] = double(num[size_t(j)] * (lcm / den[size_t(j)]));
}

struct Witness {
  int s;        // D's places
  Vec<int> at;  // ... their columns
  int rank = 0;
  Vec<int> pivot;  // per basis row its pivot place
  Ints basis;      // rank rows of S integers
  Ints dd;         // d' (S integers)
  Ints t;          // S + 4 of work
  Vec<double> df;  // d' in doubles, when every value has at most 53 bits
  bool small = false;
  explicit Witness(int s)
      : s(s), at(size_t(s)), basis(size_t(s) * size_t(s)), dd(size_t(s)), t(size_t(s) + 4),
        df(size_t(s)) {}
};

// d' in the null space of the basis from D's values at the free places.
void solve(Witness &w, const double *d) {
  const int s = w.s;
  Vec<char> free(static_cast<size_t>(s), 1);
  for (int b = 0; b < w.rank; b++) free[size_t(w.pivot[size_t(b)])] = 0;
  // D's values, as integers, at the free places (0 at the pivots): their short rational form
  // where every one has it, else the doubles themselves.
  Vec<double> v(static_cast<size_t>(s));
  for (int j = 0; j < s; j++) v[size_t(j)] = free[size_t(j)] ? d[w.at[size_t(j)]] : 0.0;
  shortform(v.data(), s);
  Vec<int> id(static_cast<size_t>(s));
  for (int j = 0; j < s; j++) id[size_t(j)] = j;
  introw(v.data(), id.data(), s, w.dd, 0);
  // L: the pivots' least common multiple; d'_f = L n_f, d'_p = -(sum_f b_f n_f) L / b_p.
  Int &L = w.t[size_t(s)], &sum = w.t[size_t(s) + 1], &g = w.t[size_t(s) + 2];
  L = 1;
  for (int b = 0; b < w.rank; b++)
    L = mp::abs(mp::lcm(L, w.basis[size_t(b) * s + size_t(w.pivot[size_t(b)])]));
  for (int b = 0; b < w.rank; b++) {
    sum = 0;
    for (int j = 0; j < s; j++)
      if (free[size_t(j)]) sum += w.basis[size_t(b) * s + size_t(j)] * w.dd[size_t(j)];
    Int &tp = w.t[size_t(w.pivot[size_t(b)])];
    tp = L / w.basis[size_t(b) * s + size_t(w.pivot[size_t(b)])];
    tp *= sum;
    tp = -tp;
  }
  for (int j = 0; j < s; j++) {
    if (free[size_t(j)])
      w.dd[size_t(j)] *= L;
    else
      w.dd[size_t(j)] = w.t[size_t(j)];
  }
  content(w.dd, 0, s, g);
  w.small = true;
  for (int j = 0; j < s; j++) w.small = w.small && bits(w.dd[size_t(j)]) <= 53;
  for (int j = 0; j < s; j++)
    w.df[size_t(j)] = w.small ? w.dd[size_t(j)].convert_to<double>() : 0.0;
}

// The sign of x'd' for row X, exactly.
int rowsign(Witness &w, const double *x) {
  const int s = w.s;
  if (w.small) {
    // Every product and partial sum exact in doubles: the sum's sign is the sign.
    double sum = 0;
    bool exact = true;
    for (int j = 0; j < s && exact; j++) {
      const double a = x[w.at[size_t(j)]], b = w.df[size_t(j)];
      if (a == 0 || b == 0) continue;
      const double p = a * b;
      exact = std::isfinite(p) && std::fabs(p) >= 0x1p-1022 && std::fma(a, b, -p) == 0;
      // Two-sum: N + ERR = SUM + P exactly.
      const double n = sum + p, a2 = n - p, b2 = n - a2, err = (sum - a2) + (p - b2);
      exact = exact && std::isfinite(n) && err == 0;
      sum = n;
    }
    if (exact) return (sum > 0) - (sum < 0);
  }
  Ints &t = w.t;
  introw(x, w.at.data(), s, t, 0);
  Int &acc = t[size_t(s)];
  acc = 0;
  for (int j = 0; j < s; j++) acc += t[size_t(j)] * w.dd[size_t(j)];
  return acc.sign();
}

// Row X joins the basis (held at x'd' = 0). False when it adds nothing (in the basis's span).
bool join(Witness &w, const double *x) {
  const int s = w.s;
  Ints &t = w.t;
  introw(x, w.at.data(), s, t, 0);
  Int &a = t[size_t(s)], &c = t[size_t(s) + 1], &g = t[size_t(s) + 2], &h = t[size_t(s) + 3];
  // Each pivot out of the row, without fractions: r = (b_p / g) r - (r_p / g) b.
  for (int b = 0; b < w.rank; b++) {
    const int p = w.pivot[size_t(b)];
    if (t[size_t(p)].is_zero()) continue;
    Int *row = w.basis.row(size_t(b) * s);
    g = mp::gcd(row[p], t[size_t(p)]);
    a = row[p] / g;
    c = t[size_t(p)] / g;
    for (int j = 0; j < s; j++) {
      t[size_t(j)] *= a;
      t[size_t(j)] -= c * row[j];
    }
  }
  content(t, 0, s, g);
  int p = -1;
  for (int j = 0; j < s; j++)
    if (!t[size_t(j)].is_zero() && (p < 0 || mp::abs(t[size_t(j)]) > mp::abs(t[size_t(p)]))) p = j;
  if (p < 0) return false;
  if (t[size_t(p)].sign() < 0)
    for (int j = 0; j < s; j++) t[size_t(j)] = -t[size_t(j)];
  // The new pivot out of the rows before it.
  for (int b = 0; b < w.rank; b++) {
    Int *row = w.basis.row(size_t(b) * s);
    if (row[p].is_zero()) continue;
    g = mp::gcd(t[size_t(p)], row[p]);
    a = t[size_t(p)] / g;
    h = row[p] / g;
    for (int j = 0; j < s; j++) {
      row[j] *= a;
      row[j] -= h * t[size_t(j)];
    }
    content(w.basis, size_t(b) * s, s, g);
  }
  for (int j = 0; j < s; j++) w.basis[size_t(w.rank) * s + size_t(j)] = t[size_t(j)];
  w.pivot.push_back(p);
  w.rank++;
  return true;
}

}  // namespace

int zconewitness(const ZConeChk &c, double *d, double *x) {
  const int q = c.q;
  int s = 0;
  for (int k = 0; k < q; k++) s += d[k] != 0;
  if (s == 0) return 0;
  const RowsScope scope(c.r);  // before the witness, which gives its memory back within it
  Witness w(s);
  for (int k = 0, j = 0; k < q; k++)
    if (d[k] != 0) w.at[size_t(j++)] = k;
  solve(w, d);
  for (bool again = true; again;) {
    again = false;
    for (int64_t i = 0; i < c.m; i++) {
      const int8_t kind = c.r->row(c.r->arg, i, x);
      if (!zconecounts(x, q, kind)) continue;
      const int sg = rowsign(w, x);
      if (kind == ZCONE_EQ ? sg == 0 : kind == ZCONE_GE ? sg >= 0 : sg <= 0) continue;
      if (!join(w, x) || w.rank == s) return 0;
      solve(w, d);
      again = true;
    }
  }
  // The witness, in doubles, largest magnitude 1.
  long big = LONG_MIN;
  for (int j = 0; j < s; j++) {
    long e = 0;
    if (!w.dd[size_t(j)].is_zero()) {
      frexpint(w.dd[size_t(j)], &e);
      big = e > big ? e : big;
    }
  }
  for (int k = 0; k < q; k++) d[k] = 0;
  double top = 0;
  for (int j = 0; j < s; j++) {
    long e = 0;
    const Int &z = w.dd[size_t(j)];
    const double m = z.is_zero() ? 0.0 : frexpint(z, &e);
    d[w.at[size_t(j)]] = m == 0 ? 0.0 : std::ldexp(m, int(e - big));
    top = std::fmax(top, std::fabs(d[w.at[size_t(j)]]));
  }
  for (int k = 0; k < q; k++) d[k] /= top;
  return 1;
}
