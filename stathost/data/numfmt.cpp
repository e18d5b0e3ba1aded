// The host's number formatter.
#include "stathost/data/numfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

// The shortest text of at most W characters.
std::string best(double v, int w) {
  if (v == 0) return "0";
  for (int p = std::min(w, 15); p >= 1; --p) {
    std::string s = print("%.*g", p, v);
    if (s.find('e') != std::string::npos) {
      // %g chose the exponent form: write it our way.
      s = exponent(v, p - 1);
      // Drop trailing zeros of the mantissa.
      size_t e = s.find('E'), dot = s.find('.');
      if (dot != std::string::npos && dot < e) {
        size_t z = e;
        while (z > dot + 1 && s[z - 1] == '0') --z;
        if (z == dot + 1) --z;
        s = s.substr(0, z) + s.substr(e);
      }
    }
    if (int(s.size()) <= w) return s;
  }
  return std::string();
}

}  // namespace

std::string number_format(double v, int width, int code) {
  const int w = std::abs(width) > 0 ? std::min(std::abs(width), 64) : 12;
  std::string s;
  if (is_missing(v)) {
    s = std::string(1, missing_code(v));
  } else if (code == 99 || code == 98) {
    s = best(v, w);
  } else if (code >= 0) {
    s = print("%.*f", std::min(code, 30), v);
    if (int(s.size()) > w) s = best(v, w);
  } else {
    s = exponent(v, std::min(-code, 30));
  }
  if (s.empty() || int(s.size()) > w) return std::string(size_t(w), '*');
  std::string pad(size_t(w) - s.size(), ' ');
  return width < 0 ? s + pad : pad + s;
}

}  // namespace stathost::data
