// The MODEL/EFFECT statement hook: the host's statement parser calls zmodelstmtcb for every
// effect action of the grammar (opcode 39, and opcode 23 with code 14 at the start of MODEL).
// The hook builds the terms of an effect specification, expands bars and variable-list
// shortcuts into effects, keeps the model's effect chain in the statement context, and appends
// the finished effects to the list in the current value slot of the statement being parsed.
// User errors issue a message of set 174 and set the parse status; the procedure ends the step
// after the statement.
#include <cstring>

#include "design/zdesign.h"
#include "design/zmodeleff.h"
#include "host/zdsrec.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"

namespace {

bool zis(const ZToken *t, char c) { return t && t->len == 1 && t->text && t->text[0] == c; }

// The token after T; a ";" there is consumed and looked at again.
ZToken *zpeek(ZParserObj *parser, ZToken *t) {
  ZToken *n = vxTokenNext(parser->scanner, t, parser);
  if (zis(n, ';')) {
    vxTokenSkip(parser->scanner);
    n = vxTokenNext(parser->scanner, t, parser);
  }
  return n;
}

void zclearops(ZEffStmtCtx *ctx) {
  std::memset(ctx->ops, 0, sizeof ctx->ops);
  ctx->orderlimit = 0;
}

void zfail(ZParseContext *pctx, int16_t status) {
  if (pctx->status == 0) pctx->status = status;
}

// A name literal 'text'n or "text"n is reduced to the text between its quotes.
void zliteral(const char *&text, int32_t &len) {
  if (len >= 3 && (text[len - 1] == 'n' || text[len - 1] == 'N') &&
      (text[0] == '\'' || text[0] == '"') && text[len - 2] == text[0]) {
    text += 1;
    len -= 3;
  }
}

// An empty slot-list record for a host expansion (step task pool).
ZSlotList *zslotlistnew() {
  return static_cast<ZSlotList *>(zdesmemget(zdespool(), sizeof(ZSlotList), ZPOOL_TABLE));
}
void zslotlistfree(ZSlotList *l) {
  if (!l) return;
  if (l->value.list.capacity > 0) zpoolfree(zdespool(), l->ptr);
  zpoolfree(zdespool(), l);
}

// Expands a shortcut of KIND (ZTermKind) into LIST through the host; false when it failed.
bool zexpand(ZParseContext *pctx, ZSlotList *list, const char *a, int32_t alen, const char *b,
             int32_t blen, int32_t kind) {
  if (!pctx->inputds) {
    vxMessageIssue(174, 94);
    pctx->status = ZRC_INTERNAL;
    return false;
  }
  int64_t term = vxTermNew(pctx->inputds, list, 3, 0, a, alen, b, blen, kind);
  int rc = vxTermAdd(pctx, pctx->inputds, 0, a, alen, b, blen, list, 0, kind, term);
  if (rc != 0 && list->value.list.count == 0) {  // the host has said why
    zfail(pctx, ZRC_USER);
    return false;
  }
  return true;
}

void zappendterm(ZEffStmtCtx *ctx, ZModelEffect *e) {
  e->next = nullptr;
  *ctx->termtail = e;
  ctx->termtail = &e->next;
}

void zcrossedname(ZParseContext *pctx, ZEffStmtCtx *ctx, ZParserObj *parser, ZToken *token) {
  if (!ctx->current) return;
  int32_t v = 0;
  ZToken *next = zpeek(parser, token);
  if (zis(next, ':')) {
    // A prefix: the term's variable is the first whose name begins with it.
    ctx->prefixtok = token;
    bool after = false;
    for (int k = 0; k <= 4; ++k) after = after || ctx->ops[k] != 0;
    if (after || token == ctx->aftertimes) {
      vxMessageIssue(174, 93);
      pctx->status = ZRC_USER;
      zefffree(0, ctx->current);
      ctx->current = nullptr;
      return;
    }
    const char *text = token->text;
    int32_t len = token->len;
    zliteral(text, len);
    ZSlotList *list = zslotlistnew();
    if (list) zexpand(pctx, list, text, len, nullptr, 0, ZTERM_PREFIX);
    if (!list || list->value.list.count == 0) {
      zfail(pctx, ZRC_USER);
      zslotlistfree(list);
      zefffree(0, ctx->current);
      ctx->current = nullptr;
      return;
    }
    v = static_cast<int32_t>(static_cast<const uint32_t *>(list->ptr)[0]);
    zslotlistfree(list);
  } else {
    v = zeffvarlookup(token, nullptr, 0, nullptr);
    if (pctx->status) {
      zefffree(0, ctx->current);
      ctx->current = nullptr;
      return;
    }
  }
  int32_t pos = 0;
  int32_t role = zeffvarpos(v, ctx->stmtkind == ZEFFK_PLOT ? 2 : ctx->regslot, &pos, 0);
  next = zpeek(parser, token);
  ctx->aftertimes = nullptr;
  if (zis(next, '*')) {
    ZToken *t2 = vxTokenNext(parser->scanner, next, parser);
    if (zis(t2, ';')) vxTokenSkip(parser->scanner);
    ctx->aftertimes = t2;
  }
  zeffvaradd(pos, ctx->current, role, nullptr);
}

void znestedname(ZParseContext *pctx, ZEffStmtCtx *ctx, ZToken *token) {
  int32_t v = zeffvarlookup(token, nullptr, 0, nullptr);
  if (pctx->status) return;
  int32_t pos = 0;
  int32_t role = zeffvarpos(v, ctx->regslot, &pos, 0);
  if (!ctx->current) return;
  ctx->current->lastnested = pos;
  if (role == ZROLE_CONT) {
    vxMessageIssue(174, 1);
    pctx->status = ZRC_USER;
    return;
  }
  zeffvaradd(pos, ctx->current, ZROLE_NESTED, nullptr);
}

void zsingleterm(ZParseContext *pctx, ZEffStmtCtx *ctx) {
  ZModelEffect *e = ctx->current;
  if (!e) return;
  int r = ADDEFF(&e, &ctx->chainhead, &ctx->chaintail, &ctx->current, &ctx->trees[0], &ctx->chaincount,
                 ctx->stmtkind);
  if (r < 0) {
    ctx->current = nullptr;
    return;
  }
  if (r == 0) zefffree(0, e);
  else zeffname(ctx->current);
  zefflongnames(ctx);
  if (ctx->current) zstmteffadd(pctx->current, pctx->curslot, ctx->current);
}

// Expands the one range or shortcut operator KIND of a specification into effects.
bool zlistexpand(ZParseContext *pctx, ZEffStmtCtx *ctx, int kind) {
  const char *n1 = nullptr, *n2 = nullptr;
  int32_t l1 = 0, l2 = 0;
  if (kind == 5) {
    ZToken *p = ctx->prefixtok;
    if (!p) {
      vxMessageIssue(174, 93);
      pctx->status = ZRC_USER;
      return false;
    }
    n1 = p->text;
    l1 = p->len;
    zliteral(n1, l1);
    ctx->prefixtok = nullptr;
  } else if (kind >= 1 && kind <= 4) {
    ZModelEffect *t1 = ctx->termhead, *t2 = t1 ? t1->next : nullptr;
    int32_t v1 = 0, v2 = 0, p1 = 0, p2 = 0;
    int32_t r1 = zeffendpoint(t1, &n1, &l1, &v1, &p1);
    if (!r1) return false;
    int32_t r2 = zeffendpoint(t2, &n2, &l2, &v2, &p2);
    if (!r2) return false;
    if (r1 == ctx->regslot) zeffendpointdrop(t1, &p1, &v1);
    if (r2 == ctx->regslot) zeffendpointdrop(t2, &p2, &v2);
    ctx->termhead = t2->next;
    if (!ctx->termhead) ctx->termtail = &ctx->termhead;
    zefffree(0, t1);
    zefffree(0, t2);
  }
  ZSlotList *list = zslotlistnew();
  if (!list) return false;
  if (!zexpand(pctx, list, n1, l1, n2, l2, kind + 1)) {
    zslotlistfree(list);
    return false;
  }
  const auto *vars = static_cast<const uint32_t *>(list->ptr);
  bool ok = true;
  for (int32_t i = 0; i < list->value.list.count && ok; ++i) {
    int32_t v = static_cast<int32_t>(vars[i]);
    ZModelEffect *e = zeffnew(ctx);
    int32_t pos = 0;
    int32_t role = zeffvarpos(v, ctx->regslot, &pos, 0);
    zeffvaradd(pos, e, role, nullptr);
    if (kind == 5) {
      ctx->termhead = nullptr;
      ctx->termtail = &ctx->termhead;
      zclearops(ctx);
      zappendterm(ctx, e);
      ok = AddBarEffects() >= 0;
    } else {
      int r = zeffaddone(e, v, 0);
      if (r < 0) ok = false;
      else if (r == 0) zefffree(0, e);
    }
  }
  ctx->termhead = nullptr;
  ctx->termtail = &ctx->termhead;
  zslotlistfree(list);
  return ok;
}

void zfullspec(ZParseContext *pctx, ZEffStmtCtx *ctx) {
  int32_t s = 0, kind = -1;
  for (int k = 0; k <= 7; ++k) {
    s += ctx->ops[k];
    if (k > 0 && ctx->ops[k]) kind = k;
  }
  if (s == ctx->ops[0]) {
    if (AddBarEffects() < 0) return;
  } else if (s == 1) {
    if (!zlistexpand(pctx, ctx, kind)) return;
  } else {
    vxMessageIssue(174, 4);
    pctx->status = ZRC_USER;
    return;
  }
  // Variables that this specification registered as continuous must be numeric.
  ZStmtSlot *reg = zprocvarlist(pctx, ctx->regslot);
  if (reg && reg->ptr && pctx->inputds && ctx->regslot == 1) {
    const auto *v = static_cast<const uint32_t *>(reg->ptr);
    for (int32_t i = ctx->savedcount; i < reg->value.list.count; ++i) {
      ZVarDesc *d = nullptr;
      vxVarDescGet(static_cast<ZDsReader *>(pctx->inputds), static_cast<int32_t>(v[i]), &d);
      if (d && d->type == 2) {
        vxMessageIssue(174, 8, static_cast<int>(d->namelen), d->name);
        reg->value.list.count = ctx->savedcount;
        pctx->status = ZRC_USER;
        return;
      }
    }
  }
  zclearops(ctx);
}

} // namespace

void zeffstmtinit(int32_t namelimit, int32_t regslot) {
  ZParseContext *pctx = zparsectx();
  if (!pctx) return;
  // The statement context lives as long as the step's parser area: from the task pool.
  auto *ctx = static_cast<ZEffStmtCtx *>(ztaskpool()->alloc(ztaskpool(), sizeof(ZEffStmtCtx), ZPOOL_RECORD));
  if (!ctx) return;
  ctx->namelimit = namelimit;
  ctx->regslot = regslot;
  ctx->termtail = &ctx->termhead;
  ctx->chaintail = &ctx->chainhead;
  zeffhookset(pctx);
  pctx->effctx = ctx;  // a previous context stays in its pool
}

int zeffhookset(ZParseContext *pctx) {
  if (pctx && !pctx->hook) pctx->hook = &zmodelstmtcb;
  return 0;
}

void zmodelstmtcb(ZParserObj *parser, ZToken *token, ZActionRec *action) {
  ZParseContext *pctx = zparsectx();
  if (!pctx || pctx->status != 0 || !pctx->effctx || !action) return;
  ZEffStmtCtx *ctx = pctx->effctx;
  int code = action->code, arg = action->arg;
  if (action->opcode == ZOP_STMTHOOK && code != ZEH_MODEL) return;  // plot statements: not ours
  int prev = ctx->curcode;
  ctx->curcode = code;
  switch (code) {
  case ZEH_TERM: ctx->current = zeffnew(ctx); break;
  case ZEH_CROSSED: zcrossedname(pctx, ctx, parser, token); break;
  case ZEH_NESTED: znestedname(pctx, ctx, token); break;
  case ZEH_SINGLE: zsingleterm(pctx, ctx); break;
  case ZEH_TERMEND:
    // The first term of a specification clears the counters, unless an operator has just done
    // so (a ":" prefix counts its operator before its term ends).
    if (!ctx->termhead && prev != ZEH_OP) zclearops(ctx);
    if (ctx->current) {
      zappendterm(ctx, ctx->current);
      if (pctx->trace) zeffprint(ctx->current);
    }
    ctx->current = nullptr;
    break;
  case ZEH_FULL: zfullspec(pctx, ctx); break;
  case ZEH_KIND: {
    ctx->stmtkind = arg;
    const ZStmtSlot *reg = zprocvarlist(pctx, ctx->regslot);
    ctx->savedcount = reg ? reg->value.list.count : 0;
    break;
  }
  case ZEH_CHECK: ctx->contcheck = arg; break;
  case ZEH_OP:
    if (!ctx->termhead) zclearops(ctx);
    if (arg >= 0 && arg <= 7) ++ctx->ops[arg];
    break;
  case ZEH_CLASS:
  case ZEH_MODEL:
    if (ctx->chainhead) {
      vxMessageIssue(174, 5, code == ZEH_CLASS ? "CLASS" : "EFFECT");
      pctx->status = ZRC_USER;
    }
    break;
  case ZEH_ORDER: {
    double d = 0;
    vxStmtValueGet(token, &d);
    ctx->orderlimit = d >= 2147483647.0 ? 2147483647 : (d >= 1 ? static_cast<int32_t>(d) : 0);
    bool any = false;
    for (int k = 0; k <= 7; ++k) any = any || ctx->ops[k] != 0;
    if (!any) {
      vxMessageIssue(174, 16);
      ctx->orderlimit = 0;
    }
    break;
  }
  default: break;
  }
}
