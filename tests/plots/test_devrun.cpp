// Whole runs of stathost drawing survival probability plots as device graphics (OPTIONS
// STATGRAPHICS=0): each graph's SVG file is read back and checked as a reader would see it:
// the frame, ticks and labels that do not overlap, the observations inside the frame, the
// censored marks or bin counts, reference lines, and the fitted line against survreg's
// (tools/reference/plots_sg_reference.R) through the axes' own tick positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;

namespace {

struct Text {
  double x, y, size, x0, x1;   // position, font size, extent across
  std::string s, anchor;
  double rotate;
};
struct Line {
  double x1, y1, x2, y2;
  std::string dash;
};
struct Svg {
  pugi::xml_document doc;
  std::vector<Text> texts;
  std::vector<Line> lines;
  std::vector<std::pair<double, double>> circles, triangles;
  double fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;   // the frame (first clip rectangle)
  std::vector<std::pair<double, double>> fit;  // the fitted polyline
  std::vector<std::pair<double, double>> limits;   // the vertices of the dashed limit curves
  std::string title;
  int wide = 0;   // lines and curves drawn wider than 1, the fitted line excepted
};

double attr(const pugi::xml_node &n, const char *a) { return n.attribute(a).as_double(); }

void walk(const pugi::xml_node &node, Svg &g, std::string &clip) {
  for (pugi::xml_node n : node.children()) {
    const std::string name = n.name();
    if (name == "text") {
      Text t{attr(n, "x"), attr(n, "y"), attr(n, "font-size"), 0, 0, n.child_value(),
             n.attribute("text-anchor").as_string("start"), 0};
      const double w = 0.6 * t.size * double(t.s.size());
      t.x0 = t.anchor == "end" ? t.x - w : t.anchor == "middle" ? t.x - w / 2 : t.x;
      t.x1 = t.x0 + w;
      t.rotate = std::string(n.attribute("transform").as_string()).empty() ? 0 : 90;
      g.texts.push_back(t);
    } else if (name == "line") {
      g.lines.push_back({attr(n, "x1"), attr(n, "y1"), attr(n, "x2"), attr(n, "y2"),
                         n.attribute("stroke-dasharray").as_string()});
      if (attr(n, "stroke-width") != 1) g.wide++;
    } else if (name == "use") {
      const std::string href = n.attribute("href").as_string();
      (href == "#m0" ? g.circles : g.triangles).emplace_back(attr(n, "x"), attr(n, "y"));
    } else if (name == "clipPath" && g.fx1 == 0) {
      pugi::xml_node r = n.child("rect");
      g.fx0 = attr(r, "x");
      g.fy0 = attr(r, "y");
      g.fx1 = g.fx0 + attr(r, "width");
      g.fy1 = g.fy0 + attr(r, "height");
    } else if (name == "polyline") {
      const bool fit = g.fit.empty() && std::string(n.attribute("stroke-width").as_string()) == "2";
      const bool lim = std::string(n.attribute("stroke-dasharray").as_string()) == "6 3";
      if (!fit && attr(n, "stroke-width") != 1) g.wide++;
      std::istringstream in(n.attribute("points").as_string());
      std::string pt;
      while (in >> pt) {
        const size_t c = pt.find(',');
        const std::pair<double, double> xy(std::stod(pt.substr(0, c)), std::stod(pt.substr(c + 1)));
        if (fit) g.fit.push_back(xy);
        if (lim) g.limits.push_back(xy);
      }
    } else if (name == "g") {
      walk(n, g, clip);
    }
  }
}

bool read_svg(const fs::path &p, Svg &g) {
  if (!g.doc.load_file(p.c_str())) return false;
  pugi::xml_node root = g.doc.child("svg");
  g.title = root.child_value("title");
  std::string clip;
  walk(root, g, clip);
  return true;
}

bool has_line(const Svg &g, double x1, double y1, double x2, double y2) {
  for (const Line &l : g.lines)
    if ((std::fabs(l.x1 - x1) < 0.02 && std::fabs(l.y1 - y1) < 0.02 && std::fabs(l.x2 - x2) < 0.02 &&
         std::fabs(l.y2 - y2) < 0.02) ||
        (std::fabs(l.x1 - x2) < 0.02 && std::fabs(l.y1 - y2) < 0.02 && std::fabs(l.x2 - x1) < 0.02 &&
         std::fabs(l.y2 - y1) < 0.02))
      return true;
  return false;
}

const Text *find_text(const Svg &g, const std::string &s) {
  for (const Text &t : g.texts)
    if (t.s == s) return &t;
  return nullptr;
}

// The tick label S below the frame (BELOW) or left of it.
const Text *tick_text(const Svg &g, const std::string &s, bool below) {
  for (const Text &t : g.texts)
    if (t.s == s && !t.rotate && (below ? t.y > g.fy1 : t.x1 <= g.fx0 + 0.01)) return &t;
  return nullptr;
}

// Tick labels of one axis (below the frame, or left of it) never overlap.
void no_overlap(const Svg &g) {
  std::vector<const Text *> below, left;
  for (const Text &t : g.texts) {
    if (t.rotate) continue;
    if (t.y > g.fy1 && t.y < g.fy1 + 30) below.push_back(&t);
    if (t.x1 <= g.fx0 + 0.01 && t.y > g.fy0 - 5 && t.y < g.fy1 + 10) left.push_back(&t);
  }
  std::sort(below.begin(), below.end(), [](auto a, auto b) { return a->x0 < b->x0; });
  for (size_t k = 1; k < below.size(); k++)
    EXPECT_LE(below[k - 1]->x1, below[k]->x0 + 0.01) << below[k - 1]->s << " / " << below[k]->s;
  std::sort(left.begin(), left.end(), [](auto a, auto b) { return a->y < b->y; });
  for (size_t k = 1; k < left.size(); k++)
    EXPECT_LE(left[k - 1]->y, left[k]->y - left[k]->size * 0.99) << left[k - 1]->s << " / " << left[k]->s;
}

// Weibull standardized quantile.
double qev(double p) { return std::log(-std::log1p(-p)); }

}  // namespace

TEST(DeviceGraphs, SurvivalPlotAsSvg) {
  hostrun::Scratch dir("devrun", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot;\n probplot / rotate cenbin name='turned' description='Turned plot';\n"
      " probplot / noframe href=-5 365 hreflabels=('bad' 'one year') vref=50 vref(intersect);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  // The reference value that a log axis cannot take is refused with its message; the graph goes on.
  EXPECT_NE(r.log.find("must be positive"), std::string::npos) << r.log;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(dir.dir() / "out-graphs")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "001-PROBPLOT.svg");
  EXPECT_EQ(files[1].filename(), "002-turned.svg");
  // A name already in the catalog gets a number.
  EXPECT_EQ(files[2].filename(), "003-PROBPLO1.svg");
  EXPECT_NE(r.html.find("<svg"), std::string::npos);

  auto ref = refdata::cells("plots/data/sg_line.csv", ',');
  for (size_t gi = 0; gi < files.size(); gi++) {
    SCOPED_TRACE(files[gi].filename().string());
    Svg g;
    ASSERT_TRUE(read_svg(files[gi], g));
    ASSERT_GT(g.fx1, g.fx0);
    // Frame: the axis lines always, the other two sides unless NOFRAME.
    EXPECT_TRUE(has_line(g, g.fx0, g.fy1, g.fx1, g.fy1));
    EXPECT_TRUE(has_line(g, g.fx0, g.fy1, g.fx0, g.fy0));
    EXPECT_EQ(has_line(g, g.fx1, g.fy1, g.fx1, g.fy0), gi != 2);
    // Observations: the 12 deaths, inside the frame.
    EXPECT_EQ(g.circles.size(), 12u);
    for (auto [x, y] : g.circles) {
      EXPECT_GE(x, g.fx0 - 0.5);
      EXPECT_LE(x, g.fx1 + 0.5);
      EXPECT_GE(y, g.fy0 - 0.5);
      EXPECT_LE(y, g.fy1 + 0.5);
    }
    no_overlap(g);
    // The line width goes back to 1 after the fitted line.
    EXPECT_EQ(g.wide, 0);
    // Labels of the axes.
    const bool rot = gi == 1;
    ASSERT_NE(find_text(g, "time"), nullptr);
    ASSERT_NE(find_text(g, "Percent"), nullptr);
    EXPECT_EQ(find_text(g, "time")->rotate != 0, rot);
    EXPECT_EQ(find_text(g, "Percent")->rotate != 0, !rot);

    // The fitted line through the axes' ticks at 100, 1000 and 10%, 90% against survreg.
    const Text *t100 = tick_text(g, "100", !rot), *t1000 = tick_text(g, "1000", !rot);
    const Text *p10 = tick_text(g, "10", rot), *p90 = tick_text(g, "90", rot);
    ASSERT_TRUE(t100 && t1000 && p10 && p90);
    auto centre_across = [](const Text *t) { return (t->x0 + t->x1) / 2; };
    auto centre_up = [](const Text *t) { return t->y - 0.35 * t->size; };
    ASSERT_EQ(g.fit.size(), 2u);
    double worst = 0;
    for (const auto &c : ref) {
      if (c[0] != "weibull") continue;
      const double p = refdata::number(c[1]) / 100, t = refdata::number(c[2]);
      double x, y;
      if (!rot) {
        x = centre_across(t100) + (std::log10(t) - 2) * (centre_across(t1000) - centre_across(t100));
        y = centre_up(p10) + (qev(p) - qev(0.1)) / (qev(0.9) - qev(0.1)) * (centre_up(p90) - centre_up(p10));
      } else {
        y = centre_up(t100) + (std::log10(t) - 2) * (centre_up(t1000) - centre_up(t100));
        x = centre_across(p10) + (qev(p) - qev(0.1)) / (qev(0.9) - qev(0.1)) * (centre_across(p90) - centre_across(p10));
      }
      // Distance from the fitted line.
      const auto [ax, ay] = g.fit[0];
      const auto [bx, by] = g.fit[1];
      const double d = std::fabs((bx - ax) * (ay - y) - (ax - x) * (by - ay)) / std::hypot(bx - ax, by - ay);
      worst = std::max(worst, d);
    }
    EXPECT_LT(worst, 0.1) << "worst distance from survreg's line (pixels): " << worst;
    // The probability limits: a vertex at each reference percent's lifetime and limit (rows
    // where survreg's limits turn back are dropped, as the curves keep them monotone).
    if (gi == 0) {
      double wl = 0;
      int found = 0;
      for (const auto &c : ref) {
        if (c[0] != "weibull") continue;
        const double t = refdata::number(c[2]);
        const double x = centre_across(t100) + (std::log10(t) - 2) * (centre_across(t1000) - centre_across(t100));
        for (int col : {5, 6}) {
          const double pl = refdata::number(c[col]) / 100;
          const double y = centre_up(p10) + (qev(pl) - qev(0.1)) / (qev(0.9) - qev(0.1)) * (centre_up(p90) - centre_up(p10));
          double best = 1e9;
          for (auto [lx, ly] : g.limits) best = std::min(best, std::hypot(lx - x, ly - y));
          if (best < 0.1) {
            found++;
            wl = std::max(wl, best);
          }
        }
      }
      EXPECT_GE(found, 24) << "limit vertices matching survreg's";
      EXPECT_LT(wl, 0.1) << "worst limit vertex distance (pixels): " << wl;
    }
  }

  // CENBIN: the 14 censored times counted in the bins beside the frame; no censored marks.
  Svg g2;
  ASSERT_TRUE(read_svg(files[1], g2));
  EXPECT_EQ(g2.title, "Turned plot");
  EXPECT_TRUE(g2.triangles.empty());
  int counted = 0;
  for (const Text &t : g2.texts)
    if (t.x0 > g2.fx1 && !t.s.empty() && std::isdigit(static_cast<unsigned char>(t.s[0]))) counted += std::stoi(t.s);
  EXPECT_EQ(counted, 14);
  // Censored marks above the frame without CENBIN.
  Svg g1;
  ASSERT_TRUE(read_svg(files[0], g1));
  EXPECT_FALSE(g1.triangles.empty());
  for (auto [x, y] : g1.triangles) EXPECT_LT(y, g1.fy0);
  EXPECT_EQ(g1.title, "Weibull Probability Plot");

  // Reference lines: HREF=365 labelled, VREF=50 crossing the line with its crossing's lifetime.
  Svg g3;
  ASSERT_TRUE(read_svg(files[2], g3));
  EXPECT_NE(find_text(g3, "one year"), nullptr);
  EXPECT_EQ(find_text(g3, "bad"), nullptr);
  double median = 0;
  for (const auto &c : ref)
    if (c[0] == "weibull" && refdata::number(c[1]) == 50) median = refdata::number(c[2]);
  bool crossing = false;
  for (const Text &t : g3.texts)
    if (!t.s.empty() && std::isdigit(static_cast<unsigned char>(t.s[0])) && t.s.find('.') != std::string::npos &&
        std::fabs(std::stod(t.s) - median) < 0.01)
      crossing = true;
  EXPECT_TRUE(crossing) << "median " << median;
}

// The inset: a named position inside the frame; a coordinate position in percent of the frame;
// positions that cannot be used give their message and no box, and the graph goes on.
TEST(DeviceGraphs, Inset) {
  hostrun::Scratch dir("devrun3", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot;\n inset nobs right dist / header='Weibull fit' pos=se;\n"
      " probplot;\n inset nobs / pos=(50, 50) percent;\n"
      " probplot;\n inset nobs / pos=xy;\n"
      " probplot;\n inset nobs / pos=(0, 10) data;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("The inset position XY is not known"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("logarithmic horizontal axis must be positive"), std::string::npos) << r.log;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(dir.dir() / "out-graphs")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 4u);
  Svg g1, g2, g3;
  ASSERT_TRUE(read_svg(files[0], g1));
  ASSERT_TRUE(read_svg(files[1], g2));
  ASSERT_TRUE(read_svg(files[2], g3));
  const Text *h = find_text(g1, "Weibull fit"), *obs = find_text(g1, "Observations");
  ASSERT_TRUE(h && obs);
  // Lower right corner: in the frame's right half and lower half, the header above the lines.
  EXPECT_GT(h->x0, (g1.fx0 + g1.fx1) / 2);
  EXPECT_GT(obs->y, (g1.fy0 + g1.fy1) / 2);
  EXPECT_LT(h->y, obs->y);
  EXPECT_LT(obs->y, g1.fy1);
  ASSERT_NE(find_text(g1, "26"), nullptr);
  EXPECT_GT(find_text(g1, "26")->x1, obs->x1);   // the value right of its label
  // (50, 50) PERCENT: the box's bottom-left corner at the frame's middle.
  const Text *o2 = find_text(g2, "Observations");
  ASSERT_NE(o2, nullptr);
  EXPECT_GT(o2->x0, (g2.fx0 + g2.fx1) / 2);
  EXPECT_LT(o2->x0, (g2.fx0 + g2.fx1) / 2 + 10);
  EXPECT_LT(o2->y, (g2.fy0 + g2.fy1) / 2);
  EXPECT_EQ(find_text(g3, "Observations"), nullptr);
}

// One golden drawing of the survival probability plot (censored marks, reference line with its
// crossing, inset). A changed drawing is written beside the build for review.
TEST(DeviceGraphs, GoldenProbabilityPlot) {
  hostrun::Scratch dir("devrun4", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot / vref=50 vref(intersect) vreflabels='median';\n inset nobs dist / pos=nw;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::ifstream in(dir.dir() / "out-graphs" / "001-PROBPLOT.svg");
  std::stringstream got;
  got << in.rdbuf();
  std::ifstream gin(VELMORA_SOURCE_DIR "/tests/plots/data/dev_probplot.svg");
  std::stringstream want;
  want << gin.rdbuf();
  if (got.str() != want.str()) {
    std::ofstream(VELMORA_BINARY_DIR "/dev_probplot.svg") << got.str();
    FAIL() << "the drawing differs from tests/plots/data/dev_probplot.svg; see " VELMORA_BINARY_DIR
              "/dev_probplot.svg";
  }
}

// Two BY groups: a graph each, its BY line across the top.
TEST(DeviceGraphs, ByLineAtTheTop) {
  hostrun::Scratch dir("devrun5", {"plots/data/ovarian.csv"});
  {
    std::ifstream in(dir.dir() / "ovarian.csv");
    std::ofstream out(dir.dir() / "ovby.csv");
    std::string line;
    std::getline(in, line);
    out << "\"grp\"," << line << "\n";
    for (int k = 0; std::getline(in, line); k++) out << (k < 13 ? 0 : 1) << "," << line << "\n";
  }
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=ovby;\n by grp;\n model time*event(0) = / dist=weibull;\n"
      " probplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(dir.dir() / "out-graphs")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  for (size_t k = 0; k < 2; k++) {
    Svg g;
    ASSERT_TRUE(read_svg(files[k], g));
    const Text *by = nullptr;
    for (const Text &t : g.texts)
      if (t.s.find("grp=" + std::to_string(k)) != std::string::npos) by = &t;
    ASSERT_NE(by, nullptr) << files[k];
    EXPECT_LT(by->y, g.fy0);
    EXPECT_EQ(by->anchor, "middle");
  }
}

// An interval-censored response (Turnbull estimate at each interval's right end) and SQUARE
// (the frame as tall as it is wide on the device, centred across).
TEST(DeviceGraphs, IntervalCensoredAndSquare) {
  hostrun::Scratch dir("devrun6", {"plots/data/cosmesis.csv", "plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=cosmesis;\n model (lower, upper) = / dist=exponential;\n"
      " probplot;\nrun;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot / square;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(dir.dir() / "out-graphs")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  Svg iv, sq;
  ASSERT_TRUE(read_svg(files[0], iv));
  ASSERT_TRUE(read_svg(files[1], sq));
  EXPECT_GT(iv.circles.size(), 5u);
  for (auto [x, y] : iv.circles) {
    EXPECT_GE(x, iv.fx0 - 0.5);
    EXPECT_LE(x, iv.fx1 + 0.5);
    EXPECT_GE(y, iv.fy0 - 0.5);
    EXPECT_LE(y, iv.fy1 + 0.5);
  }
  EXPECT_NEAR(sq.fx1 - sq.fx0, sq.fy1 - sq.fy0, 0.05);
  // Only the width shrank: the square sits in the middle of the unsquared frame's span.
  Svg plain;
  hostrun::Result r2 = dir.run("options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot;\nrun;\n");
  ASSERT_EQ(r2.status, 0);
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", plain));
  EXPECT_NEAR(plain.fy1 - plain.fy0, sq.fy1 - sq.fy0, 0.05);
  EXPECT_NEAR((plain.fx0 + plain.fx1) / 2, (sq.fx0 + sq.fx1) / 2, 0.05);
}

TEST(DeviceGraphs, StatisticalGraphicsOnDrawsNoDeviceGraph) {
  hostrun::Scratch dir("devrun2", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run("velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  int graphs = 0;
  for (const auto &j : r.items)
    if (j.value("item", "") == "graph") {
      graphs++;
      EXPECT_EQ(j.value("template", ""), "Stat.Velmora.Graphics.ProbabilityPlot");
    }
  EXPECT_EQ(graphs, 1);
}
