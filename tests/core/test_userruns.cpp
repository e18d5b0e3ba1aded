// Whole runs of stathost on a user's own data: files as R and pandas write them, response
// options that cannot apply, the order of an ordinal response, and the messages a user meets
// when the data or the program is not as the step needs it (what, where, and how to mend it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/csvtable.h"
#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"
#include "tests/support/numtest.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;

namespace {

// Reference values of tests/core/data/REL (case, param, value).
std::map<std::string, std::map<std::string, double>> reference(const std::string &rel) {
  std::map<std::string, std::map<std::string, double>> r;
  const auto c = refdata::cells(rel, ',');
  for (size_t i = 1; i < c.size(); i++) r[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  return r;
}

// The value of the factoid item LABEL of the first factoid NAME.
nlohmann::json factoid_item(const hostrun::Result &r, const std::string &name,
                            const std::string &label) {
  for (const nlohmann::json *f : r.named(name))
    for (const auto &it : (*f)["items"])
      if (it.value("label", "") == label) return it["value"];
  return nullptr;
}

// The WARNING and ERROR lines of a run's log, in order.
std::vector<std::string> warnings(const hostrun::Result &r) {
  std::vector<std::string> w;
  std::istringstream in(r.log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("WARNING:", 0) == 0 || line.rfind("ERROR:", 0) == 0) w.push_back(line);
  return w;
}

// The estimates of the first ParameterEstimates table, by parameter.
std::map<std::string, double> estimates(const hostrun::Result &r) {
  std::map<std::string, double> e;
  const nlohmann::json *t = r.table("ParameterEstimates");
  if (!t) return e;
  for (const auto &row : hostrun::Result::rows(*t))
    if (row.count("Parameter") && row.count("Estimate") && row.at("Estimate").is_number())
      e[row.at("Parameter").get<std::string>()] = row.at("Estimate").get<double>();
  return e;
}

// How often WHAT occurs in TEXT.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The rows of the first table NAME (null when there is none).
nlohmann::json rows(const hostrun::Result &r, const std::string &name) {
  auto t = r.named(name);
  return t.empty() ? nlohmann::json() : (*t[0])["rows"];
}

// The same data written by R (text quoted, a missing value a bare NA) and by pandas (text bare,
// a missing value an empty field) give the same run: the rows with a missing response, factor
// or dose are left out (R's glm on the complete rows gives the log-likelihood), the response
// keeps its two levels and EVENT= applies.
TEST(UserRuns, FilesOfRAndPandasGiveTheSameRun) {
  const std::string program = "probit data=f; class grp; model resp(event='yes') = dose grp; run;";
  std::vector<hostrun::Result> runs;
  for (const char *file : {"na_r.csv", "na_pandas.csv"}) {
    hostrun::Scratch s(std::string("na-") + file, {std::string("core/data/") + file});
    fs::rename(s.dir() / file, s.dir() / "f.csv");
    runs.push_back(s.run(program));
  }
  const hostrun::Result &r = runs[0];
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.listing, runs[1].listing);
  EXPECT_EQ(r.log, runs[1].log);
  EXPECT_EQ(rows(r, "ResponseProfile"),
            nlohmann::json::parse(R"([[1, "yes", 10.0], [2, "no", 8.0]])"));
  auto ref = reference("core/data/na_ref.csv")["na_probit"];
  const nlohmann::json ll = factoid_item(r, "ModelInfo", "Log Likelihood");
  ASSERT_TRUE(ll.is_number()) << r.listing;
  EXPECT_LT(mixederr(ll.get<double>(), ref["loglik"]), 1e-8) << ll;
  EXPECT_EQ(factoid_item(r, "ModelInfo", "Number of Observations"), ref["nused"]);
}

}  // namespace

// The order of an ordinal response: a response listed in CLASS without ORDER= among its response
// options takes the procedure's ORDER=; a response option ORDER= comes first, and a response not
// listed in CLASS is ordered by formatted value. The cumulative model follows the order: MASS's
// housing data (satisfaction Low, Medium, High in the data) against polr's probit fits.
TEST(UserRuns, OrdinalResponseOrder) {
  hostrun::Scratch s("ordinal-order", {"core/data/housing.csv"});
  std::ofstream(s.dir() / "lmh.csv")
      << "x,y\n1,low\n2,low\n3,mid\n4,low\n5,mid\n6,high\n7,mid\n8,high\n9,high\n10,mid\n";
  struct Case {
    const char *program;
    std::vector<std::string> levels;  // the Response Profile's order
  } cases[] = {
      {"probit data=lmh order=data; class y; model y = x; run;", {"low", "mid", "high"}},
      {"probit data=lmh order=data; class y; model y(descending) = x; run;",
       {"high", "mid", "low"}},
      {"probit data=lmh order=data; class y; model y(order=formatted) = x; run;",
       {"high", "low", "mid"}},
      {"probit data=lmh; class y; model y = x; run;", {"high", "low", "mid"}},
      {"probit data=lmh order=data; model y = x; run;", {"high", "low", "mid"}},
      {"probit data=lmh order=freq; class y; model y = x; run;", {"mid", "high", "low"}},
      // REF= moves the level it names to the end, on three levels too.
      {"probit data=lmh; model y(ref='low') = x; run;", {"high", "mid", "low"}},
      {"probit data=lmh; model y(ref=first) = x; run;", {"low", "mid", "high"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    std::vector<std::string> got;
    for (const auto &row : rows(r, "ResponseProfile")) got.push_back(row[1].get<std::string>());
    EXPECT_EQ(got, c.levels);
  }
  auto ref = reference("core/data/housing_ref.csv");
  for (const char *order : {"data", "formatted"}) {
    SCOPED_TRACE(order);
    const hostrun::Result r =
        s.run(std::string("probit data=housing order=") + order +
              "; class sat infl type cont; model sat = infl type cont; weight freq; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto &want = ref[std::string("housing_") + order];
    const nlohmann::json est = rows(r, "ParameterEstimates");
    const nlohmann::json ll = factoid_item(r, "ModelInfo", "Log Likelihood");
    ASSERT_TRUE(ll.is_number() && est.size() > 2) << r.listing;
    // Intercept2 is the second cut point's distance from the first.
    const double a1 = est[0][3].get<double>(), a2 = a1 + est[1][3].get<double>();
    const double worst = std::max({mixederr(ll.get<double>(), want.at("loglik")),
                                   mixederr(a1, want.at("zeta1")), mixederr(a2, want.at("zeta2"))});
    EXPECT_LT(worst, 1e-6) << "worst error " << worst;
  }
  // The cumulative model of REF='low' (high, mid, low) and REF=FIRST (low, mid, high): polr's
  // fits of the response in those orders, its slope negated.
  auto lmhref = reference("core/data/lmh_ref.csv");
  for (const char *ref : {"low", "first"}) {
    SCOPED_TRACE(ref);
    const hostrun::Result r = s.run(std::string("probit data=lmh; model y(ref=") +
                                    (ref[0] == 'l' ? "'low'" : "first") + ") = x; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
    const auto &want = lmhref[std::string("ref_") + ref];
    auto est = estimates(r);
    const nlohmann::json ll = factoid_item(r, "ModelInfo", "Log Likelihood");
    ASSERT_TRUE(ll.is_number() && est.size() == 3) << r.listing;
    const double a1 = est["Intercept"], a2 = a1 + est["Intercept2"];
    const double worst =
        std::max({mixederr(ll.get<double>(), want.at("loglik")), mixederr(a1, want.at("zeta1")),
                  mixederr(a2, want.at("zeta2")), mixederr(-est["x"], want.at("slope"))});
    EXPECT_LT(worst, 1e-6) << "worst error " << worst;
  }
}

// A level is a value's formatted text without its leading blanks: " dead" (a blank after the
// comma of a hand-edited file) is the level "dead", in Class Level Information, the Response
// Profile, EVENT= and REF= and the fit, on one thread and on several (the levels found by the
// level collection's workers and the rows read in batches). The blanks go before a format
// narrower than the value cuts it: under $3. " dead" is "dea" as "dead" is, and under $1. "  c"
// is "c", not a blank level. The runs of the data with blanks give the listing of the data
// without them, apart from the data set's name.
TEST(UserRuns, LeadingBlanksAreNotPartOfALevel) {
  hostrun::Scratch s("user-blanks");
  {
    std::ofstream clean(s.dir() / "clean.csv"), blank(s.dir() / "blank.csv");
    clean << "dose,status,grp,t\n";
    blank << "dose,status,grp,t\n";
    for (int i = 0; i < 6000; i++) {
      const double dose = (i % 40) * 0.25;
      // A blank before some of the statuses, two before some of the c's, so that they would sort
      // first as they stand (ORDER=INTERNAL); dead with probability 1 / (1 + exp(5 - dose)), by a
      // spread of the row number.
      const double u = double(uint32_t(i) * 2654435761u % 1000u) / 1000.0;
      const char *status = u < 1 / (1 + std::exp(5 - dose)) ? "dead" : "alive";
      const char *grp = i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c";
      const double t = 1 + (i % 3) + (i * 37 % 11) / 4.0;
      clean << dose << ',' << status << ',' << grp << ',' << t << '\n';
      blank << dose << ',' << (i % 2 ? " " : "") << status << ','
            << (i % 3 == 2 && i % 5 == 0 ? "  " : "") << grp << ',' << t << '\n';
    }
  }
  // The same data under formats narrower than the values: "fclean" and "fblank".
  for (const char *data : {"clean", "blank"}) {
    fs::copy_file(s.dir() / (std::string(data) + ".csv"),
                  s.dir() / ("f" + std::string(data) + ".csv"));
    std::ofstream(s.dir() / ("f" + std::string(data) + ".meta.csv"))
        << "name,format\nstatus,$3.\ngrp,$1.\n";
  }
  struct Case {
    const char *program;
    bool formats;
  };
  const Case cases[] = {
      {"probit data=%s; model status = dose; run;", false},
      {"probit data=%s; class grp; model status(event='dead') = dose grp; run;", false},
      {"probit data=%s; model status(ref=' alive') = dose; run;", false},
      {"velmora data=%s; class grp; model t = grp / dist=lognormal; run;", false},
      {"velmora data=%s order=internal; class grp; model t = grp; run;", false},
      {"probit data=%s order=internal; class grp(ref=' b'); model status = dose grp; run;", false},
      {"probit data=%s; model status = dose; run;", true},
      {"probit data=%s; class grp; model status(event='dea') = dose grp; run;", true},
      {"velmora data=%s order=internal; class grp; model t = grp; run;", true},
      {"probit data=%s order=internal; class grp(ref=' b'); model status = dose grp; run;", true},
  };
  for (const char *threads : {"0", "1"})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.program) + (c.formats ? " formatted" : "") +
                   " _testthread=" + threads);
      std::vector<hostrun::Result> runs;
      const std::string names[] = {c.formats ? "fclean" : "clean", c.formats ? "fblank" : "blank"};
      for (const std::string &data : names) {
        char text[200];
        std::snprintf(text, sizeof text, c.program, data.c_str());
        runs.push_back(s.run(std::string("let _testthread = ") + threads + ";\n" + text));
        ASSERT_EQ(runs.back().status, 0) << runs.back().log;
      }
      for (const char *table : {"ClassLevels", "ResponseProfile", "ParameterEstimates"})
        EXPECT_EQ(rows(runs[1], table), rows(runs[0], table)) << table;
      EXPECT_EQ(warnings(runs[1]), warnings(runs[0]));
      // The listing, the name of the data set aside (both names have one length).
      std::string listing = runs[1].listing;
      for (size_t at; (at = listing.find(names[1])) != std::string::npos;)
        listing.replace(at, names[1].size(), names[0]);
      EXPECT_EQ(listing, runs[0].listing);
      const nlohmann::json levels = rows(runs[1], "ClassLevels");
      ASSERT_FALSE(levels.empty()) << runs[1].listing;
      for (const auto &row : levels) {
        const std::string v = row.back().get<std::string>();
        EXPECT_TRUE(c.formats
                        ? v == "ali dea" || v == "dea ali" || v == "a b c" || v == "a c b"
                        : v == "alive dead" || v == "dead alive" || v == "a b c" || v == "a c b")
            << v;
      }
    }
}

// A BY value follows the rule of levels: " a" and "a" are one BY group, under the one BY line
// "g=a" in the listing, the HTML report and the JSON lines, and OUTEST= and OUTPOST= write the
// group's value as "a". The data with blanks (before some values of a group, a group's first
// rows or every other row) give the run and the data sets of the data without them.
TEST(UserRuns, LeadingBlanksAreNotPartOfABYValue) {
  hostrun::Scratch s("user-byblanks");
  {
    std::ofstream clean(s.dir() / "clean.csv"), blank(s.dir() / "blank.csv");
    clean << "g,x,t,c\n";
    blank << "g,x,t,c\n";
    for (int i = 0; i < 120; i++) {
      const char *g = i < 60 ? "a" : "b";
      const double x = (i % 10) * 0.1;
      const double t = std::exp(1 + 0.5 * x + ((i * 37) % 13 - 6) / 10.0);
      const int c = i % 7 == 0 ? 0 : 1;
      clean << g << ',' << x << ',' << t << ',' << c << '\n';
      blank << ((i < 60 ? i < 20 : i % 2) ? " " : "") << g << ',' << x << ',' << t << ',' << c
            << '\n';
    }
  }
  const char *program = "velmora data=%s outest=%s_est; by g; model t*c(0) = x;\n"
                        "  bayes seed=1 nbi=50 nmc=200 outpost=%s_post;\nrun;\n";
  std::vector<hostrun::Result> runs;
  for (const char *data : {"clean", "blank"}) {
    char text[300];
    std::snprintf(text, sizeof text, program, data, data, data);
    runs.push_back(s.run(text));
    ASSERT_EQ(runs.back().status, 0) << runs.back().log;
  }
  auto same = [](std::string text) {
    for (size_t at; (at = text.find("blank")) != std::string::npos;) text.replace(at, 5, "clean");
    return text;
  };
  std::vector<std::string> bylines;
  for (const nlohmann::json &j : runs[1].items)
    if (j.value("item", "") == "byline") bylines.push_back(j["text"].get<std::string>());
  EXPECT_EQ(bylines, (std::vector<std::string>{"g=a", "g=b"}));
  EXPECT_EQ(same(runs[1].listing), runs[0].listing);
  EXPECT_EQ(same(runs[1].json), runs[0].json);
  EXPECT_EQ(same(runs[1].html), runs[0].html);
  for (const char *ds : {"_est.csv", "_post.csv"}) {
    const std::string cleanfile = slurp(s.dir() / (std::string("clean") + ds));
    EXPECT_FALSE(cleanfile.empty()) << ds;
    EXPECT_EQ(slurp(s.dir() / (std::string("blank") + ds)), cleanfile) << ds;
  }
}

// A tab is a blank to the reader wherever it cuts blanks, also at the ends of a text cell: a
// CLASS value of one tab is missing as one of three blanks is (before, it was a level listed as
// a raw tab), and a tab before a level is cut as a blank is; a one-column file whose header ends
// in a tab is read as the one that ends in a blank (before, it was refused as tab-separated).
// Each pair of runs gives the same listing and JSON lines, the data set's name aside.
TEST(UserRuns, TabsAreBlanksAsTheReaderCutsThem) {
  hostrun::Scratch s("user-tabs");
  {
    std::ofstream blank(s.dir() / "blank.csv"), tab(s.dir() / "tabsx.csv");
    blank << "t,c,g\n";
    tab << "t,c,g\n";
    for (int i = 0; i < 40; i++) {
      const char *g = i % 4 == 0 ? "a" : i % 4 == 1 ? "b" : i % 4 == 2 ? "c" : nullptr;
      const double t = 1 + (i * 37 % 11) / 3.0 + (i % 4) * 0.5;
      blank << t << ',' << (i % 5 ? 1 : 0) << ','
            << (g ? std::string(i % 3 ? "" : "  ") + g : "   ") << '\n';
      tab << t << ',' << (i % 5 ? 1 : 0) << ',' << (g ? std::string(i % 3 ? "" : "\t") + g : "\t")
          << '\n';
    }
    std::ofstream(s.dir() / "oneblank.csv") << "t \n3\n5\n4\n9\n";
    std::ofstream(s.dir() / "onetabsx.csv") << "t\t\n3\n5\n4\n9\n";
  }
  const struct {
    const char *program;
    const char *blank, *tab;
  } cases[] = {
      {"velmora data=%s; class g; model t*c(0) = g; run;", "blank", "tabsx"},
      {"velmora data=%s; model t = ; run;", "oneblank", "onetabsx"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<hostrun::Result> runs;
    for (const char *data : {c.blank, c.tab}) {
      char text[200];
      std::snprintf(text, sizeof text, c.program, data);
      runs.push_back(s.run(text));
      ASSERT_EQ(runs.back().status, 0) << runs.back().log;
    }
    auto same = [&](std::string text) {
      for (size_t at; (at = text.find(c.tab)) != std::string::npos;)
        text.replace(at, std::strlen(c.tab), c.blank);
      return text;
    };
    EXPECT_EQ(same(runs[1].listing), runs[0].listing);
    EXPECT_EQ(same(runs[1].json), runs[0].json);
    EXPECT_EQ(runs[1].listing.find('\t'), std::string::npos) << runs[1].listing;
  }
  const hostrun::Result r = s.run("velmora data=tabsx; class g; model t*c(0) = g; run;");
  const nlohmann::json levels = rows(r, "ClassLevels");
  ASSERT_EQ(levels.size(), 1u) << r.listing;
  EXPECT_EQ(levels[0].back(), "a b c");
}

// A file written in Latin-1 (R's write.csv without fileEncoding on a Latin-1 system): its levels
// grün and grön stay apart, shown as gr?n each, and a note says once in each step that reads it
// that the file is not UTF-8, at the first line that is not, and how to
// write UTF-8 from R and pandas; the note goes beside the step's output in the report and in the
// JSON lines. The fit is that of the same data in UTF-8, which gets no note.
TEST(UserRuns, AFileThatIsNotUtf8IsNoted) {
  hostrun::Scratch s("user-latin1");
  {
    std::ofstream latin(s.dir() / "latin.csv", std::ios::binary), utf(s.dir() / "utf8x.csv");
    latin << "t,c,g\n";
    utf << "t,c,g\n";
    for (int i = 0; i < 30; i++) {
      const double t = 1 + (i * 37 % 11) / 3.0 + (i % 3) * 0.7;
      latin << t << ',' << (i % 6 ? 1 : 0) << ','
            << (i % 3 == 0   ? "gr\xfcn"
                : i % 3 == 1 ? "gr\xf6n"
                             : "blau")
            << '\n';
      utf << t << ',' << (i % 6 ? 1 : 0) << ','
          << (i % 3 == 0   ? "gr\xc3\xbcn"
              : i % 3 == 1 ? "gr\xc3\xb6n"
                           : "blau")
          << '\n';
    }
  }
  const std::string note = "NOTE: Data set WORK.latin is not UTF-8: line 2 of ";
  const std::string where = "latin.csv (variable g) holds text in another encoding";
  const std::string remedy =
      "R's write.csv(d, \"file.csv\", row.names = FALSE, fileEncoding = \"UTF-8\"), pandas' "
      "d.to_csv(\"file.csv\", index=False, encoding=\"utf-8\").";
  const hostrun::Result r = s.run("velmora data=latin; class g; model t*c(0) = g; run;\n"
                                  "velmora data=latin; model t = ; run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  const hostrun::Result u = s.run("velmora data=utf8x; class g; model t*c(0) = g; run;");
  ASSERT_EQ(u.status, 0) << u.log;
  EXPECT_EQ(u.log.find("UTF-8"), std::string::npos) << u.log;
  EXPECT_EQ(count_of(r.log, note), 2u) << r.log;
  EXPECT_NE(r.log.find(where), std::string::npos) << r.log;
  EXPECT_NE(r.log.find(remedy), std::string::npos) << r.log;
  EXPECT_LT(r.log.find(note), r.log.find("line 1 of t.prg ended"));
  EXPECT_EQ(count_of(r.html, "<p class=\"note\">" + note), 2u) << r.html;
  EXPECT_EQ(count_of(r.json, "Data set WORK.latin is not UTF-8"), 2u) << r.json;
  // Three levels, as the UTF-8 file has, and the same estimates.
  const nlohmann::json levels = rows(r, "ClassLevels");
  ASSERT_EQ(levels.size(), 1u) << r.listing;
  EXPECT_EQ(levels[0].back(), "blau gr\xef\xbf\xbdn gr\xef\xbf\xbdn");
  const auto latin = estimates(r), utf = estimates(u);
  ASSERT_EQ(latin.size(), utf.size());
  for (auto a = latin.begin(), b = utf.begin(); a != latin.end(); ++a, ++b)
    EXPECT_EQ(a->second, b->second) << a->first << " " << b->first;
}

// What a user trips on gets a message that says what and where, and how to mend it: response
// options that cannot apply or name no level, a response whose values are text (R's Inf in a
// bound, with the cell that made it text and how to write an open bound), QUANTILES= values dropped, invalid events/trials observations (the
// first one's number, also where the pass reads batches on threads), a BY variable out of order,
// a library not bound, a FREQ statement where the procedure takes WEIGHT, and two column names
// that differ only in case (pandas keeps both; here they would name one variable).
TEST(UserRuns, MessagesSayWhatWhereAndHow) {
  hostrun::Scratch s("user-messages");
  std::ofstream(s.dir() / "three.csv")
      << "dose,resp\n1,no\n2,no\n3,maybe\n4,yes\n5,no\n6,yes\n7,yes\n8,maybe\n";
  std::ofstream(s.dir() / "two.csv") << "dose,resp\n1,no\n2,no\n3,yes\n4,no\n5,yes\n6,yes\n";
  std::ofstream(s.dir() / "ev.csv")
      << "g,dose,r,n\n1,1,1,10\n1,2,3,10\n1,3,12,10\n2,4,5,10\n2,5,-1,10\n2,6,9,0\n2,7,8,10\n";
  std::ofstream(s.dir() / "unsorted.csv") << "g,dose,resp\n2,1,no\n2,2,yes\n1,3,no\n1,4,yes\n";
  // R's write.csv of an interval response whose open upper bound is an infinity.
  std::ofstream(s.dir() / "inf.csv") << "\"x\",\"lo\",\"hi\"\n1,2,3\n0,4,Inf\n1,1,2\n0,5,7\n";
  {
    // More observations than the data pass reads one by one: batches, read in a row.
    std::ofstream big(s.dir() / "evbig.csv");
    big << "dose,r,n\n";
    for (int i = 1; i <= 40000; i++)
      big << (i % 97) * 0.05 << ',' << (i == 30001 || i == 39999 ? 25 : i % 7) << ",20\n";
  }
  // A data set written with tabs or semicolons in place of commas (R's write.table with
  // sep = "\t", quoted or not; write.csv2 with its decimal commas).
  std::ofstream(s.dir() / "tabs.csv") << "dose\tresp\n1\tno\n2\tyes\n3\tno\n4\tyes\n";
  std::ofstream(s.dir() / "rtabs.csv")
      << "\"dose\"\t\"resp\"\n1\t\"no\"\n2\t\"yes\"\n3\t\"no\"\n4\t\"yes\"\n";
  std::ofstream(s.dir() / "semi.csv") << "\"dose\";\"resp\"\n1,5;\"no\"\n2,5;\"yes\"\n3,5;\"no\"\n";
  std::ofstream(s.dir() / "cased.csv") << "dose,COMB,comb\n1,2,3\n2,3,4\n";
  struct Case {
    const char *program;
    int rc;                                 // the step's return code
    std::vector<const char *> texts;        // in the log
    std::vector<const char *> report = {};  // in the HTML report
  } cases[] = {
      {"probit data=three plots=predpplot; model resp(event='yes') = dose; run;",
       0,
       {"WARNING: EVENT='yes' is ignored: the response resp has 3 levels, and EVENT= chooses "
        "between the two "
        "levels of a binary response."}},
      {"probit data=three; model resp(ref='nope') = dose; run;",
       2000,
       {"ERROR: REFERENCE='nope' names no level of the response resp, whose levels are maybe, no "
        "and yes: give a level as the data show it"}},
      {"probit data=two; model resp(event='Yes') = dose; run;",
       2000,
       {"ERROR: EVENT='Yes' names no level of the response resp, whose levels are no and yes: give "
        "a level "
        "as the data show it"}},
      {"probit data=two; model resp(ref='maybe') = dose; run;",
       2000,
       {"ERROR: REFERENCE='maybe' names no level of the response resp, whose levels are no and "
        "yes"}},
      {"velmora data=two; model dose = ; output out=o quantiles=(50 0.9 0.9); run;",
       0,
       {"WARNING: QUANTILES= of the OUTPUT statement drops 0.9 50: a quantile is a probability "
        "strictly between "
        "0 and 1 (0.5 for the median), each given once. The quantiles used are 0.9."}},
      {"probit data=ev; model r/n = dose; run;",
       0,
       {"are not used: 3 of them, the first being observation 3 of the data set. Correct or remove "
        "them in the "
        "data."}},
      {"probit data=ev; by g; model r/n = dose; run;",
       0,
       {"are not used: 1 of them, the first being observation 3 of the BY group.",
        "are not used: 2 of them, the first being observation 2 of the BY group."}},
      {"probit data=evbig; model r/n = dose; run;",
       0,
       {"are not used: 2 of them, the first being observation 30001 of the data set."}},
      {"probit data=unsorted; by g; model resp = dose; run;",
       1008,
       {"observation 3 has g=1 after g=2 at observation 2. Sort its rows in the order of BY g, or "
        "write \"BY g "
        "NOTSORTED;\" to take each run of equal values as a group"}},
      {"probit data=nolib.two; model resp = dose; run;",
       3000,
       {"library NOLIB is not assigned: bind it to the folder of its data sets with --lib "
        "NOLIB=DIR on the "
        "command line, or with \"LIBNAME NOLIB 'DIR';\" in the program"}},
      {"velmora data=inf; model (lo, hi) = x; run;",
       2000,
       {"ERROR: Variable hi is a character variable, so it cannot be the upper bound of the "
        "interval response.",
        "read as text because line 3 of ", "inf.csv holds 'Inf', which is not a number",
        "NOTE: An empty upper bound means a right-censored observation and an empty lower bound a "
        "left-censored one"},
       // The notes that say how to mend the data go to the report beside the error.
       {"<p class=\"error\">ERROR: Variable hi is a character variable",
        "<p class=\"note\">NOTE: An empty upper bound means a right-censored observation",
        "Log: 2 errors, 1 note"}},
      {"probit data=tabs; model resp = dose; run;",
       3000,
       {"tabs.csv, line 1: the line holds tabs and no commas: the file is separated by tabs, and "
        "a data set is read from a comma-separated file. Write it with commas, as R's "
        "write.csv(d, \"file.csv\", row.names = FALSE) does"}},
      {"probit data=rtabs; model resp = dose; run;",
       3000,
       {"rtabs.csv, line 1: the line holds tabs and no commas"}},
      {"probit data=semi; model resp = dose; run;",
       3000,
       {"semi.csv, line 1: the line holds semicolons and no commas: the file is separated by "
        "semicolons, and a data set is read from a comma-separated file. Write it with commas, as "
        "R's write.csv(d, \"file.csv\", row.names = FALSE) does (write.csv2 writes semicolons "
        "and decimal commas)"}},
      {"velmora data=inf; model hi = x; run;",
       2000,
       {"ERROR: Variable hi is a character variable, so it cannot be the response: VELMORA takes "
        "a numeric response.",
        "holds 'Inf'"}},
      {"velmora data=cased; model dose = ; run;",
       3000,
       {"cased.csv, line 1: variable names COMB and comb differ only in case, and a data set's "
        "names are told apart without regard to case: rename one of them"}},
      {"probit data=ev; freq n; model r/n = dose; run;",
       3000,
       {"ERROR: Statement FREQ is not valid in this step: the procedure has no FREQ statement. A "
        "WEIGHT "
        "statement weights each observation's contribution"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    for (const char *t : c.texts) EXPECT_NE(r.log.find(t), std::string::npos) << t << "\n" << r.log;
    for (const char *t : c.report)
      EXPECT_NE(r.html.find(t), std::string::npos) << t << "\n" << r.html;
    const std::string end =
        c.rc ? "ended with return code " + std::to_string(c.rc) : "ended normally";
    EXPECT_NE(r.log.find(end), std::string::npos) << r.log;
  }
}

// A variable whose values must be numbers but that reads as text (a label such as "censored",
// R's Inf, a stray "n/a") is refused in every role, in both procedures, with one message: the
// variable, its role, the file, line and cell that made it text, and how to mend it. Nothing is
// fitted and the step ends with 2000; before, the cells' bytes were taken as numbers (a text
// censoring variable made every patient an event).
TEST(UserRuns, TextInANumericRoleIsRefused) {
  hostrun::Scratch s("user-roles");
  std::ofstream(s.dir() / "aml.csv") << "time,status,x\n9,relapse,1\n13,censored,1\n18,relapse,1\n"
                                        "5,relapse,0\n8,relapse,0\n16,censored,0\n23,relapse,0\n";
  std::ofstream(s.dir() / "d.csv") << "t,c,x,w,o,n\n3,1,1,1,0.1,5\n5,0,2,2,0.2,5\n7,1,3,1,0.3,5\n"
                                      "9,1,4,Inf,0.1,5\n11,0,5,1,Inf,5\n13,1,6,2,0.2,none\n";
  std::ofstream(s.dir() / "ev.csv") << "x,r,n,w\n1,1,10,1\n2,3,10,n/a\n3,5,10,1\n4,8,10,1\n";
  std::ofstream(s.dir() / "est.csv") << "_TYPE_,Intercept,x,Scale\nPARMS,1,abc,1\n";
  std::ofstream(s.dir() / "xd.csv") << "x\nlow\n";
  // The BAYES statement's data sets: a prior mean and the starting scale written as text.
  std::ofstream(s.dir() / "prior.csv") << "_TYPE_,Intercept,x\nVAR,100,1\nMEAN,0,n/a\n";
  std::ofstream(s.dir() / "init.csv") << "Intercept,x,_Scale_\n2,0.1,Inf\n";
  // ANNOTATE= data sets whose coordinates hold a label; the PROBIT response y is character too,
  // so the refusal must name the cell of the annotation's Y, not the response's.
  std::ofstream(s.dir() / "anx.csv") << "function,x,y,xsys,ysys,text\nlabel,5,50,2,2,a\n"
                                        "label,mid,40,2,2,b\n";
  std::ofstream(s.dir() / "yn.csv") << "dose,y\n1,no\n2,no\n3,yes\n4,no\n5,yes\n6,yes\n";
  std::ofstream(s.dir() / "any.csv") << "function,x,y,xsys,ysys,text\nlabel,2,top,2,1,a\n";
  struct Case {
    const char *program;
    const char *refusal;  // the message, after "ERROR: Variable "
    const char *cell;     // the cell that made the variable text
  } cases[] = {
      {"velmora data=aml; model time*status(1) = x; run;",
       "status is a character variable, so it cannot be the censoring variable: code it as "
       "numbers and give the values that mark a censored observation in parentheses, as in "
       "time*status(0).",
       "line 2 of @/aml.csv holds 'relapse'"},
      {"velmora data=d; weight w; model t*c(0) = x; run;",
       "w is a character variable, so it cannot be the WEIGHT variable: a weight is a number.",
       "line 5 of @/d.csv holds 'Inf'"},
      {"probit data=ev; weight w; model r/n = x; run;",
       "w is a character variable, so it cannot be the WEIGHT variable: a weight is a number.",
       "line 3 of @/ev.csv holds 'n/a'"},
      {"velmora data=d; model t*c(0) = x / offset=o; run;",
       "o is a character variable, so it cannot be the OFFSET= variable: an offset is a number "
       "added to the linear predictor.",
       "line 6 of @/d.csv holds 'Inf'"},
      {"velmora data=d; model c/n = x; run;",
       "n is a character variable, so it cannot be the trials of the events/trials response.",
       "line 7 of @/d.csv holds 'none'"},
      {"probit data=d; model c/n = x; run;",
       "n is a character variable, so it cannot be the trials of the events/trials response.",
       "line 7 of @/d.csv holds 'none'"},
      {"velmora data=d inest=est; model t*c(0) = x; run;",
       "x is a character variable, so it cannot be a starting value in the INEST= data set.",
       "line 2 of @/est.csv holds 'abc'"},
      {"probit data=ev inest=est; model r/n = x; run;",
       "x is a character variable, so it cannot be a starting value in the INEST= data set.",
       "line 2 of @/est.csv holds 'abc'"},
      {"velmora data=d xdata=xd plots=probplot; model t*c(0) = x; run;",
       "x is a character variable, so it cannot be a continuous variable of the XDATA= data set, "
       "whose row gives the reference values.",
       "line 2 of @/xd.csv holds 'low'"},
      {"probit data=ev xdata=xd; model r/n = x / inversecl; run;",
       "x is a character variable, so it cannot be a continuous variable of the XDATA= data set, "
       "whose row gives the reference values.",
       "line 2 of @/xd.csv holds 'low'"},
      {"velmora data=d; model t*c(0) = x / dist=weibull; bayes coeffprior=normal(input=prior); "
       "run;",
       "x is a character variable, so it cannot be a value of the coefficients' normal prior in "
       "the INPUT= data set of COEFFPRIOR=NORMAL.",
       "line 3 of @/prior.csv holds 'n/a'"},
      {"velmora data=d; model t*c(0) = x / dist=weibull; bayes initial=init; run;",
       "_Scale_ is a character variable, so it cannot be a starting value in the INITIAL= data "
       "set.",
       "line 2 of @/init.csv holds 'Inf'"},
      {"options statgraphics=0; velmora data=d; model t*c(0) = x; probplot / annotate=anx; run;",
       "x is a character variable, so it cannot be a coordinate of the ANNOTATE= data set: X "
       "and Y are numbers in the units that XSYS and YSYS name.",
       "line 3 of @/anx.csv holds 'mid'"},
      {"options statgraphics=0; probit data=yn; model y = dose; predpplot / annotate=any; run;",
       "y is a character variable, so it cannot be a coordinate of the ANNOTATE= data set: X "
       "and Y are numbers in the units that XSYS and YSYS name.",
       "line 2 of @/any.csv holds 'top'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    std::string cell = c.cell;
    cell.replace(cell.find('@'), 1, s.dir().string());
    for (const std::string &t : {std::string("ERROR: Variable ") + c.refusal,
                                 "Its values are read as text because " + cell,
                                 std::string("ended with return code 2000")})
      EXPECT_NE(r.log.find(t), std::string::npos) << t << "\n" << r.log;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.named("ParameterEstimates").empty()) << r.listing;
    EXPECT_EQ(r.log.find("Algorithm converged"), std::string::npos) << r.log;
  }
}

// Censoring values that no used observation holds make every observation an event; a note says
// so once for each BY group (or the data set) where it happens, and only there, in the log and in
// the report. Data that simply hold no censored observation meet it too, so it says what was done
// and offers the remedy only as a possibility.
TEST(UserRuns, CensoringValuesThatNoObservationHoldsAreNoted) {
  hostrun::Scratch s("user-censvals");
  std::ofstream(s.dir() / "g.csv") << "g,t,c,x\n1,3,1,1\n1,5,0,2\n1,7,1,3\n1,8,0,4\n"
                                      "2,9,1,4\n2,11,2,5\n2,13,1,6\n2,14,1,2\n"
                                      "3,4,0,1\n3,6,1,2\n3,9,0,3\n3,12,1,5\n";
  std::ofstream(s.dir() / "events.csv") << "t,c,x\n3,1,1\n5,1,2\n7,1,3\n8,1,4\n9,1,2\n";
  const std::string note =
      "None of the 4 observations used in the BY group has a value of c listed as censoring in "
      "parentheses (2): every observation is taken as an event (uncensored). If some are "
      "censored, list the values that mark them in the parentheses, as the data hold them.";
  const struct {
    const char *program;
    int notes;  // how many times the note is logged
    const char *text;
  } cases[] = {
      {"velmora data=g; by g; model t*c(2) = x; run;", 2, note.c_str()},
      {"velmora data=g; by g; model t*c(2 7) = x; run;", 2,
       "in parentheses (2 7): every observation is taken as an event"},
      {"velmora data=events; model t*c(0) = x; run;", 1,
       "None of the 5 observations used in the data set has a value of c listed as censoring in "
       "parentheses (0): every observation is taken as an event (uncensored). If some are "
       "censored,"},
      {"velmora data=g; model t*c(3) = x; run;", 1,
       "None of the 12 observations used in the data set has a value of c listed as censoring in "
       "parentheses (3)"},
      {"velmora data=g; by g; model t*c(0) = x; run;", 1, "used in the BY group"},
      {"velmora data=g; model t*c(0 2) = x; run;", 0, ""},
      {"velmora data=g; model (x, t) = ; run;", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    EXPECT_EQ(r.status, 0) << r.log;
    // In the log, and beside the step's output in the report.
    for (const std::string *text : {&r.log, &r.html}) {
      int n = 0;
      for (size_t at = text->find("NOTE: None of the"); at != std::string::npos;
           at = text->find("NOTE: None of the", at + 1))
        n++;
      EXPECT_EQ(n, c.notes) << *text;
    }
    EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
  }
}

namespace {}  // namespace

// Separated data reach no maximum: the fit runs to its iteration limit and says so, whether or
// not the natural rate is estimated (OPTC); the rate, held at 0, must not flatten the objective
// into a seeming convergence. Binary and events/trials responses.
TEST(UserRuns, SeparatedDataGiveTheSameJudgementWithOptc) {
  hostrun::Scratch s("user-optc");
  std::ofstream(s.dir() / "sep.csv") << "x,y\n1,0\n2,0\n3,0\n4,0\n5,1\n6,1\n7,1\n8,1\n";
  std::ofstream(s.dir() / "et.csv")
      << "dose,r,n\n1,0,10\n2,0,10\n3,0,10\n4,10,10\n5,10,10\n6,10,10\n";
  for (const char *model : {"data=sep%s; class y; model y = x;", "data=et%s; model r/n = dose;"}) {
    std::vector<hostrun::Result> runs;
    for (const char *optc : {"", " optc"}) {
      char program[200];
      std::snprintf(program, sizeof program, model, optc);
      runs.push_back(s.run(std::string("probit ") + program + " run;"));
    }
    EXPECT_EQ(runs[1].status, runs[0].status) << runs[1].log;
    EXPECT_EQ(warnings(runs[1]), warnings(runs[0])) << model;
    EXPECT_NE(runs[1].log.find("WARNING: The iteration limit of 50 was reached"), std::string::npos)
        << runs[1].log;
  }
}

// Interval bounds one ulp apart (the next double up): on the log scale their logarithms cannot
// tell them apart, and the interval is the exact value, as equal bounds are; on the response's
// own scale the interval's probability is 2h f(m) with h from the bounds' difference. Either way
// the estimates are those of the exact times, in every family.
TEST(UserRuns, IntervalsOneUlpWideFitAsTheExactTimes) {
  hostrun::Scratch s("user-ulp");
  {
    std::ofstream exact(s.dir() / "exact.csv"), ulp(s.dir() / "ulp.csv");
    exact << "x,t\n";
    ulp << "x,lo,hi\n";
    exact.precision(17);
    ulp.precision(17);
    const double t[] = {3.756, 6.57807, 4.1, 9.25, 2.5, 7.75, 5.5, 12.0, 3.25, 8.5, 1.75, 6.0};
    for (size_t i = 0; i < std::size(t); i++) {
      exact << i % 2 << ',' << t[i] << '\n';
      ulp << i % 2 << ',' << t[i] << ',' << std::nextafter(t[i], 1e300) << '\n';
    }
  }
  for (const char *dist :
       {"weibull", "exponential", "lnormal", "llogistic", "normal", "logistic"}) {
    const std::string opts = std::string(" / dist=") + dist + "; run;";
    const hostrun::Result e = s.run("velmora data=exact; model t = x" + opts);
    const hostrun::Result u = s.run("velmora data=ulp; model (lo, hi) = x" + opts);
    ASSERT_EQ(u.status, 0) << dist << '\n' << u.log;
    EXPECT_EQ(warnings(u), warnings(e)) << dist;
    const auto be = estimates(e), bu = estimates(u);
    ASSERT_FALSE(be.empty()) << dist;
    ASSERT_EQ(bu.size(), be.size()) << dist;
    for (const auto &[name, value] : be)
      EXPECT_LT(mixederr(bu.at(name), value), 1e-7) << dist << ' ' << name << ": " << bu.at(name);
  }
}

// OUTPUT on a data set that an OUTPUT statement wrote: the new variables take the places of the
// input's variables of their names (with a note), and the step writes its data set.
TEST(UserRuns, OutputOverAnOutputDataSet) {
  hostrun::Scratch s("user-outout");
  std::ofstream(s.dir() / "d.csv") << "x,t\n0,3\n1,6\n0,4\n1,9\n0,2.5\n1,7.5\n0,5\n1,12\n";
  const hostrun::Result r =
      s.run("velmora data=d; model t = x; output out=o1 p=pred; run;\n"
            "velmora data=o1; model t = x; output out=o2 p=pred std=se; run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_NE(
      r.log.find(
          "NOTE: The variable _PROB_ of the input data set is replaced in output data set o2"),
      std::string::npos)
      << r.log;
  const csvtable::Csv o1 = csvtable::read(s.dir() / "o1.csv"),
                      o2 = csvtable::read(s.dir() / "o2.csv");
  EXPECT_EQ(o2.header, (std::vector<std::string>{"x", "t", "_PROB_", "pred", "se"}));
  ASSERT_EQ(o2.rows.size(), o1.rows.size());
  for (size_t i = 0; i < o1.rows.size(); i++)  // the same model: the same predictions
    EXPECT_EQ(std::vector<std::string>(o2.rows[i].begin(), o2.rows[i].begin() + 4), o1.rows[i])
        << i;
}

// An OUTEST= data set serves as the INEST= data set of a later step: the scale, shape and natural
// rate are found under the names OUTEST= gives them (_SCALE_, _SHAPE1_, _C_), CLASS columns
// under theirs, and the later fit starts at the estimates it was given.
TEST(UserRuns, OutestServesAsInest) {
  hostrun::Scratch s("user-inest");
  {
    std::ofstream csv(s.dir() / "g.csv");
    csv << "t,c,x,g,dose,n,r\n";
    TestLcg rng{3};
    for (int i = 0; i < 60; ++i) {
      const double x = 2 * rng.unif(), e = std::log(-std::log(rng.unif() + 1e-12));
      const int dose = i % 6 + 1;
      int r = 0;
      for (int k = 0; k < 20; ++k) r += rng.unif() < 0.1 + 0.8 / (1 + std::exp(3.5 - dose));
      csv << std::exp(1 + 0.5 * x + 0.3 * (i % 3) + 0.5 * e) << ',' << (rng.unif() < 0.8) << ','
          << x << ',' << "abc"[i % 3] << ',' << dose << ",20," << r << '\n';
    }
  }
  const struct {
    const char *proc, *model;  // the procedure statement and the MODEL statement, without ';'
  } cases[] = {
      {"velmora data=g", "model t*c(0) = x"},
      {"velmora data=g", "class g; model t*c(0) = x g / dist=gamma"},
      {"velmora data=g", "class g; model t*c(0) = g / dist=lognormal"},
      {"probit data=g optc", "model r/n = dose"},
      {"probit data=g", "class g; model r/n = dose g / d=logistic"},
  };
  for (const auto &c : cases) {
    const std::string model = c.model;
    const std::string first = std::string(c.proc) + " outest=est; " + model + "; run;",
                      second = std::string(c.proc) + " inest=est; " + model +
                               (model.find(" / ") == std::string::npos ? " /" : "") +
                               " itprint; run;";
    SCOPED_TRACE(first + "\n" + second);
    const hostrun::Result r = s.run(first + "\n" + second + "\n");
    EXPECT_EQ(r.status, 0) << r.log;
    const auto tables = r.tables("ParameterEstimates");
    ASSERT_EQ(tables.size(), 2u) << r.log;
    const auto a = hostrun::Result::rows(tables[0]), b = hostrun::Result::rows(tables[1]);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].at("Estimate").is_number())
        worst = std::max(worst, std::fabs(a[i].at("Estimate").get<double>() -
                                          b[i].at("Estimate").get<double>()));
    EXPECT_LT(worst, 1e-6) << "the largest difference of an estimate";
    // Started at the estimates: the first iteration finds nothing to change.
    const auto history = r.tables("IterHistory");
    ASSERT_EQ(history.size(), 1u) << r.log;
    EXPECT_LE(hostrun::Result::rows(history[0]).size(), 2u) << history[0].dump();
  }
}

// An INEST= data set's BY values are matched as the data's BY groups are, however their blanks
// fall: a PARMS row whose value has a trailing blank ("S01a ") or a leading one (" S01b") starts
// its group at the estimates it was given, not at the default values.
TEST(UserRuns, InestByValuesMatchWhateverTheirBlanks) {
  hostrun::Scratch s("user-inest-blanks");
  {
    std::ofstream csv(s.dir() / "g.csv");
    csv << "grp,t,c,x\n";
    TestLcg rng{5};
    for (const char *g : {"S01a", "S01b"})
      for (int i = 0; i < 30; ++i) {
        const double x = 2 * rng.unif() - 1, e = std::log(-std::log(rng.unif() + 1e-12));
        csv << g << ',' << std::exp(1 + 0.5 * x + 0.6 * e) << ',' << (i % 4 ? 1 : 0) << ',' << x
            << '\n';
      }
  }
  ASSERT_EQ(s.run("velmora data=g outest=est; by grp; model t*c(0) = x; run;\n").status, 0);
  // The BY values written again with their blanks (the length declared for them).
  std::string est = slurp(s.dir() / "est.csv"), meta = slurp(s.dir() / "est.meta.csv");
  for (const auto &[from, to] : {std::pair<std::string, std::string>{",S01a\n", ",\"S01a \"\n"},
                                 {",S01b\n", ",\" S01b\"\n"},
                                 {"grp,char,4,", "grp,char,5,"}}) {
    std::string &text = from.starts_with("grp") ? meta : est;
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << "\n" << text;
    text.replace(at, from.size(), to);
  }
  std::ofstream(s.dir() / "est.csv", std::ios::trunc) << est;
  std::ofstream(s.dir() / "est.meta.csv", std::ios::trunc) << meta;
  const hostrun::Result r =
      s.run("velmora data=g inest=est; by grp; model t*c(0) = x / itprint; run;\n");
  EXPECT_EQ(r.status, 0) << r.log;
  const auto history = r.tables("IterHistory");
  ASSERT_EQ(history.size(), 2u) << r.log;
  for (const auto &h :
       history)  // started at the estimates: the first iteration finds nothing to change
    EXPECT_LE(hostrun::Result::rows(h).size(), 2u) << h.dump();
}

namespace {

// A scratch folder whose data set bladder is tests/core/data/FILE (R's or pandas' file of
// survival's bladder data, first recurrences: tools/reference/core_bladder_files.sh).
std::unique_ptr<hostrun::Scratch> bladder(const std::string &tag, const std::string &file) {
  auto s = std::make_unique<hostrun::Scratch>(tag, std::vector<std::string>{"core/data/" + file});
  fs::rename(s->dir() / file, s->dir() / "bladder.csv");
  return s;
}

// The JSON items of kind KIND ("step", "table", ...), in order.
std::vector<const nlohmann::json *> items_of(const hostrun::Result &r, const std::string &kind) {
  std::vector<const nlohmann::json *> v;
  for (const auto &j : r.items)
    if (j.value("item", "") == kind) v.push_back(&j);
  return v;
}

// The items of every factoid NAME, by label.
std::vector<std::map<std::string, nlohmann::json>> factoids(const hostrun::Result &r,
                                                            const std::string &name) {
  std::vector<std::map<std::string, nlohmann::json>> v;
  for (const nlohmann::json *f : r.named(name)) {
    auto &m = v.emplace_back();
    for (const auto &it : (*f)["items"]) m[it.value("label", "")] = it["value"];
  }
  return v;
}

}  // namespace

// A step without DATA= reads the data set most recently written by an earlier step: not one a
// step only read, nor one that a failed step named (before, the data set last named stood in, even
// by a step that failed, and the step's heading named none). A note and the step's heading say
// which data set it is, and the fit is that of the step with DATA= naming it. Before any step has
// written a data set, such a step ends with 3000 and asks for DATA=.
TEST(UserRuns, AStepWithoutDataReadsTheDataSetLastWritten) {
  const auto s = bladder("user-lastds", "bladder_r.csv");
  const hostrun::Result r = s->run(
      "velmora data=bladder outest=est; model stop*event(0) = rx numbr; run;\n"
      "velmora; model stop*event(0) = rx number; run;\n"
      "velmora data=bladder; model stop*event(0) = rx number; output out=wpred p=pred; run;\n"
      "probit data=bladder; model recur = number; run;\n"
      "velmora outest=est2; model stop*event(0) = rx nosuch; run;\n"
      "velmora; model pred*event(0) = rx; run;\n"
      "velmora data=wpred; model pred*event(0) = rx; run;\n");
  // The steps' ends, in order.
  std::vector<std::string> ends;
  std::istringstream in(r.log);
  for (std::string line; std::getline(in, line);)
    if (line.find(" step that begins at line ") != std::string::npos)
      ends.push_back(line.substr(line.find(" ended") + 1));
  EXPECT_EQ(ends, (std::vector<std::string>{"ended with return code 3000.",
                                            "ended with return code 3000.", "ended normally.",
                                            "ended normally.", "ended with return code 3000.",
                                            "ended normally.", "ended normally."}))
      << r.log;
  EXPECT_NE(r.log.find("ERROR: Statement VELMORA: There is no data set to read: give DATA= on the "
                       "procedure statement (no earlier step of the run has written a data set "
                       "that could stand in for it). (t.prg, line 2"),
            std::string::npos)
      << r.log;
  EXPECT_FALSE(fs::exists(s->dir() / "est.csv"));
  EXPECT_FALSE(fs::exists(s->dir() / "est2.csv"));
  const std::string note = "NOTE: Statement VELMORA gives no DATA=: the step reads WORK.wpred, the "
                           "data set most recently written by an earlier step; give DATA= to read "
                           "another. (t.prg, line ";
  EXPECT_EQ(count_of(r.log, note), 2u) << r.log;
  EXPECT_EQ(count_of(r.html, "gives no DATA=: the step reads WORK.wpred"), 2u);
  // The headings: the data set each step read, or none.
  std::vector<std::string> datasets;
  for (const nlohmann::json *j : items_of(r, "step")) datasets.push_back((*j)["dataset"]);
  EXPECT_EQ(datasets, (std::vector<std::string>{"WORK.bladder", "", "WORK.bladder", "WORK.bladder",
                                                "WORK.wpred", "WORK.wpred", "WORK.wpred"}));
  EXPECT_NE(r.listing.find("Step 6: VELMORA at line 6 of t.prg, data set WORK.wpred"),
            std::string::npos);
  const auto est = r.tables("ParameterEstimates");
  ASSERT_EQ(est.size(), 4u) << r.log;
  EXPECT_EQ(est[2]["rows"], est[3]["rows"]);
  const auto info = factoids(r, "ModelInfo");
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[2].at("Data Set"), "WORK.wpred");
}

// A negative weight keeps its row out of the fit, as before, but no longer as a missing value
// without a word: a note (in the log, the report and the JSON lines) names the weight variable and
// the count, Model Information counts the rows apart, and Number of Observations has no missing
// values. Every third weight of the bladder data is -1, the others 1 and 2: both procedures fit
// the 56 rows of positive weight as R does (R refuses negative weights: it is given those rows),
// and R's file and pandas' give the same run.
TEST(UserRuns, NegativeWeightsAreNotedApartFromMissingValues) {
  const std::string program =
      "velmora data=bladder; model stop*event(0) = rx number size; weight w; run;\n"
      "probit data=bladder; model event = rx number size; weight w; run;\n";
  std::vector<hostrun::Result> runs;
  for (const char *file : {"bladder_r.csv", "bladder_pandas.csv"})
    runs.push_back(bladder(std::string("user-negw-") + file, file)->run(program));
  const hostrun::Result &r = runs[0];
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.listing, runs[1].listing);
  EXPECT_EQ(r.log, runs[1].log);
  const std::string note = "Observations not used because their weight is negative: 29 (weight "
                           "variable w).";
  EXPECT_EQ(count_of(r.log, "NOTE: " + note), 2u) << r.log;
  EXPECT_EQ(count_of(r.html, note), 2u);
  EXPECT_EQ(count_of(r.json, note), 2u);
  for (const auto &f : factoids(r, "ModelInfo")) {
    EXPECT_EQ(f.at("Number of Observations"), 56);
    EXPECT_EQ(f.at("Negative Weight"), 29);
  }
  for (const nlohmann::json *t : r.named("NObs")) {
    std::map<std::string, double> n;
    for (const auto &row : (*t)["rows"]) n[row[0].get<std::string>()] = row[1].get<double>();
    EXPECT_EQ(n, (std::map<std::string, double>{{"Number of Observations Read", 85},
                                                {"Number of Observations Used", 56},
                                                {"Sum of Weights", 84}}));
  }
  // Against R on the rows of positive weight: the log-likelihood (VELMORA's of the untransformed
  // response, survreg's) and the estimates.
  auto ref = reference("core/data/bladder_ref.csv");
  const auto est = r.tables("ParameterEstimates");
  const nlohmann::json ul = rows(r, "FitStatisticsUL");
  const auto info = factoids(r, "ModelInfo");
  ASSERT_TRUE(est.size() == 2 && ul.size() > 0 && info.size() == 2) << r.listing;
  double worst = 0;
  std::string where;
  auto compare = [&](const std::string &what, double got, double want) {
    const double e = mixederr(got, want);
    if (e > worst) worst = e, where = what;
  };
  compare("VELMORA -2 log L", ul[0][1].get<double>(), -2 * ref["weibull_w"]["loglik"]);
  compare("PROBIT log L", info[1].at("Log Likelihood").get<double>(), ref["probit_w"]["loglik"]);
  const char *refcase[] = {"weibull_w", "probit_w"};
  for (size_t k = 0; k < 2; k++)
    for (const auto &row : hostrun::Result::rows(est[k])) {
      std::string p = row.at("Parameter").get<std::string>();
      if (p == "Weibull Shape") continue;
      const std::string name = p == "Intercept" ? "(Intercept)" : p;
      ASSERT_TRUE(ref[refcase[k]].count(name)) << p;
      compare(std::string(refcase[k]) + " " + p, row.at("Estimate").get<double>(),
              ref[refcase[k]][name]);
    }
  EXPECT_LT(worst, 1e-6) << "worst error " << worst << " at " << where;
}

// XDATA= gives the values of the covariates; the response is not read there. PROBIT's response of
// two levels is a CLASS variable of its model, and XDATA= had to hold it with a value the data
// have, or the step ended with 1008 ("The variable recur is not in the data set"). With number
// and size only, with the response's column empty (R writes NA, pandas nothing) or holding a
// level, the dose of number at probability 0.5 and its fiducial limits are those at size = 2,
// as R gives them (tools/reference/core_bladder_files.sh). An XDATA= that cannot be used says
// so, naming XDATA= and the variable its row lacks, and the step ends with 1008.
TEST(UserRuns, XdataNeedsNoResponse) {
  struct Case {
    const char *r, *pandas;  // the XDATA= file as R and pandas write it
    const char *error;       // the error, or null for the fit at size = 2
  } cases[] = {
      {"\"number\",\"size\"\n1,2\n", "number,size\n1,2\n", nullptr},
      {"\"recur\",\"number\",\"size\"\nNA,1,2\n", "recur,number,size\n,1,2\n", nullptr},
      {"\"recur\",\"number\",\"size\"\n\"yes\",1,2\n", "recur,number,size\nyes,1,2\n", nullptr},
      {"\"number\"\n1\n", "number\n1\n",
       "ERROR: The variable size is not in the XDATA= data set.\n"
       "ERROR: The XDATA= data set gives no usable reference row.\n"},
      {"\"number\",\"size\"\n1,NA\n", "number,size\n1,\n",
       "ERROR: The XDATA= data set gives no usable reference row: size has no value in its last "
       "row. Every variable of the model but the response needs a value there.\n"},
  };
  const auto want = reference("core/data/bladder_ref.csv")["xdata"];
  for (const char *file : {"bladder_r.csv", "bladder_pandas.csv"}) {
    const bool rshape = std::string(file) == "bladder_r.csv";
    const auto s = bladder(std::string("user-xdata-") + file, file);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(file) + "\n" + (rshape ? c.r : c.pandas));
      std::ofstream(s->dir() / "x.csv") << (rshape ? c.r : c.pandas);
      const hostrun::Result r =
          s->run("probit data=bladder xdata=x; model recur = number size / inversecl(prob=0.5); "
                 "run;");
      if (c.error) {
        EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("ended with return code 1008."), std::string::npos) << r.log;
        EXPECT_TRUE(r.named("ProbitAnalysis").empty());
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.log;
      const nlohmann::json pa = rows(r, "ProbitAnalysis");
      ASSERT_EQ(pa.size(), 1u) << r.listing;
      double worst = 0;
      for (const auto &[col, k] :
           {std::pair<const char *, int>{"Variable", 1}, {"LowerCL", 2}, {"UpperCL", 3}})
        worst = std::max(worst, mixederr(pa[0][k].get<double>(), want.at(col)));
      EXPECT_LT(worst, 1e-7) << "worst error " << worst;
    }
  }
  // A CLASS value of the row that the data do not have.
  const auto s = bladder("user-xdata-level", "bladder_pandas.csv");
  std::ofstream(s->dir() / "x.csv") << "number,rx\n1,7\n";
  const hostrun::Result r =
      s->run("probit data=bladder xdata=x; class rx; model recur = number rx / inversecl; run;");
  EXPECT_NE(r.log.find("ERROR: The XDATA= data set gives no usable reference row: the value '7' "
                       "of rx in its last row is not a level of that variable in the input data "
                       "set."),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("ended with return code 1008."), std::string::npos) << r.log;
}

// The heterogeneity notes give the Pearson chi-square's p-value as the Goodness-of-Fit table
// prints it: four decimals, or "<.0001" below them (they said 0.0001 of a p-value below 1e-300).
TEST(UserRuns, HeterogeneityPValueIsPrintedAsTheTablePrintsIt) {
  hostrun::Scratch s("user-hetp");
  // Events of 1000 trials far from any dose-response curve, and of 40 trials less so.
  std::ofstream(s.dir() / "wild.csv") << "dose,n,r\n1,1000,100\n2,1000,900\n3,1000,150\n"
                                         "4,1000,850\n5,1000,300\n6,1000,950\n7,1000,400\n"
                                         "8,1000,990\n";
  std::ofstream(s.dir() / "some.csv") << "dose,n,r\n1,40,2\n2,40,10\n3,40,8\n4,40,22\n5,40,18\n"
                                         "6,40,31\n7,40,29\n8,40,39\n";
  for (const char *data : {"wild", "some"}) {
    SCOPED_TRACE(data);
    const hostrun::Result r =
        s.run(std::string("probit data=") + data + " lackfit; model r/n = dose; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const nlohmann::json gof = rows(r, "GoodnessOfFit");
    ASSERT_FALSE(gof.empty()) << r.listing;
    const double p = gof[0][4].get<double>();
    char text[16] = "<.0001";
    if (p >= 0.0001) std::snprintf(text, sizeof text, "%.4f", p);
    if (std::string(data) == "wild")
      EXPECT_LT(p, 1e-300);
    else
      EXPECT_GE(p, 0.0001);
    const std::string note = std::string("(Pearson chi-square p-value ") + text + ")",
                      listed = std::string("The Pearson chi-square p-value is ") + text + ";";
    EXPECT_EQ(count_of(r.log, note), 1u) << note << "\n" << r.log;
    EXPECT_EQ(count_of(r.listing, listed), 1u) << listed << "\n" << r.listing;
  }
}

// A covariance matrix column whose numbers are too small for its four decimals prints them all
// in one form, the exponent form, with the digits to tell them apart (it mixed 2.5010241E-5 with
// -0.0001); a column whose numbers all show with four decimals keeps them.
TEST(UserRuns, ACovarianceColumnPrintsInOneForm) {
  const auto s = bladder("user-covb", "bladder_pandas.csv");
  const hostrun::Result r =
      s->run("probit data=bladder; model recur = number size id / covb; run;");
  ASSERT_EQ(r.status, 0) << r.log;
  const size_t at = r.listing.find("Estimated Covariance Matrix");
  ASSERT_NE(at, std::string::npos) << r.listing;
  std::istringstream in(r.listing.substr(at));
  std::vector<std::vector<std::string>> cols(4);
  std::string line;
  for (int i = 0; i < 4; i++) std::getline(in, line);  // title, blank, header, rule
  for (const char *name : {"Intercept", "number", "size", "id"}) {
    std::getline(in, line);
    std::istringstream words(line);
    std::string w;
    words >> w;
    EXPECT_EQ(w, name) << line;
    for (auto &c : cols) words >> w, c.push_back(w);
  }
  auto exponent = [](const std::string &t) { return t.find('E') != std::string::npos; };
  const std::vector<bool> want = {false, true, true, true};  // the id column's variance is 3.2E-5
  for (size_t j = 0; j < cols.size(); j++) {
    std::set<std::string> distinct(cols[j].begin(), cols[j].end());
    EXPECT_EQ(distinct.size(), cols[j].size()) << j;
    for (const std::string &t : cols[j]) EXPECT_EQ(exponent(t), want[j]) << j << ": " << t;
  }
}
