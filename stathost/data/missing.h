// Numeric missing values of the host.
//
// A missing value is a NaN whose top two bytes are all ones and whose next byte holds the
// complement of the missing code: the ordinary missing value '.' is 0xFFFFD10000000000, the
// special missing values .A-.Z and ._ carry ~'A' .. ~'Z' and ~'_'. Any double whose exponent
// bits are all ones counts as missing. Missing values sort before every number; among
// themselves '.' comes first, then the other codes by their character value (A..Z, then _).
#pragma once

#include <bit>
#include <cstdint>

namespace stathost::data {

inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

inline double missing_value(char code = '.') {
  return std::bit_cast<double>(0xFFFF000000000000ull |
                               (uint64_t(uint8_t(~uint8_t(code))) << 40));
}

inline bool is_missing(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// The code of a missing value: '.', 'A'..'Z' or '_'; a NaN not in the host's encoding is '.'.
inline char missing_code(double v) {
  uint64_t b = std::bit_cast<uint64_t>(v);
  if ((b >> 48) != 0xFFFF) return '.';
  char c = char(uint8_t(~uint8_t(b >> 40)));
  if (c == '.' || c == '_' || (c >= 'A' && c <= 'Z')) return c;
  return '.';
}

// Rank of a missing code in the sort order ('.' lowest).
inline int missing_rank(char code) { return code == '.' ? 0 : uint8_t(code); }

// Three-way comparison of two numeric values: missing values first, by code.
inline int compare_numeric(double a, double b) {
  bool ma = is_missing(a), mb = is_missing(b);
  if (ma || mb) {
    if (!mb) return -1;
    if (!ma) return 1;
    int ra = missing_rank(missing_code(a)), rb = missing_rank(missing_code(b));
    return ra < rb ? -1 : ra > rb ? 1 : 0;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace stathost::data
