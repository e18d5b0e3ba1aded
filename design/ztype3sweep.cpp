// Type 3 hypothesis rows of one effect (see ztype3.h).
//
// Row mode (3): the caller's dense candidate rows go through hypothesis-row operations 0 and 3;
// the rows left active among the effect's own columns are its hypothesis rows, one per degree
// of freedom.
// Sweep mode (2): on a packed crossproduct matrix, every column of an effect that does not
// contain e is swept (and every column of e and of its containing effects unswept), then e's
// own columns; with B the swept regression coefficients, the row of a newly swept own column c
// is e_c + B[c, unswept columns].
#include <cmath>
#include <cstring>

#include "design/ztype3.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zpack.h"

namespace {

int32_t *zhypflagscb(ZHypAccessor *a) { return a->request->rowflags; }
double zhyptolcb(ZHypAccessor *a) { return a->request->tolerance; }
int32_t zhypcolscb(ZHypEffEntry *e, int32_t k) { return k == 0 ? e->effect->ncols : int32_t(e->effect->firstcol); }
int32_t zhypleadcb(ZHypEffEntry *e) { return int32_t(e->effect->firstcol); }
int32_t zhypdimcb(ZHypAccessor *a, int32_t k) { return k == 0 ? a->design->neffects : a->design->ncolumns; }
// The design has no intercept column: its no-intercept flag, or a first effect with variables.
int32_t zhypflagcb(ZHypAccessor *a, int32_t) {
  const ZDesign *d = a->design;
  if (d->flagsA & ZDES_NOINT) return 1;
  return d->neffects > 0 && (d->effects[0].ncont > 0 || d->effects[0].nallclass > 0 || d->effects[0].nmembers > 0) ? 1 : 0;
}

template <class F>
void zhypwrap(F fn, F *slot) {
  void *entry = nullptr;
  vxCallbackWrap(reinterpret_cast<void *>(fn), &entry, ztaskmemctx(), zmodhandle);
  *slot = entry ? reinterpret_cast<F>(entry) : fn;
}

// THREADS and CPUCOUNT system options (THREADS off when the host does not answer).
void zhypthreads(uint8_t *threads, int32_t *cpus) {
  double v = 0;
  *threads = vxOptionNumberGet("THREADS", 7, 0, 0, 0, &v, 0, 0) == 0 && v != 0;
  v = 0;
  *cpus = vxOptionNumberGet("CPUCOUNT", 8, 0, 0, 0, &v, 0, 0) == 0 && v >= 1 && v < 1e6 ? int32_t(v) : 1;
}

ZHypRows *zhypresult(ZPool *pool, ZDesign *d, int32_t count) {
  auto *res = static_cast<ZHypRows *>(pool->alloc(pool, sizeof(ZHypRows), ZPOOL_LIST));
  if (!res) return nullptr;
  res->design = d;
  res->nrows = count;
  res->pad = 0;
  res->rows = nullptr;
  if (count > 0) {
    res->rows = static_cast<double *>(pool->alloc(pool, 8 * uint64_t(count) * uint64_t(d->ncolumns), ZPOOL_TABLE));
    if (!res->rows) res->nrows = 0;
  }
  return res;
}

ZHypRows *zhyprowmode(int32_t e, ZType3Request *req, ZPool *pool) {
  ZDesign *d = req->design;
  const int n = d->ncolumns, ne = d->neffects;
  ZPool *mp = zmainpool();
  ZHypAccessor acc{};
  zhypwrap<ZHypFlagsFn>(&zhypflagscb, &acc.flags);
  zhypwrap<ZHypTolFn>(&zhyptolcb, &acc.tolerance);
  zhypwrap<ZHypDimFn>(&zhypdimcb, &acc.dims);
  zhypwrap<ZHypDimFn>(&zhypflagcb, &acc.designflag);
  zhypwrap<ZHypContainFn>(&zhypcontain, &acc.contain);
  acc.request = req;
  acc.design = d;
  acc.rows = static_cast<double **>(mp->alloc(mp, 8 * uint64_t(n > 0 ? n : 1), ZPOOL_LIST));
  acc.effects = static_cast<ZHypEffEntry *>(mp->alloc(mp, sizeof(ZHypEffEntry) * uint64_t(ne > 0 ? ne : 1), ZPOOL_LIST));
  if (!acc.rows || !acc.effects) return nullptr;
  for (int i = 0; i < n; ++i) acc.rows[i] = req->matrix + int64_t(i) * n;
  ZHypColFn colcb;
  ZHypLeadFn leadcb;
  zhypwrap<ZHypColFn>(&zhypcolscb, &colcb);
  zhypwrap<ZHypLeadFn>(&zhypleadcb, &leadcb);
  for (int k = 0; k < ne; ++k) acc.effects[k] = {colcb, leadcb, &d->effects[k]};

  ZHypWork work{};
  uint8_t threads = 0;
  int32_t cpus = 1;
  zhypthreads(&threads, &cpus);
  if (threads && cpus >= 2) {
    work.threads = cpus;
    work.threshold = 300;
    acc.work = &work;
  }
  zhyprows(0, &acc, e);
  zhyprows(3, &acc, e);
  zpoolfree(mp, acc.rows);
  zpoolfree(mp, acc.effects);

  const ZEffect &ef = d->effects[e];
  const int first = int(ef.firstcol), last = first + ef.ncols;
  int count = 0;
  for (int c = first; c < last; ++c) count += req->rowflags[c] != 0;
  ZHypRows *res = zhypresult(pool, d, count);
  if (!res) return nullptr;
  int k = 0;
  for (int c = first; c < last && k < res->nrows; ++c)
    if (req->rowflags[c]) std::memcpy(res->rows + int64_t(k++) * n, req->matrix + int64_t(c) * n, 8 * size_t(n));
  return res;
}

// Sweeps column c of the packed matrix and flips its sign.
void zhypsweepcol(ZType3Request *req, int n, int c) {
  double *cur = req->signs, *work = req->signs + 2 * n;
  const double diag = req->matrix[zpackidx(c, c)];
  vxMatrixSweep(req->matrix, c, n, req->status, work, std::fabs(diag) * req->tolerance);
  cur[c] = -cur[c];
}

ZHypRows *zhypsweepmode(int32_t e, ZType3Request *req, ZPool *pool) {
  ZDesign *d = req->design;
  const int n = d->ncolumns, ne = d->neffects;
  ZPool *mp = zmainpool();
  if (e < 0) {
    req->signs = static_cast<double *>(mp->alloc(mp, 24 * uint64_t(n > 0 ? n : 1), ZPOOL_LIST));
    req->status = static_cast<char *>(mp->alloc(mp, uint64_t(n) + 1, ZPOOL_LIST));
    if (!req->signs || !req->status) return nullptr;
    for (int i = 0; i < n; ++i) {
      req->signs[i] = req->rowflags[i] ? -1.0 : 1.0;
      req->signs[n + i] = 1.0;
      req->status[i] = req->rowflags[i] > 0 ? '1' : '0';
    }
    if (n > 0) req->signs[n] = -1.0;
    req->status[n] = 0;
    return nullptr;
  }
  if (e >= ne) {
    if (req->signs) zpoolfree(mp, req->signs);
    if (req->status) zpoolfree(mp, req->status);
    req->signs = nullptr;
    req->status = nullptr;
    return nullptr;
  }
  double *cur = req->signs, *target = req->signs + n, *A = req->matrix;
  const ZEffect &ef = d->effects[e];
  const int first = int(ef.firstcol), last = first + ef.ncols;
  for (int j = 0; j < ne; ++j) {
    const ZEffect &ej = d->effects[j];
    const double t = j == e || zhypcontaineff(d, j, e) == 1 ? 1.0 : -1.0;
    for (int c = int(ej.firstcol); c < int(ej.firstcol) + ej.ncols; ++c) target[c] = t;
  }
  for (bool swept = true; swept;) {
    swept = false;
    for (int c = 0; c < n; ++c) {
      if (cur[c] == target[c]) continue;
      if (cur[c] > 0 && A[zpackidx(c, c)] < req->tolerance) {
        A[zpackidx(c, c)] = 0.0;
        continue;
      }
      zhypsweepcol(req, n, c);
      swept = true;
    }
  }
  int count = 0;
  for (int c = first; c < last; ++c)
    if (cur[c] > 0 && A[zpackidx(c, c)] >= req->tolerance) {
      zhypsweepcol(req, n, c);
      ++count;
    }
  ZHypRows *res = zhypresult(pool, d, count);
  if (!res) return nullptr;
  int k = 0;
  for (int c = first; c < last && k < res->nrows; ++c) {
    if (cur[c] > 0) continue;
    double *row = res->rows + int64_t(k++) * n;
    for (int j = 0; j < n; ++j) {
      if (j == c) row[j] = 1.0;
      else if (cur[j] < 0) row[j] = 0.0;
      else row[j] = j < c ? -A[zpackidx(c, j)] : A[zpackidx(c, j)];
    }
  }
  return res;
}

}  // namespace

ZHypRows *ztype3sweep(int32_t mode, int32_t e, ZType3Request *req, ZPool *pool) {
  if (!req || !req->design) return nullptr;
  if (!pool) pool = zmainpool();
  if (mode == 3) {
    if (e < 0 || e >= req->design->neffects) return nullptr;
    return zhyprowmode(e, req, pool);
  }
  if (mode == 2) return zhypsweepmode(e, req, pool);
  return nullptr;
}
