// zmissval: the bit layout of the host's numeric missing values, shared by the module and every
// area of the host.
//
// A missing value is a NaN whose top two bytes are all ones and whose next byte (byte 5, bits
// 40..47) holds the complement of its code: the ordinary missing value '.' is 0xFFFFD10000000000,
// the special missing values .A-.Z and ._ carry ~'A' .. ~'Z' and ~'_', and the not-applicable
// value of the output tables carries ~'-' (0xFFFFD20000000000). Any double whose exponent bits
// are all ones counts as missing; one not in this encoding reads as '.'.
#pragma once

#include <bit>
#include <cstdint>

inline constexpr uint64_t ZMISS_EXPONENT = 0x7FF0000000000000ull;  // all ones: missing
inline constexpr uint64_t ZMISS_TOP = 0xFFFF000000000000ull;       // the host's encoding
inline constexpr int ZMISS_CODESHIFT = 40;                         // byte 5: ~code
inline constexpr char ZMISS_NA = '-';                              // not applicable

// The bits and the value of the missing value with code C.
constexpr uint64_t zmissbits(char c) {
  return ZMISS_TOP | (uint64_t(uint8_t(~uint8_t(c))) << ZMISS_CODESHIFT);
}
constexpr double zmissval(char c) { return std::bit_cast<double>(zmissbits(c)); }

inline constexpr uint64_t ZMISSING_BITS = zmissbits('.');      // 0xFFFFD10000000000
inline constexpr uint64_t ZMISSING_NA_BITS = zmissbits(ZMISS_NA);  // 0xFFFFD20000000000

// True for every double whose exponent bits are all ones.
constexpr bool zmissbitsp(uint64_t b) { return (b & ZMISS_EXPONENT) == ZMISS_EXPONENT; }
constexpr bool zmissp(double v) { return zmissbitsp(std::bit_cast<uint64_t>(v)); }

// True for a value in the host's encoding (top two bytes all ones).
constexpr bool zmisshostp(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// The raw code byte of a value's bits: the complement of byte 5.
constexpr uint8_t zmissbyte(uint64_t b) { return uint8_t(~uint8_t(b >> ZMISS_CODESHIFT)); }

// The code of a missing value: '.', 'A'..'Z', '_' or ZMISS_NA; '.' for any other NaN or
// infinity.
constexpr char zmisscode(double v) {
  uint64_t b = std::bit_cast<uint64_t>(v);
  if ((b >> 48) != 0xFFFF) return '.';
  char c = char(zmissbyte(b));
  if (c == '.' || c == '_' || c == ZMISS_NA || (c >= 'A' && c <= 'Z')) return c;
  return '.';
}

static_assert(ZMISSING_BITS == 0xFFFFD10000000000ull);
static_assert(ZMISSING_NA_BITS == 0xFFFFD20000000000ull);
static_assert(zmisscode(zmissval('A')) == 'A' && zmisscode(zmissval('_')) == '_');
