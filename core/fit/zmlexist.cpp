// Whether the maximum-likelihood estimates of a BY group exist, decided exactly on its rows
// between the initial estimates and the optimiser.
//
// With the scale held, the likelihood along beta + t d (t -> infinity) does not fall when every
// counted row keeps its linear predictor's change x'd: x'd = 0 for an exact value or a finite
// interval (a middle level of an ordinal response), x'd >= 0 for a right-censored row (the
// first level), x'd <= 0 for a left-censored one (the last level). Such a d != 0 over the
// estimated coefficients means the likelihood has no maximum: its supremum is approached only as
// the coefficients of d run off, which the optimiser follows until an iteration limit or a ridge
// stops it, and the estimates, standard errors and tests it leaves mean nothing. zconecheck
// decides it on the kept design columns in the data's units (the rows give them back from their
// centred and scaled form). Without an uncensored row the scale has no finite estimate either.
// An ordinal response of more than two levels checks its cut points with the coefficients, each
// row bounding its level's two cut points from either side (pairrow).
//
// Where the coefficients have no such direction, the scale is asked after them: whether some
// linear predictor meets every row at once (each exact value, inside each interval, each censored
// row on its side), where the likelihood grows (or does not fall) as the scale falls to 0
// (scalezero), on the same machinery, in one more column.
// An events/trials observation is two rows (zpassputrows): its events a right-censored row, the
// rest a left-censored one, each counted when its count (times the weight) is above 0, so that a
// covariate that separates the events from the rest is found as for a binary response. A few
// rows spread over the data decide where the estimates exist, as they nearly always do
// (zconecheck: its subset, or the pinned test on it, where equality rows and the two rows of an
// observation with both events and others span every coefficient); every row is read only where
// they leave a direction, in a pass on the likelihood's threads when the rows are in memory.
// Under DEBUG the log says how it decided: "existence check: PATH; rows read N of M; subset S;
// passes P; processor time T ms".
//
// A separate warning says when fewer observations are used than parameters are estimated: the
// estimates then fit the data exactly or are not determined by them.
#include "core/fit/zmlexist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/datapass/zrowstore.h"
#include "core/fit/zllchunks.h"
#include "core/fit/zmlfit.h"
#include "core/fit/zmlfitctx.h"
#include "core/fit/zpackactive.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"
#include "numeric/zcone.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"

namespace {

// The questions asked of the rows: a direction of the coefficients alone (PLAIN), of the
// coefficients and an ordinal response's cut points (CUTS), and whether some linear predictor
// meets every row (SCALE). CUTS and SCALE read each data row as two check rows (2i, 2i + 1: its
// lower and its upper bound, the second skipped where it has none), SCALE one more at the end.
enum Mode : uint8_t { PLAIN, CUTS, SCALE };

struct Rows {
  ZProcContext *ctx;
  ZFitState *fs;
  int q;
  int32_t *param;        // per checked column its parameter
  int32_t *slot;         // per parameter its place among the checked ones, -1 none
  int64_t start, count;  // the block of rows at hand
  ZRowSlot *block;
  char name[128];
  Mode mode;
  int q0;  // the coefficients' columns (the first Q0); then the cut points' or t's
};

// Checks of at least this many rows in memory read them on the likelihood's threads where it
// has them (a pass over them against a direction; zconecheck).
constexpr int64_t kVisitRows = 65536;

// Slot row ROW in the data's units over the checked coefficients into X, and its constraint.
int8_t rowvalues(const Rows &r, const ZRowSlot *row, double *x) {
  const ZFitState *fs = r.fs;
  const int m = fs->neffects;
  for (int j = 0; j < r.q; j++) x[j] = 0;
  for (int k = 0; k < m; k++) {
    const uint32_t col = fs->efffirst[k] + uint32_t(row[k].ival);
    const int c = fs->colparam[col];
    if (c < 0 || r.slot[c] < 0) continue;
    x[r.slot[c]] += row[k].value * fs->colmax[col] + (fs->noint ? 0.0 : fs->colmin[col]);
  }
  if (fs->slotweight >= 0) {
    const double w = row[fs->slotweight].value;
    if (!(w > 0) || !std::isfinite(w)) return ZCONE_SKIP;
  }
  if (fs->resptype == ZRESP_EVENTS) {
    const double n = row[m + ZSLOT_MULT].value;  // the row's count times the weight
    if (!(n > 0) || !std::isfinite(n)) return ZCONE_SKIP;
  }
  const int32_t code = row[m + ZSLOT_CENS].ival;
  return code == ZCENS_RIGHT ? ZCONE_GE : code == ZCENS_LEFT ? ZCONE_LE : ZCONE_EQ;
}

// Check row 2i + HALF of slot row ROW (data row i) in the columns of the question R asks, and its
// constraint.
//
// CUTS: level L of K has P(L) = F(-eta - c(L - 1)) - F(-eta - c(L)) with c(0) = -inf, c(1) = 0,
// c(K) = +inf and c(2) .. c(K - 1) estimated: the latent value eta + e lies in
// (-c(L), -c(L - 1)). Along (d, delta) the row's probability does not fall when its lower bound
// does not rise past eta and its upper bound does not fall past it: x'd + delta(L) >= 0 (for
// L < K) and x'd + delta(L - 1) <= 0 (for L > 1), delta(1) = 0.
//
// SCALE: some b with x'b + o = y (exact), >= y (right-censored), <= y (left-censored),
// y <= x'b + o <= u (interval) on every row, asked of the cone in (b, t), t >= 0:
// x'b + (o - y) t = 0, >= 0 or <= 0 (the interval two rows). Its last row is t >= 0.
int8_t pairrow(const Rows &r, const ZRowSlot *row, int half, double *x) {
  const ZFitState *fs = r.fs;
  const int8_t kind = rowvalues(r, row, x);
  for (int j = r.q0; j < r.q; j++) x[j] = 0;
  if (kind == ZCONE_SKIP) return ZCONE_SKIP;
  const ZRowSlot *s = row + fs->neffects;
  if (r.mode == CUTS) {
    const int level = s[ZSLOT_RESP].ival, K = fs->nlevels;
    const int cut = half == 0 ? level : level - 1;  // c(CUT) bounds the row
    if (half == 0 ? level >= K : level <= 1) return ZCONE_SKIP;
    const int c = cut >= 2 ? r.slot[fs->p - (K - 2) + cut - 2] : -1;
    if (c >= 0) x[c] = 1;
    return half == 0 ? ZCONE_GE : ZCONE_LE;
  }
  const int32_t code = s[ZSLOT_CENS].ival;
  const double o = fs->slotoffset >= 0 ? row[fs->slotoffset].value : 0.0;
  if (half == 1) {
    if (code != ZCENS_INTERVAL) return ZCONE_SKIP;
    x[r.q0] = o - s[ZSLOT_UPPER].value;
    return ZCONE_LE;
  }
  x[r.q0] = o - s[ZSLOT_RESP].value;
  return code == ZCENS_RIGHT || code == ZCENS_INTERVAL ? ZCONE_GE
         : code == ZCENS_LEFT                          ? ZCONE_LE
                                                       : ZCONE_EQ;
}

// SCALE's last row: t >= 0.
int8_t trow(const Rows &r, double *x) {
  for (int j = 0; j < r.q; j++) x[j] = j == r.q0 ? 1.0 : 0.0;
  return ZCONE_GE;
}

// Check row I in the data's units over the checked columns, and its constraint.
int8_t datarow(void *arg, int64_t i, double *x) {
  Rows &r = *static_cast<Rows *>(arg);
  ZFitState *fs = r.fs;
  int half = 0;
  if (r.mode != PLAIN) {
    half = int(i & 1);
    i >>= 1;
    if (i >= fs->nrows) return trow(r, x);
  }
  if (i < r.start || i >= r.start + r.count) {
    if (fs->inmemory) {
      r.count = zrowsblock(fs, i, &r.block);
      r.start = i;
    } else {
      // The store reads on from its last block, and from its start again for an earlier row.
      int64_t from = i < r.start || r.count <= 0 ? 0 : r.start + r.count;
      do {
        r.count = zrowsblock(fs, from, &r.block);
        r.start = from;
        from += r.count;
      } while (r.count > 0 && i >= r.start + r.count);
    }
    if (r.count <= 0) return ZCONE_SKIP;
  }
  const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
  return r.mode == PLAIN ? rowvalues(r, row, x) : pairrow(r, row, half, x);
}

// The checks' work memory. A block the pool cannot give ends the step (1016, after the size), as
// elsewhere in the fit: a check left undone would let a fit print estimates that do not exist.
void *workbytes(void *arg, uint64_t bytes) {
  ZFitState *fs = static_cast<Rows *>(arg)->fs;
  return zmemget(fs->pool, bytes, ZPOOL_WORKZ);
}
void giveback(void *arg, void *p) { zpoolfree(static_cast<Rows *>(arg)->fs->pool, p); }

// A visit of every row in memory: one range of rows a thread, each with its own row and block
// of decoded compact rows.
struct VisitItem {
  const Rows *r;
  ZConeVisitFn fn;
  void *ctx;
  int slot;
  int64_t from, to;
  double *x;
  ZRowSlot *buf;  // ZCBLOCK rows
};

void visitrange(const VisitItem &it) {
  const ZFitState *fs = it.r->fs;
  for (int64_t i = it.from; i < it.to;) {
    const int32_t lo = zllchunkof(fs, i);
    const ZRowSlot *rows;
    int64_t n;
    if (fs->compact) {
      const int64_t at = i - fs->chunkfirst[lo], j = at / ZCBLOCK;
      const int bn = zcblockrows(fs, lo, j), from = int(at - j * ZCBLOCK);
      n = std::min<int64_t>(bn - from, it.to - i);
      zrowsdecode(fs, zcblock(fs, lo, j), bn, from, int(n), it.buf);
      rows = it.buf;
    } else {
      rows = fs->chunks[lo] + (i - fs->chunkfirst[lo]) * fs->nslots;
      n = std::min(fs->chunkfirst[lo + 1] - i, it.to - i);
    }
    const Rows &r = *it.r;
    for (int64_t k = 0; k < n; k++) {
      const ZRowSlot *row = rows + k * fs->nslots;
      if (r.mode == PLAIN) {
        it.fn(it.ctx, it.slot, i + k, it.x, rowvalues(r, row, it.x));
        continue;
      }
      for (int half = 0; half < 2; half++)
        it.fn(it.ctx, it.slot, 2 * (i + k) + half, it.x, pairrow(r, row, half, it.x));
    }
    i += n;
  }
}

void visitworker(void *, void *item) { visitrange(*static_cast<const VisitItem *>(item)); }

// zconecheck's pass over every row on the likelihood's threads: the calling thread and
// fs->llthreads - 1 puddle threads, each on one range of the rows.
bool visitrows(void *arg, ZConeVisitFn fn, void *ctx) {
  const Rows &r = *static_cast<const Rows *>(arg);
  ZFitState *fs = r.fs;
  const int T = fs->llthreads;
  if (T < 2 || !fs->inmemory) return false;
  const uint64_t per =
      sizeof(VisitItem) + 8 * uint64_t(r.q) + sizeof(ZRowSlot) * ZCBLOCK * uint64_t(fs->nslots);
  auto *p = static_cast<char *>(fs->pool->alloc(fs->pool, per * uint64_t(T), ZPOOL_WORK));
  if (!p) return false;
  auto *items = reinterpret_cast<VisitItem *>(p);
  auto *xs = reinterpret_cast<double *>(items + T);
  auto *bufs = reinterpret_cast<ZRowSlot *>(xs + int64_t(r.q) * T);
  for (int t = 0; t < T; t++)
    items[t] = VisitItem{&r,
                         fn,
                         ctx,
                         t,
                         fs->nrows * t / T,
                         fs->nrows * (t + 1) / T,
                         xs + int64_t(r.q) * t,
                         bufs + int64_t(ZCBLOCK) * fs->nslots * t};
  ZPuddle pud{};
  if (zpudi(&pud, T - 1, 0, &visitworker) != 0) {
    zpudlfree(&pud);
    return false;
  }
  for (int t = 1; t < T; t++) zpudlenq(&pud, &items[t]);
  visitrange(items[0]);
  zpudlwt(&pud);
  zpudlfree(&pud);
  if (r.mode == SCALE) fn(ctx, 0, 2 * fs->nrows, xs, trow(r, xs));  // after the rows
  return true;
}

// A coefficient is named as the estimates table shows it: a CLASS level's column by its effect
// and level ("celltype large"), any other by its parameter name.
const char *coefname(void *arg, int j, int *len) {
  Rows &r = *static_cast<Rows *>(arg);
  *len = zmltablename(r.ctx, r.param[j], r.name, int(sizeof r.name));
  return r.name;
}

// zconecheck on the rows as R's question reads them into D (R.q values), its path in the log
// under DEBUG ("existence check" of the coefficients, "... of the scale").
int ask(Rows &r, double *d) {
  ZFitState *fs = r.fs;
  ZConeTrace trace{};
  const int64_t m = r.mode == PLAIN ? fs->nrows : 2 * fs->nrows + (r.mode == SCALE);
  ZConeRows rows{m, r.q, &r, datarow, workbytes};
  rows.trace = &trace;
  rows.release = giveback;
  rows.exact = r.mode != SCALE;  // the responses: a line of decimals meets them only to rounding
  if (fs->llthreads > 1 && fs->inmemory && fs->nrows >= kVisitRows) {
    rows.visit = visitrows;
    rows.slots = fs->llthreads;
  }
  r.start = r.count = 0;
  const int rc = zconecheck(&rows, d, nullptr);
  if (r.ctx->debug)
    vxLogPrintf("existence check%s: %s; rows read %lld of %lld; subset %lld; passes %d; "
                "processor time %.3f ms",
                r.mode == SCALE ? " of the scale" : "", zconepath(trace.path),
                static_cast<long long>(trace.visited), static_cast<long long>(m),
                static_cast<long long>(trace.subset), int(trace.passes), 1000 * trace.cpu);
  return rc;
}

// Whether the scale tends to 0: some linear predictor meets every row (pairrow's SCALE). Asked
// where no direction of the coefficients was found, so that any direction (b, t) != 0 of the
// cone has t > 0 and b / t meets every row. Then along (b / t, sigma -> 0) no row's likelihood
// falls (an exact row's f(0) / sigma grows without bound, a censored row's or an interval's
// probability rises towards 1, or stays at S(0) or F(0) where the predictor is at its bound),
// so the likelihood has no maximum at a positive scale: its supremum is approached as the scale
// falls to 0 (where censored rows of either side meet at one point and no row is exact, the
// likelihood may also be as large along a ridge, where the scale is not determined either).
// 325/59 names the scale and the rows' kinds; 1 after it. D: room for R.q0 + 1 values.
int scalezero(Rows &r, double *d) {
  ZFitState *fs = r.fs;
  const int nk = fs->nkept;
  if (fs->nanc < 1 || fs->mask[nk] != '1' || fs->resptype == ZRESP_EVENTS ||
      fs->resptype == ZRESP_ORDINAL)
    return 0;
  r.mode = SCALE;
  r.q = r.q0 + 1;
  r.param[r.q0] = nk;
  if (ask(r, d) != ZCONE_FREE || !(d[r.q0] > 0)) return 0;
  char what[ZEXIST_KINDBYTES];
  zexistkinds(fs, what);
  char name[64];
  zmlparmname(r.ctx, nk, name);
  vxMessageIssue(325, 59, name, what, name, fs->nexact > 0 ? ", and grows without bound" : "");
  return 1;
}

// Whether the scale tends to infinity. With every row censored on one side (no exact row, no
// finite interval), a row's likelihood is S(z) (right-censored at y) or F(z) (left-censored),
// z = (y - o - x'b) / sigma = u (y - o) - x'g in u = 1/sigma and g = b / sigma: a binary model of
// the side, "left-censored" with index u (y - o) - x'g. Its log-likelihood l(g, u) is concave
// (log-concave F and S, a linear index), and as u falls to 0 with g held it tends to l(g, 0),
// where the values have no part. So with g0 the best g at u = 0 (finite: no direction of the
// coefficients was found, and at u = 0 that is the question the cone asked), the likelihood's
// supremum over sigma > 0 is approached as sigma grows without end exactly when the efficient
// score of u at (g0, 0), dl/du - H_ug H_gg^-1 dl/dg, is not positive: (g0, 0) is then the
// concave problem's maximum over u >= 0, and a maximum at some u > 0 would make l flat along
// the segment between them, its slope there this score, 0. An exact row (log u + log f) or a
// finite interval (F(u h - x'g) - F(u y - x'g), of order u) falls to -infinity with u instead,
// so neither is asked. Left out: the generalized gamma (its shape moves the error's law with
// the scale), an events/trials or ordinal response (no scale of this kind). g0 by Newton's
// method on the rows (backtracking), from g = 0; a score within rounding of 0 counts as 0.
// 325/60 names the scale and the limit's log-likelihood, l(g0, 0).
struct SideFit {
  double v = 0;            // minus the log-likelihood at (g, 0)
  double *grad = nullptr;  // its gradient in (g, u)
  double *hess = nullptr;  // and its Hessian, packed
  double mag = 0;          // sum of |w (y - o) dv/dz|: the u score's size, for its rounding
  bool ok = true;
};

// The side fit's work, sized to its Q coefficients (one block of the step's pool): the two
// passes' sums (the point's and a trial's), g, the Newton step and the trial point, a row's
// values and the places of its values that are not 0.
struct SideWork {
  SideFit at, next;
  double *g, *step, *trial, *a;
  int32_t *nz;
};

bool sidework(Rows &r, int q, SideWork &w) {
  const int64_t n = q + 1, h = zpacklen(q + 1);
  auto *p = static_cast<double *>(workbytes(&r, 8 * uint64_t(2 * (n + h) + 3 * q + n) + 4 * n));
  if (!p) return false;
  w.at.grad = p, w.at.hess = p + n;
  w.next.grad = p + n + h, w.next.hess = p + 2 * n + h;
  w.g = p + 2 * (n + h), w.step = w.g + q, w.trial = w.step + q, w.a = w.trial + q;
  w.nz = reinterpret_cast<int32_t *>(w.a + n);
  return true;
}

// One pass over the rows at (G, 0) into T: minus the log-likelihood, its gradient and Hessian
// in (g, u). A row's Hessian term w v'' a a' is added over the values of a that are not 0 (one
// column a CLASS effect), so a pass costs the rows times their values' pairs, not (Q + 1)^2.
void sidepass(Rows &r, const double *g, SideFit &t, SideWork &w) {
  const ZFitState *fs = r.fs;
  const int m = fs->neffects, q = r.q0, n = q + 1;
  double *a = w.a;
  int32_t *nz = w.nz;
  t.v = t.mag = 0;
  t.ok = true;
  std::fill(t.grad, t.grad + n, 0.0);
  std::fill(t.hess, t.hess + zpacklen(n), 0.0);
  auto *cst = const_cast<double *>(fs->constants);
  for (int64_t i = 0; i < fs->nrows && t.ok; i++) {
    if (datarow(&r, i, a) == ZCONE_SKIP) continue;
    const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
    const double wt = fs->slotweight >= 0 ? row[fs->slotweight].value : 1.0;
    const double o = fs->slotoffset >= 0 ? row[fs->slotoffset].value : 0.0;
    double z[2] = {0, 0}, v[1] = {0}, d[ZDIST_NDERIV] = {};
    int k = 0;
    for (int j = 0; j < q; j++)
      if (a[j] != 0) z[0] -= a[j] * g[j], a[j] = -a[j], nz[k++] = j;  // dz/dg = -x
    a[q] = row[m + ZSLOT_RESP].value - o;                             // dz/du = y - o
    nz[k++] = q;
    const int32_t code = row[m + ZSLOT_CENS].ival;
    t.ok = fs->loglik(code, z, cst, v) == 0 && fs->deriv(code, z, cst, d) == 0 &&
           std::isfinite(v[0] + d[0] + d[1]);
    t.v += wt * v[0];
    t.mag += std::fabs(wt * a[q] * d[0]);
    for (int jj = 0; jj < k; jj++) {
      const int j = nz[jj];
      t.grad[j] += wt * d[0] * a[j];
      double *hj = t.hess + zpackidx(j, 0);
      for (int kk = 0; kk <= jj; kk++) hj[nz[kk]] += wt * d[1] * a[j] * a[nz[kk]];
    }
  }
}

// The side fit's efficient score of u in minus the log-likelihood (at least 0 where the scale
// runs off), and in NEWTON the Newton step in g; from the Cholesky factor of its Hessian, whose
// last row gives L^-1 H_gu.
double sidescore(SideFit &t, int q, double *newton) {
  double top = 0;
  for (int j = 0; j < q; j++) top = std::max(top, t.hess[zpackidx(j, j)]);
  for (int j = 0; j <= q; j++) zcholrow(j, t.hess, 1e-13 * top);
  for (int j = 0; j < q; j++) newton[j] = -t.grad[j];
  zcholfwd(q, t.hess, newton);
  const double score = t.grad[q] + zdot(t.hess + zpackidx(q, 0), newton, q);
  zcholback(q, t.hess, newton);
  return score;
}

int scaleinfinite(Rows &r) {
  ZFitState *fs = r.fs;
  const int nk = fs->nkept, q = r.q0;
  if (fs->nanc < 1 || fs->mask[nk] != '1' || fs->family == ZFAM_GAMMA ||
      fs->resptype > ZRESP_INTERVAL || fs->nexact > 0 || fs->ninterval > 0 || fs->nright <= 0 ||
      fs->nleft <= 0)
    return 0;
  r.mode = PLAIN;
  r.q = q;
  r.start = r.count = 0;
  SideWork w{};
  if (!sidework(r, q, w)) return 0;
  const std::clock_t t0 = std::clock();
  SideFit *t = &w.at, *next = &w.next;
  sidepass(r, w.g, *t, w);
  int passes = 1;
  double score = 0;
  for (int it = 0; it < 100 && t->ok; it++) {
    score = sidescore(*t, q, w.step);
    // Newton's decrement: what the step gains on a quadratic model.
    const double gain = -0.5 * zdot(t->grad, w.step, q);
    if (!(gain > 1e-15 * std::max(1.0, std::fabs(t->v)))) break;
    double h = 1;
    for (int k = 0; k < 60; k++, h *= 0.5) {
      for (int j = 0; j < q; j++) w.trial[j] = w.g[j] + h * w.step[j];
      sidepass(r, w.trial, *next, w);
      passes++;
      if (next->ok && next->v <= t->v) break;
    }
    if (!next->ok || next->v > t->v) break;
    std::copy(w.trial, w.trial + q, w.g);
    std::swap(t, next);
  }
  if (r.ctx->debug)
    vxLogPrintf("side fit: passes %d; processor time %.3f ms", passes,
                1000.0 * double(std::clock() - t0) / CLOCKS_PER_SEC);
  const bool runsoff = t->ok && score >= -1e-10 * t->mag && std::isfinite(t->v);
  const double limit = -t->v;
  giveback(&r, w.at.grad);
  if (!runsoff) return 0;
  char name[64];
  const int len = zmlparmname(r.ctx, nk, name);
  name[len > 0 && len < int(sizeof name) ? len : 0] = 0;
  vxMessageIssue(325, 60, name, name, limit);
  return 1;
}

// The generalized gamma's limit as its shape runs off. Mirrored by the sign of the shape (the
// family is symmetric: lambda, z and -lambda, -z give one density), a row's residuals are
// r = log t - x'b (an interval's lower and upper), and as lambda -> -infinity with
// s = sigma |lambda| held, r/s tends to a standard exponential: an exact row adds -log s - r/s
// (r >= 0), a right-censored one -max(r, 0)/s, a left-censored one log(1 - e^(-r/s)) (r > 0), an
// interval log(e^(-max(lo, 0)/s) - e^(-hi/s)) (hi > 0). Its value at any b and s is one the
// likelihood approaches along that path.
struct LimitSums {
  double low = INFINITY;  // the least residual of an exact row
  double events = 0;      // the exact rows' weight
  double sum = 0;         // sum of w r over exact rows and w max(r, 0) over right-censored ones
  double ll = 0;          // the limit log-likelihood at s
  double slope = 0;       // its derivative in u = 1/s
  double curv = 0;        // its second derivative in u
  double cens = 0;        // the left-censored rows' and intervals' part of ll (at most 0)
  bool inside = true;     // no row's term is -infinity
};

// Row ROW's linear predictor in the data's units at BETA over the checked coefficients (X its
// values), with its offset.
double linpred(const Rows &r, const ZRowSlot *row, const double *x, const double *beta) {
  double eta = 0;
  for (int j = 0; j < r.q; j++) eta += x[j] * beta[j];
  if (r.fs->slotoffset >= 0) eta += row[r.fs->slotoffset].value;
  return eta;
}

// One pass over the rows: residuals mirrored by SIGN and less SHIFT, at the limit scale S (the
// log-likelihood only when S > 0). X: room for a row's values.
void limitpass(Rows &r, const double *beta, double *x, double sign, double shift, double s,
               LimitSums &t) {
  const ZFitState *fs = r.fs;
  const int m = fs->neffects;
  for (int64_t i = 0; i < fs->nrows; i++) {
    if (datarow(&r, i, x) == ZCONE_SKIP) continue;
    const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
    const double eta = linpred(r, row, x, beta);
    const double w = fs->slotweight >= 0 ? row[fs->slotweight].value : 1.0;
    int32_t code = row[m + ZSLOT_CENS].ival;
    double lo = row[m + ZSLOT_RESP].value - eta;
    double hi = code == ZCENS_INTERVAL ? row[m + ZSLOT_UPPER].value - eta : lo;
    if (sign < 0) {
      const double l = -hi;
      hi = -lo, lo = l;
      code = code == ZCENS_RIGHT ? ZCENS_LEFT : code == ZCENS_LEFT ? ZCENS_RIGHT : code;
    }
    lo -= shift, hi -= shift;
    if (code == ZCENS_EXACT) {
      t.low = std::min(t.low, lo);
      t.events += w;
      t.sum += w * lo;
      if (s > 0) t.ll += w * (-std::log(s) - lo / s), t.slope += w * (s - lo), t.curv -= w * s * s;
    } else if (code == ZCENS_RIGHT) {
      t.sum += w * std::max(lo, 0.0);
      if (s > 0) t.ll -= w * std::max(lo, 0.0) / s, t.slope -= w * std::max(lo, 0.0);
    } else if (s > 0) {
      const double a = code == ZCENS_LEFT ? 0.0 : std::max(lo, 0.0);
      t.inside = t.inside && hi > a;
      if (!t.inside) continue;
      const double term = w * (-a / s + std::log(-std::expm1(-(hi - a) / s)));
      t.ll += term, t.cens += term;
      t.slope += w * (-a + (hi - a) / std::expm1((hi - a) / s));
      // d/du of D / (e^(D u) - 1): -D^2 e^(D u) / (e^(D u) - 1)^2 (D = hi - a).
      t.curv -= w * (hi - a) * (hi - a) / (std::expm1((hi - a) / s) * -std::expm1(-(hi - a) / s));
    }
  }
}

// The limit's log-likelihood at the fit's coefficients, its intercept moved so that the least
// exact residual is 0, at its best scale; -infinity where there is no such point. In u = 1/s
// every term is concave (E log u, linear terms, and log(e^(-a u) - e^(-h u)) with h > a >= 0 of
// a left-censored row or an interval), so the best u is where the slope crosses 0: u = E / A
// for the exact and right-censored rows alone; left-censored rows and intervals, whose terms
// rise with u, move it up. Their slope is convex in u as well as falling (each term is a
// constant, E / u, or -a + D / (e^(D u) - 1)), so that Newton's method from E / A, where the slope
// is positive, never passes the root: each step lands at or below it, the limit rising with it,
// quadratically near it. Each value reached is one the likelihood approaches, so that a check
// on it never warns falsely; with left-censored rows or intervals other coefficients may give
// more. The search is skipped where no scale can give more than BAR: the exact and
// right-censored rows' part at E / A is their most, and the rest is at most 0. PASSES: the
// passes over the rows; X: room for a row's values.
double limitll(Rows &r, const double *beta, double *x, double sign, double bar, int *passes) {
  LimitSums first;
  limitpass(r, beta, x, sign, 0.0, 0.0, first);
  *passes = 1;
  if (!(first.events > 0) || !std::isfinite(first.low)) return -INFINITY;
  LimitSums moved;
  limitpass(r, beta, x, sign, first.low, 0.0, moved);
  const double s = moved.sum / moved.events;
  ++*passes;
  if (!(s > 0) || !std::isfinite(s)) return -INFINITY;
  LimitSums at;
  limitpass(r, beta, x, sign, first.low, s, at);
  ++*passes;
  if (!at.inside || !(at.slope > 1e-12 * moved.events / s) || !(at.ll - at.cens > bar))
    return at.inside ? at.ll : -INFINITY;
  double u = 1 / s;
  for (int k = 0; k < 100 && at.curv < 0; k++) {
    const double step = -at.slope / at.curv;
    // What is left to gain on the quadratic model, at most: slope times step over 2.
    if (!(step > 0) || !(at.slope * step > 1e-13 * std::max(1.0, std::fabs(at.ll)))) break;
    LimitSums next;
    limitpass(r, beta, x, sign, first.low, 1 / (u + step), next);
    ++*passes;
    if (!next.inside || !(next.ll >= at.ll)) break;  // rounding at the root: keep the last
    u += step;
    at = next;
  }
  return at.ll;
}

// The checks after the fit: the fit's values in the data's units (SHOWN, per parameter in
// natural order) and the free coefficients' among them (BETA), room for a row's values (X) and
// a direction (D) over them, and R's lists (PARAM, then SLOT per kept coefficient); one block
// of the step's pool sized to the design, whose start is SHOWN (giveback). The count of free
// coefficients, or -1 where the pool gave no block.
struct Fitted {
  double *shown, *beta, *x, *d;
  int32_t *param;
};
int fitted(Rows &r, Fitted &f) {
  ZFitState *fs = r.fs;
  const int nk = fs->nkept;
  auto *p = static_cast<double *>(
      workbytes(&r, 8 * (uint64_t(fs->p) + 3 * uint64_t(nk)) + 4 * (2 * uint64_t(nk) + 2)));
  if (!p) return -1;
  f.shown = p, f.beta = p + fs->p, f.x = f.beta + nk, f.d = f.x + nk;
  f.param = reinterpret_cast<int32_t *>(f.d + nk);
  r.param = f.param;
  r.slot = f.param + nk + 1;
  for (int c = 0; c < nk; c++) {
    r.slot[c] = -1;
    if (fs->mask[c] == '1') r.slot[c] = r.q, r.param[r.q++] = c;
  }
  const bool packed = fs->nactive != fs->p;
  if (packed) zpackactive(fs->x, fs->mask, fs->p, nullptr);
  zmldisplayvalues(fs, f.shown);
  if (packed) zpackactive(fs->x, fs->mask, fs->p, nullptr);
  for (int j = 0; j < r.q; j++) f.beta[j] = f.shown[r.param[j]];
  return r.q;
}

// Natural rates and a step in the linear predictor. With the first rate L (_D_) and the second
// U (_C_), an event's probability is P = U + (1 - L - U) F(eta): along beta + t d (t -> infinity)
// an observation with x'd < 0 tends to P = U, one with x'd > 0 to P = 1 - L, one with x'd = 0
// keeps its P. The fit's rows are split by its F: below TAIL (down), above 1 - TAIL (up), else
// held; a row goes down only where its limit there is not 0 (an event needs U > 0) and up
// likewise (a non-event needs L > 0: with _C_ alone only events); a direction that keeps each
// row on its side is the step the fit was following. The same limit holds for either rate and
// for both: each side's rows tend to its rate's binomial terms. TAIL is kStep for a fit that
// stopped short, kStepConverged for one said to have converged, which is named only where the
// limit is no lower than its point (zmlrateexist).
constexpr double kStep = 1e-6, kStepConverged = 1e-3;
struct StepRows {
  Rows *r;
  const double *beta;
  const double *d;  // the direction, once found
  double lo, up;    // the rates L and U
  double tail;
  bool ctl;   // the control observations' terms of an estimated U
  double *x;  // room for a row's values
};

// log F(eta) and log(1 - F(eta)) of the distribution's kernel: its right and left tails at -eta.
void logtails(const ZFitState *fs, double eta, double *logf, double *logs) {
  double z[2] = {-eta, 0}, ll[2] = {0, 0};
  *logf = fs->loglik(ZCENS_RIGHT, z, nullptr, ll) == 0 ? -ll[0] : NAN;
  ll[0] = 0;
  *logs = fs->loglik(ZCENS_LEFT, z, nullptr, ll) == 0 ? -ll[0] : NAN;
}

int8_t steprow(void *arg, int64_t i, double *x) {
  StepRows &s = *static_cast<StepRows *>(arg);
  Rows &r = *s.r;
  const int8_t kind = datarow(&r, i, x);
  if (kind == ZCONE_SKIP) return kind;
  double logf, logs;
  logtails(r.fs, linpred(r, r.block + (i - r.start) * r.fs->nslots, x, s.beta), &logf, &logs);
  if (logf < std::log(s.tail) && (kind != ZCONE_GE || s.up > 0)) return ZCONE_LE;
  if (logs < std::log(s.tail) && (kind == ZCONE_GE || s.lo > 0)) return ZCONE_GE;
  return ZCONE_EQ;
}

void *stepbytes(void *arg, uint64_t bytes) {
  return workbytes(static_cast<StepRows *>(arg)->r, bytes);
}
void stepgive(void *arg, void *p) { giveback(static_cast<StepRows *>(arg)->r, p); }

// A row's count: an events/trials row's count times its weight; a binary row's weight.
double rowcount(const ZFitState *fs, const ZRowSlot *row) {
  return fs->resptype == ZRESP_EVENTS ? row[fs->neffects + ZSLOT_MULT].value
         : fs->slotweight >= 0        ? row[fs->slotweight].value
                                      : 1.0;
}

// The log-likelihood's limit along the direction at the rates S.lo and S.up: each events row
// adds n log P, each row of the rest n log(1 - P), P = U below the step, 1 - L above it and
// U + q F(eta) on it (q = 1 - L - U). Each term is n log(a + b L + c U), concave in the rates;
// its gradient n (b, c) / P and Hessian -n (b, c)(b, c)' / P^2 go to G and H (L, U; LL, LU, UU).
// An estimated U of events/trials data also has the control observations' R log U +
// (T - R) log(1 - U), as the fit's likelihood has them (S.ctl).
double steplimit(StepRows &s, double *g, double *h) {
  Rows &r = *s.r;
  const ZFitState *fs = r.fs;
  const double L = s.lo, U = s.up;
  double *x = s.x, ll = 0;
  g[0] = g[1] = h[0] = h[1] = h[2] = 0;
  for (int64_t i = 0; i < fs->nrows; i++) {
    const int8_t kind = datarow(&r, i, x);
    if (kind == ZCONE_SKIP) continue;
    const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
    double t = 0, size = 0;
    for (int j = 0; j < r.q; j++) t += x[j] * s.d[j], size += std::fabs(x[j] * s.d[j]);
    const double n = rowcount(fs, row);
    double logf, logs;
    logtails(fs, linpred(r, row, x, s.beta), &logf, &logs);
    if (std::fabs(t) <= 1e-9 * size) t = 0;
    // P = a + b L + c U (the rest's, then an event's) below the step, above it and on it.
    const double F = std::exp(logf), S = std::exp(logs);
    const double below[2][3] = {{1, 0, -1}, {0, 0, 1}}, above[2][3] = {{0, 1, 0}, {1, -1, 0}},
                 on[2][3] = {{S, F, -S}, {F, -F, S}};
    const bool event = kind == ZCONE_GE;
    const double *k = (t < 0 ? below : t > 0 ? above : on)[event];
    const double b = k[1], c = k[2], P = k[0] + b * L + c * U;
    // Held without a rate of its own (U for an event, L for the rest): log q and its tail's log,
    // kept whole.
    ll += n * (t == 0 && !((event ? U : L) > 0) ? std::log1p(-L - U) + (event ? logf : logs)
                                                : std::log(P));
    if (n > 0 && P > 0) {
      g[0] += n * b / P, g[1] += n * c / P;
      h[0] -= n * b * b / (P * P), h[1] -= n * b * c / (P * P), h[2] -= n * c * c / (P * P);
    }
  }
  if (s.ctl) {
    const double R = fs->ctlevents, T = fs->ctltrials;
    if (R > 0) ll += R * std::log(U), g[1] += R / U, h[2] -= R / (U * U);
    if (T - R > 0)
      ll += (T - R) * std::log1p(-U), g[1] -= (T - R) / (1 - U),
          h[2] -= (T - R) / ((1 - U) * (1 - U));
  }
  return ll;
}

// The limit at its best rates: Newton's method on the estimated ones (from the fit's, with
// backtracking that keeps both at or above 0 and their sum below 1; the concave limit rises at
// each step taken), given ones held. Every value it takes is one the likelihood approaches
// along the step.
double stepbest(StepRows &s, bool freelo, bool freeup) {
  double g[2], h[3];
  double best = steplimit(s, g, h);
  for (int it = 0; it < 50 && std::isfinite(best) && (freelo || freeup); it++) {
    // The step on the free rates alone: -H^-1 g over them.
    double dl = 0, du = 0;
    if (freelo && freeup) {
      const double det = h[0] * h[2] - h[1] * h[1];
      if (!(det > 0)) break;
      dl = -(h[2] * g[0] - h[1] * g[1]) / det;
      du = -(h[0] * g[1] - h[1] * g[0]) / det;
    } else if (freelo && h[0] < 0) {
      dl = -g[0] / h[0];
    } else if (freeup && h[2] < 0) {
      du = -g[1] / h[2];
    }
    const double L = s.lo, U = s.up;
    bool moved = false;
    for (double k = 1; k > 1e-10 && !moved; k *= 0.5) {
      s.lo = L + k * dl, s.up = U + k * du;
      if (!(s.lo >= 0 && s.up >= 0 && s.lo + s.up < 1)) continue;
      double g2[2], h2[3];
      const double v = steplimit(s, g2, h2);
      if (!(v > best)) continue;
      moved = true;
      best = v;
      std::copy(g2, g2 + 2, g), std::copy(h2, h2 + 3, h);
    }
    if (!moved) {
      s.lo = L, s.up = U;
      break;
    }
  }
  return best;
}

// A step at the fit's own linear predictor, for a fit that stopped short before its rows
// reached the tails the direction is read from (steprow): along beta + t (beta - c e0) (e0 the
// intercept) the rows with x'beta < c tend to the rate below and the rest to the rate above (or
// the other way round along its negative). Each row's two limit terms at the fit's rates, its
// events' n log U or the rest's n log(1 - U) below and n log(1 - L) or n log L above, summed
// over the rows in the order of x'beta give every threshold's limit at once; the best (c
// between two distinct values, or past every row) goes to D, false where none is finite. ICPT:
// the intercept's place among the checked coefficients.
struct SplitRow {
  double eta, below, above;  // x'beta; the terms (-infinity counted apart)
  int32_t infbelow, infabove;
};
double limitterm(double n, double p) { return n > 0 ? n * std::log(p) : 0.0; }
// The binomial log-likelihood of E events and N others at their own proportion.
double ownterm(double e, double n) {
  return e + n > 0 ? limitterm(e, e / (e + n)) + limitterm(n, n / (e + n)) : 0.0;
}
bool stepsplit(StepRows &s, int icpt, double *d) {
  Rows &r = *s.r;
  const ZFitState *fs = r.fs;
  auto *rows = static_cast<SplitRow *>(workbytes(&r, sizeof(SplitRow) * uint64_t(fs->nrows)));
  auto *x = static_cast<double *>(workbytes(&r, 8 * uint64_t(r.q)));
  if (!rows || !x) {
    if (rows) giveback(&r, rows);
    return false;
  }
  int64_t k = 0;
  double all[2] = {0, 0};  // every row above, every row below
  int64_t allinf[2] = {0, 0};
  for (int64_t i = 0; i < fs->nrows; i++) {
    const int8_t kind = datarow(&r, i, x);
    if (kind == ZCONE_SKIP) continue;
    const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
    const double n = rowcount(fs, row);
    const bool event = kind == ZCONE_GE;
    SplitRow &e = rows[k++];
    e.eta = zdot(x, s.beta, r.q);
    e.below = limitterm(n, event ? s.up : 1 - s.up);
    e.above = limitterm(n, event ? 1 - s.lo : s.lo);
    e.infbelow = !std::isfinite(e.below), e.infabove = !std::isfinite(e.above);
    if (e.infbelow) e.below = 0;
    if (e.infabove) e.above = 0;
    all[0] += e.above, allinf[0] += e.infabove;
    all[1] += e.below, allinf[1] += e.infbelow;
  }
  giveback(&r, x);
  std::sort(rows, rows + k, [](const SplitRow &a, const SplitRow &b) { return a.eta < b.eta; });
  // Rows before the threshold below (way 0) or above (way 1), the rest on the other side.
  double best = -INFINITY, cut = 0, sum[2] = {all[0], all[1]};
  int64_t inf[2] = {allinf[0], allinf[1]};
  int way = 0;
  for (int w = 0; w < 2; w++) {
    if (inf[w] == 0 && sum[w] > best) best = sum[w], cut = rows[0].eta - 1, way = w;
  }
  for (int64_t i = 0; i < k; i++) {
    sum[0] += rows[i].below - rows[i].above, inf[0] += rows[i].infbelow - rows[i].infabove;
    sum[1] += rows[i].above - rows[i].below, inf[1] += rows[i].infabove - rows[i].infbelow;
    if (i + 1 < k && !(rows[i + 1].eta > rows[i].eta)) continue;
    for (int w = 0; w < 2; w++) {
      if (inf[w] == 0 && sum[w] > best)
        best = sum[w], cut = i + 1 < k ? 0.5 * (rows[i].eta + rows[i + 1].eta) : rows[i].eta + 1,
        way = w;
    }
  }
  giveback(&r, rows);
  if (!std::isfinite(best)) return false;
  const double sign = way == 0 ? 1.0 : -1.0;
  for (int j = 0; j < r.q; j++) d[j] = sign * s.beta[j];
  d[icpt] -= sign * cut;
  return true;
}

// A rate of the step check: the fit's value where estimated (PARAM its index), else its fixed
// value (missing: 0); and how the warning says it, into TEXT: BELOW the step (the event's
// probability U, "the natural response rate _C_ (0.9)" or "no events") or above it (1 - L,
// "events alone" or "events but for the rate _D_ (0.2)").
double steprate(ZProcContext *ctx, int which, int param, const double *shown, bool below,
                char *text, size_t room) {
  const ZFitState *fs = ctx->fit;
  const double v = param >= 0 ? shown[param] : zismissing(fs->rate[which]) ? 0.0 : fs->rate[which];
  char name[72];
  if (param >= 0) {
    const int len = zmlparmname(ctx, param, name);
    name[len > 0 && len < int(sizeof name) ? len : 0] = 0;
  } else {
    std::snprintf(name, sizeof name, "%s",
                  fs->mode == 1 ? (which ? "_C_" : "_D_") : (which ? "UPPERH" : "LOWERH"));
  }
  if (!(v > 0))
    std::snprintf(text, room, "%s", below ? "no events" : "events alone");
  else
    std::snprintf(text, room,
                  below ? "the natural response rate %s (%.4g)"
                        : "events but for the rate %s (%.4g)",
                  name, v);
  return v;
}

// Warning 325/9527 for the step along D (the rates' texts BELOW and ABOVE, as steprate says
// them); the estimates do not exist and the step ends 4 at least.
void stepwarn(ZProcContext *ctx, Rows &r, const double *d, const char *below, const char *above) {
  auto *text = static_cast<char *>(workbytes(&r, 2 * (ZCONE_LISTBYTES + 160)));
  if (!text) return;
  char *names = text, *moves = text + ZCONE_LISTBYTES + 160;
  zconelist(d, r.q, false, coefname, &r, names);
  zconelist(d, r.q, true, coefname, &r, moves);
  int named = 0;
  for (int j = 0; j < r.q; j++) named += d[j] != 0;
  vxMessageIssue(325, 9527, names, named > 1 ? "have" : "has", below, above, moves);
  giveback(&r, text);
  ctx->mlnoexist = 1;
  if (ctx->rc == 0) ctx->rc = 4;  // below any error's code
}

// zmlrateexist at the fit's values F.
void ratestep(ZProcContext *ctx, Rows &r, const Fitted &f) {
  ZFitState *fs = ctx->fit;
  double *d = f.d;
  // The rates' places: _D_ first, then _C_, after the ancillary parameters.
  const int base = fs->nkept + fs->nanc;
  const int li = fs->rateest[0] ? base : -1, ui = fs->rateest[1] ? base + fs->rateest[0] : -1;
  char below[120], above[120];
  const double L = steprate(ctx, 0, li, f.shown, false, above, sizeof above);
  const double U = steprate(ctx, 1, ui, f.shown, true, below, sizeof below);
  if (!(L >= 0 && U >= 0 && L + U < 1 && (L > 0 || U > 0))) return;
  const bool converged = fs->convstatus == 0;
  const bool ctl = ui >= 0 && fs->resptype == ZRESP_EVENTS && fs->ctltrials > 0;
  StepRows s{&r, f.beta, d, L, U, converged ? kStepConverged : kStep, ctl, f.x};
  ZConeRows rows{fs->nrows, r.q, &s, steprow, stepbytes};
  rows.release = stepgive;
  // A fit said to have converged (as one with both rates does on the plateau the step
  // approaches) is named only where the limit is no lower than its point but for rounding: at a
  // finite maximum every limit lies below it.
  const double tol = converged ? 1e-12 : 1e-6,
               bar = fs->ll - tol * std::max(1.0, std::fabs(fs->ll));
  bool found = zconecheck(&rows, d, nullptr) == ZCONE_FREE && stepbest(s, li >= 0, ui >= 0) >= bar;
  // A fit stopped short of the tails: the best step at its own linear predictor.
  const int icpt = fs->hasint && !fs->noint ? r.slot[fs->colparam[0]] : -1;
  if (!found && !converged && icpt >= 0) {
    s.lo = L, s.up = U;
    found = stepsplit(s, icpt, d) && stepbest(s, li >= 0, ui >= 0) >= bar;
  }
  if (found) stepwarn(ctx, r, d, below, above);
}

// zmlshapeexist at the fit's values F.
void shapestep(ZProcContext *ctx, Rows &r, const Fitted &f) {
  ZFitState *fs = ctx->fit;
  const int sh = fs->nkept + 1;
  const double shape = f.shown[sh];
  if (!(shape != 0) || !std::isfinite(shape)) return;
  const double sign = shape < 0 ? 1.0 : -1.0;
  const double bar = fs->ll + 1e-7 * std::max(1.0, std::fabs(fs->ll));
  const std::clock_t t0 = std::clock();
  int passes = 0;
  const double limit = limitll(r, f.beta, f.x, sign, bar, &passes);
  if (ctx->debug)
    vxLogPrintf("shape check: passes %d; processor time %.3f ms", passes,
                1000.0 * double(std::clock() - t0) / CLOCKS_PER_SEC);
  if (!(limit > bar)) return;
  char name[72];
  const int len = zmlparmname(ctx, sh, name);
  name[len > 0 && len < int(sizeof name) ? len : 0] = 0;
  vxMessageIssue(325, 9526, name, name, shape < 0 ? "decreases" : "increases", limit, fs->ll);
  ctx->mlnoexist = 1;
  if (ctx->rc == 0) ctx->rc = 4;  // below any error's code
}

// One common rate beside a natural rate (_C_ estimated with an intercept): the best fit's
// probabilities may be one value p for every observation, reached by any rate C from 0 to p with
// Phi(b0) = (p - C) / (1 - C) and the slopes 0, so that the rate, the intercept and the slopes
// are not separately determined. Its log-likelihood is the pooled binomial one,
// E log p + N log(1 - p) (E the events, N the rest, the control observations with them, p their
// share). The fit is such a fit where its log-likelihood is that one's; the pooled one is the
// maximum where nothing in the model does better: with no covariate always, with one covariate
// where the isotonic fit of the proportions along it (the best of all curves monotone in it,
// the model's among them, either way; the controls at the rate's end) is no better. Where the
// isotonic fit is better, the step in the covariate that zmlrateexist looks for is tried.
struct DoseRow {
  double x, ev, non;
  int32_t ctl;  // the control observations: the lowest probability whichever way
};

// Pool-adjacent-violators on ROWS (in order, distinct values), in place: the log-likelihood of
// the best non-decreasing proportions.
double isotonicll(DoseRow *rows, int64_t k) {
  int64_t top = 0;  // the blocks, at the front of ROWS
  for (int64_t i = 0; i < k; i++) {
    DoseRow b = rows[i];
    // A block above the next one in proportion is pooled with it.
    while (top > 0 &&
           rows[top - 1].ev * (b.ev + b.non) > b.ev * (rows[top - 1].ev + rows[top - 1].non)) {
      b.ev += rows[top - 1].ev, b.non += rows[top - 1].non;
      top--;
    }
    rows[top++] = b;
  }
  double ll = 0;
  for (int64_t i = 0; i < top; i++) ll += ownterm(rows[i].ev, rows[i].non);
  return ll;
}

// The isotonic bound along the covariate, the better of its two ways: ROWS sorted (the controls
// first) and rows of one value pooled, in place; WORK holds K rows.
double isotonicbound(DoseRow *rows, DoseRow *work, int64_t k) {
  std::sort(rows, rows + k, [](const DoseRow &a, const DoseRow &b) {
    return a.ctl != b.ctl ? a.ctl > b.ctl : a.x < b.x;
  });
  int64_t m = 0;
  for (int64_t i = 0; i < k; i++) {
    if (m > 0 && !rows[i].ctl && !rows[m - 1].ctl && rows[m - 1].x == rows[i].x)
      rows[m - 1].ev += rows[i].ev, rows[m - 1].non += rows[i].non;
    else
      rows[m++] = rows[i];
  }
  const int64_t c = m > 0 && rows[0].ctl ? 1 : 0;  // the controls stay at the rate's end
  std::copy(rows, rows + m, work);
  const double up = isotonicll(work, m);
  std::copy(rows, rows + c, work);
  std::reverse_copy(rows + c, rows + m, work + c);
  return std::max(up, isotonicll(work, m));
}

// The names of the coefficients that MOVES marks (every one where it is null) and of the rate
// (UI) as the tables show them, "A, B and C", in a block of the step's pool (giveback).
char *flatnames(ZProcContext *ctx, const Rows &r, int ui, const bool *moves) {
  auto *text = static_cast<char *>(workbytes(const_cast<Rows *>(&r), 80 * uint64_t(r.q + 1) + 8));
  if (!text) return nullptr;
  int n = 1, k = 0, at = 0;
  for (int j = 0; j < r.q; j++) n += !moves || moves[j];
  for (int j = 0; j <= r.q; j++) {
    if (j < r.q && moves && !moves[j]) continue;
    char name[72];
    const int len = zmltablename(ctx, j < r.q ? r.param[j] : ui, name, int(sizeof name));
    name[len > 0 && len < int(sizeof name) ? len : 0] = 0;
    at += std::snprintf(text + at, 80, "%s%s", k == 0 ? "" : k == n - 1 ? " and " : ", ", name);
    k++;
  }
  return text;
}

// A fit whose parameters the data do not separate: the tables show their standard errors as
// missing (ctx->mlflat), and the step ends 4 at least.
void flatmark(ZProcContext *ctx) {
  ctx->mlflat = 1;
  if (ctx->rc == 0) ctx->rc = 4;  // below any error's code
}

// Warning 325/MSG (9551: the best fit; 9553: where the iterations stopped) naming the
// coefficients and the rate (UI) as the tables do (flatmark).
void flatwarn(ZProcContext *ctx, const Rows &r, int ui, double p, double ll, int msg) {
  char *text = flatnames(ctx, r, ui, nullptr);
  if (!text) return;
  vxMessageIssue(325, msg, text, p, ll, p);
  giveback(const_cast<Rows *>(&r), text);
  flatmark(ctx);
}

// Whether the fit's point F itself gives every row the probability P, U + (1 - U) F(eta) within
// 1e-6 (U the fitted rate): there the rate and the intercept trade along a curve of equal fits
// (with every linear predictor one value, or all of them far in F's lower tail), whatever the
// best fit is.
bool flatpoint(Rows &r, const Fitted &f, int ui, double p) {
  const ZFitState *fs = r.fs;
  const double U = f.shown[ui];
  for (int64_t i = 0; i < fs->nrows; i++) {
    if (datarow(&r, i, f.x) == ZCONE_SKIP) continue;
    double logf, logs;
    logtails(fs, linpred(r, r.block + (i - r.start) * fs->nslots, f.x, f.beta), &logf, &logs);
    if (!(std::fabs(U + (1 - U) * std::exp(logf) - p) <= 1e-6)) return false;
  }
  return true;
}

// zmlrateflat at the fit's values F.
// The rows' events and the rest (E, N) and, where ROWS is given, each row's covariate value
// (the checked coefficient JX's) and counts into it; the count of rows.
int64_t flatrows(Rows &r, const Fitted &f, int jx, DoseRow *rows, double *E, double *N) {
  const ZFitState *fs = r.fs;
  int64_t k = 0;
  for (int64_t i = 0; i < fs->nrows; i++) {
    const int8_t kind = datarow(&r, i, f.x);
    if (kind == ZCONE_SKIP) continue;
    const double n = rowcount(fs, r.block + (i - r.start) * fs->nslots);
    const bool event = kind == ZCONE_GE;
    (event ? *E : *N) += n;
    if (rows) rows[k++] = {jx >= 0 ? f.x[jx] : 0.0, event ? n : 0.0, event ? 0.0 : n, 0};
  }
  return k;
}

// The log-likelihood of the saturated fit over the covariates' patterns: each pattern's own
// proportion (and the controls' their own), an upper bound of every model's, as every model gives
// one pattern one probability. The rows' design values (their Q coefficients' columns) sorted,
// once; HUGE_VAL where the work memory is not had (no bound).
double patternbound(Rows &r, bool ctl) {
  const ZFitState *fs = r.fs;
  const int q = r.q;
  const uint64_t w = uint64_t(q) + 2;
  // One block: the rows' values, then their order.
  auto *v = static_cast<double *>(workbytes(&r, 8 * (w + 1) * uint64_t(fs->nrows + 1)));
  if (!v) return HUGE_VAL;
  auto *ord = reinterpret_cast<int64_t *>(v + w * uint64_t(fs->nrows + 1));
  int64_t k = 0;
  for (int64_t i = 0; i < fs->nrows; i++) {
    double *row = v + uint64_t(k) * w;
    const int8_t kind = datarow(&r, i, row);
    if (kind == ZCONE_SKIP) continue;
    const double n = rowcount(fs, r.block + (i - r.start) * fs->nslots);
    row[q] = kind == ZCONE_GE ? n : 0.0;
    row[q + 1] = kind == ZCONE_GE ? 0.0 : n;
    ord[k] = k;
    k++;
  }
  std::sort(ord, ord + k, [&](int64_t a, int64_t b) {
    return std::lexicographical_compare(v + uint64_t(a) * w, v + uint64_t(a) * w + q,
                                        v + uint64_t(b) * w, v + uint64_t(b) * w + q);
  });
  double ll = ctl ? ownterm(fs->ctlevents, fs->ctltrials - fs->ctlevents) : 0.0;
  for (int64_t a = 0; a < k;) {
    const double *x = v + uint64_t(ord[a]) * w;
    double e = 0, n = 0;
    int64_t b = a;
    for (; b < k && std::equal(x, x + q, v + uint64_t(ord[b]) * w); b++) {
      e += v[uint64_t(ord[b]) * w + q];
      n += v[uint64_t(ord[b]) * w + q + 1];
    }
    ll += ownterm(e, n);
    a = b;
  }
  giveback(&r, v);
  return ll;
}

// One common rate at the fit's values F, its proportion P and log-likelihood POOLED (CTL: with
// the control observations'): the best fit where nothing in the model does better, else said of
// the fit's point where it gives every row P, or the step in the one covariate.
void commonrate(ZProcContext *ctx, Rows &r, const Fitted &f, double p, double pooled, bool ctl) {
  ZFitState *fs = ctx->fit;
  const int ui = fs->nkept + fs->nanc;
  const int icpt = r.slot[fs->colparam[0]], jx = r.q == 2 ? 1 - icpt : -1;
  const double slack = 1e-9 * std::max(1.0, std::fabs(pooled));
  if (jx < 0) {
    // Without a covariate every fit is the common rate's. With two or more, the common rate can
    // be a saddle of the likelihood (a combination of the covariates doing better): it is the
    // best fit only where it is the saturated fit's over the covariates' patterns.
    if (r.q == 1 || patternbound(r, ctl) <= pooled + slack)
      flatwarn(ctx, r, ui, p, pooled, 9551);
    else if (flatpoint(r, f, ui, p))
      flatwarn(ctx, r, ui, p, pooled, 9553);
    return;
  }
  // ... and nothing monotone along the covariate does better.
  auto *rows = static_cast<DoseRow *>(workbytes(&r, sizeof(DoseRow) * 2 * uint64_t(fs->nrows + 1)));
  if (!rows) return;
  double e = 0, n = 0;
  int64_t k = flatrows(r, f, jx, rows, &e, &n);
  if (ctl) rows[k++] = {0.0, fs->ctlevents, fs->ctltrials - fs->ctlevents, 1};
  const double bound = isotonicbound(rows, rows + k, k);
  giveback(&r, rows);
  if (bound <= pooled + slack) {
    flatwarn(ctx, r, ui, p, pooled, 9551);
    return;
  }
  // The covariate's direction (after D) orders the rows.
  auto *d = static_cast<double *>(workbytes(&r, 16 * uint64_t(r.q)));
  if (!d) return;
  for (int j = 0; j < r.q; j++) d[j] = 0, d[r.q + j] = j == jx;
  char below[120], above[120];
  steprate(ctx, 0, -1, f.shown, false, above, sizeof above);
  const double U = steprate(ctx, 1, ui, f.shown, true, below, sizeof below);
  StepRows s{&r, d + r.q, d, 0.0, U, kStep, ctl, f.x};
  if (stepsplit(s, icpt, d) && stepbest(s, false, true) > pooled + slack)
    stepwarn(ctx, r, d, below, above);
  else if (flatpoint(r, f, ui, p))
    flatwarn(ctx, r, ui, p, pooled, 9553);
  giveback(&r, d);
}

// Two fitted probabilities beside a natural rate (_C_ estimated with an intercept, and no control
// observations, whose own term would hold the rate). Where the fit's linear predictor takes two
// values on the rows, eta_1 and eta_2, the rows get two probabilities p1 < p2, and every rate C
// from 0 to p1 gives them too: eta_k' = F^-1((p_k - C) / (1 - C)), reached by the intercept and
// the coefficients scaled as one (x'b' = alpha + gamma x'b, the offset one value in each group;
// with independent columns the only way), so that the coefficients that move are those not 0.
// A row is in a group where its linear predictor is the group's within kTwo of their terms'
// size, |offset| + sum |b_j x_j| (which no unit of a covariate changes). The fit is the best one
// where p1 and p2 are the groups' own proportions and the saturated fit over the covariates'
// patterns does no better (each group one pattern, else patternbound).
constexpr double kTwo = 1e-6;
struct TwoGroups {
  double eta[2], size[2], off[2], ev[2], non[2];
  double E, N;       // every row's events and the rest
  double *reach;     // per coefficient its largest term |b_j x_j|
  double *first[2];  // each group's first row's values
  bool one[2];       // each of the group's rows has them
  int n;             // the groups seen
  bool more;         // a third value, or an offset that differs inside a group
};

// One pass over the rows at the fit's values F into T; it ends at a third value unless WHOLE
// (the events and the rest of every row wanted).
void twogroups(Rows &r, const Fitted &f, TwoGroups &t, bool whole) {
  const ZFitState *fs = r.fs;
  for (int64_t i = 0; i < fs->nrows && (whole || !t.more); i++) {
    const int8_t kind = datarow(&r, i, f.x);
    if (kind == ZCONE_SKIP) continue;
    const ZRowSlot *row = r.block + (i - r.start) * fs->nslots;
    const double n = rowcount(fs, row);
    (kind == ZCONE_GE ? t.E : t.N) += n;
    if (t.more) continue;
    const double off = fs->slotoffset >= 0 ? row[fs->slotoffset].value : 0.0;
    double size = std::fabs(off);
    for (int j = 0; j < r.q; j++) {
      const double term = std::fabs(f.x[j] * f.beta[j]);
      size += term;
      t.reach[j] = std::max(t.reach[j], term);
    }
    const double eta = linpred(r, row, f.x, f.beta);
    auto near = [&](double a, double b, int k) {
      return std::fabs(a - b) <= kTwo * std::max(size, t.size[k]);
    };
    int k = 0;
    while (k < t.n && !near(eta, t.eta[k], k)) k++;
    if (k == 2 || (k < t.n && !near(off, t.off[k], k))) {
      t.more = true;
      continue;
    }
    if (k == t.n) {
      t.eta[k] = eta, t.size[k] = size, t.off[k] = off, t.one[k] = true, t.n++;
      std::copy(f.x, f.x + r.q, t.first[k]);
    } else if (t.one[k]) {
      t.one[k] = std::equal(f.x, f.x + r.q, t.first[k]);
    }
    (kind == ZCONE_GE ? t.ev[k] : t.non[k]) += n;
  }
}

// Warning 325/9554 for the two groups T at the fit's values F, naming the intercept, the
// coefficients that move and the rate (flatmark), where the rate has room below the lower
// probability and the coefficients separate the groups. A rate the optimiser holds at its bound
// 0 is one point of the curve, not an estimate held there: the tables show it as free.
void twowarn(ZProcContext *ctx, Rows &r, const Fitted &f, const TwoGroups &t) {
  ZFitState *fs = ctx->fit;
  const int ui = fs->nkept + fs->nanc, icpt = r.slot[fs->colparam[0]];
  const double U = f.shown[ui];
  double p[2], g[2];
  for (int k = 0; k < 2; k++) {
    double logf, logs;
    logtails(fs, t.eta[k], &logf, &logs);
    p[k] = U + (1 - U) * std::exp(logf);
    g[k] = t.ev[k] / (t.ev[k] + t.non[k]);
  }
  const int lo = p[0] <= p[1] ? 0 : 1, hi = 1 - lo;
  const double gap = std::fabs(t.eta[0] - t.off[0] - (t.eta[1] - t.off[1]));
  if (!(p[lo] > 0 && p[lo] < p[hi] && p[hi] < 1) || !(gap > kTwo * std::max(t.size[0], t.size[1])))
    return;
  auto *moves = static_cast<bool *>(workbytes(&r, uint64_t(r.q) + 1));
  if (!moves) return;
  int moving = 0;
  for (int j = 0; j < r.q; j++) {
    moves[j] = j == icpt || t.reach[j] > kTwo * gap;
    moving += j != icpt && moves[j];
  }
  const double llg = ownterm(t.ev[0], t.non[0]) + ownterm(t.ev[1], t.non[1]);
  const bool at = std::fabs(p[0] - g[0]) <= 1e-6 && std::fabs(p[1] - g[1]) <= 1e-6;
  const bool best = at && ((t.one[0] && t.one[1]) ||
                           patternbound(r, false) <= llg + 1e-9 * std::max(1.0, std::fabs(llg)));
  char *names = moving > 0 ? flatnames(ctx, r, ui, moves) : nullptr;
  giveback(&r, moves);
  if (!names) return;
  const char *slopes = moving > 1 ? "slopes" : "a slope";
  if (best)
    vxMessageIssue(325, 9554, names, "by these data", "the best fit", g[lo], g[hi],
                   ", the two groups' own proportions", llg, g[lo], slopes, "");
  else
    vxMessageIssue(325, 9554, names, "where the iterations stopped", "the fit there", p[lo], p[hi],
                   "", fs->ll, p[lo], slopes,
                   at ? " These data give no bound that tells whether a fit that gives the "
                        "observations more than two probabilities does better."
                      : "");
  giveback(&r, names);
  flatmark(ctx);
  if (fs->atbound && fs->atbound[ui]) fs->atbound[ui] = 0, fs->nheld--;
}

// zmlrateflat at the fit's values F. One pass over the rows groups them by their linear
// predictor (twogroups) and gives a binary response's events and the rest; events/trials take
// these from the data pass's sums, and their pass ends at a third value. The rows are read again
// only for a fit at the common rate with a covariate, or at two groups' own proportions where a
// group holds several covariate patterns.
void flatstep(ZProcContext *ctx, Rows &r, const Fitted &f) {
  ZFitState *fs = ctx->fit;
  const bool events = fs->resptype == ZRESP_EVENTS, ctl = events && fs->ctltrials > 0;
  auto *w = static_cast<double *>(workbytes(&r, 8 * (3 * uint64_t(r.q) + 1)));
  if (!w) return;
  TwoGroups t{};
  t.reach = w, t.first[0] = w + r.q, t.first[1] = w + 2 * r.q;
  twogroups(r, f, t, !events);
  double E = t.E, N = t.N;
  if (events) E = fs->events, N = fs->trials - fs->events;
  if (ctl) E += fs->ctlevents, N += fs->ctltrials - fs->ctlevents;
  const double p = E / (E + N);
  const double pooled = limitterm(E, p) + limitterm(N, 1 - p);
  // The fit's probabilities are the common rate's (to a converged fit's accuracy), or two.
  if (std::isfinite(pooled) &&
      std::fabs(fs->ll - pooled) <= 1e-6 * std::max(1.0, std::fabs(pooled)))
    commonrate(ctx, r, f, p, pooled, ctl);
  else if (t.n == 2 && !t.more && !ctl)
    twowarn(ctx, r, f, t);
  giveback(&r, w);
}

}  // namespace

void zexistkinds(const ZFitState *fs, char *out) {
  const char *kinds[4];
  int n = 0;
  if (fs->nexact > 0) kinds[n++] = "each uncensored value equal to it";
  if (fs->ninterval > 0) kinds[n++] = "each interval holding it";
  if (fs->nright > 0) kinds[n++] = "each right-censored value at or below it";
  if (fs->nleft > 0) kinds[n++] = "each left-censored value at or above it";
  int at = std::snprintf(out, ZEXIST_KINDBYTES, "%s", fs->logresp ? "on the log scale, " : "");
  for (int k = 0; k < n; k++)
    at += std::snprintf(out + at, ZEXIST_KINDBYTES - size_t(at), "%s%s",
                        k == 0       ? ""
                        : k == n - 1 ? " and "
                                     : ", ",
                        kinds[k]);
}

// Natural rates and a step in the dose: an events/trials or binary fit with a rate estimated
// (_C_, _D_ or both) or given (C=, held at its value), whose rows keep a direction of the
// coefficients along which the likelihood's limit at the best estimated rates (the given ones
// as they are) is no lower than the fit's: the responses are explained by one rate below the
// step and the other above it, and the coefficients have no finite estimate. (A binary row is
// an events/trials row of one trial: the first level the event.)
void zmlrateexist(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  const bool binary = fs && fs->resptype == ZRESP_ORDINAL && fs->nlevels == 2;
  // Coefficients that run off without the rate's help have been named already (325/53).
  const bool rates = fs && (fs->rateest[0] || fs->rateest[1] || !zismissing(fs->rate[0]) ||
                            !zismissing(fs->rate[1]));
  if (!fs || ctx->mlnoexist || fs->mode != 1 || !(fs->resptype == ZRESP_EVENTS || binary) ||
      !rates || fs->convstatus > 4 || fs->nrows <= 0 || !std::isfinite(fs->ll))
    return;
  Rows r{ctx, fs, 0, nullptr, nullptr, 0, 0, nullptr, {}, PLAIN, 0};
  Fitted f{};
  if (fitted(r, f) > 0) ratestep(ctx, r, f);
  giveback(&r, f.shown);
}

// The rate, the intercept and the slopes not separately determined, or a step in the one
// covariate: a PROBIT fit with _C_ estimated (not _D_) and an intercept whose log-likelihood is
// that of one common rate (flatstep).
void zmlrateflat(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  const bool binary = fs && fs->resptype == ZRESP_ORDINAL && fs->nlevels == 2;
  if (!fs || ctx->mlnoexist || fs->mode != 1 || !(fs->resptype == ZRESP_EVENTS || binary) ||
      !fs->rateest[1] || fs->rateest[0] || !fs->hasint || fs->noint || fs->colparam[0] < 0 ||
      fs->mask[fs->colparam[0]] != '1' || fs->convstatus > 4 || fs->nrows <= 0 ||
      !std::isfinite(fs->ll))
    return;
  const int ui = fs->nkept + fs->nanc;
  if (ui >= fs->p || fs->mask[ui] != '1') return;
  Rows r{ctx, fs, 0, nullptr, nullptr, 0, 0, nullptr, {}, PLAIN, 0};
  Fitted f{};
  if (fitted(r, f) > 0) flatstep(ctx, r, f);
  giveback(&r, f.shown);
}

// A shape whose likelihood rises without a maximum: the fit's point is beaten by the limit as
// the shape runs off the way it moved, a value that the likelihood approaches there (a
// certificate, decided on the rows, not on the iterations). Needs a free intercept (the limit's
// threshold).
void zmlshapeexist(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs || fs->mode != 0 || fs->family != ZFAM_GAMMA || fs->nanc < 2 || fs->shapefixed ||
      fs->convstatus > 4 || fs->nrows <= 0 || fs->resptype > ZRESP_INTERVAL ||
      !std::isfinite(fs->ll))
    return;
  const int icpt = fs->hasint && !fs->noint ? fs->colparam[0] : -1;
  if (icpt < 0) return;
  Rows r{ctx, fs, 0, nullptr, nullptr, 0, 0, nullptr, {}, PLAIN, 0};
  Fitted f{};
  if (fitted(r, f) >= 0) shapestep(ctx, r, f);
  giveback(&r, f.shown);
}

void zmlexist(ZFitState *fs, void *arg) {
  auto *ctx = static_cast<ZProcContext *>(arg);
  ctx->mlnoexist = 0;
  // Data without events (or only events) are reported as such; the fit does not start.
  if (fs->nrows <= 0 || zfitnoevents(fs)) return;
  const bool events = fs->resptype == ZRESP_EVENTS;
  const int nk = fs->nkept, np = fs->p;
  const int ncut = fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2 ? fs->nlevels - 2 : 0;
  Rows r{ctx, fs, 0, nullptr, nullptr, 0, 0, nullptr, {}, PLAIN, 0};
  // Per checked column its parameter (room for t), per parameter its column.
  int32_t room[2 * 32 + 1];  // a small model's lists
  r.param = np <= 32 ? room : static_cast<int32_t *>(workbytes(&r, 4 * uint64_t(2 * np + 1)));
  if (!r.param) return;
  r.slot = r.param + np + 1;
  for (int c = 0; c < np; c++) r.slot[c] = -1;
  for (int c = 0; c < nk; c++)
    if (fs->mask[c] == '1') r.slot[c] = r.q, r.param[r.q++] = c;
  r.q0 = r.q;
  // An ordinal response of more than two levels: its cut points move with the coefficients.
  for (int c = np - ncut; c < np; c++)
    if (fs->mask[c] == '1') r.slot[c] = r.q, r.param[r.q++] = c;
  if (r.q > r.q0) r.mode = CUTS;
  bool warned = false;
  auto *d =
      static_cast<double *>(workbytes(&r, 8 * uint64_t(r.q + 1) + 2 * (ZCONE_LISTBYTES + 160)));
  if (!d) return;
  int rc = ZCONE_NONE;
  if (r.q > 0 && (rc = ask(r, d)) == ZCONE_FREE) {
    char *names = reinterpret_cast<char *>(d + r.q + 1), *moves = names + ZCONE_LISTBYTES + 160;
    zconelist(d, r.q, false, coefname, &r, names);
    zconelist(d, r.q, true, coefname, &r, moves);
    int named = 0;
    for (int j = 0; j < r.q; j++) named += d[j] != 0;
    const bool nouncensored =
        fs->nexact + fs->ninterval == 0 && fs->resptype != ZRESP_ORDINAL && !events;
    const bool scale = nouncensored && fs->nanc > 0 && !fs->scalefixed;
    vxMessageIssue(325, 53, names, named > 1 ? "have" : "has", moves,
                   scale ? ", and no observation is uncensored, so the scale has none either" : "",
                   named > 1 ? "them" : "it");
    warned = true;
  }
  if (rc == ZCONE_NONE && scalezero(r, d)) warned = true;
  if (rc == ZCONE_NONE && !warned && scaleinfinite(r)) warned = true;
  // (An events/trials observation counts its trials, not its rows: not compared here.)
  if (!events && fs->nused < int64_t(fs->nactive)) {
    vxMessageIssue(325, 54, (long long)fs->nused,
                   fs->nused == 1 ? "observation is" : "observations are", fs->nactive,
                   fs->nanc > 0 && !fs->scalefixed ? " (the scale then tends to 0)" : "");
    warned = true;
  }
  // The estimates table says so under it too, so that it does not read as an ordinary fit.
  ctx->mlnoexist = warned;
  fs->nomaximum = uint8_t(warned);
  if (warned && ctx->rc == 0) ctx->rc = 4;  // below any error's code
}
