// Layout of a table for the renderers: its titles, headers, spanning headers and formatted
// cells, with the template catalogue applied.
#pragma once

#include <string>
#include <vector>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"
#include "stathost/output/format.h"

namespace stathost::output {

struct Span {
  int first = 0, last = 0;  // column indices, inclusive
  std::string text;
};

// The cells of a table of up to kLaidOutRows rows are formatted once, with the layout; those of
// a larger table are formatted row by row when a renderer asks, so that its rows never all stand
// as text at once.
struct TableLayout {
  static constexpr size_t kLaidOutRows = 4096;
  std::string label;
  std::vector<std::string> titles;     // "title", "title1".."title3", "Title" properties
                                       // (one that repeats the label is left out)
  std::vector<std::string> headers;    // one per column
  std::vector<bool> right;             // numbers align right
  std::vector<bool> id;                // "Id" columns repeat in every panel of a wide table
  std::vector<Span> spans;
  std::string footnote;

  size_t rows() const { return nrows; }
  // The printed cells of row R (one per header): the formatted row, or BUF filled with it.
  const std::vector<std::string> &row(size_t r, std::vector<std::string> &buf) const;
  // The length of each column's longest printed cell (0 for a column without rows), found
  // without writing every cell where the format allows (see layout.cpp).
  std::vector<size_t> widths() const;
  void widths(std::vector<size_t> &w) const;

  const Table *source = nullptr;       // the table laid out
  std::vector<size_t> keep;            // its printed columns
  std::vector<std::string> formats;    // their formats
  std::vector<NumberFormat> parsed;    // the same, read once
  std::vector<std::vector<std::string>> cells;   // the formatted rows of a small table
  size_t nrows = 0;
};

TableLayout layout_table(const Table &t, const Catalogue &cat);
// The same into L, whose storage is reused (a renderer lays out table after table in one).
void layout_table(const Table &t, const Catalogue &cat, TableLayout &L);

// Value of a named property as text, or "".
std::string prop_text(const NamedValues &props, const std::string &name);

}  // namespace stathost::output
