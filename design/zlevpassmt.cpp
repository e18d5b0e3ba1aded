// Class-level pass on worker threads (see zlevmt.h).
//
// The procedure thread reads the data and counts exactly the observations that the pass on one
// thread counts, but finds their levels without formatting: it reads the raw record and looks
// each CLASS value up among the raw values that the threaded level collection kept and the level
// table numbered (a hash index per variable over the kept raw-value tree). A raw
// value not kept yet (an observation the collection skipped, a missing value) is formatted once,
// looked up as on one thread and kept with its text and level. For a design without constructed
// design variables, indexed variables or active selection strings the procedure thread checks
// the observation itself by the rules of the design row (responses, weight, frequency, numeric
// values, levels, effects); otherwise the design row itself checks it, handed the level texts
// in place of formatted values, which the level lookup resolves to the same levels. Counted
// observations go to the workers as blocks of level indices; each worker inserts every effect's
// combination into its own tree of the toolkit's tree extension; the procedure thread merges the
// trees once all workers are idle. The combinations are therefore those of one thread, also
// with partial observations allowed.
#include <cstdarg>
#include <cstring>

#include "design/zlev.h"
#include "design/zlevmt.h"
#include "host/zkernel.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/ztreeext.h"

namespace {

constexpr uint32_t kStNoMemory = 0x803fc002u;   // a worker's node memory ran out
constexpr int kCombKeyOff = 24;                 // key offset of a combination node (both forms)

using NpAllocFn = void *(*)(void *pool, uint64_t size, uint32_t flags);
using ObjFn = void (*)(void *obj);

inline uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

void *npget(void *pool, uint64_t size, bool zero) {
  return zobjslot<NpAllocFn>(pool, ZNPOOL_ALLOC)(pool, size ? size : 8, zero ? 0x80000000u : 0);
}

// The raw value of CLASS variable V of the current observation into the probe; its length.
uint32_t zlevpassprobe(ZLevMtState *st, uint32_t v, uint32_t &kn, uint32_t &kc) {
  if (st->ischar[v]) {
    const ZLevRaw &r = st->charraw[kc++];
    std::memcpy(st->probe->key, r.v.bytes, r.len);
    return r.len;
  }
  std::memcpy(st->probe->key, &st->numraw[kn++], 8);
  return 8;
}

// The raw-value index: a key's prefix (its first 8 bytes, zero-padded) and its hash (the key's
// 8-byte words folded by multiplication with the golden-ratio constant).
uint64_t zlevrawprefix(const uint8_t *key, uint32_t len) {
  uint64_t p = 0;
  std::memcpy(&p, key, len < 8 ? len : 8);
  return p;
}
uint64_t zlevrawhash(const uint8_t *key, uint32_t len, uint64_t prefix) {
  uint64_t h = (prefix ^ len) * 0x9E3779B97F4A7C15ull;
  for (uint32_t at = 8; at < len; at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, key + at, len - at < 8 ? len - at : 8);
    h = (h ^ (h >> 29) ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return h ^ (h >> 32);
}

// Allocates the slots of X for at least N nodes; false when the pool is spent.
bool zlevrawslots(ZLevMtState *st, ZLevRawIndex &x, uint64_t n) {
  uint64_t slots = 64;
  while (3 * slots < 4 * n + 4) slots *= 2;
  x.slots = static_cast<ZLevRawSlot *>(npget(st->pool, sizeof(ZLevRawSlot) * slots, true));
  x.node = static_cast<ZLevRawNode **>(npget(st->pool, 8 * slots, true));
  x.mask = slots - 1;
  x.count = 0;
  if (!x.node) x.slots = nullptr;
  return x.slots != nullptr;
}

// The slot's copy of its node's level (after the node's level or text changed).
void zlevrawslotset(ZLevRawSlot &s, const ZLevRawNode *rn) {
  s.level = rn->index;
  s.state = rn->index >= 0 || rn->text ? 2 : 1;
}

void zlevrawput(ZLevRawIndex &x, ZLevRawNode *rn) {
  const uint64_t p = zlevrawprefix(rn->key, x.keylen);
  uint64_t i = zlevrawhash(rn->key, x.keylen, p) & x.mask;
  while (x.slots[i].state) i = (i + 1) & x.mask;
  x.slots[i].prefix = p;
  x.node[i] = rn;
  zlevrawslotset(x.slots[i], rn);
  ++x.count;
}

// Adds a node to the index, doubling it when three quarters full (the old slots stay in the pool).
void zlevrawadd(ZLevMtState *st, ZLevRawIndex &x, ZLevRawNode *rn) {
  if (4 * (x.count + 1) > 3 * (x.mask + 1)) {
    ZLevRawIndex grown = x;
    if (!zlevrawslots(st, grown, x.count + 1)) return;   // stays findable through the tree
    for (uint64_t i = 0; i <= x.mask; ++i)
      if (x.slots[i].state) zlevrawput(grown, x.node[i]);
    x = grown;
  }
  zlevrawput(x, rn);
}

// The index slot of the probe's raw value of CLASS variable V, or -1 (not indexed).
int64_t zlevrawslot(const ZLevMtState *st, uint32_t v, uint32_t len) {
  const uint8_t *key = st->probe->key;
  if (!st->rawindex || !st->rawindex[v].slots) return -1;
  const ZLevRawIndex &x = st->rawindex[v];
  const uint64_t p = zlevrawprefix(key, len);
  for (uint64_t i = zlevrawhash(key, len, p) & x.mask; x.slots[i].state; i = (i + 1) & x.mask)
    if (x.slots[i].prefix == p && (len <= 8 || std::memcmp(x.node[i]->key + 8, key + 8, len - 8) == 0))
      return int64_t(i);
  return -1;
}

ZLevRawNode *zlevrawfind(ZLevMtState *st, uint32_t v, uint32_t len) {
  if (const int64_t i = zlevrawslot(st, v, len); i >= 0) return st->rawindex[v].node[i];
  return reinterpret_cast<ZLevRawNode *>(
      ztrefind(&st->threads[0].rawroots[v], st->probe, int(len), ZLEVRAW_KEYOFF, nullptr));
}

// The levels of the current observation's CLASS values (read raw into the pass's buffers) into
// CURLEV, whether each is kept with a level or a text into KNOWN. A value not kept yet is looked
// up through its formatted value (the formatted record is read into FMT) and kept when there is
// room. 1 when every value was kept already, 0 when FMT holds the observation's formatted values.
int zlevpasslevels(ZLevRequest *req, ZLevMtState *st, char **fmt) {
  ZDesign *d = req->design;
  const uint32_t nc = st->nclass;
  bool miss = false;
  uint32_t kn = 0, kc = 0;
  for (uint32_t v = 0; v < nc; ++v) {
    const uint32_t len = zlevpassprobe(st, v, kn, kc);
    if (const int64_t i = zlevrawslot(st, v, len); i >= 0) {   // the level without the node
      const ZLevRawSlot &s = st->rawindex[v].slots[i];
      st->known[v] = s.state == 2;
      st->curlev[v] = s.state == 2 ? s.level : -1;
    } else {
      const ZLevRawNode *rn = zlevrawfind(st, v, len);
      st->known[v] = rn && (rn->index >= 0 || rn->text);
      st->curlev[v] = st->known[v] ? rn->index : -1;
    }
    miss = miss || !st->known[v];
  }
  if (!miss) return 1;
  st->fetch(req, "c", fmt);
  kn = kc = 0;
  for (uint32_t v = 0; v < nc; ++v) {
    const uint32_t len = zlevpassprobe(st, v, kn, kc);
    if (st->known[v] || !fmt[v]) continue;
    ZClassVar &cv = d->classvars[v];
    const int idx = st->curlev[v] = zlevelfind(nullptr, &cv, fmt[v]);
    const uint64_t tw = uint64_t(cv.fmtwidth > 0 ? cv.fmtwidth : 0);
    ZLevRawNode *rn = zlevrawfind(st, v, len);
    const bool made = rn == nullptr;
    if (made) rn = static_cast<ZLevRawNode *>(npget(st->pool, ZLEVRAW_KEYOFF + round8(len) + tw, true));
    if (!rn) continue;   // no room to keep it: looked up again next time
    rn->text = made ? reinterpret_cast<char *>(rn) + ZLEVRAW_KEYOFF + round8(len)
                    : static_cast<char *>(npget(st->pool, tw ? tw : 1, false));
    if (!rn->text) continue;
    std::memcpy(rn->text, fmt[v], tw);
    rn->index = idx;
    st->known[v] = 1;
    if (!made) {
      if (const int64_t i = zlevrawslot(st, v, len); i >= 0) zlevrawslotset(st->rawindex[v].slots[i], rn);
      continue;
    }
    std::memcpy(rn->key, st->probe->key, len);
    ztrebld(&st->threads[0].rawroots[v], &rn->tree, int(len), ZLEVRAW_KEYOFF, nullptr);
    if (st->rawindex && st->rawindex[v].slots) zlevrawadd(st, st->rawindex[v], rn);
  }
  return 0;
}

// The request's fetch while the design row checks the observations (it asks for "zcywf").
int zlevpassfetch(ZLevRequest *req, const char *codes, ...) {
  double *z = nullptr, *y = nullptr, *w = nullptr, *f = nullptr;
  char **c = nullptr;
  va_list ap;
  va_start(ap, codes);
  for (const char *p = codes; p && *p; ++p) switch (*p) {
      case 'z': z = va_arg(ap, double *); break;
      case 'y': y = va_arg(ap, double *); break;
      case 'w': w = va_arg(ap, double *); break;
      case 'f': f = va_arg(ap, double *); break;
      case 'c': c = va_arg(ap, char **); break;
      case 'u': case 'b': (void)va_arg(ap, void *); break;
      default: break;
    }
  va_end(ap);
  ZLevMtState *st = req->mt;
  const ZDesign *d = req->design;
  const int rc = st->fetch(req, "zubywf", z, st->numraw, st->charraw, y, w, f);
  if (!c || !zlevpasslevels(req, st, c)) return rc;
  // Every value is kept: its level's text, or the text kept with a value without level.
  uint32_t kn = 0, kc = 0;
  for (uint32_t v = 0; v < st->nclass; ++v) {
    const ZClassVar &cv = d->classvars[v];
    const uint32_t len = zlevpassprobe(st, v, kn, kc);
    if (!c[v] || cv.fmtwidth <= 0) continue;
    const char *text = st->curlev[v] >= 0 ? cv.levels[st->curlev[v]] : zlevrawfind(st, v, len)->text;
    std::memcpy(c[v], text, size_t(cv.fmtwidth));
  }
  return rc;
}

// A weight or frequency that keeps an observation out: missing or negative, or zero unless zero
// weights are allowed.
bool zlevpassbadweight(double v, bool zerook) { return zlevmissing(v) || v < 0 || (v == 0 && !zerook); }

// The design row's status of the current observation of a design without constructed design
// variables, indexed variables or active selection strings, the levels found from the raw
// values: the bits that decide whether the observation counts are those the design row gives.
uint32_t zlevpassstatus(ZLevRequest *req, ZLevMtState *st, double *resp, double *weight, double *freq,
                        uint32_t effbits) {
  ZDesign *d = req->design;
  st->fetch(req, "zubywf", req->numvalues, st->numraw, st->charraw, resp, weight, freq);
  zlevpasslevels(req, st, req->fmtvalues);
  auto *lev = reinterpret_cast<int32_t *>(req->levelidx);
  uint32_t *flags = nullptr;
  if (req->selector) {
    flags = st->selflags;
    std::memset(flags, 0, 4u * st->nclass);
    req->selector(flags, d->procctx, req);
  }
  uint32_t status = 0;
  for (uint32_t v = 0; v < st->nclass; ++v) {
    if (!d->classvars[v].desc) continue;
    lev[v] = st->curlev[v];
    if (lev[v] != -1 || (flags && !flags[v])) continue;
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r) isresp = req->resplevel[r] == &req->levelidx[v];
    status |= isresp ? uint32_t(ZROW_Y) : uint32_t(ZROW_LEVEL | ZROW_X);
  }
  for (int i = 0; i < d->nnum; ++i) {
    const ZContVar &nv = d->numvars[i];
    if (!nv.desc) continue;
    double &x = req->numvalues[i];
    if (zlevmissing(x)) status |= ZROW_NUM | ZROW_X;
    else if (!(d->flagsA & 0x20)) x = nv.scale > 0 ? (x - nv.mean) / nv.scale : 0.0;
  }
  if (req->xslot && zlevmissing(req->xslot->value)) status |= ZROW_X;
  if ((req->resp1slot && zlevmissing(req->resp1slot->value)) || (req->resp2slot && zlevmissing(req->resp2slot->value)))
    status |= ZROW_Y;
  for (uint32_t r = 0; resp && r < req->nresponses; ++r)
    if (resp[r] != resp[r]) status |= ZROW_Y;
  const bool zerook = (d->flagsB & 0x10) != 0;
  if (weight && req->weights && zlevpassbadweight(*weight, zerook)) status |= ZROW_WEIGHT;
  if (freq && req->freqslot && zlevpassbadweight(*freq, zerook)) status |= ZROW_WEIGHT;
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    double v = 1.0;
    for (int i = 0; i < e.ncont; ++i) {
      if (!d->numvars[e.cont[i]].desc) continue;
      const double x = req->numvalues[e.cont[i]];
      v = zlevmissing(x) || zlevmissing(v) ? zlevmissingvalue() : v * x;
    }
    if (zlevmissing(v)) status |= ZROW_EFFECT;
  }
  return status | effbits;
}

// The bits that the effects' combination look-ups add to every observation of the pass (the
// lookup tables are not built yet, so the look-up does not depend on the observation).
uint32_t zlevpasseffbits(ZLevRequest *req) {
  const ZDesign *d = req->design;
  uint32_t bits = 0;
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    if (e.ncols != 0 && zlevcombfind(&e, req->levelidx) >= e.ncomb) bits |= ZROW_EFFECT | ZROW_X;
  }
  return bits;
}

// One block of level indices: every effect's combination into the worker's tree. 1 done, 0 the
// node memory ran out (failed event set).
int zlevpassblock(ZLevThreadBlock *tb) {
  ZLevMtState *st = tb->state;
  ZLevObsBlock *ob = tb->block;
  const ZDesign *d = ob->design;
  const bool partial = (d->flagsB & 0x40) != 0;
  for (uint32_t r = 0; r < ob->count; ++r) {
    const auto *lev = reinterpret_cast<const int32_t *>(ob->records + uint64_t(r) * ob->recsize);
    for (uint32_t j = 0; j < st->neffclass; ++j) {
      const ZEffect &e = d->effects[st->effidx[j]];
      const int k = e.nallclass, outer = k - e.nnested;
      ZAvlNode *&node = tb->combspare[j];
      if (!node) node = static_cast<ZAvlNode *>(zlevnodeget(tb, tb->passpool, round8(kCombKeyOff + 4u * uint64_t(k))));
      if (!node) {
        zobjslot<void (*)(void *, uint32_t)>(tb->events[ZLEVEV_FAILED], ZEVENT_SET)(tb->events[ZLEVEV_FAILED], kStNoMemory);
        return 0;
      }
      auto *key = reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(node) + kCombKeyOff);
      bool skip = false;
      for (int i = 0; i < e.nnested; ++i) key[i] = lev[e.allclass[outer + i]];
      for (int i = 0; i < outer; ++i) key[e.nnested + i] = lev[e.allclass[i]];
      for (int i = 0; i < k && partial; ++i) skip = skip || key[i] < 0;
      if (skip) continue;
      node->link[0] = node->link[1] = nullptr;
      node->key = key;
      if (zavlinsert(tb->combtrees[j], node) == node) node = nullptr;
    }
  }
  return 1;
}

void zlevpassthread(void *arg) { zlevpassworker(static_cast<ZLevThreadBlock *>(arg)); }

}  // namespace

int zlevpassworker(ZLevThreadBlock *tb) { return zlevworkloop(tb, &zlevpassblock); }

int zlevpassmt(ZLevRequest *req) {
  ZLevMtState *st = req->mt;
  ZDesign *d = req->design;
  if (!st || !st->rawkept || !req->threaded || d->nclass < 1 || !st->threads || st->nthreads < 1 || !zkernel ||
      !st->pool)
    return 0;
  uint32_t E = 0;
  for (int k = 0; k < d->neffects; ++k) E += d->effects[k].nallclass > 0;
  if (!E) return 0;
  const uint32_t T = st->nthreads, nc = st->nclass;
  void *lp = st->pool;
  auto fail = [&] {
    zlevpassfree(req);
    return 0;
  };
  st->neffclass = E;
  st->effidx = static_cast<int32_t *>(npget(lp, 4u * E, true));
  st->known = static_cast<uint8_t *>(npget(lp, nc, true));
  st->curlev = static_cast<int32_t *>(npget(lp, 4u * nc, true));
  st->numraw = static_cast<double *>(npget(lp, 8u * nc, true));
  st->charraw = static_cast<ZLevRaw *>(npget(lp, sizeof(ZLevRaw) * nc, true));
  st->probe = static_cast<ZLevRawNode *>(npget(lp, ZLEVRAW_KEYOFF + 8u + st->maxcharlen, true));
  if (!st->effidx || !st->known || !st->curlev || !st->numraw || !st->charraw || !st->probe) return fail();
  for (int k = 0, j = 0; k < d->neffects; ++k)
    if (d->effects[k].nallclass) st->effidx[j++] = k;
  for (uint32_t v = 0, kc = 0; v < nc; ++v)
    if (st->ischar[v]) {
      ZLevRaw &r = st->charraw[kc++];
      r.len = st->rawlens[v];
      if (!(r.v.bytes = static_cast<uint8_t *>(npget(lp, r.len, true)))) return fail();
    }
  if (req->selector && !(st->selflags = static_cast<uint32_t *>(npget(lp, 4u * nc, true)))) return fail();
  if (!(st->avlext = zavlload())) return fail();
  // The kept raw values in hash indexes (the raw-value trees serve where an index is missing).
  if ((st->rawindex = static_cast<ZLevRawIndex *>(npget(lp, sizeof(ZLevRawIndex) * nc, true))) != nullptr)
    for (uint32_t v = 0; v < nc; ++v) {
      ZLevRawIndex &x = st->rawindex[v];
      ZTreeNode *root = st->threads[0].rawroots[v];
      uint64_t n = 0;
      for (ZTreeNode *tn = ZTREORD(root); tn; tn = ZTREORD(root)) ++n;
      x.keylen = st->rawlens[v];
      if (!zlevrawslots(st, x, n)) {
        x.slots = nullptr;
        continue;
      }
      for (ZTreeNode *tn = ZTREORD(root); tn; tn = ZTREORD(root)) zlevrawput(x, reinterpret_cast<ZLevRawNode *>(tn));
    }
  // Blocks of the collection's capacity, within 102 x M bytes for M the host's budget in KiB.
  st->passrecsize = uint32_t(round8(4u * uint64_t(nc)));
  uint32_t units = 0;
  vxMemoryLimitGet(&units, 0);
  const double room = 102.0 * (double(units) / 4.0);
  uint64_t cap = st->capacity > 0 ? st->capacity : 1;
  if (double(T) * st->passrecsize * double(cap) > room) cap = uint64_t(room / (double(T) * st->passrecsize));
  if (cap < 1) cap = 1;
  for (uint32_t t = 0; t < T; ++t) {
    ZLevObsBlock &ob = st->blocks[t];
    ZLevThreadBlock &tb = st->threads[t];
    ob.count = ob.handovers = 0;
    ob.capacity = uint32_t(cap);
    ob.recsize = st->passrecsize;
    ob.useflags = nullptr;
    ob.records = static_cast<uint8_t *>(npget(lp, cap * ob.recsize, false));
    ob.fill = ob.records;
    ZPoolAttr na{};
    na.type = 0x10000001u;
    tb.passpool = vxPoolCreateNamed(&na, nullptr, nullptr);
    tb.combtrees = static_cast<void **>(npget(lp, 8u * E, true));
    tb.combspare = static_cast<ZAvlNode **>(npget(lp, 8u * E, true));
    tb.chunk = nullptr;
    tb.chunkleft = 0;
    if (!ob.records || !tb.passpool || !tb.combtrees || !tb.combspare) return fail();
    for (uint32_t j = 0; j < E; ++j) {
      const uint32_t k = uint32_t(d->effects[st->effidx[j]].nallclass);
      if (!(tb.combtrees[j] = zavlnew(st->avlext, k, ZTREEKEY_INT32, 4))) return fail();
    }
  }
  st->status = 0;
  if (!zlevstart(st, &zlevpassthread)) return fail();
  return 1;
}

int zlevpassrun(ZLevRequest *req, double *resp, double *weight, double *freq, ZTreeNode **roots, ZPool *tmp) {
  ZLevMtState *st = req->mt;
  ZDesign *d = req->design;
  const bool partial = (d->flagsB & 0x40) != 0;
  const uint32_t nc = st->nclass;
  st->fetch = req->fetch;
  const uint8_t mode = req->fetchmode;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  const bool plain = !d->ndesignvars && !d->hasindexed && !(sel && sel->enabled == '1');
  if (!plain) req->fetch = &zlevpassfetch;
  req->fetchmode = 0;   // raw records; the formatted one only for values not kept
  uint32_t failstatus = 0;
  ZLevObsBlock *cur = &st->blocks[0];
  bool ok = true;
  const uint32_t effbits = plain ? zlevpasseffbits(req) : 0;
  st->passread = 0;
  req->restart(req);
  while (req->readnext(req)) {
    ++st->passread;
    const uint32_t status = plain ? zlevpassstatus(req, st, resp, weight, freq, effbits) : zdesignrow(req, resp, weight, freq);
    if (!partial && (status & ~(ZROW_LEVEL | ZROW_NOMEMBER))) continue;
    std::memcpy(cur->fill, req->levelidx, 4u * nc);
    cur->fill += cur->recsize;
    if (++cur->count < cur->capacity) continue;
    zlevhandover(st, cur);
    const int t = zlevidle(st, cur->thread + 1, &failstatus);
    if (t < 0) {
      ok = false;
      break;
    }
    cur = &st->blocks[t];
    cur->count = 0;
    cur->fill = cur->records;
  }
  req->fetch = st->fetch;
  req->fetchmode = mode;
  if (ok && cur->count) zlevhandover(st, cur);
  if (ok) ok = zlevwaitall(st, &failstatus);
  if (!ok) {
    st->status = failstatus == kStNoMemory ? 56 : 55;
    zlevstop(st, d);
    req->threaded = 0;   // the rest of the step works on one thread
    return 0;
  }
  // Merge: every worker's combinations into the procedure-thread trees.
  for (uint32_t j = 0; j < st->neffclass; ++j) {
    ZEffect &e = d->effects[st->effidx[j]];
    const int k = e.nallclass;
    ZTreeNode *spare = nullptr;
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      void *tree = st->threads[t].combtrees[j];
      for (ZAvlNode *n = zavlfirst(tree); n; n = zavlnext(tree, n)) {
        if (!spare) spare = static_cast<ZTreeNode *>(zdesmemget(tmp, uint64_t(kCombKeyOff + 4 * k), 0x2002));
        spare->left = spare->right = nullptr;
        spare->balance = 0;
        std::memcpy(reinterpret_cast<uint8_t *>(spare) + kCombKeyOff, n->key, 4u * size_t(k));
        if (ztrebld(&roots[st->effidx[j]], spare, 4 * k, kCombKeyOff, &zintcmp) == spare) {
          ++e.nobserved;
          spare = nullptr;
        }
      }
    }
    if (spare) tmp->free(tmp, spare, -1, 4);
  }
  return 1;
}

void zlevpassfree(ZLevRequest *req) {
  ZLevMtState *st = req->mt;
  if (!st) return;
  if (st->running) zlevstop(st, req->design);
  if (st->threads)
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      ZLevThreadBlock &tb = st->threads[t];
      for (uint32_t j = 0; tb.combtrees && j < st->neffclass; ++j) zavlfree(tb.combtrees[j]);
      tb.combtrees = nullptr;
      tb.combspare = nullptr;
      if (tb.passpool) zobjslot<ObjFn>(tb.passpool, ZOBJ_DESTROY)(tb.passpool);
      tb.passpool = nullptr;
    }
  st->rawindex = nullptr;
  st->selflags = nullptr;
  zextfree(st->avlext);
  st->avlext = nullptr;
  st->neffclass = 0;
  st->effidx = nullptr;
  st->known = nullptr;
  st->curlev = nullptr;
  st->numraw = nullptr;
  st->charraw = nullptr;
  st->probe = nullptr;
  if (st->rawkept) zlevrawfree(st);
}
