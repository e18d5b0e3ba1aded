// Threaded level collection (see zlevmt.h): set-up, workers, the reading thread's branch of the
// level pass with the merge of the workers' trees, the shutdown, the numbering of the kept raw
// values, and the thread handling that the class-level pass shares.
//
// Levels found on several threads must equal those of one thread, bit for bit: each worker keys
// its level tree exactly as the level pass does (the formatted value, blank-padded to the
// variable's formatted width), counts every observation's frequency, and keeps for each level
// the observation number of its first occurrence and the raw value the one-thread pass keeps
// (the smallest value, or the last missing value met when missing values fall in the level).
// The merge combines them by the same rules, so ordering by first occurrence or by frequency
// gives the same levels in the same order.
#include "design/levels/zlevmt.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "design/levels/zfmtpool.h"
#include "design/levels/zlev.h"
#include "design/levels/zobs.h"
#include "host/zfield.h"
#include "host/zkernel.h"
#include "host/zmem.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/ztreeext.h"
#include "numeric/zconst.h"

namespace {

constexpr uint32_t kStNoThread = 0x803fc009u;  // a worker's wait or formatting failed
constexpr uint32_t kStNoMemory = 0x803fc002u;  // a worker's node memory ran out
constexpr uint64_t kChunk = 64 * 1024;          // bytes of node memory taken at once
constexpr int64_t kSpanBlocks = 8;              // blocks a span of observations read in a row holds at most

using NpAllocFn = void *(*)(void *pool, uint64_t size, uint32_t flags);
using ObjFn = void (*)(void *obj);
using EvSetFn = void (*)(void *ev, uint32_t status);
using EvTestFn = int (*)(void *ev, uint32_t *status);
using HandlerSetFn = void *(*)(void *thread, void (*fn)(void *, int64_t), void *arg, int64_t);
using HandlerDelFn = void (*)(void *thread, void *registration);
using ThreadAlertFn = void (*)(void *thread, int64_t, int64_t);

void *npget(void *pool, uint64_t size, bool zero) {
  return zobjslot<NpAllocFn>(pool, ZNPOOL_ALLOC)(pool, size ? size : 8, zero ? 0x80000000u : 0);
}
void objfree(void *obj) {
  if (obj) zobjslot<ObjFn>(obj, ZOBJ_DESTROY)(obj);
}
void evset(void *ev, uint32_t status) { zobjslot<EvSetFn>(ev, ZEVENT_SET)(ev, status); }
void evreset(void *ev) { zobjslot<ObjFn>(ev, ZEVENT_RESET)(ev); }
bool evtest(void *ev, uint32_t *status = nullptr) {
  uint32_t s = 0;
  const bool set = zobjslot<EvTestFn>(ev, ZEVENT_TEST)(ev, &s) != 0;
  if (status) *status = s;
  return set;
}
// Waits for one event through the current thread object.
bool evwait(void *ev) {
  int64_t index = -1;
  void *objs[1] = {ev};
  return zthrcall(nullptr, 1, objs, &index, 0, -1) == 0 && index == 0;
}

inline uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

bool ischarvar(const ZClassVar &cv) { return cv.desc && cv.desc->type == 2; }

// The numeric raw-value rule of the level pass: a missing value replaces the kept one when the
// kept one is not missing or was met earlier (LASTMISS: observation number of the missing value
// kept); otherwise the smaller value is kept.
void numrawkeep(ZLevelNode *n, double x, uint64_t obs) {
  uint64_t last;
  std::memcpy(&last, &n->rawlen, 8);
  if (zlevmissing(x)) {
    if (!zlevmissing(n->raw.num) || obs > last) {
      n->raw.num = x;
      std::memcpy(&n->rawlen, &obs, 8);
    }
  } else if (!zlevmissing(n->raw.num) && n->raw.num > x) {
    n->raw.num = x;
  }
}

void *nodeget(ZLevThreadBlock *tb, uint64_t size) { return zlevnodeget(tb, tb->nodepool, size); }

uint64_t zlevrawmaphash(uint64_t key) {
  const uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

ZLevRawNode *zlevrawmapfind(const ZLevRawMap &m, uint64_t key) {
  if (!m.mask) return nullptr;
  for (uint64_t i = zlevrawmaphash(key) & m.mask; m.node[i]; i = (i + 1) & m.mask)
    if (m.key[i] == key) return m.node[i];
  return nullptr;
}

void zlevrawmapput(ZLevRawMap &m, uint64_t key, ZLevRawNode *rn) {
  uint64_t i = zlevrawmaphash(key) & m.mask;
  while (m.node[i]) i = (i + 1) & m.mask;
  m.key[i] = key;
  m.node[i] = rn;
  ++m.count;
}

// Adds a node to the worker's map, doubling its slots when three quarters full (the old slots
// stay in the pool); nothing when the pool is spent (the tree finds the node).
void zlevrawmapadd(ZLevThreadBlock *tb, ZLevRawMap &m, uint64_t key, ZLevRawNode *rn) {
  if (!m.mask || 4 * (m.count + 1) > 3 * (m.mask + 1)) {
    const uint64_t slots = m.mask ? 2 * (m.mask + 1) : 64;
    ZLevRawMap g{slots - 1, 0, static_cast<uint64_t *>(npget(tb->nodepool, 8u * slots, false)),
                 static_cast<ZLevRawNode **>(npget(tb->nodepool, 8u * slots, true))};
    if (!g.key || !g.node) return;
    for (uint64_t i = 0; m.mask && i <= m.mask; ++i)
      if (m.node[i]) zlevrawmapput(g, m.key[i], m.node[i]);
    m = g;
  }
  zlevrawmapput(m, key, rn);
}

// Whether one of the N numeric values at X is missing (a straight run over all of them: the
// values of most records are all present).
bool zlevmtnummissing(const uint8_t *x, int n) {
  uint32_t out = 0;
  for (int i = 0; i < n; ++i) {
    double v;
    std::memcpy(&v, x + 8u * unsigned(i), 8);
    out |= !(std::fabs(v) <= DBL_MAX);   // missing: every exponent bit set
  }
  return out != 0;
}

// Completeness of a record read in a row, by the rule of the level pass (zlevobscomplete):
// every CLASS value present unless missing values form a level or are ignored, and every
// numeric design value present (NUMMISSING: one is missing).
bool zlevmtcomplete(const ZLevMtState *st, const ZDesign *d, const uint8_t *rec, bool nummissing) {
  for (uint32_t v = 0; v < st->nclass; ++v) {
    const ZClassVar &cv = d->classvars[v];
    if (cv.missinglevel || cv.missingignored) continue;
    const uint8_t *raw = rec + st->recoffsets[v];
    double x;
    if (st->ischar[v] ? ztrimlen(raw, st->rawlens[v]) == 0 : (std::memcpy(&x, raw, 8), zlevmissing(x))) return false;
  }
  return !nummissing;
}

// The worker's numeric ranges with the record's values X of observation OBS (the first
// observation of a value that equals the smallest or largest is kept, as on one thread); missing
// values (NUMMISSING: there are some) are passed over.
void zlevmtranges(ZLevThreadBlock *tb, const ZDesign *d, const uint8_t *x, uint64_t obs, bool nummissing) {
  double *minv = tb->minv, *maxv = tb->maxv;
  for (int i = 0; i < d->nnum; ++i) {
    double v;
    std::memcpy(&v, x + 8u * unsigned(i), 8);
    if (nummissing && zlevmissing(v)) continue;
    if (v < minv[i]) minv[i] = v, tb->minobs[i] = obs;
    if (v > maxv[i]) maxv[i] = v, tb->maxobs[i] = obs;
  }
}

}  // namespace

void *zlevnodeget(ZLevThreadBlock *tb, void *pool, uint64_t size) {
  size = round8(size);
  if (tb->chunkleft < size) {
    const uint64_t n = size > kChunk ? size : kChunk;
    tb->chunk = static_cast<uint8_t *>(npget(pool, n, false));
    if (!tb->chunk) {
      tb->chunkleft = 0;
      return nullptr;
    }
    tb->chunkleft = n;
  }
  void *p = tb->chunk;
  tb->chunk += size;
  tb->chunkleft -= size;
  return p;
}

namespace {

// Records [0, COUNT) of a worker's block, AT the place in its span of the first (observations
// read in a row): 1 done, 0 node memory ran out (failed event already set).
int zlevmtrecords(ZLevThreadBlock *tb, uint32_t at, uint32_t count) {
  ZLevMtState *st = tb->state;
  ZLevObsBlock *ob = tb->block;
  ZDesign *d = ob->design;
  const bool incompleteok = (d->flagsB & ZDES_PARTIAL) != 0;
  const uint32_t nc = st->nclass;
  ZLevRawNode *probe = tb->probe;
  const uint64_t levmax = uint64_t(tb->levnodesize) + st->maxcharlen;
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t *rec = ob->records + uint64_t(r) * ob->recsize;
    uint64_t obs;
    if (ob->firstobs) {
      // Observations read in a row: the reading thread checked nothing.
      obs = ob->firstobs + at + r;
      const bool nummissing = zlevmtnummissing(rec + st->numoffset, d->nnum);
      if (!zlevmtcomplete(st, d, rec, nummissing) && !incompleteok) continue;
      zlevmtranges(tb, d, rec + st->numoffset, obs, nummissing);
    } else {
      std::memcpy(&obs, rec, 8);
    }
    int64_t freq = 1;
    if (st->freqoffset) {
      double f;
      std::memcpy(&f, rec + st->freqoffset, 8);
      freq = (!zlevmissing(f) && f >= 1.0 && f < 9223372036854775808.0) ? int64_t(f) : 0;
    }
    const uint8_t *use = ob->useflags ? ob->useflags + uint64_t(r) * nc : nullptr;
    for (uint32_t v = 0; v < nc; ++v) {
      if (use && !use[v]) continue;
      ZClassVar &cv = d->classvars[v];
      const uint8_t *raw = rec + st->recoffsets[v];
      const uint32_t len = st->rawlens[v];
      const bool chr = st->ischar[v] != 0;
      double x = 0;
      if (!chr) std::memcpy(&x, raw, 8);
      const bool missing = chr ? ztrimlen(raw, len) == 0 : zlevmissing(x);
      if (missing && ((incompleteok && !cv.missinglevel) || cv.missingignored)) continue;
      // A value of at most 8 bytes through the hashed nodes, the others through the tree.
      ZLevRawMap *map = len <= 8 ? &tb->rawmaps[v] : nullptr;
      uint64_t key = 0;
      if (map) std::memcpy(&key, raw, len);
      ZLevRawNode *rn = map ? zlevrawmapfind(*map, key) : nullptr;
      if (!rn) {
        std::memcpy(probe->key, raw, len);
        rn = reinterpret_cast<ZLevRawNode *>(ztrefind(&tb->rawroots[v], probe, int(len), ZLEVRAW_KEYOFF, nullptr));
        if (rn && map) zlevrawmapadd(tb, *map, key, rn);
      }
      if (rn) {
        ZLevelNode *lv = rn->level;
        lv->freq += freq;
        if (!chr && missing) numrawkeep(lv, x, obs);
        continue;
      }
      // A raw value not met before on this thread: format it once.
      ZFmtRecord *fr = tb->fmt;
      if (chr) {
        std::memcpy(tb->scratch, raw, len);
        tb->scratch[len] = 0;
        fr->raw = tb->scratch;
        fr->rawlen = int32_t(len);
      } else {
        fr->number = x;
      }
      if (zfmtvalue(fr, int32_t(v)) != 0) {
        // A value the format cannot render must not become a blank level.
        evset(tb->events[ZLEVEV_FAILED], kStNoThread);
        return 0;
      }
      if (!tb->spare) tb->spare = static_cast<ZLevelNode *>(nodeget(tb, levmax));
      ZLevelNode *n = tb->spare;
      if (!n) {
        evset(tb->events[ZLEVEV_FAILED], kStNoMemory);
        return 0;
      }
      const uint32_t w = uint32_t(cv.fmtwidth);
      std::memset(n, 0, ZLEV_KEYOFF);
      const uint64_t got = fr->outlen < w ? fr->outlen : w;
      std::memcpy(n->key, fr->outtext, got);
      std::memset(n->key + got, ' ', w - got);
      zlevkeyalign(cv, n->key, int(w));
      auto *lv = reinterpret_cast<ZLevelNode *>(
          ztrebld(&tb->levroots[v], &n->tree, int(w), int(ZLEV_KEYOFF), nullptr));
      if (lv == n) {
        tb->spare = nullptr;
        if (chr) {
          n->raw.bytes = reinterpret_cast<uint8_t *>(n) + tb->levnodesize;
          std::memcpy(n->raw.bytes, raw, len);
          n->rawlen = len;
        } else {
          n->raw.num = x;
          std::memcpy(&n->rawlen, &obs, 8);
        }
        n->freq = freq;
        n->first = int64_t(obs);
        ++tb->nlevels[v];
      } else {
        lv->freq += freq;
        if (chr) {
          if (std::memcmp(raw, lv->raw.bytes, len) < 0) std::memcpy(lv->raw.bytes, raw, len);
        } else {
          numrawkeep(lv, x, obs);
        }
      }
      rn = static_cast<ZLevRawNode *>(nodeget(tb, ZLEVRAW_KEYOFF + uint64_t(len)));
      if (!rn) {
        evset(tb->events[ZLEVEV_FAILED], kStNoMemory);
        return 0;
      }
      std::memset(rn, 0, ZLEVRAW_KEYOFF);
      std::memcpy(rn->key, raw, len);
      rn->level = lv;
      rn->index = -1;
      ztrebld(&tb->rawroots[v], &rn->tree, int(len), ZLEVRAW_KEYOFF, nullptr);
      if (map) zlevrawmapadd(tb, *map, key, rn);
    }
  }
  return 1;
}

// One block of observations: 1 done, 0 node memory ran out or the host could not place the
// records (failed event already set). Observations read in a row come as a span of up to several
// blocks' worth, which the host places a block at a time.
int zlevmtblock(ZLevThreadBlock *tb) {
  ZLevMtState *st = tb->state;
  ZLevObsBlock *ob = tb->block;
  if (!ob->firstobs) return zlevmtrecords(tb, 0, ob->count);
  for (uint32_t at = 0; at < ob->count; at += ob->capacity) {
    const uint32_t n = ob->count - at < ob->capacity ? ob->count - at : ob->capacity;
    if (reinterpret_cast<vxDsListFillAt_t>(st->fillat)(st->rowlist, ob->records, ob->recsize, ob->hostpos + int64_t(at),
                                                      int64_t(n)) != int64_t(n)) {
      evset(tb->events[ZLEVEV_FAILED], kStNoThread);
      return 0;
    }
    if (!zlevmtrecords(tb, at, n)) return 0;
  }
  return 1;
}

void zlevmtthread(void *arg) { zlevmtworker(static_cast<ZLevThreadBlock *>(arg)); }

// Resets the level pass's own trees and ranges before a pass starts over on one thread.
void zlevctxclear(ZLevContext *ctx, ZDesign *d) {
  for (int v = 0; v < d->nclass; ++v) {
    ctx->roots[v] = nullptr;
    ctx->nfound[v] = 0;
  }
  for (int i = 0; i < d->nnum; ++i) {
    ctx->minv[i] = ZBIG;
    ctx->maxv[i] = -ZBIG;
  }
}

// Moves the raw values of the other workers that the first lacks into the first worker's raw
// trees (the nodes stay in their workers' pools, which are kept with them).
void zlevrawmerge(ZLevMtState *st) {
  for (uint32_t v = 0; v < st->nclass; ++v) {
    ZTreeNode **into = &st->threads[0].rawroots[v];
    const int len = int(st->rawlens[v]);
    for (uint32_t t = 1; t < st->nthreads; ++t) {
      ZTreeNode **from = &st->threads[t].rawroots[v];
      vxTreeToList(reinterpret_cast<void **>(from));
      for (ZTreeNode *n = *from, *next; n; n = next) {
        next = n->left;
        n->left = n->right = nullptr;
        n->balance = 0;
        ztrebld(into, n, len, ZLEVRAW_KEYOFF, nullptr);
      }
      *from = nullptr;
    }
  }
}

// One worker's level node WN of variable V merged into the pass's tree: a level new to it takes
// the node *SPARE (the next one is then taken from the pass's pool) with a copy of the raw
// value; a level met before adds its frequency and keeps the first observation and the least
// raw value. 0, or 1 when the pass's pool cannot give a node.
int mergenode(ZLevContext *ctx, uint32_t v, const ZLevelNode *wn, bool chr, int w,
              ZLevelNode **spare) {
  ZPool *pool = ctx->pool;
  if (!*spare) *spare = static_cast<ZLevelNode *>(pool->alloc(pool, ctx->nodesize, ZPOOL_TABLE));
  if (!*spare) return 1;
  std::memcpy((*spare)->key, wn->key, size_t(w));
  auto *found =
      reinterpret_cast<ZLevelNode *>(ztrebld(reinterpret_cast<ZTreeNode **>(&ctx->roots[v]),
                                             &(*spare)->tree, w, int(ZLEV_KEYOFF), nullptr));
  if (found == *spare) {
    *spare = nullptr;
    if (chr) {
      found->rawlen = wn->rawlen;
      found->raw.bytes = nullptr;
      if (wn->rawlen) {
        found->raw.bytes = static_cast<uint8_t *>(pool->alloc(pool, wn->rawlen, ZPOOL_LIST));
        if (!found->raw.bytes) return 1;
        std::memcpy(found->raw.bytes, wn->raw.bytes, wn->rawlen);
      }
    } else {
      found->raw.num = wn->raw.num;
      std::memcpy(&found->rawlen, &wn->rawlen, 8);
    }
    found->freq = wn->freq;
    found->first = wn->first;
    ++ctx->nfound[v];
    return 0;
  }
  found->freq += wn->freq;
  if (wn->first < found->first) found->first = wn->first;
  if (chr) {
    if (wn->rawlen && std::memcmp(wn->raw.bytes, found->raw.bytes, wn->rawlen) < 0)
      std::memcpy(found->raw.bytes, wn->raw.bytes, wn->rawlen);
  } else {
    uint64_t obs;
    std::memcpy(&obs, &wn->rawlen, 8);
    numrawkeep(found, wn->raw.num, obs);
  }
  return 0;
}

// Merges every worker's level trees into the level pass's trees. 0, or 1 when the pass's pool
// cannot give a node.
int zlevmtmerge(ZLevMtState *st, ZLevContext *ctx, ZDesign *d) {
  if (st->rawcache) zlevrawmerge(st);
  ZPool *pool = ctx->pool;
  for (uint32_t v = 0; v < st->nclass; ++v) {
    ctx->nfound[v] = 0;
    const ZClassVar &cv = d->classvars[v];
    const bool chr = st->ischar[v] != 0;
    const int w = cv.fmtwidth;
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      ZTreeNode *root = st->threads[t].levroots[v];
      ZLevelNode *spare = nullptr;
      for (ZTreeNode *tn = ZTREORD(root); tn; tn = ZTREORD(root))
        if (mergenode(ctx, v, reinterpret_cast<ZLevelNode *>(tn), chr, w, &spare) != 0) {
          ztreordend(root);
          return 1;
        }
      if (spare) zpoolfree(pool, spare);
    }
    // The numeric nodes' observation numbers of their missing values are the pass's own no more.
    if (!chr) {
      ZTreeNode *root = static_cast<ZTreeNode *>(ctx->roots[v]);
      for (ZTreeNode *tn = ZTREORD(root); tn; tn = ZTREORD(root)) {
        auto *n = reinterpret_cast<ZLevelNode *>(tn);
        n->rawlen = 0;
        n->pad = 0;
      }
    }
  }
  return 0;
}

// Whether the level collection can read the observations in a row: the pass reads through the
// request's own routines (read-next, field fetch, no selector) from a reader of the host, which
// then places whole blocks of records through a variable list of the block layout. The layout
// adds the numeric design values after the raw CLASS values; fields without a host variable stay
// zero, as in the request's own record.
bool zlevmtrowlist(ZLevRequest *req, ZLevContext *ctx, ZLevMtState *st, ZDsReader *ds) {
  const ZDesign *d = req->design;
  if (ctx->routines[ZLEVR_SELECT] || ctx->routines[ZLEVR_NEXT] != reinterpret_cast<void *>(&zlevnextcb) ||
      ctx->routines[ZLEVR_FETCH] != reinterpret_cast<void *>(&zlevfieldcb) ||
      ctx->routines[ZLEVR_RESTART] != reinterpret_cast<void *>(&zlevrestartcb))
    return false;
  if (!zlevhostplaces(req, req->fetch) || d->freqslot != req->freqslot) return false;
  const uint32_t nn = uint32_t(d->nnum > 0 ? d->nnum : 0);
  st->rowlist = nullptr;
  ZDsVarList *list = nullptr;
  if (vxDsVarListCreate(ds, int64_t(st->nclass + nn + 1), &list) != 0 || !list) return false;
  bool zero = false;
  auto put = [&](const ZVarDesc *vd, uint32_t at, uint32_t len) {
    int32_t vn = vd ? vd->varnum : -1;
    if (vn == 0) vxDsVarFind(ds, vd->name, vd->namelen, &vn, 0);
    if (vn <= 0 || vxDsVarListSet(list, vn, at, nullptr, len, ZVL_RAW, 0, 0) != 0) zero = true;
  };
  if (st->freqoffset) put(d->freqslot->desc, st->freqoffset, 8);
  for (uint32_t v = 0; v < st->nclass; ++v) put(d->classvars[v].desc, st->recoffsets[v], st->rawlens[v]);
  for (uint32_t i = 0; i < nn; ++i) put(d->numvars[i].desc, st->recsize + 8u * i, 8);
  vxDsVarListCommit(list);
  st->rowlist = list;
  st->rowrecsize = st->recsize + 8u * nn;
  st->rowzero = zero;
  st->fillat = zsvcentry(vxDsListFillAt_V, vxDsListFillAt_S);
  return true;
}

// The observations a worker's block holds (st->capacity), from the memory budget and the
// input's size.
void blockcapacity(ZLevContext *ctx, ZLevMtState *st, ZDsReader *ds) {
  const uint32_t T = st->nthreads, nc = st->nclass;
  uint32_t units = 0;
  vxMemoryLimitGet(&units, 0);
  const uint64_t budget = uint64_t(units) * 256u;
  const uint64_t r = st->recsize + (ctx->routines[ZLEVR_SELECT] ? nc : 0);
  const uint64_t total = uint64_t(T) * r;
  if (!st->recompute && st->capacity > 0) {
    if (budget < uint64_t(st->capacity) * total) {
      const uint64_t c = budget / total;
      st->capacity = uint32_t(c < 1 ? 1 : c);
    }
  } else {
    int64_t n = 0;
    if (vxDsAttr(ds, 1, &n) != 0) n = 0;
    int64_t cap = n < 1 ? 1000 : n < 200000 ? n / (2 * int64_t(T)) : n / (4 * int64_t(T));
    const int64_t bycap = int64_t(budget / (5 * total));
    if (bycap < cap) cap = bycap;
    // Records read in a row carry the numeric values too: a block of at most ZLEVMT_BLOCKBYTES,
    // which its worker has the host place and then reads while it is still in its caches.
    const int64_t bybytes = int64_t(ZLEVMT_BLOCKBYTES / st->recsize);
    if (st->numoffset && cap > bybytes) cap = bybytes;
    if (cap < 20) cap = 20;
    st->capacity = uint32_t(cap > 100000000 ? 100000000 : cap);
  }
}

// Each worker's observation block and thread block, from the level pass's pool LP: false when
// the pool cannot give one.
bool workerblocks(ZLevContext *ctx, ZLevMtState *st, ZDesign *d, uint32_t levsize) {
  const uint32_t T = st->nthreads, nc = st->nclass;
  void *lp = st->pool;
  for (uint32_t t = 0; t < T; ++t) {
    ZLevObsBlock &ob = st->blocks[t];
    ZLevThreadBlock &tb = st->threads[t];
    ob.capacity = st->capacity;
    ob.thread = t;
    ob.recsize = st->recsize;
    ob.design = d;
    ob.context = ctx;
    ob.firstobs = 0;
    if (const uint64_t nn = uint64_t(d->nnum > 0 ? d->nnum : 0); st->numoffset && nn) {
      tb.minv = static_cast<double *>(npget(lp, 8u * nn, false));
      tb.maxv = static_cast<double *>(npget(lp, 8u * nn, false));
      tb.minobs = static_cast<uint64_t *>(npget(lp, 8u * nn, false));
      tb.maxobs = static_cast<uint64_t *>(npget(lp, 8u * nn, false));
      if (!tb.minv || !tb.maxv || !tb.minobs || !tb.maxobs) return false;
    }
    if (ctx->routines[ZLEVR_SELECT])
      ob.useflags = static_cast<uint8_t *>(npget(lp, uint64_t(ob.capacity) * nc, false));
    ob.fill = ob.records;
    tb.state = st;
    tb.block = &ob;
    tb.index = t;
    tb.levnodesize = levsize;
    tb.levroots = static_cast<ZTreeNode **>(npget(lp, 8u * nc, true));
    tb.rawroots = static_cast<ZTreeNode **>(npget(lp, 8u * nc, true));
    tb.nlevels = static_cast<uint32_t *>(npget(lp, 4u * nc, true));
    tb.scratch = static_cast<uint8_t *>(npget(lp, st->maxcharlen + 1u, true));
    tb.probe = static_cast<ZLevRawNode *>(npget(lp, ZLEVRAW_KEYOFF + 8u + st->maxcharlen, true));
    tb.rawmaps = static_cast<ZLevRawMap *>(npget(lp, sizeof(ZLevRawMap) * nc, true));
    if (!tb.rawmaps) return false;
    ZPoolAttr na{};
    na.type = 0x10000001u;
    tb.nodepool = vxPoolCreateNamed(&na, nullptr, nullptr);
    if (!ob.records || (ctx->routines[ZLEVR_SELECT] && !ob.useflags) || !tb.levroots ||
        !tb.rawroots || !tb.nlevels || !tb.scratch || !tb.probe || !tb.nodepool)
      return false;
  }
  return true;
}

// The failure exit of the set-up.
int zlevmtfail(ZLevRequest *req, ZLevContext *ctx, ZLevMtState *st, bool made) {
  if (made && st) zlevmtend(st, req->design, 1);
  req->threaded = 0;
  if (st) {
    st->nthreads = 0;
    st->status = 1;
  }
  ctx->mtstate = nullptr;
  return 0;
}

}  // namespace

int zlevmt(ZLevRequest *req, ZLevContext *ctx) {
  ZDesign *d = req->design;
  ZLevMtState *st = req->mt;
  ZDsReader *ds = req->holder ? req->holder->reader : nullptr;
  if (!req->threaded || d->nclass < 1 || !zkernel || !ds) return zlevmtfail(req, ctx, st, false);
  for (int v = 0; v < d->nclass; ++v)
    if (!d->classvars[v].desc || d->classvars[v].desc->varnum < 1) return zlevmtfail(req, ctx, st, false);
  if (!st) {
    st = static_cast<ZLevMtState *>(zdesmemget(zlevpool(req), sizeof(ZLevMtState), ZPOOL_TABLE));
    st->recompute = 1;
    req->mt = st;
  }
  if (st->rawkept) zlevrawfree(st);   // kept by an earlier levelization that went no further
  // Starting and stopping the workers costs about as much as collecting some thousands of
  // observations on this thread. When the step's previous levelization (the BY group before)
  // read fewer than that, this one stays on the reading thread: the levels are the same, and
  // many small BY groups do not start a set of threads each. The first levelization of a step
  // decides by the whole input's size as below.
  if (st->prevread > 0 && st->prevread < ZLEVMT_MINOBS && !ctx->forcethreads) {
    ctx->mtstate = nullptr;
    return 0;
  }
  st->status = 0;
  st->rawcache = st->setup = st->created = st->rawkept = 0;
  st->msg66 = 0;
  ctx->mtstate = st;
  if (st->recompute || st->nthreads < 1) {
    uint8_t on = 0;
    int32_t cpus = 0;
    if (req->threadopts) req->threadopts(&on, &cpus);
    if (!on || cpus < 1) return zlevmtfail(req, ctx, st, false);
    st->nthreads = uint32_t(cpus > 512 ? 1024 : 2 * cpus);
    // No more workers than blocks of ZLEVMT_MINBLOCK observations the data can fill: starting,
    // waking and stopping a worker costs about as much as collecting that many observations on
    // this thread, so a small input has few workers (and each of them work enough).
    int64_t nobs = 0;
    const int64_t b = ZLEVMT_MINBLOCK;
    if (vxDsAttr(ds, 1, &nobs) == 0 && nobs > 0 && int64_t(st->nthreads) > (nobs + b - 1) / b)
      st->nthreads = uint32_t((nobs + b - 1) / b);
  }
  const uint32_t T = st->nthreads, nc = uint32_t(d->nclass);
  st->nclass = nc;
  // Formats too wide for their formatted width are reported as the one-thread pass reports them.
  for (int v = 0; v < d->nclass; ++v) zlevtoolong(d->classvars[v]);
  ZPoolAttr pattr{};
  st->pool = vxPoolCreateNamed(&pattr, nullptr, "Levelize pool");
  st->recblock = nullptr;
  if (!st->pool) return zlevmtfail(req, ctx, st, false);
  void *lp = st->pool;
  st->threads = static_cast<ZLevThreadBlock *>(npget(lp, sizeof(ZLevThreadBlock) * T, true));
  st->blocks = static_cast<ZLevObsBlock *>(npget(lp, sizeof(ZLevObsBlock) * T, true));
  st->recoffsets = static_cast<uint32_t *>(npget(lp, 4u * nc, true));
  st->rawlens = static_cast<uint32_t *>(npget(lp, 4u * nc, true));
  st->ischar = static_cast<uint32_t *>(npget(lp, 4u * nc, true));
  auto *varnums = static_cast<int32_t *>(npget(lp, 4u * nc, true));
  if (!st->threads || !st->blocks || !st->recoffsets || !st->rawlens || !st->ischar || !varnums)
    return zlevmtfail(req, ctx, st, true);
  // Record layout: observation number, frequency, raw values.
  uint64_t off = 8;
  st->freqoffset = 0;
  if (d->freqslot) st->freqoffset = 8, off = 16;
  st->maxcharlen = 0;
  uint32_t kc = 0;
  for (uint32_t v = 0; v < nc; ++v) {
    const ZClassVar &cv = d->classvars[v];
    st->ischar[v] = ischarvar(cv) ? 1 : 0;
    st->rawlens[v] = st->ischar[v] ? static_cast<ZLevRaw *>(ctx->charraw)[kc++].len : 8;
    if (st->ischar[v] && st->rawlens[v] > st->maxcharlen) st->maxcharlen = st->rawlens[v];
    st->recoffsets[v] = uint32_t(off);
    off += round8(st->rawlens[v] ? st->rawlens[v] : 1);
    varnums[v] = cv.desc->varnum;
  }
  st->recsize = uint32_t(off);
  st->numoffset = 0;
  if (zlevmtrowlist(req, ctx, st, ds)) {
    st->numoffset = st->recsize;
    st->recsize = st->rowrecsize;
  }
  blockcapacity(ctx, st, ds);
  const uint32_t levsize = uint32_t(round8(ZLEV_KEYOFF + uint64_t(d->widest > 8 ? d->widest : 8)));
  if (!zlevrecords(st, uint64_t(st->capacity) * st->recsize, st->numoffset && st->rowzero))
    return zlevmtfail(req, ctx, st, true);
  if (!workerblocks(ctx, st, d, levsize)) return zlevmtfail(req, ctx, st, true);
  int32_t rc = 0;
  st->fmtpool = zfmtpoolnew(ds, varnums, int(nc), int(T), &rc, d->fmtwidthsetting);
  if (!st->fmtpool || rc != 0) return zlevmtfail(req, ctx, st, true);
  for (uint32_t t = 0; t < T; ++t) st->threads[t].fmt = &st->fmtpool->records[t];
  // With effects of CLASS variables the raw values are kept for the class-level pass (which a
  // coded design goes without); the level table numbers them through an associative array of
  // the level texts.
  st->rawcache = st->rawwanted;
  for (int k = 0; k < d->neffects && !st->rawcache && !(d->flagsA & ZDES_CODED); ++k)
    st->rawcache = d->effects[k].nallclass > 0;
  if (st->rawcache) st->aaext = zaaload();
  st->created = 1;
  if (!zlevstart(st, &zlevmtthread)) return zlevmtfail(req, ctx, st, true);
  st->setup = 1;
  st->recompute = 0;
  ctx->fmtfetch = 0;   // the reading thread fetches raw values only
  return 1;
}

int zlevstart(ZLevMtState *st, void (*routine)(void *)) {
  // Events made before one that cannot be made are freed here: no thread runs yet, so the
  // shutdown (which frees them once threads run) is not reached.
  auto unmake = [st] {
    for (uint32_t t = 0; t < st->nthreads; ++t)
      for (void *&ev : st->threads[t].events) {
        objfree(ev);
        ev = nullptr;
      }
    objfree(st->idle);
    st->idle = nullptr;
    return 0;
  };
  for (uint32_t t = 0; t < st->nthreads; ++t)
    for (void *&ev : st->threads[t].events) ev = nullptr;
  ZSyncAttr ia{};
  if (!(st->idle = vxSyncCreate(&ia, nullptr, nullptr))) return 0;
  for (uint32_t t = 0; t < st->nthreads; ++t) {
    ZLevThreadBlock &tb = st->threads[t];
    ZSyncAttr ea{};
    for (void *&ev : tb.events)
      if (!(ev = vxSyncCreate(&ea, nullptr, nullptr))) return unmake();
  }
  st->running = 1;
  for (uint32_t t = 0; t < st->nthreads; ++t) {
    ZLevThreadBlock &tb = st->threads[t];
    tb.errcode = 0;
    ZThreadAttr ta{routine, &tb, tb.events[ZLEVEV_EXITED], 0x80000000u, 0};
    tb.thread = vxThreadCreate(&ta, nullptr, nullptr);
    if (!tb.thread) return 0;
  }
  return 1;
}

int zlevworkloop(ZLevThreadBlock *tb, int (*block)(ZLevThreadBlock *)) {
  void *self = vxThreadCurrentGet();
  if (self && !tb->registration)
    tb->registration = zobjslot<HandlerSetFn>(self, ZTHREAD_HANDLER_SET)(self, &zlevmterr, tb, 0);
  for (;;) {
    int64_t index = -1;
    void *evs[2] = {tb->events[ZLEVEV_WORK], tb->events[ZLEVEV_STOP]};
    if (zthrcall(self, 2, evs, &index, 0, -1) != 0) {
      evset(tb->events[ZLEVEV_FAILED], kStNoThread);
      break;
    }
    if (evtest(tb->events[ZLEVEV_STOP])) break;
    if (setjmp(tb->jump) != 0) {
      zsysquery33();
      evset(tb->events[ZLEVEV_FAILED], kStNoThread);
      break;
    }
    tb->errcode = 0;
    if (!block(tb)) break;
    tb->block->count = 0;
    evreset(tb->events[ZLEVEV_WORK]);
    evset(tb->state->idle, 0);
  }
  if (self && tb->registration) zobjslot<HandlerDelFn>(self, ZTHREAD_HANDLER_DEL)(self, tb->registration);
  tb->registration = nullptr;
  if (evtest(tb->events[ZLEVEV_STOP])) evreset(tb->events[ZLEVEV_STOP]);
  evset(tb->state->idle, 0);
  return 0;
}

int zlevmtworker(ZLevThreadBlock *tb) { return zlevworkloop(tb, &zlevmtblock); }

bool zlevrecords(ZLevMtState *st, uint64_t each, bool zero) {
  using NpFreeFn = void (*)(void *pool, void *block);
  void *lp = st->pool;
  if (st->recblock) zobjslot<NpFreeFn>(lp, ZNPOOL_FREE)(lp, st->recblock);
  st->recblock = nullptr;
  each = (each + 63) / 64 * 64;
  const uint64_t T = st->nthreads;
  uint64_t bytes = each * T + 64;
  if (bytes >= (uint64_t(1) << 20) && bytes < ZBIGBLOCK) bytes = ZBIGBLOCK;
  st->recblock = npget(lp, bytes, zero);
  if (!st->recblock) return false;
  auto *base = static_cast<uint8_t *>(st->recblock);
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  for (uint64_t t = 0; t < T; ++t) st->blocks[t].records = base + t * each;
  // The workers' blocks lie side by side, several on one huge page: a fresh huge page that the
  // workers fault at once is cleared by each of them (the kernel keeps one). This thread faults
  // the pages in first (in a block taken again, they are there already).
  if (!zero) zmemtouch(base, each * T);
  return true;
}

// The error handler of a worker: records the host's code and returns to the worker's recovery
// point.
void zlevmterr(void *arg, int64_t code) {
  auto *tb = static_cast<ZLevThreadBlock *>(arg);
  tb->errcode = uint32_t(code) + 1;
  longjmp(tb->jump, int(tb->errcode));
}

void zlevstop(ZLevMtState *st, ZDesign *d) {
  bool said66 = false;
  // Every thread is told to stop before the first is waited for: they end side by side.
  if (st->threads)
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      ZLevThreadBlock &tb = st->threads[t];
      if (!tb.thread) continue;
      zobjslot<ThreadAlertFn>(tb.thread, ZTHREAD_ALERT)(tb.thread, 0, 0);
      evset(tb.events[ZLEVEV_STOP], 0);
    }
  if (st->threads)
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      ZLevThreadBlock &tb = st->threads[t];
      if (tb.thread) {
        while (!evtest(tb.events[ZLEVEV_EXITED])) evwait(tb.events[ZLEVEV_EXITED]);
        objfree(tb.thread);
        tb.thread = nullptr;
      }
      // The error code is read once the thread has ended (it writes it up to its end).
      if (st->status > 1 && tb.errcode) {
        const uint32_t e = tb.errcode;
        st->status = e >= 1 && e <= 9 ? 42 + e : e == 11 ? 52 : e == 12 ? 53 : e == 13 ? 54 : 55;
      }
      if (tb.events[ZLEVEV_FAILED] && evtest(tb.events[ZLEVEV_FAILED])) {
        // A failure found at the shutdown.
        if (!said66) vxMessageIssue(174, 66);
        said66 = true;
        if (d->rc < ZRC_INTERNAL) d->rc = ZRC_INTERNAL;
      }
      for (void *&ev : tb.events) {
        objfree(ev);
        ev = nullptr;
      }
    }
  objfree(st->idle);
  st->idle = nullptr;
  st->running = 0;
  if (st->status >= 43) {
    vxMessageIssue(174, int(st->status));
    if (d->rc < ZRC_INTERNAL) d->rc = ZRC_INTERNAL;
  }
}

int zlevmtend(ZLevMtState *st, ZDesign *d, int failed) {
  if (!st) return 0;
  zlevstop(st, d);
  st->setup = st->created = 0;
  zfmtpoolfree(&st->fmtpool);
  if (!failed && st->rawcache && st->threads) {
    // The raw values stay for the class-level pass, with the workers' node pools that hold them.
    st->rawkept = 1;
    return 0;
  }
  st->rawcache = 0;
  zlevrawfree(st);
  return failed ? 1 : 0;
}

void zlevrawfree(ZLevMtState *st) {
  if (st->threads)
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      objfree(st->threads[t].nodepool);
      st->threads[t].nodepool = nullptr;
    }
  zextfree(st->aaext);
  st->aaext = nullptr;
  objfree(st->pool);
  st->pool = nullptr;
  st->recblock = nullptr;
  st->threads = nullptr;
  st->blocks = nullptr;
  st->recoffsets = st->rawlens = st->ischar = nullptr;
  st->rawkept = 0;
}

void zlevrawnumber(ZLevMtState *st, ZDesign *d, int v, ZPool *pool) {
  if (!st || !st->rawkept || !st->threads || uint32_t(v) >= st->nclass) return;
  ZClassVar &cv = d->classvars[v];
  const int w = cv.fmtwidth;
  auto *root = st->threads[0].rawroots[v];
  auto *text = static_cast<char *>(zdesmemget(pool, uint64_t(w > 0 ? w : 1), ZPOOL_LIST));
  // The level texts in an associative array; a text that two levels share (texts that differ
  // only by leading blanks) leaves the numbering to the level lookup, which decides between them
  // as the rows do.
  void *map = w > 0 ? zaanew(st->aaext, uint32_t(w)) : nullptr;
  bool shared = false;
  for (int l = 0; map && l < cv.nlevels && !shared; ++l) shared = zaaadd(map, cv.levels[l], uint64_t(l)) != 0;
  for (ZTreeNode *tn = ZTREORD(root); tn; tn = ZTREORD(root)) {
    auto *rn = reinterpret_cast<ZLevRawNode *>(tn);
    std::memcpy(text, rn->level->key, size_t(w));
    if (map && !shared) {
      if (!cv.keepblanks) zfldalign(text, uint32_t(w), 'l', nullptr, nullptr);
      uint64_t l = 0;
      rn->index = zaafind(map, text, &l) ? int32_t(l) : -1;
    } else {
      rn->index = zlevelfind(nullptr, &cv, text);
    }
  }
  zaafree(map);
  zpoolfree(pool, text);
}

void zlevhandover(ZLevMtState *st, ZLevObsBlock *b) {
  ++b->handovers;
  evset(st->threads[b->thread].events[ZLEVEV_WORK], 0);
}

int zlevidle(ZLevMtState *st, uint32_t from, uint32_t *failstatus) {
  const uint32_t T = st->nthreads;
  for (;;) {
    evreset(st->idle);
    for (uint32_t k = 0; k < T; ++k) {
      const uint32_t t = (from + k) % T;
      if (evtest(st->threads[t].events[ZLEVEV_FAILED], failstatus)) return -1;
      if (!evtest(st->threads[t].events[ZLEVEV_WORK])) return int(t);
    }
    // Every worker is busy: wait until one finishes a block (or fails), then poll again.
    evwait(st->idle);
  }
}

ZLevObsBlock *zlevnextblock(ZLevMtState *st, ZLevObsBlock *cur, uint32_t *failstatus) {
  zlevhandover(st, cur);
  const int t = zlevidle(st, cur->thread + 1, failstatus);
  if (t < 0) return nullptr;
  ZLevObsBlock *next = &st->blocks[t];
  next->count = 0;
  next->fill = next->records;
  return next;
}

bool zlevwaitall(ZLevMtState *st, uint32_t *failstatus) {
  for (uint32_t t = 0; t < st->nthreads;) {
    ZLevThreadBlock &tb = st->threads[t];
    if (evtest(tb.events[ZLEVEV_FAILED], failstatus)) return false;
    if (evtest(tb.events[ZLEVEV_WORK])) {
      evwait(st->idle);
      evreset(st->idle);
      t = 0;
    } else {
      ++t;
    }
  }
  for (uint32_t t = 0; t < st->nthreads; ++t)
    if (evtest(st->threads[t].events[ZLEVEV_FAILED], failstatus)) return false;
  return true;
}

bool zlevreadrows(ZLevMtState *st, ZLevRequest *req, uint64_t &obs, uint32_t *failstatus) {
  ZDsReader *ds = req->holder->reader;
  const bool counted = req->readnext == req->ownnext && req->owncounts;  // it counts in the reader
  ZLevObsBlock *cur = &st->blocks[0];
  // Each handover wakes a worker and waits for an idle one: a worker is handed a span of several
  // blocks' worth (its host places them a block at a time), at most about ZLEVMT_SPANS spans a
  // worker over the data set and kSpanBlocks blocks (the last spans of a pass keep few workers
  // waiting for one). The spans start at a block and grow with the observations handed (a
  // worker's share of them), so that a small group (a BY group) still goes to every worker.
  const int64_t block = int64_t(cur->capacity), T = int64_t(st->nthreads);
  int64_t most = block, nobs = 0, handed = 0;
  if (vxDsAttr(ds, 1, &nobs) == 0 && nobs / (int64_t(ZLEVMT_SPANS) * T) > most) most = nobs / (int64_t(ZLEVMT_SPANS) * T);
  if (most > kSpanBlocks * block) most = kSpanBlocks * block;
  if (most > int64_t(1) << 30) most = int64_t(1) << 30;
  for (;;) {
    int64_t first = 0;
    const int64_t span = handed / T < block ? block : handed / T > most ? most : handed / T;
    const int64_t got = vxDsObsSkip(ds, span, &first);
    if (got <= 0) break;
    cur->firstobs = obs + 1;
    cur->hostpos = first;
    cur->count = uint32_t(got);
    obs += uint64_t(got);
    handed += got;
    if (counted) ds->nread += uint64_t(got);
    cur = zlevnextblock(st, cur, failstatus);
    if (!cur) return false;
  }
  return true;
}

namespace {

// The workers' numeric ranges into the pass's: the smallest (largest) value, of equal ones the
// one met first, as on one thread.
void zlevmtrangemerge(ZLevMtState *st, ZLevContext *ctx, const ZDesign *d) {
  for (int i = 0; i < d->nnum; ++i) {
    uint64_t minat = 0, maxat = 0;
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      const ZLevThreadBlock &tb = st->threads[t];
      if (tb.minobs[i] && (tb.minv[i] < ctx->minv[i] || (tb.minv[i] == ctx->minv[i] && tb.minobs[i] < minat)))
        ctx->minv[i] = tb.minv[i], minat = tb.minobs[i];
      if (tb.maxobs[i] && (tb.maxv[i] > ctx->maxv[i] || (tb.maxv[i] == ctx->maxv[i] && tb.maxobs[i] < maxat)))
        ctx->maxv[i] = tb.maxv[i], maxat = tb.maxobs[i];
    }
  }
}

}  // namespace

int zlevmtpass(ZLevContext *ctx, ZDesign *d) {
  auto *st = static_cast<ZLevMtState *>(ctx->mtstate);
  const uint32_t T = st->nthreads, nc = st->nclass;
  ctx->singlethreaded = 0;
  for (uint32_t t = 0; t < T; ++t) {
    st->blocks[t].count = 0;
    st->blocks[t].fill = st->blocks[t].records;
    st->blocks[t].firstobs = 0;
    ZLevThreadBlock &tb = st->threads[t];
    for (int i = 0; st->numoffset && i < d->nnum; ++i) {
      tb.minv[i] = ZBIG;
      tb.maxv[i] = -ZBIG;
      tb.minobs[i] = tb.maxobs[i] = 0;
    }
  }
  auto restart = reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_RESTART]);
  auto next = reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_NEXT]);
  auto fetch = reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_FETCH]);
  auto select = reinterpret_cast<ZLevSelectFn>(ctx->routines[ZLEVR_SELECT]);
  uint32_t failstatus = 0;
  restart(ctx, d);
  uint64_t obs = 0;
  ZLevObsBlock *cur = &st->blocks[0];
  const ZLevRaw *chr = static_cast<const ZLevRaw *>(ctx->charraw);
  bool ok = true;
  if (st->numoffset) {
    ok = zlevreadrows(st, ctx->reader, obs, &failstatus);
    cur = nullptr;
  }
  while (cur && next(ctx, d)) {
    if (fetch) fetch(ctx, d);
    ++obs;
    if (select && !select(ctx)) continue;
    if (!zlevobscomplete(ctx, d) && !(d->flagsB & ZDES_PARTIAL)) continue;
    uint8_t *rec = cur->fill;
    std::memcpy(rec, &obs, 8);
    if (st->freqoffset) std::memcpy(rec + st->freqoffset, &d->curfreq, 8);
    uint32_t kn = 0, kc = 0;
    for (uint32_t v = 0; v < nc; ++v) {
      if (st->ischar[v]) {
        const ZLevRaw &cr = chr[kc++];
        std::memcpy(rec + st->recoffsets[v], cr.v.bytes, cr.len);
      } else {
        std::memcpy(rec + st->recoffsets[v], &ctx->numraw[kn++], 8);
      }
    }
    if (cur->useflags)
      for (uint32_t v = 0; v < nc; ++v) cur->useflags[uint64_t(cur->count) * nc + v] = ctx->useflags[v] ? 1 : 0;
    for (int i = 0; i < d->nnum; ++i) {
      const double x = ctx->values[i];
      if (zlevmissing(x)) continue;
      if (x < ctx->minv[i]) ctx->minv[i] = x;
      if (x > ctx->maxv[i]) ctx->maxv[i] = x;
    }
    ++cur->count;
    cur->fill += cur->recsize;
    if (cur->count < cur->capacity) continue;
    cur = zlevnextblock(st, cur, &failstatus);
    if (!cur) {
      ok = false;
      break;
    }
  }
  st->lastobs = obs;
  ctx->nread = obs;
  if (ok && cur && cur->count) zlevhandover(st, cur);
  if (ok) ok = zlevwaitall(st, &failstatus);
  if (ok && st->numoffset) zlevmtrangemerge(st, ctx, d);
  if (ok && zlevmtmerge(st, ctx, d) != 0) {
    failstatus = kStNoMemory;
    ok = false;
  }
  if (ok) {
    zlevmtend(st, d, 0);
    return 1;
  }
  st->status = failstatus == kStNoMemory ? 56 : 55;
  st->rawcache = 0;
  zlevmtend(st, d, 1);
  st->nthreads = 0;
  st->recompute = 1;
  zlevctxclear(ctx, d);
  ctx->mtstate = nullptr;
  ctx->fmtfetch = 1;
  return 0;
}
