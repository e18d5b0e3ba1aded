// The level pass on the real host: a CSV data set read through the context's own routines (the
// reader's access mode, its read method, and the direct reads of numbers, formatted values and
// character values), and those direct reads on their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "design/levels/zlevel.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/support/hostareas.h"

using namespace stathost;
namespace fs = std::filesystem;

namespace {

struct RealData : hosttest::ScratchLibrary {
  ZDsReader *reader = nullptr;

  void SetUp() override {
    start("levhost", false, [this] {
      // grp is 2 bytes wide; dose has the format 4.1 (1.04 and 0.96 both show " 1.0"); the row
      // with a blank grp and the row with a missing dose are incomplete.
      std::ofstream(dir / "lev.csv") << "grp,dose,x\nbb,2,1\na,3,5\nbb,1.04,3\n,1,100\nc,.,7\na,0.96,2\n";
      std::ofstream(dir / "lev.meta.csv") << "name,label,format\ndose,,4.1\n";
    });
    reader = data::open_input(*host, "lib.lev");
    ASSERT_TRUE(reader);
  }
};

std::string text(const char *p, size_t n) { return std::string(p, n); }

}  // namespace

TEST_F(RealData, DirectReadsOfTheCurrentObservation) {
  char buf[6];
  double x = 0;
  // No current observation yet.
  EXPECT_EQ(vxDsFormattedGet(reader, 2, buf, 6), -1);
  ASSERT_EQ(vxDsAccessSet(reader, 'B'), 0);
  ZObsReadRequest rq{};
  rq.reader = reader;
  rq.code = ZDSREQ_NEXT;
  rq.flags = 0x40;
  ASSERT_EQ(reader->methods[0](&rq), 0);
  reader->current = rq.obs;
  // Formatted: the format's text, padded with blanks or cut to the width asked for.
  ASSERT_EQ(vxDsFormattedGet(reader, 2, buf, 6), 0);
  EXPECT_EQ(text(buf, 6), " 2.0  ");
  ASSERT_EQ(vxDsFormattedGet(reader, 2, buf, 2), 0);
  EXPECT_EQ(text(buf, 2), " 2");
  ASSERT_EQ(vxDsFormattedGet(reader, 3, buf, 4), 0);  // no format: BEST12. cut to 4
  EXPECT_EQ(text(buf, 4), "    ");
  // Character values in the length asked for; numbers have none.
  ASSERT_EQ(vxDsCharGet(reader, 1, buf, 3), 0);
  EXPECT_EQ(text(buf, 3), "bb ");
  ASSERT_EQ(vxDsCharGet(reader, 1, buf, 1), 0);
  EXPECT_EQ(text(buf, 1), "b");
  EXPECT_EQ(vxDsCharGet(reader, 2, buf, 3), -1);
  EXPECT_EQ(vxDsCharGet(reader, 4, buf, 3), -1);
  EXPECT_EQ(vxDsFormattedGet(reader, 0, buf, 3), -1);
  EXPECT_EQ(vxDsNumGet(reader, 3, &x), 0);
  EXPECT_EQ(x, 1.0);
}

TEST_F(RealData, LevelPassWithTheContextsOwnRoutines) {
  // CLASS grp (character, its own width 2) and dose (width of its format, 4); numeric x.
  std::vector<ZClassVar> cls(2);
  std::vector<ZContVar> num(1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(vxVarDescGet(reader, i + 1, &cls[size_t(i)].desc), 0);
    cls[size_t(i)].fmtwidth = -1;
    cls[size_t(i)].reflevel = -2;
  }
  ASSERT_EQ(vxVarDescGet(reader, 3, &num[0].desc), 0);
  ZDesign d{};
  d.nclass = 2;
  d.classvars = cls.data();
  d.nnum = 1;
  d.numvars = num.data();
  d.deforder = 'M';
  ZLevContext *ctx = zlevctxnew(reader, &d);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(cls[0].fmtwidth, 2);
  EXPECT_EQ(cls[1].fmtwidth, 4);
  zlevpass(nullptr, ctx, &d);
  ASSERT_EQ(ctx->nfound[0], 2u);  // a, bb
  ASSERT_EQ(ctx->nfound[1], 3u);  // " 1.0", " 2.0", " 3.0"
  char **lv = nullptr;
  cls[0].order = 'D';  // first occurrence: bb before a
  ASSERT_EQ(zlevtable(zmainpool(), ctx, &d, 0, &lv), 2);
  EXPECT_EQ(text(lv[0], 2) + "|" + text(lv[1], 2), "bb|a ");
  auto *graw = static_cast<ZLevRaw *>(cls[0].rawvalues);
  EXPECT_EQ(text(reinterpret_cast<char *>(graw[0].v.bytes), graw[0].len), "bb");
  cls[1].order = 'M';
  ASSERT_EQ(zlevtable(zmainpool(), ctx, &d, 1, &lv), 3);
  EXPECT_EQ(text(lv[0], 4) + "|" + text(lv[1], 4) + "|" + text(lv[2], 4), "1.0 |2.0 |3.0 ");
  EXPECT_EQ(static_cast<ZLevRaw *>(cls[1].rawvalues)[0].v.num, 0.96);
  double range[2];
  EXPECT_EQ(znumrange(nullptr, ctx, &d, 0, range), 2);  // x of the complete rows: 1 to 5
  EXPECT_EQ(range[0], 3.0);
  EXPECT_EQ(range[1], 2.0);
  vxPoolDelete(ctx->pool);
}
