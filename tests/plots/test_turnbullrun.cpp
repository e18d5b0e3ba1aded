// Whole runs of the Turnbull estimate, the module inside the test on the real host: bounds at 1
// (0 on the log scale of WEIBULL and LOGNORMAL) and at 0 (under NORMAL and LOGISTIC) against
// npsurv's NPMLE (tools/reference/plots_turnbull_reference.R), the same intervals and
// probabilities under every distribution; data recorded at visit times against survfit's
// estimate (tools/reference/plots_turnbull_survfit.R), with the exact lifetimes written as the
// README says; and an estimate whose standard errors would take more than the work they are
// allowed (lowered here), or whose information matrix cannot be had, given without them and
// with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "plots/zplot.h"
#include "stathost/output/area.h"
#include "stathost/output/render.h"
#include "tests/support/hostrun.h"
#include "tests/support/inprocrun.h"
#include "tests/support/refdata.h"

namespace {

using Row = std::map<std::string, nlohmann::json>;

struct TurnbullWholeRun : hosttest::InProcessRun {
  void SetUp() override {
    startrun("turnbull_run", [this] {
      for (const char *f :
           {"turnbull_touch.csv", "turnbull_ap.csv", "cosmesis.csv", "turnbull_visits.csv"})
        std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR "/tests/plots/data/") + f,
                                   dir / f);
      // The small sample with a lower bound of 0 in place of the missing one (under NORMAL),
      // and moved down by 1 so that its bounds are at 0, 1 and 2.
      std::ofstream(dir / "touch0.csv") << "lower,upper\n0,1\n1,2\n2,3\n2,3\n";
      std::ofstream(dir / "touchm1.csv") << "lower,upper\n,0\n0,1\n1,2\n1,2\n";
      // 8,000 intervals between two of 4,001 whole-number times: over 2,000 innermost
      // intervals, each observation spanning many of them.
      std::ofstream wide(dir / "wide.csv");
      wide << "lower,upper\n";
      uint64_t x = 20261217;
      auto next = [&x] {
        return int((x = x * 6364136223846793005u + 1442695040888963407u) >> 33) % 4001;
      };
      for (int i = 0; i < 8000; i++) {
        const int a = next(), b = next();
        if (a != b) wide << 1 + std::min(a, b) << "," << 1 + std::max(a, b) << "\n";
      }
    });
  }
  // The document's items as JSON lines.
  std::vector<nlohmann::json> items() {
    std::vector<nlohmann::json> v;
    std::istringstream in(
        stathost::output::render_json(stathost::output::output_system(*host).document()));
    for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
    return v;
  }
  // The rows of the last table named NAME, each a map from column name to cell.
  std::vector<Row> last(const std::string &name) {
    std::vector<Row> rows;
    for (const auto &j : items()) {
      if (j.value("item", "") != "table" || j.value("name", "") != name) continue;
      rows.clear();
      for (const auto &r : j["rows"]) {
        Row row;
        for (size_t c = 0; c < r.size(); c++) row[j["columns"][c]["name"]] = r[c];
        rows.push_back(row);
      }
    }
    return rows;
  }
  // The footnote of the last table named NAME ("" without one).
  std::string footnote(const std::string &name) {
    std::string text;
    for (const auto &j : items())
      if (j.value("item", "") == "table" && j.value("name", "") == name)
        text = j.value("footnote", "");
    return text;
  }
  static double num(const nlohmann::json &c) { return c.is_number() ? c.get<double>() : NAN; }
  // The log's lines on the standard errors' path (MODEL ... / DEBUG), each up to its work.
  std::vector<std::string> sepaths() const {
    std::vector<std::string> v;
    for (const auto &e : log.entries())
      if (e.text.rfind("Turnbull standard errors: ", 0) == 0) v.push_back(e.text);
    return v;
  }
  // The Turnbull table of a run of DATA under DIST (WEIGHT: the weight variable, or none).
  std::vector<Row> turnbull(const std::string &data, const std::string &dist,
                            const std::string &weight = "") {
    const std::string prog = "velmora data=" + data + ";\n model (lower, upper) = / dist=" + dist +
                             ";\n" + (weight.empty() ? "" : " weight " + weight + ";\n") +
                             " probplot / itprintem ppout;\nrun;\n";
    EXPECT_EQ(run(prog), 0) << data << " " << dist;
    return last("Turnbull");
  }
};

TEST_F(TurnbullWholeRun, BoundsAtZeroOnTheAnalysisScaleAgainstTheNpmle) {
  // Per run: the data, its distributions, and the NPMLE on the data's support (left, right, p).
  struct Case {
    const char *data, *weight, *ref;
    std::vector<std::string> dists;
    double shift;  // the data's bounds less the reference's
  } cases[] = {
      {"turnbull_touch",
       "",
       "turnbull_touch_npmle.csv",
       {"weibull", "lognormal", "normal", "logistic"},
       0},
      {"touch0", "", "turnbull_touch_npmle.csv", {"normal", "logistic"}, 0},
      {"touchm1", "", "turnbull_touch_npmle.csv", {"normal", "logistic"}, -1},
      {"turnbull_ap", "count", "turnbull_ap_npmle.csv", {"weibull", "lognormal", "normal"}, 0},
  };
  for (const auto &c : cases) {
    const auto ref = refdata::numbers(refdata::cells(std::string("plots/data/") + c.ref, ','));
    std::vector<Row> first;
    for (const auto &dist : c.dists) {
      const std::string what = std::string(c.data) + " " + dist;
      const auto rows = turnbull(c.data, dist, c.weight);
      // One row per interval of the reference's support: its right end and probability (the
      // left end of the first is missing, or 0 with a lower bound of 0 given).
      ASSERT_EQ(rows.size(), ref.size() - 1) << what;
      double worst = 0;
      for (size_t j = 0; j < rows.size(); j++) {
        const double right = num(rows[j].at("Right")), p = num(rows[j].at("Prob"));
        if (std::isfinite(ref[j + 1][1])) {
          EXPECT_EQ(right, ref[j + 1][1] + c.shift) << what << " " << j;
        }
        if (j > 0) {
          EXPECT_EQ(num(rows[j].at("Left")), ref[j + 1][0] + c.shift) << what << " " << j;
        }
        worst = std::max(worst, std::fabs(p - ref[j + 1][2]));
      }
      EXPECT_LT(worst, 1e-6) << what << ": worst difference of a probability from the NPMLE's";
      if (first.empty()) {
        first = rows;
        continue;
      }
      for (size_t j = 0; j < rows.size(); j++) {
        EXPECT_EQ(rows[j].at("Left"), first[j].at("Left")) << what << " " << j;
        EXPECT_EQ(rows[j].at("Right"), first[j].at("Right")) << what << " " << j;
        EXPECT_NEAR(num(rows[j].at("Prob")), num(first[j].at("Prob")), 1e-9) << what << " " << j;
      }
    }
  }
}

// F of the ProbabilityEstimates rows at T: the Prob of the last row whose lifetimes hold T (a
// missing Lifelower below all, a missing Lifeupper above all); NaN when T lies inside an
// interval, where the estimate does not say.
double festimate(const std::vector<Row> &rows, double t) {
  double F = NAN;
  for (const auto &r : rows) {
    const double a = TurnbullWholeRun::num(r.at("Lifelower")),
                 b = TurnbullWholeRun::num(r.at("Lifeupper"));
    if ((std::isnan(a) || a <= t) && (std::isnan(b) || t <= b))
      F = TurnbullWholeRun::num(r.at("Prob"));
  }
  return F;
}

TEST_F(TurnbullWholeRun, VisitDataWrittenAsTheReadmeSaysGiveSurvfitsEstimate) {
  // Lifetimes seen at visits, an event between two visits an interval and one seen on a visit
  // day an exact lifetime. Without exact lifetimes the data are written as they are; an exact
  // lifetime t is written a little below its visit (t - 1e-6), so that it lies inside an
  // interval ending at t and a left-censored t, as survfit reads those. Then F at every visit,
  // and F just below each exact lifetime, are survfit's and those of the maximum likelihood on
  // survfit's reading.
  struct Case {
    const char *data, *ref;
  } cases[] = {{"turnbull_touch", "turnbull_touch_survfit.csv"},
               {"turnbull_visits", "turnbull_visits_survfit.csv"}};
  for (const auto &c : cases) {
    std::ifstream in(dir / (std::string(c.data) + ".csv"));
    std::ofstream out(dir / "asreadme.csv");
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    while (std::getline(in, line)) {
      const auto comma = line.find(',');
      const std::string lower = line.substr(0, comma),
                        upper = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
      if (!lower.empty() && lower == upper) {
        const std::string t = std::to_string(std::stod(lower) - 1e-6);
        line = t + "," + t + line.substr(comma + 1 + upper.size());
      }
      out << line << "\n";
    }
    out.close();
    turnbull("asreadme", "weibull");
    const auto rows = last("ProbabilityEstimates");
    const auto ref = refdata::numbers(refdata::cells(std::string("plots/data/") + c.ref, ','));
    double worstml = 0, worstsf = 0;
    for (size_t k = 1; k < ref.size(); k++) {
      const double t = ref[k][0];
      const double F = festimate(rows, t), Fb = festimate(rows, t - 1e-3);
      ASSERT_FALSE(std::isnan(F)) << c.data << ": F at the visit " << t << " is not determined";
      worstml = std::max(worstml, std::fabs(F - ref[k][1]));
      worstsf = std::max(worstsf, std::fabs(F - ref[k][3]));
      if (std::isnan(ref[k][2])) continue;
      ASSERT_FALSE(std::isnan(Fb)) << c.data << ": F below the exact " << t << " is not determined";
      worstml = std::max(worstml, std::fabs(Fb - ref[k][2]));
      worstsf = std::max(worstsf, std::fabs(Fb - ref[k][4]));
    }
    EXPECT_LT(worstml, 1e-5)
        << c.data << ": worst difference from the maximum likelihood on survfit's reading";
    // survfit's iteration stops at a change of 5e-5.
    EXPECT_LT(worstsf, 1e-4) << c.data << ": worst difference from survfit";
  }
}

TEST_F(TurnbullWholeRun, AtAnExactLifetimeTheFirstOfTwoRowsIsFJustBelowIt) {
  // The visit data as recorded: an exact lifetime t has an interval [t, t] of its own, and the
  // rows before and after it both show t. The footnote says which is which; the second exceeds
  // the first by the probability of [t, t]. Without exact lifetimes there is no footnote.
  struct Case {
    const char *data;
    bool exact;
  } cases[] = {{"turnbull_visits", true}, {"turnbull_touch", false}};
  for (const auto &c : cases) {
    const auto intervals = turnbull(c.data, "weibull");
    const auto rows = last("ProbabilityEstimates");
    const std::string note = footnote("ProbabilityEstimates");
    EXPECT_EQ(note.find("the first gives the distribution function just below t") !=
                  std::string::npos,
              c.exact)
        << c.data << ": " << note;
    int points = 0;
    double worst = 0;
    for (const auto &iv : intervals) {
      const double t = num(iv.at("Left"));
      if (!(t == num(iv.at("Right")))) continue;
      points++;
      std::vector<double> at;
      for (const auto &r : rows)
        if (num(r.at("Lifelower")) == t || num(r.at("Lifeupper")) == t)
          at.push_back(num(r.at("Prob")));
      ASSERT_EQ(at.size(), 2u) << c.data << ": rows showing " << t;
      worst = std::max(worst, std::fabs(at[1] - at[0] - num(iv.at("Prob"))));
    }
    EXPECT_EQ(points > 0, c.exact) << c.data;
    EXPECT_LT(worst, 1e-12) << c.data
                            << ": worst F at t less F below t, less the probability of [t, t]";
  }
}

TEST_F(TurnbullWholeRun, BeyondTheWorkOfTheStandardErrorsTheEstimateComesWithoutThem) {
  // The cosmesis data's 18 intervals: their standard errors take a few thousand steps, here more
  // than allowed. The estimate is the same; its standard errors and limits are missing, with
  // the note of 325/9021 (and no band).
  const std::string prog = "velmora data=cosmesis;\n model (lower, upper) = / dist=weibull;\n"
                           " probplot / ppout npintervals=simul;\nrun;\n";
  ASSERT_EQ(run(prog), 0);
  const auto full = last("ProbabilityEstimates");
  const double saved = zturnbullsework;
  zturnbullsework = 100;
  const int rc = run(prog);
  zturnbullsework = saved;
  ASSERT_EQ(rc, 0);
  const auto bare = last("ProbabilityEstimates");
  ASSERT_EQ(bare.size(), full.size());
  ASSERT_GT(full.size(), 10u);
  int missing = 0, inside = 0;
  for (size_t k = 0; k < full.size(); k++) {
    EXPECT_EQ(bare[k].at("Prob"), full[k].at("Prob")) << k;
    const double F = num(full[k].at("Prob"));
    if (F <= 0 || F >= 1) continue;  // the rows before the first interval and after the last
    EXPECT_GT(num(full[k].at("Stderr")), 0) << k;
    inside++;
    missing += std::isnan(num(bare[k].at("Stderr"))) && std::isnan(num(bare[k].at("Lower"))) &&
               std::isnan(num(bare[k].at("Upper")));
  }
  EXPECT_GT(inside, 10);
  EXPECT_EQ(missing, inside);
  int notes = 0;
  for (const auto &j : items())
    notes += j.value("item", "") == "note" &&
             j.value("text", "").find("too many for the standard errors") != std::string::npos;
  EXPECT_EQ(notes, 1);
}

TEST_F(TurnbullWholeRun, WithoutRoomForTheInformationTheEstimateComesWithoutStandardErrors) {
  // Over 2,000 intervals whose observations span long runs: the information in F and the
  // dense information in p each take over 10 MB, more than the pools may hold beyond what the
  // step holds anyway (the limit). The estimate is that of a run whose standard errors are not
  // even tried (the work they may take lowered); its standard errors and limits are missing,
  // with the note and the warning of 325/511; the log has no error and the step ends with
  // return code 0.
  const std::string prog = "velmora data=wide;\n model (lower, upper) = / dist=exponential debug;\n"
                           " probplot / ppout;\nrun;\n";
  const double saved = zturnbullsework;
  zturnbullsework = 1;
  ASSERT_EQ(run(prog), 0);
  zturnbullsework = saved;
  const auto full = last("ProbabilityEstimates");
  ASSERT_GT(full.size(), 2000u);
  const uint64_t limit = host->pools().limit();
  host->pools().set_limit(host->pools().bytes_in_use() + (uint64_t(6) << 20));
  log.clear();
  const int rc = run(prog);
  host->pools().set_limit(limit);
  EXPECT_EQ(rc, 0);
  const auto bare = last("ProbabilityEstimates");
  ASSERT_EQ(bare.size(), full.size());
  int missing = 0, inside = 0;
  for (size_t k = 0; k < full.size(); k++) {
    EXPECT_EQ(bare[k].at("Prob"), full[k].at("Prob")) << k;
    const double F = num(full[k].at("Prob"));
    if (F <= 0 || F >= 1) continue;
    inside++;
    missing += std::isnan(num(bare[k].at("Stderr"))) && std::isnan(num(bare[k].at("Lower"))) &&
               std::isnan(num(bare[k].at("Upper")));
  }
  EXPECT_GT(inside, 2000);
  EXPECT_EQ(missing, inside);
  std::string errors;
  bool warned = false;
  for (const auto &e : log.entries()) {
    if (e.severity == stathost::Severity::Error) errors += "\n  " + e.text;
    warned |= e.set == 325 && e.number == 511 && e.severity == stathost::Severity::Warning;
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(errors, "") << "errors in the log of a step that ended with return code " << rc;
  const auto paths = sepaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_NE(paths[0].find("; profile no (no room for it); dense information no (no room for it)"),
            std::string::npos)
      << paths[0];
  int notes = 0;
  for (const auto &j : items())
    notes += j.value("item", "") == "note" &&
             j.value("text", "").find("not enough memory for the information matrix") !=
                 std::string::npos;
  EXPECT_EQ(notes, 1);
}

TEST_F(TurnbullWholeRun, TheStandardErrorsPathIsChosenOnceAndShownUnderDebug) {
  // The variances come from the profile of the information in F where it can be taken; the
  // dense information in the probabilities is swept where the profile is not (here a SINGULAR=
  // whose tolerances its pivots' bound does not clear); neither runs where both take more work
  // than allowed. The log under DEBUG names the path once per estimate, with each "no" and its
  // reason; the standard errors are those of the path that ran (both paths give the same ones
  // where no pivot is skipped).
  struct Case {
    const char *data, *options;
    double allowance;  // zturnbullsework for the run (0: as it is)
    const char *path;
    bool errors;  // standard errors printed
  } cases[] = {
      {"cosmesis", "", 0,
       "intervals 30; profile yes (work 4124); dense information no (the profile gave them)", true},
      {"cosmesis", " singular=1e-2", 0,
       "intervals 30; profile no (the pivots' bound does not clear the tolerances); dense "
       "information yes (work 13456)",
       true},
      {"cosmesis", "", 5000,
       "intervals 30; profile yes (work 4124); dense information no (the profile gave them)", true},
      {"cosmesis", "", 100,
       "intervals 30; profile no (its work beyond the allowance); dense information no (its work "
       "beyond the allowance)",
       false},
      {"turnbull_touch", "", 0,
       "intervals 3; profile yes (work 10); dense information no (the profile gave them)", true},
  };
  std::vector<Row> profile;
  for (const Case &c : cases) {
    const std::string prog = std::string("velmora data=") + c.data +
                             ";\n model (lower, upper) = / dist=weibull debug" + c.options +
                             ";\n probplot / ppout;\nrun;\n";
    const double saved = zturnbullsework;
    if (c.allowance > 0) zturnbullsework = c.allowance;
    log.clear();
    const int rc = run(prog);
    zturnbullsework = saved;
    ASSERT_EQ(rc, 0) << prog;
    EXPECT_EQ(sepaths(),
              std::vector<std::string>{std::string("Turnbull standard errors: ") + c.path})
        << prog;
    const auto rows = last("ProbabilityEstimates");
    ASSERT_FALSE(rows.empty()) << prog;
    bool printed = false;
    for (const auto &r : rows) printed |= num(r.at("Stderr")) > 0;
    EXPECT_EQ(printed, c.errors) << prog;
    // The dense information's standard errors against the profile's on the same data.
    if (std::string(c.data) != "cosmesis" || !c.errors) continue;
    if (profile.empty()) {
      profile = rows;
      continue;
    }
    ASSERT_EQ(rows.size(), profile.size());
    double worst = 0;
    for (size_t k = 0; k < rows.size(); k++) {
      const double a = num(rows[k].at("Stderr")), b = num(profile[k].at("Stderr"));
      if (a > 0 || b > 0) worst = std::max(worst, std::fabs(a - b) / std::max(a, b));
    }
    EXPECT_LT(worst, 1e-9) << prog << ": worst relative difference from the profile's";
  }
  // Without DEBUG the log says nothing of it.
  log.clear();
  ASSERT_EQ(run("velmora data=cosmesis;\n model (lower, upper) = / dist=weibull;\n probplot / "
                "ppout;\nrun;\n"),
            0);
  EXPECT_TRUE(sepaths().empty());
}

// The Probability Estimates of visit data, each exact lifetime written a little below its visit
// (the README's convention), in several units: the lifetimes print with the fewest decimals that
// tell every two neighbouring ends apart (7.999999 beside 8.000000) where the usual format (four
// decimals, the best form in 12 characters where those do not fit or show nothing) prints them
// alike; where it tells them apart (the data as recorded; the offset in units that show it) the
// usual format stays. Read from the listing as a user reads it.
TEST(TurnbullLifetimes, NeighbouringEndsPrintApart) {
  hostrun::Scratch s("turnbull_ends", {"plots/data/turnbull_visits.csv"});
  struct Case {
    double offset, scale;  // an exact lifetime t is written (t - offset) x scale, a bound b x scale
    int decimals;          // the lifetimes' decimals (-1: the usual format)
  } cases[] = {{0, 1, -1},      {1e-6, 1, 6},     {1e-9, 1, 9}, {1e-9, 100, 7},
               {1e-6, 1e9, -1}, {1e-6, 1e-6, -1}, {1e-4, 1, -1}};
  for (const Case &c : cases) {
    std::ifstream in(s.dir() / "turnbull_visits.csv");
    std::ofstream out(s.dir() / "ends.csv");
    std::string line;
    std::getline(in, line);
    out << "lower,upper\n";
    auto cell = [&](const std::string &t, double off) {
      if (t.empty()) return std::string();
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", (std::stod(t) - off) * c.scale);
      return std::string(b);
    };
    while (std::getline(in, line)) {
      const auto comma = line.find(',');
      const std::string lower = line.substr(0, comma), upper = line.substr(comma + 1);
      const double off = !lower.empty() && lower == upper ? c.offset : 0;
      out << cell(lower, off) << "," << cell(upper, off) << "\n";
    }
    out.close();
    char what[64];
    std::snprintf(what, sizeof what, "offset %g, scale %g", c.offset, c.scale);
    const hostrun::Result r = s.run(
        "velmora data=ends;\n model (lower, upper) = / dist=weibull;\n probplot / ppout;\nrun;\n");
    ASSERT_EQ(r.status, 0) << what << "\n" << r.log;
    const nlohmann::json *t = r.table("ProbabilityEstimates");
    ASSERT_NE(t, nullptr) << what;
    for (const auto &col : (*t)["columns"])
      if (col["name"] == "Lifelower" || col["name"] == "Lifeupper") {
        EXPECT_EQ(col["decimals"].get<int>(), c.decimals) << what;
      }
    // The listing's rows: Lifelower and Lifeupper as printed, beside the JSON's numbers.
    std::vector<std::pair<double, std::string>> ends;
    std::istringstream listing(r.listing);
    bool rows = false;
    const auto data = hostrun::Result::rows(*t);
    size_t k = 0;
    while (std::getline(listing, line)) {
      if (line.find("Lifelower") != std::string::npos) {
        std::getline(listing, line);  // the rule under the headers
        rows = true;
        continue;
      }
      if (!rows) continue;
      std::istringstream cells(line);
      std::string lo, hi;
      if (!(cells >> lo >> hi)) break;
      ASSERT_LT(k, data.size()) << what;
      const auto num = [](const nlohmann::json &v) {
        return v.is_number() ? v.get<double>() : NAN;
      };
      ends.emplace_back(num(data[k].at("Lifelower")), lo);
      ends.emplace_back(num(data[k].at("Lifeupper")), hi);
      k++;
    }
    ASSERT_EQ(k, data.size()) << what << "\n" << r.listing;
    int apart = 0;
    for (size_t i = 0; i + 1 < ends.size(); i++) {
      const auto &[a, ta] = ends[i];
      const auto &[b, tb] = ends[i + 1];
      if (std::isnan(a) || std::isnan(b) || a == b) continue;
      apart++;
      EXPECT_NE(ta, tb) << what << ": " << a << " and " << b << " print alike";
    }
    EXPECT_GE(apart, 5) << what;
  }
}

}  // namespace
