// The machine constants of IEEE double precision as the routines use them, in one place.
//
// Several are the decimal forms the routines were written with, and differ from <cfloat>'s by an
// ulp: ZEPS is 2^-53 + 1 ulp (0x3CA0000000000002), ZTINY the smallest normal number + 1 ulp,
// ZEXPMAX ln(DBL_MAX) rounded down. They are kept exactly as written, so that every comparison
// falls where it always did; the multiples of ZEPS are literals of their own for the same reason.
#pragma once

// Rounding unit and its multiples (relative and absolute tolerances).
inline constexpr double ZEPS = 1.110223024625157e-16;      // just above 2^-53
inline constexpr double ZEPS2 = 2.220446049250314e-16;     // 2 ZEPS, just above DBL_EPSILON
inline constexpr double ZEPS5 = 5.551115123125785e-16;     // 5 ZEPS
inline constexpr double ZEPS8 = 8.881784197001256e-16;     // 8 ZEPS
inline constexpr double ZEPSD10 = 1.110223024625157e-17;   // ZEPS / 10
inline constexpr double ZEPS1E3 = 1.110223024625157e-13;   // 1000 ZEPS
inline constexpr double ZEPS2E3 = 2.220446049250314e-13;   // 1000 ZEPS2
inline constexpr double ZEPS1E4 = 1.110223024625157e-12;   // 10^4 ZEPS
inline constexpr double ZEPS1E7 = 1.110223024625157e-9;    // 10^7 ZEPS
inline constexpr double ZSQRTEPS = 1.053671212772351e-8;  // sqrt(ZEPS)

// The largest double, a sentinel for "no bound", and the smallest normal numbers.
inline constexpr double ZBIG = 1.7976931348623157e308;     // DBL_MAX
inline constexpr double ZTINY = 2.225073858507202e-308;    // DBL_MIN + 1 ulp
inline constexpr double ZDBLMIN = 2.2250738585072014e-308; // DBL_MIN
inline constexpr double ZSQRTBIG = 1.3407807929943e154;    // 2^512 = sqrt(DBL_MAX), rounded: a guard
// The log of a zero probability on the library's log scale.
inline constexpr double ZLOGZERO = -ZSQRTBIG;

// Limits of e^x: above ZEXPMAX it overflows; below ZEXPMIN it is taken as 0 (2^k would leave the
// normal range).
inline constexpr double ZEXPMAX = 709.782712893384;        // ln DBL_MAX, rounded down
inline constexpr double ZEXPMIN = -708.3964185;            // ln DBL_MIN, rounded up
inline constexpr double ZLNDBLMIN = -708.3964185322641;    // ln DBL_MIN

// Mathematical constants, each the double nearest its value.
inline constexpr double ZPI = 3.141592653589793;           // pi
inline constexpr double ZTWOPI = 6.283185307179586;        // 2 pi
inline constexpr double ZE = 2.718281828459045;            // e, the base of natural logarithms
inline constexpr double ZLN2 = 0.6931471805599453;         // ln 2
inline constexpr double ZLN10 = 2.302585092994046;         // ln 10
inline constexpr double ZLOG10E = 0.4342944819032518;      // log10 e = 1/ln 10
inline constexpr double ZLNSQRT2PI = 0.9189385332046728;   // ln sqrt(2 pi), of the normal density
inline constexpr double ZRSQRT2PI = 0.3989422804014327;    // 1/sqrt(2 pi), the normal density at 0
inline constexpr double ZRSQRTPI = 0.5641895835477563;     // 1/sqrt(pi)
inline constexpr double ZSQRT2 = 1.4142135623730951;       // sqrt 2
inline constexpr double ZRSQRT2 = 0.7071067811865476;      // 1/sqrt 2
