// The output area seen from the rest of the host.
//
//   install_output(h)         installs the area (stathost/areas.cpp): the output-object
//                             services, the graphics device, the step's and the run's reports
//   output_root(h)            the step's output root, which the statement run stores in the
//                             procedure context's first field for the module
//   output_by_line(h, text)   the BY line of the group being read ("" when none); the listing
//                             and the report show it before the group's output (nothing
//                             when the area is not installed)
//   output_system(h)          the output objects and the document of the run
//   set_dataset_hooks(h, ...) how the posterior sample (method 708) becomes a host data set and
//                             how a committed data object is written to its registered data set
//                             (the data area provides them; they may be given before the
//                             area is installed)
//   set_default_input(h, fn)  the data set a step without DATA= reads, for its heading (the
//                             data area provides it)
//
// Per step the area starts the document's step and, when the step has ended, renders that
// step's items only and writes the listing (appended to --listing FILE, or standard output),
// and rewrites the HTML report (--html FILE) and the JSON lines (--json FILE) with everything
// printed so far in the run, each through a temporary file and a rename (a large report not at
// every step end: see output_flush; always at the end of the run). Through a symbolic link the
// file it names is replaced; a device, a pipe or a FIFO is written in place as a stream, each
// byte once (the JSON lines at each step end, the HTML page at the end of the run), and the
// temporaries a killed run left of a report go. A file that cannot be written in full is an
// ERROR naming it and counts as lost output (Host::output_lost); a report whose rendered part
// cannot be kept is not replaced again in the run, so that its last whole file stays.
// The system option STATGRAPHICS (on by default) answers the module's question whether
// statistical graphics are on; LINESIZE is the listing's width.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/zobj.h"
#include "stathost/output/objects.h"

namespace stathost {
class Host;
struct Config;
}

namespace stathost::output {

void install_output(Host &h);
ZOutHandle *output_root(Host &h);
void output_by_line(Host &h, const std::string &text);
OutputSystem &output_system(Host &h);
// The SVG graphics device's services (devgfx.cpp).
void install_devgfx(Host &h);
// The prepared copy of an ANNOTATE= data set as the device reads it: the temporary data set's
// variables (by name) and rows, the name of the data set it was made from, and which rows belong
// to the current BY group of the procedure's input (empty when all of them do).
struct AnnotateData {
  std::string source;                            // LIB.MEMBER of the ANNOTATE= data set
  std::vector<std::string> names;
  std::vector<char> numeric;
  std::vector<std::vector<double>> num;          // per variable (empty for a character one)
  std::vector<std::vector<std::string>> text;    // per variable (empty for a numeric one)
  size_t nobs = 0;
  std::vector<char> ingroup;
  int var(const std::string &name) const;        // index by name (any case), or -1
};
// Fills DATA from the temporary copy COPY (vxDsCall53) for the reader INPUT; false when COPY
// is not a temporary data set. The data area sets it.
using AnnotateDataHook = std::function<bool(void *copy, void *input, AnnotateData &data)>;
void set_annotate_data_hook(AnnotateDataHook hook);
void set_default_input(Host &h, std::function<std::string()> name);
void set_dataset_hooks(Host &h, std::function<uint64_t(const Table &)> open,
                       std::function<void(uint64_t)> close,
                       std::function<bool(const Table &, uint64_t link)> write);

// Writes the listing, HTML and JSON outputs of everything so far (the step-end hook calls it),
// rendering only the items added since the last flush. The reports are replaced when due (at
// each step end while small, less often when large) and, with FINAL (the end of the run), in
// any case.
void output_flush(Host &h, bool final = false);
// The folder the graphs' SVG files go to: STEM-graphs, STEM the HTML report's path without its
// extension, else the listing's, else the program's name. A path that names something other
// than a file (a device such as /dev/null, a pipe) gives no stem: graphs are not written beside
// it.
std::string graph_folder(const Config &cfg);
// The items the listing, HTML and JSON renderers have rendered so far, summed (each item is
// rendered once by each renderer that writes a file).
size_t output_items_rendered(Host &h);

}  // namespace stathost::output
