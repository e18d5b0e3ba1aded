// The library's messages: severity switches, thresholds, the note and error limits.
#include <gtest/gtest.h>

#include "rng/zmt.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "tests/rng/rngfake.h"

namespace {

class MessageTest : public ::testing::Test {
protected:
  RngFake fake;
  void text(const char16_t *name, const char16_t *value) { fake.set(name, std::u16string(value)); }
  // Issues one message of each severity 1 to 4; the levels that reached the log, in order.
  std::vector<int> issue_all() {
    fake.statuses.clear();
    zrngmessage(1, ZRNG_MSG_INIT, "trace");
    zrngmessage(2, ZRNG_MSG_METHOD, "note");
    zrngmessage(3, ZRNG_MSG_SEEDIGNORED, 5.0, u"MT64");
    zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1024}, uint64_t{1023}, u"MT64");
    std::vector<int> levels;
    for (const auto &s : fake.statuses) levels.push_back(s.level);
    return levels;
  }
};

} // namespace

TEST_F(MessageTest, Thresholds) {
  struct Case {
    const char16_t *severity;    // OSENV.MYR_RNG_SEVERITY, null: unset
    const char16_t *messages;    // OSENV.MYR_RNG_MESSAGES, null: unset
    std::vector<int> levels;
  } cases[] = {
      {nullptr, nullptr, {4}},
      {nullptr, u"NOTE", {2, 3, 4}},
      {nullptr, u"notes", {2, 3, 4}},
      {nullptr, u"YES", {2, 3, 4}},
      {nullptr, u"WARN", {3, 4}},
      {nullptr, u"WARNINGS ", {3, 4}},
      {nullptr, u"ERRORS", {4}},
      {nullptr, u"NONE", {}},
      {nullptr, u"NO", {}},
      {nullptr, u"INFO", {2, 2, 3, 4}},   // trace messages are issued as notes
      {nullptr, u"ALL", {2, 2, 3, 4}},
      {u"ERROR", nullptr, {4, 4}},        // the trace message raised to an error
      {u"WARNING", u"WARN", {3, 3, 4}},
      {u"NOTE", u"NOTE", {2, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    fake.registry.clear();
    if (c.severity) text(u"OSENV.MYR_RNG_SEVERITY", c.severity);
    if (c.messages) text(u"OSENV.MYR_RNG_MESSAGES", c.messages);
    EXPECT_EQ(issue_all(), c.levels) << (c.messages ? "M" : "-") << (c.severity ? "S" : "-");
  }
}

TEST_F(MessageTest, ArgumentsReachTheLog) {
  text(u"OSENV.MYR_RNG_MESSAGES", u"ALL");
  zrngmessage(3, ZRNG_MSG_SEEDREPLACED, 2.5, uint64_t{4294967295u}, u"MT32", uint64_t{1073741824},
              uint64_t{1073741824});
  ASSERT_EQ(fake.statuses.size(), 1u);
  const auto &s = fake.statuses[0];
  EXPECT_EQ(s.status, ZRNG_MSG_SEEDREPLACED);
  EXPECT_EQ(s.doubles, std::vector<double>{2.5});
  EXPECT_EQ(s.ints, (std::vector<uint64_t>{4294967295u, 1073741824, 1073741824}));
  EXPECT_EQ(s.names, std::vector<std::u16string>{u"MT32"});
}

TEST_F(MessageTest, TraceMessagesOfDescriptors) {
  text(u"OSENV.MYR_RNG_MESSAGES", u"ALL");
  ZRngDescriptor d;
  zmt64init(&d, 0);
  d.ops.statesize();
  ASSERT_EQ(fake.statuses.size(), 2u);
  EXPECT_EQ(fake.statuses[0].status, ZRNG_MSG_INIT);
  EXPECT_EQ(fake.statuses[0].texts[0], "64-bit Mersenne Twister");
  EXPECT_EQ(fake.statuses[1].status, ZRNG_MSG_STATESIZE);
  EXPECT_EQ(fake.statuses[1].texts[0], "MT64");
  EXPECT_EQ(fake.statuses[1].ints[0], 2504u);
  // Both counted against the note limit: 100 at first use, then 99.
  EXPECT_EQ(std::get<int64_t>(*fake.get(u"OSENV.MYR_RNG_NOTE_LIMIT")), 99);
  EXPECT_EQ(fake.get(u"OSENV.MYR_RNG_ERROR_LIMIT"), nullptr);
}

TEST_F(MessageTest, Limits) {
  text(u"OSENV.MYR_RNG_MESSAGES", u"NOTE");
  text(u"OSENV.MYR_RNG_NOTE_LIMIT", u"2");
  text(u"OSENV.MYR_RNG_ERROR_LIMIT", u"3");
  auto notes = [&] {
    size_t n = 0;
    for (const auto &s : fake.statuses) n += s.status == ZRNG_MSG_METHOD;
    return n;
  };
  auto errors = [&] {
    size_t n = 0;
    for (const auto &s : fake.statuses) n += s.status == ZRNG_MSG_STREAMNUMBER;
    return n;
  };
  for (int i = 0; i < 5; ++i) {
    zrngmessage(2, ZRNG_MSG_METHOD, "note");
    zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1}, uint64_t{2}, u"X");
  }
  EXPECT_EQ(notes(), 2u);    // a limit n set by the user allows n messages
  EXPECT_EQ(errors(), 3u);
  // The message that takes a count to 0 is followed by the limit note at level 2.
  auto reached = fake.issued(ZST_NR_LIMIT);
  ASSERT_EQ(reached.size(), 2u);
  EXPECT_EQ(reached[0].level, 2);
  EXPECT_EQ(std::get<int64_t>(*fake.get(u"OSENV.MYR_RNG_NOTE_LIMIT")), -1);

  // Unset limits allow the first message and 100 more.
  fake.registry.clear();
  fake.statuses.clear();
  for (int i = 0; i < 150; ++i) zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1}, uint64_t{2}, u"X");
  EXPECT_EQ(errors(), 101u);
}

TEST_F(MessageTest, BadSwitchValues) {
  text(u"OSENV.MYR_RNG_MESSAGES", u"LOUD");
  EXPECT_EQ(issue_all(), (std::vector<int>{4, 4}));   // the keyword report, then the error
  EXPECT_EQ(fake.statuses[0].status, ZST_NR_NOTKEY);
  EXPECT_EQ(std::get<std::u16string>(*fake.get(u"OSENV.MYR_RNG_MESSAGES")), u"");   // cleared
  fake.registry.clear();
  text(u"OSENV.MYR_RNG_ERROR_LIMIT", u"4x2");
  fake.statuses.clear();
  zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1}, uint64_t{2}, u"X");
  ASSERT_EQ(fake.statuses.size(), 2u);
  EXPECT_EQ(fake.statuses[0].status, ZST_NR_NOTNUM);
  EXPECT_EQ(std::get<int64_t>(*fake.get(u"OSENV.MYR_RNG_ERROR_LIMIT")), 99);   // counted as 100
}

TEST_F(MessageTest, NoLogAndFailingLog) {
  fake.status_result = 0x80001234u;
  fake.statuses.clear();
  EXPECT_EQ(zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1}, uint64_t{2}, u"X"),
            static_cast<int32_t>(0x80001234u));
  ASSERT_EQ(fake.statuses.size(), 2u);
  EXPECT_EQ(fake.statuses[1].status, 0x80001234u);
  EXPECT_EQ(fake.statuses[1].level, 4);
  fake.drop_log();
  fake.statuses.clear();
  fake.nv_gets = 0;
  EXPECT_EQ(zrngmessage(4, ZRNG_MSG_STREAMNUMBER, uint64_t{1}, uint64_t{2}, u"X"), 0);
  EXPECT_TRUE(fake.statuses.empty());
  EXPECT_EQ(fake.nv_gets, 0);   // no switch is read without a log
}
