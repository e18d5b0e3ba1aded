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

namespace svg {
class Canvas;
}

// The BY line of a graph's group across the top of its drawing, as tables have it before them:
// the height it takes (0 without BY groups) and its drawing in a canvas WIDTH wide.
double by_line_band(const Graph &g);
void draw_by_line(svg::Canvas &c, const Graph &g, double width);
// The drawing's title (its SVG title element): the graph's label or name, and its BY line.
std::string drawing_title(const Graph &g, const std::string &label);

// The SVG of graph G of DOC, or nothing when its template has no renderer. INLINE_SVG leaves out
// the XML declaration (for the HTML report). A graph of many rows has its points worked on by up
// to THREADS threads (the drawing is the same for any number).
std::optional<std::string> render_graph_svg(const Document &doc, const Graph &g,
                                            bool inline_svg = false, unsigned threads = 1);

// Whether graph G of DOC is costly to draw (its data objects hold many rows), so that a drawing
// made for its file is worth keeping for the reports.
bool costly_to_draw(const Document &doc, const Graph &g);
// The drawing render_graph_svg made of a graph as the HTML report has it inline (without the XML
// declaration), or nothing when it is not such a drawing.
std::optional<std::string> inline_svg(const std::string &drawing);

// The file name of the graph with 0-based INDEX among the document's graphs, which says what it
// shows: "NNN-NAME[-KIND][-BY].svg", NNN counting from 001, NAME the graph's name (a device
// graph's catalog entry name), KIND for a device graph its description when that is not its
// name ("Predicted_Probability_Plot"), BY its BY line ("group_RT"); each part has characters
// other than letters, digits, '-' and '_' replaced by '_' (runs of them by one) and at most 48
// characters.
std::string graph_file_name(size_t index, const Graph &g);

}  // namespace stathost::output
