// The host's ordinary missing value and the missing test of the numeric library.
#pragma once

#include <bit>
#include <cstdint>

// The ordinary missing value (code '.'): a NaN whose top two bytes are all ones.
inline constexpr double ZMISSING = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});

// A double is missing when all its exponent bits are set.
inline bool zismissing(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}
