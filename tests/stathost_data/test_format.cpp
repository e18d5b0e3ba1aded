// Formatted values: the exact texts that decide CLASS levels.
#include <gtest/gtest.h>

#include "stathost/data/csv.h"
#include "stathost/data/format.h"
#include "stathost/data/missing.h"
#include "tests/support/format_cases.h"

using namespace stathost::data;

// Checks how a format's text is parsed and how the parsed format then turns numbers, missing
// values and character values into text. Most tests walk a table of cases, parse the format named
// in a case and compare the result character by character, so padding and rounding count as much
// as digits. Parsing comes first because the formatting calls take a parsed format. The later
// tests cover level text, where leading blanks go before the cut, and the round-trip text, which
// takes no format.
TEST(Format, Parse) {
  struct Case {
    const char *text;
    const char *name;
  } ok[] = {{"BEST12.", "BEST12."}, {"best.", "BEST12."}, {"BEST5.", "BEST5."}, {"8.2", "8.2"},
            {"8.", "8."},           {"E10.", "E10."},     {"e.", "E12."},       {"$5.", "$5."},
            {"$.", "$."}};
  for (const auto &c : ok) {
    auto f = Format::parse(c.text);
    // Stops the test here on a failed parse, because the next check dereferences the result.
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->name(), c.name);
  }
  // These mark the limits: a width of zero or above 32, decimals that fill the whole width (8.8),
  // and E6., one below the E7. accepted in the number cases.
  for (const char *bad : {"", "BEST", "BEST33.", "BEST0.", "8.8", "33.2", "E6.", "$0.", "X5.", "8.2.", "DATE9."})
    EXPECT_FALSE(Format::parse(bad)) << bad;
}

TEST(Format, Numbers) {
  auto F = [](const char *t) { return *Format::parse(t); };
  struct Case {
    double v;
    const char *fmt;
    const char *text;
  } cases[] = {
      {1, "BEST12.", "           1"},
      {-17, "BEST12.", "         -17"},
      {0, "BEST12.", "           0"},
      {-0.0, "BEST12.", "           0"},
      {3.141592653589793, "BEST12.", "3.1415926536"},
      {-3.141592653589793, "BEST12.", "-3.141592654"},
      {0.1, "BEST12.", "         0.1"},
      {1234567.891, "BEST12.", " 1234567.891"},
      {123456789012.0, "BEST12.", "123456789012"},
      {1234567890123.0, "BEST12.", "1.2345679E12"},
      {1e20, "BEST12.", "        1E20"},
      {1.5e-7, "BEST12.", "      1.5E-7"},
      {0.00012345, "BEST12.", "  0.00012345"},
      {2.5, "BEST3.", "2.5"},
      {2.56, "BEST3.", "2.6"},
      {99.9, "BEST2.", "**"},
      {1.0 / 3, "BEST5.", "0.333"},
      {0.5, "8.2", "    0.50"},
      {-0.004, "8.2", "    0.00"},
      {2.345, "5.1", "  2.3"},
      {12345.6, "5.1", "12346"},
      {7, "3.", "  7"},
      {1234.5678, "E10.", " 1.235E+03"},
      {-1234.5678, "E10.", "-1.235E+03"},
      {0.000123, "E12.", " 1.23000E-04"},
      {5, "E7.", "  5E+00"},
  };
  for (const auto &c : cases) {
    // A value too wide for its format first gives up decimals: 12345.6 under 5.1 becomes 12346.
    // When even the rounded integer does not fit, asterisks fill the width: 99.9 under BEST2.
    // would need the three characters of 100.
    std::string s = format_number(c.v, F(c.fmt));
    EXPECT_EQ(s, c.text) << c.v << " " << c.fmt;
  }
}

TEST(Format, MissingAndCharacter) {
  Format best = *Format::parse("BEST6.");
  EXPECT_EQ(format_number(missing_value(), best), "     .");
  EXPECT_EQ(format_number(missing_value('C'), best), "     C");
  EXPECT_EQ(format_number(missing_value('_'), *Format::parse("8.2")), "       _");
  Format c3 = *Format::parse("$3.");
  EXPECT_EQ(format_char("abcdef", c3), "abc");
  EXPECT_EQ(format_char("a", c3), "a  ");
  // The leading blank stays here; dropping it is left to level_text.
  EXPECT_EQ(format_char(" a", c3), " a ");
}

// A level's and a BY value's formatted text: the format applied to the value without its leading
// blanks, so that a format narrower than the value cuts the same characters with and without
// them; the data set's formatted values, the format items the module binds and the formatted
// fields of a variable list all give it.
TEST(Format, LevelTextDropsLeadingBlanksBeforeTheFormatCuts) {
  struct Case {
    const char *value, *text;
  } cases[] = {{"dead", "dead"}, {" dead", "dead"}, {"   dead  ", "dead  "},
               {"", ""},         {"   ", ""},       {"d e", "d e"}};
  for (const Case &c : cases) EXPECT_EQ(level_text(c.value), c.text) << '"' << c.value << '"';
  // Cutting before dropping the blank would turn " dead" under $3. into " de" and split one level
  // in two.
  DataSet ds = parse_csv("s,t,n\n dead,  c,1\ndead,c,2\n    ,x y,3\n", "t.csv",
                         "name,format\ns,$3.\nt,$1.\n");
  const char *want[][2] = {{"dea", "c"}, {"dea", "c"}, {"   ", "x"}};
  for (size_t obs = 0; obs < 3; ++obs)
    for (size_t var = 0; var < 2; ++var)
      EXPECT_EQ(ds.formatted(obs, var), want[obs][var])
          << "observation " << obs << " variable " << var;
}

TEST(Format, RoundTripText) {
  for (double v : {0.1, 1.0 / 3, -2.5e-300, 1e300, 123456789.0, 5e-324}) {
    std::string s = number_roundtrip(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  EXPECT_EQ(number_roundtrip(missing_value()), ".");
  EXPECT_EQ(number_roundtrip(missing_value('K')), ".K");
  EXPECT_EQ(number_roundtrip(missing_value('_')), "._");
  // Compared as text because -0.0 equals 0 as a double, so the strtod check above could not see a
  // lost or kept sign.
  EXPECT_EQ(number_roundtrip(-0.0), "0");
}

// The shared table of numeric formats, as formatted values (right-aligned in the width).
TEST(Format, SharedTable) {
  for (const format_cases::Case &c : format_cases::kCases) {
    std::string name;
    switch (c.kind) {
      case 'B': name = "BEST" + std::to_string(c.w) + "."; break;
      case 'F': name = std::to_string(c.w) + "." + std::to_string(c.d); break;
      case 'E': name = "E" + std::to_string(c.w) + "."; break;
      default: continue;  // no p-value format among formatted values
    }
    std::string want = c.text;
    // The table's text must not be longer than the width, since the unsigned subtraction would
    // wrap to a huge count. A four-character text at width 8 gets four blanks.
    want.insert(0, size_t(c.w) - want.size(), ' ');
    EXPECT_EQ(format_number(c.v, *Format::parse(name)), want) << c.v << " " << name;
  }
}
