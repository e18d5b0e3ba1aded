// Levelization driver: zlev over 1,000,000 observations with CLASS variables a, b and c of 10,
// 100 and 10,000 levels, one numeric variable and the effects a, b, c, a*b (10 x 100) and x,
// on the calling thread (levels, reference levels, observed combinations, columns, names);
// then zdesignrow over the same observations (rows per second).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <random>

#include "design/levels/zlev.h"
#include "design/zdesignbuild.h"
#include "tests/design/designhost.h"

using namespace dtest;

namespace {

constexpr int kObs = 1000000;
// Matches the texts built below: "L%07d" gives exactly 8 characters, so copies of kWidth bytes
// carry the whole level and no terminator.
constexpr int kWidth = 8;
constexpr int kClass = 3;

// Built once, on the first get(), and then shared by restart, readnext and fetch. The cursor is
// common state, so only one pass over the observations can be under way at a time.
struct Data {
  std::vector<std::string> texts[kClass];
  std::vector<uint32_t> idx;  // kClass per observation
  std::vector<double> x, y;
  long cursor = -1;
  static Data &get() {
    static Data d = [] {
      Data l;
      const int nlev[kClass] = {10, 100, 10000};
      for (int v = 0; v < kClass; ++v)
        for (int i = 0; i < nlev[v]; ++i) {
          char buf[16];
          // 7919 has no factor in common with 10,000,000, so the texts of one variable are
          // distinct, yet not in sorted order: i = 1262 gives L9993778 and i = 1263 wraps to
          // L0001697. The largest product, 9999 * 7919, still fits an int.
          std::snprintf(buf, sizeof buf, "L%07d", i * 7919 % 10000000);
          l.texts[v].push_back(buf);
        }
      // The fixed seed and the fixed order of draws (all level indexes first, then x and y in
      // turn) give the same data on each run.
      std::mt19937_64 g(7);
      std::normal_distribution<double> n(0.0, 1.0);
      l.idx.resize(size_t(kObs) * kClass);
      for (int o = 0; o < kObs; ++o)
        for (int v = 0; v < kClass; ++v) l.idx[size_t(o) * kClass + size_t(v)] = uint32_t(g() % uint64_t(nlev[v]));
      l.x.resize(kObs);
      l.y.resize(kObs);
      for (int o = 0; o < kObs; ++o) l.x[size_t(o)] = n(g), l.y[size_t(o)] = n(g);
      return l;
    }();
    return d;
  }
};

int restart(ZLevRequest *) {
  Data::get().cursor = -1;
  return 0;
}
// Steps before it tests: after a restart the first call lands on observation 0, and the call that
// reaches kObs returns 0.
int readnext(ZLevRequest *) { return ++Data::get().cursor < kObs ? 1 : 0; }

// The fetcher over the arrays: z numeric, c formatted, u numeric CLASS (none), b raw CLASS,
// y response, w weight, f frequency.
int fetch(ZLevRequest *, const char *codes, ...) {
  Data &l = Data::get();
  const size_t o = size_t(l.cursor);
  const uint32_t *ix = &l.idx[o * kClass];
  va_list ap;
  va_start(ap, codes);
  for (const char *p = codes; *p; ++p) {
    // Taken before the null test and the switch, so that a skipped or unhandled code still uses up
    // its argument and later codes stay paired with theirs.
    void *dst = va_arg(ap, void *);
    if (!dst) continue;
    switch (*p) {
    case 'z': static_cast<double *>(dst)[0] = l.x[o]; break;
    case 'y': static_cast<double *>(dst)[0] = l.y[o]; break;
    case 'w': case 'f': *static_cast<double *>(dst) = 1.0; break;
    case 'c':
      for (int v = 0; v < kClass; ++v) std::memcpy(static_cast<char **>(dst)[v], l.texts[v][ix[v]].data(), kWidth);
      break;
    // Here the target is an array of records filled in place, whereas code c gets an array of
    // pointers to buffers.
    case 'b':
      for (int v = 0; v < kClass; ++v)
        std::memcpy(static_cast<ZLevRaw *>(dst)[v].v.bytes, l.texts[v][ix[v]].data(), kWidth);
      break;
    default: break;
    }
  }
  va_end(ap);
  return 1;
}

int name_length() { return 32; }
int option_value(const char *, int64_t, int64_t, int64_t, int64_t, char **, int64_t *, int64_t, void *) { return -1; }
int string_printf(char *buf, int size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size_t(size), fmt, ap);
  va_end(ap);
  // vsnprintf returns the untruncated length, so it is cut to what was stored: 12 characters into
  // a buffer of 8 return 7.
  return n < size ? n : size - 1;
}
int64_t text_trim(void *, char *, int64_t len) { return len; }

struct Model {
  Host h;
  // Positions in the lists given to setlists, not variable numbers: {0, 1} is a and b among the
  // CLASS variables, while x's 0 counts in the numeric list.
  std::vector<int32_t> a{0}, b{1}, c{2}, ab{0, 1}, x{0};
  std::vector<ZModelEffect> effs;
  ZReaderHolder holder{};
  ZClassVar resp{};
  Model() {
    h.th.set(vxNameLengthGet_V, vxNameLengthGet_S, reinterpret_cast<void *>(&name_length));
    h.th.set(vxOptionValueGet_V, vxOptionValueGet_S, reinterpret_cast<void *>(&option_value));
    h.th.set(vxStringPrintf_V, vxStringPrintf_S, reinterpret_cast<void *>(&string_printf));
    h.th.set(vxTextTrim_V, vxTextTrim_S, reinterpret_cast<void *>(&text_trim));
    const int va = h.addvar({"a", 2, kWidth, 0}), vb = h.addvar({"b", 2, kWidth, 0}), vc = h.addvar({"c", 2, kWidth, 0});
    const int vx = h.addvar({"x", 1, 8, 0});
    h.addvar({"y", 1, 8, 0});
    h.setlists({vx}, {va, vb, vc});
    effs = {effect("a", nullptr, &a), effect("b", nullptr, &b), effect("c", nullptr, &c), effect("a*b", nullptr, &ab),
            effect("x", &x, nullptr)};
    holder.pool = zmainpool();
    // y is the fifth variable added above, so this number must follow any change to that order.
    Host::desc_get(nullptr, 5, &resp.desc);
  }
  // A fresh design and request.
  void fresh(ZDesign &d, ZLevRequest &req) {
    // Starts from empty structures so that nothing from an earlier levelization carries over. The
    // request keeps pointers to the design and to this model's holder and response, which must
    // outlive it.
    d = ZDesign{};
    d.fmtwidthsetting = -1;
    zdesignbuild(&d, nullptr, 1, 2, h.model(effs), 3, 0, 0);
    req = ZLevRequest{};
    req.holder = &holder;
    req.design = &d;
    req.nresponses = 1;
    req.responses = &resp;
    req.restart = &restart;
    req.readnext = &readnext;
    req.fetch = &fetch;
  }
};

void BM_Zlev(benchmark::State &state) {
  Data::get();
  Model m;
  ZDesign d{};
  ZLevRequest req{};
  int cols = 0;
  for (auto _ : state) {
    // Keeps the building of the design and request out of the measured time.
    state.PauseTiming();
    m.fresh(d, req);
    state.ResumeTiming();
    if (zlev(&req) != 0) state.SkipWithError("zlev failed");
    cols = d.ncolumns;
  }
  state.counters["columns"] = cols;
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_Zlev)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Zdesignrow(benchmark::State &state) {
  Data::get();
  Model m;
  ZDesign d{};
  ZLevRequest req{};
  m.fresh(d, req);
  if (zlev(&req) != 0) state.SkipWithError("zlev failed");
  double y = 0, w = 0, f = 0;
  uint64_t bad = 0;
  for (auto _ : state) {
    // Both zlev and the previous iteration can leave the cursor at the end; without this the loop
    // would read no rows.
    restart(&req);
    while (readnext(&req)) bad += zdesignrow(&req, &y, &w, &f) != 0;
  }
  // Summed over all iterations, not per pass.
  state.counters["unusable"] = double(bad);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_Zdesignrow)->Unit(benchmark::kMillisecond);

}  // namespace
