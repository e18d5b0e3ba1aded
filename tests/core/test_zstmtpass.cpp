// The statement pass over a scripted statement parser: bridge detection and loading, the STORE
// request with the statement texts, the text collection rules, the callback forwarding, and the
// statement callbacks of the statement set-up (error count, fresh effect context at MODEL/VAR).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/statements/zstmtpass.h"
#include "core/zprocctx.h"
#include "design/zmodeleff.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "tests/support/testhost.h"

namespace {

// A statement of the script: its tokens (keyword first, without the ";"), the bridge marker
// in slot 1 (NaN: none) and NAMELEN= in slot 15 of the procedure statement.
struct Stmt {
  std::vector<std::string> tokens;
  double marker = NAN;
  double namelen = NAN;
};

struct World {
  std::vector<Stmt> script;
  std::string ended_by = "RUN";
  // parser
  std::vector<ZToken> toks;
  // Holds the characters the tokens point to, so it may not change while the tokens of a statement
  // are in use.
  std::vector<std::string> texts;
  size_t cursor = 0;
  std::vector<ZStmtNode *> nodes;
  std::string stmtname;
  int16_t fail_at = -1;   // statement index whose parse reports an error
  // services
  int loads = 0, entries = 0, wraps = 0, releases = 0, sections_open = 0;
  int load_rc = 0, entry_rc = 0, store_rc = 0;
  bool have_table = true;
  std::vector<std::string> notes;
  std::vector<int64_t> slot1, slot0;
  std::vector<std::string> storetexts;
  std::vector<std::string> order;      // callback trace
  // Appended only after a statement's closing callback has returned, so a statement whose callback
  // ends the step leaves no entry.
  std::vector<ZEffStmtCtx *> ctxs;     // effect context seen at each statement's end
};
World *W;

ZParseContext g_area;
ZProcInfo g_proc, g_info;
ZBridgeTable g_table;

// Makes the statement current: "probit" gives the texts "probit" and ";" and three tokens, the
// third being the end mark with index 2. The texts are complete before the first c_str() is taken,
// because a later push_back could move the strings and leave the tokens dangling.
void set_tokens(const Stmt &s) {
  W->texts = s.tokens;
  W->texts.push_back(";");
  W->toks.assign(W->texts.size() + 1, ZToken{});
  for (size_t i = 0; i < W->texts.size(); ++i) {
    W->toks[i].kind = ZTK_NAMEX;
    W->toks[i].index = static_cast<int32_t>(i);
    W->toks[i].len = static_cast<uint16_t>(W->texts[i].size());
    W->toks[i].text = W->texts[i].c_str();
  }
  ZToken &end = W->toks.back();
  end.kind = ZTOKEN_END_KIND;
  end.endmark = ZTOKEN_END_MARK;
  end.index = static_cast<int32_t>(W->texts.size());
  end.text = "";
  W->cursor = 0;
}

// A null token asks for the first one. Otherwise the successor is found from the token's own index
// and held at the last entry, so reading on past the end keeps giving the end mark: with three
// tokens, index 2 gives min(3, 2) = 2.
ZToken *token_next(void *, ZToken *t, void *) {
  if (!t) return &W->toks[W->cursor];
  size_t i = std::min<size_t>(t->index + 1, W->toks.size() - 1);
  return &W->toks[i];
}

// Plays the parser. For each scripted statement it links a node, loads the tokens, then calls b of
// entry 1 (statement recognised) and a of entry 1 (statement done); after the last one it calls b
// of the entry that matches the closing word. It returns the status the area holds at that point.
int statements_parse(const ZGrammar *, ZStmtCallback *table) {
  // Starts at the area's head on every call, so a second run in one test replaces the chain of the
  // first; the older nodes stay reachable through W->nodes, which frees them.
  ZStmtNode **tail = &g_area.head;
  for (size_t k = 0; k < W->script.size(); ++k) {
    const Stmt &s = W->script[k];
    auto *n = static_cast<ZStmtNode *>(std::calloc(1, sizeof(ZStmtNode)));
    // One more slot than nslots says, since slots are addressed by their number and NAMELEN= sits
    // at index 15.
    n->slots = static_cast<ZStmtSlot *>(std::calloc(16, sizeof(ZStmtSlot)));
    n->nslots = 15;
    // The name is a blank-padded field of 32 characters without a terminator; the keyword is
    // copied over its start and must fit in it.
    std::memset(n->name, ' ', 32);
    std::string up = s.tokens[0];
    for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(n->name, up.data(), up.size());
    // A NaN leaves the zeroed slot unset, which differs from an option given with the value 0.
    if (!std::isnan(s.marker)) {
      n->slots[1].set = ZSLOT_VALUE;
      n->slots[1].value.num = s.marker;
    }
    if (!std::isnan(s.namelen)) {
      n->slots[15].set = ZSLOT_VALUE;
      n->slots[15].value.num = s.namelen;
    }
    *tail = n;
    tail = &n->next;
    W->nodes.push_back(n);
    set_tokens(s);
    W->stmtname = up;
    // Taken again for each statement, because assigning stmtname may move its characters.
    g_info.name = W->stmtname.c_str();
    if (table[1].b) table[1].b();
    // Set between the two callbacks: b still sees the status from before the statement, and a is
    // the first to see the error.
    if (static_cast<int16_t>(k) == W->fail_at) g_area.status = 1;
    if (table[1].a) table[1].a();
    W->ctxs.push_back(g_area.effctx);
  }
  // The closing word gets tokens as well, so its text can be collected; that is where "RUN;" at
  // the end of the stored texts comes from.
  Stmt end{{W->ended_by}};
  set_tokens(end);
  // RUN ends the script through entry 2, and every other closing word, such as QUIT, through entry
  // 0.
  int entry = W->ended_by == "RUN" ? 2 : 0;
  if (table[entry].b) table[entry].b();
  return g_area.status;
}

void *g_event[2];
// Records the request and the last two arguments, so that tests can tell which values of an event
// arrive here.
int64_t bridge_abort(ZBridgeContext *, int64_t a, void *c, void *d) {
  g_event[0] = c;
  g_event[1] = d;
  W->slot0.push_back(a);
  return 0;
}
// Copies the texts during the call, as the context's list is already gone when the pass returns.
// Each text is read by its length and not up to a terminator.
int64_t bridge_run(ZBridgeContext *b, int64_t req, void *, void *) {
  W->slot1.push_back(req);
  for (ZStmtTextNode *n = b->texts ? b->texts->first : nullptr; n; n = n->next)
    W->storetexts.push_back(std::string(n->text, n->length));
  return W->store_rc;
}
// Whether a table is installed and which code is returned are set independently, so a test can
// script an entry that runs but fails.
int bridge_entry(ZBridgeContext *b, int64_t *) {
  ++W->entries;
  if (W->have_table) b->table = &g_table;
  return W->entry_rc;
}
int module_load(void **handle, const char *name, int, int, int, int) {
  ++W->loads;
  // Compares exactly eight characters, so the name needs no terminator.
  EXPECT_EQ(std::string(name, 8), "myrlmrbr");
  if (W->load_rc) return W->load_rc;
  *handle = &g_table;
  return 0;
}
int module_entry(void *, void **entry) {
  *entry = reinterpret_cast<void *>(&bridge_entry);
  return 0;
}
// Hands the function back unwrapped, so callbacks run directly; only the count matters, which must
// match the releases.
int callback_wrap(void *fn, void **entry, void *, void *) {
  ++W->wraps;
  *entry = fn;
  return 0;
}
int callback_release(void *) {
  ++W->releases;
  return 0;
}
int note(const char *fmt, ...) {
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  W->notes.push_back(b);
  return 0;
}
void *proc_current() { return &g_proc; }
void *proc_info(void *) { return &g_info; }
uint64_t section_get(void *, int32_t) { return 0; }
// Adds one for a begin and takes one off for an end, so 0 after a run means every section was
// closed.
void section_begin(void *, int32_t, int32_t begin) { W->sections_open += begin ? 1 : -1; }
void stmt_attach(void *, void *) {}
// The pass's child pool: its blocks go when it is deleted (or at the test's end), as the host's do.
std::vector<void *> g_blocks;
void *heap_alloc(ZPool *, uint64_t size, uint32_t) {
  // Zeroed memory, and at least one byte, since calloc may return null for a size of 0.
  void *b = std::calloc(1, size ? size : 1);
  g_blocks.push_back(b);
  return b;
}
// The block leaves the list before it is freed; otherwise pool_delete would free it a second time.
void heap_free(ZPool *, void *block, int64_t, uint32_t) {
  std::erase(g_blocks, block);
  std::free(block);
}
ZPool g_child{&heap_alloc, &heap_free};
int pool_child(ZPool **p, int64_t, int64_t, uint32_t, void *) {
  *p = &g_child;
  return 0;
}
void pool_delete(ZPool *) {
  for (void *b : g_blocks) std::free(b);
  // Emptying the list lets the pool be deleted again, as TearDown does even after the pass has
  // deleted it.
  g_blocks.clear();
}
int msg(int, int, ...) { return 0; }

// Callbacks of the caller's table, tracing their calls.
int caller_1a() { W->order.push_back("1A"); return 0; }
int caller_1b() { W->order.push_back("1B:" + W->stmtname); return 0; }
int caller_1b_store() { return 3; }
int caller_0b() { W->order.push_back("0B"); return 0; }
int caller_2b() { W->order.push_back("2B"); return 0; }

struct PassTest : ::testing::Test {
  TestHost host;
  World world;
  uint64_t task[ZTASK_NSLOTS]{}, link[16]{}, rec[ZPROCREC_NSLOTS]{};

  // Also called by hand inside tests that run several cases. It renews the global areas and the
  // service table but not world, whose counts and nodes the test must reset itself.
  void SetUp() override {
    W = &world;
    g_area = ZParseContext{};
    g_proc = ZProcInfo{};
    g_proc.proc = &g_proc;
    g_proc.name = "PROBIT";
    g_info = ZProcInfo{};
    g_info.proc = &g_proc;
    g_info.name = "";
    g_table = ZBridgeTable{};
    g_table.slot[0] = &bridge_abort;
    g_table.slot[1] = &bridge_run;
    // The parser area is reached by a chain of pointers: host context, task, procedure link,
    // procedure record, g_area. Each link must be in place before the pass runs.
    task[ZTASK_SLOT_PROCLINK] = reinterpret_cast<uint64_t>(link);
    link[ZPROCLINK_PROCREC] = reinterpret_cast<uint64_t>(rec);
    rec[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(&g_area);
    host.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task);
    auto set = [&](int v, int s, auto fn) { host.set(v, s, reinterpret_cast<void *>(fn)); };
    set(vxStatementsParse_V, vxStatementsParse_S, &statements_parse);
    set(vxTokenNext_V, vxTokenNext_S, &token_next);
    set(vxModuleLoad_V, vxModuleLoad_S, &module_load);
    set(vxModuleEntryGet_V, vxModuleEntryGet_S, &module_entry);
    set(vxCallbackWrap_V, vxCallbackWrap_S, &callback_wrap);
    set(vxCallbackRelease_V, vxCallbackRelease_S, &callback_release);
    set(vxLogNotePrintf_V, vxLogNotePrintf_S, &note);
    set(vxProcCurrentGet_V, vxProcCurrentGet_S, &proc_current);
    set(vxProcInfoGet_V, vxProcInfoGet_S, &proc_info);
    set(vxStmtSectionGet_V, vxStmtSectionGet_S, &section_get);
    set(vxStmtSectionBegin_V, vxStmtSectionBegin_S, &section_begin);
    set(vxStmtAttach_V, vxStmtAttach_S, &stmt_attach);
    set(vxPoolCreateChild_V, vxPoolCreateChild_S, &pool_child);
    set(vxPoolDelete_V, vxPoolDelete_S, &pool_delete);
    set(vxMessageIssue_V, vxMessageIssue_S, &msg);
  }
  // Frees the nodes but leaves their pointers in world.nodes, so a test that calls this by hand
  // must assign a new World before the next TearDown, or the nodes are freed twice.
  void TearDown() override {
    for (ZStmtNode *n : world.nodes) {
      std::free(n->slots);
      std::free(n);
    }
    pool_delete(&g_child);
  }
  // The statement set-up's table: entry 1 holds the error check and the statement hook.
  ZStmtCallback setup[8]{};
  // Replaces only the script; scripted return codes, fail_at and the traces carry over from an
  // earlier run in the same test.
  ZBridgeContext *run(std::vector<Stmt> script, ZStmtCallback *table = nullptr, uint8_t *err = nullptr) {
    world.script = std::move(script);
    return zstmtpass(nullptr, nullptr, table, err);
  }
};

// The marker that lets a post-fitting statement load the bridge. The cases below show the fraction
// being ignored: 13165.7 loads it, 13164 does not.
constexpr double M = 13165;

TEST_F(PassTest, NoPostFittingStatementLoadsNoBridge) {
  EXPECT_EQ(run({{{"probit", "data=d"}}, {{"class", "a"}}, {{"model", "r/n=a"}}, {{"output", "out=o"}}}), nullptr);
  EXPECT_EQ(world.loads, 0);
  EXPECT_EQ(world.wraps, 6);
  EXPECT_EQ(world.releases, 6);
  EXPECT_EQ(world.sections_open, 0);
  EXPECT_EQ(g_area.curpass, 0);  // restored
}

TEST_F(PassTest, PostFittingStatementsLoadTheBridge) {
  const struct {
    const char *name;
    double marker;
    bool load;
  } cases[] = {
      {"TEST", M, true},       {"LSMEANS", M, true},       {"LSMEAN", M, true},
      {"ESTIMATE", M, true},   {"LSMESTIMATE", M, true},   {"SLICE", M, true},
      {"EFFECTPLOT", M, true}, {"SHOW", M, true},          {"SCORE", M, true},
      {"CODE", M, true},       {"TEST", NAN, false},       {"TEST", 13165.7, true},
      {"TEST", 13164, false},  {"EFFECTPLO", M, false},    {"OUTPUT", M, false},
  };
  // Each case needs its own world, as loads is compared with exactly 0 or 1. The name and the
  // marker must both fit: TEST without a marker loads nothing, nor does OUTPUT with one, nor the
  // shortened EFFECTPLO.
  for (const auto &c : cases) {
    SetUp();
    ZBridgeContext *b = run({{{"probit"}}, {{"model", "y=x"}}, {{c.name}, c.marker}});
    EXPECT_EQ(world.loads, c.load ? 1 : 0) << c.name;
    EXPECT_EQ(b != nullptr, c.load) << c.name;
    if (b) {
      EXPECT_EQ(b->table, &g_table);
      EXPECT_EQ(b->texts, nullptr);
      EXPECT_TRUE(world.slot1.empty());  // no STORE: nothing run yet
    }
    TearDown();
    world = World{};
  }
}

TEST_F(PassTest, StoreRunsTheBridgeRequestWithTheTexts) {
  ZBridgeContext *b = run({{{"probit", "data", "=", "d"}}, {{"model", "r", "/", "n", "=", "x", "(", "a", ",", "b", ")", "c"}},
                           {{"store", "out", "=", "s"}}});
  ASSERT_NE(b, nullptr);
  // A single request of -1, made once the closing RUN has been collected too, as its text is among
  // those the bridge sees.
  EXPECT_EQ(world.slot1, (std::vector<int64_t>{-1}));
  // The spacing is part of the expectation: none around "=" or after "(", but a blank on both
  // sides of a comma.
  EXPECT_EQ(world.storetexts, (std::vector<std::string>{"probit data=d;", "model r / n=x(a , b ) c;",
                                                        "store out=s;", "RUN;"}));
  EXPECT_EQ(b->texts, nullptr);
}

TEST_F(PassTest, FailedStoreRequestAbortsAndEndsTheStep) {
  // A nonzero answer to the store request must lead to the abort entry with request 0 and then to
  // the end of the step, which the test host reports by throwing StepEnded.
  world.store_rc = 4;
  try {
    run({{{"probit"}}, {{"store", "s"}}});
    ADD_FAILURE() << "the step went on";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1012);
  }
  EXPECT_EQ(world.slot0, (std::vector<int64_t>{0}));
}

TEST_F(PassTest, BridgeLoadFailuresAreNoted) {
  const struct {
    int load_rc, entry_rc;
    bool table;
  } cases[] = {{3, 0, false}, {0, 5, false}};
  // First the module does not load; then it loads, but its entry returns 5 and installs no table.
  // Both give the same note and let the step go on.
  for (const auto &c : cases) {
    SetUp();
    world.load_rc = c.load_rc;
    world.entry_rc = c.entry_rc;
    world.have_table = c.table;
    ZBridgeContext *b = run({{{"probit"}}, {{"test"}, M}});
    ASSERT_NE(b, nullptr);  // the context stays, without a table
    EXPECT_EQ(b->table, nullptr);
    EXPECT_EQ(world.notes, (std::vector<std::string>{"Failed to load myrlmrbr bridge."}));
    TearDown();
    world = World{};
  }
  // With STORE, a bridge without a table ends the step.
  SetUp();
  // Set again because the loop ended with a new World.
  world.load_rc = 3;
  try {
    run({{{"probit"}}, {{"store"}}});
    ADD_FAILURE();
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1012);
  }
}

TEST_F(PassTest, CallerCallbacksAreForwarded) {
  ZStmtCallback t[8]{};
  t[1].a = &caller_1a;
  t[1].b = &caller_1b;
  t[2].b = &caller_2b;
  t[0].b = &caller_0b;
  t[3].flags = 0x55;
  run({{{"probit"}}, {{"model", "y=x"}}}, t);
  EXPECT_EQ(world.order, (std::vector<std::string>{"1B:PROBIT", "1A", "1B:MODEL", "1A", "2B"}));
  // The second run uses the same world, so the trace would otherwise still hold the first run's
  // calls.
  world.order.clear();
  world.ended_by = "QUIT";
  run({{{"probit"}}}, t);
  EXPECT_EQ(world.order, (std::vector<std::string>{"1B:PROBIT", "1A", "0B"}));
  // A caller's statement callback above 2 asks for the bridge as STORE does.
  SetUp();
  // Returns 3 where caller_1b returns 0, which is enough to load the bridge and send the store
  // request without a STORE statement.
  t[1].b = &caller_1b_store;
  ZBridgeContext *b = run({{{"probit"}}}, t);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(world.slot1, (std::vector<int64_t>{-1}));
}

TEST_F(PassTest, ErrorByteTakesTheErrorCountAndNoBridgeLoads) {
  uint8_t err = 0;
  // The error falls on the TEST statement, whose marker would otherwise load the bridge. With an
  // error byte supplied, run returns null and the step is not ended.
  world.fail_at = 1;
  EXPECT_EQ(run({{{"probit"}}, {{"test"}, M}}, nullptr, &err), nullptr);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(world.loads, 0);
  EXPECT_EQ(g_area.status, 1);
}

TEST_F(PassTest, SetupCallbacksRunDuringThePass) {
  // The pass keeps its own address in the current-pass field while the statements are parsed;
  // the statement hook must not take that for an error.
  setup[1].a = &zstmterrchk;
  setup[1].b = &zstmtendhook;
  zeffstmtinit(20, 1);
  // Kept to tell whether a later statement got a new context; it exists only because zeffstmtinit
  // ran before the pass.
  ZEffStmtCtx *first = g_area.effctx;
  run({{{"probit"}, NAN, 64}, {{"class", "a"}}, {{"model", "y=a"}}, {{"test", "a"}, M}, {{"var", "a"}}}, setup);
  ASSERT_EQ(world.ctxs.size(), 5u);
  EXPECT_EQ(world.ctxs[0], first);        // PROBIT
  EXPECT_EQ(world.ctxs[1], first);        // CLASS: no new context
  EXPECT_NE(world.ctxs[2], first);        // MODEL: a new context before its effects
  EXPECT_EQ(world.ctxs[3], world.ctxs[2]); // TEST is checked against MODEL's effects
  EXPECT_NE(world.ctxs[4], world.ctxs[3]); // VAR
  // NAMELEN=64 was given on the procedure statement, so the limit has to carry over into the
  // context made later for MODEL.
  EXPECT_EQ(world.ctxs[2]->namelimit, 64);
}

TEST_F(PassTest, ErrorCountEndsTheStepAfterTheStatement) {
  setup[1].a = &zstmterrchk;
  setup[1].b = &zstmtendhook;
  zeffstmtinit(20, 1);
  world.fail_at = 1;
  try {
    run({{{"probit"}}, {{"model", "y=zz"}}, {{"test"}, M}}, setup);
    ADD_FAILURE() << "the step went on";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 3000);
  }
  // Only PROBIT is recorded: the exception leaves MODEL's closing callback before its context is
  // appended, and TEST is never reached.
  EXPECT_EQ(world.ctxs.size(), 1u);  // ended after the MODEL statement
  EXPECT_EQ(world.loads, 0);
}

// Calls the collector without the pass. The caller puts the keyword into the line buffer itself
// and passes its length; the collector adds the tokens that follow. One list serves all cases, so
// last is the text just collected.
TEST_F(PassTest, TextCollectionSpacingAndCut) {
  ZStmtTextList *list = zstmtobjnew(nullptr);
  ASSERT_NE(list, nullptr);
  const struct {
    std::vector<std::string> tokens;
    const char *text;
  } cases[] = {
      {{"model", "y", "=", "a", ",", "b", ";"}, "model y=a , b;"},
      {{"lsmeans", "a", "/", "at", "x", "=", "(", "1", "(", "2", ")", ")", "e", ";"},
       "lsmeans a / at x=(1(2)) e;"},
      {{"where", "x", ">", "1", "and", "y", "<", "2", ";"}, "where x>1 and y<2;"},
      {{"t", "", "u", ";"}, "t u;"},
  };
  for (const auto &c : cases) {
    Stmt s{c.tokens};
    s.tokens.pop_back();  // set_tokens adds the ";"
    set_tokens(s);
    std::memcpy(list->line->buffer, c.tokens[0].data(), c.tokens[0].size());
    zstmttextcollect(list, &world.toks[0], static_cast<int32_t>(c.tokens[0].size()), nullptr);
    ASSERT_NE(list->last, nullptr);
    EXPECT_EQ(std::string(list->last->text, list->last->length), c.text);
  }
  // A statement longer than the line is cut at the last whole token that fits.
  Stmt longs{{"model"}};
  // Sixty names of four characters, each with a blank, make 5 + 300 + 1 = 306 characters with the
  // keyword and the ";", well over the line.
  for (int i = 0; i < 60; ++i) longs.tokens.push_back("v" + std::to_string(100 + i));
  set_tokens(longs);
  std::memcpy(list->line->buffer, "model", 5);
  int32_t n = zstmttextcollect(list, &world.toks[0], 5, nullptr);
  std::string t(list->last->text, list->last->length);
  EXPECT_LT(n, 256);
  EXPECT_EQ(t.substr(0, 15), "model v100 v101");
  EXPECT_EQ(t.back(), ';');
  // Whole tokens only: the last one kept is followed by the ";", and the next would not fit.
  std::string last = t.substr(t.rfind(' ') + 1);
  // Four characters of a name and the ";"; a name cut in the middle would be shorter.
  ASSERT_EQ(last.size(), 5u) << t;
  // Adds a blank, a name and the ";" to the text without its own ";". With k names the text has 6
  // + 5k characters: 49 names give 251, and one more would reach 256, while 48 names would fail
  // here for stopping too early.
  EXPECT_GE(t.size() - 1 + 1 + 4 + 1, 256u) << t;
  EXPECT_EQ(zstmtpassend(list), 0);
  EXPECT_EQ(zstmtpassend(nullptr), 0);
}

// Goes through the states a hook can meet: no procedure context, a bridge without a table, and a
// bridge with one. Only the last calls the abort entry, with request 0 and the event's third and
// fourth arguments; the first two do not show up there.
TEST_F(PassTest, EventHookCallsTheBridgeAbort) {
  zbridgeevent(1, 2, 3, 4);  // no procedure context: nothing
  EXPECT_TRUE(world.slot0.empty());
  ZBridgeContext b{};
  ZProcContext ctx{};
  ctx.bridge = &b;
  rec[ZPROCREC_CTX] = reinterpret_cast<uint64_t>(&ctx);
  zbridgeevent(1, 2, 3, 4);  // no table yet
  EXPECT_TRUE(world.slot0.empty());
  b.table = &g_table;
  zbridgeevent(1, 2, 3, 4);
  EXPECT_EQ(world.slot0, (std::vector<int64_t>{0}));
  EXPECT_EQ(g_event[0], reinterpret_cast<void *>(3));
  EXPECT_EQ(g_event[1], reinterpret_cast<void *>(4));
}

} // namespace
