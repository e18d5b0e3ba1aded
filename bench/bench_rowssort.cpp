// The sort of a BY group's rows held in memory as compact blocks (zrowssort), as the data pass
// makes it for a probability plot: 10^6 rows of a Weibull model without covariates (the log
// response ascending, the censoring code descending: two distinct values). Each iteration sorts
// the rows as the data pass wrote them, on the calling thread alone or with the puddle threads
// of the real host core (the second argument). The sort's buffers come from the real host's
// pool, whose large blocks keep their pages between iterations: what is timed is the sort, not
// the first touch of fresh memory (a cost of the process's memory, not of the sort's method).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/datapass/zrowstore.h"
#include "host/zhostctx.h"
#include "stathost/core/host.h"
#include "tests/core/fitfixture.h"

namespace {

void BM_zrowssort(benchmark::State &state) {
  const int64_t n = state.range(0);
  const int threads = int(state.range(1));
  fitfixture::Host host;
  static stathost::Log log(nullptr);
  static stathost::Host *real = new stathost::Host(log);   // kept: its puddle threads
  zhostinstall(host.th.ctx(), &host.th);
  const int m = 1, N = m + ZSLOT_NFIXED;
  std::vector<uint8_t> vv(N, 0), vi(N, 0);
  vv[m + ZSLOT_RESP] = vv[m + ZSLOT_UPPER] = 1;
  vi[m + ZSLOT_CENS] = 1;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> ud;
  ZFitState fs{};
  fs.pool = host.pool();
  fs.nslots = N;
  fs.incore = 1;
  zrowsbegin(&fs, true);
  zrowsplan(&fs, vv.data(), vi.data(), 0);
  std::vector<ZRowSlot> row(static_cast<size_t>(N));
  for (int64_t r = 0; r < n; r++) {
    std::memset(row.data(), 0, 16 * size_t(N));
    row[0].value = 1.0;
    const bool cens = ud(rng) < 0.3;
    // Lifetimes to four decimals (ties), as read from a file.
    const double t = std::round(1e4 * 10 * std::pow(-std::log(ud(rng)), 1 / 1.5)) / 1e4 + 1e-4;
    row[m + ZSLOT_RESP].value = std::log(t);
    row[m + ZSLOT_CENS].ival = cens ? ZCENS_RIGHT : ZCENS_EXACT;
    row[m + ZSLOT_UPPER].value = cens ? ZCENS_RIGHT : ZCENS_EXACT;
    zrowput(&fs, row.data());
  }
  zrowsdirectend(&fs);
  fs.inmemory = 1;
  fs.chunkfirst[fs.nchunks] = fs.nrows;
  // The blocks as written, to start every iteration from.
  std::vector<std::vector<char>> saved;
  for (int32_t c = 0; c < fs.nchunks; c++) {
    const char *b = reinterpret_cast<const char *>(fs.chunks[c]);
    saved.emplace_back(b, b + (fs.chunkfirst[c + 1] - fs.chunkfirst[c]) * zcrowbytes(&fs));
  }
  ZPool *bigpool = reinterpret_cast<ZPool *>(real->ctx()->slot[ZHC_MAINPOOL]);
  const ZRowKey keys[2] = {{uint32_t(16 * (m + ZSLOT_RESP)), 8, 1, 1, 0}, {uint32_t(16 * (m + ZSLOT_UPPER)), 8, 1, 2, 0}};
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t c = 0; c < fs.nchunks; c++) std::memcpy(fs.chunks[c], saved[size_t(c)].data(), saved[size_t(c)].size());
    if (threads > 0) zhostinstall(real->ctx(), nullptr);
    fs.pool = bigpool;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zrowssort(&fs, keys, 2, threads));
    state.PauseTiming();
    fs.pool = host.pool();
    if (threads > 0) zhostinstall(host.th.ctx(), &host.th);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_zrowssort)
    ->ArgNames({"rows", "threads"})
    ->Args({1000000, 0})
    ->Args({1000000, 7})
    ->UseRealTime()   // the calling thread is one of the sort's
    ->Unit(benchmark::kMillisecond);

}  // namespace
