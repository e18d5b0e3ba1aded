// Formatting of printed values: numbers by format (INT, Fw.d, Dw.d, BESTw, PVALUEw.d, Ew.),
// missing values by their code, and text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"

namespace stathost::output {

// A missing value (all exponent bits set): its printed form ("." ordinary, the letter of .A-.Z,
// "_" for ._, "" for the not-applicable value 0xFFFFD2...). nullptr for a number.
const char *missing_text(double v);

// A format read once, for the cells of a column: its kind (I, F, D, B for BESTw., P for
// PVALUEw.d, E for the exponent form Ew. of sci_text; any other letter reads as D), width and
// decimals.
struct NumberFormat {
  char kind = 'D';
  int w = 12, d = 4;
  bool plain_int = true;  // integers print as they are ("", "INT" and text formats)
  double small = 0;       // D: the least magnitude shown with d decimals; P: 10^-d
  std::string below;      // P: the text of a value below 10^-d ("<.0001")
};
NumberFormat parse_format(const std::string &format);
// The same, read once per thread: the reference stays good until the thread's next call (a
// renderer's cells use a handful of formats, read again at every table otherwise).
const NumberFormat &parsed_format(std::string_view format);
// Sets up the calling thread's formats read once (see parsed_format). A thread-local object that
// needs destroying is registered with the C library when first built, and the library ends the
// process if that registration finds no memory: a thread that renders calls this while memory
// is plentiful (the main thread at start-up), so that no want of memory later aborts it.
void prime_parsed_formats();

// The number V in FORMAT ("" = the default "D12.4"). The result is not padded.
std::string format_number(double v, const std::string &format);
// The same into OUT (its storage reused from cell to cell).
void format_number(double v, const NumberFormat &f, std::string &out);

// A column of numbers in a D format F that holds a number too small to show with F's decimals
// (one that is not 0 but rounds to it: below_decimals) prints every number in one form, the
// exponent form, with as many digits as tell its different numbers apart (2.50102E-05 beside
// -1.23450E-04, where each number in F gave 2.5010241E-5 beside -0.0001); otherwise each number
// prints in F. exponent_format(F, VALUES) is that form for a column of VALUES (which it sorts):
// Ew. of F's width or wider, with six significant digits or more. matrix_column_formats gives the format of each column of the matrix
// M in F.
bool below_decimals(double v, const NumberFormat &f);
NumberFormat exponent_format(const NumberFormat &f, std::vector<double> &values);
std::vector<NumberFormat> matrix_column_formats(const Matrix &m, const NumberFormat &f);

// The format of a column: the catalogue's, else from its type, decimals and width.
std::string column_format(const Column &c, const ColumnSpec *spec);

// A cell's text in FORMAT (trailing blanks of text dropped).
std::string format_value(const Value &v, const std::string &format);
void format_cell(const CellRef &v, const NumberFormat &f, std::string &out);

// True when FORMAT aligns right (numbers).
bool right_aligned(const std::string &format);

// TEXT as every report shows it (listing, HTML, SVG, JSON), whatever bytes the data held: valid
// UTF-8 as it is; bytes that start no valid sequence (Latin-1 text, a cut sequence) one U+FFFD
// each maximal run that could have begun one, as are the two characters XML forbids (U+FFFE,
// U+FFFF); a control byte other than tab and newline written visibly, NUL as \0 (as the log
// shows it), the others as \xHH. Appended to OUT; report_text_plain is true when TEXT needs
// none of this.
bool report_text_plain(std::string_view text);
void report_text_to(std::string &out, std::string_view text);
std::string report_text(std::string_view text);

}  // namespace stathost::output
