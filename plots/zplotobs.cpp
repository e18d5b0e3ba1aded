// The cached observations of a probability plot: response and censoring code of every row of
// the fit, sorted ascending by response, and with a weight variable each row's weight in an
// array of its own beside them, in the same order. For a log response each record carries its
// lifetime as the data hold it too, as the rows do, as its offset from the log (the tables and
// the graph's data show it rather than exp(log t)). Within tied responses uncensored rows come
// before censored ones (a unit censored at t was at risk at t, the product-limit convention),
// then the stored order.
//
// The fit's rows stay in the data's order (its sums run over them in that order, plot or no
// plot). Rows held in memory as compact blocks come with the plots' order of them, found in the
// data pass (fs->plotorder): the records are gathered in that order, on the puddle; after the
// last plot statement's gathering the order and the rows go back to the pool (the plots are the
// group's last readers of the rows). Otherwise the records are read in the rows' order and
// sorted here.
#include <cstring>
#include <utility>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "plots/zplot.h"

namespace {

// A compact block of the rows: where it lies and its rows.
struct ZCBlockRef {
  const char *blk;
  int rows;
};

// The records of compact blocks read straight from their columns, or gathered in the plots'
// order, and a check of records already in order (each run of tied responses uncensored
// first): the chunks or records FROM..TO of one thread.
struct ObsFill {
  const ZFitState *fs;
  ZPlotObs *obs;
  double *w;            // the weights, or null without a weight variable
  uint8_t *unordered;   // set by the check when a record is out of order
  // Where a record's fields come from: the response, censoring and weight slots (sw -1 without
  // a weight variable), their columns among the values (vr, vw) and the integers (ic, and il for
  // the data values' offsets), -1 for a slot that does not vary (its one value is in cconst; the
  // offsets' is L0).
  struct Cols {
    int sr, sc, sw, vr, ic, vw, il;
    int32_t l0;
    explicit Cols(const ZFitState *fs)
        : sr(fs->neffects + ZSLOT_RESP), sc(fs->neffects + ZSLOT_CENS), sw(fs->slotweight),
          vr(fs->cvcol[sr]), ic(fs->cicol[sc]), vw(sw >= 0 ? fs->cvcol[sw] : -1),
          il(fs->slotraw > 0 ? fs->cicol[fs->slotraw] : -1),
          l0(fs->slotraw > 0 ? fs->cconst[fs->slotraw].ival : 0) {}
  };
  static void fill(void *arg, int64_t c0, int64_t c1) {
    const auto *F = static_cast<const ObsFill *>(arg);
    const ZFitState *fs = F->fs;
    const auto [sr, sc, sw, vr, ic, vw, il, l0] = Cols(fs);
    for (int64_t c = c0; c < c1; c++) {
      const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
      for (int64_t j = 0; j * ZCBLOCK < rows; j++) {
        const char *blk = zcblock(fs, int32_t(c), j);
        const int bn = zcblockrows(fs, int32_t(c), j);
        const int64_t at = fs->chunkfirst[c] + j * ZCBLOCK;
        ZPlotObs *o = F->obs + at;
        const double *y = vr >= 0 ? zcvalues(fs, blk, bn, vr) : nullptr;
        const int32_t *code = ic >= 0 ? zcints(fs, blk, bn, ic) : nullptr;
        const int32_t *off = il >= 0 ? zcints(fs, blk, bn, il) : nullptr;
        for (int r = 0; r < bn; r++) {
          o[r].y = y ? y[r] : fs->cconst[sr].value;
          o[r].code = code ? code[r] : fs->cconst[sc].ival;
          o[r].rawoff = off ? off[r] : l0;
        }
        if (sw >= 0) {
          const double *v = vw >= 0 ? zcvalues(fs, blk, bn, vw) : nullptr;
          for (int r = 0; r < bn; r++) F->w[at + r] = v ? v[r] : fs->cconst[sw].value;
        }
      }
    }
  }
  // Records FROM..TO in the plots' order: record k from row order[k], its block BLOCKS[row / 64].
  const uint32_t *order;
  const ZCBlockRef *blocks;
  static void gather(void *arg, int64_t from, int64_t to) {
    const auto *F = static_cast<const ObsFill *>(arg);
    const ZFitState *fs = F->fs;
    const auto [sr, sc, sw, vr, ic, vw, il, l0] = Cols(fs);
    for (int64_t k = from; k < to; k++) {
      const uint32_t row = F->order[k];
      const ZCBlockRef &b = F->blocks[row / ZCBLOCK];
      const int r = int(row % ZCBLOCK);
      ZPlotObs &o = F->obs[k];
      o.y = vr >= 0 ? zcvalues(fs, b.blk, b.rows, vr)[r] : fs->cconst[sr].value;
      o.code = ic >= 0 ? zcints(fs, b.blk, b.rows, ic)[r] : fs->cconst[sc].ival;
      o.rawoff = il >= 0 ? zcints(fs, b.blk, b.rows, il)[r] : l0;
      if (sw >= 0) F->w[k] = vw >= 0 ? zcvalues(fs, b.blk, b.rows, vw)[r] : fs->cconst[sw].value;
    }
  }
  static void check(void *arg, int64_t from, int64_t to) {
    const auto *F = static_cast<const ObsFill *>(arg);
    const ZPlotObs *o = F->obs;
    bool bad = false;
    for (int64_t k = from > 0 ? from : 1; k < to; k++)
      bad |= !(o[k - 1].y <= o[k].y) || (o[k - 1].y == o[k].y && o[k].code == 0 && o[k - 1].code != 0);
    if (bad) __atomic_store_n(F->unordered, uint8_t(1), __ATOMIC_RELAXED);
  }
};

// The order of the records: ascending response, an uncensored record before a censored one of
// the same response.
bool obsbefore(const ZPlotObs &a, const ZPlotObs &b) {
  if (a.y != b.y) return a.y < b.y;
  return a.code == 0 && b.code != 0;
}

// Records [0, N), with their weights W (null: none), in a stable sort by obsbefore: a merge sort
// of the records' places, runs of 16 sorted by insertion first, then the records and their
// weights put in that order through one buffer, every block from the work pool. False when the
// pool cannot give them (the records are then as they were).
bool sortrun(ZPool *pool, ZPlotObs *obs, double *w, int64_t n) {
  if (n < 2) return true;
  const uint64_t bytes = 16 * uint64_t(n);
  auto *place =
      static_cast<int64_t *>(pool->alloc(pool, bytes, ZPOOL_WORK));  // and its second half
  auto *buf = place ? static_cast<char *>(pool->alloc(pool, bytes, ZPOOL_WORK)) : nullptr;
  if (!buf) {
    if (place) zpoolfree(pool, place);
    return false;
  }
  int64_t *a = place, *b = place + n;
  auto before = [obs](int64_t x, int64_t y) { return obsbefore(obs[x], obs[y]); };
  constexpr int64_t kRun = 16;
  for (int64_t r = 0; r < n; r += kRun) {
    const int64_t e = r + kRun < n ? r + kRun : n;
    for (int64_t i = r; i < e; i++) {
      int64_t j = i;
      for (; j > r && before(i, a[j - 1]); j--) a[j] = a[j - 1];
      a[j] = i;
    }
  }
  for (int64_t width = kRun; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = lo + width < n ? lo + width : n,
                    hi = lo + 2 * width < n ? lo + 2 * width : n;
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        b[k++] = before(a[j], a[i]) ? a[j++] : a[i++];  // ties: the left first
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    std::swap(a, b);
  }
  auto *o = reinterpret_cast<ZPlotObs *>(buf);
  for (int64_t k = 0; k < n; k++) o[k] = obs[a[k]];
  std::memcpy(static_cast<void *>(obs), o, bytes);
  if (w) {
    auto *d = reinterpret_cast<double *>(buf);
    for (int64_t k = 0; k < n; k++) d[k] = w[a[k]];
    std::memcpy(w, d, 8 * uint64_t(n));
  }
  zpoolfree(pool, buf);
  zpoolfree(pool, place);
  return true;
}

// The work pool's block of BYTES for the records or their weights; an out-of-memory report and
// the step ends when it cannot be had.
void *obsblock(ZPool *pool, uint64_t bytes) {
  void *p = pool->alloc(pool, bytes, ZPOOL_WORK);
  if (!p) {
    zmemfail(int64_t(bytes));
  }
  return p;
}

}  // namespace

// A stable sort. Records already ascending in y need only their tied runs put uncensored first
// (a stable sort of the run), in one pass.
bool zplotobssort(ZPool *pool, ZPlotObs *obs, double *w, int64_t n) {
  bool sorted = true;
  for (int64_t i = 1; i < n && sorted; i++) sorted = obs[i - 1].y <= obs[i].y;
  if (!sorted) return sortrun(pool, obs, w, n);
  for (int64_t i = 0, j; i < n; i = j) {
    bool mixed = false;
    for (j = i + 1; j < n && obs[j].y == obs[i].y; j++) mixed |= obs[j].code == 0 && obs[j - 1].code != 0;
    if (mixed && !sortrun(pool, obs + i, w ? w + i : nullptr, j - i)) return false;
  }
  return true;
}

int zplotobsget(ZProcContext *ctx, ZPlotObs **out, double **wout, int64_t *nout) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps && ps->obs) {
    *out = ps->obs;
    *wout = ps->obsw;
    *nout = ps->nobs;
    return 0;
  }
  ZFitState *fs = ctx->fit;
  const int64_t n = fs->nrows;
  const int m = fs->neffects;
  ZPool *pool = ctx->workpool;
  const uint64_t rows = uint64_t(n > 0 ? n : 1);
  auto *obs = static_cast<ZPlotObs *>(obsblock(pool, rows * sizeof(ZPlotObs)));
  double *w = fs->slotweight >= 0 ? static_cast<double *>(obsblock(pool, rows * sizeof(double))) : nullptr;
  bool sorted = true;
  // Compact blocks with the plots' order: gathered in it. Every chunk but the last holds whole
  // blocks (as the order's sort asks), so that row R lies in block R / ZCBLOCK.
  const uint64_t nblocks = uint64_t((n + ZCBLOCK - 1) / ZCBLOCK);
  auto *blocks =
      fs->plotorder && fs->inmemory && fs->compact && n > 0
          ? static_cast<ZCBlockRef *>(pool->alloc(pool, sizeof(ZCBlockRef) * nblocks, ZPOOL_WORK))
          : nullptr;
  if (blocks) {
    for (int32_t c = 0; c < fs->nchunks; c++)
      for (int64_t j = 0; j * ZCBLOCK < fs->chunkfirst[c + 1] - fs->chunkfirst[c]; j++)
        blocks[fs->chunkfirst[c] / ZCBLOCK + j] =
            ZCBlockRef{zcblock(fs, c, j), zcblockrows(fs, c, j)};
    ZPlotPar par;
    zplparopen(&par, n);
    ObsFill F{fs, obs, w, nullptr, fs->plotorder, blocks};
    zplparsubmit(&par, &ObsFill::gather, &F, 0, n);
    zplparwait(&par);
    zplparclose(&par);
    zpoolfree(pool, blocks);
    // After the last plot statement's gathering (the records kept for the statement) nothing
    // reads the order or the rows again in the BY group: both go back to the pool before the
    // tables and the graph's data take their room.
    if (ps && --fs->plotorderleft <= 0) {
      zpoolfree(pool, fs->plotorder);
      fs->plotorder = nullptr;
      zrowsrelease(fs);
    }
  } else if (fs->inmemory && fs->compact && n > 0) {
    // Compact blocks: read from their columns, on the puddle when they are many, and sorted
    // unless the check (there too) finds them in order.
    ZPlotPar par;
    zplparopen(&par, n);
    uint8_t unordered = 0;
    ObsFill F{fs, obs, w, &unordered, nullptr, nullptr};
    zplparsubmit(&par, &ObsFill::fill, &F, 0, fs->nchunks);
    zplparwait(&par);
    zplparsubmit(&par, &ObsFill::check, &F, 0, n);
    zplparwait(&par);
    zplparclose(&par);
    if (unordered) sorted = zplotobssort(pool, obs, w, n);
  } else {
    int64_t k = 0;
    while (k < n) {
      ZRowSlot *rows = nullptr;
      const int64_t got = zrowsblock(fs, k, &rows);
      if (got <= 0) {
        vxMessageIssue(325, 6);
        return ZRC_STOREEND;
      }
      for (int64_t j = 0; j < got && k < n; j++, k++) {
        const ZRowSlot *r = rows + j * fs->nslots;
        obs[k].y = r[m + ZSLOT_RESP].value;
        obs[k].code = r[m + ZSLOT_CENS].ival;
        obs[k].rawoff = fs->slotraw > 0 ? r[fs->slotraw].ival : 0;
        if (w) w[k] = r[fs->slotweight].value;
      }
    }
    sorted = zplotobssort(pool, obs, w, n);
  }
  if (!sorted) {  // no room for the sort's buffers
    zmemfail(int64_t(16 * uint64_t(n)));
  }
  if (ps) {
    ps->obs = obs;
    ps->obsw = w;
    ps->nobs = n;
  }
  *out = obs;
  *wout = w;
  *nout = n;
  return 0;
}

void zplotobsdrop(ZProcContext *ctx) {
  ZPlotSettings *ps = ctx->plot;
  if (!ps || !ps->obs) return;
  if (ZPool *pool = ctx->workpool) {
    zpoolfree(pool, ps->obs);
    if (ps->obsw) zpoolfree(pool, ps->obsw);
  }
  ps->obs = nullptr;
  ps->obsw = nullptr;
  ps->nobs = 0;
}
