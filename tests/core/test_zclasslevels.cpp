// The reference level of an ordinal response and the template copy of a design.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zprocctx.h"
#include "design/zdesign.h"
#include "tests/support/fakes.h"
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

// REFERENCE= names the level ordered last, on any number of levels; EVENT= chooses between two
// levels: on three it is not used (a warning, 325/9460). A quoted level that names no level
// ends the step (325/9461, 2000); a leading blank of a quoted level is not part of it.
TEST(OrdinalReference, FromTheResponseOptions) {
  struct Case {
    int nlevels;
    bool eventgiven;
    int eventcode;
    const char *eventtext;
    bool refgiven;
    int refcode;
    const char *reftext;
    int wantref;
    const char *wanttext;
    std::vector<int> messages;  // set * 10000 + number
    int stepend;                // the step's end code, 0: it goes on
  };
  const Case cases[] = {
      {2,
       false,
       -1,
       nullptr,
       false,
       -2,
       nullptr,
       -2,
       nullptr,
       {},
       0},  // EVENT=FIRST: the last is the reference
      {2, true, -2, nullptr, false, -2, nullptr, -1, nullptr, {}, 0},  // EVENT=LAST: the first
      {2,
       true,
       -3,
       "hi",
       false,
       -2,
       nullptr,
       -3,
       "lo ",
       {},
       0},  // the event is the second level: the first
      {2,
       true,
       -3,
       "lo",
       false,
       -2,
       nullptr,
       -3,
       "hi ",
       {},
       0},  // the event is the first level: the second
      {2, true, -3, "zz", false, -2, nullptr, 0, nullptr, {3259461}, 2000},  // names no level
      {3, false, -1, nullptr, false, -2, nullptr, -2, nullptr, {}, 0},  // three levels: the last
      {3, true, -3, "hi", false, -2, nullptr, -2, nullptr, {3259460}, 0},
      {3, false, -1, nullptr, true, -1, nullptr, -1, nullptr, {}, 0},  // REFERENCE=FIRST: the first
      {3, false, -1, nullptr, true, -3, "mid     ", -3, "mid", {}, 0},  // a quoted one of three
      {3, true, -3, "hi", true, -3, " lo     ", -3, " lo", {3259460}, 0},
      {3, true, -2, nullptr, true, -3, "zz", 0, nullptr, {3259460, 3259461}, 2000},
      {2, true, -3, " hi", false, -2, nullptr, -3, "lo ", {}, 0},  // a leading blank aside
      {2, true, -3, "lo", true, -1, nullptr, -1, nullptr, {}, 0},  // REFERENCE= comes first
      {2,
       false,
       -1,
       nullptr,
       true,
       -3,
       "hi      ",
       -3,
       "hi",
       {},
       0},  // a quoted reference with its text
      {2, false, -1, nullptr, true, -3, "mid     ", 0, nullptr, {3259461}, 2000},
      {1, true, -3, "lo", false, -2, nullptr, -3, "lo", {}, 0},  // one level: the text itself
      {1, true, -3, "hi", false, -2, nullptr, 0, nullptr, {3259461}, 2000},
      {1, false, -1, nullptr, true, -3, "hi      ", 0, nullptr, {3259461}, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nlevels << " " << c.eventcode << " " << (c.eventtext ? c.eventtext : "")
                 << " " << c.refcode << " " << (c.reftext ? c.reftext : ""));
    Ordinal o(c.nlevels);
    fakes::install_messages(o.host);
    fakes::reset();
    o.r.eventgiven = c.eventgiven;
    o.r.eventcode = c.eventcode;
    char ev[9] = "        ";
    if (c.eventtext) {
      std::memcpy(ev, c.eventtext, std::strlen(c.eventtext));
      o.r.eventtext = ev;
      o.r.eventlen = static_cast<int32_t>(std::strlen(c.eventtext));
    }
    o.r.refgiven = c.refgiven;
    o.r.refcode = c.refcode;
    o.r.reftext = const_cast<char *>(c.reftext);
    o.r.reflen =
        c.reftext ? static_cast<int32_t>(std::string(c.reftext).find_last_not_of(' ') + 1) : 0;
    int ended = 0;
    try {
      zordinalref(&o.ctx, &o.cv);
    } catch (const StepEnded &e) {
      ended = e.code;
    }
    EXPECT_EQ(fakes::codes(), c.messages);
    EXPECT_EQ(ended, c.stepend);
    if (ended) continue;
    EXPECT_EQ(o.cv.reflevel, c.wantref);
    if (c.wanttext) {
      ASSERT_NE(o.cv.reftext, nullptr);
      EXPECT_EQ(std::string(o.cv.reftext).substr(0, std::strlen(c.wanttext)), c.wanttext);
    }
  }
  fakes::reset();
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
