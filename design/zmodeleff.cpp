// Model effects: name look-up, positions and roles, ordered position lists, effect comparison,
// the effect chain without duplicates (ADDEFF), the bar expansion (AddBarEffects), the one-variable
// effects of list expansions, range endpoints, freeing and the trace print.
//
// A bar specification t1|t2|...|tn stands for every product of a non-empty subset of the terms;
// AddBarEffects builds them in the order t1, t2, t1*t2, t3, t1*t3, t2*t3, t1*t2*t3, ... by
// crossing each new term with every effect built before it. Crossings that put a CLASS variable
// both among the crossed and the nested variables are discarded; an order limit n drops those
// with more than n variables.
#include <algorithm>
#include <cstring>

#include "design/zdesign.h"
#include "design/zmodeleff.h"
#include "host/zdsrec.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"

namespace {

ZEffPosList *zefflist(ZModelEffect *e, int32_t role) {
  switch (role) {
  case ZROLE_CONT: return &e->cont;
  case ZROLE_CROSSED: return &e->crossed;
  case ZROLE_NESTED: return &e->nested;
  case ZROLE_NESTING: return &e->nesting;
  default: return nullptr;
  }
}

int32_t zeffnvars(const ZModelEffect *e) { return e->cont.count + e->crossed.count + e->nested.count; }

int zcmplist(const ZEffPosList &a, const ZEffPosList &b) {
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.pos[i] != b.pos[i]) return a.pos[i] < b.pos[i] ? -1 : 1;
  return 0;
}

// The statement's name without its trailing blanks.
int32_t zstmtnamelen(const ZStmtNode *n) {
  int32_t len = 32;
  while (len > 0 && n->name[len - 1] == ' ') --len;
  return len;
}

// Some statement parsed so far has a name beginning with EFFECT (case-blind).
bool zeffectstmtseen(const ZParseContext *pctx) {
  for (const ZStmtNode *n = pctx->head; n; n = n->next) {
    if (zstmtnamelen(n) < 6) continue;
    bool eq = true;
    for (int i = 0; i < 6 && eq; ++i) eq = (n->name[i] & ~0x20) == "EFFECT"[i];
    if (eq) return true;
  }
  return false;
}

bool ztracing(const ZParseContext *pctx) { return pctx && pctx->trace; }

// The variable number at POSITION of the procedure statement's list for ROLE.
int32_t zeffvarnum(const ZParseContext *pctx, int32_t role, int32_t position) {
  const ZStmtSlot *s = zprocvarlist(pctx, role == ZROLE_CONT ? 1 : 2);
  if (!s || position < 0 || position >= s->value.list.count || !s->ptr) return 0;
  return static_cast<int32_t>(static_cast<const uint32_t *>(s->ptr)[position]);
}

void zeffcopy(ZModelEffect *to, const ZModelEffect *from) {
  for (int32_t r = ZROLE_CONT; r <= ZROLE_NESTING; ++r) {
    const ZEffPosList *l = zefflist(const_cast<ZModelEffect *>(from), r);
    for (int32_t i = 0; i < l->count; ++i) zeffvaradd(l->pos[i], to, r, nullptr);
  }
  to->kind = from->kind;
  to->lastnested = from->lastnested;
}

// A position stands in both the crossed and the nested list (both ordered).
bool zcrossnestclash(const ZModelEffect *e) {
  int32_t i = 0, j = 0;
  while (i < e->crossed.count && j < e->nested.count) {
    if (e->crossed.pos[i] == e->nested.pos[j]) return true;
    if (e->crossed.pos[i] < e->nested.pos[j]) ++i;
    else ++j;
  }
  return false;
}

void ztracename(const ZModelEffect *e) {
  if (!e || !e->name) return;
  vxPrintText(0, e->name, e->namelen, 50);
  vxPrintNewline(0);
}

// Appends an effect to the current statement's list. An effect that ADDEFF has just accepted
// (result 1) is new, so no list holds it yet and the search for it is skipped.
void zeffliststore(ZParseContext *pctx, ZModelEffect *e, int addresult) {
  if (addresult == 1) zstmteffappend(pctx->current, pctx->curslot, e);
  else zstmteffadd(pctx->current, pctx->curslot, e);
}

// The chain index (ADDEFF with a tree root): an AVL tree of ZEffIndex records ordered by zeffcmp.
// A search gives the count that the walk along the chain would give: the found effect's place,
// or one more than the chain's length (the place of its last effect, the effect that the tail
// link belongs to).
ZModelEffect *zeffindexfind(ZThreadNode *root, ZModelEffect *e, ZModelEffect **head,
                            ZModelEffect ***tail, double *count) {
  ZEffIndex probe{};
  probe.effect = e;
  if (auto *n = reinterpret_cast<ZEffIndex *>(zttrefindeff(root, &probe.node, 0, 0, &zeffcmp))) {
    *count = n->index;
    return n->effect;
  }
  if (*tail != head) {
    probe.effect = reinterpret_cast<ZModelEffect *>(*tail);  // next is the first field
    if (auto *last = reinterpret_cast<ZEffIndex *>(zttrefindeff(root, &probe.node, 0, 0, &zeffcmp)))
      *count = last->index + 1.0;
  }
  return nullptr;
}

bool zeffindexadd(ZThreadNode **root, ZModelEffect *e, double index) {
  auto *n = static_cast<ZEffIndex *>(zdespool()->alloc(zdespool(), sizeof(ZEffIndex), ZPOOL_TABLE));
  if (!n) {
    zmemfail(static_cast<int64_t>(sizeof(ZEffIndex)));
    return false;
  }
  n->effect = e;
  n->index = index;
  zttreinseff(root, &n->node, 0, 0, &zeffcmp);
  return true;
}

// Frees the records of a chain index (not the effects).
void zeffindexfree(ZThreadNode *root) {
  for (ZThreadNode *n = zttrefirst(root); n;) {
    ZThreadNode *next = zttrenext(n);
    zpoolfree(zdespool(), n);
    n = next;
  }
}

// Effects one bar specification may expand to: 2^17 - 1, all the crossings of seventeen terms.
// Each effect takes at least one design column, and the crossproducts of 131071 columns alone
// would fill some 69 GB, so no model that can be fitted comes near it; without a bound, thirty
// terms ask for 2^30 - 1 effects and the memory runs out long before the step could end.
constexpr int32_t kBarEffectsMax = 131071;

} // namespace

ZModelEffect *zeffnew(const ZEffStmtCtx *ctx) {
  auto *e = static_cast<ZModelEffect *>(zdespool()->alloc(zdespool(), sizeof(ZModelEffect), ZPOOL_TABLE));
  if (!e) {
    zmemfail(static_cast<int64_t>(sizeof(ZModelEffect)));
    return nullptr;
  }
  int32_t limit = ctx ? ctx->namelimit : 20;
  uint64_t size = static_cast<uint64_t>(std::max(limit + 1, 25)) * static_cast<uint64_t>(zencmaxbytes());
  e->name = static_cast<char *>(zdespool()->alloc(zdespool(), size, ZPOOL_TABLE));
  if (!e->name) {
    zmemfail(static_cast<int64_t>(size));
  }
  return e;
}

int32_t zeffnamelookup(void *, const char *name, int32_t length, int32_t *iseffname) {
  ZParseContext *pctx = zparsectx();
  if (iseffname) *iseffname = 0;
  int32_t v = 0;
  if (pctx && pctx->inputds && name && length > 0)
    vxDsVarFind(static_cast<ZDsReader *>(pctx->inputds), name, length, &v, 0);
  if (v != 0) return v;
  vxMessageIssue(174, 6, static_cast<int>(length), name ? name : "");
  if (pctx) pctx->status = ZRC_USER;
  return 0;
}

int32_t zeffvarlookup(const ZToken *token, void *, int32_t, int32_t *iseffname) {
  char buf[33] = {};
  int len = vxNameNormalize(token, buf, 33, 102);
  if (len == -1) len = 32;
  len = std::clamp(len, 0, 32);
  return zeffnamelookup(nullptr, buf, len, iseffname);
}

int32_t zeffvarpos(int32_t varnum, int32_t regslot, int32_t *position, int32_t) {
  ZParseContext *pctx = zparsectx();
  for (int k = 1; k <= 2; ++k) {
    const ZStmtSlot *s = zprocvarlist(pctx, k);
    if (!s || !s->ptr) continue;
    const auto *v = static_cast<const uint32_t *>(s->ptr);
    for (int32_t i = 0; i < s->value.list.count; ++i) {
      if (static_cast<int32_t>(v[i]) == varnum) {
        *position = i;
        return k;
      }
    }
  }
  ZStmtSlot *s = zprocvarlist(pctx, regslot);
  if (!s) {
    vxInternalErrorLog("zeffvarpos: the procedure statement has no variable list to register in");
    vxStepEnd(ZRC_INTERNAL, 0);
    return regslot;
  }
  s->set = ZSLOT_LIST;
  s->reserved[0] = 11;
  *position = s->value.list.count;
  int32_t idx = vxTermLevelSet(s, 4);
  if (idx < 0) {
    vxStepEnd(idx == -1 ? ZRC_USER : ZRC_NOMEM, 0);
    return regslot;
  }
  static_cast<uint32_t *>(s->ptr)[idx] = static_cast<uint32_t>(varnum);
  *position = idx;
  return regslot;
}

void zeffvaradd(int32_t position, ZModelEffect *e, int32_t role, const char *) {
  ZEffPosList *l = e ? zefflist(e, role) : nullptr;
  if (!l) return;
  int32_t old = l->count++;
  if (l->count > l->capacity) {
    int32_t cap = l->capacity ? l->capacity * 2 : 10;
    auto *p = static_cast<int32_t *>(
        vxPoolRealloc(zdespool(), l->pos, -1, static_cast<uint64_t>(cap) * 4, ZPOOL_GROW));
    if (!p) {
      l->count = old;
      vxStepEnd(ZRC_NOMEM, 0);  // the host has reported it (and normally ended the step itself)
      return;
    }
    l->pos = p;
    l->capacity = cap;
  }
  // Insertion into the ordered list: carry the value along, swapping it with larger elements.
  int32_t carry = position;
  for (int32_t i = 0; i < old; ++i) {
    if (l->pos[i] == carry) {
      if (role != ZROLE_CONT) {  // a CLASS variable stands once in a list
        l->count = old;
        return;
      }
    } else if (l->pos[i] > carry) {
      std::swap(l->pos[i], carry);
    }
  }
  l->pos[old] = carry;
}

// Order of two parsed effects: the four position lists (count, then the positions as signed
// integers), the nesting values (as zfldcmp compares 16-character fields), then the kind. Under
// the contrast flag, equal kinds, or any kind against b's kind 3, are told apart by the further
// word: only b's word 4342 separates them, a being smaller when its word is below 4342.
void zeffcmp(const ZModelEffect *a, const ZModelEffect *b, int flag, int *result) {
  constexpr int32_t kContrastWord = 4342;
  int r = zcmplist(a->cont, b->cont);
  if (!r) r = zcmplist(a->crossed, b->crossed);
  if (!r) r = zcmplist(a->nested, b->nested);
  if (!r) r = zcmplist(a->nesting, b->nesting);
  if (!r && a->nvalues != b->nvalues) r = a->nvalues < b->nvalues ? -1 : 1;
  for (int32_t i = 0; !r && i < a->nvalues; ++i) {
    for (int c = 0; c < 16; ++c) {
      auto x = static_cast<uint8_t>(a->values[i][c]), y = static_cast<uint8_t>(b->values[i][c]);
      if (x != y) {
        r = x < y ? -(c + 1) : c + 1;
        break;
      }
    }
  }
  if (!r) {
    if (a->kind == b->kind && !flag)
      r = 0;
    else if (a->kind != b->kind && !(flag && b->kind == 3))
      r = a->kind < b->kind ? -1 : 1;
    else if (b->word != kContrastWord)
      r = 0;
    else
      r = a->word < kContrastWord ? -1 : 1;
  }
  *result = r;
}

int ADDEFF(ZModelEffect **effect, ZModelEffect **head, ZModelEffect ***tail, ZModelEffect **found,
           void *treeroot, double *count, int32_t stmtkind) {
  ZParseContext *pctx = zparsectx();
  ZEffStmtCtx *ctx = pctx ? pctx->effctx : nullptr;
  ZModelEffect *e = *effect;
  bool trace = ztracing(pctx);
  if (trace) {
    vxLogPrintf("ADDEFF: Current effect ptr = *efa    = %12p", static_cast<void *>(e));
    vxLogPrintf("ADDEFF: Head ptr           = *efhead = %12p", static_cast<void *>(*head));
    vxLogPrintf("ADDEFF: Tail ptr           = *eftail = %12p", static_cast<void *>(**tail));
    vxLogPrintf("ADDEFF: Search the effect chain:");
  }
  auto **root = static_cast<ZThreadNode **>(treeroot);
  *count = 1.0;
  ZModelEffect *hit = nullptr;
  if (root && !trace) {
    hit = zeffindexfind(*root, e, head, tail, count);
  } else {
    for (ZModelEffect *c = *head; c; c = c->next) {
      if (trace) zeffprint(c);
      int r = 0;
      zeffcmp(e, c, 0, &r);
      if (r == 0) {
        hit = c;
        break;
      }
      *count += 1.0;
    }
  }
  if (!hit) {
    if (*count >= 2147483647.0) {
      vxMessageIssue(174, 21, 2147483647);
      vxStepEnd(ZRC_INTERNAL, 0);
      return -1;
    }
    if (trace) {
      vxPrintText(0, "New effect -- add it to the effect chain", -1, 5);
      vxPrintNewline(0);
      zeffprint(e);
    }
    if (stmtkind == ZEFFK_HYPOTHESIS && zeffnvars(e) > 0) {
      const ZStmtNode *st = pctx ? pctx->current : nullptr;
      vxMessageIssue(174, 2, st ? static_cast<int>(zstmtnamelen(st)) : 0, st ? st->name : "");
      if (ctx) {
        ZStmtSlot *reg = zprocvarlist(pctx, ctx->regslot);
        if (reg && reg->value.list.count > ctx->savedcount) reg->value.list.count = ctx->savedcount;
      }
      zefffree(0, e);
      *effect = nullptr;
      if (pctx) pctx->status = ZRC_USER;
      return -1;
    }
  }
  if (ctx && ctx->contcheck && e->cont.count > 0 && !zeffectstmtseen(pctx)) {
    vxMessageIssue(174, 3);
    zefffree(0, e);
    *effect = nullptr;
    pctx->status = ZRC_USER;
    return -1;
  }
  if (hit) {
    if (trace) {
      vxPrintText(0, "Duplicate", -1, 5);
      vxPrintNewline(0);
      zeffprint(hit);
    }
    *found = hit;
    return 0;
  }
  if (ctx && ctx->orderlimit > 0 && zeffnvars(e) > ctx->orderlimit) {
    *found = nullptr;
    return 0;
  }
  if (stmtkind == ZEFFK_PLOT) {
    *found = e;
    return 1;
  }
  if (root && !zeffindexadd(root, e, *count)) return -1;
  e->next = nullptr;
  **tail = e;
  *tail = &e->next;
  *count += 1.0;
  *found = e;
  return 1;
}

int AddBarEffects() {
  ZParseContext *pctx = zparsectx();
  ZEffStmtCtx *ctx = pctx ? pctx->effctx : nullptr;
  if (!ctx) return -1;
  ZModelEffect *lhead = nullptr, **ltail = &lhead, *lfound = nullptr;
  ZThreadNode *lroot = nullptr;  // index of L: 2^n - 1 crossings of n terms
  double lcount = 0;
  ZModelEffect *t = ctx->termhead;
  if (!t) {
    vxInternalErrorLog("AddBarEffects: barhead is null");
    pctx->status = ZRC_INTERNAL;
    return -1;
  }
  ctx->termhead = t->next;
  t->next = nullptr;
  auto fail = [&lroot, &lhead] {
    zeffindexfree(lroot);
    for (ZModelEffect *e = lhead; e;) {
      ZModelEffect *next = e->next;
      zefffree(0, e);
      e = next;
    }
    return -1;
  };
  // Each effect that joins L is counted; one past the bound refuses the statement.
  int32_t lsize = 0;
  auto toomany = [&](int added) {
    if (added != 1 || ++lsize <= kBarEffectsMax) return false;
    const ZStmtNode *st = pctx->current;
    vxMessageIssue(174, 97, st ? static_cast<int>(zstmtnamelen(st)) : 0, st ? st->name : "",
                   kBarEffectsMax);
    pctx->status = ZRC_USER;
    return true;
  };
  int r = ADDEFF(&t, &lhead, &ltail, &lfound, &lroot, &lcount, ZEFFK_MODEL);
  if (r < 0) return fail();
  if (r == 1) ++lsize;
  if (r == 0) zefffree(0, t);
  while (ctx->termhead) {
    t = ctx->termhead;
    ctx->termhead = t->next;
    t->next = nullptr;
    ZModelEffect *last = ltail == &lhead ? nullptr : reinterpret_cast<ZModelEffect *>(ltail);
    r = ADDEFF(&t, &lhead, &ltail, &lfound, &lroot, &lcount, ZEFFK_MODEL);
    if (r < 0) return fail();
    if (toomany(r)) {
      if (r == 0) zefffree(0, t);
      return fail();
    }
    // CrossEffects: every effect built before T, crossed with T.
    for (ZModelEffect *e = last ? lhead : nullptr; e; e = e->next) {
      ZModelEffect *x = zeffnew(ctx);
      if (!x) return fail();
      zeffcopy(x, e);
      for (int32_t role = ZROLE_CONT; role <= ZROLE_NESTING; ++role) {
        const ZEffPosList *l = zefflist(t, role);
        for (int32_t i = 0; i < l->count; ++i) zeffvaradd(l->pos[i], x, role, nullptr);
      }
      if (x->lastnested < 0 || zcrossnestclash(x)) {
        if (ztracing(pctx)) {
          vxPrintText(0, "CrossEffects: discarded effect", -1, 1);
          vxPrintNewline(0);
          zeffprint(x);
        }
        zefffree(0, x);
      } else {
        int rx = ADDEFF(&x, &lhead, &ltail, &lfound, &lroot, &lcount, ZEFFK_MODEL);
        if (rx < 0) return fail();
        if (rx == 0) zefffree(0, x);
        if (toomany(rx)) {
          if (r == 0) zefffree(0, t);
          return fail();
        }
      }
      if (e == last) break;
    }
    if (r == 0) zefffree(0, t);
  }
  zeffindexfree(lroot);
  ctx->termhead = nullptr;
  ctx->termtail = &ctx->termhead;
  for (ZModelEffect *e = lhead; e;) {
    ZModelEffect *next = e->next;
    ZModelEffect *cur = e;
    r = ADDEFF(&cur, &ctx->chainhead, &ctx->chaintail, &ctx->current, &ctx->trees[0], &ctx->chaincount,
               ctx->stmtkind);
    if (r < 0) {
      ctx->current = nullptr;
      return -1;
    }
    if (r == 1) zeffname(cur);
    if (ctx->current) {
      zeffliststore(pctx, ctx->current, r);
      if (pctx->status) return -1;
      if (ztracing(pctx)) ztracename(ctx->current);
    }
    if (r == 0) zefffree(0, cur);
    e = next;
  }
  zefflongnames(ctx);
  ctx->current = nullptr;
  return 0;
}

int zeffaddone(ZModelEffect *e, int32_t varnum, int32_t) {
  ZParseContext *pctx = zparsectx();
  ZEffStmtCtx *ctx = pctx ? pctx->effctx : nullptr;
  if (!ctx) return -1;
  ZModelEffect *cur = e;
  int r = ADDEFF(&cur, &ctx->chainhead, &ctx->chaintail, &ctx->current, &ctx->trees[0], &ctx->chaincount,
                 ctx->stmtkind);
  if (r < 0) {
    ctx->current = nullptr;
    return -1;
  }
  if (r == 1) {
    ZVarDesc *d = nullptr;
    vxVarDescGet(static_cast<ZDsReader *>(pctx->inputds), varnum, &d);
    if (d && d->name && d->namelen > 0) {
      auto *name = static_cast<char *>(zdesmemget(zdespool(), uint64_t(d->namelen) + 1, ZPOOL_TABLE));
      if (name) {
        std::memcpy(name, d->name, d->namelen);
        e->name = name;
        e->namelen = d->namelen;
      }
    }
  }
  if (ctx->current) {
    zeffliststore(pctx, ctx->current, r);
    if (pctx->status) return -1;
    if (ztracing(pctx)) ztracename(ctx->current);
  }
  return r;
}

int32_t zeffendpoint(ZModelEffect *term, const char **name, int32_t *length, int32_t *varnum,
                     int32_t *position) {
  ZParseContext *pctx = zparsectx();
  if (!term || zeffnvars(term) != 1 || term->nested.count) {
    vxMessageIssue(174, 7);
    if (pctx) pctx->status = ZRC_USER;
    return 0;
  }
  int32_t role = term->cont.count ? ZROLE_CONT : ZROLE_CROSSED;
  *position = role == ZROLE_CONT ? term->cont.pos[0] : term->crossed.pos[0];
  *varnum = zeffvarnum(pctx, role, *position);
  ZVarDesc *d = nullptr;
  vxVarDescGet(static_cast<ZDsReader *>(pctx->inputds), *varnum, &d);
  *name = d ? d->name : "";
  *length = d ? d->namelen : 0;
  return role;
}

void zeffendpointdrop(ZModelEffect *term, int32_t *position, int32_t *varnum) {
  ZParseContext *pctx = zparsectx();
  ZEffStmtCtx *ctx = pctx ? pctx->effctx : nullptr;
  if (!ctx) return;
  int32_t role = ctx->regslot == 1 ? ZROLE_CONT : ZROLE_CROSSED;
  for (ZModelEffect *e = ctx->chainhead; e; e = e->next) {
    if (e == term) continue;
    const ZEffPosList *l = zefflist(e, role);
    for (int32_t i = 0; i < l->count; ++i)
      if (l->pos[i] == *position) return;  // still used: keep the registration
  }
  ZStmtSlot *s = zprocvarlist(pctx, ctx->regslot);
  if (!s || !s->ptr) return;
  const auto *v = static_cast<const uint32_t *>(s->ptr);
  for (int32_t i = 0; i < s->value.list.count; ++i) {
    if (static_cast<int32_t>(v[i]) == *varnum) {
      s->value.list.count = i;
      return;
    }
  }
}

void zefffree(int32_t, ZModelEffect *e) {
  if (!e) return;
  ZPool *pool = zdespool();
  for (int32_t role = ZROLE_CONT; role <= ZROLE_NESTING; ++role) {
    ZEffPosList *l = zefflist(e, role);
    if (l->capacity > 0) zpoolfree(pool, l->pos);
  }
  if (e->capvalues > 0) zpoolfree(pool, e->values);
  zpoolfree(pool, e->name);
  zpoolfree(pool, e);
}

void zeffprint(const ZModelEffect *e) {
  if (!e) return;
  vxPrintNewline(0);
  vxPrintText(0, "Effect ", -1, 5);
  vxPrintText(0, e->name ? e->name : "", e->name ? e->namelen : 0, 0);
  vxPrintText(0, ": ", -1, 0);
  vxPrintNewline(0);
  const struct {
    const char *label;
    const ZEffPosList *l;
  } rows[] = {{" Cont  vars:", &e->cont}, {" Cross vars:", &e->crossed},
              {" Nest  vars:", &e->nested}, {" Nestv vars:", &e->nesting}};
  for (const auto &row : rows) {
    vxPrintText(0, row.label, -1, 0);
    for (int32_t i = 0; i < row.l->count; ++i) vxPrintInt(0, row.l->pos[i], 5, 0);
    vxPrintNewline(0);
  }
  vxPrintText(0, " Nestv values:", -1, 0);
  for (int32_t i = 0; i < e->nvalues; ++i) vxPrintText(0, e->values[i], 16, 0);
  vxPrintNewline(0);
}

int zeffunlink(ZModelEffect **head, ZModelEffect *e) {
  for (ZModelEffect **link = head; link && *link; link = &(*link)->next)
    if (*link == e) {
      *link = e->next;
      zefffree(0, e);
      return 0;
    }
  return 1;
}

int32_t zeffstmtvar(const ZToken *token) {
  const ZParseContext *pc = zparsectx();
  const ZStmtSlot *slot = pc && pc->current ? zstmtslot(pc->current, 1) : nullptr;
  if (!token || !slot || slot->set == 0) return -1;
  char name[33];
  int32_t n = vxNameNormalize(token, name, 33, 102);
  if (n < 0) n = 32;
  for (int32_t i = 0; i < slot->value.list.count; ++i) {
    int32_t len = 0;
    const char *t = vxListItemGet(slot, i, &len);
    if (t && zfldcmpci(t, len, name, n, 0) == 0) return i;
  }
  return -1;
}
