// Log-likelihood, gradient and Hessian of an accelerated-failure-time or quantal-response model
// over the observation rows of a BY group.
//
// Each row gives a linear predictor eta = x'b (+ offset) and a standardized value: z = (y - eta)/s
// for a single or censored response, (m, h) = midpoint and half-width of the standardized
// interval for an interval row, z = -eta - c for an ordinal level with cut points c. The
// distribution kernel gives v = -log of the row's probability or density and its derivatives in
// z (m, h) and the shape; the chain rule carries them to the coefficients (dz/db = -x/s), the
// cut points, the natural rates (P = q F + rate, q = 1 - L - U) and the scale. The scale terms
// are first summed raw (in z) and turned into derivatives in s at the end:
//   dv/ds = -(z d0 + h d2)/s,
//   d2v/ds db = x (z d1 + h d3 + d0)/s^2,
//   d2v/ds2 = (z^2 d1 + 2 z h d3 + h^2 d4 + 2 (z d0 + h d2))/s^2,
// and the Jacobian of the log-transform of the exact rows, W log s, is added.
//
// Accumulation: rows come in segments of at most 64, column by column (the compact blocks of
// rows held in memory as they lie, other rows moved into columns). A segment's linear
// predictors are summed column by column, in effect order for each row; its extreme-value
// exponentials are taken four at a time; each row then gives its kernel values, its terms of
// the log-likelihood and of the extra parameters (summed in row order, in a small packed
// matrix), and, for the coefficient sums, its factors x (one per effect) and the vector
// y = (-d0, extra cross terms, d1 x). The used rows fill blocks of 64 rows of X and Y; row i of
// the coefficient block of X'Y (the gradient, the cross terms with the extra parameters and
// the lower triangle of X'D1X) gains the block's dot products of column i of X with Y. The
// order of every sum depends on the row order only, so rows read from memory or from a store
// give equal results.
//
// Chunks: the rows are summed in chunks of a fixed number of rows, each from zero into a work
// slot of its own, the chunks' sums added in chunk order (the scheduler, core/fit/zllchunks.cpp), so
// that any number of threads gives the same sums, bit for bit.
//
// The normal family's rows take v and its derivatives from the segment kernel znormrows (four
// rows at a time); the ordinal forms of a row are all computed and one kept by its code, since
// the codes of neighbouring rows follow no pattern.
#include "core/fit/zloglik.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/dist/zdistev.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zmlinit.h"
#include "core/fit/zpackactive.h"
#include "core/fit/zllchunks.h"
#include "core/fit/zllsegment.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {

constexpr double kTinySigma = 1.491668147e-154;
constexpr double kTinyP = 2.2250738585072014e-305;
constexpr double kEvHalf = 354.891356446692;   // half the exponential overflow limit


// Offset of coefficient row i in the accumulator: rows of length 1 + ne + i + 1.
inline int64_t accrow(int i, int ne) { return int64_t(i) * (1 + ne) + int64_t(i) * (i + 1) / 2; }

void *poolget(ZPool *pool, uint64_t bytes) { return pool->alloc(pool, bytes ? bytes : 8, ZPOOL_WORKZ); }

// Rows per block of the derivative sums.
constexpr int kBlock = 64;

// Sum of x[b] y[b], b < n (n a multiple of 4 or the block's last rows), in four partial sums.
typedef double zv2 __attribute__((vector_size(16), aligned(8)));
__attribute__((always_inline)) inline double zdot(const double *__restrict x, const double *__restrict y, int n) {
  zv2 s0 = {0, 0}, s1 = {0, 0};
  int b = 0;
  for (; b + 4 <= n; b += 4) {
    s0 += *reinterpret_cast<const zv2 *>(x + b) * *reinterpret_cast<const zv2 *>(y + b);
    s1 += *reinterpret_cast<const zv2 *>(x + b + 2) * *reinterpret_cast<const zv2 *>(y + b + 2);
  }
  double t = (s0[0] + s1[0]) + (s0[1] + s1[1]);
  for (; b < n; b++) t += x[b] * y[b];
  return t;
}

// Adds the block's X'Y to the accumulator: row i of the accumulator (the gradient, the cross
// terms of the extra parameters and the lower triangle of X'D1X) gains the dot products of
// column i of X with the first 2 + ne + i columns of Y. Columns of X without a non-zero in the
// block are skipped; the touched columns are cleared for the next block (a column the rows
// write in full, coltouched 1, is overwritten by the next block's rows and is left as it is;
// one written row by row by its level, bit 2, is set to zero).
//
// Each dot product is one sum per lane of four: lane l takes the rows b = l mod 4 in row order,
// and the lanes are added as (l0 + l2) + (l1 + l3), whatever routine forms it. A full block
// goes in tiles of up to three columns of X against up to four columns of Y, four rows per
// step, so that each load serves several products; the build picks the machine's widest vector
// unit at load time.
typedef double zv4 __attribute__((vector_size(32), aligned(8)));
__attribute__((always_inline)) inline double zhsum(const zv4 &a) { return (a[0] + a[2]) + (a[1] + a[3]); }

// Columns C .. C+NC-1 of the accumulator rows AR[0..R) gain the full block's dot products of
// the X columns XS[0..R) with the Y columns from Y0 on (kBlock apart).
template <int R, int NC>
__attribute__((always_inline)) inline void zflushtile(const double *const *xs, const double *y0, double *const *ar,
                                                       int c) {
  zv4 a[R][NC];
#pragma GCC unroll 4
  for (int r = 0; r < R; r++)
#pragma GCC unroll 4
    for (int q = 0; q < NC; q++) a[r][q] = zv4{0, 0, 0, 0};
  for (int b = 0; b < kBlock; b += 4) {
    zv4 xv[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) xv[r] = *reinterpret_cast<const zv4 *>(xs[r] + b);
#pragma GCC unroll 4
    for (int q = 0; q < NC; q++) {
      const zv4 y = *reinterpret_cast<const zv4 *>(y0 + int64_t(q) * kBlock + b);
#pragma GCC unroll 4
      for (int r = 0; r < R; r++) a[r][q] += xv[r] * y;
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; r++)
#pragma GCC unroll 4
    for (int q = 0; q < NC; q++) ar[r][c + q] += zhsum(a[r][q]);
}

// Columns C .. END-1 of R accumulator rows over a full block: tiles of four columns, then the
// last one to three.
template <int R>
__attribute__((always_inline)) inline void zflushcols(const double *const *xs, const double *yb, double *const *ar, int c,
                                                       int end) {
  for (; c + 4 <= end; c += 4) zflushtile<R, 4>(xs, yb + int64_t(c) * kBlock, ar, c);
  switch (end - c) {
    case 3: zflushtile<R, 3>(xs, yb + int64_t(c) * kBlock, ar, c); break;
    case 2: zflushtile<R, 2>(xs, yb + int64_t(c) * kBlock, ar, c); break;
    case 1: zflushtile<R, 1>(xs, yb + int64_t(c) * kBlock, ar, c); break;
    default: break;
  }
}

// Touched columns of a full block go three at a time through the columns of Y the three rows
// share, then the last two through those they share, then the last alone (rows are longer the
// later the column); the last one or two touched columns of the block as a pair or alone.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void zblockflush(ZFitState *fs, int nb, int nk, int ne) {
  double *xb = fs->xdense, *yb = fs->yrow;
  uint8_t *touched = fs->coltouched;
  if (nb != kBlock) {
    for (int i = 0; i < nk; i++) {
      if (!touched[i]) continue;
      const double *xi = xb + int64_t(i) * kBlock;
      double *ar = fs->acc + accrow(i, ne);
      const int len = 2 + ne + i;
      for (int c = 0; c < len; c++) ar[c] += zdot(xi, yb + int64_t(c) * kBlock, nb);
      std::memset(xb + int64_t(i) * kBlock, 0, sizeof(double) * kBlock);
      touched[i] = 0;
    }
    return;
  }
  int grp[3], ng = 0;   // touched columns waiting for their group
  auto run = [&](int n) __attribute__((always_inline)) {
    const double *xs[3];
    double *ar[3];
    int len[3];
    for (int g = 0; g < n; g++) {
      xs[g] = xb + int64_t(grp[g]) * kBlock;
      ar[g] = fs->acc + accrow(grp[g], ne);
      len[g] = 2 + ne + grp[g];
    }
    if (n == 3) {
      zflushcols<3>(xs, yb, ar, 0, len[0]);
      zflushcols<2>(xs + 1, yb, ar + 1, len[0], len[1]);
      zflushcols<1>(xs + 2, yb, ar + 2, len[1], len[2]);
    } else if (n == 2) {
      zflushcols<2>(xs, yb, ar, 0, len[0]);
      zflushcols<1>(xs + 1, yb, ar + 1, len[0], len[1]);
    } else {
      zflushcols<1>(xs, yb, ar, 0, len[0]);
    }
    for (int g = 0; g < n; g++) {
      if (touched[grp[g]] & 2) std::memset(xb + int64_t(grp[g]) * kBlock, 0, sizeof(double) * kBlock);
      touched[grp[g]] = 0;
    }
  };
  for (int i = 0; i < nk; i++) {
    if (!touched[i]) continue;
    grp[ng++] = i;
    if (ng < 3) continue;
    run(3);
    ng = 0;
  }
  if (ng > 0) run(ng);
}

// Column loops of a segment, four rows at a time; built without fused multiply-add so that
// each row's sums keep the roundings of a row-by-row loop.
typedef double zv4u __attribute__((vector_size(32), aligned(8)));

// eta[b] += c v[b].
__attribute__((target_clones("avx2", "default")))
void zsegaxpy(double *__restrict eta, const double *__restrict v, double c, int n) {
  int b = 0;
  for (; b + 4 <= n; b += 4)
    *reinterpret_cast<zv4u *>(eta + b) += c * *reinterpret_cast<const zv4u *>(v + b);
  for (; b < n; b++) eta[b] += c * v[b];
}

// out[b] = a[b] u[b].
__attribute__((target_clones("avx2", "default")))
void zsegmul(double *__restrict out, const double *__restrict a, const double *__restrict u, int n) {
  int b = 0;
  for (; b + 4 <= n; b += 4)
    *reinterpret_cast<zv4u *>(out + b) = *reinterpret_cast<const zv4u *>(a + b) * *reinterpret_cast<const zv4u *>(u + b);
  for (; b < n; b++) out[b] = a[b] * u[b];
}

// z[b] = (y[b] - eta[b]) / s.
__attribute__((target_clones("avx2", "default")))
void zsegstd(double *__restrict z, const double *__restrict y, const double *__restrict eta, double s, int n) {
  int b = 0;
  for (; b + 4 <= n; b += 4)
    *reinterpret_cast<zv4u *>(z + b) = (*reinterpret_cast<const zv4u *>(y + b) - *reinterpret_cast<const zv4u *>(eta + b)) / s;
  for (; b < n; b++) z[b] = (y[b] - eta[b]) / s;
}

// An ordinal row's terms of the cut points c_2 .. c_{K-1} (at QCUT on among the extra
// parameters): D its derivatives times the multiplier; the gradient EG, the row's cross terms
// EX and the packed Hessian EH gain them.
__attribute__((always_inline)) inline void zllcutterms(double *eg, double *eH, int qcut, int K, int code, int level,
                                                       const double *d, double *ex) {
  if (code == ZCENS_LEFT) {
    int c = qcut + K - 3;
    eg[c] -= d[0];
    ex[c] += d[1];
    eH[zpackidx(c, c)] += d[1];
  } else if (code == ZCENS_INTERVAL) {
    int cl = qcut + level - 2;
    eg[cl] -= 0.5 * (d[0] - d[2]);
    ex[cl] += 0.5 * (d[1] - d[3]);
    eH[zpackidx(cl, cl)] += 0.25 * (d[1] - 2 * d[3] + d[4]);
    if (level > 2) {
      int cm = cl - 1;
      eg[cm] -= 0.5 * (d[0] + d[2]);
      ex[cm] += 0.5 * (d[1] + d[3]);
      eH[zpackidx(cl, cm)] += 0.25 * (d[1] - d[4]);
      eH[zpackidx(cm, cm)] += 0.25 * (d[1] + 2 * d[3] + d[4]);
    }
  }
}

}  // namespace

// What the row paths share: the segment's columns (standardized values zs, the extreme-value
// exponentials ws, the normal segment kernel's v and derivatives nout, ZCBLOCK apart, the rows
// it gave ndone and their levels), the rows' -d0, d1 and extra cross terms for the derivative
// block, and the running sums of the segment.
struct ZLLRows {
  const double *zs, *ws, *nout;
  const uint8_t *ndone;
  const int32_t *nlevel;
  double *dn0, *dd1, *exs;
  uint8_t *used;
  double lls, ll2s, egsig, ehss;   // l, l on the response's scale, the scale's gradient and Hessian
  bool wantv;
  const bool &wantd;
  bool logresp;
  int qsig;
};

namespace {

// Least-squares start: the trivial distribution's derivatives (d0 = -z, d1 = 1) of a row of
// positive multiplier.
__attribute__((always_inline)) inline bool zllrowlsstart(ZLLRows &rs, int b, double mult) {
  if (!(mult > 0)) return false;
  const double d0 = -rs.zs[b] * mult, d1 = 1.0 * mult;
  rs.dn0[b] = -d0;
  rs.dd1[b] = d1;
  rs.used[b] = 1;
  return true;
}

// Extreme value without natural rates, shape or cut points: an exact or right-censored row of
// positive multiplier below the overflow guard, from the segment's exponential w = e^z:
//   v = w - z (exact) or w (right), d0 = w - 1 (exact) or w, d1 = w.
__attribute__((always_inline)) inline bool zllrowev(ZLLRows &rs, int b, double mult, int code, double y) {
  if (!(mult > 0 && (code == ZCENS_EXACT || code == ZCENS_RIGHT) && rs.zs[b] < kEvHalf)) return false;
  const double zm = rs.zs[b], w = rs.ws[b], h = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0;
  const bool exact = code == ZCENS_EXACT;
  if (rs.wantv) {
    const double v = exact ? w - zm : w;
    rs.lls -= v * mult;
    if (rs.logresp) {
      rs.ll2s -= v * mult;
      if (exact) rs.ll2s -= mult * y;
    }
    if (!rs.wantd) return true;
  }
  const double d0 = (exact ? w - 1.0 : w) * mult, d1 = w * mult;
  rs.dn0[b] = -d0;
  rs.dd1[b] = d1;
  if (rs.qsig >= 0) {
    rs.egsig -= d0 * zm + d2 * h;
    rs.exs[b] = 0.0 + (zm * d1 + h * d3);
    rs.ehss += zm * zm * d1 + 2 * zm * h * d3 + h * h * d4;
  }
  rs.used[b] = 1;
  return true;
}

// PROBIT rows: the normal rows of an ordinal response without natural rates, scale or shape
// that the segment kernel gave, their derivatives already times the multiplier; the cut points'
// terms as the general path's.
__attribute__((always_inline)) inline bool zllrowprobit(ZLLRows &rs, int b, double mult, int code, double y, int ne,
                                                        double *ex, double *eg, double *eH, int qcut, int K) {
  if (!rs.ndone[b]) return false;
  const double *nout = rs.nout;
  const double v = nout[b];
  if (rs.wantv) {
    rs.lls -= v * mult;
    if (rs.logresp) {
      rs.ll2s -= v * mult;
      if (code == ZCENS_EXACT) rs.ll2s -= mult * y;
    }
    if (!rs.wantd) return true;
  }
  const double d[5] = {nout[ZCBLOCK + b], nout[2 * ZCBLOCK + b], nout[3 * ZCBLOCK + b], nout[4 * ZCBLOCK + b],
                       nout[5 * ZCBLOCK + b]};
  if (K > 2) {
    for (int q = 0; q < ne; q++) ex[q] = 0;
    zllcutterms(eg, eH, qcut, K, code, rs.nlevel[b], d, ex);
    for (int q = 0; q < ne; q++) rs.exs[int64_t(q) * ZCBLOCK + b] = ex[q];
  }
  rs.used[b] = 1;
  rs.dn0[b] = -d[0];
  rs.dd1[b] = d[1];
  return true;
}

}  // namespace

// The linear predictors of the segment, column by column, in the effects' order for each row;
// each row's column of an effect with columns by row is kept for the derivative block (nk, a
// spare one, for a dropped level).
void ZLLSegment::predictors() {
  const ZLLParams &p = *P;
  ZFitState *const fs = &w->fs;
  const double **sv = w->segv;
  const int32_t **si = w->segi;
  const ZRowSlot *cst = p.cst;
  const double *x = p.x;
  const int m = p.m, nk = p.nk;
  int32_t *cfix = w->segcol;
  for (int b = 0; b < sn; b++) eta[b] = 0;
  for (int k = 0; k < m; k++) {
    const double *v = sv[k];
    if (!si[k]) {
      const int c = fs->colparam[fs->efffirst[k] + uint32_t(cst[k].ival)];
      cfix[k] = c;
      if (c < 0) continue;
      const double xc = x[c];
      if (v) {
        zsegaxpy(eta, v, xc, sn);
      } else {
        const double vc = cst[k].value;
        for (int b = 0; b < sn; b++) eta[b] += xc * vc;
      }
    } else {
      cfix[k] = -2;
      // Without a branch on the column (a dropped level is as likely as any other): the sum is
      // formed and kept only for a kept column.
      const int32_t *cp = fs->colparam + fs->efffirst[k];
      int32_t *__restrict cls = fs->segcls + int64_t(k) * ZCBLOCK;
      const double vc = v ? 0.0 : cst[k].value;
      for (int b = 0; b < sn; b++) {
        const int c = cp[si[k][b]];
        cls[b] = c >= 0 ? c : nk;
        const double t = eta[b] + x[c >= 0 ? c : 0] * (v ? v[b] : vc);
        eta[b] = c >= 0 ? t : eta[b];
      }
    }
  }
  if (p.so >= 0) {
    const double *ov = sv[p.so];
    for (int b = 0; b < sn; b++) eta[b] += ov ? ov[b] : cst[p.so].value;
  }
}

// The standardized values of the short paths, and the extreme-value family's exponentials; the
// row's multiplier, censoring code and response (a column or one value).
void ZLLSegment::standardize() {
  const ZLLParams &p = *P;
  const double **sv = w->segv;
  const int32_t **si = w->segi;
  const ZRowSlot *cst = p.cst;
  const int m = p.m;
  evw = nullptr;
  if (p.trivial || p.evseg) {
    const double *yv = sv[m + ZSLOT_RESP];
    if (!yv) {
      for (int b = 0; b < sn; b++) ws[b] = cst[m + ZSLOT_RESP].value;
      yv = ws;
    }
    zsegstd(zs, yv, eta, p.sigma, sn);
  }
  if (p.evseg) {
    zexpchkv(zs, ws, sn);
    evw = ws;
  }
  const int ms = p.type == ZRESP_EVENTS ? m + ZSLOT_MULT : p.sw;
  multv = ms >= 0 ? sv[ms] : nullptr;
  multc = ms < 0 ? 1.0 : multv ? 0.0 : cst[ms].value;
  codev = si[m + ZSLOT_CENS];
  codec = codev ? 0 : cst[m + ZSLOT_CENS].ival;
  yvv = sv[m + ZSLOT_RESP];
  yc = yvv ? 0.0 : cst[m + ZSLOT_RESP].value;
}

// The row's standardized value (z, or the midpoint and half-width of its interval) and ordinal
// level; false when the pass ends.
__attribute__((always_inline)) inline bool ZLLSegment::rowz(int b, int code, double y, double *z,
                                                            int &level) const {
  const ZLLParams &p = *P;
  const int m = p.m, K = p.K;
  if (p.type == ZRESP_ORDINAL) {
    // Every form is computed and one kept (the codes of neighbouring rows follow no pattern, so
    // a branch on them would mostly be mispredicted); the cut points' indices are held within
    // range for the forms not kept.
    const int32_t *lv = w->segi[m + ZSLOT_RESP];
    level = lv ? lv[b] : p.cst[m + ZSLOT_RESP].ival;
    auto cut = [&p, K](int j) {
      if (p.cuttabok && unsigned(j) <= unsigned(K)) return p.cuttab[j];
      return j <= 1 ? 0.0 : p.x[p.nk + p.qcut + (j < K - 1 ? j : K - 1) - 2];
    };
    const double e = -eta[b], zk = e - cut(K - 1);
    const double zu = e - cut(level - 1), zl = e - cut(level);
    const double zm = 0.5 * (zu + zl), zh = 0.5 * (zu - zl);
    // The forms by the code's value (-3 interval, -2 left, -1 right), read from a table.
    const double z0s[3] = {zm, zk, e}, z1s[3] = {zh, 0.0, 0.0};
    const unsigned c3 = unsigned(code + 3);
    z[0] = c3 < 3 ? z0s[c3] : zm;
    z[1] = c3 < 3 ? z1s[c3] : zh;
    if (c3 >= 1 && c3 < 3) return true;
    if (!(zh > 0)) return false;
  } else {
    z[0] = (y - eta[b]) / p.sigma;
    // The upper bound enters only for interval and events/trials responses; the least-squares
    // start runs interval rows as single responses (type 0).
    if (code == ZCENS_INTERVAL && p.type >= ZRESP_INTERVAL) {
      const double *uv = w->segv[m + ZSLOT_UPPER];
      const double u = uv ? uv[b] : p.cst[m + ZSLOT_UPPER].value;
      double zu = (u - eta[b]) / p.sigma;
      if (p.evfam && zu >= ZEXPMAX) return false;
      z[1] = 0.5 * (zu - z[0]);
      z[0] = 0.5 * (zu + z[0]);
      // The half-width of a narrow interval from the bounds' own difference: standardized
      // apart, bounds a few ulps apart give it with no correct digit, or as 0.
      if (!(z[1] >= ZDIST_TINYHALF)) z[1] = 0.5 * ((u - y) / p.sigma);
    }
  }
  return true;
}

// The normal family's rows take v and its derivatives from the segment's lane-wise kernel (the
// callbacks give the same values; rows it leaves go to them in the row loop). The rows'
// standardized values and levels are kept for the row loop (nzok: rowz's answer).
void ZLLSegment::normkernel() {
  for (int b = 0; b < sn; b++) {
    const double mult = multv ? multv[b] : multc;
    double z[2] = {0, 0};
    int level = 0;
    const int code = codev ? codev[b] : codec;
    nzok[b] = mult != 0 && rowz(b, code, yvv ? yvv[b] : yc, z, level);
    ncode[b] = nzok[b] ? code : 1;  // 1: no kernel code
    nz0[b] = z[0];
    nz1[b] = z[1];
    nlevel[b] = level;
  }
  znormrows(sn, ncode, nz0, nz1, nout, ZCBLOCK, ndone);
  // Without natural rates the kernel's derivatives are taken times the multiplier here, a column
  // at a time (the same products the row loop forms).
  if (P->premult && (multv || multc != 1.0))
    for (int j = 1; j < 6; j++) {
      double *dj = nout + j * ZCBLOCK;
      if (multv)
        for (int b = 0; b < sn; b++) dj[b] *= multv[b];
      else
        for (int b = 0; b < sn; b++) dj[b] *= multc;
    }
}

// The natural rates' terms of a general row with derivatives D (of the kernel, not yet times the
// multiplier): for code -3 through -log q, else through -log(q F + rate) by the chain rule, the
// z-derivatives rescaled.
__attribute__((always_inline)) inline bool ZLLSegment::generalrates(int code, double *z,
                                                                    double mult, double *d) {
  const ZLLParams &p = *P;
  ZFitState *fs = &w->fs;
  double *const eg = w->eg, *const eH = w->eH;
  const int *qrate = p.qrate;
  const double qn = p.qn;
  if (code == ZCENS_INTERVAL) {
    double iq = mult / qn, iq2 = mult / (qn * qn);
    for (int a = 0; a < 2; a++) {
      if (qrate[a] < 0) continue;
      eg[qrate[a]] += iq;
      for (int a2 = 0; a2 <= a; a2++)
        if (qrate[a2] >= 0) eH[zpackidx(qrate[a], qrate[a2])] += iq2;
    }
    return true;
  }
  double vr;
  if (fs->loglik(code, z, fs->constants, &vr) != 0) vr = 0;
  const double F = std::exp(-vr);
  const double own = code == ZCENS_RIGHT ? p.rate[1] : p.rate[0];
  double D = qn * F + own;
  if (!(D > 0)) D = 1e-10;
  double Pr[2], vrz[2];
  for (int a = 0; a < 2; a++) {
    bool isown = (code == ZCENS_RIGHT) == (a == 1);
    Pr[a] = isown ? 1 - F : -F;
    vrz[a] = -(F * d[0] / D) * (1 + qn * Pr[a] / D);
  }
  for (int a = 0; a < 2; a++) {
    if (qrate[a] < 0) continue;
    eg[qrate[a]] -= mult * Pr[a] / D;
    for (int a2 = 0; a2 <= a; a2++)
      if (qrate[a2] >= 0) eH[zpackidx(qrate[a], qrate[a2])] += mult * Pr[a] * Pr[a2] / (D * D);
    ex[qrate[a]] -= mult * vrz[a] / p.sigma;
    if (p.qsig >= 0) eH[zpackidx(qrate[a], p.qsig)] -= mult * vrz[a] * z[0] / p.sigma;
    if (p.type == ZRESP_ORDINAL && code == ZCENS_LEFT && p.K > 2)
      eH[zpackidx(qrate[a], p.qcut + p.K - 3)] -= mult * vrz[a];
  }
  const double t = F * qn / D;
  d[1] = d[1] * t - own * t * d[0] * d[0] / D;
  d[0] *= t;
  return true;
}

// A general row's terms of the scale, the shape and the cut points, and its place in the
// derivative block, from its derivatives D (times the multiplier).
__attribute__((always_inline)) inline void
ZLLSegment::generalterms(ZLLRows &rs, int b, int code, int level, const double *z, double *d) {
  const ZLLParams &p = *P;
  double *const eg = w->eg, *const eH = w->eH;
  const int qsig = p.qsig, qshape = p.qshape, ne = p.ne;
  const double zm = z[0], h = z[1];
  if (qsig >= 0) {
    rs.egsig -= d[0] * zm + d[2] * h;
    ex[qsig] += zm * d[1] + h * d[3];
    rs.ehss += zm * zm * d[1] + 2 * zm * h * d[3] + h * h * d[4];
  }
  if (qshape >= 0) {
    eg[qshape] += d[5];
    ex[qshape] -= d[6] / p.sigma;
    eH[zpackidx(qshape, qsig)] -= (d[6] * zm + d[7] * h) / p.sigma;
    eH[zpackidx(qshape, qshape)] += d[8];
  }
  if (p.type == ZRESP_ORDINAL && p.K > 2) zllcutterms(eg, eH, p.qcut, p.K, code, level, d, ex);
  w->segused[b] = 1;
  dn0[b] = -d[0];
  dd1[b] = d[1];
  for (int q = 0; q < ne; q++) exs[int64_t(q) * ZCBLOCK + b] = ex[q];
}

// A row by the general path: its standardized value, the kernel's value (with the natural rates)
// and derivatives, its terms. False when the pass ends.
__attribute__((always_inline)) inline bool ZLLSegment::general(ZLLRows &rs, int b, double mult,
                                                               int code, double y) {
  const ZLLParams &p = *P;
  ZFitState *fs = &w->fs;
  double z[2] = {0, 0};
  int level = 0;
  if (p.normseg) {
    if (!nzok[b]) return false;
    z[0] = nz0[b], z[1] = nz1[b], level = nlevel[b];
  } else if (!rowz(b, code, y, z, level)) {
    return false;
  }
  double d[ZDIST_NDERIV] = {0};
  bool haved = false;
  // Extreme-value exact and right-censored rows below the overflow guard take e^z from the
  // segment's exponentials: v, d0 and d1 as zevloglik, zevderiv and zevboth give them.
  double v = 0;
  bool multiplied = false;
  if (p.normseg && ndone[b]) {
    v = nout[b];
    for (int j = 0; j < 5; j++) d[j] = nout[(1 + j) * ZCBLOCK + b];
    haved = true;
    multiplied = p.premult;
  }
  if (evw && (code == ZCENS_EXACT || code == ZCENS_RIGHT) && z[0] < kEvHalf) {
    const double e = evw[b];
    v = code == ZCENS_EXACT ? e - z[0] : e;
    d[0] = code == ZCENS_EXACT ? e - 1.0 : e;
    d[1] = e;
    haved = true;
  }
  if (rs.wantv) {
    if (haved) {
    } else if (rs.wantd && p.both && p.both(code, z, fs->constants, &v, d) == 0) {
      haved = true;
    } else if (fs->loglik(code, z, fs->constants, &v) != 0) {
      return false;
    }
    if (fs->ratemodel) {
      if (code == ZCENS_INTERVAL) {
        v -= std::log(p.qn);
      } else {
        const double own = code == ZCENS_RIGHT ? p.rate[1] : p.rate[0];
        double Pr = p.qn * std::exp(-v) + own;
        if (Pr < kTinyP || Pr > 1) return false;
        // Without a rate of its own, -log(q F) straight from v: near F = 1 (separated data) the
        // round trip through F would flatten the objective into steps of an ulp, on which the
        // fit stalls and seems to converge.
        v = own == 0 ? std::max(v - std::log(p.qn), 0.0) : -std::log(Pr);
        if (v < 0) return false;
      }
    }
    rs.lls -= v * mult;
    if (rs.logresp) {
      rs.ll2s -= v * mult;
      if (code == ZCENS_EXACT) rs.ll2s -= mult * y;
    }
    if (!rs.wantd) return true;
  }
  if (!haved && fs->deriv(code, z, fs->constants, d) != 0) {
    // Beside a value pass the derivatives are only a saving: a trial point whose derivatives
    // fail keeps its value, and the optimiser asks again if it accepts it.
    if (p.deriv == 2) {
      w->wantd = false;
      w->specfailed = true;
      return true;
    }
    w->status = 2;
    return false;
  }
  for (int q = 0; q < p.ne; q++) ex[q] = 0;
  if (fs->ratemodel) generalrates(code, z, mult, d);
  if (!multiplied)
    for (int j = 0; j < ZDIST_NDERIV; j++) d[j] *= mult;
  generalterms(rs, b, code, level, z, d);
  return true;
}

// Each row's kernel and terms: the pass's short row path when it takes the row, else the general
// path. False when the pass ends.
__attribute__((always_inline)) inline bool ZLLSegment::rows(ZLLRows &rs) {
  const ZLLParams &p = *P;
  uint8_t *used = w->segused;
  for (int b = 0; b < sn; b++) {
    used[b] = 0;
    double mult = multv ? multv[b] : multc;
    if (mult == 0) continue;
    const int code = codev ? codev[b] : codec;
    const double y = yvv ? yvv[b] : yc;
    bool took = false;
    switch (p.rowpath) {
    case kPathGeneral: break;
    case kPathLsStart: took = zllrowlsstart(rs, b, mult); break;
    case kPathEv: took = zllrowev(rs, b, mult, code, y); break;
    case kPathProbit:
      took = zllrowprobit(rs, b, mult, code, y, p.ne, ex, w->eg, w->eH, p.qcut, p.K);
      break;
    }
    if (took) continue;
    if (!general(rs, b, mult, code, y)) return false;
  }
  return true;
}

// The used rows join the derivative block in runs: their coefficient factors in X (a recentred
// column's less its shift), (-d0, extras, d1 x) in Y; a full block is added to the sums.
void ZLLSegment::block() {
  const ZLLParams &p = *P;
  ZFitState *const fs = &w->fs;
  double *const xb = w->xdense, *const yb = w->yrow;
  const double **sv = w->segv;
  const ZRowSlot *cst = p.cst;
  const uint8_t *used = w->segused;
  const int32_t *cfix = w->segcol;
  const int m = p.m, nk = p.nk, ne = p.ne;
  int &nb = w->nb;
  for (int b = 0; b < sn;) {
    if (!used[b]) {
      b++;
      continue;
    }
    int e = b + 1;
    while (e < sn && used[e] && nb + (e - b) < kBlock) e++;
    const int len = e - b;
    for (int k = 0; k < m; k++) {
      const double *v = sv[k];
      if (cfix[k] >= 0) {
        double *xc = xb + int64_t(cfix[k]) * kBlock + nb;
        const double sh = p.shift ? p.shift[cfix[k]] : 0.0;
        if (v && sh == 0) {
          std::memcpy(xc, v + b, sizeof(double) * size_t(len));
        } else if (v) {
          for (int t = 0; t < len; t++) xc[t] = v[b + t] - sh;
        } else {
          for (int t = 0; t < len; t++) xc[t] = cst[k].value - sh;
        }
        fs->coltouched[cfix[k]] |= 1;
      } else if (cfix[k] == -2) {
        // A dropped level's factor goes to the spare column nk, never summed.
        const int32_t *__restrict cls = fs->segcls + int64_t(k) * ZCBLOCK + b;
        uint8_t *__restrict touched = fs->coltouched;
        double *__restrict xn = xb + nb;
        const double *__restrict vb = v ? v + b : nullptr;
        const double vc = v ? 0.0 : cst[k].value;
        for (int t = 0; t < len; t++) {
          const int64_t cc = cls[t];
          xn[cc * kBlock + t] = vb ? vb[t] : vc;
          touched[cc] = 2;
        }
      }
    }
    std::memcpy(yb + nb, dn0 + b, sizeof(double) * size_t(len));
    for (int q = 0; q < ne; q++)
      std::memcpy(yb + int64_t(1 + q) * kBlock + nb, exs + int64_t(q) * ZCBLOCK + b,
                  sizeof(double) * size_t(len));
    double *yd = yb + int64_t(1 + ne) * kBlock + nb;
    for (int j = 0; j < nk; j++)
      zsegmul(yd + int64_t(j) * kBlock, dd1 + b, xb + int64_t(j) * kBlock + nb, len);
    nb += len;
    b = e;
    if (nb == kBlock) {
      zblockflush(fs, nb, nk, ne);
      nb = 0;
    }
  }
}

bool ZLLSegment::run(int n) {
  const ZLLParams &p = *P;
  sn = n;
  eta = w->segrow, dn0 = eta + ZCBLOCK, dd1 = dn0 + ZCBLOCK, zs = dd1 + ZCBLOCK;
  ws = zs + ZCBLOCK, exs = ws + ZCBLOCK;
  ex = p.ne < 64 ? exrow : w->eg + p.ne;  // the row's extra cross terms
  predictors();
  standardize();
  if (p.normseg) normkernel();
  double *const eg = w->eg, *const eH = w->eH;
  const int qsig = p.qsig;
  ZLLRows rs{zs,
             ws,
             nout,
             ndone,
             nlevel,
             dn0,
             dd1,
             exs,
             w->segused,
             w->ll,
             w->ll2,
             qsig >= 0 ? eg[qsig] : 0.0,
             qsig >= 0 ? eH[zpackidx(qsig, qsig)] : 0.0,
             p.deriv != 1,
             w->wantd,
             bool(w->fs.logresp),
             qsig};
  if (!rows(rs)) return false;
  w->ll = rs.lls;
  w->ll2 = rs.ll2s;
  if (qsig >= 0) {
    eg[qsig] = rs.egsig;
    eH[zpackidx(qsig, qsig)] = rs.ehss;
  }
  if (!w->wantd) return true;
  block();
  return true;
}

void ZLLSegment::finish() {
  if (w->status == 0 && w->wantd && w->nb > 0) zblockflush(&w->fs, w->nb, P->nk, P->ne);
}

namespace {

// One block of a pool cut into pieces of whole 8-byte words: measured first (no base), then cut.
struct ZCarve {
  char *base;
  uint64_t at;
  template <class T>
  T *take(uint64_t bytes) {
    T *p = base ? reinterpret_cast<T *>(base + at) : nullptr;
    at += (bytes + 7) & ~uint64_t(7);
    return p;
  }
};

// A work slot's own sums and scratch and its segment record, for NK coefficient columns, NE
// extra parameters, N row slots and M effects.
void zllslotlayout(ZCarve &c, ZLLWork &w, int nk, int ne, int N, int m) {
  w.acc = c.take<double>(8 * uint64_t(accrow(nk, ne)));
  w.eg = c.take<double>(8 * uint64_t(2 * ne + 2));  // and a row of extras
  w.eH = c.take<double>(8 * uint64_t(ne * (ne + 1) / 2 + 1));
  w.xdense = c.take<double>(8 * uint64_t(nk + 1) * kBlock);
  w.yrow = c.take<double>(8 * uint64_t(2 + ne + nk) * kBlock);
  w.segv = c.take<const double *>(8 * uint64_t(N));
  w.segi = c.take<const int32_t *>(8 * uint64_t(N));
  w.segcol = c.take<int32_t>(4 * uint64_t(m + 1));
  w.segcls = c.take<int32_t>(4 * uint64_t(m + 1) * ZCBLOCK);
  w.segrow = c.take<double>(8 * uint64_t(5 + ne) * ZCBLOCK);
  w.seg = c.take<ZLLSegment>(sizeof(ZLLSegment));
  w.coltouched = c.take<uint8_t>(uint64_t(nk + 1));
  w.segused = c.take<uint8_t>(ZCBLOCK);
}

// The pass's totals, the room to turn slot rows into columns, slot 0's record, sums and scratch
// (which the state's scratch is).
void zllworklayout(ZCarve &c, ZFitState *fs, int nk, int ne, int N, int m) {
  fs->llwork = c.take<ZLLWork>(sizeof(ZLLWork));
  if (c.base) std::memset(static_cast<void *>(fs->llwork), 0, sizeof(ZLLWork));
  fs->acc = c.take<double>(8 * uint64_t(accrow(nk, ne)));
  fs->eg = c.take<double>(8 * uint64_t(2 * ne + 2));  // and a row of extras
  fs->eH = c.take<double>(8 * uint64_t(ne * (ne + 1) / 2 + 1));
  fs->segbuf = c.take<double>(12 * uint64_t(N) * ZCBLOCK);
  ZLLWork measure;
  zllslotlayout(c, c.base ? fs->llwork[0] : measure, nk, ne, N, m);
}

}  // namespace

// The state's work and slot 0 come in one block; the other slots (and the records of all) are
// carved when a pass first sums on more than one thread (zllslotnew), so that a fit of few rows
// takes one block.
int zloglikwork(ZFitState *fs, ZPool *pool, int nk, int ne) {
  const int m = fs->neffects;
  const int N = fs->nslots > 0 ? fs->nslots : 1;
  // One slot per thread (at most 64); slot 0 sums into arrays of its own and takes the block
  // and segment scratch of the state. Slots the pool cannot give lower the thread count.
  int want = fs->llthreads > 1 ? fs->llthreads : 1;
  if (want > 64) want = 64;
  ZCarve c{nullptr, 0};
  zllworklayout(c, fs, nk, ne, N, m);
  c.base = static_cast<char *>(poolget(pool, c.at));
  if (!c.base) return 1;
  c.at = 0;
  zllworklayout(c, fs, nk, ne, N, m);
  ZLLWork &w = fs->llwork[0];
  fs->xdense = w.xdense, fs->yrow = w.yrow, fs->coltouched = w.coltouched, fs->segv = w.segv;
  fs->segi = w.segi, fs->segcol = w.segcol, fs->segcls = w.segcls, fs->segrow = w.segrow;
  fs->segused = w.segused;
  w.seg->w = &w;
  fs->llslots = want;
  return zllsharenew(fs, pool, accrow(nk, ne), nk, ne);
}

bool zllslotnew(ZFitState *fs, ZPool *pool, int nk, int ne, ZLLWork &w) {
  const int m = fs->neffects;
  const int N = fs->nslots > 0 ? fs->nslots : 1;
  ZCarve c{nullptr, 0};
  zllslotlayout(c, w, nk, ne, N, m);
  c.base = static_cast<char *>(poolget(pool, c.at));
  if (!c.base) return false;
  c.at = 0;
  zllslotlayout(c, w, nk, ne, N, m);
  w.seg->w = &w;
  return true;
}

namespace {

// The pass's parameters in P: the scale, the natural rates (an estimated one clipped to [0, 1] in
// x itself), the shape's constants, the ordinal cut points, and the paths it takes. False when x
// is outside the model's domain.
bool zllparams(ZFitState *fs, int deriv, ZLLParams &P) {
  const int p = fs->p, nk = fs->nkept, ne = p - nk, type = fs->resptype, K = fs->nlevels;
  double *x = fs->x;
  P.x = x, P.cst = fs->cconst, P.m = fs->neffects, P.nk = nk, P.ne = ne, P.type = type, P.K = K;
  P.deriv = deriv, P.so = fs->slotoffset, P.sw = fs->slotweight;
  // Positions of the extra parameters (relative to nk): scale, shape, rates, cut points.
  P.qsig = fs->nanc >= 1 ? 0 : -1, P.qshape = fs->nanc >= 2 ? 1 : -1;
  P.qrate[0] = P.qrate[1] = -1;
  for (int r = 0, q = fs->nanc; r < 2; r++)
    if (fs->rateest[r]) P.qrate[r] = q++;
  P.qcut = fs->nanc + fs->nrates;  // c_2 at qcut
  P.sigma = 1.0, P.qn = 1.0, P.rate[0] = P.rate[1] = 0;
  if (fs->nanc >= 1) {
    P.sigma = x[nk];
    if (!(P.sigma >= kTinySigma)) return false;
  }
  if (fs->ratemodel) {
    for (int r = 0; r < 2; r++) {
      if (P.qrate[r] >= 0) {
        double &v = x[nk + P.qrate[r]];
        if (v < 0) v = 0;
        if (v > 1) v = 1;
        P.rate[r] = v;
      } else {
        P.rate[r] = zismissing(fs->rate[r]) ? 0.0 : fs->rate[r];
      }
    }
    P.qn = 1.0 - P.rate[0] - P.rate[1];
    if (P.qn <= 0 || P.rate[0] < 0 || P.rate[1] < 0) return false;
  }
  if (fs->nanc >= 2 && fs->prep) fs->prep(&x[nk + 1], fs->constants);
  // Ordinal cut points by level j = 0 .. K: c_j (0 for j <= 1), the last one beyond K - 1.
  P.cuttabok = type == ZRESP_ORDINAL && K >= 1 && K < 64;
  if (P.cuttabok)
    for (int j = 0; j <= K; j++)
      P.cuttab[j] = j <= 1 ? 0.0 : x[nk + P.qcut + (j < K - 1 ? j : K - 1) - 2];
  P.evfam = fs->family == ZFAM_EV || fs->family == ZFAM_EXP;
  // A pass wanting both the value and the derivatives takes them from one kernel call where the
  // family's pair of callbacks has a joint form (its row of the distribution table names it).
  P.both = fs->both;
  // The short paths (each switched off by its bit of fs->lloff, giving the same sums): the
  // extreme-value family's exponentials taken a segment at a time (evseg); the normal family's
  // rows through its segment kernel (normseg, the derivatives times the multiplier a column at a
  // time when there are no natural rates); and one row path of the pass: the PROBIT rows, the
  // extreme-value exact and right-censored rows without natural rates, shape or cut points, or
  // the derivatives of the least-squares start's trivial distribution. Which kernels the pass
  // sums: those the fit state's row of the distribution table names (fs->kernels).
  const uint8_t off = fs->lloff;
  const bool wantd = deriv != 0;
  P.evseg = !(off & ZLL_SHORT_EVSEG) && type < ZRESP_INTERVAL && fs->kernels == ZDISTK_EV;
  P.normseg = !(off & ZLL_SHORT_NORMAL) && fs->kernels == ZDISTK_NORMAL;
  P.premult = P.normseg && !fs->ratemodel && deriv != 0;
  const bool probitrows = !(off & ZLL_SHORT_PROBIT) && P.normseg && type == ZRESP_ORDINAL &&
                          !fs->ratemodel && P.qsig < 0 && P.qshape < 0 &&
                          ne == (K > 2 ? K - 2 : 0) && (P.premult || !wantd);
  const bool plain = !(off & ZLL_SHORT_EV) && P.evseg && !fs->ratemodel && P.qshape < 0 &&
                     ne == (P.qsig >= 0 ? 1 : 0);
  P.trivial = !(off & ZLL_SHORT_LSSTART) && deriv == 1 && type < ZRESP_INTERVAL &&
              fs->kernels == ZDISTK_LSSTART && !fs->ratemodel && ne == 0;
  P.rowpath = P.trivial ? kPathLsStart : plain ? kPathEv : probitrows ? kPathProbit : kPathGeneral;
  // Recentred columns: eta = b0 + sum b_a (x_a - s_a) is the stored columns' predictor with the
  // intercept b0 - sum b_a s_a; the derivative block takes x_a - s_a.
  P.shift = nullptr;
  if (fs->shifton) {
    double *xs = fs->parshiftx;
    std::memcpy(xs, x, sizeof(double) * size_t(p));
    const int c0 = fs->colparam[0];
    for (int a = 0; a < p; a++)
      if (fs->parshift[a] != 0) xs[c0] -= x[a] * fs->parshift[a];
    P.x = xs;
    P.shift = fs->parshift;
  }
  // The paths the pass takes, in the fit state.
  const uint8_t row[] = {0, ZLL_SHORT_LSSTART, ZLL_SHORT_EV, ZLL_SHORT_PROBIT};
  fs->llpaths = uint8_t((P.evseg ? ZLL_SHORT_EVSEG : 0) | (P.normseg ? ZLL_SHORT_NORMAL : 0) |
                        row[P.rowpath]);
  return true;
}

// After the rows: the gradient and Hessian from the chunks' sums, the control observations'
// terms of the natural rate U, the scale step (the raw scale sums turned into derivatives in s,
// and -W log s). False when x is outside the model's domain.
bool zllclose(ZFitState *fs, const ZLLParams &P, bool wantv, bool wantd, double &ll, double &ll2) {
  const int nk = P.nk, ne = P.ne;
  double *g = fs->g, *H = fs->H, *acc = fs->acc, *eg = fs->eg, *eH = fs->eH;
  if (wantd) {
    for (int i = 0; i < nk; i++) {
      const double *ar = acc + accrow(i, ne);
      g[i] = ar[0];
      for (int q = 0; q < ne; q++) H[zpackidx(nk + q, i)] = ar[1 + q];
      for (int j = 0; j <= i; j++) H[zpackidx(i, j)] = ar[1 + ne + j];
    }
    for (int q = 0; q < ne; q++) {
      g[nk + q] = eg[q];
      for (int r = 0; r <= q; r++) H[zpackidx(nk + q, nk + r)] = eH[zpackidx(q, r)];
    }
  }
  // Control observations of PROBIT events/trials data enter the natural rate U's likelihood.
  if (fs->mode == 1 && P.type == ZRESP_EVENTS && P.qrate[1] >= 0 && fs->ctltrials > 0) {
    const double U = P.rate[1], R = fs->ctlevents, T = fs->ctltrials;
    if (wantv) {
      if ((U < kTinyP && R > 0) || (U >= 1 && T - R > 0)) return false;
      if (R > 0) ll += R * std::log(U);
      if (T - R > 0) ll += (T - R) * std::log(1 - U);
    }
    if (wantd && U > 0 && U < 1) {
      const int u = nk + P.qrate[1];
      g[u] -= (R - T * U) / ((1 - U) * U);
      H[zpackidx(u, u)] += R / (U * U) + (T - R) / ((1 - U) * (1 - U));
    }
  }
  if (fs->nanc < 1) return true;
  const double sigma = P.sigma;
  if (wantv) {
    ll -= fs->wunc * std::log(sigma);
    ll2 -= fs->wunc * std::log(sigma);
  }
  if (wantd) {
    const int s = nk;
    g[s] += fs->wunc;
    for (int j = 0; j < s; j++) H[zpackidx(s, j)] -= g[j];
    H[zpackidx(s, s)] = fs->wunc - 2 * g[s] + H[zpackidx(s, s)];
    if (sigma != 1.0) {
      const double s2 = sigma * sigma;
      for (int i = 0; i <= s; i++) {
        g[i] /= sigma;
        for (int j = 0; j <= i; j++) H[zpackidx(i, j)] /= s2;
      }
    }
  }
  return true;
}

}  // namespace

int zloglik(ZFitState *fs, int deriv) {
  const int p = fs->p, nk = fs->nkept;
  const int ne = p - nk;
  double *x = fs->x, *g = fs->g, *H = fs->H;
  double *acc = fs->acc, *eg = fs->eg, *eH = fs->eH;   // the sums over the chunks
  const bool packed = fs->nactive != p;
  const bool wantv = deriv != 1;
  bool wantd = deriv != 0;
  bool specfailed = false;   // deriv 2: the derivatives summed beside the value could not be had
  double ll = 0, ll2 = 0;

  if (wantd) {
    std::memset(g, 0, sizeof(double) * size_t(p));
    std::memset(H, 0, sizeof(double) * size_t(p) * size_t(p + 1) / 2);
    std::memset(acc, 0, sizeof(double) * size_t(accrow(nk, ne)));
    std::memset(eg, 0, sizeof(double) * size_t(ne));
    std::memset(eH, 0, sizeof(double) * size_t(ne) * size_t(ne + 1) / 2);
  }
  if (packed) zpackactive(x, fs->mask, p, nullptr);

  ZLLParams P;
  bool failed = !zllparams(fs, deriv, P);
  if (!failed) {
    // The chunks of rows, each summed a segment at a time by a work slot's segment record and
    // added to the totals in chunk order (core/fit/zllchunks.cpp).
    ZLLPass pass{&P,  nk, ne, accrow(nk, ne), int64_t(nk) * kBlock, wantd, specfailed, ll, ll2,
                 acc, eg, eH};
    failed = !zllchunks(fs, &pass);
    wantd = pass.wantd;
    specfailed = pass.specfailed;
    ll = pass.ll;
    ll2 = pass.ll2;
    if (!failed) failed = !zllclose(fs, P, wantv, wantd, ll, ll2);
  }

  if (failed) {
    ll = ll2 = -ZBIG;
    if (wantd) {
      std::memset(g, 0, sizeof(double) * size_t(p));
      std::memset(H, 0, sizeof(double) * size_t(p) * size_t(p + 1) / 2);
    }
  }
  if (wantv || failed) {
    fs->ll = ll;
    fs->ll2 = fs->logresp ? ll2 : ll;
  }
  if (fs->hookon && fs->hook) fs->hook(fs->ctx);
  if (packed) {
    zpackactive(x, fs->mask, p, nullptr);
    if (wantd) zpackactive(g, fs->mask, p, H);
  }
  return specfailed ? 1 : 0;
}

void zllpathslog(uint8_t paths) {
  static const struct {
    uint8_t bit;
    const char *name;
  } kPaths[] = {{ZLL_SHORT_EVSEG, "extreme-value exponentials by segment"},
                {ZLL_SHORT_EV, "extreme-value rows"},
                {ZLL_SHORT_NORMAL, "normal segment kernel"},
                {ZLL_SHORT_PROBIT, "PROBIT rows"},
                {ZLL_SHORT_LSSTART, "least-squares start"}};
  char line[256];
  int at = std::snprintf(line, sizeof line, "likelihood paths of the last pass:");
  const char *sep = " ";
  for (const auto &p : kPaths) {
    if (!(paths & p.bit)) continue;
    at += std::snprintf(line + at, sizeof line - size_t(at), "%s%s", sep, p.name);
    sep = ", ";
  }
  if (!paths) std::snprintf(line + at, sizeof line - size_t(at), " general");
  vxLogPrintf("%s", line);
}

// newrap asks for the derivatives at a point right after its value whenever the line search
// accepts the point; with fs->speculate the value pass sums the derivatives too, into buffers of
// their own (the optimiser's gradient and Hessian stay those of the iteration's start), and the
// derivative call takes them when x is still that point.
double zmlobjval(void *user) {
  auto *fs = static_cast<ZFitState *>(user);
  if (!fs->speculate) {
    zloglik(fs, 0);
    return -fs->ll;
  }
  double *g = fs->g, *H = fs->H;
  fs->g = fs->specg;
  fs->H = fs->specH;
  const int specfailed = zloglik(fs, 2);
  fs->g = g;
  fs->H = H;
  std::memcpy(fs->specx, fs->x, sizeof(double) * size_t(fs->p));
  fs->specok = fs->ll != -ZBIG && !specfailed;
  return -fs->ll;
}

// A second request at the point of the last one (newrap asks again after a step too short
// to take) finds g and H as they were left, and takes them as they are.
int32_t zmlobjderiv(void *user) {
  auto *fs = static_cast<ZFitState *>(user);
  const int p = fs->p;
  if (!fs->speculate) return zloglik(fs, 1);
  if (fs->derivok && std::memcmp(fs->derivx, fs->x, sizeof(double) * size_t(p)) == 0) return 0;
  int rc = 0;
  if (fs->specok && std::memcmp(fs->specx, fs->x, sizeof(double) * size_t(p)) == 0) {
    std::memcpy(fs->g, fs->specg, sizeof(double) * size_t(p));
    std::memcpy(fs->H, fs->specH, sizeof(double) * size_t(p) * size_t(p + 1) / 2);
    fs->specok = 0;
  } else {
    rc = zloglik(fs, 1);
  }
  std::memcpy(fs->derivx, fs->x, sizeof(double) * size_t(p));
  fs->derivok = 1;
  return rc;
}
