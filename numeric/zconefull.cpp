// The full check of zconecheck (see zcone.h and zconeint.h).
//
// The full check (zconefull): zconecheck's question decided on every row, read one at a time,
// in four passes over them.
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
// 4. The direction found breaks each scaled row by at most *WORST: up to zconeround(Q) it may
//    keep every row, which the rows' exact values decide (zconewitness: a direction near it
//    that keeps them exactly, or none: ZCONE_NEAR); above that the rows bound it, however
//    weakly (ZCONE_NEAR), and above ZCONE_EXACT it keeps them only to within the tolerances of
//    2 and 3 (about kNear): then its values below kNear are set to 0, as they move no row by
//    more than that.
// The scalings make the decision the same in any units of the columns and of the rows.
#include <cmath>
#include <cstring>
#include <utility>

#include "numeric/zcone.h"
#include "numeric/zconeint.h"

namespace {

constexpr double kRankAbs = 1e-14;  // remaining pivot of the scaled cross-product taken as 0
constexpr double kRankRel = 1e-11;  // the same, relative to the column's own square sum
constexpr double kRound = 1e-12;    // a projected value within this of its terms' size is 0
constexpr double kNear = 1e-7;      // the tolerance: sqrt(kRankAbs), a scaled row's breach
constexpr double kRay = 1e-12;      // relative size of a direction's value taken as 0
constexpr int kBlock = 64;          // rows of a dense block of the cross-product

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

// Each phase's arrays in one block of the rows' memory, cut in whole 8-byte words (doubles
// first).
char *take(const ZConeRows *r, uint64_t bytes) {
  return static_cast<char *>(r->alloc(r->arg, bytes ? bytes : 8));
}
char *cut(char *&at, uint64_t bytes) {
  char *p = at;
  at += (bytes + 7) & ~uint64_t(7);
  return p;
}

// 2. The null space N (Q x *R0, row-major) of the equality rows of C, scaled; nullptr with
// *R0 = 0 when they leave none, nullptr with *R0 = -1 when memory runs out.
double *nullspace(const ZConeChk &c, double *x, int64_t neq, int *r0out) {
  const int q = c.q;
  const uint64_t qq = uint64_t(q) * uint64_t(q);
  *r0out = -1;
  char *at = take(c.r, 8 * qq + 8 * uint64_t(kBlock + 2) * uint64_t(q) + 8);
  if (!at) return nullptr;
  double *G = reinterpret_cast<double *>(cut(at, 8 * qq));
  double *blk = reinterpret_cast<double *>(cut(at, 8 * uint64_t(kBlock) * uint64_t(q)));
  double *own = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  int *perm = reinterpret_cast<int *>(cut(at, 4 * uint64_t(q)));
  int *nz = reinterpret_cast<int *>(at);
  std::memset(G, 0, 8 * qq);
  int inblk = 0;
  for (int64_t i = 0; neq > 0 && i < c.m; i++) {
    if (zconescaled(c, i, x) != ZCONE_EQ) continue;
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
  *r0out = r0;
  if (r0 == 0) return nullptr;
  // N: column f is the free column rank + f with the pivots solving R11 z = -R12 e_f, each
  // column to largest magnitude 1.
  auto *N = reinterpret_cast<double *>(take(c.r, 8 * uint64_t(q) * uint64_t(r0)));
  if (!N) {
    *r0out = -1;
    return nullptr;
  }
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
  return N;
}

// 3. The inequality rows of C in the null space N, each kept once, into *Y (room for Q rows
// more); their number, -1 when memory runs out.
int64_t project(const ZConeChk &c, double *x, int64_t nineq, const double *N, int r0,
                double **Yout) {
  const int q = c.q;
  uint64_t cap = 16;
  while (cap < 2 * uint64_t(nineq) + 2) cap *= 2;
  char *at =
      take(c.r, 8 * cap + 8 * (uint64_t(nineq) + uint64_t(q)) * uint64_t(r0) + 8 * uint64_t(r0));
  if (!at) return -1;
  auto *slot = reinterpret_cast<int64_t *>(cut(at, 8 * cap));
  double *Y =
      reinterpret_cast<double *>(cut(at, 8 * (uint64_t(nineq) + uint64_t(q)) * uint64_t(r0)));
  double *size = reinterpret_cast<double *>(at);
  std::memset(slot, 0, 8 * cap);
  int64_t u = 0;
  for (int64_t i = 0; nineq > 0 && i < c.m; i++) {
    const int8_t kind = zconescaled(c, i, x);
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
  *Yout = Y;
  return u;
}

// The reduced problem of phase 3: the U distinct rows Y in the R0 columns of N, and the room
// of the search for fewer coefficients.
struct Reduced {
  int q, r0;
  const double *N;
  double *Y;
  int64_t u;
  double *work, *cr, *dt, *trial, *dtrial;
  int8_t *kind;
  uint8_t *use;
};

// D~ = N c on the scaled columns, values within kRay of the largest set to 0.
void expand(const Reduced &R, const double *cv, double *out) {
  double big = 0;
  for (int k = 0; k < R.q; k++) {
    double s = 0;
    for (int f = 0; f < R.r0; f++) s += R.N[int64_t(k) * R.r0 + f] * cv[f];
    out[k] = s;
    big = std::fmax(big, std::fabs(s));
  }
  for (int k = 0; k < R.q; k++)
    out[k] = !(big > 0) || std::fabs(out[k]) <= kRay * big ? 0.0 : out[k] / big;
}

// Fewer coefficients in R.dt: hold the named one that moves least at 0 while a direction
// remains, within a budget of simplex work of 8 M Q.
void fewest(Reduced &R, int64_t m) {
  const int q = R.q, r0 = R.r0;
  const int64_t u = R.u;
  double rworst = reducedworst(R.Y, u, r0, R.cr);
  int64_t held = 0;
  const double budget = std::fmax(8.0 * double(m) * q, 1 << 24);
  double spent = 0;
  for (int k = 0; k < q; k++) R.use[k] = 1;
  while (r0 > 1) {
    int drop = -1;
    for (int k = 0; k < q; k++)
      if (R.use[k] == 1 && R.dt[k] != 0 && (drop < 0 || std::fabs(R.dt[k]) < std::fabs(R.dt[drop])))
        drop = k;
    if (drop < 0) break;
    spent += double(u + held + 1) * r0;
    if (spent > budget) break;
    std::memcpy(R.Y + (u + held) * r0, R.N + int64_t(drop) * r0, 8 * size_t(r0));
    R.kind[u + held] = ZCONE_EQ;
    if (zconeray(u + held + 1, r0, R.Y, R.kind, R.trial, R.work) == 1) {
      const double tw = reducedworst(R.Y, u, r0, R.trial);
      if (tw <= std::fmax(ZCONE_EXACT, rworst)) {
        expand(R, R.trial, R.dtrial);
        R.dtrial[drop] = 0;
        bool any = false;
        for (int k = 0; k < q; k++) any = any || R.dtrial[k] != 0;
        if (any) {
          std::memcpy(R.cr, R.trial, 8 * size_t(r0));
          std::memcpy(R.dt, R.dtrial, 8 * size_t(q));
          rworst = tw;
          R.use[drop] = 0;
          held++;
          continue;
        }
      }
    }
    R.use[drop] = 2;
  }
}

// 3. The simplex on the U rows Y of the null space N, then fewer coefficients: the direction
// on the scaled columns into DT (Q values).
int reduced(const ZConeChk &c, const double *N, int r0, double *Y, int64_t u, int64_t m,
            double *dt) {
  const int q = c.q;
  const uint64_t nwork = 8 * uint64_t(zconework(u + q, r0));
  char *at =
      take(c.r, nwork + 16 * uint64_t(r0) + 16 * uint64_t(q) + 8 + uint64_t(u) + 2 * uint64_t(q));
  if (!at) return ZCONE_NOMEM;
  Reduced R{q, r0, N, Y, u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  R.work = reinterpret_cast<double *>(cut(at, nwork));
  R.cr = reinterpret_cast<double *>(cut(at, 16 * uint64_t(r0)));
  double *dts = reinterpret_cast<double *>(cut(at, 16 * uint64_t(q)));
  R.kind = reinterpret_cast<int8_t *>(cut(at, uint64_t(u) + uint64_t(q)));
  R.use = reinterpret_cast<uint8_t *>(at);
  R.trial = R.cr + r0, R.dt = dts, R.dtrial = dts + q;
  for (int64_t i = 0; i < u; i++) R.kind[i] = ZCONE_GE;
  const int rc = zconeray(u, r0, Y, R.kind, R.cr, R.work);
  if (rc != 1) return rc == 0 ? ZCONE_NONE : ZCONE_UNDECIDED;
  expand(R, R.cr, R.dt);
  fewest(R, m);
  std::memcpy(dt, R.dt, 8 * size_t(q));
  return ZCONE_FREE;
}

}  // namespace

int8_t zconescaled(const ZConeChk &c, int64_t i, double *x) {
  const int8_t kind = c.r->row(c.r->arg, i, x);
  if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) return ZCONE_SKIP;
  double big = 0;
  for (int k = 0; k < c.q; k++) {
    if (!std::isfinite(x[k])) return ZCONE_SKIP;
    x[k] *= c.cs[k];
    const double a = std::fabs(x[k]);
    big = a > big ? a : big;
  }
  if (!(big > 0)) return ZCONE_SKIP;
  for (int k = 0; k < c.q; k++) x[k] /= big;
  return kind;
}

void zconesizes(const double *x, int q, int8_t kind, double *cs, uint8_t *axis) {
  for (int k = 0; k < q; k++) {
    const double v = x[k];
    if (v == 0) continue;
    cs[k] = std::fmax(cs[k], std::fabs(v));
    if (kind == ZCONE_EQ)
      axis[k] = 0;
    else
      axis[k] &= (kind == ZCONE_GE) == (v > 0) ? 1 : 2;
  }
}

bool zconecounts(const double *x, int q, int8_t kind) {
  if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) return false;
  bool finite = true, zero = true;
  for (int k = 0; k < q; k++) finite = finite && std::isfinite(x[k]), zero = zero && x[k] == 0;
  return finite && !zero;
}

int zconeaxis(const uint8_t *axis, double *cs, int q, double *d) {
  for (int k = 0; k < q; k++)
    if (axis[k]) {
      d[k] = axis[k] & 1 ? 1.0 : -1.0;
      return ZCONE_FREE;
    }
  for (int k = 0; k < q; k++) cs[k] = cs[k] > 0 ? 1.0 / cs[k] : 1.0;
  return ZCONE_NONE;
}

double zconebreach(const ZConeChk &c, double *x, const double *dt) {
  double w = 0;
  for (int64_t i = 0; i < c.m; i++) {
    const int8_t k8 = zconescaled(c, i, x);
    if (k8 == ZCONE_SKIP) continue;
    double s = 0;
    for (int k = 0; k < c.q; k++) s += x[k] * dt[k];
    const double b = k8 == ZCONE_EQ ? std::fabs(s) : k8 == ZCONE_GE ? -s : s;
    w = b > w ? b : w;
  }
  return w;
}

int zconesolve(const ZConeChk &rows, const ZConeChk &all, int64_t neq, int64_t nineq, double *d,
               double *worst, double *x, double *dt) {
  const int q = rows.q;
  // 2. The equality rows' null space.
  int r0 = 0;
  const double *N = nullspace(rows, x, neq, &r0);
  if (r0 < 0) return ZCONE_NOMEM;
  if (r0 == 0) return ZCONE_NONE;
  // 3. The inequality rows in it, and the simplex there.
  double *Y = nullptr;
  const int64_t u = project(rows, x, nineq, N, r0, &Y);
  if (u < 0) return ZCONE_NOMEM;
  const int rc = reduced(rows, N, r0, Y, u, all.m, dt);
  if (rc != ZCONE_FREE) return rc;
  // 4. The direction's worst breach of the scaled rows; for one that keeps them only to within
  // the tolerance, its values within the tolerance of its largest set to 0 (they move no row by
  // more than that) and the breach measured again.
  double w = zconebreach(all, x, dt);
  if (w > ZCONE_EXACT) {
    bool cut = false;
    for (int k = 0; k < q; k++)
      if (dt[k] != 0 && std::fabs(dt[k]) <= kNear) dt[k] = 0, cut = true;
    if (cut) w = zconebreach(all, x, dt);
  }
  for (int k = 0; k < q; k++) d[k] = dt[k] * all.cs[k];
  double big = 0;
  for (int k = 0; k < q; k++) big = std::fmax(big, std::fabs(d[k]));
  for (int k = 0; k < q; k++) d[k] /= big;
  // Within rounding the rows decide in their exact values: a direction that keeps them exactly
  // (ZCONE_FREE), or only nearly, by a breach that rounding hid where W is 0 (then at most the
  // rounding's bound).
  if (w <= zconeround(q)) {
    if (!all.r->exact || zconewitness(all, d, x)) {
      if (worst) *worst = w;
      return ZCONE_FREE;
    }
    if (!(w > 0)) w = zconeround(q);
  }
  if (worst) *worst = w;
  return ZCONE_NEAR;
}

int zconefull(const ZConeRows *r, double *d, double *worst) {
  const int64_t m = r->m;
  const int q = r->q;
  char *at = take(r, 24 * uint64_t(q) + uint64_t(q));
  if (!at) return ZCONE_NOMEM;
  ZConeChk c{r, m, q, reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)))};
  double *x = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  double *dt = reinterpret_cast<double *>(cut(at, 8 * uint64_t(q)));
  auto *axis = reinterpret_cast<uint8_t *>(at);  // bit 0: +e_k keeps, bit 1: -e_k
  // 1. Column sizes and the axes.
  for (int k = 0; k < q; k++) c.cs[k] = 0, axis[k] = 3;
  int64_t neq = 0, nineq = 0;
  for (int64_t i = 0; i < m; i++) {
    const int8_t kind = r->row(r->arg, i, x);
    if (!zconecounts(x, q, kind)) continue;
    (kind == ZCONE_EQ ? neq : nineq)++;
    zconesizes(x, q, kind, c.cs, axis);
  }
  if (zconeaxis(axis, c.cs, q, d) == ZCONE_FREE) return ZCONE_FREE;
  return zconesolve(c, c, neq, nineq, d, worst, x, dt);
}
