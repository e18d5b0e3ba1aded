// The values of the output document.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace stathost::output {

// One value: of a cell, a property, a factoid item or a dynamic variable.
struct Value {
  enum Kind { None, Int, Double, Text, Bool, Char } kind = None;
  int64_t i = 0;
  double d = 0;
  std::string s;  // Text; Char holds one character

  static Value none() { return {}; }
  static Value integer(int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
  static Value number(double v) { Value x; x.kind = Double; x.d = v; return x; }
  static Value text(std::string v) { Value x; x.kind = Text; x.s = std::move(v); return x; }
  static Value boolean(bool v) { Value x; x.kind = Bool; x.i = v; return x; }
  static Value character(char c) { Value x; x.kind = Char; x.s = std::string(1, c); return x; }
};

// The number a value holds (a text that reads as a number in full or in its beginning); NaN for
// none, a missing or non-finite number.
inline double numeric_value(const Value &v) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  switch (v.kind) {
  case Value::Double: return std::isfinite(v.d) ? v.d : nan;
  case Value::Int:
  case Value::Bool: return static_cast<double>(v.i);
  case Value::Text: {
    char *end = nullptr;
    const double d = std::strtod(v.s.c_str(), &end);
    return end != v.s.c_str() && std::isfinite(d) ? d : nan;
  }
  default: return nan;
  }
}

}  // namespace stathost::output
