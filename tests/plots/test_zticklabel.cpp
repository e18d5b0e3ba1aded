// Tick label formatting through the host's number formatter: zero and -0.0, the shortening
// rules, the digit count and the format code an exponent form leaves for the next label.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/zsvc_data.h"
#include "plots/zticklabel.h"
#include "stathost/data/numfmt.h"
#include "tests/support/testhost.h"

namespace {

void number_format(double v, int width, int code, char *out) {
  std::string s = stathost::data::number_format(v, width, code);
  std::memcpy(out, s.data(), s.size());
}

// The test host answering the number formatter.
class TickLabel : public ::testing::Test {
protected:
  TickLabel() { host.set(vxNumberFormat_V, vxNumberFormat_S, reinterpret_cast<void *>(&number_format)); }
  TestHost host;
};

TEST_F(TickLabel, Cases) {
  const struct {
    double v;
    int32_t code, shorten;
    const char *text;   // without the trailing blanks
    int32_t digits, code_after;
  } cases[] = {
      {0.0, 99, 1, "0", 0, 99},
      {-0.0, -3, 1, "0", 0, -3},        // any code
      {0.5, 99, 1, ".5", 1, 99},
      {-0.5, 99, 1, "-.5", 1, 99},
      {0.5, 99, 0, "0.5", 1, 99},       // unshortened: counts only
      {0.25, 2, 1, ".25", 2, 2},
      {12.5, 99, 1, "12.5", 1, 99},
      {100, 99, 1, "100", 0, 99},
      {1e10, -1, 1, "1E10", 0, -1},     // 1.0E10: no point left
      {-1e10, -1, 1, "-1E10", 0, -1},
      {1e10, -1, 0, "1.0E10", 1, -1},
      {1.25e10, -2, 1, "1.25E10", 2, -2},
      {2.5e-8, 99, 1, "2.5E-8", 1, -1},
      {2.5e-8, -1, 1, "2.5E-8", 1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char out[12];
    std::memset(out, '#', sizeof out);
    int32_t digits = -7, code = c.code;
    int32_t len = zticklabel(out, c.v, &digits, &code, c.shorten);
    ASSERT_EQ(len, static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_EQ(std::string(out, len), c.text);
    // Exactly ten bytes, blank-padded.
    EXPECT_EQ(std::string(out + len, 10 - len), std::string(10 - len, ' '));
    EXPECT_EQ(out[10], '#');
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(code, c.code_after);
  }
}

TEST_F(TickLabel, NullFieldStillMeasuresAndANaNIsFormatted) {
  int32_t digits = 0, code = 99;
  EXPECT_EQ(zticklabel(nullptr, 0.125, &digits, &code, 1), 4);  // .125
  EXPECT_EQ(digits, 3);
  char out[10];
  int32_t len = zticklabel(out, std::nan(""), &digits, &code, 1);
  EXPECT_GE(len, 1);
  EXPECT_LE(len, 10);
}

}  // namespace
