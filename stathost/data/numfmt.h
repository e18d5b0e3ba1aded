// The host's number formatter (service vxNumberFormat).
#pragma once

#include <string>

namespace stathost::data {

// V in a field of |WIDTH| characters (left-aligned when WIDTH < 0). CODE 99: BESTw.
// (best_text, stathost/core/numformats.h); 0 or more: that many decimals (BESTw. when they do
// not fit); negative: the exponent form with -CODE
// decimals. A text that does not fit is '*' over the field; a missing value is its code.
std::string number_format(double v, int width, int code);

}  // namespace stathost::data
