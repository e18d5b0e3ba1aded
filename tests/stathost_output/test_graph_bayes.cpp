// The Bayesian diagnostic plots drawn as SVG: every template on the first chain of the committed
// posterior sample (tests/bayes/data/postdiag.csv), read back for its cells (one group per plot),
// the points of each trace, the needles of each autocorrelation plot, the density curve and its
// fringe; the kernel density and autocorrelations against R's density() and acf()
// (tools/reference/bayes_density.R); short, constant and missing data.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "stathost/output/graph.h"
#include "stathost/output/graph_bayes.h"
#include "tests/support/refdata.h"

namespace {

using namespace stathost::output;

// The first chain of the sample: parameter name -> draws (in iteration order).
struct Sample {
  std::vector<std::string> names;
  std::vector<double> iter;
  std::map<std::string, std::vector<double>> draws;
};

const Sample &sample() {
  static const Sample s = [] {
    Sample s;
    auto rows = refdata::cells("bayes/data/postdiag.csv", ',');
    const auto &head = rows.at(0);
    for (size_t c = 2; c < head.size(); ++c) s.names.push_back(head[c]);
    for (size_t r = 1; r < rows.size(); ++r) {
      if (rows[r][0] != "1") continue;
      s.iter.push_back(refdata::number(rows[r][1]));
      for (size_t c = 2; c < head.size(); ++c)
        s.draws[head[c]].push_back(refdata::number(rows[r][c]));
    }
    return s;
  }();
  return s;
}

// A document holding FirstChain (Iteration, Y0..) of ROWS draws of the sample, and graph G.
Document document(const Graph &g, size_t rows = 0) {
  const Sample &s = sample();
  Document doc;
  Table t;
  t.name = "FirstChain";
  t.graphdata = true;
  t.columns.push_back(Column{"Iteration", "", "", 5, 0, -1, 0, {}, 0});
  for (size_t j = 0; j < s.names.size(); ++j)
    t.columns.push_back(Column{"Y" + std::to_string(j), s.names[j], "GenericVariable", 5, 0, -1, 0, {}, 0});
  size_t n = rows ? rows : s.iter.size();
  for (size_t r = 0; r < n; ++r) {
    std::vector<Value> row{Value::number(s.iter[r])};
    for (const auto &name : s.names) row.push_back(Value::number(s.draws.at(name)[r]));
    t.rows.push_back(row);
  }
  doc.tables.push_back(t);
  doc.graphs.push_back(g);
  doc.graphs.back().data = {0};
  return doc;
}

Graph graph(const std::string &tmpl, const NamedValues &vars) {
  Graph g;
  g.name = "G";
  g.label = "Diagnostics";
  g.path = "Stat.Velmora.Graphics." + tmpl;
  g.dynvars = vars;
  return g;
}

// Slot variables _YVARk/_YLABELk for the parameters J (or _YVAR/_YLABEL when SINGLE).
NamedValues slots(std::vector<int> j, bool single = false) {
  NamedValues v;
  for (size_t k = 0; k < j.size(); ++k) {
    std::string suffix = single ? "" : std::to_string(k + 1);
    v.emplace_back("_YVAR" + suffix, Value::text("Y" + std::to_string(j[k])));
    v.emplace_back("_YLABEL" + suffix, Value::text(sample().names[static_cast<size_t>(j[k])]));
  }
  return v;
}

NamedValues operator+(NamedValues a, const NamedValues &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Svg {
  pugi::xml_document doc;
  explicit Svg(const std::string &text) {
    auto r = doc.load_string(text.c_str());
    EXPECT_TRUE(r) << r.description();
  }
  pugi::xpath_node_set cells(const std::string &kind) const {
    return doc.select_nodes(("//g[@class='cell " + kind + "']").c_str());
  }
  static size_t points(pugi::xml_node polyline) {
    std::istringstream ss(polyline.attribute("points").value());
    std::string p;
    size_t n = 0;
    while (ss >> p) ++n;
    return n;
  }
};

std::string render(const Document &doc) {
  auto s = render_graph_svg(doc, doc.graphs.back());
  EXPECT_TRUE(s.has_value()) << doc.graphs.back().path;
  return s.value_or("<svg/>");
}

TEST(BayesGraphs, EveryTemplateHoldsItsCells) {
  NamedValues lags{{"MaxLags", Value::integer(19)}};
  auto grid = [](int r, int c, int n) {
    return NamedValues{{"_NROWS", Value::integer(r)}, {"_NCOLS", Value::integer(c)},
                       {"_NPLOTS", Value::integer(n)}};
  };
  struct Case {
    std::string tmpl;
    NamedValues vars;
    int trace, autocorr, density;  // cells expected
    int rows, cols;                // distinct cell positions down and across
  } cases[] = {
      {"Trace", slots({0}, true), 1, 0, 0, 1, 1},
      {"Autocorr", slots({1}, true) + lags, 0, 1, 0, 1, 1},
      {"AutoCorr", slots({1}, true) + lags + grid(1, 1, 1), 0, 1, 0, 1, 1},
      {"Density", slots({2}, true), 0, 0, 1, 1, 1},
      {"TracePanel", slots({0, 1, 2}) + grid(3, 1, 3), 3, 0, 0, 3, 1},
      {"AutoCorrPanel", slots({0, 1, 2, 3}) + grid(2, 2, 4) + lags, 0, 4, 0, 2, 2},
      // Three parameters in a 2 x 2 density panel: the fourth slot is left empty.
      {"DensityPanel", slots({0, 1, 2}) + grid(2, 2, 3) + NamedValues{{"_YVAR4", Value::none()}},
       0, 0, 3, 2, 2},
      {"TraceAutocorr", slots({0, 3}) + grid(2, 1, 2) + lags, 2, 2, 0, 2, 2},
      {"TraceDensity", slots({1}) + grid(1, 2, 1), 1, 0, 1, 1, 2},
      {"AutocorrDensity", slots({0, 1, 2}) + grid(3, 2, 6) + lags, 0, 3, 3, 3, 2},
      {"TraceAutocorrDensity", slots({3}, true) + lags, 1, 1, 1, 2, 2},
  };
  const size_t n = sample().iter.size();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    ASSERT_TRUE(is_bayes_template("stat.velmora.graphics." + c.tmpl));
    Svg svg(render(document(graph(c.tmpl, c.vars))));
    EXPECT_EQ(svg.cells("trace").size(), static_cast<size_t>(c.trace));
    EXPECT_EQ(svg.cells("autocorr").size(), static_cast<size_t>(c.autocorr));
    EXPECT_EQ(svg.cells("density").size(), static_cast<size_t>(c.density));
    // Every trace joins all draws of the chain; every autocorrelation plot has lags 0..19.
    for (auto cell : svg.cells("trace")) {
      auto lines = cell.node().select_nodes("g[@class='series']/polyline");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(Svg::points(lines.first().node()), n);
    }
    for (auto cell : svg.cells("autocorr")) {
      EXPECT_EQ(cell.node().select_nodes("g[@class='series']/line").size(), 20u);
      EXPECT_EQ(cell.node().select_nodes("g[@class='zero']/line").size(), 1u);
    }
    for (auto cell : svg.cells("density")) {
      auto curve = cell.node().select_nodes("g[@class='series']/polyline");
      ASSERT_EQ(curve.size(), 1u);
      EXPECT_EQ(Svg::points(curve.first().node()), 512u);
      EXPECT_TRUE(cell.node().select_nodes("g[@class='fringe']").empty());
    }
    // The cells stand on a grid: their frames' distinct corners, all inside the page.
    std::set<long> xs, ys;
    for (auto f : svg.doc.select_nodes("//g[starts-with(@class,'cell')]/g[@class='frame']/rect")) {
      double x = f.node().attribute("x").as_double(), y = f.node().attribute("y").as_double();
      double w = f.node().attribute("width").as_double(), h = f.node().attribute("height").as_double();
      EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 640 && y + h <= 480) << x << " " << y;
      xs.insert(std::lround(std::floor(x / 160))), ys.insert(std::lround(std::floor(y / 100)));
    }
    EXPECT_EQ(ys.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(xs.size(), static_cast<size_t>(c.cols));
  }
}

TEST(BayesGraphs, SmootherFringeHeightAndChains) {
  // The smoother over the trace, the fringe under the density, the page height.
  NamedValues v = slots({0}, true) + NamedValues{{"X_for_Smooth", Value::text("Iteration")},
                                                  {"plotFringe", Value::integer(1)},
                                                  {"HeightVal", Value::integer(360)}};
  Document doc = document(graph("TraceAutocorrDensity", v));
  Svg svg(render(doc));
  EXPECT_STREQ(svg.doc.child("svg").attribute("height").value(), "360");
  EXPECT_EQ(svg.cells("trace").first().node().select_nodes("g[@class='smooth']/polyline").size(), 1u);
  auto fringe = svg.cells("density").first().node().select_nodes("g[@class='fringe']/line");
  EXPECT_GT(fringe.size(), 20u);
  EXPECT_LE(fringe.size(), sample().iter.size());

  // Two chains one after the other (the iteration number falls back): a line each.
  Table &t = doc.tables[0];
  size_t n = t.rows.size();
  for (size_t r = 0; r < n; ++r) t.rows.push_back(t.rows[r]);
  doc.graphs[0].path = "Stat.Velmora.Graphics.Trace";
  Svg two(render(doc));
  auto lines = two.cells("trace").first().node().select_nodes("g[@class='series']/polyline");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Svg::points(lines[0].node()), n);
  EXPECT_NE(std::string(lines[0].node().attribute("stroke").value()),
            lines[1].node().attribute("stroke").value());

  // A long chain is thinned to at most four points per pixel column.
  Document big = document(graph("Trace", slots({0}, true)));
  Table &b = big.tables[0];
  std::vector<Value> proto = b.rows[0];
  b.rows.clear();
  for (int r = 0; r < 100000; ++r) {
    proto[0] = Value::number(r + 1);
    proto[1] = Value::number(std::sin(r * 0.37));
    b.rows.push_back(proto);
  }
  Svg thin(render(big));
  auto line = thin.cells("trace").first().node().select_nodes("g[@class='series']/polyline");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_LE(Svg::points(line.first().node()), 4u * 640);
  EXPECT_GT(Svg::points(line.first().node()), 2u * 400);
}

TEST(BayesGraphs, DensityAndAutocorrelationMatchR) {
  auto dens = refdata::cells("bayes/data/density_ref.csv", ',');
  ASSERT_GT(dens.size(), 1u);
  std::map<std::string, std::vector<double>> rx, ry, rexact;
  std::map<std::string, double> rbw;
  for (size_t r = 1; r < dens.size(); ++r) {
    rbw[dens[r][0]] = refdata::number(dens[r][1]);
    rx[dens[r][0]].push_back(refdata::number(dens[r][2]));
    ry[dens[r][0]].push_back(refdata::number(dens[r][3]));
    rexact[dens[r][0]].push_back(refdata::number(dens[r][4]));
  }
  ASSERT_EQ(rbw.size(), sample().names.size());
  double worst_bw = 0, worst_f = 0, worst_exact = 0;
  for (const auto &[name, bw] : rbw) {
    const auto &x = sample().draws.at(name);
    double h = bayesplot::bandwidth(x);
    worst_bw = std::max(worst_bw, std::fabs(h / bw - 1));
    // Our grid is R's: from min - 3h to max + 3h in 512 steps.
    std::vector<double> f = bayesplot::density_at(x, h, rx[name]);
    double peak = *std::max_element(ry[name].begin(), ry[name].end());
    for (size_t k = 0; k < f.size(); ++k) {
      worst_f = std::max(worst_f, std::fabs(f[k] - ry[name][k]) / peak);
      worst_exact = std::max(worst_exact, std::fabs(f[k] - rexact[name][k]) / peak);
    }
  }
  EXPECT_LT(worst_bw, 1e-14) << "bandwidth vs bw.nrd0";
  EXPECT_LT(worst_exact, 1e-13) << "density vs R's kernel sum, relative to the peak";
  // density() bins the data onto 1024 points for an FFT convolution and interpolates; we sum
  // over the draws: a thousandth of the peak apart, well under a pixel.
  EXPECT_LT(worst_f, 2e-3) << "density vs density(), relative to the peak";

  auto acf = refdata::cells("bayes/data/acf_ref.csv", ',');
  double worst_r = 0;
  std::map<std::string, std::vector<double>> ours;
  for (size_t r = 1; r < acf.size(); ++r) {
    auto &v = ours[acf[r][0]];
    if (v.empty()) v = bayesplot::autocorrelations(sample().draws.at(acf[r][0]), 50);
    size_t lag = static_cast<size_t>(std::stoi(acf[r][1]));
    ASSERT_LT(lag, v.size());
    worst_r = std::max(worst_r, std::fabs(v[lag] - refdata::number(acf[r][2])));
  }
  EXPECT_LT(worst_r, 1e-13) << "autocorrelations vs acf()";

  // Above 4096 draws the data are binned first: the same curve to well within a pixel.
  std::vector<double> x;
  for (int k = 0; k < 20000; ++k) x.push_back(std::sin(k * 1.3) + 0.3 * std::cos(k * 0.11));
  double h = bayesplot::bandwidth(x);
  std::vector<double> at;
  for (int k = 0; k <= 100; ++k) at.push_back(-1.6 + 3.2 * k / 100.0);
  std::vector<double> binned = bayesplot::density_at(x, h, at), exact(at.size(), 0.0);
  for (size_t i = 0; i < at.size(); ++i) {
    for (double v : x) exact[i] += std::exp(-0.5 * std::pow((at[i] - v) / h, 2));
    exact[i] /= x.size() * h * std::sqrt(2 * M_PI);
  }
  double peak = *std::max_element(exact.begin(), exact.end()), worst = 0;
  for (size_t i = 0; i < at.size(); ++i) worst = std::max(worst, std::fabs(binned[i] - exact[i]) / peak);
  EXPECT_LT(worst, 1e-5) << "binned vs exact density";
}

TEST(BayesGraphs, ShortConstantAndMissingData) {
  // One draw, constant draws, a missing slot variable, a column that does not exist, no data
  // object, MaxLags beyond the draws: an SVG each, never a crash.
  for (size_t rows : {1u, 2u, 20u}) {
    SCOPED_TRACE(rows);
    Svg svg(render(document(
        graph("TraceAutocorrDensity", slots({0}, true) + NamedValues{{"MaxLags", Value::integer(50)}}),
        rows)));
    EXPECT_EQ(svg.cells("autocorr").first().node().select_nodes("g[@class='series']/line").size(),
              rows);  // lags 0 .. rows - 1
  }
  Document doc = document(graph("DensityPanel", slots({0, 1}) + NamedValues{{"plotFringe", Value::integer(1)}}));
  Rows edited;
  for (auto row : doc.tables[0].rows) {
    std::vector<Value> v = row;
    v[1] = Value::number(2.5), v[2] = Value::none();
    edited.push_back(v);
  }
  doc.tables[0].rows = edited;
  Svg svg(render(doc));
  // The all-missing parameter keeps its cell, without a curve.
  auto cells = svg.cells("density");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(Svg::points(cells[0].node().select_nodes("g[@class='series']/polyline").first().node()), 512u);
  EXPECT_TRUE(cells[1].node().select_nodes("g[@class='series']/polyline").empty());

  Document absent = document(graph("TracePanel", NamedValues{{"_YVAR1", Value::text("Y99")}}));
  EXPECT_TRUE(Svg(render(absent)).cells("trace").empty());
  absent.graphs[0].data.clear();
  EXPECT_TRUE(Svg(render(absent)).cells("trace").empty());
  EXPECT_FALSE(is_bayes_template("Stat.Velmora.Graphics.ProbabilityPlot"));
  EXPECT_FALSE(bayesplot::autocorrelations({}, 5).size());
}

}  // namespace
