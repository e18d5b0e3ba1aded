// The diagnostic plots of whole BAYES runs, checked on the graph definitions the host records:
// panel layouts for 7, 4 and 1 plotted parameters, single plots (UNPACKPANEL, GROUPBY=TYPE), each
// combination of kinds, MaxLags, FirstChain, and the requests that draw nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hostrun.h"

namespace {

using nlohmann::json;

struct Graphs {
  hostrun::Result r;
  std::vector<const json *> graphs;
  std::vector<std::string> groups;   // group names in order
};

Graphs plots(hostrun::Scratch &s, const std::string &model, const std::string &bayes,
             const std::string &options = "") {
  Graphs g;
  g.r = s.run("velmora data=lung;\n" + model + "  bayes seed=9 nbi=20 nmc=20 stats=none diagnostics=none " +
                  bayes + ";\nrun;\n",
              options);
  for (const auto &j : g.r.items) {
    if (j.value("item", "") == "graph") g.graphs.push_back(&j);
    if (j.value("item", "") == "group") g.groups.push_back(j["name"].get<std::string>());
  }
  return g;
}

const char *kSeven = "  class ecog;\n  model time*status(0) = age sex ecog / dist=weibull;\n";
const char *kFour = "  model time*status(0) = age sex / dist=weibull;\n";
const char *kOne = "  model time*status(0) = / dist=exponential;\n";

std::vector<int> ints(const std::vector<const json *> &gs, const char *var) {
  std::vector<int> v;
  for (const json *g : gs) v.push_back((*g)["dynamic"].value(var, -1));
  return v;
}

TEST(BayesPlots, PanelLayouts) {
  hostrun::Scratch s("bayesplots", {"bayes/data/lung.csv"});
  struct Case {
    const char *model, *plots, *group, *path;
    std::vector<int> nplots;
    int rows, cols, height;
  } cases[] = {
      {kSeven, "plots=trace", "TracePanel", "Stat.Velmora.Graphics.TracePanel", {3, 3, 1}, 3, 1, -1},
      {kSeven, "plots=density", "DensityPanel", "Stat.Velmora.Graphics.DensityPanel", {4, 3}, 2, 2, -1},
      {kSeven, "plots=autocorr", "AutoCorrPanel", "Stat.Velmora.Graphics.AutoCorrPanel", {4, 3}, 2, 2, -1},
      {kFour, "plots=trace", "TracePanel", "Stat.Velmora.Graphics.TracePanel", {2, 2}, 2, 1, -1},
      {kFour, "plots=autocorr", "AutoCorrPanel", "Stat.Velmora.Graphics.AutoCorrPanel", {4}, 2, 2, -1},
      {kOne, "plots=autocorr", "AutoCorrPanel", "Stat.Velmora.Graphics.AutoCorr", {1}, 1, 1, -1},
      {kOne, "plots=density", "DensityPanel", "Stat.Velmora.Graphics.DensityPanel", {1}, 1, 2, 360},
      {kOne, "plots=trace", "TracePanel", "Stat.Velmora.Graphics.Trace", {1}, 1, 1, -1},
      {kFour, "plots=(trace autocorr)", "TAPanel", "Stat.Velmora.Graphics.TraceAutocorr", {2, 2}, 2, 1, -1},
      {kFour, "plots=(trace density)", "TDPanel", "Stat.Velmora.Graphics.TraceDensity", {2, 2}, 2, 2, -1},
      {kFour, "plots=(autocorr density)", "ADPanel", "Stat.Velmora.Graphics.AutocorrDensity", {4, 4}, 2, 2, -1},
      {kOne, "plots=(trace autocorr)", "TAPanel", "Stat.Velmora.Graphics.TraceAutocorr", {1}, 1, 1, 360},
  };
  for (const auto &c : cases) {
    const std::string at = std::string(c.model) + c.plots;
    Graphs g = plots(s, c.model, c.plots);
    ASSERT_EQ(g.r.status, 0) << at << g.r.log;
    ASSERT_EQ(g.groups, std::vector<std::string>{c.group}) << at;
    ASSERT_EQ(g.graphs.size(), c.nplots.size()) << at;
    EXPECT_EQ(ints(g.graphs, "_NPLOTS"), c.nplots) << at;
    for (size_t k = 0; k < g.graphs.size(); ++k) {
      const json &x = *g.graphs[k];
      EXPECT_EQ(x["name"], c.group) << at;
      EXPECT_EQ(x["template"], c.path) << at;
      EXPECT_EQ(x["description"], "Panel " + std::to_string(k + 1)) << at;
      EXPECT_EQ(x["dynamic"].value("_NROWS", -1), c.rows) << at;
      EXPECT_EQ(x["dynamic"].value("_NCOLS", -1), c.cols) << at;
      EXPECT_EQ(x["dynamic"].value("HeightVal", -1), c.height) << at;
      EXPECT_EQ(x["data"].size(), 1u) << at;
    }
  }
}

TEST(BayesPlots, SlotsAndFurtherVariables) {
  hostrun::Scratch s("bayesslots", {"bayes/data/lung.csv"});
  // Seven parameters in density panels: six slots each, empty after the last parameter.
  Graphs g = plots(s, kSeven, "plots(fringe smooth)=density");
  ASSERT_EQ(g.graphs.size(), 2u) << g.r.log;
  const json &d = (*g.graphs[1])["dynamic"];
  EXPECT_EQ(d["_YVAR1"], "Y4");
  EXPECT_EQ(d["_YLABEL3"], "Scale");
  EXPECT_TRUE(d["_YVAR4"].is_null());
  EXPECT_TRUE(d.contains("_YLABEL6"));
  EXPECT_EQ(d["_SHRINKFONTS"], 1);
  EXPECT_EQ(d["plotFringe"], 1);
  EXPECT_FALSE(d.contains("X_for_Smooth"));   // smoothing belongs to traces
  // The single-template form of one autocorrelation panel names its slot without a number;
  // MaxLags with 20 kept draws and no LAGS= is 19.
  g = plots(s, kOne, "plots=autocorr");
  ASSERT_EQ(g.graphs.size(), 1u);
  EXPECT_EQ((*g.graphs[0])["dynamic"]["_YVAR"], "Y0");
  EXPECT_EQ((*g.graphs[0])["dynamic"]["MaxLags"], 19);
  g = plots(s, kOne, "plots(lags=7 smooth)=(trace autocorr)");
  EXPECT_EQ((*g.graphs[0])["dynamic"]["MaxLags"], 7);
  EXPECT_EQ((*g.graphs[0])["dynamic"]["X_for_Smooth"], "Iteration");
  // FirstChain: Iteration and one "Y" column per parameter, the kept draws of chain 1.
  auto fc = g.r.named("FirstChain");
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ((*fc[0])["rows"].size(), 20u);
  EXPECT_EQ((*fc[0])["columns"][1]["name"], "Y0");
  EXPECT_EQ((*fc[0])["columns"][1]["label"], "Intercept");
  EXPECT_TRUE((*fc[0])["graphdata"].get<bool>());
}

TEST(BayesPlots, SinglePlotsAndTheThreeKinds) {
  hostrun::Scratch s("bayessingle", {"bayes/data/lung.csv"});
  Graphs g = plots(s, kFour, "plots(unpack)=(trace density)");
  // One group for the combination, one per parameter inside it, two graphs per parameter.
  EXPECT_EQ(g.groups, (std::vector<std::string>{"TDPlot", "Intercept", "age", "sex", "Scale"}));
  ASSERT_EQ(g.graphs.size(), 8u);
  EXPECT_EQ((*g.graphs[0])["name"], "TracePlot");
  EXPECT_EQ((*g.graphs[0])["description"], "Trace");
  EXPECT_EQ((*g.graphs[0])["label"], "Trace Plot for Intercept");
  EXPECT_EQ((*g.graphs[1])["name"], "DensityPlot");
  EXPECT_EQ((*g.graphs[1])["description"], "Density");
  EXPECT_EQ((*g.graphs[1])["template"], "Stat.Velmora.Graphics.Density");

  g = plots(s, kFour, "plots(unpack groupby=type)=all");
  EXPECT_EQ(g.groups, (std::vector<std::string>{"TracePlot", "AutocorrPlot", "DensityPlot"}));
  ASSERT_EQ(g.graphs.size(), 12u);
  EXPECT_EQ((*g.graphs[4])["template"], "Stat.Velmora.Graphics.Autocorr");
  EXPECT_EQ((*g.graphs[4])["description"], "Intercept");

  // Panels grouped by type: each kind's own panels.
  g = plots(s, kFour, "plots(groupby=type)=(trace autocorr)");
  EXPECT_EQ(g.groups, (std::vector<std::string>{"TracePanel", "AutoCorrPanel"}));

  // The default with statistical graphics on: all three kinds, one graph per parameter.
  g = plots(s, kFour, "");
  EXPECT_EQ(g.groups, std::vector<std::string>{"TADPanel"});
  ASSERT_EQ(g.graphs.size(), 4u);
  EXPECT_EQ((*g.graphs[3])["template"], "Stat.Velmora.Graphics.TraceAutocorrDensity");
  EXPECT_EQ((*g.graphs[3])["label"], "Trace, Autocorrelation and Density Plots for Scale");
  EXPECT_EQ((*g.graphs[3])["dynamic"]["_YVAR"], "Y3");
}

TEST(BayesPlots, NothingDrawn) {
  hostrun::Scratch s("bayesnone", {"bayes/data/lung.csv"});
  // PLOTS=NONE; statistical graphics off with plots asked for: 325/798, no FirstChain.
  for (const auto &[bayes, options] : std::vector<std::pair<std::string, std::string>>{
           {"plots=none", ""}, {"plots=trace", "--option STATGRAPHICS=0"}, {"", "--option STATGRAPHICS=0"}}) {
    Graphs g = plots(s, kFour, bayes, options);
    ASSERT_EQ(g.r.status, 0) << bayes << g.r.log;
    EXPECT_TRUE(g.graphs.empty()) << bayes << options;
    EXPECT_TRUE(g.r.named("FirstChain").empty()) << bayes << options;
    if (bayes == "plots=trace") {
      EXPECT_NE(g.r.log.find("statistical graphics are off"), std::string::npos) << g.r.log;
    }
  }
}

}  // namespace
