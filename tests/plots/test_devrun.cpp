// Whole runs of stathost drawing survival probability plots as device graphics (OPTIONS
// STATGRAPHICS=0): each graph's SVG file is read back and checked as a reader would see it:
// the frame, ticks and labels that do not overlap, the observations inside the frame, the
// censored marks or bin counts, reference lines, and the fitted line against survreg's
// (tools/reference/plots_sg_reference.R) through the axes' own tick positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/hostrun.h"
#include "plots/device/zgdev.h"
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
  double fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;   // the data area (the clip rectangle of the first curve)
  std::map<std::string, std::array<double, 4>> clips;
  bool curveclip = false;
  double xl = 0, yt = 0, xr = 0, yb = 0;       // the frame: the axis lines' ends, offset from it
  std::vector<std::pair<double, double>> fit;  // the fitted polyline (the first solid one)
  std::vector<std::pair<double, double>> limits;   // the vertices of the dashed limit curves
  std::string title;
  int wide = 0;  // lines and curves drawn wider than 1
};

// A Weibull fit of the ovarian data with device graphics; the plot statements follow.
const std::string kOvarianRun =
    "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n";

double attr(const pugi::xml_node &n, const char *a) { return n.attribute(a).as_double(); }

// The graph files of a run in the order drawn.
std::vector<fs::path> graph_files(const hostrun::Scratch &dir) {
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(dir.dir() / "out-graphs")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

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
    } else if (name == "clipPath") {
      pugi::xml_node r = n.child("rect");
      g.clips[std::string("url(#") + n.attribute("id").as_string() + ")"] = {
          attr(r, "x"), attr(r, "y"), attr(r, "x") + attr(r, "width"), attr(r, "y") + attr(r, "height")};
      if (g.fx1 == 0) std::tie(g.fx0, g.fy0, g.fx1, g.fy1) = std::tuple(attr(r, "x"), attr(r, "y"),
                                                                        attr(r, "x") + attr(r, "width"),
                                                                        attr(r, "y") + attr(r, "height"));
    } else if (name == "polyline") {
      if (!g.curveclip && g.clips.count(clip)) {
        const auto &c = g.clips[clip];
        std::tie(g.fx0, g.fy0, g.fx1, g.fy1) = std::tuple(c[0], c[1], c[2], c[3]);
        g.curveclip = true;
      }
      const std::string dash = n.attribute("stroke-dasharray").as_string();
      const bool fit = g.fit.empty() && dash.empty();  // the first solid curve
      const bool lim = dash == "6 3";
      if (attr(n, "stroke-width") != 1) g.wide++;
      std::istringstream in(n.attribute("points").as_string());
      std::string pt;
      while (in >> pt) {
        const size_t c = pt.find(',');
        const std::pair<double, double> xy(std::stod(pt.substr(0, c)), std::stod(pt.substr(c + 1)));
        if (fit) g.fit.push_back(xy);
        if (lim) g.limits.push_back(xy);
      }
    } else if (name == "g") {
      std::string inner = n.attribute("clip-path").as_string();
      walk(n, g, inner.empty() ? clip : inner);
    }
  }
}

// A stacked axis label, one character under the other (blanks left out as gaps of a character),
// is read as one turned text at its lowest character.
void join_stacked(Svg &g) {
  std::vector<size_t> one;
  for (size_t i = 0; i < g.texts.size(); i++)
    if (g.texts[i].s.size() == 1 && !g.texts[i].rotate) one.push_back(i);
  std::sort(one.begin(), one.end(), [&](size_t a, size_t b) {
    const Text &p = g.texts[a], &q = g.texts[b];
    return p.x != q.x ? p.x < q.x : p.y < q.y;
  });
  std::vector<bool> gone(g.texts.size());
  std::vector<Text> joined;
  for (size_t k = 0; k < one.size();) {
    size_t e = k + 1;
    std::string s = g.texts[one[k]].s;
    for (; e < one.size(); e++) {
      const Text &p = g.texts[one[e - 1]], &q = g.texts[one[e]];
      const double steps = (q.y - p.y) / p.size;
      if (std::fabs(q.x - p.x) > 0.01 || q.size != p.size || steps < 0.98 || steps > 3.02 ||
          std::fabs(steps - std::round(steps)) > 0.02)
        break;
      s += std::string(size_t(std::lround(steps)) - 1, ' ') + q.s;
    }
    if (e - k >= 2) {
      Text t = g.texts[one[e - 1]];
      t.s = s;
      t.rotate = 90;
      joined.push_back(t);
      for (size_t j = k; j < e; j++) gone[one[j]] = true;
    }
    k = e;
  }
  std::vector<Text> kept;
  for (size_t i = 0; i < g.texts.size(); i++)
    if (!gone[i]) kept.push_back(g.texts[i]);
  kept.insert(kept.end(), joined.begin(), joined.end());
  g.texts = std::move(kept);
}

bool read_svg(const fs::path &p, Svg &g) {
  if (!g.doc.load_file(p.c_str())) return false;
  pugi::xml_node root = g.doc.child("svg");
  g.title = root.child_value("title");
  std::string clip;
  walk(root, g, clip);
  join_stacked(g);
  // The horizontal axis: the nearest line at or below the data area's bottom that spans it and
  // from whose left end a line rises (the vertical axis).
  auto rises = [&](double x, double y) {
    for (const Line &v : g.lines)
      if (v.x1 == v.x2 && std::fabs(v.x1 - x) < 1e-9 && std::fmax(v.y1, v.y2) == y && std::fmin(v.y1, v.y2) < g.fy1) return true;
    return false;
  };
  double besty = 1e300;
  for (const Line &l : g.lines) {
    const double lo = std::fmin(l.x1, l.x2), hi = std::fmax(l.x1, l.x2);
    if (l.y1 == l.y2 && l.y1 >= g.fy1 - 1e-6 && l.y1 < besty && lo < g.fx0 + 1e-6 && hi > g.fx1 - 1e-6 &&
        rises(lo, l.y1)) {
      besty = l.y1;
      g.xl = lo;
      g.xr = hi;
      g.yb = l.y1;
    }
  }
  for (const Line &l : g.lines)
    if (l.x1 == l.x2 && std::fabs(l.x1 - g.xl) < 1e-9 && std::fmax(l.y1, l.y2) == g.yb) g.yt = std::fmin(l.y1, l.y2);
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
    if (t.y > g.yb && t.y < g.yb + 30) below.push_back(&t);
    if (t.x1 <= g.fx0 + 0.01 && t.y > g.fy0 - 5 && t.y < g.fy1 + 10) left.push_back(&t);
  }
  std::sort(below.begin(), below.end(), [](auto a, auto b) { return a->x0 < b->x0; });
  for (size_t k = 1; k < below.size(); k++)
    EXPECT_LE(below[k - 1]->x1, below[k]->x0 + 0.01) << below[k - 1]->s << " / " << below[k]->s;
  // Up the side: labels that share some of their width (a stacked axis label stands in a band
  // of its own beside the tick labels).
  std::sort(left.begin(), left.end(), [](auto a, auto b) { return a->y < b->y; });
  for (size_t k = 1; k < left.size(); k++)
    for (size_t j = 0; j < k; j++) {
      if (left[j]->x0 < left[k]->x1 && left[k]->x0 < left[j]->x1) {
        EXPECT_LE(left[j]->y, left[k]->y - left[k]->size * 0.99) << left[j]->s << " / " << left[k]->s;
      }
    }
}

// Weibull standardized quantile.
double qev(double p) { return std::log(-std::log1p(-p)); }

// Compares a drawn graph with its golden file in tests/plots/data; on a difference the drawing is
// written to the build folder under the golden file's name.
::testing::AssertionResult samedrawing(const std::filesystem::path &drawn, const std::string &golden) {
  std::ifstream in(drawn);
  std::stringstream got;
  got << in.rdbuf();
  std::ifstream gin(std::string(VELMORA_SOURCE_DIR "/tests/plots/data/") + golden);
  std::stringstream want;
  want << gin.rdbuf();
  if (got.str() == want.str()) return ::testing::AssertionSuccess();
  std::ofstream(std::string(VELMORA_BINARY_DIR "/") + golden) << got.str();
  return ::testing::AssertionFailure() << "the drawing differs from tests/plots/data/" << golden
                                       << "; see " VELMORA_BINARY_DIR "/" << golden;
}

// The device graphs' catalog entries in the JSON lines: name and description.
std::vector<std::pair<std::string, std::string>> device_entries(const hostrun::Result &r) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto &j : r.items)
    if (j.value("item", "") == "graph" && j.value("template", "") == "device")
      v.emplace_back(j.value("name", ""), j.value("description", ""));
  return v;
}

}  // namespace

TEST(DeviceGraphs, SurvivalPlotAsSvg) {
  hostrun::Scratch dir("devrun", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot;\n probplot / rotate cenbin name='turned' description='Turned plot';\n"
      " probplot / noframe href=-5 365 hreflabels=('bad' 'one year') vref=50 vref(intersect);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  // The reference value that a log axis cannot take is refused with its message; the graph goes on.
  EXPECT_NE(r.log.find("must be positive"), std::string::npos) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "001-PROBPLOT.svg");
  EXPECT_EQ(files[1].filename(), "002-turned-Turned_plot.svg");
  // A name already in the catalog gets a number.
  EXPECT_EQ(files[2].filename(), "003-PROBPLO1.svg");
  EXPECT_NE(r.html.find("<svg"), std::string::npos);

  auto ref = refdata::cells("plots/data/sg_line.csv", ',');
  for (size_t gi = 0; gi < files.size(); gi++) {
    SCOPED_TRACE(files[gi].filename().string());
    Svg g;
    ASSERT_TRUE(read_svg(files[gi], g));
    ASSERT_GT(g.fx1, g.fx0);
    // Frame: the axis lines always, offset from the data area by the bands (1 percent across
    // and up, the right margin and the top band with the censored band); the other two sides
    // unless NOFRAME.
    ASSERT_GT(g.yt, 0);
    EXPECT_NEAR(g.fx0 - g.xl, 6.4, 0.02);
    EXPECT_NEAR(g.yb - g.fy1, 4.8, 0.02);
    EXPECT_GT(g.xr - g.fx1, 6.4 - 0.02);
    EXPECT_GT(g.fy0 - g.yt, 4.8 - 0.02);
    EXPECT_EQ(has_line(g, g.xr, g.yb, g.xr, g.yt), gi != 2);
    EXPECT_EQ(has_line(g, g.xl, g.yt, g.xr, g.yt), gi != 2);
    // Observations: the 12 deaths, inside the frame.
    EXPECT_EQ(g.circles.size(), 12u);
    for (auto [x, y] : g.circles) {
      EXPECT_GE(x, g.fx0 - 0.5);
      EXPECT_LE(x, g.fx1 + 0.5);
      EXPECT_GE(y, g.fy0 - 0.5);
      EXPECT_LE(y, g.fy1 + 0.5);
    }
    no_overlap(g);
    // Every line one pixel wide, the fitted line too, without the width options.
    EXPECT_EQ(g.wide, 0);
    // Labels of the axes.
    const bool rot = gi == 1;
    // The lifetime axis: without a variable label the distribution and the variable across, the
    // variable's name turned.
    const std::string life = rot ? "time" : "Weibull fit of time";
    ASSERT_NE(find_text(g, life), nullptr);
    ASSERT_NE(find_text(g, "Percent"), nullptr);
    EXPECT_EQ(find_text(g, life)->rotate != 0, rot);
    EXPECT_EQ(find_text(g, "Percent")->rotate != 0, !rot);

    // The fitted line through the axes' ticks at 100, 1000 and 10%, 90% against survreg.
    const Text *t100 = tick_text(g, "100", !rot), *t1000 = tick_text(g, "1000", !rot);
    // (The upper percent label: 90, or 95 where the labels' look-ahead keeps that one instead.)
    const Text *p10 = tick_text(g, "10", rot), *p90 = tick_text(g, "90", rot);
    double top = 0.9;
    if (!p90) {
      p90 = tick_text(g, "95", rot);
      top = 0.95;
    }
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
        y = centre_up(p10) + (qev(p) - qev(0.1)) / (qev(top) - qev(0.1)) * (centre_up(p90) - centre_up(p10));
      } else {
        y = centre_up(t100) + (std::log10(t) - 2) * (centre_up(t1000) - centre_up(t100));
        x = centre_across(p10) + (qev(p) - qev(0.1)) / (qev(top) - qev(0.1)) * (centre_across(p90) - centre_across(p10));
      }
      // Distance from the fitted line.
      const auto [ax, ay] = g.fit[0];
      const auto [bx, by] = g.fit[1];
      const double d = std::fabs((bx - ax) * (ay - y) - (ax - x) * (by - ay)) / std::hypot(bx - ax, by - ay);
      worst = std::max(worst, d);
    }
    EXPECT_LT(worst, 0.1) << "worst distance from survreg's line (pixels): " << worst;
    // The probability limits: a vertex at each reference percent's lifetime and limit (a
    // percent where either of survreg's limits turns back is dropped from both curves, as the
    // curves keep them monotone).
    if (gi == 0) {
      double wl = 0;
      int found = 0;
      for (const auto &c : ref) {
        if (c[0] != "weibull") continue;
        const double t = refdata::number(c[2]);
        const double x = centre_across(t100) + (std::log10(t) - 2) * (centre_across(t1000) - centre_across(t100));
        for (int col : {5, 6}) {
          const double pl = refdata::number(c[col]) / 100;
          const double y = centre_up(p10) + (qev(pl) - qev(0.1)) / (qev(top) - qev(0.1)) * (centre_up(p90) - centre_up(p10));
          double best = 1e9;
          for (auto [lx, ly] : g.limits) best = std::min(best, std::hypot(lx - x, ly - y));
          if (best < 0.1) {
            found++;
            wl = std::max(wl, best);
          }
        }
      }
      EXPECT_GE(found, 22) << "limit vertices matching survreg's";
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
  // Without DESCRIPTION= a probability plot's entry has no description: its title is its name.
  EXPECT_EQ(g1.title, "PROBPLOT");
  EXPECT_EQ(device_entries(r), (std::vector<std::pair<std::string, std::string>>{
                                   {"PROBPLOT", ""}, {"turned", "Turned plot"}, {"PROBPLO1", ""}}));

  // Reference lines: HREF=365 labelled; VREF=50 with INTERSECT meets the fitted line at the
  // median lifetime, where a line runs up the whole frame from its bottom; without VREFLABELS=
  // the crossing's value is not written.
  Svg g3;
  ASSERT_TRUE(read_svg(files[2], g3));
  EXPECT_NE(find_text(g3, "one year"), nullptr);
  EXPECT_EQ(find_text(g3, "bad"), nullptr);
  double median = 0;
  for (const auto &c : ref)
    if (c[0] == "weibull" && refdata::number(c[1]) == 50) median = refdata::number(c[2]);
  for (const Text &t : g3.texts)
    if (!t.s.empty() && std::isdigit(static_cast<unsigned char>(t.s[0])) && t.s.find('.') != std::string::npos) {
      EXPECT_GT(std::fabs(std::stod(t.s) - median), 0.01) << t.s;
    }
  const Text *t100 = tick_text(g3, "100", true), *t1000 = tick_text(g3, "1000", true);
  ASSERT_TRUE(t100 && t1000);
  const double c100 = (t100->x0 + t100->x1) / 2, c1000 = (t1000->x0 + t1000->x1) / 2;
  const double xm = c100 + (std::log10(median) - 2) * (c1000 - c100);
  bool spans = false;
  for (const Line &l : g3.lines)
    if (l.x1 == l.x2 && std::fabs(l.x1 - xm) < 0.1 && std::fmax(l.y1, l.y2) == g3.yb && std::fmin(l.y1, l.y2) < g3.fy0)
      spans = true;
  EXPECT_TRUE(spans) << "median " << median << " at " << xm;
}

// The inset: a named position inside the frame; a coordinate position in percent of the frame;
// positions that cannot be used give their message and no box, and the graph goes on.
TEST(DeviceGraphs, Inset) {
  hostrun::Scratch dir("devrun3", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot;\n inset nobs right dist / header='Weibull fit' pos=se;\n"
      " probplot;\n inset nobs / pos=(50, 50) percent;\n"
      " probplot;\n inset nobs / pos=xy;\n"
      " probplot;\n inset nobs / pos=(0, 10) data;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("The inset position XY is not known"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("logarithmic horizontal axis must be positive"), std::string::npos) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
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
      kOvarianRun +
      " probplot / vref=50 vref(intersect) vreflabels='median';\n inset nobs dist / pos=nw;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_TRUE(samedrawing(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", "dev_probplot.svg"));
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
  const std::vector<fs::path> files = graph_files(dir);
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

// An interval-censored response (Turnbull estimate at each interval's right end, its axis
// labels) and SQUARE
// (the frame as tall as it is wide on the device, centred across).
TEST(DeviceGraphs, IntervalCensoredAndSquare) {
  hostrun::Scratch dir("devrun6", {"plots/data/cosmesis.csv", "plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=cosmesis;\n model (lower, upper) = / dist=exponential;\n"
      " probplot;\n probplot / rotate;\nrun;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot / square;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), 3u);
  Svg iv, ivr, sq;
  ASSERT_TRUE(read_svg(files[0], iv));
  ASSERT_TRUE(read_svg(files[1], ivr));
  ASSERT_TRUE(read_svg(files[2], sq));
  // The interval response without labels: the distribution and both variables across; turned,
  // the second variable up.
  ASSERT_NE(find_text(iv, "Exponential fit of lower to upper"), nullptr);
  ASSERT_NE(find_text(ivr, "upper"), nullptr);
  EXPECT_EQ(find_text(ivr, "upper")->rotate, 90);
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
  hostrun::Result r2 = dir.run(kOvarianRun + " probplot;\nrun;\n");
  ASSERT_EQ(r2.status, 0);
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", plain));
  EXPECT_NEAR(plain.fy1 - plain.fy0, sq.fy1 - sq.fy0, 0.05);
  EXPECT_NEAR((plain.fx0 + plain.fx1) / 2, (sq.fx0 + sq.fx1) / 2, 0.05);
  // The vertical axis label moves across with the data area.
  ASSERT_TRUE(find_text(sq, "Percent") && find_text(plain, "Percent"));
  EXPECT_NEAR(find_text(sq, "Percent")->x - find_text(plain, "Percent")->x, sq.fx0 - plain.fx0, 0.05);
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

// ---- PROBIT ---------------------------------------------------------------------------------

namespace {

// The polylines of a graph in drawing order: solid ones (curves) and dashed ones (limits).
struct Curves {
  std::vector<std::vector<std::pair<double, double>>> solid, dashed;
};
void polylines(const pugi::xml_node &node, Curves &c) {
  for (pugi::xml_node n : node.children()) {
    if (std::string(n.name()) == "g") polylines(n, c);
    if (std::string(n.name()) != "polyline") continue;
    std::vector<std::pair<double, double>> pts;
    std::istringstream in(n.attribute("points").as_string());
    std::string pt;
    while (in >> pt) {
      const size_t k = pt.find(',');
      pts.emplace_back(std::stod(pt.substr(0, k)), std::stod(pt.substr(k + 1)));
    }
    (std::string(n.attribute("stroke-dasharray").as_string()).empty() ? c.solid : c.dashed).push_back(pts);
  }
}

}  // namespace

// The predicted-probability curve and its limits, read back through the frame (dose 0 .. 3
// across, probability 0 .. 1 up), agree with glm's at the same doses
// (tools/reference/plots_sg_probit_reference.R); the SVG keeps two decimals of a pixel.
TEST(DeviceGraphs, ProbitCurveAgreesWithGlm) {
  hostrun::Scratch dir("devprobit1", {"plots/data/doses.csv"});
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=doses;\n model r/n = dose / d=normal;\n"
                              " predpplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBIT-Predicted_Probability_Plot.svg", g));
  const Text *t0 = tick_text(g, "0", true), *t3 = tick_text(g, "3", true);
  ASSERT_TRUE(t0 && t3);
  EXPECT_NEAR((t0->x0 + t0->x1) / 2, g.fx0, 0.02);
  EXPECT_NEAR((t3->x0 + t3->x1) / 2, g.fx1, 0.02);
  Curves c;
  polylines(g.doc.child("svg"), c);
  ASSERT_EQ(c.solid.size(), 1u);
  ASSERT_EQ(c.dashed.size(), 2u);
  auto ref = refdata::cells("plots/data/sg_probit.csv", ',');
  double worst = 0;
  size_t matched = 0;
  for (const auto &row : ref) {
    if (row[0] != "normal") continue;
    const double x = std::stod(row[1]);
    const double want[3] = {std::stod(row[4]), std::stod(row[5]), std::stod(row[6])};
    const std::vector<std::pair<double, double>> *curves[3] = {&c.solid[0], &c.dashed[0], &c.dashed[1]};
    for (int k = 0; k < 3; k++)
      for (const auto &[px, py] : *curves[k]) {
        const double dose = 3 * (px - g.fx0) / (g.fx1 - g.fx0);
        if (std::fabs(dose - x) > 1e-3) continue;
        worst = std::max(worst, std::fabs((g.fy1 - py) / (g.fy1 - g.fy0) - want[k]));
        matched++;
      }
  }
  EXPECT_GE(matched, 3u * 95);
  EXPECT_LT(worst, 3e-5) << "worst probability error " << worst;
}

// What each kind draws: events/trials proportions, their linear-predictor points without the
// proportion of 1 (message 249), the inverse-predicted plot with the dose up; a binary response
// puts its first level at 1 and its second at 0 (across on the inverse-predicted plot, which
// has no curve), and its linear-predictor plot has no points.
TEST(DeviceGraphs, ProbitPlotKinds) {
  hostrun::Scratch dir("devprobit2", {"plots/data/doses.csv", "plots/data/devbinary.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nprobit data=doses;\n model r/n = dose x2;\n predpplot;\n lpredplot;\n"
      " ippplot;\nrun;\nprobit data=devbinary;\n class resp;\n model resp = dose;\n predpplot;\n cdfplot;\n"
      " ippplot;\n lpredplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("The observed proportion of observation 51 is 1 or more"), std::string::npos) << r.log;
  const char *files[7] = {"001-PROBIT-Predicted_Probability_Plot.svg", "002-PROBIT1-Linear_Predictor_Plot.svg",
                          "003-PROBIT2-Inverse_Predicted_Probability_Plot.svg", "004-PROBIT3-Predicted_Probability_Plot.svg",
                          "005-PROBIT4-Cumulative_Distribution_Plot.svg", "006-PROBIT5-Inverse_Predicted_Probability_Plot.svg",
                          "007-PROBIT6-Linear_Predictor_Plot.svg"};
  // (A binary response's 260 records stand at 32 distinct points, each drawn once.)
  const size_t npoints[7] = {60, 59, 60, 32, 32, 32, 0};
  const size_t ncurves[7] = {1, 1, 1, 1, 1, 0, 1};
  for (int k = 0; k < 7; k++) {
    SCOPED_TRACE(files[k]);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / files[k], g));
    no_overlap(g);
    EXPECT_EQ(g.circles.size(), npoints[k]);
    Curves c;
    polylines(g.doc.child("svg"), c);
    EXPECT_EQ(c.solid.size(), ncurves[k]);
    for (const auto &[x, y] : g.circles) {
      // (Markers stand at whole pixels; the linear predictors of extreme proportions pass the
      // frame and are clipped to it.)
      EXPECT_TRUE(x >= g.fx0 - 0.51 && x <= g.fx1 + 0.51);
      if (k != 1) {
        EXPECT_TRUE(y >= g.fy0 - 0.51 && y <= g.fy1 + 0.51);
      }
      if (k == 3 || k == 4) {
        EXPECT_TRUE(std::fabs(y - g.fy0) < 0.51 || std::fabs(y - g.fy1) < 0.51) << y;
      }
      if (k == 5) {
        // (No curve: the data area is the frame less its bands of 1 percent across.)
        EXPECT_TRUE(std::fabs(x - (g.xl + 6.4)) < 0.51 || std::fabs(x - (g.xr - 6.4)) < 0.51) << x;
      }
    }
    const Text *vl = nullptr;
    for (const Text &t : g.texts)
      if (t.rotate) vl = &t;
    ASSERT_NE(vl, nullptr);
    EXPECT_EQ(vl->s, k == 2 || k == 5   ? "dose"
                     : k == 1 || k == 6 ? "Linear Predictor"
                     : k == 4           ? "Cumulative Probability"
                                        : "Probability");
  }
  // Entries named by the procedure, described by their plot kind.
  const std::string pp = "Predicted Probability Plot", lp = "Linear Predictor Plot",
                    ip = "Inverse Predicted Probability Plot", cd = "Cumulative Distribution Plot";
  EXPECT_EQ(device_entries(r), (std::vector<std::pair<std::string, std::string>>{
                                   {"PROBIT", pp}, {"PROBIT1", lp}, {"PROBIT2", ip}, {"PROBIT3", pp},
                                   {"PROBIT4", cd}, {"PROBIT5", ip}, {"PROBIT6", lp}}));
  // The binary curve is the first level's ("no"), falling with the dose, with the no-responses at 1.
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "004-PROBIT3-Predicted_Probability_Plot.svg", g));
  Curves c;
  polylines(g.doc.child("svg"), c);
  ASSERT_FALSE(c.solid.empty());
  EXPECT_GT(c.solid[0].back().second, c.solid[0].front().second);   // lower on the page
  size_t top = 0;
  for (const auto &pt : g.circles) top += std::fabs(pt.second - g.fy0) < 0.51;
  EXPECT_EQ(top, 16u);
  EXPECT_NE(find_text(g, "Level no"), nullptr);
}

// A probability curve whose linear predictor has a variance of 0 somewhere (no intercept, so at
// dose 0, inside the axis of -3 to 3) draws nothing, with its limits or without (NOCONF); the
// linear-predictor line needs the variance only for its limits; away from dose 0 the curve is drawn.
TEST(DeviceGraphs, ProbitCurveWithAVarianceOfZero) {
  hostrun::Scratch dir("devprobitvar", {"plots/data/doses.csv"});
  struct Case {
    const char *statement;
    size_t solid, dashed;
  };
  const Case cases[] = {
      {"predpplot noconf hlower=-3 hupper=3", 0, 0},
      {"predpplot hlower=-3 hupper=3", 0, 0},
      {"lpredplot noconf hlower=-3 hupper=3", 1, 0},
      {"predpplot noconf", 1, 0},
  };
  std::string program = "options statgraphics=0;\nprobit data=doses;\n model r/n = dose / noint;\n";
  for (const Case &c : cases) program += std::string(" ") + c.statement + ";\n";
  const hostrun::Result r = dir.run(program + "run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t k = 0; k < files.size(); k++) {
    SCOPED_TRACE(cases[k].statement);
    Svg g;
    ASSERT_TRUE(read_svg(files[k], g));
    Curves c;
    polylines(g.doc.child("svg"), c);
    EXPECT_EQ(c.solid.size(), cases[k].solid);
    EXPECT_EQ(c.dashed.size(), cases[k].dashed);
  }
}

// Messages of the data and of the reference values by where they stand: a linear-predictor
// point that cannot be shown (observation 51's proportion of 1, at dose 2.424) is reported only
// when its dose lies inside the frame across; a VREF= dose not positive on the logarithmic dose
// axis up an inverse-predicted plot is 325/242 (as a percent outside 0 to 100 is), an HREF= dose
// not positive on a logarithmic dose axis across 325/241.
TEST(DeviceGraphs, ProbitMessagesByWhereTheValueStands) {
  hostrun::Scratch dir("devprobitmsg", {"plots/data/doses.csv"});
  const std::string one = "The observed proportion of observation 51 is 1 or more";
  const std::string vref = "A VREF= value must be a percent between 0 and 100, or on a logarithmic "
                           "dose axis a positive dose";
  const std::string logaxis = "A reference value on a logarithmic axis must be positive";
  struct Case {
    const char *scale, *statement;
    const std::string *message;
    bool issued;
  } cases[] = {
      {"", "lpredplot;", &one, true},
      {"", "lpredplot / hupper=2;", &one, false},
      {"", "lpredplot / hlower=2.5;", &one, false},
      {" log10", "ippplot / vref=0 2;", &vref, true},
      {" log10", "ippplot / vref=0 2;", &logaxis, false},
      {" log10", "predpplot / href=0 2;", &logaxis, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.scale) + " " + c.statement);
    hostrun::Result r = dir.run(std::string("options statgraphics=0;\nprobit data=doses") +
                                c.scale + ";\n model r/n = dose;\n " + c.statement + "\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find(*c.message) != std::string::npos, c.issued) << r.log;
  }
}

// One golden drawing per PROBIT plot kind. A changed drawing is written beside the build.
TEST(DeviceGraphs, GoldenProbitPlots) {
  hostrun::Scratch dir("devprobit3", {"plots/data/doses.csv", "plots/data/devbinary.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nprobit data=doses optc;\n model r/n = dose / d=logistic;\n"
      " predpplot / vref=0.5 vreflabels='half';\n lpredplot;\n ippplot;\nrun;\n"
      "probit data=devbinary;\n class resp;\n model resp = dose;\n cdfplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const char *names[4][2] = {{"001-PROBIT-Predicted_Probability_Plot.svg", "dev_predpplot.svg"},
                             {"002-PROBIT1-Linear_Predictor_Plot.svg", "dev_lpredplot.svg"},
                             {"003-PROBIT2-Inverse_Predicted_Probability_Plot.svg", "dev_ippplot.svg"},
                             {"004-PROBIT3-Cumulative_Distribution_Plot.svg", "dev_cdfplot.svg"}};
  for (const auto &n : names) EXPECT_TRUE(samedrawing(dir.dir() / "out-graphs" / n[0], n[1]));
}

// Line options: WAXIS= widens the frame and ticks, LGRID=/WGRID= the grid, LHREF=/LVREF= the
// reference lines' patterns (3, dashed, without them), WFIT=/LFIT= the fitted line; each width
// goes back to 1 after its step. HREFLABPOS=2 stacks the labels down from the top row;
// VREFLABPOS=2 ends the label at the frame's right side.
TEST(DeviceGraphs, LineOptionsAndLabelPositions) {
  hostrun::Scratch dir("devlines", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / lgrid=1 wgrid=2 waxis=3 lfit=1 wfit=4 nocenplot\n"
      "   href=100 200 400 hreflabels=('a' 'b' 'c') hreflabpos=2 lhref=1 vref=50 vreflabels='m' vreflabpos=2;\n"
      " probplot / href=100 vref=50;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  int w3 = 0, w2 = 0, w1 = 0;
  for (pugi::xpath_node n : g.doc.select_nodes("//line")) {
    const double w = n.node().attribute("stroke-width").as_double();
    const bool solid = std::string(n.node().attribute("stroke-dasharray").as_string()).empty();
    (w == 3 ? w3 : w == 2 ? w2 : w1) += 1;
    if (w == 2) {
      EXPECT_TRUE(solid);   // LGRID=1
    }
  }
  EXPECT_GE(w3, 4 + 10);   // frame and ticks
  EXPECT_GE(w2, 6);        // grid lines
  bool fit4 = false;
  for (pugi::xpath_node n : g.doc.select_nodes("//polyline"))
    fit4 = fit4 || n.node().attribute("stroke-width").as_double() == 4;
  EXPECT_TRUE(fit4);
  const Text *a = find_text(g, "a"), *b = find_text(g, "b"), *c = find_text(g, "c"), *m = find_text(g, "m");
  ASSERT_TRUE(a && b && c && m);
  EXPECT_LT(a->y, b->y);
  EXPECT_LT(b->y, c->y);
  EXPECT_NEAR(m->x1, g.fx1, 0.6 * m->size + 0.05);
  EXPECT_EQ(m->anchor, "end");
  // The default reference lines are dashed (line type 3).
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), 2u);
  Svg g2;
  ASSERT_TRUE(read_svg(files[1], g2));
  int dashed = 0;
  for (const Line &l : g2.lines) dashed += !l.dash.empty();
  EXPECT_GE(dashed, 2);
  EXPECT_EQ(g2.wide, 0);
}

// MINORLOGGRID adds lines at 2 .. 9 times each decade of the logarithmic time axis (10 to 10000:
// three decades); CENSYMBOL= and CENCOLOR= draw the censored marks as red squares. The grid's
// lines (line type 35, fine dots) run across the frame from its bottom, the vertical offset
// below the data area, up to the censored band; the horizontal ones from side to side.
TEST(DeviceGraphs, MinorLogGridAndCensoredSymbol) {
  hostrun::Scratch dir("devmlgrid", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / mlgrid censymbol=square cencolor=red;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  int vertical = 0, horizontal = 0;
  for (const Line &l : g.lines) {
    if (l.dash != "1 2") continue;
    if (std::fabs(l.x1 - l.x2) < 1e-9) {
      EXPECT_NEAR(std::max(l.y1, l.y2), g.yb, 0.02);
      EXPECT_LT(std::min(l.y1, l.y2), g.fy0 - 1);  // into the offset above the data area
      EXPECT_GT(std::min(l.y1, l.y2), g.yt + 1);   // short of the censored band
      vertical += l.x1 > g.fx0 + 0.5 && l.x1 < g.fx1 - 0.5;
    } else {
      EXPECT_NEAR(std::min(l.x1, l.x2), g.xl, 0.02);
      EXPECT_NEAR(std::max(l.x1, l.x2), g.xr, 0.02);
      horizontal++;
    }
  }
  // (The minor line at the end of each decade falls on that decade's own line: 100 and 1000
  // are drawn twice.)
  EXPECT_EQ(vertical, 2 + 3 * 8 + 2);
  EXPECT_GT(horizontal, 8);
  pugi::xpath_node m1 = g.doc.select_node("//symbol[@id='m1']/rect");
  ASSERT_TRUE(m1);
  EXPECT_STREQ(m1.node().attribute("stroke").as_string(), "red");
  EXPECT_FALSE(g.triangles.empty());   // the censored marks (uses of the second symbol)
}

// Reference values outside the frame are skipped with one message per graph and axis.
TEST(DeviceGraphs, ReferenceValuesOutsideTheFrame) {
  hostrun::Scratch dir("devrefout", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / href=1 2 365 vref=0.001 0.002 50;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  auto count = [&](const std::string &s) {
    size_t n = 0;
    for (size_t at = r.log.find(s); at != std::string::npos; at = r.log.find(s, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("An HREF= value lies outside the horizontal axis"), 1u) << r.log;
  EXPECT_EQ(count("A VREF= value lies outside the vertical axis"), 1u) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  no_overlap(g);
}

// The frame stands off the data area by the bands (1 percent across and up); the censored band
// (1.25 text heights of bin counts above, or the censored marks right of the data area under
// ROTATE) is closed inside the frame by a line; CFRAME= fills the frame up to that line and
// the band above it; INBORDER draws the rectangle the device leaves for the graph.
TEST(DeviceGraphs, FrameAroundTheDataArea) {
  hostrun::Scratch dir("devframe", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / cenbin cframe=lightgray;\n probplot / rotate caxis=mediumspringgreen;\n"
      " probplot / inborder noframe;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  // A colour name longer than 16 characters (CAXIS=) reaches the drawing.
  {
    pugi::xml_document d;
    ASSERT_TRUE(d.load_file((dir.dir() / "out-graphs" / "002-PROBPLO1.svg").c_str()));
    EXPECT_GE(d.select_nodes("//line[@stroke='mediumspringgreen']").size(), 4u);
  }
  struct Case {
    const char *file;
    bool rotate, band, border;
  } cases[] = {{"001-PROBPLOT.svg", false, true, false},
               {"002-PROBPLO1.svg", true, true, false},
               {"003-PROBPLO2.svg", false, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / c.file, g));
    ASSERT_GT(g.yt, 0);
    EXPECT_NEAR(g.fx0 - g.xl, 6.4, 0.02);
    EXPECT_NEAR(g.yb - g.fy1, 4.8, 0.02);
    const double yc = g.fy0 - 4.8, xc = g.fx1 + 6.4;
    if (c.rotate) {
      EXPECT_TRUE(has_line(g, xc, g.yb, xc, g.yt));
      EXPECT_GT(g.xr - xc, 1);
      EXPECT_NEAR(g.fy0 - g.yt, 4.8, 0.02);
    } else if (!c.border) {
      EXPECT_TRUE(has_line(g, g.xl, yc, g.xr, yc));
      EXPECT_NEAR(g.fx1 + 6.4, g.xr, 0.02);
    }
    // Ticks outward: the first tick of each axis from the axis line away from the data.
    bool down = false, left = false;
    for (const Line &l : g.lines) {
      if (l.x1 == l.x2 && std::fabs(std::fmin(l.y1, l.y2) - g.yb) < 0.02 && std::fmax(l.y1, l.y2) > g.yb + 1) down = true;
      if (l.y1 == l.y2 && std::fabs(std::fmax(l.x1, l.x2) - g.xl) < 0.02 && std::fmin(l.x1, l.x2) < g.xl - 1) left = true;
    }
    EXPECT_TRUE(down && left);
    if (c.border) {
      // NOFRAME leaves the right side and the top out, but not the border.
      EXPECT_FALSE(has_line(g, g.xr, g.yb, g.xr, g.yt));
      int border = 0;
      for (const Line &l : g.lines)
        if ((l.y1 == l.y2 && std::fmin(l.x1, l.x2) == 0 && std::fmax(l.x1, l.x2) == 640) ||
            (l.x1 == l.x2 && (l.x1 == 0 || l.x1 == 640)))
          border++;
      EXPECT_EQ(border, 4);
    }
  }
  // CFRAME=: the frame filled up to the censored band's line, the band above it.
  pugi::xml_document d;
  ASSERT_TRUE(d.load_file((dir.dir() / "out-graphs" / "001-PROBPLOT.svg").c_str()));
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  int fills = 0;
  for (pugi::xpath_node n : d.select_nodes("//rect[@fill='lightgray']")) {
    const pugi::xml_node rc = n.node();
    const double x = attr(rc, "x"), y = attr(rc, "y"), w = attr(rc, "width"), h = attr(rc, "height");
    EXPECT_NEAR(x, g.xl, 0.02);
    EXPECT_NEAR(x + w, g.xr, 0.02);
    const bool frame = std::fabs(y + h - g.yb) < 0.02, band = std::fabs(y - g.yt) < 0.02;
    EXPECT_TRUE(frame || band) << y;
    EXPECT_NEAR(frame ? y : y + h, g.fy0 - 4.8, 0.02);
    if (band) {
      EXPECT_NEAR(h, 1.25 * 0.03 * 480, 0.02);   // 1.25 text heights of bin counts
    }
    fills++;
  }
  EXPECT_EQ(fills, 2);
}

// NOVLABEL and NOHLABEL give the axis labels' bands to the frame: it reaches further left and
// down by a text height and its gap, and the tick labels stay inside the picture.
TEST(DeviceGraphs, AxisLabelBandsOnlyWithTheLabels) {
  hostrun::Scratch dir("devnolabel", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot;\n probplot / novlabel nohlabel;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg a, b;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", a));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "002-PROBPLO1.svg", b));
  EXPECT_EQ(find_text(b, "time"), nullptr);
  EXPECT_EQ(find_text(b, "Percent"), nullptr);
  // (A text height of 3 percent, turned across (0.75 of it), and half a text height of gap:
  // 3.75 percent of 640 across; up 3 percent and the gap of 1.5/0.75 percent of 480.)
  EXPECT_NEAR(a.fx0 - b.fx0, 0.0375 * 640, 0.02);
  EXPECT_NEAR(b.fy1 - a.fy1, 0.05 * 480, 0.02);
  EXPECT_NEAR(b.fy0, a.fy0, 0.02);
  for (const Text &t : b.texts) {
    EXPECT_GE(t.x0, 0) << t.s;
    EXPECT_LE(t.y, 480) << t.s;
  }
  no_overlap(b);
}

// The vertical axis label stands stacked, one character under the other, with the blank text
// font (the default here) or TURNVLABELS, and is turned with a named font; a label longer than
// the frame's side is set smaller to fit 0.96 of it.
TEST(DeviceGraphs, StackedOrTurnedVerticalLabel) {
  hostrun::Scratch dir("devvlabel", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot;\n probplot / font=swiss;\n probplot / font=swiss turnvlabels;\n"
      " probplot / nrows=3 vaxislabel='A rather long label for a short side';\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const char *files[] = {"001-PROBPLOT.svg", "002-PROBPLO1.svg", "003-PROBPLO2.svg", "004-PROBPLO3.svg"};
  const bool stacked[] = {true, false, true, true};
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(files[k]);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / files[k], g));
    pugi::xml_node any = g.doc.child("svg");
    int turned = 0;
    for (pugi::xpath_node t : any.select_nodes("//text[@transform]")) turned += t ? 1 : 0;
    EXPECT_EQ(turned, stacked[k] ? 0 : 1);
    const Text *v = find_text(g, k == 3 ? "A rather long label for a short side" : "Percent");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->rotate, 90);
    if (k == 3) {
      // 36 characters in 0.96 of the side of the three rows of tiles: three frames' heights and
      // two tile gaps of 1/0.75 percent of 480.
      EXPECT_NEAR(36 * v->size, 0.96 * (3 * (g.yb - g.yt) + 2 * 6.4), 0.5);
    }
    no_overlap(g);
  }
}

// NCOLS= and NROWS= divide the room into tiles, each with its own bands and right margin (and
// tile gap); the plot takes the bottom left one.
TEST(DeviceGraphs, ColumnsAndRowsTileTheRoom) {
  hostrun::Scratch dir("devtiles", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / nohlabel;\n probplot / nohlabel ncols=2 nrows=2;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg a, b;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", a));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "002-PROBPLO1.svg", b));
  EXPECT_NEAR(b.fx0, a.fx0, 0.02);
  EXPECT_NEAR(b.fy1, a.fy1, 0.02);  // the same bottom edge (y grows downwards)
  // Across: a tile gap of 1, a horizontal band of 1 and a right margin of 1 percent of 640.
  EXPECT_NEAR(b.fx1 - b.fx0, ((a.fx1 - a.fx0) - 0.03 * 640) / 2, 0.05);
  EXPECT_LT(b.fy1 - b.fy0, (a.fy1 - a.fy0) / 2);
  EXPECT_GT(b.fy1 - b.fy0, (a.fy1 - a.fy0) / 3);
  no_overlap(b);
}

// A response label too long for the axis gives way to the variable's name, with one note.
TEST(DeviceGraphs, LongAxisLabelFallsBackToTheName) {
  hostrun::Scratch dir("devlonglabel", {"plots/data/ovarian.csv", "plots/data/ovarian_longlabel.meta.csv"});
  fs::rename(dir.dir() / "ovarian_longlabel.meta.csv", dir.dir() / "ovarian.meta.csv");
  hostrun::Result r = dir.run(
      kOvarianRun + " probplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::string note = "is too long for the graph; \"time\" is used instead.";
  const size_t at = r.log.find(note);
  EXPECT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(note, at + 1), std::string::npos);
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  const Text *t = find_text(g, "time");
  ASSERT_NE(t, nullptr);
  EXPECT_GT(t->y, g.fy1);
}

// ANNOTATE=: data coordinates (a lifetime, a percent) converted to the plot's axes, frame
// percents, labels, a symbol, a line, a bar and a polygon drawn; a function the host does not
// draw is counted in the log; codes written as text or as numbers alike. Refused data sets drop the annotation, the graph is still drawn.
TEST(DeviceGraphs, Annotate) {
  hostrun::Scratch dir("devrun_anno",
                       {"plots/data/ovarian.csv", "plots/data/anno.csv", "plots/data/anno.meta.csv"});
  const std::string head = kOvarianRun;
  hostrun::Result r = dir.run(head + " probplot / annotate=anno;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("WORK.anno: items drawn: 7; observations not drawn: 1"), std::string::npos) << r.log;
  // The prepared copy, recorded with the graph in the JSON lines: the other variables first,
  // then X, Y, XSYS, YSYS; the first row's data coordinates in axis units (log10 of the
  // lifetime, the Weibull quantile of the percent), the frame percents as given.
  {
    const auto copies = r.named("Annotate");
    ASSERT_EQ(copies.size(), 1u);
    const nlohmann::json &t = *copies[0];
    EXPECT_TRUE(t["graphdata"].get<bool>());
    std::vector<std::string> cols;
    for (const auto &c : t["columns"]) cols.push_back(c["name"]);
    ASSERT_EQ(cols.size(), 10u);
    EXPECT_EQ(cols[0], "function");
    EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
              (std::vector<std::string>{"x", "y", "xsys", "ysys"}));
    ASSERT_EQ(t["rows"].size(), 12u);
    EXPECT_NEAR(t["rows"][0][6].get<double>(), std::log10(200.0), 1e-12);
    EXPECT_NEAR(t["rows"][0][7].get<double>(), qev(0.5), 1e-12);
    EXPECT_EQ(t["rows"][4][6].get<double>(), 50.0);
    EXPECT_EQ(t["rows"][3][0], "draw");    // the other variables of each observation
    EXPECT_EQ(t["rows"][11][0], "image");
    const auto graphs = r.named("PROBPLOT");
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ((*graphs[0])["data"].size(), 1u);
  }
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  // The label at lifetime 200 and 50 percent lies where the axes put it against the annotate
  // line drawn last, from (100, 10 percent) to (1000, 90 percent): log10 2 of the way across,
  // the Weibull quantile of 0.5 between those of 0.1 and 0.9 up.
  ASSERT_FALSE(g.lines.empty());
  const Line &ln = g.lines.back();
  const Text *lab = find_text(g, "median 50%");
  ASSERT_NE(lab, nullptr);
  EXPECT_NEAR(lab->x, ln.x1 + std::log10(2.0) * (ln.x2 - ln.x1), 0.2);
  const double q10 = qev(0.1), q90 = qev(0.9), q50 = qev(0.5);
  const double yq = ln.y1 + (q50 - q10) / (q90 - q10) * (ln.y2 - ln.y1);
  EXPECT_LT(lab->y, yq);          // position 3: above the point
  EXPECT_GT(lab->y, yq - 10);
  // The line's ends on the grid lines of 100 and 1000 (across the frame, past the data area).
  auto gridline = [&](double x) {
    return std::any_of(g.lines.begin(), g.lines.end(), [&](const Line &l) {
      return std::fabs(l.x1 - x) < 0.02 && std::fabs(l.x2 - x) < 0.02 &&
             std::min(l.y1, l.y2) < g.fy0 && std::max(l.y1, l.y2) > g.fy1;
    });
  };
  EXPECT_TRUE(gridline(ln.x1));
  EXPECT_TRUE(gridline(ln.x2));
  ASSERT_NE(find_text(g, "Annotated"), nullptr);
  EXPECT_EQ(find_text(g, "Annotated")->anchor, "middle");
  EXPECT_NEAR(find_text(g, "Annotated")->x, (g.fx0 + g.fx1) / 2, 0.2);   // 50 percent of the frame
  // The golden drawing.
  EXPECT_TRUE(samedrawing(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", "dev_annotate.svg"));
  // The same data set as R writes it, without the metadata: XSYS, YSYS and POSITION read as
  // numbers, each code its digit; the drawing is the same.
  fs::copy_file(dir.dir() / "anno.csv", dir.dir() / "annor.csv");
  fs::remove_all(dir.dir() / "out-graphs");
  hostrun::Result rn = dir.run(head + " probplot / annotate=annor;\nrun;\n");
  ASSERT_EQ(rn.status, 0) << rn.log;
  EXPECT_NE(rn.log.find("WORK.annor: items drawn: 7; observations not drawn: 1"), std::string::npos)
      << rn.log;
  EXPECT_TRUE(samedrawing(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", "dev_annotate.svg"));
  // One reading of a code for the conversion to data units and for the drawing: the blanks
  // around a text are cut (" 2" is "2": A is converted and drawn where B is), and a text of more
  // than one character is no code, as a number that is not 1 to 9 is ("10" and 10: C and E not
  // drawn, each counted); a POSITION " 5" is 5, "10" none (the default, 5).
  {
    struct Run {
      const char *member, *csv, *meta, *note;
    } runs[] = {
        {"codes",
         "function,x,y,xsys,ysys,text,position\n"
         "label,200,50,\" 2\",\"2 \",A,\" 5\"\nlabel,200,50,2,2,B,5\n"
         "label,10,50,\"10\",1,C,5\nlabel,10,50,1,\" 1\",D,\"10\"\n",
         "name,type\nxsys,char\nysys,char\nposition,char\n",
         "WORK.codes: items drawn: 3; observations not drawn: 1"},
        {"codesn", "function,x,y,xsys,ysys,text\nlabel,10,50,10,1,E\nlabel,10,50,1,1,F\n", nullptr,
         "WORK.codesn: items drawn: 1; observations not drawn: 1"},
    };
    Svg gc;
    for (const Run &c : runs) {
      std::ofstream(dir.dir() / (std::string(c.member) + ".csv")) << c.csv;
      if (c.meta) std::ofstream(dir.dir() / (std::string(c.member) + ".meta.csv")) << c.meta;
      fs::remove_all(dir.dir() / "out-graphs");
      hostrun::Result rc = dir.run(head + " probplot / annotate=" + c.member + ";\nrun;\n");
      ASSERT_EQ(rc.status, 0) << rc.log;
      EXPECT_NE(rc.log.find(c.note), std::string::npos) << rc.log;
      gc = Svg{};
      ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", gc));
      if (c.meta) {
        const Text *a = find_text(gc, "A"), *b = find_text(gc, "B"), *d = find_text(gc, "D");
        ASSERT_TRUE(a && b && d);
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->y, b->y);
        EXPECT_EQ(a->anchor, "middle");
        EXPECT_EQ(d->anchor, "middle");
        EXPECT_NEAR(a->x, lab->x, 0.2);  // where the first data set's label at 200 stands
        EXPECT_EQ(find_text(gc, "C"), nullptr);
      } else {
        EXPECT_NE(find_text(gc, "F"), nullptr);
        EXPECT_EQ(find_text(gc, "E"), nullptr);
      }
    }
  }
  // Refused data sets: the message, no annotation, the graph drawn all the same.
  struct Case {
    const char *csv, *message;
  } cases[] = {
      {"x,y,xsys\n1,2,2\n", "has no variable YSYS"},
      {"function,x,y,xsys,ysys\nlabel,0,50,2,2\n", "not positive on a logarithmic axis"},
      {"function,x,y,xsys,ysys\nlabel,100,100,2,2\n", "not strictly between 0 and 100"},
      {"function,x,y,xsys,ysys\nlabel,100,50,8,2\n", "coordinate system cannot be used"},
  };
  for (const Case &c : cases) {
    std::ofstream(dir.dir() / "bad.csv") << c.csv;
    std::ofstream(dir.dir() / "bad.meta.csv") << "name,type\nxsys,char\n" << (std::string(c.csv).find("ysys") != std::string::npos ? "ysys,char\n" : "");
    fs::remove_all(dir.dir() / "out-graphs");
    hostrun::Result b = dir.run(head + " probplot / annotate=bad;\nrun;\n");
    EXPECT_EQ(b.status, 0) << b.log;
    EXPECT_NE(b.log.find(c.message), std::string::npos) << c.csv << b.log;
    EXPECT_EQ(b.log.find("items drawn"), std::string::npos) << c.csv;
    EXPECT_TRUE(fs::exists(dir.dir() / "out-graphs" / "001-PROBPLOT.svg")) << c.csv;
  }
  // ROTATE: X carries the percent and Y the lifetime (the data set above is refused there).
  std::ofstream(dir.dir() / "rot.csv") << "function,x,y,xsys,ysys,text\nlabel,50,200,2,2,R\n";
  std::ofstream(dir.dir() / "rot.meta.csv") << "name,type\nxsys,char\nysys,char\n";
  fs::remove_all(dir.dir() / "out-graphs");
  hostrun::Result rr = dir.run(head + " probplot / rotate annotate=rot;\n probplot / rotate annotate=anno;\nrun;\n");
  EXPECT_EQ(rr.status, 0) << rr.log;
  EXPECT_NE(rr.log.find("WORK.rot: items drawn: 1;"), std::string::npos) << rr.log;
  EXPECT_NE(rr.log.find("not strictly between 0 and 100"), std::string::npos) << rr.log;
  Svg gr;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", gr));
  const Text *rt = find_text(gr, "R"), *r100 = tick_text(gr, "100", false), *r1000 = tick_text(gr, "1000", false);
  ASSERT_TRUE(rt && r100 && r1000);
  // Lifetime 200 up the vertical axis: log10 2 of the way from 100 to 1000 (text baselines
  // of the tick labels stand alike against their ticks; the label is centred on its point).
  const double y200 = r100->y + std::log10(2.0) * (r1000->y - r100->y);
  EXPECT_NEAR(rt->y - 0.35 * rt->size, y200 - 0.35 * r100->size, 1.5);
}

// With BY groups, each group's graph draws the annotate observations of its own group when the
// annotate data set carries the BY variable; observations of other groups are left out.
TEST(DeviceGraphs, AnnotateByGroups) {
  hostrun::Scratch dir("devrun_annoby", {"plots/data/ovarian.csv"});
  {
    std::ifstream in(dir.dir() / "ovarian.csv");
    std::ofstream out(dir.dir() / "two.csv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> rows;
    while (std::getline(in, line))
      if (!line.empty()) rows.push_back(line);
    out << "g,time,event,weight\n";
    for (int g = 1; g <= 2; ++g)
      for (const std::string &r : rows) out << g << ',' << r << '\n';
  }
  std::ofstream(dir.dir() / "annby.csv") << "g,function,x,y,xsys,ysys,text\n"
                                            "1,label,200,50,2,2,first\n"
                                            "2,label,200,50,2,2,second\n"
                                            "1,label,50,90,1,1,first again\n";
  std::ofstream(dir.dir() / "annby.meta.csv") << "name,type\nfunction,char\nxsys,char\nysys,char\ntext,char\n";
  std::ofstream(dir.dir() / "annall.csv") << "function,x,y,xsys,ysys,text\nlabel,200,50,2,2,everywhere\n";
  std::ofstream(dir.dir() / "annall.meta.csv") << "name,type\nfunction,char\nxsys,char\nysys,char\ntext,char\n";
  const std::string head = "options statgraphics=0;\nvelmora data=two;\n by g;\n model time*event(0) = / dist=weibull;\n";
  hostrun::Result r = dir.run(head + " probplot / annotate=annby;\n probplot / annotate=annall;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), 4u) << r.log;
  // In graph order: group 1's two plots, then group 2's.
  struct Want {
    bool first, again, second, everywhere;
  } want[4] = {{true, true, false, false}, {false, false, false, true},
               {false, false, true, false}, {false, false, false, true}};
  for (size_t k = 0; k < files.size(); ++k) {
    Svg g;
    ASSERT_TRUE(read_svg(files[k], g)) << files[k];
    EXPECT_EQ(find_text(g, "first") != nullptr, want[k].first) << files[k];
    EXPECT_EQ(find_text(g, "first again") != nullptr, want[k].again) << files[k];
    EXPECT_EQ(find_text(g, "second") != nullptr, want[k].second) << files[k];
    EXPECT_EQ(find_text(g, "everywhere") != nullptr, want[k].everywhere) << files[k];
  }
}

// ANNOTATE= on PROBIT plots under a LOG10 dose: a symbol given at an observation's dose and
// proportion in data units lands on that observation's marker (the dose taken to the axis's
// log units, the proportion kept); on the inverse-predicted plot the roles swap; on the
// linear-predictor plot only the dose is converted. Values the plot cannot take drop the
// annotation with their message while the graph is drawn.
TEST(DeviceGraphs, ProbitAnnotate) {
  hostrun::Scratch dir("devprobit_anno", {"plots/data/doses.csv"});
  const std::string meta = "name,type\nfunction,char\nxsys,char\nysys,char\ntext,char\n";
  std::ofstream(dir.dir() / "pa.csv") << "function,x,y,xsys,ysys,text\nsymbol,2.407,0.8181818181818182,2,2,triangle\n";
  std::ofstream(dir.dir() / "pa.meta.csv") << meta;
  std::ofstream(dir.dir() / "pi.csv") << "function,x,y,xsys,ysys,text\nsymbol,0.8181818181818182,2.407,2,2,triangle\n";
  std::ofstream(dir.dir() / "pi.meta.csv") << meta;
  const std::string head = "options statgraphics=0;\nprobit data=doses log10;\n model r/n = dose;\n";
  hostrun::Result r = dir.run(head + " predpplot / annotate=pa;\n ippplot / annotate=pi;\n lpredplot / annotate=pa;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const char *files[3] = {"001-PROBIT-Predicted_Probability_Plot.svg", "002-PROBIT1-Inverse_Predicted_Probability_Plot.svg",
                          "003-PROBIT2-Linear_Predictor_Plot.svg"};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(files[k]);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / files[k], g));
    ASSERT_EQ(g.triangles.size(), 1u);
    const auto [ax, ay] = g.triangles[0];
    bool hit = false;
    for (const auto &[x, y] : g.circles)
      hit = hit || (std::fabs(x - ax) < 0.51 && (k == 2 || std::fabs(y - ay) < 0.51));
    EXPECT_TRUE(hit) << ax << "," << ay;
  }
  struct Case {
    const char *plot, *row, *message, *file;
  } cases[] = {
      {"predpplot", "symbol,0,0.5,2,2,x", "coordinate system cannot be used", "001-PROBIT-Predicted_Probability_Plot.svg"},
      {"predpplot", "symbol,2,1.5,2,2,x", "not strictly between", "001-PROBIT-Predicted_Probability_Plot.svg"},
      {"lpredplot", "symbol,2,0.5,8,2,x", "coordinate system cannot be used", "001-PROBIT-Linear_Predictor_Plot.svg"},
      {"ippplot", "symbol,1,2,2,2,x", "not strictly between", "001-PROBIT-Inverse_Predicted_Probability_Plot.svg"},
      {"ippplot", "symbol,0.5,-1,2,2,x", "coordinate system cannot be used",
       "001-PROBIT-Inverse_Predicted_Probability_Plot.svg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    std::ofstream(dir.dir() / "bad.csv") << "function,x,y,xsys,ysys,text\n" << c.row << "\n";
    std::ofstream(dir.dir() / "bad.meta.csv") << meta;
    fs::remove_all(dir.dir() / "out-graphs");
    hostrun::Result b = dir.run(head + " " + c.plot + " / annotate=bad;\nrun;\n");
    EXPECT_EQ(b.status, 0) << b.log;
    EXPECT_NE(b.log.find(c.message), std::string::npos) << b.log;
    EXPECT_EQ(b.log.find("items drawn"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.dir() / "out-graphs" / c.file));
  }
}

// The label step of a linear axis: ceiling(need / (length / intervals) - 1.0000000105367122),
// never below 0. An axis of 0 intervals gives 0, not -1 (a step of -1 made the tick rule take
// every (-1 + 1)-th tick: a modulo by zero).
TEST(DeviceGraphs, LabelStep) {
  struct Case {
    double need, length;
    int32_t intervals, step;
  } cases[] = {
      {10, 100, 0, 0},  {10, 100, 10, 0}, {20, 100, 10, 1},  {25, 100, 10, 2},
      {5, 100, 10, 0},  {10, 0, 5, 0},    {10, -3, 5, 0},    {NAN, 100, 10, 0},
      {10, NAN, 10, 0}, {10, 100, -2, 0}, {1e9, 1, 1000, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zglabelstep(c.need, c.length, c.intervals), c.step) << c.need << " " << c.length << " " << c.intervals;
}

// The turned lifetime axis (ROTATE, a linear lifetime): a full tick at each of its 41 ticks and
// a label at every k-th, k from the text height (and 5 percent of it) against the ticks' spacing,
// so that the labels clear each other; the fitted line's two limit curves keep the same percents.
TEST(DeviceGraphs, TurnedLifetimeAxisTicksAndLabels) {
  hostrun::Scratch dir("devturned", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=normal;\n"
      " probplot / rotate nhtick=41;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  no_overlap(g);
  std::vector<double> lengths;
  for (const Line &l : g.lines)
    if (l.y1 == l.y2 && std::fabs(std::max(l.x1, l.x2) - g.xl) < 1e-9 &&
        std::fabs(l.x1 - l.x2) < 20)
      lengths.push_back(std::fabs(l.x1 - l.x2));
  ASSERT_EQ(lengths.size(), 41u);
  for (double v : lengths) EXPECT_NEAR(v, lengths[0], 1e-9);
  int labels = 0;
  for (const Text &t : g.texts)
    labels += !t.rotate && t.x1 <= g.xl + 0.01 &&
              t.s.find_first_not_of("0123456789.-") == std::string::npos;
  EXPECT_GT(labels, 5);
  EXPECT_LT(labels, 41);
  Curves c;
  polylines(g.doc.child("svg"), c);
  ASSERT_EQ(c.dashed.size(), 2u);
  EXPECT_EQ(c.dashed[0].size(), c.dashed[1].size());
}

// Minor ticks on the logarithmic lifetime axis: between 10 and 100 half ticks at 20, 30, 40, 60,
// ..., 90 and a full tick at 50, at their log10 positions.
TEST(DeviceGraphs, LogMinorTicks) {
  hostrun::Scratch dir("devrun_minor", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun + " probplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  const Text *t10 = tick_text(g, "10", true), *t100 = tick_text(g, "100", true);
  ASSERT_TRUE(t10 && t100);
  const double x10 = t10->x0 + (t10->x1 - t10->x0) / 2, x100 = t100->x0 + (t100->x1 - t100->x0) / 2;
  double full = 0;
  for (const Line &l : g.lines)
    if (std::fabs(l.x1 - x10) < 0.05 && l.x1 == l.x2 && std::fabs(l.y1 - g.yb) < 0.02) full = std::fabs(l.y2 - l.y1);
  // Ticks the tick-label gap long (1/0.75 percent of 480), drawn outward from the axis line.
  EXPECT_NEAR(full, 480 / 75.0, 0.02);
  for (int m = 2; m <= 9; m++) {
    const double x = x10 + std::log10(double(m)) * (x100 - x10);
    const double len = m == 5 ? full : full / 2;
    EXPECT_TRUE(has_line(g, x, g.yb, x, g.yb + len)) << m;
  }
}

// VREF= with INTERSECT on PROBIT plots: the vertical line through the crossing stands where the
// fitted curve reaches the reference value (PREDPPLOT: probability 0.5 at the dose -a/b;
// LPREDPLOT: the linear predictor 0 at the same dose), across the whole frame; with VREFLABELS=
// its dose is written at the top row right of it, without them not at all.
TEST(DeviceGraphs, ProbitReferenceCrossing) {
  hostrun::Scratch dir("devprobit_cross", {"plots/data/doses.csv"});
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=doses;\n model r/n = dose;\n"
                              " predpplot / vref=0.5 vref(intersect) vreflabels='half';\n"
                              " lpredplot / vref=0 vref(intersect);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  for (const char *file : {"001-PROBIT-Predicted_Probability_Plot.svg", "002-PROBIT1-Linear_Predictor_Plot.svg"}) {
    SCOPED_TRACE(file);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / file, g));
    const Line *h = nullptr, *v = nullptr;
    for (const Line &l : g.lines) {
      if (l.dash != "6 3") continue;
      if (std::fabs(l.y1 - l.y2) < 1e-9) h = &l;
      if (std::fabs(l.x1 - l.x2) < 1e-9) v = &l;
    }
    ASSERT_TRUE(h && v);
    Curves c;
    polylines(g.doc.child("svg"), c);
    ASSERT_FALSE(c.solid.empty());
    const auto &curve = c.solid[0];
    double yat = NAN;
    for (size_t k = 1; k < curve.size(); k++)
      if ((curve[k - 1].first - v->x1) * (curve[k].first - v->x1) <= 0) {
        const double t = (v->x1 - curve[k - 1].first) / (curve[k].first - curve[k - 1].first);
        yat = curve[k - 1].second + t * (curve[k].second - curve[k - 1].second);
      }
    EXPECT_NEAR(yat, h->y1, 0.1);
    EXPECT_EQ(std::fmax(v->y1, v->y2), g.yb);
    // The crossing's value: right of the line in the top row (a label height below the top of
    // the data area's offset band), only where the lines carry labels.
    const Text *value = nullptr;
    for (const Text &t : g.texts)
      if (t.x0 > v->x1 && t.x0 < v->x1 + 10 && t.s.find('.') != std::string::npos) value = &t;
    if (std::string(file) == "001-PROBIT-Predicted_Probability_Plot.svg") {
      ASSERT_NE(value, nullptr);
      EXPECT_NEAR(value->y, g.fy0 - 4.8 + 14.4, 0.05);
    } else {
      EXPECT_EQ(value, nullptr) << value->s;
    }
  }
  // Response levels: CDFPLOT crosses each named level's curve (the curves in list order, the
  // crossings too); PREDPPLOT of levels has no single crossing (325/240).
  hostrun::Scratch od("devprobit_cross_ord", {"plots/data/severity.csv"});
  hostrun::Result o = od.run("options statgraphics=0;\nprobit data=severity;\n model y = dose;\n"
                             " cdfplot / level=('2' '1') vref=0.5 vref(intersect);\n"
                             " predpplot / level=('1' '2') vref=0.5 vref(intersect);\nrun;\n");
  ASSERT_EQ(o.status, 0) << o.log;
  EXPECT_NE(o.log.find("has no single crossing"), std::string::npos) << o.log;
  Svg g;
  ASSERT_TRUE(read_svg(od.dir() / "out-graphs" / "001-PROBIT-Cumulative_Distribution_Plot.svg", g));
  const Line *h = nullptr;
  std::vector<const Line *> vs;
  for (const Line &l : g.lines) {
    if (l.dash != "6 3") continue;
    if (std::fabs(l.y1 - l.y2) < 1e-9) h = &l;
    if (std::fabs(l.x1 - l.x2) < 1e-9) vs.push_back(&l);
  }
  ASSERT_TRUE(h);
  ASSERT_EQ(vs.size(), 2u);
  Curves c;
  polylines(g.doc.child("svg"), c);
  ASSERT_EQ(c.solid.size(), 2u);
  for (size_t s = 0; s < 2; s++) {
    const auto &curve = c.solid[s];
    double yat = NAN;
    for (size_t k = 1; k < curve.size(); k++)
      if ((curve[k - 1].first - vs[s]->x1) * (curve[k].first - vs[s]->x1) <= 0) {
        const double t = (vs[s]->x1 - curve[k - 1].first) / (curve[k].first - curve[k - 1].first);
        yat = curve[k - 1].second + t * (curve[k].second - curve[k - 1].second);
      }
    EXPECT_NEAR(yat, h->y1, 0.1) << s;
  }
  Svg pp;
  ASSERT_TRUE(read_svg(od.dir() / "out-graphs" / "002-PROBIT1-Predicted_Probability_Plot.svg", pp));
  for (const Line &l : pp.lines) EXPECT_FALSE(l.dash == "6 3" && std::fabs(l.x1 - l.x2) < 1e-9);
}

// A response of three levels: one curve per LEVEL= name, read back through the axes' end
// labels, against MASS::polr (tools/reference/plots_sg_ordinal_reference.R): PREDPPLOT the level
// probabilities, CDFPLOT the cumulative ones, the linear-predictor plot the cut-point lines; the
// probability curves labelled in the right margin, no limits.
TEST(DeviceGraphs, ProbitOrdinalCurvesAgreeWithPolr) {
  std::map<std::string, double> ref;
  for (const auto &c : refdata::cells("plots/data/sg_ordinal.csv", ','))
    if (c.size() == 2 && c[0] != "name") ref[c[0]] = refdata::number(c[1]);
  const double b0 = ref["b0"], b1 = ref["b1"], th = ref["theta0"];
  auto Phi = [](double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); };
  hostrun::Scratch dir("devprobit_ord", {"plots/data/severity.csv"});
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=severity;\n model y = dose;\n"
                              " predpplot / level=('1' '2' '3') clabbox=yellow;\n cdfplot / level=('2' '1');\n"
                              " lpredplot / level=('1' '2');\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  struct Plot {
    const char *file, *vlo, *vhi;
    std::vector<int> levels;
  } plots[] = {{"001-PROBIT-Predicted_Probability_Plot.svg", "0", "1.00", {1, 2, 3}},
               {"002-PROBIT1-Cumulative_Distribution_Plot.svg", "0", "1.00", {2, 1}},
               {"003-PROBIT2-Linear_Predictor_Plot.svg", "-3", "3", {1, 2}}};
  double worst = 0;
  for (int k = 0; k < 3; k++) {
    const Plot &pl = plots[k];
    SCOPED_TRACE(pl.file);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / pl.file, g));
    no_overlap(g);
    const Text *h0 = tick_text(g, "0", true), *h6 = tick_text(g, "6", true);
    const Text *vl = tick_text(g, pl.vlo, false), *vh = tick_text(g, pl.vhi, false);
    ASSERT_TRUE(h0 && h6 && vl && vh);
    const double xa = (h0->x0 + h0->x1) / 2, xb = (h6->x0 + h6->x1) / 2;
    const double ya = vl->y - 0.35 * vl->size, yb = vh->y - 0.35 * vh->size;
    const double lo = std::stod(pl.vlo), hi = std::stod(pl.vhi);
    Curves c;
    polylines(g.doc.child("svg"), c);
    ASSERT_EQ(c.solid.size(), pl.levels.size());
    EXPECT_TRUE(c.dashed.empty());
    for (size_t s = 0; s < pl.levels.size(); s++) {
      const int j = pl.levels[s];
      for (const auto &[px, py] : c.solid[s]) {
        const double d = 6 * (px - xa) / (xb - xa), v = lo + (hi - lo) * (py - ya) / (yb - ya);
        const double e = b0 + b1 * d;
        double want;
        if (k == 0) want = j == 1 ? Phi(e) : j == 2 ? Phi(e + th) - Phi(e) : 1 - Phi(e + th);
        else if (k == 1) want = Phi(e + (j == 2 ? th : 0));
        else want = e + (j == 2 ? th : 0);
        if (v > lo + 1e-6 && v < hi - 1e-6) worst = std::fmax(worst, std::fabs(v - want));   // (clipped at the frame)
      }
      const Text *lab = find_text(g, "Level " + std::to_string(j));
      ASSERT_NE(lab, nullptr);
      if (k < 2) {
        EXPECT_GT(lab->x0, g.fx1);   // in the right margin
        EXPECT_LT(lab->x1, g.xr);
      }
    }
  }
  EXPECT_LT(worst, 3e-4) << "worst " << worst;
  EXPECT_GT(worst, 0);
  // CLABBOX=: the level labels' box fills the right margin beyond the horizontal band.
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBIT-Predicted_Probability_Plot.svg", g));
  pugi::xml_node box = g.doc.select_node("//rect[@fill='yellow']").node();
  ASSERT_TRUE(box);
  EXPECT_NEAR(attr(box, "x"), g.fx1 + 6.4, 0.02);
  EXPECT_NEAR(attr(box, "x") + attr(box, "width"), g.xr, 0.02);
  EXPECT_NEAR(attr(box, "y") + attr(box, "height"), g.yb, 0.02);
}

// The annotate functions and options the device draws: FRAME (the frame's border), PIE (a sector
// from ANGLE= through ROTATE= degrees), a label under the graph (WHEN="B"), a label's ANGLE= and
// ROTATE=, SIZE= in HSYS units, character cells (system 4) and relative percents (7), a line
// in data units clipped to the frame; IMAGE counted as not drawn.
TEST(DeviceGraphs, AnnotateFunctions) {
  hostrun::Scratch dir("devrun_annofn", {"plots/data/ovarian.csv"});
  std::ofstream(dir.dir() / "fn.csv")
      << "function,x,y,xsys,ysys,hsys,text,size,angle,rotate,style,when\n"
         "frame,,,1,1,,,,,,,\n"
         "pie,50,50,1,1,3,,10,0,90,solid,\n"
         "label,50,90,1,1,,beneath,,,,,b\n"
         "label,30,30,1,1,3,big,10,90,,,\n"
         "label,30,60,1,1,,turned,,,45,,\n"
         "move,2,10,4,1,,,,,,,\n"
         "label,10,0,7,7,,cells,,,,,\n"
         "move,10,50,2,1,,,,,,,\n"
         "draw,100000,50,2,1,,,,,,,\n"
         "image,0,0,1,1,,,,,,,\n"
         "label,0,100,5,5,,proc,,,,,\n";
  std::ofstream(dir.dir() / "fn.meta.csv")
      << "name,type\nfunction,char\nxsys,char\nysys,char\nhsys,char\ntext,char\nstyle,char\nwhen,char\n";
  hostrun::Result r = dir.run(kOvarianRun +
                              " probplot / annotate=fn;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(r.log.find("items drawn: 8; observations not drawn: 1"), std::string::npos) << r.log;
  Svg g;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  pugi::xml_node ann = g.doc.select_node("//g[@class='annotate']").node();
  ASSERT_TRUE(ann);
  // FRAME: the frame's rectangle.
  pugi::xml_node fr = ann.select_node(".//rect").node();
  ASSERT_TRUE(fr);
  EXPECT_NEAR(attr(fr, "x"), g.fx0, 0.02);
  EXPECT_NEAR(attr(fr, "y"), g.fy0, 0.02);
  EXPECT_NEAR(attr(fr, "width"), g.fx1 - g.fx0, 0.02);
  // PIE: a quarter sector of radius 10 percent of the graph's height about the frame's centre.
  pugi::xml_node pie = ann.select_node(".//polygon").node();
  ASSERT_TRUE(pie);
  std::istringstream pts(pie.attribute("points").as_string());
  std::vector<std::pair<double, double>> pv;
  for (std::string pt; pts >> pt;) {
    const size_t k = pt.find(',');
    pv.emplace_back(std::stod(pt.substr(0, k)), std::stod(pt.substr(k + 1)));
  }
  ASSERT_GE(pv.size(), 3u);
  const double cx = (g.fx0 + g.fx1) / 2, cy = (g.fy0 + g.fy1) / 2;
  EXPECT_NEAR(pv.front().first, cx, 0.02);
  EXPECT_NEAR(pv.front().second, cy, 0.02);
  EXPECT_NEAR(pv[1].first, cx + 48, 0.02);            // angle 0: to the right
  EXPECT_NEAR(pv.back().second, cy - 48, 0.02);       // through 90 degrees: up
  // WHEN="B": drawn before the frame and axes (the first text of the drawing).
  EXPECT_EQ(std::string(g.doc.select_node("//text").node().child_value()), "beneath");
  const Text *big = find_text(g, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_NEAR(big->size, 48, 0.01);
  EXPECT_EQ(big->rotate, 90);
  pugi::xml_node turned = g.doc.select_node("//text[text()='turned']").node();
  EXPECT_STREQ(turned.attribute("rotate").as_string(), "-45");
  // Two cells right of the frame's left side, then 10 percent of the frame further.
  const Text *cells = find_text(g, "cells");
  ASSERT_NE(cells, nullptr);
  EXPECT_NEAR(cells->x, g.fx0 + 2 * 0.6 * 3 * 0.75 * 6.4 + 0.1 * (g.fx1 - g.fx0), 0.02);
  // The line in data units leaves the frame: it is drawn inside a clip group.
  pugi::xml_node ln = ann.select_node(".//g[@clip-path]/line").node();
  EXPECT_TRUE(ln);
  // Percent of the procedure's area: the rectangle the device left for the graph, pulled in by
  // a cell at its top (under the title line); its left edge at 0.
  const Text *proc = find_text(g, "proc");
  ASSERT_NE(proc, nullptr);
  EXPECT_NEAR(proc->x, 0, 0.02);
  EXPECT_NEAR(proc->y - 0.35 * proc->size, 480 - (100 - 4.5 - 3) * 4.8, 0.05);
}

// PROBIT with BY groups: each group's graph draws the annotate observations of its own group.
TEST(DeviceGraphs, ProbitAnnotateByGroups) {
  hostrun::Scratch dir("devprobit_annoby", {"plots/data/doses.csv"});
  {
    std::ifstream in(dir.dir() / "doses.csv");
    std::string head, line;
    std::getline(in, head);
    std::vector<std::string> rows[2];
    while (std::getline(in, line))
      if (!line.empty()) rows[line.find(",1,") != std::string::npos ? 1 : 0].push_back(line);
    std::ofstream out(dir.dir() / "bygrp.csv");
    out << head << '\n';
    for (const auto &rs : rows)
      for (const std::string &r : rs) out << r << '\n';
  }
  std::ofstream(dir.dir() / "ann.csv") << "x2,function,x,y,xsys,ysys,text\n0,label,50,50,1,1,group0\n"
                                          "1,label,50,50,1,1,group1\n1,symbol,2.407,0.5,2,2,triangle\n";
  std::ofstream(dir.dir() / "ann.meta.csv") << "name,type\nfunction,char\nxsys,char\nysys,char\ntext,char\n";
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=bygrp;\n by x2;\n model r/n = dose;\n"
                              " predpplot / annotate=ann;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg a, b;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBIT-Predicted_Probability_Plot-x2_0.svg", a));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "002-PROBIT1-Predicted_Probability_Plot-x2_1.svg", b));
  EXPECT_NE(find_text(a, "group0"), nullptr);
  EXPECT_EQ(find_text(a, "group1"), nullptr);
  EXPECT_TRUE(a.triangles.empty());
  EXPECT_EQ(find_text(b, "group0"), nullptr);
  EXPECT_NE(find_text(b, "group1"), nullptr);
  EXPECT_EQ(b.triangles.size(), 1u);
}

// HREF= with INTERSECT on PROBIT plots: a horizontal line where each fitted curve stands at the
// reference dose (events/trials PREDPPLOT and LPREDPLOT; the level curves of CDFPLOT).
TEST(DeviceGraphs, ProbitHorizontalReferenceCrossing) {
  hostrun::Scratch dir("devprobit_hcross", {"plots/data/doses.csv", "plots/data/severity.csv"});
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=doses;\n model r/n = dose;\n"
                              " predpplot / href=2 href(intersect);\n lpredplot / href=2 href(intersect);\nrun;\n"
                              "probit data=severity;\n model y = dose;\n cdfplot / level=('1' '2') href=3 href(intersect);\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const char *files[3] = {"001-PROBIT-Predicted_Probability_Plot.svg", "002-PROBIT1-Linear_Predictor_Plot.svg",
                          "003-PROBIT2-Cumulative_Distribution_Plot.svg"};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(files[k]);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / files[k], g));
    const Line *v = nullptr;
    std::vector<const Line *> hs;
    for (const Line &l : g.lines) {
      if (l.dash != "6 3") continue;
      if (std::fabs(l.x1 - l.x2) < 1e-9) v = &l;
      if (std::fabs(l.y1 - l.y2) < 1e-9) hs.push_back(&l);
    }
    ASSERT_TRUE(v);
    Curves c;
    polylines(g.doc.child("svg"), c);
    ASSERT_EQ(hs.size(), c.solid.size());
    for (size_t s = 0; s < hs.size(); s++) {
      const auto &curve = c.solid[s];
      double yat = NAN;
      for (size_t j = 1; j < curve.size(); j++)
        if ((curve[j - 1].first - v->x1) * (curve[j].first - v->x1) <= 0) {
          const double t = (v->x1 - curve[j - 1].first) / (curve[j].first - curve[j - 1].first);
          yat = curve[j - 1].second + t * (curve[j].second - curve[j - 1].second);
        }
      EXPECT_NEAR(yat, hs[s]->y1, 0.1) << s;
    }
  }
}

// Labels up a percent or logarithmic axis chosen by looking ahead (text height 1: two drawn
// labels stand at least 1.05 apart): worked cases of each rule.
TEST(DeviceGraphs, LabelLookAhead) {
  struct Case {
    std::vector<double> y;
    std::vector<int> keep;
  } cases[] = {
      {{0, 2, 4, 6}, {1, 1, 1, 1}},
      {{0, 0.5, 1.2, 2.4}, {1, 0, 1, 1}},        // too close to the last drawn: skipped
      {{0, 1.1, 1.6}, {1, 0, 1}},                // crowding the last as the second to last
      {{0, 1.1, 1.6, 3.0, 4.5}, {1, 0, 1, 1, 1}},  // the next two fit each other: the next is drawn
      {{0, 1.1, 1.6, 2.0, 4.5}, {1, 1, 0, 0, 1}},  // they do not: this one is drawn
      {{0}, {1}},
      {{0, 0}, {1, 1}},                          // (the first and the last always)
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> keep(c.y.size(), 9);
    zglabelahead(c.y.data(), int32_t(c.y.size()), 1.0, keep.data());
    EXPECT_EQ(std::vector<int>(keep.begin(), keep.end()), c.keep) << c.y.size() << " positions from " << c.y[0];
  }
}

namespace {

// The text node whose text is S (an empty node when none).
pugi::xml_node text_node(const Svg &g, const std::string &s) {
  return g.doc.select_node(("//text[text()='" + s + "']").c_str()).node();
}

}  // namespace

// VREFLABELS=: a label below its line in the lower half of the frame and above it in the upper
// half, on the other side where the frame has no room (a line near the bottom or the top).
// HREFLABPOS=2 stacks the HREF= labels down from the top row a label height apart, 5 alternates
// between two rows; a label that would reach the frame's right side ends left of its line.
// VREF(INTERSECT) with labels: the crossing lines run up the whole frame, their values stacked
// in the HREFLABPOS= rows.
TEST(DeviceGraphs, ReferenceLabelsPlacedByTheirHalfAndStacked) {
  hostrun::Scratch dir("devreflabels", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot / vref=0.12 5 90 98.9 vreflabels=('a' 'b' 'c' 'd') href=20 40 80 160 9000"
      " hreflabels=('h1' 'h2' 'h3' 'h4' 'h5') hreflabpos=2;\n"
      " probplot / vref=20 50 80 vref(intersect) vreflabels=('v1' 'v2' 'v3') hreflabpos=5;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg g, h;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", g));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "002-PROBPLO1.svg", h));
  // Each VREF= label against its line (y grows down the page): a, c above; b below; d, in the
  // upper half but without room above, below.
  const struct {
    const char *label;
    bool above;
  } vcases[] = {{"a", true}, {"b", false}, {"c", true}, {"d", false}};
  std::vector<double> lines;
  for (const Line &l : g.lines)
    if (l.y1 == l.y2 && l.dash == "6 3" && std::fabs(l.x1 - g.xl) < 0.01) lines.push_back(l.y1);
  std::sort(lines.begin(), lines.end(), std::greater<>());   // bottom (0.12) first
  ASSERT_EQ(lines.size(), 4u);
  for (size_t k = 0; k < 4; k++) {
    SCOPED_TRACE(vcases[k].label);
    const Text *t = find_text(g, vcases[k].label);
    ASSERT_NE(t, nullptr);
    if (vcases[k].above) {
      EXPECT_LT(t->y, lines[k]);
    } else {
      EXPECT_GT(t->y - t->size, lines[k] - 0.5);
    }
    EXPECT_GE(t->y, g.yt - 0.01);
    EXPECT_LE(t->y, g.yb + 0.01);
  }
  // HREF= labels stacked down a label height (the text height: 3 percent of 480) at a time.
  const Text *h1 = find_text(g, "h1");
  ASSERT_NE(h1, nullptr);
  for (int k = 2; k <= 4; k++) {
    const Text *hk = find_text(g, "h" + std::to_string(k));
    ASSERT_NE(hk, nullptr);
    EXPECT_NEAR(hk->y - h1->y, (k - 1) * 14.4, 0.05) << k;
  }
  // The last one near the right side: ending left of its line.
  const Text *h5 = find_text(g, "h5");
  ASSERT_NE(h5, nullptr);
  EXPECT_EQ(h5->anchor, "end");
  // Crossings: a line up the whole frame (from its bottom to the top of the data area's offset
  // band) at each reference percent; their values alternate between the top row and the one
  // below it.
  std::vector<const Text *> values;
  for (const Text &t : h.texts)
    if (t.s.find('.') != std::string::npos && t.y < h.fy1 && t.x0 > h.fx0 && !t.rotate) values.push_back(&t);
  ASSERT_EQ(values.size(), 3u);
  std::sort(values.begin(), values.end(), [](auto a, auto b) { return a->x < b->x; });
  EXPECT_NEAR(values[1]->y - values[0]->y, 14.4, 0.05);
  EXPECT_NEAR(values[2]->y, values[0]->y, 0.05);
  int spanning = 0;
  for (const Line &l : h.lines)
    if (l.x1 == l.x2 && l.dash == "6 3" && std::fmax(l.y1, l.y2) == h.yb && std::fabs(std::fmin(l.y1, l.y2) - (h.fy0 - 4.8)) < 0.05)
      spanning++;
  EXPECT_EQ(spanning, 3);
}

// Censored marks at one lifetime spread by the jitter step (JITTER= times the symbol width: 2 x
// 1.5 percent of 640 here), a new lifetime starts again; CENBIN counts add the rounded weight of
// each censored observation and leave a lifetime past the last bin edge (HUPPER=) out; a
// failure above the percent axis (PCTUPPER=) is not drawn.
TEST(DeviceGraphs, CensoredMarksJitteredAndBinsCounted) {
  hostrun::Scratch dir("devcensored", {});
  std::ofstream(dir.dir() / "cens.csv") << "time,event,w\n10,1,1\n20,1,1\n30,1,1\n40,1,1\n45,1,1\n55,1,1\n"
                                           "50,0,2.6\n50,0,1\n50,0,1\n60,0,2.4\n80,0,0.4\n150,0,1\n";
  hostrun::Result r = dir.run(
      "options statgraphics=0;\nvelmora data=cens;\n model time*event(0) = / dist=weibull;\n"
      " probplot / jitter=2;\nrun;\nvelmora data=cens;\n weight w;\n model time*event(0) = / dist=weibull;\n"
      " probplot / cenbin hupper=100;\n probplot / pctupper=20;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Svg a, b, c;
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "001-PROBPLOT.svg", a));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "002-PROBPLO1.svg", b));
  ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / "003-PROBPLO2.svg", c));
  // Three at 50: x, x + j, x + 2j with j = 2 x 1.5 percent of 640 (markers at whole pixels);
  // 60, 80 and 150 once each, 60 between the first two at 50.
  std::vector<double> xs;
  for (auto [x, y] : a.triangles) xs.push_back(x);
  ASSERT_EQ(xs.size(), 6u);
  auto near = [&](double x) { return std::any_of(xs.begin(), xs.end(), [&](double v) { return std::fabs(v - x) <= 1; }); };
  int spreads = 0;
  for (double x : xs) spreads += near(x + 19.2) && near(x + 38.4);
  EXPECT_EQ(spreads, 1);
  // Bin counts: 3 + 1 + 1 at 50, 2 at 60, 0 at 80; 150 lies past the last edge (100).
  int counted = 0;
  for (const Text &t : b.texts)
    if (t.y < b.fy0 && t.y > b.yt && !t.s.empty() && std::isdigit(static_cast<unsigned char>(t.s[0]))) counted += std::stoi(t.s);
  EXPECT_EQ(counted, 7);
  // An empty bin is labelled 0 (80, and the bins of no censored time).
  EXPECT_TRUE(std::any_of(b.texts.begin(), b.texts.end(),
                          [&](const Text &t) { return t.y < b.fy0 && t.y > b.yt && t.s == "0"; }));
  // PCTUPPER=20: the failures above 20 percent are left out, the others inside the data area.
  EXPECT_GT(c.circles.size(), 0u);
  EXPECT_LT(c.circles.size(), 6u);
  for (auto [x, y] : c.circles) EXPECT_GE(y, c.fy0 - 0.01);
}

// CENBIN's counts and the fitted line's width, a plot a case. Across the top each count stands
// upright in its bin. Beside the frame (ROTATE) it runs up the band, turned by 90 degrees when
// a font is given, else (a blank text font, or TURNVLABELS) as a stack of upright characters a
// text height apart, the first on top; either is set smaller to stay inside its bin (151 in a
// bin of a text height and a half). The fitted line is one pixel wide unless WFIT= says so.
TEST(DeviceGraphs, CensoredBinCountsAndFittedLineWidth) {
  struct Case {
    const char *options;
    bool rotate;
    const char *look;  // "across", "turned" or "stacked"
    double fitwidth;
  } cases[] = {
      {"cenbin", false, "across", 1},
      {"cenbin rotate", true, "stacked", 1},
      {"cenbin rotate font=swiss", true, "turned", 1},
      {"cenbin rotate font=swiss turnvlabels", true, "stacked", 1},
      {"cenbin rotate wfit=3", true, "stacked", 3},
  };
  hostrun::Scratch dir("devcenbin", {});
  std::ofstream(dir.dir() / "cens.csv")
      << "time,event,w\n10,1,1\n20,1,1\n30,1,1\n40,1,1\n45,1,1\n55,1,1\n"
         "50,0,26\n50,0,1\n60,0,124\n80,0,0.4\n150,0,7\n700,0,3\n";
  std::string prg = "options statgraphics=0;\nvelmora data=cens;\n weight w;\n model time*event(0) "
                    "= / dist=weibull;\n";
  for (const Case &c : cases) prg += std::string(" probplot / ") + c.options + ";\n";
  hostrun::Result r = dir.run(prg + "run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<fs::path> files = graph_files(dir);
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t k = 0; k < files.size(); k++) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.options);
    Svg g;
    ASSERT_TRUE(read_svg(files[k], g));
    pugi::xpath_node fit = g.doc.select_node("//polyline[not(@stroke-dasharray)]");
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit.node().attribute("stroke-width").as_double(), c.fitwidth);
    // The bins' edges: the short marks across the band.
    std::vector<double> edges;
    for (const Line &l : g.lines)
      if (c.rotate ? l.y1 == l.y2 && std::min(l.x1, l.x2) > g.fx1
                   : l.x1 == l.x2 && std::max(l.y1, l.y2) < g.fy0)
        edges.push_back(c.rotate ? l.y1 : l.x1);
    ASSERT_GE(edges.size(), 3u);
    // The texts in the band, each with its extent along the lifetime axis.
    struct Label {
      double x, y, size, lo, hi;
      std::string s;
      bool turned;
    };
    std::vector<Label> in;
    for (pugi::xpath_node n : g.doc.select_nodes("//text")) {
      const pugi::xml_node t = n.node();
      Label b{attr(t, "x"),
              attr(t, "y"),
              attr(t, "font-size"),
              0,
              0,
              t.child_value(),
              std::string(t.attribute("transform").as_string()).find("rotate(-90") == 0};
      if (c.rotate ? !(b.x > g.fx1) : !(b.y < g.fy0 && b.y > g.yt)) continue;
      const double len = 0.6 * b.size * double(b.s.size());
      if (!c.rotate)
        std::tie(b.lo, b.hi) = std::pair(b.x, b.x + len);
      else if (b.turned)
        std::tie(b.lo, b.hi) = std::pair(b.y - len, b.y);
      else
        std::tie(b.lo, b.hi) = std::pair(b.y - 0.7 * b.size, b.y);
      in.push_back(b);
    }
    // Stacked characters a text height apart make one count, read from the top down.
    std::sort(in.begin(), in.end(),
              [](const Label &a, const Label &b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::vector<Label> counts;
    for (const Label &b : in) {
      const std::string look = !c.rotate ? "across" : b.turned ? "turned" : "stacked";
      EXPECT_EQ(look, c.look) << b.s;
      if (look == "stacked") {
        EXPECT_EQ(b.s.size(), 1u) << b.s;
        if (!counts.empty() && counts.back().x == b.x &&
            std::fabs(b.y - counts.back().hi - b.size) < 0.05) {
          counts.back().s += b.s;
          counts.back().hi = b.y;
          continue;
        }
      }
      counts.push_back(b);
    }
    // Every censored time counted once, each count inside its bin, the three-digit one whole.
    int total = 0;
    bool wide = false;
    for (const Label &b : counts) {
      total += std::stoi(b.s);
      wide = wide || b.s == "151";
      for (double e : edges)
        EXPECT_FALSE(e > b.lo + 0.05 && e < b.hi - 0.05) << b.s << " crosses the edge at " << e;
    }
    EXPECT_EQ(total, 161);
    EXPECT_TRUE(wide);
  }
}

// The inset's options: CFILL= fills the box and CFRAME= outlines it, CFILLH= fills the header
// band, CTEXT= and CHEADER= colour the texts, HEIGHT= sets their height; CFILL=BLANK clears what
// lies under the box; NOFRAME draws no box (325/661-663 for the colours it leaves unused),
// CFILLH= without a header 325/664, a second INSET statement 325/261. Without items the inset
// shows the default list, the confidence among it. An inset too wide for the frame shrinks,
// text included, its anchored corner (NE) staying where it was.
TEST(DeviceGraphs, InsetOptions) {
  hostrun::Scratch dir("devinsetopts", {"plots/data/ovarian.csv"});
  hostrun::Result r = dir.run(
      kOvarianRun +
      " probplot;\n inset nobs / cfill=yellow cframe=red header='Fit' cfillh=blue ctext=green cheader=purple"
      " height=4;\n"
      " probplot;\n inset nobs / noframe cfill=yellow cfillh=blue cframe=red;\n"
      " probplot;\n inset nobs / cfill=blank cfillh=blue;\n inset nobs;\n"
      " probplot;\n inset;\n"
      " probplot;\n inset nobs right left interval dist / pos=ne height=6"
      " header='A header far too long for the box';\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  for (const char *m : {"CFILL= has no effect with NOFRAME", "CFILLH= has no effect with NOFRAME",
                        "CFRAME= has no effect with NOFRAME", "CFILLH= has no effect without HEADER=",
                        "Only the first INSET statement"})
    EXPECT_NE(r.log.find(m), std::string::npos) << m << "\n" << r.log;
  Svg g[5];
  const char *files[5] = {"001-PROBPLOT.svg", "002-PROBPLO1.svg", "003-PROBPLO2.svg", "004-PROBPLO3.svg",
                          "005-PROBPLO4.svg"};
  for (int k = 0; k < 5; k++) ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / files[k], g[k])) << files[k];
  auto rects = [](const Svg &s, const std::string &fill) {
    std::vector<pugi::xml_node> v;
    for (pugi::xpath_node n : s.doc.select_nodes("//rect"))
      if (n.node().attribute("fill").as_string("") == fill) v.push_back(n.node());
    return v;
  };
  // 1: a yellow box outlined in red, a blue header band above it; green lines, a purple header
  // of 4 percent of 480.
  ASSERT_EQ(rects(g[0], "yellow").size(), 1u);
  EXPECT_STREQ(rects(g[0], "yellow")[0].attribute("stroke").as_string(), "red");
  ASSERT_EQ(rects(g[0], "blue").size(), 1u);
  const double boxtop = attr(rects(g[0], "yellow")[0], "y");
  const pugi::xml_node band = rects(g[0], "blue")[0];
  EXPECT_NEAR(attr(band, "y") + attr(band, "height"), boxtop, 0.02);
  EXPECT_STREQ(text_node(g[0], "Observations").attribute("fill").as_string(), "green");
  EXPECT_STREQ(text_node(g[0], "Fit").attribute("fill").as_string(), "purple");
  EXPECT_NEAR(text_node(g[0], "Fit").attribute("font-size").as_double(), 19.2, 0.01);
  // 2: no box at all.
  EXPECT_TRUE(rects(g[1], "yellow").empty());
  EXPECT_NE(find_text(g[1], "Observations"), nullptr);
  EXPECT_TRUE(g[1].doc.select_nodes("//rect[@stroke='red']").empty());
  // 3: the erased region painted white under the box.
  bool erased = false;
  for (const pugi::xml_node &n : rects(g[2], "white"))
    if (attr(n, "width") < 600) erased = true;
  EXPECT_TRUE(erased);
  // 4: the default list.
  for (const char *t : {"Uncensored Values", "Right Censored", "Confidence", "95%", "Distribution", "Scale", "Shape"})
    EXPECT_NE(find_text(g[3], t), nullptr) << t;
  // 5: shrunk to fit with its top right corner kept: the box's right side at the data area's
  // right edge (the corner's gap across is the horizontal band), its left inside the frame, its
  // texts smaller than the 6 percent asked for.
  pugi::xml_node box;
  for (pugi::xpath_node n : g[4].doc.select_nodes("//rect[@stroke]")) box = n.node();
  ASSERT_TRUE(box);
  EXPECT_NEAR(attr(box, "x") + attr(box, "width"), g[4].fx1, 0.05);
  EXPECT_GE(attr(box, "x"), g[4].xl - 0.01);
  const Text *hd = find_text(g[4], "A header far too long for the box");
  ASSERT_NE(hd, nullptr);
  EXPECT_LT(hd->size, 0.06 * 480 - 1);
  EXPECT_GE(hd->x0, attr(box, "x") - 0.01);
  EXPECT_LE(hd->x1, attr(box, "x") + attr(box, "width") + 0.01);
}

// A point at probability 1 stands on the top edge of the data area: the clip of the markers
// holds it whole (the frame above it), and the graph's title names its kind.
TEST(DeviceGraphs, PointAtProbabilityOneAndTitle) {
  hostrun::Scratch dir("devprobone", {"plots/data/doses.csv"});
  hostrun::Result r = dir.run("options statgraphics=0;\nprobit data=doses;\n model r/n = dose;\n predpplot;\n"
                              " ippplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  for (const char *f : {"001-PROBIT-Predicted_Probability_Plot.svg", "002-PROBIT1-Inverse_Predicted_Probability_Plot.svg"}) {
    SCOPED_TRACE(f);
    Svg g;
    ASSERT_TRUE(read_svg(dir.dir() / "out-graphs" / f, g));
    const bool ipp = std::string(f) == "002-PROBIT1-Inverse_Predicted_Probability_Plot.svg";
    // The marker at probability 1 and the clip rectangle of its group.
    bool found = false;
    for (pugi::xpath_node n : g.doc.select_nodes("//use")) {
      const double x = attr(n.node(), "x"), y = attr(n.node(), "y");
      if (ipp ? std::fabs(x - g.fx1) > 0.51 : std::fabs(y - g.fy0) > 0.51) continue;
      found = true;
      const std::string clip = n.node().parent().attribute("clip-path").as_string();
      ASSERT_TRUE(g.clips.count(clip)) << clip;
      const auto &c = g.clips.at(clip);
      const double radius = 3.6 + 0.6;   // the circle and half its stroke
      EXPECT_LE(c[0], x - radius);
      EXPECT_GE(c[2], x + radius);
      EXPECT_LE(c[1], y - radius);
      EXPECT_GE(c[3], y + radius);
    }
    EXPECT_TRUE(found);
    const pugi::xml_node title = g.doc.select_node("//g[@class='title']/text").node();
    ASSERT_TRUE(title);
    EXPECT_STREQ(title.child_value(), ipp ? "Inverse Predicted Probability Plot" : "Predicted Probability Plot");
    EXPECT_LT(attr(title, "y"), g.yt);
  }
}
