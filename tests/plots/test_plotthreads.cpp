// A probability plot of many observations (more than the plot's per-record work needs to go on
// the thread puddle: the observations read from the compact rows, their positions' quantiles
// and responses made piece by piece) is the same on one thread and on the puddle: listing, log,
// JSON and every graph file, in statistical and in device graphics. Lifetimes to two decimals
// (many ties, some censored at a failure time), a weight, a log and a linear response; a linear
// response whose greatest value is zero of either sign in many rows (the range's ties).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/lcg.h"

namespace {

// The graph files beside the report, by name (taken away).
std::map<std::string, std::string> graphs(const hostrun::Scratch &s) {
  std::map<std::string, std::string> g;
  const auto dir = s.dir() / "out-graphs";
  if (std::filesystem::exists(dir))
    for (const auto &e : std::filesystem::directory_iterator(dir)) g[e.path().filename().string()] = slurp(e.path());
  std::filesystem::remove_all(dir);
  return g;
}

TEST(PlotThreads, SamePlotOnThreads) {
  hostrun::Scratch s("plotthreads");
  std::string csv = "t,c,w,u\n";
  TestLcg rng{3};
  auto unif = [&] { return rng.unif(); };
  for (int i = 0; i < 70000; ++i) {
    const double t = std::round(100 * 5 * std::pow(-std::log(unif() + 1e-12), 0.7)) / 100 + 0.01;
    csv += std::to_string(t) + "," + (unif() < 0.3 ? "0" : "1") + "," + std::to_string(1 + int(unif() * 3)) + ",";
    csv += t < 3 ? std::to_string(-t) : i % 3 ? "0" : "-0";
    csv += "\n";
  }
  std::ofstream(s.dir() / "d.csv") << csv;
  const std::string program =
      "velmora data=d; model t*c(0) = / dist=weibull; probplot / ppout; run;\n"
      "velmora data=d; model t*c(0) = / dist=normal; weight w; probplot / ppos=medrank; run;\n"
      "velmora data=d; model u = / dist=normal; probplot; run;\n";
  for (const char *graphics : {"", "--option statgraphics=0 "}) {
    SCOPED_TRACE(graphics);
    const hostrun::Result serial = s.run(program, std::string(graphics) + "--option threads=0");
    ASSERT_EQ(serial.status, 0) << serial.log;
    const auto g1 = graphs(s);
    ASSERT_EQ(g1.size(), 3u);
    const hostrun::Result threaded = s.run(program, std::string(graphics) + "--option threads=1 --option cpucount=8");
    EXPECT_EQ(threaded.status, 0);
    EXPECT_TRUE(threaded.whole() == serial.whole()) << "listing, log or JSON differ";
    EXPECT_TRUE(graphs(s) == g1) << "a graph file differs";
  }
}

}  // namespace
