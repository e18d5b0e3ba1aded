// The host's numeric formats: BESTw., w.d, Ew. and p-values.
#include "stathost/core/numformats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace stathost {

namespace {

// The text of printf's "%.*f" (FIXED) or "%.*e" for V with D decimals: a finite value by
// std::to_chars (the same exactly rounded digits, several times faster), the rest by printf.
std::string printf_text(double v, int d, bool fixed) {
  char buf[400];
  if (std::isfinite(v)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific, d);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  std::snprintf(buf, sizeof buf, fixed ? "%.*f" : "%.*e", d, v);
  return buf;
}

// Drops trailing zeros of a fraction, and the point when nothing follows it.
void strip_zeros(std::string &s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

// Exponent notation with m mantissa decimals, trailing zeros dropped: "1.5E-7", "2E20".
std::string expo(double v, int m) {
  std::string s = printf_text(v, m, false);
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  strip_zeros(mant);
  int ex = std::atoi(s.c_str() + e + 1);
  return mant + "E" + std::to_string(ex);
}

int count_sig(const std::string &s) {
  int n = 0;
  bool lead = true;
  for (char c : s) {
    if (c < '0' || c > '9') continue;
    if (lead && c == '0') continue;
    lead = false;
    ++n;
  }
  return n;
}

}  // namespace

std::string pad_left(std::string s, int w) {
  if (int(s.size()) < w) s.insert(0, size_t(w - int(s.size())), ' ');
  return s;
}

std::string fixed_text(double v, int d) {
  std::string s = printf_text(v, std::clamp(d, 0, 60), true);
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string best_text(double v, int w) {
  if (v == 0) return "0";
  bool neg = v < 0;
  double a = std::fabs(v);
  // Integers.
  if (a < 1e15 && a == std::floor(a)) {
    std::string s = fixed_text(v, 0);
    if (int(s.size()) <= w) return s;
  }
  int mag = int(std::floor(std::log10(a)));  // a in [10^mag, 10^(mag+1))
  int intdigits = mag >= 0 ? mag + 1 : 1;
  std::string fx;
  if (intdigits + int(neg) <= w) {
    int room = w - int(neg) - intdigits - 1;  // decimals that fit after the point
    int cap = mag >= 0 ? 15 - intdigits : 14 - mag;
    int d = std::max(0, std::min(room, cap));
    for (; d >= 0; --d) {
      fx = fixed_text(v, d);
      strip_zeros(fx);
      if (int(fx.size()) <= w) break;
    }
    if (d < 0) fx.clear();
  }
  // Exponent notation with as many mantissa decimals as fit.
  std::string ex;
  for (int m = 14; m >= 0; --m) {
    ex = expo(v, m);
    if (int(ex.size()) <= w) break;
  }
  bool have_ex = int(ex.size()) <= w;
  bool have_fx = !fx.empty() && count_sig(fx) > 0;
  if (have_fx && have_ex) {
    // More significant digits win; on a tie fixed notation, unless it needs more than four
    // zeros after the point.
    int sf = count_sig(fx), se = count_sig(ex.substr(0, ex.find('E')));
    if (sf > se) return fx;
    if (se > sf) return ex;
    return mag >= -5 ? fx : ex;
  }
  if (have_fx) return fx;
  if (have_ex) return ex;
  return {};
}

std::string sci_text(double v, int w) {
  int m = w - 7;
  std::string s = printf_text(v, std::clamp(m, 0, 60), false);  // d.ddde[+-]xx
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  std::string exps = s.substr(e + 1);  // sign and digits
  if (mant[0] != '-') mant.insert(0, 1, ' ');
  std::string out = mant + "E" + exps;
  if (int(out.size()) > w && out[0] == ' ') out.erase(0, 1);
  if (int(out.size()) > w) return {};
  return out;
}

std::string pvalue_text(double v, int d) {
  double lim = std::pow(10.0, -d);
  if (v < lim) return "<" + fixed_text(lim, d).substr(1);
  return fixed_text(v, d);
}

}  // namespace stathost
