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

}  // namespace stathost
