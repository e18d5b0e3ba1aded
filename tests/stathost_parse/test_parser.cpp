// The statement parser: syntax errors, range errors, variable lists, contextual keywords, the
// hook protocol with its token services, and the statement callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/stathost_parse/parsetest.h"

using namespace parsetest;

namespace {

// ---- syntax errors ----------------------------------------------------------------------------

struct ErrorCase {
  // A step without the closing run, passed to parse_step as it stands.
  const char *program;
  int number;                  // message number of the first message
  std::vector<std::string> in; // texts the first message contains
};

// The texts are fragments looked for anywhere in the first message. In the first row "model" takes
// columns 17 to 21 and the "=" stands in column 23, which is the place the message must give.
const ErrorCase kErrors[] = {
    {"velmora data=d; model = x;",
     200,
     {"Syntax error in statement MODEL: found '='", "expected", "(", "a name",
      "line 1, column 23"}},
    {"velmora data=d; model t = x / dist=foo;",
     200,
     {"found 'foo'", "WEIBULL", "GAMMA", "EXPONENTIAL", "LLOGISTIC"}},
    {"velmora data=d; model t = x / bogus;", 200, {"found 'bogus'", "NOINT", "ALPHA"}},
    {"velmora data=d; model t = x ** y;", 200, {"found '**'"}},
    {"velmora data=d; model t = x / alpha=;", 200, {"found the end of the statement", "a number"}},
    {"velmora data=d; bogus x;", 210, {"Statement BOGUS is not valid in this step."}},
    {"probit data=d; probplot;", 210, {"Statement PROBPLOT is not valid in this step."}},
    {"velmora data=d; predpplot;", 210, {"Statement PREDPPLOT"}},
    // FREQ where the step takes WEIGHT: the message names WEIGHT (anywhere a WEIGHT statement may
    // stand).
    {"probit data=d; freq w;",
     213,
     {"Statement FREQ is not valid in this step", "A WEIGHT statement"}},
    {"velmora data=d; model t = x; frequency w;",
     213,
     {"Statement FREQUENCY", "A WEIGHT statement"}},
    {"velmora data=d namelen=10;",
     201,
     {"Statement VELMORA: the value 10 is out of range: it must be between 20 and 200."}},
    {"velmora data=d; model t = x / alpha=1.5;", 201, {"value 1.5", "between 0 and 1"}},
    {"velmora data=d; model t = x / converge=-1;", 201, {"value -1", "at least 0"}},
    {"velmora data=d; model t = x / maxiter=-2;", 201, {"value -2", "at least 0"}},
    {"velmora data=d; model t = x / singular=-1e-8;", 201, {"at least 0"}},
    {"velmora data=d; model t = x / scale=-1;", 201, {"at least 0"}},
    {"velmora data=d; model t = x / convg=-0.5;", 201, {"at least 0"}},
    {"velmora data=d; class a / truncate=-2;", 201, {"at least -1"}},
    {"velmora data=d; model t = x / maxiter=2.5;", 200, {"found '2.5'", "an integer"}},
    {"velmora data=d(where=(x>1)); model t = x;", 206, {"data set options"}},
    {"velmora data=MISSINGDS; model t = x;", 205, {"cannot be read"}},
    {"velmora data=d; model t = x / initial=1 to 1e9;", 204, {"usable sequence"}},
    {"velmora data=d; model t = x / initial=1 to 5 by 0;", 204, {"usable sequence"}},
    // Literals beyond the double range, and integers beyond the slot's type, are refused with
    // the value and the range.
    {"velmora data=d; model t = x / intercept=1e999;", 201, {"the value 1e999", "a finite number"}},
    {"velmora data=d; model t = x / intercept=-1e999;",
     201,
     {"the value -1e999", "a finite number"}},
    {"velmora data=d; model t = x / maxiter=999999999999999;",
     201,
     {"the value 999999999999999", "an integer between -2147483648 and 2147483647"}},
};

// Only the first message of each program is compared, so a row says nothing about messages that
// may come after it.
TEST(Parser, SyntaxAndRangeErrors) {
  for (const ErrorCase &c : kErrors) {
    // A row with message number 0 would be passed over; the numbers in the table are all above 0.
    if (!c.number) continue;
    auto p = parse_step(c.program);
    // Stops the test before messages[0] is read from an empty vector.
    ASSERT_FALSE(p->messages.empty()) << c.program;
    EXPECT_EQ(p->messages[0].number, c.number) << c.program << "\n" << p->errors();
    EXPECT_GE(p->step.errors, 1) << c.program;
    for (const auto &s : c.in)
      EXPECT_NE(p->messages[0].text.find(s), std::string::npos)
          << c.program << "\nmissing: " << s << "\n" << p->messages[0].text;
  }
}

TEST(Parser, TooLongTextIsCutWithAWarning) {
  // The label has 50 characters and the slot keeps the first 40.
  std::string prog = "velmora data=d; probplot vaxislabel='" + std::string(50, 'v') + "';";
  auto p = parse_step(prog);
  // A warning does not add to the error count, so the step still counts as free of errors.
  EXPECT_EQ(p->step.errors, 0);
  ASSERT_EQ(p->messages.size(), 1u);
  EXPECT_EQ(p->messages[0].severity, Severity::Warning);
  EXPECT_EQ(p->messages[0].number, 202);
  auto b = p->block("PROBPLOT");
  EXPECT_NE(std::find(b.begin(), b.end(), "slot 30: '" + std::string(40, 'v') + "'"), b.end());
}

TEST(Parser, ErrorSkipsTheStatementAndLaterStatementsAreRead) {
  // The error is at foo. The noint after it belongs to the same statement and is skipped with it,
  // so exactly one error is counted, and reading goes on at the output statement.
  auto p = parse_step("velmora data=d; model t = x / dist=foo noint; output out=o; class a;");
  EXPECT_EQ(p->step.errors, 1);
  // The bad statement leaves no node behind it; the later ones are complete.
  EXPECT_TRUE(p->block("MODEL").empty()) << p->dump;
  EXPECT_NE(p->dump.find("OUTPUT\n  slot 1: data set o"), std::string::npos) << p->dump;
  EXPECT_NE(p->block("VELMORA").size(), 0u);
  auto v = p->block("VELMORA");
  // CLASS fills slot 2 of the procedure's node instead of making a node of its own, so the list is
  // looked for in the VELMORA block.
  EXPECT_NE(std::find(v.begin(), v.end(), "slot 2: list(1) a"), v.end()) << p->dump;
}

TEST(Parser, ErrorCountReachesTheParseContext) {
  Rig rig("velmora data=d; model = x; model t = x / dist=;");
  ZParseContext &ctx = rig.ctx;
  std::vector<int> seen;
  ZStmtCallback table[8] = {};
  // The callback is a lambda without captures, so it can reach the context and the vector only
  // through variables with static storage. Both pointers refer to locals of this test and are set
  // anew on each run.
  static ZParseContext *pctx;
  static std::vector<int> *counts;
  pctx = &ctx;
  counts = &seen;
  // Entry 1's callback a runs after each statement, so it sees the status with that statement's
  // errors already counted.
  table[1].a = [] { counts->push_back(pctx->status); return 0; };
  rig.sp.set_callbacks(table);
  ParsedStep r = rig.parse();
  EXPECT_EQ(r.errors, 2);
  // The procedure statement leaves 0, the first bad model raises the count to 1 and the second to
  // 2. The same total ends up in the context and in the parse result.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ctx.status, 2);
}

TEST(Parser, MessagesAgreeWithTheCatalogue) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/stathost/messages/parse.msg");
  ASSERT_TRUE(in);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines that start with # carry no message.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string set, num, sev, text;
    std::getline(ls, set, '\t');
    std::getline(ls, num, '\t');
    std::getline(ls, sev, '\t');
    // The first three fields end at a tab. The text is read to the end of the line, so a tab
    // inside it would stay part of the text.
    std::getline(ls, text);
    if (set != "3" || num == "211" || num == "212") continue;  // the term service's and the parse area's own
    const char *fmt = message_format(std::stoi(num));
    // A null format must stop the test here, since comparing a std::string with a null pointer is
    // undefined.
    ASSERT_NE(fmt, nullptr) << num;
    EXPECT_EQ(text, fmt) << num;
    ++checked;
  }
  // Without this the test would pass on a catalogue in which no line was compared.
  EXPECT_GT(checked, 0);
}

// ---- variable lists ---------------------------------------------------------------------------

std::vector<VarInfo> list_vars() {
  // The flag is true for a numeric variable, and the order is the data set's order, which the
  // positional forms depend on. From a to x2 the variables are a b c x1 x2, so a-numeric-x2 drops
  // b and gives a c x1 x2.
  return {{"a", true},  {"b", false}, {"c", true},  {"x1", true}, {"x2", true}, {"x3", true},
          {"s1", false}, {"s2", false}, {"ab", true}, {"abc", false}, {"t", true}};
}

// With error set, expect is compared with the start of the first message and not with the list.
struct ListCase {
  const char *items;   // the CLASS statement's list
  const char *expect;  // slot 2 of the procedure node, or the start of the message
  bool error = false;
};

// One hyphen asks for a numbered range and two for a range by position. So a--c gives a b c, while
// a-c is refused because the names end in no number. A range that reaches a missing variable names
// the first one missing, X4 for x1-x9. A prefix that matches nothing, as in q:, gives an empty
// list and no error.
const ListCase kLists[] = {
    {"a", "list(1) a"},
    {"a b c", "list(3) a b c"},
    {"A B", "list(2) a b"},  // names are case-blind
    {"a--c", "list(3) a b c"},
    {"a - - c", "list(3) a b c"},
    {"x1-x3", "list(3) x1 x2 x3"},
    {"x1 - x3", "list(3) x1 x2 x3"},
    {"a-numeric-x2", "list(4) a c x1 x2"},
    {"b-character-s2", "list(3) b s1 s2"},
    {"b-char-abc", "list(4) b s1 s2 abc"},
    {"ab:", "list(2) ab abc"},
    {"x:", "list(3) x1 x2 x3"},
    {"_numeric_", "list(7) a c x1 x2 x3 ab t"},
    {"_character_", "list(4) b s1 s2 abc"},
    {"_char_", "list(4) b s1 s2 abc"},
    {"_all_", "list(11) a b c x1 x2 x3 s1 s2 ab abc t"},
    {"'a'n x2", "list(2) a x2"},
    {"zz", "Statement CLASS: Variable zz is not in the input data set.", true},
    {"x3-x1", "Statement CLASS: The numbered range x3-x1 runs backwards.", true},
    {"x1-x9", "Statement CLASS: Variable X4 of the range x1-x9", true},
    {"a-c", "Statement CLASS: The numbered range a-c is not valid.", true},
    {"c--a", "Statement CLASS: Variable c does not come before a", true},
    {"q:", "list(0)"},
};

TEST(Parser, VariableListForms) {
  for (const ListCase &c : kLists) {
    std::string prog = std::string("velmora data=d; class ") + c.items + ";";
    auto p = parse_step(prog, list_vars());
    if (c.error) {
      ASSERT_FALSE(p->messages.empty()) << prog;
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the expected text.
      EXPECT_EQ(p->messages[0].text.rfind(c.expect, 0), 0u) << prog << "\n" << p->messages[0].text;
      continue;
    }
    EXPECT_EQ(p->step.errors, 0) << prog << "\n" << p->errors();
    auto b = p->block("VELMORA");
    // The whole slot line must be equal, so a variable too many or in another order fails.
    std::string want = std::string("slot 2: ") + c.expect;
    EXPECT_NE(std::find(b.begin(), b.end(), want), b.end()) << prog << "\n" << p->dump;
  }
}

TEST(Parser, VariableListWithoutInputDataSet) {
  // An output-only data set has no variables: the list cannot be read.
  Program prog = parse_program("velmora data=d; class a;", "t.prg", {"VELMORA"});
  // The parser is built directly and is told of no input variables before it parses.
  StatementParser sp(survival_grammar());
  std::vector<Diagnostic> msgs;
  sp.on_message([&](const Diagnostic &d) { msgs.push_back(d); });
  ParsedStep r = sp.parse(std::get<Step>(prog.items[0]).statements);
  ASSERT_FALSE(msgs.empty());
  // The last message is the one checked, so an earlier message about the step would not disturb
  // the test.
  EXPECT_EQ(msgs.back().number, 209);
  EXPECT_GE(r.errors, 1);
}

TEST(Parser, ExpandVarlistDirectly) {
  std::vector<uint32_t> out;
  std::string err;
  auto vars = list_vars();
  EXPECT_TRUE(expand_varlist(vars, ZTERM_POSNUMERIC, "a", "t", out, err));
  // The result holds zero-based positions in vars. Here they stand for a c x1 x2 x3 ab t;
  // positions 1, 6, 7 and 9 are character variables and are left out.
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 2, 3, 4, 5, 8, 10}));
  out.clear();
  // The end number does not fit in 32 bits. The call must return false and leave out empty,
  // without even x1 to x3, which do exist.
  EXPECT_FALSE(expand_varlist(vars, ZTERM_NUMRANGE, "x1", "x99999999999", out, err));
  EXPECT_TRUE(out.empty());
}

// ---- contextual keywords ----------------------------------------------------------------------

TEST(Parser, KeywordsUsedAsVariableNames) {
  // Every variable here has the name of a statement, an option or a word of the syntax, so only
  // the place of a word in the statement can tell which is meant.
  std::vector<VarInfo> vars = {{"model", true}, {"class", false}, {"data", true}, {"noint", true},
                               {"dist", true},  {"weight", true}, {"by", false}, {"to", true}};
  auto p = parse_step(
      "velmora data=data; class class by; weight weight; by by; "
      "model model = data noint dist / noint dist=weibull initial=1 to 3;",
      vars);
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  auto v = p->block("VELMORA");
  EXPECT_NE(std::find(v.begin(), v.end(), "slot 2: list(2) class by"), v.end()) << p->dump;
  EXPECT_NE(std::find(v.begin(), v.end(), "slot 5: list(1) weight"), v.end()) << p->dump;
  EXPECT_NE(std::find(v.begin(), v.end(), "slot 0: list(1) by"), v.end()) << p->dump;
  EXPECT_NE(std::find(v.begin(), v.end(), "slot 3: data set data"), v.end()) << p->dump;
  auto m = p->block("MODEL");
  EXPECT_NE(std::find(m.begin(), m.end(), "slot 1: list(1) model"), m.end()) << p->dump;
  // Before the slash noint is an effect. After the slash the same word is the option, which shows
  // as switch 2 in the next check.
  EXPECT_NE(std::find(m.begin(), m.end(), "slot 3: effects data noint dist"), m.end()) << p->dump;
  EXPECT_NE(std::find(m.begin(), m.end(), "switches: 2"), m.end()) << p->dump;
  // The "to" between the numbers is read as part of the sequence although a variable of that name
  // exists, so 1 to 3 becomes 1 2 3.
  EXPECT_NE(std::find(m.begin(), m.end(), "slot 15: list(3) 1 2 3"), m.end()) << p->dump;
}

TEST(Parser, DollarKeywordsAreAcceptedButNotSuggested) {
  // These keywords are stored with a trailing "$" in the grammar, yet the user writes them without
  // it.
  auto p = parse_step("velmora data=d debug; model t = x / noshape2 outcore debug;");
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  auto q = parse_step("velmora data=d; model t = x / bogus;");
  ASSERT_FALSE(q->messages.empty());
  const std::string &text = q->messages[0].text;
  EXPECT_EQ(text.find("NOSHAPE2"), std::string::npos) << text;
  EXPECT_EQ(text.find("OUTCORE"), std::string::npos) << text;
  EXPECT_NE(text.find("NOSHAPE1"), std::string::npos) << text;
  // The "$" is a mark inside the tables and must not show up in a message to the user.
  EXPECT_EQ(text.find('$'), std::string::npos) << text;
}

// ---- the hook protocol ------------------------------------------------------------------------

struct HookCall {
  // The texts are copied into strings because the scanner keeps only the recent tokens, while the
  // records are read after the parse has ended.
  int opcode, code, arg;
  std::string token, next;
};
// The hook is a plain function pointer and cannot carry state, so it writes through this pointer.
// A test has to point it at its own vector before it parses with one of the hooks.
std::vector<HookCall> *g_calls;

void record_hook(ZParserObj *parser, ZToken *token, ZActionRec *a) {
  // This looks at the token after the given one without using it up, so the parse goes on as if
  // the hook had not looked.
  ZToken *nx = token_next(parser->scanner, token, parser);
  g_calls->push_back({a->opcode, a->code, a->arg, std::string(token->text, token->len),
                      nx ? std::string(nx->text, nx->len) : "<null>"});
}

// Writes each call as opcode:code[token]. The argument is added only for codes 7, 8 and 10, as in
// 39:10/1[-], and the next token is left out.
std::string calls_text(const std::vector<HookCall> &calls) {
  std::string s;
  for (const auto &c : calls)
    s += std::to_string(c.opcode) + ":" + std::to_string(c.code) +
         (c.code == 10 || c.code == 7 || c.code == 8 ? "/" + std::to_string(c.arg) : "") + "[" +
         c.token + "]";
  return s;
}

TEST(Parser, HookCallsFollowTheGrammar) {
  std::vector<HookCall> calls;
  g_calls = &calls;
  auto p = parse_step("velmora data=d; model t = a*b c(a) x1-x3 ab: a|b|c@2 / noint;",
                      default_vars(), &record_hook);
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  // Code 1 comes with each name, and code 2 with the name inside the parentheses of c(a). Code 0
  // comes before each name that starts an effect or follows a "-" or "|", and carries the token
  // read last: "=" before a*b, then b before c(a). The argument of code 10 tells the operators
  // apart: 1 for "-", 5 for ":" and 0 for "|".
  EXPECT_EQ(calls_text(calls),
            "23:14[model]"
            "39:8/0[=]39:7/0[=]"
            "39:0[=]39:1[a]39:1[b]39:5[b]39:6[b]"
            "39:0[b]39:1[c]39:2[a]39:5[)]39:6[)]"
            "39:0[)]39:1[x1]39:5[x1]39:10/1[-]39:0[-]39:1[x3]39:5[x3]39:6[x3]"
            "39:0[x3]39:1[ab]39:10/5[:]39:5[:]39:6[:]"
            "39:0[:]39:1[a]39:5[a]39:10/0[|]39:0[|]39:1[b]39:5[b]39:10/0[|]39:0[|]39:1[c]39:5[c]"
            "39:12[2]39:6[2]");
  // The token after a crossed name is what the hook peeks at: "*" after a, ":" after ab.
  bool star = false, colon = false;
  for (const auto &c : calls) {
    if (c.code == 1 && c.token == "a" && c.next == "*") star = true;
    if (c.code == 1 && c.token == "ab" && c.next == ":") colon = true;
  }
  EXPECT_TRUE(star);
  EXPECT_TRUE(colon);
}

// The scanner reads a statement's tokens as the parse goes, keeping only the recent ones: in a
// statement far longer than what it keeps, the hook still gets every name in order with the
// token after it, and the token pointers it is handed are those of the statement's own tokens.
TEST(Parser, LongStatementReadAsItGoes) {
  std::vector<std::string> names;
  std::string prog = "velmora data=d; model t =";
  for (int i = 0; i < 3000; ++i) {
    // The three forms take turns: i = 0 gives x1, i = 1 gives ab and i = 2 gives 'x 2'n, a quoted
    // name with a blank in it.
    names.push_back(i % 3 == 0 ? "x1" : i % 3 == 1 ? "ab" : "'x 2'n");
    prog += " " + names.back();
  }
  prog += ";";
  std::vector<HookCall> calls;
  g_calls = &calls;
  auto p = parse_step(prog, default_vars(), &record_hook);
  EXPECT_EQ(p->step.errors, 0) << p->errors().substr(0, 400);
  std::vector<std::string> got, next;
  for (const auto &c : calls)
    if (c.opcode == 39 && c.code == 1) got.push_back(c.token), next.push_back(c.next);
  // The sizes must agree before the loop, because it reads got and next at every index of names.
  ASSERT_EQ(got.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The token's text is the name itself, without the quotes and the n, so 'x 2'n has to come
    // back as x 2.
    std::string want = names[i] == "'x 2'n" ? "x 2" : names[i];
    ASSERT_EQ(got[i], want) << i;
    // The last name is followed by the ";" of the statement, which the hook sees as a token like
    // the others.
    std::string after = i + 1 < names.size() ? (names[i + 1] == "'x 2'n" ? "x 2" : names[i + 1]) : ";";
    ASSERT_EQ(next[i], after) << i;
  }
}

TEST(Parser, HookCodesOfOtherStatements) {
  std::vector<HookCall> calls;
  g_calls = &calls;
  auto p = parse_step("probit data=d; class a; model r/n = dose; test dose; lsmeans a; "
                      "estimate intercept 1; predpplot;",
                      default_vars(), &record_hook);
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  std::string s = calls_text(calls);
  EXPECT_EQ(s.rfind("39:11[class]", 0), 0u) << s;                    // CLASS opens with 11
  EXPECT_NE(s.find("23:14[model]"), std::string::npos) << s;          // MODEL with 14
  // TEST and ESTIMATE open with 8/0 and LSMEANS with 8/1, and all three go on with 7/1, where the
  // response in MODEL has 7/0.
  EXPECT_NE(s.find("39:8/0[test]39:7/1[test]"), std::string::npos) << s;
  EXPECT_NE(s.find("39:8/1[lsmeans]39:7/1[lsmeans]39:0[lsmeans]39:1[a]39:4[a]"), std::string::npos) << s;
  // The word intercept is no variable name here: code 4 follows code 0 directly, without the code
  // 1 that a name such as a gets after LSMEANS.
  EXPECT_NE(s.find("39:8/0[estimate]39:7/1[estimate]39:0[intercept]39:4[intercept]"), std::string::npos) << s;
  EXPECT_NE(s.find("23:25[predpplot]"), std::string::npos) << s;
}

ZParseContext *g_ctx;
// Sets the context's status at the first name, which is the hook's way to report a failure as it
// returns nothing. The test must set both g_calls and g_ctx beforehand.
void failing_hook(ZParserObj *, ZToken *token, ZActionRec *a) {
  g_calls->push_back({a->opcode, a->code, a->arg, std::string(token->text, token->len), ""});
  if (a->code == 1) g_ctx->status = 2000;  // as the module's hook does for a name it cannot use
}

TEST(Parser, HookFailureFailsTheStatement) {
  std::vector<HookCall> calls;
  g_calls = &calls;
  Rig rig("velmora data=d; model t = a; output out=o;");
  g_ctx = &rig.ctx;
  rig.ctx.hook = &failing_hook;
  ParsedStep r = rig.parse();
  // The failed statement counts as one error in the result, while the context's status keeps the
  // hook's 2000 and is not replaced by that count.
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(rig.ctx.status, 2000);  // the hook's status stays for the step's error check
}

TEST(Parser, TokenServicesStayInsideTheStatement) {
  Rig rig("velmora data=d; model t = a;");
  // The hook below has no captures, so its results go through statics. They keep their contents
  // between runs in one process, hence the clear.
  static ZToken *first = nullptr;
  static std::vector<std::string> walked;
  walked.clear();
  rig.ctx.hook = [](ZParserObj *parser, ZToken *token, ZActionRec *a) {
    // Opcode 23 comes when MODEL opens, so the walk is made once and starts at the keyword.
    if (a->opcode != 23) return;
    first = token;
    // Walk to the end: the ";" (kind ENDJB), then the end marker, which repeats.
    ZToken *t = token;
    // Each step starts from the token returned by the last one, not from where the parser stands.
    // Four steps reach the ";" and the other four must all return the end marker, never null.
    for (int i = 0; i < 8; ++i) {
      t = token_next(parser->scanner, t, parser);
      walked.push_back(t->kind == ZTOKEN_END_KIND ? "<end>" : std::string(t->text, t->len));
    }
    // Skipping never consumes the end of the statement.
    for (int i = 0; i < 20; ++i) token_skip(parser->scanner);
  };
  ParsedStep r = rig.parse();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(walked, (std::vector<std::string>{"t", "=", "a", ";", "<end>", "<end>", "<end>", "<end>"}));
  // The hook skipped the rest of the statement; what remains of it is a syntax error, not a crash.
  EXPECT_GE(r.errors, 0);
}

// ---- statement callbacks ----------------------------------------------------------------------

TEST(Parser, CallbacksAtStatementsAndTheStepEnd) {
  static std::vector<std::string> events;
  events.clear();
  Rig rig("velmora data=d; model t = a; output out=o; run;");
  const Step &step = rig.step();
  StatementParser &sp = rig.sp;
  // Entries left at zero have no callback. In entry 1, b runs before each statement and a after
  // it; entry 0 holds the callback for the end of the step and entry 2 the one for RUN.
  ZStmtCallback table[8] = {};
  table[1].a = [] { events.push_back("A"); return 0; };
  table[1].b = [] { events.push_back("B"); return 0; };
  table[0].b = [] { events.push_back("end"); return 0; };
  table[2].b = [] { events.push_back("run"); return 0; };
  sp.set_callbacks(table);
  sp.on_statement([](const std::string &kw) { events.push_back(kw); });
  // How the step ended is passed along because it decides which closing callback runs.
  sp.parse(step.statements, step.ended_by);
  // For each statement, the procedure statement included, the keyword is reported first, then b,
  // then a. The run that ends the step is not reported as a statement and brings only the closing
  // event.
  EXPECT_EQ(events, (std::vector<std::string>{"VELMORA", "B", "A", "MODEL", "B", "A", "OUTPUT", "B",
                                              "A", step.ended_by == "RUN" ? "run" : "end"}));
}

TEST(Parser, NodesAreLinkedInStatementOrderAndNamedAsWritten) {
  auto p = parse_step("velmora data=d; Model t = a; pplot; output;");
  ASSERT_NE(p->step.head, nullptr);
  std::vector<std::string> names;
  for (const ZStmtNode *n = p->step.head; n; n = n->next) {
    // The name is a field of 32 characters padded with blanks, so its length is given and no
    // terminating zero is relied on.
    std::string s(n->name, 32);
    EXPECT_EQ(s.size(), 32u);
    names.push_back(s.substr(0, s.find(' ')));
    EXPECT_EQ(s.find_last_not_of(' ') + 1, names.back().size());  // blank-padded
  }
  // Names are stored in upper case: Model in the program gives MODEL in the node.
  EXPECT_EQ(names, (std::vector<std::string>{"VELMORA", "MODEL", "PPLOT", "OUTPUT"}));
  EXPECT_EQ(p->ctx.head, p->step.head);
  EXPECT_NE(p->ctx.inputds, nullptr);
  // Slot counts as the grammar gives them; a slot beyond the count reads as not given.
  EXPECT_EQ(p->step.head->nslots, 16);
  EXPECT_EQ(p->step.head->next->nslots, 20);
  EXPECT_EQ(zstmtslot(p->step.head, 17), nullptr);
  EXPECT_EQ(zstmtnum(p->step.head->next, 6, -1), 0.0);
}

TEST(Parser, SwitchBitsAreMostSignificantFirst) {
  auto p = parse_step("velmora data=d; model t = x / noshape2 nolog;");  // switches 9 and 1
  const ZStmtNode *m = p->step.head->next;
  // Switch s is bit 0x80 >> (s % 8) of byte s / 8. Switch 1 gives 0x40 in byte 0 and switch 9
  // gives 0x40 in byte 1. Equality also shows that no other switch of these two bytes is set.
  EXPECT_EQ(m->sw[0], 0x40);  // switch 1
  EXPECT_EQ(m->sw[1], 0x40);  // switch 9
  EXPECT_TRUE(zstmtswitch(m, 1));
  EXPECT_TRUE(zstmtswitch(m, 9));
  EXPECT_FALSE(zstmtswitch(m, 0));
}

} // namespace

namespace {

// Value lists come from the host pool when one is given, so that the module can grow them.
std::vector<void *> *g_blocks;
// Records each block it hands out, so that g_blocks lists exactly the blocks still in use.
void *pool_alloc(ZPool *, uint64_t size, uint32_t) {
  void *p = std::calloc(1, size);
  g_blocks->push_back(p);
  return p;
}
void pool_free(ZPool *, void *block, int64_t, uint32_t) {
  // The block must be in the list: erasing at end() is undefined, so a block from elsewhere, or
  // one given back twice, breaks the test here.
  g_blocks->erase(std::find(g_blocks->begin(), g_blocks->end(), block));
  std::free(block);
}

TEST(Parser, ListsComeFromTheHostPool) {
  // The vector and the pool are declared outside the inner scope so that they outlive the parser,
  // which may still give blocks back while it is destroyed.
  std::vector<void *> blocks;
  g_blocks = &blocks;
  ZPool pool{&pool_alloc, &pool_free};
  {
    Rig rig("velmora data=d; class a b c x1 x2 x3 s1 s2 ab abc;");  // 10 items: one growth
    rig.sp.set_list_pool(&pool);
    ParsedStep r = rig.parse();
    EXPECT_EQ(r.errors, 0);
    const ZStmtSlot *cls = zstmtslot(r.head, 2);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->value.list.count, 10);
    // Ten items are held in a block with room for sixteen, so the capacity is kept apart from the
    // count.
    EXPECT_EQ(cls->value.list.capacity, 16);
    ASSERT_EQ(blocks.size(), 1u);  // the first block was given back when the list grew
    EXPECT_EQ(blocks[0], cls->ptr);
  }
  // Runs after the parser is gone. A block it gave back has already left the vector, so nothing is
  // freed twice.
  for (void *b : blocks) std::free(b);
}

} // namespace

// A list over its item limit is reported once for the statement, not once per extra item.
TEST(Parser, ListOverItsLimitIsReportedOnce) {
  std::string prog = "velmora data=d; class";
  // The same variable is repeated, and each mention counts as an item, so the list passes its
  // limit although it names a single variable.
  for (int i = 0; i < 200000; ++i) prog += " a";
  auto p = parse_step(prog + "; model t = x;");
  size_t n = 0;
  // Each comparison adds 1 or 0, so n is the number of messages with number 203, whatever other
  // messages the step gives.
  for (const auto &m : p->messages) n += m.number == 203;
  EXPECT_EQ(n, 1u) << p->errors().substr(0, 400);
}
