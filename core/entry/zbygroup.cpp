// One BY group: work pool, "Model" group, data pass, fit, the step after the fit, the tables and
// OUTEST= rows, the Bayesian analysis, and the hand-over of the fitted model to the bridge.
//
// Hand-over of an ordinal response with K > 2 levels: the fit holds the first intercept a0 at
// position 0 and the other k = K - 2 intercepts as increments at the end; the bridge takes
// (a0, a0 + a1, ..., a0 + ak, the others), so its covariance is A P A' with A adding row 0 into
// each intercept row, and its second matrix B'QB with B = A^-1.
#include <cmath>
#include <cstring>

#include "core/datapass/zdatapass.h"
#include "core/entry/zbygroup.h"
#include "core/fit/zmlfitctx.h"
#include "core/fit/zmlpostfit.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "core/zroutines.h"
#include "design/levels/zobs.h"
#include "design/zdesign.h"
#include "host/zbridge.h"
#include "host/zmem.h"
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

void *walloc(ZProcContext *ctx, uint64_t bytes, uint32_t flags) { return zmemget(ctx->workpool, bytes, flags); }

inline int64_t pk(int i, int j) { return zpackidx(i, j); }

void giveitem(ZProcContext *ctx, int code, void *ptr) {
  if (ZBridgeFn f = bslot(ctx, 5)) f(ctx->bridge, code, ptr, nullptr);
}

// The fitted model handed to the bridge; the bridge then runs the group's post-fitting
// statements. Everything changed for the hand-over is restored afterwards.
void handover(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  ZBridgeContext *b = ctx->bridge;
  const int n = fs->p;
  // The responses in the bridge's arrangement: one response record (two for an interval),
  // the offset, the trials and the censoring variable in the request's value slots, on copies
  // of the records (the fetcher writes the values into them).
  ZLevRequest *req = ctx->request;
  ZReaderHolder *holder = req->holder;
  const uint32_t nresp = req->nresponses;
  ZClassVar *savedresp = nullptr;
  ZDsVarList *savedfmt = holder ? holder->fmtlist : nullptr, *savedraw = holder ? holder->rawlist : nullptr;
  if (nresp > 1) {
    savedresp = static_cast<ZClassVar *>(walloc(ctx, sizeof(ZClassVar) * nresp, ZPOOL_TABLE));
    auto *copy = static_cast<ZClassVar *>(walloc(ctx, sizeof(ZClassVar) * nresp, ZPOOL_TABLE));
    std::memcpy(savedresp, req->responses, sizeof(ZClassVar) * nresp);
    std::memcpy(copy, req->responses, sizeof(ZClassVar) * nresp);
    int r = 0;
    if (ctx->offset) {
      req->xslot = reinterpret_cast<ZValueSlot *>(&copy[0]);
      if (holder) holder->fmtlist = holder->rawlist = nullptr;   // built anew for the new layout
      r = 1;
    }
    if (ctx->resptype == ZRESP_EVENTS && uint32_t(r + 1) < nresp) req->resp1slot = reinterpret_cast<ZValueSlot *>(&copy[r + 1]);
    if (ctx->resptype == ZRESP_CENSVAR && uint32_t(r + 1) < nresp) req->resp2slot = reinterpret_cast<ZValueSlot *>(&copy[r + 1]);
    if (ctx->resptype == ZRESP_INTERVAL) {
      req->nresponses = 2;
      if (ctx->offset) std::memmove(req->responses, req->responses + 1, 2 * sizeof(ZClassVar));
    } else {
      req->nresponses = 1;
    }
  }
  const bool ordinal = ctx->resptype == ZRESP_ORDINAL && fs->nlevels > 2;
  const int k = ordinal ? fs->nlevels - 2 : 0;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  // n' = n here: the fit's parameter vector already holds the k cut points.
  auto *est = static_cast<double *>(walloc(ctx, 8 * uint64_t(n + hp), ZPOOL_TABLE));
  double *cov = est + n;
  auto *sq = static_cast<double *>(walloc(ctx, 8 * uint64_t(n) * uint64_t(n), ZPOOL_TABLE));
  ctx->bridgeest = est;
  ctx->bridgecov = cov;
  ctx->bridgesq = sq;
  double *Q = ctx->fitcov2;
  double *Qsaved = Q;
  const uint8_t flagsA = ctx->request->design->flagsA;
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
    double *Qn = Q ? static_cast<double *>(walloc(ctx, 8 * uint64_t(hp), ZPOOL_TABLE)) : nullptr;
    zbridgeordinal(ctx->fitest, ctx->fitcov, Q, n, k, est, cov, Qn);
    if (Q) ctx->fitcov2 = Qn;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double v;
        if (i <= k && j <= k) v = i == j ? 1.0 : 0.0;
        else v = sqfit(i - k > 0 ? i - k : 0, j - k > 0 ? j - k : 0);
        sq[int64_t(i) * n + j] = v;
      }
    if (ctx->noint) {
      sq[0] = 0;
      ctx->request->design->flagsA |= ZDES_NOINT;
    }
    if (ZBridgeFn f = bslot(ctx, 15)) f(b, 0, nullptr, nullptr);
    b->ordinal = 1;
  }
  if (ctx->noint && !zismissing(ctx->intercept)) sq[0] = 1.0;
  // NOINT with at most two response levels and no INTERCEPT=: the intercept column (held at 0
  // in the fit) leaves the hand-over. The design skips its first effect, the estimate and
  // column-mean arrays start one element later, and the matrices lose row and column 0.
  ZDesign *des = ctx->request->design;
  const ZDesign savedDes = *des;
  const int32_t savedModelCols = ctx->design ? ctx->design->ncolumns : 0;
  const int64_t savedShift = ctx->bridgeshift;
  double *savedColmeans = ctx->bridgemeans;
  const bool removed = ctx->noint && fs->nlevels <= 2 && zismissing(ctx->intercept) && n > 0 && des->neffects > 0;
  if (removed) {
    des->neffects -= 1;
    des->effects += 1;
    for (int e = 0; e < des->neffects; e++) des->effects[e].firstcol -= 1;
    if (des->colnames) des->colnames += 1;
    if (des->collabels) des->collabels += 1;
    for (double *&a : des->colarrays)
      if (a) a += 1;
    des->ncolumns -= 1;
    des->flagsA |= ZDES_NOINT;
    est += 1;
    ctx->bridgeest = est;
    if (ctx->bridgemeans) ctx->bridgemeans += 1;
    ctx->bridgeshift += 1;
    if (ctx->nby != 0 && ctx->design) ctx->design->ncolumns -= 1;
    const int m = n - 1;
    const int64_t hm = int64_t(m) * (m + 1) / 2;
    auto *cov1 = static_cast<double *>(walloc(ctx, 8 * uint64_t(hm), ZPOOL_TABLE));
    auto *sq1 = static_cast<double *>(walloc(ctx, 8 * uint64_t(m) * uint64_t(m), ZPOOL_TABLE));
    double *Q1 = ctx->fitcov2 ? static_cast<double *>(walloc(ctx, 8 * uint64_t(hm), ZPOOL_TABLE)) : nullptr;
    for (int i = 0; i < m; i++)
      for (int j = 0; j <= i; j++) {
        cov1[zpackidx(i, j)] = cov[zpackidx(i + 1, j + 1)];
        if (Q1) Q1[zpackidx(i, j)] = ctx->fitcov2[zpackidx(i + 1, j + 1)];
      }
    for (int i = 0; i < m; i++)
      for (int j = 0; j < m; j++) sq1[int64_t(i) * m + j] = sq[int64_t(i + 1) * n + j + 1];
    cov = cov1;
    sq = sq1;
    if (Q1) ctx->fitcov2 = Q1;
    b->nointercept = 1;
  }
  giveitem(ctx, 3, est);
  giveitem(ctx, 6, cov);
  giveitem(ctx, 15, ctx->nummeans2);
  giveitem(ctx, 14, ctx->nummeans1);
  giveitem(ctx, 9, sq);
  giveitem(ctx, 13, ctx->bridgemeans);
  b->handed3 = 1;
  giveitem(ctx, 22, ctx->fitcov2);
  b->handed[2] = 1;
  b->handed2 = 1;
  b->handed[0] = 1;
  b->handed[1] = 1;
  if (ctx->mode == 0) b->flags |= 0x80 | 0x20 | 0x100;
  if (ctx->storeon && b->modelinfo && b->modelinfo->store)
    if (ZBridgeFn f = bslot(ctx, 9)) f(b, 0, nullptr, nullptr);
  if (ZBridgeFn f = bslot(ctx, 4)) f(b, 0, nullptr, nullptr);
  // Restore.
  if (savedresp) {
    std::memcpy(req->responses, savedresp, sizeof(ZClassVar) * nresp);
    req->nresponses = nresp;
    req->xslot = req->resp1slot = req->resp2slot = nullptr;
    if (holder) {
      holder->fmtlist = savedfmt;
      holder->rawlist = savedraw;
    }
  }
  if (removed) {
    ZPool *pool = ctx->workpool;
    zpoolfree(pool, cov);
    zpoolfree(pool, sq);
    if (ctx->fitcov2 != Qsaved) zpoolfree(pool, ctx->fitcov2);
    des->neffects = savedDes.neffects;
    des->effects = savedDes.effects;
    for (int e = 1; e < des->neffects; e++) des->effects[e].firstcol += 1;
    des->colnames = savedDes.colnames;
    des->collabels = savedDes.collabels;
    des->colarrays[0] = savedDes.colarrays[0];
    des->colarrays[1] = savedDes.colarrays[1];
    des->ncolumns = savedDes.ncolumns;
    ctx->bridgemeans = savedColmeans;
    ctx->bridgeshift = savedShift;
    if (ctx->nby != 0 && ctx->design) ctx->design->ncolumns = savedModelCols;
  }
  ctx->request->design->flagsA = flagsA;
  ctx->fitcov2 = Qsaved;
}

}  // namespace

void zbridgeordinal(const double *x, const double *P, const double *Q, int n, int k, double *x2,
                    double *P2, double *Q2) {
  // perm(i): the fit's position of the bridge's parameter i.
  const int first = n - k;
  auto perm = [&](int i) { return i == 0 ? 0 : i <= k ? first + i - 1 : i - k; };
  for (int i = 0; i < n; i++) x2[i] = x[perm(i)] + (i >= 1 && i <= k ? x[0] : 0.0);
  // (A P A')_ij, row i of A = e_perm(i) + [1 <= i <= k] e_0.
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) {
      const bool ai = i >= 1 && i <= k, aj = j >= 1 && j <= k;
      double v = P[pk(perm(i), perm(j))];
      if (ai) v += P[pk(0, perm(j))];
      if (aj) v += P[pk(perm(i), 0)];
      if (ai && aj) v += P[pk(0, 0)];
      P2[pk(i, j)] = v;
    }
  if (!Q || !Q2) return;
  // (B'QB)_ij, B = A^-1: column 0 is e_0 minus the increments' unit vectors, column c >= 1 the
  // unit vector of perm(c).
  auto Bq = [&](int c, int s) {   // (Q B)[s][c]
    if (c != 0) return Q[pk(s, perm(c))];
    double v = Q[pk(s, 0)];
    for (int m = 1; m <= k; m++) v -= Q[pk(s, perm(m))];
    return v;
  };
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) {
      double v = Bq(j, perm(i));
      if (i == 0)
        for (int m = 1; m <= k; m++) v -= Bq(j, perm(m));
      Q2[pk(i, j)] = v;
    }
}

int zbygroup(ZProcContext *ctx, ZStmtNode *model) {
  // 1. A fresh work pool.
  vxPoolDelete(ctx->workpool);
  ctx->workpool = nullptr;
  ctx->workpool = vxPoolCreate(8192, 8192, 4);
  if (!ctx->workpool) vxStepEnd(ZRC_NOMEM, 0);
  ctx->fit = nullptr;
  ctx->mlnoexist = 0;  // set by this group's existence checks
  ctx->mlflat = 0;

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
  const int post = zmlpostfit(fs);
  if (post == ZRC_NOMEM) vxStepEnd(ZRC_NOMEM, 0);
  if (post != 0) {   // estimates that the data's units cannot hold (after its message)
    ctx->failure = 1;
    release();
    return 1;
  }
  ctx->fitest = fs->x;
  ctx->fitcov = fs->cov;
  ctx->fitcov2 = fs->H;
  ctx->activemask = reinterpret_cast<uint8_t *>(fs->mask);
  const ZRoutineTable *rt = ctx->routines;
  rt->zgrouptables(ctx, model);

  // 6. Bayesian analysis.
  if (ctx->bayes) {
    int r = rt->zbayesmain(ctx);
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
  // A fit that is not usable skips the group's OUTPUT data sets and plots. Where its estimates
  // were found not to exist before the fit (a warning names the direction, the scale, the shape
  // or the rate), the failure to converge is that finding's consequence: the group ends 4.
  return ctx->usable ? 0 : ctx->mlnoexist || ctx->mlflat ? 4 : 1;
}
