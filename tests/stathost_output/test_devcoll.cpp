// The graph collection of device graphs (plots/device/zgsubcoll.cpp) on the host's output
// system: destinations from method 2385 (parentheses in names made "_"), one list of graph
// records per destination, the registration of method 4966 (a "DOCUMENT" destination after the
// first registers no graphs), the release of the list, and no destination at all.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_gfx.h"
#include "plots/device/zgdev.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/testhost.h"

using namespace outtest;

namespace {

Strings *g_strings = nullptr;
std::vector<std::pair<int, int>> g_messages;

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
void pool_delete(ZPool *p) {
  auto *q = reinterpret_cast<Pool *>(p);
  for (void *b : q->blocks) std::free(b);
  delete q;
}
ZHostString *string_new(const char *t, int64_t n) {
  return reinterpret_cast<ZHostString *>(g_strings->make(n < 0 ? std::string(t) : std::string(t, size_t(n))));
}
int message_issue(int set, int number, ...) {
  g_messages.emplace_back(set, number);
  return 0;
}
void no_memory(int64_t) {}
int status_report(int, uint32_t) { return 0; }

struct DevColl : OutputFixture {
  TestHost host;
  void SetUp() override {
    g_strings = &strings;
    g_messages.clear();
    host.set(vxPoolCreate_V, vxPoolCreate_S, reinterpret_cast<void *>(&pool_create));
    host.set(vxPoolDelete_V, vxPoolDelete_S, reinterpret_cast<void *>(&pool_delete));
    host.set(vxStringNew_V, vxStringNew_S, reinterpret_cast<void *>(&string_new));
    host.set(vxMessageIssue_V, vxMessageIssue_S, reinterpret_cast<void *>(&message_issue));
    host.set(vxNoMemoryReport_V, vxNoMemoryReport_S, reinterpret_cast<void *>(&no_memory));
    host.set(vxStatusReport_V, vxStatusReport_S, reinterpret_cast<void *>(&status_report));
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
};

}  // namespace

TEST_F(DevColl, DestinationsGraphsAndDocument) {
  sys.set_graphics_destinations({"SVG", "PNG(2)", "DOCUMENT", "document"});
  ZGfxOutput o = out();
  ASSERT_EQ(zgsubcoll(&o), 0);
  ASSERT_NE(o.dests, nullptr);
  ASSERT_EQ(o.dests->count, 4u);
  // The name text is the host's: translated in place.
  const auto *d1 = reinterpret_cast<const ZGfxDestination *>(o.dests->items[1].value);
  EXPECT_EQ(std::string(d1->name, d1->namelen), "PNG_2_");
  graph(o, 0, "PROBPLOT");
  graph(o, 0, "PROBPLO1");
  graph(o, 1, "PROBPLOT");
  graph(o, 3, "P3");   // "document" is upper-cased for the comparison: skipped like "DOCUMENT"
  ASSERT_EQ(zgdocument(&o), 0);
  const auto &reg = sys.registered();
  ASSERT_EQ(reg.size(), 4u);
  EXPECT_EQ(reg[0].first, "SVG");
  EXPECT_EQ(reg[0].second, (std::vector<std::string>{"PROBPLOT", "PROBPLO1"}));
  EXPECT_EQ(reg[1].first, "PNG_2_");
  EXPECT_EQ(reg[1].second, (std::vector<std::string>{"PROBPLOT"}));
  // Skipped "DOCUMENT" destinations register zero graphs (their records come zeroed).
  EXPECT_TRUE(reg[2].second.empty());
  EXPECT_TRUE(reg[3].second.empty());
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
  EXPECT_EQ(sys.registered()[0].second.size(), 1u);
  zgsubclose(&o);
}

TEST_F(DevColl, NoDestination) {
  ZGfxOutput o = out();
  EXPECT_EQ(zgsubcoll(&o), 1012);
  EXPECT_EQ(g_messages, (std::vector<std::pair<int, int>>{{580, 18}}));
  EXPECT_EQ(o.pool, nullptr);
  EXPECT_EQ(o.dests, nullptr);
  zgsubclose(&o);
}
