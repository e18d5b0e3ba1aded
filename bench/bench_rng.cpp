// Uniforms per second from a random stream for each generator the library builds, beside
// std::mt19937_64 in the same run (its top 53 bits scaled, and std::uniform_real_distribution).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "host/zkernel.h"
#include "rng/zrdrand.h"
#include "rng/zrnghost.h"
#include "rng/zrngstream.h"
#include "tests/support/testhost.h"

namespace {

// A kernel object whose system query reports the processor's RDRAND; no registry, no log.
uint32_t sysquery(uint32_t item, void *answer, uint32_t flags) {
  if (item == 16 && flags == 0x10200000u) {
    static rnghost::CpuIdRecord rec{};
    rec.leaf1ecx = __builtin_cpu_supports("rdrnd") ? (1u << 30) : 0;
    static_cast<rnghost::SysInfoBlock *>(answer)->cpuid = &rec;
  }
  return 0;
}

struct BenchHost {
  TestHost host;
  uint64_t kernel[ZK_NSLOTS] = {};
  BenchHost() {
    kernel[ZK_SYSTEM_QUERY] = reinterpret_cast<uint64_t>(&sysquery);
    host.ctx()->slot[ZHC_KERNEL] = reinterpret_cast<uint64_t>(kernel);
    zhostinstall(host.ctx(), nullptr);
  }
};

void BM_Stream(benchmark::State &state, const char *method) {
  BenchHost bh;
  auto *s = new ZRngStream;
  std::memset(s, 0, sizeof *s);
  s->method = method;
  s->seed = 12345;
  s->fillcount = 1;
  zrngstreamopen(s);
  if (std::strcmp(s->desc->name, method) != 0 && std::strcmp(method, "MT2002") != 0) {
    state.SkipWithError("method not available here");
    delete s;
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    sum += zrngunifill(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
  delete s;
}

void BM_StdMt64Bits53(benchmark::State &state) {
  std::mt19937_64 g(12345);
  double sum = 0;
  for (auto _ : state) {
    sum += static_cast<double>(g() >> 11) * 0x1p-53;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMt64Distribution(benchmark::State &state) {
  std::mt19937_64 g(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double sum = 0;
  for (auto _ : state) {
    sum += u(g);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(BM_Stream, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(BM_Stream, MT1998, "MT1998");
BENCHMARK_CAPTURE(BM_Stream, MT2002, "MT2002");
BENCHMARK_CAPTURE(BM_Stream, MT64, "MT64");
BENCHMARK_CAPTURE(BM_Stream, RDRAND, "RDRAND");
BENCHMARK(BM_StdMt64Bits53);
BENCHMARK(BM_StdMt64Distribution);
