// The sampler's row sums of the normal (and lognormal) and logistic (and log-logistic) families:
// the rows of a move taken a block at a time, every point's standardised residuals
// z = (y - (eta + d x)) / sigma formed in one loop that vectorises, with vector forms of the
// family's kernel in it; the rows those forms leave (intervals, a normal tail beyond their range)
// go through the kernel one at a time, as every row of the other families does (zbayesrowv).
//
// Normal: an exact row gives z^2/2 + log sqrt(2 pi); a censored one -ln Phi(w), w = -z (right)
// or z (left), from the lane-wise ln Phi (znormlogcdfv: within an ulp of the kernel's own form,
// znormtailv), the censored rows kept in order of w (zbayesrowsorder, once a sweep) so that the
// lane-wise form meets groups of one interval of its polynomials, and their s eta and s x (s the
// sign of z in w) kept packed in that order per column and predictor. Logistic: with t = -|z| and L = log(1 + e^t),
// v = (L - t) + L for an exact row, L - t or L for a censored one by the side of 0 z lies on
// (the kernel's forms), e^t by the sampler's exponential (0 below its range, where L < 1e-303 is
// lost beside -t) and log(1 + e) for 0 <= e <= 1 written out below. Where every multiplier is 1
// the logistic's L are summed as the log of a product (logisticprods): no log a row.
// The generalized gamma's exact rows go a block at a time through the kernel's block form
// (zggamexactv: the same value for each row), its censored ones likewise (zggamtailv) or, at the
// shape of the sweep's start, through polynomial pieces in z (zbayesggrows), its intervals one at
// a time.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayeslanes.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/znormv.h"

namespace {

using namespace zbayeslanes;

constexpr int64_t kBlock = 128;  // rows of one block

// Four rows at a time with the compiler's vector types, every lane the same operations as the
// scalar forms below (no fused multiply-add): one row gives the same bits in either.
typedef zbv4d v4d;
typedef double v4du __attribute__((vector_size(32), aligned(8)));
typedef int64_t v4l __attribute__((vector_size(32)));
typedef zbv4u v4u;
typedef int32_t v4i __attribute__((vector_size(16), aligned(4)));

#define ZLANE inline __attribute__((always_inline))

template <class V>
ZLANE V splat(double c) {
  if constexpr (std::is_same_v<V, double>)
    return c;
  else
    return V{c, c, c, c};
}
template <class V>
ZLANE V select(bool m, V a, V b) {
  return m ? a : b;
}
ZLANE v4d select(v4l m, v4d a, v4d b) { return m ? a : b; }

ZLANE double fabsv(double v) { return std::fabs(v); }
ZLANE v4d fabsv(v4d v) { return (v4d)((v4u)v & 0x7fffffffffffffffULL); }

// log(1 + e) for 0 <= e <= 1 (fdlibm's log1p in outline): u = 1 + e rounded, u = 2^k (1 + f)
// with f exact and sqrt(1/2) <= 1 + f < sqrt 2, log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)),
// s = f / (2 + f), and the rounding of u, c = e - (u - 1) (exact), adds c / u, taken as
// c (2 - u): its relative error (u - 1)^2 matters only where c is below 1e-17 of the result.
// Within 1.3 units in the last place of log1p.
template <class V>
ZLANE V lnonep(V e) {
  constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                   lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                   lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                   lg7 = 1.479819860511658591e-01, ln2hi = 6.93147180369123816490e-01,
                   ln2lo = 1.90821492927058770002e-10;
  const V u = 1.0 + e;
  const auto big = u > 1.4142135623730951;
  const V f = select(big, u * 0.5 - 1.0, u - 1.0);
  const V k = select(big, splat<V>(1.0), splat<V>(0.0));
  const V c = (e - (u - 1.0)) * (2.0 - u);
  const V s = f / (2.0 + f), z = s * s, w = z * z;
  const V t1 = w * (lg2 + w * (lg4 + w * lg6));
  const V t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  const V hfsq = 0.5 * f * f;
  return k * ln2hi - ((hfsq - (s * (hfsq + t2 + t1) + (k * ln2lo + c))) - f);
}

// One row's term (V double) or four rows' (V v4d; C the codes, as wide integers) at the
// standardised residual Z with multiplier MULT: the normal family's exact rows, or every exact
// and censored logistic row; a row of multiplier 0 or another code adds 0.
template <int Kind, class V, class C>
ZLANE V rowterm(V z, C c, V mult) {
  constexpr int64_t exact = ZCENS_EXACT, right = ZCENS_RIGHT, left = ZCENS_LEFT;
  V v;
  auto take = c == exact;
  if constexpr (Kind == ZBR_NORMAL) {
    v = z * z / 2.0 + ZLNSQRT2PI;
  } else {
    const V t = -fabsv(z);
    const V e = select(t >= kZLo, evexp(select(t >= kZLo, t, splat<V>(kZLo))), splat<V>(0.0));
    const V L = lnonep(e), a = L - t;
    const auto lower = ((c == right) & (z > 0.0)) | ((c == left) & (z <= 0.0));
    v = select(take, a + L, select(lower, a, L));
    take = take | (c == right) | (c == left);
  }
  return select(take & (mult != 0.0), mult * v, splat<V>(0.0));
}

// The rows of one block at one point into its parts (row r into part r mod 8).
template <int Kind>
ZLANE void blockpoint(const ZBayesFast *f, int64_t r0, int64_t len, double d, const double *xk,
                      double is, double *part) {
  const double *y = f->y + r0, *eta = f->eta + r0, *mult = f->mult + r0, *x = xk + r0;
  const int32_t *code = f->code + r0;
  v4d p0, p1;
  std::memcpy(&p0, part, 32);
  std::memcpy(&p1, part + 4, 32);
  auto four = [&](int64_t r) __attribute__((always_inline)) {
    const v4d yv = *reinterpret_cast<const v4du *>(y + r),
              ev = *reinterpret_cast<const v4du *>(eta + r);
    const v4d xv = *reinterpret_cast<const v4du *>(x + r),
              mv = *reinterpret_cast<const v4du *>(mult + r);
    const v4l cv = __builtin_convertvector(*reinterpret_cast<const v4i *>(code + r), v4l);
    const v4d z = (yv - (ev + d * xv)) * is;
    return rowterm<Kind>(z, cv, mv);
  };
  int64_t r = 0;
  for (; r + kLanes <= len; r += kLanes) {
    p0 += four(r);
    p1 += four(r + 4);
  }
  std::memcpy(part, &p0, 32);
  std::memcpy(part + 4, &p1, 32);
  for (int l = 0; r + l < len; l++) {
    const int64_t q = r + l;
    const double z = (y[q] - (eta[q] + d * x[q])) * is;
    part[l] += rowterm<Kind>(z, code[q], mult[q]);
  }
}

template <int Kind>
__attribute__((always_inline)) inline void vecsums(const ZBayesFast *f, int m, const double *d,
                                                   const double *xk, const double *is,
                                                   double (*part)[kLanes]) {
  for (int64_t r0 = 0; r0 < f->n; r0 += kBlock) {
    const int64_t len = f->n - r0 < kBlock ? f->n - r0 : kBlock;
    for (int j = 0; j < m; j++) blockpoint<Kind>(f, r0, len, d[j], xk, is[j], part[j]);
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
normalsums(const ZBayesFast *f, int m, const double *d, const double *xk, const double *is,
           double (*part)[kLanes]) {
  vecsums<ZBR_NORMAL>(f, m, d, xk, is, part);
}

}  // namespace

// The normal family's exact rows at points d_j along a column x: with r = y - eta, their sum of
// mult (z^2/2 + ln sqrt(2 pi)) is (S0 - 2 d S1 + d^2 S2) / (2 sigma^2) + M ln sqrt(2 pi), from
// S0 = sum mult r^2, S1 = sum mult r x, S2 = sum mult x^2 and M = sum mult: one pass over the
// rows for every point of a move (the sums kept for the column and predictor of the pass).
struct ZBayesQuad {
  const double *x;  // the column, with
  int32_t col;      // ... the coefficient a laid-out two-valued column holds (-1 for another)
  uint64_t gen;     // ... and the predictor's generation of the sums
  double s0, s1, s2, m;
  // The censored rows' s eta and s x in their order (s the row's sign in w), for the column,
  // coefficient and generation beside them: the points of a move read them in order.
  double *se, *sx;
  const double *px;
  int32_t pcol;
  uint64_t pgen;
};

namespace {

// Four rows of the sums at a time (row r into part r mod 8, as the scalar rows past the last
// eight): every row's values read, the others' replaced by 0 before any arithmetic.
template <class V, class C>
ZLANE void quadrow(V m, V y, V eta, V x, C c, V *p) {
  const auto take = (c == int64_t(ZCENS_EXACT)) & (m != 0.0);
  const V z = splat<V>(0.0), mt = select(take, m, z), xt = select(take, x, z);
  const V res = select(take, y, z) - select(take, eta, z);
  p[0] += mt * res * res;
  p[1] += mt * res * xt;
  p[2] += mt * xt * xt;
  p[3] += mt;
}
ZLANE void quadrow(double m, double y, double eta, double x, int32_t c, double *p) {
  const bool take = c == ZCENS_EXACT && m != 0;
  const double mt = take ? m : 0.0, xt = take ? x : 0.0;
  const double res = (take ? y : 0.0) - (take ? eta : 0.0);
  p[0] += mt * res * res;
  p[1] += mt * res * xt;
  p[2] += mt * xt * xt;
  p[3] += mt;
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
quadsums(const ZBayesFast *f, const double *xk, ZBayesQuad *q) {
  const double *y = f->y, *eta = f->eta, *mult = f->mult;
  const int32_t *code = f->code;
  const int64_t n = f->n;
  v4d acc[2][4] = {};
  int64_t r = 0;
  for (; r + kLanes <= n; r += kLanes)
    for (int h = 0; h < 2; h++) {
      const int64_t i = r + 4 * h;
      const v4l cv = __builtin_convertvector(*reinterpret_cast<const v4i *>(code + i), v4l);
      quadrow(v4d(*reinterpret_cast<const v4du *>(mult + i)),
              v4d(*reinterpret_cast<const v4du *>(y + i)),
              v4d(*reinterpret_cast<const v4du *>(eta + i)),
              v4d(*reinterpret_cast<const v4du *>(xk + i)), cv, acc[h]);
    }
  double part[4][kLanes];
  for (int k = 0; k < 4; k++)
    for (int l = 0; l < 4; l++) part[k][l] = acc[0][k][l], part[k][4 + l] = acc[1][k][l];
  for (int l = 0; r + l < n; l++) {
    double p[4] = {part[0][l], part[1][l], part[2][l], part[3][l]};
    quadrow(mult[r + l], y[r + l], eta[r + l], xk[r + l], code[r + l], p);
    for (int k = 0; k < 4; k++) part[k][l] = p[k];
  }
  q->s0 = lanetotal(part[0]), q->s1 = lanetotal(part[1]), q->s2 = lanetotal(part[2]);
  q->m = lanetotal(part[3]);
}

// The exact rows' sums at the M points into PART (each point's in its part 0) from the column's
// sums; false for a point whose quadratic loses more than 6 bits to cancellation or is not
// finite (its part left 0: the caller sums its rows).
uint32_t normalquad(const ZBayesFast *f, int m, const double *d, const double *xk, const double *is,
                    double (*part)[kLanes]) {
  ZBayesQuad *q = f->quad;
  const int32_t col = xk == f->colbuf ? f->colk : -1;
  if (!(q->x == xk && q->col == col && q->gen == f->gen)) {
    quadsums(f, xk, q);
    q->x = xk, q->col = col, q->gen = f->gen;
  }
  uint32_t rows = 0;
  for (int j = 0; j < m; j++) {
    const double a = 2.0 * d[j] * q->s1, b = d[j] * d[j] * q->s2, v = (q->s0 - a) + b;
    const double terms = q->s0 + std::fabs(a) + b, h = 0.5 * is[j] * is[j];
    if (!(std::isfinite(terms * h) && 64.0 * v >= terms)) {
      rows |= 1u << j;
      continue;
    }
    part[j][0] = h * v + q->m * ZLNSQRT2PI;
  }
  return rows;
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
logisticsums(const ZBayesFast *f, int m, const double *d, const double *xk, const double *is,
             double (*part)[kLanes]) {
  vecsums<ZBR_LOGISTIC>(f, m, d, xk, is, part);
}

// Logistic rows of multiplier 1: a row's term is c L, c = 2 for an exact row and 1 for a
// censored one, plus its linear part (-t = |z| where rowterm takes L - t), and the sum of the c L is the log of the product of the factors (1 + e^t)^c, each within
// [1, 4]. A lane multiplies its sixteen rows of a block into less than 2^33, and the product's
// exponent moves to an integer count after each block (the product left within [1, 2)); one log
// a lane at the end. No log and no division a row (a t below the exponential's range gives
// 1 + e^t = 1 all the same).
// With EX 1 for an exact row and H = 1/2 or -1/2 for a right- or left-censored one (0 else),
// c = EX + 2 |H| and the linear part (EX + |H|) |z| + H z: |z| for an exact row, z or 0 for a
// right-censored one by the side of 0 z lies on, -z or 0 for a left-censored one (each exact).
// Every lane the same operations on doubles alone, which vectorise at any width. An infinite z
// makes the sum not finite: the caller takes such a point through rowterm's forms.
ZLANE void logisrow(double z, double ex, double h, double &lin, double &prod) {
  const double az = std::fabs(z), t = -az;
  const double e = evexp(t > kZLo ? t : kZLo);
  const double ah = std::fabs(h), pa = ex + ah;
  prod *= (1.0 + (pa + ah) * e) * (1.0 + ex * e);
  lin += pa * az + h * z;
}

// One block's rows at one point into the point's linear parts LIN, products PROD and their
// exponents EXPO.
ZLANE void logisblock(const ZBayesFast *f, int64_t r0, int64_t len, double d, const double *xk,
                      double is, double *lin, double *prod, int64_t *expo) {
  const double *y = f->y + r0, *eta = f->eta + r0, *x = xk + r0, *ex = f->exact + r0,
               *side = f->side + r0;
  double lv[kLanes], pv[kLanes];
  for (int l = 0; l < kLanes; l++) lv[l] = lin[l], pv[l] = prod[l];
  auto row = [&](int64_t r, int l) __attribute__((always_inline)) {
    logisrow((y[r] - (eta[r] + d * x[r])) * is, ex[r], side[r], lv[l], pv[l]);
  };
  int64_t r = 0;
  for (; r + kLanes <= len; r += kLanes)
    for (int l = 0; l < kLanes; l++) row(r + l, l);
  // The products' exponents to the counts (a product is at least 1: its exponent field is
  // never 0), then the rows past the last eight.
  constexpr uint64_t mant = (uint64_t(1) << 52) - 1, one = uint64_t(1023) << 52;
  for (int l = 0; l < kLanes; l++) {
    const uint64_t bits = evbits(pv[l]);
    expo[l] += int64_t(bits >> 52) - 1023;
    pv[l] = evvalue((bits & mant) | one);
  }
  for (int l = 0; r + l < len; l++) row(r + l, l);
  for (int l = 0; l < kLanes; l++) lin[l] = lv[l], prod[l] = pv[l];
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
logisticprods(const ZBayesFast *f, int m, const double *d, const double *xk, const double *is,
              double (*part)[kLanes]) {
  double prod[ZBR_POINTS][kLanes], lin[ZBR_POINTS][kLanes] = {};
  int64_t expo[ZBR_POINTS][kLanes] = {};
  for (int j = 0; j < m; j++)
    for (int l = 0; l < kLanes; l++) prod[j][l] = 1.0;
  for (int64_t r0 = 0; r0 < f->n; r0 += kBlock) {
    const int64_t len = f->n - r0 < kBlock ? f->n - r0 : kBlock;
    for (int j = 0; j < m; j++) logisblock(f, r0, len, d[j], xk, is[j], lin[j], prod[j], expo[j]);
  }
  for (int j = 0; j < m; j++) {
    int64_t k = 0;
    for (int l = 0; l < kLanes; l++) {
      part[j][l] = lin[j][l] + std::log(prod[j][l]);
      k += expo[j][l];
    }
    part[j][0] += double(k) * ZLN2;
  }
}

// M equally spaced points d_i = D0 + i DL of logistic rows of multiplier 1 (one 1 / sigma IS):
// z of point i is z_0 - i w, w = DL x / sigma, so that E_i = e^(z_i) is E_0 rho^i with
// rho = e^(-w), two exponentials a row for the M points (each product the next point's value
// within a few units in the last place). With log(1 + e^z) = log(1 + E), a row's term is
// c log(1 + E_i) less z_i for an exact or left-censored row (the kernel's forms; with EX and H
// as in logisrow, c = EX + 2 |H| and the linear part's factor EX + |H| - H), the factors
// (1 + E_i)^c multiplied into a product per point and lane, and the linear parts summed once
// for the points: the sums A of z_0 and B of w over those rows give point i's as A - i B.
// A row whose z are above 0 at every point and above kZProg at one (a far outlier) is reflected:
// with log(1 + e^z) = z + log(1 + e^(-z)) its factors take e^(-z_i) = e^(-z_0) e^(i w) within
// (0, 1], and its linear part's factor less the factors' exponent c + EX.
// With z at most kZProg a factor is below 2^254, so that a lane's product takes four rows
// before its exponent moves to an integer count (the product left within [1, 2)). The range of
// z_0, z_(M-1) and -w kept beside; a z or w not a number leaves A or B so.
constexpr double kZProg = 88.0;
constexpr int kProgRows = 4;  // rows a lane multiplies in before its products' exponents move

template <int M>
ZLANE bool logisprogm(const ZBayesFast *f, double d0, double dl, const double *xk, double is,
                      double (*part)[kLanes]) {
  constexpr uint64_t mant = (uint64_t(1) << 52) - 1, one = uint64_t(1023) << 52;
  const double *y = f->y, *eta = f->eta, *x = xk, *exr = f->exact, *side = f->side;
  double p[M][kLanes], a[kLanes] = {}, bs[kLanes] = {}, lo[kLanes], hi[kLanes];
  int64_t expo[M][kLanes] = {};
  for (int l = 0; l < kLanes; l++) {
    lo[l] = 1e300, hi[l] = -1e300;
    for (int i = 0; i < M; i++) p[i][l] = 1.0;
  }
  auto row = [&](int64_t r, int l) __attribute__((always_inline)) {
    const double z0 = (y[r] - (eta[r] + d0 * x[r])) * is, w = dl * x[r] * is;
    const double zl = z0 - double(M - 1) * w;
    // A row above kZProg at either end and above 0 at both: reflected (sg -1).
    const bool refl = (z0 > 0.0) & (zl > 0.0) & ((z0 > kZProg) | (zl > kZProg));
    const double sg = refl ? -1.0 : 1.0, zr = sg * z0, mwr = -(sg * w);
    widen(lo[l], hi[l], zr);
    widen(lo[l], hi[l], sg * zl);
    widen(lo[l], hi[l], mwr);
    const double ex = exr[r], h = side[r], ah = std::fabs(h), ca = ex + 2.0 * ah;
    const double s = (ex + ah - h) - (refl ? ca + ex : 0.0);
    a[l] += s * z0;
    bs[l] += s * w;
    const double rho = evexp(mwr);
    double e = evexp(zr);
    for (int i = 0; i < M; i++) {
      p[i][l] *= (1.0 + ca * e) * (1.0 + ex * e);
      if (i + 1 < M) e *= rho;
    }
  };
  auto norm = [&]() __attribute__((always_inline)) {
    for (int i = 0; i < M; i++)
      for (int l = 0; l < kLanes; l++) {
        const uint64_t bits = evbits(p[i][l]);
        expo[i][l] += int64_t(bits >> 52) - 1023;
        p[i][l] = evvalue((bits & mant) | one);
      }
  };
  const int64_t n = f->n;
  int64_t r = 0;
  for (int rows = 1; r + kLanes <= n; r += kLanes, rows++) {
    for (int l = 0; l < kLanes; l++) row(r + l, l);
    if (rows % kProgRows == 0) norm();
  }
  norm();
  for (int l = 0; r + l < n; l++) row(r + l, l);  // the rows past the last eight, one a lane
  bool good = true;
  for (int l = 0; l < kLanes; l++) good = good && lo[l] >= kZLo && hi[l] <= kZProg;
  for (int i = 0; i < M; i++) {
    for (int l = 0; l < kLanes; l++)
      part[i][l] = std::log(p[i][l]) + double(expo[i][l]) * ZLN2 - (a[l] - i * bs[l]);
    good = good && std::isfinite(lanetotal(part[i]));
  }
  return good;
}

__attribute__((target_clones("avx512f", "avx2", "default"))) bool
logisprog(const ZBayesFast *f, int m, double d0, double dl, const double *xk, double is,
          double (*part)[kLanes]) {
  switch (m) {
  case 3: return logisprogm<3>(f, d0, dl, xk, is, part);
  case 4: return logisprogm<4>(f, d0, dl, xk, is, part);
  case 5: return logisprogm<5>(f, d0, dl, xk, is, part);
  case 6: return logisprogm<6>(f, d0, dl, xk, is, part);
  case 7: return logisprogm<7>(f, d0, dl, xk, is, part);
  default: return logisprogm<8>(f, d0, dl, xk, is, part);
  }
}

// The normal family's censored rows at one point into OUT, a block at a time in the order of
// their regions, through the lane-wise ln Phi; false when a row's kernel fails (a tail beyond the
// lane-wise range goes through the kernel). With s the row's sign in w, w = (s y - s (eta + d x))
// / sigma: the bits of -z or z.
__attribute__((target_clones("avx512f", "avx2", "default"))) bool
normalrows(const ZBayesFast *f, ZFitState *fs, double d, const double *xk, double is, double *out) {
  ZBayesQuad *q = f->quad;
  const int32_t col = xk == f->colbuf ? f->colk : -1;
  if (!(q->px == xk && q->pcol == col && q->pgen == f->gen)) {
    for (int64_t i = 0; i < f->ncens; i++) {
      const int64_t r = f->crow[i];
      q->se[i] = f->csign[i] * f->eta[r], q->sx[i] = f->csign[i] * xk[r];
    }
    q->px = xk, q->pcol = col, q->pgen = f->gen;
  }
  double w[kBlock], lp[kBlock], part[kLanes] = {}, rest = 0;
  uint8_t bad[kBlock];
  for (int64_t i0 = 0; i0 < f->ncens; i0 += kBlock) {
    const int64_t len = f->ncens - i0 < kBlock ? f->ncens - i0 : kBlock;
    const double *sy = f->cy + i0, *se = q->se + i0, *sx = q->sx + i0, *mult = f->cmult + i0;
    for (int64_t i = 0; i < len; i++) w[i] = (sy[i] - (se[i] + d * sx[i])) * is;
    znormlogcdfv(w, lp, bad, len);
    // The rows the lane-wise form declines add 0 here and their kernel's value below.
    uint8_t anybad = 0;
    int64_t i = 0;
    for (; i + kLanes <= len; i += kLanes)
      for (int l = 0; l < kLanes; l++) {
        anybad |= bad[i + l];
        part[l] += bad[i + l] ? 0.0 : mult[i + l] * -lp[i + l];
      }
    for (int l = 0; i + l < len; l++) {
      anybad |= bad[i + l];
      part[l] += bad[i + l] ? 0.0 : mult[i + l] * -lp[i + l];
    }
    for (int64_t j = 0; anybad && j < len; j++) {
      if (!bad[j]) continue;
      const int64_t r = f->crow[i0 + j];
      double v;
      if (zbayesrowv(f, fs, r, f->eta[r] + d * xk[r], is, &v) != 0) return false;
      rest += mult[j] * v;
    }
  }
  *out += lanetotal(part) + rest;
  return true;
}

// The rows of the list (f->cens) at one point, a block at a time, into OUT: the normal family's
// censored rows (normalrows), the generalized gamma's exact rows through the kernel's block form;
// false when a row's kernel fails.
bool listedrows(const ZBayesFast *f, ZFitState *fs, double d, const double *xk, double is,
                double *out) {
  if (f->rowkind == ZBR_NORMAL) return normalrows(f, fs, d, xk, is, out);
  double w[kBlock], lp[kBlock], part[kLanes] = {};
  for (int64_t i0 = 0; i0 < f->ncens; i0 += kBlock) {
    const int64_t len = f->ncens - i0 < kBlock ? f->ncens - i0 : kBlock;
    const int64_t *rows = f->cens + i0;
    for (int64_t i = 0; i < len; i++) {
      const int64_t row = rows[i];
      const double z = (f->y[row] - (f->eta[row] + d * xk[row])) * is;
      w[i] = f->code[row] == ZCENS_RIGHT ? -z : z;
    }
    if (zggamexactv(w, fs->constants, lp, len) != 0) return false;
    for (int64_t i = 0; i < len; i++) part[i % kLanes] += f->mult[rows[i]] * lp[i];
  }
  *out += lanetotal(part);
  return true;
}

// The rows of the other list (f->odd) at one point, summed in the list's order into *REST: the
// generalized gamma's censored rows a block at a time through the kernel's block form
// (zggamtailv: the same value for each row) or its pieces at the sweep's shape, the others one
// at a time through the kernel;
// false when a row's kernel fails.
bool oddrows(const ZBayesFast *f, ZFitState *fs, double d, const double *xk, double is,
             double *rest) {
  double s = 0;
  if (f->rowkind != ZBR_GAMMA) {
    for (int64_t i = 0; i < f->nodd; i++) {
      const int64_t r = f->odd[i];
      double v;
      if (zbayesrowv(f, fs, r, f->eta[r] + d * xk[r], is, &v) != 0) return false;
      s += f->mult[r] * v;
    }
    *rest = s;
    return true;
  }
  double w[kBlock], v[kBlock];
  uint8_t right[kBlock];
  for (int64_t i0 = 0; i0 < f->nodd; i0 += kBlock) {
    const int64_t len = f->nodd - i0 < kBlock ? f->nodd - i0 : kBlock;
    const int64_t *rows = f->odd + i0;
    int64_t nt = 0;
    for (int64_t i = 0; i < len; i++) {
      const int64_t r = rows[i];
      if (f->code[r] != ZCENS_RIGHT && f->code[r] != ZCENS_LEFT) continue;
      w[nt] = (f->y[r] - (f->eta[r] + d * xk[r])) * is;
      right[nt++] = f->code[r] == ZCENS_RIGHT;
    }
    if ((zbayesggserves(f->ggtab, fs->constants)
             ? zbayesggrows(f->ggtab, w, right, fs->constants, v, nt)
             : zggamtailv(w, right, fs->constants, v, nt)) != 0)
      return false;
    for (int64_t i = 0, q = 0; i < len; i++) {
      const int64_t r = rows[i];
      double vi;
      if (f->code[r] == ZCENS_RIGHT || f->code[r] == ZCENS_LEFT)
        vi = v[q++];
      else if (zbayesrowv(f, fs, r, f->eta[r] + d * xk[r], is, &vi) != 0)
        return false;
      s += f->mult[r] * vi;
    }
  }
  *rest = s;
  return true;
}

}  // namespace

int zbayesrowv(const ZBayesFast *f, ZFitState *fs, int64_t r, double eta, double is, double *v) {
  const int code = f->code[r];
  const bool evfam = fs->family == ZFAM_EV || fs->family == ZFAM_EXP;
  double z[2];
  z[0] = (f->y[r] - eta) * is;
  z[1] = 0;
  if (code == ZCENS_INTERVAL) {
    const double zu = (f->yu[r] - eta) * is;
    if (evfam && zu >= ZEXPMAX) return 1;
    z[1] = 0.5 * (zu - z[0]);
    z[0] = 0.5 * (zu + z[0]);
    // The half-width of a narrow interval from the bounds' own difference (as the fit's).
    if (!(z[1] >= ZDIST_TINYHALF)) z[1] = 0.5 * (f->yu[r] - f->y[r]) * is;
  }
  // The extreme-value kernel of exact and right-censored values, written out (the same
  // arithmetic as the family's kernel); every other case through the kernel.
  if (evfam && code >= ZCENS_RIGHT && z[0] < ZBAYES_EVHALFMAX) {
    *v = zexpchk(z[0]);
    if (code == ZCENS_EXACT) *v -= z[0];
    return 0;
  }
  return fs->loglik(code, z, fs->constants, v) != 0;
}

void zbayesrowsnew(ZBayesFast *f, const ZFitState *fs) {
  f->rowkind = fs->loglik == znormloglik    ? ZBR_NORMAL
               : fs->loglik == zlogisloglik ? ZBR_LOGISTIC
               : fs->loglik == zggamloglik  ? ZBR_GAMMA
                                            : ZBR_NONE;
  if (!f->rowkind) return;
  const bool normal = f->rowkind == ZBR_NORMAL, gamma = f->rowkind == ZBR_GAMMA;
  for (int pass = 0; pass < 2; pass++) {
    f->nodd = f->ncens = 0;
    for (int64_t r = 0; r < f->n; r++) {
      const int32_t c = f->code[r];
      if (f->mult[r] == 0) continue;
      const bool exact = c == ZCENS_EXACT, tail = c == ZCENS_RIGHT || c == ZCENS_LEFT;
      if (gamma ? exact : normal && tail) {
        if (pass) f->cens[f->ncens] = r;
        f->ncens++;
      } else if (gamma || !(exact || tail)) {
        if (pass) f->odd[f->nodd] = r;
        f->nodd++;
      }
    }
    if (pass) break;
    f->cens = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(f->ncens + 1)));
    f->odd = static_cast<int64_t *>(zbayesalloc(fs->pool, 8 * uint64_t(f->nodd + 1)));
  }
  if (gamma && f->nodd > 0) f->ggtab = zbayesggnew(fs->pool);
  if (normal) {
    f->quad = static_cast<ZBayesQuad *>(zbayesalloc(fs->pool, sizeof(ZBayesQuad)));
    const uint64_t bytes = 8 * uint64_t(f->ncens + 1);
    *f->quad = ZBayesQuad{nullptr, -1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, -1, 0};
    f->quad->se = static_cast<double *>(zbayesalloc(fs->pool, bytes));
    f->quad->sx = static_cast<double *>(zbayesalloc(fs->pool, bytes));
    f->crow = static_cast<int64_t *>(zbayesalloc(fs->pool, bytes));
    f->cy = static_cast<double *>(zbayesalloc(fs->pool, bytes));
    f->csign = static_cast<double *>(zbayesalloc(fs->pool, bytes));
    f->cmult = static_cast<double *>(zbayesalloc(fs->pool, bytes));
    for (int64_t i = 0; i < f->ncens; i++) f->crow[i] = f->cens[i];
    zbayesrowsorder(f, 0.0);
  }
  if (f->rowkind != ZBR_LOGISTIC || !f->unit) return;
  f->side = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(f->n + 1)));
  for (int64_t r = 0; r < f->n; r++)
    f->side[r] = f->code[r] == ZCENS_RIGHT ? 0.5 : f->code[r] == ZCENS_LEFT ? -0.5 : 0.0;
}

// The censored rows ordered by w at the kept predictor (IS 0: as they are), so that the rows of
// one region of ln Phi stand together and those a move takes across a region's bound gather at
// its edge: an insertion sort from the last order, which a sweep changes little.
void zbayesrowsorder(ZBayesFast *f, double is) {
  int64_t *row = f->crow;
  double *key = f->cy;  // w while sorting
  for (int64_t i = 0; i < f->ncens; i++) {
    const int64_t r = row[i];
    const double z = (f->y[r] - f->eta[r]) * is;
    key[i] = is == 0 ? 0.0 : f->code[r] == ZCENS_RIGHT ? -z : z;
  }
  for (int64_t i = 1; i < f->ncens; i++) {
    const double k = key[i];
    const int64_t r = row[i];
    int64_t j = i;
    for (; j > 0 && std::isgreater(key[j - 1], k); j--) key[j] = key[j - 1], row[j] = row[j - 1];
    key[j] = k, row[j] = r;
  }
  for (int64_t i = 0; i < f->ncens; i++) {
    const int64_t r = row[i];
    const double s = f->code[r] == ZCENS_RIGHT ? -1.0 : 1.0;
    f->cy[i] = s * f->y[r];
    f->csign[i] = s;
    f->cmult[i] = f->mult[r];
  }
  f->quad->px = nullptr;  // the packed rows are read afresh in the new order
}

uint32_t zbayesrowsums(const ZBayesFast *f, ZFitState *fs, int m, const double *d, const double *xk,
                       const double *is, double *out, bool even) {
  double part[ZBR_POINTS][kLanes] = {};
  if (f->rowkind == ZBR_NORMAL) {
    // Exact rows through their quadratic in d, a point whose quadratic cancels through its rows.
    const uint32_t rows = normalquad(f, m, d, xk, is, part);
    for (int j = 0; j < m; j++)
      if (rows >> j & 1) normalsums(f, 1, d + j, xk, is + j, part + j);
  } else if (f->rowkind == ZBR_GAMMA)
    ;  // every row through the lists
  else if (!f->unit)
    logisticsums(f, m, d, xk, is, part);
  else if (!(even && m >= 3 &&
             logisprog(f, m, d[0], (d[m - 1] - d[0]) / (m - 1), xk, is[0], part))) {
    logisticprods(f, m, d, xk, is, part);
    for (int j = 0; j < m; j++)
      if (!std::isfinite(lanetotal(part[j]))) {
        for (int l = 0; l < kLanes; l++) part[j][l] = 0;
        logisticsums(f, 1, d + j, xk, is + j, part + j);
      }
  }
  uint32_t failed = 0;
  for (int j = 0; j < m; j++) {
    out[j] = lanetotal(part[j]);
    if (f->rowkind != ZBR_LOGISTIC && !listedrows(f, fs, d[j], xk, is[j], &out[j])) {
      failed |= 1u << j;
      continue;
    }
    double rest = 0;
    if (!oddrows(f, fs, d[j], xk, is[j], &rest)) {
      failed |= 1u << j;
      continue;
    }
    out[j] += rest;
  }
  return failed;
}
