// The log-likelihood as the sampler evaluates it: the BY group's rows laid out once per group
// (the response, censoring code, bounds and multiplier, dense columns of the design's columns of
// more than two values, the others by the rows of their rarer value), and the linear predictor
// kept for the current point. A full conditional changes one coordinate: for a coefficient k
// the predictor is eta + (b_k - b_k') x_k; for the scale or shape the kept predictor is used as
// it is. Weibull and exponential rows that are exact or right-censored take vectorised sums of
// several points at once, and a coefficient whose column holds at most two values (the
// intercept, a 0/1 column) one pass over the rows for all the points of its draw; the normal
// and logistic families take vector forms of their kernels, several points at once
// (zbayesrows.cpp); the other rows go one at a time through the family's kernel. A draw along
// a direction of several coefficients forms the direction's move of the predictor once (a
// two-valued column read through the rows of its rarer value), and each of its points moves the
// kept predictor by a multiple of it, as a coefficient's column does. The sum is
// the core's log-likelihood without derivatives (same kernels, the same failure rules) for
// models without natural rates or an ordinal response; other models go through the core's
// routine.
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayeslanes.h"
#include "core/datapass/zrowstore.h"
#include "core/fit/zloglik.h"
#include "core/fit/zpackactive.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"

namespace {

using namespace zbayeslanes;

constexpr double kTinySigma = 1.491668147e-154;

// Minus the extreme-value log-likelihood over rows that are exact or right-censored, at M
// points that differ in one coordinate: for point j the sum of mult (e^z - exact z),
// z = (y - eta - d_j x) / sigma_j. The linear part is (U - d_j X) / sigma_j, with U the sum of
// mult exact (y - eta), formed once for the points, and X = XSUM the sum of mult exact x (the
// column's own); the rows give each point its sum of mult e^z, a block of rows at a time with
// their residuals y - eta formed once for the points, and the range of its z. Returns the
// points (bit j) for which some z lies beyond [kZLo, kZHi] (where the family's kernel decides)
// or the sum is not finite; the caller takes those through the kernels.
constexpr int kPoints = 8;       // points of one pass
constexpr int64_t kBlock = 128;  // rows of one block (a multiple of kLanes)

// A block's residuals y - eta into U (z rounds as (y - eta - d x) / sigma does), and the parts
// of the sum of mult exact (y - eta) into UEX.
__attribute__((always_inline)) inline void residuals(const double *y, const double *eta,
                                                     const double *mult, const double *ex,
                                                     int64_t len, double *u, double *uex) {
  for (int64_t r = 0; r < len; r++) u[r] = y[r] - eta[r];
  int64_t r = 0;
  for (; r + kLanes <= len; r += kLanes)
    for (int l = 0; l < kLanes; l++) uex[l] += mult[r + l] * ex[r + l] * u[r + l];
  for (int l = 0; r + l < len; l++) uex[l] += mult[r + l] * ex[r + l] * u[r + l];
}

// One point's terms over LEN rows (a multiple of kLanes but for the last block) into its parts,
// and its z's least and largest values.
template <bool Unit>
__attribute__((always_inline)) inline void
evpoint(const double *u, const double *x, const double *mult, int64_t len, double d, double is,
        double *part, double *zlo, double *zhi) {
  double p[kLanes], lo[kLanes], hi[kLanes];
  for (int l = 0; l < kLanes; l++) p[l] = part[l], lo[l] = zlo[l], hi[l] = zhi[l];
  auto term = [&](int64_t r, int l) __attribute__((always_inline)) {
    const double z = (u[r] - d * x[r]) * is;
    widen(lo[l], hi[l], z);
    p[l] += Unit ? evexp(z) : mult[r] * evexp(z);
  };
  int64_t r = 0;
  for (; r + kLanes <= len; r += kLanes)
    for (int l = 0; l < kLanes; l++) term(r + l, l);
  for (int l = 0; r + l < len; l++) term(r + l, l);
  for (int l = 0; l < kLanes; l++) part[l] = p[l], zlo[l] = lo[l], zhi[l] = hi[l];
}

__attribute__((target_clones("avx512f", "avx2", "default"))) uint32_t
evsums(const ZBayesFast *f, int m, const double *d, const double *xk, double xsum, const double *is,
       double *out) {
  const int64_t n = f->n;
  double u[kBlock], uex[kLanes] = {};
  double part[kPoints][kLanes] = {}, zlo[kPoints][kLanes], zhi[kPoints][kLanes];
  for (int j = 0; j < kPoints; j++)
    for (int l = 0; l < kLanes; l++) zlo[j][l] = 1e300, zhi[j][l] = -1e300;
  for (int64_t r0 = 0; r0 < n; r0 += kBlock) {
    const int64_t len = n - r0 < kBlock ? n - r0 : kBlock;
    const double *y = f->y + r0, *eta = f->eta + r0, *mult = f->mult + r0, *ex = f->exact + r0;
    const double *x = xk + r0;
    residuals(y, eta, mult, ex, len, u, uex);
    for (int j = 0; j < m; j++) {
      if (f->unit)
        evpoint<true>(u, x, mult, len, d[j], is[j], part[j], zlo[j], zhi[j]);
      else
        evpoint<false>(u, x, mult, len, d[j], is[j], part[j], zlo[j], zhi[j]);
    }
  }
  const double U = lanetotal(uex);
  uint32_t failed = 0;
  for (int j = 0; j < m; j++) {
    double lo = 1e300, hi = -1e300;
    for (int l = 0; l < kLanes; l++) {
      lo = zlo[j][l] < lo ? zlo[j][l] : lo;
      hi = zhi[j][l] > hi ? zhi[j][l] : hi;
    }
    out[j] = lanetotal(part[j]) - is[j] * (U - d[j] * xsum);
    if (lo < kZLo || hi > kZHi || !std::isfinite(out[j])) failed |= 1u << j;
  }
  return failed;
}

// M equally spaced points d_i = D0 + i DL of a coefficient (the default abscissae): z of point i
// is z_0 - i w with w = DL x / sigma, so that e^z of point i is e^(z_0) times rho^i with
// rho = e^(-w), two exponentials a row for the M points (each product is the next point's
// value, within a few units in the last place of it: no step leaves the exponential's range
// when both ends and -w lie within it). The linear parts as in evsums, with the points' own D.
// Returns 0, or all points when a row's z or -w leaves the range or a sum is not finite.
template <int M, bool Unit>
__attribute__((always_inline)) inline void
evprogrows(const double *u, const double *x, const double *mult, int64_t len, double d0, double dl,
           double is, double (*part)[kLanes], double *zlo, double *zhi) {
  double p[M][kLanes], lo[kLanes], hi[kLanes];
  for (int l = 0; l < kLanes; l++) {
    lo[l] = zlo[l], hi[l] = zhi[l];
    for (int i = 0; i < M; i++) p[i][l] = part[i][l];
  }
  auto term = [&](int64_t r, int l) __attribute__((always_inline)) {
    const double z0 = (u[r] - d0 * x[r]) * is;
    const double w = dl * x[r] * is;
    const double zl = z0 - (M - 1) * w, mw = -w;
    widen(lo[l], hi[l], z0);
    widen(lo[l], hi[l], zl);
    widen(lo[l], hi[l], mw);
    const double rho = evexp(mw);
    double e = Unit ? evexp(z0) : mult[r] * evexp(z0);
    for (int i = 0; i < M; i++) {
      p[i][l] += e;
      if (i + 1 < M) e *= rho;
    }
  };
  int64_t r = 0;
  for (; r + kLanes <= len; r += kLanes)
    for (int l = 0; l < kLanes; l++) term(r + l, l);
  for (int l = 0; r + l < len; l++) term(r + l, l);
  for (int l = 0; l < kLanes; l++) {
    zlo[l] = lo[l], zhi[l] = hi[l];
    for (int i = 0; i < M; i++) part[i][l] = p[i][l];
  }
}

template <int M>
__attribute__((always_inline)) inline void
evprogblock(bool unit, const double *u, const double *x, const double *mult, int64_t len, double d0,
            double dl, double is, double (*part)[kLanes], double *zlo, double *zhi) {
  if (unit)
    evprogrows<M, true>(u, x, mult, len, d0, dl, is, part, zlo, zhi);
  else
    evprogrows<M, false>(u, x, mult, len, d0, dl, is, part, zlo, zhi);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) uint32_t
evprog(const ZBayesFast *f, int m, const double *d, const double *xk, double xsum, double is,
       double *out) {
  const int64_t n = f->n;
  const double d0 = d[0], dl = (d[m - 1] - d[0]) / (m - 1);
  double u[kBlock], uex[kLanes] = {};
  double part[kPoints][kLanes] = {}, zlo[kLanes], zhi[kLanes];
  for (int l = 0; l < kLanes; l++) zlo[l] = 1e300, zhi[l] = -1e300;
  for (int64_t r0 = 0; r0 < n; r0 += kBlock) {
    const int64_t len = n - r0 < kBlock ? n - r0 : kBlock;
    const double *y = f->y + r0, *eta = f->eta + r0, *mult = f->mult + r0, *ex = f->exact + r0;
    const double *x = xk + r0;
    residuals(y, eta, mult, ex, len, u, uex);
    switch (m) {
    case 3: evprogblock<3>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    case 4: evprogblock<4>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    case 5: evprogblock<5>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    case 6: evprogblock<6>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    case 7: evprogblock<7>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    default: evprogblock<8>(f->unit, u, x, mult, len, d0, dl, is, part, zlo, zhi); break;
    }
  }
  const double U = lanetotal(uex);
  bool ok = true;
  for (int l = 0; l < kLanes; l++) ok = ok && zlo[l] >= kZLo && zhi[l] <= kZHi;
  for (int i = 0; i < m; i++) {
    out[i] = lanetotal(part[i]) - is * (U - d[i] * xsum);
    ok = ok && std::isfinite(out[i]);
  }
  return ok ? 0 : (1u << m) - 1;
}

// The length (3 to kPoints) of the run of equally spaced moves that D[0..M-1] begins with, to
// within rounding of the positions; 0 when there is none.
int evrun(const double *d, int m) {
  int best = 0;
  for (int len = m < kPoints ? m : kPoints; len >= 3 && !best; len--) {
    const double dl = (d[len - 1] - d[0]) / (len - 1);
    if (!(dl != 0)) continue;
    const double tol = 1e-12 * (std::fabs(d[0]) + std::fabs(dl) * len);
    bool even = true;
    for (int i = 1; i < len - 1 && even; i++) even = std::fabs(d[i] - (d[0] + i * dl)) <= tol;
    if (even) best = len;
  }
  return best;
}

// A coefficient whose column holds at most two values V (the intercept, a 0/1 column): with z
// the current point's standardised residuals, a move d of the coefficient makes them
// z - d x / sigma, so that the sum of mult (e^z - exact z) is the sum over the two values of
// e^(-d v / sigma) A_v, less B, plus d / sigma times the sum of v C_v, where A_v is the sum of
// mult e^z over the rows holding v, B the sum of mult exact z, and C_v the sum of mult exact
// over the rows holding v. One pass over the rows forms A_v and B (and the range of z over each
// value's rows, which keeps the moved residuals in the exponential's range); after it every
// point of the coefficient's full conditional costs a few operations. The sums run in eight
// interleaved parts, added up in one fixed order, whatever the vector width.
__attribute__((target_clones("avx512f", "avx2", "default"))) bool
evpass(const ZBayesFast *f, const double *xk, double v1, double is, ZBayesPass *p) {
  const int64_t n = f->n;
  const double *y = f->y, *eta = f->eta, *mult = f->mult, *ex = f->exact;
  double a1[kLanes] = {}, a2[kLanes] = {}, bb[kLanes] = {};
  double lo1[kLanes], hi1[kLanes], lo2[kLanes], hi2[kLanes];
  for (int l = 0; l < kLanes; l++) lo1[l] = lo2[l] = 1e300, hi1[l] = hi2[l] = -1e300;
  // Row r's terms in part l, selected by value with exact arithmetic (f is 1 or 0: a term, or
  // 0 and the term; the ranges take z or 1e300 beside it).
  auto row = [&](int64_t r, int l) __attribute__((always_inline)) {
    const double z = (y[r] - eta[r]) * is;
    const double t = mult[r] * evexp(z);
    const double f1 = double(xk[r] == v1), f2 = 1.0 - f1;
    a1[l] += f1 * t;
    a2[l] += f2 * t;
    bb[l] += mult[r] * ex[r] * z;
    const double z1 = f1 * z + f2 * 1e300, z2 = f2 * z + f1 * 1e300;
    const double w1 = f1 * z - f2 * 1e300, w2 = f2 * z - f1 * 1e300;
    lo1[l] = z1 < lo1[l] ? z1 : lo1[l];
    lo2[l] = z2 < lo2[l] ? z2 : lo2[l];
    hi1[l] = w1 > hi1[l] ? w1 : hi1[l];
    hi2[l] = w2 > hi2[l] ? w2 : hi2[l];
  };
  int64_t r = 0;
  for (; r + kLanes <= n; r += kLanes)
    for (int l = 0; l < kLanes; l++) row(r + l, l);
  for (int l = 0; r + l < n; l++) row(r + l, l);
  p->A[0] = lanetotal(a1);
  p->A[1] = lanetotal(a2);
  p->B = lanetotal(bb);
  p->zlo[0] = p->zlo[1] = 1e300;
  p->zhi[0] = p->zhi[1] = -1e300;
  for (int l = 0; l < kLanes; l++) {
    p->zlo[0] = lo1[l] < p->zlo[0] ? lo1[l] : p->zlo[0];
    p->zhi[0] = hi1[l] > p->zhi[0] ? hi1[l] : p->zhi[0];
    p->zlo[1] = lo2[l] < p->zlo[1] ? lo2[l] : p->zlo[1];
    p->zhi[1] = hi2[l] > p->zhi[1] ? hi2[l] : p->zhi[1];
  }
  const bool inrange = (p->zlo[0] >= kZLo || !(p->zlo[0] <= p->zhi[0])) && p->zhi[0] <= kZHi &&
                       (p->zlo[1] >= kZLo || !(p->zlo[1] <= p->zhi[1])) && p->zhi[1] <= kZHi;
  return inrange && std::isfinite(p->A[0]) && std::isfinite(p->A[1]) && std::isfinite(p->B);
}

// Minus the log-likelihood's row sum at a move D of two-valued coefficient K from the pass, in
// *OUT; false when a moved residual would leave the exponential's range (or the sum is not
// finite): the rows then decide.
bool evtwo(const ZBayesFast *f, int k, double d, double is, double *out) {
  const ZBayesPass &p = f->pass;
  const double *v = f->twov + 2 * k, *c = f->twoc + 2 * k;
  double s = -p.B + d * is * (v[0] * c[0] + v[1] * c[1]);
  for (int g = 0; g < 2; g++) {
    if (!(p.zlo[g] <= p.zhi[g])) continue;  // no row holds this value (1e300 and -1e300)
    const double m = -d * v[g] * is;
    if (!(p.zhi[g] + m <= kZHi && p.zlo[g] + m >= kZLo && m <= 700.0)) return false;
    s += zexpchk(m) * p.A[g];
  }
  *out = s;
  return std::isfinite(s);
}

// The pass of two-valued coefficient K at 1 / sigma IS, made unless it stands; true when usable.
bool passready(ZBayesFast *f, int k, double is) {
  ZBayesPass &p = f->pass;
  if (p.k != k || p.is != is || p.gen != f->gen) {
    const double *xk = zbayesfastcol(f, k);
    p.ok = evpass(f, xk, f->twov[2 * k], is, &p);
    p.k = k;
    p.is = is;
    p.gen = f->gen;
  }
  return p.ok;
}

}  // namespace

namespace {

// What the first pass over the rows finds of one column: the rows whose factor is not 0, up to
// two distinct such values with their row counts (more: a third), and the value at row 0.
struct ColSeen {
  int64_t rows;
  double v[2];
  int64_t cnt[2];
  int32_t nv;
  int32_t more;
  double first;
};

// Row ROW's design factors, summed per column (effects may share one): the columns in COLS and
// their factors in VALS, a factor of 0 left out; their count.
int rowfactors(const ZFitState *fs, const ZRowSlot *row, int nc, int32_t *cols, double *vals) {
  int q = 0;
  for (int k = 0; k < fs->neffects; k++) {
    const int c = fs->colparam[fs->efffirst[k] + uint32_t(row[k].ival)];
    if (c < 0 || c >= nc) continue;
    int j = 0;
    while (j < q && cols[j] != c) j++;
    if (j == q) cols[q] = c, vals[q++] = 0.0;
    vals[j] += row[k].value;
  }
  int kept = 0;
  for (int j = 0; j < q; j++)
    if (vals[j] != 0) cols[kept] = cols[j], vals[kept++] = vals[j];
  return kept;
}

// The rows from the store in order, each handed to EACH with its index; false when the store
// does not hold N rows.
template <class F>
bool eachrow(ZFitState *fs, int64_t n, F each) {
  int64_t r0 = 0;
  ZRowSlot *rows = nullptr;
  for (int64_t start = 0;;) {
    const int64_t cnt = zrowsblock(fs, start, &rows);
    if (cnt <= 0) break;
    start += cnt;
    for (int64_t r = 0; r < cnt; r++, r0++) {
      if (r0 >= n) return false;
      each(rows + r * fs->nslots, r0);
    }
  }
  return r0 == n;
}

double *doubles(ZFitState *fs, int64_t n) {
  return static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n > 0 ? n : 1)));
}

// The first pass: the response, censoring code, bounds, offset and multiplier of every row, and
// what each column holds (SEEN).
bool readrows(ZFitState *fs, ZBayesFast *f, int nc, ColSeen *seen, int32_t *cols, double *vals) {
  const int m = fs->neffects, so = fs->slotoffset, sw = fs->slotweight;
  return eachrow(fs, f->n, [&](const ZRowSlot *row, int64_t r) {
    const int q = rowfactors(fs, row, nc, cols, vals);
    for (int j = 0; j < q; j++) {
      ColSeen &s = seen[cols[j]];
      s.rows++;
      if (r == 0) s.first = vals[j];
      int i = 0;
      while (i < s.nv && s.v[i] != vals[j]) i++;
      if (i == s.nv && s.nv < 2) s.v[s.nv++] = vals[j];
      if (i < s.nv)
        s.cnt[i]++;
      else
        s.more = 1;
    }
    if (so >= 0) f->off[r] = row[so].value;
    f->mult[r] =
        fs->resptype == ZRESP_EVENTS ? row[m + ZSLOT_MULT].value : (sw >= 0 ? row[sw].value : 1.0);
    f->code[r] = row[m + ZSLOT_CENS].ival;
    f->y[r] = row[m + ZSLOT_RESP].value;
    f->yu[r] = row[m + ZSLOT_UPPER].value;
  });
}

// Column K's two values from what the pass saw (the first that of row 0, as a row-by-row scan
// finds them) and the rows holding the second; false when it holds more than two.
bool twovalues(const ColSeen &s, int64_t n, double *v, int64_t *n1) {
  const int64_t zeros = n - s.rows;
  if (s.more || s.nv + (zeros > 0) > 2) return false;
  double vals[3];
  int64_t cnt[3];
  int nv = 0;
  for (int i = 0; i < s.nv; i++) vals[nv] = s.v[i], cnt[nv++] = s.cnt[i];
  if (zeros > 0) vals[nv] = 0.0, cnt[nv++] = zeros;
  const double first = s.first;  // 0 when row 0 holds no factor of the column
  v[0] = v[1] = first;
  *n1 = 0;
  for (int i = 0; i < nv; i++)
    if (vals[i] != first) v[1] = vals[i], *n1 = cnt[i];
  return true;
}

// The columns' layout: a dense column for each of more than two values, the rarer value's rows
// of each other one (their offsets counted here, the rows taken by the second pass).
void layout(ZFitState *fs, ZBayesFast *f, int nc, const ColSeen *seen) {
  const int64_t n = f->n;
  int64_t total = 0;
  for (int k = 0; k < nc; k++) {
    f->spfirst[k] = total;
    double *v = f->twov + 2 * k;
    int64_t n1 = 0;
    if (!twovalues(seen[k], n, v, &n1)) {
      f->xcol[k] = doubles(fs, n);
      continue;
    }
    f->two[k] = 1;
    const int g = v[0] == v[1] || n1 <= n - n1 ? 0 : 1;  // the common value's index
    const int64_t rare = v[0] == v[1] ? 0 : g ? n - n1 : n1;
    f->spval[2 * k] = v[g];
    f->spval[2 * k + 1] = v[1 - g];
    f->sparse[k] = rare <= n / 4;
    total += rare;
  }
  f->spfirst[nc] = total;
  f->sprow = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(total > 0 ? total : 1)));
}

// The second pass: the dense columns' factors and the rows of the two-valued columns' rarer
// values (a rarer value of 0: the rows that hold no factor of the column).
bool readcols(ZFitState *fs, ZBayesFast *f, int nc, int32_t *cols, double *vals) {
  int64_t *at = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(nc + 1)));
  auto *zerorare = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(nc + 1)));
  auto *stamp = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(nc + 1)));
  int nz = 0;
  for (int k = 0; k < nc; k++) {
    at[k] = f->spfirst[k];
    stamp[k] = -1;
    if (f->two[k] && f->spfirst[k + 1] > at[k] && f->spval[2 * k + 1] == 0) zerorare[nz++] = k;
  }
  return eachrow(fs, f->n, [&](const ZRowSlot *row, int64_t r) {
    const int q = rowfactors(fs, row, nc, cols, vals);
    for (int j = 0; j < q; j++) {
      const int k = cols[j];
      stamp[k] = r;
      if (f->xcol[k])
        f->xcol[k][r] = vals[j];
      else if (vals[j] != f->spval[2 * k])
        f->sprow[at[k]++] = r;
    }
    for (int i = 0; i < nz; i++)
      if (stamp[zerorare[i]] != r) f->sprow[at[zerorare[i]]++] = r;
  });
}

// Per row whether it is exact, whether every multiplier is 1, whether the extreme-value sums
// serve (rows all exact or right-censored), and per column the sum of mult exact x and, for the
// extreme-value sums, the sums of mult exact over the rows of either of a two-valued column's
// values.
void rowsums(const ZFitState *fs, ZBayesFast *f, int nc) {
  const int64_t n = f->n;
  f->evsimple = fs->family == ZFAM_EV || fs->family == ZFAM_EXP;
  f->unit = 1;
  for (int64_t r = 0; r < n; r++) {
    if (f->code[r] != ZCENS_EXACT && f->code[r] != ZCENS_RIGHT) f->evsimple = 0;
    f->exact[r] = f->code[r] == ZCENS_EXACT ? 1.0 : 0.0;
    if (f->mult[r] != 1.0) f->unit = 0;
  }
  for (int k = 0; k < nc; k++) {
    // A column of common value 0 adds nothing at the other rows.
    if (f->two[k] && f->spval[2 * k] == 0) {
      const double x = f->spval[2 * k + 1];
      for (int64_t j = f->spfirst[k]; j < f->spfirst[k + 1]; j++)
        f->exx[k] += f->mult[f->sprow[j]] * f->exact[f->sprow[j]] * x;
    } else {
      const double *x = zbayesfastcol(f, k);
      for (int64_t r = 0; r < n; r++) f->exx[k] += f->mult[r] * f->exact[r] * x[r];
    }
    if (!f->evsimple || !f->two[k]) continue;
    const double *x = zbayesfastcol(f, k), *v = f->twov + 2 * k;
    double *cs = f->twoc + 2 * k;
    for (int64_t r = 0; r < n; r++) cs[x[r] == v[0] ? 0 : 1] += f->mult[r] * f->exact[r];
  }
}

}  // namespace

int zbayesfastnew(ZBayesGroup *b) {
  ZFitState *fs = b->fs;
  b->fast = nullptr;
  if (fs->ratemodel || fs->resptype == ZRESP_ORDINAL || fs->nrows <= 0) return 0;
  const int64_t n = fs->nrows;
  const int nc = b->nc, nc1 = nc > 0 ? nc : 1;
  auto *f = static_cast<ZBayesFast *>(zbayesalloc(fs->pool, sizeof(ZBayesFast)));
  f->n = n;
  f->xcol = static_cast<double **>(zbayesalloc(fs->pool, 8 * uint64_t(nc1)));
  f->y = doubles(fs, n), f->yu = doubles(fs, n), f->mult = doubles(fs, n);
  f->off = fs->slotoffset >= 0 ? doubles(fs, n) : nullptr;
  f->code = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(n)));
  f->eta = doubles(fs, n), f->exact = doubles(fs, n), f->coef = doubles(fs, nc1);
  f->two = static_cast<uint8_t *>(zbayesalloc(fs->pool, uint64_t(nc1)));
  f->sparse = static_cast<uint8_t *>(zbayesalloc(fs->pool, uint64_t(nc1)));
  f->twov = doubles(fs, 2 * nc1), f->twoc = doubles(fs, 2 * nc1), f->spval = doubles(fs, 2 * nc1);
  f->exx = doubles(fs, nc1);
  f->spfirst = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(nc + 1)));
  f->spcur = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(nc1)));
  auto *seen = static_cast<ColSeen *>(zbayesalloc(fs->pool, sizeof(ColSeen) * uint64_t(nc1)));
  auto *cols = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(fs->neffects + 1)));
  double *vals = doubles(fs, fs->neffects + 1);
  if (!readrows(fs, f, nc, seen, cols, vals)) return 0;
  layout(fs, f, nc, seen);
  if (!readcols(fs, f, nc, cols, vals)) return 0;
  f->colbuf = doubles(fs, n);
  f->colk = -1;
  rowsums(fs, f, nc);
  zbayesrowsnew(f, fs);
  f->dirw = doubles(fs, nc1);
  f->dirv = doubles(fs, n);
  f->pass.k = -1;
  b->fast = f;
  return 0;
}

const double *zbayesfastcol(ZBayesFast *f, int k) {
  if (f->xcol[k]) return f->xcol[k];
  if (f->colk != k) {
    const double rare = f->spval[2 * k + 1];
    double *x = f->colbuf;
    for (int64_t r = 0; r < f->n; r++) x[r] = f->spval[2 * k];
    for (int64_t j = f->spfirst[k]; j < f->spfirst[k + 1]; j++) x[f->sprow[j]] = rare;
    f->colk = k;
  }
  return f->colbuf;
}

double zbayesfastx(const ZBayesFast *f, int k, int64_t r) {
  if (f->xcol[k]) return f->xcol[k][r];
  const int64_t lo = f->spfirst[k], hi = f->spfirst[k + 1];
  int64_t j = f->spcur[k] >= lo && f->spcur[k] <= hi ? f->spcur[k] : lo;
  if (j > lo && f->sprow[j - 1] >= r) j = lo;  // a row before the last one read: from the start
  // Forward a step at a time for rows read in order; by halving when the row lies far ahead.
  if (hi - j > 8 && j + 8 < hi && f->sprow[j + 8] < r) {
    int64_t a = j + 8, z = hi;
    while (a < z) {
      const int64_t mid = a + (z - a) / 2;
      if (f->sprow[mid] < r)
        a = mid + 1;
      else
        z = mid;
    }
    j = a;
  }
  while (j < hi && f->sprow[j] < r) j++;
  f->spcur[k] = j;
  return j < hi && f->sprow[j] == r ? f->spval[2 * k + 1] : f->spval[2 * k];
}

namespace {

// eta += c x_k: a two-valued column of common value 0 at the rows of the other alone (the others
// gain c 0), a constant column without a lookup.
void coladd(ZBayesFast *f, int k, double c, double *eta) {
  const int64_t n = f->n;
  if (f->two[k] && (f->spval[2 * k] == 0 || f->spfirst[k + 1] == f->spfirst[k])) {
    const double a = f->spval[2 * k], v = f->spval[2 * k + 1];
    if (a != 0)
      for (int64_t r = 0; r < n; r++) eta[r] += c * a;
    for (int64_t j = f->spfirst[k]; j < f->spfirst[k + 1]; j++) eta[f->sprow[j]] += c * v;
    return;
  }
  const double *x = zbayesfastcol(f, k);
  for (int64_t r = 0; r < n; r++) eta[r] += c * x[r];
}

}  // namespace

void zbayesfastset(ZBayesGroup *b, const double *c) {
  ZBayesFast *f = b->fast;
  if (!f) return;
  f->gen++;
  const int64_t n = f->n;
  for (int64_t r = 0; r < n; r++) f->eta[r] = f->off ? f->off[r] : 0.0;
  for (int k = 0; k < b->nc; k++) {
    f->coef[k] = c[k];
    if (c[k] != 0) coladd(f, k, c[k], f->eta);
  }
  const double sigma = b->fs->nanc >= 1 ? c[b->nc] : 1.0;
  if (f->ggtab) zbayesggset(f->ggtab, c[b->nc + 1]);
  if (f->rowkind == ZBR_NORMAL && sigma > 0) zbayesrowsorder(f, 1.0 / sigma);
}

void zbayesfastcommit(ZBayesGroup *b, int k, const double *c) {
  ZBayesFast *f = b->fast;
  if (!f || k >= b->nc) return;
  const double d = c[k] - f->coef[k];
  f->coef[k] = c[k];
  if (d == 0) return;
  f->gen++;
  coladd(f, k, d, f->eta);
}

namespace {

// The log-likelihood at C (its scale and shape) with the kept predictor moved by D times the
// column XK, whose sum of mult exact x is XSUM; K >= 0: XK is coefficient K's column (whose
// pass a two-valued one may use).
double movedloglik(ZBayesGroup *b, ZBayesFast *f, double *c, int k, double d, const double *xk,
                   double xsum) {
  ZFitState *fs = b->fs;
  const int nc = b->nc;
  b->plan.points++, b->plan.passes++;
  double sigma = 1.0;
  if (fs->nanc >= 1) {
    sigma = c[nc];
    if (!(sigma >= kTinySigma)) return fs->ll = -ZBIG;
  }
  if (fs->nanc >= 2 && fs->prep) fs->prep(&c[nc + 1], fs->constants);
  const double is = 1.0 / sigma;
  double ll = 0;
  if (f->evsimple && ((k >= 0 && f->two[k] && passready(f, k, is) && evtwo(f, k, d, is, &ll)) ||
                      evsums(f, 1, &d, xk, xsum, &is, &ll) == 0)) {
    ll = -ll;
    if (fs->nanc >= 1) ll -= fs->wunc * std::log(sigma);
    fs->ll = ll;
    return ll;
  }
  ll = 0;
  if (f->rowkind) {
    if (zbayesrowsums(f, fs, 1, &d, xk, &is, &ll) != 0) return fs->ll = -ZBIG;
    ll = -ll;
  } else {
    for (int64_t r = 0; r < f->n; r++) {
      const double mult = f->mult[r];
      if (mult == 0) continue;
      double v;
      if (zbayesrowv(f, fs, r, d != 0 ? f->eta[r] + d * xk[r] : f->eta[r], is, &v) != 0)
        return fs->ll = -ZBIG;
      ll -= v * mult;
    }
  }
  // Exact values: the density of the response, not of z.
  if (fs->nanc >= 1) ll -= fs->wunc * std::log(sigma);
  fs->ll = ll;
  return ll;
}

}  // namespace

double zbayesloglik(ZBayesGroup *b, int k, double *c) {
  ZFitState *fs = b->fs;
  ZBayesFast *f = b->fast;
  const int n = b->n, nc = b->nc;
  if (!f) {
    b->plan.points++, b->plan.passes++;
    std::memcpy(fs->x, c, sizeof(double) * size_t(n));
    if (fs->nactive != n) zpackactive(fs->x, fs->mask, n, nullptr);
    zloglik(fs, 0);
    return fs->ll;
  }
  // The scale or shape moves no row: a column of zeros and ones stands for the column.
  if (k >= nc) return movedloglik(b, f, c, -1, 0.0, f->exact, 0.0);
  return movedloglik(b, f, c, k, c[k] - f->coef[k], zbayesfastcol(f, k), f->exx[k]);
}

// v = X w: the common values' part of every row, the dense columns' rows, then each sparse
// column's rarer rows moved by w (rarer - common); the sum of mult exact v in eight parts.
void zbayesfastalong(ZBayesGroup *b, const double *w) {
  ZBayesFast *f = b->fast;
  if (!f) return;
  const int64_t n = f->n;
  const int nc = b->nc;
  double *v = f->dirv;
  std::memcpy(f->dirw, w, sizeof(double) * size_t(nc));
  f->gen++;  // a new column of moves: sums kept for the last one no longer hold
  double base = 0;
  for (int k = 0; k < nc; k++)
    if (w[k] != 0 && f->sparse[k]) base += w[k] * f->spval[2 * k];
  for (int64_t r = 0; r < n; r++) v[r] = base;
  for (int k = 0; k < nc; k++) {
    if (w[k] == 0) continue;
    if (f->sparse[k]) {
      const double dv = w[k] * (f->spval[2 * k + 1] - f->spval[2 * k]);
      for (int64_t j = f->spfirst[k]; j < f->spfirst[k + 1]; j++) v[f->sprow[j]] += dv;
    } else {
      const double *x = zbayesfastcol(f, k);
      for (int64_t r = 0; r < n; r++) v[r] += w[k] * x[r];
    }
  }
  double part[kLanes] = {};
  int64_t r = 0;
  for (; r + kLanes <= n; r += kLanes)
    for (int l = 0; l < kLanes; l++) part[l] += f->mult[r + l] * f->exact[r + l] * v[r + l];
  for (int l = 0; r + l < n; l++) part[l] += f->mult[r + l] * f->exact[r + l] * v[r + l];
  f->dirx = lanetotal(part);
}

double zbayesloglikalong(ZBayesGroup *b, double d, double *c) {
  return movedloglik(b, b->fast, c, -1, d, b->fast->dirv, b->fast->dirx);
}

void zbayesfastmove(ZBayesGroup *b, double d) {
  ZBayesFast *f = b->fast;
  if (!f || d == 0) return;
  f->gen++;
  for (int k = 0; k < b->nc; k++) f->coef[k] += d * f->dirw[k];
  for (int64_t r = 0; r < f->n; r++) f->eta[r] += d * f->dirv[r];
}

namespace {

// The extreme-value sums of the NV points D (1 / sigma IS) of a pass of coordinate K (COEFK: a
// coefficient): a two-valued coefficient's points from its pass, on the FIRST pass of a moving coordinate
// (MOVES) a run of equally spaced points at the start from their progression (the pass then
// ends after it: NV and the next point J cut back), the others' row sums together. A bit per
// point whose sums failed.
uint32_t evpoints(ZBayesFast *f, int k, bool coefk, bool moves, bool first, const double *d,
                  const double *is, const double *xk, double xsum, int &nv, const int *at, int &j,
                  double *sum) {
  uint32_t done = 0, failed = 0;
  if (nv > 0 && coefk && f->two[k] && passready(f, k, is[0])) {
    for (int i = 0; i < nv; i++)
      if (evtwo(f, k, d[i], is[i], &sum[i])) done |= 1u << i;
  } else if (first && moves && nv >= 3) {
    const int run = evrun(d, nv);
    if (run >= 3) {
      // The rest of the pass waits for the next one.
      nv = run;
      j = at[run - 1] + 1;
      failed = evprog(f, nv, d, xk, xsum, is[0], sum);
      done = (1u << nv) - 1;
    }
  }
  if (failed) done = 0, failed = 0;
  if (done != (1u << nv) - 1) {
    double dr[kPoints], isr[kPoints], sr[kPoints];
    int ir[kPoints], nr = 0;
    for (int i = 0; i < nv; i++)
      if (!(done >> i & 1)) dr[nr] = d[i], isr[nr] = is[i], ir[nr++] = i;
    const uint32_t fr = evsums(f, nr, dr, xk, xsum, isr, sr);
    for (int q = 0; q < nr; q++) {
      sum[ir[q]] = sr[q];
      if (fr >> q & 1) failed |= 1u << ir[q];
    }
  }
  return failed;
}

}  // namespace

void zbayeslogliks(ZBayesGroup *b, int k, double *c, const double *vk, int m, double *ll) {
  ZFitState *fs = b->fs;
  ZBayesFast *f = b->fast;
  const int nc = b->nc;
  const bool along = k < 0;
  // A point alone: coordinate K set to V, or the point V along the direction.
  auto alone = [&](double v) {
    if (along) return zbayesloglikalong(b, v, c);
    c[k] = v;
    return zbayesloglik(b, k, c);
  };
  // The extreme-value sums and the other families' vector forms take several points at once,
  // not the shape.
  if (!f || !(f->evsimple || f->rowkind) || k > nc || (k == nc && fs->nanc < 1)) {
    for (int j = 0; j < m; j++) ll[j] = alone(vk[j]);
    return;
  }
  const bool coefk = k >= 0 && k < nc, moves = coefk || along;
  // The kernel's constants of the shape at C (an earlier point may have left another's).
  if (fs->nanc >= 2 && fs->prep) fs->prep(&c[nc + 1], fs->constants);
  const double *xk = along ? f->dirv : coefk ? zbayesfastcol(f, k) : f->exact;
  const double xsum = along ? f->dirx : coefk ? f->exx[k] : 0.0;
  // Points a pass at a time: a run of equally spaced ones at the start (the abscissae) from
  // their progression, else up to kPoints.
  bool first = true;
  for (int j0 = 0; j0 < m;) {
    double d[kPoints], is[kPoints], sigma[kPoints], sum[kPoints];
    int at[kPoints], nv = 0, j = j0;
    for (; j < m && nv < kPoints; j++) {
      const double s = fs->nanc >= 1 ? (moves ? c[nc] : vk[j]) : 1.0;
      if (!(s >= kTinySigma)) {
        ll[j] = -ZBIG;
        continue;
      }
      sigma[nv] = s;
      is[nv] = 1.0 / s;
      d[nv] = along ? vk[j] : coefk ? vk[j] - f->coef[k] : 0.0;
      at[nv++] = j;
    }
    // The points' row sums together; a point whose sums fail goes through the rows alone. The
    // logistic's rows of multiplier 1 take a run of equally spaced points at the start of the
    // first pass of a moving coordinate from their progression, as evpoints does.
    bool even = false;
    if (f->rowkind == ZBR_LOGISTIC && f->unit && first && moves && nv >= 3) {
      const int run = evrun(d, nv);
      if (run >= 3) nv = run, j = at[run - 1] + 1, even = true;
    }
    const uint32_t failed =
        f->rowkind ? zbayesrowsums(f, fs, nv, d, xk, is, sum, even)
                   : evpoints(f, k, coefk, moves, first, d, is, xk, xsum, nv, at, j, sum);
    first = false;
    b->plan.points += nv, b->plan.passes += nv > 0;
    for (int i = 0; i < nv; i++) {
      const int jj = at[i];
      if (failed >> i & 1) {
        ll[jj] = alone(vk[jj]);
        continue;
      }
      double v = -sum[i];
      if (fs->nanc >= 1) v -= fs->wunc * std::log(sigma[i]);
      ll[jj] = v;
    }
    j0 = j;
  }
  if (m > 0) fs->ll = ll[m - 1];
}
