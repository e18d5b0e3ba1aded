// Crossproduct accumulation and the results derived from it (see zsscp.h).
//
// With X the design matrix and Y the responses, the raw matrix is A = [X Y]' W [X Y]. Sweeping
// the design pivots (Goodnight's sweep, the host's convention) leaves a generalized inverse G of
// X'WX in the design block, the coefficients B = G X'WY below it and the residual crossproducts
// Y'WY - B'X'WY in the response block. A hypothesis L b = 0 has the sum of squares
// (L b)' (L G L')^- (L b), the generalized inverse again by the sweep.
#include <cstdarg>
#include <cmath>
#include <cstring>

#include "design/levels/zlev.h"
#include "design/levels/zobs.h"
#include "design/zsscp.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"

namespace {



// Nodes, records and results come from this pool and go back to it, so the holder's pool must not
// change while results are cached. A request without a holder, or whose holder has no pool, uses
// the main pool.
ZPool *zsscppool(ZLevRequest *req) { return req->holder && req->holder->pool ? req->holder->pool : zmainpool(); }

void zsscprelease(ZPool *pool, void *p) {
  if (p) zpoolfree(pool, p);
}

// Sized in 64-bit arithmetic for one triangle only, m (m + 1) / 2 doubles. The flags matter:
// callers that sum into the matrix ask for ZPOOL_TABLE, those that overwrite all of it for
// ZPOOL_LIST.
double *zpacknew(ZPool *pool, int m, uint32_t flags) {
  return static_cast<double *>(zdesmemget(pool, 8u * uint64_t(zpacklen(m)), flags));
}

// The crossproduct dimension guard: m (m + 1) doubles must stay within 32-bit byte sizes.
void zsscpguard(int m) {
  // The leading 4.0 makes the whole product a double, so a large m cannot overflow int. The value
  // is the packed size in bytes: m = 22937 gives 2104515624 and passes, m = 22938 gives 2104699128
  // and ends the step.
  if (4.0 * m * (m + 1.0) > 2104533974.06) {
    vxMessageIssue(172, 405);
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

// A null return means that the operation has not been run. A node whose result is null is
// different: it has run and yielded nothing, so callers test the node and not the result.
ZSscpNode *zsscpfind(ZLevRequest *req, uint32_t code) {
  for (auto *n = static_cast<ZSscpNode *>(req->sscplist); n; n = n->next)
    if (n->code == code) return n;
  return nullptr;
}

// Appends at the tail. Neither next nor result is set here, so the list relies on ZPOOL_TABLE
// memory arriving zeroed; with other flags the walk could run past the last node.
ZSscpNode *zsscplink(ZLevRequest *req, uint32_t code) {
  auto *node = static_cast<ZSscpNode *>(zdesmemget(zsscppool(req), sizeof(ZSscpNode), ZPOOL_TABLE));
  node->code = code;
  auto **tail = reinterpret_cast<ZSscpNode **>(&req->sscplist);
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return node;
}

void zsscpfreeresult(ZLevRequest *req, ZSscpNode *n) {
  ZPool *pool = zsscppool(req);
  // A sweep record owns two arrays of its own, which must go before the record that points to
  // them. The node stays linked, so the caller either unlinks it or gives it a new result.
  if (n->code == ZSSCP_SWEEPREC && n->result) {
    auto *rec = static_cast<ZSweepRecord *>(n->result);
    zsscprelease(pool, rec->dep);
    zsscprelease(pool, rec->swept);
  }
  zsscprelease(pool, n->result);
  n->result = nullptr;
}

// Cached result of CODE, or the entry's (linked first, then filled).
void *zsscpcached(ZLevRequest *req, uint32_t code, int entry) {
  // A null result is returned from the cache as well, so an operation that failed is not tried
  // again until ZSSCP_FREE empties the list.
  if (ZSscpNode *n = zsscpfind(req, code)) return n->result;
  ZSscpNode *n = zsscplink(req, code);
  // The entry is called through its wrapped slot and may itself call zsscpreq, which can append
  // further nodes; n stays valid because nodes are never moved.
  void *r = reinterpret_cast<ZSscpEntry>(req->sscpsvc[entry])(req);
  n->result = r;
  return r;
}

int zresponses(const ZLevRequest *req) { return int(req->sscpnresp); }

// The sweep shared by operations 1 and 12.
void *zsscpsweep(ZLevRequest *req, uint32_t code) {
  // Requesting the raw matrix first also sets req->ncols when it has to be accumulated, so p may
  // be read only after this call.
  auto *a = static_cast<double *>(zsscpreq(req, ZSSCP_RAW));
  if (!a) return nullptr;
  ZPool *pool = zsscppool(req), *mp = zmainpool();
  const int p = req->ncols, m = p + zresponses(req);
  // The matrix to sweep: with option 1 the raw matrix itself, which then stands as the swept
  // one (a later request of the raw matrix accumulates anew); otherwise a copy, cached as the
  // swept matrix or, when one is cached already, a temporary.
  double *s;
  bool temporary = false;
  ZSscpNode *swnode = zsscpfind(req, ZSSCP_SWEPT);
  if (req->sscpflags == 1 && !swnode) {
    swnode = zsscpfind(req, ZSSCP_RAW);
    // Relabelling the node hands the one buffer over to the swept matrix. A single node owns it
    // throughout, so ZSSCP_FREE releases it once.
    swnode->code = ZSSCP_SWEPT;
    s = a;
  } else {
    s = zpacknew(pool, m, ZPOOL_LIST);
    std::memcpy(s, a, 8u * size_t(zpacklen(m)));
    // This arises when the sweep record is asked for while a swept matrix is already cached: the
    // copy is swept only to fill the record, and the cached matrix stays as it is.
    if (swnode) temporary = true;
    else (swnode = zsscplink(req, ZSSCP_SWEPT))->result = s;
  }
  // rec stays null when a record is already cached, which tells zsweepginv not to write to it
  // again.
  ZSweepRecord *rec = nullptr;
  ZSscpNode *recnode = zsscpfind(req, ZSSCP_SWEEPREC);
  if (!recnode) {
    recnode = zsscplink(req, ZSSCP_SWEEPREC);
    rec = static_cast<ZSweepRecord *>(zdesmemget(pool, sizeof(ZSweepRecord), ZPOOL_TABLE));
    rec->design = req->design;
    rec->dep = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(m) * uint64_t(m), ZPOOL_TABLE));
    // There are m flags, but the pivot loop sets only the first p; those of the responses keep
    // their initial value.
    rec->swept = static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(m), ZPOOL_TABLE));
    rec->tol = 1e-8;
    recnode->result = rec;
  }
  auto *tol = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(p), ZPOOL_LIST));
  auto *status = static_cast<char *>(zdesmemget(mp, uint64_t(m) + 1, ZPOOL_LIST));
  auto *scratch = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(m), ZPOOL_LIST));
  for (int k = 0; k < p; ++k) {
    // Tolerances are relative to the raw diagonal and capped at 1e-4. They must all be taken
    // before the first sweep, because with option 1 a and s are the same buffer and sweeping
    // changes the later diagonals.
    tol[k] = std::fmin(1e-4, ZEPS1E7 * a[zpackidx(k, k)]);
    // Option 2 applies the floor after the cap, so a tolfloor above 1e-4 wins.
    if (req->sscpflags == 2 && tol[k] < req->tolfloor) tol[k] = req->tolfloor;
  }
  std::memset(status, '0', size_t(m));
  status[m] = 0;
  // Only the p design columns are pivots, yet each sweep updates all m rows. That is how the
  // response rows come to hold coefficients and residual crossproducts.
  for (int k = 0; k < p; ++k)
    if (zsweepginv(s, k, m, status, scratch, tol[k], rec) && rec) rec->swept[k] = 1;
  zsscprelease(mp, tol);
  zsscprelease(mp, status);
  zsscprelease(mp, scratch);
  if (code == ZSSCP_SWEEPREC) {
    if (temporary) zsscprelease(pool, s);
    return recnode->result;
  }
  if (temporary) {
    zsscprelease(pool, s);
    return swnode->result;
  }
  return s;
}

// Operation 5: the Cholesky factor with its leading p x p block inverted in place.
void *zsscpcholinv(ZLevRequest *req) {
  auto *l = static_cast<double *>(zsscpreq(req, ZSSCP_CHOL));
  if (!l) return nullptr;
  const int p = req->ncols, m = p + zresponses(req);
  ZPool *mp = zmainpool();
  // The copy keeps the cached Cholesky factor intact, since later ZSSCP_CHOL requests return that
  // same buffer.
  double *c = zpacknew(zsscppool(req), m, ZPOOL_LIST);
  std::memcpy(c, l, 8u * size_t(zpacklen(m)));
  auto *v = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(p), ZPOOL_LIST));
  for (int k = 0; k < p; ++k) {
    for (int i = 0; i <= k; ++i) v[i] = c[zpackidx(k, i)];
    const double d = v[k];
    // A pivot near zero has no reciprocal. Clearing the design entries below it keeps the later
    // pivots from carrying anything into this column.
    if (std::fabs(d) <= ZEPS1E7) {
      for (int j = k + 1; j < p; ++j) c[zpackidx(j, k)] = 0.0;
      continue;
    }
    for (int j = k + 1; j < p; ++j) v[j] = c[zpackidx(j, k)];
    // Removes pivot k's share from the design rows below before row k is finished. Example with
    // rows (2) and (1, 4): k = 0 leaves 0.5 and 0.5; k = 1 scales the second 0.5 by -1/4, giving
    // the inverse rows (0.5) and (-0.125, 0.25). Rows from p on, the responses, are not touched.
    for (int i = 0; i < k; ++i)
      for (int j = k + 1; j < p; ++j) c[zpackidx(j, i)] -= v[j] * (v[i] / d);
    zvecscale(c + zpackidx(k, 0), c + zpackidx(k, 0), k, -1.0 / d);
    c[zpackidx(k, k)] = 1.0 / d;
    for (int j = k + 1; j < p; ++j) c[zpackidx(j, k)] /= d;
  }
  zsscprelease(mp, v);
  return c;
}

// Operation 8: raw minus residual response crossproducts.
void *zsscpmodel(ZLevRequest *req) {
  auto *res = static_cast<double *>(zsscpreq(req, ZSSCP_RESID, -1));
  // With option 1 the sweep behind the residuals has taken over the raw matrix, so this request
  // reads the observations again unless the response block is already cached.
  auto *raw = static_cast<double *>(zsscpreq(req, ZSSCP_RESP, -1));
  if (!res || !raw) return nullptr;
  const int r = zresponses(req);
  double *d = zpacknew(zsscppool(req), r, ZPOOL_LIST);
  for (int64_t i = 0; i < zpacklen(r); ++i) d[i] = raw[i] - res[i];
  return d;
}

// Response block of the swept (residual) or raw matrix, packed r x r.
void *zsscpblock(ZLevRequest *req, uint32_t source) {
  auto *s = static_cast<double *>(zsscpreq(req, source));
  if (!s) return nullptr;
  const int p = req->ncols, r = zresponses(req);
  double *out = zpacknew(zsscppool(req), r, ZPOOL_LIST);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) out[zpackidx(i, j)] = s[zpackidx(p + i, p + j)];
  return out;
}

}  // namespace

// Returns 1 when the host service swept pivot k, judged by its status character, and 0 when it
// left the pivot alone. Pivots must be taken in ascending order, because a column's dependencies
// are read from the columns before it.
int zsweepginv(double *s, int k, int n, char *status, double *scratch, double tol, ZSweepRecord *rec) {
  vxMatrixSweep(s, k, n, status, scratch, tol);
  const int stride = rec ? rec->design->ncolumns : 0;
  if (status[k] == '1') {
    if (rec) rec->dep[int64_t(k) * stride + k] = 1.0;
    return 1;
  }
  // Row k now holds column k's coefficients on the columns swept so far. If column 2 equals column
  // 0 minus column 1, the record gets 1 at (0, 2) and -1 at (1, 2). This must be read before the
  // row is cleared below.
  if (rec)
    for (int i = 0; i < k; ++i)
      if (std::fabs(s[zpackidx(k, i)]) > tol) rec->dep[int64_t(i) * stride + k] = s[zpackidx(k, i)];
  for (int i = 0; i < k; ++i) s[zpackidx(k, i)] = 0.0;
  // Starting at j = k clears the diagonal too, and running to n clears the response rows, so a
  // dependent column gets the coefficient 0 for every response.
  for (int j = k; j < n; ++j) s[zpackidx(j, k)] = 0.0;
  return 0;
}

int zsscpcbset(void *fields) {
  // The argument is the address of the request's sscplist member, not of the request, so the start
  // of the request is found by subtracting the member's offset.
  auto *req = reinterpret_cast<ZLevRequest *>(static_cast<uint8_t *>(fields) - offsetof(ZLevRequest, sscplist));
  // The order is fixed by the slot numbers used in zsscpreq: 0 accumulate, 1 Cholesky, 2
  // coefficients, 3 residual, 4 response, 5 solve. The slots must be filled before the first
  // request that uses them.
  void *const fns[6] = {reinterpret_cast<void *>(&zsscpaccum), reinterpret_cast<void *>(&zsscpchol),
                        reinterpret_cast<void *>(&zsscpcoef),  reinterpret_cast<void *>(&zsscpresid),
                        reinterpret_cast<void *>(&zsscpresp),  reinterpret_cast<void *>(&zsscpsolve)};
  for (int i = 0; i < 6; ++i) vxCallbackWrap(fns[i], &req->sscpsvc[i], ztaskmemctx(), zmodhandle);
  return 0;
}

// The arguments after code depend on the operation and are not checked: an int for ZSSCP_COEF,
// RESID, RESP and MODEL; rows, index and letters for ZSSCP_HYP; an int code and a pointer for
// ZSSCP_DEPOSIT. Cached results stay owned by the list, so callers must not free them or use them
// after ZSSCP_FREE.
void *zsscpreq(ZLevRequest *req, uint32_t code, ...) {
  va_list ap;
  va_start(ap, code);
  void *out = nullptr;
  switch (code) {
  case ZSSCP_RAW: out = zsscpcached(req, code, 0); break;
  case ZSSCP_SWEPT:
  case ZSSCP_SWEEPREC: {
    ZSscpNode *n = zsscpfind(req, code);
    // One run of zsscpsweep can yield both the swept matrix and the record, so it links its own
    // nodes instead of going through zsscpcached. Without a raw matrix it links neither.
    out = n ? n->result : zsscpsweep(req, code);
    break;
  }
  case ZSSCP_COEF: {
    int a = va_arg(ap, int);
    auto *c = static_cast<double *>(zsscpcached(req, code, 2));
    // Coefficients lie response after response: with 4 design columns, response 2 starts at
    // element 8. A negative index means the first response.
    out = c ? c + int64_t(a > 0 ? a : 0) * req->ncols : nullptr;
    break;
  }
  case ZSSCP_FREE: {
    ZPool *pool = zsscppool(req);
    for (auto *n = static_cast<ZSscpNode *>(req->sscplist); n;) {
      // The successor is read before the node is released.
      ZSscpNode *next = n->next;
      zsscpfreeresult(req, n);
      zsscprelease(pool, n);
      n = next;
    }
    req->sscplist = nullptr;
    break;
  }
  case ZSSCP_CHOL: out = zsscpcached(req, code, 1); break;
  case ZSSCP_CHOLINV: {
    ZSscpNode *n = zsscpfind(req, code);
    if (n) out = n->result;
    else {
      // Linked before it is filled, as in zsscpcached, but computed by a direct call because this
      // operation has no callback slot.
      n = zsscplink(req, code);
      out = n->result = zsscpcholinv(req);
    }
    break;
  }
  case ZSSCP_RESID:
  case ZSSCP_RESP:
  case ZSSCP_MODEL: {
    int a = va_arg(ap, int);
    a = a > 0 ? a : 0;
    double *m;
    if (code == ZSSCP_MODEL) {
      ZSscpNode *n = zsscpfind(req, code);
      if (n) m = static_cast<double *>(n->result);
      else {
        n = zsscplink(req, code);
        m = static_cast<double *>(n->result = zsscpmodel(req));
      }
    } else {
      m = static_cast<double *>(zsscpcached(req, code, code == ZSSCP_RESID ? 3 : 4));
    }
    // Points at the diagonal element of response a inside the packed matrix. Index 0 or a negative
    // one therefore yields the start of the whole matrix, which zsscpmodel relies on.
    out = m ? m + zpackidx(a, a) : nullptr;
    break;
  }
  case ZSSCP_HYP: {
    auto *rows = va_arg(ap, ZHypRows *);
    int index = va_arg(ap, int);
    const char *letters = va_arg(ap, const char *);
    // Solved anew on every call and not entered in the list, so ZSSCP_FREE does not release the
    // returned structure.
    out = reinterpret_cast<ZSscpSolveEntry>(req->sscpsvc[5])(req, rows, index, letters);
    break;
  }
  case ZSSCP_DEPOSIT: {
    uint32_t c = uint32_t(va_arg(ap, int));
    void *data = va_arg(ap, void *);
    ZSscpNode *n = zsscpfind(req, c);
    // The list takes ownership of the data and later returns it to the request's pool, so it must
    // come from there. Depositing the same pointer again must not free it. Results already derived
    // from the old data stay cached.
    if (n && n->result != data) zsscpfreeresult(req, n);
    if (!n) n = zsscplink(req, c);
    n->result = data;
    out = data;
    break;
  }
  default: break;
  }
  va_end(ap);
  return out;
}

void *zsscpaccum(ZLevRequest *req) {
  ZDesign *d = req->design;
  int p;
  if (req->colmap) {
    p = 0;
    const int pd = d->ncolumns;
    for (int j = 0; j < pd; ++j) p = req->colmap[j] > p ? req->colmap[j] : p;
  } else {
    p = d->ncolumns;
  }
  req->ncols = p;
  const int m = p + zresponses(req);
  zsscpguard(m);
  if (m == 0) return nullptr;
  // The adders only add to the matrix, so it has to start at zero, hence ZPOOL_TABLE.
  double *a = zpacknew(zsscppool(req), m, ZPOOL_TABLE);
  // The sparse row holds one entry per effect; an effect of constructed design variables spreads
  // over several columns, so a design that has them is added through its full (dense) rows.
  const bool dense = d->ndesignvars > 0;
  void (*add)(ZLevRequest *, double *, int, double) = req->colmap ? &zsscpadd : &zsscpaddrow;
  ZPool *pool = zsscppool(req);
  double *scratch = dense ? static_cast<double *>(zdesmemget(pool, 8u * uint64_t(d->ncolumns + zresponses(req)), ZPOOL_TABLE))
                          : nullptr;
  double w = 1.0;
  req->nobsadded = 0;
  auto weightclass = reinterpret_cast<ZSscpClassify>(req->weightclass);
  auto rowclass = reinterpret_cast<ZSscpClassify>(req->rowclass);
  req->restart(req);
  while (req->readnext(req)) {
    if (!weightclass(req, &w)) continue;
    // A weight at or below the threshold becomes 0 instead of dropping the observation here, so
    // the row classifier still sees it.
    if (req->wthreshold >= w) w = 0.0;
    // The classifier is handed the response buffer that the adders read afterwards, so it has to
    // run before them.
    if (!rowclass(req, req->sscpresp)) continue;
    if (dense) zsscpadddense(req, a, scratch, w);
    else add(req, a, p, w);
  }
  if (scratch) zpoolfree(pool, scratch);
  return a;
}

// The dense adder: the observation's full design row and its responses in SCRATCH, added as
// w x x' (nothing when a value or w is missing, or w is 0).
void zsscpadddense(ZLevRequest *req, double *a, double *scratch, double w) {
  const ZDesign *d = req->design;
  const int p = d->ncolumns, r = zresponses(req);
  zdesrowfill(req, req->numvalues, req->levelidx, scratch);
  for (int i = 0; i < r; ++i) scratch[p + i] = req->sscpresp[i];
  req->nobsadded += uint32_t(zpackrank1(scratch, p + r, w, a));
}

// Adds one observation through its nonzero pattern, one column per effect, so the cost grows with
// the number of effects and not of columns. Effects must lie in ascending column order, or an
// entry would miss the stored triangle.
void zsscpaddrow(ZLevRequest *req, double *a, int p, double w) {
  const ZDesign *d = req->design;
  const ZDesignRowEntry *row = d->row;
  const ZEffect *eff = d->effects;
  const int ne = d->neffects, r = zresponses(req);
  const double *y = req->sscpresp;
  for (int e = 0; e < ne; ++e) {
    const int64_t ce = int64_t(eff[e].firstcol) + row[e].col;
    const double xw = row[e].value * w;
    double *arow = a + zpackidx(ce, 0);
    // Example: an intercept at column 0 and an effect starting at column 1 whose row entry is
    // column 2, both with value 1, and w = 2. For the second effect ce is 3, and 2 is added at (3,
    // 0) and at (3, 3).
    for (int f = 0; f <= e; ++f) arow[eff[f].firstcol + row[f].col] += row[f].value * xw;
  }
  for (int i = 0; i < r; ++i) {
    const double yw = y[i] * w;
    double *arow = a + zpackidx(p + i, 0);
    for (int e = 0; e < ne; ++e) arow[eff[e].firstcol + row[e].col] += row[e].value * yw;
    for (int b = 0; b <= i; ++b) arow[p + b] += y[b] * yw;
  }
  ++req->nobsadded;
}

void zsscpadd(ZLevRequest *req, double *a, int p, double w) {
  const ZDesign *d = req->design;
  const ZDesignRowEntry *row = d->row;
  const ZEffect *eff = d->effects;
  const int ne = d->neffects, r = zresponses(req);
  const double *y = req->sscpresp;
  const int32_t *map = req->colmap;
  for (int e = 0; e < ne; ++e) {
    const int32_t ce = map[eff[e].firstcol + row[e].col];
    // A negative map entry leaves the column out of the matrix.
    if (ce < 0) continue;
    const double xw = row[e].value * w;
    for (int f = 0; f <= e; ++f) {
      const int32_t cf = map[eff[f].firstcol + row[f].col];
      // The map may reverse the order of two columns, so the larger index is taken as the row to
      // stay in the stored triangle.
      if (cf >= 0) a[ce >= cf ? zpackidx(ce, cf) : zpackidx(cf, ce)] += row[f].value * xw;
    }
  }
  for (int i = 0; i < r; ++i) {
    const double yw = y[i] * w;
    for (int e = 0; e < ne; ++e) {
      const int32_t ce = map[eff[e].firstcol + row[e].col];
      if (ce >= 0) a[zpackidx(p + i, ce)] += row[e].value * yw;
    }
    for (int b = 0; b <= i; ++b) a[zpackidx(p + i, p + b)] += y[b] * yw;
  }
  ++req->nobsadded;
}

void *zsscpchol(ZLevRequest *req) {
  auto *a = static_cast<double *>(zsscpreq(req, ZSSCP_RAW));
  if (!a) return nullptr;
  const int m = req->ncols + zresponses(req);
  // Checked again because a deposited raw matrix has not passed through zsscpaccum.
  zsscpguard(m);
  double *l = zpacknew(zsscppool(req), m, ZPOOL_LIST);
  std::memcpy(l, a, 8u * size_t(zpacklen(m)));
  // Rows are factored in ascending order, each building on those above. The tolerance uses the
  // diagonal of a, since that of l is being overwritten. The response rows are factored along with
  // the design.
  for (int i = 0; i < m; ++i) zcholrow(i, l, ZEPS1E7 * a[zpackidx(i, i)]);
  return l;
}

void *zsscpcoef(ZLevRequest *req) {
  auto *s = static_cast<double *>(zsscpreq(req, ZSSCP_SWEPT));
  if (!s) return nullptr;
  const int p = req->ncols, r = zresponses(req);
  auto *c = static_cast<double *>(zdesmemget(zsscppool(req), 8u * uint64_t(r) * uint64_t(p), ZPOOL_LIST));
  // After the sweep, the first p entries of row p + i are the coefficients of response i.
  for (int i = 0; i < r; ++i) std::memcpy(c + int64_t(i) * p, s + zpackidx(p + i, 0), 8u * size_t(p));
  return c;
}

void *zsscpresid(ZLevRequest *req) { return zsscpblock(req, ZSSCP_SWEPT); }
void *zsscpresp(ZLevRequest *req) { return zsscpblock(req, ZSSCP_RAW); }

// Tests L b = 0 for one response, or for all of them together when index is negative. An index of
// 0 or more must be below the response count; it is not checked.
ZHypResult *zsscpsolve(ZLevRequest *req, ZHypRows *rows, int index, const char *letters) {
  auto *s = static_cast<double *>(zsscpreq(req, ZSSCP_SWEPT));
  if (!s || !rows || rows->k < 1) return nullptr;
  ZPool *pool = zsscppool(req), *mp = zmainpool();
  const int k = rows->k, p = req->ncols, pd = req->design->ncolumns;
  const int q = index < 0 ? zresponses(req) : 1;
  const double *l = rows->rows;
  auto *res = static_cast<ZHypResult *>(zdesmemget(pool, sizeof(ZHypResult), ZPOOL_LIST));
  // Shared by both quadratic forms below, of which the first runs over pd columns and the second
  // over k, hence the larger of the two. Temporaries come from the main pool, what the caller
  // receives from the request's pool.
  auto *work = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(pd > k ? pd : k), ZPOOL_LIST));
  double *v = zpacknew(mp, k, ZPOOL_LIST);
  zpackqform(s, pd, l, k, v, work, 0);
  for (const char *c = letters; c && *c; ++c) {
    if (*c == 'e') res->count = q * k;
    if (*c == 'v') {
      res->count = q * k;
      res->v = zpacknew(pool, q * k, ZPOOL_LIST);
      // Has to be copied at this point, because the sweep below replaces v by its generalized
      // inverse.
      std::memcpy(res->v, v, 8u * size_t(zpacklen(k)));
    }
  }
  // Generalized inverse of L G L' by the sweep; unswept pivots are zeroed.
  auto *status = static_cast<char *>(zdesmemget(mp, uint64_t(k) + 1, ZPOOL_LIST));
  auto *scratch = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(k), ZPOOL_LIST));
  auto *tol = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(k), ZPOOL_LIST));
  for (int i = 0; i < k; ++i) tol[i] = std::fmin(1e-4, ZEPS1E7 * v[zpackidx(i, i)]);
  std::memset(status, '0', size_t(k));
  status[k] = 0;
  for (int i = 0; i < k; ++i) {
    vxMatrixSweep(v, i, k, status, scratch, tol[i]);
    if (status[i] == '0') {
      for (int j = 0; j < i; ++j) v[zpackidx(i, j)] = 0.0;
      for (int j = i; j < k; ++j) v[zpackidx(j, i)] = 0.0;
    }
  }
  auto *e = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(q) * uint64_t(k), ZPOOL_LIST));
  // Index 0 fetches the start of the coefficient matrix; the response wanted is added in the loop
  // below.
  const auto *coef = static_cast<const double *>(zsscpreq(req, ZSSCP_COEF, 0));
  for (int a = 0; a < q; ++a) {
    const double *b = coef + int64_t(index < 0 ? a : index) * p;
    // Entry (a, j) is hypothesis row j applied to the coefficients of response a, the estimate of
    // L b.
    for (int j = 0; j < k; ++j) e[a * k + j] = zdot(l + int64_t(j) * pd, b, p);
  }
  for (const char *c = letters; c && *c; ++c) {
    if (*c == 'd') {
      int rank = 0;
      // Each swept pivot is one independent hypothesis row. If the third of three rows repeats the
      // first, its pivot is left unswept and the rank is 2.
      for (int i = 0; i < k; ++i) rank += status[i] == '1';
      res->rank = rank;
    } else if (*c == 's') {
      res->sscp = zpacknew(pool, q, ZPOOL_LIST);
      // v now holds the generalized inverse, so this gives the q x q hypothesis crossproducts;
      // with a single response it is one number, the sum of squares.
      zpackqform(v, k, e, q, res->sscp, work, 0);
    } else if (*c == 'e') {
      res->count = k;
      res->est = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(q) * uint64_t(k), ZPOOL_LIST));
      std::memcpy(res->est, e, 8u * size_t(q) * size_t(k));
    }
  }
  zsscprelease(mp, work);
  zsscprelease(mp, v);
  zsscprelease(mp, status);
  zsscprelease(mp, scratch);
  zsscprelease(mp, tol);
  zsscprelease(mp, e);
  return res;
}

// The second form of the row update (same result).
void zsscpaddrow2(ZLevRequest *req, double *a, int p, double w) { zsscpaddrow(req, a, p, w); }
