// Uniforms per second from a random stream for each generator of the library, beside
// std::mt19937_64 in the same run (its top 53 bits scaled, and std::uniform_real_distribution);
// and the variate samplers beside the distributions of <random> on std::mt19937_64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "host/zkernel.h"
#include "rng/zrdrand.h"
#include "rng/zrnghost.h"
#include "rng/zrngsample.h"
#include "rng/zrngstream.h"
#include "tests/support/testhost.h"

namespace {

// A kernel object whose system query reports the processor's RDRAND; no registry, no log.
uint32_t sysquery(uint32_t item, void *answer, uint32_t flags) {
  // Only this pair of item and flags is answered; for any other query the answer block is left
  // untouched, though the return value is still 0.
  if (item == 16 && flags == 0x10200000u) {
    // Static because the answer block receives a pointer to the record, which has to stay valid
    // after the call returns.
    static rnghost::CpuIdRecord rec{};
    // Bit 30 of ECX in CPUID leaf 1 is the processor's RDRAND flag; the other bits stay zero.
    rec.leaf1ecx = __builtin_cpu_supports("rdrnd") ? (1u << 30) : 0;
    static_cast<rnghost::SysInfoBlock *>(answer)->cpuid = &rec;
  }
  return 0;
}

// The context's kernel slot holds the address of this object's own array, so a BenchHost must stay
// in place and in scope while streams are used. Table entries other than the system query are
// zero. The slot is filled before the context is installed.
struct BenchHost {
  TestHost host;
  uint64_t kernel[ZK_NSLOTS] = {};
  BenchHost() {
    kernel[ZK_SYSTEM_QUERY] = reinterpret_cast<uint64_t>(&sysquery);
    host.ctx()->slot[ZHC_KERNEL] = reinterpret_cast<uint64_t>(kernel);
    zhostinstall(host.ctx(), nullptr);
  }
};

// A stream on METHOD seeded 12345.
ZRngStream *benchstream(const char *method) {
  // The caller owns the stream and deletes it. Zeroing comes first so that fields not set here are
  // zero when the stream is opened; both callers construct a BenchHost before this.
  auto *s = new ZRngStream;
  std::memset(s, 0, sizeof *s);
  s->method = method;
  s->seed = 12345;
  s->fillcount = 1;
  zrngstreamopen(s);
  return s;
}

// Draws from DRAW until the benchmark has its time, summing them.
template <class F> void drawloop(benchmark::State &state, F draw) {
  // The cast lets integer and floating-point draws share one loop, and handing the running sum to
  // DoNotOptimize keeps the draws from being discarded.
  double sum = 0;
  for (auto _ : state) {
    sum += static_cast<double>(draw());
    benchmark::DoNotOptimize(sum);
  }
  // One iteration is one draw, so the item rate is draws per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_Stream(benchmark::State &state, const char *method) {
  BenchHost bh;
  ZRngStream *s = benchstream(method);
  // The opened stream's descriptor is compared with the requested name, so that another
  // generator's speed is not reported under this label. MT2002 is exempt and is timed whatever
  // name its descriptor carries.
  if (std::strcmp(s->desc->name, method) != 0 && std::strcmp(method, "MT2002") != 0)
    state.SkipWithError("method not available here");
  else
    drawloop(state, [s] { return zrngunifill(s); });
  delete s;
}

// A sampler on an MTHYBRID stream seeded 12345.
template <class F> void BM_Sampler(benchmark::State &state, F draw) {
  // Items here are variates, however many uniforms the sampler takes for each.
  BenchHost bh;
  ZRngStream *s = benchstream("MTHYBRID");
  drawloop(state, [s, &draw] { return draw(s); });
  delete s;
}

template <class D> void BM_StdSampler(benchmark::State &state, D dist) {
  std::mt19937_64 g(12345);
  // Captured by reference, so any state the distribution keeps between draws carries over to the
  // next one.
  drawloop(state, [&] { return dist(g); });
}

void BM_StdMt64Bits53(benchmark::State &state) {
  std::mt19937_64 g(12345);
  // Shifting out 11 of 64 bits leaves an integer below 2^53, which a double holds exactly; scaling
  // gives values from 0 to 1 - 2^-53.
  drawloop(state, [&] { return static_cast<double>(g() >> 11) * 0x1p-53; });
}

void BM_StdMt64Distribution(benchmark::State &state) {
  std::mt19937_64 g(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  drawloop(state, [&] { return u(g); });
}

} // namespace

// The second argument only labels the benchmark; the string is what selects the generator, so the
// two must agree.
BENCHMARK_CAPTURE(BM_Stream, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(BM_Stream, MT1998, "MT1998");
BENCHMARK_CAPTURE(BM_Stream, MT2002, "MT2002");
BENCHMARK_CAPTURE(BM_Stream, MT64, "MT64");
BENCHMARK_CAPTURE(BM_Stream, RDRAND, "RDRAND");
BENCHMARK_CAPTURE(BM_Stream, FRY2X32, "FRY2X32");
BENCHMARK_CAPTURE(BM_Stream, FRY2X64, "FRY2X64");
BENCHMARK_CAPTURE(BM_Stream, FRY4X64, "FRY4X64");
BENCHMARK_CAPTURE(BM_Stream, PCG32I, "PCG32I");
BENCHMARK_CAPTURE(BM_Stream, PCG64I, "PCG64I");
BENCHMARK_CAPTURE(BM_Stream, XOR64, "XOR64");
BENCHMARK_CAPTURE(BM_Stream, XOR128, "XOR128");
BENCHMARK_CAPTURE(BM_Stream, XOR1024, "XOR1024");
BENCHMARK_CAPTURE(BM_Stream, XOR4096, "XOR4096");
BENCHMARK_CAPTURE(BM_Stream, XORGENS, "XORGENS");
BENCHMARK_CAPTURE(BM_Stream, MH3, "MH3");
BENCHMARK_CAPTURE(BM_Stream, SUBKEY32, "SUBKEY32");
BENCHMARK_CAPTURE(BM_Stream, SUBKEY64, "SUBKEY64");
BENCHMARK_CAPTURE(BM_Stream, RLEHMER, "RLEHMER");
BENCHMARK(BM_StdMt64Bits53);
BENCHMARK(BM_StdMt64Distribution);

// Samplers with a <random> counterpart are followed by it with the same parameters; beta, inverse
// Gaussian and Tweedie have none there.
BENCHMARK_CAPTURE(BM_Sampler, NormalPolar, [](ZRngStream *s) { return zrngnormalpolar(s); });
BENCHMARK_CAPTURE(BM_StdSampler, Normal, std::normal_distribution<double>());
BENCHMARK_CAPTURE(BM_Sampler, Gamma0_5, [](ZRngStream *s) { return zrnggamma(0.5, s); });
BENCHMARK_CAPTURE(BM_StdSampler, Gamma0_5, std::gamma_distribution<double>(0.5));
BENCHMARK_CAPTURE(BM_Sampler, Gamma3, [](ZRngStream *s) { return zrnggamma(3.0, s); });
BENCHMARK_CAPTURE(BM_StdSampler, Gamma3, std::gamma_distribution<double>(3.0));
BENCHMARK_CAPTURE(BM_Sampler, Beta2_3, [](ZRngStream *s) { return zrngbeta(2.0, 3.0, s); });
BENCHMARK_CAPTURE(BM_Sampler, Beta0_5_3, [](ZRngStream *s) { return zrngbeta(0.5, 3.0, s); });
BENCHMARK_CAPTURE(BM_Sampler, Poisson4_5, [](ZRngStream *s) { return zrngpoisson(4.5, s); });
BENCHMARK_CAPTURE(BM_StdSampler, Poisson4_5, std::poisson_distribution<int>(4.5));
BENCHMARK_CAPTURE(BM_Sampler, Poisson30, [](ZRngStream *s) { return zrngpoisson(30.0, s); });
BENCHMARK_CAPTURE(BM_StdSampler, Poisson30, std::poisson_distribution<int>(30.0));
BENCHMARK_CAPTURE(BM_Sampler, Binomial20_0_3, [](ZRngStream *s) { return zrngbinomial(20, 0.3, s); });
BENCHMARK_CAPTURE(BM_StdSampler, Binomial20_0_3, std::binomial_distribution<int>(20, 0.3));
BENCHMARK_CAPTURE(BM_Sampler, Cauchy, [](ZRngStream *s) { return zrngcauchy(s); });
BENCHMARK_CAPTURE(BM_StdSampler, Cauchy, std::cauchy_distribution<double>());
BENCHMARK_CAPTURE(BM_Sampler, InvGauss, [](ZRngStream *s) { return zrnginvgauss(2.0, 1.0, s); });
BENCHMARK_CAPTURE(BM_Sampler, Tweedie, [](ZRngStream *s) {
  // The integer passed by address is not read afterwards; only the returned variate enters the
  // sum.
  int32_t st;
  return zrngtweedie(1.5, 2.0, 1.0, s, &st);
});
