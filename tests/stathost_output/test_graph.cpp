// Graphs drawn as SVG: plots emitted through the output-object protocol as the module emits
// them (a "Phantom" data object, a "PhantomRefLines" object, the graph with its dynamic
// variables), rendered, and the SVG read back: frame, ticks and labels, one marker per plotted
// pixel inside the frame, curve points back on their data within a pixel, reference lines,
// censored marks, legend and inset. One golden SVG per plot kind (data/graph-*.svg; set
// VELMORA_UPDATE_GOLDEN=1 to rewrite them).
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>

#include "stathost/output/graph.h"
#include "stathost/output/render.h"
#include "stathost/output/svg.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/lcg.h"

namespace outtest {
namespace {

const double kMiss = std::bit_cast<double>(0xFFFFD10000000000ull);  // .

// One data object of the plot: double columns, then text columns of 16 bytes.
struct DataSpec {
  std::string name;
  std::vector<std::string> numbers, texts;
  std::vector<std::map<std::string, double>> rows;           // absent: missing
  std::vector<std::map<std::string, std::string>> rowtexts;  // per row, may be shorter
};

struct GraphFixture : OutputFixture {
  std::vector<uint64_t> bound;

  void emit_data(const DataSpec &d) {
    Attrs ph = attrs();
    ph.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "data").h(ZOK_NEWOBJ, nullptr)
        .i(ZOK_OPEN148, -1).str(ZOK_NAME, d.name).str(ZOK_LABEL, d.name);
    ok(call(manager, vxOutObjectOpen, ph));
    auto *obj = reinterpret_cast<ZOutHandle *>(ph[2].value);
    std::vector<double> nums(d.numbers.size());
    std::vector<std::array<char, 16>> texts(d.texts.size());
    for (size_t k = 0; k < d.numbers.size(); ++k) {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 5).str(ZOK_NAME, d.numbers[k]).str(ZOK_LABEL, d.numbers[k])
          .addr(ZOK_STORAGE, ZOT_STORAGE, &nums[k]);
      ok(call(obj, vxOutColumnDefine, a));
    }
    for (size_t k = 0; k < d.texts.size(); ++k) {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 6).str(ZOK_NAME, d.texts[k]).str(ZOK_LABEL, d.texts[k]).i(ZOK_TEXTLEN, 16)
          .addr(ZOK_STORAGE, ZOT_STORAGE, texts[k].data());
      ok(call(obj, vxOutColumnDefine, a));
    }
    ok(call(obj, vxOutColumnsEnd));
    bound.push_back(0);
    Attrs b = attrs();
    b.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, obj).str(ZOK_TEMPLATE, "stat.velmora.Phantom")
        .b(ZOK_GRAPHDATA, true).addr(ZOK_DATALINK, ZOT_PHSTRINGS, &bound.back());
    ok(call(manager, vxOutTemplateBind, b));
    for (size_t r = 0; r < d.rows.size(); ++r) {
      for (size_t k = 0; k < d.numbers.size(); ++k) {
        auto it = d.rows[r].find(d.numbers[k]);
        nums[k] = it == d.rows[r].end() ? kMiss : it->second;
      }
      for (size_t k = 0; k < d.texts.size(); ++k) {
        std::memset(texts[k].data(), ' ', 16);
        if (r < d.rowtexts.size())
          if (auto it = d.rowtexts[r].find(d.texts[k]); it != d.rowtexts[r].end())
            std::memcpy(texts[k].data(), it->second.data(), std::min<size_t>(16, it->second.size()));
      }
      ok(call(obj, vxOutRowEmit));
    }
    close_release(obj, reinterpret_cast<ZOutHandle *>(b[0].value));
  }

  // The graph with dynamic variables VARS (name, value: a number when it parses as one, else
  // text; "<null>" a null host string) and inset variables INSET (key 174).
  void emit_graph(const std::string &name, const std::string &path,
                  const std::vector<std::pair<std::string, std::string>> &vars,
                  const std::vector<std::pair<std::string, std::string>> &inset = {}) {
    auto add = [&](Attrs &a, const std::string &n, const std::string &v) {
      a.str(ZOK_PROPNAME, n);
      char *end = nullptr;
      double d = std::strtod(v.c_str(), &end);
      if (v == "<null>") a.nullstr(ZOK_VALUE);
      else if (!v.empty() && end && *end == 0) a.d(ZOK_VALUE, d);
      else a.str(ZOK_VALUE, v);
    };
    Attrs ins = attrs();
    for (auto &[n, v] : inset) add(ins, n, v);
    Attrs gr = attrs();
    gr.str(ZOK_NAME, name).str(ZOK_LABEL, name + " title").str(ZOK_DESCRIPTION, name)
        .str(ZOK_TEMPLATE, path).list(ZOK_GRAPHOBJS, ZOT_HANDLES, bound.size(), bound.data())
        .list(ZOK_GRAPHATTRS, ZOT_ATTRS, ins.n(), ins.n() ? ins.data() : nullptr);
    for (auto &[n, v] : vars) add(gr, n, v);
    ok(call(manager, vxOutGraphDefine, gr));
    bound.clear();
  }

  std::string svg_of_last() {
    const Document &doc = sys.document();
    auto s = render_graph_svg(doc, doc.graphs.back());
    EXPECT_TRUE(s.has_value());
    return s.value_or("");
  }
};

const std::vector<std::string> kPhantomCols = {
    "XPlot", "YPlot",   "Freq",   "Plabel", "PYval",  "Pupper",  "Plower",  "Yupper",
    "Ylower", "Xvalue2", "Yvalue2", "Yupper2", "Ylower2", "Xupper2", "Xlower2", "Censor"};

// The SVG read back.
struct Svg {
  pugi::xml_document doc;
  double fx = 0, fy = 0, fw = 0, fh = 0;  // frame

  explicit Svg(const std::string &text) {
    auto r = doc.load_string(text.c_str());
    EXPECT_TRUE(r) << r.description();
    auto frame = doc.select_node("//g[@class='frame']/rect").node();
    EXPECT_TRUE(frame) << "no frame";
    fx = frame.attribute("x").as_double(), fy = frame.attribute("y").as_double();
    fw = frame.attribute("width").as_double(), fh = frame.attribute("height").as_double();
  }
  std::vector<std::string> texts(const char *group) const {
    std::vector<std::string> out;
    for (auto n : doc.select_nodes((std::string("//g[@class='") + group + "']//text").c_str()))
      out.push_back(n.node().child_value());
    return out;
  }
  bool has_text(const char *group, const std::string &t) const {
    for (auto &s : texts(group))
      if (s == t) return true;
    return false;
  }
  std::vector<std::pair<double, double>> uses(const char *group) const {
    std::vector<std::pair<double, double>> out;
    for (auto n : doc.select_nodes((std::string("//g[@class='") + group + "']/use").c_str()))
      out.emplace_back(n.node().attribute("x").as_double(), n.node().attribute("y").as_double());
    return out;
  }
  std::vector<std::vector<std::pair<double, double>>> polylines(const char *group) const {
    std::vector<std::vector<std::pair<double, double>>> out;
    for (auto n : doc.select_nodes((std::string("//g[@class='") + group + "']/polyline").c_str())) {
      out.emplace_back();
      std::istringstream is(n.node().attribute("points").value());
      std::string p;
      while (is >> p) {
        auto c = p.find(',');
        out.back().emplace_back(std::stod(p.substr(0, c)), std::stod(p.substr(c + 1)));
      }
    }
    return out;
  }
  bool inside(double x, double y) const {
    return x >= fx - 0.5 && x <= fx + fw + 0.5 && y >= fy - 0.5 && y <= fy + fh + 0.5;
  }
};


double qnorm(double p) {
  // Acklam-free: bisection on erfc is enough for a test's handful of points.
  double lo = -10, hi = 10;
  for (int i = 0; i < 200; ++i) {
    double m = (lo + hi) / 2;
    (0.5 * std::erfc(-m / std::sqrt(2.0)) < p ? lo : hi) = m;
  }
  return (lo + hi) / 2;
}

// A lognormal survival plot: ten uncensored lifetimes, two censored, a fitted line with limits
// at the tick percents, an HREF line, a VREF line with its crossing; fixed ranges, no offsets.
DataSpec survival_phantom(std::vector<std::pair<double, double>> &points,
                          std::vector<std::pair<double, double>> &line) {
  DataSpec d{"Phantom", kPhantomCols, {}, {}, {}};
  double n = 12;
  for (int i = 1; i <= 12; ++i) {
    double t = 10 * std::pow(1.35, i);
    if (i == 4 || i == 9) {
      d.rows.push_back({{"Censor", t}, {"Freq", 1}});
      continue;
    }
    double z = qnorm((i - 0.375) / (n + 0.25));
    d.rows.push_back({{"XPlot", t}, {"YPlot", z}, {"Freq", 1}, {"Plabel", 100 * (i - 0.375) / (n + 0.25)}});
    points.emplace_back(t, z);
  }
  for (double q : {1.0, 5.0, 10.0, 30.0, 50.0, 70.0, 90.0, 95.0, 99.0}) {
    double z = qnorm(q / 100), t = std::exp(4.2 + 0.6 * z);
    d.rows.push_back({{"Xvalue2", t}, {"Yvalue2", z}, {"PYval", q},
                      {"Ylower2", z - 0.25}, {"Yupper2", z + 0.25}});
    line.emplace_back(t, z);
  }
  return d;
}

TEST_F(GraphFixture, SurvivalPlotDrawsFrameTicksMarkersLineAndReferenceLines) {
  sys.begin_step(1);
  open_manager();
  std::vector<std::pair<double, double>> points, line;
  emit_data(survival_phantom(points, line));
  DataSpec ref{"PhantomRefLines", {"XRef", "YRef"}, {"XRefLabel", "YRefLabel"}, {}, {}};
  ref.rows = {{{"XRef", 50}}, {{"YRef", 0}}, {{"XRef", std::exp(4.2)}, {"YRef", 0}}, {}};
  ref.rowtexts = {{{"XRefLabel", "fifty"}}, {{"YRefLabel", "median"}}, {{"XRefLabel", "66.7"}}};
  emit_data(ref);
  double z01 = qnorm(0.01), z99 = qnorm(0.99);
  emit_graph("ProbPlot", "Stat.Velmora.Graphics.ProbabilityPlot",
             {{"_DName", "Lognormal"}, {"_Ticks", std::to_string(z01) + " 0 " + std::to_string(z99)},
              {"_TickLabels", "'1' '50' '99'"}, {"_CPlot", "1"}, {"_Frame", "1"},
              {"_VMin", std::to_string(z01 - 0.4)}, {"_VMax", std::to_string(z99 + 0.4)},
              {"_DesignWidth", "defaultdesignwidth"}, {"_XOffset", "0"}, {"_YOffset", "0"},
              {"_LifeMin", "10"}, {"_LifeMax", "1000"}, {"_Grid", "AUTO_ON"}, {"_MLGrid", "ON"},
              {"_YType", "linear"}, {"_XType", "log"}, {"_XLabel", "Hours to failure"},
              {"_SXLabel", "hours"}, {"_YLabel", "Percent"}, {"_SYLabel", "Percent"},
              {"_PlotTitle", "Lognormal Probability Plot for hours"},
              {"_ConfTitle", "95% Confidence Limits"}, {"_LLabel", "Legend"}},
             {{"_IHead", "Summary"}, {"_ILabel1", "Uncensored"}, {"_IValue1", "10"},
              {"_INrow", "1"}, {"_IFrame", "1"},
              {"_AutoAlign", "topleft topright bottomright bottomleft right left top bottom"}});
  sys.end_step();
  std::string text = svg_of_last();
  Svg s(text);

  // Ticks: decades on the log axis, the percent labels on the probability axis.
  for (const char *t : {"10", "100", "1000", "1", "50", "99", "Hours to failure", "Percent"})
    EXPECT_TRUE(s.has_text("axes", t)) << t;
  EXPECT_TRUE(s.has_text("titles", "Lognormal Probability Plot for hours"));
  EXPECT_TRUE(s.has_text("titles", "95% Confidence Limits"));

  // Markers: one per observation, inside the frame, at its data position.
  auto map = [&](double x, double y) {
    return std::pair{s.fx + (std::log10(x) - 1) / 2 * s.fw,
                     s.fy + s.fh - (y - (z01 - 0.4)) / ((z99 + 0.4) - (z01 - 0.4)) * s.fh};
  };
  auto marks = s.uses("markers");
  ASSERT_EQ(marks.size(), points.size());
  for (size_t k = 0; k < marks.size(); ++k) {
    auto [px, py] = map(points[k].first, points[k].second);
    EXPECT_TRUE(s.inside(marks[k].first, marks[k].second)) << k;
    EXPECT_NEAR(marks[k].first, px, 1.0) << k;
    EXPECT_NEAR(marks[k].second, py, 1.0) << k;
  }
  // Censored values: two marks above the frame.
  auto cens = s.uses("censored");
  ASSERT_EQ(cens.size(), 2u);
  for (auto &[x, y] : cens) {
    EXPECT_LT(y, s.fy);
    EXPECT_GT(x, s.fx);
  }
  // The fitted line (the last, solid polyline) maps back to its data within a pixel.
  auto pls = s.polylines("curves");
  ASSERT_EQ(pls.size(), 3u);  // lower, upper, line
  ASSERT_EQ(pls[2].size(), line.size());
  double worst = 0;
  for (size_t k = 0; k < line.size(); ++k) {
    auto [px, py] = map(line[k].first, line[k].second);
    worst = std::max({worst, std::fabs(pls[2][k].first - px), std::fabs(pls[2][k].second - py)});
  }
  EXPECT_LT(worst, 1.0) << "worst pixel error " << worst;
  // Reference lines: their labels, and the crossing's drop lines.
  EXPECT_TRUE(s.has_text("reflines", "fifty"));
  EXPECT_TRUE(s.has_text("reflines", "median"));
  EXPECT_TRUE(s.has_text("reflines", "66.7"));
  EXPECT_EQ(s.doc.select_nodes("//g[@class='reflines']/line").size(), 4u);
  // Inset: its head and entry; the first corner covering no marker (top left is free here).
  EXPECT_TRUE(s.has_text("inset", "Summary"));
  EXPECT_TRUE(s.has_text("inset", "Uncensored"));
  EXPECT_TRUE(s.has_text("inset", "10"));
  auto box = s.doc.select_node("//g[@class='inset']/rect").node();
  EXPECT_NEAR(box.attribute("x").as_double(), s.fx + 6, 0.01);
  EXPECT_NEAR(box.attribute("y").as_double(), s.fy + 6, 0.01);
  check_golden("stathost_output/data/graph-probplot.svg", text);
}

// The PROBIT kinds: observation markers, a fitted curve with its band, grouped curves with a
// legend and grouped observation markers, and an inset at a named position.
TEST_F(GraphFixture, ProbitPlotsDrawCurvesBandsLegendAndInset) {
  struct Case {
    const char *kind;
    bool grouped;
  };
  for (Case c : {Case{"PredPPlot", false}, Case{"LPredPlot", false}, Case{"IPPPlot", false},
                 Case{"CDFPlot", true}}) {
    SCOPED_TRACE(c.kind);
    sys.begin_step(1);
    open_manager();
    bool ipp = std::string(c.kind) == "IPPPlot";
    DataSpec d{"Phantom", kPhantomCols, {}, {}, {}};
    if (c.grouped) d.texts = {"Group", "GroupObs"};
    std::vector<std::pair<double, double>> obs;
    for (int i = 0; i < 6; ++i) {
      double dose = 1 + i, p = 1 / (1 + std::exp(-(dose - 3.5)));
      double x = ipp ? p : dose, y = ipp ? dose : p;
      d.rows.push_back({{"XPlot", x}, {"YPlot", y}});
      d.rowtexts.push_back(c.grouped ? std::map<std::string, std::string>{{"GroupObs", "Level A"}}
                                     : std::map<std::string, std::string>{});
      obs.emplace_back(x, y);
    }
    for (const char *grp : {"Level A", "Level B"}) {
      if (!c.grouped && std::string(grp) == "Level B") break;
      double shift = std::string(grp) == "Level B" ? 1 : 0;
      for (int k = 0; k <= 100; ++k) {
        double dose = 0.5 + k * 0.06, p = 1 / (1 + std::exp(-(dose - 3.5 - shift)));
        std::map<std::string, double> row;
        if (ipp) {
          if (k == 0 || k == 100) continue;
          double pp = k / 100.0, x = 3.5 + std::log(pp / (1 - pp));
          row = {{"Xvalue2", pp}, {"Yvalue2", x}, {"Ylower2", x - 0.4}, {"Yupper2", x + 0.4}};
        } else {
          row = {{"Xvalue2", dose}, {"Yvalue2", p}, {"Ylower2", p * 0.9}, {"Yupper2", p * 0.9 + 0.1}};
        }
        d.rows.push_back(row);
        d.rowtexts.push_back(c.grouped ? std::map<std::string, std::string>{{"Group", grp}}
                                       : std::map<std::string, std::string>{});
      }
    }
    emit_data(d);
    DataSpec ref{"PhantomRefLines", {"XRef", "YRef"}, {"XRefLabel", "YRefLabel"}, {}, {}};
    ref.rows = {{{ipp ? "YRef" : "XRef", 3}}, {}};
    emit_data(ref);
    emit_graph(c.kind, std::string("Stat.Probit.Graphics.") + c.kind,
               {{"_Frame", "1"}, {"_VMin", ipp ? "1e308" : "0"}, {"_VMax", ipp ? "-1e308" : "1"},
                {"_LifeMin", ipp ? "0" : "1"}, {"_LifeMax", ipp ? "1" : "6"}, {"_XOffset", "Auto"},
                {"_YOffset", "Auto"}, {"_Grid", "AUTO_ON"}, {"_MLGrid", "OFF"},
                {"_YType", "linear"}, {"_XType", "linear"}, {"_XLabel", ipp ? "Probability" : "dose"},
                {"_SXLabel", "dose"}, {"_YLabel", ipp ? "dose" : "Probability"},
                {"_SYLabel", "p"}, {"_PlotTitle", std::string(c.kind) + " for r"},
                {"_ConfTitle", ipp ? "<null>" : "95% Confidence Limits"},
                {"_NLev", c.grouped ? "2" : "0"}},
               {{"_ILabel1", "Observations"}, {"_IValue1", "6"}, {"_INrow", "1"},
                {"_IFrame", "0"}, {"_HAlign", "right"}, {"_VAlign", "bottom"},
                {"_AutoAlign", "none"}});
    sys.end_step();
    std::string text = svg_of_last();
    Svg s(text);
    EXPECT_EQ(s.uses("markers").size(), obs.size());
    for (auto &[x, y] : s.uses("markers")) EXPECT_TRUE(s.inside(x, y));
    EXPECT_FALSE(s.texts("axes").empty());
    // A band polygon for the probability and linear-predictor curves, dashed limits for IPPPlot.
    size_t polygons = s.doc.select_nodes("//g[@class='curves']/polygon").size();
    if (ipp) {
      EXPECT_EQ(polygons, 0u);
    } else
      EXPECT_EQ(polygons, c.grouped ? 2u : 1u);
    EXPECT_EQ(s.texts("titles").size(), ipp ? 1u : 2u);
    if (c.grouped) {
      EXPECT_TRUE(s.has_text("legend", "Level A"));
      EXPECT_TRUE(s.has_text("legend", "Level B"));
    } else {
      EXPECT_TRUE(s.texts("legend").empty());
    }
    // The inset at the bottom right corner, without a frame.
    auto box = s.doc.select_node("//g[@class='inset']/rect").node();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box.attribute("x").as_double() + box.attribute("width").as_double(),
                s.fx + s.fw - 6, 0.02);
    EXPECT_NEAR(box.attribute("y").as_double() + box.attribute("height").as_double(),
                s.fy + s.fh - 6, 0.02);
    EXPECT_FALSE(box.attribute("stroke"));
    check_golden(std::string("stathost_output/data/graph-") + c.kind + ".svg", text);
  }
}

// The inset's row count as the graph gives it: absent or missing (a statistical graph drawn
// without an INSET), none, beyond what an inset holds or beyond any integer: no inset, and no
// conversion of a value that an int cannot hold; one to 100 rows: the inset.
TEST_F(GraphFixture, AnInsetIsDrawnOnlyForARowCountItCanHold) {
  struct Case {
    const char *rows;  // _INrow; null: not given
    bool drawn;
  } cases[] = {{nullptr, false}, {".", false},      {"0", false}, {"101", false},
               {"1e300", false}, {"-1e300", false}, {"1", true},  {"2", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows ? c.rows : "(not given)");
    sys.begin_step(1);
    open_manager();
    DataSpec d{"Phantom", kPhantomCols, {}, {}, {}};
    for (int i = 0; i < 6; ++i) d.rows.push_back({{"XPlot", 1.0 + i}, {"YPlot", (1.0 + i) / 8}});
    emit_data(d);
    std::vector<std::pair<std::string, std::string>> inset = {{"_ILabel1", "Observations"},
                                                              {"_IValue1", "6"},
                                                              {"_ILabel2", "Events"},
                                                              {"_IValue2", "4"},
                                                              {"_IFrame", "0"},
                                                              {"_HAlign", "right"},
                                                              {"_VAlign", "bottom"},
                                                              {"_AutoAlign", "none"}};
    if (c.rows) inset.emplace_back("_INrow", c.rows);
    emit_graph("PredPPlot", "Stat.Probit.Graphics.PredPPlot",
               {{"_Frame", "1"},
                {"_VMin", "0"},
                {"_VMax", "1"},
                {"_LifeMin", "1"},
                {"_LifeMax", "6"},
                {"_XOffset", "Auto"},
                {"_YOffset", "Auto"},
                {"_Grid", "AUTO_ON"},
                {"_MLGrid", "OFF"},
                {"_YType", "linear"},
                {"_XType", "linear"},
                {"_XLabel", "dose"},
                {"_YLabel", "Probability"},
                {"_PlotTitle", "PredPPlot for r"},
                {"_NLev", "0"}},
               inset);
    sys.end_step();
    Svg s(svg_of_last());
    EXPECT_EQ(bool(s.doc.select_node("//g[@class='inset']/rect").node()), c.drawn);
  }
}

TEST_F(GraphFixture, MarkersOnOnePixelAreDrawnOnce) {
  sys.begin_step(1);
  open_manager();
  DataSpec d{"Phantom", {"XPlot", "YPlot"}, {}, {}, {}};
  // 200000 observations on a 0..1 square land on at most a few hundred thousand pixels; the
  // repeats of one value draw nothing.
  for (int i = 0; i < 200000; ++i) {
    double u = (i % 1000) / 1000.0;
    d.rows.push_back({{"XPlot", u}, {"YPlot", u * u}});
  }
  emit_data(d);
  emit_graph("PredPPlot", "Stat.Probit.Graphics.PredPPlot",
             {{"_VMin", "0"}, {"_VMax", "1"}, {"_LifeMin", "0"}, {"_LifeMax", "1"}});
  sys.end_step();
  std::string text = svg_of_last();
  Svg s(text);
  size_t n = s.uses("markers").size();
  EXPECT_LE(n, 1000u);
  EXPECT_GT(n, 300u);
  EXPECT_LT(text.size(), 120000u);
}

// A plot of many rows has its points worked on by threads in parts: the drawing is the one a
// single thread makes, for plots whose points fall outside the ranges, on a log axis at and
// below zero, censored, rotated and in groups.
TEST_F(GraphFixture, ALargePlotIsTheSameDrawnOnAnyNumberOfThreads) {
  struct Case {
    const char *what, *path;
    bool grouped;
  } cases[] = {{"log axis", "Stat.Velmora.Graphics.ProbabilityPlot", false},
               {"rotated", "Stat.Velmora.Graphics.ProbabilityPlotRotate", false},
               {"grouped", "Stat.Velmora.Graphics.ProbabilityPlot", true}};
  sys.begin_step(1);
  open_manager();
  const int n = 200000;  // four parts of rows and some
  for (const Case &c : cases) {
    DataSpec d{"Phantom", kPhantomCols, {}, {}, {}};
    if (c.grouped) d.texts = {"GroupObs"};
    for (int i = 0; i < n; ++i) {
      // Lifetimes from -1 to 2000 (below the range, at and below zero, beyond it), a missing
      // one now and then, every seventh row censored.
      const double t = std::fmod(i * 7.31, 2001.0) - 1, z = std::fmod(i * 0.013, 8.0) - 4;
      if (i % 7 == 3) d.rows.push_back({{"Censor", t}});
      else if (i % 11 == 5) d.rows.push_back({{"XPlot", t}});
      else d.rows.push_back({{"XPlot", t}, {"YPlot", z}});
      if (c.grouped) d.rowtexts.push_back({{"GroupObs", i % 3 ? "a" : "b"}});
    }
    for (int q = 1; q < 100; q += 7)
      d.rows.push_back({{"Xvalue2", 10.0 * q}, {"Yvalue2", q / 25.0 - 2}, {"Ylower2", q / 25.0 - 2.2}});
    emit_data(d);
    emit_graph(c.what, c.path, {{"_CPlot", "1"}, {"_XType", "log"}, {"_LifeMin", "0.5"}, {"_LifeMax", "1500"}});
  }
  sys.end_step();
  const Document &doc = sys.document();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string one = render_graph_svg(doc, doc.graphs[k], false, 1).value_or("");
    Svg s(one);
    EXPECT_GT(s.uses("markers").size(), 1000u) << cases[k].what;
    EXPECT_GT(s.uses("censored").size(), 100u) << cases[k].what;
    for (unsigned threads : {2u, 3u, 8u})
      EXPECT_EQ(render_graph_svg(doc, doc.graphs[k], false, threads).value_or(""), one)
          << cases[k].what << " on " << threads << " threads";
    // The drawing made for the graph's file serves the HTML report inline.
    EXPECT_TRUE(costly_to_draw(doc, doc.graphs[k]));
    EXPECT_EQ(inline_svg(one), render_graph_svg(doc, doc.graphs[k], true, 4)) << cases[k].what;
  }
  // The HTML report given the drawings made for the files is the one that draws them itself.
  std::map<size_t, std::string> drawn;
  for (size_t k = 0; k < std::size(cases); ++k) drawn[k] = render_graph_svg(doc, doc.graphs[k]).value_or("");
  RenderOptions opt;
  opt.drawn = &drawn;
  EXPECT_EQ(render_html(doc, Catalogue::builtin(), opt), render_html(doc, Catalogue::builtin(), {}));
}

// A large plot reads its columns where the table keeps them, whatever form each took: the
// drawing is the same from numbers kept one by one (their missing values among them), kept as
// bits where missing (after a run of missing values, or one met early), values of mixed kinds
// and one value throughout, on one thread and on eight. Curve rows lie among the observations
// and below them, and values of 0 and -0 end the linear axis.
TEST(LargePlot, IsTheSameDrawingWhateverFormItsColumnsTake) {
  const char *const names[] = {"XPlot", "YPlot", "Censor", "Xvalue2", "Yvalue2", "Ylower2", "Yupper2", "Freq"};
  const size_t n = 3 * 8192 + 77;
  // The rows' cells: missing as the missing code (or, as values, none), lifetimes as integers
  // when kept as values.
  auto table = [&](bool early, bool values) {
    Table t;
    t.name = t.label = "Phantom";
    t.graphdata = true;
    for (const char *name : names) {
      Column col;
      col.name = name;
      t.columns.push_back(col);
    }
    auto miss = [&] { return values ? CellRef() : CellRef::number(kMiss); };
    auto life = [&](double v) { return values ? CellRef::integer(int64_t(v)) : CellRef::number(v); };
    CellRef cells[std::size(names)];
    for (size_t i = 0; i < n + 20; ++i) {
      for (CellRef &c : cells) c = miss();
      cells[7] = CellRef::number(1);
      const double t0 = double((i * 7919) % 2003) - 2, z = std::fmod(double(i) * 0.013, 4.0);
      if (i >= n || i % 5000 == 4999) {
        const double q = double(i % 97) + 1;
        cells[3] = CellRef::number(10 * q);
        cells[4] = CellRef::number(q / 25);
        cells[5] = CellRef::number(i == n + 3 ? -0.0 : q / 25 - 0.2);
        cells[6] = CellRef::number(q / 25 + 0.2);
      } else if ((i >= 2000 || early) && i % 7 == 3) {
        cells[2] = life(t0);
      } else {
        cells[0] = life(t0);
        cells[1] = CellRef::number(z);
      }
      t.rows.push_back(cells, std::size(cells));
    }
    return t;
  };
  for (const char *axis : {"log", "linear"})
    for (bool early : {false, true}) {
      Document doc;
      for (bool values : {false, true}) {
        doc.tables.push_back(table(early, values));
        Graph g;
        g.name = "ProbabilityPlot";
        g.path = "Stat.Velmora.Graphics.ProbabilityPlot";
        g.data = {int(doc.tables.size()) - 1};
        g.dynvars = {{"_XType", Value::text(axis)}, {"_CPlot", Value::integer(1)}};
        doc.graphs.push_back(std::move(g));
      }
      const std::string what = std::string(axis) + (early ? ", a missing value early" : "");
      const std::string one = render_graph_svg(doc, doc.graphs[0], false, 1).value_or("");
      Svg s(one);
      EXPECT_GT(s.uses("markers").size(), 1000u) << what;
      EXPECT_GT(s.uses("censored").size(), 100u) << what;
      EXPECT_NE(one.find("<polyline"), std::string::npos) << what;
      for (size_t k : {0, 1})
        for (unsigned threads : {1u, 8u})
          EXPECT_EQ(render_graph_svg(doc, doc.graphs[k], false, threads).value_or(""), one)
              << what << (k ? ", as values" : ", as numbers") << " on " << threads << " threads";
    }
}

// Rows in the lifetimes' order have most of their pixels found without mapping each value (runs
// of values on one pixel): the pixels marked are the ones that the same rows in no order mark,
// where each value is mapped, on a log and a linear axis, turned or not, with values packed
// densely across the pixels' edges, a few beyond the axes at both ends.
TEST(LargePlot, MarksThePixelsOfTheRowsInAnyOrder) {
  struct Case {
    const char *axis;
    bool rotate;
  } cases[] = {{"log", false}, {"log", true}, {"linear", false}, {"linear", true}};
  const size_t n = 60000;
  auto table = [&](bool log, const std::vector<size_t> &order) {
    Table t;
    t.name = t.label = "Phantom";
    t.graphdata = true;
    for (const char *name : {"XPlot", "YPlot", "Censor"}) {
      Column col;
      col.name = name;
      t.columns.push_back(col);
    }
    for (size_t i : order) {
      // Lifetimes from a little below 1 to a little above 1000, quantiles from below -3 to
      // above 3; every fifth row censored.
      const double u = (double(i) - 300) / double(n - 600);
      const double life = log ? std::pow(1000.0, u) : 1000 * u, q = 6 * u - 3;
      CellRef cells[3] = {CellRef::number(life), CellRef::number(q), CellRef::number(kMiss)};
      if (i % 5 == 2) cells[0] = cells[1] = CellRef::number(kMiss), cells[2] = CellRef::number(life);
      t.rows.push_back(cells, 3);
    }
    return t;
  };
  std::vector<size_t> sorted(n), shuffled(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = shuffled[i] = i;
  TestLcg lcg{47};
  for (size_t i = n - 1; i > 0; --i) std::swap(shuffled[i], shuffled[lcg.next() % (i + 1)]);
  for (const Case &c : cases) {
    const bool log = std::string(c.axis) == "log";
    Document doc;
    for (const auto *order : {&sorted, &shuffled}) {
      doc.tables.push_back(table(log, *order));
      Graph g;
      g.name = "ProbabilityPlot";
      g.path = c.rotate ? "Stat.Velmora.Graphics.ProbabilityPlotRotate" : "Stat.Velmora.Graphics.ProbabilityPlot";
      g.data = {int(doc.tables.size()) - 1};
      g.dynvars = {{"_XType", Value::text(c.axis)}, {"_CPlot", Value::integer(1)},
                   {"_LifeMin", Value::number(log ? 1 : 0)},  {"_LifeMax", Value::number(1000)},
                   {"_VMin", Value::number(-3)},             {"_VMax", Value::number(3)},
                   {"_XOffset", Value::text("0")},           {"_YOffset", Value::text("0")}};
      doc.graphs.push_back(std::move(g));
    }
    const std::string what = std::string(c.axis) + (c.rotate ? ", turned" : "");
    auto pixels = [&](size_t k, const char *group) {
      auto p = Svg(render_graph_svg(doc, doc.graphs[k], false, 1).value_or("")).uses(group);
      std::sort(p.begin(), p.end());
      return p;
    };
    for (const char *group : {"markers", "censored"}) {
      const auto in_order = pixels(0, group);
      EXPECT_GT(in_order.size(), 300u) << what << ", " << group;
      EXPECT_EQ(in_order, pixels(1, group)) << what << ", " << group;
    }
  }
}

TEST_F(GraphFixture, RotatedSquareSurvivalPlotTurnsTheAxesAndShortensLongLabels) {
  sys.begin_step(1);
  open_manager();
  std::vector<std::pair<double, double>> points, line;
  emit_data(survival_phantom(points, line));
  std::string longlabel(200, 'x');
  emit_graph("ProbPlot", "Stat.Velmora.Graphics.SqrProbabilityPlotPerRotate",
             {{"_CPlot", "1"}, {"_XType", "linear"}, {"_VMin", "2"}, {"_VMax", "-2"},
              {"_LifeMin", "."}, {"_XLabel", "Percent"}, {"_YLabel", longlabel},
              {"_SYLabel", "hours"}, {"_PlotTitle", "t"}, {"_ConfTitle", "<null>"},
              {"_Frame", "1"}});
  sys.end_step();
  Svg s(svg_of_last());
  EXPECT_NEAR(s.fw, s.fh, 0.01);  // square
  EXPECT_TRUE(s.has_text("axes", "hours"));
  EXPECT_FALSE(s.has_text("axes", longlabel));
  // Rotate: the lifetimes run up the page, the censored marks stand right of the frame.
  auto marks = s.uses("markers");
  ASSERT_EQ(marks.size(), points.size());
  EXPECT_GT(marks.front().second, marks.back().second);
  for (auto &[x, y] : s.uses("censored")) EXPECT_GT(x, s.fx + s.fw);
  EXPECT_EQ(s.uses("censored").size(), 2u);
}

TEST_F(GraphFixture, UnknownTemplatesStayPlaceholdersAndFilesAreNamed) {
  sys.begin_step(1);
  open_manager();
  emit_graph("Trace", "Stat.Velmora.Graphics.NoSuchPlot", {});
  emit_graph("Prob Plot/1", "Stat.Velmora.Graphics.ProbabilityPlot", {});
  sys.end_step();
  const Document &doc = sys.document();
  EXPECT_FALSE(render_graph_svg(doc, doc.graphs[0]).has_value());
  EXPECT_EQ(graph_file_name(1, doc.graphs[1]), "002-Prob_Plot_1.svg");
  RenderOptions opt;
  opt.graph_dir = "run-graphs";
  EXPECT_EQ(graph_file_path(doc, 0, opt), "");
  EXPECT_EQ(graph_file_path(doc, 1, opt), "run-graphs/002-Prob_Plot_1.svg");
  std::string lst = render_listing(doc, Catalogue::builtin(), opt);
  EXPECT_NE(lst.find("run-graphs/002-Prob_Plot_1.svg"), std::string::npos);
  std::string json = render_json(doc, opt);
  EXPECT_NE(json.find("\"file\":\"run-graphs/002-Prob_Plot_1.svg\""), std::string::npos);
  std::string html = render_html(doc, Catalogue::builtin(), opt);
  EXPECT_NE(html.find("(not drawn)"), std::string::npos);
  EXPECT_NE(html.find("<svg xmlns"), std::string::npos);
}

// The SVG layer's own rules: escaping, broken polylines, clipping groups.
TEST(SvgCanvas, EscapesTextBreaksPolylinesAtGapsAndClosesClips) {
  svg::Canvas c(100, 50);
  c.text(1, 2, "a<b & \"c\"\x01", svg::Font{});
  c.polyline({{0, 0}, {1, 1}, {NAN, 2}, {3, 3}, {4, 4}, {5, 5}}, svg::Stroke{});
  c.begin_clip(0, 0, 10, 10);
  c.line(0, 0, 5, 5, svg::Stroke{"#123456", 2, "4 2", 0.5});
  std::string s = c.str();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(s.c_str())) << s;
  EXPECT_STREQ(doc.select_node("//text").node().child_value(), "a<b & \"c\"\\x01");
  EXPECT_EQ(doc.select_nodes("//polyline").size(), 2u);
  auto l = doc.select_node("//g[@clip-path]/line").node();
  ASSERT_TRUE(l);
  EXPECT_STREQ(l.attribute("stroke-dasharray").value(), "4 2");
}

// A marker is drawn once per pixel and style: within the canvas, on its far edges and beyond it.
TEST(SvgCanvas, AMarkerIsDrawnOncePerPixelAndStyle) {
  svg::Canvas c(100, 50);
  const svg::MarkerStyle a{}, b{svg::Marker::Square, 7, "#ff0000", true};
  struct Case {
    double x, y;
    const svg::MarkerStyle *style;
    bool drawn;
  } cases[] = {
      {10, 10, &a, true},    {10.4, 9.6, &a, false}, {10, 10, &b, true},  {11, 10, &a, true},
      {100, 50, &a, true},   {99.6, 50.4, &a, false}, {100.6, 50, &a, true}, {100.7, 50.2, &a, false},
      {-3, -2, &a, true},    {-3.2, -2.4, &a, false}, {-3, -2, &b, true},  {5000, 7, &a, true},
      {5000, 7, &a, false},  {NAN, 1, &a, false},
  };
  size_t drawn = 0;
  for (const Case &k : cases) {
    EXPECT_EQ(c.marker(k.x, k.y, *k.style), k.drawn) << k.x << "," << k.y;
    drawn += k.drawn;
  }
  EXPECT_EQ(c.markers_drawn(), drawn);
}

}  // namespace
}  // namespace outtest
