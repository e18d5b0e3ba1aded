// Effect names: the variables' names joined by "*" for crossing, the nested ones in parentheses
// ("a*b(c*d)"), continuous variables first, kept within the context's name length limit by
// shortening the longest components a character at a time. Lengths are counted in characters
// of the session's encoding, and names are cut on character boundaries.
#include <algorithm>
#include <cstring>

#include "design/zdesign.h"
#include "design/zmodeleff.h"
#include "host/zdsrec.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

constexpr int kMaxComponents = 16;
constexpr char kLongName[] = "LONGNAME EFFECT";

struct Component {
  const char *text;
  int64_t bytes;      // byte length of the whole name
  int64_t width;      // characters kept
  int64_t kept;       // bytes kept
};

// An effect whose name cannot be kept within the limit is named LONGNAME EFFECT; the effects so
// named are counted, and zefflongnames warns once for them all.
void zlongname(ZEffStmtCtx *ctx, ZModelEffect *e) {
  ++ctx->nlongnames;
  auto *p = static_cast<char *>(zdesmemget(ztaskpool(), 16, ZPOOL_TABLE));
  std::memcpy(p, kLongName, sizeof kLongName);
  e->name = p;
  e->namelen = 15;
}

} // namespace

// One warning for the effects of a specification named LONGNAME EFFECT: 174/10 for one, 174/98
// with their count for more (a bar specification of many long names would otherwise give a
// warning for each of thousands of effects).
void zefflongnames(ZEffStmtCtx *ctx) {
  if (!ctx || ctx->nlongnames == 0) return;
  if (ctx->nlongnames == 1)
    vxMessageIssue(174, 10);
  else
    vxMessageIssue(174, 98, static_cast<long long>(ctx->nlongnames));
  ctx->nlongnames = 0;
}

int32_t zencmaxbytes() {
  void *nls = reinterpret_cast<void *>(zhostctx->slot[ZHC_NLS]);
  auto *session = reinterpret_cast<const uint8_t *>(zhostctx->slot[ZHC_SESSION]);
  if (!session) return 1;
  uint32_t enc;
  std::memcpy(&enc, session + 44, 4);
  const ZNlsEncoding *desc = nullptr;
  if (vxNlsTranscode(nls, enc, &desc, zhostctx) != 0 || !desc || desc->maxbytes < 1) return 1;
  return desc->maxbytes;
}

namespace {

// The components of E's name in the order the name joins them (continuous, crossed, nested):
// each variable's name with its width in characters (OBJ counts them). Their count, or -1 when
// a name cannot be counted; TOTAL their widths with the separators, WIDEST the widest.
int components(ZParseContext *pctx, const ZModelEffect *e, ZTextObj *obj, Component *comp,
               int64_t *total, int64_t *widest) {
  int n = 0;
  const struct {
    const ZEffPosList *l;
    int slot;
  } parts[] = {{&e->cont, 1}, {&e->crossed, 2}, {&e->nested, 2}};
  for (const auto &part : parts) {
    const ZStmtSlot *s = zprocvarlist(pctx, part.slot);
    for (int32_t i = 0; i < part.l->count; ++i) {
      int32_t p = part.l->pos[i];
      int32_t v = (s && s->ptr && p >= 0 && p < s->value.list.count)
                      ? static_cast<int32_t>(static_cast<const uint32_t *>(s->ptr)[p])
                      : 0;
      ZVarDesc *d = nullptr;
      vxVarDescGet(static_cast<ZDsReader *>(pctx->inputds), v, &d);
      Component &c = comp[n++];
      c.text = d && d->name ? d->name : "";
      c.bytes = d && d->name ? std::max<int64_t>(d->namelen, 0) : 0;
      c.width = 0;
      if (vxTextCharCount(obj, c.text, c.bytes, &c.width, 0, 0) != 0) return -1;
      *total += c.width + 1;
      *widest = std::max(*widest, c.width);
    }
  }
  return n;
}

// The name joined from the kept part of each component into WORK (CAP bytes): "Intercept" for
// none, the crossed ones joined by "*", the nested ones after them in parentheses. Its length.
int64_t joinname(const ZModelEffect *e, const Component *comp, int n, char *work, int64_t cap) {
  int64_t at = 0;
  if (n == 0) {
    std::memcpy(work, "Intercept", 9);
    at = 9;
  } else {
    std::memset(work, ' ', cap);
    int ncc = e->cont.count + e->crossed.count;
    auto put = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        std::memcpy(work + at, comp[i].text, comp[i].kept);
        at += comp[i].kept;
        work[at++] = '*';
      }
    };
    put(0, ncc);
    if (e->nested.count) {
      if (at > 0)
        work[at - 1] = '(';
      else
        work[at++] = '(';
      put(ncc, n);
      work[at - 1] = ')';
    } else {
      --at;
    }
  }
  work[at] = '\0';
  return at;
}

}  // namespace

void zeffname(ZModelEffect *e) {
  ZParseContext *pctx = zparsectx();
  ZEffStmtCtx *ctx = pctx ? pctx->effctx : nullptr;
  if (!e || !ctx) return;
  int32_t limit = ctx->namelimit;
  int64_t cap = static_cast<int64_t>(std::max(limit + 1, 25)) * zencmaxbytes();
  auto *work = static_cast<char *>(zdesmemget(zdespool(), uint64_t(cap) + 1, ZPOOL_TABLE));
  void *nls = reinterpret_cast<void *>(zhostctx->slot[ZHC_NLS]);
  uint32_t enc = 0;
  if (auto *session = reinterpret_cast<const uint8_t *>(zhostctx->slot[ZHC_SESSION]))
    std::memcpy(&enc, session + 44, 4);
  ZTextObj *obj = nullptr;
  if (vxNlsConvert(nls, enc, 0, &obj) != 0 || !obj) {
    zpoolfree(zdespool(), work);
    return;
  }
  Component comp[kMaxComponents];
  int64_t total = 0, widest = 0;
  const int32_t ncomp = e->cont.count + e->crossed.count + e->nested.count;
  const int n = ncomp > kMaxComponents ? -2 : components(pctx, e, obj, comp, &total, &widest);
  if (n == -2) {
    zlongname(ctx, e);
  } else if (n >= 0) {
    if ((e->cont.count || e->crossed.count) && !e->nested.count) total -= 1;
    // Shorten the longest components first, one character at a time.
    while (total > limit && widest > 1) {
      --widest;
      for (int i = 0; i < n && total > limit; ++i) {
        if (comp[i].width > widest) {
          comp[i].width = widest;
          --total;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      ZTextDesc td{comp[i].text, comp[i].bytes, comp[i].bytes, {0, 0}};
      comp[i].kept =
          std::clamp<int64_t>(vxTextCharBytes(obj, &td, comp[i].width, 0), 0, comp[i].bytes);
    }
    if (total > limit) {
      zlongname(ctx, e);
    } else {
      const int64_t at = joinname(e, comp, n, work, cap);
      if (!e->name)
        e->name = static_cast<char *>(zdesmemget(ztaskpool(), uint64_t(cap), ZPOOL_TABLE));
      if (e->name) {
        std::memcpy(e->name, work, at + 1);
        e->namelen = static_cast<int32_t>(at);
      }
    }
  }
  vxTextObjRelease(obj);
  zpoolfree(zdespool(), work);
}
