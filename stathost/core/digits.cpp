/*
 * Builds the value in a local, "42" going 4, then 4 * 10 + 2, before storing it.
 */
#include "stathost/core/digits.h"

namespace stathost {

bool parse_digits(std::string_view s, size_t max_digits, int &out) {
  if (s.empty() || s.size() > max_digits) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace stathost
