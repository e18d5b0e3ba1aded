// An exact witness for a direction zconecheck found (see zconeint.h).
//
// The check works in floating point: a direction it finds may keep the rows exactly, or only to
// within a dot product's rounding (one event with x1 = 1e-14 of x1's size beside nine at 0
// breaks the axis of x1 by 1e-14 and leaves no direction at all, however the rows are scaled).
// zconewitness decides it in the data's exact values, every double being an integer times a
// power of 2 (GMP's integers where doubles do not suffice):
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
#include <gmp.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "numeric/zconeint.h"

namespace {

// Integers of GMP, N of them.
struct Ints {
  std::vector<__mpz_struct> v;
  explicit Ints(size_t n) : v(n) {
    for (auto &z : v) mpz_init(&z);
  }
  ~Ints() {
    for (auto &z : v) mpz_clear(&z);
  }
  Ints(const Ints &) = delete;
  Ints &operator=(const Ints &) = delete;
  __mpz_struct *operator[](size_t j) { return &v[j]; }
};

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
    __mpz_struct *z = r[off + j];
    if (v == 0) {
      mpz_set_ui(z, 0);
      continue;
    }
    const double f = std::frexp(v, &e);
    mpz_set_si(z, long(std::ldexp(f, 53)));
    mpz_mul_2exp(z, z, mp_bitcnt_t(e - emin));
  }
}

// The S values of R from OFF on divided by their greatest common divisor.
void content(Ints &r, size_t off, int s, __mpz_struct *g) {
  mpz_set_ui(g, 0);
  for (int j = 0; j < s; j++) mpz_gcd(g, g, r[off + j]);
  if (mpz_cmp_ui(g, 1) > 0)
    for (int j = 0; j < s; j++) mpz_divexact(r[off + j], r[off + j], g);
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
  std::vector<int64_t> num(static_cast<size_t>(s)), den(static_cast<size_t>(s));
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
  int s;                // D's places
  std::vector<int> at;  // ... their columns
  int rank = 0;
  std::vector<int> pivot;  // per basis row its pivot place
  Ints basis;              // rank rows of S integers
  Ints dd;                 // d' (S integers)
  Ints t;                  // S + 4 of work
  std::vector<double> df;  // d' in doubles, when every value has at most 53 bits
  bool small = false;
  explicit Witness(int s)
      : s(s), at(size_t(s)), basis(size_t(s) * size_t(s)), dd(size_t(s)), t(size_t(s) + 4),
        df(size_t(s)) {}
};

// d' in the null space of the basis from D's values at the free places.
void solve(Witness &w, const double *d) {
  const int s = w.s;
  std::vector<char> free(static_cast<size_t>(s), 1);
  for (int b = 0; b < w.rank; b++) free[size_t(w.pivot[size_t(b)])] = 0;
  // D's values, as integers, at the free places (0 at the pivots): their short rational form
  // where every one has it, else the doubles themselves.
  std::vector<double> v(static_cast<size_t>(s));
  for (int j = 0; j < s; j++) v[size_t(j)] = free[size_t(j)] ? d[w.at[size_t(j)]] : 0.0;
  shortform(v.data(), s);
  std::vector<int> id(static_cast<size_t>(s));
  for (int j = 0; j < s; j++) id[size_t(j)] = j;
  introw(v.data(), id.data(), s, w.dd, 0);
  // L: the pivots' least common multiple; d'_f = L n_f, d'_p = -(sum_f b_f n_f) L / b_p.
  __mpz_struct *L = w.t[size_t(s)], *sum = w.t[size_t(s) + 1], *g = w.t[size_t(s) + 2];
  mpz_set_ui(L, 1);
  for (int b = 0; b < w.rank; b++) mpz_lcm(L, L, w.basis[size_t(b) * s + w.pivot[size_t(b)]]);
  for (int b = 0; b < w.rank; b++) {
    mpz_set_ui(sum, 0);
    for (int j = 0; j < s; j++)
      if (free[size_t(j)]) mpz_addmul(sum, w.basis[size_t(b) * s + j], w.dd[size_t(j)]);
    __mpz_struct *tp = w.t[size_t(w.pivot[size_t(b)])];
    mpz_divexact(tp, L, w.basis[size_t(b) * s + w.pivot[size_t(b)]]);
    mpz_mul(tp, tp, sum);
    mpz_neg(tp, tp);
  }
  for (int j = 0; j < s; j++) {
    if (free[size_t(j)])
      mpz_mul(w.dd[size_t(j)], w.dd[size_t(j)], L);
    else
      mpz_set(w.dd[size_t(j)], w.t[size_t(j)]);
  }
  content(w.dd, 0, s, g);
  w.small = true;
  for (int j = 0; j < s; j++) w.small = w.small && mpz_sizeinbase(w.dd[size_t(j)], 2) <= 53;
  for (int j = 0; j < s; j++) w.df[size_t(j)] = w.small ? mpz_get_d(w.dd[size_t(j)]) : 0.0;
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
  __mpz_struct *acc = t[size_t(s)];
  mpz_set_ui(acc, 0);
  for (int j = 0; j < s; j++) mpz_addmul(acc, t[size_t(j)], w.dd[size_t(j)]);
  return mpz_sgn(acc);
}

// Row X joins the basis (held at x'd' = 0). False when it adds nothing (in the basis's span).
bool join(Witness &w, const double *x) {
  const int s = w.s;
  Ints &t = w.t;
  introw(x, w.at.data(), s, t, 0);
  __mpz_struct *a = t[size_t(s)], *c = t[size_t(s) + 1], *g = t[size_t(s) + 2],
               *h = t[size_t(s) + 3];
  // Each pivot out of the row, without fractions: r = (b_p / g) r - (r_p / g) b.
  for (int b = 0; b < w.rank; b++) {
    const int p = w.pivot[size_t(b)];
    if (mpz_sgn(t[size_t(p)]) == 0) continue;
    mpz_gcd(g, w.basis[size_t(b) * s + p], t[size_t(p)]);
    mpz_divexact(a, w.basis[size_t(b) * s + p], g);
    mpz_divexact(c, t[size_t(p)], g);
    for (int j = 0; j < s; j++) {
      mpz_mul(t[size_t(j)], t[size_t(j)], a);
      mpz_submul(t[size_t(j)], c, w.basis[size_t(b) * s + j]);
    }
  }
  content(t, 0, s, g);
  int p = -1;
  for (int j = 0; j < s; j++)
    if (mpz_sgn(t[size_t(j)]) != 0 && (p < 0 || mpz_cmpabs(t[size_t(j)], t[size_t(p)]) > 0)) p = j;
  if (p < 0) return false;
  if (mpz_sgn(t[size_t(p)]) < 0)
    for (int j = 0; j < s; j++) mpz_neg(t[size_t(j)], t[size_t(j)]);
  // The new pivot out of the rows before it.
  for (int b = 0; b < w.rank; b++) {
    __mpz_struct *row = w.basis[size_t(b) * s];
    if (mpz_sgn(row + p) == 0) continue;
    mpz_gcd(g, t[size_t(p)], row + p);
    mpz_divexact(a, t[size_t(p)], g);
    mpz_divexact(h, row + p, g);
    for (int j = 0; j < s; j++) {
      mpz_mul(row + j, row + j, a);
      mpz_submul(row + j, h, t[size_t(j)]);
    }
    content(w.basis, size_t(b) * s, s, g);
  }
  for (int j = 0; j < s; j++) mpz_set(w.basis[size_t(w.rank) * s + j], t[size_t(j)]);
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
    if (mpz_sgn(w.dd[size_t(j)]) != 0) {
      mpz_get_d_2exp(&e, w.dd[size_t(j)]);
      big = e > big ? e : big;
    }
  }
  for (int k = 0; k < q; k++) d[k] = 0;
  double top = 0;
  for (int j = 0; j < s; j++) {
    long e = 0;
    const double m = mpz_get_d_2exp(&e, w.dd[size_t(j)]);
    d[w.at[size_t(j)]] = mpz_sgn(w.dd[size_t(j)]) == 0 ? 0.0 : std::ldexp(m, int(e - big));
    top = std::fmax(top, std::fabs(d[w.at[size_t(j)]]));
  }
  for (int k = 0; k < q; k++) d[k] /= top;
  return 1;
}
