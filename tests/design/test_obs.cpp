// Observation access of the effects library against a small fake host: read-next routines,
// buffer set-up, the field fetcher and its record layout, the record-engine trampoline.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "design/levels/zobs.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "tests/support/testhost.h"

namespace {

constexpr uint64_t MISSING = 0xFFFFD10000000000ull;
const double kMissing = std::bit_cast<double>(MISSING);

// The fake data set: observations of values by variable number (doubles, or text for
// character variables), formatted values given per variable.
struct FakeObs {
  std::map<int, double> num;
  std::map<int, std::string> text;
  std::map<int, std::string> formatted;
};
struct FakeEntry {
  int var;
  int64_t off, len;
  int kind;
};
struct FakeList {
  ZDsVarList list{};
  std::vector<FakeEntry> entries;
};

std::vector<FakeObs> g_obs;
size_t g_next = 0;
FakeObs *g_current = nullptr;
std::vector<std::unique_ptr<FakeList>> g_lists;
std::vector<uint32_t> g_posted;
int g_wrapped = 0, g_released = 0, g_lists_made = 0;

int reader_method(ZObsReadRequest *rq) {
  if (g_next < g_obs.size()) {
    g_current = &g_obs[g_next++];
    rq->obs = g_current;
  } else {
    g_current = nullptr;
    rq->obs = nullptr;
    rq->flags &= ~0x40u;
  }
  return 0;
}
ZDsReadMethod g_methods[1] = {&reader_method};

int list_create(ZDsReader *, int64_t, ZDsVarList **out) {
  g_lists.push_back(std::make_unique<FakeList>());
  *out = &g_lists.back()->list;
  ++g_lists_made;
  return 0;
}
int list_set(ZDsVarList *l, int32_t var, int64_t off, void *, int64_t len, int32_t kind, int64_t, int64_t) {
  reinterpret_cast<FakeList *>(l)->entries.push_back({var, off, len, kind});
  return 0;
}
int list_commit(ZDsVarList *) { return 0; }
int access_set(ZDsReader *, int, void *, int) { return 0; }
int list_get(ZDsVarList *l, void *buf) {
  auto *fl = reinterpret_cast<FakeList *>(l);
  auto *b = static_cast<uint8_t *>(buf);
  for (const auto &e : fl->entries) {
    if (e.kind == ZVL_FORMATTED) {
      std::string t = g_current->formatted[e.var];
      t.resize(size_t(e.len), ' ');
      std::memcpy(b + e.off, t.data(), size_t(e.len));
    } else if (g_current->text.count(e.var)) {
      std::string t = g_current->text[e.var];
      t.resize(size_t(e.len), ' ');
      std::memcpy(b + e.off, t.data(), size_t(e.len));
    } else {
      double v = g_current->num.count(e.var) ? g_current->num[e.var] : kMissing;
      std::memcpy(b + e.off, &v, 8);
    }
  }
  return 0;
}
int status_post(void *, uint32_t s, int) {
  g_posted.push_back(s);
  return 0;
}
int wrap(void *fn, void **entry, void *, void *) {
  ++g_wrapped;
  *entry = fn;
  return 0;
}
int release(void *) {
  ++g_released;
  return 0;
}
int ds_request(void *rq) {
  auto *r = static_cast<ZObsReadRequest *>(rq);
  static_cast<ZDsReader *>(r->reader)->current2 = g_next < g_obs.size() ? &g_obs[g_next++] : nullptr;
  return 0;
}
int call12(void *, ZDsReader *) { return g_next < g_obs.size() ? (g_current = &g_obs[g_next++], 0) : 0x801; }

struct ObsTest : ::testing::Test {
  TestHost th;
  uint64_t task[64] = {};
  ZDsReader reader{};
  ZReaderHolder holder{};
  ZVarDesc dx{}, dy{}, dw1{}, dw2{}, dg{}, dc{}, dfreq{};
  ZContVar num[1]{};
  ZClassVar cls[3]{};  // g numeric CLASS, c character CLASS, and one without a host variable
  ZClassVar resp[1]{}, wts[2]{};
  ZValueSlot freq{};
  ZDesign design{};
  ZLevRequest req{};

  static void desc(ZVarDesc &d, int varnum, uint8_t type, uint32_t len) {
    d.varnum = varnum;
    d.type = type;
    d.length = len;
  }

  void SetUp() override {
    th.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task);
    g_obs.clear();
    g_next = 0;
    g_current = nullptr;
    g_lists.clear();
    g_posted.clear();
    g_wrapped = g_released = g_lists_made = 0;
    th.set(vxDsVarListCreate_V, vxDsVarListCreate_S, reinterpret_cast<void *>(&list_create));
    th.set(vxDsVarListSet_V, vxDsVarListSet_S, reinterpret_cast<void *>(&list_set));
    th.set(vxDsVarListCommit_V, vxDsVarListCommit_S, reinterpret_cast<void *>(&list_commit));
    th.set(vxVarAccessSet_V, vxVarAccessSet_S, reinterpret_cast<void *>(&access_set));
    th.set(vxDsClose_V, vxDsClose_S, reinterpret_cast<void *>(&list_get));
    th.set(vxRequestStatusPost_V, vxRequestStatusPost_S, reinterpret_cast<void *>(&status_post));
    th.set(vxCallbackWrap_V, vxCallbackWrap_S, reinterpret_cast<void *>(&wrap));
    th.set(vxCallbackRelease_V, vxCallbackRelease_S, reinterpret_cast<void *>(&release));
    th.set(vxDsOpen_V, vxDsOpen_S, reinterpret_cast<void *>(&ds_request));
    th.set(vxDsCall12_V, vxDsCall12_S, reinterpret_cast<void *>(&call12));
    reader.methods = g_methods;
    holder.reader = &reader;
    holder.pool = zmainpool();
    // Variables: 1 x (numeric design), 2 y (response), 3 w1, 4 w2, 5 g (numeric CLASS),
    // 6 c (character CLASS, length 3), 7 frequency.
    desc(dx, 1, 1, 8), desc(dy, 2, 1, 8), desc(dw1, 3, 1, 8), desc(dw2, 4, 1, 8);
    desc(dg, 5, 1, 8), desc(dc, 6, 2, 3), desc(dfreq, 7, 1, 8);
    num[0].desc = &dx;
    cls[0].desc = &dg, cls[0].fmtwidth = 4;
    cls[1].desc = &dc, cls[1].fmtwidth = 5;
    cls[2].desc = nullptr, cls[2].fmtwidth = 2;
    resp[0].desc = &dy;
    wts[0].desc = &dw1, wts[1].desc = &dw2;
    freq.desc = &dfreq;
    design.nnum = 1, design.numvars = num;
    design.nclass = 3, design.classvars = cls;
    req.holder = &holder;
    req.design = &design;
    req.nresponses = 1, req.responses = resp;
    req.freqslot = &freq;
  }
  void add_obs(double x, double y, double w1, double w2, double g, std::string c, double f) {
    FakeObs o;
    o.num = {{1, x}, {2, y}, {3, w1}, {4, w2}, {5, g}, {7, f}};
    o.text = {{6, c}};
    o.formatted = {{5, "G" + std::to_string(int(g))}, {6, "<" + c + ">"}};
    g_obs.push_back(o);
  }
};

}  // namespace

TEST_F(ObsTest, BufferSetUpAndDefaults) {
  ZLevRequest none{};
  EXPECT_EQ(zobsbufsinit(&none, zmainpool()), 1);
  EXPECT_NE(none.holder, nullptr);  // the holder is allocated even without a design
  dy.varnum = 5;                    // the response is the CLASS variable g
  ASSERT_EQ(zobsbufsinit(&req, zmainpool()), 0);
  EXPECT_EQ(req.fetchmode, 1);
  ASSERT_NE(req.resplevel, nullptr);
  EXPECT_EQ(req.resplevel[0], &req.levelidx[0]);
  EXPECT_NE(req.fmtvalues[1], nullptr);
  EXPECT_EQ(req.fetch, &zobsfieldget);
  EXPECT_EQ(req.readnext, &zobsnext);
  EXPECT_EQ(req.restart, &zbyrewind);
}

TEST_F(ObsTest, FetchFieldsWeightsAndFormattedValues) {
  add_obs(1.5, 10, 2, 4, 7, "ab", 3);
  add_obs(2.5, 20, 2, std::bit_cast<double>(MISSING), 8, "xyz", 1);
  ASSERT_EQ(zobsbufsinit(&req, zmainpool()), 0);
  req.weights = wts;
  req.nweights = 0;  // forced to 1 by the fetcher: the mean of the first weight only
  char untouched[2] = {'?', '?'};
  req.fmtvalues[2] = untouched;
  ASSERT_EQ(zobsnext(&req), 1);
  double x = 0, y = 0, w = 0, f = 0, u[1] = {0};
  char braw[3];
  struct {
    char *p;
    int32_t len;
  } b[1] = {{braw, 3}};
  EXPECT_EQ(req.fetch(&req, "zcywfub", &x, req.fmtvalues, &y, &w, &f, u, b), 1);
  EXPECT_EQ(req.nweights, 1u);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(f, 3);
  EXPECT_EQ(u[0], 7);
  EXPECT_EQ(std::string(braw, 3), "ab ");
  EXPECT_EQ(std::string(req.fmtvalues[0], 4), "G7  ");
  EXPECT_EQ(std::string(req.fmtvalues[1], 5), "<ab> ");
  EXPECT_EQ(std::string(untouched, 2), "??");  // no host variable: entry left alone
  // Two weight variables (the record laid out anew): their mean, or missing as soon as one
  // is missing.
  req.nweights = 2;
  holder.fmtlist = holder.rawlist = nullptr;
  req.fetch(&req, "w", &w);
  EXPECT_EQ(w, 3);
  ASSERT_EQ(zobsnext(&req), 1);
  req.fetch(&req, "w", &w);
  EXPECT_EQ(std::bit_cast<uint64_t>(w), MISSING);
  EXPECT_EQ(zobsnext(&req), 0);
  EXPECT_EQ(reader.nread, 2u);
}

TEST_F(ObsTest, UnformattedFetchAndCodeLetters) {
  add_obs(4, 5, 1, 1, 9, "q", 2);
  ASSERT_EQ(zobsbufsinit(&req, zmainpool()), 0);
  req.fetchmode = 0;
  ASSERT_EQ(zobsnext(&req), 1);
  std::memset(req.fmtvalues[0], '#', 4);
  double z = 0, y = 0, w = -1, u[1] = {0};
  // "zxy": x is not a field code and takes no argument. Without weight variables w is left.
  EXPECT_EQ(req.fetch(&req, "zxyw", &z, &y, &w), 1);
  EXPECT_EQ(z, 4);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(holder.fmtlist, nullptr);  // only the unformatted record was laid out
  req.fetch(&req, "zub", &z, u, nullptr);
  EXPECT_EQ(u[0], 9);
  EXPECT_EQ(std::string(req.fmtvalues[0], 4), "####");  // "zub" never touches formatted values
  // The unformatted record: x, y, one weight double, frequency, g raw, c raw (3 bytes).
  auto *raw = reinterpret_cast<FakeList *>(holder.rawlist);
  ASSERT_EQ(raw->entries.size(), 5u);
  EXPECT_EQ(raw->entries[2].off, 24);  // frequency after the weight double
  EXPECT_EQ(raw->entries[3].off, 32);
  EXPECT_EQ(raw->entries[4].len, 3);
  // A code with c reads the formatted record even in fetch mode 0.
  req.fetch(&req, "c", req.fmtvalues);
  EXPECT_EQ(std::string(req.fmtvalues[0], 4), "G9  ");
  EXPECT_NE(holder.fmtlist, nullptr);
}

// A design without a CLASS variable to format (none at all, or only one without a host
// variable) reads its observations through the unformatted record alone, in fetch mode 1 and
// with formatted values asked for: the full record would hold the same entries.
TEST_F(ObsTest, WithoutClassVariablesOnlyTheUnformattedRecordIsLaidOut) {
  for (int nclass : {0, 1}) {
    SCOPED_TRACE(nclass);
    g_obs.clear();
    g_next = 0;
    holder = ZReaderHolder{};  // a fresh holder: no record laid out yet
    holder.reader = &reader;
    holder.pool = zmainpool();
    cls[0].desc = nullptr;  // the one CLASS variable left has no host variable
    design.nclass = nclass;
    design.classvars = nclass ? cls : nullptr;
    add_obs(4, 5, 1, 1, 9, "q", 2);
    ASSERT_EQ(zobsbufsinit(&req, zmainpool()), 0);
    req.fetchmode = 1;
    ASSERT_EQ(zobsnext(&req), 1);
    double z = 0, y = 0, f = 0;
    EXPECT_EQ(req.fetch(&req, "zcyf", &z, req.fmtvalues, &y, &f), 1);
    EXPECT_EQ(z, 4);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(f, 2);
    EXPECT_EQ(holder.fmtlist, nullptr);
    ASSERT_NE(holder.rawlist, nullptr);
    // x, y, one weight double, frequency: no CLASS entry.
    EXPECT_EQ(reinterpret_cast<FakeList *>(holder.rawlist)->entries.size(), 3u);
  }
}

TEST_F(ObsTest, ReadNextPathsAndFailedReads) {
  add_obs(1, 1, 1, 1, 1, "a", 1);
  add_obs(2, 2, 2, 2, 2, "b", 1);
  reader.flags = 0x02;  // reads treated as failed: the status is posted, nothing is taken
  EXPECT_EQ(zobsnext(&req), 0);
  EXPECT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(reader.nread, 0u);
  reader.flags = 0x01;  // requests through the host's request service
  EXPECT_EQ(zobsnext(&req), 1);
  reader.flags = 0;
  EXPECT_EQ(zobsnextreq(&req), 0);  // the host service reports the end
  ZLevRequest empty{};
  ZReaderHolder noreader{};
  empty.holder = &noreader;
  EXPECT_EQ(zobsnext(&empty), 0);
}

namespace {
int g_order = 0, g_start_at = -1, g_routine_at = -1;
int64_t start_routine(void *, void *, void *, void *) {
  g_start_at = g_order++;
  return 7;
}
int64_t some_routine(void *, void *, void *, void *) { return 0; }
int engine_runs(void *table) {
  auto *t = static_cast<uint8_t *>(table);
  void *tramp;
  std::memcpy(&tramp, t + ZRET_WSTART, 8);
  int rc = int(reinterpret_cast<ZRecEngineStartFn>(tramp)(t + ZRET_BODY, nullptr, nullptr, nullptr));
  void *r;
  std::memcpy(&r, t + ZRET_WRAPPED + 8, 8);  // the wrapped entry of routine slot 184
  if (r) {
    g_routine_at = g_order++;
    reinterpret_cast<ZRecEngineStartFn>(r)(nullptr, nullptr, nullptr, nullptr);
  }
  return rc == 7 ? 0 : -5;
}
int engine_skips(void *) { return -9; }
}  // namespace

TEST_F(ObsTest, RecordEngineStartsOnceBeforeAnyRoutine) {
  th.set(vxRecordEngineRun_V, vxRecordEngineRun_S, reinterpret_cast<void *>(&engine_runs));
  ZRecEngineTable t{};
  void *start = reinterpret_cast<void *>(&start_routine), *r = reinterpret_cast<void *>(&some_routine);
  std::memcpy(t.bytes + ZRET_START, &start, 8);
  std::memcpy(t.bytes + ZRET_ROUTINES + 8, &r, 8);
  g_order = 0;
  EXPECT_EQ(zrecenginerun(&t), 0);
  EXPECT_EQ(g_start_at, 0);
  EXPECT_EQ(g_routine_at, 1);
  EXPECT_EQ(g_wrapped, 2);   // the trampoline and the one routine
  EXPECT_EQ(g_released, 2);
  for (int off = ZRET_WRAPPED; off < ZRET_SIZE; off += 8) {
    void *p;
    std::memcpy(&p, t.bytes + off, 8);
    EXPECT_EQ(p, nullptr) << off;
  }
  // An engine that never starts: the start routine's copy is cleared but not released.
  th.set(vxRecordEngineRun_V, vxRecordEngineRun_S, reinterpret_cast<void *>(&engine_skips));
  ZRecEngineTable t2{};
  std::memcpy(t2.bytes + ZRET_START, &start, 8);
  g_wrapped = g_released = 0;
  EXPECT_EQ(zrecenginerun(&t2), -9);
  EXPECT_EQ(g_released, 1);  // the trampoline only
  void *p;
  std::memcpy(&p, t2.bytes + ZRET_WRAPPED, 8);
  EXPECT_EQ(p, nullptr);
}

namespace {
std::vector<int> g_msgnums;
int message(int set, int number, ...) {
  g_msgnums.push_back(set * 1000 + number);
  return 0;
}
}  // namespace

// Layouts are built once each: the short one alone when the full one exists, nothing when both
// exist; a format wider than the formatted width is warned once whichever layout meets it.
TEST_F(ObsTest, RecordLayoutsBuiltOnceAndWarnedOnce) {
  g_msgnums.clear();
  th.set(vxMessageIssue_V, vxMessageIssue_S, reinterpret_cast<void *>(&message));
  dg.fmtnamelen = 3;
  dg.fmtwidth = 9;  // wider than g's formatted width 4
  ASSERT_EQ(zobsreclen(&req, 1), 0);
  EXPECT_EQ(g_lists_made, 2);
  EXPECT_EQ(g_msgnums, (std::vector<int>{172014}));
  uint8_t *full = holder.fmtbuf;
  holder.rawlist = nullptr;  // a cleared list is rebuilt; the old buffer is given back
  ASSERT_EQ(zobsreclen(&req, 1), 0);
  EXPECT_EQ(g_lists_made, 3);
  EXPECT_EQ(holder.fmtbuf, full);
  ASSERT_EQ(zobsreclen(&req, 1), 0);
  EXPECT_EQ(g_lists_made, 3);
  EXPECT_EQ(g_msgnums.size(), 1u);
}

// Without numeric, response or CLASS variables the record holds the weight and frequency fields.
TEST_F(ObsTest, EmptyDesignRecordHoldsWeightAndFrequency) {
  design.nnum = 0;
  design.nclass = 0;
  req.nresponses = 0;
  ASSERT_EQ(zobsreclen(&req, 0), 0);
  ASSERT_FALSE(g_lists.empty());
  const auto &entries = reinterpret_cast<FakeList *>(holder.rawlist)->entries;
  ASSERT_EQ(entries.size(), 1u);  // the frequency, after the one unbound weight field
  EXPECT_EQ(entries[0].off, 8);
}

// A character response keeps its 8 bytes of the record but has no list entry: the fields after
// it stay where they are, and the response reads as 0 (the record is zero-filled).
TEST_F(ObsTest, CharacterResponseIsNotBound) {
  ZVarDesc dr{};
  desc(dr, 8, 2, 12);
  resp[0].desc = &dr;
  FakeObs o;
  o.num = {{1, 4}, {5, 9}, {7, 2}};
  o.text = {{6, "q"}, {8, "a long level"}};
  g_obs.push_back(o);
  ASSERT_EQ(zobsbufsinit(&req, zmainpool()), 0);
  req.fetchmode = 0;
  ASSERT_EQ(zobsnext(&req), 1);
  double z = 0, y = -1, f = 0;
  EXPECT_EQ(req.fetch(&req, "zyf", &z, &y, &f), 1);
  EXPECT_EQ(z, 4);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(f, 2);
  const auto &entries = reinterpret_cast<FakeList *>(holder.rawlist)->entries;
  ASSERT_EQ(entries.size(), 4u);  // x, frequency, g raw, c raw
  for (const auto &e : entries) EXPECT_NE(e.var, 8);
  EXPECT_EQ(entries[1].off, 24);  // x, the response's 8 bytes, the weight field, then frequency
}
