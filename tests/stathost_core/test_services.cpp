// The core's host services, called through the service table as the module calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/zsvc_core.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

using namespace stathost;

namespace {

class Services : public ::testing::Test {
protected:
  hosttest::RealHost real_{hosttest::RealHost::Core, [](Host &h) {
    std::vector<std::string> errs;
    h.messages().load_text("5\t1\tW\tValue %d of %.*s.\n5\t2\tN\tPlain 100%% text.\n5\t3\tN\t%s\n", "t.msg", errs);
  }};
  Log &log_ = real_.log;
  Host &host_ = real_.host;
};

} // namespace

TEST_F(Services, CallsSetTheUseFlag) {
  host_.clear_use_flags();
  EXPECT_EQ(host_.use_flag(39), 0);
  vxMessageIssue(5, 1, 7, 3, "ABCD");
  EXPECT_EQ(host_.use_flag(39), 1);
  ASSERT_EQ(log_.entries().size(), 1u);
  EXPECT_EQ(log_.entries()[0].text, "Value 7 of ABC.");
  EXPECT_EQ(log_.entries()[0].severity, Severity::Warning);
  EXPECT_TRUE(host_.service_set(39, 70));
  EXPECT_FALSE(host_.service_set(ZSV_GFX, 200));
}

TEST_F(Services, MessageTextsAndHostStrings) {
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(vxMessageTextFill(buf, 10, 5, 1, 42, 1, "xy"), 10);   // cut to the buffer
  EXPECT_EQ(std::string(buf, 12), "Value 42 o##");
  EXPECT_EQ(vxMessageTextFill(buf, 10, 5, 2), 10);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(vxMessageTextFill(buf, 12, 5, 3, "ok"), 2);
  EXPECT_EQ(std::string(buf, 12), "ok          ");
  EXPECT_LT(vxMessageTextFill(buf, 12, 99, 99), 0);
  const char *t = nullptr;
  int64_t len = 0;
  EXPECT_EQ(vxMessageTextGet(5, 2, &t, &len), 0);
  EXPECT_EQ(std::string(t, len), "Plain 100%% text.");
  EXPECT_NE(vxMessageTextGet(9, 9, &t, &len), 0);

  int64_t n = 0;
  EXPECT_EQ(std::string(vxStringText(vxStringFromMessage(5, 2), &n)), "Plain 100% text.");
  const char *s = vxStringText(vxStringNew("abcdef", int64_t{3}), &n);
  EXPECT_EQ(std::string(s, n), "abc");
  s = vxStringText(vxStringPrintfNew("Level%d", int64_t{-1}, 4), &n);
  EXPECT_EQ(std::string(s, n), "Level4");
  s = vxStringText(vxStringFromMessageFmt(5, 1, 1, 2, "AB"), &n);
  EXPECT_EQ(std::string(s, n), "Value 1 of AB.");
  char small[6];
  EXPECT_EQ(vxStringPrintf(small, 6, "Intercept%d", 12), 5);
  EXPECT_EQ(std::string(small), "Inter");
  // A cut that would split a character of UTF-8 ("Ab" and two of two bytes in 5) falls before it.
  EXPECT_EQ(vxStringPrintf(small, 6, "Ab%s", "\xc3\xa9\xc3\xa9"), 4);
  EXPECT_EQ(std::string(small), "Ab\xc3\xa9");
  // So with a wide floating conversion, whose text beside it is kept whole before the cut.
  EXPECT_EQ(vxStringPrintf(small, 6, "%.76fa%s", 2.5, "\xc3\xa9\xc3\xa9"), 4);
  EXPECT_EQ(std::string(small), "2.5a");
  std::string e300;
  for (int k = 0; k < 300; ++k) e300 += "\xc3\xa9";
  char wide[1000];
  EXPECT_EQ(vxStringPrintf(wide, 1000, "%.76f %s", 2.5, e300.c_str()), 604);
  EXPECT_EQ(std::string(wide), "2.5 " + e300);
}

// A text asked for again gets the string made for it: the labels of many BY groups take their
// room once. The strings a step makes go with it, and a later step makes them anew.
TEST_F(Services, HostStringsOfOneTextAreOne) {
  const size_t before = host_.string_count();
  ZHostString *a = vxStringNew("Intercept", int64_t{-1});
  EXPECT_EQ(vxStringFromMessage(5, 2), vxStringNew("Plain 100% text.", int64_t{-1}));
  EXPECT_EQ(vxStringPrintfNew("Inter%s", int64_t{-1}, "cept"), a);
  EXPECT_NE(vxStringNew("Intercepts", int64_t{-1}), a);
  EXPECT_EQ(host_.string_count(), before + 3);
  host_.release_strings(before);
  ZHostString *b = vxStringNew("Intercept", int64_t{-1});
  int64_t n = 0;
  EXPECT_EQ(std::string(vxStringText(b, &n)), "Intercept");
  EXPECT_EQ(host_.string_count(), before + 1);
}

// A step's strings keep their places while it runs, however many it makes (a long step's BY
// groups), and the ones kept past a release are still the ones handed out for their texts;
// the places released take the next step's texts, long ones too.
TEST_F(Services, HostStringsStayInPlaceWhileTheStepRuns) {
  ZHostString *kept = vxStringNew("Kept beyond the step", int64_t{-1});
  const size_t before = host_.string_count();
  const std::string long_text(5000, 'x');
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<ZHostString *, std::string>> made;
    for (int i = 0; i < 3000; ++i) {
      const std::string text =
          (i % 7 == 0 ? long_text : std::string("Label ")) + std::to_string(round * 10000 + i);
      made.emplace_back(vxStringNew(text.c_str(), int64_t{-1}), text);
    }
    for (const auto &[s, text] : made) {
      int64_t n = 0;
      const char *t = vxStringText(s, &n);
      ASSERT_EQ(std::string(t, size_t(n)), text) << "round " << round;
      ASSERT_EQ(vxStringNew(text.c_str(), int64_t(text.size())), s) << text;
    }
    EXPECT_EQ(vxStringNew("Kept beyond the step", int64_t{-1}), kept);
    EXPECT_EQ(host_.string_count(), before + 3000);
    // A message's string, asked for after the step's others took the released places: its own.
    ZHostString *m = vxStringFromMessage(5, 2);
    EXPECT_EQ(std::string(vxStringText(m, nullptr)), "Plain 100% text.") << "round " << round;
    EXPECT_EQ(vxStringNew("Plain 100% text.", int64_t{-1}), m);
    EXPECT_EQ(vxStringFromMessage(5, 2), m);
    host_.release_strings(before);
    EXPECT_EQ(vxStringNew("Kept beyond the step", int64_t{-1}), kept);
    EXPECT_EQ(host_.string_count(), before);
  }
}

TEST_F(Services, OptionsThroughTheServices) {
  std::string err;
  ASSERT_TRUE(host_.options().set("DEBUG", "syn,sem", err));
  ASSERT_TRUE(host_.options().set("THREADS", "off", err));
  char work[4];
  const char *d = vxOptionStringGet("DEBUG", work);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "syn,sem");
  EXPECT_EQ(vxOptionStringGet("NOSUCH", work), nullptr);
  double v = -1;
  EXPECT_EQ(vxOptionNumberGet("THREADSXYZ", int64_t{7}, 0, 0, 0, &v, 0, 0), 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_NE(vxOptionNumberGet("DEBUG", int64_t{-1}, 0, 0, 0, &v, 0, 0), 0);
  int64_t on = 9;
  EXPECT_EQ(vxOptionGet("THREADS", &on), 0);
  EXPECT_EQ(on, 0);
  char vb[4];
  char *p = vb;
  int64_t len = sizeof vb;
  EXPECT_EQ(vxOptionValueGet("VALIDVARNAME", int64_t{-1}, 0, 0, 0, &p, &len, 0, host_.memctx()), 0);
  EXPECT_EQ(std::string(vb, len), "V7");
  len = 4;
  EXPECT_EQ(vxOptionValueGet("DEBUG", int64_t{-1}, 0, 0, 0, &p, &len, 0, host_.memctx()), 1);
  EXPECT_EQ(len, 7);   // the size needed; nothing written beyond the buffer
}

TEST_F(Services, MacroVariables) {
  void *scope = vxClockSeedGet(host_.memctx());
  EXPECT_EQ(vxMacroSet(scope, "_testthread", 11, "1", 1, 70, 0), 0);
  EXPECT_LT(vxMacroSet(scope, "9bad", 4, "1", 1, 70, 0), 0);
  double v = 0;
  EXPECT_EQ(vxMacroGet(scope, "_TESTTHREADzlev", int64_t{11}, &v, 'N', int64_t{0}), 0);
  EXPECT_EQ(v, 1.0);
  EXPECT_LT(vxMacroGet(scope, "_testthreadzlev", int64_t{15}, &v, 'N', int64_t{0}), 0);
  host_.macros().set("word", " abc ");
  EXPECT_EQ(vxMacroGet(scope, "word", int64_t{-1}, &v, 'N', int64_t{0}), 0);
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  EXPECT_EQ(bits, 0xFFFFD10000000000ull);   // not a number: the missing value
  EXPECT_EQ(vxMacroScopeGet(host_.memctx(), nullptr), scope);
}

// A block that cannot be grown is reported with the size asked for and ends the step with 1016.
TEST_F(Services, PoolGrowthOutOfMemoryEndsTheStep) {
  ZPool *p = vxPoolCreate(int64_t{8192}, int64_t{8192}, 4u);
  ASSERT_NE(p, nullptr);
  auto *a = vxPoolRealloc(p, nullptr, int64_t{-1}, uint64_t{16}, ZPOOL_GROW);
  ASSERT_NE(a, nullptr);
  host_.pools().set_budget(100);
  int code = 0;
  try {
    vxPoolRealloc(p, a, int64_t{-1}, uint64_t{4096}, ZPOOL_GROW);
  } catch (const StepEndException &e) {
    code = e.code;
  }
  host_.pools().set_budget(-1);
  EXPECT_EQ(code, 1016);
  ASSERT_FALSE(log_.entries().empty());
  EXPECT_EQ(log_.entries().back().set, 1);
  EXPECT_EQ(log_.entries().back().number, 10);
  vxPoolDelete(p);
}

TEST_F(Services, PoolsThroughTheServices) {
  ZPool *p = vxPoolCreate(int64_t{8192}, int64_t{8192}, 4u);
  ASSERT_NE(p, nullptr);
  auto *a = static_cast<char *>(vxPoolRealloc(p, nullptr, int64_t{-1}, uint64_t{16}, ZPOOL_GROW));
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "0123456789abcdef", 16);
  a = static_cast<char *>(vxPoolRealloc(p, a, int64_t{-1}, uint64_t{4096}, ZPOOL_GROW));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a, 16), "0123456789abcdef");
  ZPool *c = nullptr;
  EXPECT_EQ(vxPoolCreateChild(&c, int64_t{0}, int64_t{1024}, 0u, host_.memctx()), 0);
  ASSERT_NE(c, nullptr);
  size_t pools = host_.pools().pool_count();
  vxPoolDelete(p);
  EXPECT_EQ(host_.pools().pool_count(), pools - 1);
  vxPoolDelete(nullptr);
  vxPoolDelete(zmainpool());   // the host's own pools stay
  EXPECT_TRUE(host_.pools().owns(zmainpool()));
  ZPool foreign{};
  vxPoolDelete(&foreign);
  EXPECT_EQ(log_.entries().back().number, 22);
  uint32_t limit = 0;
  host_.pools().set_budget(5000);
  vxMemoryLimitGet(&limit, 0);
  EXPECT_EQ(limit, 5000u / 256u);   // in units of 256 bytes
  host_.reset_step_pools();   // the step's pools go
  EXPECT_FALSE(host_.pools().owns(c));
}

TEST_F(Services, ProcedureInformation) {
  Step step;
  step.procedure = "PROBIT";
  host_.step().step = &step;
  host_.reset_step_pools();
  host_.set_finished_statement("MODEL");
  auto *info = static_cast<const ZProcInfo *>(vxProcInfoGet(vxProcCurrentGet()));
  EXPECT_STREQ(info->name, "MODEL");
  EXPECT_STREQ(info->proc->name, "PROBIT");
  host_.step().step = nullptr;
  auto *task = reinterpret_cast<uint64_t *>(host_.ctx()->slot[ZHC_TASK]);
  auto *link = reinterpret_cast<uint64_t *>(task[ZTASK_SLOT_PROCLINK]);
  EXPECT_EQ(reinterpret_cast<uint64_t *>(link[ZPROCLINK_PROCREC]), host_.proc_record());
  EXPECT_EQ(ztaskmemctx(), host_.memctx());
  EXPECT_EQ(vxNameLengthGet(), 32);
}

// The host's name check skips an entry named by a blank text, and only such an entry.
TEST_F(Services, EntryCheckSkipsBlankNames) {
  EXPECT_NE(vxEntryCheck(0, "    ", 4), 0);
  EXPECT_NE(vxEntryCheck(0, "", 0), 0);
  EXPECT_EQ(vxEntryCheck(0, "age ", 4), 0);
  EXPECT_EQ(vxEntryCheck(0, " x", 2), 0);
}

// A floating conversion asking for more than 17 digits after the point is written as the
// shortest text that reads back to the same double; the other conversions as printf has them.
TEST_F(Services, BoundedFormatterWithWidePrecision) {
  char b[200];
  struct Case {
    double v;
    const char *want;
  } cases[] = {{2.5, "P2.5"}, {97.5, "P97.5"}, {50, "P50"}, {100 * 0.975, "P97.5"}, {0.1 + 0.2, "P0.30000000000000004"}};
  for (const auto &c : cases) {
    EXPECT_EQ(vxStringPrintf(b, sizeof b, "P%.76f", c.v), int(std::strlen(c.want)));
    EXPECT_STREQ(b, c.want);
  }
  vxStringPrintf(b, sizeof b, "%.76f%% of %.*s (%d) %.2f", 2.5, 3, "abcdef", 7, 1.0 / 3);
  EXPECT_STREQ(b, "2.5% of abc (7) 0.33");
  // The bound holds: the text is cut, the full length is not returned beyond it.
  EXPECT_EQ(vxStringPrintf(b, 4, "P%.76f", 12.25), 3);
  EXPECT_STREQ(b, "P12");
}

// A function wrapped twice (as each BY group wraps its callbacks anew) is released twice; a
// third release is refused.
TEST_F(Services, CallbacksWrappedAgainAreCounted) {
  static int fn = 0;
  void *e1 = nullptr, *e2 = nullptr;
  ASSERT_EQ(vxCallbackWrap(&fn, &e1, host_.memctx(), nullptr), 0);
  ASSERT_EQ(vxCallbackWrap(&fn, &e2, host_.memctx(), nullptr), 0);
  EXPECT_EQ(vxCallbackRelease(e1), 0);
  EXPECT_EQ(vxCallbackRelease(e2), 0);
  EXPECT_TRUE(log_.entries().empty());
  EXPECT_NE(vxCallbackRelease(e1), 0);
  ASSERT_EQ(log_.entries().size(), 1u);
  EXPECT_EQ(log_.entries()[0].number, 14);
}
