// Levelization of the procedure's requests: zclasslevels levelizes the first request (the
// model's variables) and, for an ordinal response or AGGREGATE= variables, the second, once at
// model set-up, and leaves both with the BY-group restart and read-next callbacks (zbyrewind
// and zobsnext of the levelization library); zdesigncopy makes the template copy of a design
// that each BY group levelizes anew.
#include <cstring>

#include "core/zprocctx.h"
#include "design/levels/zlev.h"
#include "design/levels/zobs.h"
#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

template <class F> void zwrapinto(F fn, F *field) {
  void *entry = nullptr;
  vxCallbackWrap(reinterpret_cast<void *>(fn), &entry, ztaskmemctx(), zmodhandle);
  *field = reinterpret_cast<F>(entry);
}

void zreleaseentry(void *entry) {
  if (entry) vxCallbackRelease(entry);
}

// Levelizes REQ over the whole data set; message 325/270 and 1012 when that fails. A data set
// without a usable observation (none at all, or a variable of the model always missing: zlev's
// 1) is a fault of the data, not an internal one: message 325/9443 and 1008. Afterwards the
// request reads the current BY group.
void zlevelize(ZLevRequest *req) {
  zreleaseentry(reinterpret_cast<void *>(req->restart));
  zreleaseentry(reinterpret_cast<void *>(req->readnext));
  zwrapinto<ZObsRestartFn>(&zobsrewind, &req->restart);
  zwrapinto<ZObsReadNextFn>(&zobsnextreq, &req->readnext);
  const int r = zlev(req);
  if (r == 1) {
    vxMessageIssue(325, 9443);
    vxStepEnd(ZRC_DATA, 0);
  } else if (r != 0) {
    vxMessageIssue(325, 270);
    vxStepEnd(ZRC_INTERNAL, 0);
  }
}

void zbycallbacks(ZLevRequest *req) {
  zreleaseentry(reinterpret_cast<void *>(req->restart));
  zreleaseentry(reinterpret_cast<void *>(req->readnext));
  zwrapinto<ZObsRestartFn>(&zbyrewind, &req->restart);
  zwrapinto<ZObsReadNextFn>(&zobsnext, &req->readnext);
}

} // namespace

// The reference of an ordinal response of fewer than three levels from its event choice: the
// event FIRST makes the last level the reference, LAST the first, and an event text the other
// one of the first two levels when it names one of them (compared over the shorter length).
void zordinalref(const ZProcContext *ctx, ZClassVar *cv) {
  const ZRespOptions *r = ctx->respopts;
  if (r->refcode != -2) {
    cv->reflevel = r->refcode;
    if (r->refcode == -3) cv->reftext = r->reftext;
    return;
  }
  if (cv->nlevels >= 3) {
    cv->reflevel = -2;
    return;
  }
  if (r->eventcode == -1) {
    cv->reflevel = -2;
  } else if (r->eventcode == -2) {
    cv->reflevel = -1;
  } else if (r->eventcode == -3) {
    cv->reflevel = -3;
    const char *text = r->eventtext;
    if (cv->nlevels == 2 && cv->levels && text) {
      const int32_t w = cv->fmtwidth;
      for (int k = 0; k < 2; ++k) {
        const char *lev = cv->levels[k];
        const uint64_t ll = ztrimlen(lev, static_cast<uint64_t>(w));
        const uint64_t el = static_cast<uint64_t>(r->eventlen);
        const uint64_t n = ll < el ? ll : el;
        if (std::memcmp(lev, text, n) == 0) {
          auto *copy = static_cast<char *>(zprocalloc(ztaskpool(), static_cast<uint64_t>(w) + 1, ZPOOL_TABLE));
          std::memcpy(copy, cv->levels[1 - k], static_cast<size_t>(w));
          copy[w] = 0;
          text = copy;
          break;
        }
      }
    }
    cv->reftext = text;
  }
}

void zdesigncopy(const ZDesign *src, ZDesign *dst, ZPool *pool) {
  std::memcpy(dst, src, sizeof *dst);
  if (src->nclass > 0) {
    dst->classvars = static_cast<ZClassVar *>(zprocalloc(pool, sizeof(ZClassVar) * static_cast<uint64_t>(src->nclass), ZPOOL_TABLE));
    // Every setting of a variable, without its level table and level counts.
    std::memcpy(dst->classvars, src->classvars, sizeof(ZClassVar) * static_cast<size_t>(src->nclass));
    for (int32_t i = 0; i < src->nclass; ++i) {
      ZClassVar &t = dst->classvars[i];
      t.nlevels = 0;
      t.levels = t.sorted = nullptr;
      t.indexmap = nullptr;
      t.rawvalues = nullptr;
      t.coding = nullptr;
    }
  }
  if (src->nnum > 0) {
    dst->numvars = static_cast<ZContVar *>(zprocalloc(pool, sizeof(ZContVar) * static_cast<uint64_t>(src->nnum), ZPOOL_TABLE));
    for (int32_t i = 0; i < src->nnum; ++i) dst->numvars[i].desc = src->numvars[i].desc;
  }
  if (src->neffects > 0 && src->effects) {
    dst->effects = static_cast<ZEffect *>(zprocalloc(pool, sizeof(ZEffect) * static_cast<uint64_t>(src->neffects), ZPOOL_TABLE));
    std::memcpy(dst->effects, src->effects, sizeof(ZEffect) * static_cast<size_t>(src->neffects));
    for (int32_t i = 0; i < src->neffects; ++i) dst->effects[i].design = dst;
  }
}

int zclasslevels(ZProcContext *ctx) {
  ZLevRequest *req = ctx->request;
  zlevelize(req);
  zbycallbacks(req);
  if (ctx->resptype != 4 && !ctx->naggregate) {
    ctx->fetchsaved = reinterpret_cast<void *>(req->fetch);
    return 0;
  }
  ZLevRequest *req2 = ctx->request2;
  zlevelize(req2);
  zbycallbacks(req2);
  ZDesign *d2 = req2->design;
  if (ctx->resptype == 4 && ctx->respopts && d2->nclass > 0) {
    ZClassVar *cv = &d2->classvars[0];
    zordinalref(ctx, cv);
    // The levelization restores each reference from the one it saved at its first run: save
    // this one, or the second run would put back the reference it replaces.
    cv->savedref = cv->reflevel;
    cv->levels = nullptr;
    cv->sorted = nullptr;
    cv->indexmap = nullptr;
    cv->nlevels = 0;
    zlevelize(req2);
  }
  if (ctx->nby > 0) zdesigncopy(d2, d2 + 1, ztaskpool());
  zbycallbacks(req2);
  ctx->fetchsaved2 = reinterpret_cast<void *>(req2->fetch);
  return 0;
}
