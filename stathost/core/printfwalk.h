// The one reader of printf-style formats, for the message catalogue (its checks and its
// formatter, messages.cpp), the service that shows a text without its arguments and the
// formatter of the toolkit's UTF-16 log formats (wformat.cpp).
//
//   walk_format(f, on_text, on_conversion)
//
// splits the format F (narrow or UTF-16) into runs of plain text, each handed to ON_TEXT (a
// "%%" as "%"), and conversions "%[flags][width][.precision][length]conversion", each handed to
// ON_CONVERSION as a Conversion. Either returns false to stop the walk. Flags are "-+ #0"; a
// width or precision is digits or "*" (an int argument, taken by the caller: width first); the
// length letters are any of "hlLzjtqI" (what they mean, and which a caller allows, is the
// caller's); the conversion is the character after them, '\0' when the format ends first.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace stathost {

struct Conversion {
  std::string flags;
  bool width_star = false, precision_star = false;
  int width = -1, precision = -1;  // -1: none given (or given as "*")
  std::string length;
  char conv = '\0';
  size_t begin = 0, end = 0;  // the conversion's text [begin, end) in the format, from '%'

  // The length modifier asks for a 64-bit integer ("l", "ll", "z", "j", "t", "q").
  bool wide() const {
    return length == "l" || length == "ll" || length == "z" || length == "j" || length == "t" ||
           length == "q";
  }
  // An integer conversion (d i u x X o), a floating-point one (f F e E g G a A).
  bool integer() const {
    return conv && std::string_view("diuxXo").find(conv) != std::string_view::npos;
  }
  bool floating() const {
    return conv && std::string_view("fFeEgGaA").find(conv) != std::string_view::npos;
  }
  // The length modifier leaves an integer an int ("", "h", "hh").
  bool narrow() const { return length.empty() || length == "h" || length == "hh"; }
  // "%", the flags and the width as a narrow printf conversion begins: WIDTH_ARG in place of
  // a "*" width.
  std::string head(int width_arg = 0) const {
    return "%" + flags +
           (width_star   ? std::to_string(width_arg)
            : width >= 0 ? std::to_string(width)
                         : "");
  }
};

template <class Char, class OnText, class OnConversion>
void walk_format(std::basic_string_view<Char> f, OnText on_text, OnConversion on_conversion) {
  auto is = [&](size_t i, const char *set) {
    return i < f.size() && f[i] > 0 && f[i] < 128 &&
           std::string_view(set).find(char(f[i])) != std::string_view::npos;
  };
  auto digit = [&](size_t i) { return i < f.size() && f[i] >= '0' && f[i] <= '9'; };
  constexpr int kMost = 100000000;  // a width or precision beyond it is taken as it
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      size_t j = i;
      while (j < f.size() && f[j] != '%') ++j;
      if (!on_text(f.substr(i, j - i))) return;
      i = j;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      if (!on_text(f.substr(i, 1))) return;
      i += 2;
      continue;
    }
    Conversion c;
    c.begin = i++;
    for (; is(i, "-+ #0"); ++i) c.flags += char(f[i]);
    if (i < f.size() && f[i] == '*') {
      c.width_star = true;
      ++i;
    } else if (digit(i)) {
      for (c.width = 0; digit(i); ++i) c.width = std::min(c.width * 10 + int(f[i] - '0'), kMost);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        c.precision_star = true;
        ++i;
      } else {
        for (c.precision = 0; digit(i); ++i)
          c.precision = std::min(c.precision * 10 + int(f[i] - '0'), kMost);
      }
    }
    for (; is(i, "hlLzjtqI"); ++i) c.length += char(f[i]);
    if (i < f.size()) c.conv = f[i] > 0 && f[i] < 128 ? char(f[i++]) : (++i, '?');
    c.end = i;
    if (!on_conversion(c)) return;
  }
}

}  // namespace stathost
