// The host's number formatter.
#include "stathost/data/numfmt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "stathost/core/numformats.h"
#include "stathost/data/missing.h"

namespace stathost::data {

namespace {

std::string print(const char *fmt, int prec, double v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
  return std::string(buf, n > 0 && n < int(sizeof buf) ? size_t(n) : 0);
}

// The exponent form with D decimals, the exponent without a plus sign or leading zeros:
// 1.5E-7, 2E12.
std::string exponent(double v, int d) {
  std::string s = print("%.*E", d, v);
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  int ex = std::atoi(s.c_str() + e + 1);
  return mant + "E" + std::to_string(ex);
}

}  // namespace

std::string number_format(double v, int width, int code) {
  // The field: |width| characters, at most 64; 12 for a width of 0. Written with comparisons
  // only: GCC 12 at -O3 compiled std::abs(width) here as -width (the stars' string then got a
  // length of 2^64 - 8 and the call crashed on every positive width).
  const int w = width == 0 ? 12 : width > 0 ? std::min(width, 64) : width >= -64 ? -width : 64;
  std::string s;
  if (is_missing(v)) {
    s = std::string(1, missing_code(v));
  } else if (code == 99 || code == 98) {
    s = best_text(v, w);
  } else if (code >= 0) {
    s = fixed_text(v, std::min(code, 30));
    if (int(s.size()) > w) s = best_text(v, w);
  } else {
    s = exponent(v, std::min(-code, 30));
  }
  if (s.empty() || int(s.size()) > w) return std::string(size_t(w), '*');
  std::string pad(size_t(w) - s.size(), ' ');
  return width < 0 ? s + pad : pad + s;
}

}  // namespace stathost::data
