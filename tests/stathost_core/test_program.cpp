// Splitting a program into global statements and steps.
#include <gtest/gtest.h>

#include "stathost/core/program.h"
#include "tests/support/allocfail.h"

using namespace stathost;

namespace {

const std::set<std::string> kProcs = {"VELMORA", "PROBIT"};

// "G:OPTIONS" for a global statement, "S:VELMORA/3/RUN" for a step (procedure, statements, end).
std::vector<std::string> shape(const Program &p) {
  std::vector<std::string> out;
  for (const auto &it : p.items) {
    if (auto *g = std::get_if<GlobalStatement>(&it)) {
      out.push_back("G:" + g->stmt.keyword());
    } else {
      const Step &s = std::get<Step>(it);
      out.push_back("S:" + s.procedure + "/" + std::to_string(s.statements.size()) + "/" + std::string(s.ended_by) +
                    (s.broken ? "/broken" : ""));
    }
  }
  return out;
}

} // namespace

TEST(Program, StepsEndAtRunQuitTheNextStepOrTheEnd) {
  struct Case { const char *src; std::vector<std::string> want; };
  const Case cases[] = {
      {"velmora data=a; model t=x; run;", {"S:VELMORA/2/RUN"}},
      {"probit; model y=x; quit;", {"S:PROBIT/2/QUIT"}},
      {"velmora; model t=x; probit; model y=x;", {"S:VELMORA/2/STEP", "S:PROBIT/2/EOF"}},
      {"options threads=off; let a = 1; velmora; run;", {"G:OPTIONS", "G:LET", "S:VELMORA/1/RUN"}},
      // global statements inside a step take effect before it
      {"velmora; options debug=syn; model t=x; run;", {"G:OPTIONS", "S:VELMORA/2/RUN"}},
      {"foo x; bar; run; velmora;", {"S:FOO/2/RUN", "S:VELMORA/1/EOF"}},
      {"run; ; ;", {}},
      {"velmora; model t=x", {"S:VELMORA/2/EOF/broken"}},
      {"velmora; run; probit; model x='open", {"S:VELMORA/1/RUN", "S:PROBIT/2/EOF/broken"}},
  };
  for (const auto &c : cases) EXPECT_EQ(shape(parse_program(c.src, "p.prg", kProcs)), c.want) << c.src;
}

TEST(Program, StatementsKeepTokensAndText) {
  Program p = parse_program("/* head */\nvelmora data = work.a  /* c */ ;\n  model t*c(0) = x;\nrun;",
                            "p.prg", kProcs);
  ASSERT_EQ(p.items.size(), 1u);
  const Step &s = std::get<Step>(p.items[0]);
  EXPECT_EQ(s.line, 2);
  EXPECT_EQ(s.file(), "p.prg");
  ASSERT_EQ(s.statements.size(), 2u);
  EXPECT_EQ(s.statements[0].text(), "velmora data = work.a  /* c */ ;");
  EXPECT_EQ(s.statements[0].tokens.size(), 6u);
  EXPECT_EQ(s.statements[1].keyword(), "MODEL");
  EXPECT_EQ(s.statements[1].line, 3);
  EXPECT_EQ(s.statements[1].column, 3);
  EXPECT_EQ(s.statements[1].text(), "model t*c(0) = x;");
}

TEST(Program, UnreadableFile) {
  Program p = read_program("/nonexistent/dir/x.prg", kProcs);
  ASSERT_TRUE(p.error.has_value());
  EXPECT_EQ(p.error->line, 0);
  EXPECT_TRUE(p.items.empty());
  Program d = read_program("/", kProcs);   // a directory
  ASSERT_TRUE(d.error.has_value());
}

// A UTF-8 byte-order mark at the start of a program is skipped, as the CSV reader does.
TEST(Program, ByteOrderMarkIsSkipped) {
  Program p = parse_program("\xEF\xBB\xBFlet x = 1;\nvelmora; run;\n", "bom.prg", {"VELMORA"});
  ASSERT_FALSE(p.error.has_value()) << p.error->message;
  ASSERT_EQ(p.items.size(), 2u);
  const auto &g = std::get<GlobalStatement>(p.items[0]);
  EXPECT_EQ(g.stmt.text(), "let x = 1;");
  EXPECT_EQ(g.stmt.column, 1);
}

// A program's text is kept once: every statement's text is a view of that one copy, and its
// tokens are 8-byte records into it (a 10 MB program of dense tokens stays a small multiple of
// its size).
TEST(Program, StatementsShareTheProgramText) {
  static_assert(sizeof(TokenRec) == 8);
  const char *src = "options linesize=100;\nvelmora data=a;\n  model t = 'it''s' x;\nrun;\n";
  Program p = parse_program(src, "share.prg", kProcs);
  ASSERT_FALSE(p.error.has_value());
  ASSERT_EQ(p.items.size(), 2u);
  const Statement &opt = std::get<GlobalStatement>(p.items[0]).stmt;
  const Step &s = std::get<Step>(p.items[1]);
  ASSERT_EQ(s.statements.size(), 2u);
  const Statement &model = s.statements[1];
  EXPECT_EQ(model.text(), "model t = 'it''s' x;");
  // One buffer: the views lie where the statements stand in the program.
  EXPECT_EQ(model.text().data() - opt.text().data(), std::string_view(src).find("model"));
  EXPECT_EQ(model.tokens.source(), opt.tokens.source());
  EXPECT_EQ(model.tokens[3].text, "it's");   // a value made from its record when asked for
  EXPECT_EQ(model.tokens[3].column, 13);
  EXPECT_EQ(model.file(), "share.prg");
}

// The reader splits off one item at a time: a fault further on is not known until the reading
// reaches it, and each statement holds only its own token records.
TEST(Program, ReaderReadsAnItemAtATime) {
  ProgramReader r("velmora data=a;\nrun;\nlet x = 1;\nprobit; model y = x;\n  model 'open", "lazy.prg", kProcs);
  ProgramItem item;
  ASSERT_TRUE(r.next(item));
  const Step &s = std::get<Step>(item);
  EXPECT_EQ(s.statements[0].text(), "velmora data=a;");
  EXPECT_FALSE(r.error().has_value());   // the bad string is three statements further on
  ASSERT_TRUE(r.next(item));
  EXPECT_EQ(std::get<GlobalStatement>(item).stmt.text(), "let x = 1;");
  EXPECT_FALSE(r.error().has_value());
  ASSERT_TRUE(r.next(item));
  const Step &p = std::get<Step>(item);
  EXPECT_TRUE(p.broken);
  ASSERT_EQ(p.statements.size(), 3u);   // the tokens before the fault make the last one
  EXPECT_EQ(p.statements[1].text(), "model y = x;");
  EXPECT_EQ(p.statements[2].text(), "model");
  EXPECT_FALSE(p.statements[2].terminated);
  ASSERT_TRUE(r.error().has_value());
  EXPECT_EQ(r.error()->line, 5);
  EXPECT_EQ(r.error()->column, 9);
  EXPECT_FALSE(r.next(item));
  EXPECT_FALSE(r.next(item));   // and stays at the end
}

// A want of memory at any allocation while the reader reads leaves it where it was: read again,
// it gives the same items as a reading that never failed (none lost, none twice).
TEST(Program, ReaderReadsTheSameItemsAfterAWantOfMemory) {
  const std::string src = "options linesize=80;\nvelmora data=a; model t=x;\nlet b = 1;\nrun;\n"
                          "probit; model y=x; velmora; class g; model t=g;";
  auto shape_of = [](const ProgramItem &it) {
    if (auto *g = std::get_if<GlobalStatement>(&it)) return "G:" + std::string(g->stmt.text());
    std::string out = "S:";
    for (const auto &st : std::get<Step>(it).statements) out += std::string(st.text()) + "|";
    return out;
  };
  std::vector<std::string> want;
  {
    ProgramReader r(src, "m.prg", kProcs);
    for (ProgramItem item; r.next(item);) want.push_back(shape_of(item));
  }
  ASSERT_EQ(want.size(), 5u);
  for (size_t k = 1;; ++k) {
    ProgramReader r(src, "m.prg", kProcs);
    std::vector<ProgramItem> items;
    items.reserve(16);  // kept from allocating while the failure is armed
    bool failed;
    {
      allocfail::FailingAllocation fail(k);  // the k-th allocation of the whole reading
      ProgramItem item;
      while (true) {
        bool more;
        try {
          more = r.next(item);
        } catch (const std::bad_alloc &) {
          more = r.next(item);
        }
        if (!more) break;
        items.push_back(std::move(item));
      }
      failed = fail.failed();
    }
    std::vector<std::string> got;
    for (const auto &it : items) got.push_back(shape_of(it));
    EXPECT_EQ(got, want) << "allocation " << k;
    if (!failed) break;
  }
}
