// Design completion (zdesignfinish): what constructed design variables need of the data, settled
// once per levelization after the CLASS levels are known and before the columns are laid out.
// Each pass reads the data only when the design asks for it, in this order:
//   1. percentile pass: values of percentile-knot spline members to sorted host stores
//      (design/zdespctl.cpp);
//   2. moment pass: centred sums and sums of squares of the listed numeric variables, weighted
//      by the frequency (plain record) and by frequency x weight (weighted record);
//   3. combination pass: the observed key combinations of the indexed variables, numbered in
//      ascending key order (zdvarcombcollect);
//   4. completion of every design variable by its type (design/zdvarfill.cpp).
#include <cmath>
#include <cstring>

#include "design/zdesfinish.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// Moment pass over the plain (M[0]) and weighted (M[1]) records.
void zmomentpass(ZLevRequest *req, ZMomentSums *const M[2]) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  for (int r = 0; r < 2; ++r) {
    if (!M[r]) continue;
    for (int i = 0; i < d->nnum; ++i) M[r]->sums[i] = M[r]->sumsq[i] = 0;
    M[r]->freqtotal = M[r]->nobs = M[r]->weighttotal = 0;
  }
  double *resp = req->nresponses ? static_cast<double *>(zdesmemget(pool, 8u * req->nresponses, ZPOOL_TABLE)) : nullptr;
  double weight = 1.0, freq = 1.0, ftotal = 0, nobs = 0, fwtotal = 0;
  req->restart(req);
  while (req->readnext(req)) {
    freq = 1.0;
    const uint32_t st = zdesignrow(req, resp, req->weights ? &weight : nullptr, req->freqslot ? &freq : nullptr);
    if (st != 0 || (req->weights && !(weight > 0))) continue;
    double f = 1.0;
    if (req->freqslot) {
      if (!(freq >= 1.0)) continue;
      f = std::floor(freq);
    }
    ftotal += f;
    nobs += 1;
    const double w = req->weights ? weight : 1.0;
    fwtotal += f * w;
    for (int r = 0; r < 2; ++r) {
      ZMomentSums *m = M[r];
      if (!m) continue;
      const double a = r == 0 ? f : f * w;
      for (int i = 0; i < m->nlisted; ++i) {
        const int v = m->listed[i];
        const double dv = req->numvalues[v] - d->numvars[v].mean;
        m->sums[v] += a * dv;
        m->sumsq[v] += a * dv * dv;
      }
      m->freqtotal = ftotal;
      m->nobs = nobs;
      m->weighttotal = r == 0 ? ftotal : fwtotal;
    }
  }
  if (resp) zpoolfree(pool, resp);
}

// Combination pass: every switch variable read raw (centre 0, scale 1), every record a key node
// and cleared holders; one read inserting each observation's key levels into the tree of the
// holder it selects (fixed, else primary, else alternative when the switch is 0; a missing switch
// or key level skips the record), a spare node per record and holder reused until inserted; then
// the nodes of each tree numbered 0, 1, ... in ascending key order.
void zcombpass(ZLevRequest *req) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  const int n = d->ngrouped;
  auto **recs = reinterpret_cast<ZIndexSpec **>(d->grouped);
  auto **spare = static_cast<ZIndexNode **>(zdesmemget(pool, 16u * uint64_t(n), ZPOOL_TABLE));
  for (int r = 0; r < n; ++r) {
    ZIndexSpec *x = recs[r];
    if (x->alternative && x->switchvar >= 0) {
      d->numvars[x->switchvar].mean = 0.0;
      d->numvars[x->switchvar].scale = 1.0;
    }
    x->keynode = static_cast<ZIndexNode *>(zdesmemget(pool, zindexnodesize(x->nkeys), ZPOOL_WORKREC));
    x->keynode->row = -1;
    for (ZIndexHolder *h : {x->fixed ? x->fixed : x->primary, x->fixed ? nullptr : x->alternative})
      if (h) *h = ZIndexHolder{};
  }
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  req->restart(req);
  while (req->readnext(req)) {
    zdesignrow(req, nullptr, nullptr, nullptr);
    for (int r = 0; r < n; ++r) {
      ZIndexSpec *x = recs[r];
      ZIndexHolder *h = x->fixed ? x->fixed : x->primary;
      int which = 0;
      if (!x->fixed && x->alternative && x->switchvar >= 0) {
        const double s = req->numvalues[x->switchvar];
        if (zlevmissing(s)) continue;
        if (s == 0.0) {
          h = x->alternative;
          which = 1;
        }
      }
      if (!h) continue;
      ZIndexNode *&node = spare[2 * r + which];
      if (!node) {
        node = static_cast<ZIndexNode *>(zdesmemget(pool, zindexnodesize(x->nkeys), ZPOOL_WORKREC));
        node->count = 1;
      }
      bool neg = false;
      for (int k = 0; k < x->nkeys && !neg; ++k) neg = (node->key[k] = lev[x->keys[k]]) < 0;
      if (neg) continue;
      node->row = h->nrows;
      ZTreeNode *in = ztrebld(&h->root, &node->tree, 4 * x->nkeys, ZINDEXNODE_KEYOFF, &zintcmp);
      if (in == &node->tree) {
        ++h->nrows;
        node = nullptr;
      } else if (in) {
        ++reinterpret_cast<ZIndexNode *>(in)->count;
      }
    }
  }
  for (int r = 0; r < n; ++r)
    for (ZIndexHolder *h : {recs[r]->fixed ? recs[r]->fixed : recs[r]->primary, recs[r]->alternative}) {
      if (!h || !h->root) continue;
      int32_t row = 0;
      for (ZTreeNode *t = ZTREORD(h->root); t; t = ZTREORD(h->root)) reinterpret_cast<ZIndexNode *>(t)->row = row++;
    }
  for (int r = 0; r < 2 * n; ++r)
    if (spare[r]) zpoolfree(pool, spare[r]);
  zpoolfree(pool, spare);
}

}  // namespace

int zdesignfinish(ZLevRequest *req) {
  ZDesign *d = req->design;
  // No indexed value can be computed until the tables are built again.
  d->hasindexed = 0;
  d->indexedbuilt = 0;
  // A spline split into one design variable per basis function: the first of each group owns
  // the data (its buffer holds every column), each later one is a one-column component of it.
  // Likewise a polynomial kept in one design variable per term: the first term owns the coding
  // of the whole polynomial, each later term is a one-column component of it.
  for (int i = 0; i < d->ndesignvars; ++i) {
    ZDesignVar &dv = d->designvars[i];
    if ((dv.type != 3 && dv.type != 4) || dv.owner || dv.component) continue;
    dv.component = dv.flags[ZDV_LATER];
    dv.owner = !dv.component;
  }
  ZPctlStores ps;
  const int rc = zpctlpass(req, &ps);
  if (rc) {
    zpctlclose(req, &ps);
    return rc;
  }
  // The design build makes the moment records as its standardisation maps A and B.
  if (!d->moments[0] && d->stdmapA) d->moments[0] = static_cast<ZMomentSums *>(d->stdmapA);
  if (!d->moments[1] && d->stdmapB) d->moments[1] = static_cast<ZMomentSums *>(d->stdmapB);
  if (d->moments[0] || d->moments[1]) zmomentpass(req, d->moments);
  if (d->ngrouped > 0) zcombpass(req);
  int result = 0;
  ZSplineRun run{nullptr, 0};
  bool indexed = false;
  for (int i = 0; i < d->ndesignvars && !result; ++i) {
    result = zdvarcomplete(req, &d->designvars[i], &ps, &run);
    indexed = indexed || d->designvars[i].type == 5;
  }
  zpctlclose(req, &ps);
  if (indexed && d->indexedbuilt) d->hasindexed = 1;
  return result;
}
