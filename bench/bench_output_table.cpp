// The output system's large tables: rows appended as the output objects hand them over (a graph's
// data object: sixteen columns of numbers, five of them varying, the rest one value), and a
// probability-estimates table of 10^6 rows laid out and written to the listing (a D12.4 column
// and five F8.4 columns), and as JSON lines. Counters: rows a second, bytes the cells take, the
// listing's and the JSON lines' bytes. The graph's
// rows again as rows of numbers, with (second argument 1) every varying cell read back, and
// handed over in pieces, column by column. Last, the listing of many small steps, each as a
// fitted step prints it (its heading, a title, a factoid, four small tables, one with a spanning
// header, and a matrix), rendered by one renderer as a run does: the render's fixed cost a step
// (the time an iteration).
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

// The probability-estimates table of N rows.
Document estimates_document(size_t n) {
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
  return doc;
}

void BM_ListingLargeTable(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  const Document doc = estimates_document(n);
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

// The same table as JSON lines: six numbers a row, each in its shortest round-trip form.
void BM_JsonLargeTable(benchmark::State &state) {
  const auto n = static_cast<size_t>(state.range(0));
  const Document doc = estimates_document(n);
  size_t written = 0;
  for (auto _ : state) {
    written = 0;
    JsonRenderer().add(doc, {}, [&](const std::string &piece) { written += piece.size(); });
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["json_MB"] = double(written) / 1e6;
}
BENCHMARK(BM_JsonLargeTable)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One small table of the step: the columns NAMES (text for the first TEXT of them), the rows
// CELLS a row at a time.
Table small_table(const char *name, const char *label, const char *path,
                  std::vector<const char *> names, size_t text,
                  const std::vector<std::vector<CellRef>> &cells) {
  Table t;
  t.name = name;
  t.label = label;
  t.path = path;
  for (size_t c = 0; c < names.size(); ++c) {
    Column col;
    col.name = names[c];
    col.label = names[c];
    col.type = c < text ? 6 : 5;
    t.columns.push_back(col);
  }
  for (const std::vector<CellRef> &row : cells) t.rows.push_back(row.data(), row.size());
  return t;
}

// The output of step STEP of a run into DOC (as the output objects record it).
void small_step(Document &doc, int step) {
  auto item = [&](Item::Kind kind, size_t index, std::string text = "") {
    doc.items.push_back(Item{kind, static_cast<int>(index), std::move(text), "", step});
  };
  doc.steps.push_back(StepInfo{step, "PROBIT", "probit.prg", step, "WORK.d"});
  item(Item::StepBegin, doc.steps.size() - 1);
  item(Item::Title, 0, "The PROBIT Procedure");
  Factoid f;
  f.label = "Model Information";
  f.path = "Stat.Velmora.ModelInfo";
  for (const char *l : {"Data Set", "Events Variable", "Trials Variable", "Name of Distribution"})
    f.items.push_back(FactoidItem{l, Value::text("WORK.d"), -1, false});
  for (double v : {40.0, 180.0, 400.0, -271.0871006})
    f.items.push_back(FactoidItem{"Number of Observations", Value::number(v), -1, false});
  doc.factoids.push_back(std::move(f));
  item(Item::FactoidRef, doc.factoids.size() - 1);
  const auto T = [](const char *s) { return CellRef::text(s); };
  const auto N = [](double v) { return CellRef::number(v); };
  std::vector<Table> tables;
  tables.push_back(small_table("NObs", "Number of Observations", "Stat.Velmora.NObs",
                               {"Label", "N"}, 1,
                               {{T("Number of Observations Read"), N(40)},
                                {T("Number of Observations Used"), N(40)},
                                {T("Number of Events"), N(180)},
                                {T("Number of Trials"), N(400)}}));
  tables.push_back(small_table("ConvergenceStatus", "Convergence Status",
                               "Stat.Velmora.ConvergenceStatus", {"Reason", "Status"}, 1,
                               {{T("Convergence criterion satisfied."), N(0)}}));
  Table est = small_table(
      "ParameterEstimates", "Parameter Estimates", "stat.velmora.parameterestimates",
      {"Parameter", "DF", "Estimate", "StdErr", "LowerCL", "UpperCL", "ChiSq", "ProbChiSq"}, 1,
      {{T("Intercept"), N(1), N(-0.4534), N(0.1308), N(-0.7098), N(-0.1970), N(12.01), N(0.0005)},
       {T("dose"), N(1), N(0.0159), N(0.0055), N(0.0050), N(0.0267), N(8.24), N(0.0041)}});
  est.columns[4].attrs = {{"spans", Value::text("LowerCL")}, {"spane", Value::text("UpperCL")}};
  est.props = {{"alpha", Value::integer(95)}};
  tables.push_back(std::move(est));
  tables.push_back(small_table("Tolerance", "Tolerance Distribution", "Stat.Probit.Tolerance",
                               {"MU", "SIGMA"}, 0, {{N(28.5447), N(62.9579)}}));
  for (Table &t : tables) {
    doc.tables.push_back(std::move(t));
    item(Item::TableRef, doc.tables.size() - 1);
  }
  Matrix m;
  m.label = m.title = "Estimated Covariance Matrix for the Tolerance Parameters";
  m.path = "Stat.Probit.CovTolerance";
  m.rows = m.cols = 2;
  m.data = {23.3252, 59.9832, 59.9832, 481.1502};
  m.rowlabels = m.collabels = {"MU", "SIGMA"};
  doc.matrices.push_back(std::move(m));
  item(Item::MatrixRef, doc.matrices.size() - 1);
}

void BM_ListingSmallSteps(benchmark::State &state) {
  const Catalogue &cat = Catalogue::builtin();
  Document doc;
  small_step(doc, 1);
  ListingRenderer listing;
  size_t written = 0;
  for (auto _ : state) {
    // The step rendered again each time, from where its render began.
    const ListingRenderer::Mark begun = listing.mark();
    written = 0;
    listing.add(doc, cat, {}, [&](const std::string &piece) { written += piece.size(); });
    listing.restore(begun);
  }
  state.counters["bytes/step"] = double(written);
}
BENCHMARK(BM_ListingSmallSteps)->Unit(benchmark::kMicrosecond);

}  // namespace
