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

// The length of the well-formed UTF-8 sequence at the start of S (1 for a byte below 0x80), or
// 0 with BAD the length of the maximal part of one that it begins (at least 1): a Latin-1 letter,
// a sequence cut short, an overlong form, a surrogate or a code above U+10FFFF is none.
inline size_t utf8_sequence(std::string_view s, size_t &bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char ci = b(i);
    if (i == 1 ? (ci < lo || ci > hi) : (ci & 0xC0) != 0x80) return 0;
    bad = i + 1;
  }
  return n;
}

// The offset of the first byte of S that begins no well-formed UTF-8 character; npos when S is
// UTF-8 throughout.
inline size_t first_not_utf8(std::string_view s) {
  size_t bad = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s.substr(i), bad);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace stathost
