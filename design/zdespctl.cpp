// Percentile stores of the design completion: the values of the numeric variables whose spline
// knots sit at percentiles go, with their floored frequencies, to host temporary stores that the
// host's record engine sorts; single knots are then read from the sorted stores by position.
//
// Percentile rule (the averaging-at-discontinuities definition, R's quantile type 2): with n
// values (or, with a frequency variable, n the frequency total, each value standing for as many
// positions as its frequency), fraction p, np = p n, j = floor(np + e) and np "exact" when
// |np - j| <= e (e = 1.110223024625157e-13): the knot is the mean of the values at 0-based
// positions j - 1 and j when exact, else the value at position j; position 0 when j = 0 and
// position n - 1 when j reaches n.
#include <cmath>
#include <cstring>

#include "design/levels/zobs.h"
#include "design/zdesfinish.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"

namespace {


// A store service failed: every open store closed, the arrays released, the host's text for the
// status printed and the step ended with 1020.
[[noreturn]] void zpctlfail(ZLevRequest *req, ZPctlStores *ps, int status) {
  ps->status = status;
  zpctlclose(req, ps);
  vxStatusReport(0, uint32_t(status));
  vxStepEnd(ZRC_STOREEND, 0);
  __builtin_unreachable();
}

void zpctlcheck(ZLevRequest *req, ZPctlStores *ps, int status) {
  if (status < 0) zpctlfail(req, ps, status);
}

uint32_t zpctlreclen(const ZLevRequest *req) { return req->freqslot ? 16u : 8u; }

// Reads the record at byte position POS of store S into REC.
void zpctlread(ZLevRequest *req, ZPctlStores *ps, void *s, uint64_t pos, double *rec) {
  zpctlcheck(req, ps, vxStoreSeek(s, double(pos)));
  const int rc = vxStoreRead(s, rec, zpctlreclen(req));
  if (rc < 0) zpctlfail(req, ps, rc);
}

// The value at expanded position Q (0-based) of store position K: with a frequency variable a
// forward walk that carries over from the previous position asked (restarted when Q goes back).
double zpctlvalue(ZLevRequest *req, ZPctlStores *ps, int k, double q) {
  void *s = ps->sorted[k];
  double rec[2] = {0, 0};
  if (!req->freqslot) {
    zpctlread(req, ps, s, uint64_t(q) * 8u, rec);
    return rec[0];
  }
  if (ps->cursorpos != k || q < ps->cursorstart) {
    // A new walk from the first record.
    ps->cursorpos = k;
    ps->cursorsum = ps->cursorstart = 0;
    ps->cursorvalue = zlevmissingvalue();
    zpctlcheck(req, ps, vxStoreModeSet(s, 0));
    zpctlcheck(req, ps, vxStoreSeek(s, 0.0));
  }
  // The current record covers positions cursorstart .. cursorsum - 1.
  while (ps->cursorsum <= q) {
    const int rc = vxStoreRead(s, rec, 16);
    if (rc < 0) zpctlfail(req, ps, rc);
    if (rc != 0) break;   // end of the records: the last value stands
    ps->cursorvalue = rec[0];
    ps->cursorstart = ps->cursorsum;
    ps->cursorsum += rec[1];
  }
  return ps->cursorvalue;
}

}  // namespace

int zpctlpass(ZLevRequest *req, ZPctlStores *ps) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  std::memset(ps, 0, sizeof *ps);
  ps->req = req;
  ps->cursorpos = -1;
  if (d->nnum <= 0) return 0;
  // Numeric members of owning spline variables with percentile knots, in numeric-table order.
  ps->posmap = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(d->nnum), ZPOOL_LIST));
  for (int i = 0; i < d->nnum; ++i) ps->posmap[i] = -1;
  for (int i = 0; i < d->ndesignvars; ++i) {
    const ZDesignVar &dv = d->designvars[i];
    if (dv.type != 3 || !dv.owner || !dv.spline || dv.spline->knotmethod != 5) continue;
    for (int m = 0; m < dv.nnum; ++m) ps->posmap[dv.num[m]] = 0;
  }
  for (int i = 0; i < d->nnum; ++i)
    if (ps->posmap[i] == 0) ps->posmap[i] = ps->count++;
  if (ps->count == 0) {
    zpoolfree(pool, ps->posmap);
    ps->posmap = nullptr;
    return 0;
  }
  const int n = ps->count;
  ps->positions = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(n), ZPOOL_LIST));
  for (int i = 0; i < d->nnum; ++i)
    if (ps->posmap[i] >= 0) ps->positions[ps->posmap[i]] = i;
  ps->unsorted = static_cast<void **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_TABLE));
  ps->sorted = static_cast<void **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_TABLE));
  for (int k = 0; k < n; ++k) {
    zpctlcheck(req, ps, vxStoreOpen(&ps->unsorted[k], nullptr));
    zpctlcheck(req, ps, vxStoreOpen(&ps->sorted[k], nullptr));
  }
  double *resp = req->nresponses ? static_cast<double *>(zdesmemget(pool, 8u * req->nresponses, ZPOOL_TABLE)) : nullptr;
  const bool hasfreq = req->freqslot != nullptr;
  double weight = 1.0, freq = 1.0;
  req->restart(req);
  while (req->readnext(req)) {
    freq = 1.0;
    const uint32_t st = zdesignrow(req, resp, req->weights ? &weight : nullptr, hasfreq ? &freq : nullptr);
    if (st != 0) continue;
    if (req->weights && (zlevmissing(weight) || !(weight > 0))) continue;
    if (zlevmissing(freq) || !(std::floor(freq) > 0)) continue;
    double rec[2] = {0, std::floor(freq)};
    ps->freqtotal += hasfreq ? rec[1] : 0.0;
    ps->nobs += 1;
    for (int k = 0; k < n; ++k) {
      rec[0] = req->numvalues[ps->positions[k]];
      zpctlcheck(req, ps, vxStoreWrite(ps->unsorted[k], rec, zpctlreclen(req)));
    }
  }
  if (ps->nobs == 0) {
    if (resp) zpoolfree(pool, resp);
    return 3;
  }
  const uint32_t reclen = zpctlreclen(req);
  const uint64_t nrecs = uint64_t(ps->nobs);
  const uint64_t bufrecs = nrecs < 10000 ? nrecs : 10000;
  void *buffer = zdesmemget(zmainpool(), bufrecs * reclen, ZPOOL_LIST);
  const ZRowKey key{0, 8, 1, 1, 0};
  for (int k = 0; k < n; ++k) {
    zpctlcheck(req, ps, vxStoreModeSet(ps->unsorted[k], 0));
    zpctlcheck(req, ps, vxStoreModeSet(ps->sorted[k], 0));
    const int rc = zrecsort(ps->unsorted[k], ps->sorted[k], zmainpool(), &key, 1, reclen, nrecs, buffer);
    if (rc != 0) zpctlfail(req, ps, rc < 0 ? rc : -1);
  }
  zpoolfree(zmainpool(), buffer);
  if (resp) zpoolfree(pool, resp);
  return 0;
}

void zpctlclose(ZLevRequest *req, ZPctlStores *ps) {
  ZPool *pool = zlevpool(req);
  for (void **stores : {ps->unsorted, ps->sorted}) {
    if (!stores) continue;
    for (int k = 0; k < ps->count; ++k)
      if (stores[k]) vxStoreClose(stores[k], 1);
    zpoolfree(pool, stores);
  }
  if (ps->positions) zpoolfree(pool, ps->positions);
  if (ps->posmap) zpoolfree(pool, ps->posmap);
  ps->unsorted = ps->sorted = nullptr;
  ps->positions = ps->posmap = nullptr;
  ps->count = 0;
}

double zpctlknot(ZPctlStores *ps, int v, double p) {
  ZLevRequest *req = ps->req;
  if (!ps->posmap || v < 0 || ps->posmap[v] < 0) return zlevmissingvalue();
  const int k = ps->posmap[v];
  // Positions are counted alike with and without frequencies: each record stands for as many
  // positions as its floored frequency.
  const double n = ps->freqtotal != 0 ? ps->freqtotal : ps->nobs;
  const double np = p * n;
  const double j = std::floor(np + ZEPS1E3);
  const bool exact = std::fabs(np - j) <= ZEPS1E3;
  if (ps->cursorpos != k && !req->freqslot) zpctlcheck(req, ps, vxStoreModeSet(ps->sorted[k], 0));
  if (j - 1 < 0) return zpctlvalue(req, ps, k, 0);
  if (j <= n - 1) {
    if (!exact) return zpctlvalue(req, ps, k, j);
    const double lo = zpctlvalue(req, ps, k, j - 1);
    return 0.5 * (lo + zpctlvalue(req, ps, k, j));
  }
  return zpctlvalue(req, ps, k, n - 1);
}
