// Effect comparison and containment (see zeffcmp.h).
//
// The numeric test: with M the crossproducts of a's columns followed by b's, sweeping a's
// columns leaves in b's diagonal the residual sums of squares of b's columns on a's. Every one
// at or below 1.11e-9 means b's columns lie in the span of a's.
#include <cmath>
#include <cstring>

#include "design/zeffcmp.h"
#include "design/zreclist.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"

namespace {

// Serves twice in zeffcontain: scaled by a column's own diagonal as the sweep tolerance, and
// unscaled as the limit for a residual.
constexpr double kEps = ZEPS1E7;

inline int64_t zpk(int i, int j) { return zpackidx(i, j); }

// The callers below read 0 as the same list, a negative result as the first list lying within the
// second, and 999 as not contained, so a test for <= 0 accepts equal and contained lists but
// rejects 999.
int ML(int np, const int32_t *p, int nq, const int32_t *q) { return zreclistcount(p, np, q, nq, 4); }
int SC(int np, const int32_t *p, int nq, const int32_t *q) { return zreclistcmp(p, np, q, nq, 4); }

ZDesignVar *zdv(const ZEffect *e, int i) {
  // dvlink holds the address of the ndesignvars field inside a ZDesign, so subtracting that
  // field's offset gives the design itself. It must not be null; zeffcompare tests it before
  // calling here.
  auto *t = reinterpret_cast<ZDesign *>(reinterpret_cast<uint8_t *>(e->dvlink) - offsetof(ZDesign, ndesignvars));
  return &t->designvars[e->desvars[i]];
}
ZDesignVar *zdvtable(const ZEffect *e) {
  return e->design ? e->design->designvars : nullptr;
}

// Tries both directions, since one sweep only tells whether b lies in the span of a. If that fails
// the roles are swapped, and a 1 from the swapped call becomes -1 to keep the sign relative to a.
int zsweepwith(ZEffect *a, ZEffect *b, ZEffCmpBlock *blk) {
  int r = zeffcontain(a, b, blk);
  if (r == 0 || r == 1) return r;
  r = zeffcontain(b, a, blk);
  return r == 1 ? -1 : r;
}

// Every design variable of HAS that LACKS lacks is of type 2 without numeric members.
bool zlackedcollections(const ZEffect *has, const ZEffect *lacks) {
  for (int i = 0; i < has->ndesvars; ++i) {
    if (ML(1, &has->desvars[i], lacks->ndesvars, lacks->desvars) != 999) continue;
    const ZDesignVar &v = zdvtable(has)[has->desvars[i]];
    if (v.type != 2 || v.nnum != 0) return false;
  }
  return true;
}

}  // namespace

// Returns 0 for equal effects, 1 when a contains b, -1 when b contains a and 999 when neither is
// found. Member lists are compared first; the numeric sweep is left for cases they cannot settle.
int zeffcompare(ZEffect *a, ZEffect *b) {
  if (a == b) return 0;
  const bool da = a->ndesvars > 0, db = b->ndesvars > 0;
  if (!da && !db) {
    if (ML(a->ncont, a->cont, b->ncont, b->cont) != 0) return 999;
    return SC(a->nmembers, a->members, b->nmembers, b->members);
  }
  if (da && db) {
    const int mn = ML(a->ncont, a->cont, b->ncont, b->cont);
    if (mn == 0 && ML(a->ndesvars, a->desvars, b->ndesvars, b->desvars) == 0)
      return SC(a->nmembers, a->members, b->nmembers, b->members);
    // Same numeric members, and a's CLASS members and design variables lie within b's: if b's
    // additional design variables are all plain collections, b contains a without a sweep. The
    // next test is the mirror image.
    if (mn == 0 && ML(a->nmembers, a->members, b->nmembers, b->members) <= 0 &&
        ML(a->ndesvars, a->desvars, b->ndesvars, b->desvars) == -1)
      return zlackedcollections(b, a) ? -1 : zsweepwith(a, b, a->cmp);
    if (mn == 0 && ML(b->nmembers, b->members, a->nmembers, a->members) <= 0 &&
        ML(b->ndesvars, b->desvars, a->ndesvars, a->desvars) == -1)
      return zlackedcollections(a, b) ? 1 : zsweepwith(a, b, a->cmp);
    return zsweepwith(a, b, a->cmp);
  }
  // Exactly one has design variables: X, the other Y.
  ZEffect *x = da ? a : b, *y = da ? b : a;
  // X always is the containing side, so the sign depends on whether X is a or b.
  const int contains = da ? 1 : -1;
  // Keeps the order a, b so that the sign stays right, but takes X's block: zeffblocknew attaches
  // none to an effect without design variables, so Y may have none.
  auto sweepx = [&]() { return zsweepwith(a, b, x->cmp); };
  if (!x->dvlink) return 999;
  const bool yn = y->ncont > 0, yc = y->nmembers > 0, xn = x->ncont > 0, xc = x->nmembers > 0;
  if (x->ndesvars >= 2) {
    int ntype2 = 0, ncls = 0, nnum = 0;
    for (int i = 0; i < x->ndesvars; ++i) {
      const ZDesignVar *v = zdv(x, i);
      ntype2 += v->type == 2;
      ncls += v->nclass;
      nnum += v->nnum;
    }
    if (ncls == 0 && !yn && yc && !xc) return 999;
    if (nnum == 0 && !yn && yc && !xn && xc && ML(y->nmembers, y->members, x->nmembers, x->members) == 0)
      return contains;
    if (nnum == 0 && ntype2 == x->ndesvars && yn && xn && ML(y->ncont, y->cont, x->ncont, x->cont) == 0 &&
        ML(y->nmembers, y->members, x->nmembers, x->members) <= 0)
      return contains;
    return sweepx();
  }
  const ZDesignVar *v = zdv(x, 0);
  if (yn && ML(y->ncont, y->cont, v->nnum, v->num) != 0 && ML(y->ncont, y->cont, x->ncont, x->cont) != 0)
    return 999;
  if (!yn && !yc) {
    // Y has no members at all here, and these kinds of design variable are taken to contain it by
    // type alone; other kinds need the sweep.
    if ((v->type == 2 && v->nclass > 0) || (v->type == 1 && v->nclass == 1) || v->type == 5 ||
        (v->type == 3 && v->spline && v->spline->basis == 1))
      return contains;
    return sweepx();
  }
  if (!yn && yc) {
    if (v->nclass == 0 && !xc) return 999;
    if (xc && !xn && v->nclass > 0 && v->nnum == 0 && ML(y->nmembers, y->members, x->nmembers, x->members) == 0)
      return contains;
  } else if (yn) {
    if (!yc && v->nnum == 0 && !xn) return 999;
  }
  if (yn && xn && !yc && v->type == 2 && v->nnum == 0 && v->nclass > 0 && ML(y->ncont, y->cont, x->ncont, x->cont) == 0)
    return contains;
  return sweepx();
}

// Returns 0 or 1 when b's columns lie in the span of a's (1 if the column counts differ), else
// 999, also when there are no crossproducts to work on. It sweeps a private copy, so the block can
// serve further comparisons.
int zeffcontain(ZEffect *a, ZEffect *b, ZEffCmpBlock *blk) {
  if (!blk || !blk->xpx) return 999;
  if (a->ncols + b->ncols <= 0) return a->ncols != b->ncols ? 1 : 0;
  const int na = a->ncols, nb = b->ncols, m = na + nb;
  ZPool *mp = zmainpool();
  auto *M = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(m) * uint64_t(m + 1) / 2 + 8, ZPOOL_LIST));
  auto *status = static_cast<char *>(zdesmemget(mp, uint64_t(m) + 1, ZPOOL_LIST));
  auto *work = static_cast<double *>(zdesmemget(mp, 16u * uint64_t(m) + 8, ZPOOL_LIST));
  // Maps a position in the joint matrix to a column of the full crossproducts: with na = 2, a
  // starting at 5 and b at 9, positions 0, 1, 2 give 5, 6, 9.
  auto col = [&](int i) { return int64_t(i < na ? a->firstcol + uint32_t(i) : b->firstcol + uint32_t(i - na)); };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j <= i; ++j) M[zpk(i, j)] = blk->xpx[zpk(col(i), col(j))];
    // The original diagonal is saved because sweeping changes it and the tolerance below is
    // relative to it. The second half of work is scratch space for the sweep.
    work[i] = M[zpk(i, i)];
  }
  std::memset(status, '0', size_t(m));
  status[m] = 0;
  int result = na != nb ? 1 : 0;
  // All of a's columns are swept before the first diagonal of b is read; only then are those
  // diagonals residuals on the whole of a.
  for (int k = 0; k < m; ++k) {
    if (k < na) {
      const double d = std::fabs(work[k]);
      vxMatrixSweep(M, k, m, status, work + m, d > kEps ? kEps * d : kEps);
    } else if (std::fabs(M[zpk(k, k)]) > kEps) {
      result = 999;
      break;
    }
  }
  zpoolfree(mp, M);
  zpoolfree(mp, status);
  zpoolfree(mp, work);
  return result;
}

namespace {

// A comparison block of POOL without crossproducts: the containment matrix, every entry -99.
ZEffCmpBlock *zeffblockmake(ZDesign *d, ZPool *pool) {
  auto *blk = static_cast<ZEffCmpBlock *>(zdesmemtry(pool, sizeof(ZEffCmpBlock), ZPOOL_TABLE));
  if (!blk) return nullptr;
  blk->pool = pool;
  blk->contain = static_cast<int32_t **>(zdesmemtry(pool, 8u * uint64_t(d->neffects) + 8, ZPOOL_TABLE));
  if (!blk->contain) return nullptr;
  for (int i = 0; i < d->neffects; ++i) {
    blk->contain[i] = static_cast<int32_t *>(zdesmemtry(pool, 4u * uint64_t(d->neffects), ZPOOL_LIST));
    if (!blk->contain[i]) return nullptr;
    for (int j = 0; j < d->neffects; ++j) blk->contain[i][j] = -99;
  }
  return blk;
}

ZEffCmpBlock *zfirstblock(ZDesign *d) {
  for (int k = 0; k < d->neffects; ++k)
    if (d->effects[k].cmp) return d->effects[k].cmp;
  return nullptr;
}

}  // namespace

// Makes one block, at the first effect that has design variables but no block, and shares it among
// all such effects. Returns 1 on failure, or when n is 0 and a block is needed.
int zeffblocknew(ZDesign *d, const double *packed, int n, int build, ZPool *pool) {
  if (!pool) pool = zmainpool();
  ZEffCmpBlock *blk = nullptr;
  // Size of the packed triangle: n = 4 gives 10 doubles. They are copied, so the block does not
  // depend on the caller's array afterwards.
  const int64_t size = int64_t(n) * (n + 1) / 2;
  for (int k = 0; k < d->neffects; ++k) {
    ZEffect &e = d->effects[k];
    if (e.ndesvars == 0 || e.cmp) continue;
    if (!blk) {
      if (size == 0) return 1;
      blk = zeffblockmake(d, pool);
      if (!blk) return 1;
      blk->xpx = static_cast<double *>(zdesmemtry(pool, 8u * uint64_t(size), ZPOOL_LIST));
      if (!blk->xpx) return 1;
      std::memcpy(blk->xpx, packed, 8u * size_t(size));
      if (build && zdesvarcodes(pool, d) != 0) return 1;
    }
    // Reached only once the block is complete, so a failed build leaves no effect pointing at it.
    e.cmp = blk;
  }
  return 0;
}

// Unlike zeffblocknew, this also covers effects without design variables, reusing the first block
// found before making one.
int zeffcacheset(ZDesign *d, ZPool *pool) {
  if (!pool) pool = zmainpool();
  ZEffCmpBlock *blk = zfirstblock(d);
  if (!blk && d->neffects > 0 && !(blk = zeffblockmake(d, pool))) return 1;
  for (int k = 0; k < d->neffects; ++k)
    if (!d->effects[k].cmp) d->effects[k].cmp = blk;
  return 0;
}

void zdesvarfree(ZPool *pool, ZDesign *d) {
  if (!pool) {
    ZEffCmpBlock *blk = zfirstblock(d);
    if (!blk) return;
    pool = blk->pool;
  }
  for (int i = 0; i < d->ndesignvars; ++i)
    for (void *&c : d->designvars[i].codes)
      if (c) {
        zpoolfree(pool, c);
        // Clearing through the reference resets the stored pointer, so a repeated call does not
        // release it twice.
        c = nullptr;
      }
}

int zeffblockfree(ZDesign *d) {
  ZEffCmpBlock *blk = zfirstblock(d);
  if (blk) {
    // The pool is read first because it is stored in the block, which is released last. The rows
    // of contain are released by neffects, which must still be the count they were made with.
    ZPool *pool = blk->pool;
    zdesvarfree(pool, d);
    for (int i = 0; i < d->neffects; ++i) zpoolfree(pool, blk->contain[i]);
    zpoolfree(pool, blk->contain);
    if (blk->xpx) zpoolfree(pool, blk->xpx);
    zpoolfree(pool, blk);
  }
  // Several effects can share the released block, so every pointer is cleared.
  for (int k = 0; k < d->neffects; ++k) d->effects[k].cmp = nullptr;
  return d->neffects;
}

// The coding arrays belong to the constructed design variables; the statement grammars of this
// module make none, so there is nothing to build.
int zdesvarcodes(ZPool *, ZDesign *) { return 0; }
