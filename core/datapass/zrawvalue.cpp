// zrawoffset, zrawvalue: a log response's values as the data hold them, as small integers beside
// their logs.
#include "core/datapass/zrawvalue.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLog2e = 1.44269504088896340736;
constexpr int64_t kInfBits = 0x7FF0000000000000;

// An integer near the bits of e^Y, the same for the same Y (nothing else enters): within +-708
// the bits of e^Y itself (a normal number). Beyond, e^Y as m 2^k, m = e^r with r = Y - k log 2
// (about [0, log 2): m within [1, 2), give or take rounding); the bits of m with k added to its
// exponent where e^Y is a normal number (the exponent field stays at 1 or more for k >= -1021),
// else e^Y 2^1074 rounded (the bits of a positive number whose exponent field is 0 or 1,
// subnormal or the least normal binade, are that number times 2^1074). At and beyond 1024 log 2
// the bits of +inf; below the least subnormal's log 0. No step overflows or underflows.
int64_t base(double y) {
  if (y > -708 && y < 708) {
    const double e = std::exp(y);
    int64_t u;
    std::memcpy(&u, &e, 8);
    return u;
  }
  if (!(y < 1024 * kLn2)) return kInfBits;
  if (!(y > -746)) return 0;
  const double k = std::floor(y * kLog2e);
  const double m = std::exp(y - k * kLn2);
  if (k >= -1021) {
    int64_t u;
    std::memcpy(&u, &m, 8);
    return u + int64_t(k) * (int64_t(1) << 52);
  }
  return std::llround(std::ldexp(m, int(k) + 1074));
}

}  // namespace

int32_t zrawoffset(double t, double y) {
  int64_t u;
  std::memcpy(&u, &t, 8);
  return int32_t(u - base(y));
}

double zrawvalue(double y, int32_t offset) {
  const int64_t u = base(y) + offset;
  double t;
  std::memcpy(&t, &u, 8);
  return t;
}
