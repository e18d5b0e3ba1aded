// The program lexer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "stathost/core/lexer.h"

using namespace stathost;

namespace {

// Lexes SRC, expects no error and returns the tokens without the closing End, so that the sizes
// and indices the tests check count only what the source holds. Popping relies on the lexer ending
// its list with End even for empty input.
std::vector<Token> toks(const char *src) {
  LexResult r = lex(src, "t.prg");
  EXPECT_FALSE(r.error.has_value()) << r.error->message;
  std::vector<Token> out(r.tokens.begin(), r.tokens.end());
  out.pop_back();   // End
  return out;
}

// The bit pattern of a double. Missing values are NaNs, which compare unequal even to themselves,
// so the tests compare their bits instead.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

} // namespace

TEST(Lexer, TokenKindsAndValues) {
  struct Case { const char *src; TokKind kind; const char *text; };
  const Case cases[] = {
      {"Model", TokKind::Name, "Model"},
      {"_x1", TokKind::Name, "_x1"},
      {"'a b'n", TokKind::NameLiteral, "a b"},
      {"\"it\"\"s\"N", TokKind::NameLiteral, "it\"s"},
      {"'it''s'", TokKind::String, "it's"},
      {"\"say \"\"hi\"\"\"", TokKind::String, "say \"hi\""},
      {"'x'y", TokKind::String, "x"},      // a letter other than n after the quote
      {"12", TokKind::Number, "12"},
      {"1.5e-8", TokKind::Number, "1.5e-8"},
      {".25", TokKind::Number, ".25"},
      {"2.E3", TokKind::Number, "2.E3"},
      {".", TokKind::Missing, "."},
      {".A", TokKind::Missing, ".A"},
      {"._", TokKind::Missing, "._"},
      {"<=", TokKind::Punct, "<="},
      {"<>", TokKind::Punct, "<>"},
      {"--", TokKind::Punct, "--"},
      {"^=", TokKind::Punct, "^="},
  };
  // Only the first token is compared, because a source such as 'x'y gives more than one.
  for (const auto &c : cases) {
    auto t = toks(c.src);
    ASSERT_FALSE(t.empty()) << c.src;
    EXPECT_EQ(t[0].kind, c.kind) << c.src;
    EXPECT_EQ(t[0].text, c.text) << c.src;
  }
  EXPECT_DOUBLE_EQ(toks("1.5e-8")[0].number, 1.5e-8);
  EXPECT_DOUBLE_EQ(toks("2.E3")[0].number, 2000.0);
  EXPECT_EQ(bits(toks(".")[0].number), 0xFFFFD10000000000ull);
  EXPECT_EQ(toks(".b")[0].missing, 'B');
  // The letter is held complemented in bits 40 to 47: 'B' is 0x42, so the byte is 0xBD. The cast
  // is needed because ~ works on an int and would give a negative number.
  EXPECT_EQ(bits(toks(".B")[0].number) >> 40 & 0xFF, uint8_t(~'B'));
  EXPECT_EQ(toks("model")[0].upper(), "MODEL");
  // The y is not swallowed as a suffix; it follows the string as a token of its own.
  EXPECT_EQ(toks("'x'y").size(), 2u);
}

TEST(Lexer, DotsBetweenNamesAndPositions) {
  auto t = toks("data=work.sub x .A ab.c");
  ASSERT_EQ(t.size(), 10u);
  EXPECT_TRUE(t[3].is_punct("."));
  EXPECT_FALSE(t[3].space_before);
  EXPECT_EQ(t[4].text, "sub");
  EXPECT_EQ(t[6].kind, TokKind::Missing);   // a blank before: a missing-value literal
  EXPECT_TRUE(t[7].kind == TokKind::Name && t[8].kind == TokKind::Punct);
  const std::string src = "a\n  'x'\n";
  auto u = toks(src.c_str());
  EXPECT_EQ(u[1].line, 2);
  EXPECT_EQ(u[1].column, 3);
  // Offset and length cover the token as written, quotes included (offset 4, length 3 here),
  // whereas its text leaves the quotes out.
  EXPECT_EQ(src.substr(u[1].offset, u[1].length), "'x'");
  EXPECT_EQ(u[1].file, "t.prg");
}

TEST(Lexer, CommentsAreDropped) {
  // A * that begins a statement opens a comment up to and including the next semicolon, and the
  // apostrophe in it opens no string. What remains is x ; y ; and so four tokens.
  auto t = toks("/* a; b */ x; * note it's here; y /* z */ ;* last;");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "x");
  EXPECT_EQ(t[2].text, "y");
  EXPECT_TRUE(t[3].is_punct(";"));
  // '*' inside a statement is an operator
  auto m = toks("x = a * b ** 2;");
  EXPECT_TRUE(m[3].is_punct("*"));
  EXPECT_TRUE(m[5].is_punct("**"));
}

TEST(Lexer, UnterminatedCommentsAndStringsNameTheirLine) {
  using namespace std::string_view_literals;
  // The source is a string_view because a plain C string would end at the NUL byte of one case.
  // Line and column are where the faulty construct starts, not where the input runs out.
  struct Case { std::string_view src; int line; int column; const char *what; size_t kept; };
  const Case cases[] = {
      {"a;\n b /* open\n\n", 2, 4, "comment", 4},
      {"a;\nx = 'abc;\nrun;\n", 2, 5, "quoted string", 5},
      {"a;\n\n* no end", 3, 1, "comment statement", 3},
      {"a; b = \"x''", 1, 8, "quoted string", 5},
      // A NUL byte, or another byte that is not a character of the language, is refused where
      // it stands (strchr would take NUL as punctuation).
      {"let x = a\0b;"sv, 1, 10, "The character 0x00 is not valid in a program.", 5},
      {"a;\n b \x01;", 2, 4, "The character 0x01 is not valid", 4},
      {"a;\n b `;", 2, 4, "The character '`' is not valid", 4},
  };
  for (const auto &c : cases) {
    LexResult r = lex(c.src, "bad.prg");
    // Stops the test here, since the lines below dereference the error.
    ASSERT_TRUE(r.error.has_value()) << c.src;
    EXPECT_EQ(r.error->file, "bad.prg");
    EXPECT_EQ(r.error->line, c.line) << c.src;
    EXPECT_EQ(r.error->column, c.column) << c.src;
    EXPECT_NE(r.error->message.find(c.what), std::string::npos) << r.error->message;
    EXPECT_EQ(r.tokens.size(), c.kept) << c.src;   // tokens before the fault, and End
    EXPECT_EQ(r.tokens.back().kind, TokKind::End);
  }
  LexResult bad = lex("a = `b`;", "c.prg");
  ASSERT_TRUE(bad.error.has_value());
  // Of the two bad characters the first is the one reported.
  EXPECT_EQ(bad.error->column, 5);
}
