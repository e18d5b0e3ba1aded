// zobjcall dispatch through class chains, the direct class entries and zstatuschk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "tests/support/testhost.h"

namespace {

// Hand-built classes in the host's layout: each method records which (class, id) ran.
struct Call {
  int tag;
  uint32_t id;
  uint64_t data;
  uint64_t count;
};
std::vector<Call> calls;

int32_t method(ZOutHandle *, uint64_t data, uint32_t ctx, uint64_t count, ZOutAttr *) {
  calls.push_back({static_cast<int>(ctx >> 16), ctx & 0xffff, data, count});
  return static_cast<int32_t>(ctx & 0xffff);
}

struct Cls {
  ZOutClass c{};
  std::vector<ZOutEntry *> buckets;
  std::vector<ZOutEntry> entries;
  std::vector<ZOutMethod> methods;
  Cls(int tag, ZOutClass *parent, std::vector<uint32_t> ids, uint32_t mask = 7)
      : buckets(mask + 1, nullptr), entries(ids.size()), methods(ids.size()) {
    c.parent = parent;
    c.mask = mask;
    c.buckets = buckets.data();
    for (size_t i = 0; i < ids.size(); ++i) {
      methods[i].fn = &method;
      methods[i].context = (static_cast<uint32_t>(tag) << 16) | ids[i];
      entries[i].id = ids[i];
      entries[i].data = 1000 + i;
      entries[i].method = &methods[i];
      entries[i].next = buckets[ids[i] & mask];
      buckets[ids[i] & mask] = &entries[i];
    }
  }
};

TEST(Zobjcall, DispatchesThroughTheClassChain) {
  // 147, 435 and 451 share bucket 3 of an 8-bucket class; 299 lives only in the parent.
  Cls base(1, nullptr, {299, 329});
  Cls derived(2, &base.c, {147, 435, 451, 329});
  ZOutHandle obj{&derived.c};

  struct Case {
    uint32_t id;
    int tag;  // class whose method must run; 0: none
  } cases[] = {
      {147, 2}, {435, 2}, {451, 2},  // several entries in one bucket: the matching one runs
      {299, 1},                      // only in the parent: the parent's method runs
      {329, 2},                      // in both: the object's own class wins
      {9999, 0}, {3, 0},             // no class holds it (3 shares bucket 3 with 147)
  };
  for (const Case &c : cases) {
    calls.clear();
    int32_t st = zobjcall(&obj, nullptr, c.id, 2, nullptr);
    if (c.tag == 0) {
      EXPECT_EQ(static_cast<uint32_t>(st), ZOS_NOMETHOD) << c.id;
      EXPECT_TRUE(calls.empty()) << c.id;
    } else {
      ASSERT_EQ(calls.size(), 1u) << c.id;
      EXPECT_EQ(calls[0].tag, c.tag) << c.id;
      EXPECT_EQ(calls[0].id, c.id);
      EXPECT_EQ(calls[0].count, 2u);
      EXPECT_EQ(st, static_cast<int32_t>(c.id));
    }
  }
  // A class given explicitly replaces the object's own.
  calls.clear();
  EXPECT_EQ(zobjcall(&obj, &base.c, 329, 0, nullptr), 329);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tag, 1);
  EXPECT_EQ(static_cast<uint32_t>(zobjcall(&obj, &base.c, 147, 0, nullptr)), ZOS_NOMETHOD);
}

TEST(Zobjcall, MethodReceivesEntryDataAndContext) {
  Cls c(5, nullptr, {300, 308});  // 300 and 308 share bucket 4
  ZOutHandle obj{&c.c};
  calls.clear();
  zobjcall(&obj, nullptr, 300, 0, nullptr);
  zobjcall(&obj, nullptr, 308, 0, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data, 1000u);
  EXPECT_EQ(calls[1].data, 1001u);
}

int32_t entry_fn(ZOutHandle *, uint64_t data, uint32_t code, uint64_t count, ZOutAttr *a) {
  calls.push_back({static_cast<int>(data), code, data, count});
  if (code == ZOE_QUERY && count == 1) zattrbool(a, a->key, true);
  return 0;
}

TEST(Zobjcall, DirectAttributeAndReleaseEntries) {
  ZOutMethod attr{}, rel{};
  attr.fn = &entry_fn;
  rel.fn = &entry_fn;
  ZOutClass c{};
  c.attrentry = &attr;
  c.attrdata = 77;
  c.relentry = &rel;
  c.reldata = 88;
  ZOutHandle obj{&c};
  calls.clear();
  ZOutAttr q;
  zattrbool(&q, ZOK_STATGRAPH, false);
  EXPECT_EQ(zobjattr(&obj, ZOE_QUERY, 1, &q), 0);
  EXPECT_TRUE(zattrboolget(&q));
  EXPECT_EQ(zobjrelease(&obj), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data, 77u);
  EXPECT_EQ(calls[0].id, ZOE_QUERY);
  EXPECT_EQ(calls[1].data, 88u);
  EXPECT_EQ(calls[1].id, ZOE_RELEASE);
  EXPECT_EQ(calls[1].count, 0u);
}

TEST(ZOutAttr, BooleanIsTheUpperWordOfTheValue) {
  ZOutAttr a;
  zattrbool(&a, ZOK_MANAGER, true);
  EXPECT_EQ(a.value, uint64_t{1} << 32);
  zattrtext(&a, ZOK_KIND, "data", 4);
  EXPECT_EQ(a.type, ZOT_TEXT);
  EXPECT_EQ(a.len, 4u);
}

// ---- zstatuschk ------------------------------------------------------------------------------

std::vector<uint32_t> reported;
int status_report(int, uint32_t status) {
  reported.push_back(status);
  return 0;
}
TEST(Zstatuschk, ToleratedStatusIsPrintedAndHandedBack) {
  TestHost host;
  host.set(vxStatusReport_V, vxStatusReport_S, reinterpret_cast<void *>(&status_report));
  struct Case {
    uint32_t status;
    bool passes;
  } cases[] = {
      {0x8001F835u, true},   // facility 0x1f800, code 53
      {0x0001F835u, true},   // the sign bit plays no part in the test
      {0x8001F834u, false},  // code 52
      {0x8002F835u, false},  // another facility
      {0x8041F835u, true},   // bits above the facility mask are not tested
      {ZOS_NOMETHOD, false},
  };
  for (const Case &c : cases) {
    reported.clear();
    if (c.passes) {
      EXPECT_EQ(zstatuschk(c.status), 0x1F800u) << std::hex << c.status;
    } else {
      try {
        zstatuschk(c.status);
        ADD_FAILURE() << "step not ended for " << std::hex << c.status;
      } catch (const StepEnded &e) {
        EXPECT_EQ(e.code, 120);
      }
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], c.status);
  }
}

}  // namespace
