// A log response's data values carried as offsets from their logs (zrawoffset, zrawvalue): every
// positive double comes back bit for bit from its log and its offset, at the ends of the range
// (subnormals, the least normal binade, DBL_MAX, +inf) and across every binade, and the offset
// stays small (a 32-bit integer keeps it with room to spare).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/datapass/zrawvalue.h"
#include "tests/support/lcg.h"

namespace {

double frombits(uint64_t u) {
  double t;
  std::memcpy(&t, &u, 8);
  return t;
}

TEST(RawValue, EveryPositiveValueComesBackFromItsLog) {
  std::vector<double> values = {frombits(1),
                                frombits(2),
                                frombits(3),
                                1e-320,
                                1e-310,
                                frombits(0x000FFFFFFFFFFFFF),  // subnormal
                                DBL_MIN,
                                std::nextafter(DBL_MIN, 1.0),
                                2 * DBL_MIN,
                                std::nextafter(2 * DBL_MIN, 0.0),
                                4 * DBL_MIN,
                                1e-300,
                                1e-5,
                                0.1,
                                0.5,
                                1,
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0),
                                2,
                                268,
                                267.99999999999994,
                                13.4794,
                                25,
                                1e5,
                                1e300,
                                DBL_MAX / 2,
                                std::nextafter(DBL_MAX, 0.0),
                                DBL_MAX,
                                HUGE_VAL};
  // Both sides of e^708 and e^-708.
  for (double e : {std::exp(708.0), std::exp(-708.0)})
    for (double t = e / 1.001; t < e * 1.001; t *= 1.0000001) values.push_back(t);
  // Random bits of every binade, and data-like values of four decimals.
  TestLcg rng{20261216};
  for (int i = 0; i < 200000; i++) {
    const uint64_t u = rng.next() >> 1;  // sign bit clear
    const double t = frombits(u);
    if (t > 0 && std::isfinite(t)) values.push_back(t);
  }
  for (int i = 0; i < 20000; i++) values.push_back(std::round(rng.unif() * 1e6) / 1e4 + 1e-4);
  int64_t worst = 0;
  double worstat = 0;
  size_t bad = 0;
  for (double t : values) {
    const double y = std::log(t);
    const int32_t off = zrawoffset(t, y);
    const double back = zrawvalue(y, off);
    if (std::memcmp(&back, &t, 8) != 0 && bad++ < 5)
      ADD_FAILURE() << std::hexfloat << t << " came back as " << back;
    if (std::abs(int64_t(off)) > worst) worst = std::abs(int64_t(off)), worstat = t;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_LT(worst, 1 << 16) << "largest offset, at " << worstat;
}

}  // namespace
