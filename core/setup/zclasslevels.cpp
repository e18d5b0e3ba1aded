// Levelization of the procedure's requests: zclasslevels levelizes the first request (the
// model's variables) and, for an ordinal response or AGGREGATE= variables, the second, once at
// model set-up over the observations of every BY group, with the names its column names must
// not take (the fixed columns of the output data sets and the BY variables), and leaves both with
// the BY-group restart and read-next callbacks (zbyrewind and zobsnext of the levelization
// library); zdesigncopy makes the template copy of a design that each BY group levelizes anew.
#include <cstdio>
#include <cstring>

#include "core/zprocctx.h"
#include "core/zroutines.h"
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
// 1) is a fault of the data, not an internal one: message 325/9443 and 1008; a reference level
// (REF=) that names no level of its variable (zlev's 2, after its message 172/394) is an error
// in the statements, 3000, as where the levels are ordered. Afterwards the request reads the
// current BY group.
void zlevelize(ZLevRequest *req) {
  zreleaseentry(reinterpret_cast<void *>(req->restart));
  zreleaseentry(reinterpret_cast<void *>(req->readnext));
  zwrapinto<ZObsRestartFn>(&zobsrewind, &req->restart);
  zwrapinto<ZObsReadNextFn>(&zobsnextreq, &req->readnext);
  req->ownnext = req->readnext;
  req->owncounts = 0;
  const int r = zlev(req);
  if (r == 1) {
    vxMessageIssue(325, 9443);
    vxStepEnd(ZRC_DATA, 0);
  } else if (r == 2) {
    vxStepEnd(ZRC_STMT, 0);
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
  req->ownnext = req->readnext;
  req->owncounts = 1;
}

// Level K of CV as text without the blanks around it.
const char *zleveltrim(const ZClassVar *cv, int k, uint64_t *len) {
  const char *lev = cv->levels[k];
  uint64_t n = ztrimlen(lev, static_cast<uint64_t>(cv->fmtwidth));
  while (n > 0 && *lev == ' ') ++lev, --n;
  *len = n;
  return lev;
}

// A response option's choice as written: FIRST, LAST or the quoted level.
void zchoicetext(int32_t code, const char *text, int32_t len, char *out, size_t size) {
  if (code == -3)  // a text too long for OUT cut between two UTF-8 characters
    std::snprintf(
        out, size, "'%.*s'",
        static_cast<int>(zutf8cut(text, uint64_t(text && len > 0 ? len : 0), uint64_t(size - 3))),
        text ? text : "");
  else
    std::snprintf(out, size, "%s", code == -2 ? "LAST" : "FIRST");
}

// EVENT= on a response of more than two levels: a warning, the option is not used (the levels
// keep the order ORDER= and DESCENDING give them).
void zrespoptignored(const ZClassVar *cv, const char *option, int32_t code, const char *text,
                     int32_t len) {
  char choice[300];
  zchoicetext(code, text, len, choice, sizeof choice);
  const ZVarDesc *d = cv->desc;
  vxMessageIssue(325, 9460, option, choice, int(d ? d->namelen : 0), d ? d->name : "",
                 int(cv->nlevels), option);
}

// EVENT= or REFERENCE= (OPTION) naming a level the response does not have: the message names
// the option, the response and its levels (as many as the line holds), and the step ends as
// with an error in the statements (2000): the user's choice, not the data, is at fault.
[[noreturn]] void zrespoptnolevel(const ZClassVar *cv, const char *option, const char *text,
                                  int32_t len) {
  char choice[300], levels[300];
  zchoicetext(-3, text, len, choice, sizeof choice);
  const int n = cv->nlevels;
  if (n == 1) {
    uint64_t n0 = 0;
    const char *l0 = zleveltrim(cv, 0, &n0);
    // "whose one level is " takes 19 bytes; the level is cut between two characters to fit.
    std::snprintf(levels, sizeof levels, "whose one level is %.*s",
                  int(zutf8cut(l0, n0, sizeof levels - 20)), l0);
  } else {
    size_t at = size_t(std::snprintf(levels, sizeof levels, "whose levels are "));
    for (int k = 0; k < n; ++k) {
      uint64_t nk = 0;
      const char *lk = zleveltrim(cv, k, &nk);
      const char *sep = k == 0 ? "" : k == n - 1 ? " and " : ", ";
      // A first level too long for the line is cut between two characters, not left out.
      if (k == 0) nk = zutf8cut(lk, nk, sizeof levels - 1 - at - 5);
      // Room for this level and, unless it is the last, for ", ..." after it.
      if (at + std::strlen(sep) + nk + (k < n - 1 ? 5 : 0) >= sizeof levels) {
        std::snprintf(levels + at, sizeof levels - at, ", ...");
        break;
      }
      at += size_t(std::snprintf(levels + at, sizeof levels - at, "%s%.*s", sep, int(nk), lk));
    }
  }
  const ZVarDesc *d = cv->desc;
  vxMessageIssue(325, 9461, option, choice, int(d ? d->namelen : 0), d ? d->name : "", levels);
  vxStepEnd(ZRC_USER, 0);
  __builtin_unreachable();
}

} // namespace

// The reference of an ordinal response from its response options. REFERENCE= (a choice other
// than LAST) names the level that is ordered last, on any number of levels; a quoted level that
// names no level ends the step with a message naming the option and the levels. Otherwise
// EVENT= chooses between two levels: the event FIRST makes the last level the reference, LAST
// the first, and an event text the other one of the two levels when it names one of them
// (compared over the shorter length, leading blanks aside, as a level's text is); on a response
// of more levels it is not used (a warning) and the last level is the reference.
void zordinalref(const ZProcContext *ctx, ZClassVar *cv) {
  const ZRespOptions *r = ctx->respopts;
  const int nlev = cv->levels ? cv->nlevels : 0;  // 0: not known
  if (nlev >= 3 && r->eventgiven)
    zrespoptignored(cv, "EVENT", r->eventcode, r->eventtext, r->eventlen);
  if (r->refcode != -2) {
    if (r->refcode == -3 && nlev > 0) {
      // The levelization matches a reference text left-aligned, over its whole trimmed length.
      const char *t = r->reftext ? r->reftext : "";
      int32_t tl = r->reflen;
      while (tl > 0 && *t == ' ') ++t, --tl;
      bool named = false;
      for (int k = 0; k < nlev && !named; ++k) {
        uint64_t n = 0;
        const char *lev = zleveltrim(cv, k, &n);
        named = n == static_cast<uint64_t>(tl) && std::memcmp(lev, t, n) == 0;
      }
      if (!named) zrespoptnolevel(cv, "REFERENCE", r->reftext, r->reflen);
    }
    cv->reflevel = r->refcode;
    if (r->refcode == -3) cv->reftext = r->reftext;
    return;
  }
  if (nlev >= 3) {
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
    if (nlev > 0 && text) {
      const int32_t w = cv->fmtwidth;
      const char *t = text;
      int32_t tl = r->eventlen;
      while (tl > 0 && *t == ' ') ++t, --tl;
      bool named = false;
      for (int k = 0; k < nlev && !named; ++k) {
        const char *lev = cv->levels[k];
        const uint64_t ll = ztrimlen(lev, static_cast<uint64_t>(w));
        const uint64_t el = static_cast<uint64_t>(tl);
        const uint64_t n = ll < el ? ll : el;
        named = std::memcmp(lev, t, n) == 0;
        if (named && nlev == 2) {
          auto *copy = static_cast<char *>(zprocalloc(ztaskpool(), static_cast<uint64_t>(w) + 1, ZPOOL_TABLE));
          std::memcpy(copy, cv->levels[1 - k], static_cast<size_t>(w));
          copy[w] = 0;
          text = copy;
        }
      }
      if (!named) zrespoptnolevel(cv, "EVENT", r->eventtext, r->eventlen);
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

int zbynames(const ZProcContext *ctx, const char **names) {
  int n = 0;
  for (int32_t k = 0; k < ctx->nby; ++k) {
    ZVarDesc *vd = nullptr;
    if (vxVarDescGet(ctx->input, int32_t(ctx->bylist[k]), &vd) == 0 && vd && vd->name) {
      auto *c =
          static_cast<char *>(zprocalloc(ztaskpool(), uint64_t(vd->namelen) + 1, ZPOOL_TABLE));
      if (vd->namelen > 0) std::memcpy(c, vd->name, size_t(vd->namelen));
      names[n++] = c;
    }
  }
  return n;
}

namespace {

// The names the model's column names must not take (ZLevRequest::reserved), when the step writes
// OUTEST=: the names it reserves (the routine table's zoutestreserved: its fixed columns and the
// response) and the BY variables, which it holds beside the design columns. OUTPOST= numbers its
// own names (the Bayesian analysis's name table), so that OUTEST= names a column as a step
// without BAYES does and the same model takes it back as INEST=.
void zreservenames(ZProcContext *ctx) {
  const int nout = ctx->routines->zoutestreserved(ctx, nullptr);
  if (nout == 0) return;
  const int room = nout + (ctx->nby > 0 ? ctx->nby : 0);
  auto **names =
      static_cast<const char **>(zprocalloc(ztaskpool(), 8u * uint64_t(room), ZPOOL_TABLE));
  int n = ctx->routines->zoutestreserved(ctx, names);
  n += zbynames(ctx, names + n);
  ctx->request->reserved = names;
  ctx->request->nreserved = n;
}

int zclasslevelsall(ZProcContext *ctx) {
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

}  // namespace

int zclasslevels(ZProcContext *ctx) {
  // With BY groups the model's designs are levelized over the observations of every group, so
  // that they hold the levels (and the columns of OUTEST= and OUTPOST=) of all groups; each
  // group is levelized anew on its own observations (zpassgroup). The BY-group access starts
  // again at the first group afterwards.
  zreservenames(ctx);
  if (ctx->nby > 0) vxDsAccessSet(ctx->input, 'W');
  const int rc = zclasslevelsall(ctx);
  if (ctx->nby > 0) vxDsAccessSet(ctx->input, 'F');
  return rc;
}
