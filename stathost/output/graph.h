// Graphs of the output document drawn as SVG. Each statistical-graphics template that the host
// knows has a fixed renderer of its own with one style; it reads the graph's bound data objects
// and its dynamic variables:
//
//   Stat.Velmora.Graphics.[Sqr]ProbabilityPlot[Per][Rotate]   survival probability plot
//   Stat.Probit.Graphics.{PredPPlot,LPredPlot,IPPPlot,CDFPlot} PROBIT plots
//
// The data objects: "Phantom" (columns XPlot, YPlot, Censor, Xvalue2, Yvalue2, Ylower2, Yupper2,
// Xlower2, Xupper2, Group, GroupObs, Index) and "PhantomRefLines" (XRef, YRef, XRefLabel,
// YRefLabel). A graph of another template has no renderer and stays a placeholder.
#pragma once

#include <optional>
#include <string>

#include "stathost/output/document.h"

namespace stathost::output {

// The SVG of graph G of DOC, or nothing when its template has no renderer. INLINE_SVG leaves out
// the XML declaration (for the HTML report).
std::optional<std::string> render_graph_svg(const Document &doc, const Graph &g,
                                            bool inline_svg = false);

// The file name of the graph with 0-based INDEX among the document's graphs: "NNN-NAME.svg",
// NNN counting from 001, NAME the graph's name with characters other than letters, digits,
// '-' and '_' replaced by '_'.
std::string graph_file_name(size_t index, const Graph &g);

}  // namespace stathost::output
