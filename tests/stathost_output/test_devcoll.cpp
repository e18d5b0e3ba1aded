// The graph collection of device graphs (plots/device/zgsubcoll.cpp) on the host's output
// system: destinations from method 2385 (parentheses in names made "_"), the substitution image
// and the graphics state of the first graph, one list of graph records per destination (a
// pending graph name of the host's string context names a graph), the registration of method
// 4966 (a "DOCUMENT" destination after the first registers no graphs; every graph of a list,
// however many), the release of the list, and no destination at all; the graphics libraries
// (zgsublibload) on a host whose library and images answer as a test sets them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_gfx.h"
#include "host/zsvc_output.h"
#include "plots/device/zgdev.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

using namespace outtest;

namespace {

Strings *g_strings = nullptr;
std::vector<std::string> g_loads;     // images asked for: "NAME mode"
std::string g_refuse;                 // an image that does not load
bool g_memberbefore, g_memberafter;   // the library's member before and after the images load
bool g_binds;                         // the drawing services' image brings the member
int32_t g_notready, g_device;
std::vector<uint32_t> g_modeset;
ZGfxState g_state;
ZGfxTaskBlock g_block;
ZStringContext g_sc;
uint64_t g_task[64];

struct Pool {
  ZPool p;
  std::vector<void *> blocks;
};
void *pool_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  void *b = (flags & 2) ? std::calloc(1, size) : std::malloc(size);
  reinterpret_cast<Pool *>(p)->blocks.push_back(b);
  return b;
}
void pool_free(ZPool *, void *, int64_t, uint32_t) {}
ZPool *pool_create(int64_t, int64_t, uint32_t) { return &(new Pool{{&pool_alloc, &pool_free}, {}})->p; }
int g_pools = 0;
void pool_delete(ZPool *p) {
  auto *q = reinterpret_cast<Pool *>(p);
  for (void *b : q->blocks) std::free(b);
  delete q;
  g_pools++;
}
ZHostString *string_new(const char *t, int64_t n) {
  return reinterpret_cast<ZHostString *>(g_strings->make(n < 0 ? std::string(t) : std::string(t, size_t(n))));
}
int status_report(int, uint32_t) { return 0; }
void upcase(char *t, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = char(t[i] - 32);
}
int image_load(int, const char *name, int mode) {
  const std::string n(name, 8);
  g_loads.push_back(n + " " + std::to_string(mode));
  // The drawing services' image binds the library's graphics member.
  if (n == "MYRXGSUB" && n != g_refuse && g_binds) g_memberafter = true;
  return n == g_refuse ? 1 : 0;
}
void catalog_mode(const uint64_t *, int64_t) {}
ZGfxState *task_state(void *) { return &g_state; }
ZGfxTaskBlock *task_block(void *) { return &g_block; }
ZStringContext *string_context(int64_t) { return &g_sc; }
int64_t device_query(int64_t, int64_t, int64_t) { return g_device; }
int32_t not_ready(ZGfxState *) { return g_notready; }
void mode_set(int64_t, uint32_t index) { g_modeset.push_back(index); }
// The library: one page whose slot 5 holds the member once it is there ("__GCB_GSUBLIB").
void *g_slots[8];
void **g_pages[1] = {g_slots};
ZLibrary g_lib{g_pages, 1};
uint32_t member_find(ZLibrary *lib, int64_t, const char *name, int64_t len, uint32_t *index, ZLibrary **owner) {
  *owner = nullptr;
  if (!lib || std::string(name, size_t(len)) != "__GCB_GSUBLIB" || !(g_memberbefore || g_memberafter))
    return ZSTATUS_NOMEMBER;
  g_slots[5] = &g_lib;
  *index = 5;
  *owner = &g_lib;
  return 0;
}

struct DevColl : OutputFixture {
  TestHost host;
  void SetUp() override {
    g_strings = &strings;
    fakes::reset();
    g_loads.clear();
    g_refuse.clear();
    g_memberbefore = g_memberafter = false;
    g_binds = true;
    g_notready = g_device = 0;
    g_modeset.clear();
    g_state = ZGfxState{};
    g_state.flags = ZGFX_DOCUMENT;
    g_block = ZGfxTaskBlock{};
    g_sc = ZStringContext{};
    g_pools = 0;
    std::memset(g_slots, 0, sizeof g_slots);
    std::memset(g_task, 0, sizeof g_task);
    host.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(g_task);
    g_task[34] = reinterpret_cast<uint64_t>(&g_lib);   // the task's library
    host.set(vxPoolCreate_V, vxPoolCreate_S, reinterpret_cast<void *>(&pool_create));
    host.set(vxPoolDelete_V, vxPoolDelete_S, reinterpret_cast<void *>(&pool_delete));
    host.set(vxStringNew_V, vxStringNew_S, reinterpret_cast<void *>(&string_new));
    fakes::install_messages(host);
    fakes::install_no_memory(host);
    host.set(vxStatusReport_V, vxStatusReport_S, reinterpret_cast<void *>(&status_report));
    host.set(vxTextUpcase_V, vxTextUpcase_S, reinterpret_cast<void *>(&upcase));
    host.set(vxImageLoad_V, vxImageLoad_S, reinterpret_cast<void *>(&image_load));
    host.set(vxGfxCatalogModeSet_V, vxGfxCatalogModeSet_S, reinterpret_cast<void *>(&catalog_mode));
    host.set(vxGfxTaskStateGet_V, vxGfxTaskStateGet_S, reinterpret_cast<void *>(&task_state));
    host.set(vxGfxTaskBlockGet_V, vxGfxTaskBlockGet_S, reinterpret_cast<void *>(&task_block));
    host.set(vxStringContextGet_V, vxStringContextGet_S, reinterpret_cast<void *>(&string_context));
    host.set(vxDeviceQuery_V, vxDeviceQuery_S, reinterpret_cast<void *>(&device_query));
    host.set(vxGfxDeviceNotReady_V, vxGfxDeviceNotReady_S, reinterpret_cast<void *>(&not_ready));
    host.set(vxGfxModeSet_V, vxGfxModeSet_S, reinterpret_cast<void *>(&mode_set));
    host.set(vxLibMemberFind_V, vxLibMemberFind_S, reinterpret_cast<void *>(&member_find));
    zhostinstall(host.ctx(), nullptr);
    open_manager();
  }
  void TearDown() override { zhostinstall(nullptr, nullptr); }

  ZGfxOutput out() {
    ZGfxOutput o;
    std::memset(&o, 0, sizeof o);
    o.outmgr = manager;
    o.outroot = sys.root();
    return o;
  }
  // One graph named ENTRY on destination I.
  void graph(ZGfxOutput &o, uint64_t i, const char *entry) {
    const auto *d = reinterpret_cast<const ZGfxDestination *>(o.dests->items[i].value);
    o.destname = string_new(d->name, int64_t(d->namelen));
    std::memset(o.entry, ' ', 8);
    std::memcpy(o.entry, entry, std::strlen(entry));
    o.graphname = string_new(o.entry, 8);
    o.graphdesc = string_new("a plot", -1);
    ASSERT_EQ(zgoutrec(&o), 0);
  }
  // The name strings of the graph records of destination I, in order.
  std::vector<std::string> recordnames(ZGfxOutput &o, uint64_t i) {
    const auto *d = reinterpret_cast<const ZGfxDestination *>(o.dests->items[i].value);
    Attrs a(strings);
    a.str(ZOK_HANDLE, std::string(d->name, d->namelen)).h(ZOK_HANDLE, nullptr);
    EXPECT_EQ(zobjcall(o.collection, nullptr, vxOutChildFind, 2, a.data()), 0);
    auto *list = reinterpret_cast<ZOutHandle *>(a[1].value);
    std::vector<std::string> names;
    for (int64_t j = 1;; j++) {
      Attrs it(strings);
      it.i(ZOK_HANDLE, j).addr(ZOK_HANDLE, ZOT_OBJECT, nullptr);
      if (zobjcall(list, nullptr, vxOutChildFind, 2, it.data()) != 0) break;
      const auto *r = reinterpret_cast<const ZGraphRecord *>(it[1].value);
      names.push_back(strings.text(reinterpret_cast<uint64_t>(r->name)).value_or("?"));
    }
    return names;
  }
};

}  // namespace

TEST_F(DevColl, DestinationsGraphsAndDocument) {
  sys.set_graphics_destinations({"SVG", "PNG(2)", "DOCUMENT", "document"});
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  ASSERT_NE(o.dests, nullptr);
  ASSERT_EQ(o.dests->count, 4u);
  // The substitution image, and the first graph's graphics state: a new graph, for the document.
  EXPECT_EQ(g_loads, std::vector<std::string>{"MYRXGSUB 1"});
  EXPECT_EQ(o.state, &g_state);
  EXPECT_EQ(g_state.newgraph, 1);
  EXPECT_EQ(o.docrequested, ZGFX_DOCUMENT);
  // The name text is the host's: translated in place.
  const auto *d1 = reinterpret_cast<const ZGfxDestination *>(o.dests->items[1].value);
  EXPECT_EQ(std::string(d1->name, d1->namelen), "PNG_2_");
  graph(o, 0, "PROBPLOT");
  graph(o, 0, "PROBPLO1");
  graph(o, 1, "PROBPLOT");
  graph(o, 3, "P3");   // "document" is upper-cased for the comparison: skipped like "DOCUMENT"
  g_state.flags = 0;
  ASSERT_EQ(zgdocument(&o), 0);
  // The graphs went to the document: the state's bit again and the task's document flag.
  EXPECT_EQ(g_state.flags & ZGFX_DOCUMENT, ZGFX_DOCUMENT);
  EXPECT_EQ(g_block.document, 1);
  const auto &reg = sys.registered();
  ASSERT_EQ(reg.size(), 4u);
  EXPECT_EQ(reg[0].name, "SVG");
  EXPECT_EQ(reg[0].entries, (std::vector<std::string>{"PROBPLOT", "PROBPLO1"}));
  EXPECT_EQ(reg[1].name, "PNG_2_");
  EXPECT_EQ(reg[1].entries, (std::vector<std::string>{"PROBPLOT"}));
  // Skipped "DOCUMENT" destinations register zero graphs.
  EXPECT_TRUE(reg[2].entries.empty());
  EXPECT_TRUE(reg[3].entries.empty());
  zgsubclose(&o);
  EXPECT_EQ(o.dests, nullptr);
  EXPECT_EQ(o.pool, nullptr);
  zgsubclose(&o);   // already released: nothing happens
}

TEST_F(DevColl, FirstDocumentDestinationIsRegistered) {
  sys.set_graphics_destinations({"DOCUMENT"});
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  graph(o, 0, "PROBPLOT");
  ASSERT_EQ(zgdocument(&o), 0);
  ASSERT_EQ(sys.registered().size(), 1u);
  EXPECT_EQ(sys.registered()[0].entries.size(), 1u);
  zgsubclose(&o);
}

// Every graph of a destination is registered, read as many as the list holds; the graph
// records carry the catalog of their graph.
TEST_F(DevColl, ManyGraphsRegisteredWithTheirCatalog) {
  sys.set_graphics_destinations({"SVG"});
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  std::memcpy(o.libref, "MYLIB   ", 8);
  std::memcpy(o.catalog, "PLOTS", 5);
  o.catlen = 5;
  for (int k = 0; k < 300; k++) graph(o, 0, ("G" + std::to_string(k)).c_str());
  ASSERT_EQ(zgdocument(&o), 0);
  ASSERT_EQ(sys.registered().size(), 1u);
  const auto &r = sys.registered()[0];
  ASSERT_EQ(r.entries.size(), 300u);
  EXPECT_EQ(r.entries[299], "G299    ");
  EXPECT_EQ(r.catalogs[0], "MYLIB.PLOTS");
  zgsubclose(&o);
}

// A graph name waiting in the host's string context names the next graph (its first 32
// characters) and is used up: the graph after it takes the output record's name again.
TEST_F(DevColl, PendingGraphName) {
  sys.set_graphics_destinations({"SVG"});
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  const std::string pending = "A graph name of forty characters, exact.";
  ASSERT_EQ(pending.size(), 40u);
  g_sc.pendinglen = 40;
  std::memcpy(g_sc.pending, pending.data(), 32);
  graph(o, 0, "PROBPLOT");
  EXPECT_EQ(g_sc.pendinglen, 0);
  graph(o, 0, "PROBPLO1");
  EXPECT_EQ(recordnames(o, 0), (std::vector<std::string>{pending.substr(0, 32), "PROBPLO1"}));
  zgsubclose(&o);
}

// The graphics libraries took the document over: no registration.
TEST_F(DevColl, NoRegistrationWithoutTheDocumentBit) {
  sys.set_graphics_destinations({"SVG"});
  g_state.flags = 0;
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  EXPECT_EQ(o.docrequested, 0u);
  graph(o, 0, "PROBPLOT");
  ASSERT_EQ(zgdocument(&o), 0);
  EXPECT_TRUE(sys.registered().empty());
  zgsubclose(&o);
}

TEST_F(DevColl, NoDestination) {
  ZGfxOutput o = out();
  EXPECT_EQ(zgsubcoll(&o), 1012);
  EXPECT_EQ(fakes::pairs(), (std::vector<std::pair<int, int>>{{580, 18}}));
  EXPECT_EQ(o.pool, nullptr);
  EXPECT_EQ(o.dests, nullptr);
  zgsubclose(&o);
}

// The substitution image that does not load: 435/721 and 435/660, the list released, the pool
// deleted, and the step ends with 1012.
TEST_F(DevColl, SubstitutionImageRefusedEndsTheStep) {
  sys.set_graphics_destinations({"SVG"});
  g_refuse = "MYRXGSUB";
  ZGfxOutput o = out();
  try {
    zgsubcoll(&o);
    FAIL() << "the step goes on";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1012);
  }
  EXPECT_EQ(fakes::pairs(), (std::vector<std::pair<int, int>>{{435, 721}, {435, 660}}));
  EXPECT_EQ(o.dests, nullptr);
  EXPECT_EQ(o.pool, nullptr);
  EXPECT_EQ(g_pools, 1);
}

// zgsublibload: the device query, the graphics member of the task's library (found: the images
// are not loaded again), the images, the device's readiness and the member bound after a load.
TEST_F(DevColl, GraphicsLibraries) {
  struct Case {
    const char *what;
    int64_t device;
    bool before;
    const char *refuse;
    int32_t notready;
    bool bindsmember;   // the drawing services' image brings the member
    int rc;
    std::vector<std::string> loads;
    std::vector<std::pair<int, int>> messages;
    std::vector<uint32_t> modeset;
  } cases[] = {
      {"device refused", 1, false, "", 0, true, -1, {}, {}, {}},
      {"member found", 0, true, "", 0, true, 0, {"MYRCHT7  2"}, {}, {}},
      {"loaded and bound", 0, false, "", 0, true, 0, {"MYRCHT7  2", "MYRXGSUB 1", "MYRXGGXL 1"}, {}, {5}},
      {"image refused", 0, false, "MYRXGGXL", 0, true, 1, {"MYRCHT7  2", "MYRXGSUB 1", "MYRXGGXL 1"}, {{129, 53}}, {}},
      {"device not ready", 0, true, "", 3, true, 1, {"MYRCHT7  2"}, {}, {}},
      {"no member after the load", 0, false, "", 0, false, 1, {"MYRCHT7  2", "MYRXGSUB 1", "MYRXGGXL 1"}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_loads.clear();
    fakes::reset();
    g_modeset.clear();
    g_device = c.device;
    g_memberbefore = c.before;
    g_memberafter = false;
    g_refuse = c.refuse;
    g_notready = c.notready;
    g_binds = c.bindsmember;
    const int rc = zgsublibload(&g_state, 0, 0);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(g_loads, c.loads);
    EXPECT_EQ(fakes::pairs(), c.messages);
    EXPECT_EQ(g_modeset, c.modeset);
  }
  // A task without a library: no member can be found, even after the load.
  g_task[34] = 0;
  g_loads.clear();
  g_memberbefore = g_memberafter = false;
  g_binds = true;
  g_refuse.clear();
  g_device = g_notready = 0;
  EXPECT_EQ(zgsublibload(&g_state, 0, 0), 1);
  EXPECT_EQ(g_loads.size(), 3u);
}
