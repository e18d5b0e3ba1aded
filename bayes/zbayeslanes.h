// The pieces the sampler's vectorised row sums share (zbayesfast.cpp, zbayesrows.cpp): an
// exponential without a library call, inlined into loops that vectorise, and the sums in eight
// interleaved parts.
#pragma once

// The lane helpers are always inlined: no call passes a vector across an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <bit>
#include <cstdint>

namespace zbayeslanes {

// e^z without a library call: z = k ln 2 + q with |q| <= ln 2 / 2 (Cody-Waite, ln 2 in two
// parts), e^q by a polynomial of degree 11 (the Chebyshev fit of tools/reference/
// bayes_exp_poly.py: 3.2e-18 relative, evaluated in double within 1.6e-16, as the Taylor
// polynomial of degree 13 was), 2^k through the exponent bits; it agrees with the module's
// checked exponential to a few units in the last place for z within [kZLo, kZHi] (k within
// [-1009, 511]), which the callers check beside it.
constexpr double kZLo = -699.0, kZHi = 354.0;

// Four lanes at a time with the compiler's vector types (zbayesrows.cpp), every lane the
// operations of one double.
typedef double zbv4d __attribute__((vector_size(32)));
typedef uint64_t zbv4u __attribute__((vector_size(32)));
__attribute__((always_inline)) inline uint64_t evbits(double v) {
  return std::bit_cast<uint64_t>(v);
}
__attribute__((always_inline)) inline double evvalue(uint64_t v) {
  return std::bit_cast<double>(v);
}
__attribute__((always_inline)) inline zbv4u evbits(zbv4d v) { return (zbv4u)v; }
__attribute__((always_inline)) inline zbv4d evvalue(zbv4u v) { return (zbv4d)v; }

template <class V>
__attribute__((always_inline)) inline V evexp(V z) {
  constexpr double invln2 = 1.4426950408889634, ln2hi = 6.93147180369123816490e-01,
                   ln2lo = 1.90821492927058770002e-10, shift = 6755399441055744.0;  // 1.5 x 2^52
  const V tt = z * invln2 + shift;
  const V kd = tt - shift;
  const auto k = evbits(tt) - std::bit_cast<uint64_t>(shift);  // wraps
  const V q = (z - kd * ln2hi) - kd * ln2lo;
  V p = q * 2.5110037605963777e-08 + 2.763263963904103e-07;
  p = p * q + 2.755724091857897e-06;
  p = p * q + 2.4801485482328494e-05;
  p = p * q + 0.00019841269890047113;
  p = p * q + 0.0013888888952314775;
  p = p * q + 0.008333333333319601;
  p = p * q + 0.0416666666664881;
  p = p * q + 0.1666666666666668;
  p = p * q + 0.5000000000000019;
  p = p * q + 1.0;
  p = p * q + 1.0;
  // The exponent added in unsigned arithmetic: out of range it wraps (the caller discards the
  // value) instead of overflowing.
  return evvalue(evbits(p) + (k << 52));
}

// The range [LO, HI] widened to hold V (a V not a number leaves it as it was).
__attribute__((always_inline)) inline void widen(double &lo, double &hi, double v) {
  lo = v < lo ? v : lo;
  hi = v > hi ? v : hi;
}

// Sums run in eight interleaved parts (row r adds to part r mod 8), added up at the end in one
// fixed order: the same value on any vector width, and no addition waits on the one before.
constexpr int kLanes = 8;

inline double lanetotal(const double *v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

}  // namespace zbayeslanes
