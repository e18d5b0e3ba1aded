// Unsigned decimal numbers written as plain digits (catalogue keys, format widths).
#pragma once

#include <cstddef>
#include <string_view>

namespace stathost {

// Reads S, one to MAX_DIGITS decimal digits and nothing else, into OUT. False (OUT untouched)
// for an empty, longer or non-digit text. MAX_DIGITS stays at 9 or less so the value fits an int.
bool parse_digits(std::string_view s, size_t max_digits, int &out);

}  // namespace stathost
