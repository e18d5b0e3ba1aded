// Renderers of the output document:
//   render_listing  the text listing (LINESIZE columns, 132 by default)
//   render_html     one HTML report for the run, with a contents list built from the groups
//   render_json     one JSON object per line for every item of the document (tests, scripts)
#pragma once

#include <string>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"

namespace stathost::output {

struct RenderOptions {
  int linesize = 132;
  std::string title = "Output";  // HTML page title
  // Where each graph is also written as an SVG file (graph_file_name within it), as the
  // listing and the JSON lines name it; "" when graphs are not written to files.
  std::string graph_dir;
};

std::string render_listing(const Document &doc, const Catalogue &cat,
                           const RenderOptions &opt = {});
std::string render_html(const Document &doc, const Catalogue &cat, const RenderOptions &opt = {});
std::string render_json(const Document &doc, const RenderOptions &opt = {});

// The path of graph INDEX's file as the reports name it ("" when it has none).
std::string graph_file_path(const Document &doc, size_t index, const RenderOptions &opt);

// A table is printed unless it is data for graphs or was bound while printing of data objects
// was suspended, or its template is a data template.
bool printed(const Table &t, const Catalogue &cat);

}  // namespace stathost::output
