// Level combinations of the effects: the class-level pass that collects the combinations that
// occur in the data (one balanced tree of keys per effect, nested levels first), the lookup of an
// observation's combination, the coded-mode combination table, the row callbacks of the
// crossproduct pass, the single-level warning, the key comparators and the release of a request.
#include <cstring>

#include "design/levels/zlev.h"
#include "design/levels/zlevmt.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

// Combination node: tree header, then the key (nested levels, then crossed levels).
constexpr int kKeyOff = 24;

int32_t *zcombkey(ZTreeNode *n) { return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(n) + kKeyOff); }

// Compares row ROW of the effect's table with the observation: nested levels first, then the
// crossed ones; the sign of (observation - row) at the first difference.
int zcombcmp(const ZEffect *e, const uint32_t *row, const uint32_t *levels) {
  // A table row holds the crossed levels first and the nested ones last, but the rows are sorted
  // by the nested levels first. Pass 0 therefore compares the tail of the row and pass 1 its head.
  // With two crossed and one nested variable the positions are visited in the order 2, 0, 1. The
  // order must agree with the key that zlevcombpass builds, or the binary search in zlevcombfind
  // goes astray.
  const int k = e->nallclass, outer = k - e->nnested;
  for (int pass = 0; pass < 2; ++pass) {
    const int from = pass == 0 ? outer : 0, to = pass == 0 ? k : outer;
    for (int i = from; i < to; ++i) {
      const int32_t a = int32_t(levels[e->allclass[i]]), b = int32_t(row[i]);
      if (a != b) return a > b ? 1 : -1;
    }
  }
  return 0;
}

}  // namespace

// KEYLEN is in bytes, so a key of three levels is passed as 12. The comparison is signed: a level
// of -1 sorts before level 0 and not after the largest one.
int zintcmp(const void *a, const void *b, int keylen, int keyoff) {
  const auto *x = reinterpret_cast<const int32_t *>(static_cast<const uint8_t *>(a) + keyoff);
  const auto *y = reinterpret_cast<const int32_t *>(static_cast<const uint8_t *>(b) + keyoff);
  for (int i = 0; i < keylen / 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// The key length is ignored: both texts are measured up to their NUL, so a key must be terminated.
// The host's result is reduced to -1, 0 or 1.
int zstrfldcmp(const void *a, const void *b, int, int keyoff) {
  const char *x = static_cast<const char *>(a) + keyoff, *y = static_cast<const char *>(b) + keyoff;
  const int c = zfldcmp(x, std::strlen(x), y, std::strlen(y));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Case-blind: the host's data sets take names that differ only in case as one name.
int zstrfldcmpci(const void *a, const void *b, int, int keyoff) {
  const char *x = static_cast<const char *>(a) + keyoff, *y = static_cast<const char *>(b) + keyoff;
  const int c = zfldcmpci(x, std::strlen(x), y, std::strlen(y), 0);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Rows must be in ascending key order. The search looks only at row g and the rows below it, so a
// row estimated from the strides must not lie before the real one.
int zlevcombfind(const ZEffect *e, const uint32_t *levels) {
  if (!e->nallclass) return 0;
  if (!e->lookup) return -1;
  const int n = e->ncomb, k = e->nallclass;
  int g;
  if (e->strides) {
    int64_t s = 0;
    for (int i = 0; i < k; ++i) {
      s += int64_t(e->strides[i]) * int32_t(levels[e->allclass[i]]);
      // Clamping inside the loop keeps the 64-bit sum from growing past the last row, whatever the
      // strides are.
      if (s > n - 1) s = n - 1;
    }
    g = int(s < n - 1 ? s : n - 1);
    if (g < 0) g = 0;
  } else {
    g = n - 1;
  }
  if (n <= 0) return n;
  // Rows g and 0 are tested first because the search below treats both ends as already excluded;
  // it compares only rows strictly between them. With g at 1 or less nothing lies between.
  if (zcombcmp(e, e->lookup + int64_t(g) * k, levels) == 0) return g;
  if (zcombcmp(e, e->lookup, levels) == 0) return 0;
  if (g - 1 < 1) return n;
  // Both lo and hi have been compared and differ from the observation, and the loop stops once
  // they are adjacent. With n = 6 and g = 5 the first mid is 2; if the observation sorts after it,
  // mid becomes 3; if it sorts before that, lo = 2 and hi = 3 end the loop and 6 is returned as
  // absent.
  int lo = 0, hi = g;
  while (lo < hi - 1) {
    const int mid = (lo + hi) / 2;
    const int c = zcombcmp(e, e->lookup + int64_t(mid) * k, levels);
    if (c == 0) return mid;
    if (c > 0) lo = mid; else hi = mid;
  }
  return n;
}

// Builds the rows by counting instead of reading data: the nested combinations form the outer loop
// and the crossed ones the inner loop. SCRATCH, when given, must hold three times nclass 32-bit
// values, for the crossed radices, the nested radices and the digits; without it a block is taken
// and released here.
int zlevcombtable(ZDesign *d, ZPool *pool, ZEffect *e, uint32_t *scratch) {
  const int nc = e->ncrossed, nn = e->nnested, k = nc + nn;
  uint32_t *own = scratch ? nullptr : static_cast<uint32_t *>(zdesmemget(pool, 12u * uint64_t(d->nclass ? d->nclass : 1), ZPOOL_TABLE));
  uint32_t *r = scratch ? scratch : own, *s = r + d->nclass, *digit = s + d->nclass;
  int64_t pc = 1, pn = 1;
  // Without an intercept the first crossed variable of the first effect keeps all its levels
  // (as the column layout and the full row give it), so its digits are stored as they are.
  const bool full = e == d->effects && (d->flagsA & ZDES_NOINT);
  for (int i = 0; i < nc; ++i) {
    const int32_t l = d->classvars[e->crossed[i]].nlevels;
    // A crossed variable contributes one level less than it has, so a variable with a single level
    // gives 0. The size is then 0, no table is made, and the divisions by r[i] below are not
    // reached.
    r[i] = uint32_t(l > 0 ? (full && i == 0 ? l : l - 1) : 0);
    pc *= r[i];
    zlevcountguard(pc);
  }
  for (int i = 0; i < nn; ++i) {
    s[i] = uint32_t(d->classvars[e->nested[i]].nlevels);
    pn *= s[i];
    zlevcountguard(pn);
  }
  const int64_t size = int64_t(k) * pc * pn;
  zlevcountguard(size);
  if (size > 0) {
    e->codedtab = static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(size), ZPOOL_TABLE));
    uint32_t *row = e->codedtab;
    for (int64_t n = 0; n < pn; ++n)
      for (int64_t c = 0; c < pc; ++c, row += k) {
        // The combination number is split into mixed-radix digits from the last variable
        // backwards, so the last one varies fastest. With radices 2 and 3, c = 4 gives 4 % 3 = 1
        // for the second variable and, from the quotient 1, 1 for the first.
        int64_t q = c;
        for (int i = nc - 1; i >= 0; --i) {
          digit[i] = uint32_t(q % r[i]);
          q /= r[i];
        }
        for (int i = 0; i < nc; ++i) {
          const ZClassVar &cv = d->classvars[e->crossed[i]];
          const bool skipref = !(full && i == 0) && (cv.param == 0 || cv.param == 2 || cv.param == 7);
          // Digits count the levels without the reference level, so those at or above it move up
          // by one. With three levels and reference level 1, digits 0 and 1 become levels 0 and 2.
          row[i] = digit[i] + ((skipref && int32_t(digit[i]) >= cv.reflevel) ? 1u : 0u);
        }
        q = n;
        for (int i = nn - 1; i >= 0; --i) {
          row[nc + i] = uint32_t(q % s[i]);
          q /= s[i];
        }
      }
  }
  if (own) zpoolfree(pool, own);
  return 0;
}

// The class-level pass on the procedure thread: one read of the data through zdesignrow.
int zlevcombpass(ZLevRequest *req) {
  ZDesign *d = req->design;
  // The count serves as the column count when the design is not coded, so an effect without CLASS
  // variables gets 1 here. The others start at 0 and grow with each new key.
  for (int k = 0; k < d->neffects; ++k) d->effects[k].nobserved = d->effects[k].nallclass ? 0 : 1;
  if (!d->nclass) return 0;
  // Nothing to collect when no effect holds a CLASS variable (CLASS variables that are only
  // responses): the read would find no combination, and a row changes no state kept after it.
  bool any = false;
  for (int k = 0; k < d->neffects && !any; ++k) any = d->effects[k].nallclass != 0;
  if (!any) {
    for (int k = 0; k < d->neffects; ++k) d->effects[k].lookup = nullptr;
    return 0;
  }
  // Nodes, trees and row buffers live in a temporary pool and go together at the end; only the
  // finished lookup tables are taken from the request's pool. Roots and spare nodes are tested
  // before anything is stored in them, so their blocks must start as zeros.
  ZPool *tmp = vxPoolCreate(0, 1024, 0x1006);
  const int ne = d->neffects;
  auto **roots = static_cast<ZTreeNode **>(zdesmemget(tmp, 8u * uint64_t(ne ? ne : 1), ZPOOL_TABLE));
  auto **spare = static_cast<ZTreeNode **>(zdesmemget(tmp, 8u * uint64_t(ne ? ne : 1), ZPOOL_TABLE));
  double *resp = nullptr, *w = nullptr, *f = nullptr;
  if (!(d->flagsA & ZDES_NOCHECKS)) {
    resp = req->nresponses ? static_cast<double *>(zdesmemget(tmp, 8u * req->nresponses, ZPOOL_LIST)) : nullptr;
    w = static_cast<double *>(zdesmemget(tmp, 8, ZPOOL_LIST));
    f = static_cast<double *>(zdesmemget(tmp, 8, ZPOOL_LIST));
  }
  const bool partial = (d->flagsB & ZDES_PARTIAL) != 0;
  for (int k = 0; k < ne; ++k) d->effects[k].lookup = nullptr;
  // On worker threads when they can be set up; after a worker failure on this thread, anew.
  bool done = req->threaded && zlevpassmt(req) && zlevpassrun(req, resp, w, f, roots, tmp);
  zlevpassfree(req);
  if (!done) req->restart(req);
  while (!done && req->readnext(req)) {
    const uint32_t status = zdesignrow(req, resp, w, f);
    // Bits 8 and 64 alone do not exclude an observation: status 72 is kept, while 10 leaves bit 2
    // and is skipped. A partial design admits each row here and instead drops, effect by effect,
    // the keys that contain a negative level.
    if (!partial && (status & ~(ZROW_LEVEL | ZROW_NOMEMBER))) continue;
    const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
    for (int e = 0; e < ne; ++e) {
      ZEffect &ef = d->effects[e];
      const int kk = ef.nallclass, outer = kk - ef.nnested;
      if (!kk) continue;
      if (!spare[e]) spare[e] = static_cast<ZTreeNode *>(zdesmemget(tmp, uint64_t(kKeyOff + 4 * kk), ZPOOL_WORKREC));
      int32_t *key = zcombkey(spare[e]);
      bool skip = false;
      // The key puts the nested levels first so that the plain integer comparison sorts by them
      // first. The same order is expected by zcombcmp.
      for (int i = 0; i < ef.nnested; ++i) key[i] = lev[ef.allclass[outer + i]];
      for (int i = 0; i < outer; ++i) key[ef.nnested + i] = lev[ef.allclass[i]];
      for (int i = 0; i < kk && partial; ++i) skip = skip || key[i] < 0;
      if (skip) continue;
      spare[e]->left = spare[e]->right = nullptr;
      spare[e]->balance = 0;
      // Getting back the node passed in means that the key was new: the tree now holds it, so the
      // spare is given up and the next observation takes a fresh one. For a key already present
      // the spare stays outside the tree and is refilled, which is why its links and balance are
      // reset before each insertion.
      if (ztrebld(&roots[e], spare[e], 4 * kk, kKeyOff, &zintcmp) == spare[e]) {
        ++ef.nobserved;
        spare[e] = nullptr;
      }
    }
  }
  ZPool *pool = zlevpool(req);
  for (int e = 0; e < ne; ++e) {
    ZEffect &ef = d->effects[e];
    const int kk = ef.nallclass, outer = kk - ef.nnested;
    if (!kk) continue;
    // The tree becomes a list chained through the left links, and the table is filled in that
    // order.
    vxTreeToList(reinterpret_cast<void **>(&roots[e]));
    const int64_t size = int64_t(ef.nobserved) * kk;
    zlevcountguard(size);
    ef.lookup = size ? static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(size), ZPOOL_LIST)) : nullptr;
    ef.ncomb = ef.nobserved;
    uint32_t *row = ef.lookup;
    for (ZTreeNode *n = roots[e]; n && row; n = n->left, row += kk) {
      const int32_t *key = zcombkey(n);
      // The key is turned back into the effect's own order, crossed levels before nested ones, so
      // that row[i] belongs to allclass[i].
      for (int i = 0; i < outer; ++i) row[i] = uint32_t(key[ef.nnested + i]);
      for (int i = 0; i < ef.nnested; ++i) row[outer + i] = uint32_t(key[i]);
    }
  }
  vxPoolDelete(tmp);
  return 0;
}

namespace {

// The row callbacks: the design row of the observation with only the responses (or only the
// weight) fetched into the caller's place; 1 when none of the bits 1, 2, 4 and 32 is set.
int zlevobsrow(ZLevRequest *req, double *resp, double *weight) {
  // Bits 8, 16 and 64 do not keep an observation out by themselves.
  const uint32_t status = zdesignrow(req, resp, weight, nullptr);
  return (status & (ZROW_WEIGHT | ZROW_X | ZROW_Y | ZROW_EFFECT)) ? 0 : 1;
}

}  // namespace

int zlevobscb(ZLevRequest *req, double *responses) { return zlevobsrow(req, responses, nullptr); }

int zlevobscbw(ZLevRequest *req, double *weight) { return zlevobsrow(req, nullptr, weight); }

int zclassvarwarn(ZLevRequest *req) {
  const ZDesign *d = req->design;
  for (int v = 0; v < d->nclass; ++v) {
    const ZClassVar &cv = d->classvars[v];
    if (cv.nlevels != 1 || !cv.desc) continue;
    // The level text is passed with the format width because it is a blank-padded field of that
    // length.
    vxMessageIssue(172, 398, int(cv.desc->namelen), cv.desc->name, int(cv.fmtwidth), cv.levels[0]);
  }
  return 0;
}

// Each group is released independently, and the pool is deleted after the groups that return
// single blocks to it. Pointers are cleared on release, so a repeated call finds nothing left to
// free in them.
int zlevfree(ZLevRequest *req, uint32_t flags) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  auto release = [&](void *p) {
    if (p) zpoolfree(pool, p);
  };
  auto cb = [](void *&slot) {
    if (slot) vxCallbackRelease(slot);
    slot = nullptr;
  };
  if ((flags & ZLEVFREE_LEVELS) && d) {
    d->ncolumns = 0;
    for (int k = 0; k < d->neffects; ++k) {
      ZEffect &e = d->effects[k];
      // For an effect without design variables the chosen table is the coded or the lookup table
      // itself; releasing it here as well would free the coded table twice.
      if (e.chosen != e.codedtab && e.chosen != e.lookup) release(e.chosen);
      e.lookup = e.chosen = nullptr;
      release(e.codedtab);
      e.codedtab = nullptr;
      release(e.further);
      e.further = nullptr;
    }
    // Zero levels and a zero state are what zlev tests to decide on a new level pass, so the next
    // call reads the levels again.
    for (int v = 0; v < d->nclass; ++v) d->classvars[v].nlevels = 0;
    for (int i = 0; i < d->nnum; ++i) d->numvars[i].state = 0;
    if (!(flags & ZLEVFREE_POOL))
      for (int i = 0; i < d->ndesignvars; ++i) {
        ZDesignVar &dv = d->designvars[i];
        if (dv.type == 4 && !dv.flags[ZDV_FIRST]) continue;
        release(dv.leveltexts);
        release(dv.colbuf);
        dv.leveltexts = nullptr;
        dv.colbuf = nullptr;
      }
    d->counters[0] = d->counters[1] = 0;
  }
  if (flags & ZLEVFREE_BUFFERS) {
    release(req->levelidx);
    release(req->numvalues);
    release(req->fmtvalues);
    release(req->levelscratch);
    release(req->resplevel);
    req->levelidx = nullptr;
    req->numvalues = nullptr;
    req->fmtvalues = nullptr;
    req->levelscratch = nullptr;
    req->resplevel = nullptr;
  }
  if (flags & ZLEVFREE_CALLBACKS) {
    // An emptied slot also matters to zlev, which wraps a routine only where the slot is null.
    cb(req->rowclass);
    cb(req->weightclass);
    for (void *&s : req->sscpsvc) cb(s);
    cb(reinterpret_cast<void *&>(req->restart));
    cb(reinterpret_cast<void *&>(req->readnext));
    cb(reinterpret_cast<void *&>(req->fetch));
    cb(reinterpret_cast<void *&>(req->selector));
    for (void *&s : req->further) cb(s);
  }
  if (flags & ZLEVFREE_SSCP) {
    // The response buffer came from the request's pool and is only forgotten here; its memory goes
    // with that pool.
    req->sscplist = nullptr;
    req->sscpresp = nullptr;
    req->sscpnresp = 0;
  }
  if ((flags & ZLEVFREE_RECORDS) && req->holder) {
    ZReaderHolder *h = req->holder;
    // These buffers belong to the host's main pool, so deleting the reader's pool would not
    // release them.
    ZPool *mp = zmainpool();
    if (h->fmtbuf) zpoolfree(mp, h->fmtbuf);
    if (h->rawbuf) zpoolfree(mp, h->rawbuf);
    if (h->fmtlist) vxDsAuxClose(h->fmtlist);
    if (h->rawlist) vxDsAuxClose(h->rawlist);
    h->fmtbuf = h->rawbuf = nullptr;
    h->fmtlist = h->rawlist = nullptr;
  }
  if ((flags & ZLEVFREE_POOL) && req->holder && req->holder->pool) {
    if (d) d->selection = nullptr;
    vxPoolDelete(req->holder->pool);
    // From here on zlevpool falls back to the main pool for this request.
    req->holder->pool = nullptr;
  }
  if (flags & ZLEVFREE_PASS) zlevpassfree(req);
  return 0;
}

// CLASS variables are reached through the members of the design variables and are searched before
// the numeric factors of the effects. INDEX is a position in classvars for the first kind and in
// numvars for the second, and is left untouched when 0 is returned. Trailing blanks do not count
// in the comparison.
int zvarfindname(ZDesign *d, const char *name, int32_t *index) {
  const uint64_t n = ztrimlen(name, std::strlen(name));
  auto same = [&](const ZVarDesc *v) {
    return v && ztrimlen(v->name, uint64_t(v->namelen)) == n && zfldcmpci(v->name, n, name, n, 0) == 0;
  };
  for (int i = 0; i < d->ndesignvars; ++i) {
    const ZDesignVar &dv = d->designvars[i];
    for (int m = 0; m < dv.nclass; ++m)
      if (same(d->classvars[dv.cls[m]].desc)) {
        *index = dv.cls[m];
        const int32_t vn = d->classvars[dv.cls[m]].desc->varnum;
        return vn < 0 ? -vn : vn;
      }
  }
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    for (int i = 0; i < e.ncont; ++i)
      if (same(d->numvars[e.cont[i]].desc)) {
        *index = e.cont[i];
        const int32_t vn = d->numvars[e.cont[i]].desc->varnum;
        return vn < 0 ? -vn : vn;
      }
  }
  return 0;
}

// Needs the request's buffers and its restart and read-next routines in place, as zlev leaves
// them. The row status is not consulted, so an observation counts whenever all its key levels are
// present, even if another value is unusable.
int zdvarcombcollect(ZLevRequest *req, int count, ZIndexSpec **recs) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  const uint8_t had = d->hasindexed;
  d->hasindexed = 0;   // the tables are not there yet: no indexed values while collecting
  auto **spare = static_cast<ZIndexNode **>(zdesmemget(pool, 8u * uint64_t(count > 0 ? count : 1), ZPOOL_TABLE));
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  req->restart(req);
  while (req->readnext(req)) {
    zdesignrow(req, nullptr, nullptr, nullptr);
    for (int r = 0; r < count; ++r) {
      ZIndexSpec *x = recs[r];
      ZIndexHolder *h = x->primary;
      // A switch variable equal to exactly 0 sends the observation to the alternative holder;
      // other values use the primary one.
      if (x->alternative && x->switchvar >= 0 && req->numvalues[x->switchvar] == 0.0) h = x->alternative;
      if (!h) continue;
      bool skip = false;
      for (int k = 0; k < x->nkeys && !skip; ++k) skip = lev[x->keys[k]] < 0;
      if (skip) continue;
      ZIndexNode *&n = spare[r];
      if (!n) n = static_cast<ZIndexNode *>(zdesmemget(pool, uint64_t(ZINDEXNODE_KEYOFF + 4 * x->nkeys), ZPOOL_TABLE));
      for (int k = 0; k < x->nkeys; ++k) n->key[k] = lev[x->keys[k]];
      auto *found = reinterpret_cast<ZIndexNode *>(ztrebld(&h->root, &n->tree, 4 * x->nkeys, ZINDEXNODE_KEYOFF, &zintcmp));
      // The spare is given up only if the tree took it. The count is raised through the returned
      // node either way, so a first occurrence gives 1 and a repeated key raises the existing
      // node.
      if (found == n) n = nullptr;
      if (found) ++found->count;
    }
  }
  for (int r = 0; r < count; ++r)
    for (ZIndexHolder *h : {recs[r]->primary, recs[r]->alternative}) {
      if (!h || !h->root) continue;
      int32_t row = 0;
      // Rows are numbered from 0 in key order. The walk runs until it returns null, so it needs no
      // early ending call. A holder shared by several records is simply numbered again with the
      // same result.
      for (ZTreeNode *t = ZTREORD(h->root); t; t = ZTREORD(h->root)) reinterpret_cast<ZIndexNode *>(t)->row = row++;
    }
  // Only nodes that entered no tree are released; the others stay in the request's pool with their
  // holders.
  for (int r = 0; r < count; ++r)
    if (spare[r]) zpoolfree(pool, spare[r]);
  zpoolfree(pool, spare);
  d->hasindexed = had;
  return 0;
}
