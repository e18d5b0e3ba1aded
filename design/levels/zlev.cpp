// Levelization driver (see zlev.h).
//
// zlev completes a design built from the statements so that it can code observations: the level
// pass finds the levels of the CLASS variables and the range of the numeric variables, the
// reference levels are settled, the class-level pass finds each effect's observed combinations,
// then the columns are laid out, named and made unique, and the request receives its buffers,
// row callbacks and crossproduct state. Column and combination counts are computed in 64 bits:
// a design whose columns do not fit the 32-bit column index ends the step (172/405, 1012), as
// the crossproduct size guard does.
#include <cmath>
#include <cstring>

#include "design/levels/zlev.h"
#include "design/levels/zlevmt.h"
#include "design/zcolnames.h"
#include "design/zsscp.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

ZPool *zlevpool(const ZLevRequest *req) {
  return req->holder && req->holder->pool ? req->holder->pool : zmainpool();
}

void zlevcountguard(int64_t n) {
  if (n > 2147483647 || n < 0) {
    vxMessageIssue(172, 405);
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

namespace {

void zlevwrapcb(void *fn, void **slot) {
  if (!*slot) vxCallbackWrap(fn, slot, ztaskmemctx(), zmodhandle);
}

void zlevreleasecb(void **slot) {
  if (*slot) vxCallbackRelease(*slot);
  *slot = nullptr;
}

// Looks a value slot's or record's variable up by name anew.
void zlevvarnum(ZDsReader *ds, ZVarDesc *d) {
  if (!d || d->varnum < 0) return;
  int32_t vn = 0;
  vxDsVarFind(ds, d->name, d->namelen, &vn, 0);
  d->varnum = vn;
}

// Step 9.4: a reference level given as text must match one of the levels found.
bool zlevreftext(ZLevContext *ctx, ZClassVar &cv, int v) {
  const char *ref = cv.reftext ? cv.reftext : "";
  const int w = cv.fmtwidth;
  const int64_t L = int64_t(std::strlen(ref));
  const int64_t rlen = L > w ? L : w;
  ZPool *pool = ctx->pool;
  auto *rbuf = static_cast<char *>(zdesmemget(pool, uint64_t(rlen), ZPOOL_LIST));
  auto *lbuf = static_cast<char *>(zdesmemget(pool, uint64_t(w > 0 ? w : 1), ZPOOL_LIST));
  std::memset(rbuf, ' ', size_t(rlen));
  std::memcpy(rbuf, ref, size_t(L));
  if (!cv.keepblanks) zfldalign(rbuf, uint32_t(rlen), 'l', nullptr, nullptr);
  const uint64_t rt = ztrimlen(rbuf, uint64_t(rlen));
  bool found = false;
  auto *root = static_cast<ZTreeNode *>(ctx->roots[v]);
  for (ZTreeNode *n = ZTREORD(root); n; n = ZTREORD(root)) {
    std::memset(lbuf, ' ', size_t(w));
    std::memcpy(lbuf, reinterpret_cast<ZLevelNode *>(n)->key, size_t(w));
    if (!cv.keepblanks) zfldalign(lbuf, uint32_t(w), 'l', nullptr, nullptr);
    const uint64_t lt = ztrimlen(lbuf, uint64_t(w));
    if (lt == rt && std::memcmp(lbuf, rbuf, size_t(lt)) == 0) {
      found = true;
      break;
    }
  }
  ztreordend(root);
  if (found) {
    // The level ordering matches the text as it stands: keep it in its compared form.
    ZPool *rp = zlevpool(ctx->reader);
    auto *t = static_cast<char *>(zdesmemget(rp, rt + 1, ZPOOL_LIST));
    std::memcpy(t, rbuf, rt);
    t[rt] = 0;
    cv.reftext = t;
  }
  zpoolfree(pool, rbuf);
  zpoolfree(pool, lbuf);
  return found;
}

void zlevctxend(ZLevContext *ctx) {
  for (void *&r : ctx->routines) zlevreleasecb(&r);
  vxPoolDelete(ctx->pool);
}

// Step 9: levels of the CLASS variables and ranges of the numeric variables. 0, or 2 when a
// reference text matches no level.
int zlevlevels(ZLevRequest *req) {
  ZDesign *d = req->design;
  ZDsReader *ds = req->holder ? req->holder->reader : nullptr;
  ZPool *pool = zlevpool(req);
  ZLevContext *ctx = zlevctxnew(req, d, false);
  if (!ctx) return 1;
  zlevwrapcb(reinterpret_cast<void *>(&zlevrestartcb), &ctx->routines[ZLEVR_RESTART]);
  zlevwrapcb(reinterpret_cast<void *>(&zlevnextcb), &ctx->routines[ZLEVR_NEXT]);
  zlevwrapcb(reinterpret_cast<void *>(&zlevfieldcb), &ctx->routines[ZLEVR_FETCH]);
  if (req->selector) zlevwrapcb(reinterpret_cast<void *>(&zlevselectcb), &ctx->routines[ZLEVR_SELECT]);
  ctx->reader = req;
  ctx->fmtfetch = 1;
  const int32_t t = req->testthread ? req->testthread("zlev", 4) : -1;
  if (t == 0) req->threaded = 0;
  else if (t > 0) req->threaded = 1;
  ctx->forcethreads = t > 0;
  if (!req->threaded || zlevmt(req, ctx) == 0)
    for (int i = 0; i < d->nclass; ++i) {
      int32_t vn = d->classvars[i].desc ? d->classvars[i].desc->varnum : 0;
      if (vn > 0) vxVarAccessSet(ds, 70, &vn, 1);
    }
  ctx->nread = 0;
  zlevpass(ds, ctx, d);
  if (req->mt) req->mt->prevread = ctx->nread;
  // A pass state of the threaded collection left without threads (its workers failed) clears
  // the threaded flag: the rest of the step works on one thread.
  if (req->mt && req->mt->nthreads == 0) req->threaded = 0;
  for (int v = 0; v < d->nclass; ++v) {
    ZClassVar &cv = d->classvars[v];
    if (cv.savedref == 0) cv.savedref = cv.reflevel;
    else cv.reflevel = cv.savedref;
    if (cv.reflevel == -3 && ctx->nfound[v] > 0 && !zlevreftext(ctx, cv, v)) {
      const ZVarDesc *vd = cv.desc;
      vxMessageIssue(172, 394, int(vd ? vd->namelen : 0), vd ? vd->name : "");
      if (d->rc < 112) d->rc = 112;
      zlevctxend(ctx);
      return 2;
    }
  }
  for (int v = 0; v < d->nclass; ++v) {
    char **levels = nullptr;
    if (ctx->nfound[v] > 0) d->classvars[v].nlevels = zlevtable(pool, ctx, d, v, &levels);
  }
  for (int i = 0; i < d->nnum; ++i) {
    ZContVar &nv = d->numvars[i];
    double range[2] = {0, 0};
    nv.state = znumrange(pool, ctx, d, i, range);
    if (nv.state) {
      nv.mean = range[0];
      nv.scale = range[1];
    } else {
      uint64_t b = ZMISSING_BITS;
      std::memcpy(&nv.mean, &b, 8);
      nv.scale = 0;
    }
  }
  zlevctxend(ctx);
  return 0;
}

// Step 12: the request's buffers.
void zlevbuffers(ZLevRequest *req) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  auto get = [&](uint64_t n) { return n ? zdesmemget(pool, n, ZPOOL_LIST) : nullptr; };
  const int nc = d->nclass, nn = d->nnum;
  req->numvalues = static_cast<double *>(get(8u * uint64_t(nn)));
  req->levelidx = static_cast<uint32_t *>(get(4u * uint64_t(nc)));
  req->fmtvalues = static_cast<char **>(get(8u * uint64_t(nc)));
  req->resplevel = static_cast<uint32_t **>(get(8u * uint64_t(req->nresponses)));
  for (uint32_t r = 0; r < req->nresponses; ++r) req->resplevel[r] = nullptr;
  zresplevelmap(req);
  int32_t most = 0;
  for (int v = 0; v < nc; ++v) {
    const ZClassVar &cv = d->classvars[v];
    req->fmtvalues[v] = static_cast<char *>(get(uint64_t(cv.fmtwidth > 0 ? cv.fmtwidth : 0)));
    if (cv.nlevels > most) most = cv.nlevels;
  }
  req->maxlevels = most;
  req->levelscratch = static_cast<double *>(get(8u * uint64_t(most)));
}

// Step 14: widths of the level labels and raw values.
void zlevwidths(ZDesign *d) {
  for (int v = 0; v < d->nclass; ++v) {
    ZClassVar &cv = d->classvars[v];
    cv.labelwidth = cv.rawwidth = 0;
    const double lg = std::log10(cv.nlevels + 0.5);
    switch (cv.param) {
    case 1: case 3: case 4: case 8: cv.labelwidth = int32_t(lg + 5.0); break;
    case 5: case 10: cv.labelwidth = int32_t(lg + 6.0); break;
    default:
      if (!cv.desc || cv.desc->type != 2) break;
      for (int l = 0; l < cv.nlevels; ++l) {
        int32_t t = int32_t(ztrimlen(cv.levels[l], uint64_t(cv.fmtwidth)));
        if (t > cv.labelwidth) cv.labelwidth = t;
        const auto *raw = static_cast<const ZLevRaw *>(cv.rawvalues);
        if (raw && int32_t(raw[l].len) > cv.rawwidth) cv.rawwidth = int32_t(raw[l].len);
      }
    }
  }
}

// Step 16: the column layout, with the counts checked against the 32-bit range.
void zlevcolumns(ZDesign *d) {
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  int64_t total = 0;
  for (int k = 0; k < d->neffects; ++k) {
    ZEffect &e = d->effects[k];
    e.firstcol = uint32_t(total);
    int64_t comb;
    if (!coded) {
      comb = e.nobserved;
    } else {
      comb = 1;
      for (int i = 0; i < e.ncrossed; ++i) {
        const int l = d->classvars[e.crossed[i]].nlevels;
        comb *= (k == 0 && i == 0 && (d->flagsA & ZDES_NOINT)) ? l : l - 1;
        zlevcountguard(comb);
      }
      for (int i = 0; i < e.nnested; ++i) {
        comb *= d->classvars[e.nested[i]].nlevels;
        zlevcountguard(comb);
      }
    }
    int64_t cols = comb;
    for (int i = 0; i < e.ndesvars; ++i) {
      cols *= d->designvars[e.desvars[i]].nlevels;
      zlevcountguard(cols);
    }
    e.ncomb = e.ncombdv = e.basiccols = e.fullcols = int32_t(comb);
    e.ncols = int32_t(cols);
    total += cols;
    zlevcountguard(total);
  }
  d->ncolumns = int32_t(total);
}

// Step 19: the column-level table of every effect.
void zlevchosen(ZLevRequest *req) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  if (coded) {
    auto *scratch = static_cast<uint32_t *>(zdesmemget(pool, 12u * uint64_t(d->nclass), ZPOOL_TABLE));
    for (int k = 0; k < d->neffects; ++k)
      if (d->effects[k].nallclass) zlevcombtable(d, pool, &d->effects[k], scratch);
    zpoolfree(pool, scratch);
  }
  int most = 0;
  for (int k = 0; k < d->neffects; ++k)
    if (d->effects[k].ndesvars > most) most = d->effects[k].ndesvars;
  int64_t *stride = most ? static_cast<int64_t *>(zdesmemget(pool, 8u * uint64_t(most), ZPOOL_TABLE)) : nullptr;
  for (int k = 0; k < d->neffects; ++k) {
    ZEffect &e = d->effects[k];
    if (coded && e.nallclass && !e.codedtab) zlevcombtable(d, pool, &e, nullptr);
    const uint32_t *classtab = coded ? e.codedtab : e.lookup;
    if (!e.ndesvars) {
      e.chosen = const_cast<uint32_t *>(classtab);
      e.chosenwidth = e.nallclass;
      continue;
    }
    const int dv = e.ndesvars, k0 = e.nallclass;
    e.chosenwidth = k0 + dv;
    const int64_t size = int64_t(e.ncols) * e.chosenwidth;
    zlevcountguard(size);
    e.chosen = size ? static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(size), ZPOOL_LIST)) : nullptr;
    stride[dv - 1] = e.ncomb;
    for (int i = dv - 2; i >= 0; --i) stride[i] = stride[i + 1] * d->designvars[e.desvars[i + 1]].nlevels;
    for (int64_t c = 0; c < e.ncols; ++c) {
      uint32_t *row = e.chosen + c * e.chosenwidth;
      for (int i = 0; i < dv; ++i) {
        const int n = d->designvars[e.desvars[i]].nlevels;
        row[i] = uint32_t(n ? (c / stride[i]) % n : 0);
      }
      if (classtab && e.ncomb && k0)
        std::memcpy(row + dv, classtab + (c % e.ncomb) * k0, 4u * size_t(k0));
    }
  }
  if (stride) zpoolfree(pool, stride);
}

}  // namespace

int zlev(ZLevRequest *req) {
  ZDesign *d = req->design;
  d->indexedbuilt = 0;
  // Union variables: members must agree on whether missing values form a level.
  for (int i = 0; i < d->ndesignvars; ++i) {
    const ZDesignVar &dv = d->designvars[i];
    if (dv.type != 1 || dv.nclass < 1) continue;
    int set = 0;
    for (int m = 0; m < dv.nclass; ++m) set += d->classvars[dv.cls[m]].missinglevel != 0;
    if (set && set != dv.nclass) {
      vxMessageIssue(174, 85, int(dv.namelen), dv.name);
      vxStepEnd(ZRC_STMT, 0);
    }
  }
  for (int v = 0; v < d->nclass; ++v)
    if (d->classvars[v].missingignored && d->classvars[v].missinglevel) d->classvars[v].missingignored = 0;
  for (ZMomentSums *m : d->moments)
    if (m)
      for (int i = 0; i < d->nnum; ++i) m->sums[i] = m->sumsq[i] = 0;
  if (req->freqslot && !d->freqslot) d->freqslot = req->freqslot;
  if (req->weights && req->nweights == 0) req->nweights = 1;
  if (!req->weights) req->nweights = 0;
  const bool viareq = (d->flagsA & ZDES_REQREADER) != 0;
  zlevwrapcb(viareq ? reinterpret_cast<void *>(&zobsrewind) : reinterpret_cast<void *>(&zbyrewind),
             reinterpret_cast<void **>(&req->restart));
  if (!req->readnext) {
    zlevwrapcb(viareq ? reinterpret_cast<void *>(&zobsnextreq)
                      : reinterpret_cast<void *>(&zobsnext),
               reinterpret_cast<void **>(&req->readnext));
    req->ownnext = req->readnext;
    req->owncounts = !viareq;
  }
  if (!req->fetch) {
    zlevwrapcb(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch));
    req->ownfetch = req->fetch;
  }
  if (ZDsReader *ds = req->holder ? req->holder->reader : nullptr) {
    for (uint32_t r = 0; r < req->nresponses; ++r) zlevvarnum(ds, req->responses[r].desc);
    for (uint32_t w = 0; w < req->nweights; ++w) zlevvarnum(ds, req->weights[w].desc);
    if (req->freqslot) zlevvarnum(ds, req->freqslot->desc);
    if (req->resp1slot) zlevvarnum(ds, req->resp1slot->desc);
    if (req->xslot) zlevvarnum(ds, req->xslot->desc);
  }
  if ((d->nclass && d->classvars[0].nlevels == 0) || (d->nnum && d->numvars[0].state == 0)) {
    // Raw values kept by an earlier levelization of the request belong to other levels.
    zlevpassfree(req);
    const int rc = zlevlevels(req);
    if (rc) {
      zlevpassfree(req);
      return rc;
    }
  }
  for (int k = 0; k < d->neffects; ++k)
    if (d->effects[k].nallclass) d->effects[k].strides = nullptr;
  if (!(d->flagsB & ZDES_PARTIAL)) {
    bool empty = false;
    if (!req->selector)
      for (int v = 0; v < d->nclass; ++v) empty = empty || d->classvars[v].nlevels == 0;
    for (int i = 0; i < d->nnum; ++i) empty = empty || zlevmissing(d->numvars[i].mean);
    if (empty) {
      zlevpassfree(req);
      return 1;
    }
  }
  zlevbuffers(req);
  if (!(d->flagsA & ZDES_CODED)) zlevcombpass(req);
  zlevpassfree(req);
  zlevwidths(d);
  if (zdesignfinish(req)) return 6;
  zlevcolumns(d);
  if (!(d->flagsA & ZDES_NONAMES)) {
    for (int i = 0; i < d->ndesignvars; ++i) zefflabels(req, &d->designvars[i]);
    zlevchosen(req);
    zdesigncolnames(req, 0, nullptr);
    if ((d->nclass || d->ndesignvars || req->nreserved > 0) && !d->namesfinal) zcolnamesunique(req);
  }
  zlevwrapcb(reinterpret_cast<void *>(&zlevobscb), &req->rowclass);
  zlevwrapcb(reinterpret_cast<void *>(&zlevobscbw), &req->weightclass);
  req->sscpnresp = req->nresponses;
  req->sscpresp = req->nresponses
                      ? static_cast<double *>(zdesmemget(zlevpool(req), 8u * req->nresponses, ZPOOL_LIST))
                      : nullptr;
  req->sscplist = nullptr;
  zsscpcbset(&req->sscplist);
  return 0;
}

// Restart of the level pass: the context's fetch mode goes to the request first.
int zlevrestartcb(ZLevContext *ctx, ZDesign *) {
  ZLevRequest *req = ctx->reader;
  req->fetchmode = ctx->fmtfetch;
  return req->restart(req);
}

int zlevnextcb(ZLevContext *ctx, ZDesign *) {
  ZLevRequest *req = ctx->reader;
  return req->readnext(req);
}

// Fields of one observation for the level pass: numeric values, formatted CLASS values (full
// record only), numeric and character raw CLASS values; then the frequency when the design has
// a frequency slot.
int zlevfieldcb(ZLevContext *ctx, ZDesign *d) {
  ZLevRequest *req = ctx->reader;
  int rc = req->fetchmode ? req->fetch(req, "zcub", ctx->values, ctx->fmtvalues, ctx->numraw, ctx->charraw)
                          : req->fetch(req, "zub", ctx->values, ctx->numraw, ctx->charraw);
  if (!d->freqslot) return rc;
  if (!rc) return 0;
  return req->fetch(req, "f", &d->curfreq) ? 1 : 0;
}
