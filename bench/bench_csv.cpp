// CSV reading speed: a generated numeric file of 1,000,000 rows by 12 columns, parsed in
// memory (a plain numeric body of several megabytes on several threads; bytes per second) and
// read from a file. And the memory a wide file takes: 1,000,000 columns by 3 rows (14.6 MB),
// read on 1 and on 8 threads, with the peak resident memory above what the process held
// before (peak_MB) beside the text's size (file_MB).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

namespace {

// The process's resident memory now and at its peak since the peak was last reset, in kB.
long status_kb(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct WideCsv {
  std::string path = "/tmp/bench_csv_wide_" + std::to_string(::getpid()) + ".csv";
  size_t bytes = 0;
  WideCsv() {
    std::string s;
    constexpr int kCols = 1000000;
    for (int j = 0; j < kCols; ++j) {
      s += j ? ",x" : "x";
      s += std::to_string(j + 1);
    }
    for (int r = 0; r < 3; ++r) {
      s += '\n';
      for (int j = 0; j < kCols; ++j) {
        if (j) s += ',';
        s += std::to_string((j * (r + 3)) % 17);
      }
    }
    s += '\n';
    bytes = s.size();
    std::ofstream(path, std::ios::binary) << s;
  }
  ~WideCsv() { std::remove(path.c_str()); }
};

void BM_CsvWideFile(benchmark::State &state) {
  static const WideCsv file;
  double peak = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kb("VmRSS:");
    {
      auto ds = stathost::data::read_csv(file.path, unsigned(state.range(0)));
      benchmark::DoNotOptimize(ds.nobs);
    }
    peak = std::max(peak, double(status_kb("VmHWM:") - before) / 1024);
  }
  state.counters["peak_MB"] = peak;
  state.counters["file_MB"] = double(file.bytes) / (1 << 20);
}
BENCHMARK(BM_CsvWideFile)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
