#include "stathost/data/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "stathost/core/digits.h"
#include "stathost/data/missing.h"

namespace stathost::data {

namespace {

// Format widths and decimals: up to six digits.
bool parse_int(std::string_view s, int &out) { return parse_digits(s, 6, out); }

std::string right(std::string s, int w) {
  if (int(s.size()) < w) s.insert(0, size_t(w - int(s.size())), ' ');
  return s;
}

std::string stars(int w) { return std::string(size_t(w), '*'); }

std::string missing_text(double v, int w) {
  char c = missing_code(v);
  return right(std::string(1, c), w);
}

// Drops trailing zeros of a fraction, and the point when nothing follows it.
void strip_zeros(std::string &s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

std::string fixed(double v, int d) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  std::string s = buf;
  if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos))
    s.erase(0, 1);  // no negative zero
  return s;
}

// Exponent notation with m mantissa decimals: "1.5E-7", "2E20".
std::string expo(double v, int m) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", m, v);
  std::string s = buf;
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

std::string best(double v, int w) {
  if (v == 0) return right("0", w);
  bool neg = v < 0;
  double a = std::fabs(v);
  // Integers.
  if (a < 1e15 && a == std::floor(a)) {
    std::string s = fixed(v, 0);
    if (int(s.size()) <= w) return right(s, w);
  }
  int mag = int(std::floor(std::log10(a)));  // a in [10^mag, 10^(mag+1))
  int intdigits = mag >= 0 ? mag + 1 : 1;
  std::string fx;
  if (intdigits + int(neg) <= w) {
    int room = w - int(neg) - intdigits - 1;  // decimals that fit after the point
    int cap = mag >= 0 ? 15 - intdigits : 14 - mag;
    int d = std::max(0, std::min(room, cap));
    for (; d >= 0; --d) {
      fx = fixed(v, d);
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
    if (sf > se) return right(fx, w);
    if (se > sf) return right(ex, w);
    return right(mag >= -5 ? fx : ex, w);
  }
  if (have_fx) return right(fx, w);
  if (have_ex) return right(ex, w);
  return stars(w);
}

std::string sci(double v, int w) {
  int m = w - 7;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*e", std::max(m, 0), v);
  std::string s = buf;  // d.ddde[+-]xx
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  std::string exps = s.substr(e + 1);  // sign and digits
  if (mant[0] != '-') mant.insert(0, 1, ' ');
  std::string out = mant + "E" + exps;
  if (int(out.size()) > w && out[0] == ' ') out.erase(0, 1);
  if (int(out.size()) > w) return stars(w);
  return right(out, w);
}

}  // namespace

std::optional<Format> Format::parse(std::string_view t) {
  Format f;
  int w = 0;
  // w.d: digits, '.', optional digits.
  size_t dot = t.find('.');
  if (dot != std::string_view::npos && dot > 0 && t[0] >= '0' && t[0] <= '9') {
    int d = 0;
    std::string_view ds = t.substr(dot + 1);
    if (!parse_int(t.substr(0, dot), w) || w < 1 || w > 32) return std::nullopt;
    if (!ds.empty() && !parse_int(ds, d)) return std::nullopt;
    if (d > 31 || (d > 0 && d >= w)) return std::nullopt;
    f.kind = Fixed;
    f.width = w;
    f.decimals = d;
    return f;
  }
  if (t.empty() || t.back() != '.') return std::nullopt;
  t.remove_suffix(1);
  std::string u(t);
  for (char &c : u) c = char(std::toupper(uint8_t(c)));
  auto width_after = [&](size_t skip, int lo, int hi, int dflt) -> bool {
    std::string_view r = std::string_view(u).substr(skip);
    if (r.empty()) {
      f.width = dflt;
      return true;
    }
    if (!parse_int(r, w) || w < lo || w > hi) return false;
    f.width = w;
    return true;
  };
  if (!u.empty() && u[0] == '$') {
    f.kind = Char;
    return width_after(1, 1, 32767, 0) ? std::optional<Format>(f) : std::nullopt;
  }
  if (u.rfind("BEST", 0) == 0) {
    f.kind = Best;
    return width_after(4, 1, 32, 12) ? std::optional<Format>(f) : std::nullopt;
  }
  if (!u.empty() && u[0] == 'E') {
    f.kind = Sci;
    return width_after(1, 7, 32, 12) ? std::optional<Format>(f) : std::nullopt;
  }
  return std::nullopt;
}

std::string Format::name() const {
  switch (kind) {
    case Best: return "BEST" + std::to_string(width) + ".";
    case Fixed: return std::to_string(width) + "." + (decimals ? std::to_string(decimals) : "");
    case Sci: return "E" + std::to_string(width) + ".";
    case Char: return "$" + (width ? std::to_string(width) : std::string()) + ".";
    default: return {};
  }
}

Format default_format(bool numeric, uint32_t length) {
  Format f;
  if (numeric) {
    f.kind = Format::Best;
    f.width = 12;
  } else {
    f.kind = Format::Char;
    f.width = int(std::max<uint32_t>(length, 1));
  }
  return f;
}

int format_width(const Format &f, bool numeric, uint32_t length) {
  if (f.kind == Format::None) return default_format(numeric, length).width;
  if (f.kind == Format::Char && f.width == 0) return int(std::max<uint32_t>(length, 1));
  return f.width;
}

std::string format_number(double v, const Format &f0) {
  Format f = f0.kind == Format::None || f0.kind == Format::Char ? default_format(true, 8) : f0;
  int w = f.width;
  if (is_missing(v)) return missing_text(v, w);
  switch (f.kind) {
    case Format::Fixed: {
      std::string s = fixed(v, f.decimals);
      if (int(s.size()) <= w) return right(s, w);
      return best(v, w);
    }
    case Format::Sci: return sci(v, w);
    default: return best(v, w);
  }
}

std::string format_char(std::string_view v, const Format &f) {
  int w = f.width > 0 ? f.width : int(std::max<size_t>(v.size(), 1));
  std::string s(v.substr(0, std::min<size_t>(v.size(), size_t(w))));
  s.resize(size_t(w), ' ');
  return s;
}

std::string number_roundtrip(double v) {
  if (is_missing(v)) {
    char c = missing_code(v);
    return c == '.' ? std::string(".") : std::string(".") + c;
  }
  if (v == 0) return "0";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace stathost::data
