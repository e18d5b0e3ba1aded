// The statistical-graphics renderer on a probability plot of 10^6 observations, as a Weibull
// fit's PROBPLOT hands it over (a "Phantom" object of sixteen columns: the points' lifetimes and
// quantiles, a label and a frequency, the censored values, a fitted line of a few dozen rows
// below them), drawn on a log axis with the censored band: the columns read in bulk, the points
// transformed on 1 and 8 threads, each drawn pixel marked once. Beside it, columns of the table
// read cell by cell, in bulk and in place. Counters: points a second, SVG bytes. The plot is drawn
// with its axes' ranges taken from the data (ranges=0) and given, as PROBPLOT gives them (ranges=1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stathost/output/document.h"
#include "stathost/output/graph.h"
#include "stathost/output/rows.h"

namespace {

using namespace stathost::output;

const double kMissing = std::bit_cast<double>(0xFFFFD10000000000ull);

// The document of the plot of N lifetimes (a fifth of them censored).
const Document &plot(size_t n) {
  static Document doc;
  static size_t rows = 0;
  if (rows == n) return doc;
  doc = Document();
  rows = n;
  Table t;
  t.name = t.label = "Phantom";
  t.path = "stat.velmora.Phantom";
  t.graphdata = true;
  for (const char *c : {"XPlot", "YPlot", "Freq", "Plabel", "PYval", "Pupper", "Plower", "Yupper", "Ylower",
                        "Xvalue2", "Yvalue2", "Yupper2", "Ylower2", "Xupper2", "Xlower2", "Censor"}) {
    Column col;
    col.name = c;
    t.columns.push_back(col);
  }
  std::mt19937_64 rng(45);
  std::weibull_distribution<double> life(1.4, 30);
  std::vector<double> times(n);
  for (double &x : times) x = life(rng);
  std::sort(times.begin(), times.end());
  CellRef cells[16];
  for (size_t r = 0; r < n; ++r) {
    for (CellRef &c : cells) c = CellRef::number(kMissing);
    const double p = (double(r) + 0.5) / double(n), q = std::log(-std::log1p(-p));
    const bool censored = r % 5 == 0;
    cells[0] = CellRef::number(censored ? kMissing : times[r]);
    cells[1] = CellRef::number(censored ? kMissing : q);
    cells[2] = CellRef::number(1);
    cells[3] = CellRef::number(100 * p);
    cells[15] = CellRef::number(censored ? times[r] : kMissing);
    t.rows.push_back(cells, 16);
  }
  for (int k = 1; k < 30; ++k) {
    for (CellRef &c : cells) c = CellRef::number(kMissing);
    const double p = k / 30.0, q = std::log(-std::log1p(-p)), x = 30 * std::exp(q / 1.4);
    cells[2] = CellRef::number(1);
    cells[4] = CellRef::number(100 * p);
    cells[9] = CellRef::number(x);
    cells[10] = CellRef::number(q);
    cells[11] = CellRef::number(q + 0.02);
    cells[12] = CellRef::number(q - 0.02);
    t.rows.push_back(cells, 16);
  }
  doc.tables.push_back(std::move(t));
  Graph g;
  g.name = "ProbabilityPlot";
  g.path = "Stat.Velmora.Graphics.ProbabilityPlot";
  g.data = {0};
  g.dynvars = {{"_XType", Value::text("log")}, {"_CPlot", Value::integer(1)},
               {"_XLabel", Value::text("t")}, {"_YLabel", Value::text("Percent")}};
  doc.graphs.push_back(g);
  // The same plot with the axes' ranges given, as PROBPLOT gives them (the data's, the
  // quantiles' padded).
  const double q0 = std::log(-std::log1p(-0.5 / double(n))), q1 = std::log(-std::log1p(-(double(n) - 0.5) / double(n)));
  g.dynvars.emplace_back("_LifeMin", Value::number(times.front()));
  g.dynvars.emplace_back("_LifeMax", Value::number(times.back()));
  g.dynvars.emplace_back("_VMin", Value::number(q0 - 0.1));
  g.dynvars.emplace_back("_VMax", Value::number(q1 + 0.1));
  doc.graphs.push_back(std::move(g));
  return doc;
}

void BM_ProbabilityPlotSvg(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  const Document &doc = plot(n);
  const Graph &g = doc.graphs[state.range(2) ? 1 : 0];
  size_t bytes = 0;
  for (auto _ : state) bytes = render_graph_svg(doc, g, false, threads).value_or("").size();
  state.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["svg_KB"] = double(bytes) / 1e3;
}
BENCHMARK(BM_ProbabilityPlotSvg)
    ->ArgNames({"rows", "threads", "ranges"})
    ->ArgsProduct({{1000000}, {1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One column of the plot's table (its lifetimes, missing in every fifth row, and its censored
// values, missing in the others) read cell by cell (number), in bulk (numbers) and where the
// table keeps it (number_runs, the values summed).
void BM_ColumnRead(benchmark::State &state) {
  const size_t n = 1000000, c = state.range(1) ? 15 : 0;
  const Rows &rows = plot(n).tables[0].rows;
  std::vector<double> out(n);
  for (auto _ : state) {
    if (state.range(0) == 2) {
      double sum = 0;
      rows.number_runs(c, 0, n, [&](size_t, size_t m, const double *p) {
        if (p)
          for (size_t j = 0; j < m; ++j) sum += std::isfinite(p[j]) ? p[j] : 0;
      });
      benchmark::DoNotOptimize(sum);
    } else if (state.range(0) == 1) {
      rows.numbers(c, 0, n, out.data());
    } else {
      for (size_t r = 0; r < n; ++r) out[r] = rows.number(r, c);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["cells/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ColumnRead)->ArgNames({"read", "censored"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
