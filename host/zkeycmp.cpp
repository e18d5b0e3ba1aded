// zkeycmp: comparing one key of two records.
//
// KLEN > 0: KLEN bytes, unsigned. KLEN = 0: signed 32-bit integers. KLEN < 0: doubles, where a
// double with all exponent bits set is missing unless its code (the complement of byte 5) is
// '>'; missing values rank '-' (1), '.' (2), then by code - 62 ('A' 3 ... 'Z' 28, '_' 33), all
// before every number.
#include <cstring>

#include "host/zfield.h"
#include "host/zmissval.h"

namespace {

uint8_t code_of(uint64_t bits) { return zmissbyte(bits); }
bool is_missing(uint64_t bits) { return zmissbitsp(bits) && code_of(bits) != '>'; }
int rank(uint64_t bits) {
  uint8_t c = code_of(bits);
  if (c == '-') return 1;
  if (c == '.') return 2;
  return c - 62;
}

} // namespace

int32_t zkeycmp(const void *a, const void *b, int32_t klen, int32_t offset) {
  const auto *pa = static_cast<const uint8_t *>(a) + offset;
  const auto *pb = static_cast<const uint8_t *>(b) + offset;
  if (klen > 0) {
    int c = std::memcmp(pa, pb, static_cast<size_t>(klen));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (klen == 0) {
    int32_t x, y;
    std::memcpy(&x, pa, 4);
    std::memcpy(&y, pb, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  uint64_t xb, yb;
  std::memcpy(&xb, pa, 8);
  std::memcpy(&yb, pb, 8);
  if (is_missing(xb)) {
    if (!is_missing(yb)) return -1;
    int rx = rank(xb), ry = rank(yb);
    return rx < ry ? -1 : rx > ry ? 1 : 0;
  }
  if (zmissbitsp(yb)) return 1;
  double x, y;
  std::memcpy(&x, &xb, 8);
  std::memcpy(&y, &yb, 8);
  return x > y ? 1 : x < y ? -1 : 0;
}
