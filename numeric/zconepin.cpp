// The pinned test (see zcone.h): rows that pin every direction by far, found without a simplex.
//
// For the pinned rows p_i (scaled as zconecheck scales them, each of largest magnitude 1) and
// any d, sum (p_i'd)^2 = d'Gd >= lambda |d|^2 with G = sum p_i p_i' and lambda its least
// eigenvalue, so that for |d|_inf = 1 (|d|_2 >= 1) some row has |p_i'd| >= sqrt(lambda / n) over
// the n pinned rows. lambda >= 1 / trace(G^-1) = 1 / |R^-T|_F^2 (G = R'R, Cholesky). The bound
// stands when lambda, so taken, is at least twice n ZCONE_PINNED^2 plus the most the rounding of
// G's sums can move it (q n^2 eps: n terms of size at most 1 in each of G's entries).
#include <cmath>
#include <cstring>

#include "numeric/zcone.h"
#include "numeric/zconeint.h"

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
  const double eps = 2.220446049250313e-16, dn = double(n);
  const double lambda = zconeleasteig(G, y, q);
  return lambda > 0 && lambda >= 2 * (dn * ZCONE_PINNED * ZCONE_PINNED + q * dn * dn * eps);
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
