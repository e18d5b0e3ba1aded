// Uniform conversions shared by every generator, and the checked conversions of doubles.
//
// A conversion turns raw words of a generator into a double. Each is written once here over a
// word source W (a callable giving the generator's next 32-bit or 64-bit word); a generator
// instantiates them over its own inline word source, so every word a conversion draws advances
// the generator exactly as one call of its next32 or next64 would.
//
//   u32open   w 2^-32, redrawn while w = 0, at most 99 draws (0.0 then)        (0, 1)
//   u32half   (w + 0.5) 2^-32                                                  [2^-33, 1 - 2^-33]
//   u32plus1  (w + 1) 2^-32                                                    [2^-32, 1]
//   u32zero   w 2^-32                                                          [0, 1 - 2^-32]
//   u32even   (w + (w & 1)) 2^-32                                              [0, 1]
//   u53open   m 2^-53 (m = x >> 11), redrawn while m = 0, at most 99 draws     (0, 1)
//   u53odd    (m | 1) 2^-53;  u53plus1 (m + 1) 2^-53;  u53zero m 2^-53;  u53round (m + (m & 1)) 2^-53
//   u64open   nearest(x) 2^-64, redrawn while x = 0 or the product is 1.0,     (0, 1)
//             at most 99 draws (0.0 then: a word source stuck at such words ends)
//   u64odd    nearest(fold(x | 1)) 2^-64;  u64below1 nearest(fold(x)) 2^-64    [0, 1)
//   u64plus1  (nearest(x) + 1.0) 2^-64;  u64zero nearest(x) 2^-64              [0, 1]
//   ufull     all 53 significant bits random at every magnitude                [0, 1]
// nearest() is the round-to-nearest-even conversion of an unsigned 64-bit value; fold() maps
// the 1024 words from 0xFFFFFFFFFFFFFC00 up, which would round to 2^64, to (x mod 1024) 2^54.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "host/zmissval.h"

inline constexpr double ZRNG_2M32 = 0x1p-32;
inline constexpr double ZRNG_2M53 = 0x1p-53;
inline constexpr double ZRNG_2M64 = 0x1p-64;

// A host missing value: top 16 bits all ones.
inline bool zrngmissing(double v) { return zmisshostp(v); }

// The one checked conversion of a double to an unsigned 64-bit integer, truncating toward zero:
// a negative value above -2^64 wraps modulo 2^64; values of 2^64 or more give 2^64 - 1; NaN,
// infinities and values of -2^64 or less give 0 (no meaningful integer).
inline uint64_t zrngdtou64(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 0x1p64) return UINT64_MAX;
  if (v >= 0) return static_cast<uint64_t>(v);
  if (v > -0x1p63) return static_cast<uint64_t>(static_cast<int64_t>(v));
  if (v > -0x1p64) return static_cast<uint64_t>(v + 0x1p64);
  return 0;
}
// The same to a signed 64-bit integer: out-of-range values saturate, NaN gives 0.
inline int64_t zrngdtoi64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 0x1p63) return INT64_MAX;
  if (v < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(v);
}
// An unsigned 64-bit value as the nearest double (ties to even): both 32-bit halves convert
// exactly, so their sum is rounded once. Branch-free, unlike the compiler's unsigned conversion,
// whose branch on the top bit is taken at random here.
inline double zrngnearest(uint64_t x) {
  return static_cast<double>(static_cast<uint32_t>(x >> 32)) * 0x1p32 +
         static_cast<double>(static_cast<uint32_t>(x));
}

// x 2^n by exponent arithmetic: zero unchanged, +infinity on overflow, +0 below the normal range.
inline double zrngldexp(double x, int64_t n) {
  uint64_t b = std::bit_cast<uint64_t>(x);
  if ((b << 1) == 0) return x;
  int64_t e = static_cast<int64_t>((b >> 52) & 0x7FF) + static_cast<int32_t>(n);
  if (e >= 2047) return HUGE_VAL;
  if (e <= 0) return 0.0;
  return std::bit_cast<double>((b & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(e) << 52));
}

template <class W> inline double zrngu32open(W &&w) {
  for (int i = 0; i < 99; ++i)
    if (uint32_t x = w()) return x * ZRNG_2M32;
  return 0.0;
}
template <class W> inline double zrngu32half(W &&w) { return (w() + 0.5) * ZRNG_2M32; }
template <class W> inline double zrngu32plus1(W &&w) { return (w() + 1.0) * ZRNG_2M32; }
template <class W> inline double zrngu32zero(W &&w) { return w() * ZRNG_2M32; }
template <class W> inline double zrngu32even(W &&w) {
  uint64_t x = w();
  return static_cast<double>(x + (x & 1)) * ZRNG_2M32;
}

template <class W> inline double zrngu53open(W &&w) {
  for (int i = 0; i < 99; ++i)
    if (uint64_t m = w() >> 11) return static_cast<double>(m) * ZRNG_2M53;
  return 0.0;
}
template <class W> inline double zrngu53odd(W &&w) {
  return static_cast<double>((w() >> 11) | 1) * ZRNG_2M53;
}
template <class W> inline double zrngu53plus1(W &&w) {
  return static_cast<double>((w() >> 11) + 1) * ZRNG_2M53;
}
template <class W> inline double zrngu53zero(W &&w) { return static_cast<double>(w() >> 11) * ZRNG_2M53; }
template <class W> inline double zrngu53round(W &&w) {
  uint64_t m = w() >> 11;
  return static_cast<double>(m + (m & 1)) * ZRNG_2M53;
}

inline uint64_t zrngfold(uint64_t y) { return y >= 0xFFFFFFFFFFFFFC00ull ? y << 54 : y; }

template <class W> inline double zrngu64open(W &&w) {
  for (int i = 0; i < 99; ++i) {
    uint64_t x = w();
    if (x - 1 < 0xFFFFFFFFFFFFFBFFull) [[likely]]
      return zrngnearest(x) * ZRNG_2M64;
  }
  return 0.0;
}
template <class W> inline double zrngu64odd(W &&w) {
  return zrngnearest(zrngfold(w() | 1)) * ZRNG_2M64;
}
template <class W> inline double zrngu64plus1(W &&w) {
  return (zrngnearest(w()) + 1.0) * ZRNG_2M64;
}
template <class W> inline double zrngu64below1(W &&w) {
  return zrngnearest(zrngfold(w())) * ZRNG_2M64;
}
template <class W> inline double zrngu64zero(W &&w) { return zrngnearest(w()) * ZRNG_2M64; }

// ufull: exponent e from -64, 64 lower for each zero word (0.0 below -1074, so at most 16 zero
// words); the leading zeros of the first non-zero word are refilled from the top of one more
// word; the lowest bit is set so that no value is half-way between two doubles; the result is
// nearest(x) 2^e.
template <class W> inline double zrngufull(W &&w) {
  int64_t e = -64;
  uint64_t x = w();
  while (x == 0) {
    e -= 64;
    if (e < -1074) return 0.0;
    x = w();
  }
  int lz = std::countl_zero(x);
  if (lz > 0) {
    uint64_t y = w();
    x = (x << lz) | (y >> (64 - lz));
    e -= lz;
  }
  return zrngldexp(zrngnearest(x | 1), e);
}

// The conversion slots of a generator, instantiated over its word source W (state -> word),
// which the compiler takes inline into each conversion.
template <uint32_t (*W)(void *)> struct ZRngConv32 {
  static double u32open(void *s) { return zrngu32open([s] { return W(s); }); }
  static double u32half(void *s) { return zrngu32half([s] { return W(s); }); }
  static double u32plus1(void *s) { return zrngu32plus1([s] { return W(s); }); }
  static double u32zero(void *s) { return zrngu32zero([s] { return W(s); }); }
  static double u32even(void *s) { return zrngu32even([s] { return W(s); }); }
  template <class Ops> static void fill(Ops &o) {
    o.u32open = u32open;
    o.u32half = u32half;
    o.u32plus1 = u32plus1;
    o.u32zero = u32zero;
    o.u32even = u32even;
  }
  // The same, with unif = u32open and unifzero = u32zero.
  template <class Ops> static void fillunif(Ops &o) {
    fill(o);
    o.unif = u32open;
    o.unifzero = u32zero;
  }
};
template <uint64_t (*W)(void *)> struct ZRngConv64 {
  static double u53open(void *s) { return zrngu53open([s] { return W(s); }); }
  static double u53odd(void *s) { return zrngu53odd([s] { return W(s); }); }
  static double u53plus1(void *s) { return zrngu53plus1([s] { return W(s); }); }
  static double u53zero(void *s) { return zrngu53zero([s] { return W(s); }); }
  static double u53round(void *s) { return zrngu53round([s] { return W(s); }); }
  static double u64open(void *s) { return zrngu64open([s] { return W(s); }); }
  static double u64odd(void *s) { return zrngu64odd([s] { return W(s); }); }
  static double u64plus1(void *s) { return zrngu64plus1([s] { return W(s); }); }
  static double u64below1(void *s) { return zrngu64below1([s] { return W(s); }); }
  static double u64zero(void *s) { return zrngu64zero([s] { return W(s); }); }
  static double ufull(void *s) { return zrngufull([s] { return W(s); }); }
  // The ten 53-bit and 64-bit slots and ufull.
  template <class Ops> static void fill(Ops &o) {
    o.u53open = u53open;
    o.u53odd = u53odd;
    o.u53plus1 = u53plus1;
    o.u53zero = u53zero;
    o.u53round = u53round;
    o.u64open = u64open;
    o.u64odd = u64odd;
    o.u64plus1 = u64plus1;
    o.u64below1 = u64below1;
    o.u64zero = u64zero;
    o.ufull = ufull;
  }
  // The same, with unif = u64open and unifzero = u64zero.
  template <class Ops> static void fillunif(Ops &o) {
    fill(o);
    o.unif = u64open;
    o.unifzero = u64zero;
  }
};

// The state dumps: the first BYTES bytes of STATE as 32-bit (WIDTH 4) or 64-bit (WIDTH 8)
// words, four index/value pairs a line, at most COUNT words, then "Further elements omitted."
// when COUNT is below the number of whole words. Printed at level 0 on the kernel object's log.
void zrngdump(const void *state, uint64_t bytes, int width, int32_t count);
