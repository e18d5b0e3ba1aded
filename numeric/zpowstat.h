// x^y with a status instead of exceptions.
#pragma once

#include <cstdint>

// Status codes of zpowstat.
enum : uint32_t { ZPOW_OK = 0, ZPOW_OVERFLOW = 1, ZPOW_DOMAIN = 2, ZPOW_POLE = 3 };

// x^y; overflow, a negative base with a non-integral (or too large) exponent and a zero base
// with a non-positive exponent give the missing value with their status; underflow gives 0.
double zpowstat(double x, double y, uint32_t *status);
