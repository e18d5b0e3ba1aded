// Formatting of printed values.
#include "stathost/output/format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/zmissval.h"
#include "stathost/core/numformats.h"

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

namespace {

struct Fmt {
  char kind = 'D';  // I, F, D, B (best), P (p-value), $ (text)
  int w = 12, d = 4;
};

Fmt parse(const std::string &f) {
  Fmt r;
  if (f.empty()) return r;
  if (f == "INT") return Fmt{'I', 0, 0};
  auto wd = [&](size_t from) {
    std::string rest = f.substr(from);
    auto dot = rest.find('.');
    r.w = std::atoi(rest.substr(0, dot).c_str());
    r.d = dot == std::string::npos ? 0 : std::atoi(rest.substr(dot + 1).c_str());
  };
  if (f.rfind("PVALUE", 0) == 0) {
    r.kind = 'P';
    wd(6);
  } else if (f.rfind("BEST", 0) == 0) {
    r.kind = 'B';
    wd(4);
  } else if (f[0] == '$') {
    r.kind = '$';
    wd(1);
  } else {
    r.kind = f[0];
    wd(1);
  }
  return r;
}

// BESTw. (w 0: BEST12.); stars when nothing fits.
std::string best(double v, int w) {
  if (w < 1) w = 12;
  std::string s = best_text(v, w);
  return s.empty() ? std::string(size_t(w), '*') : s;
}

}  // namespace

std::string format_number(double v, const std::string &format) {
  if (const char *m = missing_text(v)) return m;
  Fmt f = parse(format);
  switch (f.kind) {
  case 'I': return fixed_text(std::nearbyint(v), 0);
  case 'F': return fixed_text(v, f.d);
  case 'P': return pvalue_text(v, f.d);
  case 'B': return best(v, f.w);
  case 'D':
  default: {
    // d decimals when the value shows with them in w characters and does not round to 0;
    // otherwise the best form.
    std::string s = fixed_text(v, f.d);
    double a = std::fabs(v);
    if (static_cast<int>(s.size()) <= f.w && (a == 0 || a >= std::pow(10.0, -f.d) / 2))
      return s;
    return best(v, f.w);
  }
  }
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

std::string format_value(const Value &v, const std::string &format) {
  switch (v.kind) {
  case Value::None: return "";
  case Value::Int:
    if (!format.empty() && format != "INT" && format[0] != '$')
      return format_number(static_cast<double>(v.i), format);
    return std::to_string(v.i);
  case Value::Double: return format_number(v.d, format);
  case Value::Bool: return v.i ? "true" : "false";
  case Value::Char:
  case Value::Text: {
    std::string s = v.s;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  }
  return "";
}

bool right_aligned(const std::string &format) { return format.empty() || format[0] != '$'; }

}  // namespace stathost::output
