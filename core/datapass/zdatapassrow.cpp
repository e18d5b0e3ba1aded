// Reading in a row, in the batched data pass (zdatapassmt.cpp), and the tables of the raw CLASS
// values met (ZLevMemo), which the pass observation by observation looks its levels up in too.
//
// Reading in a row (the model request's own read-next and fetch on a reader of the host, no dose
// fetcher that changes values, no second request but one of the ordinal response alone): the
// procedure thread only moves the reader over each batch's observations (vxDsObsSkip) and hands
// their data-set positions to the batch's thread, which has the host place the records
// (vxDsListFillAt, raw CLASS and response values included) and looks their levels (and the
// response's level and second request's status) up in the tables of raw values, which it only
// reads. A batch with a value not met before stops there; the procedure thread takes it back in
// its turn, waits until no batch runs, has the host place the formatted values of the new
// values' observations, finds and keeps their levels (the response's through the second
// request's design row), runs the batch itself and hands the other stopped batches back to the
// threads. The procedure thread then costs next to nothing per observation.
//
//
// The raw values of a CLASS variable met so far are kept with their levels in an open hash
// table (ZLevMemo): a value met before is a look-up; only a value met for the first time is
// formatted and found in the level table (zlevelfind), as the design row finds it.
#include <cstring>

#include "core/datapass/zplainpass.h"
#include "design/levels/zobs.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

uint64_t zlevmemohash(const uint8_t *key, uint32_t len) {
  uint64_t h = len * 0x9E3779B97F4A7C15ull;
  for (uint32_t at = 0; at < len; at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, key + at, len - at < 8 ? len - at : 8);
    h = (h ^ w ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
  }
  return h ^ (h >> 32);
}

bool zlevmemoslots(ZLevMemo &x, uint64_t slots, ZPool *pool) {
  auto *blk =
      static_cast<uint8_t *>(pool->alloc(pool, slots * (uint64_t(x.stride) + 9), ZPOOL_WORKZ));
  if (!blk) return false;
  x.keys = blk;
  x.level = reinterpret_cast<int32_t *>(blk + slots * x.stride);
  x.aux = x.level + slots;
  x.used = blk + slots * (uint64_t(x.stride) + 8);
  x.mask = slots - 1;
  x.count = 0;
  return true;
}

}  // namespace

// An empty table of the raw values of variable VD.
bool zlevmemoinit(ZLevMemo &x, const ZVarDesc *vd, ZPool *pool) {
  x.len = vd->type == 2 ? uint32_t(vd->length) : 8;
  x.stride = (x.len + 7) / 8 * 8;
  if (x.stride == 0) x.stride = 8;
  return zlevmemoslots(x, 64, pool);
}

// The slot of KEY in X: its own when found, else the free slot where it would go.
uint64_t zlevmemoslot(const ZLevMemo &x, const uint8_t *key) {
  if (x.len == 8) {  // a number
    uint64_t k;
    std::memcpy(&k, key, 8);
    const uint64_t h = k * 0x9E3779B97F4A7C15ull;
    uint64_t i = (h ^ (h >> 32)) & x.mask;
    for (;; i = (i + 1) & x.mask) {
      if (!x.used[i]) return i;
      uint64_t at;
      std::memcpy(&at, x.keys + i * 8, 8);
      if (at == k) return i;
    }
  }
  uint64_t i = zlevmemohash(key, x.len) & x.mask;
  while (x.used[i] && std::memcmp(x.keys + i * x.stride, key, x.len) != 0) i = (i + 1) & x.mask;
  return i;
}

void zlevmemoput(ZLevMemo &x, const uint8_t *key, int32_t level, ZPool *pool, int32_t aux) {
  if (4 * (x.count + 1) > 3 * (x.mask + 1)) {
    if (2 * (x.mask + 1) > 2 * ZLEVMEMOMAX) return;
    ZLevMemo g = x;
    if (!zlevmemoslots(g, 2 * (x.mask + 1), pool)) return;
    for (uint64_t i = 0; i <= x.mask; i++)
      if (x.used[i]) {
        const uint64_t j = zlevmemoslot(g, x.keys + i * x.stride);
        std::memcpy(g.keys + j * g.stride, x.keys + i * x.stride, x.len);
        g.level[j] = x.level[i];
        g.aux[j] = x.aux[i];
        g.used[j] = 1;
        g.count++;
      }
    zpoolfree(pool, x.keys);
    x = g;
  }
  const uint64_t i = zlevmemoslot(x, key);
  std::memcpy(x.keys + i * x.stride, key, x.len);
  x.level[i] = level;
  x.aux[i] = aux;
  x.used[i] = 1;
  x.count++;
}

namespace {

// The ordinal response's level LI[0] and the second request's status LI[1] of the observation
// at data-set position POS, whose raw values REC holds (procedure thread, no batch running):
// the second request's design row on its formatted value, as it reads the observation; the
// table keeps them.
void zplainresplevel(const ZPlainJob &J, const uint8_t *rec, int64_t pos, int32_t *li,
                     ZPool *pool) {
  if (vxDsListFillAt(J.respfmt, J.respbuf, 0, pos, 1) != 1) {
    vxInternalErrorLog("the host could not place the observations of the data pass");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  ZLevRequest *r2 = J.r2;
  r2->placed = J.respbuf;
  li[1] = int32_t(zdesignrow(r2, nullptr, nullptr, nullptr));
  r2->placed = nullptr;
  li[0] = int32_t(r2->levelidx[0]);
  zlevmemoput(*J.respmemo, rec + J.respoff, li[0], pool, li[1]);
}

// The levels of a placed batch B's CLASS values from the tables of the raw values met: false at
// the first value not met before, unless RESOLVE (the procedure thread, no thread running):
// then such a value's formatted value is placed and looked up in the level table, as the design
// row finds it, and the table keeps it.
bool zplainrowlevels(const ZPlainJob &J, ZPlainBatch *b, bool resolve, ZPool *pool) {
  const ZPassEnv &E = J.env;
  const int nresp = int(J.req->nresponses);
  ZDesign *d = const_cast<ZDesign *>(J.des);
  for (int32_t r = 0; r < b->nobs; r++) {
    uint8_t *rec = b->rec + int64_t(r) * J.rb;
    auto *li = reinterpret_cast<int32_t *>(rec + 8 * int64_t(J.rd));
    if (J.zerowt) {
      const double zero = 0.0;
      std::memcpy(rec + 8 * int64_t(E.nnum + nresp), &zero, 8);
    }
    li[0] = li[1] = li[2] = 0;
    if (J.resprow) {
      const uint64_t at = zlevmemoslot(*J.respmemo, rec + J.respoff);
      if (J.respmemo->used[at]) {
        li[0] = J.respmemo->level[at];
        li[1] = J.respmemo->aux[at];
      } else {
        if (!resolve) return false;
        zplainresplevel(J, rec, b->hostpos + r, li, pool);
      }
    }
    bool formatted = false;
    for (int i = 0; i < J.p.nclassv; i++) {
      const int v = J.p.classv[i];
      const ZLevMemo &x = J.memo[v];
      const uint8_t *key = rec + J.rawoff[v];
      const uint64_t at = zlevmemoslot(x, key);
      if (x.used[at]) {
        li[3 + E.naggc + v] = x.level[at];
        continue;
      }
      if (!resolve) return false;
      if (!formatted) {
        vxDsListFillAt(J.fmtlist, J.fmtbuf, 0, b->hostpos + r, 1);
        formatted = true;
      }
      li[3 + E.naggc + v] = zlevelfind(nullptr, &d->classvars[v], J.fmtbuf + J.fmtoff[v]);
      zlevmemoput(J.memo[v], key, li[3 + E.naggc + v], pool);
    }
  }
  return true;
}

}  // namespace

// The record of a batch read in a row, which the plan chose (zpassplan): the record's fields
// (numeric values, responses, the frequency as the weight, then the raw CLASS values after the
// integers, which make the record longer, and the ordinal response's raw value when it is read
// by it) and the formatted CLASS values. False when the pool cannot give them.
bool zplainrowlayout(ZPlainJob *J, ZLevRequest *req, ZPool *pool) {
  const ZDesign *d = req->design;
  ZLevRequest *r2 = J->env.ctx->request2;
  const int nc = d->nclass;
  J->rawoff = static_cast<int32_t *>(pool->alloc(pool, 8 * uint64_t(nc + 1), ZPOOL_WORKZ));
  if (!J->rawoff) return false;
  J->fmtoff = J->rawoff + nc + 1;
  int64_t at = 8 * int64_t(J->rd) + 4 * int64_t(J->ri), fat = 0;
  for (int v = 0; v < nc; v++) {
    const ZClassVar &cv = d->classvars[v];
    if (!cv.desc) continue;
    J->rawoff[v] = int32_t(at);
    at += cv.desc->type == 2 ? (int64_t(cv.desc->length) + 7) / 8 * 8 : 8;
  }
  if (J->env.fs->plan.respraw == ZPLAN_YES) {
    // The response's raw value (the second request's CLASS variable) after the others.
    const ZClassVar &cv = r2->design->classvars[0];
    auto *memo = static_cast<ZLevMemo *>(pool->alloc(pool, sizeof(ZLevMemo), ZPOOL_WORKZ));
    J->respbuf = static_cast<char *>(pool->alloc(pool, uint64_t(cv.fmtwidth) + 8, ZPOOL_WORKZ));
    if (!memo || !J->respbuf || !zlevmemoinit(*memo, cv.desc, pool)) return false;
    J->respoff = int32_t(at);
    at += memo->stride;
    J->respmemo = memo;
    J->r2 = r2;
    J->resprow = true;
  }
  for (int i = 0; i < J->p.nclassv; i++) {
    J->fmtoff[J->p.classv[i]] = int32_t(fat);
    fat += d->classvars[J->p.classv[i]].fmtwidth;
  }
  J->fmtbuf = static_cast<char *>(pool->alloc(pool, uint64_t(fat) + 8, ZPOOL_WORKZ));
  if (!J->fmtbuf) return false;
  // Whole 16-byte pieces (the streamed copy's unit): a batch's records start on a cache line,
  // and fewer bytes a record are fewer fresh pages to fault.
  J->rb = int32_t((at + 15) / 16 * 16);
  return true;
}

// The lists of the record's fields and of the formatted CLASS values (made once a group has
// observations enough for a second batch); false when a field is not a variable of the data set.
bool zplainrowlists(ZPlainJob *J, ZLevRequest *req) {
  const ZDesign *d = req->design;
  const ZPassEnv &E = J->env;
  ZDsReader *ds = req->holder->reader;
  const int nc = d->nclass, nresp = int(req->nresponses);
  ZDsVarList *list = nullptr, *fmt = nullptr, *respfmt = nullptr;
  if (vxDsVarListCreate(ds, int64_t(d->nnum + nresp + nc + 3), &list) != 0 || !list ||
      vxDsVarListCreate(ds, int64_t(nc + 1), &fmt) != 0 || !fmt)
    return false;
  // (The second request's fetch is made by its first design row, in the first batch.)
  if (J->resprow &&
      (J->r2->fetch != J->r2->ownfetch || vxDsVarListCreate(ds, 2, &respfmt) != 0 || !respfmt))
    return false;
  bool all = true;
  auto put = [&](ZDsVarList *l, const ZVarDesc *vd, int64_t at, int64_t len, int32_t kind) {
    if (zobslistput(ds, l, vd, at, len, kind) != 0) all = false;
  };
  for (int i = 0; i < d->nnum; i++) put(list, d->numvars[i].desc, 8 * int64_t(i), 8, ZVL_RAW);
  for (int r = 0; r < nresp; r++)
    put(list, req->responses[r].desc, 8 * int64_t(d->nnum + r), 8, ZVL_RAW);
  J->zerowt = !(E.weighted && req->freqslot);
  if (!J->zerowt) put(list, req->freqslot->desc, 8 * int64_t(d->nnum + nresp), 8, ZVL_RAW);
  for (int v = 0; v < nc; v++) {
    const ZClassVar &cv = d->classvars[v];
    if (cv.desc)
      put(list, cv.desc, J->rawoff[v], cv.desc->type == 2 ? int64_t(cv.desc->length) : 8, ZVL_RAW);
  }
  for (int i = 0; i < J->p.nclassv; i++) {
    const ZClassVar &cv = d->classvars[J->p.classv[i]];
    put(fmt, cv.desc, J->fmtoff[J->p.classv[i]], cv.fmtwidth, ZVL_FORMATTED);
  }
  if (J->resprow) {
    const ZClassVar &cv = J->r2->design->classvars[0];
    put(list, cv.desc, J->respoff, cv.desc->type == 2 ? int64_t(cv.desc->length) : 8, ZVL_RAW);
    put(respfmt, cv.desc, 0, cv.fmtwidth, ZVL_FORMATTED);
  }
  if (!all) return false;
  vxDsVarListCommit(list);
  vxDsVarListCommit(fmt);
  if (respfmt) vxDsVarListCommit(respfmt);
  J->respfmt = respfmt;
  J->rowlist = list;
  J->fmtlist = fmt;
  J->fillat = zsvcentry(vxDsListFillAt_V, vxDsListFillAt_S);
  return true;
}

// Reading in a row: the host places the batch's records, then their levels.
bool zplainrowplace(ZPlainBatch *b) {
  const ZPlainJob &J = *b->job;
  if (!b->filled) {
    // The records' pages: the host writes them on this thread.
    zplainrecclaim(J, b->rec, b->nobs);
    if (reinterpret_cast<vxDsListFillAt_t>(J.fillat)(J.rowlist, b->rec, J.rb, b->hostpos,
                                                     b->nobs) != b->nobs) {
      b->failed = 1;
      return false;
    }
    b->filled = 1;
  }
  if (!b->levelsdone) {
    if (!zplainrowlevels(J, b, false, nullptr)) {
      b->unknown = 1;
      return false;
    }
    b->levelsdone = 1;
  }
  return true;
}

// A batch stopped at a CLASS value not met before: with every thread idle, this thread finds the
// batch's levels (and keeps the new values), then runs it; the other batches that stopped so go
// back to the threads.
void ZPlainPass::resolve(ZPlainBatch &b) {
  fs->plan.resolved++;
  for (int32_t i = 0; i < nb; i++) zplainwait(&B[i]);
  zplainrowlevels(*J, &b, true, pool);
  b.levelsdone = 1;
  b.unknown = 0;
  zplainrun(&b);
  for (int32_t i = 0; i < nb; i++) {
    ZPlainBatch &o = B[i];
    if (&o == &b || !o.unknown || o.nobs == 0) continue;
    o.unknown = 0;
    o.done = 0;
    if (running) {
      o.queued = 1;
      zpudlenq(&pud, &o);
    } else {
      zplainrun(&o);
    }
  }
  if (b.failed || b.unknown) {
    vxInternalErrorLog("the host could not place the observations of the data pass");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

// Reading in a row: this thread only moves the reader over each batch's observations; the
// batches are those of the pass observation by observation (ZDPBATCH observations).
void ZPlainPass::readrows() {
  ZDsReader *ds = req->holder->reader;
  const bool counted = req->readnext == req->ownnext && req->owncounts;  // it counts in the reader
  // The data set's observations: those of the group are at most as many.
  int64_t dsobs = 0;
  if (vxDsAttr(ds, 1, &dsobs) != 0) dsobs = 0;
  for (;;) {
    ZPlainBatch &b = B[cur];
    // The ring's batches come back in order: once this one is folded, every observation before
    // its end is in the group's rows, and the host may let its copy of them go.
    const int64_t done = b.rowmode == 1 && b.nobs > 0 ? b.hostpos + b.nobs : 0;
    fold(b);
    if (done > 0) vxDsObsDone(ds, done);
    ready(b);
    int64_t first = 0;
    const int64_t got = vxDsObsSkip(ds, ZDPBATCH, &first);
    if (got <= 0) break;
    if (b.cap < got) {
      int32_t want = b.cap;
      while (want < got) want = nextcap(b, want);
      grow(b, 0, want);
    }
    fs->nread += got;
    if (counted) ds->nread += uint64_t(got);
    b.nobs = int32_t(got);
    b.hostpos = first;
    b.rowmode = 1;
    aheadobs = dsobs > first ? dsobs - first : 0;
    b.filled = b.levelsdone = b.unknown = 0;
    submit(cur, got == ZDPBATCH);
    cur = (cur + 1) % nb;
  }
}
