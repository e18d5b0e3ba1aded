// The cached observations of a probability plot: response, censoring code and weight of every
// row of the fit, sorted ascending by response. Within tied responses uncensored rows come
// before censored ones (a unit censored at t was at risk at t, the product-limit convention),
// then the stored order.
#include <algorithm>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "plots/zplot.h"

namespace {

// The records of compact blocks read straight from their columns, and a check of records
// already in order (each run of tied responses uncensored first): the chunks or records FROM..TO
// of one thread.
struct ObsFill {
  const ZFitState *fs;
  ZPlotObs *obs;
  uint8_t *unordered;   // set by the check when a record is out of order
  static void fill(void *arg, int64_t c0, int64_t c1) {
    const auto *F = static_cast<const ObsFill *>(arg);
    const ZFitState *fs = F->fs;
    const int m = fs->neffects, sr = m + ZSLOT_RESP, sc = m + ZSLOT_CENS, sw = fs->slotweight;
    const int vr = fs->cvcol[sr], ic = fs->cicol[sc], vw = sw >= 0 ? fs->cvcol[sw] : -1;
    for (int64_t c = c0; c < c1; c++) {
      const int64_t rows = fs->chunkfirst[c + 1] - fs->chunkfirst[c];
      for (int64_t j = 0; j * ZCBLOCK < rows; j++) {
        const char *blk = zcblock(fs, int32_t(c), j);
        const int bn = zcblockrows(fs, int32_t(c), j);
        ZPlotObs *o = F->obs + fs->chunkfirst[c] + j * ZCBLOCK;
        const double *y = vr >= 0 ? zcvalues(fs, blk, bn, vr) : nullptr;
        const int32_t *code = ic >= 0 ? zcints(fs, blk, bn, ic) : nullptr;
        const double *w = vw >= 0 ? zcvalues(fs, blk, bn, vw) : nullptr;
        for (int r = 0; r < bn; r++) {
          o[r].y = y ? y[r] : fs->cconst[sr].value;
          o[r].code = code ? code[r] : fs->cconst[sc].ival;
          o[r].w = sw < 0 ? 1.0 : w ? w[r] : fs->cconst[sw].value;
          o[r].pad = 0;
        }
      }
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

}  // namespace

// A stable sort. Records already ascending in y (the rows of a fit with plots are sorted by
// response in the data pass) need only their tied runs put uncensored first, in a stable
// partition, in one pass.
void zplotobssort(ZPlotObs *obs, int64_t n) {
  bool sorted = true;
  for (int64_t i = 1; i < n && sorted; i++) sorted = obs[i - 1].y <= obs[i].y;
  if (sorted) {
    for (int64_t i = 0, j; i < n; i = j) {
      bool mixed = false;
      for (j = i + 1; j < n && obs[j].y == obs[i].y; j++) mixed |= obs[j].code == 0 && obs[j - 1].code != 0;
      if (mixed) std::stable_partition(obs + i, obs + j, [](const ZPlotObs &o) { return o.code == 0; });
    }
    return;
  }
  std::stable_sort(obs, obs + n, [](const ZPlotObs &a, const ZPlotObs &b) {
    if (a.y != b.y) return a.y < b.y;
    return a.code == 0 && b.code != 0;
  });
}

int zplotobsget(ZProcContext *ctx, ZPlotObs **out, int64_t *nout) {
  ZPlotSettings *ps = zplotset(ctx);
  if (ps && ps->obs) {
    *out = ps->obs;
    *nout = ps->nobs;
    return 0;
  }
  ZFitState *fs = ctx->fit;
  const int64_t n = fs->nrows;
  const int m = fs->neffects;
  ZPool *pool = ctx->workpool;
  const uint64_t bytes = uint64_t(n > 0 ? n : 1) * sizeof(ZPlotObs);
  auto *obs = static_cast<ZPlotObs *>(pool->alloc(pool, bytes, ZPOOL_WORK));
  if (!obs) {
    vxNoMemoryReport(int64_t(bytes));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  if (fs->inmemory && fs->compact && n > 0) {
    // Compact blocks: read from their columns, on the puddle when they are many; records in
    // order already (the data pass sorts them) are checked there too and left as they are.
    ZPlotPar par;
    zplparopen(&par, n);
    uint8_t unordered = 0;
    ObsFill F{fs, obs, &unordered};
    zplparsubmit(&par, &ObsFill::fill, &F, 0, fs->nchunks);
    zplparwait(&par);
    zplparsubmit(&par, &ObsFill::check, &F, 0, n);
    zplparwait(&par);
    zplparclose(&par);
    if (unordered) zplotobssort(obs, n);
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
        obs[k].w = fs->slotweight >= 0 ? r[fs->slotweight].value : 1.0;
        obs[k].pad = 0;
      }
    }
    zplotobssort(obs, n);
  }
  if (ps) {
    ps->obs = obs;
    ps->nobs = n;
  }
  *out = obs;
  *nout = n;
  return 0;
}

void zplotobsdrop(ZProcContext *ctx) {
  ZPlotSettings *ps = ctx->plot;
  if (!ps || !ps->obs) return;
  if (ZPool *pool = ctx->workpool) pool->free(pool, ps->obs, -1, 4);
  ps->obs = nullptr;
  ps->nobs = 0;
}
