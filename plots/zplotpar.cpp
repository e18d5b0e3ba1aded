// Per-record work of a plot on the thread puddle: a range of records cut into one piece a
// thread, each piece a puddle item, queued while the calling thread goes on with other work
// (see plots/zplot.h). The threads are the THREADS and CPUCOUNT options' (the calling thread
// and CPUCOUNT - 1 puddle threads, as the data pass has them).
#include <cmath>

#include "core/zthreadopts.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"
#include "plots/zplotfit.h"

namespace {

void zplparworker(void *, void *item) {
  const auto *r = static_cast<const ZPlotRange *>(item);
  r->fn(r->arg, r->from, r->to);
}

constexpr int64_t kPiece = 16384;

// The quantiles and responses of records FROM..TO of the piece in flight.
void zplpiecework(void *arg, int64_t from, int64_t to) {
  const auto *pc = static_cast<const ZPlotPieces *>(arg);
  const ZPlotPiece &P = pc->piece[pc->cur];
  const ZPlotObs *obs = pc->obs;
  for (int64_t k = from; k < to; k++) {
    const int64_t j = k - P.first;
    const double p = P.p[j];
    P.y[j] = pc->lg ? std::exp(obs[k].y) : obs[k].y;
    const bool in = !zismissing(p) && p > pc->plow && p < pc->phigh && !(p > pc->hi) && !(p < pc->lo);
    P.q[j] = in ? zplquant(pc->ctx, p, const_cast<double *>(pc->cp)) : ZMISSING;
  }
}

// Positions of the next piece into piece B, its quantiles queued.
void zplpiecestart(ZPlotPieces *pc, int32_t b) {
  ZPlotPiece &P = pc->piece[b];
  const int64_t from = pc->next, to = from + pc->size < pc->n ? from + pc->size : pc->n;
  P.first = from;
  P.end = to;
  for (int64_t k = 0; k < to - from; k++) P.p[k] = ZMISSING;
  zppsteps(pc->pass, pc->obs, from, to, pc->weighted, pc->cens, pc->fn,
           [&](int64_t k, double f, double, double) { P.p[k - from] = f; });
  pc->cur = b;
  pc->next = to;
  zplparsubmit(&pc->par, &zplpiecework, pc, from, to);
}

}  // namespace

void zplparopen(ZPlotPar *pp, int64_t n) {
  pp->pud = ZPuddle{};
  pp->threads = 0;
  if (n < ZPLPARROWS) return;
  uint8_t on = 0;
  int32_t cpus = 0;
  zthreadopts(&on, &cpus);
  if (!on || cpus < 2) return;
  const int32_t t = cpus - 1 < 64 ? cpus - 1 : 64;
  if (zpudi(&pp->pud, t, 0, &zplparworker) == 0) {
    pp->threads = t;
  } else {
    zpudlfree(&pp->pud);
    pp->pud = ZPuddle{};
  }
}

void zplparsubmit(ZPlotPar *pp, void (*fn)(void *, int64_t, int64_t), void *arg, int64_t from, int64_t to) {
  const int32_t t = pp->threads;
  if (t == 0) {
    if (to > from) fn(arg, from, to);
    return;
  }
  for (int32_t k = 0; k < t; k++) {
    pp->item[k] = ZPlotRange{fn, arg, from + (to - from) * k / t, from + (to - from) * (k + 1) / t};
    zpudlenq(&pp->pud, &pp->item[k]);
  }
}

void zplparwait(ZPlotPar *pp) {
  if (pp->threads > 0) zpudlwt(&pp->pud);
}

void zplparclose(ZPlotPar *pp) {
  if (pp->threads > 0) zpudlfree(&pp->pud);
  pp->threads = 0;
}

void zplpiecesopen(ZPlotPieces *pc, ZProcContext *ctx, const double *cp, const ZPlotObs *obs, int64_t n,
                   bool weighted, bool cens, ZPPosFn fn, bool lg, double plow, double phigh, double lo, double hi) {
  *pc = ZPlotPieces{};
  pc->ctx = ctx;
  pc->cp = cp;
  pc->obs = obs;
  pc->n = n;
  pc->size = n < kPiece ? (n > 0 ? n : 1) : kPiece;
  pc->weighted = weighted;
  pc->cens = cens;
  pc->lg = lg;
  pc->fn = fn;
  pc->plow = plow;
  pc->phigh = phigh;
  pc->lo = lo;
  pc->hi = hi;
  pc->cur = -1;
  ZPool *pool = ctx->workpool;
  const uint64_t bytes = 8 * 6 * uint64_t(pc->size);
  pc->buf = static_cast<double *>(pool->alloc(pool, bytes, ZPOOL_WORK));
  if (!pc->buf) {
    vxNoMemoryReport(int64_t(bytes));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  for (int b = 0; b < 2; b++)
    pc->piece[b] = ZPlotPiece{0, 0, pc->buf + 3 * b * pc->size, pc->buf + (3 * b + 1) * pc->size,
                              pc->buf + (3 * b + 2) * pc->size};
  pc->pass = zppstart(obs, n, weighted);
  zplparopen(&pc->par, n);
  if (n > 0) zplpiecestart(pc, 0);
}

const ZPlotPiece *zplpiecesnext(ZPlotPieces *pc) {
  if (pc->cur < 0) return nullptr;
  zplparwait(&pc->par);
  const int32_t done = pc->cur;
  if (pc->next < pc->n) zplpiecestart(pc, done ^ 1);
  else pc->cur = -1;
  return &pc->piece[done];
}

void zplpiecesclose(ZPlotPieces *pc) {
  zplparwait(&pc->par);
  zplparclose(&pc->par);
  if (pc->buf) pc->ctx->workpool->free(pc->ctx->workpool, pc->buf, -1, 4);
  pc->buf = nullptr;
}
