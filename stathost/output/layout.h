// Layout of a table for the renderers: its titles, headers, spanning headers and formatted
// cells, with the template catalogue applied.
#pragma once

#include <string>
#include <vector>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"

namespace stathost::output {

struct Span {
  int first = 0, last = 0;  // column indices, inclusive
  std::string text;
};

struct TableLayout {
  std::string label;
  std::vector<std::string> titles;     // "title", "title1".."title3", "Title" properties
                                       // (one that repeats the label is left out)
  std::vector<std::string> headers;    // one per column
  std::vector<bool> right;             // numbers align right
  std::vector<bool> id;                // "Id" columns repeat in every panel of a wide table
  std::vector<Span> spans;
  std::vector<std::vector<std::string>> cells;
  std::string footnote;
};

TableLayout layout_table(const Table &t, const Catalogue &cat);

// Value of a named property as text, or "".
std::string prop_text(const NamedValues &props, const std::string &name);

}  // namespace stathost::output
