// Formatting of printed values: numbers by format (INT, Fw.d, Dw.d, BESTw, PVALUEw.d), missing
// values by their code, and text.
#pragma once

#include <string>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"

namespace stathost::output {

// A missing value (all exponent bits set): its printed form ("." ordinary, the letter of .A-.Z,
// "_" for ._, "" for the not-applicable value 0xFFFFD2...). nullptr for a number.
const char *missing_text(double v);

// The number V in FORMAT ("" = the default "D12.4"). The result is not padded.
std::string format_number(double v, const std::string &format);

// The format of a column: the catalogue's, else from its type, decimals and width.
std::string column_format(const Column &c, const ColumnSpec *spec);

// A cell's text in FORMAT (trailing blanks of text dropped).
std::string format_value(const Value &v, const std::string &format);

// True when FORMAT aligns right (numbers).
bool right_aligned(const std::string &format);

}  // namespace stathost::output
