// Whole runs of stathost on input that nothing bounds: a bar specification whose crossings pass
// the bound on effects is refused naming its statement, without running out of memory, and one
// at the bound is taken; a column name or a statement value of a megabyte is quoted in its
// message cut, with the bytes left out counted; the _testthread switches take 0 or 1 only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hostrun.h"
#include "tests/support/sanitizers.h"

namespace {

// "x1|x2|...|xN" (or a|b|... with LETTERS).
std::string bars(int n, bool letters = false) {
  std::string s;
  for (int i = 1; i <= n; ++i)
    s += (i > 1 ? "|" : "") +
         (letters ? std::string(1, char('a' + i - 1)) : "x" + std::to_string(i));
  return s;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A bar specification makes every crossing of its terms: thirty terms would ask for 2^30 - 1
// effects. Past 131071 (seventeen terms) the MODEL statement is refused with a message naming
// it; the run stays within an address-space limit of 1 GB, where the unbounded expansion ran out
// of memory (the limit is left out under AddressSanitizer, the cases still run). Sixteen terms
// are taken: the step goes on to the next statement (seventeen, at the bound, are expanded in
// ModelHook.LongBarSpecificationExpandsFully); with an order limit only the effects kept count,
// not the crossings considered, and thirty terms fit.
TEST(InputBounds, BarExpansionIsBounded) {
  hostrun::Scratch s("bar-bound");
  {
    std::ofstream d(s.dir() / "d.csv");
    d << "y";
    for (int j = 1; j <= 30; ++j) d << ",x" << j;
    for (char c = 'a'; c <= 'p'; ++c) d << ',' << c;
    d << '\n';
    for (int i = 0; i < 60; ++i) {
      d << 1 + (i * 37 % 17) / 4.0;
      for (int j = 1; j <= 46; ++j) d << ',' << (i * (j + 3) % 11) / 10.0;
      d << '\n';
    }
  }
  const std::string refused =
      "ERROR: The bar effects of the MODEL statement expand to more than 131071 effects";
  struct Case {
    std::string program;
    bool refuse;       // the bar message is given
    std::string text;  // also in the log
  } cases[] = {
      {"velmora data=d; model y = " + bars(30) + "; run;", true, "ended with return code"},
      {"velmora data=d; model y = x1 " + bars(18) + " x30; run;", true, "ended with return code"},
      // The step goes on to the next statement, whose syntax error ends it.
      {"velmora data=d namelen=32; model y = " + bars(16, true) + "; inset nosuchitem; run;", false,
       "Syntax error in statement INSET"},
      {"velmora data=d; model y = " + bars(30) + "@1; run;", false, "ended normally"},
  };
  const std::string wrapper = sanitizers::address_space_limits ? "prlimit --as=1000000000" : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program.substr(0, 120));
    const hostrun::Result r = s.run_wrapped(wrapper, c.program, "--option threads=0");
    EXPECT_EQ(has(r.log, refused), c.refuse) << r.log.substr(0, 4000);
    EXPECT_TRUE(has(r.log, c.text)) << r.log.substr(0, 4000);
    EXPECT_FALSE(has(r.log, "Out of memory")) << r.log.substr(0, 4000);
    EXPECT_FALSE(has(r.log, "LONGNAME")) << r.log.substr(0, 4000);
  }
}

// A bar model of many terms: its effects whose names cannot be kept within NAMELEN= (20: those of
// eleven or more of fifteen two- or three-letter names, 1941 of them) get one warning with their
// count, not one each; the fit of its 32768 columns asks for more work space than the module
// takes, and the message gives the size asked for (4 q + 8 (5 q + q (q + 1) / 2) bytes for the
// q = 32770 parameters and the objective), not a size cut at 2^31 - 1. The whole run of a bar
// model at the bound (seventeen terms) does the same: one warning for 21778 effects, 69 GB.
TEST(InputBounds, LongNamesOfABarModelWarnOnceAndItsFitGivesItsSize) {
  hostrun::Scratch s("bar-longnames");
  {
    std::ofstream d(s.dir() / "d.csv");
    d << "y";
    for (int j = 1; j <= 15; ++j) d << ",x" << j;
    d << '\n';
    for (int i = 0; i < 40; ++i) {
      d << 1 + (i * 37 % 17) / 4.0;
      for (int j = 1; j <= 15; ++j) d << ',' << (i * (j + 3) % 11) / 10.0;
      d << '\n';
    }
  }
  const hostrun::Result r = s.run("velmora data=d; model y = " + bars(15) + "; run;");
  size_t lines = 0;
  for (size_t at = r.log.find("too long to be shortened"); at != std::string::npos;
       at = r.log.find("too long to be shortened", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << r.log.substr(0, 4000);
  EXPECT_TRUE(has(r.log, "WARNING: The names of 1941 effects are too long to be shortened to the "
                         "NAMELEN= limit; each of them is named LONGNAME EFFECT."))
      << r.log.substr(0, 4000);
  const long long q = 32770, bytes = 4 * q + 8 * (5 * q + q * (q + 1) / 2);
  EXPECT_TRUE(has(r.log, "ERROR: Out of memory: a request for " + std::to_string(bytes) +
                             " bytes cannot be met."))
      << r.log.substr(0, 4000);
  EXPECT_TRUE(has(r.log, "ended with return code 1016")) << r.log.substr(0, 4000);
}

// A name or value of a megabyte is quoted by its first 256 and last 160 bytes around the count
// of the bytes between: a CSV column name in the error that refuses it (the reason that follows
// the name kept), a statement value in the warning that says it is cut to 16 characters.
TEST(InputBounds, LongNamesAndValuesAreQuotedCut) {
  hostrun::Scratch s("long-quotes");
  const size_t mb = 1 << 20;
  std::ofstream(s.dir() / "wide.csv") << "t,c," << std::string(mb, 'N') << "\n1,1,2\n";
  {
    std::ofstream d(s.dir() / "d.csv");
    d << "t,c,x\n";
    for (int i = 1; i <= 30; ++i) d << 1 + i % 7 << ',' << (i % 4 > 0) << ',' << i % 5 << '\n';
  }
  struct Case {
    std::string program;
    char fill;          // the long name's or value's bytes
    std::string after;  // what follows it in the message
  } cases[] = {
      {"velmora data=wide; model t*c(0) = x; run;", 'N',
       "' is not a valid variable name: a name has up to 32 letters"},
      {"velmora data=d; model t*c(0) = x; probplot / vref=0.5 vreflabels='" + std::string(mb, 'V') +
           "'; run;",
       'V', "' is longer than 16 bytes and has been cut."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program.substr(0, 60));
    const hostrun::Result r = s.run(c.program, "--option statgraphics=0");
    const std::string &log = r.log;
    ASSERT_LT(log.size(), 20000u) << log.substr(0, 2000);
    const size_t at = log.find("...("), close = log.find(" bytes not shown)...", at);
    ASSERT_NE(close, std::string::npos) << log;
    // The head ends in the value, the tail is the value's last bytes and what follows it.
    EXPECT_EQ(log.substr(at - 40, 40), std::string(40, c.fill)) << log;
    const size_t tail = close + std::string(" bytes not shown)...").size();
    const size_t run = log.find_first_not_of(c.fill, tail) - tail;
    EXPECT_EQ(log.compare(tail + run, c.after.size(), c.after), 0) << log;
    EXPECT_GT(run, 40u) << log;
    // The bytes not shown are the value's, less those quoted.
    const long shown = std::stol(log.substr(at + 4, close - at - 4));
    const size_t head = at - log.rfind('\'', at) - 1;
    EXPECT_EQ(size_t(shown) + head + run, mb) << log;
    EXPECT_LT(r.json.size(), 100000u);
  }
}

// The _testthread switches take 0 or 1; another value is refused at the LET statement with a
// message naming the variable and the value (the procedures would take any other number as 1
// and a text as no setting).
TEST(InputBounds, TestthreadSwitchTakesZeroOrOne) {
  hostrun::Scratch s("testthread");
  struct Case {
    const char *let;
    bool refuse;
  } cases[] = {
      {"let _testthread = 2;", true},   {"let _testthread = -1;", true},
      {"let _testthread = abc;", true}, {"let _TestThreadZlev = 0.5;", true},
      {"let _testthread = ;", true},    {"let _testthread = 0;", false},
      {"let _testthread = 1;", false},  {"let _testthreadzlev = 1.0;", false},
      {"let other = abc;", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.let);
    const hostrun::Result r = s.run(c.let);
    const std::string name = std::string(c.let).substr(4, std::string(c.let).find(' ', 4) - 4);
    EXPECT_EQ(
        has(r.log, "ERROR: The macro variable " + name + " is a switch of 0 or 1: the value '"),
        c.refuse)
        << r.log;
    EXPECT_EQ(r.log.find("ERROR"),
              c.refuse ? r.log.find("ERROR: The macro variable") : std::string::npos)
        << r.log;
  }
}

}  // namespace
