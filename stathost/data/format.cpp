/*
 * Turns format specifications into a Format and applies them to values. Format::parse yields the
 * kind, width and decimals, with omitted widths filled in or left at 0 for characters;
 * format_number and format_char then write a value padded to the width. A number too long for
 * fixed notation falls back to best, and to asterisks when that fails too, so columns stay
 * aligned. number_roundtrip takes no format and keeps full precision instead.
 */
#include "stathost/data/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "stathost/core/digits.h"
#include "stathost/core/numformats.h"
#include "stathost/data/missing.h"
#include "stathost/core/text.h"

namespace stathost::data {

namespace {

// Format widths and decimals: up to six digits.
bool parse_int(std::string_view s, int &out) { return parse_digits(s, 6, out); }

std::string stars(int w) { return std::string(size_t(w), '*'); }

std::string missing_text(double v, int w) {
  char c = missing_code(v);
  return pad_left(std::string(1, c), w);
}

// BESTw. right-aligned; stars when nothing fits.
std::string best(double v, int w) {
  std::string s = best_text(v, w);
  return s.empty() ? stars(w) : pad_left(std::move(s), w);
}

}  // namespace

std::optional<Format> Format::parse(std::string_view t) {
  Format f;
  int w = 0;
  // w.d: digits, '.', optional digits.
  size_t dot = t.find('.');
  // A leading digit picks this form, so "BEST12." falls through although it has a dot too.
  if (dot != std::string_view::npos && dot > 0 && t[0] >= '0' && t[0] <= '9') {
    int d = 0;
    std::string_view ds = t.substr(dot + 1);
    if (!parse_int(t.substr(0, dot), w) || w < 1 || w > 32) return std::nullopt;
    if (!ds.empty() && !parse_int(ds, d)) return std::nullopt;
    // With no decimals even "1." is valid, but "3.3" is refused because the point needs room.
    if (d > 31 || (d > 0 && d >= w)) return std::nullopt;
    f.kind = Fixed;
    f.width = w;
    f.decimals = d;
    return f;
  }
  if (t.empty() || t.back() != '.') return std::nullopt;
  t.remove_suffix(1);
  std::string u = upper(t);
  // Reads the digits after the first skip characters; none at all means dflt, which is not checked
  // against lo and hi.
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
    // "$." keeps width 0, which format_width later resolves to the variable's length.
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
    // Zero decimals are left out, so "8.0" and "8." share the name "8.".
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
  // A character format or none becomes BEST12., so w is usable below.
  Format f = f0.kind == Format::None || f0.kind == Format::Char ? default_format(true, 8) : f0;
  int w = f.width;
  if (is_missing(v)) return missing_text(v, w);
  switch (f.kind) {
    case Format::Fixed: {
      std::string s = fixed_text(v, f.decimals);
      // Under 8.2, 123456.25 needs 9 characters and goes to best.
      if (int(s.size()) <= w) return pad_left(std::move(s), w);
      return best(v, w);
    }
    case Format::Sci: {
      std::string s = sci_text(v, w);
      return s.empty() ? stars(w) : pad_left(std::move(s), w);
    }
    default: return best(v, w);
  }
}

std::string format_char(std::string_view v, const Format &f) {
  int w = f.width > 0 ? f.width : int(std::max<size_t>(v.size(), 1));
  std::string s(v.substr(0, utf8_cut(v, size_t(w))));  // between two characters
  // The cut can stop short of w: "café" at width 4 keeps 3 bytes, as é takes two, and gets one
  // blank.
  s.resize(size_t(w), ' ');
  return s;
}

std::string_view level_text(std::string_view v) {
  const size_t b = v.find_first_not_of(' ');
  // An all-blank value gives an empty view; either result points into the caller's text.
  return b == std::string_view::npos ? v.substr(v.size()) : v.substr(b);
}

std::string number_roundtrip(double v) {
  if (is_missing(v)) {
    char c = missing_code(v);
    return c == '.' ? std::string(".") : std::string(".") + c;
  }
  // Negative zero compares equal too and loses its sign here.
  if (v == 0) return "0";
  char buf[40];
  // to_chars writes no terminator, so r.ptr marks the end.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace stathost::data
