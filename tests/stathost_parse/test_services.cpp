// The parse area's host services as the module calls them: token values, variable-list terms
// and slot-list growth.
#include <gtest/gtest.h>

#include "host/zsvc_parse.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/support/hostareas.h"

using namespace stathost;

namespace {

class Services : public ::testing::Test {
protected:
  bool logged(int set, int number) const { return hosttest::logged(log_, set, number); }
  hosttest::RealHost real_{hosttest::RealHost::Catalogue | hosttest::RealHost::Areas, [](Host &h) {
    h.config().libs = {{"work", VELMORA_SOURCE_DIR "/tests/stathost_parse/data"}};
  }};
  Log &log_ = real_.log;
  Host &host_ = real_.host;
};

TEST_F(Services, TermsExpandAgainstTheInputDataSet) {
  ZDsReader *ds = data::open_input(host_, "d");  // t c a x1 x2 x3 model
  ASSERT_NE(ds, nullptr);
  ZParseContext ctx{};
  ZSlotList list{};
  int64_t term = vxTermNew(ds, &list, 3, 0, "x", 1, nullptr, 0, ZTERM_PREFIX);
  EXPECT_EQ(vxTermAdd(&ctx, ds, 0, "x", 1, nullptr, 0, &list, 0, ZTERM_PREFIX, term), 0);
  ASSERT_EQ(list.value.list.count, 3);
  const auto *v = static_cast<const uint32_t *>(list.ptr);
  EXPECT_EQ(v[0], 4u);
  EXPECT_EQ(v[2], 6u);
  EXPECT_EQ(vxTermAdd(&ctx, ds, 0, "t", 1, "x1", 2, &list, 0, ZTERM_POSNUMERIC, 0), 0);
  EXPECT_EQ(list.value.list.count, 6);  // t c x1: the character variable a is left out
  EXPECT_EQ(vxTermAdd(&ctx, ds, 0, nullptr, 0, nullptr, 0, &list, 0, ZTERM_CHARACTER, 0), 0);
  EXPECT_EQ(list.value.list.count, 7);
  EXPECT_EQ(static_cast<const uint32_t *>(list.ptr)[6], 3u);
  EXPECT_EQ(ctx.status, 0);
  // A slot-list element appended by the module: its index is the former count.
  EXPECT_EQ(vxTermLevelSet(&list, 4), 7);
  EXPECT_EQ(list.value.list.count, 8);
  EXPECT_GE(list.value.list.capacity, 8);
}

TEST_F(Services, TermFailureFailsTheStatement) {
  ZDsReader *ds = data::open_input(host_, "d");
  ASSERT_NE(ds, nullptr);
  ZParseContext ctx{};
  ZSlotList list{};
  EXPECT_NE(vxTermAdd(&ctx, ds, 0, "x3", 2, "x1", 2, &list, 0, ZTERM_NUMRANGE, 0), 0);
  EXPECT_EQ(ctx.status, 2000);
  EXPECT_EQ(list.value.list.count, 0);
  EXPECT_TRUE(logged(3, 211));
  // No input data set: nothing to expand.
  EXPECT_NE(vxTermAdd(&ctx, nullptr, 0, "x", 1, nullptr, 0, &list, 0, ZTERM_PREFIX, 0), 0);
}

TEST_F(Services, SlotListGrowthRefusesBrokenLists) {
  ZSlotList list{};
  list.value.list.count = 5;
  list.value.list.capacity = 2;
  EXPECT_LT(vxTermLevelSet(&list, 4), 0);
  ZSlotList ok{};
  EXPECT_LT(vxTermLevelSet(&ok, 0), 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(vxTermLevelSet(&ok, 8), i);
}

TEST_F(Services, StatementValues) {
  ZToken t{};
  t.kind = ZTK_NBR;
  t.value = 2.5;
  double v = 0;
  EXPECT_EQ(vxStmtValueGet(&t, &v), 0);
  EXPECT_EQ(v, 2.5);
  t.kind = ZTK_NAMEX;
  EXPECT_NE(vxStmtValueGet(&t, &v), 0);
}

} // namespace
