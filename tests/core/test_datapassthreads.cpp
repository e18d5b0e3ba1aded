// The data pass gives the same rows and sums whether it runs on one thread or on the thread
// puddle (THREADS off, on at CPUCOUNT 2 to 8) and whether the rows are held in memory or in the
// record store (OUTCORE): the listing, log and JSON of stathost runs are equal byte for byte.
// 24,000 observations (three batches of the pass, enough for its threads) with weights that
// keep observations out (zero, negative, missing), missing covariates and responses, an offset,
// interval censoring, events/trials with control doses under LN, an ordinal response, and a
// CLASS effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"

namespace {

std::string data(int n) {
  std::string s = "t,c,lo,hi,x,z,g,w,off,r,m,dose,k\n";
  TestLcg rng{11};
  auto unif = [&] { return rng.unif(); };
  auto num = [](double v) { return std::to_string(v); };
  for (int i = 0; i < n; ++i) {
    const double x = unif() * 4 - 2, z = unif(), e = std::log(-std::log(unif() + 1e-12));
    const int g = int(unif() * 3);
    const double t = std::exp(1 + 0.3 * x - 0.5 * z + 0.2 * g + 0.6 * e);
    const double lo = unif() < 0.1 ? NAN : t * 0.9, hi = unif() < 0.1 ? NAN : t * 1.2;
    const double u = unif();
    const std::string w = u < 0.01 ? "" : u < 0.02 ? "0" : u < 0.03 ? "-1" : num(0.5 + unif());
    const double dose = unif() < 0.05 ? 0.0 : 0.5 + 4 * unif();
    const int m = 1 + int(unif() * 20);
    const double p = 0.5 + 0.5 * std::erf((std::log(dose + 1e-9) - 0.6 + 0.3 * z) / std::sqrt(2.0));
    int r = 0;
    for (int j = 0; j < m; ++j) r += unif() < p;
    const double lat = 0.4 * x - z + 0.3 * (unif() * 2 - 1) + std::log(unif() + 1e-12) + 1;
    s += num(t) + "," + (unif() < 0.25 ? "0" : "1") + "," + (std::isnan(lo) ? "" : num(lo)) + "," +
         (std::isnan(hi) ? "" : num(hi)) + "," + (unif() < 0.01 ? "" : num(x)) + "," + num(z) + "," +
         std::to_string(g) + "," + w + "," + num(0.1 * unif()) + "," + std::to_string(r) + "," + std::to_string(m) +
         "," + num(dose) + "," + (unif() < 0.01 ? "" : std::to_string(lat < -1 ? 1 : lat < 0 ? 2 : 3)) + "\n";
  }
  return s;
}

// Runs MODELS (each with "%s" where " outcore" goes) in the scratch folder S, on one thread, on
// the puddle at CPUCOUNT 2, 5 and 8, and with the rows in the record store: the listing (which
// shows every one of LABELS), the log and the JSON are the same every time.
void expectsameonthreads(hostrun::Scratch &s, const std::vector<std::string> &models,
                         const std::vector<const char *> &labels) {
  std::string memory, store;
  for (const std::string &m : models) {
    char b[256];
    std::snprintf(b, sizeof b, m.c_str(), "");
    memory += b;
    std::snprintf(b, sizeof b, m.c_str(), " outcore");
    store += b;
  }
  auto same = [](const hostrun::Result &a, const hostrun::Result &b) {
    return a.status == b.status && a.listing == b.listing && a.log == b.log && a.items == b.items;
  };
  const hostrun::Result serial = s.run(memory, "--option threads=0");
  ASSERT_EQ(serial.status, 0) << serial.log;
  for (const char *label : labels)
    ASSERT_NE(serial.listing.find(label), std::string::npos) << label << "\n" << serial.listing;
  for (int n : {2, 5, 8})
    EXPECT_TRUE(same(s.run(memory, "--option threads=1 --option cpucount=" + std::to_string(n)), serial))
        << "CPUCOUNT " << n;
  EXPECT_TRUE(same(s.run(store, "--option threads=1 --option cpucount=8"), serial)) << "OUTCORE";
}

TEST(DataPassThreads, SameRowsOnThreadsAndInTheStore) {
  hostrun::Scratch s("datapassthreads");
  std::ofstream(s.dir() / "d.csv") << data(24000);
  // Each model with the rows in memory, then in the record store.
  expectsameonthreads(s,
                      {"velmora data=d; model t*c(0) = x z / dist=weibull offset=off itprint%s; weight w; run;\n",
                       "velmora data=d; model (lo, hi) = x z / dist=lnormal itprint%s; run;\n",
                       "probit data=d ln; model r/m = dose z / itprint%s; run;\n",
                       "probit data=d; model k = x z / itprint%s; weight w; run;\n",
                       "velmora data=d; class g; model t*c(0) = x g / itprint%s; weight w; run;\n"},
                      {"Weibull", "Lognormal", "Iteration History", "Ln(dose)"});
}

// CLASS designs on the batched pass: the levels found from the raw values (a number, a
// character value; missing values, levels first met late in the data, a CLASS variable outside
// the model that keeps observations with a missing value out), crossed and continuous-by-CLASS
// effects, BY groups (of two batches and more), and PROBIT's dose fetcher (observation by observation). Same listing, log
// and JSON on one thread, on the puddle and with the rows in the record store.
TEST(DataPassThreads, ClassLevelsSameOnThreads) {
  hostrun::Scratch s("datapassclass");
  std::string csv = "b,t,c,x,g,h,u,r,m,dose\n";
  TestLcg rng{29};
  auto unif = [&] { return rng.unif(); };
  const char *hs[] = {"alpha", "beta", "gamma  long", "delta"};
  for (int i = 0; i < 30000; ++i) {
    const double x = unif() * 2 - 1;
    const int g = int(unif() * 4);
    // "late" first appears after 20,000 rows (batches met on the threads before its first value).
    const std::string h = i > 20000 && unif() < 0.2 ? "late" : hs[int(unif() * 4)];
    const double t = std::exp(1 + 0.4 * x + 0.1 * g + 0.5 * std::log(-std::log(unif() + 1e-12)));
    const double dose = 0.5 + 3 * unif();
    const int m = 1 + int(unif() * 10);
    int r = 0;
    for (int j = 0; j < m; ++j) r += unif() < 0.5 + 0.1 * std::log(dose);
    csv += std::to_string(i / 15000) + "," + std::to_string(t) + "," + (unif() < 0.2 ? "0" : "1") + "," +
           std::to_string(x) + "," + (unif() < 0.01 ? "" : std::to_string(g)) + "," + h + "," +
           (unif() < 0.01 ? "" : std::to_string(int(unif() * 3))) + "," + std::to_string(r) + "," +
           std::to_string(m) + "," + std::to_string(dose) + "\n";
  }
  std::ofstream(s.dir() / "d.csv") << csv;
  expectsameonthreads(s,
                      {"velmora data=d; class g h; model t*c(0) = x g h g*h x*g / dist=weibull itprint%s; run;\n",
                       "velmora data=d; class h u; model t*c(0) = x h / dist=lnormal%s; run;\n",
                       "velmora data=d; by b; class h; model t*c(0) = x h / dist=weibull%s; run;\n",
                       "probit data=d ln; class h; model r/m = dose h / itprint%s; run;\n"},
                      {"late", "gamma", "g*h", "Ln(dose)"});
}

// The sums of an unweighted CLASS design are added in order from the terms the batches leave
// (only the deviation sums depend on the order); with a weight of one the pass adds every sum
// observation by observation itself, the same arithmetic. The fit's tables (iterations, last
// gradient and Hessian, estimates) are then the same to the last bit: on 8 threads, with the
// group's first used observation past the first batches (the first 9,000 have a missing
// covariate), responses that are not positive (kept out under the log), missing CLASS values, a
// continuous-by-CLASS effect, interval censoring, NOINT and BY groups.
TEST(DataPassThreads, ClassSumsInOrderAsWithWeightOne) {
  hostrun::Scratch s("datapassterms");
  std::string csv = "b,one,t,c,lo,hi,x,z,g\n";
  TestLcg rng{41};
  auto unif = [&] { return rng.unif(); };
  for (int i = 0; i < 40000; ++i) {
    const double x = unif() * 2 - 1, z = 100 + unif();
    const int g = int(unif() * 3);
    const double t = unif() < 0.01 ? 0.0 : std::exp(1 + 0.4 * x + 0.1 * g + 0.5 * std::log(-std::log(unif() + 1e-12)));
    csv += std::to_string(i < 20000 ? 1 : 2) + ",1," + std::to_string(t) + "," + (unif() < 0.2 ? "0" : "1") + "," +
           std::to_string(t * 0.9) + "," + (unif() < 0.3 ? "" : std::to_string(t * 1.3)) + "," +
           (i < 9000 ? "" : std::to_string(x)) + "," + std::to_string(z) + "," +
           (unif() < 0.01 ? "" : std::to_string(g)) + "\n";
  }
  std::ofstream(s.dir() / "d.csv") << csv;
  const char *models[] = {"class g; model t*c(0) = x z g x*g / dist=weibull itprint",
                          "class g; model (lo, hi) = x g / dist=lnormal itprint",
                          "class g; model t*c(0) = x g / dist=weibull noint itprint",
                          "by b; class g; model t*c(0) = x z g / dist=llogistic itprint"};
  for (const char *m : models) {
    const hostrun::Result plain = s.run(std::string("velmora data=d; ") + m + "; run;\n", "--option cpucount=8");
    const hostrun::Result one = s.run(std::string("velmora data=d; ") + m + "; weight one; run;\n", "--option cpucount=8");
    ASSERT_EQ(plain.status, 0) << plain.log;
    ASSERT_EQ(one.status, 0) << one.log;
    for (const char *table : {"IterHistory", "LastGrad", "LastHess", "ParameterEstimates"}) {
      const auto a = plain.named(table), b = one.named(table);
      ASSERT_FALSE(a.empty()) << m << ": " << table;
      ASSERT_EQ(a.size(), b.size()) << m << ": " << table;
      for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(*a[i], *b[i]) << m << ": " << table;
    }
  }
}

// The column means handed to the post-fitting bridge (item 13) are the design columns' weighted
// means over the used observations: a CLASS variable of three equally frequent levels gives 1/3
// to each of its columns, whatever the tables' column means hold (0, or 1 under NOINT), and the
// observations kept out (a missing response) count for nothing. The same on one thread and on
// the puddle (the batched pass), for a single response, under NOINT (the intercept's column left
// out of the hand-over), and for weighted events/trials (two rows an observation, summed once).
TEST(DataPassThreads, BridgeColumnMeansOverTheUsedObservations) {
  hostrun::Scratch s("datapassmeans");
  std::string csv = "t,c,x,g,r,m,w\n";
  for (int i = 0; i < 18000; ++i) {
    // Blocks of 12 observations hold every pair of x (0 to 3) and g (1 to 3); the weight is one
    // block's and 1 or 2, so the weighted means are the plain ones: 1.5 and 1/3.
    const int x = i % 4, g = i % 3 + 1, m = 1 + i % 5;
    csv += std::to_string(1.0 + 0.25 * (i % 7) + 0.1 * g) + "," + (i % 5 == 0 ? "0" : "1") + "," +
           std::to_string(x) + "," + std::to_string(g) + "," +
           std::to_string(i % 2 < m ? i % 2 : 0) + "," + std::to_string(m) + "," +
           std::to_string(1 + (i / 12) % 2) + "\n";
  }
  for (int i = 0; i < 300; ++i) csv += ",1,3,1,,4,1\n";  // kept out: no response
  std::ofstream(s.dir() / "d.csv") << csv;
  const double third = 1.0 / 3;
  struct Case {
    const char *program;
    std::vector<double> means;
  } cases[] = {
      {"velmora data=d; class g; model t*c(0) = x g / dist=weibull; test x; run;\n",
       {1, 1.5, third, third, third}},
      {"velmora data=d; class g; model t*c(0) = x g / dist=weibull noint; test x; run;\n",
       {1.5, third, third, third}},
      {"probit data=d; class g; model r/m = x g; weight w; test x; run;\n",
       {1, 1.5, third, third, third}},
  };
  for (const Case &c : cases)
    for (const char *threads : {"--option threads=0", "--option threads=1 --option cpucount=4"}) {
      const hostrun::Result r = s.run(c.program, threads);
      ASSERT_EQ(r.status, 0) << r.log;
      const auto rec = r.named("BridgeRecord");
      ASSERT_EQ(rec.size(), 1u) << r.json;
      const auto &names = (*rec[0])["columns"];
      std::string got;
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k]["name"] == "ColMeans") got = (*rec[0])["rows"][0][k].get<std::string>();
      std::vector<double> means;
      std::istringstream in(got);
      for (double v; in >> v;) means.push_back(v);
      ASSERT_EQ(means.size(), c.means.size()) << c.program << threads << ": " << got;
      for (size_t k = 0; k < means.size(); ++k)
        EXPECT_DOUBLE_EQ(means[k], c.means[k])
            << c.program << threads << ": column " << k << " of " << got;
    }
}

}  // namespace

// PROBIT's binary and ordinal responses read in a row (the threads place the records and find the
// response's level and the second request's status from its raw value) against the same fits
// read observation by observation: under LOG10, whose dose fetcher keeps the pass observation by
// observation, of doses that are powers of ten (their logarithms exact) against their
// logarithms given as data. Every table's rows are the same to the last bit, but for the dose's
// name. Numeric and character responses, a formatted one, a level first met late (past the
// first batches), a missing response and one that is no level (only where the weight keeps the
// observation out), a CLASS effect and ORDER=FREQ.
TEST(DataPassThreads, ProbitOrdinalInARowAsObservationByObservation) {
  hostrun::Scratch s("datapassprow");
  std::string csv = "y,c,o,oc,of,k,dose,x,g,w\n";
  TestLcg rng{53};
  auto unif = [&] { return rng.unif(); };
  const char *ocs[] = {"lo", "mid", "high", "late"};
  for (int i = 0; i < 20000; ++i) {
    const int k = int(unif() * 4), g = int(unif() * 3);
    const double x = unif() * 2 - 1, lat = 0.5 * k + 0.8 * x + 0.2 * g + 2 * (unif() - 0.5);
    int o = lat < 0.6 ? 1 : lat < 1.4 ? 2 : 3;
    if (i > 12000 && unif() < 0.05) o = 4;  // first met after row mode started
    const double u = unif();
    const std::string w = u < 0.01 ? "0" : std::to_string(0.5 + unif());
    std::string ys = lat > 1 ? "1" : "0", os = std::to_string(o);
    if (u > 0.99)
      ys = os = "";  // missing
    else if (u < 0.01)
      os = "7";  // no level: only where the weight keeps it out
    csv += ys + "," +
           (ys.empty()  ? ""
            : ys == "1" ? "b"
                        : "a") +
           "," + os + "," + (os.empty() ? "" : ocs[o - 1]) + "," +
           std::to_string(o + 0.1 * int(unif() * 4)) + "," + std::to_string(k) + "," +
           std::to_string(int(std::pow(10, k))) + "," + std::to_string(x) + "," +
           std::to_string(g) + "," + w + "\n";
  }
  std::ofstream(s.dir() / "d.csv") << csv;
  std::ofstream(s.dir() / "d.meta.csv") << "name,format\nof,3.\n";
  // Each model with DOSE under LOG10 (observation by observation), then with K (in a row).
  const char *models[] = {"model y = %s x", "class c; model c(event='b') = %s x",
                          "model o(order=freq) = %s x; weight w",
                          "class oc g; model oc = g %s x; weight w", "model of = %s x"};
  for (const char *m : models) {
    char obs[128], rows[128];
    std::snprintf(obs, sizeof obs, m, "dose");
    std::snprintf(rows, sizeof rows, m, "k");
    const hostrun::Result a =
        s.run(std::string("probit data=d log10; ") + obs + "; run;\n", "--option cpucount=4");
    const hostrun::Result b =
        s.run(std::string("probit data=d; ") + rows + "; run;\n", "--option cpucount=4");
    ASSERT_EQ(a.status, 0) << a.log;
    ASSERT_EQ(b.status, 0) << b.log;
    const auto ta = a.tables(), tb = b.tables();
    ASSERT_EQ(ta.size(), tb.size()) << m;
    for (size_t t = 0; t < ta.size(); ++t) {
      std::string ra = ta[t].value("rows", nlohmann::json()).dump();
      for (size_t at; (at = ra.find("Log10(dose)")) != std::string::npos;) ra.replace(at, 11, "k");
      EXPECT_EQ(ra, tb[t].value("rows", nlohmann::json()).dump())
          << m << ": " << tb[t].value("name", "");
    }
  }
}
