// The data pass gives the same rows and sums whether it runs on one thread or on the thread
// puddle (THREADS off, on at CPUCOUNT 2 to 8) and whether the rows are held in memory or in the
// record store (OUTCORE): the listing, log and JSON of stathost runs are equal byte for byte,
// but for the DEBUG lines of the data pass's plan, which each run's are checked against: the
// pass each model means to test is the one that ran.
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

// The DEBUG lines of a log that begin with PREFIX, in order; the log without them.
std::vector<std::string> debuglines(const std::string &log, const std::string &prefix) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}
std::string withoutlines(const std::string &log, const std::vector<std::string> &prefixes) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    bool drop = false;
    for (const std::string &p : prefixes) drop |= line.rfind(p, 0) == 0;
    if (!drop) out += line + "\n";
  }
  return out;
}

// Batches read in a row, from a "data pass ran:" line.
long long rowbatches(const std::string &ran) {
  const size_t at = ran.find("read in a row ");
  return at == std::string::npos ? -1 : std::stoll(ran.substr(at + 14));
}

// A model (MODEL ... / DEBUG, with "%s" where " outcore" goes) and the plan of each of its
// groups' passes as the log writes it, but for the threads, the rows' storage and the early
// threads, which the run decides: batched, read in a row, response by its raw value, sums in
// order, sums by terms.
struct Meant {
  const char *model;
  const char *plan;
};

// The plan line MEANT's pass takes on THREADS puddle threads, its rows in the store or not.
std::string planline(const Meant &m, int threads, bool store) {
  const std::string plan = m.plan;
  const char *early = plan.find("batched yes") == std::string::npos            ? "no (not batched)"
                      : std::string(m.model).find(" by ") != std::string::npos ? "no (BY groups)"
                      : threads == 0                                           ? "no (no threads)"
                      : store ? "no (rows in the record store)"
                      : plan.find("read in a row yes") == std::string::npos
                          ? "no (not read in a row)"
                          : "yes";
  return "data pass plan: threads " + std::to_string(threads) + "; " + plan + "; rows in memory " +
         (store ? "no (OUTCORE)" : "yes") + "; threads early " + early;
}

// Runs MODELS in the scratch folder S, on one thread, on the puddle at CPUCOUNT 2, 5 and 8, and
// with the rows in the record store: the listing (which shows every one of LABELS), the log and
// the JSON are the same every time (but for the plan's lines), and each group's pass took the
// plan its model means (reading batches in a row where it means to).
void expectsameonthreads(hostrun::Scratch &s, const std::vector<Meant> &models,
                         const std::vector<const char *> &labels) {
  std::string memory, store;
  for (const Meant &m : models) {
    char b[256];
    std::snprintf(b, sizeof b, m.model, "");
    memory += b;
    std::snprintf(b, sizeof b, m.model, " outcore");
    store += b;
  }
  // (The existence checks' lines give their processor times.)
  const std::vector<std::string> plans = {"data pass plan: ", "data pass ran: ", "existence check"};
  auto same = [&](const hostrun::Result &a, const hostrun::Result &b) {
    return a.status == b.status && a.listing == b.listing && a.items == b.items &&
           withoutlines(a.log, plans) == withoutlines(b.log, plans);
  };
  auto meant = [&](const hostrun::Result &r, int threads, bool outcore) {
    const std::vector<std::string> got = debuglines(r.log, plans[0]),
                                   ran = debuglines(r.log, plans[1]);
    size_t g = 0;
    for (const Meant &m : models) {
      const std::string want = planline(m, threads, outcore);
      const int groups = std::string(m.model).find(" by ") != std::string::npos ? 2 : 1;
      for (int k = 0; k < groups; ++k, ++g) {
        ASSERT_LT(g, got.size()) << m.model << "\n" << r.log;
        EXPECT_EQ(got[g], want) << m.model << ", threads " << threads
                                << (outcore ? ", OUTCORE" : "");
        if (want.find("read in a row yes") != std::string::npos) {
          EXPECT_GT(rowbatches(ran[g]), 0) << m.model << ": " << ran[g];
        }
      }
    }
    EXPECT_EQ(g, got.size()) << r.log;
  };
  const hostrun::Result serial = s.run(memory, "--option threads=0");
  ASSERT_EQ(serial.status, 0) << serial.log;
  for (const char *label : labels)
    ASSERT_NE(serial.listing.find(label), std::string::npos) << label << "\n" << serial.listing;
  meant(serial, 0, false);
  for (int n : {2, 5, 8}) {
    const hostrun::Result r =
        s.run(memory, "--option threads=1 --option cpucount=" + std::to_string(n));
    EXPECT_TRUE(same(r, serial)) << "CPUCOUNT " << n;
    meant(r, n - 1, false);
  }
  const hostrun::Result r = s.run(store, "--option threads=1 --option cpucount=8");
  EXPECT_TRUE(same(r, serial)) << "OUTCORE";
  meant(r, 7, true);
}

TEST(DataPassThreads, SameRowsOnThreadsAndInTheStore) {
  hostrun::Scratch s("datapassthreads");
  std::ofstream(s.dir() / "d.csv") << data(24000);
  // Each model with the rows in memory, then in the record store.
  // The batched pass of plain designs (each batch sums its own), read in a row but for LN's
  // dose fetcher; the ordinal response by its raw value.
  const char *const noclass =
      "sums in order no (no CLASS variable); sums by terms no (not in order)";
  const std::string inrow =
      std::string("batched yes; read in a row yes; response by its raw value no "
                  "(not an ordinal response); ") +
      noclass;
  const std::string ln =
      std::string("batched yes; read in a row no (the dose fetcher takes logarithms); "
                  "response by its raw value no (not an ordinal response); ") +
      noclass;
  const std::string ordinal =
      std::string("batched yes; read in a row yes; response by its raw value yes; ") + noclass;
  const std::string weighted =
      "batched yes; read in a row yes; response by its raw value no (not an ordinal "
      "response); sums in order yes; sums by terms no (a weight)";
  expectsameonthreads(
      s,
      {{"velmora data=d; model t*c(0) = x z / dist=weibull offset=off itprint debug%s; weight w; "
        "run;\n",
        inrow.c_str()},
       {"velmora data=d; model (lo, hi) = x z / dist=lnormal itprint debug%s; run;\n",
        inrow.c_str()},
       {"probit data=d ln; model r/m = dose z / itprint debug%s; run;\n", ln.c_str()},
       {"probit data=d; model k = x z / itprint debug%s; weight w; run;\n", ordinal.c_str()},
       {"velmora data=d; class g; model t*c(0) = x g / itprint debug%s; weight w; run;\n",
        weighted.c_str()}},
      {"Weibull", "Lognormal", "Iteration History", "Ln(dose)"});
}

// The plan of a group's pass, each choice with its reason where it is not taken: a small group
// (no early threads), events/trials under the dose fetcher and the ordinal response beside
// AGGREGATE= variables (not read in a row), and the terms of the sums in order left out for an
// offset, for the bridge's sums and for events/trials.
TEST(DataPassThreads, EachChoiceOfThePlanWithItsReason) {
  hostrun::Scratch s("datapassplan");
  std::ofstream(s.dir() / "d.csv") << data(20000);
  std::ofstream(s.dir() / "small.csv") << data(300);
  const std::string notordinal = "response by its raw value no (not an ordinal response)";
  struct Case {
    const char *program;
    std::string plan;  // the plan line from its batched choice on
  } cases[] = {
      {"velmora data=small; model t*c(0) = x z / debug; run;",
       "batched yes; read in a row yes; " + notordinal +
           "; sums in order no (no CLASS variable); sums by terms no (not in order); rows in "
           "memory yes; "
           "threads early no (fewer than two batches)"},
      {"probit data=d; class g; model r/m = dose g / debug; run;",
       "batched yes; read in a row no (events/trials under the dose fetcher); " + notordinal +
           "; sums in order yes; sums by terms no (events/trials or ordinal response); rows in "
           "memory yes; "
           "threads early no (not read in a row)"},
      {"probit data=d; model k = x / lackfit aggregate=(z) debug; run;",
       "batched yes; read in a row no (a second request); response by its raw value no (AGGREGATE= "
       "variables); sums in order no (no CLASS variable); sums by terms no (not in order); rows in "
       "memory yes; "
       "threads early no (not read in a row)"},
      {"velmora data=d; class g; model t*c(0) = x g / offset=off debug; run;",
       "batched yes; read in a row yes; " + notordinal +
           "; sums in order yes; sums by terms no (an offset); rows in memory yes; threads early "
           "yes"},
      {"velmora data=d; class g; model t*c(0) = x g / debug; test x; run;",
       "batched yes; read in a row yes; " + notordinal +
           "; sums in order yes; sums by terms no (the bridge's sums); rows in memory yes; threads "
           "early yes"},
  };
  for (const Case &c : cases) {
    const hostrun::Result r = s.run(c.program, "--option threads=1 --option cpucount=4");
    ASSERT_EQ(r.status, 0) << c.program << "\n" << r.log;
    const auto plans = debuglines(r.log, "data pass plan: ");
    ASSERT_EQ(plans.size(), 1u) << c.program << "\n" << r.log;
    EXPECT_EQ(plans[0], "data pass plan: threads 3; " + c.plan) << c.program;
  }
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
  const std::string byterms =
      "batched yes; read in a row yes; response by its raw value no (not an ordinal "
      "response); sums in order yes; sums by terms yes";
  const std::string ln =
      "batched yes; read in a row no (the dose fetcher takes logarithms); response by its raw "
      "value no (not an ordinal response); sums in order yes; sums by terms no (events/trials "
      "or ordinal response)";
  expectsameonthreads(
      s,
      {{"velmora data=d; class g h; model t*c(0) = x g h g*h x*g / dist=weibull itprint debug%s; "
        "run;\n",
        byterms.c_str()},
       {"velmora data=d; class h u; model t*c(0) = x h / dist=lnormal debug%s; run;\n",
        byterms.c_str()},
       {"velmora data=d; by b; class h; model t*c(0) = x h / dist=weibull debug%s; run;\n",
        byterms.c_str()},
       {"probit data=d ln; class h; model r/m = dose h / itprint debug%s; run;\n", ln.c_str()}},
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
  const char *models[] = {"class g; model t*c(0) = x z g x*g / dist=weibull itprint debug",
                          "class g; model (lo, hi) = x g / dist=lnormal itprint debug",
                          "class g; model t*c(0) = x g / dist=weibull noint itprint debug",
                          "by b; class g; model t*c(0) = x z g / dist=llogistic itprint debug"};
  for (const char *m : models) {
    const hostrun::Result plain = s.run(std::string("velmora data=d; ") + m + "; run;\n", "--option cpucount=8");
    const hostrun::Result one = s.run(std::string("velmora data=d; ") + m + "; weight one; run;\n", "--option cpucount=8");
    ASSERT_EQ(plain.status, 0) << plain.log;
    ASSERT_EQ(one.status, 0) << one.log;
    // The sums by terms against the sums added observation by observation.
    for (const std::string &p : debuglines(plain.log, "data pass plan: "))
      EXPECT_NE(p.find("; sums in order yes; sums by terms yes;"), std::string::npos)
          << m << ": " << p;
    for (const std::string &p : debuglines(one.log, "data pass plan: "))
      EXPECT_NE(p.find("; sums in order yes; sums by terms no (a weight);"), std::string::npos)
          << m << ": " << p;
    ASSERT_FALSE(debuglines(plain.log, "data pass plan: ").empty()) << plain.log;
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
  const char *models[] = {"model y = %s x / debug", "class c; model c(event='b') = %s x / debug",
                          "model o(order=freq) = %s x / debug; weight w",
                          "class oc g; model oc = g %s x / debug; weight w",
                          "model of = %s x / debug"};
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
    // The passes meant: observation by observation under LOG10, else in a row by the response's
    // raw value.
    const auto pa = debuglines(a.log, "data pass plan: "),
               pb = debuglines(b.log, "data pass plan: ");
    const auto rb = debuglines(b.log, "data pass ran: ");
    ASSERT_EQ(pa.size(), 1u) << a.log;
    ASSERT_EQ(pb.size(), 1u) << b.log;
    ASSERT_EQ(rb.size(), 1u) << b.log;
    EXPECT_NE(pa[0].find("; read in a row no (the dose fetcher takes logarithms);"),
              std::string::npos)
        << pa[0];
    EXPECT_NE(pb[0].find("; read in a row yes; response by its raw value yes;"), std::string::npos)
        << pb[0];
    EXPECT_GT(rowbatches(rb[0]), 0) << rb[0];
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
