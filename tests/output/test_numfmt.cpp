// The host's number formatter (vxNumberFormat): field width and alignment, the formatter's
// choice of decimals (code 99), fixed decimals, the exponent form, missing values and overflow.
// Built at the build type's optimisation: a Release build (-O3) once crashed on every positive
// width here.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>

#include "stathost/data/numfmt.h"

namespace {

TEST(NumberFormat, Cases) {
  const double miss = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});
  const double missA = std::bit_cast<double>(uint64_t{0xFFFFBE0000000000});
  const struct {
    double v;
    int width, code;
    std::string want;
  } cases[] = {
      {0, -5, 99, "0    "},            // censoring values: left-aligned, width 5
      {1, -5, 99, "1    "},
      {-2.5, -5, 99, "-2.5 "},
      {1.0 / 3.0, -5, 99, "0.333"},
      {123456, -5, 99, "1.2E5"},        // does not fit plainly: the exponent form
      {1e-7, -6, 99, "1E-7  "},
      {2.5, 8, 82, "     2.5"},         // more decimals than fit: the formatter's choice (an INSET value)
      {2.5, 70, 1, std::string(61, ' ') + "2.5"},   // the field is at most 64 wide, either way
      {2.5, INT_MIN, 1, "2.5" + std::string(61, ' ')},
      {2.5, 8, 2, "    2.50"},          // fixed decimals, right-aligned
      {-1234.5678, 10, 1, "   -1234.6"},
      {1234.5, 10, -2, "    1.23E3"},    // exponent form with two decimals
      {1.5e-7, -10, -1, "1.5E-7    "},
      {miss, -5, 99, ".    "},
      {missA, 3, 99, "  A"},
      {-1e300, 4, 0, "****"},           // cannot fit
      {std::numeric_limits<double>::denorm_min(), 12, 99, "4.94066E-324"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(stathost::data::number_format(c.v, c.width, c.code), c.want);
  }
}

}  // namespace
