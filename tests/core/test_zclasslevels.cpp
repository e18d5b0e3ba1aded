// The reference level of an ordinal response and the template copy of a design.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/zprocctx.h"
#include "design/zdesign.h"
#include "tests/support/testhost.h"

namespace {

struct Levels {
  char a[4], b[4], c[4];
  char *p[3] = {a, b, c};
};

// A response of N levels "lo ", "hi ", "mid" (width 3) and the response options.
struct Ordinal {
  TestHost host;
  ZProcContext ctx{};
  ZRespOptions r{};
  ZClassVar cv{};
  Levels lv;
  explicit Ordinal(int n) {
    zhostinstall(host.ctx(), nullptr);
    std::memcpy(lv.a, "lo ", 4);
    std::memcpy(lv.b, "hi ", 4);
    std::memcpy(lv.c, "mid", 4);
    cv.nlevels = n;
    cv.fmtwidth = 3;
    cv.levels = lv.p;
    r.eventcode = -1;
    r.refcode = -2;
    ctx.respopts = &r;
  }
  ~Ordinal() { zhostinstall(nullptr, nullptr); }
};

} // namespace

TEST(OrdinalReference, FromTheResponseOptions) {
  struct Case {
    int nlevels, eventcode;
    const char *eventtext;
    int refcode;
    const char *reftext;
    int wantref;
    const char *wanttext;
  };
  const Case cases[] = {
      {2, -1, nullptr, -2, nullptr, -2, nullptr},   // EVENT=FIRST: the last level is the reference
      {2, -2, nullptr, -2, nullptr, -1, nullptr},   // EVENT=LAST: the first
      {2, -3, "hi", -2, nullptr, -3, "lo "},        // the event is the second level: the first
      {2, -3, "lo", -2, nullptr, -3, "hi "},        // the event is the first level: the second
      {2, -3, "zz", -2, nullptr, -3, "zz"},         // no level matches: the event text itself
      {3, -3, "hi", -2, nullptr, -2, nullptr},      // three levels: the last
      {3, -1, nullptr, -1, nullptr, -1, nullptr},   // REFERENCE=FIRST is taken as it is
      {2, -1, nullptr, -3, "mid", -3, "mid"},       // a quoted reference with its text
  };
  for (const Case &c : cases) {
    Ordinal o(c.nlevels);
    o.r.eventcode = c.eventcode;
    char ev[9] = "        ";
    if (c.eventtext) {
      std::memcpy(ev, c.eventtext, std::strlen(c.eventtext));
      o.r.eventtext = ev;
      o.r.eventlen = static_cast<int32_t>(std::strlen(c.eventtext));
    }
    o.r.refcode = c.refcode;
    o.r.reftext = const_cast<char *>(c.reftext);
    zordinalref(&o.ctx, &o.cv);
    EXPECT_EQ(o.cv.reflevel, c.wantref) << c.nlevels << " " << c.eventcode;
    if (c.wanttext) {
      ASSERT_NE(o.cv.reftext, nullptr);
      EXPECT_EQ(std::string(o.cv.reftext).substr(0, std::strlen(c.wanttext)), c.wanttext)
          << c.nlevels << " " << c.eventcode << " " << (c.eventtext ? c.eventtext : "");
    }
  }
}

TEST(DesignCopy, OwnTablesWithoutLevels) {
  TestHost host;
  zhostinstall(host.ctx(), nullptr);
  ZClassVar cls[2]{};
  cls[0].order = 'D';
  cls[0].reflevel = -3;
  cls[0].reftext = "x";
  cls[0].nlevels = 4;
  cls[0].fmtwidth = 7;
  char *lev[1] = {nullptr};
  cls[0].levels = lev;
  cls[1].descending = 1;
  ZContVar num[1]{};
  ZVarDesc desc{};
  num[0].desc = &desc;
  num[0].mean = 3;
  ZEffect eff[2]{};
  ZDesign src{};
  src.nclass = 2;
  src.classvars = cls;
  src.nnum = 1;
  src.numvars = num;
  src.neffects = 2;
  src.effects = eff;
  src.deforder = 'M';
  ZDesign dst{};
  zdesigncopy(&src, &dst, zmainpool());
  EXPECT_NE(dst.classvars, cls);
  EXPECT_EQ(dst.classvars[0].order, uint32_t('D'));
  EXPECT_EQ(dst.classvars[0].reflevel, -3);
  EXPECT_STREQ(dst.classvars[0].reftext, "x");
  EXPECT_EQ(dst.classvars[0].fmtwidth, 7);
  EXPECT_EQ(dst.classvars[0].nlevels, 0);
  EXPECT_EQ(dst.classvars[0].levels, nullptr);
  EXPECT_EQ(dst.classvars[1].descending, 1);
  EXPECT_NE(dst.numvars, num);
  EXPECT_EQ(dst.numvars[0].desc, &desc);
  EXPECT_EQ(dst.numvars[0].mean, 0);
  EXPECT_NE(dst.effects, eff);
  EXPECT_EQ(dst.effects[1].design, &dst);
  EXPECT_EQ(dst.deforder, uint32_t('M'));
  zhostinstall(nullptr, nullptr);
}
