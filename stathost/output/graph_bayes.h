// Renderers of the Bayesian diagnostic templates (Stat.Velmora.Graphics.*): trace,
// autocorrelation and kernel density plots of the draws of a posterior sample, alone or in
// panels. The graph's data object holds "Iteration" and one column "Y<j>" per parameter; the
// dynamic variables name the parameters ("_YVAR", "_YLABEL", or "_YVAR1".."_YVAR6" with
// "_YLABEL1".. in panels), the grid ("_NROWS", "_NCOLS", "_NPLOTS"), the page height
// ("HeightVal"), smaller fonts ("_SHRINKFONTS"), the lag limit ("MaxLags"), a smoother of the
// trace ("X_for_Smooth") and the fringe of the density ("plotFringe").
//
// Templates and what one graph shows:
//   Trace, Autocorr (AutoCorr), Density       one plot of one parameter
//   TracePanel, AutoCorrPanel, DensityPanel    a _NROWS x _NCOLS grid of plots of one kind
//   TraceAutocorr, TraceDensity, AutocorrDensity  one row per parameter, the two kinds side by side
//   TraceAutocorrDensity                       one parameter: the trace across the top, the
//                                              autocorrelation and density below it
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stathost/output/document.h"

namespace stathost::output {

// True when PATH (case-insensitive) names one of the templates above.
bool is_bayes_template(const std::string &path);

// The SVG of graph G of DOC, which must have one of the templates above.
std::optional<std::string> render_bayes_svg(const Document &doc, const Graph &g, bool inline_svg);

namespace bayesplot {

// Silverman's rule of thumb (R's bw.nrd0): 0.9 min(sd, IQR/1.34) n^(-1/5), with IQR from the
// linearly interpolated quantiles; falls back to sd, |x_1| and 1 when the spread is zero.
// X holds finite values, at least one.
double bandwidth(std::vector<double> x);

// The Gaussian kernel density estimate f(t) = 1/(n h) sum phi((t - x_i)/h) at each of AT.
// Above 4096 values the data are first binned linearly onto 2048 points spanning their range
// (the weights of a value shared by its two neighbouring grid points), as R's density() bins.
std::vector<double> density_at(const std::vector<double> &x, double h,
                               const std::vector<double> &at);

// Autocorrelations r_0..r_K of X: r_k = c_k / c_0, c_k = (1/n) sum_{t<n-k} (x_t - m)(x_{t+k} - m)
// (R's acf); K is capped at n - 1. Zero variance gives r_0 = 1 and the rest 0.
std::vector<double> autocorrelations(const std::vector<double> &x, int maxlag);

}  // namespace bayesplot

}  // namespace stathost::output
