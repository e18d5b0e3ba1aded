// Hypothesis-row operations on a square store of candidate rows (see ztype3.h), and the
// containment of one effect in another through the design's containment cache.
//
// Operation 0 (Gauss-Jordan): for every effect j that does not contain e, each column c of j
// takes the first active row with a non-negligible entry as its pivot; the pivot row is scaled
// to 1 at c, retired, and c is eliminated from every active row. Each own column of e whose row
// is retired then borrows a pivot row from outside e's columns. Rows that became negligible
// are retired.
// Operation 3 (Gram-Schmidt): every active row outside e's columns, in row order, is retired and
// projected out of every still-active row; what stays active are e's hypothesis rows.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "design/zeffcmp.h"
#include "design/ztype3.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zvec.h"

namespace {

// Elimination step on column c with pivot row r.
void zhypelim(double **rows, int32_t *flags, int n, int r, int c, double tol) {
  double *pr = rows[r];
  const double p = pr[c];
  if (p != 1.0) zvecscale(pr, pr, n, 1.0 / p);
  flags[r] = 0;
  for (int s = 0; s < n; ++s) {
    if (!flags[s]) continue;
    double *rs = rows[s];
    if (std::fabs(rs[c]) > tol) zvecaxpy(rs, rs, pr, n, -rs[c]);
    else if (rs[c] != 0.0) rs[c] = 0.0;
  }
}

void zhypop0(ZHypAccessor *acc, int e) {
  const int ne = acc->dims(acc, 0), n = acc->dims(acc, 1);
  int32_t *flags = acc->flags(acc);
  const double tol = acc->tolerance(acc);
  double **rows = acc->rows;
  const bool full = acc->designflag(acc, 2) != 0;
  if (!full && e != 0) flags[0] = 0;
  for (int j = full ? 0 : 1; j < ne; ++j) {
    if (j == e || acc->contain(acc, j, e) == 1) continue;
    ZHypEffEntry *ent = &acc->effects[j];
    const int first = ent->cols(ent, 1), nc = ent->cols(ent, 0);
    for (int c = first; c < first + nc; ++c) {
      for (int r = 0; r < n; ++r)
        if (flags[r] && std::fabs(rows[r][c]) > tol) {
          zhypelim(rows, flags, n, r, c, tol);
          break;
        }
    }
  }
  ZHypEffEntry *own = &acc->effects[e];
  const int first = own->cols(own, 1), last = first + own->cols(own, 0);
  for (int c = first; c < last; ++c) {
    if (flags[c]) continue;
    int r = -1;
    for (int k = 0; k < first && r < 0; ++k)
      if (flags[k] && std::fabs(rows[k][c]) > tol) r = k;
    for (int k = last; k < n && r < 0; ++k)
      if (flags[k] && std::fabs(rows[k][c]) > tol) r = k;
    if (r < 0) continue;
    zhypelim(rows, flags, n, r, c, tol);
    std::memcpy(rows[c], rows[r], 8 * size_t(n));
    flags[c] = 1;
  }
  for (int r = 0; r < n; ++r) {
    if (!flags[r]) continue;
    bool small = true;
    for (int k = 0; k < n && small; ++k) small = std::fabs(rows[r][k]) < tol;
    if (small) flags[r] = 0;
  }
}

// Projection of row s against the pivot row: s -= ((pivot . s) / norm) pivot.
void zhypproject(double *s, const double *pivot, double norm, int n, double tol) {
  const double c = zdot(pivot, s, n) / norm;
  if (std::fabs(c) > tol) zvecaxpy(s, s, pivot, n, -c);
}

// The pool's work routine: the projection of every listed row of the range against the work's
// pivot row. The range's parameters address the work's tolerance field.
void zhypworker(void *, void *item) {
  const auto *rg = static_cast<const ZHypRange *>(item);
  const auto *w = reinterpret_cast<const ZHypWork *>(static_cast<const uint8_t *>(rg->parms) -
                                                     offsetof(ZHypWork, tolerance));
  for (uint32_t i = rg->start; i < rg->end; ++i)
    zhypproject(w->rows[w->rowlist[i]], w->pivot, w->pivotnorm, int(w->n), w->tolerance);
}

// Operation 3. Each row's projection reads only the pivot row and the row itself, so the rows can
// be split over threads and give the same numbers as on one thread.
void zhypop3(ZHypAccessor *acc, int e) {
  const int n = acc->dims(acc, 1);
  ZHypEffEntry *own = &acc->effects[e];
  const int first = own->cols(own, 1), last = first + own->cols(own, 0);
  int32_t *flags = acc->flags(acc);
  const double tol = acc->tolerance(acc);
  double **rows = acc->rows;
  ZHypWork *w = acc->work;
  ZPool *tp = ztaskpool();
  bool threaded = false;
  if (w && (n >= w->threshold || w->force)) {
    const int T = w->threads > 0 ? w->threads : 1;
    w->ranges = static_cast<ZHypRange *>(tp->alloc(tp, sizeof(ZHypRange) * uint64_t(T), ZPOOL_TABLE));
    w->rowlist = static_cast<uint32_t *>(tp->alloc(tp, 4 * uint64_t(n > 0 ? n : 1), ZPOOL_TABLE));
    w->tolerance = tol;
    w->rows = rows;
    w->n = uint32_t(n);
    w->rowflags = flags;
    w->puddle = ZPuddle{};
    threaded = w->ranges && w->rowlist && zpudi(&w->puddle, T, 0, &zhypworker) == 0;
    if (!threaded) {
      // No pool: reported once, and the work is done on this thread.
      zpudlfree(&w->puddle);
      vxMessageIssue(172, 600);
      if (w->ranges) zpoolfree(tp, w->ranges);
      if (w->rowlist) zpoolfree(tp, w->rowlist);
      w->ranges = nullptr;
      w->rowlist = nullptr;
    }
  }
  for (int r = 0; r < n; ++r) {
    if (!flags[r] || (r >= first && r < last)) continue;
    flags[r] = 0;
    const double d = zdot(rows[r], rows[r], n);
    if (!(d > tol)) continue;
    if (!threaded) {
      for (int s = 0; s < n; ++s)
        if (flags[s]) zhypproject(rows[s], rows[r], d, n, tol);
      continue;
    }
    w->pivot = rows[r];
    w->pivotnorm = d;
    uint32_t m = 0;
    for (int s = 0; s < n; ++s)
      if (flags[s]) w->rowlist[m++] = uint32_t(s);
    if (m < 300) {
      for (uint32_t i = 0; i < m; ++i) zhypproject(rows[w->rowlist[i]], rows[r], d, n, tol);
      continue;
    }
    const uint32_t T = uint32_t(w->threads > 0 ? w->threads : 1), per = m / T;
    for (uint32_t t = 0; t < T; ++t) {
      w->ranges[t] = ZHypRange{t * per, t + 1 == T ? m : (t + 1) * per, &w->tolerance};
      zpudlenq(&w->puddle, &w->ranges[t]);
    }
    zpudlwt(&w->puddle);
  }
  if (threaded) {
    zpoolfree(tp, w->ranges);
    zpoolfree(tp, w->rowlist);
    w->ranges = nullptr;
    w->rowlist = nullptr;
    zpudlfree(&w->puddle);
    w->puddle = ZPuddle{};
  }
}

}  // namespace

void zhyprows(int32_t op, ZHypAccessor *acc, int32_t e) {
  if (op == 0) zhypop0(acc, e);
  else if (op == 3) zhypop3(acc, e);
}

int32_t zhypcontaineff(ZDesign *d, int32_t i, int32_t j) {
  ZEffect *a = &d->effects[i], *b = &d->effects[j];
  ZEffCmpBlock *cache = a->cmp ? a->cmp : b->cmp;
  if (cache && cache->contain && cache->contain[i][j] != -99) return cache->contain[i][j];
  const int code = zeffcompare(a, b);
  if (cache && cache->contain) {
    cache->contain[i][j] = code;
    cache->contain[j][i] = code == 1 || code == -1 ? -code : code;
  }
  return code;
}

int32_t zhypcontain(ZHypAccessor *acc, int32_t i, int32_t j) { return zhypcontaineff(acc->design, i, j); }
