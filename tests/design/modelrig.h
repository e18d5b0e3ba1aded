// A rig for the MODEL/EFFECT hook tests: the host's statement parser reads a program with the
// module's grammar and calls the hook, over a test host whose data services answer from a fixed
// variable table. Messages are recorded as "set/number" with their name argument.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "design/zmodeleff.h"
#include "host/zdsrec.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "tests/stathost_parse/parsetest.h"
#include "tests/support/testhost.h"

namespace modelrig {

using namespace parsetest;

// One recorded call: msg() fills it from the message service, and internal_error() files its text
// under 0/0.
struct Msg {
  int set, number;
  std::string arg;
};

inline std::vector<Msg> g_msgs;
// The variable table behind the fake services. g_descs borrows the name pointers of its strings,
// so it must not be resized or refilled while those descriptors are in use.
inline std::vector<VarInfo> g_vars;
inline std::vector<ZVarDesc> g_descs;
inline std::vector<std::string> g_names;

inline std::vector<VarInfo> rig_vars() {
  std::vector<VarInfo> v = default_vars();
  // Two 15-letter names: joined they take at least 30 characters, more than parse()'s default
  // NAMELEN of 20.
  v.push_back({"klmnopqrstuvwxy", false});
  v.push_back({"pqrstuvwxyzabcd", false});
  for (int i = 1; i <= 17; ++i) v.push_back({"v" + std::to_string(i), true});
  v.push_back({"\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9", false});  // 12 characters, 20 bytes
  // Two-byte characters only, so a cut at an odd number of bytes would split one.
  v.push_back({"\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0", false});
  return v;
}

// The variable arguments have no type information, so each set/number pair read here must match
// what the caller passes. Other messages are recorded with an empty argument.
inline int msg(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string arg;
  if (set == 174 && (number == 6 || number == 8 || number == 2)) {
    // The length comes before the text, which therefore need not be null-terminated.
    int len = va_arg(ap, int);
    const char *s = va_arg(ap, const char *);
    arg.assign(s, len);
  } else if (set == 174 && number == 5) {
    arg = va_arg(ap, const char *);
  } else if (set == 174 && number == 98) {
    arg = std::to_string(va_arg(ap, long long));
  }
  va_end(ap);
  g_msgs.push_back({set, number, arg});
  return 0;
}
// Copies the token unchanged in case, cut to size - 1 bytes to leave room for the terminator, so
// size must be at least 1. The result is the length after the cut.
inline int name_normalize(const void *tok, char *buf, int size, int) {
  auto *t = static_cast<const ZToken *>(tok);
  int n = std::min<int>(t->len, size - 1);
  std::memcpy(buf, t->text, n);
  buf[n] = 0;
  return n;
}
// Case-insensitive search; the first match wins. Variable numbers start at 1, so index 0 is
// reported as 1, and *v stays untouched when nothing matches.
inline int ds_var_find(ZDsReader *, const char *name, int64_t len, int32_t *v, int64_t) {
  std::string n(name, len);
  for (size_t i = 0; i < g_vars.size(); ++i)
    if (strcasecmp(g_vars[i].name.c_str(), n.c_str()) == 0) {
      *v = static_cast<int32_t>(i + 1);
      return 0;
    }
  return static_cast<int>(0x8001f82d);
}
// Inverse numbering of ds_var_find: number 1 is g_descs[0]. The descriptor stays owned by g_descs
// and is refilled by the next Rig.
inline int var_desc_get(ZDsReader *, int32_t v, ZVarDesc **d) {
  if (v < 1 || v > static_cast<int32_t>(g_descs.size())) return 1;
  *d = &g_descs[v - 1];
  return 0;
}
// Reserves one element of SIZE bytes and returns its index; the caller writes the content.
// Capacity goes 0, 4, 8, 16, and SIZE must stay the same for a given list.
inline int32_t term_level_set(ZSlotList *l, int32_t size) {
  auto &L = l->value.list;
  if (L.count == L.capacity) {
    L.capacity = L.capacity ? 2 * L.capacity : 4;
    l->ptr = vxPoolRealloc(ztaskpool(), l->ptr, int64_t{-1}, static_cast<uint64_t>(L.capacity) * size, ZPOOL_GROW);
  }
  return L.count++;
}
inline int64_t term_new(void *, ZSlotList *, int32_t, int32_t, const char *, int32_t, const char *, int32_t,
                        int32_t kind) {
  return kind;
}
// Expands the name or range A to B with the parser's own expand_varlist and appends the variable
// numbers. A null name counts as empty; a failed expansion returns 1 before anything is appended,
// and its error text is dropped.
inline int term_add(ZParseContext *, void *, int32_t, const char *a, int32_t alen, const char *b, int32_t blen,
                    ZSlotList *list, int32_t, int32_t kind, int64_t) {
  std::vector<uint32_t> idx;
  std::string err;
  if (!expand_varlist(g_vars, kind, a ? std::string(a, alen) : "", b ? std::string(b, blen) : "", idx, err))
    return 1;
  for (uint32_t i : idx) {
    int32_t k = term_level_set(list, 4);
    // list->ptr is read only after term_level_set, which may have moved the block; + 1 turns the
    // table index into a variable number.
    static_cast<uint32_t *>(list->ptr)[k] = i + 1;
  }
  return 0;
}
inline int value_get(const ZToken *t, double *v) {
  *v = t->value;
  return 0;
}
// UTF-8 session encoding.
inline ZNlsEncoding g_enc = [] {
  ZNlsEncoding e{};
  e.maxbytes = 4;
  return e;
}();
inline int nls_transcode(void *, uint32_t, const ZNlsEncoding **d, ZHostContext *) {
  *d = &g_enc;
  return 0;
}
// The address of g_enc serves as a mere token: the text services below ignore their object, and
// obj_release has nothing to free.
inline int nls_convert(void *, uint32_t, int64_t, ZTextObj **o) {
  *o = reinterpret_cast<ZTextObj *>(&g_enc);
  return 0;
}
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): the five bytes C3 A9 74 C3 A9
// give 3.
inline int char_count(ZTextObj *, const char *t, int64_t n, int64_t *count, int64_t, int64_t) {
  int64_t c = 0;
  for (int64_t i = 0; i < n; ++i)
    if ((static_cast<uint8_t>(t[i]) & 0xC0) != 0x80) ++c;
  *count = c;
  return 0;
}
// Bytes taken by the first N characters. The loop stops at the lead byte of character N + 1, so
// the Nth keeps its continuation bytes: for C3 A9 74 C3 A9 and N = 2 the result is 3. A shorter
// text gives its whole length.
inline int64_t char_bytes(ZTextObj *, ZTextDesc *d, int64_t n, int64_t) {
  int64_t i = 0, c = 0;
  while (i < d->bytes) {
    if ((static_cast<uint8_t>(d->text[i]) & 0xC0) != 0x80) {
      if (c == n) break;
      ++c;
    }
    ++i;
  }
  return i;
}
inline void obj_release(ZTextObj *) {}
inline void print_noop() {}
inline void internal_error(const char *t) { g_msgs.push_back({0, 0, t}); }

// One parsed step with the hook.
struct Rig {
  TestHost host;
  // Zeroed areas that the constructor links by address, so a Rig must stay where it was built and
  // not be copied.
  uint64_t task[ZTASK_NSLOTS]{}, link[16]{}, rec[ZPROCREC_NSLOTS]{};
  uint8_t session[64]{};
  ZParseContext area{};
  // Built by the same function as g_vars, so the parser and the fake services number the variables
  // alike.
  FakeData data{rig_vars()};
  std::unique_ptr<StatementParser> sp;
  ParsedStep step;
  int ended = 0;   // step-end code, 0 when the parse went through

  // Refills the globals that the services answer from, so only one Rig should be in use at a time.
  Rig() {
    g_msgs.clear();
    g_vars = rig_vars();
    g_descs.assign(g_vars.size(), ZVarDesc{});
    g_names.clear();
    for (size_t i = 0; i < g_vars.size(); ++i) {
      g_descs[i].name = g_vars[i].name.c_str();
      // A length in bytes, not characters: 20 for the 12-character accented name.
      g_descs[i].namelen = static_cast<int16_t>(g_vars[i].name.size());
      g_descs[i].type = g_vars[i].numeric ? 1 : 2;
      g_descs[i].varnum = static_cast<int32_t>(i + 1);
    }
    // The path to the parse area: host context, task, procedure link, procedure record, parser
    // slot.
    task[ZTASK_SLOT_PROCLINK] = reinterpret_cast<uint64_t>(link);
    link[ZPROCLINK_PROCREC] = reinterpret_cast<uint64_t>(rec);
    rec[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(&area);
    host.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task);
    host.ctx()->slot[ZHC_SESSION] = reinterpret_cast<uint64_t>(session);
    // The cast drops the function's type, so the compiler cannot notice a fake whose signature
    // differs from its service's.
    auto set = [&](int v, int s, auto fn) { host.set(v, s, reinterpret_cast<void *>(fn)); };
    set(vxMessageIssue_V, vxMessageIssue_S, &msg);
    set(vxNameNormalize_V, vxNameNormalize_S, &name_normalize);
    set(vxDsVarFind_V, vxDsVarFind_S, &ds_var_find);
    set(vxVarDescGet_V, vxVarDescGet_S, &var_desc_get);
    set(vxTermLevelSet_V, vxTermLevelSet_S, &term_level_set);
    set(vxTermNew_V, vxTermNew_S, &term_new);
    set(vxTermAdd_V, vxTermAdd_S, &term_add);
    set(vxStmtValueGet_V, vxStmtValueGet_S, &value_get);
    set(vxTokenNext_V, vxTokenNext_S, &stathost::parse::token_next);
    set(vxTokenSkip_V, vxTokenSkip_S, &stathost::parse::token_skip);
    set(vxNlsTranscode_V, vxNlsTranscode_S, &nls_transcode);
    set(vxNlsConvert_V, vxNlsConvert_S, &nls_convert);
    set(vxTextCharCount_V, vxTextCharCount_S, &char_count);
    set(vxTextCharBytes_V, vxTextCharBytes_S, &char_bytes);
    set(vxTextObjRelease_V, vxTextObjRelease_S, &obj_release);
    set(vxInternalErrorLog_V, vxInternalErrorLog_S, &internal_error);
    for (int s : {vxPrintText_S, vxPrintNewline_S, vxPrintInt_S, vxLogPrintf_S})
      set(ZSV_MSG, s, &print_noop);
  }

  // Parses PROGRAM's first step; MODEL and VAR statements get a new effect context with NAMELEN
  // when their keyword is read, as the procedure's statement hook does.
  void parse(const std::string &program, int namelen = 20) {
    Program prog = parse_program(program, "t.prg", {"VELMORA", "PROBIT"});
    const Step &st = std::get<Step>(prog.items[0]);
    sp = std::make_unique<StatementParser>(builtin_grammar(st.procedure));
    sp->set_data(&data);
    sp->set_context(&area);
    sp->on_statement([namelen](const std::string &kw) {
      // The second test is for a prefix, so longer keywords beginning with VAR count too.
      if (kw == "MODEL" || kw.rfind("VAR", 0) == 0) zeffstmtinit(namelen, 1);
    });
    // Gives statements read before any MODEL or VAR a context as well, with 20 whatever NAMELEN
    // is.
    zeffstmtinit(20, 1);
    try {
      step = sp->parse(st.statements, st.ended_by);
    } catch (const StepEnded &e) {
      // The assignment to step did not happen, so step keeps its earlier value.
      ended = e.code;
    }
  }

  // NTH counts from 0 among the matches. The blank required after the name keeps VAR from matching
  // a longer keyword, and nth-- comes last so that only matches are counted.
  const ZStmtNode *node(const char *name, int nth = 0) const {
    for (const ZStmtNode *n = area.head; n; n = n->next)
      if (std::strncmp(n->name, name, std::strlen(name)) == 0 && n->name[std::strlen(name)] == ' ' && nth-- == 0)
        return n;
    return nullptr;
  }
  // Names of the effects in slot K of statement NAME, blank-separated.
  std::string list(const char *name, int k, int nth = 0) const {
    const ZStmtNode *n = node(name, nth);
    const ZStmtSlot *s = n ? zstmtslot(n, k) : nullptr;
    std::string out;
    // Sets a missing statement or slot apart from an empty list, which gives an empty string.
    if (!s) return "<none>";
    for (int i = 0; i < s->value.list.count; ++i) {
      auto *e = static_cast<ZModelEffect *const *>(s->ptr)[i];
      out += (i ? " " : "") + std::string(e->name ? e->name : "?", e->name ? e->namelen : 1);
    }
    return out;
  }
  // Follows the context's own effect chain in link order, independent of any statement's slots;
  // empty without a context.
  std::string chain() const {
    std::string out;
    for (ZModelEffect *e = area.effctx ? area.effctx->chainhead : nullptr; e; e = e->next)
      out += (out.empty() ? "" : " ") + std::string(e->name, e->namelen);
    return out;
  }
  // Names of the procedure statement's continuous list.
  std::string contvars() const {
    const ZStmtSlot *s = zprocvarlist(&area, 1);
    std::string out;
    // The slot holds variable numbers from 1, hence the - 1 into g_vars; a null slot gives an
    // empty string.
    for (int i = 0; s && i < s->value.list.count; ++i)
      out += (i ? " " : "") + g_vars[static_cast<const uint32_t *>(s->ptr)[i] - 1].name;
    return out;
  }
  // All recorded messages in order of issue, blank-separated: set 174, number 98 with argument 3
  // reads 174/98(3), and an empty argument leaves out the parentheses.
  std::string messages() const {
    std::string out;
    for (const auto &m : g_msgs)
      out += (out.empty() ? "" : " ") + std::to_string(m.set) + "/" + std::to_string(m.number) +
             (m.arg.empty() ? "" : "(" + m.arg + ")");
    return out;
  }
};

} // namespace modelrig
