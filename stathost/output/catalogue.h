// The template catalogue: how each template path renders its object. Read from the data file
// stathost/output/templates.cat (built into the program); paths are matched exactly, case
// included. A path that is not in the catalogue is rendered generically (and warned about).
//
// File format (one directive a line; "#" starts a comment line):
//
//   template PATH KIND            KIND: table, factoid, matrix, graph, or data (never printed)
//     col NAME [format=FMT] [header="TEXT"] [hide]
//     col @TCOL [format=FMT]     every column bound to template column TCOL
//     span FIRST "TEXT"          header text of the span that starts at column FIRST; "{alpha}"
//                                stands for the table's "alpha" property
//     link name|out              data templates: key 784 of a bind names the data object (name)
//                                or is the slot that receives the bound output (out)
//
// Formats: INT (integer), Fw.d (fixed), Dw.d (d decimals; a column with a number that does not
// show with them, too small or too wide, prints all its numbers in E notation), BESTw (best
// representation in w characters), PVALUEw.d (p-values: below 10^-d shown as "<.0001"), $w
// (text). Missing values print as "." (ordinary), the letter of .A-.Z, "_" for ._,
// and blank for the not-applicable value (code byte 0xD2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stathost::output {

struct ColumnSpec {
  std::string match;        // column name, or template column after '@'
  bool by_tcolumn = false;
  std::string format;       // "" = the column's own
  std::string header;
  bool has_header = false;
  bool hide = false;        // not printed (the JSON dump keeps it)
};

struct SpanSpec {
  std::string first;  // name of the span's first column
  std::string text;
};

struct TemplateSpec {
  std::string path;
  std::string kind;   // table, factoid, matrix, graph, data
  std::string link;   // data templates: "name" or "out"
  std::vector<ColumnSpec> cols;
  std::vector<SpanSpec> spans;

  // The catalogue entry of a column by its name or template column, or null.
  const ColumnSpec *column(const std::string &name, const std::string &tcolumn) const;
  const SpanSpec *span(const std::string &first) const;
};

class Catalogue {
public:
  // Parses catalogue text; faults are appended to ERRORS as "NAME:LINE: reason".
  bool load_text(std::string_view text, const std::string &name,
                 std::vector<std::string> &errors);
  const TemplateSpec *find(const std::string &path) const;
  const std::vector<TemplateSpec> &templates() const { return templates_; }

  // The catalogue built into the program (templates.cat).
  static const Catalogue &builtin();

private:
  std::vector<TemplateSpec> templates_;
};

// Text of the built-in catalogue file.
extern const char *const kTemplateCatalogueText;

}  // namespace stathost::output
