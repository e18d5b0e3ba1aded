// Renderers of the Bayesian diagnostic templates (see graph_bayes.h).
//
// A graph is a page of cells; each cell is one plot (trace, autocorrelation or density) of one
// parameter with its frame, ticks and axis labels, drawn in a group of class "cell KIND" so
// that readers can find it. The page is 640 pixels wide and "HeightVal" (default 480) high.
//
//   trace            the draws against "Iteration" as a line, one line per chain (a new chain
//                    starts where the iteration number falls back); with "X_for_Smooth" a
//                    running mean over 5% of the draws on top. Above two points per pixel
//                    column a line keeps, per column, the first, lowest, highest and last draw.
//   autocorrelation  needles from zero to r_k for k = 0 .. MaxLags (default min(n - 1, 50))
//                    with the zero line, on a fixed -1 .. 1 scale.
//   density          the Gaussian kernel density with Silverman's bandwidth at 512 points from
//                    min - 3h to max + 3h (R's density() defaults), with "plotFringe" a tick
//                    per draw under the curve.
#include "stathost/output/graph_bayes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "stathost/core/text.h"
#include "stathost/output/graph.h"
#include "stathost/output/svg.h"

namespace stathost::output {

namespace bayesplot {

namespace {
// Quantile P of sorted X, linear interpolation between order statistics (R's type 7).
double quantile7(const std::vector<double> &x, double p) {
  // H is a fractional 0-based position among the order statistics: with 4 values and p = 0.25 it
  // is 0.75, so the result lies three quarters of the way from x[0] to x[1]. X must be sorted and
  // not empty.
  double h = (static_cast<double>(x.size()) - 1) * p;
  size_t lo = static_cast<size_t>(std::floor(h));
  // At p = 1 the lower index is already the last one, so the upper is held there instead of
  // running past the end.
  size_t hi = std::min(lo + 1, x.size() - 1);
  return x[lo] + (h - static_cast<double>(lo)) * (x[hi] - x[lo]);
}
}  // namespace

// Takes X by value because the quantiles need it sorted, while the caller's draws must stay in
// iteration order. With 32 draws, sd 2 and an interquartile range of 2.68, the spread is 2 and the
// result 0.9 * 2 * 0.5 = 0.9.
double bandwidth(std::vector<double> x) {
  size_t n = x.size();
  if (n == 0) return 1;
  std::sort(x.begin(), x.end());
  double m = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(n);
  double ss = 0;
  for (double v : x) ss += (v - m) * (v - m);
  double sd = n > 1 ? std::sqrt(ss / static_cast<double>(n - 1)) : 0;
  double iqr = quantile7(x, 0.75) - quantile7(x, 0.25);
  double lo = std::min(sd, iqr / 1.34);
  // The spread falls back in steps when the quartiles coincide or all draws are equal: the sd,
  // then |x[0]|, then 1. For finite draws this keeps the bandwidth positive, which density_at
  // needs to return anything but zeros.
  if (!(lo > 0)) lo = sd > 0 ? sd : x[0] != 0 ? std::fabs(x[0]) : 1;
  return 0.9 * lo * std::pow(static_cast<double>(n), -0.2);
}

// Sums one Gaussian per point at each position of AT. No data, or a bandwidth that is not positive
// (NaN included), gives zeros, so the result has the length of AT in any case.
std::vector<double> density_at(const std::vector<double> &x, double h,
                               const std::vector<double> &at) {
  std::vector<double> f(at.size(), 0.0);
  if (x.empty() || !(h > 0)) return f;
  // Points and weights: the data, or their linear binning onto a grid.
  std::vector<double> pts = x, wts(x.size(), 1.0);
  const size_t kBin = 2048;
  // Above 4096 draws the cost per position is bounded by the 2048 grid points instead of growing
  // with the number of draws.
  if (x.size() > 4096) {
    auto [mn, mx] = std::minmax_element(x.begin(), x.end());
    double a = *mn, d = (*mx - a) / static_cast<double>(kBin - 1);
    // Draws that are all equal have no grid spacing; they keep the raw points with weight 1, since
    // dividing by d would fail.
    if (d > 0) {
      pts.assign(kBin, 0.0);
      wts.assign(kBin, 0.0);
      for (size_t k = 0; k < kBin; ++k) pts[k] = a + d * static_cast<double>(k);
      for (double v : x) {
        double pos = (v - a) / d;
        // The largest draw has position 2047; holding k at 2046 gives it w = 1, so its whole
        // weight goes to the last grid point and k + 1 stays inside the array.
        size_t k = std::min(static_cast<size_t>(pos), kBin - 2);
        double w = pos - static_cast<double>(k);
        // Each draw splits a weight of 1 between its two neighbours: position 10.3 adds 0.7 to
        // point 10 and 0.3 to point 11. The weights still sum to the number of draws, so the
        // factor below holds for binned and raw data alike.
        wts[k] += 1 - w;
        wts[k + 1] += w;
      }
    }
  }
  const double c = 1 / (static_cast<double>(x.size()) * h * std::sqrt(2 * M_PI));
  for (size_t i = 0; i < at.size(); ++i) {
    double s = 0;
    for (size_t k = 0; k < pts.size(); ++k) {
      double z = (at[i] - pts[k]) / h;
      // Beyond about 37 bandwidths a kernel term is at most about 1e-304, close to the smallest
      // normal double, so skipping it saves the exp without changing the curve.
      if (z * z < 1400) s += wts[k] * std::exp(-0.5 * z * z);
    }
    f[i] = c * s;
  }
  return f;
}

// Element k of the result is the autocorrelation at lag k. A negative MAXLAG counts as 0 and lags
// stop at n - 1. For 1, 2, 3 the deviations are -1, 0, 1, giving 1, 0, -0.5.
std::vector<double> autocorrelations(const std::vector<double> &x, int maxlag) {
  size_t n = x.size();
  if (n == 0) return {};
  size_t k_max = std::min(static_cast<size_t>(std::max(maxlag, 0)), n - 1);
  double m = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(n);
  std::vector<double> d(n);
  for (size_t t = 0; t < n; ++t) d[t] = x[t] - m;
  double c0 = 0;
  for (double v : d) c0 += v * v;
  std::vector<double> r(k_max + 1, 0.0);
  r[0] = 1;
  // A constant series has no variance to divide by; it reports 1 at lag 0 and 0 at the other lags.
  if (!(c0 > 0)) return r;
  for (size_t k = 1; k <= k_max; ++k) {
    double s = 0;
    for (size_t t = 0; t + k < n; ++t) s += d[t] * d[t + k];
    // Divides by the full sum of squares although lag k has k fewer products. This bounds r_k to
    // -1 .. 1, which the fixed scale of the plot relies on.
    r[k] = s / c0;
  }
  return r;
}

}  // namespace bayesplot

namespace {

using svg::Anchor;
using svg::Canvas;
using svg::Font;
using svg::Stroke;
using Points = std::vector<std::pair<double, double>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// trace() picks from these with ch % 5, so that divisor must not exceed the number of colours
// here. The first one also draws the needles and the density.
const char *const kChainColours[] = {"#2a5599", "#b2372f", "#2e8b3e", "#8a4fb0", "#d27a12"};
// Must stay lower case, as form_of compares it with a lowered path.
const std::string kPrefix = "stat.velmora.graphics.";

enum class Kind { Trace, Autocorr, Density };
const char *kind_name(Kind k) {
  return k == Kind::Trace ? "trace" : k == Kind::Autocorr ? "autocorr" : "density";
}

// The layouts by template (after the common prefix, lower case).
enum class Layout { Single, Grid, Rows, TAD };
// The layout decides which KINDS are read: Single and Grid use the first, Rows the first two, and
// TAD draws its three fixed plots without looking at them. A new entry must supply enough kinds
// for its layout.
struct TemplateForm {
  const char *name;
  Layout layout;
  std::vector<Kind> kinds;
};
const TemplateForm kForms[] = {
    {"trace", Layout::Single, {Kind::Trace}},
    {"autocorr", Layout::Single, {Kind::Autocorr}},
    {"density", Layout::Single, {Kind::Density}},
    {"tracepanel", Layout::Grid, {Kind::Trace}},
    {"autocorrpanel", Layout::Grid, {Kind::Autocorr}},
    {"densitypanel", Layout::Grid, {Kind::Density}},
    {"traceautocorr", Layout::Rows, {Kind::Trace, Kind::Autocorr}},
    {"tracedensity", Layout::Rows, {Kind::Trace, Kind::Density}},
    {"autocorrdensity", Layout::Rows, {Kind::Autocorr, Kind::Density}},
    {"traceautocorrdensity", Layout::TAD, {Kind::Trace, Kind::Autocorr, Kind::Density}},
};

// Matches the whole rest of the name, so "TracePanel" does not stop at "trace" and the order of
// kForms does not matter. The pointer is into the static table and stays valid.
const TemplateForm *form_of(const std::string &path) {
  std::string p = lower(trim_blanks(path));
  if (p.rfind(kPrefix, 0) != 0) return nullptr;
  p = p.substr(kPrefix.size());
  for (const TemplateForm &f : kForms)
    if (p == f.name) return &f;
  return nullptr;
}

// Linear ticks at 1, 2 or 5 times a power of ten, about N across [lo, hi].
std::vector<double> ticks(double lo, double hi, double n) {
  std::vector<double> t;
  double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) return t;
  // Picks the smallest of 1, 2 or 5 times MAG that reaches the raw spacing, else 10 times. Over 0
  // .. 1000 with N = 5, raw is 200 and mag 100, so the step is 200; a raw spacing of 70 gives 100.
  double raw = span / n, mag = std::pow(10.0, std::floor(std::log10(raw))), step = 10 * mag;
  for (double m : {1.0, 2.0, 5.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  // Ticks are multiples of the step rather than a running sum, so rounding does not build up. The
  // 1e-9 slack keeps a tick that falls on either end, and zero is written as plain 0.0 because
  // ceil can yield -0, which would print as "-0".
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1)
    t.push_back(std::fabs(k) < 1e-9 ? 0.0 : k * step);
  return t;
}

// Six significant digits hide rounding noise in the ticks: 0.30000000000000004 prints as "0.3".
std::string tick_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// One parameter of the graph: its draws (in data order), iteration numbers and label.
struct Series {
  std::string label;
  // Parallel arrays holding just the draws with a finite value; chain_start indexes into them, not
  // into the table's rows, and is empty when there are no draws.
  std::vector<double> iter, y;
  std::vector<size_t> chain_start;  // indices where a chain starts (the first is 0)
};

struct Range {
  double lo, hi;
  // P0 may be greater than P1, which is how values are turned upside down for the page. Needs hi >
  // lo.
  double map(double v, double p0, double p1) const { return p0 + (v - lo) / (hi - lo) * (p1 - p0); }
};

// Widens a range of no width first, so that map() has something to divide by: 50 .. 50 becomes 45
// .. 55, and with PAD 0.05 then 44.5 .. 55.5. Zero alone becomes -1 .. 1 before padding.
Range padded(double lo, double hi, double pad) {
  if (!(hi > lo)) {
    double w = lo == 0 ? 1 : std::fabs(lo) * 0.1;
    lo -= w, hi += w;
  }
  double w = hi - lo;
  return {lo - pad * w, hi + pad * w};
}

// Draws one graph: the constructor picks the data and reads the options, draw() collects the
// parameters and divides the page, and cell() draws each plot. It keeps references to the graph
// and form and a pointer into the document's tables, so all of them must outlive it.
class BayesPlot {
public:
  BayesPlot(const Document &doc, const Graph &g, const TemplateForm &form)
      : g_(g), form_(form) {
    // The first index that lies within the document's tables wins. If none does, data_ stays null,
    // column() finds nothing, and the page is drawn without cells.
    for (int i : g.data)
      if (i >= 0 && i < static_cast<int>(doc.tables.size())) {
        data_ = &doc.tables[static_cast<size_t>(i)];
        break;
      }
    shrink_ = flag("_SHRINKFONTS");
    // Any value that is not blank turns the running mean on; the curve itself is computed from the
    // draws.
    smooth_ = !text("X_for_Smooth").empty();
    fringe_ = flag("plotFringe");
    maxlags_ = number("MaxLags");
  }

  std::string draw(bool inline_svg) {
    std::vector<Series> params = parameters();
    double h = number("HeightVal");
    const double band = by_line_band(g_);
    // A height outside 120 .. 4000, or none, gives 480. The BY band is added on top, so the plots
    // keep their size with or without BY groups.
    H_ = (std::isfinite(h) && h >= 120 && h <= 4000 ? h : 480) + band;
    Canvas c(W_, H_);
    c.set_title(drawing_title(g_, g_.label));
    c.rect(0, 0, W_, H_, "#ffffff");
    draw_by_line(c, g_, W_);
    Font tf;
    tf.size = shrink_ ? 12 : 14, tf.bold = true, tf.anchor = Anchor::Middle;
    c.group_begin("titles");
    c.text(W_ / 2, band + 20, g_.label, tf);
    c.group_end();
    const double top = band + 32, margin = 4;
    double w = W_ - 2 * margin, hh = H_ - top - margin;
    // Grid and Rows can show several parameters, so their cells carry the label as a heading;
    // Single and TAD draw just the first parameter.
    bool headed = form_.layout != Layout::Single && form_.layout != Layout::TAD;
    switch (form_.layout) {
    case Layout::Single:
      if (!params.empty()) cell(c, form_.kinds[0], params[0], margin, top, w, hh, false);
      break;
    case Layout::TAD:
      if (!params.empty()) {
        cell(c, Kind::Trace, params[0], margin, top, w, hh / 2, false);
        cell(c, Kind::Autocorr, params[0], margin, top + hh / 2, w / 2, hh / 2, false);
        cell(c, Kind::Density, params[0], margin + w / 2, top + hh / 2, w / 2, hh / 2, false);
      }
      break;
    case Layout::Grid: {
      int cols = clamp_int(number("_NCOLS"), 1, 6, 1);
      // Without a usable "_NROWS" this is the number of parameters over columns, rounded up: 5
      // parameters in 2 columns take 3 rows.
      int rows = clamp_int(number("_NROWS"), 1, 6,
                           static_cast<int>((params.size() + static_cast<size_t>(cols) - 1) /
                                            static_cast<size_t>(cols)));
      rows = std::max(rows, 1);
      // Cells fill row by row: with 2 columns, k = 3 lands in row 1, column 1. Parameters beyond
      // rows * cols are left out, so a 2 by 2 grid shows the first four of six.
      for (size_t k = 0; k < params.size() && k < static_cast<size_t>(rows * cols); ++k) {
        size_t r = k / static_cast<size_t>(cols), col = k % static_cast<size_t>(cols);
        cell(c, form_.kinds[0], params[k], margin + w / cols * static_cast<double>(col),
             top + hh / rows * static_cast<double>(r), w / cols, hh / rows, headed);
      }
      break;
    }
    case Layout::Rows: {
      // The page height does not grow with the parameters; they share it. At the default height
      // without a BY line, six rows get 444 / 6 = 74 pixels each.
      int rows = std::max<int>(1, static_cast<int>(params.size()));
      for (size_t k = 0; k < params.size(); ++k) {
        double y = top + hh / rows * static_cast<double>(k);
        cell(c, form_.kinds[0], params[k], margin, y, w / 2, hh / rows, headed);
        cell(c, form_.kinds[1], params[k], margin + w / 2, y, w / 2, hh / rows, headed);
      }
      break;
    }
    }
    return c.str(inline_svg);
  }

private:
  // Names compare without regard to case and the first match wins. Null means the graph has no
  // such variable.
  const Value *find(const std::string &name) const {
    std::string n = lower(name);
    for (const auto &[k, v] : g_.dynvars)
      if (lower(k) == n) return &v;
    return nullptr;
  }
  std::string text(const std::string &name) const {
    const Value *v = find(name);
    if (!v) return "";
    if (v->kind == Value::Text || v->kind == Value::Char) return trim_blanks(v->s);
    double d = numeric_value(*v);
    return std::isfinite(d) ? tick_text(d) : "";
  }
  // An absent variable reads as NaN, so the isfinite tests of the callers cover it and lead to
  // their defaults.
  double number(const std::string &name) const {
    const Value *v = find(name);
    return v ? numeric_value(*v) : kNaN;
  }
  bool flag(const std::string &name) const {
    double d = number(name);
    return std::isfinite(d) && d != 0;
  }
  static int clamp_int(double v, int lo, int hi, int dflt) {
    // A value out of range takes the default, not the nearest limit: 9 columns with limits 1 .. 6
    // and default 1 gives 1.
    return std::isfinite(v) && v >= lo && v <= hi ? static_cast<int>(v) : dflt;
  }

  // Returns -1 without data or without a match; callers must test for that before casting to an
  // index.
  int column(const std::string &name) const {
    if (!data_) return -1;
    std::string n = lower(name);
    for (size_t c = 0; c < data_->columns.size(); ++c)
      if (lower(data_->columns[c].name) == n) return static_cast<int>(c);
    return -1;
  }

  // The parameters of the graph: "_YVAR" (single forms), else "_YVAR1".."_YVAR6" with a value,
  // the slots naming no column of the data left out.
  std::vector<Series> parameters() const {
    std::vector<std::pair<std::string, std::string>> slots;
    // "_YVAR" goes first, so it becomes the parameter that Single and TAD draw; numbered slots
    // with a value follow it.
    if (find("_YVAR")) slots.emplace_back(text("_YVAR"), text("_YLABEL"));
    for (int k = 1; k <= 6; ++k) {
      std::string s = std::to_string(k);
      if (std::string v = text("_YVAR" + s); !v.empty()) slots.emplace_back(v, text("_YLABEL" + s));
    }
    std::vector<Series> out;
    int ic = column("Iteration");
    for (const auto &[var, label] : slots) {
      int yc = column(var);
      if (yc < 0) continue;
      Series s;
      // The label comes from the graph's own label variable, else the column's label, else the
      // variable name.
      s.label = label.empty() ? data_->columns[static_cast<size_t>(yc)].label : label;
      if (s.label.empty()) s.label = var;
      double prev = -HUGE_VAL;
      for (size_t r = 0; r < data_->rows.size(); ++r) {
        const auto &row = data_->rows[r];
        double y = static_cast<size_t>(yc) < row.size() ? numeric_value(row[static_cast<size_t>(yc)]) : kNaN;
        double it = ic >= 0 && static_cast<size_t>(ic) < row.size()
                        ? numeric_value(row[static_cast<size_t>(ic)])
                        : static_cast<double>(r + 1);
        // The row number stands in for an unusable iteration number, so that the draw can still be
        // placed.
        if (!std::isfinite(it)) it = static_cast<double>(r + 1);
        // Skipping comes before the chain test, so a chain whose first draw is missing still
        // starts at its first usable one.
        if (!std::isfinite(y)) continue;
        // Iterations 1, 2, 3, 1, 2 give chain starts 0 and 3; a repeated number starts a chain
        // too. Within a chain the iterations therefore strictly increase, which the thinning in
        // trace() relies on.
        if (s.y.empty() || it <= prev) s.chain_start.push_back(s.y.size());
        prev = it;
        s.iter.push_back(it);
        s.y.push_back(y);
      }
      // A column without usable draws is kept as well; its cell shows frame and axes with no
      // series.
      out.push_back(std::move(s));
    }
    return out;
  }

  // One plot in the box (x, y, w, h): optional heading, frame, axes and the series.
  void cell(Canvas &c, Kind kind, const Series &s, double x, double y, double w, double h,
            bool headed) {
    c.group_begin(std::string("cell ") + kind_name(kind));
    Font tick, lab;
    tick.size = shrink_ ? 8 : 10;
    lab.size = shrink_ ? 9 : 11;
    double head = headed ? lab.size + 6 : 0;
    if (headed) {
      Font hf = lab;
      hf.bold = true, hf.anchor = Anchor::Middle;
      c.text(x + w / 2, y + lab.size + 2, s.label, hf);
    }
    // Data ranges.
    Range rx{0, 1}, ry{0, 1};
    std::vector<double> gx, gy, r;
    if (kind == Kind::Trace) {
      double a = HUGE_VAL, b = -HUGE_VAL, lo = HUGE_VAL, hi = -HUGE_VAL;
      for (size_t k = 0; k < s.y.size(); ++k) {
        a = std::min(a, s.iter[k]), b = std::max(b, s.iter[k]);
        lo = std::min(lo, s.y[k]), hi = std::max(hi, s.y[k]);
      }
      if (s.y.empty()) a = 0, b = 1, lo = 0, hi = 1;
      rx = padded(a, b, 0.01), ry = padded(lo, hi, 0.05);
    } else if (kind == Kind::Autocorr) {
      // The bound of 1e7 keeps the cast within int. The default counts the draws of all chains,
      // but autocorrelations() caps again by the one chain it gets: two chains of 30 ask for 50
      // lags and receive 29.
      int lags = std::isfinite(maxlags_) && maxlags_ >= 0 && maxlags_ < 1e7
                     ? static_cast<int>(maxlags_)
                     : static_cast<int>(std::min<size_t>(s.y.empty() ? 0 : s.y.size() - 1, 50));
      // Within one chain: the first.
      size_t n1 = s.chain_start.size() > 1 ? s.chain_start[1] : s.y.size();
      r = bayesplot::autocorrelations(std::vector<double>(s.y.begin(), s.y.begin() + static_cast<long>(n1)), lags);
      // Half a lag of room on both sides keeps the needles off the frame: 51 values give -0.5 ..
      // 50.5 before padding.
      rx = padded(-0.5, std::max<double>(1, static_cast<double>(r.size()) - 0.5), 0.01);
      ry = {-1.05, 1.05};
    } else {
      if (!s.y.empty()) {
        double bw = bayesplot::bandwidth(s.y);
        auto [mn, mx] = std::minmax_element(s.y.begin(), s.y.end());
        double a = *mn - 3 * bw, b = *mx + 3 * bw;
        // 512 points make 511 intervals, so the first and last fall exactly on a and b.
        for (int k = 0; k < 512; ++k) gx.push_back(a + (b - a) * k / 511.0);
        gy = bayesplot::density_at(s.y, bw, gx);
        rx = padded(a, b, 0.0);
        // Starts at exactly 0 so the curve stands on the bottom of the frame, with 5% of room
        // above the peak.
        ry = {0, *std::max_element(gy.begin(), gy.end()) * 1.05};
        if (!(ry.hi > 0)) ry.hi = 1;
      }
    }
    // Aims at a tick per 70 pixels across and 45 down, at least three. It uses the box rather than
    // the plot area, because the left edge L is not known until the tick labels have been
    // measured.
    std::vector<double> tx = ticks(rx.lo, rx.hi, std::max(3.0, w / 70)),
                        ty = ticks(ry.lo, ry.hi, std::max(3.0, h / 45));
    double ylw = 0;
    for (double t : ty) ylw = std::max(ylw, svg::text_width(tick_text(t), tick));
    double L = x + lab.size + 8 + ylw + 6, T = y + head + 6;
    double R = x + w - 10, B = y + h - (tick.size + lab.size + 14);
    // Keeps the plot area from collapsing or turning over in a small cell, which would reverse the
    // mapping and break the size of the fringe's column table. A headed row of 74 pixels at normal
    // font size leaves 16 and is raised to 20.
    if (R - L < 20) R = L + 20;
    if (B - T < 20) B = T + 20;
    auto px = [&](double v) { return rx.map(v, L, R); };
    // SVG's y grows downward, so the low end maps to the bottom B.
    auto py = [&](double v) { return ry.map(v, B, T); };
    Stroke ink{"#000000", 1, "", 1}, grid{"#e4e4e4", 1, "", 1};
    for (double t : ty) c.line(L, py(t), R, py(t), grid);

    if (kind == Kind::Autocorr) {
      c.group_begin("zero");
      c.line(L, py(0), R, py(0), Stroke{"#555555", 1, "", 1});
      c.group_end();
    }
    c.group_begin("series");
    if (kind == Kind::Trace) trace(c, s, L, R, px, py);
    else if (kind == Kind::Autocorr) {
      // A needle takes 40% of the space per lag, within 1 to 6 pixels: 51 lags over 580 pixels
      // give about 4.5.
      for (size_t k = 0; k < r.size(); ++k)
        c.line(px(static_cast<double>(k)), py(0), px(static_cast<double>(k)), py(r[k]),
               Stroke{kChainColours[0], std::clamp((R - L) / (static_cast<double>(r.size()) * 2.5), 1.0, 6.0), "", 1});
    } else if (!gx.empty()) {
      Points p;
      for (size_t k = 0; k < gx.size(); ++k) p.emplace_back(px(gx[k]), py(gy[k]));
      // The curve runs left to right, so the baseline corners are added right end first; the other
      // order would make the outline cross itself.
      Points area = p;
      area.emplace_back(px(gx.back()), py(0));
      area.emplace_back(px(gx.front()), py(0));
      c.polygon(area, kChainColours[0], 0.12);
      c.polyline(p, Stroke{kChainColours[0], 1.6, "", 1});
    }
    c.group_end();
    if (kind == Kind::Density && fringe_ && !s.y.empty()) {
      // One tick per pixel column that holds draws.
      c.group_begin("fringe");
      // The clamped column is at most the whole part of R - L, so this size covers it. The first
      // draw in a column sets the tick's exact place.
      std::vector<bool> seen(static_cast<size_t>(R - L) + 2, false);
      for (double v : s.y) {
        double p = px(v);
        size_t k = static_cast<size_t>(std::clamp(p - L, 0.0, R - L));
        if (seen[k]) continue;
        seen[k] = true;
        c.line(p, B, p, B - 6, Stroke{"#333333", 0.8, "", 1});
      }
      c.group_end();
    }

    // Drawn after the series so that the frame's lines lie on top of it.
    c.group_begin("frame");
    c.rect(L, T, R - L, B - T, "none", &ink);
    c.group_end();
    c.group_begin("axes");
    tick.anchor = Anchor::Middle;
    for (double t : tx) {
      c.line(px(t), B, px(t), B + 4, ink);
      c.text(px(t), B + 5 + tick.size, tick_text(t), tick);
    }
    tick.anchor = Anchor::End;
    for (double t : ty) {
      c.line(L - 4, py(t), L, py(t), ink);
      c.text(L - 6, py(t) + tick.size * 0.35, tick_text(t), tick);
    }
    lab.anchor = Anchor::Middle;
    const char *xl = kind == Kind::Trace ? "Iteration" : kind == Kind::Autocorr ? "Lag" : nullptr;
    c.text((L + R) / 2, B + 5 + tick.size + lab.size + 4, xl ? xl : s.label, lab);
    // The font is shared by both axis titles, so the x title has to be drawn before the rotation
    // is set.
    lab.rotate = 90;
    std::string yl = kind == Kind::Trace ? s.label : kind == Kind::Autocorr ? "Autocorrelation" : "Density";
    c.text(x + lab.size, (T + B) / 2, yl, lab);
    c.group_end();
    c.group_end();
  }

  // The trace: per chain, the draws joined in order (thinned to first/min/max/last per pixel
  // column when there are more than two draws per column), then the running mean.
  template <class PX, class PY>
  void trace(Canvas &c, const Series &s, double L, double R, PX px, PY py) {
    size_t chains = s.chain_start.size();
    for (size_t ch = 0; ch < chains; ++ch) {
      size_t a = s.chain_start[ch], b = ch + 1 < chains ? s.chain_start[ch + 1] : s.y.size();
      Points p;
      // Decided for each chain by itself: over 560 pixels, a chain of more than 1120 draws is
      // thinned.
      bool thin = static_cast<double>(b - a) > 2 * (R - L);
      for (size_t k = a; k < b;) {
        if (!thin) {
          p.emplace_back(px(s.iter[k]), py(s.y[k]));
          ++k;
          continue;
        }
        long col = std::lround(px(s.iter[k]));
        size_t e = k, lo = k, hi = k;
        // The first pass tests k against its own column and so succeeds, which leaves e past k and
        // lets the outer loop advance.
        while (e < b && std::lround(px(s.iter[e])) == col) {
          if (s.y[e] < s.y[lo]) lo = e;
          if (s.y[e] > s.y[hi]) hi = e;
          ++e;
        }
        // Sorting puts the kept draws back in drawing order and unique drops repeats: first 10,
        // lowest 14, highest 12, last 19 become 10, 12, 14, 19. The extremes survive, so spikes
        // stay visible.
        std::vector<size_t> keep = {k, lo, hi, e - 1};
        std::sort(keep.begin(), keep.end());
        keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
        for (size_t j : keep) p.emplace_back(px(s.iter[j]), py(s.y[j]));
        k = e;
      }
      c.polyline(p, Stroke{kChainColours[ch % 5], 0.8, "", 1});
    }
    if (!smooth_ || s.y.empty()) return;
    // Closes the "series" group that cell() opened and leaves "smooth" open for cell() to close on
    // return. Both this path and the early return above must leave exactly one group open, or the
    // nesting breaks.
    c.group_end();
    c.group_begin("smooth");
    for (size_t ch = 0; ch < chains; ++ch) {
      size_t a = s.chain_start[ch], b = ch + 1 < chains ? s.chain_start[ch + 1] : s.y.size();
      // 2000 draws give half = 50, a window of 101.
      size_t n = b - a, half = std::max<size_t>(1, n / 40);
      // Running mean over the centred window of 2 half + 1 draws (shorter at the ends).
      std::vector<double> cum(n + 1, 0.0);
      // cum[k] is the sum of the chain's first k draws, so a window's sum is one subtraction
      // whatever its width. At k = 0 with half = 50 the mean is cum[51] / 51.
      for (size_t k = 0; k < n; ++k) cum[k + 1] = cum[k] + s.y[a + k];
      Points p;
      // Long chains need no point per draw: 2000 draws step by 5 and give 400 points, while chains
      // under 800 use each draw.
      size_t step = std::max<size_t>(1, n / 400);
      for (size_t k = 0; k < n; k += step) {
        size_t lo = k >= half ? k - half : 0, hi = std::min(n, k + half + 1);
        p.emplace_back(px(s.iter[a + k]), py((cum[hi] - cum[lo]) / static_cast<double>(hi - lo)));
      }
      c.polyline(p, Stroke{"#d27a12", 2, "", 1});
    }
  }

  const Graph &g_;
  const TemplateForm &form_;
  const Table *data_ = nullptr;
  bool shrink_ = false, smooth_ = false, fringe_ = false;
  double maxlags_ = kNaN;
  double W_ = 640, H_ = 480;
};

}  // namespace

// Uses the same lookup as render_bayes_svg, so the two agree on which templates are handled.
bool is_bayes_template(const std::string &path) { return form_of(path) != nullptr; }

std::optional<std::string> render_bayes_svg(const Document &doc, const Graph &g, bool inline_svg) {
  const TemplateForm *f = form_of(g.path);
  // Nothing is returned just for a template that is not in the table; a known one without usable
  // data still yields a page with its title.
  if (!f) return std::nullopt;
  BayesPlot p(doc, g, *f);
  return p.draw(inline_svg);
}

}  // namespace stathost::output
