// The output system's large tables: rows appended as the output objects hand them over (a graph's
// data object: sixteen columns of numbers, five of them varying, the rest one value), and a
// probability-estimates table of 10^6 rows laid out and written to the listing (a D12.4 column
// and five F8.4 columns). Counters: rows a second, bytes the cells take, listing bytes. The graph's
// rows again as rows of numbers, with (second argument 1) every varying cell read back, and
// handed over in pieces, column by column.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stathost/core/bigblocks.h"
#include "stathost/output/catalogue.h"
#include "stathost/output/render.h"
#include "stathost/output/rows.h"
#include "stathost/output/rowsappender.h"

namespace {

using namespace stathost::output;

const double kMissing = std::bit_cast<double>(0xFFFFD10000000000ull);

void BM_GraphDataRows(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 100);
  size_t bytes = 0;
  for (auto _ : state) {
    Rows rows;
    CellRef cells[16];
    for (CellRef &c : cells) c = CellRef::number(kMissing);
    cells[14] = CellRef::number(1);  // frequency
    for (size_t r = 0; r < n; ++r) {
      const double x = u(rng);
      const bool censored = r % 5 == 0;
      cells[0] = CellRef::number(censored ? kMissing : x / 30);  // y
      cells[2] = CellRef::number(x);                             // label
      cells[10] = CellRef::number(censored ? kMissing : x);      // x
      cells[15] = CellRef::number(censored ? x : kMissing);      // censored
      rows.push_back(cells, 16);
    }
    bytes = rows.bytes();
    benchmark::DoNotOptimize(rows.number(n - 1, 10));
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_GraphDataRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A graph data row's cells before its varying ones are set: missing, but the frequency 1.
void graph_row_start(double (&cells)[16]) {
  std::fill(std::begin(cells), std::end(cells), kMissing);
  cells[14] = 1;
}

// The same rows handed over as numbers (as the output objects do for a row of numbers), and read
// back cell by cell.
void BM_GraphDataNumbers(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 100);
  size_t bytes = 0;
  double sum = 0;
  for (auto _ : state) {
    Rows rows;
    double cells[16];
    graph_row_start(cells);
    for (size_t r = 0; r < n; ++r) {
      const double x = u(rng);
      const bool censored = r % 5 == 0;
      cells[0] = censored ? kMissing : x / 30;  // y
      cells[2] = x;                             // label
      cells[10] = censored ? kMissing : x;      // x
      cells[15] = censored ? x : kMissing;      // censored
      rows.push_numbers(cells, 16);
    }
    bytes = rows.bytes();
    if (state.range(1)) {
      for (size_t r = 0; r < n; ++r)
        for (size_t c : {0, 2, 10, 15}) sum += rows.number(r, c) == rows.number(r, c) ? 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_GraphDataNumbers)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);

// The same rows handed over a piece at a time, column by column, as the probability plot does:
// the four varying columns from arrays of the piece's cells (second argument: rows a piece), the
// others one cell for the whole piece. Third argument 1: each pass on fresh memory (the large
// blocks kept for reuse given back first), as a step's first large table has it. Fourth
// argument 1: appended on a thread of their own (RowsAppender) while the next pieces are made,
// as the host does with threads (the time is the caller's, its wait for the last rows in).
void BM_GraphDataPieces(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0)), piece = static_cast<size_t>(state.range(1));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<double> x(n);
  for (double &v : x) v = u(rng);
  std::vector<double> buf(4 * piece);
  size_t bytes = 0;
  RowsAppender appender(4);
  for (auto _ : state) {
    Rows rows;
    double fixed[16];
    graph_row_start(fixed);
    StridedCells cells[16];
    for (size_t c = 0; c < 16; ++c) cells[c] = {reinterpret_cast<const char *>(&fixed[c]), 0};
    const size_t varying[4] = {0, 2, 10, 15};
    for (size_t k = 0; k < 4; ++k)
      cells[varying[k]] = {reinterpret_cast<const char *>(&buf[k * piece]), sizeof(double)};
    for (size_t first = 0; first < n; first += piece) {
      const size_t m = std::min(piece, n - first);
      for (size_t j = 0; j < m; ++j) {
        const size_t r = first + j;
        const bool censored = r % 5 == 0;
        buf[j] = censored ? kMissing : x[r] / 30;               // y
        buf[piece + j] = x[r];                                  // label
        buf[2 * piece + j] = censored ? kMissing : x[r];        // x
        buf[3 * piece + j] = censored ? x[r] : kMissing;        // censored
      }
      if (state.range(3)) appender.add(rows, cells, 16, m);
      else rows.push_columns(cells, 16, m);
    }
    appender.finish();
    bytes = rows.bytes();
    benchmark::DoNotOptimize(rows.number(n - 1, 10));
    state.PauseTiming();
    rows.clear();
    if (state.range(2)) stathost::big_release();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_GraphDataPieces)
    ->Args({1000000, 1024, 0, 0})
    ->Args({1000000, 16384, 0, 0})
    ->Args({1000000, 1024, 1, 0})
    ->Args({1000000, 1024, 0, 1})
    ->Args({1000000, 1024, 1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ListingLargeTable(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  Document doc;
  Table t;
  t.name = "ProbabilityEstimates";
  t.label = "Probability Estimates";
  t.path = "stat.velmora.ProbabilityEstimates";
  for (const char *c : {"Lifetime", "Prob", "KM", "SeKM", "Lower", "Upper"}) {
    Column col;
    col.name = c;
    t.columns.push_back(col);
  }
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  double life = 0;
  for (size_t r = 0; r < n; ++r) {
    life += 150 * u(rng) / double(n);
    const double p = double(r + 1) / double(n + 1);
    CellRef cells[6] = {CellRef::number(life), CellRef::number(p), CellRef::number(p),
                        CellRef::number(1e-3 * u(rng)), CellRef::number(p * 0.99),
                        CellRef::number(r + 1 == n ? kMissing : std::min(1.0, p * 1.01))};
    t.rows.push_back(cells, 6);
  }
  doc.tables.push_back(std::move(t));
  doc.items.push_back(Item{Item::TableRef, 0, "", "", 1});
  const Catalogue &cat = Catalogue::builtin();
  size_t written = 0;
  for (auto _ : state) {
    written = 0;
    ListingRenderer().add(doc, cat, {}, [&](const std::string &piece) { written += piece.size(); });
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["listing_MB"] = double(written) / 1e6;
}
BENCHMARK(BM_ListingLargeTable)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
