// The statement pass: hands the procedure's grammar to the host's statement parser with a table
// of statement callbacks, keeps the text of every statement it sees, and afterwards loads the
// post-fitting bridge when a post-fitting statement or STORE asks for it. A STORE request is
// handed to the bridge at once, with the statement texts.
#include <cmath>
#include <cstring>

#include "core/statements/zstmtpass.h"
#include "design/zmodeleff.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "zgnames.h"

namespace {

// The buffer holds 255 characters and the terminating zero. zstmttextcollect cuts a longer
// statement at its last whole token.
constexpr uint32_t kLineCapacity = 256;
constexpr double kBridgeMarker = 13165.0;

// The callbacks take no arguments, so they find their pass through the parser area. On null, with
// no area or no pass running, they return 0 and do nothing.
ZStmtPass *zcurpass() {
  ZParserArea *pa = zparsectx();
  return pa ? reinterpret_cast<ZStmtPass *>(pa->curpass) : nullptr;
}

// Only the token is folded to upper case, so WORD must be given in capitals. The lengths must
// agree: "stores" does not match "STORE".
bool ztokis(const ZToken *t, const char *word) {
  size_t n = std::strlen(word);
  if (!t || !t->text || t->len != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = t->text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

// The token the parser is at (the current statement's keyword in a statement callback).
ZToken *zcurtoken(const ZStmtPass *p) { return vxTokenNext(p->proc, nullptr, nullptr); }

// A post-fitting statement that the bridge runs: its name and the bridge marker in slot 1.
bool zbridgestmt(const ZStmtNode *n) {
  static const struct {
    const char *name;
    size_t len;
  } names[] = {{"TEST", 4},     {"LSMEAN", 6},   {"LSMEANS", 7},     {"SHOW", 4},
               {"SCORE", 5},    {"ESTIMATE", 8}, {"LSMESTIMATE", 11}, {"SLICE", 5},
               {"EFFECTPLOT", 10}, {"CODE", 4}};
  bool named = false;
  // This compares only the first nm.len bytes, so a longer name with the same beginning matches
  // too. The marker test below then decides.
  for (const auto &nm : names) named = named || std::memcmp(n->name, nm.name, nm.len) == 0;
  if (!named) return false;
  const ZStmtSlot *s = zstmtslot(n, ZC_POSTFIT_BRIDGE);
  if (!s || !std::isfinite(s->value.num)) return false;
  return std::trunc(s->value.num) == kBridgeMarker;
}

// After a statement: with an error byte, the parser's error count moves into it.
void zerrtransfer(ZStmtPass *p) {
  // Clearing the status moves the error out of the parser area; zstmtpass sets it again from the
  // byte after the parse. Without an error byte the status stays for the caller to check.
  ZParserArea *pa = zparsectx();
  if (pa && pa->status != 0 && p->errflag) {
    *p->errflag = 1;
    pa->status = 0;
  }
}

int zqueueforward(int entry) {
  ZStmtPass *p = zcurpass();
  if (!p) return 0;
  zerrtransfer(p);
  // A text that zstorestmtcb or zstmtcbrest has already queued is not queued twice; otherwise
  // whatever the line holds is queued now.
  if (!p->taken && p->texts) zstmttextqueue(p->texts);
  int r = 0;
  if (p->caller && p->caller[entry].a) {
    r = p->caller[entry].a();
    zerrtransfer(p);
    // The parser was given the pass's own table, so flags that the caller's callback changes in
    // its table must be copied across after the call.
    p->own[entry].flags = p->caller[entry].flags;
  }
  return r;
}

void zwrap(ZStmtCallbackFn fn, ZStmtCallbackFn *field) {
  void *entry = nullptr;
  vxCallbackWrap(reinterpret_cast<void *>(fn), &entry, ztaskmemctx(), zmodhandle);
  *field = reinterpret_cast<ZStmtCallbackFn>(entry);
}

// Empty fields are skipped, so the clean-up can run over the whole table although zstmtpass wraps
// only six fields.
void zrelease(ZStmtCallbackFn *field) {
  if (*field) vxCallbackRelease(reinterpret_cast<void *>(*field));
  *field = nullptr;
}

} // namespace

// The list, the pass record and the bridge live as long as the step: they come from the task
// pool, which goes with the step also when a statement error ends it before they are freed.
ZStmtTextList *zstmtobjnew(void *proc) {
  ZPool *tp = ztaskpool();
  auto *list = static_cast<ZStmtTextList *>(tp->alloc(tp, sizeof(ZStmtTextList), ZPOOL_TABLE));
  if (!list) return nullptr;
  if (vxPoolCreateChild(&list->pool, 0, 1024, 0, ztaskmemctx()) != 0 || !list->pool) {
    zpoolfree(tp, list);
    return nullptr;
  }
  list->proc = proc ? proc : vxProcCurrentGet();
  // The section state found here is kept in the list. Only a section that was off is switched on,
  // and zstmtpassend switches off only that one, so a section already on stays on.
  list->section = static_cast<uint32_t>(vxStmtSectionGet(list->proc, 30));
  if (list->section == 0) vxStmtSectionBegin(list->proc, 30, 1);
  // The line and its buffer: one block of the list's pool, which goes with the pass.
  auto *line = static_cast<ZStmtLine *>(
      list->pool->alloc(list->pool, sizeof(ZStmtLine) + kLineCapacity, ZPOOL_TABLE));
  if (!line) {
    if (list->section == 0) vxStmtSectionBegin(list->proc, 30, 0);
    vxPoolDelete(list->pool);
    zpoolfree(tp, list);
    return nullptr;
  }
  line->length = 0;
  line->capacity = kLineCapacity;
  line->memctx = ztaskmemctx();
  // The buffer starts right behind the line's header in the same block, so deleting the pool frees
  // both.
  line->buffer = reinterpret_cast<char *>(line + 1);
  list->line = line;
  vxStmtAttach(list->proc, line);
  return list;
}

// Null is accepted because zstmtpass calls this again after a failed STORE has already freed the
// list. The list itself is in the task pool and is freed apart from its child pool.
int zstmtpassend(ZStmtTextList *list) {
  if (!list) return 0;
  if (list->section == 0) vxStmtSectionBegin(list->proc, 30, 0);
  vxPoolDelete(list->pool);
  zpoolfree(ztaskpool(), list);
  return 0;
}

// Appends the tokens after TOKEN behind the START characters already in the buffer, then queues
// the text. With "STORE" there and START 5, the tokens OUT, =, x and ; give "STORE OUT=x;" and the
// result 12. Returns 0 when nothing was added.
int32_t zstmttextcollect(ZStmtTextList *list, ZToken *token, int32_t start, void *arg) {
  if (!list || !list->line) return 0;
  ZStmtLine *line = list->line;
  char *buf = line->buffer;
  int32_t cap = static_cast<int32_t>(line->capacity);
  if (start < 0) start = 0;
  if (start >= cap) return 0;
  // Blanks are laid down first, so a gap between tokens needs only a step of the position, and
  // unblank can take it back.
  std::memset(buf + start, ' ', cap - start);
  int32_t pos = start + 1, depth = 0;
  bool any = false;
  auto unblank = [&] {
    if (pos > start && buf[pos - 1] == ' ') --pos;
  };
  for (ZToken *t = vxTokenNext(list->proc, token, arg); t; t = vxTokenNext(list->proc, t, arg)) {
    if (t->kind == ZTOKEN_END_KIND || t->endmark == ZTOKEN_END_MARK) break;
    if (t->len == 0 || !t->text) continue;
    if (pos + static_cast<int32_t>(t->len) >= cap) break;  // no room: cut at the last whole token
    bool blankafter = true;
    if (t->len == 1) {
      switch (t->text[0]) {
      case ';': unblank(); blankafter = false; break;
      case '(': unblank(); blankafter = false; ++depth; break;
      // Only a closing parenthesis inside another one drops the blanks around it. The tokens of
      // (a(b)) come out as "(a(b))", but those of (a) as "(a )", since the depth is then 0.
      case ')':
        --depth;
        if (depth > 0) {
          unblank();
          blankafter = false;
        }
        break;
      case '=': case '>': case '<': unblank(); blankafter = false; break;
      default: break;
      }
    }
    std::memcpy(buf + pos, t->text, t->len);
    pos += t->len;
    any = true;
    if (t->len == 1 && t->text[0] == ';') break;
    if (blankafter) ++pos;
  }
  if (!any) return 0;
  while (pos > 0 && buf[pos - 1] == ' ') --pos;
  if (pos >= cap) pos = cap - 1;
  buf[pos] = '\0';
  line->length = static_cast<uint32_t>(pos);
  // Queueing sets the line's length back to 0, so the result is taken from the local position.
  zstmttextqueue(list);
  return pos;
}

// Copies the line to the end of the list and empties it. An empty line is no error, so calling
// this again after a text was queued adds nothing.
int zstmttextqueue(ZStmtTextList *list) {
  if (!list || !list->line || list->line->length == 0) return 0;
  ZStmtLine *line = list->line;
  uint32_t len = line->length;
  while (len > 0 && line->buffer[len - 1] == ' ') --len;
  bool semi = len > 0 && line->buffer[len - 1] == ';';
  // Room for the text and its zero, plus a semicolon if it lacks one: both "RUN" and "RUN;" take 5
  // bytes.
  uint32_t size = len + (semi ? 1 : 2);
  auto *text = static_cast<char *>(list->pool->alloc(list->pool, size, ZPOOL_LIST));
  auto *node = static_cast<ZStmtTextNode *>(list->pool->alloc(list->pool, sizeof(ZStmtTextNode), ZPOOL_TABLE));
  if (text && node) {
    std::memcpy(text, line->buffer, len);
    if (!semi) text[len++] = ';';
    text[len] = '\0';
    node->text = text;
    node->length = len;
    node->next = nullptr;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->ntexts;
  }
  line->length = 0;
  return 0;
}

int zstorestmtcb() {
  ZStmtPass *p = zcurpass();
  if (!p) return 0;
  p->taken = 0;
  ZToken *tok = zcurtoken(p);
  ZStmtTextList *texts = p->texts;
  // The host may keep the line filled itself; when it leaves it empty, the statement is
  // rebuilt here from its tokens.
  if (texts && tok && tok->text && (texts->ntexts == 0 || texts->line->length == 0)) {
    // A keyword too long for the line is left out, and the text is then collected from position 0.
    int32_t klen = tok->len < kLineCapacity - 2 ? tok->len : 0;
    if (texts->line->length == 0 && klen) std::memcpy(texts->line->buffer, tok->text, klen);
    // The mark keeps zqueueforward from queueing this statement again.
    if (zstmttextcollect(texts, tok, klen, nullptr) > 0) p->taken = 1;
  }
  if (ztokis(tok, "ITEMSTORE") || ztokis(tok, "STORE")) p->storeflag = 1;
  int r = 0;
  if (p->caller && p->caller[1].b) {
    r = p->caller[1].b();
    // A result above 2 from the caller's callback is a request for the bridge. It is recorded as
    // 2, replacing a 1, and the parser sees 0.
    if (r > 2) {
      p->storeflag = 2;
      r = 0;
    }
    p->own[1].flags = p->caller[1].flags;
  }
  return r;
}

int zstmtcbrest() {
  ZStmtPass *p = zcurpass();
  if (!p || !p->texts) return 0;
  p->taken = 0;
  // Collection goes on behind what the line already holds, so the text there is kept.
  if (zstmttextcollect(p->texts, zcurtoken(p), static_cast<int32_t>(p->texts->line->length), nullptr) > 0)
    p->taken = 1;
  return 0;
}

// The parser does not tell a callback which entry it came from, so each forwarding entry has its
// own function with a fixed index.
int zstmtcbqueue() { return zqueueforward(1); }
int zstmtcbqueue4() { return zqueueforward(4); }

// Serves entries 0 and 2 alike, so the token and not the entry chooses the caller's callback: RUN
// goes to entry 2, a semicolon or QUIT to entry 0.
int zstmtcbterm() {
  ZStmtPass *p = zcurpass();
  if (!p) return 0;
  ZToken *tok = zcurtoken(p);
  // The limit leaves a byte for the added semicolon: a token of 254 characters gives a line of
  // 255.
  if (p->texts && tok && tok->text && tok->len > 0 && tok->len < kLineCapacity - 1) {
    ZStmtLine *line = p->texts->line;
    std::memcpy(line->buffer, tok->text, tok->len);
    line->length = tok->len;
    if (!ztokis(tok, ";")) line->buffer[line->length++] = ';';
    zstmttextqueue(p->texts);
  }
  if (!p->caller) return 0;
  if (ztokis(tok, "RUN")) return p->caller[2].b ? p->caller[2].b() : 0;
  if (ztokis(tok, ";") || ztokis(tok, "QUIT")) return p->caller[0].b ? p->caller[0].b() : 0;
  return 0;
}

// Returns null when no statement needs the bridge or the parser reported errors. A returned
// context does not prove that the module loaded, so users must test its table and slots before a
// call.
ZBridgeContext *zstmtpass(ZProcContext *procctx, const ZGrammar *grammar, ZStmtCallback *table,
                          uint8_t *errflag) {
  ZParserArea *pa = zparsectx();
  if (!pa) {
    vxInternalErrorLog("zstmtpass: the task has no parser area");
    vxStepEnd(ZRC_INTERNAL, 0);
    return nullptr;
  }
  ZPool *tp = ztaskpool();
  // The block must come zero-filled, because storeflag and taken are not set below.
  auto *p = static_cast<ZStmtPass *>(tp->alloc(tp, sizeof(ZStmtPass), ZPOOL_TABLE));
  if (!p) {
    zmemfail(static_cast<int64_t>(sizeof(ZStmtPass)));
    return nullptr;
  }
  p->errflag = errflag;
  p->proc = vxProcCurrentGet();
  p->grammar = grammar;
  p->procctx = procctx;
  p->prevpass = pa->curpass;
  p->caller = table;
  p->texts = zstmtobjnew(p->proc);

  std::memset(p->own, 0, sizeof p->own);
  zwrap(&zstmtcbterm, &p->own[0].b);
  zwrap(&zstmtcbqueue, &p->own[1].a);
  zwrap(&zstorestmtcb, &p->own[1].b);
  zwrap(&zstmtcbterm, &p->own[2].b);
  zwrap(&zstmtcbqueue4, &p->own[4].a);
  zwrap(&zstmtcbrest, &p->own[5].b);
  zeffhookset(pa);
  if (table)
    for (int i = 0; i < 8; ++i) p->own[i].flags = table[i].flags;

  // This must precede the parse, since the callbacks reach their state only through it. The
  // earlier value is put back afterwards.
  pa->curpass = reinterpret_cast<int64_t>(p);
  vxStatementsParse(grammar, p->own);
  pa->curpass = p->prevpass;

  ZBridgeContext *bridge = nullptr;
  if (errflag && *errflag) pa->status = 1;
  bool need = false;
  if (pa->status == 0) {
    need = p->storeflag != 0;
    // The search stops at the first statement that needs the bridge; STORE has already asked
    // through storeflag.
    for (const ZStmtNode *n = pa->head; n && !need; n = n->next) need = zbridgestmt(n);
  }
  if (need) {
    bridge = static_cast<ZBridgeContext *>(tp->alloc(tp, sizeof(ZBridgeContext), ZPOOL_TABLE));
    if (!bridge) {
      zmemfail(static_cast<int64_t>(sizeof(ZBridgeContext)));
      return nullptr;
    }
    bool failed = vxModuleLoad(&bridge->module, ZBRIDGE_MODULE, 3, 1, 0, 1) != 0 || !bridge->module;
    if (!failed) {
      void *entry = nullptr;
      if (vxModuleEntryGet(bridge->module, &entry) != 0) {
        failed = true;
      } else if (entry) {
        int64_t word = 0;
        failed = reinterpret_cast<ZBridgeEntry>(entry)(bridge, &word) != 0;
      }
    }
    if (failed) vxLogNotePrintf("Failed to load %s bridge.", ZBRIDGE_MODULE);
    if (p->storeflag) {
      // The texts are only lent for the call of slot 1. Their pool is deleted below, so the bridge
      // must have taken what it needs by then, and its pointer is cleared.
      bridge->texts = p->texts;
      ZBridgeTable *t = bridge->table;
      bool ok = t && t->slot[1] && t->slot[1](bridge, -1, nullptr, nullptr) == 0;
      if (!ok) {
        if (t && t->slot[0]) t->slot[0](bridge, 0, nullptr, nullptr);
        // The list is freed and both pointers are cleared before the step ends, so the shared
        // clean-up below cannot free it again.
        zstmtpassend(p->texts);
        bridge->texts = nullptr;
        p->texts = nullptr;
        vxStepEnd(ZRC_INTERNAL, 0);
      }
    }
  }
  zstmtpassend(p->texts);
  if (bridge) bridge->texts = nullptr;
  for (auto &e : p->own) {
    zrelease(&e.a);
    zrelease(&e.b);
  }
  zpoolfree(tp, p);
  return bridge;
}
