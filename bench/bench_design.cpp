// Effects library: level collection over 1,000,000 observations with three CLASS variables of
// 10, 100 and 10,000 levels (one pass, level tables and lookup copies), and crossproduct
// accumulation of 1,000,000 rows of 30 design columns and one response, with 30 effects of one
// column each (every row touches all 30) and with three CLASS effects (3 entries a row).
#include <benchmark/benchmark.h>

#include <random>

#include "design/levels/zlevel.h"
#include "design/levels/zobs.h"
#include "design/zdesignbuild.h"
#include "design/zsscp.h"
#include "tests/design/designhost.h"

using namespace dtest;

namespace {

constexpr int kObs = 1000000;
// Equals the length of every generated level text, an L and seven digits, so lev_fetch can copy
// exactly this many bytes with no terminator.
constexpr int kWidth = 8;

// Input shared by the three lev_ callbacks, which reach it through get() because they make no use
// of their arguments to find it. The first get() generates it from a fixed seed; later calls
// return the same object, including its cursor.
struct LevelData {
  std::vector<std::string> texts[3];
  std::vector<uint32_t> idx;  // 3 per observation
  // Starts one before the first observation because lev_next increments before it tests: the first
  // call gives 0, and the call that reaches kObs returns 0.
  long cursor = -1;
  static LevelData &get() {
    static LevelData d = [] {
      LevelData l;
      const int nlev[3] = {10, 100, 10000};
      for (int v = 0; v < 3; ++v)
        for (int i = 0; i < nlev[v]; ++i) {
          char buf[16];
          // 7919 shares no factor with 10000000, so the texts of one variable are distinct. They
          // ascend (L0000000, L0007919, ...) until i = 1263, where 10001697 wraps to L0001697;
          // only the 10,000-level variable therefore meets its texts out of order.
          std::snprintf(buf, sizeof buf, "L%07d", i * 7919 % 10000000);
          l.texts[v].push_back(buf);
        }
      std::mt19937_64 g(7);
      l.idx.resize(size_t(kObs) * 3);
      for (int o = 0; o < kObs; ++o)
        for (int v = 0; v < 3; ++v) l.idx[size_t(o) * 3 + size_t(v)] = uint32_t(g() % uint64_t(nlev[v]));
      return l;
    }();
    return d;
  }
};

int lev_restart(ZLevContext *, ZDesign *) {
  LevelData::get().cursor = -1;
  return 0;
}
int lev_next(ZLevContext *, ZDesign *) { return ++LevelData::get().cursor < kObs ? 1 : 0; }
// Valid only after lev_next has returned 1, since the cursor indexes idx unchecked. The formatted
// and the raw value get the same bytes.
int lev_fetch(ZLevContext *ctx, ZDesign *) {
  LevelData &l = LevelData::get();
  const uint32_t *ix = &l.idx[size_t(l.cursor) * 3];
  auto *raw = static_cast<ZLevRaw *>(ctx->charraw);
  for (int v = 0; v < 3; ++v) {
    const std::string &s = l.texts[v][ix[v]];
    std::memcpy(ctx->fmtvalues[v], s.data(), kWidth);
    std::memcpy(raw[v].v.bytes, s.data(), kWidth);
  }
  return 1;
}

void BM_LevelCollection(benchmark::State &state) {
  // Generates the data before the loop, so that the first iteration is not charged for it.
  LevelData::get();
  Host h;
  int a = h.addvar({"a", 2, kWidth, 0}), b = h.addvar({"b", 2, kWidth, 0}), c = h.addvar({"c", 2, kWidth, 0});
  h.setlists({}, {a, b, c});
  std::vector<ZModelEffect> none;
  ZDesign d{};
  d.fmtwidthsetting = -1;
  zdesignbuild(&d, nullptr, 1, 2, h.model(none), 3, 0, 0);
  int levels = 0;
  for (auto _ : state) {
    // A new context for each iteration, so creating it and deleting its pool are part of the
    // measured time.
    ZLevContext *ctx = zlevctxnew(nullptr, &d);
    ctx->routines[ZLEVR_RESTART] = reinterpret_cast<void *>(&lev_restart);
    ctx->routines[ZLEVR_NEXT] = reinterpret_cast<void *>(&lev_next);
    ctx->routines[ZLEVR_FETCH] = reinterpret_cast<void *>(&lev_fetch);
    zlevpass(nullptr, ctx, &d);
    // Reset each time so the counter shows one iteration's total, not a sum over iterations.
    levels = 0;
    for (int v = 0; v < 3; ++v) {
      char **lv = nullptr;
      d.classvars[v].order = 'M';
      d.classvars[v].reflevel = -2;
      levels += zlevtable(zmainpool(), ctx, &d, v, &lv);
    }
    // Comes last because zlevtable still takes the context.
    vxPoolDelete(ctx->pool);
  }
  state.counters["levels"] = levels;
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_LevelCollection)->Unit(benchmark::kMillisecond);

// Crossproducts: the design row of each observation comes from precomputed values.
struct RowData {
  std::vector<double> x;      // 29 covariates per row
  std::vector<uint8_t> lev;   // 3 levels per row (10, 10, 9 levels)
  std::vector<double> y;
  long cursor = -1;
  bool classes = false;
  // Both benchmark variants share this one object; classes selects which of its arrays row_class
  // reads.
  static RowData &get() {
    static RowData r = [] {
      RowData d;
      std::mt19937_64 g(11);
      std::normal_distribution<double> n(0.0, 1.0);
      d.x.resize(size_t(kObs) * 29);
      for (auto &v : d.x) v = n(g);
      d.lev.resize(size_t(kObs) * 3);
      const int nl[3] = {10, 10, 9};
      for (size_t i = 0; i < d.lev.size(); ++i) d.lev[i] = uint8_t(g() % uint64_t(nl[i % 3]));
      d.y.resize(kObs);
      for (auto &v : d.y) v = n(g);
      return d;
    }();
    return r;
  }
};

// Writes only what varies by row. With CLASS effects that is the level's zero-based position
// within its effect, and value keeps the 1.0 set at setup; with covariates it is the value, and
// col stays 0. Entry 0, the constant column, is never touched. The row must have 4 or 30 entries
// to match classes.
int row_class(ZLevRequest *rq, double *y) {
  RowData &r = RowData::get();
  ZDesign *d = rq->design;
  const size_t o = size_t(r.cursor);
  if (r.classes) {
    for (int e = 1; e < 4; ++e) d->row[e].col = r.lev[o * 3 + size_t(e - 1)];
  } else {
    const double *x = &r.x[o * 29];
    for (int e = 1; e < 30; ++e) d->row[e].value = x[e - 1];
  }
  y[0] = r.y[o];
  return 1;
}
int weight_class(ZLevRequest *, double *w) {
  *w = 1.0;
  return 1;
}

void BM_CrossproductAccumulation(benchmark::State &state) {
  RowData &rd = RowData::get();
  rd.classes = state.range(0) != 0;
  Host h;
  ZDesign d{};
  std::vector<ZEffect> effects(rd.classes ? 4 : 30);
  // The design keeps bare pointers to this vector and to effects, so neither may be resized while
  // d is in use.
  std::vector<ZDesignRowEntry> row(effects.size());
  d.effects = effects.data();
  d.neffects = int32_t(effects.size());
  d.row = row.data();
  uint32_t col = 0;
  // With CLASS effects the first columns are 0, 1, 11 and 21, and the total is 30, the same as for
  // 30 single-column effects, so both variants fill a crossproduct of equal size.
  const int ncol[4] = {1, 10, 10, 9};
  for (size_t e = 0; e < effects.size(); ++e) {
    effects[e].firstcol = col;
    effects[e].ncols = rd.classes ? ncol[e] : 1;
    col += uint32_t(effects[e].ncols);
    row[e].value = 1.0;
  }
  d.ncolumns = int32_t(col);
  ZReaderHolder holder{};
  holder.pool = zmainpool();
  ZLevRequest req{};
  req.holder = &holder;
  req.design = &d;
  double resp = 0;
  req.sscpresp = &resp;
  req.sscpnresp = 1;
  req.restart = [](ZLevRequest *) { RowData::get().cursor = -1; return 0; };
  req.readnext = [](ZLevRequest *) { return ++RowData::get().cursor < kObs ? 1 : 0; };
  // The cast to void * removes type checking, so a change to the callback's signature would not be
  // caught here.
  req.rowclass = reinterpret_cast<void *>(&row_class);
  req.weightclass = reinterpret_cast<void *>(&weight_class);
  zsscpcbset(&req.sscplist);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zsscpreq(&req, ZSSCP_RAW));
    // Paired with each accumulation inside the loop, so the release is timed too.
    zsscpreq(&req, ZSSCP_FREE);
  }
  state.counters["columns"] = d.ncolumns;
  state.SetItemsProcessed(int64_t(state.iterations()) * kObs);
}
BENCHMARK(BM_CrossproductAccumulation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
