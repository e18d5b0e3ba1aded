// printf-style formatting of the toolkit's log formats: %s and %S take UTF-16 text
// (const char16_t *), %hs narrow text, %.*S a length and a UTF-16 text; the numeric conversions
// (d i u x X o with h, l, ll; e f g E G; c; %%) are those of printf. The format is UTF-16 or,
// for catalogued status texts, narrow.
#pragma once

#include <cstdarg>
#include <string>

namespace stathost {

std::u16string wformat(const char16_t *fmt, va_list *args);
std::u16string wformat(const char *fmt, va_list *args);

} // namespace stathost
