// Registry client and log lines, against the host core's kernel object and registry.
#include <gtest/gtest.h>

#include <sstream>

#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

namespace {

using stathost::Registry;

class Vxnr : public ::testing::Test {
protected:
  void set_text(const char *name, const char *text) { host_.registry().set_text(name, text); }
  // Counts log entries of message set 9 whose number equals the low 28 bits of the status; the
  // mask drops the top four bits before comparing.
  int count_status(uint32_t status) {
    int n = 0;
    for (const auto &e : log_.entries()) n += e.set == 9 && e.number == int(status & 0x0FFFFFFF);
    return n;
  }
  // Must stay declared before the two references below, which bind to its members as the fixture
  // is constructed.
  hosttest::RealHost real_;
  stathost::Log &log_ = real_.log;
  stathost::Host &host_ = real_.host;
};

const char16_t X[] = u"OSENV.MYR_X";

} // namespace

// The default -1 differs from every accepted value, so a refused text shows in the result as well
// as in the log. The two oversized texts part ways: the positive one is held at 2^53 without a
// message, while the negative one lands on -2^53, the not-a-number marker, and so gives the
// default and a message.
TEST_F(Vxnr, IntegersFollowTheNumberRule) {
  struct Case { const char *text; int64_t want; bool logged; };
  const Case cases[] = {
      {"  42  ", 42, false},
      {"42.000", 42, false},
      {"+7", 7, false},
      {"-13", -13, false},
      {"42.5", -1, true},
      {"4x2", -1, true},
      {"", -1, true},
      {"99999999999999999999", 9007199254740992LL, false},
      {"-99999999999999999999", -1, true},
  };
  for (const auto &c : cases) {
    // Emptied for each case, so that the count below is 0 or 1 for this text alone.
    log_.clear();
    set_text("OSENV.MYR_X", c.text);
    EXPECT_EQ(vxnrlget(X, 0, -1), c.want) << c.text;
    EXPECT_EQ(count_status(ZST_NR_NOTNUM), c.logged ? 1 : 0) << c.text;
  }
  // A value stored as an integer, not as text, is read too.
  host_.registry().set(Registry::widen("OSENV.MYR_X"), int64_t{5});
  EXPECT_EQ(vxnrlget(X, 11, -1), 5);
  EXPECT_EQ(vxnrlget(u"NOT.THERE", 0, 17), 17);
  EXPECT_EQ(vxnrlget(nullptr, 0, 17), 17);
}

// Magnitudes stop at 2^53, so 2^53 + 1 comes back as 2^53. Outer blanks and a bare trailing point
// are accepted, but a point needs a digit before it.
TEST(VxnrNumber, TextToNumber) {
  EXPECT_EQ(zwcstonum(u"9007199254740992"), 9007199254740992LL);
  EXPECT_EQ(zwcstonum(u"9007199254740993"), 9007199254740992LL);
  EXPECT_EQ(zwcstonum(u"-9007199254740992"), -9007199254740992LL);   // itself the marker
  EXPECT_EQ(zwcstonum(u" 12. "), 12);
  EXPECT_EQ(zwcstonum(u"1 2"), ZNR_NOTNUM);
  EXPECT_EQ(zwcstonum(u"-"), ZNR_NOTNUM);
  EXPECT_EQ(zwcstonum(u".5"), ZNR_NOTNUM);
}

TEST_F(Vxnr, TextsAndDoubles) {
  char16_t buf[8];
  set_text("OSENV.MYR_X", "hello world");
  // The capacity includes the terminator: 8 units hold 7 characters, and the result is the length
  // stored, not the full 11.
  EXPECT_EQ(vxnrtget(X, 0, buf, 8), 7);
  EXPECT_EQ(std::u16string(buf), u"hello w");
  buf[0] = u'z';
  // One unit has room for the terminator only; the z put there beforehand shows that it is
  // written.
  EXPECT_EQ(vxnrtget(X, 0, buf, 1), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(vxnrtget(u"NOT.THERE", 0, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  set_text("OSENV.MYR_X", "1.5");
  EXPECT_DOUBLE_EQ(vxnrdget(X, 0, 9.0), 1.5);
  EXPECT_DOUBLE_EQ(vxnrdget(u"NOT.THERE", 0, 9.0), 9.0);
}

TEST_F(Vxnr, KeywordLookup) {
  set_text("OSENV.MYR_X", "warn ");
  // Matching ignores case and the trailing blank. The keyword and value pairs are variadic, so
  // each value needs its exact 64-bit type and a null pointer ends the list.
  EXPECT_EQ(vxnrlook(X, 0, 9, u"ERROR", int64_t{4}, u"WARN", int64_t{3}, nullptr), 3);
  set_text("OSENV.MYR_X", "WARNINGS");
  // A text that merely begins with a keyword does not match: it gives the default, logs once and
  // is emptied in the registry, so the next lookup logs nothing more.
  EXPECT_EQ(vxnrlook(X, 0, 9, u"ERROR", int64_t{4}, u"WARN", int64_t{3}, nullptr), 9);
  EXPECT_EQ(count_status(ZST_NR_NOTKEY), 1);
  auto cleared = host_.registry().text("OSENV.MYR_X");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, "");
  EXPECT_EQ(vxnrlook(X, 0, 9, u"ERROR", int64_t{4}, nullptr), 9);   // empty text: default
  EXPECT_EQ(count_status(ZST_NR_NOTKEY), 1);
}

// The first call on an absent name stores the default and returns it; later calls return one less
// each time. The 101st gives 0 and logs the single limit message, and from then on the result
// stays at -1.
TEST_F(Vxnr, CounterCountsDownToMinusOne) {
  const char16_t C[] = u"OSENV.MYR_LIMIT";
  EXPECT_EQ(vxnrlimit(C, 0, 100), 100);
  const auto *v = host_.registry().get(u"OSENV.MYR_LIMIT");
  ASSERT_TRUE(v && std::holds_alternative<int64_t>(*v));
  EXPECT_EQ(std::get<int64_t>(*v), 100);
  for (int64_t want = 99; want >= 1; --want) ASSERT_EQ(vxnrlimit(C, 0, 100), want);
  EXPECT_EQ(count_status(ZST_NR_LIMIT), 0);
  EXPECT_EQ(vxnrlimit(C, 0, 100), 0);
  EXPECT_EQ(count_status(ZST_NR_LIMIT), 1);
  EXPECT_EQ(vxnrlimit(C, 0, 100), -1);
  EXPECT_EQ(vxnrlimit(C, 0, 100), -1);
  // a user's value set as text: n messages
  set_text("OSENV.MYR_LIMIT2", "2");
  // A value already present is lowered on the first call, so 2 gives 1 at once, unlike the absent
  // name above, which first gives its full default.
  EXPECT_EQ(vxnrlimit(u"OSENV.MYR_LIMIT2", 0, 100), 1);
  EXPECT_EQ(vxnrlimit(u"OSENV.MYR_LIMIT2", 0, 100), 0);
  EXPECT_EQ(vxnrlimit(u"OSENV.MYR_LIMIT2", 0, 100), -1);
  // unreadable text counts as 100
  set_text("OSENV.MYR_LIMIT3", "many");
  EXPECT_EQ(vxnrlimit(u"OSENV.MYR_LIMIT3", 0, 100), 99);
  EXPECT_EQ(vxnrlimit(nullptr, 0, 100), 100);
}

TEST_F(Vxnr, TraceSwitchWritesEveryAccess) {
  EXPECT_EQ(vxnrlget(u"NOT.THERE", 0, 1), 1);
  EXPECT_TRUE(log_.entries().empty());   // absence is never logged
  // Set after a lookup has already run, so the switch must take effect on later calls.
  set_text("OSENV.MYR_VXNR_DEBUG", "1");
  set_text("OSENV.MYR_X", "12");
  EXPECT_EQ(vxnrlget(X, 0, 1), 12);
  bool seen = false;
  for (const auto &e : log_.entries()) seen |= e.text == "vxnrlget(OSENV.MYR_X)=12";
  EXPECT_TRUE(seen);
}

TEST_F(Vxnr, LogLinesReachTheHostLog) {
  void *lg = zklog();
  ASSERT_NE(lg, nullptr);
  // The precision 2 is taken from the arguments and cuts abc to ab.
  EXPECT_EQ(zlogprintf(lg, ZLOG_NOTE, u"%hs has %i items: %.*S", 0, "list", 3, 2, u"abc"), 0u);
  ASSERT_FALSE(log_.entries().empty());
  EXPECT_EQ(log_.entries().back().text, "list has 3 items: ab");
  EXPECT_EQ(log_.entries().back().severity, stathost::Severity::Note);
  char16_t buf[8];
  int64_t n = 0;
  // Nine digits and a terminator need 10 units; with 8, seven digits remain and n receives 7.
  zlogformat(lg, u"%lli", 0, buf, 8, &n, 123456789LL);
  EXPECT_EQ(std::u16string(buf, n), u"1234567");   // cut to the capacity, terminated
  EXPECT_NE(zlogprintf(nullptr, ZLOG_NOTE, u"x", 0), 0u);
}
