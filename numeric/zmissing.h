// The host's ordinary missing value and the missing test of the numeric library, in the
// encoding of host/zmissval.h.
#pragma once

#include "host/zmissval.h"

// The ordinary missing value (code '.').
inline constexpr double ZMISSING = zmissval('.');

// A double is missing when all its exponent bits are set.
inline bool zismissing(double v) { return zmissp(v); }
