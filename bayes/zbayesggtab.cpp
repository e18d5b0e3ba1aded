// The generalized gamma's censored rows at a fixed shape through polynomial pieces. While every
// parameter but the shape moves, lambda (hence k = 1/lambda^2) stays, and a right-censored row's
// value v = -log S(z) (a left-censored one's -log F(z)) is one smooth function of its
// standardised residual z alone. The table holds g = log v on pieces of a grid in z, each a
// polynomial in t in [-1, 1] across its piece:
//   g(z) ~ sum_j a_j t^j,  t = 2 (z - z_j)/h - 1,  v = e^g,
// the logarithm keeping v's relative accuracy where it falls to 0 (far left of a right-censored
// row v ~ P(k, y) ~ y^k / Gamma(k + 1), g linear in z; far right v ~ y = k e^(lambda z)). A piece
// is made when a row first falls in it at the table's shape: g at the kDeg + 1 Chebyshev points
// of the piece from the kernel's block form (zggamtailv), its Chebyshev coefficients, whose last
// two must lie within kTail of max(1, |a_0|) (the kernel's own noise, about 1e-15 of v in the
// body, sets that floor; else the piece's rows go through the kernel), turned into powers of t
// in long double. Rows beyond the grid or in a piece that did not settle go through the kernel.
// The grid's width h, the power of 2 at or below kWidth / max(1, |lambda|), follows the scale of
// g's changes in z, and takes z to its piece and place exactly. Against 50-digit values the
// pieces stay within a few units in the last place of g beyond the kernel's own error.
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayeslanes.h"
#include "core/dist/zdistgg.h"

struct ZBayesGGTab {
  double lam;       // the shape of the pieces (NaN: none)
  double h, ih;     // piece width (a power of 2) and its reciprocal
  uint32_t gen;     // the shape's generation (1 to 2^30): a piece made at it carries it in stamp
  uint32_t *stamp;  // per side (right, left) and piece: 2 gen + 1 when its polynomial serves
  double *coef;     // ... kDeg + 1 coefficients of t^0 .. t^kDeg
};

namespace {

using namespace zbayeslanes;

constexpr int kDeg = 9;           // degree of a piece's polynomial
constexpr int kPieces = 512;      // pieces of the grid per side
constexpr int kHalf = 256;        // ... below z = 0
constexpr double kWidth = 0.125;  // piece width in z at |lambda| <= 1
constexpr double kTail = 2e-15;   // bound of the last two Chebyshev coefficients (of g)
constexpr double kGLo = -650.0, kGHi = 300.0;  // g's range at the nodes of a piece that serves

// The Chebyshev points of a piece, x_i = cos(pi (i + 1/2) / m), the Chebyshev polynomials there
// (cheb[k][i] = T_k(x_i)) and their powers of t (power[k][q], T_k = sum_q power[k][q] t^q), made
// once: T_0 = 1, T_1 = t, T_(k+1) = 2 t T_k - T_(k-1).
constexpr int kM = kDeg + 1;
struct Basis {
  long double node[kM], cheb[kM][kM], power[kM][kM];
};
const Basis &basis() {
  static const Basis b = [] {
    Basis r{};
    for (int i = 0; i < kM; i++) {
      r.node[i] = std::cos(3.141592653589793238462643383279502884L * (i + 0.5L) / kM);
      r.cheb[0][i] = 1, r.cheb[1][i] = r.node[i];
      for (int k = 1; k + 1 < kM; k++)
        r.cheb[k + 1][i] = 2 * r.node[i] * r.cheb[k][i] - r.cheb[k - 1][i];
    }
    r.power[0][0] = 1, r.power[1][1] = 1;
    for (int k = 1; k + 1 < kM; k++)
      for (int q = 0; q < kM; q++)
        r.power[k + 1][q] = (q > 0 ? 2 * r.power[k][q - 1] : 0) - r.power[k - 1][q];
    return r;
  }();
  return b;
}

// Piece P (side s = P / kPieces) made at the table's shape with the kernel's constants C.
void makepiece(ZBayesGGTab *t, int64_t p, const double *c) {
  const Basis &bs = basis();
  const int side = int(p / kPieces);
  const int64_t j = p % kPieces;
  double z[kM], v[kM];
  uint8_t right[kM];
  for (int i = 0; i < kM; i++) {
    z[i] = (double(j - kHalf) + 0.5 * (1.0 + double(bs.node[i]))) * t->h;
    right[i] = side == 0;
  }
  t->stamp[p] = t->gen << 1;
  if (zggamtailv(z, right, c, v, kM) != 0) return;
  long double g[kM];
  for (int i = 0; i < kM; i++) {
    if (!(v[i] > 0)) return;
    g[i] = std::log(static_cast<long double>(v[i]));
    if (!(g[i] >= kGLo && g[i] <= kGHi)) return;
  }
  // Chebyshev coefficients a_k = (2/m) sum_i g_i T_k(x_i) (a_0 halved), then powers of t.
  long double a[kM];
  for (int k = 0; k < kM; k++) {
    long double s = 0;
    for (int i = 0; i < kM; i++) s += g[i] * bs.cheb[k][i];
    a[k] = s * 2 / kM;
  }
  a[0] /= 2;
  const long double scale = std::fabs(a[0]) > 1 ? std::fabs(a[0]) : 1;
  if (!(std::fabs(a[kDeg]) <= kTail * scale && std::fabs(a[kDeg - 1]) <= kTail * scale)) return;
  double *out = t->coef + p * kM;
  for (int q = 0; q < kM; q++) {
    long double s = 0;
    for (int k = q; k < kM; k++) s += a[k] * bs.power[k][q];
    out[q] = double(s);
  }
  t->stamp[p] = t->gen << 1 | 1;
}

// The rows of a chunk at their pieces: AT[i] the piece's first coefficient, T[i] the place in it;
// g by Horner's rule, a power at a time over the rows (the coefficients gathered), then v = e^g.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
evalrows(const double *coef, const int32_t *at, const double *tv, double *out, int64_t n) {
  for (int64_t i = 0; i < n; i++) out[i] = coef[at[i] + kDeg];
  for (int q = kDeg - 1; q >= 0; q--)
    for (int64_t i = 0; i < n; i++) out[i] = out[i] * tv[i] + coef[at[i] + q];
  for (int64_t i = 0; i < n; i++) out[i] = evexp(out[i]);
}

// The pieces of a chunk's rows into AT and T (AT -1 beyond the grid), a loop that vectorises.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
placerows(const ZBayesGGTab *t, const double *z, const uint8_t *right, int32_t *at, double *tv,
          int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    // u = z / h exactly (h a power of 2), its piece and place there (exact but where t rounds
    // near -1, an error of h 2^-54 in z).
    const double u = z[i] * t->ih, f = std::floor(u);
    const bool in = f >= -kHalf && f < kHalf;
    const int32_t j = int32_t(in ? f : 0.0) + kHalf + (right[i] ? 0 : kPieces);
    at[i] = in ? j : -1;
    tv[i] = 2 * (u - f) - 1;
  }
}

}  // namespace

ZBayesGGTab *zbayesggnew(ZPool *pool) {
  auto *t = static_cast<ZBayesGGTab *>(zbayesalloc(pool, sizeof(ZBayesGGTab)));
  t->lam = std::nan("");
  t->stamp = static_cast<uint32_t *>(zbayesalloc(pool, 4 * uint64_t(2 * kPieces)));
  t->coef = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(2 * kPieces * (kDeg + 1))));
  return t;
}

void zbayesggset(ZBayesGGTab *t, double lam) {
  if (t->lam == lam || !std::isfinite(lam) || lam == 0) return;
  t->lam = lam;
  // Every piece made before is stale (a stamp of 0, or of another generation, never matches).
  if (++t->gen > 1u << 30) {
    std::memset(t->stamp, 0, 4 * size_t(2 * kPieces));
    t->gen = 1;
  }
  const double a = std::fabs(lam);
  t->h = kWidth;
  while (t->h * a > kWidth) t->h /= 2;
  t->ih = 1 / t->h;
}

bool zbayesggserves(const ZBayesGGTab *t, const double *c) { return t && c[0] == t->lam; }

int32_t zbayesggrows(ZBayesGGTab *t, const double *z, const uint8_t *right, const double *c,
                     double *out, int64_t n) {
  constexpr int64_t chunk = 128;
  int32_t at[chunk], kat[chunk];
  double tv[chunk], kz[chunk], kv[chunk];
  uint8_t kr[chunk];
  int32_t failed = 0;
  const uint32_t ready = t->gen << 1 | 1;
  for (int64_t i0 = 0; i0 < n; i0 += chunk) {
    const int64_t len = n - i0 < chunk ? n - i0 : chunk;
    placerows(t, z + i0, right + i0, at, tv, len);
    int nk = 0;
    for (int64_t i = 0; i < len; i++) {
      const int32_t p = at[i];
      if (p >= 0 && t->stamp[p] == ready) {
        at[i] = p * kM;
        continue;
      }
      if (p >= 0 && t->stamp[p] >> 1 != t->gen) makepiece(t, p, c);
      if (p >= 0 && t->stamp[p] == ready) {
        at[i] = p * kM;
        continue;
      }
      at[i] = 0;  // the kernel's value replaces the piece's below
      kat[nk] = int32_t(i), kz[nk] = z[i0 + i], kr[nk++] = right[i0 + i];
    }
    evalrows(t->coef, at, tv, out + i0, len);
    if (nk == 0) continue;
    failed |= zggamtailv(kz, kr, c, kv, nk);
    for (int q = 0; q < nk; q++) out[i0 + kat[q]] = kv[q];
  }
  return failed;
}
