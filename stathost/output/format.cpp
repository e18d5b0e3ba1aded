// Formatting of printed values.
#include "stathost/output/format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "host/zmissval.h"
#include "stathost/core/numformats.h"
#include "stathost/core/text.h"

namespace stathost::output {

const char *missing_text(double v) {
  if (!zmissp(v)) return nullptr;
  if (std::isinf(v)) return v > 0 ? "Infty" : "-Infty";
  static const char *const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                        "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                        "S", "T", "U", "V", "W", "X", "Y", "Z"};
  char code = zmisscode(v);
  if (code == ZMISS_NA) return "";
  if (code == '_') return "_";
  if (code >= 'A' && code <= 'Z') return letters[code - 'A'];
  return ".";
}

NumberFormat parse_format(const std::string &f) {
  NumberFormat r;
  auto wd = [&](size_t from) {
    // "w.d", "w" or "": the numbers as atoi reads them (0 when there is none).
    const char *p = f.c_str() + from;
    r.w = std::atoi(p);
    const char *dot = std::strchr(p, '.');
    r.d = dot ? std::atoi(dot + 1) : 0;
  };
  if (f.empty()) {
    // D12.4.
  } else if (f == "INT") {
    r.kind = 'I';
    r.w = r.d = 0;
  } else if (f.rfind("PVALUE", 0) == 0) {
    r.kind = 'P';
    wd(6);
  } else if (f.rfind("BEST", 0) == 0) {
    r.kind = 'B';
    wd(4);
  } else {
    r.kind = f[0];
    wd(1);
  }
  r.plain_int = f.empty() || f == "INT" || f[0] == '$';
  if (r.kind == 'P') {
    r.small = std::pow(10.0, -r.d);
    r.below = "<" + fixed_text(r.small, r.d).substr(1);
  } else {
    r.small = std::pow(10.0, -r.d) / 2;
  }
  return r;
}

const NumberFormat &parsed_format(std::string_view format) {
  // The formats seen on this thread, up to kKept of them (a reference into a deque stays good as
  // it grows); past those, the last one read.
  constexpr size_t kKept = 64;
  thread_local std::deque<std::pair<std::string, NumberFormat>> kept;
  thread_local NumberFormat last;
  for (const auto &[f, parsed] : kept)
    if (f == format) return parsed;
  std::string f(format);
  if (kept.size() < kKept) return kept.emplace_back(f, parse_format(f)).second;
  last = parse_format(f);
  return last;
}

void prime_parsed_formats() { (void)parsed_format("D12.4"); }

namespace {

// Fixed notation of V with D decimals as printf writes it (the exact binary value rounded half
// to even), for |V| < 2^53 and D <= 17, into BUF; nullptr outside that range. The integer part
// is exact in a double, and so is the fraction F = M 2^-S (M < 2^53); F 10^D = M 10^D 2^-S is
// then an exact 128-bit product shifted right, rounded by the bits shifted out.
char *fixed_exact(double v, int d, char *buf) {
  static constexpr auto kPow10 = [] {
    std::array<uint64_t, 18> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  const double a = std::fabs(v);
  if (!(a < 9007199254740992.0) || d < 0 || d > 17) return nullptr;
  uint64_t ip = static_cast<uint64_t>(a);
  const double frac = a - static_cast<double>(ip);
  uint64_t q = 0;
  if (frac != 0) {
    // frac = m 2^-shift from its bits (a subnormal one has no implicit bit); shift > 52.
    const uint64_t b = std::bit_cast<uint64_t>(frac), biased = b >> 52;
    const uint64_t m = (b & ((uint64_t(1) << 52) - 1)) | (biased ? uint64_t(1) << 52 : 0);
    const int shift = biased ? 1075 - static_cast<int>(biased) : 1074;
    const unsigned __int128 p = static_cast<unsigned __int128>(m) * kPow10[d];
    // With 128 bits or more shifted out it is under half a unit.
    if (shift < 128) {
      q = static_cast<uint64_t>(p >> shift);
      const unsigned __int128 one = 1;
      const unsigned __int128 rem = p & ((one << shift) - 1), half = one << (shift - 1);
      const bool odd = (d == 0 ? ip : q) & 1;
      if (rem > half || (rem == half && odd)) ++q;
    }
    if (q == kPow10[d]) {
      ++ip;
      q = 0;
    }
  }
  char *o = buf;
  if (v < 0 && (ip != 0 || q != 0)) *o++ = '-';
  o = std::to_chars(o, o + 20, ip).ptr;
  if (d > 0) {
    *o++ = '.';
    for (int k = d - 1; k >= 0; --k) {
      o[k] = static_cast<char>('0' + q % 10);
      q /= 10;
    }
    o += d;
  }
  return o;
}

// fixed_text(V, D) into OUT: the exact digits above where they apply (the host's own routine
// elsewhere).
void fixed_into(double v, int d, std::string &out) {
  char buf[48];
  if (const char *end = fixed_exact(v, d, buf)) out.assign(buf, static_cast<size_t>(end - buf));
  else out = fixed_text(v, d);
}

// BESTw. (w 0: BEST12.); stars when nothing fits. A whole number below 10^15 that fits is
// written in full, as best_text writes it (its digits made here, without a printf).
void best(double v, int w, std::string &out) {
  if (w < 1) w = 12;
  if (const double a = std::fabs(v); v != 0 && a < 1e15 && a == std::floor(a)) {
    fixed_into(v, 0, out);
    if (static_cast<int>(out.size()) <= w) return;
  }
  out = best_text(v, w);
  if (out.empty()) out.assign(size_t(w), '*');
}

}  // namespace

void format_number(double v, const NumberFormat &f, std::string &out) {
  if (const char *m = missing_text(v)) {
    out = m;
    return;
  }
  switch (f.kind) {
  case 'I': fixed_into(std::nearbyint(v), 0, out); return;
  case 'F': fixed_into(v, f.d, out); return;
  case 'P':
    if (v < f.small) out = f.below;
    else fixed_into(v, f.d, out);
    return;
  case 'B': best(v, f.w, out); return;
  case 'E':
    out = sci_text(v, f.w);
    if (out.empty()) out.assign(size_t(f.w), '*');
    return;
  case 'D':
  default: {
    // d decimals when the value shows with them in w characters and does not round to 0;
    // otherwise the best form.
    fixed_into(v, f.d, out);
    const double a = std::fabs(v);
    if (static_cast<int>(out.size()) <= f.w && (a == 0 || a >= f.small)) return;
    best(v, f.w, out);
    return;
  }
  }
}

std::string format_number(double v, const std::string &format) {
  std::string out;
  format_number(v, parsed_format(format), out);
  return out;
}

bool below_decimals(double v, const NumberFormat &f) {
  return !missing_text(v) && v != 0 && std::fabs(v) < f.small;
}

NumberFormat exponent_format(const NumberFormat &f, std::vector<double> &values) {
  // The different numbers in order: two neighbours are the closest pair that could print alike.
  std::erase_if(values, [](double v) { return missing_text(v) != nullptr; });
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // Widths from F's (at least six significant digits) to 17, which tell any two numbers apart.
  int w = std::max(f.w, 12);
  for (bool apart = false; !apart && w < 23; w += apart ? 0 : 1) {
    apart = true;
    for (size_t i = 1; i < values.size() && apart; ++i)
      apart = sci_text(values[i - 1], w) != sci_text(values[i], w);
  }
  return parse_format("E" + std::to_string(w) + ".");
}

std::vector<NumberFormat> matrix_column_formats(const Matrix &m, const NumberFormat &f) {
  const size_t cols = static_cast<size_t>(std::max(m.cols, 0));
  const size_t rows =
      cols ? std::min(static_cast<size_t>(std::max(m.rows, 0)), m.data.size() / cols) : 0;
  std::vector<NumberFormat> formats(cols, f);
  std::vector<double> values;
  for (size_t j = 0; j < cols; ++j) {
    values.clear();
    bool small = false;
    for (size_t i = 0; i < rows; ++i) {
      values.push_back(m.data[i * cols + j]);
      small = small || below_decimals(values.back(), f);
    }
    if (small) formats[j] = exponent_format(f, values);
  }
  return formats;
}

std::string column_format(const Column &c, const ColumnSpec *spec) {
  if (spec && !spec->format.empty()) return spec->format;
  if (c.type == 3 || c.type == 4) return "INT";
  if (c.type == 6 || c.type == 66) return "$";
  int w = c.width > 0 ? c.width : 12;
  if (c.decimals >= 0 && c.decimals < 98) return "F" + std::to_string(w) + "." + std::to_string(c.decimals);
  if (c.decimals >= 98) return "BEST" + std::to_string(w);
  return "D" + std::to_string(w) + ".4";
}

void format_cell(const CellRef &v, const NumberFormat &f, std::string &out) {
  switch (v.kind) {
  case Value::None: out.clear(); return;
  case Value::Int:
    if (!f.plain_int) {
      format_number(static_cast<double>(v.i), f, out);
    } else {
      char buf[24];
      out.assign(buf, std::to_chars(buf, buf + sizeof buf, v.i).ptr);
    }
    return;
  case Value::Double: format_number(v.d, f, out); return;
  case Value::Bool: out = v.i ? "true" : "false"; return;
  case Value::Char:
  case Value::Text: {
    std::string_view s = v.s;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    out.assign(s);
    return;
  }
  }
  out.clear();
}

std::string format_value(const Value &v, const std::string &format) {
  std::string out;
  format_cell(CellRef(v), parsed_format(format), out);
  return out;
}

bool right_aligned(const std::string &format) { return format.empty() || format[0] != '$'; }

namespace {

// The length of the UTF-8 character at the start of S that XML's text may hold: a well-formed
// sequence other than U+FFFE and U+FFFF, or 0 with BAD as utf8_sequence gives it.
size_t xml_sequence(std::string_view s, size_t &bad) {
  const size_t n = utf8_sequence(s, bad);
  if (n == 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
      static_cast<unsigned char>(s[1]) == 0xBF && static_cast<unsigned char>(s[2]) >= 0xBE) {
    bad = 3;
    return 0;
  }
  return n;
}

bool plain_byte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

}  // namespace

bool report_text_plain(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (plain_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t bad;
    const size_t n = xml_sequence(text.substr(i), bad);
    if (n < 2) return false;
    i += n;
  }
  return true;
}

void report_text_to(std::string &out, std::string_view text) {
  size_t from = 0;  // the start of the run not yet appended
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain_byte(c)) {
      ++i;
      continue;
    }
    size_t bad;
    const size_t n = xml_sequence(text.substr(i), bad);
    if (n >= 2) {
      i += n;
      continue;
    }
    out.append(text.substr(from, i - from));
    if (n == 1) {  // a control byte
      if (c == 0) {
        out += "\\0";
      } else {
        static const char hex[] = "0123456789ABCDEF";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      i += 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
    from = i;
  }
  out.append(text.substr(from));
}

std::string report_text(std::string_view text) {
  if (report_text_plain(text)) return std::string(text);
  std::string r;
  report_text_to(r, text);
  return r;
}

}  // namespace stathost::output
