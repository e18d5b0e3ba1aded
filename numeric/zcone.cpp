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
#include "numeric/zconeint.h"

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
  // Optional: X's nonzero values row by row (row i's at rp[i] .. rp[i + 1] - 1, their columns
  // in ci), for rows with few of them; null: X alone.
  const int64_t *rp;
  const int32_t *ci;
  const double *cv;
  int refactorevery;  // pivots between fresh basis inverses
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
  if (p.rp) {
    for (int64_t i = 0; i < p.m; i++) {
      double s = 0;
      for (int64_t j = p.rp[i]; j < p.rp[i + 1]; j++) s += p.u[p.ci[j]] * p.cv[j];
      p.t[i] = s * p.rinv[i];
    }
    return;
  }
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
    if (since >= p.refactorevery) {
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

// The system of rows X (M x Q) with their constraints KIND, laid out in WORK (zconework(M, Q)
// doubles): per row its scale (sign of g included), b = -sum g_i over the inequality rows, the
// equations flipped to b >= 0, the artificials as the first basis.
void setup(Lp &p, int64_t m, int q, const double *X, const int8_t *kind, double *work) {
  p = Lp{};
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
  for (int k = 0; k < q; k++) {
    p.rs[k] = p.b[k] < 0 ? -1.0 : 1.0;
    p.b[k] = std::fabs(p.b[k]);
    p.basis[k] = 2 * m + k;
  }
  p.refactorevery = kRefactor;
}

// zconeray's answer on the system P laid out by setup; at 0 the basis holds the multipliers.
int solve(Lp &p, double *d) {
  const int64_t m = p.m;
  const int q = p.q;
  double bsize = 0;
  for (int k = 0; k < q; k++) bsize += p.b[k];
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

constexpr double kEps = 2.220446049250313e-16;

}  // namespace

double zconeleasteig(double *G, double *y, int q) {
  for (int j = 0; j < q; j++) {
    double *gj = G + int64_t(j) * q;
    for (int l = 0; l < j; l++) {
      const double f = G[int64_t(l) * q + j];
      for (int k = j; k < q; k++) gj[k] -= f * G[int64_t(l) * q + k];
    }
    if (!(gj[j] > 0) || !std::isfinite(gj[j])) return 0;
    const double piv = std::sqrt(gj[j]);
    for (int k = j; k < q; k++) gj[k] /= piv;
  }
  double trace = 0;
  for (int j = 0; j < q; j++)
    // R'z = e_j: z_k = 0 for k < j.
    for (int k = j; k < q; k++) {
      double s = k == j ? 1.0 : 0.0;
      for (int l = j; l < k; l++) s -= G[int64_t(l) * q + k] * y[l];
      y[k] = s / G[int64_t(k) * q + k];
      trace += y[k] * y[k];
    }
  const double lambda = 1.0 / trace;
  return std::isfinite(lambda) ? lambda : 0.0;
}

namespace {

// The margin of a zero minimum (see zconemargin) from the basis P ended with.
double margin(const Lp &p, double *G) {
  const int64_t m = p.m;
  const int q = p.q;
  // Multipliers: c_i = 1 + s_i on an inequality row, c_e = c_e+ - c_e- on an equality row.
  double *c = p.t;
  for (int64_t i = 0; i < m; i++) c[i] = p.rinv[i] != 0 && p.kind[i] != ZCONE_EQ ? 1.0 : 0.0;
  for (int k = 0; k < q; k++) {
    const int64_t j = p.basis[k];
    if (j < m)
      c[j] += p.xb[k];
    else if (j < 2 * m)
      c[j - m] -= p.xb[k];
  }
  // r = sum c_i a_i (a_i the scaled row with its sign), and A'A over the counted rows.
  double *r = p.u;
  for (int k = 0; k < q; k++) r[k] = 0;
  for (int64_t k = 0; k < int64_t(q) * q; k++) G[k] = 0;
  double ctot = 0, n = 0;
  for (int64_t i = 0; i < m; i++) {
    if (p.rinv[i] == 0) continue;
    const double *x = p.X + i * q;
    n++;
    ctot += std::fabs(c[i]);
    if (p.rp) {
      for (int64_t j = p.rp[i]; j < p.rp[i + 1]; j++) {
        const double a = p.rinv[i] * p.cv[j];
        r[p.ci[j]] += c[i] * a;
        double *gk = G + int64_t(p.ci[j]) * q;
        for (int64_t l = j; l < p.rp[i + 1]; l++) gk[p.ci[l]] += a * p.rinv[i] * p.cv[l];
      }
      continue;
    }
    for (int k = 0; k < q; k++) {
      const double a = p.rinv[i] * x[k];
      r[k] += c[i] * a;
      if (a == 0) continue;
      double *gk = G + int64_t(k) * q;
      for (int l = k; l < q; l++) gk[l] += a * p.rinv[i] * x[l];
    }
  }
  double r1 = 0;
  for (int k = 0; k < q; k++) r1 += std::fabs(r[k]);
  // Rounding: each of r's sums within (n + 2) eps of its terms' size; each of G's entries
  // within n eps of n, so its eigenvalues within q n^2 eps.
  r1 += q * (n + 2) * kEps * ctot;
  const double lambda = zconeleasteig(G, p.y, q) - q * n * n * kEps;
  if (!(lambda > 0)) return 0;
  const double low = (std::sqrt(lambda) - r1) / (ctot + n);
  return low > 0 ? low : 0.0;
}

}  // namespace

int64_t zconework(int64_t m, int q) { return 2 * m + 2 * int64_t(q) * q + 9 * int64_t(q) + 1; }

int zconeray(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work) {
  if (q <= 0) return 0;
  Lp p;
  setup(p, m, q, X, kind, work);
  return solve(p, d);
}

int64_t zconemarginwork(int64_t m, int q, int64_t nnz) {
  const int64_t w = zconework(m, q) + int64_t(q) * q;
  return 3 * nnz < m * q ? w + m + 1 + nnz + (nnz + 1) / 2 : w;
}

// The margin: with c_i >= 1 on the inequality rows (c_e free on the equality rows) and
// sum c_i a_i = r, any d of largest magnitude 1 whose rows s_i = a_i'd are all kept to within
// delta (s_i >= -delta, |s_e| <= delta) has sum c_i s_i^+ <= |r|_1 + delta sum |c_i|, so
// |A d|_1 <= |r|_1 + delta (sum |c_i| + n); and |A d|_2 >= sigma |d|_2 >= sigma, sigma^2 the
// least eigenvalue of A'A. So every such d breaks some row by at least
// (sigma - |r|_1) / (sum |c_i| + n).
int zconemargin(int64_t m, int q, const double *X, const int8_t *kind, double *d, double *work,
                double *low, int64_t nnz) {
  *low = 0;
  if (q <= 0) return 0;
  Lp p;
  setup(p, m, q, X, kind, work);
  if (3 * nnz < m * q) {
    // Rows of few nonzero values: those alone, for the row products (rows that do not count
    // with none).
    auto *rp = reinterpret_cast<int64_t *>(work + zconework(m, q) + int64_t(q) * q);
    auto *cv = reinterpret_cast<double *>(rp + m + 1);
    auto *ci = reinterpret_cast<int32_t *>(cv + nnz);
    int64_t at = 0;
    for (int64_t i = 0; i < m; i++) {
      rp[i] = at;
      for (int k = 0; p.rinv[i] != 0 && k < q && at < nnz; k++)
        if (X[i * q + k] != 0) ci[at] = k, cv[at++] = X[i * q + k];
    }
    rp[m] = at;
    p.rp = rp, p.ci = ci, p.cv = cv;
  }
  // A wide subset's basis inverse is formed anew less often: its Q^3 would otherwise outweigh
  // the pivots (the margin is shown from the multipliers whatever their rounding).
  p.refactorevery = q / 2 > kRefactor ? q / 2 : kRefactor;
  const int rc = solve(p, d);
  if (rc == 0) *low = margin(p, work + zconework(m, q));
  return rc;
}
