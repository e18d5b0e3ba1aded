// zitoafld: an integer right-justified in a blank-padded field.
#include <cstring>

#include "host/zfield.h"

// Writes the low 32 bits of VALUE as a signed decimal, blanks on the left. A field too narrow
// (d digits need d positions, a negative value one more) is filled with '*' and gives
// ZST_FIELD_NARROW; a field of length 0 gives it without being written.
uint32_t zitoafld(int64_t value, void *field, int32_t len) {
  if (!field || len <= 0) return ZST_FIELD_NARROW;
  auto *f = static_cast<char *>(field);
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
  bool neg = v < 0;
  uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  char digits[16];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  if (d + (neg ? 1 : 0) > len) {
    std::memset(f, '*', static_cast<size_t>(len));
    return ZST_FIELD_NARROW;
  }
  int32_t pos = len;
  for (int k = 0; k < d; ++k) f[--pos] = digits[k];
  if (neg) f[--pos] = '-';
  std::memset(f, ' ', static_cast<size_t>(pos));
  return 0;
}
