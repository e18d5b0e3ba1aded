// The inputs with which the CSV reader's and the statement parser's fuzzing once found faults
// (a read past the text, columns sized from the line ends, CR-only line ends, numbers beyond
// the double range, a NUL byte and a byte-order mark in program text, lists over their limit,
// literals beyond their range, a last statement without ';'), replayed through the fuzz
// targets' own checks (stathost/parse/fuzz/fuzzchecks.h) so that a fault that comes back shows
// in the ordinary suite (and as a heap overflow under AddressSanitizer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stathost/parse/fuzz/fuzzchecks.h"

namespace {

using namespace std::string_literals;

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(CsvFuzzFinds, ReadOrRefusedAndDescribedAlike) {
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"last record ending with a comma", "a,b\n,"s},
      {"last record a lone comma after a line end", "a,b\n1,2\n,"s},
      {"last field quoted and open", "a,b\n1,\"2"s},
      {"many columns and many line ends", repeat("x,", 999) + "x\n" + std::string(20000, '\n')},
      {"CR-only line ends", "a,b\r1,2\r3,4\r"s},
      {"CR LF line ends", "a,b\r\n1,2\r\n"s},
      {"numbers beyond the double range", "x\n1e400\n"s},
      {"numbers below the double range", "x\n1e-400\n2.4e-324\n"s},
      {"byte-order mark", "\xEF\xBB\xBF" "a,b\n1,2\n"s},
      {"duplicate names", "a,A,a\n1,2,3\n"s},
      {"a value over 32,767 bytes", "a\n" + std::string(40000, 'v') + "\n"},
      {"a metadata file after a NUL byte", "a,b\n1,2\n\0name,type,length\na,char,3\nb,,\n"s},
      {"an empty metadata file", "a\n1\n\0"s},
      {"nothing", ""s},
      {"only a NUL byte", "\0"s},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(stathost::fuzz::csv_input_holds(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()))
        << c.what;
}

TEST(ProgramFuzzFinds, ParsedWithoutFault) {
  const std::string model = "velmora data=in; model t*c(0) = x1";
  const struct {
    const char *what;
    std::string text;
    int steps;
  } cases[] = {
      {"a NUL byte in a statement", "velmora data=in;\n model t*c(0) = x1\0x2;\nrun;\n"s, 0},
      {"a byte-order mark at the start", "\xEF\xBB\xBF" + model + "; run;", 1},
      {"a list over its item limit", model + repeat(" x2", 100005) + "; run;", 1},
      {"a literal beyond the double range", model + " / intercept=1e999; run;", 1},
      {"an integer beyond its slot", model + " / maxiter=999999999999999; run;", 1},
      {"a TO/BY list beyond its limit", "probit data=in; model c = x1 / lackfit; output out=o quantiles=0.001 to 1e9 by 1e-9; run;"s, 1},
      {"a last statement without ';'", model, 1},
      {"deep parentheses", model + repeat("(", 3000) + "; run;", 1},
      {"an open comment", model + "; /* run;", 1},
      {"an open string", model + " / dist='weib; run;", 1},
      {"a hex option value", "options cpucount=0x10; " + model + "; run;", 1},
  };
  for (const auto &c : cases) {
    for (bool hook : {false, true}) {
      const int steps = stathost::fuzz::program_input(c.text, hook);
      if (c.steps > 0) {
        EXPECT_EQ(steps, c.steps) << c.what;
      }
    }
  }
  // The NUL byte is an invalid character, reported where it stands; the byte-order mark is
  // skipped.
  EXPECT_TRUE(stathost::parse_program(cases[0].text, "t.prg", {"VELMORA", "PROBIT"}).error.has_value());
  EXPECT_FALSE(stathost::parse_program(cases[1].text, "t.prg", {"VELMORA", "PROBIT"}).error.has_value());
}

}  // namespace
