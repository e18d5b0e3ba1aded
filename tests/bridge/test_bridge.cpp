// The stand-in post-fitting bridge loaded by name through the host's module services: its
// entry fills the function table of the bridge context, every hand-over is recorded, and the
// log says that this host does not run post-fitting statements.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "bridge/zbridgerec.h"
#include "host/zmissval.h"
#include "host/zsvc_core.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

using namespace stathost;

namespace {

// A test must see load() succeed before it uses entry, record or control, which stay null until
// then. The config callback points the host's module directory at BRIDGE_DIR, the same directory
// load() uses for its own dlopen.
struct Bridge {
  hosttest::RealHost real{hosttest::RealHost::Core,
                         [](Host &h) { h.config().module_dir = BRIDGE_DIR; }};
  // These references bind to members of real, so real has to stay declared ahead of them.
  Log &log = real.log;
  Host &host = real.host;
  void *handle = nullptr;
  ZBridgeEntry entry = nullptr;
  ZBridgeRecordFn record = nullptr;
  ZBridgeControlFn control = nullptr;

  ::testing::AssertionResult load() {
    if (vxModuleLoad(&handle, "myrlmrbr", 3, 1, 0, 1) != 0 || !handle)
      return ::testing::AssertionFailure() << "vxModuleLoad failed";
    void *e = nullptr;
    if (vxModuleEntryGet(handle, &e) != 0 || !e) return ::testing::AssertionFailure() << "no entry";
    entry = reinterpret_cast<ZBridgeEntry>(e);
    // RTLD_NOLOAD yields a handle only if the library is already resident, so this proves that the
    // host's load brought in this very file, and the exports found below belong to the copy whose
    // entry the tests call.
    void *so = dlopen(BRIDGE_DIR "/libmyrlmrbr.so", RTLD_NOW | RTLD_NOLOAD);
    if (!so) return ::testing::AssertionFailure() << "the library is not loaded";
    record = reinterpret_cast<ZBridgeRecordFn>(dlsym(so, "myrlmrbr_record"));
    control = reinterpret_cast<ZBridgeControlFn>(dlsym(so, "myrlmrbr_control"));
    // Gives back only the reference taken by the dlopen above; the function pointers stay usable
    // as long as the host keeps the module loaded.
    dlclose(so);
    if (!record || !control) return ::testing::AssertionFailure() << "no record exports";
    // Clears any return codes forced by an earlier test, such as the failing entry that the store
    // test leaves set.
    control(0, 0);
    return ::testing::AssertionSuccess();
  }
  bool logged(const std::string &part) const {
    for (const auto &e : log.entries())
      if (e.text.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(Bridge, EntryFillsTheTableAndEveryCallIsRecorded) {
  Bridge b;
  ASSERT_TRUE(b.load());
  ZBridgeContext ctx{};
  int64_t word = 0;
  ASSERT_EQ(b.entry(&ctx, &word), 0);
  ASSERT_NE(ctx.table, nullptr);
  for (int s : {0, 1, 4, 5, 8, 9, 15}) EXPECT_NE(ctx.table->slot[s], nullptr) << s;
  // The bridge's own blocks for the module to fill; a group starts with its fields missing.
  ASSERT_NE(ctx.modelinfo, nullptr);
  ASSERT_NE(ctx.fitrecord, nullptr);
  // Ordinary values are planted here so that the missing values found after the slot 8 call can
  // only come from that call.
  ctx.modelinfo->loglik = 1.0;
  ctx.fitrecord->dic = 2.0;
  EXPECT_TRUE(b.logged("Post-fitting statements are not run by this host"));

  ZBridgeTable *t = ctx.table;
  double est[3] = {1, 2, 3}, cov[6] = {};
  t->slot[8](&ctx, 0, nullptr, nullptr);
  EXPECT_TRUE(zmissp(ctx.modelinfo->loglik));
  EXPECT_TRUE(zmissp(ctx.fitrecord->dic));
  t->slot[15](&ctx, 0, nullptr, nullptr);
  t->slot[5](&ctx, 3, est, nullptr);
  t->slot[5](&ctx, 6, cov, nullptr);
  t->slot[9](&ctx, 0, nullptr, nullptr);
  EXPECT_EQ(t->slot[4](&ctx, 0, nullptr, nullptr), 0);
  t->slot[0](&ctx, 0, nullptr, nullptr);

  const ZBridgeRecord *r = b.record();
  EXPECT_EQ(r->entries, 1);
  EXPECT_EQ(r->context, &ctx);
  for (int s : {0, 4, 8, 9, 15}) EXPECT_EQ(r->calls[s], 1) << s;
  // Slot 5 was called twice, and its two hand-overs are the only ones kept as items, in call
  // order: code 3 with est, then code 6 with cov.
  EXPECT_EQ(r->calls[5], 2);
  ASSERT_EQ(r->nitems, 2);
  EXPECT_EQ(r->items[0].code, 3);
  EXPECT_EQ(r->items[0].pointer, est);
  EXPECT_EQ(r->items[1].code, 6);
  EXPECT_EQ(r->items[1].pointer, cov);
}

TEST(Bridge, StoreRequestReadsTheStatementTexts) {
  Bridge b;
  ASSERT_TRUE(b.load());
  ZBridgeContext ctx{};
  int64_t word = 0;
  ASSERT_EQ(b.entry(&ctx, &word), 0);
  // The second member is the text's length without the terminating null: 12 and 14 characters. n2
  // comes first because n1 links to it.
  ZStmtTextNode n2{"store out=s;", 12, nullptr}, n1{"probit data=d;", 14, &n2};
  ZStmtTextList list{};
  list.first = &n1;
  list.last = &n2;
  list.ntexts = 2;
  ctx.texts = &list;
  EXPECT_EQ(ctx.table->slot[1](&ctx, -1, nullptr, nullptr), 0);
  const ZBridgeRecord *r = b.record();
  EXPECT_EQ(r->lastrequest, -1);
  EXPECT_EQ(r->ntexts, 2);
  EXPECT_STREQ(r->texts, "probit data=d;\nstore out=s;\n");
  // A failing STORE request and a failing entry, as a bridge may report them.
  b.control(0, 7);
  EXPECT_EQ(ctx.table->slot[1](&ctx, -1, nullptr, nullptr), 7);
  b.control(9, 0);
  // A fresh context is needed because ctx already holds a table from the successful entry, which
  // would hide whether the failing one left it null.
  ZBridgeContext ctx2{};
  EXPECT_EQ(b.entry(&ctx2, &word), 9);
  EXPECT_EQ(ctx2.table, nullptr);
}

TEST(Bridge, UnknownModuleNameIsRefused) {
  Bridge b;
  void *h = nullptr;
  EXPECT_NE(vxModuleLoad(&h, "nosuchmd", 3, 1, 0, 1), 0);
  EXPECT_EQ(h, nullptr);
}

} // namespace
