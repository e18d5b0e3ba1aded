// Whole runs of stathost drawing survival probability plots through statistical graphics: the
// Phantom rows (observations, censored values, the fitted line and its limits) against R's
// survreg (tools/reference/plots_sg_reference.R), the reference-line rows, the graph's dynamic
// variables, and the SVG file written beside the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool num(const json &v) { return v.is_number(); }

using Outcome = hostrun::Result;

class SgRun : public ::testing::Test {
protected:
  hostrun::Scratch scratch{"sgrun", {"plots/data/ovarian.csv", "plots/data/doses.csv", "plots/data/severity.csv"}};
  const fs::path &dir = scratch.dir();

  Outcome run(const std::string &program) { return scratch.run(program); }
};

double rel(double a, double b) { return std::fabs(a - b) / std::fmax(std::fabs(b), 1e-300); }

TEST_F(SgRun, FittedLineAndLimitsAgreeWithSurvreg) {
  auto ref = refdata::cells("plots/data/sg_line.csv", ',');
  ASSERT_GT(ref.size(), 10u);
  const std::map<std::string, std::string> dist = {
      {"weibull", "weibull"}, {"lognormal", "lognormal"}, {"gaussian", "normal"},
      {"loglogistic", "llogistic"}};
  for (bool hcl : {false, true}) {
    for (const auto &[rname, mname] : dist) {
      SCOPED_TRACE(mname + (hcl ? " hcl" : ""));
      Outcome r = run("velmora data=ovarian;\n model time*event(0) = / dist=" + mname +
                  ";\n probplot" + (hcl ? " / hcl" : "") + ";\nrun;\n");
      ASSERT_EQ(r.status, 0) << r.log;
      const json *ph = r.table("Phantom");
      ASSERT_NE(ph, nullptr);
      auto rows = Outcome::rows(*ph);
      double worst = 0;
      int matched = 0;
      for (const auto &c : ref) {
        if (c[0] != rname) continue;
        const double q = refdata::number(c[1]);
        for (const auto &row : rows) {
          if (!num(row.at("PYval")) || !num(row.at("Xvalue2")) || row.at("PYval").get<double>() != q)
            continue;
          ++matched;
          worst = std::max(worst, rel(row.at("Xvalue2").get<double>(), refdata::number(c[2])));
          if (hcl) {
            worst = std::max(worst, rel(row.at("Xlower2").get<double>(), refdata::number(c[3])));
            worst = std::max(worst, rel(row.at("Xupper2").get<double>(), refdata::number(c[4])));
          } else if (num(row.at("Plower")) && num(row.at("Pupper"))) {
            worst = std::max(worst, rel(row.at("Plower").get<double>(), refdata::number(c[5])));
            worst = std::max(worst, rel(row.at("Pupper").get<double>(), refdata::number(c[6])));
          }
        }
      }
      EXPECT_GE(matched, 10);
      EXPECT_LT(worst, 1e-5) << "worst relative error " << worst;
    }
  }
}

TEST_F(SgRun, ObservationRowsCensoredValuesGraphAndSvgFile) {
  Outcome r = run("velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
              " probplot / href=500 vref=50 vref(intersect) vreflabels='half';\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const json *ph = r.table("Phantom");
  ASSERT_NE(ph, nullptr);
  EXPECT_TRUE((*ph)["graphdata"].get<bool>());
  auto rows = Outcome::rows(*ph);
  int points = 0, censored = 0;
  for (const auto &row : rows) {
    if (num(row.at("YPlot"))) {
      ++points;
      EXPECT_TRUE(num(row.at("XPlot")));
      EXPECT_FALSE(num(row.at("Censor")));
    }
    if (num(row.at("Censor"))) {
      ++censored;
      EXPECT_FALSE(num(row.at("XPlot")));
      EXPECT_FALSE(num(row.at("YPlot")));
    }
  }
  EXPECT_EQ(points, 12);    // ovarian: 12 deaths
  EXPECT_EQ(censored, 14);  // and 14 censored times

  // Reference lines: HREF 500, VREF 50 at the median's quantile log(log 2) and its crossing
  // exp(mu + sigma log log 2), then the empty row.
  const json *rl = r.table("PhantomRefLines");
  ASSERT_NE(rl, nullptr);
  auto refs = Outcome::rows(*rl);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].at("XRef").get<double>(), 500);
  EXPECT_NEAR(refs[1].at("YRef").get<double>(), std::log(std::log(2.0)), 1e-9);
  EXPECT_EQ(refs[1].at("YRefLabel").get<std::string>(), "half");
  auto ref = refdata::cells("plots/data/sg_line.csv", ',');
  double median = 0;
  for (const auto &c : ref)
    if (c[0] == "weibull" && refdata::number(c[1]) == 50) median = refdata::number(c[2]);
  EXPECT_LT(rel(refs[2].at("XRef").get<double>(), median), 1e-5);
  EXPECT_FALSE(num(refs[3].at("XRef")));

  const json *g = r.graph();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ((*g)["template"], "Stat.Velmora.Graphics.ProbabilityPlot");
  EXPECT_EQ((*g)["dynamic"]["_XType"], "log");
  EXPECT_EQ((*g)["dynamic"]["_CPlot"], 1);
  EXPECT_EQ((*g)["dynamic"]["_PlotTitle"], "Weibull Probability Plot");
  EXPECT_EQ((*g)["dynamic"]["_ConfTitle"], "95% Confidence Limits");
  EXPECT_EQ((*g)["data"].size(), 2u);
  ASSERT_TRUE((*g).contains("file"));
  std::string file = (*g)["file"];
  EXPECT_EQ(file, "out-graphs/001-ProbPlot.svg");

  // The SVG file: a marker per plotted observation, the censored marks, the reference labels.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((dir / file).c_str()));
  EXPECT_EQ(doc.select_nodes("//g[@class='markers']/use").size(), 12u);
  EXPECT_GE(doc.select_nodes("//g[@class='censored']/use").size(), 10u);
  bool half = false;
  for (auto n : doc.select_nodes("//g[@class='reflines']//text"))
    half |= std::string(n.node().child_value()) == "half";
  EXPECT_TRUE(half);
  // The report shows it inline.
  EXPECT_NE(slurp(dir / "out.html").find("<g class=\"markers\">"), std::string::npos);
}

TEST_F(SgRun, NoFitNoDataAndRefusedReferenceValues) {
  // NOFIT: no line rows and no confidence title; a VREF= percent above 100 is refused with its
  // message and the other lines stay.
  Outcome r = run("velmora data=ovarian;\n model time*event(0) = / dist=lognormal;\n"
              " probplot / nofit vref=120 30;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  auto rows = Outcome::rows(*r.table("Phantom"));
  for (const auto &row : rows) EXPECT_FALSE(num(row.at("Xvalue2")));
  EXPECT_TRUE(r.graph()->at("dynamic")["_ConfTitle"].is_null());
  auto refs = Outcome::rows(*r.table("PhantomRefLines"));
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_NEAR(refs[0].at("YRef").get<double>(), -0.524400512708041, 1e-9);  // qnorm(0.3)
  EXPECT_NE(r.log.find("VREF= value must be a percent"), std::string::npos);

  // NODATA: the fitted rows alone.
  Outcome n = run("velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
              " probplot / nodata;\nrun;\n");
  ASSERT_EQ(n.status, 0) << n.log;
  for (const auto &row : Outcome::rows(*n.table("Phantom"))) {
    EXPECT_FALSE(num(row.at("YPlot")));
    EXPECT_TRUE(num(row.at("PYval")));
  }
}

// The lifetime axis's ends: of zeros of either sign tied at the least or the greatest lifetime,
// the first in the rows' order is kept (the rows' ranges are folded piece by piece).
TEST_F(SgRun, TiedZerosAtTheLifetimeRangeKeepTheFirst) {
  struct Case {
    const char *what;
    bool greatest;           // the zeros above every other lifetime (else below)
    const char *zeros[4];
    bool negative;           // the end is -0
  } cases[] = {
      {"greatest, +0 first", true, {"0", "-0", "0", "-0"}, false},
      {"greatest, -0 first", true, {"-0", "0", "-0", "0"}, true},
      {"least, +0 first", false, {"0", "-0", "0", "-0"}, false},
      {"least, -0 first", false, {"-0", "0", "-0", "0"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string csv = "u\n";
    for (int i = 1; i <= 30; i++) csv += std::to_string((c.greatest ? -0.37 : 0.37) * i) + "\n";
    for (const char *z : c.zeros) csv += std::string(z) + "\n";
    std::ofstream(dir / "zeros.csv") << csv;
    Outcome r = run("velmora data=zeros; model u = / dist=normal; probplot; run;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const json end = r.graph()->at("dynamic")[c.greatest ? "_LifeMax" : "_LifeMin"];
    ASSERT_TRUE(num(end));
    EXPECT_EQ(end.get<double>(), 0.0);
    EXPECT_EQ(std::signbit(end.get<double>()), c.negative);
  }
}

TEST_F(SgRun, InsetVariablesFromTheInsetStatement) {
  Outcome r = run("velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
                  " probplot;\n inset nobs right confidence scale shape / header='Fit' pos=ne;\n"
                  " probplot;\n inset;\n"
                  " probplot;\n inset nobs / pos=(50, 20) data refpoint=tr noframe;\n"
                  " probplot / noinset;\n inset nobs;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<json> graphs = r.dynamics();
  ASSERT_EQ(graphs.size(), 4u);
  // Named items, a header and a named position; Weibull scale exp(intercept), shape 1/sigma.
  const json &a = graphs[0];
  EXPECT_EQ(a["_IHead"], "Fit");
  EXPECT_EQ(a["_ILabel1"], "Observations");
  EXPECT_EQ(a["_IValue1"], "26");
  EXPECT_EQ(a["_IValue2"], "14");
  EXPECT_EQ(a["_IValue3"], "95%");
  EXPECT_NEAR(std::stod(a["_IValue4"].get<std::string>()), 1225.42, 0.01);
  EXPECT_NEAR(std::stod(a["_IValue5"].get<std::string>()), 1 / 0.902478, 1e-4);
  EXPECT_EQ(a["_INrow"], 5);
  EXPECT_EQ(a["_IFrame"], 1);
  EXPECT_EQ(a["_HAlign"], "right");
  EXPECT_EQ(a["_VAlign"], "top");
  EXPECT_EQ(a["_AutoAlign"], "none");
  // No items: the default list (uncensored, right-censored, scale, shape, distribution), placed
  // automatically.
  const json &b = graphs[1];
  EXPECT_EQ(b["_INrow"], 5);
  EXPECT_EQ(b["_IValue1"], "12");
  EXPECT_EQ(b["_IValue5"], "Weibull");
  EXPECT_FALSE(b.contains("_IHead"));
  EXPECT_EQ(b["_AutoAlign"], "topleft topright bottomright bottomleft right left top bottom");
  // Coordinates: the reference point's corner at the position, in data units, no frame.
  const json &c = graphs[2];
  EXPECT_EQ(c["_HAlign"], "right");
  EXPECT_EQ(c["_VAlign"], "top");
  EXPECT_EQ(c["_IX"], 50);
  EXPECT_EQ(c["_IY"], 20);
  EXPECT_EQ(c["_IUnits"], "data");
  EXPECT_EQ(c["_IFrame"], 0);
  // NOINSET: none.
  EXPECT_FALSE(graphs[3].contains("_INrow"));
}

// Labels given in the INSET statement belong to their own items; the others keep the
// catalogue's texts.
TEST_F(SgRun, InsetLabelsOfTheStatementGoWithTheirItems) {
  Outcome r = run("velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
                  " probplot;\n inset nobs='N' right confidence='Level' dist / pos=ne;\n"
                  " probplot;\n inset nobs right='Censored (right)';\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<json> graphs = r.dynamics();
  ASSERT_EQ(graphs.size(), 2u);
  const json &a = graphs[0];
  EXPECT_EQ(a["_INrow"], 4);
  EXPECT_EQ(a["_ILabel1"], "N");
  EXPECT_EQ(a["_IValue1"], "26");
  EXPECT_EQ(a["_ILabel2"], "Right Censored");
  EXPECT_EQ(a["_ILabel3"], "Level");
  EXPECT_EQ(a["_IValue3"], "95%");
  EXPECT_EQ(a["_IValue4"], "Weibull");
  const json &b = graphs[1];
  EXPECT_EQ(b["_INrow"], 2);
  EXPECT_EQ(b["_ILabel1"], "Observations");
  EXPECT_EQ(b["_ILabel2"], "Censored (right)");
  EXPECT_EQ(b["_IValue2"], "14");
}

// PROBIT events/trials: the predicted-probability and linear-predictor curves with their limits
// against glm's fit with the observed information (tools/reference/plots_sg_probit_reference.R),
// one point per dose group, the graphs' templates and ranges.
TEST_F(SgRun, ProbitCurvesAgreeWithGlm) {
  auto ref = refdata::cells("plots/data/sg_probit.csv", ',');
  ASSERT_GT(ref.size(), 200u);
  for (const char *dist : {"normal", "logistic"}) {
    SCOPED_TRACE(dist);
    Outcome r = run(std::string("probit data=doses plots=(predpplot lpredplot);\n model r/n = dose / d=") +
                    dist + ";\n predpplot;\n lpredplot;\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<const json *> phantoms, graphs;
    for (const auto &j : r.items) {
      if (j.value("item", "") == "table" && j.value("name", "") == "Phantom") phantoms.push_back(&j);
      if (j.value("item", "") == "graph") graphs.push_back(&j);
    }
    ASSERT_EQ(phantoms.size(), 2u);
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_EQ((*graphs[0])["template"], "Stat.Probit.Graphics.PredPPlot");
    EXPECT_EQ((*graphs[1])["template"], "Stat.Probit.Graphics.LPredPlot");
    EXPECT_EQ((*graphs[0])["dynamic"]["_VMin"], 0);
    EXPECT_EQ((*graphs[0])["dynamic"]["_VMax"], 1);
    EXPECT_EQ((*graphs[0])["dynamic"]["_XLabel"], "dose");
    for (int kind = 0; kind < 2; ++kind) {
      auto rows = Outcome::rows(*phantoms[kind]);
      int points = 0, curve = 0;
      double worst = 0;
      for (const auto &row : rows) {
        if (num(row.at("YPlot"))) ++points;
        if (!num(row.at("Xvalue2"))) continue;
        ++curve;
        const double x = row.at("Xvalue2").get<double>();
        for (const auto &c : ref) {
          if (c[0] != dist || std::fabs(refdata::number(c[1]) - x) > 1e-9) continue;
          const double eta = refdata::number(c[2]), s = refdata::number(c[3]);
          const double want[3] = {kind == 0 ? refdata::number(c[4]) : eta,
                                  kind == 0 ? refdata::number(c[5]) : eta - 1.959963984540054 * s,
                                  kind == 0 ? refdata::number(c[6]) : eta + 1.959963984540054 * s};
          const char *col[3] = {"Yvalue2", "Ylower2", "Yupper2"};
          for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::fabs(row.at(col[k]).get<double>() - want[k]) /
                                        std::fmax(std::fabs(want[k]), kind == 0 ? 1e-3 : 1.0));
        }
      }
      EXPECT_EQ(curve, 101);
      // 60 dose groups; on the linear-predictor plot the groups with all or none responding
      // have no point.
      if (kind == 0) {
        EXPECT_EQ(points, 60);
      } else
        EXPECT_LT(points, 60);
      EXPECT_LT(worst, 1e-5) << "worst relative error " << worst << " (plot " << kind << ")";
    }
  }
}

// PROBIT reference lines: an HREF= dose and its crossing with the probability curve, a VREF=
// probability and the dose where the curve reaches it, against glm; the natural-rate line of a
// fixed rate C=.
TEST_F(SgRun, ProbitReferenceLinesCrossTheCurve) {
  auto ref = refdata::cells("plots/data/sg_probit_cross.csv", ',');
  ASSERT_EQ(ref.size(), 3u);
  for (size_t k = 1; k < ref.size(); ++k) {
    const std::string dist = ref[k][0];
    SCOPED_TRACE(dist);
    Outcome r = run("probit data=doses plots=predpplot;\n model r/n = dose / d=" + dist +
                    ";\n predpplot / href=2 href(intersect) vref=0.5 vref(intersect) "
                    "vreflabels='half';\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const json *rl = r.table("PhantomRefLines");
    ASSERT_NE(rl, nullptr);
    auto rows = Outcome::rows(*rl);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].at("XRef").get<double>(), 2);
    EXPECT_LT(rel(rows[1].at("YRef").get<double>(), refdata::number(ref[k][2])), 1e-6);
    EXPECT_EQ(rows[2].at("YRefLabel"), "half");
    EXPECT_LT(rel(rows[3].at("XRef").get<double>(), refdata::number(ref[k][1])), 1e-6);
    char label[16];
    std::snprintf(label, sizeof label, "%.2f", refdata::number(ref[k][1]));
    EXPECT_EQ(rows[3].at("XRefLabel"), label);  // format code 2
    EXPECT_FALSE(num(rows[4].at("XRef")));
    EXPECT_FALSE(num(rows[4].at("YRef")));
  }
  // A fixed natural rate: its line ends the object, with its text.
  Outcome c = run("probit data=doses plots=predpplot c=0.05;\n model r/n = dose;\n predpplot;\nrun;\n");
  ASSERT_EQ(c.status, 0) << c.log;
  ASSERT_NE(c.table("PhantomRefLines"), nullptr);
  auto rows = Outcome::rows(*c.table("PhantomRefLines"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().at("YRef").get<double>(), 0.05);
  EXPECT_EQ(rows.back().at("YRefLabel"), "Fixed natural response rate 0.05");
}

// The inverse-predicted plot: the dose at p with its fiducial limits against Fieller's limits
// from glm's fit with the observed information; the probability across, 0 to 1.
TEST_F(SgRun, InversePredictedDosesAndFiducialLimitsAgreeWithFieller) {
  auto ref = refdata::cells("plots/data/sg_probit_fiducial.csv", ',');
  ASSERT_EQ(ref.size(), 7u);
  for (const char *dist : {"normal", "logistic"}) {
    SCOPED_TRACE(dist);
    Outcome r = run(std::string("probit data=doses plots=ippplot;\n model r/n = dose / d=") + dist +
                    ";\n ippplot;\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    auto rows = Outcome::rows(*r.table("Phantom"));
    int curve = 0, matched = 0;
    double worst = 0;
    for (const auto &row : rows) {
      if (num(row.at("YPlot"))) {
        EXPECT_GE(row.at("XPlot").get<double>(), 0);  // a proportion across
        EXPECT_LE(row.at("XPlot").get<double>(), 1);
      }
      if (!num(row.at("Xvalue2"))) continue;
      ++curve;
      for (const auto &c : ref) {
        if (c[0] != dist || std::fabs(refdata::number(c[1]) - row.at("Xvalue2").get<double>()) > 1e-12)
          continue;
        ++matched;
        const char *col[3] = {"Yvalue2", "Ylower2", "Yupper2"};
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::fabs(row.at(col[k]).get<double>() - refdata::number(c[2 + k])) /
                                      std::fmax(std::fabs(refdata::number(c[2 + k])), 1.0));
      }
    }
    EXPECT_EQ(curve, 99);
    EXPECT_EQ(matched, 3);
    EXPECT_LT(worst, 1e-5) << "worst relative error " << worst;
    const json &g = (*r.graph())["dynamic"];
    EXPECT_EQ(g["_LifeMin"], 0);
    EXPECT_EQ(g["_LifeMax"], 1);
    EXPECT_EQ(g["_ConfTitle"], "95% Fiducial Limits");
    EXPECT_EQ(g["_YLabel"], "dose");
  }
}

// HOFFSET= and VOFFSET= reach a PROBIT graph as "_XOffset" and "_YOffset" ("%g"), "Auto" without them.
TEST_F(SgRun, ProbitOffsetsFromTheStatement) {
  Outcome r =
      run("probit data=doses plots=(predpplot lpredplot ippplot);\n model r/n = dose;\n"
          " predpplot / hoffset=5 voffset=8.5;\n lpredplot;\n ippplot / hoffset=0;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<json> g = r.dynamics();
  struct Case {
    const char *x, *y;
  } cases[] = {{"5", "8.5"}, {"Auto", "Auto"}, {"0", "Auto"}};
  ASSERT_EQ(g.size(), 3u);
  for (size_t k = 0; k < 3; k++) {
    EXPECT_EQ(g[k]["_XOffset"], cases[k].x) << k;
    EXPECT_EQ(g[k]["_YOffset"], cases[k].y) << k;
  }
}

TEST_F(SgRun, ProbitInsetItemsAndDefaultList) {
  Outcome r = run("probit data=doses plots=(predpplot ippplot) c=0.05;\n model r/n = dose;\n"
                  " predpplot;\n inset;\n"
                  " ippplot;\n inset ntrials nevents maxcount minratio / pos=sw;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<json> g = r.dynamics();
  ASSERT_EQ(g.size(), 2u);
  // Default: observations, trials, events, the distribution and the fixed rate.
  EXPECT_EQ(g[0]["_INrow"], 5);
  EXPECT_EQ(g[0]["_IValue1"], "60");
  EXPECT_EQ(g[0]["_IValue2"], "950");
  EXPECT_EQ(g[0]["_IValue3"], "447");
  EXPECT_EQ(g[0]["_IValue4"], "Normal");
  EXPECT_EQ(g[0]["_ILabel5"], "Fixed Natural Rate");
  EXPECT_EQ(g[0]["_IValue5"], "0.05");
  // The minimum ratio keeps its decimals (1/24).
  EXPECT_EQ(g[1]["_IValue3"], "24");
  EXPECT_NEAR(std::stod(g[1]["_IValue4"].get<std::string>()), 1.0 / 24, 1e-6);
  EXPECT_EQ(g[1]["_HAlign"], "left");
  EXPECT_EQ(g[1]["_VAlign"], "bottom");
}

}  // namespace

// Ordinal PROBIT response (y: 1 < 2 < 3): the curves of the selected levels against MASS::polr
// (tools/reference/plots_sg_ordinal_reference.R) at every curve point, the observation rows of
// PREDPPLOT with their levels, the level columns, the crossings per level, and the messages.
TEST_F(SgRun, OrdinalCurvesAgreeWithPolr) {
  std::map<std::string, double> ref;
  for (const auto &c : refdata::cells("plots/data/sg_ordinal.csv", ','))
    if (c.size() == 2 && c[0] != "name") ref[c[0]] = refdata::number(c[1]);
  ASSERT_EQ(ref.size(), 9u);
  const double b0 = ref["b0"], b1 = ref["b1"], th = ref["theta0"];
  auto Phi = [](double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); };
  const double z = 1.959963984540054;
  Outcome r = run("probit data=severity plots=(predpplot(level=('1' '2' '3')) "
                  "cdfplot(level=('3' '1' '2')) lpredplot(level=('1' '2' '3')));\n model y = dose;\n"
                  " predpplot / href=2 href(intersect);\n inset nobs='N' ntrials='T' nresplev;\n"
                  " cdfplot / href=3 href(intersect) vref=0.5 vref(intersect);\n"
                  " lpredplot / vref=0 vref(intersect);\n"
                  " predpplot / vref=0.5 vref(intersect) href=1;\n"
                  "run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<const json *> ph, refl;
  for (const auto &j : r.items) {
    if (j.value("item", "") != "table") continue;
    if (j.value("name", "") == "Phantom") ph.push_back(&j);
    if (j.value("name", "") == "PhantomRefLines") refl.push_back(&j);
  }
  ASSERT_EQ(ph.size(), 4u);
  std::vector<json> g = r.dynamics();
  ASSERT_EQ(g.size(), 4u);
  auto level = [](const std::string &s) { return s.empty() ? 0 : s.back() - '0'; };
  auto trim = [](std::string s) { while (!s.empty() && s.back() == ' ') s.pop_back(); return s; };
  double worst = 0;
  // PREDPPLOT: observation rows at the fitted probability of their level, three curves.
  int obsrows = 0, curverows[4] = {0, 0, 0, 0};
  for (const auto &row : Outcome::rows(*ph[0])) {
    const double x = num(row.at("XPlot")) ? row.at("XPlot").get<double>() : row.at("Xvalue2").get<double>();
    const double e = b0 + b1 * x;
    const double pr[4] = {0, Phi(e), Phi(e + th) - Phi(e), 1 - Phi(e + th)};
    if (num(row.at("YPlot"))) {
      const int j = row.at("Index").get<int>();
      ASSERT_TRUE(j >= 1 && j <= 3);
      EXPECT_EQ(trim(row.at("GroupObs").get<std::string>()), "Level " + std::to_string(j));
      worst = std::fmax(worst, rel(row.at("YPlot").get<double>(), pr[j]));
      obsrows++;
    } else {
      const int j = level(trim(row.at("Group").get<std::string>()));
      ASSERT_TRUE(j >= 1 && j <= 3);
      curverows[j]++;
      worst = std::fmax(worst, rel(row.at("Yvalue2").get<double>(), pr[j]));
      EXPECT_FALSE(num(row.at("Ylower2")));   // no limits beyond two levels
    }
  }
  EXPECT_EQ(obsrows, 80);
  EXPECT_EQ(curverows[1], 101);
  EXPECT_EQ(curverows[3], 101);
  EXPECT_EQ(g[0]["_NLev"], 3);
  EXPECT_TRUE(g[0]["_ConfTitle"].is_null());
  // The inset: the statement's labels; the trial item is refused together with its label.
  EXPECT_EQ(g[0]["_ILabel1"], "N");
  EXPECT_EQ(g[0]["_IValue1"], "80");
  EXPECT_EQ(g[0]["_ILabel2"], "Response Levels");
  EXPECT_EQ(g[0]["_INrow"], 2);
  // CDFPLOT: levels in the list's order, cumulative probabilities with limits by the delta
  // method on b0 + b1 x + theta; the last level flat at 1.
  const double V00 = ref["V00"], V01 = ref["V01"], V02 = ref["V02"], V11 = ref["V11"], V12 = ref["V12"],
               V22 = ref["V22"];
  std::vector<int> order;
  for (const auto &row : Outcome::rows(*ph[1])) {
    const int j = level(trim(row.at("Group").get<std::string>()));
    if (order.empty() || order.back() != j) order.push_back(j);
    const double x = row.at("Xvalue2").get<double>();
    if (j == 3) {
      EXPECT_EQ(row.at("Yvalue2").get<double>(), 1.0);
      continue;
    }
    const double t = j == 2 ? 1.0 : 0.0;
    const double e = b0 + b1 * x + t * th;
    const double var = V00 + x * x * V11 + t * V22 + 2 * x * V01 + 2 * t * V02 + 2 * t * x * V12;
    worst = std::fmax(worst, rel(row.at("Yvalue2").get<double>(), Phi(e)));
    worst = std::fmax(worst, rel(row.at("Ylower2").get<double>(), Phi(e - z * std::sqrt(var))));
    worst = std::fmax(worst, rel(row.at("Yupper2").get<double>(), Phi(e + z * std::sqrt(var))));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(g[1]["_YLabel"], "Cumulative Probability");
  // LPREDPLOT: the last level has no line (the first L - 1 levels only).
  std::vector<int> lp;
  for (const auto &row : Outcome::rows(*ph[2])) {
    const int j = level(trim(row.at("Group").get<std::string>()));
    if (lp.empty() || lp.back() != j) lp.push_back(j);
    const double x = row.at("Xvalue2").get<double>();
    worst = std::fmax(worst, rel(row.at("Yvalue2").get<double>(), b0 + b1 * x + (j == 2 ? th : 0)));
  }
  EXPECT_EQ(lp, (std::vector<int>{1, 2}));
  EXPECT_LT(worst, 1e-6) << "worst relative error against polr " << worst;
  // Crossings: HREF=3 on the CDF gives a line row, then one row per level (1 for the last);
  // VREF=0.5 the doses where the first two cumulative curves reach one half.
  ASSERT_GE(refl.size(), 3u);
  std::vector<double> ys, xs;
  for (const auto &row : Outcome::rows(*refl[1])) {
    if (!num(row.at("XRef")) || !num(row.at("YRef"))) continue;
    if (row.at("XRef").get<double>() == 3.0) ys.push_back(row.at("YRef").get<double>());
    else if (row.at("YRef").get<double>() == 0.5) xs.push_back(row.at("XRef").get<double>());
  }
  ASSERT_EQ(ys.size(), 3u);
  EXPECT_NEAR(ys[0], 1.0, 1e-12);
  EXPECT_NEAR(ys[1], Phi(b0 + 3 * b1), 1e-6);
  EXPECT_NEAR(ys[2], Phi(b0 + 3 * b1 + th), 1e-6);
  // The VREF crossings of levels 1 and 2 (the last level has none).
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_NEAR(xs[0], -b0 / b1, 1e-6);
  EXPECT_NEAR(xs[1], -(b0 + th) / b1, 1e-6);
  // VREF(INTERSECT) on the predicted probabilities: 325/240, the lines end.
  EXPECT_NE(r.log.find("INTERSECT on the vertical reference lines"), std::string::npos) << r.log;
}

// Without a LEVEL= list in PLOTS= an ordinal plot of more than two levels is not drawn (325/557);
// a two-level response draws PREDPPLOT (observed levels as 1 and 0 with the fitted probability
// of each observation's level, the first level's curve with limits) and the inverse-predicted
// plot.
TEST_F(SgRun, OrdinalLevelSelectionAndTwoLevels) {
  Outcome r = run("probit data=severity plots=(predpplot);\n model y = dose;\n predpplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_TRUE(r.dynamics().empty());
  EXPECT_NE(r.log.find("needs the levels to show"), std::string::npos) << r.log;

  fs::copy_file(fs::path(VELMORA_SOURCE_DIR "/tests/plots/data/binary.csv"), dir / "binary.csv");
  std::map<std::string, double> ref;
  for (const auto &c : refdata::cells("plots/data/sg_ordinal2.csv", ','))
    if (c.size() == 2 && c[0] != "name") ref[c[0]] = refdata::number(c[1]);
  ASSERT_EQ(ref.size(), 5u);
  auto Phi = [](double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); };
  const double z = 1.959963984540054;
  double worst = 0;
  Outcome b = run("probit data=binary plots=(predpplot ippplot);\n model y = dose;\n"
                  " predpplot;\n ippplot;\nrun;\n");
  ASSERT_EQ(b.status, 0) << b.log;
  std::vector<json> g = b.dynamics();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["_NLev"], 1);
  EXPECT_FALSE(g[0]["_ConfTitle"].is_null());
  int zeroone = 0, fitted = 0, curve = 0;
  for (const auto &j : b.items) {
    if (j.value("item", "") != "table" || j.value("name", "") != "Phantom") continue;
    for (const auto &row : Outcome::rows(j)) {
      if (num(row.at("YPlot")) && row.count("GroupObs") &&
          row.at("GroupObs").get<std::string>().find_first_not_of(' ') == std::string::npos) {
        const double y = row.at("YPlot").get<double>();
        EXPECT_TRUE(y == 0 || y == 1);
        zeroone++;
      } else if (num(row.at("YPlot")) && row.count("GroupObs")) {
        // The fitted probability of the observation's level: F(eta), or 1 - F(eta) for the
        // second level.
        const double e = ref["b0"] + ref["b1"] * row.at("XPlot").get<double>();
        const double want = row.at("Index").get<int>() == 1 ? Phi(e) : 1 - Phi(e);
        worst = std::fmax(worst, rel(row.at("YPlot").get<double>(), want));
        fitted++;
      } else if (row.count("GroupObs") && num(row.at("Yvalue2"))) {
        const double x = row.at("Xvalue2").get<double>(), e = ref["b0"] + ref["b1"] * x;
        const double sd = std::sqrt(ref["V00"] + 2 * x * ref["V01"] + x * x * ref["V11"]);
        worst = std::fmax(worst, rel(row.at("Yvalue2").get<double>(), Phi(e)));
        worst = std::fmax(worst, rel(row.at("Ylower2").get<double>(), Phi(e - z * sd)));
        worst = std::fmax(worst, rel(row.at("Yupper2").get<double>(), Phi(e + z * sd)));
        curve++;
        EXPECT_LE(row.at("Ylower2").get<double>(), row.at("Yvalue2").get<double>());
        EXPECT_GE(row.at("Yupper2").get<double>(), row.at("Yvalue2").get<double>());
      }
    }
    break;
  }
  EXPECT_EQ(zeroone, 80);
  EXPECT_EQ(fitted, 80);
  EXPECT_EQ(curve, 101);
  EXPECT_LT(worst, 1e-6) << "worst relative error against glm " << worst;
  EXPECT_EQ(g[1]["_XLabel"], "Probability");
}

// Positions at the probability thresholds, percent bounds outside (0, 100) and the censored
// bins: a KM position of exactly 1 keeps its percent label but has no point; VAXIS= 0 to 100
// gives 325/810 twice and the data bounds; CENBIN and CCENBIN plot no censored values, so the
// lifetime range ends at the last failure while the censored rows keep their values.
TEST_F(SgRun, ThresholdsPercentBoundsAndCensoredBins) {
  Outcome r = run("velmora data=ovarian;\n model time = / dist=weibull;\n probplot / ppos=km nofit;\nrun;\n"
                  "velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
                  " probplot;\n probplot / vaxis=0 to 100 by 50;\n probplot / cenbin;\n probplot / ccenbin;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  std::vector<const json *> ph;
  for (const auto &j : r.items)
    if (j.value("item", "") == "table" && j.value("name", "") == "Phantom") ph.push_back(&j);
  ASSERT_EQ(ph.size(), 5u);
  auto rows = Outcome::rows(*ph[0]);
  ASSERT_EQ(rows.size(), 26u);
  int atone = 0;
  for (const auto &row : rows) {
    ASSERT_TRUE(num(row.at("Plabel")));
    const double p = row.at("Plabel").get<double>() / 100;
    EXPECT_EQ(num(row.at("YPlot")), p < 0.9999999999988898) << p;
    atone += p == 1.0;
  }
  EXPECT_EQ(atone, 1);
  std::vector<json> g = r.dynamics();
  ASSERT_EQ(g.size(), 5u);
  size_t n810 = 0;
  for (size_t at = r.log.find("strictly between 0 and 100"); at != std::string::npos;
       at = r.log.find("strictly between 0 and 100", at + 1))
    n810++;
  EXPECT_EQ(n810, 2u);
  EXPECT_EQ(g[2]["_VMin"], g[1]["_VMin"]);
  EXPECT_EQ(g[2]["_VMax"], g[1]["_VMax"]);
  EXPECT_EQ(g[1]["_CPlot"], 1);
  EXPECT_NEAR(g[1]["_LifeMax"].get<double>(), 1227, 1e-9);
  for (int k : {3, 4}) {
    EXPECT_EQ(g[k]["_CPlot"], 0);
    EXPECT_NEAR(g[k]["_LifeMax"].get<double>(), 638, 1e-9);
    int censored = 0;
    for (const auto &row : Outcome::rows(*ph[k])) censored += num(row.at("Censor"));
    EXPECT_EQ(censored, 14);
  }
}

// PROBIT keeps statistical graphics on only when PLOTS= is given without NONE: a plot statement
// alone goes to device graphics (none here), and so does one under PLOTS=NONE.
TEST_F(SgRun, ProbitPlotStatementsUseStatisticalGraphicsOnlyWithPlots) {
  for (const char *plots : {"", " plots=none", " plots=(lpredplot)"}) {
    SCOPED_TRACE(plots);
    Outcome r = run(std::string("probit data=doses") + plots + ";\n model r/n = dose;\n predpplot;\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const size_t want = std::string(plots).find("lpred") != std::string::npos ? 1 : 0;
    // Without statistical graphics the statement is drawn as device graphics instead.
    size_t sg = 0, device = 0;
    for (const auto &j : r.items)
      if (j.value("item", "") == "graph") ++(j.value("template", "") == "device" ? device : sg);
    EXPECT_EQ(sg, want);
    EXPECT_EQ(device, 1 - want);
  }
}
