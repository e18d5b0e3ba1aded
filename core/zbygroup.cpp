// One BY group: work pool, "Model" group, data pass, fit, the step after the fit, the tables and
// OUTEST= rows, the Bayesian analysis, and the hand-over of the fitted model to the bridge.
//
// Hand-over of an ordinal response with K > 2 levels: the fit holds the first intercept a0 at
// position 0 and the other k = K - 2 intercepts as increments at the end; the bridge takes
// (a0, a0 + a1, ..., a0 + ak, the others), so its covariance is A P A' with A adding row 0 into
// each intercept row, and its second matrix B'QB with B = A^-1.
#include <cmath>
#include <cstring>

#include "core/zdatapass.h"
#include "core/zfitstandins.h"
#include "core/zfitstate.h"
#include "core/zmlfitctx.h"
#include "core/zmlpostfit.h"
#include "core/zprocctx.h"
#include "design/zdesign.h"
#include "host/zbridge.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {

void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

ZBridgeFn bslot(ZProcContext *ctx, int k) {
  ZBridgeContext *b = ctx->bridge;
  return b && b->table ? b->table->slot[k] : nullptr;
}

void *walloc(ZProcContext *ctx, uint64_t bytes, uint32_t flags) {
  ZPool *pool = ctx->workpool;
  void *p = pool->alloc(pool, bytes ? bytes : 8, flags);
  if (!p) {
    vxNoMemoryReport(int64_t(bytes));
    vxStepEnd(1016, 0);
  }
  return p;
}

inline int64_t pk(int i, int j) { return i >= j ? int64_t(i) * (i + 1) / 2 + j : int64_t(j) * (j + 1) / 2 + i; }

void giveitem(ZProcContext *ctx, int code, void *ptr) {
  if (ZBridgeFn f = bslot(ctx, 5)) f(ctx->bridge, code, ptr, nullptr);
}

// The fitted model handed to the bridge; the bridge then runs the group's post-fitting
// statements. Everything changed for the hand-over is restored afterwards.
void handover(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  ZBridgeContext *b = ctx->bridge;
  const int n = fs->p;
  const bool ordinal = ctx->resptype == ZRESP_ORDINAL && fs->nlevels > 2;
  const int k = ordinal ? fs->nlevels - 2 : 0;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  // n' = n here: the fit's parameter vector already holds the k cut points.
  auto *est = static_cast<double *>(walloc(ctx, 8 * uint64_t(n + hp), 0x3006));
  double *cov = est + n;
  auto *sq = static_cast<double *>(walloc(ctx, 8 * uint64_t(n) * uint64_t(n), 0x3006));
  ctx->bridgeest = est;
  ctx->bridgecov = cov;
  ctx->bridgesq = sq;
  double *Q = ctx->fitcov2;
  double *Qsaved = Q;
  // The fit's square matrix of the design columns (identity over the kept columns).
  auto sqfit = [&](int i, int j) {
    if (ctx->sqmatrix) return ctx->sqmatrix[int64_t(i) * n + j];
    return i == j ? 1.0 : 0.0;
  };
  if (!ordinal) {
    std::memcpy(est, ctx->fitest, 8 * size_t(n));
    std::memcpy(cov, ctx->fitcov, 8 * size_t(hp));
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) sq[int64_t(i) * n + j] = sqfit(i, j);
  } else {
    // New order: a0, the k intercepts, then the other parameters.
    const int first = n - k;   // position of the first increment in the fit
    auto *perm = static_cast<int32_t *>(walloc(ctx, 4 * uint64_t(n), 0x3006));
    perm[0] = 0;
    for (int m = 1; m <= k; m++) perm[m] = first + m - 1;
    for (int i = 1; i < first; i++) perm[k + i] = i;
    for (int i = 0; i < n; i++) est[i] = ctx->fitest[perm[i]] + (i >= 1 && i <= k ? ctx->fitest[0] : 0.0);
    const double *P = ctx->fitcov;
    // (A P A')_ij, with row i of A = e_perm(i) + [1 <= i <= k] e_0.
    auto Pat = [&](int a, int c) { return P[pk(a, c)]; };
    for (int i = 0; i < n; i++)
      for (int j = 0; j <= i; j++) {
        const bool ai = i >= 1 && i <= k, aj = j >= 1 && j <= k;
        double v = Pat(perm[i], perm[j]);
        if (ai) v += Pat(0, perm[j]);
        if (aj) v += Pat(perm[i], 0);
        if (ai && aj) v += Pat(0, 0);
        cov[pk(i, j)] = v;
      }
    if (Q) {
      // B'QB, B = A^-1: column 0 of the new order is e_0 - sum of the intercept columns.
      auto *Qn = static_cast<double *>(walloc(ctx, 8 * uint64_t(hp), 0x3006));
      for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) {
          auto col = [&](int c, int r) -> double {   // B[r][c] in the fit's order r
            if (c == 0) {
              if (r == 0) return 1.0;
              for (int m = 1; m <= k; m++)
                if (perm[m] == r) return -1.0;
              return 0.0;
            }
            return perm[c] == r ? 1.0 : 0.0;
          };
          double v = 0;
          for (int r = 0; r < n; r++) {
            double br = col(i, r);
            if (br == 0) continue;
            for (int s = 0; s < n; s++) {
              double bs = col(j, s);
              if (bs != 0) v += br * Q[pk(r, s)] * bs;
            }
          }
          Qn[pk(i, j)] = v;
        }
      ctx->fitcov2 = Qn;
    }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double v;
        if (i <= k && j <= k) v = i == j ? 1.0 : 0.0;
        else v = sqfit(i - k > 0 ? i - k : 0, j - k > 0 ? j - k : 0);
        sq[int64_t(i) * n + j] = v;
      }
    if (ctx->noint) {
      sq[0] = 0;
      ctx->request->design->flagsA |= 0x40;
    }
    if (ZBridgeFn f = bslot(ctx, 15)) f(b, 0, nullptr, nullptr);
    b->ordinal = 1;
  }
  if (ctx->noint && !zismissing(ctx->intercept)) sq[0] = 1.0;
  giveitem(ctx, 3, est);
  giveitem(ctx, 6, cov);
  giveitem(ctx, 15, ctx->nummeans2);
  giveitem(ctx, 14, ctx->nummeans1);
  giveitem(ctx, 9, sq);
  giveitem(ctx, 13, ctx->colmeans);
  b->handed3 = 1;
  giveitem(ctx, 22, ctx->fitcov2);
  b->handed[2] = 1;
  b->handed2 = 1;
  b->handed[0] = 1;
  b->handed[1] = 1;
  if (ctx->mode == 0) b->flags |= 0x80 | 0x20 | 0x100;
  if (ctx->storeon && b->modelinfo) {
    void *p;
    std::memcpy(&p, static_cast<uint8_t *>(b->modelinfo) + 0x18, 8);
    if (p)
      if (ZBridgeFn f = bslot(ctx, 9)) f(b, 0, nullptr, nullptr);
  }
  if (ZBridgeFn f = bslot(ctx, 4)) f(b, 0, nullptr, nullptr);
  // Restore.
  if (ordinal && ctx->noint) ctx->request->design->flagsA &= uint8_t(~0x40);
  ctx->fitcov2 = Qsaved;
}

}  // namespace

int zbygroup(ZProcContext *ctx, ZStmtNode *model) {
  // 1. A fresh work pool.
  vxPoolDelete(ctx->workpool);
  ctx->workpool = nullptr;
  ctx->workpool = vxPoolCreate(8192, 8192, 4);
  if (!ctx->workpool) vxStepEnd(1016, 0);
  ctx->fit = nullptr;

  // 2. The "Model" group.
  ctx->modelgroup = nullptr;
  if (ctx->modellabellen > 0 && ctx->printing) {
    ZOutAttr a[4];
    zattrhandle(&a[0], ZOK_NEWOBJ, nullptr);
    zattrbool(&a[1], ZOK_MODELGROUP, true);
    zattrstr(&a[2], ZOK_NAME, vxStringNew(ctx->modellabel, ctx->modellabellen));
    zattrstr(&a[3], ZOK_GROUPNAME, vxStringNew("Model", 5));
    check(zobjcall(ctx->outmgr, nullptr, vxOutGroupOpen, 4, a));
    ctx->modelgroup = reinterpret_cast<ZOutHandle *>(a[0].value);
  }
  auto release = [&] {
    if (ctx->modelgroup) {
      check(zobjrelease(ctx->modelgroup));
      ctx->modelgroup = nullptr;
    }
  };

  // 3. Start of the group for the bridge.
  if (ZBridgeFn f = bslot(ctx, 8)) f(ctx->bridge, 0, nullptr, nullptr);

  // 4. Data pass and fit.
  if (zdatapass(ctx, model) != 0 || ctx->failure || zmlfitctx(ctx) != 0) {
    release();
    return 1;
  }

  // 5. The step after the fit, the tables, OUTEST= rows.
  ZFitState *fs = ctx->fit;
  if (zmlpostfit(fs) != 0) vxStepEnd(1016, 0);
  ctx->fitest = fs->x;
  ctx->fitcov = fs->info;
  ctx->fitcov2 = fs->H;
  ctx->activemask = reinterpret_cast<uint8_t *>(fs->mask);
  if (ctx->printing) zmodelinfotab(ctx);
  zconvstattab(ctx);
  if (ctx->outest) zoutestrows(ctx, model);
  if (ctx->printing) zparmesttab(ctx);
  if (ctx->mode == 1 && ctx->printing) zmusigmatab(ctx);

  // 6. Bayesian analysis.
  if (ctx->bayes) {
    int r = zbayesmain(ctx);
    if (r != 0) {
      release();
      return r;
    }
  }

  // 7. Release the group.
  release();

  // 8. Hand-over.
  if (ctx->bridge) {
    handover(ctx);
    if (ctx->bridge->status > ctx->bridgestatus) ctx->bridgestatus = ctx->bridge->status;
  }
  // A fit that is not usable skips the group's OUTPUT data sets and plots.
  return ctx->usable ? 0 : 1;
}
