// Automatic seeds and seeds given as doubles.
//
// An automatic seed is, in order of preference: the debug override vxbug.RNGSEED from the
// host registry; a value of the processor's RDRAND instruction; the host clock mixed with host
// values that differ between processes and threads (MurmurHash3's fmix64).
#pragma once

#include <cstdint>

// An automatic seed below 2^53 (or the override); never 0.
uint64_t zrngautoseed64();
// An automatic seed below 2^31 - 1 (or the override); never 0.
uint32_t zrngautoseed32();
// The clock parts of the two seeds on their own, without override and RDRAND.
uint64_t zrngclockseed64();
uint32_t zrngclockseed32();

// The last steps of the two automatic seeds: a 64-bit value above 2048 shifted right by 11 so
// that it is exact as a double; a 32-bit value cut to its low 31 bits, 2^31 - 1 becoming 1.
// A result of 0 (a 64-bit value of 0, a 32-bit value of 2^31) becomes 1: a zero seed would
// ask for an automatic seed again and leaves some generators in a state that never moves.
inline uint64_t zrngseedfit53(uint64_t v) {
  v = v > 2048 ? v >> 11 : v;
  return v ? v : 1;
}
inline uint32_t zrngseedfit31(uint32_t v) {
  v &= 0x7FFFFFFFu;
  return v == 0x7FFFFFFFu || v == 0 ? 1 : v;
}

// An integral seed in [1, LARGEST] for a seed given as a double, or 0.0 (missing, zero or
// negative: an automatic seed is asked for). Seeds that are integral and in range are kept;
// others are mapped by their frexp mantissa m to floor((m - 0.5) 2 (L - 2) + 1), L being the
// largest seed but at most 2^53. An infinite seed is reported (0x8c7fe819); NaN stays NaN.
double zrngseedfromreal(double seed, uint64_t largest);
