// Completion of constructed design variables by type (the last step of zdesignfinish): the
// column count of each variable (its level count, which the column layout multiplies in), the
// column buffer that its coded vector for one observation is written into, and what the coding
// needs of the data:
//   type 1, multimember: the sorted union of its members' formatted levels (trailing blanks
//           ignored) and per-member maps level -> union level;
//   type 2, collection: numeric members + the members' levels (one less each in coded mode);
//   type 3, spline: knots per member (equally spaced, given, range fractions or percentiles;
//           B-spline knot vectors in design/zbsplknots.cpp) and the basis columns per member;
//   type 4, polynomial: means and scales of the members, from the moment sums or from the
//           members' own standardisation pairs; kept one design variable per term, every term
//           codes into its slot of the statement's term slots, which the first term fills;
//   type 5, indexed: the table row x level of the level variable -> coding level + 1, filled
//           from the data (zdvarindexfill).
#include <cmath>
#include <cstring>

#include "design/zdesfinish.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zttree.h"
#include "numeric/zvec.h"

namespace {

void zdvarbuffer(ZLevRequest *req, ZDesignVar *dv, int ncols, int buflen) {
  ZPool *pool = zlevpool(req);
  dv->nlevels = dv->codedcols = ncols;
  dv->colbuflen = dv->codedlen = buflen;
  dv->colbuf = dv->coded =
      buflen > 0 ? static_cast<double *>(zdesmemget(pool, 8u * uint64_t(buflen), ZPOOL_TABLE)) : nullptr;
}

void zdvarmsg(int number, const ZDesignVar *dv) { vxMessageIssue(174, number, int(dv->namelen), dv->name ? dv->name : ""); }

void zdvarmsg2(int number, const ZDesignVar *dv, const ZVarDesc *v) {
  vxMessageIssue(174, number, int(dv->namelen), dv->name ? dv->name : "", int(v ? v->namelen : 0),
                 v && v->name ? v->name : "");
}

void zrcraise(ZDesign *d, int rc) {
  if (d->rc < rc) d->rc = rc;
}

// Type 1: the union of the members' levels.
struct ZMmNode {
  ZThreadNode tree;
  int32_t index;
  char text[1];
};
constexpr int kMmKey = 28;
static_assert(offsetof(ZMmNode, text) == kMmKey);

void zdvarmultimember(ZLevRequest *req, ZDesignVar *dv) {
  ZDesign *d = req->design;
  ZPool *rp = zlevpool(req);
  int W = 0;
  for (int m = 0; m < dv->nclass; ++m) W = zimax(W, d->classvars[dv->cls[m]].fmtwidth);
  ZPool *tmp = vxPoolCreate(0, 1024, 0x1002);
  ZThreadNode *root = nullptr;
  int D = 0;
  ZMmNode *node = nullptr;
  auto padded = [&](char *out, const ZClassVar &cv, int l) {
    std::memset(out, ' ', size_t(W));
    std::memcpy(out, cv.levels[l], size_t(cv.fmtwidth));
  };
  if (dv->nclass > 0) dv->membermaps = static_cast<int32_t **>(zdesmemget(rp, 8u * uint64_t(dv->nclass), ZPOOL_TABLE));
  for (int m = 0; m < dv->nclass; ++m) {
    const ZClassVar &cv = d->classvars[dv->cls[m]];
    if (cv.nlevels > 0) dv->membermaps[m] = static_cast<int32_t *>(zdesmemget(rp, 4u * uint64_t(cv.nlevels), ZPOOL_LIST));
    for (int l = 0; l < cv.nlevels; ++l) {
      if (!node) node = static_cast<ZMmNode *>(zdesmemget(tmp, uint64_t(W) + 31, ZPOOL_WORKRAW));
      padded(node->text, cv, l);
      if (zttreinsmem(&root, &node->tree, kMmKey, W) == &node->tree) {
        ++D;
        node = nullptr;
      }
    }
  }
  dv->leveltextlens = D ? static_cast<int32_t *>(zdesmemget(rp, 4u * uint64_t(D), ZPOOL_TABLE)) : nullptr;
  dv->leveltexts = D ? static_cast<char **>(zdesmemget(rp, 8u * uint64_t(D), ZPOOL_TABLE)) : nullptr;
  dv->longestlevel = 0;
  int i = 0;
  for (ZThreadNode *t = root ? zttrefirst(root) : nullptr; t; t = zttrenext(t), ++i) {
    auto *n = reinterpret_cast<ZMmNode *>(t);
    const int len = int(ztrimlen(n->text, uint64_t(W)));
    dv->leveltexts[i] = static_cast<char *>(zdesmemget(rp, uint64_t(len) + 1, ZPOOL_TABLE));
    std::memcpy(dv->leveltexts[i], n->text, size_t(len));
    dv->leveltextlens[i] = len;
    dv->longestlevel = zimax(dv->longestlevel, len);
    n->index = i;
  }
  // Per-member maps, and the level table (member m's level of union level c, or ~0 when none).
  if (D && dv->nclass) {
    dv->leveltable = static_cast<uint32_t *>(zdesmemget(rp, 4u * uint64_t(D) * uint64_t(dv->nclass), ZPOOL_LIST));
    std::memset(dv->leveltable, 0xff, 4u * size_t(D) * size_t(dv->nclass));
  }
  char *probe = static_cast<char *>(zdesmemget(tmp, uint64_t(W) + 1, ZPOOL_WORKRAW));
  for (int m = 0; m < dv->nclass; ++m) {
    const ZClassVar &cv = d->classvars[dv->cls[m]];
    for (int l = 0; l < cv.nlevels; ++l) {
      padded(probe, cv, l);
      auto *n = reinterpret_cast<ZMmNode *>(zttrefindmem(root, probe, kMmKey, W));
      dv->membermaps[m][l] = n ? n->index : -1;
      if (n) dv->leveltable[int64_t(m) * D + n->index] = uint32_t(l);
    }
  }
  zdvarbuffer(req, dv, D, D);
  vxPoolDelete(tmp);
}

// Type 3 with knots placed here: 0, or 3 after its message.
int zdvarsplineknots(ZLevRequest *req, ZDesignVar *dv, ZPctlStores *ps) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  ZSplineOpts *sp = dv->spline;
  const int n = sp->knotcount;
  sp->totalknots = 0;
  if (dv->nnum > 0) {
    sp->nknots = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(dv->nnum), ZPOOL_TABLE));
    sp->knots = static_cast<double **>(zdesmemget(pool, 8u * uint64_t(dv->nnum), ZPOOL_TABLE));
  }
  for (int m = 0; m < dv->nnum; ++m) {
    const ZContVar &nv = d->numvars[dv->num[m]];
    const double lo = nv.mean - nv.scale, hi = nv.mean + nv.scale;
    const int method = sp->knotmethod;
    if (method != 1 && method != 3 && method != 4 && method != 5) continue;
    double *t;
    if (method == 3) {
      t = sp->given;
      if (n > 0 && (t[0] < lo || t[n - 1] > hi)) {
        vxMessageIssue(174, 63, int(nv.desc ? nv.desc->namelen : 0), nv.desc ? nv.desc->name : "");
        zrcraise(d, 112);
        return ZFIN_KNOTS;
      }
    } else {
      t = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(n > 0 ? n : 1), ZPOOL_LIST));
      for (int k = 1; k <= n; ++k) {
        if (method == 1) t[k - 1] = lo + k * (hi - lo) / (n + 1);
        else if (method == 4) t[k - 1] = lo + sp->given[k - 1] * (hi - lo);
        else t[k - 1] = zpctlknot(ps, dv->num[m], sp->pctmode == 2 ? double(k) / (n + 1) : sp->pcts[k - 1] / 100);
      }
    }
    sp->knots[m] = t;
    sp->nknots[m] = n;
    sp->totalknots += n;
  }
  // The natural basis divides by knot differences: equal neighbours cannot be used.
  if (sp->natural && n > 2)
    for (int m = 0; m < dv->nnum; ++m)
      for (int k = 1; sp->knots[m] && k < sp->nknots[m]; ++k)
        if (sp->knots[m][k] == sp->knots[m][k - 1]) {
          zdvarmsg(89, dv);
          return ZFIN_KNOTS;
        }
  const int lead = sp->leading >= 2 ? 2 : sp->leading;
  if (!sp->natural) sp->colspermember = n + (lead == 0 ? 0 : lead == 1 ? sp->degree : sp->degree + 1);
  else sp->colspermember = (n >= 3 ? n - 2 : 0) + lead;
  sp->work = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(zimax(sp->colspermember, 1)), ZPOOL_TABLE));
  return 0;
}

// Type 3: 0, or 3.
int zdvarspline(ZLevRequest *req, ZDesignVar *dv, ZPctlStores *ps, ZSplineRun *run) {
  ZDesign *d = req->design;
  if (dv->component) {
    // One column of the full spline before it: entry 1, 2, ... of that spline's buffer, coded
    // with it.
    ZDesignVar *owner = run->owner;
    dv->nlevels = dv->codedcols = 1;
    dv->colbuflen = dv->codedlen = 0;
    dv->colbuf = dv->coded = nullptr;
    if (!owner) return 0;
    const int entry = ++run->next;
    // Its coded vector lies inside the owner's buffer: no column buffer of its own to release.
    if (entry < owner->colbuflen) dv->coded = owner->colbuf + entry;
    dv->shares = 1;
    dv->sharesidx = int32_t(owner - d->designvars);
    return 0;
  }
  ZSplineOpts *sp = dv->spline;
  if (!sp) return 0;
  int rc = sp->basis == 1 ? (zbsplineknots(dv, d, zlevpool(req), ps) ? ZFIN_KNOTS : 0) : zdvarsplineknots(req, dv, ps);
  if (rc) return rc;
  const int cols = sp->colspermember * dv->nnum;
  zdvarbuffer(req, dv, sp->onecol ? 1 : cols, cols);
  run->owner = dv;
  run->next = 0;
  return 0;
}

// Type 4: 0, or 4 after 174/70 or 174/71.
int zdvarpoly(ZLevRequest *req, ZDesignVar *dv) {
  ZDesign *d = req->design;
  ZPolyTerms *pt = dv->poly;
  if (dv->flags[ZDV_SUB] && dv->termslot) {
    // One design variable per term: the statement's first term codes the whole polynomial into
    // the array of term slots it holds; every term's column is its own slot, and a later term
    // shares the first term's coding.
    dv->nlevels = dv->codedcols = 1;
    dv->colbuf = nullptr;
    dv->colbuflen = 0;
    dv->coded = static_cast<double *>(dv->termslot);
    dv->codedlen = dv->component ? 0 : (pt ? zimax(pt->nterms, 1) : 1);
    if (dv->component) {
      dv->shares = 1;
      dv->sharesidx = dv->groupstart;
      return 0;
    }
  } else if ((!dv->colbuf || dv->coded != dv->colbuf) && pt && pt->nterms > 0) {
    // A buffer that the release of the levels took (or none yet) is made anew.
    zdvarbuffer(req, dv, dv->ncols, zimax(pt->nterms, dv->ncols));
    dv->nlevels = dv->codedcols = dv->ncols;
  }
  // The variable that codes the polynomial codes every term of all its members.
  if (pt && !dv->component) dv->npolyvars = pt->nmembers;
  if (dv->component || !pt || pt->source == 0 || (!pt->means && !pt->scales)) return 0;
  const int n = pt->nmembers;
  if (pt->source == 3) {
    for (int k = 0; k < n; ++k) {
      const ZContVar &nv = d->numvars[pt->factors[k]];
      if (pt->means) pt->means[k] = nv.mean;
      if (pt->scales) pt->scales[k] = nv.scale == 0 ? 1.0 : nv.scale;
    }
    return 0;
  }
  const ZMomentSums *ms = d->moments[pt->source == 2 ? 1 : 0];
  if (!ms) return 0;
  const double W = ms->weighttotal, F = ms->freqtotal;
  if (pt->means && W == 0) {
    zdvarmsg(70, dv);
    return ZFIN_POLY;
  }
  if (pt->scales && F < 2) {
    zdvarmsg(71, dv);
    return ZFIN_POLY;
  }
  for (int k = 0; k < n; ++k) {
    const int v = pt->factors[k];
    const double S = ms->sums[v], Q = ms->sumsq[v];
    if (pt->means) pt->means[k] = S / W + d->numvars[v].mean;
    if (pt->scales) {
      const double s = std::sqrt((Q - S * S / W) / (F - 1));
      pt->scales[k] = s == 0 ? 1.0 : s;
    }
  }
  return 0;
}

}  // namespace

int zdvarindexfill(ZLevRequest *req, ZIndexSpec *x, ZDesignVar *dv, const char *data1, const char *data2) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  const int nc = x->codingvar >= 0 ? d->classvars[x->codingvar].nlevels : 0;
  const int ncols = coded ? nc - 1 : nc;
  zdvarbuffer(req, dv, zimax(ncols, 0), zimax(ncols, 0));
  x->stride = x->levelvar >= 0 ? d->classvars[x->levelvar].nlevels : 0;
  if (d->flagsA & ZDES_REQREADER) return 0;
  ZIndexHolder *h = x->fixed ? x->fixed : x->primary;
  ZIndexHolder *alt = x->fixed ? nullptr : x->alternative;
  if (!h) return 0;
  if (x->nkeys == 1 && !alt && !h->root) h->nrows = d->classvars[x->keys[0]].nlevels;
  x->current = -1;
  const ZVarDesc *sw = x->switchvar >= 0 ? d->numvars[x->switchvar].desc : nullptr;
  if (h->nrows == 0) {
    if (!alt) zdvarmsg(82, dv);
    else zdvarmsg2(83, dv, sw);
    return ZFIN_INDEXED;
  }
  auto table = [&](ZIndexHolder *t) {
    const uint64_t cells = uint64_t(t->nrows) * uint64_t(x->stride);
    t->table = static_cast<uint32_t *>(zdesmemget(pool, 4u * (cells ? cells : 1), ZPOOL_TABLE));
  };
  table(h);
  if (alt) table(alt);
  if (!x->keynode) {
    x->keynode = static_cast<ZIndexNode *>(zdesmemget(pool, zindexnodesize(x->nkeys), ZPOOL_WORKREC));
    x->keynode->row = -1;
  }
  double *resp = req->nresponses ? static_cast<double *>(zdesmemget(pool, 8u * req->nresponses, ZPOOL_TABLE)) : nullptr;
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  int rc = 0;
  req->restart(req);
  while (!rc && req->readnext(req)) {
    zdesignrow(req, resp, nullptr, nullptr);
    const int32_t L = x->levelvar >= 0 ? lev[x->levelvar] : -1;
    const int32_t C = x->codingvar >= 0 ? lev[x->codingvar] : -1;
    if (L < 0 || C < 0) continue;
    ZIndexHolder *sel = h;
    int32_t row;
    bool swzero = false;
    if (!h->root) {
      row = x->nkeys ? lev[x->keys[0]] : -1;
    } else {
      if (alt) {
        const double s = req->numvalues[x->switchvar];
        if (zlevmissing(s)) continue;
        if (s == 0.0) {
          swzero = true;
          sel = alt;
          if (!zanynan(resp, int64_t(req->nresponses))) {
            zdvarmsg2(92, dv, sw);
            rc = ZFIN_INDEXED;
            break;
          }
        }
      }
      bool neg = false;
      for (int k = 0; k < x->nkeys && !neg; ++k) neg = (x->keynode->key[k] = lev[x->keys[k]]) < 0;
      if (neg) continue;
      auto *n = reinterpret_cast<const ZIndexNode *>(
          ztrefind(&sel->root, x->keynode, 4 * x->nkeys, ZINDEXNODE_KEYOFF, &zintcmp));
      row = n ? n->row : -1;
    }
    // The cell that the design row reads for level L: (L - base) + row x stride.
    if (row < 0 || row >= sel->nrows || L < x->base || L - x->base >= x->stride) continue;
    uint32_t &cell = sel->table[int64_t(row) * x->stride + (L - x->base)];
    if (cell != 0) {
      if (data1 || data2)
        vxMessageIssue(174, 84, int(dv->namelen), dv->name ? dv->name : "", data1 ? data1 : "", data2 ? data2 : "");
      else if (!alt) zdvarmsg(77, dv);
      else zdvarmsg2(swzero ? 79 : 78, dv, sw);
      rc = ZFIN_INDEXED;
      break;
    }
    cell = uint32_t(C) + 1;
  }
  if (resp) zpoolfree(pool, resp);
  if (!rc) d->indexedbuilt = 1;
  return rc;
}

int zdvarcomplete(ZLevRequest *req, ZDesignVar *dv, ZPctlStores *ps, ZSplineRun *run) {
  ZDesign *d = req->design;
  switch (dv->type) {
  case 1:
    zdvarmultimember(req, dv);
    return 0;
  case 2: {
    int n = dv->nnum;
    for (int m = 0; m < dv->nclass; ++m) n += d->classvars[dv->cls[m]].nlevels;
    const bool coded = (d->flagsA & ZDES_CODED) != 0;
    if (coded) n -= dv->nclass;
    zdvarbuffer(req, dv, n, n);
    // Level table, member-major: member m's level behind column c (~0 where c is not its own).
    if (n > 0 && dv->nclass > 0) {
      const uint64_t cells = uint64_t(n) * uint64_t(dv->nclass);
      dv->leveltable = static_cast<uint32_t *>(zdesmemget(zlevpool(req), 4u * cells, ZPOOL_LIST));
      std::memset(dv->leveltable, 0xff, 4u * cells);
      int offset = dv->nnum;
      for (int m = 0; m < dv->nclass; ++m) {
        const int nl = d->classvars[dv->cls[m]].nlevels - (coded ? 1 : 0);
        for (int l = 0; l < nl && offset + l < n; ++l) dv->leveltable[int64_t(m) * n + offset + l] = uint32_t(l);
        offset += nl > 0 ? nl : 0;
      }
    }
    return 0;
  }
  case 3: return zdvarspline(req, dv, ps, run);
  case 4: return zdvarpoly(req, dv);
  case 5: return dv->index ? zdvarindexfill(req, dv->index, dv, nullptr, nullptr) : 0;
  default: return 0;
  }
}
