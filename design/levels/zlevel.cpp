// Level tables and level lookup (see zlevel.h).
//
// The pass keeps one byte-keyed tree per CLASS variable, keyed by the formatted value as the
// host produced it, a character value left-aligned (zlevkeyalign: leading blanks are not part
// of a level, unless blanks are kept); each node counts the level's frequency and keeps its
// first-occurrence ordinal and one raw value (the smallest, a missing value winning). The level
// table then holds the levels in their final order (zlevorder), a copy sorted by formatted value
// and the index map that the binary search of zlevelfind reads.
#include <cstring>

#include "design/levels/zlevel.h"
#include "design/levels/zlevmt.h"
#include "design/levels/zlevorder.h"
#include "design/levels/zobs.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"

namespace {


bool zlevischar(const ZClassVar &cv) { return cv.desc && cv.desc->type == 2; }

int zlevownwidth(const ZVarDesc *d) {
  if (!d) return 0;
  return (d->fmtnamelen || d->fmtnamelen2) ? d->fmtwidth : d->defwidth;
}

ZLevRaw *zlevcharraw(ZLevContext *ctx) { return static_cast<ZLevRaw *>(ctx->charraw); }

void zlevwrap(void *fn, void **slot) { vxCallbackWrap(fn, slot, ztaskmemctx(), zmodhandle); }

}  // namespace

void zlevkeyalign(const ZClassVar &cv, char *key, int w) {
  if (w > 0 && key[0] == ' ' && !cv.keepblanks && zlevischar(cv))
    zfldalign(key, uint32_t(w), 'l', nullptr, nullptr);
}

// A format wider than the formatted width is reported once per variable and step: its own
// message when it has one, else 172/14.
void zlevtoolong(ZClassVar &cv) {
  if (cv.toolong || !cv.desc) return;
  if (zlevownwidth(cv.desc) <= cv.fmtwidth) return;
  if (cv.ovmsg[0] && cv.ovmsg[1])
    vxMessageIssue(cv.ovmsg[0], cv.ovmsg[1], int(cv.desc->namelen), cv.desc->name, int64_t(cv.fmtwidth));
  else
    vxMessageIssue(172, 14, int(cv.desc->namelen), cv.desc->name, int64_t(cv.fmtwidth));
  cv.toolong = 1;
}

ZLevContext *zlevctxnew(void *reader, ZDesign *d, bool direct) {
  ZPool *pool = vxPoolCreate(0, 1024, 0x1006);
  if (!pool) return nullptr;
  const int nc = d->nclass, nn = d->nnum;
  uint32_t nnumclass = 0, ncharclass = 0;
  for (int i = 0; i < nc; ++i) (zlevischar(d->classvars[i]) ? ncharclass : nnumclass)++;
  // The context and its arrays are one zero-filled block of its pool (they go with the pool),
  // each array at an 8-byte boundary: one pool block where there were a dozen.
  auto room = [](uint64_t n) { return (n + 7) & ~uint64_t(7); };
  const uint64_t bytes = room(sizeof(ZLevContext)) + room(4u * uint64_t(nc)) + 8u * uint64_t(nc) +
                         8u * uint64_t(nn) + 8u * uint64_t(nc) + 16u * uint64_t(nn) +
                         room(4u * nnumclass) + room(4u * ncharclass) + 8u * nnumclass +
                         sizeof(ZLevRaw) * ncharclass + room(4u * uint64_t(nc));
  auto *at = static_cast<uint8_t *>(zdesmemget(pool, bytes, ZPOOL_TABLE));
  auto take = [&](uint64_t n) {
    void *p = at;
    at += room(n);
    return p;
  };
  auto *ctx = static_cast<ZLevContext *>(take(sizeof(ZLevContext)));
  ctx->pool = pool;
  ctx->keyoffset = ZLEV_KEYOFF;
  ctx->nfound = static_cast<uint32_t *>(take(4u * uint64_t(nc)));
  ctx->roots = static_cast<void **>(take(8u * uint64_t(nc)));
  ctx->values = static_cast<double *>(take(8u * uint64_t(nn)));
  ctx->fmtvalues = static_cast<char **>(take(8u * uint64_t(nc)));
  ctx->minv = static_cast<double *>(take(8u * uint64_t(nn)));
  ctx->maxv = static_cast<double *>(take(8u * uint64_t(nn)));
  for (int i = 0; i < nn; ++i) {
    ctx->minv[i] = ZBIG;
    ctx->maxv[i] = -ZBIG;
  }
  ctx->nnumclass = nnumclass;
  ctx->ncharclass = ncharclass;
  ctx->numclassidx = static_cast<uint32_t *>(take(4u * ctx->nnumclass));
  ctx->charclassidx = static_cast<uint32_t *>(take(4u * ctx->ncharclass));
  ctx->numraw = static_cast<double *>(take(8u * ctx->nnumclass));
  ctx->charraw = take(sizeof(ZLevRaw) * ctx->ncharclass);
  ctx->useflags = static_cast<uint32_t *>(take(4u * uint64_t(nc)));
  d->widest = d->totalwidth = 0;
  uint32_t kn = 0, kc = 0;
  for (int i = 0; i < nc; ++i) {
    ZClassVar &cv = d->classvars[i];
    if (cv.fmtwidth == 0) cv.fmtwidth = 16;
    else if (cv.fmtwidth == -1) cv.fmtwidth = zlevownwidth(cv.desc);
    cv.valueoffset = d->totalwidth;
    d->totalwidth += cv.fmtwidth;
    if (cv.fmtwidth > d->widest) d->widest = cv.fmtwidth;
    ctx->fmtvalues[i] = static_cast<char *>(zdesmemget(pool, uint64_t(cv.fmtwidth), ZPOOL_TABLE));
    if (zlevischar(cv)) {
      ctx->charclassidx[kc] = uint32_t(i);
      ZLevRaw &r = zlevcharraw(ctx)[kc++];
      r.len = cv.desc->length;
      r.v.bytes = static_cast<uint8_t *>(zdesmemget(pool, r.len, ZPOOL_TABLE));
    } else {
      ctx->numclassidx[kn++] = uint32_t(i);
    }
    ctx->useflags[i] = 1;
    if (cv.reflevel == 0) cv.reflevel = -2;
  }
  ctx->nodesize = uint32_t(ZLEV_KEYOFF + uint32_t(d->widest > 8 ? d->widest : 8) + 7) & ~7u;
  if (direct) {
    zlevwrap(reinterpret_cast<void *>(&zlevctxrestart), &ctx->routines[ZLEVR_RESTART]);
    zlevwrap(reinterpret_cast<void *>(&zlevctxnext), &ctx->routines[ZLEVR_NEXT]);
    zlevwrap(reinterpret_cast<void *>(&zlevctxfetch), &ctx->routines[ZLEVR_FETCH]);
  }
  ctx->reader = static_cast<ZLevRequest *>(reader);
  return ctx;
}

int zlevpass(void *word, ZLevContext *ctx, ZDesign *d) {
  if (auto *st = static_cast<ZLevMtState *>(ctx->mtstate); st && st->setup) {
    if (zlevmtpass(ctx, d)) return 0;
    // The workers failed: the levels are collected again on this thread, from the start.
    for (int i = 0; i < d->nclass; ++i) {
      int32_t vn = d->classvars[i].desc ? d->classvars[i].desc->varnum : 0;
      if (vn > 0 && word) vxVarAccessSet(static_cast<ZDsReader *>(word), 70, &vn, 1);
    }
  }
  ZLevelNode *node = nullptr, *spare = nullptr;
  ctx->singlethreaded = 1;
  auto restart = reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_RESTART]);
  auto next = reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_NEXT]);
  restart(ctx, d);
  int more;
  uint64_t n = 0;
  while ((more = next(ctx, d)) != 0) {
    ++n;
    zlevobs(word, ctx, d, &node, &spare);
  }
  ctx->nread = n;
  return more;
}

// Completeness of the current observation: every CLASS value present unless missing values form
// a level or are ignored, and every numeric design value present.
bool zlevobscomplete(const ZLevContext *ctx, const ZDesign *d) {
  for (uint32_t k = 0; k < ctx->ncharclass; ++k) {
    const ZClassVar &cv = d->classvars[ctx->charclassidx[k]];
    const ZLevRaw &r = static_cast<const ZLevRaw *>(ctx->charraw)[k];
    if (!cv.missinglevel && !cv.missingignored && ztrimlen(r.v.bytes, r.len) == 0) return false;
  }
  for (uint32_t k = 0; k < ctx->nnumclass; ++k) {
    const ZClassVar &cv = d->classvars[ctx->numclassidx[k]];
    if (!cv.missinglevel && !cv.missingignored && zlevmissing(ctx->numraw[k])) return false;
  }
  for (int i = 0; i < d->nnum; ++i)
    if (zlevmissing(ctx->values[i])) return false;
  return true;
}

int zlevobs(void *, ZLevContext *ctx, ZDesign *d, ZLevelNode **nodeslot, ZLevelNode **spare) {
  if (ctx->routines[ZLEVR_FETCH]) reinterpret_cast<ZLevCtxFn>(ctx->routines[ZLEVR_FETCH])(ctx, d);
  if (ctx->routines[ZLEVR_SELECT] && !reinterpret_cast<ZLevSelectFn>(ctx->routines[ZLEVR_SELECT])(ctx)) return 0;
  const bool complete = zlevobscomplete(ctx, d);
  const bool incompleteok = (d->flagsB & ZDES_PARTIAL) != 0;
  if (!complete && !incompleteok) return 0;
  // Frequency of the observation.
  int64_t freq = 1;
  if (d->freqslot) {
    double f = d->curfreq;
    // Frequencies from 1 up to (not including) 2^63; others count as 0.
    freq = (!zlevmissing(f) && f >= 1.0 && f < 9223372036854775808.0) ? int64_t(f) : 0;
  }
  uint32_t kn = 0, kc = 0;
  for (int v = 0; v < d->nclass; ++v) {
    ZClassVar &cv = d->classvars[v];
    const bool ischar = zlevischar(cv);
    const double *num = ischar ? nullptr : &ctx->numraw[kn++];
    const ZLevRaw *chr = ischar ? &zlevcharraw(ctx)[kc++] : nullptr;
    if (!ctx->useflags[v]) continue;
    const bool missing = ischar ? ztrimlen(chr->v.bytes, chr->len) == 0 : zlevmissing(*num);
    if (missing && ((incompleteok && !cv.missinglevel) || cv.missingignored)) continue;
    if (!*spare) *spare = static_cast<ZLevelNode *>(zdesmemget(ctx->pool, ctx->nodesize, ZPOOL_TABLE));
    ZLevelNode *n = *spare;
    std::memcpy(n->key, ctx->fmtvalues[v], size_t(cv.fmtwidth));
    zlevkeyalign(cv, n->key, cv.fmtwidth);
    ZLevelNode *found = reinterpret_cast<ZLevelNode *>(ztrebld(
        reinterpret_cast<ZTreeNode **>(&ctx->roots[v]), &n->tree, cv.fmtwidth, int(ZLEV_KEYOFF), nullptr));
    if (found != n) {
      if (ischar) {
        if (std::memcmp(chr->v.bytes, found->raw.bytes, chr->len) < 0 && chr->len)
          std::memcpy(found->raw.bytes, chr->v.bytes, chr->len);
      } else if (zlevmissing(*num) || (!zlevmissing(found->raw.num) && found->raw.num > *num)) {
        found->raw.num = *num;
      }
      found->freq += freq;
    } else {
      if (ischar) {
        n->rawlen = chr->len;
        n->raw.bytes = chr->len ? static_cast<uint8_t *>(zdesmemget(ctx->pool, chr->len, ZPOOL_LIST)) : nullptr;
        if (chr->len) std::memcpy(n->raw.bytes, chr->v.bytes, chr->len);
      } else {
        n->raw.num = *num;
      }
      n->freq = freq;
      n->first = ctx->nfound[v];
      *spare = nullptr;
      ++ctx->nfound[v];
    }
    *nodeslot = found;
  }
  for (int i = 0; i < d->nnum; ++i) {
    double x = ctx->values[i];
    if (zlevmissing(x)) continue;
    if (x < ctx->minv[i]) ctx->minv[i] = x;
    if (x > ctx->maxv[i]) ctx->maxv[i] = x;
  }
  return complete ? 1 : 0;
}

int zlevctxrestart(ZLevContext *ctx, ZDesign *d) {
  auto *reader = reinterpret_cast<ZDsReader *>(ctx->reader);
  for (int i = 0; i < d->nclass; ++i) {
    int32_t vn = d->classvars[i].desc ? d->classvars[i].desc->varnum : 0;
    if (vn > 0) vxVarAccessSet(reader, 70, &vn, 0);
  }
  return vxDsAccessSet(reader, 'B') != 0 ? 1 : 0;
}

int zlevctxnext(ZLevContext *ctx, ZDesign *) {
  // zobsnext reads the reader through a record whose first word points to a word holding it.
  void *readerword = ctx->reader;
  void *record = &readerword;
  return zobsnext(reinterpret_cast<ZLevRequest *>(&record));
}

// Direct reads from the host reader: the numeric design values; for each CLASS variable, after
// the too-long check, its formatted value in the formatted width and its raw value (a double,
// or the bytes in the storage length); the frequency when the design has a frequency slot.
int zlevctxfetch(ZLevContext *ctx, ZDesign *d) {
  auto *reader = reinterpret_cast<ZDsReader *>(ctx->reader);
  auto varnum = [](const ZVarDesc *desc) { return desc ? desc->varnum : 0; };
  for (int i = 0; i < d->nnum; ++i) vxDsNumGet(reader, varnum(d->numvars[i].desc), &ctx->values[i]);
  uint32_t kn = 0, kc = 0;
  for (int v = 0; v < d->nclass; ++v) {
    ZClassVar &cv = d->classvars[v];
    zlevtoolong(cv);
    vxDsFormattedGet(reader, varnum(cv.desc), ctx->fmtvalues[v], cv.fmtwidth);
    if (zlevischar(cv)) {
      ZLevRaw &r = zlevcharraw(ctx)[kc++];
      vxDsCharGet(reader, varnum(cv.desc), reinterpret_cast<char *>(r.v.bytes), r.len);
    } else {
      vxDsNumGet(reader, varnum(cv.desc), &ctx->numraw[kn++]);
    }
  }
  if (d->freqslot && d->freqslot->desc) vxDsNumGet(reader, d->freqslot->desc->varnum, &d->curfreq);
  return 1;
}

int zlevtable(ZPool *pool, ZLevContext *ctx, ZDesign *d, int v, char ***out) {
  ZClassVar &cv = d->classvars[v];
  vxTreeToList(&ctx->roots[v]);
  const int n = int(ctx->nfound[v]);
  const int w = cv.fmtwidth;
  char **levels = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_LIST));
  char **sorted = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_LIST));
  auto *map = static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(n), ZPOOL_LIST));
  auto *raw = static_cast<ZLevRaw *>(zdesmemget(pool, sizeof(ZLevRaw) * uint64_t(n), ZPOOL_TABLE));
  *out = levels;
  const bool ischar = zlevischar(cv);
  auto *node = static_cast<ZLevelNode *>(ctx->roots[v]);
  for (int i = 0; i < n && node; ++i, node = reinterpret_cast<ZLevelNode *>(node->tree.left)) {
    levels[i] = static_cast<char *>(zdesmemget(pool, uint64_t(w), ZPOOL_LIST));
    std::memcpy(levels[i], node->key, size_t(w));
    if (!cv.keepblanks) zfldalign(levels[i], uint32_t(w), 'l', nullptr, nullptr);
    if (ischar) {
      raw[i].len = node->rawlen;
      raw[i].v.bytes = node->rawlen ? static_cast<uint8_t *>(zdesmemget(pool, node->rawlen, ZPOOL_LIST)) : nullptr;
      if (node->rawlen) std::memcpy(raw[i].v.bytes, node->raw.bytes, node->rawlen);
      // The raw value as the level is: left-aligned as its text (ORDER=INTERNAL, column names).
      if (node->rawlen && !cv.keepblanks)
        zfldalign(raw[i].v.bytes, node->rawlen, 'l', nullptr, nullptr);
    } else {
      raw[i].v.num = node->raw.num;
    }
  }
  cv.rawvalues = raw;
  cv.levels = levels;
  cv.nlevels = n;
  zlevorder(pool, ctx, d, v, levels, 'L');
  // Lookup copy: Shell sort by formatted value with the identity map as companion.
  for (int i = 0; i < n; ++i) {
    sorted[i] = levels[i];
    map[i] = uint32_t(i);
  }
  for (int gap = n / 2; gap > 0; gap /= 2)
    for (int i = gap; i < n; ++i)
      for (int j = i - gap; j >= 0 && zkeycmp(sorted[j], sorted[j + gap], w, 0) > 0; j -= gap) {
        std::swap(sorted[j], sorted[j + gap]);
        std::swap(map[j], map[j + gap]);
      }
  cv.sorted = sorted;
  cv.indexmap = map;
  // Raw values kept by the threaded collection get their level indices.
  zlevrawnumber(static_cast<ZLevMtState *>(ctx->mtstate), d, v, pool);
  return n;
}

// The level of a formatted value: left-aligned unless blanks are kept (leading blanks move to
// the end, as zfldalign does; they are counted eight bytes at a time), then a binary search of
// the sorted levels down to six, which are compared in order.
int zlevelfind(void *, ZClassVar *cv, char *value) {
  const int w = cv->fmtwidth;
  if (!cv->keepblanks && w > 0 && value[0] == ' ') {
    constexpr uint64_t blanks = 0x2020202020202020ull;
    int s = 0;
    for (;;) {
      if (s + 8 > w) {
        while (s < w && value[s] == ' ') ++s;
        break;
      }
      uint64_t x;
      std::memcpy(&x, value + s, 8);
      if ((x ^= blanks) != 0) {
        s += __builtin_ctzll(x) >> 3;  // the first byte that is not a blank (little-endian)
        break;
      }
      s += 8;
    }
    if (s < w) {
      std::memmove(value, value + s, size_t(w - s));
      std::memset(value + w - s, ' ', size_t(s));
    }
  }
  int lo = 0, hi = cv->nlevels - 1;
  while (hi - lo > 5) {
    int mid = (lo + hi) / 2;
    int c = std::memcmp(value, cv->sorted[mid], size_t(w));
    if (c == 0) return int(cv->indexmap[mid]);
    if (c < 0) hi = mid; else lo = mid;
  }
  for (int i = lo; i <= hi; ++i)
    if (std::memcmp(value, cv->sorted[i], size_t(w)) == 0) return int(cv->indexmap[i]);
  return -1;
}

int znumrange(ZPool *, ZLevContext *ctx, ZDesign *, int v, double out[2]) {
  if (ctx->minv[v] == ZBIG) return 0;
  out[0] = (ctx->maxv[v] + ctx->minv[v]) * 0.5;
  out[1] = (ctx->maxv[v] - ctx->minv[v]) * 0.5;
  return out[1] == 0.0 ? 1 : 2;
}

int zleveltextget(const ZTextChain *chain, int n, const uint8_t **text, uint32_t *length) {
  int first = 0;
  while (chain && chain->last < n) {
    first = chain->last + 1;
    chain = chain->next;
  }
  if (!chain || n < 0) return 1;
  const uint8_t *p = chain->texts;
  for (int i = first; i < n; ++i) p += 1 + *p;
  *length = *p;
  *text = p + 1;
  return 0;
}
