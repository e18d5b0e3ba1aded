// The host's number formatter (service vxNumberFormat).
#pragma once

#include <string>

namespace stathost::data {

// V in a field of |WIDTH| characters (left-aligned when WIDTH < 0). CODE 99: the shortest
// text that fits (at most 15 significant digits, the exponent form "1.5E-7" only when the plain
// form does not fit); 0 or more: that many decimals; negative: the exponent form with -CODE
// decimals. A text that does not fit is '*' over the field; a missing value is its code.
std::string number_format(double v, int width, int code);

}  // namespace stathost::data
