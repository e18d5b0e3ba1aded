// Level collection on worker threads against one thread, on the real host: zlev over 1,000,000
// observations of a CSV data set with CLASS variables a, b and c of 10, 100 and 10,000 levels,
// one numeric variable x and the effects a, b, c, a*b and x. Argument: CPUCOUNT (0: THREADS
// off); the workers are 2 x CPUCOUNT. Each pass: the level collection alone (coded design: no
// class-level pass) and the whole levelization (level collection, class-level pass, columns and
// names). Counters: the workers, the machine's hardware threads, and per levelization the CPU
// time of the procedure thread and of the whole process (ms), whose ratio to the wall time says
// how much the workers ran beside the reading thread on a shared machine.
// Then a levelization of one CLASS variable that no effect holds (as a binary or ordinal
// response's), the per-observation read path (read-next and fetch), and operation 3 of the Type 3 hypothesis rows of a 1,000-column design (500 pivot
// rows), serially and on the thread puddle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "design/levels/zlevmt.h"
#include "stathost/areas.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/design/hyprig.h"
#include "tests/design/levrig.h"

namespace {

constexpr int kObs = 1000000;
int g_cpucount = 0;   // CPUCOUNT; 0: THREADS off

// THREADS and CPUCOUNT as the benchmark sets them: the requests' thread settings.
void threadopts(uint8_t *threads, int32_t *cpucount) {
  *threads = g_cpucount > 0;
  *cpucount = g_cpucount;
}

struct World {
  std::filesystem::path dir;
  stathost::Log log{nullptr};
  std::unique_ptr<stathost::Host> host;
  ZDsReader *reader = nullptr;
  static World &get() {
    static World w;
    return w;
  }
  World() {
    dir = std::filesystem::temp_directory_path() / ("bench_zlevmt" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
      std::ofstream out(dir / "big.csv");
      out << "a,b,c,x,y\n";
      std::mt19937_64 g(7);
      char line[128];
      for (int i = 0; i < kObs; ++i) {
        const int a = int(g() % 10), b = int(g() % 100), c = int(g() % 10000);
        std::snprintf(line, sizeof line, "L%07d,L%07d,L%07d,%.4f,%.4f\n", a * 7919 % 10000000, b * 7919 % 10000000,
                      c * 7919 % 10000000, double(g() % 10000) / 1000.0, double(g() % 1000) / 100.0);
        out << line;
      }
    }
    host = std::make_unique<stathost::Host>(log);
    std::vector<std::string> errs;
    host->messages().load_dir(VELMORA_SOURCE_DIR "/stathost/messages", errs);
    host->config().libs = {{"lib", dir.string()}};
    stathost::install_areas(*host);
    zhostinstall(host->ctx(), nullptr);
    reader = stathost::data::open_input(*host, "lib.big");
  }
  ~World() { std::filesystem::remove_all(dir); }
  // The world with its data set open, or null (the benchmark then skips).
  static World *opened(benchmark::State &state) {
    World &w = get();
    if (!w.reader) state.SkipWithError("data set not opened");
    return w.reader ? &w : nullptr;
  }
};

void BM_ZlevThreads(benchmark::State &state) {
  World *world = World::opened(state);
  if (!world) return;
  World &w = *world;
  const int cpus = int(state.range(0));
  const bool levelsonly = state.range(1) != 0;   // coded design: no class-level pass
  g_cpucount = cpus;
  uint32_t workers = 0;
  double proccpu = 0, allcpu = 0;
  auto cpums = [](clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<LevRig>();
    rig->reader = w.reader;
    if (!rig->build(*w.host, {"x"}, {"a", "b", "c"},
                    {{"a", {}, {0}, {}}, {"b", {}, {1}, {}}, {"c", {}, {2}, {}}, {"a*b", {}, {0, 1}, {}}, {"x", {0}, {}, {}}},
                    "y", false, levelsonly)) {
      state.SkipWithError("build failed");
      return;
    }
    rig->req->threaded = cpus > 0;
    rig->req->threadopts = &threadopts;
    state.ResumeTiming();
    const double p0 = cpums(CLOCK_THREAD_CPUTIME_ID), a0 = cpums(CLOCK_PROCESS_CPUTIME_ID);
    if (zlev(rig->req) != 0) state.SkipWithError("zlev failed");
    proccpu += cpums(CLOCK_THREAD_CPUTIME_ID) - p0;
    allcpu += cpums(CLOCK_PROCESS_CPUTIME_ID) - a0;
    workers = rig->req->mt ? rig->req->mt->nthreads : 0;
    if (cpus && (!rig->req->mt || rig->req->mt->lastobs != uint64_t(kObs))) {
      state.SkipWithError("the level collection did not run on threads");
      break;
    }
    if (cpus && !levelsonly && rig->req->mt->passread != uint64_t(kObs)) {
      state.SkipWithError("the class-level pass did not run on threads");
      break;
    }
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["proc_cpu_ms"] = proccpu / n;
  state.counters["all_cpu_ms"] = allcpu / n;
  state.counters["workers"] = workers;
  state.counters["hwthreads"] = std::thread::hardware_concurrency();
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
// Second argument 1: the level collection alone (a coded design has no class-level pass);
// 0: the whole levelization.
BENCHMARK(BM_ZlevThreads)
    ->ArgsProduct({{0, 1, 2, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// A levelization as a binary or ordinal response's: one CLASS variable of 10 levels that no
// effect holds (no class-level pass) beside a numeric effect, over the same 1,000,000
// observations; argument CPUCOUNT (0: THREADS off).
void BM_ZlevOneClass(benchmark::State &state) {
  World *world = World::opened(state);
  if (!world) return;
  World &w = *world;
  const int cpus = int(state.range(0));
  g_cpucount = cpus;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<LevRig>();
    rig->reader = w.reader;
    if (!rig->build(*w.host, {"x"}, {"a"}, {{"x", {0}, {}, {}}}, "y")) {
      state.SkipWithError("build failed");
      return;
    }
    rig->req->threaded = cpus > 0;
    rig->req->threadopts = &threadopts;
    state.ResumeTiming();
    if (zlev(rig->req) != 0) state.SkipWithError("zlev failed");
    if (cpus && (!rig->req->mt || rig->req->mt->lastobs != uint64_t(kObs))) {
      state.SkipWithError("the level collection did not run on threads");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_ZlevOneClass)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The per-observation read path that a pass over the data takes on the procedure thread: the
// request's read-next and its fetch of the numeric values, responses, weight and frequency, over
// the same 1,000,000 observations (after a levelization set the request up).
void BM_ObsReadFetch(benchmark::State &state) {
  World *world = World::opened(state);
  if (!world) return;
  World &w = *world;
  g_cpucount = 0;
  auto rig = std::make_unique<LevRig>();
  rig->reader = w.reader;
  if (!rig->build(*w.host, {"x"}, {"a"}, {{"x", {0}, {}, {}}}, "y") || zlev(rig->req) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  ZLevRequest *req = rig->req;
  double x = 0, y = 0, wt = 0, f = 0, sum = 0;
  for (auto _ : state) {
    req->restart(req);
    int64_t n = 0;
    while (req->readnext(req)) {
      req->fetch(req, "zywf", &x, &y, &wt, &f);
      sum += x;
      ++n;
    }
    if (n != kObs) state.SkipWithError("not every observation was read");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_ObsReadFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HypRows1000(benchmark::State &state) {
  World::get();
  const int threads = int(state.range(0));
  std::vector<int32_t> flags;
  for (auto _ : state) {
    ZHypWork work{};
    work.threads = threads;
    work.threshold = 300;
    benchmark::DoNotOptimize(hypop3(1000, 500, threads ? &work : nullptr, flags));
  }
}
BENCHMARK(BM_HypRows1000)->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
