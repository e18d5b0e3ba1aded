// A direction of recession of a system of homogeneous linear constraints (see zcone.h).
//
// Write g_i = x_i for a row x_i'd >= 0 and g_i = -x_i for a row x_i'd <= 0, each scaled to
// largest magnitude 1 (which changes no sign). By Stiemke's alternative, either some d != 0 has
// x_e'd = 0 on the equality rows and g_i'd >= 0, or the rows span all Q dimensions and some
// multipliers, c_e free and c_i > 0, give sum c_e x_e + sum c_i g_i = 0. Scaling the c so that
// c_i >= 1 (c_i = 1 + s_i, s_i >= 0, c_e = c_e+ - c_e-) the second is the feasibility of
//     sum (c_e+ - c_e-) x_e + sum s_i g_i = b,  b = -sum g_i,  all variables >= 0,
// Q equations, found by a phase-one simplex (revised, with the basis inverse kept explicitly and
// formed anew every kRefactor pivots; Dantzig's pricing, Bland's rule after a run of degenerate
// pivots, so that it cannot cycle) that minimises the sum of Q artificial variables. Then:
//   - a positive minimum: the simplex multipliers y satisfy y'C_j <= 0 for every column and
//     y'b > 0 (Farkas), so d = -y has x_e'd = 0, g_i'd >= 0 and sum g_i'd > 0;
//   - a zero minimum with an artificial left in the basis on a row where no column can enter:
//     that row of the basis inverse is a d with x'd = 0 for every row (the rows span fewer
//     dimensions);
//   - else there is no such d.
// Tolerances are relative to the scaled rows (entries of magnitude at most 1).
#include "numeric/zcone.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPivot = 1e-9;  // least pivot of the ratio test
constexpr double kPrice = 1e-9;  // a reduced cost below -kPrice improves
constexpr double kZero = 1e-9;   // relative size of a value taken as 0
constexpr double kRay = 1e-12;   // relative size of a direction's value taken as 0
constexpr int kRefactor = 25;    // pivots between fresh basis inverses
constexpr int kDegenerate = 50;  // degenerate pivots in a row before Bland's rule

struct Lp {
  int64_t m;
  int q;
  const double *X;
  const int8_t *kind;
  double *rinv;  // m: per row its scale (sign of g included; 0: the row does not count)
  double *binv;  // q x q, row-major
  double *bmat;  // q x q work
  double *xb;    // basic values
  double *b;     // right-hand side (rows with a negative b flipped)
  double *rs;    // per equation +1 or -1 (the flip)
  double *y, *u, *a;
  double *t;       // m: u'g per row
  int64_t *basis;  // per equation its basic column
};

// Column J of the flipped system into OUT: 0 .. m-1 the row's g, m .. 2m-1 minus the
// equality row, 2m + k the artificial of equation k.
void column(const Lp &p, int64_t j, double *out) {
  const int q = p.q;
  if (j >= 2 * p.m) {
    for (int k = 0; k < q; k++) out[k] = k == j - 2 * p.m ? 1.0 : 0.0;
    return;
  }
  const int64_t i = j < p.m ? j : j - p.m;
  const double s = j < p.m ? p.rinv[i] : -p.rinv[i];
  const double *x = p.X + i * q;
  for (int k = 0; k < q; k++) out[k] = p.rs[k] * s * x[k];
}

// T = per row r_i (u'x_i), u the given vector times the flips.
void rowproducts(const Lp &p, const double *v) {
  const int q = p.q;
  for (int k = 0; k < q; k++) p.u[k] = v[k] * p.rs[k];
  for (int64_t i = 0; i < p.m; i++) {
    if (p.rinv[i] == 0) {
      p.t[i] = 0;
      continue;
    }
    const double *x = p.X + i * q;
    double s = 0;
    for (int k = 0; k < q; k++) s += p.u[k] * x[k];
    p.t[i] = s * p.rinv[i];
  }
}

// Fresh basis inverse and basic values by Gauss-Jordan elimination with partial pivoting.
// False when the basis is singular.
bool refactor(Lp &p) {
  const int q = p.q;
  double *B = p.bmat, *I = p.binv;
  for (int c = 0; c < q; c++) {
    column(p, p.basis[c], p.a);
    for (int k = 0; k < q; k++) B[k * q + c] = p.a[k];
  }
  for (int k = 0; k < q * q; k++) I[k] = 0;
  for (int k = 0; k < q; k++) I[k * q + k] = 1;
  for (int c = 0; c < q; c++) {
    int piv = c;
    for (int k = c + 1; k < q; k++)
      if (std::fabs(B[k * q + c]) > std::fabs(B[piv * q + c])) piv = k;
    if (!(std::fabs(B[piv * q + c]) > 1e-14)) return false;
    if (piv != c)
      for (int l = 0; l < q; l++) {
        std::swap(B[piv * q + l], B[c * q + l]);
        std::swap(I[piv * q + l], I[c * q + l]);
      }
    const double inv = 1.0 / B[c * q + c];
    for (int l = 0; l < q; l++) B[c * q + l] *= inv, I[c * q + l] *= inv;
    for (int k = 0; k < q; k++) {
      const double f = B[k * q + c];
      if (k == c || f == 0) continue;
      for (int l = 0; l < q; l++)
        B[k * q + l] -= f * B[c * q + l], I[k * q + l] -= f * I[c * q + l];
    }
  }
  for (int k = 0; k < q; k++) {
    double s = 0;
    for (int l = 0; l < q; l++) s += I[k * q + l] * p.b[l];
    p.xb[k] = s > 0 ? s : 0.0;
  }
  return true;
}

// Pivot column J (its B^-1 column in p.a) into the basis at equation R.
void pivot(Lp &p, int r, int64_t j) {
  const int q = p.q;
  const double ar = p.a[r];
  double *br = p.binv + int64_t(r) * q;
  for (int l = 0; l < q; l++) br[l] /= ar;
  p.xb[r] /= ar;
  for (int k = 0; k < q; k++) {
    if (k == r || p.a[k] == 0) continue;
    const double f = p.a[k];
    double *bk = p.binv + int64_t(k) * q;
    for (int l = 0; l < q; l++) bk[l] -= f * br[l];
    p.xb[k] -= f * p.xb[r];
    if (p.xb[k] < 0) p.xb[k] = 0;
  }
  p.basis[r] = j;
}

// B^-1 times column J into p.a.
void ftran(Lp &p, int64_t j) {
  const int q = p.q;
  column(p, j, p.y);
  for (int k = 0; k < q; k++) {
    double s = 0;
    for (int l = 0; l < q; l++) s += p.binv[int64_t(k) * q + l] * p.y[l];
    p.a[k] = s;
  }
}

// The simplex multipliers c_B' B^-1 (cost 1 on the artificials) into p.y.
void multipliers(Lp &p) {
  const int q = p.q;
  for (int l = 0; l < q; l++) p.y[l] = 0;
  for (int k = 0; k < q; k++)
    if (p.basis[k] >= 2 * p.m)
      for (int l = 0; l < q; l++) p.y[l] += p.binv[int64_t(k) * q + l];
}

// The column to enter with its reduced cost below -kPrice from the row products p.t (-1: none):
// the least reduced cost, or under BLAND the first such column.
int64_t price(const Lp &p, bool bland) {
  int64_t best = -1;
  double low = -kPrice;
  for (int64_t i = 0; i < p.m; i++) {
    if (p.rinv[i] == 0) continue;
    const double r = -p.t[i];
    if (r < low) {
      best = i, low = r;
      if (bland) return best;
    }
    if (p.kind[i] == ZCONE_EQ && -r < low) {
      best = p.m + i, low = -r;
      if (bland) return best;
    }
  }
  return best;
}

// The phase-one minimum: 0 settled, -1 the iteration limit or a singular basis.
int phaseone(Lp &p) {
  const int q = p.q;
  const int64_t limit = 1000 + 50 * int64_t(q) + 2 * p.m;
  int since = 0, degenerate = 0;
  for (int64_t it = 0; it < limit; it++) {
    if (since >= kRefactor) {
      if (!refactor(p)) return -1;
      since = 0;
    }
    multipliers(p);
    rowproducts(p, p.y);
    const int64_t j = price(p, degenerate >= kDegenerate);
    if (j < 0) return 0;
    ftran(p, j);
    // Ratio test: the least x_B / a over a > kPivot; at a tie an artificial leaves first, then
    // the larger pivot (under Bland's rule the lowest column).
    int r = -1;
    double best = 0;
    for (int k = 0; k < q; k++) {
      if (!(p.a[k] > kPivot)) continue;
      const double ratio = p.xb[k] / p.a[k];
      if (r < 0 || ratio < best - 1e-12 * (1 + best)) {
        r = k, best = ratio;
        continue;
      }
      if (ratio > best + 1e-12 * (1 + best)) continue;
      const bool art = p.basis[k] >= 2 * p.m, artr = p.basis[r] >= 2 * p.m;
      if (degenerate >= kDegenerate ? p.basis[k] < p.basis[r]
                                    : (art && !artr) || (art == artr && p.a[k] > p.a[r]))
        r = k, best = ratio;
    }
    if (r < 0) return -1;  // unbounded below: not possible in exact arithmetic
    degenerate = best * p.a[r] <= 1e-12 ? degenerate + 1 : 0;
    pivot(p, r, j);
    since++;
  }
  return -1;
}

// D to largest magnitude 1, values below kRay of that set to 0.
void normalise(double *d, int q) {
  double big = 0;
  for (int k = 0; k < q; k++) big = std::fmax(big, std::fabs(d[k]));
  for (int k = 0; k < q; k++) d[k] = std::fabs(d[k]) <= kRay * big ? 0.0 : d[k] / big;
}

}  // namespace

int64_t zconework(int64_t m, int q) { return 2 * m + 2 * int64_t(q) * q + 9 * int64_t(q) + 1; }

int zconeray(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work) {
  if (q <= 0) return 0;
  Lp p{};
  p.m = m;
  p.q = q;
  p.X = X;
  p.kind = kind;
  double *w = work;
  p.rinv = w, w += m;
  p.t = w, w += m;
  p.binv = w, w += int64_t(q) * q;
  p.bmat = w, w += int64_t(q) * q;
  p.xb = w, w += q;
  p.b = w, w += q;
  p.rs = w, w += q;
  p.y = w, w += q;
  p.u = w, w += q;
  p.a = w, w += q;
  p.basis = reinterpret_cast<int64_t *>(w);
  // Row scales, and b = -sum g_i over the inequality rows.
  for (int k = 0; k < q; k++) p.b[k] = 0;
  for (int64_t i = 0; i < m; i++) {
    p.rinv[i] = 0;
    if (kind[i] != ZCONE_EQ && kind[i] != ZCONE_GE && kind[i] != ZCONE_LE) continue;
    const double *x = X + i * q;
    double big = 0;
    for (int k = 0; k < q; k++) big = std::fmax(big, std::fabs(x[k]));
    if (!(big > 0) || !std::isfinite(big)) continue;
    p.rinv[i] = (kind[i] == ZCONE_LE ? -1.0 : 1.0) / big;
    if (kind[i] != ZCONE_EQ)
      for (int k = 0; k < q; k++) p.b[k] -= p.rinv[i] * x[k];
  }
  double bsize = 0;
  for (int k = 0; k < q; k++) {
    p.rs[k] = p.b[k] < 0 ? -1.0 : 1.0;
    p.b[k] = std::fabs(p.b[k]);
    bsize += p.b[k];
    p.basis[k] = 2 * m + k;
  }
  if (!refactor(p)) return -1;
  if (phaseone(p) != 0) return -1;
  double sum = 0;
  for (int k = 0; k < q; k++)
    if (p.basis[k] >= 2 * m) sum += p.xb[k];
  if (sum > kZero * (1 + bsize)) {
    // Farkas: d = -y, back through the flips.
    multipliers(p);
    for (int k = 0; k < q; k++) d[k] = -p.y[k] * p.rs[k];
    normalise(d, q);
    return 1;
  }
  // A zero minimum: drive the artificials left in the basis out; an equation where no column
  // can replace its artificial is a direction every row leaves at 0.
  for (int k = 0; k < q; k++) {
    if (p.basis[k] < 2 * m) continue;
    const double *row = p.binv + int64_t(k) * q;
    double rsize = 0;
    for (int l = 0; l < q; l++) rsize += std::fabs(row[l]);
    rowproducts(p, row);
    int64_t j = -1;
    double big = kZero * rsize;
    for (int64_t i = 0; i < m; i++)
      if (p.rinv[i] != 0 && std::fabs(p.t[i]) > big) j = i, big = std::fabs(p.t[i]);
    if (j < 0) {
      for (int l = 0; l < q; l++) d[l] = row[l] * p.rs[l];
      normalise(d, q);
      return 1;
    }
    ftran(p, j);
    pivot(p, k, j);
    if (!refactor(p)) return -1;
  }
  return 0;
}

// zconecheck: the same question on rows read one at a time, in four passes over them.
//
// 1. Each column's largest magnitude over the counted rows (rows with a value not finite, and
//    rows of zeros, do not count), and whether a coefficient axis, +e_k or -e_k, keeps every
//    row (its column 0 on the equality rows and of the one sign on the others): then that axis
//    is the answer, exactly and with the fewest coefficients.
// 2. With every column scaled to largest magnitude 1 and then every row, the cross-product
//    G = sum x_e x_e' of the equality rows, accumulated in one pass (rows with few nonzero values
//    one at a time, the others in blocks), and its Cholesky factorisation with diagonal
//    pivoting: a column whose remaining pivot is below kRankAbs, or below kRankRel of its own
//    square sum, depends on the columns before it. With none dependent the equality rows alone
//    leave only d = 0: the answer, and no simplex runs. Else with P the pivoting and R = [R11 R12]
//    the factor of rank r, the null space is N = P [-R11^-1 R12; I], Q - r columns.
// 3. Every inequality row as g = +-N'x (its sign making the constraint g'c >= 0), values within
//    kRound of the size of their terms set to 0, scaled to largest magnitude 1; rows of zeros
//    dropped, equal rows kept once (a hash of their values). zconeray on these rows decides
//    whether some c != 0 keeps them, d = N c. Fewer coefficients: the named coefficient that
//    moves least is held at 0 (the row N_k as an equality) while a direction remains, within a
//    budget of simplex work proportional to M Q.
// 4. The direction found breaks each scaled row by at most *WORST: up to ZCONE_EXACT it keeps
//    every row (rounding), above that only to within the tolerances of 2 and 3 (about kNear);
//    then its values below kNear are set to 0, as they move no row by more than that.
// The scalings make the decision the same in any units of the columns and of the rows.
namespace {

constexpr double kRankAbs = 1e-14;  // remaining pivot of the scaled cross-product taken as 0
constexpr double kRankRel = 1e-11;  // the same, relative to the column's own square sum
constexpr double kRound = 1e-12;    // a projected value within this of its terms' size is 0
constexpr double kNear = 1e-7;      // the tolerance: sqrt(kRankAbs), a scaled row's breach
constexpr int kBlock = 64;          // rows of a dense block of the cross-product

struct Chk {
  const ZConeRows *r;
  int64_t m;
  int q;
  double *cs;  // per column: 1 / its largest magnitude (1 for a column of zeros)
};

// Row I with the columns and then the row scaled; its constraint (SKIP when it does not count).
int8_t scaledrow(const Chk &c, int64_t i, double *x) {
  const int8_t kind = c.r->row(c.r->arg, i, x);
  if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) return ZCONE_SKIP;
  double big = 0;
  for (int k = 0; k < c.q; k++) {
    if (!std::isfinite(x[k])) return ZCONE_SKIP;
    x[k] *= c.cs[k];
    big = std::fmax(big, std::fabs(x[k]));
  }
  if (!(big > 0)) return ZCONE_SKIP;
  for (int k = 0; k < c.q; k++) x[k] /= big;
  return kind;
}

// G (upper triangle) += the N rows of BLK, four rows of G at a time.
void addblock(double *G, const double *blk, int n, int q) {
  for (int j = 0; j < q; j += 4) {
    double *g0 = G + int64_t(j) * q;
    double *g1 = j + 1 < q ? g0 + q : g0;
    double *g2 = j + 2 < q ? g0 + 2 * q : g0;
    double *g3 = j + 3 < q ? g0 + 3 * q : g0;
    for (int r = 0; r < n; r++) {
      const double *b = blk + int64_t(r) * q;
      const double a0 = b[j], a1 = j + 1 < q ? b[j + 1] : 0.0, a2 = j + 2 < q ? b[j + 2] : 0.0,
                   a3 = j + 3 < q ? b[j + 3] : 0.0;
      if (a0 == 0 && a1 == 0 && a2 == 0 && a3 == 0) continue;
      for (int k = j; k < q; k++) {
        const double v = b[k];
        g0[k] += a0 * v;
        g1[k] += a1 * v;
        g2[k] += a2 * v;
        g3[k] += a3 * v;
      }
    }
  }
}

// Cholesky factorisation of the symmetric G (full, row-major) in place with diagonal pivoting:
// PERM the order, the rank returned, R in the upper triangle of the first rows.
int pivchol(double *G, int q, int *perm, double *own) {
  for (int k = 0; k < q; k++) perm[k] = k, own[k] = G[int64_t(k) * q + k];
  int rank = 0;
  for (int k = 0; k < q; k++) {
    int p = -1;
    for (int j = k; j < q; j++) {
      const double v = G[int64_t(j) * q + j];
      if (v <= kRankAbs || v <= kRankRel * own[j]) continue;
      if (p < 0 || v > G[int64_t(p) * q + p]) p = j;
    }
    if (p < 0) break;
    if (p != k) {
      for (int l = 0; l < q; l++) std::swap(G[int64_t(k) * q + l], G[int64_t(p) * q + l]);
      for (int l = 0; l < q; l++) std::swap(G[int64_t(l) * q + k], G[int64_t(l) * q + p]);
      std::swap(perm[k], perm[p]);
      std::swap(own[k], own[p]);
    }
    double *gk = G + int64_t(k) * q;
    const double piv = std::sqrt(gk[k]);
    gk[k] = piv;
    for (int l = k + 1; l < q; l++) gk[l] /= piv;
    for (int i = k + 1; i < q; i++) {
      const double f = gk[i];
      if (f == 0) continue;
      double *gi = G + int64_t(i) * q;
      for (int l = i; l < q; l++) gi[l] -= f * gk[l];
      for (int l = i + 1; l < q; l++) G[int64_t(l) * q + i] = gi[l];
    }
    rank++;
  }
  return rank;
}

uint64_t hashrow(const double *g, int n) {
  uint64_t h = 1469598103934665603ull;
  for (int k = 0; k < n; k++) {
    uint64_t v;
    std::memcpy(&v, g + k, 8);
    h = (h ^ v) * 1099511628211ull;
    h ^= h >> 29;
  }
  return h;
}

// The worst breach by the unit direction C (R0 values) of the N rows of Y (each a >= row).
double reducedworst(const double *Y, int64_t n, int r0, const double *c) {
  double worst = 0;
  for (int64_t i = 0; i < n; i++) {
    const double *y = Y + i * r0;
    double s = 0;
    for (int k = 0; k < r0; k++) s += y[k] * c[k];
    worst = std::fmax(worst, -s);
  }
  return worst;
}

}  // namespace

int zconecheck(const ZConeRows *r, double *d, double *worst) {
  const int64_t m = r->m;
  const int q = r->q;
  if (worst) *worst = 0;
  if (q <= 0) return ZCONE_NONE;
  for (int k = 0; k < q; k++) d[k] = 0;
  // Each phase's arrays in one block of R's memory, cut in whole 8-byte words (doubles first).
  auto take = [&](uint64_t bytes) {
    return static_cast<char *>(r->alloc(r->arg, bytes ? bytes : 8));
  };
  auto cut = [](char *&at, uint64_t bytes) {
    char *p = at;
    at += (bytes + 7) & ~uint64_t(7);
    return p;
  };
  Chk c{r, m, q, nullptr};
  char *at = take(16 * uint64_t(q) + uint64_t(q));
  if (!at) return ZCONE_NOMEM;
  c.cs = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  double *x = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  auto *axis = reinterpret_cast<uint8_t *>(at);  // bit 0: +e_k keeps, bit 1: -e_k

  // 1. Column sizes and the axes.
  for (int k = 0; k < q; k++) c.cs[k] = 0, axis[k] = 3;
  int64_t neq = 0, nineq = 0;
  for (int64_t i = 0; i < m; i++) {
    const int8_t kind = r->row(r->arg, i, x);
    if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) continue;
    bool finite = true, zero = true;
    for (int k = 0; k < q; k++) finite = finite && std::isfinite(x[k]), zero = zero && x[k] == 0;
    if (!finite || zero) continue;
    (kind == ZCONE_EQ ? neq : nineq)++;
    for (int k = 0; k < q; k++) {
      const double v = x[k];
      if (v == 0) continue;
      c.cs[k] = std::fmax(c.cs[k], std::fabs(v));
      if (kind == ZCONE_EQ)
        axis[k] = 0;
      else
        axis[k] &= (kind == ZCONE_GE) == (v > 0) ? 1 : 2;
    }
  }
  for (int k = 0; k < q; k++)
    if (axis[k]) {
      d[k] = axis[k] & 1 ? 1.0 : -1.0;
      return ZCONE_FREE;
    }
  for (int k = 0; k < q; k++) c.cs[k] = c.cs[k] > 0 ? 1.0 / c.cs[k] : 1.0;

  // 2. The equality rows' cross-product and its null space.
  const uint64_t qq = uint64_t(q) * uint64_t(q);
  at = take(8 * qq + 8 * uint64_t(kBlock + 2) * uint64_t(q) + 8);
  if (!at) return ZCONE_NOMEM;
  double *G = reinterpret_cast<double *>(cut(at, 8 * qq));
  double *blk = reinterpret_cast<double *>(cut(at, 8 * uint64_t(kBlock) * uint64_t(q)));
  double *own = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  int *perm = reinterpret_cast<int *>(cut(at, 4 * uint64_t(q)));
  int *nz = reinterpret_cast<int *>(at);
  std::memset(G, 0, 8 * qq);
  int inblk = 0;
  for (int64_t i = 0; neq > 0 && i < m; i++) {
    if (scaledrow(c, i, x) != ZCONE_EQ) continue;
    int n = 0;
    for (int k = 0; k < q; k++)
      if (x[k] != 0) nz[n++] = k;
    if (8 * n <= q) {
      for (int a = 0; a < n; a++)
        for (int b = a; b < n; b++) G[int64_t(nz[a]) * q + nz[b]] += x[nz[a]] * x[nz[b]];
      continue;
    }
    std::memcpy(blk + int64_t(inblk) * q, x, 8 * size_t(q));
    if (++inblk == kBlock) addblock(G, blk, inblk, q), inblk = 0;
  }
  addblock(G, blk, inblk, q);
  for (int j = 0; j < q; j++)
    for (int k = j + 1; k < q; k++) G[int64_t(k) * q + j] = G[int64_t(j) * q + k];
  const int rank = pivchol(G, q, perm, own);
  const int r0 = q - rank;
  if (r0 == 0) return ZCONE_NONE;
  // N (Q x R0, row-major): column f is the free column rank + f with the pivots solving
  // R11 z = -R12 e_f, each column to largest magnitude 1.
  auto *N = reinterpret_cast<double *>(take(8 * uint64_t(q) * uint64_t(r0)));
  if (!N) return ZCONE_NOMEM;
  for (int f = 0; f < r0; f++) {
    double *z = own;  // Q values: the column in pivoted order
    for (int k = 0; k < q; k++) z[k] = 0;
    z[rank + f] = 1;
    for (int k = rank - 1; k >= 0; k--) {
      const double *gk = G + int64_t(k) * q;
      double s = -gk[rank + f];
      for (int l = k + 1; l < rank; l++) s -= gk[l] * z[l];
      z[k] = s / gk[k];
    }
    double big = 0;
    for (int k = 0; k < q; k++) big = std::fmax(big, std::fabs(z[k]));
    for (int k = 0; k < q; k++) N[int64_t(perm[k]) * r0 + f] = z[k] / big;
  }

  // 3. The inequality rows in the null space, each kept once.
  uint64_t cap = 16;
  while (cap < 2 * uint64_t(nineq) + 2) cap *= 2;
  at = take(8 * cap + 8 * (uint64_t(nineq) + uint64_t(q)) * uint64_t(r0) + 8 * uint64_t(r0));
  if (!at) return ZCONE_NOMEM;
  auto *slot = reinterpret_cast<int64_t *>(cut(at, 8 * cap));
  double *Y =
      reinterpret_cast<double *>(cut(at, 8 * (uint64_t(nineq) + uint64_t(q)) * uint64_t(r0)));
  double *size = reinterpret_cast<double *>(at);
  std::memset(slot, 0, 8 * cap);
  int64_t u = 0;
  for (int64_t i = 0; nineq > 0 && i < m; i++) {
    const int8_t kind = scaledrow(c, i, x);
    if (kind != ZCONE_GE && kind != ZCONE_LE) continue;
    double *g = Y + u * r0;
    for (int f = 0; f < r0; f++) g[f] = 0, size[f] = 0;
    for (int k = 0; k < q; k++) {
      const double v = kind == ZCONE_LE ? -x[k] : x[k];
      if (v == 0) continue;
      const double *nk = N + int64_t(k) * r0;
      for (int f = 0; f < r0; f++) g[f] += v * nk[f], size[f] += std::fabs(v * nk[f]);
    }
    double big = 0;
    for (int f = 0; f < r0; f++) {
      if (std::fabs(g[f]) <= kRound * size[f]) g[f] = 0;
      big = std::fmax(big, std::fabs(g[f]));
    }
    if (!(big > 0)) continue;
    for (int f = 0; f < r0; f++) g[f] = g[f] / big + 0.0;
    uint64_t h = hashrow(g, r0) & (cap - 1);
    bool seen = false;
    for (; slot[h]; h = (h + 1) & (cap - 1))
      if (std::memcmp(Y + (slot[h] - 1) * r0, g, 8 * size_t(r0)) == 0) {
        seen = true;
        break;
      }
    if (seen) continue;
    slot[h] = ++u;
  }
  const uint64_t nwork = 8 * uint64_t(zconework(u + q, r0));
  at = take(nwork + 16 * uint64_t(r0) + 16 * uint64_t(q) + 8 + uint64_t(u) + 2 * uint64_t(q));
  if (!at) return ZCONE_NOMEM;
  double *work = reinterpret_cast<double *>(cut(at, nwork));
  double *cr = reinterpret_cast<double *>(cut(at, 16 * uint64_t(r0)));
  double *dt = reinterpret_cast<double *>(cut(at, 16 * uint64_t(q)));
  auto *kind = reinterpret_cast<int8_t *>(cut(at, uint64_t(u) + uint64_t(q)));
  auto *use = reinterpret_cast<uint8_t *>(at);
  for (int64_t i = 0; i < u; i++) kind[i] = ZCONE_GE;
  double *trial = cr + r0, *dtrial = dt + q;
  const int rc = zconeray(u, r0, Y, kind, cr, work);
  if (rc != 1) return rc == 0 ? ZCONE_NONE : ZCONE_UNDECIDED;
  // D~ = N c on the scaled columns, values within kRay of the largest set to 0.
  auto expand = [&](const double *cv, double *out) {
    double big = 0;
    for (int k = 0; k < q; k++) {
      double s = 0;
      for (int f = 0; f < r0; f++) s += N[int64_t(k) * r0 + f] * cv[f];
      out[k] = s;
      big = std::fmax(big, std::fabs(s));
    }
    for (int k = 0; k < q; k++)
      out[k] = !(big > 0) || std::fabs(out[k]) <= kRay * big ? 0.0 : out[k] / big;
  };
  expand(cr, dt);
  // Fewer coefficients: hold the named one that moves least at 0 while a direction remains.
  double rworst = reducedworst(Y, u, r0, cr);
  int64_t held = 0;
  const double budget = std::fmax(8.0 * double(m) * q, 1 << 24);
  double spent = 0;
  for (int k = 0; k < q; k++) use[k] = 1;
  while (r0 > 1) {
    int drop = -1;
    for (int k = 0; k < q; k++)
      if (use[k] == 1 && dt[k] != 0 && (drop < 0 || std::fabs(dt[k]) < std::fabs(dt[drop])))
        drop = k;
    if (drop < 0) break;
    spent += double(u + held + 1) * r0;
    if (spent > budget) break;
    std::memcpy(Y + (u + held) * r0, N + int64_t(drop) * r0, 8 * size_t(r0));
    kind[u + held] = ZCONE_EQ;
    if (zconeray(u + held + 1, r0, Y, kind, trial, work) == 1) {
      const double tw = reducedworst(Y, u, r0, trial);
      if (tw <= std::fmax(ZCONE_EXACT, rworst)) {
        expand(trial, dtrial);
        dtrial[drop] = 0;
        bool any = false;
        for (int k = 0; k < q; k++) any = any || dtrial[k] != 0;
        if (any) {
          std::memcpy(cr, trial, 8 * size_t(r0));
          std::memcpy(dt, dtrial, 8 * size_t(q));
          rworst = tw;
          use[drop] = 0;
          held++;
          continue;
        }
      }
    }
    use[drop] = 2;
  }

  // 4. The direction's worst breach of the scaled rows; for one that keeps them only to within
  // the tolerance, its values within the tolerance of its largest set to 0 (they move no row by
  // more than that) and the breach measured again.
  auto breach = [&]() {
    double w = 0;
    for (int64_t i = 0; i < m; i++) {
      const int8_t k8 = scaledrow(c, i, x);
      if (k8 == ZCONE_SKIP) continue;
      double s = 0;
      for (int k = 0; k < q; k++) s += x[k] * dt[k];
      w = std::fmax(w, k8 == ZCONE_EQ ? std::fabs(s) : k8 == ZCONE_GE ? -s : s);
    }
    return w;
  };
  double w = breach();
  if (w > ZCONE_EXACT) {
    bool cut = false;
    for (int k = 0; k < q; k++)
      if (dt[k] != 0 && std::fabs(dt[k]) <= kNear) dt[k] = 0, cut = true;
    if (cut) w = breach();
  }
  if (worst) *worst = w;
  for (int k = 0; k < q; k++) d[k] = dt[k] * c.cs[k];
  double big = 0;
  for (int k = 0; k < q; k++) big = std::fmax(big, std::fabs(d[k]));
  for (int k = 0; k < q; k++) d[k] /= big;
  return w <= ZCONE_EXACT ? ZCONE_FREE : ZCONE_NEAR;
}

// zconepinned: a bound, without a simplex, for the common case of rows that leave no direction.
//
// For the pinned rows p_i (scaled as zconecheck scales them, each of largest magnitude 1) and
// any d, sum (p_i'd)^2 = d'Gd >= lambda |d|^2 with G = sum p_i p_i' and lambda its least
// eigenvalue, so that for |d|_inf = 1 (|d|_2 >= 1) some row has |p_i'd| >= sqrt(lambda / n) over
// the n pinned rows. lambda >= 1 / trace(G^-1) = 1 / |R^-T|_F^2 (G = R'R, Cholesky). The bound
// stands when lambda, so taken, is at least twice n ZCONE_PINNED^2 plus the most the rounding of
// G's sums can move it (q n^2 eps: n terms of size at most 1 in each of G's entries).
namespace {

// Whether X and Y (Q values) are the same, bit for bit.
bool samebits(const double *x, const double *y, int q) {
  for (int k = 0; k < q; k++) {
    uint64_t a, b;
    std::memcpy(&a, x + k, 8);
    std::memcpy(&b, y + k, 8);
    if (a != b) return false;
  }
  return true;
}

// The pinned rows of a read: a counted row (as zconecheck counts them: its kind a constraint,
// its values finite and not all zero) is pinned when it is an equality, or an inequality that the
// row before (not itself pinned) repeats value for value with the other inequality.
struct PinRead {
  const ZConeRows *r;
  int q;
  double *x, *prev;
  int8_t prevkind;  // the row before's kind when it can pair with the next row, else SKIP

  // Row I into x: its kind when it counts, else SKIP; PINNED whether it pins.
  int8_t next(int64_t i, bool &pinned) {
    pinned = false;
    const int8_t kind = r->row(r->arg, i, x);
    bool counts = kind == ZCONE_EQ || kind == ZCONE_GE || kind == ZCONE_LE, zero = true;
    for (int k = 0; counts && k < q; k++) counts = std::isfinite(x[k]), zero = zero && x[k] == 0;
    if (!counts || zero) {
      prevkind = ZCONE_SKIP;
      return ZCONE_SKIP;
    }
    pinned =
        kind == ZCONE_EQ || (prevkind != ZCONE_SKIP && prevkind != kind && samebits(prev, x, q));
    prevkind = kind == ZCONE_EQ || pinned ? int8_t(ZCONE_SKIP) : kind;
    if (prevkind != ZCONE_SKIP)
      for (int k = 0; k < q; k++) prev[k] = x[k];
    return kind;
  }
};

// G (upper triangle) += the row X scaled by the columns' CS and then to largest magnitude 1.
void addpinned(double *G, const double *x, const double *cs, double *y, int q) {
  double big = 0;
  for (int k = 0; k < q; k++) {
    y[k] = x[k] * cs[k];
    const double a = std::fabs(y[k]);
    big = a > big ? a : big;
  }
  for (int k = 0; k < q; k++) y[k] /= big;
  for (int j = 0; j < q; j++) {
    if (y[j] == 0) continue;
    double *gj = G + int64_t(j) * q;
    for (int k = j; k < q; k++) gj[k] += y[j] * y[k];
  }
}

// Whether G's (Q x Q, upper triangle) least eigenvalue is, by the bound above, far enough from
// 0 for N pinned rows. G is overwritten by its Cholesky factor; Y: Q values of room.
bool pinnedbound(double *G, double *y, int q, int64_t n) {
  for (int j = 0; j < q; j++) {
    double *gj = G + int64_t(j) * q;
    for (int l = 0; l < j; l++) {
      const double f = G[int64_t(l) * q + j];
      for (int k = j; k < q; k++) gj[k] -= f * G[int64_t(l) * q + k];
    }
    if (!(gj[j] > 0) || !std::isfinite(gj[j])) return false;
    const double piv = std::sqrt(gj[j]);
    for (int k = j; k < q; k++) gj[k] /= piv;
  }
  double trace = 0;
  for (int j = 0; j < q; j++) {
    // R'z = e_j: z_k = 0 for k < j.
    for (int k = j; k < q; k++) {
      double s = k == j ? 1.0 : 0.0;
      for (int l = j; l < k; l++) s -= G[int64_t(l) * q + k] * y[l];
      y[k] = s / G[int64_t(k) * q + k];
      trace += y[k] * y[k];
    }
  }
  const double eps = 2.220446049250313e-16, dn = double(n);
  const double lambda = 1.0 / trace;
  return std::isfinite(lambda) &&
         lambda >= 2 * (dn * ZCONE_PINNED * ZCONE_PINNED + q * dn * dn * eps);
}

// A small check's room on the stack: columns up to this many, and pinned rows kept from the
// first read (up to this many values of them) so that it needs no second.
constexpr int kPinStackCols = 16;
constexpr int kPinKept = 1024;

}  // namespace

int zconepinned(const ZConeRows *r) {
  const int64_t m = r->m;
  const int q = r->q;
  if (q <= 0 || m < q) return 0;
  // Per column its scale, the row, the row before, room for the solve, and G.
  const uint64_t words = 4 * uint64_t(q) + uint64_t(q) * uint64_t(q);
  double room[4 * kPinStackCols + kPinStackCols * kPinStackCols], kept[kPinKept];
  double *w = q <= kPinStackCols ? room : static_cast<double *>(r->alloc(r->arg, 8 * words));
  if (!w) return 0;
  double *cs = w, *y = w + q, *G = w + 4 * q;
  PinRead rd{r, q, w + 2 * q, w + 3 * q, ZCONE_SKIP};
  // 1. The columns' largest magnitudes over the counted rows, and the pinned rows (kept while
  // they fit).
  for (int k = 0; k < q; k++) cs[k] = 0;
  int64_t n = 0;
  const int64_t fit = kPinKept / q;
  for (int64_t i = 0; i < m; i++) {
    bool pinned;
    if (rd.next(i, pinned) == ZCONE_SKIP) continue;
    for (int k = 0; k < q; k++) {
      const double a = std::fabs(rd.x[k]);
      cs[k] = a > cs[k] ? a : cs[k];
    }
    if (!pinned) continue;
    if (n < fit)
      for (int k = 0; k < q; k++) kept[n * q + k] = rd.x[k];
    n++;
  }
  if (n < q) return 0;
  for (int k = 0; k < q; k++) cs[k] = cs[k] > 0 ? 1.0 / cs[k] : 1.0;
  // 2. G over the pinned rows, scaled: those kept, or a second read.
  for (int64_t k = 0; k < int64_t(q) * q; k++) G[k] = 0;
  if (n <= fit) {
    for (int64_t i = 0; i < n; i++) addpinned(G, kept + i * q, cs, y, q);
  } else {
    rd.prevkind = ZCONE_SKIP;
    for (int64_t i = 0; i < m; i++) {
      bool pinned;
      rd.next(i, pinned);
      if (pinned) addpinned(G, rd.x, cs, y, q);
    }
  }
  // 3. The bound, from G = R'R.
  return pinnedbound(G, y, q, n);
}

namespace {

void put(char *out, size_t *at, const char *s, size_t len) {
  std::memcpy(out + *at, s, len);
  *at += len;
  out[*at] = 0;
}

}  // namespace

void zconelist(const double *d, int q, bool ways, const char *(*name)(void *arg, int j, int *len),
               void *arg, char *out) {
  const size_t limit = ZCONE_LISTBYTES;
  size_t at = 0;
  out[0] = 0;
  int total = 0, seen = 0;
  for (int j = 0; j < q; j++) total += d[j] != 0;
  for (int j = 0; j < q; j++) {
    if (d[j] == 0) continue;
    int len = 0;
    const char *s = name(arg, j, &len);
    const size_t n = size_t(len) < limit ? size_t(len) : limit;
    if (at + n + 16 > limit && seen > 0) {
      int up = 0, down = 0;
      for (int k = j; k < q; k++) up += d[k] > 0, down += d[k] < 0;
      const int rest = up + down;
      char tail[160];
      if (!ways)
        std::snprintf(tail, sizeof tail, " and %d more coefficient%s", rest, rest > 1 ? "s" : "");
      else if (up == 0 || down == 0)
        std::snprintf(
            tail, sizeof tail, " and %d more coefficient%s %s together", rest, rest > 1 ? "s" : "",
            up ? (rest > 1 ? "increase" : "increases") : (rest > 1 ? "decrease" : "decreases"));
      else
        std::snprintf(tail, sizeof tail,
                      " and %d more coefficients (%d increase, %d decrease) together", rest, up,
                      down);
      put(out, &at, tail, std::strlen(tail));
      return;
    }
    if (seen > 0) {
      const char *sep = seen == total - 1 ? " and " : ", ";
      put(out, &at, sep, std::strlen(sep));
    }
    put(out, &at, s, n);
    if (ways) {
      const char *w = d[j] > 0 ? " increases" : " decreases";
      put(out, &at, w, std::strlen(w));
    }
    seen++;
  }
  if (ways && total > 1) put(out, &at, " together", 9);
}
