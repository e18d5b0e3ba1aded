// The host's numeric formats, one implementation for the data area (formatted values, which
// decide CLASS levels) and the listing (printed tables). Every routine returns the text without
// padding; pad_left() right-aligns it in a field.
//
//   best_text(v, w)    BESTw.: the most precise text that fits in w characters. An integer up to
//                      15 digits is written as an integer; otherwise fixed notation with as many
//                      decimals as fit (at most 15 significant digits, trailing zeros dropped), or
//                      exponent notation "1.5E-7", "2E20" (mantissa trailing zeros dropped,
//                      exponent without '+' or leading zeros) with as many mantissa digits as fit:
//                      the form showing more significant digits wins; on a tie fixed notation,
//                      unless the value is below 1E-5. Neither fits: "" (the caller writes stars).
//   fixed_text(v, d)   w.d / Fw.d: fixed notation with d decimals, never a negative zero.
//   sci_text(v, w)     Ew.: " 1.2346E+03", a sign position (blank or '-'), one digit, '.', w-7
//                      decimals (w = 7: no point), 'E', the exponent's sign and at least two
//                      digits; the blank sign position is dropped when the text would not fit
//                      otherwise; "" when it still does not fit.
//   pvalue_text(v, d)  PVALUEw.d: d decimals; a value below 10^-d as "<.0001" (d = 4).
#pragma once

#include <string>

namespace stathost {

std::string best_text(double v, int w);
std::string fixed_text(double v, int d);
std::string sci_text(double v, int w);
std::string pvalue_text(double v, int d);

// S right-aligned in W characters (S unchanged when it is as wide or wider).
std::string pad_left(std::string s, int w);

}  // namespace stathost
