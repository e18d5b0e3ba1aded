// Text helpers of the host.
#pragma once

#include <string>
#include <string_view>

namespace stathost {

// S in upper case, byte by byte in the C locale (names, keywords, option values).
inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char &c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// S in lower case, byte by byte in the C locale.
inline std::string lower(std::string_view s) {
  std::string l(s);
  for (char &c : l)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return l;
}

// S without leading and trailing blanks and tabs.
inline std::string trim_blanks(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// The length of S cut to at most LIMIT bytes between two UTF-8 characters: the whole when it
// fits, else LIMIT or less, back to the start of the character the limit falls in (a character
// has at most four bytes; bytes that are no UTF-8 are cut anywhere).
inline size_t utf8_cut(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  auto continuation = [&s](size_t at) {
    return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  size_t n = limit;
  for (int k = 0; k < 3 && n > 0 && continuation(n); ++k) --n;
  return n > 0 && continuation(n) ? limit : n;
}

}  // namespace stathost
