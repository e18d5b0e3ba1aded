// Whole runs of stathost on a user's own data: files as R and pandas write them, response
// options that cannot apply, the order of an ordinal response, and the messages a user meets
// when the data or the program is not as the step needs it (what, where, and how to mend it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hostrun.h"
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
nlohmann::json factoid_item(const hostrun::Result &r, const std::string &name, const std::string &label) {
  for (const nlohmann::json *f : r.named(name))
    for (const auto &it : (*f)["items"])
      if (it.value("label", "") == label) return it["value"];
  return nullptr;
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
  EXPECT_EQ(rows(r, "ResponseProfile"), nlohmann::json::parse(R"([[1, "yes", 10.0], [2, "no", 8.0]])"));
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
  std::ofstream(s.dir() / "lmh.csv") << "x,y\n1,low\n2,low\n3,mid\n4,low\n5,mid\n6,high\n7,mid\n8,high\n9,high\n10,mid\n";
  struct Case {
    const char *program;
    std::vector<std::string> levels;   // the Response Profile's order
  } cases[] = {
      {"probit data=lmh order=data; class y; model y = x; run;", {"low", "mid", "high"}},
      {"probit data=lmh order=data; class y; model y(descending) = x; run;", {"high", "mid", "low"}},
      {"probit data=lmh order=data; class y; model y(order=formatted) = x; run;", {"high", "low", "mid"}},
      {"probit data=lmh; class y; model y = x; run;", {"high", "low", "mid"}},
      {"probit data=lmh order=data; model y = x; run;", {"high", "low", "mid"}},
      {"probit data=lmh order=freq; class y; model y = x; run;", {"mid", "high", "low"}},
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
    const hostrun::Result r = s.run(std::string("probit data=housing order=") + order +
                                    "; class sat infl type cont; model sat = infl type cont; weight freq; run;");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto &want = ref[std::string("housing_") + order];
    const nlohmann::json est = rows(r, "ParameterEstimates");
    const nlohmann::json ll = factoid_item(r, "ModelInfo", "Log Likelihood");
    ASSERT_TRUE(ll.is_number() && est.size() > 2) << r.listing;
    // Intercept2 is the second cut point's distance from the first.
    const double a1 = est[0][3].get<double>(), a2 = a1 + est[1][3].get<double>();
    const double worst = std::max({mixederr(ll.get<double>(), want.at("loglik")), mixederr(a1, want.at("zeta1")),
                                   mixederr(a2, want.at("zeta2"))});
    EXPECT_LT(worst, 1e-6) << "worst error " << worst;
  }
}
