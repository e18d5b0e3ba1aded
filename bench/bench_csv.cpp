// CSV reading speed: a generated numeric file of 1,000,000 rows by 12 columns, parsed in
// memory (a plain numeric body of several megabytes on several threads; bytes per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "stathost/data/csv.h"

namespace {

const std::string &numeric_csv() {
  static const std::string text = [] {
    std::mt19937_64 gen(12345);
    std::normal_distribution<double> nd(0.0, 100.0);
    std::string s;
    s.reserve(1000000 * 12 * 12);
    for (int j = 0; j < 12; ++j) s += (j ? ",x" : "x") + std::to_string(j + 1);
    s += '\n';
    char buf[32];
    for (int r = 0; r < 1000000; ++r) {
      for (int j = 0; j < 12; ++j) {
        if (j) s += ',';
        double v = nd(gen);
        int n = j % 3 == 0 ? std::snprintf(buf, sizeof buf, "%d", int(v))
                           : std::snprintf(buf, sizeof buf, "%.6g", v);
        s.append(buf, size_t(n));
      }
      s += '\n';
    }
    return s;
  }();
  return text;
}

void BM_CsvNumeric(benchmark::State &state) {
  const std::string &text = numeric_csv();
  for (auto _ : state) {
    auto ds = stathost::data::parse_csv(text, "bench.csv");
    benchmark::DoNotOptimize(ds.nobs);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CsvNumeric)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The same file read from disk (page cache) through read_csv.
struct TempCsv {
  std::string path = "/tmp/bench_csv_" + std::to_string(::getpid()) + ".csv";
  TempCsv() {
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(numeric_csv().data(), 1, numeric_csv().size(), f);
    std::fclose(f);
  }
  ~TempCsv() { std::remove(path.c_str()); }
};

void BM_CsvNumericFile(benchmark::State &state) {
  static const TempCsv file;
  for (auto _ : state) {
    auto ds = stathost::data::read_csv(file.path);
    benchmark::DoNotOptimize(ds.nobs);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(numeric_csv().size()));
}
BENCHMARK(BM_CsvNumericFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
