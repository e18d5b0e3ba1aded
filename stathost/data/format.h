// Display formats of variables and the exact text they give.
//
//   BESTw.  (w 1..32, default 12)  numbers: the most precise text that fits in w characters
//           (best_text, stathost/core/numformats.h), right-aligned; w asterisks when none fits.
//   w.d     (w 1..32, d 0..31, d < w)  fixed notation with d decimals, right-aligned;
//           a value that does not fit is written as BESTw.
//   Ew.     (w 7..32, default 12)  scientific notation " 1.2346E+03": a sign position
//           (blank or '-'), one digit, '.', w-7 decimals (w = 7: no decimal point, the sign
//           position and digit take 3), 'E', the exponent's sign and at least two digits;
//           right-aligned in w.
//   $w.     (w 1..32767)  character values: the first w bytes, padded on the right with blanks.
//
// Missing numbers are written as their code ('.', 'A'..'Z', '_') right-aligned in w.
// Numeric variables without a format display as BEST12.; character variables as $w. with w
// their length. Formatted values decide CLASS levels and their order, so these texts are
// fixed and tested; a character value's leading blanks go before its format cuts it where it
// makes a level or a BY value (level_text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stathost::data {

struct Format {
  enum Kind : uint8_t { None = 0, Best, Fixed, Sci, Char } kind = None;
  int width = 0;     // 0: the format's default
  int decimals = 0;  // Fixed only

  // Parses "BEST12.", "BEST.", "8.2", "8.", "E10.", "$5.", "$." (case-blind); nullopt when the
  // text is not one of these formats or its width is out of range.
  static std::optional<Format> parse(std::string_view text);
  // The format's canonical name ("BEST12.", "8.2", "E10.", "$5."); empty for None.
  std::string name() const;
  bool numeric() const { return kind == Best || kind == Fixed || kind == Sci; }
};

// Formats a number; the result is exactly the format's width.
std::string format_number(double v, const Format &f);
// Formats a character value; the result is exactly the format's width.
std::string format_char(std::string_view v, const Format &f);

// A character value as a level or a BY value takes it: the value without its leading blanks, so
// that " dead" (a blank after the comma of a hand-edited file) and "dead" are one level and one
// BY group. The formatted text of a level or a BY value is its format applied to this text, so
// that a format narrower than the value cuts the same characters either way.
std::string_view level_text(std::string_view v);

// The format used when a variable has none, and the width the format yields.
Format default_format(bool numeric, uint32_t length);
int format_width(const Format &f, bool numeric, uint32_t length);

// Shortest text that reads back to exactly v ("1", "0.1", "1e+300"); missing values as their
// code ('.', ".A" .. ".Z", "._"). Used for CSV output.
std::string number_roundtrip(double v);

}  // namespace stathost::data
