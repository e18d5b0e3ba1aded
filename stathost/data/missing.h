// Numeric missing values of the host, in the encoding of host/zmissval.h. Missing values sort
// before every number; among themselves '.' comes first, then the other codes by their character value (A..Z, then _).
#pragma once

#include <cstdint>

#include "host/zmissval.h"

namespace stathost::data {

inline constexpr uint64_t kMissingBits = ZMISSING_BITS;

inline double missing_value(char code = '.') { return zmissval(code); }

inline bool is_missing(double v) { return zmissp(v); }

// The code of a missing value: '.', 'A'..'Z' or '_'; any other NaN (the not-applicable value
// among them) is '.'.
inline char missing_code(double v) {
  char c = zmisscode(v);
  return c == ZMISS_NA ? '.' : c;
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
