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
//
// Reading in a row (such a design, no selector, the request's own routines on a reader of the
// host): the procedure thread only passes spans of observations; each worker has the host place
// their records a block at a time, finds the levels in the kept raw values (read only), checks
// each observation by the same rules (what they look at worked out once a pass, zlevrowplan) and
// collects the combinations itself, a combination met before found in a hashed set in front of
// its tree (a one-variable effect's level met before, in a word of bits). An observation with a value not kept with a level
// or text yet waits, by its data-set position, for the procedure thread: once the workers are
// idle it places it again, formats and keeps the new values as above and adds its combinations.
// A combination set does not depend on the order in which the observations are met, so the
// result is again that of one thread.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "design/levels/zlev.h"
#include "design/levels/zlevmt.h"
#include "design/levels/zobs.h"
#include "host/zkernel.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/ztreeext.h"

namespace {

constexpr uint32_t kStNoMemory = 0x803fc002u;   // a worker's node memory ran out
constexpr uint32_t kStNoThread = 0x803fc009u;   // a worker could not read its observations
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

// The index slot of raw value KEY (LEN bytes) of CLASS variable V, or -1 (not indexed).
int64_t zlevrawslotof(const ZLevMtState *st, uint32_t v, const uint8_t *key, uint32_t len) {
  if (!st->rawindex || !st->rawindex[v].slots) return -1;
  const ZLevRawIndex &x = st->rawindex[v];
  const uint64_t p = zlevrawprefix(key, len);
  for (uint64_t i = zlevrawhash(key, len, p) & x.mask; x.slots[i].state; i = (i + 1) & x.mask)
    if (x.slots[i].prefix == p && (len <= 8 || std::memcmp(x.node[i]->key + 8, key + 8, len - 8) == 0))
      return int64_t(i);
  return -1;
}

// zlevrawslotof for a raw value of 8 bytes (a number's): its prefix is the whole key.
inline int64_t zlevrawslot8(const ZLevMtState *st, uint32_t v, const uint8_t *key) {
  if (!st->rawindex || !st->rawindex[v].slots) return -1;
  const ZLevRawIndex &x = st->rawindex[v];
  uint64_t p;
  std::memcpy(&p, key, 8);
  uint64_t h = (p ^ 8) * 0x9E3779B97F4A7C15ull;
  for (uint64_t i = (h ^ (h >> 32)) & x.mask; x.slots[i].state; i = (i + 1) & x.mask)
    if (x.slots[i].prefix == p) return int64_t(i);
  return -1;
}

// The index slot of the probe's raw value of CLASS variable V, or -1 (not indexed).
int64_t zlevrawslot(const ZLevMtState *st, uint32_t v, uint32_t len) { return zlevrawslotof(st, v, st->probe->key, len); }

ZLevRawNode *zlevrawfind(ZLevMtState *st, uint32_t v, uint32_t len) {
  if (const int64_t i = zlevrawslot(st, v, len); i >= 0) return st->rawindex[v].node[i];
  return reinterpret_cast<ZLevRawNode *>(
      ztrefind(&st->threads[0].rawroots[v], st->probe, int(len), ZLEVRAW_KEYOFF, nullptr));
}

// The level of the probe's raw value (LEN bytes) of CLASS variable V, not kept with a level or
// text yet, from its formatted value TEXT (aligned in place as the level lookup aligns it); the value is kept with its text and level when there
// is room (else it is looked up again when met again).
int zlevpasskeep(ZLevMtState *st, ZDesign *d, uint32_t v, uint32_t len, char *text) {
  ZClassVar &cv = d->classvars[v];
  const int idx = zlevelfind(nullptr, &cv, text);
  const uint64_t tw = uint64_t(cv.fmtwidth > 0 ? cv.fmtwidth : 0);
  ZLevRawNode *rn = zlevrawfind(st, v, len);
  const bool made = rn == nullptr;
  if (made) rn = static_cast<ZLevRawNode *>(npget(st->pool, ZLEVRAW_KEYOFF + round8(len) + tw, true));
  if (!rn) return idx;
  rn->text = made ? reinterpret_cast<char *>(rn) + ZLEVRAW_KEYOFF + round8(len)
                  : static_cast<char *>(npget(st->pool, tw ? tw : 1, false));
  if (!rn->text) return idx;
  std::memcpy(rn->text, text, tw);
  rn->index = idx;
  st->known[v] = 1;
  if (!made) {
    if (const int64_t i = zlevrawslot(st, v, len); i >= 0) zlevrawslotset(st->rawindex[v].slots[i], rn);
    return idx;
  }
  std::memcpy(rn->key, st->probe->key, len);
  ztrebld(&st->threads[0].rawroots[v], &rn->tree, int(len), ZLEVRAW_KEYOFF, nullptr);
  if (st->rawindex && st->rawindex[v].slots) zlevrawadd(st, st->rawindex[v], rn);
  return idx;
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
    st->curlev[v] = zlevpasskeep(st, d, v, len, fmt[v]);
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


// The status bits of an observation's other values (see zlevobsstatus): the X slot, the two
// response slots, the responses, weight and frequency.
template <class Val>
uint32_t zlevobsvalues(const ZLevRequest *req, bool hasresp, bool hasweight, bool hasfreq, bool zerook, Val &&val) {
  uint32_t status = 0;
  if (req->xslot && zlevmissing(val(ZLEVPASS_X, 0))) status |= ZROW_X;
  if ((req->resp1slot && zlevmissing(val(ZLEVPASS_R1, 0))) || (req->resp2slot && zlevmissing(val(ZLEVPASS_R2, 0))))
    status |= ZROW_Y;
  for (uint32_t r = 0; hasresp && r < req->nresponses; ++r) {
    const double y = val(ZLEVPASS_RESP, r);
    if (y != y) status |= ZROW_Y;
  }
  if (hasweight && req->weights && zlevbadweight(val(ZLEVPASS_W, 0), zerook)) status |= ZROW_WEIGHT;
  if (hasfreq && req->freqslot && zlevbadweight(val(ZLEVPASS_F, 0), zerook)) status |= ZROW_WEIGHT;
  return status;
}

// Whether the product of effect E's numeric values X (standardised) is missing, formed as the
// design row forms it.
bool zleveffmissing(const ZDesign *d, const ZEffect &e, const double *x) {
  double v = 1.0;
  for (int i = 0; i < e.ncont; ++i) {
    if (!d->numvars[e.cont[i]].desc) continue;
    const double xi = x[e.cont[i]];
    v = zlevmissing(xi) || zlevmissing(v) ? zlevmissingvalue() : v * xi;
  }
  return zlevmissing(v);
}

// The design row's status bits of an observation of a design without constructed design
// variables, indexed variables or active selection strings: LEV its CLASS levels (-1 none; a
// variable the selector's FLAGS leave out is not looked at), X its numeric values (standardised
// here unless the design keeps raw values), VAL(which, r) its other values (the X slot, the two
// response slots, response r, weight and frequency, read only when present).
template <class Val>
uint32_t zlevobsstatus(const ZLevRequest *req, uint32_t nclass, const int32_t *lev, const uint32_t *flags,
                       double *x, bool hasresp, bool hasweight, bool hasfreq, bool zerook, Val &&val) {
  const ZDesign *d = req->design;
  uint32_t status = 0;
  for (uint32_t v = 0; v < nclass; ++v) {
    if (!d->classvars[v].desc || lev[v] != -1 || (flags && !flags[v])) continue;
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r) isresp = req->resplevel[r] == &req->levelidx[v];
    status |= isresp ? uint32_t(ZROW_Y) : uint32_t(ZROW_LEVEL | ZROW_X);
  }
  for (int i = 0; i < d->nnum; ++i) {
    const ZContVar &nv = d->numvars[i];
    if (!nv.desc) continue;
    if (zlevmissing(x[i])) status |= ZROW_NUM | ZROW_X;
    else if (!(d->flagsA & ZDES_RAWNUM))
      x[i] = nv.scale > 0 ? (x[i] - nv.mean) / nv.scale : 0.0;
  }
  status |= zlevobsvalues(req, hasresp, hasweight, hasfreq, zerook, val);
  for (int k = 0; k < d->neffects; ++k)
    if (zleveffmissing(d, d->effects[k], x)) status |= ZROW_EFFECT;
  return status;
}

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
  for (uint32_t v = 0; v < st->nclass; ++v)
    if (d->classvars[v].desc) lev[v] = st->curlev[v];
  const bool zerook = (d->flagsB & ZDES_ZEROWEIGHTS) != 0;
  auto val = [&](int which, uint32_t r) {
    switch (which) {
      case ZLEVPASS_X: return req->xslot->value;
      case ZLEVPASS_R1: return req->resp1slot->value;
      case ZLEVPASS_R2: return req->resp2slot->value;
      case ZLEVPASS_RESP: return resp[r];
      case ZLEVPASS_W: return *weight;
      default: return *freq;
    }
  };
  return zlevobsstatus(req, st->nclass, lev, flags, req->numvalues, resp != nullptr, weight != nullptr,
                       freq != nullptr, zerook, val) |
         effbits;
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

// The combination key of effect E from the levels LEV (nested variables first); false when
// partial observations are allowed and a level is missing.
bool zlevpasskey(const ZEffect &e, const int32_t *lev, int32_t *key, bool partial) {
  const int k = e.nallclass, outer = k - e.nnested;
  for (int i = 0; i < e.nnested; ++i) key[i] = lev[e.allclass[outer + i]];
  for (int i = 0; i < outer; ++i) key[e.nnested + i] = lev[e.allclass[i]];
  for (int i = 0; i < k && partial; ++i)
    if (key[i] < 0) return false;
  return true;
}

// A combination's hash: its levels folded by multiplication with the golden-ratio constant.
uint64_t zlevcombhash(const int32_t *key, int k) {
  uint64_t h = uint64_t(k);
  for (int i = 0; i < k; ++i) h = (h ^ uint32_t(key[i])) * 0x9E3779B97F4A7C15ull, h ^= h >> 29;
  return h | 1;   // never 0
}

// Places KEY (hash H) in the slots of S (room assumed).
void zlevcombput(ZLevCombSet &s, const int32_t *key, uint64_t h) {
  uint64_t i = h & s.mask;
  while (s.key[i]) i = (i + 1) & s.mask;
  s.hash[i] = h;
  s.key[i] = key;
  ++s.count;
}

// Whether combination KEY (K levels, hash H) is in S.
bool zlevcombhas(const ZLevCombSet &s, const int32_t *key, int k, uint64_t h) {
  if (!s.mask) return false;
  for (uint64_t i = h & s.mask; s.key[i]; i = (i + 1) & s.mask)
    if (s.hash[i] == h) {
      int at = 0;
      while (at < k && s.key[i][at] == key[at]) ++at;
      if (at == k) return true;
    }
  return false;
}

// Adds KEY of the worker's tree to S, doubling its slots when three quarters full (the old slots
// stay in the pool); false when the pool is spent (the tree alone then decides).
bool zlevcombadd(ZLevThreadBlock *tb, ZLevCombSet &s, const int32_t *key, uint64_t h) {
  if (4 * (s.count + 1) > 3 * (s.mask + 1) || !s.mask) {
    const uint64_t slots = s.mask ? 2 * (s.mask + 1) : 64;
    ZLevCombSet g{slots - 1, 0, static_cast<uint64_t *>(npget(tb->passpool, 8u * slots, true)),
                  static_cast<const int32_t **>(npget(tb->passpool, 8u * slots, true))};
    if (!g.hash || !g.key) return false;
    for (uint64_t i = 0; s.mask && i <= s.mask; ++i)
      if (s.key[i]) zlevcombput(g, s.key[i], s.hash[i]);
    s = g;
  }
  zlevcombput(s, key, h);
  return true;
}

// Every effect's combination of the levels LEV into the worker's trees (a combination met
// before is found in the effect's hashed set): false when the node memory ran out (failed event
// set).
bool zlevpasscombs(ZLevThreadBlock *tb, const ZDesign *d, const int32_t *lev) {
  ZLevMtState *st = tb->state;
  const bool partial = (d->flagsB & ZDES_PARTIAL) != 0;
  for (uint32_t j = 0; j < st->neffclass; ++j) {
    const ZEffect &e = d->effects[st->effidx[j]];
    const int k = e.nallclass;
    // A one-variable effect's level below 64 already in the tree: nothing to look up.
    const uint32_t one = k == 1 ? uint32_t(lev[e.allclass[0]]) : 64u;
    const uint64_t bit = one < 64 ? uint64_t(1) << one : 0;
    if (tb->combseen[j] & bit) continue;
    ZAvlNode *&node = tb->combspare[j];
    if (!node) node = static_cast<ZAvlNode *>(zlevnodeget(tb, tb->passpool, round8(kCombKeyOff + 4u * uint64_t(k))));
    if (!node) {
      zobjslot<void (*)(void *, uint32_t)>(tb->events[ZLEVEV_FAILED], ZEVENT_SET)(tb->events[ZLEVEV_FAILED], kStNoMemory);
      return false;
    }
    auto *key = reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(node) + kCombKeyOff);
    if (!zlevpasskey(e, lev, key, partial)) continue;
    ZLevCombSet &set = tb->combsets[j];
    const uint64_t h = zlevcombhash(key, k);
    if (!zlevcombhas(set, key, k, h)) {
      node->link[0] = node->link[1] = nullptr;
      node->key = key;
      if (zavlinsert(tb->combtrees[j], node) == node) {
        zlevcombadd(tb, set, key, h);
        node = nullptr;
      }
    }
    tb->combseen[j] |= bit;
  }
  return true;
}

double zlevpassnum(const uint8_t *rec, uint32_t off) {
  double v;
  std::memcpy(&v, rec + off, 8);
  return v;
}

// The bits of the numeric values of a record read in a row by the plan P, the values (see
// zlevrowstatus) into X: a missing value, and an effect whose product is missing.
uint32_t zlevrownumbers(const ZLevRowPlan &p, const ZDesign *d, const uint8_t *rec, double *x) {
  uint32_t status = 0;
  for (uint32_t k = 0; k < p.nnum; ++k) {
    const uint32_t i = p.num[k];
    double xi = zlevpassnum(rec, 8u * i);
    if (zlevmissing(xi)) status |= ZROW_NUM | ZROW_X;
    else if (p.exact[k] || !(std::fabs(xi) <= p.safe[k])) xi = p.keepraw ? xi : p.scale[k] > 0 ? (xi - p.mean[k]) / p.scale[k] : 0.0;
    x[i] = xi;
  }
  // An effect of one value: 1 x value is missing exactly when the value is.
  for (uint32_t k = 0; k < p.neff1 && !(status & ZROW_EFFECT); ++k)
    if (zlevmissing(x[p.eff1[k]])) status |= ZROW_EFFECT;
  for (uint32_t k = 0; k < p.neffn && !(status & ZROW_EFFECT); ++k)
    if (zleveffmissing(d, d->effects[p.effn[k]], x)) status |= ZROW_EFFECT;
  return status;
}

// The design row's status of a record read in a row whose levels are LEV, by the rules of
// zlevpassstatus (zlevobsstatus) through the pass's plan. X receives the numeric values looked
// at: standardised where an effect of several values takes them or where the standardised value
// could overflow, otherwise the value itself, which is missing exactly when its standardised
// value is (all that an effect of one value looks at).
uint32_t zlevrowstatus(const ZLevMtState *st, const uint8_t *rec, const int32_t *lev, double *x) {
  const ZLevRequest *req = st->passreq;
  const ZDesign *d = req->design;
  const ZLevRowPlan &p = *st->rowplan;
  uint32_t status = st->passeffbits;
  for (uint32_t v = 0; v < st->nclass; ++v)
    if (lev[v] == -1) status |= p.levbits[v];
  // Most records: every value within its safe bound (none missing, no standardised value
  // missing) and no effect of several values: nothing more to look at.
  uint32_t out = 0;
  if (p.dense)
    for (uint32_t k = 0; k < p.nnum; ++k) out |= !(std::fabs(zlevpassnum(rec, 8u * k)) <= p.safe[k]);
  else
    for (uint32_t k = 0; k < p.nnum; ++k) out |= !(std::fabs(zlevpassnum(rec, 8u * p.num[k])) <= p.safe[k]);
  if (out || p.neffn) status |= zlevrownumbers(p, d, rec, x);
  const uint32_t *off = st->passoff;
  auto val = [&](int which, uint32_t r) { return zlevpassnum(rec, off[which] + 8u * r); };
  return status | zlevobsvalues(req, st->passhave & 1, st->passhave & 2, st->passhave & 4,
                                (d->flagsB & ZDES_ZEROWEIGHTS) != 0, val);
}

// The plan of zlevrowstatus from the design (its centres and scales set); false when the pool
// is spent.
bool zlevrowplan(const ZLevRequest *req, ZLevMtState *st) {
  const ZDesign *d = req->design;
  const uint32_t nc = st->nclass, nn = uint32_t(d->nnum > 0 ? d->nnum : 0), ne = uint32_t(d->neffects > 0 ? d->neffects : 0);
  void *lp = st->pool;
  auto *p = static_cast<ZLevRowPlan *>(npget(lp, sizeof(ZLevRowPlan), true));
  if (!p) return false;
  p->levbits = static_cast<uint32_t *>(npget(lp, 4u * nc, true));
  p->num = static_cast<uint32_t *>(npget(lp, 4u * nn, false));
  p->mean = static_cast<double *>(npget(lp, 8u * nn, false));
  p->scale = static_cast<double *>(npget(lp, 8u * nn, false));
  p->safe = static_cast<double *>(npget(lp, 8u * nn, false));
  p->exact = static_cast<uint8_t *>(npget(lp, nn, false));
  p->eff1 = static_cast<uint32_t *>(npget(lp, 4u * ne, false));
  p->effn = static_cast<int32_t *>(npget(lp, 4u * ne, false));
  if (!p->levbits || !p->num || !p->mean || !p->scale || !p->safe || !p->exact || !p->eff1 || !p->effn) return false;
  for (uint32_t v = 0; v < nc; ++v) {
    if (!d->classvars[v].desc) continue;
    bool isresp = false;
    for (uint32_t r = 0; r < req->nresponses && !isresp; ++r) isresp = req->resplevel[r] == &req->levelidx[v];
    p->levbits[v] = isresp ? uint32_t(ZROW_Y) : uint32_t(ZROW_LEVEL | ZROW_X);
  }
  p->keepraw = (d->flagsA & ZDES_RAWNUM) != 0;
  p->dense = 1;
  auto *several = static_cast<uint8_t *>(npget(lp, nn, true));   // per value: in an effect of several
  if (!several) return false;
  for (uint32_t k = 0; k < ne; ++k) {
    const ZEffect &e = d->effects[k];
    uint32_t n = 0, one = 0;
    for (int i = 0; i < e.ncont; ++i)
      if (d->numvars[e.cont[i]].desc) ++n, one = uint32_t(e.cont[i]);
    if (n == 1) p->eff1[p->neff1++] = one;
    if (n < 2) continue;
    p->effn[p->neffn++] = int32_t(k);
    for (int i = 0; i < e.ncont; ++i) several[e.cont[i]] = 1;
  }
  // (x - mean) / scale of a value x that is not missing is missing only when it overflows, which
  // it cannot for |x| + |mean| <= DBL_MAX / 8 x min(scale, 1) (the rounding of the subtraction and
  // the division stays far within the slack); a zero scale (or none) gives 0, raw values themselves.
  for (uint32_t i = 0; i < nn; ++i) {
    const ZContVar &nv = d->numvars[i];
    if (!nv.desc) continue;
    const uint32_t k = p->nnum++;
    p->num[k] = i;
    p->mean[k] = nv.mean;
    p->scale[k] = nv.scale;
    p->exact[k] = several[i];
    p->safe[k] = DBL_MAX;
    p->dense = p->dense && i == k;
    if (!p->keepraw && nv.scale > 0) {
      const bool finite = nv.scale <= DBL_MAX && std::fabs(nv.mean) <= DBL_MAX;
      p->safe[k] = finite ? DBL_MAX / 8 * (nv.scale < 1 ? nv.scale : 1.0) - std::fabs(nv.mean) : -1.0;
    }
  }
  st->rowplan = p;
  return true;
}

// The levels of a record's CLASS values from the kept raw values (read only: the workers share
// them): false when a value is not kept with a level or a text.
bool zlevrowlevels(const ZLevMtState *st, const uint8_t *rec, int32_t *lev, ZLevRawNode *probe) {
  for (uint32_t v = 0; v < st->nclass; ++v) {
    const uint8_t *key = rec + st->passraw[v];
    const uint32_t len = st->rawlens[v];
    if (const int64_t i = len == 8 ? zlevrawslot8(st, v, key) : zlevrawslotof(st, v, key, len); i >= 0) {
      const ZLevRawSlot &sl = st->rawindex[v].slots[i];
      if (sl.state != 2) return false;
      lev[v] = sl.level;
      continue;
    }
    if (st->rawindex && st->rawindex[v].slots) return false;
    std::memcpy(probe->key, key, len);
    const auto *rn = reinterpret_cast<const ZLevRawNode *>(
        ztrefind(&st->threads[0].rawroots[v], probe, int(len), ZLEVRAW_KEYOFF, nullptr));
    if (!rn || (rn->index < 0 && !rn->text)) return false;
    lev[v] = rn->index;
  }
  return true;
}

// Records [0, COUNT) of a worker's block read in a row, AT the place in its span of the first:
// levels, check and combinations; an observation with a value not kept yet goes to the reading
// thread. 1 done, 0 failed (failed event set).
int zlevpassrecords(ZLevThreadBlock *tb, uint32_t at, uint32_t count) {
  ZLevMtState *st = tb->state;
  ZLevObsBlock *ob = tb->block;
  const ZDesign *d = ob->design;
  const bool partial = (d->flagsB & ZDES_PARTIAL) != 0;
  const uint32_t size = st->passrowsize;
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t *rec = ob->records + uint64_t(r) * size;
    if (!zlevrowlevels(st, rec, tb->passlev, tb->probe)) {
      if (tb->nleft == tb->capleft) {
        const uint64_t cap = tb->capleft ? 2 * tb->capleft : 256;
        auto *grown = static_cast<int64_t *>(npget(tb->passpool, 8u * cap, false));
        if (!grown) {
          zobjslot<void (*)(void *, uint32_t)>(tb->events[ZLEVEV_FAILED], ZEVENT_SET)(tb->events[ZLEVEV_FAILED], kStNoMemory);
          return 0;
        }
        if (tb->nleft) std::memcpy(grown, tb->left, 8u * tb->nleft);
        tb->left = grown;
        tb->capleft = cap;
      }
      tb->left[tb->nleft++] = ob->hostpos + int64_t(at) + int64_t(r);
      continue;
    }
    const uint32_t status = zlevrowstatus(st, rec, tb->passlev, tb->passx);
    if (!partial && (status & ~(ZROW_LEVEL | ZROW_NOMEMBER))) continue;
    if (!zlevpasscombs(tb, d, tb->passlev)) return 0;
  }
  return 1;
}

// One block of observations read in a row, a span of up to several blocks' worth: the host places
// the records a block at a time, the worker finds their levels, checks them and collects the
// combinations of those counted. 1 done, 0 failed (failed event set).
int zlevpassrows(ZLevThreadBlock *tb) {
  ZLevMtState *st = tb->state;
  ZLevObsBlock *ob = tb->block;
  const uint32_t size = st->passrowsize;
  auto fail = [&](uint32_t code) {
    zobjslot<void (*)(void *, uint32_t)>(tb->events[ZLEVEV_FAILED], ZEVENT_SET)(tb->events[ZLEVEV_FAILED], code);
    return 0;
  };
  for (uint32_t at = 0; at < ob->count; at += ob->capacity) {
    const uint32_t n = ob->count - at < ob->capacity ? ob->count - at : ob->capacity;
    if (reinterpret_cast<vxDsListFillAt_t>(st->fillat)(st->passlist, ob->records, size, ob->hostpos + int64_t(at),
                                                      int64_t(n)) != int64_t(n))
      return fail(kStNoThread);
    if (!zlevpassrecords(tb, at, n)) return 0;
  }
  return 1;
}

// One block of level indices: every effect's combination into the worker's tree. 1 done, 0 the
// node memory ran out (failed event set).
int zlevpassblock(ZLevThreadBlock *tb) {
  ZLevObsBlock *ob = tb->block;
  const ZDesign *d = ob->design;
  if (ob->firstobs) return zlevpassrows(tb);
  for (uint32_t r = 0; r < ob->count; ++r) {
    const auto *lev = reinterpret_cast<const int32_t *>(ob->records + uint64_t(r) * ob->recsize);
    if (!zlevpasscombs(tb, d, lev)) return 0;
  }
  return 1;
}

void zlevpassthread(void *arg) { zlevpassworker(static_cast<ZLevThreadBlock *>(arg)); }

}  // namespace

int zlevpassworker(ZLevThreadBlock *tb) { return zlevworkloop(tb, &zlevpassblock); }

namespace {

// Whether the class-level pass can read the observations in a row: a design whose observations
// the pass checks itself (no constructed design variables, indexed variables or active
// selection strings), records the host can place (zlevhostplaces), at most one weight
// variable. Lays out the record and makes the lists; fields without a
// host variable stay zero, as in the request's own record.
bool zlevpassrowsetup(ZLevRequest *req, ZLevMtState *st) {
  const ZDesign *d = req->design;
  ZDsReader *ds = req->holder ? req->holder->reader : nullptr;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  st->passrowsize = 0;
  if (d->ndesignvars || d->hasindexed || (sel && sel->enabled == '1') ||
      !zlevhostplaces(req, req->fetch))
    return false;
  if (req->weights && req->nweights > 1) return false;
  const uint32_t nc = st->nclass, nn = uint32_t(d->nnum > 0 ? d->nnum : 0);
  for (uint32_t v = 0; v < nc; ++v)
    if (d->classvars[v].fmtwidth <= 0) return false;
  st->passraw = static_cast<uint32_t *>(npget(st->pool, 4u * nc, false));
  st->passfmtoff = static_cast<uint32_t *>(npget(st->pool, 4u * nc, false));
  ZDsVarList *list = nullptr, *fmt = nullptr;
  if (!st->passraw || !st->passfmtoff || vxDsVarListCreate(ds, int64_t(nn + req->nresponses + nc + 6), &list) != 0 ||
      !list || vxDsVarListCreate(ds, int64_t(nc), &fmt) != 0 || !fmt)
    return false;
  bool zero = false;
  auto put = [&](ZDsVarList *l, const ZVarDesc *vd, uint32_t at, uint32_t len, int32_t kind) {
    if (zobslistput(ds, l, vd, at, len, kind) != 0) zero = true;
  };
  uint32_t off = 0;
  for (uint32_t i = 0; i < nn; ++i, off += 8) put(list, d->numvars[i].desc, off, 8, ZVL_RAW);
  st->passoff[ZLEVPASS_RESP] = off;
  // A character response's 8 bytes stay unbound and zero, as in the request's own record.
  for (uint32_t r = 0; r < req->nresponses; ++r, off += 8)
    put(list, zobsrespvar(req->responses[r].desc), off, 8, ZVL_RAW);
  const ZValueSlot *slots[3] = {req->xslot, req->resp1slot, req->resp2slot};
  for (int k = 0; k < 3; ++k) {
    st->passoff[ZLEVPASS_X + k] = slots[k] ? off : ZLEVPASS_NONE;
    if (slots[k]) put(list, slots[k]->desc, off, 8, ZVL_RAW), off += 8;
  }
  st->passoff[ZLEVPASS_W] = req->weights ? off : ZLEVPASS_NONE;
  if (req->weights) put(list, req->weights[0].desc, off, 8, ZVL_RAW), off += 8;
  st->passoff[ZLEVPASS_F] = req->freqslot ? off : ZLEVPASS_NONE;
  if (req->freqslot) put(list, req->freqslot->desc, off, 8, ZVL_RAW), off += 8;
  uint32_t foff = 0;
  for (uint32_t v = 0; v < nc; ++v) {
    const ZClassVar &cv = d->classvars[v];
    st->passraw[v] = off;
    put(list, cv.desc, off, st->rawlens[v], ZVL_RAW);
    off += uint32_t(round8(st->rawlens[v] ? st->rawlens[v] : 1));
    st->passfmtoff[v] = foff;
    put(fmt, cv.desc, foff, uint32_t(cv.fmtwidth), ZVL_FORMATTED);
    foff += uint32_t(cv.fmtwidth);
  }
  vxDsVarListCommit(list);
  vxDsVarListCommit(fmt);
  st->passlist = list;
  st->passfmt = fmt;
  st->passreq = req;
  st->rowzero = zero;
  st->passrowsize = off ? off : 8;
  st->fillat = zsvcentry(vxDsListFillAt_V, vxDsListFillAt_S);
  return true;
}

}  // namespace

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
  // Records read in a row: at most ZLEVMT_BLOCKBYTES a block, which its worker has the host place and
  // then reads while it is still in its caches.
  st->passrecsize = uint32_t(round8(4u * uint64_t(nc)));
  st->rowplan = nullptr;
  const bool rows = zlevpassrowsetup(req, st) && zlevrowplan(req, st);
  if (!rows) st->passrowsize = 0;
  const uint64_t recsize = rows ? st->passrowsize : st->passrecsize;
  uint32_t units = 0;
  vxMemoryLimitGet(&units, 0);
  const double room = 102.0 * (double(units) / 4.0);
  uint64_t cap = st->capacity > 0 ? st->capacity : 1;
  if (rows && cap > ZLEVMT_BLOCKBYTES / recsize) cap = ZLEVMT_BLOCKBYTES / recsize;
  if (double(T) * double(recsize) * double(cap) > room) cap = uint64_t(room / (double(T) * double(recsize)));
  if (cap < 1) cap = 1;
  if (!zlevrecords(st, cap * recsize, rows && st->rowzero)) return fail();
  for (uint32_t t = 0; t < T; ++t) {
    ZLevObsBlock &ob = st->blocks[t];
    ZLevThreadBlock &tb = st->threads[t];
    ob.count = ob.handovers = 0;
    ob.capacity = uint32_t(cap);
    ob.recsize = uint32_t(recsize);
    ob.useflags = nullptr;
    ob.firstobs = 0;
    ob.fill = ob.records;
    tb.left = nullptr;
    tb.nleft = tb.capleft = 0;
    if (rows) {
      tb.passx = static_cast<double *>(npget(lp, 8u * uint64_t(d->nnum > 0 ? d->nnum : 0), false));
      tb.passlev = static_cast<int32_t *>(npget(lp, 4u * nc, false));
      if (!tb.passx || !tb.passlev) return fail();
    }
    ZPoolAttr na{};
    na.type = 0x10000001u;
    tb.passpool = vxPoolCreateNamed(&na, nullptr, nullptr);
    tb.combtrees = static_cast<void **>(npget(lp, 8u * E, true));
    tb.combspare = static_cast<ZAvlNode **>(npget(lp, 8u * E, true));
    tb.combsets = static_cast<ZLevCombSet *>(npget(lp, sizeof(ZLevCombSet) * E, true));
    tb.combseen = static_cast<uint64_t *>(npget(lp, 8u * E, true));
    tb.chunk = nullptr;
    tb.chunkleft = 0;
    if (!ob.records || !tb.passpool || !tb.combtrees || !tb.combspare || !tb.combsets || !tb.combseen) return fail();
    for (uint32_t j = 0; j < E; ++j) {
      const uint32_t k = uint32_t(d->effects[st->effidx[j]].nallclass);
      if (!(tb.combtrees[j] = zavlnew(st->avlext, k, ZTREEKEY_INT32, 4))) return fail();
    }
  }
  st->status = 0;
  if (!zlevstart(st, &zlevpassthread)) return fail();
  return 1;
}

namespace {

// Adds combination KEY of effect E to the tree at ROOT (nodes from TMP; SPARE keeps a node not
// used yet, with room for SPAREK key values: the effects' keys differ in length), counting it
// when new.
void zlevpassroot(ZEffect &e, ZTreeNode **root, const int32_t *key, ZTreeNode *&spare, int &sparek,
                  ZPool *tmp) {
  const int k = e.nallclass;
  if (spare && sparek < k) {
    zpoolfree(tmp, spare);
    spare = nullptr;
  }
  if (!spare) {
    spare = static_cast<ZTreeNode *>(zdesmemget(tmp, uint64_t(kCombKeyOff + 4 * k), ZPOOL_WORKREC));
    sparek = k;
  }
  spare->left = spare->right = nullptr;
  spare->balance = 0;
  std::memcpy(reinterpret_cast<uint8_t *>(spare) + kCombKeyOff, key, 4u * size_t(k));
  if (ztrebld(root, spare, 4 * k, kCombKeyOff, &zintcmp) == spare) {
    ++e.nobserved;
    spare = nullptr;
  }
}

// The observations the workers left (a CLASS value kept without level or text), on this thread
// once they are idle: each is placed again by its position, its values not kept are formatted,
// looked up and kept as the pass one by one keeps them, and a counted observation's
// combinations go into ROOTS.
void zlevpassleft(ZLevRequest *req, ZLevMtState *st, ZTreeNode **roots, ZPool *tmp) {
  ZDesign *d = req->design;
  const uint32_t nc = st->nclass;
  const bool partial = (d->flagsB & ZDES_PARTIAL) != 0;
  uint64_t fw = 0, most = 0;
  for (uint32_t v = 0; v < nc; ++v) fw += uint64_t(d->classvars[v].fmtwidth);
  for (int k = 0; k < d->neffects; ++k) most = uint64_t(d->effects[k].nallclass) > most ? uint64_t(d->effects[k].nallclass) : most;
  uint8_t *rec = nullptr, *fmt = nullptr;
  int32_t *lev = nullptr, *key = nullptr;
  double *x = nullptr;
  ZTreeNode *spare = nullptr;
  int sparek = 0;
  for (uint32_t t = 0; t < st->nthreads; ++t) {
    const ZLevThreadBlock &tb = st->threads[t];
    for (uint64_t i = 0; i < tb.nleft; ++i) {
      if (!rec) {
        rec = static_cast<uint8_t *>(zdesmemget(tmp, st->passrowsize, ZPOOL_TABLE));
        fmt = static_cast<uint8_t *>(zdesmemget(tmp, fw ? fw : 1, ZPOOL_LIST));
        lev = static_cast<int32_t *>(zdesmemget(tmp, 4u * nc, ZPOOL_LIST));
        key = static_cast<int32_t *>(zdesmemget(tmp, 4u * (most ? most : 1), ZPOOL_LIST));
        x = static_cast<double *>(zdesmemget(tmp, 8u * uint64_t(d->nnum > 0 ? d->nnum : 1), ZPOOL_LIST));
      }
      const int64_t at = tb.left[i];
      vxDsListFillAt(st->passlist, rec, st->passrowsize, at, 1);
      bool formatted = false;
      for (uint32_t v = 0; v < nc; ++v) {
        const uint32_t len = st->rawlens[v];
        std::memcpy(st->probe->key, rec + st->passraw[v], len);
        bool known;
        if (const int64_t s = zlevrawslot(st, v, len); s >= 0) {
          const ZLevRawSlot &sl = st->rawindex[v].slots[s];
          known = sl.state == 2;
          lev[v] = known ? sl.level : -1;
        } else {
          const ZLevRawNode *rn = zlevrawfind(st, v, len);
          known = rn && (rn->index >= 0 || rn->text);
          lev[v] = known ? rn->index : -1;
        }
        if (known) continue;
        if (!formatted) vxDsListFillAt(st->passfmt, fmt, 0, at, 1), formatted = true;
        lev[v] = zlevpasskeep(st, d, v, len, reinterpret_cast<char *>(fmt + st->passfmtoff[v]));
      }
      const uint32_t status = zlevrowstatus(st, rec, lev, x);
      if (!partial && (status & ~(ZROW_LEVEL | ZROW_NOMEMBER))) continue;
      for (uint32_t j = 0; j < st->neffclass; ++j) {
        ZEffect &e = d->effects[st->effidx[j]];
        if (zlevpasskey(e, lev, key, partial)) zlevpassroot(e, &roots[st->effidx[j]], key, spare, sparek, tmp);
      }
    }
  }
  if (spare) zpoolfree(tmp, spare);
}

}  // namespace

int zlevpassrun(ZLevRequest *req, double *resp, double *weight, double *freq, ZTreeNode **roots, ZPool *tmp) {
  ZLevMtState *st = req->mt;
  ZDesign *d = req->design;
  const bool partial = (d->flagsB & ZDES_PARTIAL) != 0;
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
  if (st->passrowsize) {
    st->passeffbits = effbits;
    st->passhave = uint8_t((resp ? 1 : 0) | (weight ? 2 : 0) | (freq ? 4 : 0));
    ok = zlevreadrows(st, req, st->passread, &failstatus);
    cur = nullptr;
  }
  while (cur && req->readnext(req)) {
    ++st->passread;
    const uint32_t status = plain ? zlevpassstatus(req, st, resp, weight, freq, effbits) : zdesignrow(req, resp, weight, freq);
    if (!partial && (status & ~(ZROW_LEVEL | ZROW_NOMEMBER))) continue;
    std::memcpy(cur->fill, req->levelidx, 4u * nc);
    cur->fill += cur->recsize;
    if (++cur->count < cur->capacity) continue;
    cur = zlevnextblock(st, cur, &failstatus);
    if (!cur) {
      ok = false;
      break;
    }
  }
  req->fetch = st->fetch;
  req->fetchmode = mode;
  if (ok && cur && cur->count) zlevhandover(st, cur);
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
    ZTreeNode *spare = nullptr;
    int sparek = 0;
    for (uint32_t t = 0; t < st->nthreads; ++t) {
      void *tree = st->threads[t].combtrees[j];
      for (ZAvlNode *n = zavlfirst(tree); n; n = zavlnext(tree, n))
        zlevpassroot(e, &roots[st->effidx[j]], static_cast<const int32_t *>(n->key), spare, sparek, tmp);
    }
    if (spare) zpoolfree(tmp, spare);
  }
  if (st->passrowsize) zlevpassleft(req, st, roots, tmp);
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
      tb.combsets = nullptr;
      tb.combseen = nullptr;
      if (tb.passpool) zobjslot<ObjFn>(tb.passpool, ZOBJ_DESTROY)(tb.passpool);
      tb.passpool = nullptr;
    }
  st->rawindex = nullptr;
  st->rowplan = nullptr;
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
