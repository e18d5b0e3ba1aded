// Per-record work of a plot on the thread puddle: a range of records cut into one piece a
// thread, each piece a puddle item, queued while the calling thread goes on with other work
// (see plots/zplot.h); the rows of a plot's observations made so piece by piece, each range's
// plotting positions taken up again from the positions pass's marks. The threads are the
// THREADS and CPUCOUNT options' (the calling thread and CPUCOUNT - 1 puddle threads, as the
// data pass has them).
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

// Records a piece: whole marks, and with four columns of cells two pieces take 768 KiB.
constexpr int64_t kPiece = 12 * ZPPMARKEVERY;

// Ranges FROM..TO of the piece in flight: each range's positions from its mark into column 0,
// then its rows.
void zplpiecework(void *arg, int64_t from, int64_t to) {
  const auto *pc = static_cast<const ZPlotPieces *>(arg);
  const ZPlotPiece &P = pc->piece[pc->cur];
  const ZPPMarks *m = pc->marks;
  const int64_t blocks = (P.end - P.first + ZPPMARKEVERY - 1) / ZPPMARKEVERY, t = pc->items;
  for (int64_t r = from; r < to; r++) {
    const int64_t a = P.first + ZPPMARKEVERY * (blocks * r / t);
    const int64_t e = P.first + ZPPMARKEVERY * (blocks * (r + 1) / t), b = e < P.end ? e : P.end;
    double prev = 0;
    if (a < b) {
      ZPPassState st = zppmarkstate(m, a / ZPPMARKEVERY, &prev);
      double *p = P.col[0] + (a - P.first);
      for (int64_t j = 0; j < b - a; j++) p[j] = ZMISSING;
      zppwithrule(m->fn, [&](auto rule) {
        zppsteps(st, m->obs, a, b, m->w, m->cens, rule, [p, a](int64_t k, double f, double, double) { p[k - a] = f; });
      });
    }
    pc->rows(pc->user, &P, int32_t(r), a < b ? a : b, b, prev);
  }
}

// zplpiecesopen's rows: the quantiles of the positions in the window.
void zplquantrows(void *user, const ZPlotPiece *P, int32_t, int64_t from, int64_t to, double) {
  const auto *pc = static_cast<const ZPlotPieces *>(user);
  for (int64_t j = from - P->first; j < to - P->first; j++) {
    const double p = P->p[j];
    const bool in = !zismissing(p) && p > pc->plow && p < pc->phigh && !(p > pc->hi) && !(p < pc->lo);
    P->q[j] = in ? zplquant(pc->ctx, p, const_cast<double *>(pc->cp)) : ZMISSING;
  }
}

// The next piece into piece B, its ranges queued.
void zplpiecestart(ZPlotPieces *pc, int32_t b) {
  ZPlotPiece &P = pc->piece[b];
  P.first = pc->next;
  P.end = P.first + pc->size < pc->n ? P.first + pc->size : pc->n;
  pc->cur = b;
  pc->next = P.end;
  zplparsubmit(&pc->par, &zplpiecework, pc, 0, pc->items);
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

namespace {

// The bytes of the marks record of N records.
uint64_t zppmarksbytes(int64_t n) {
  const int64_t count = n > ZPPMARKEVERY ? (n + ZPPMARKEVERY - 1) / ZPPMARKEVERY : 1;
  return sizeof(ZPPMarks) + sizeof(ZPPMark) * uint64_t(count);
}

}  // namespace

ZPPMarks *zppmarksnew(ZPool *pool, const ZPlotObs *obs, int64_t n, const double *w, bool cens, ZPPosFn fn) {
  auto *m = static_cast<ZPPMarks *>(pool->alloc(pool, zppmarksbytes(n), ZPOOL_WORK));
  if (!m) return nullptr;
  const ZPPassState st = zppstart(w, n);
  *m = ZPPMarks{obs, w, n, cens, fn, st.N, reinterpret_cast<ZPPMark *>(m + 1)};
  m->mark[0] = ZPPMark{st.n, st.i, st.incr, st.S, 0};
  return m;
}

void zppmarksdrop(ZProcContext *ctx) {
  ZPlotSettings *ps = ctx->plot;
  if (!ps || !ps->ppmarks) return;
  if (ZPool *pool = ctx->workpool) zpoolfree(pool, ps->ppmarks);
  ps->ppmarks = nullptr;
}

namespace {

// The pieces' record, marks, buffers and puddle; no piece started.
void zplpiecesmake(ZPlotPieces *pc, ZProcContext *ctx, const ZPlotObs *obs, int64_t n, const double *w, bool cens,
                   ZPPosFn fn, int32_t ncols, ZPlotRowsFn rows, void *user) {
  *pc = ZPlotPieces{};
  pc->ctx = ctx;
  pc->obs = obs;
  pc->n = n;
  pc->size = n < kPiece ? (n > 0 ? n : 1) : kPiece;
  pc->rows = rows;
  pc->user = user;
  pc->cur = -1;
  ZPool *pool = ctx->workpool;
  // The plot statement's marks when they are this pass's; else the pass is made here for them.
  const ZPlotSettings *ps = ctx->plot;
  const ZPPMarks *m = ps ? ps->ppmarks : nullptr;
  if (!m || m->obs != obs || m->w != w || m->nobs != n || m->cens != cens || m->fn != fn) {
    pc->own = zppmarksnew(pool, obs, n, w, cens, fn);
    if (!pc->own) {
      zmemfail(int64_t(zppmarksbytes(n)));
    }
    zppmarkpass(pc->own, [](int64_t, double, double, double) {});
    m = pc->own;
  }
  pc->marks = m;
  const uint64_t bytes = 8 * 2 * uint64_t(ncols) * uint64_t(pc->size);
  pc->buf = static_cast<double *>(pool->alloc(pool, bytes, ZPOOL_WORK));
  if (!pc->buf) {
    zmemfail(int64_t(bytes));
  }
  for (int32_t b = 0; b < 2; b++) {
    ZPlotPiece &P = pc->piece[b];
    P = ZPlotPiece{};
    for (int32_t c = 0; c < ncols; c++) P.col[c] = pc->buf + (ncols * b + c) * pc->size;
    P.p = P.col[0];
    P.q = P.col[1];
    P.index = b;
  }
  zplparopen(&pc->par, n);
  pc->items = pc->par.threads > 0 ? pc->par.threads : 1;
}

}  // namespace

void zplpiecesrows(ZPlotPieces *pc, ZProcContext *ctx, const ZPlotObs *obs, int64_t n, const double *w, bool cens,
                   ZPPosFn fn, int32_t ncols, ZPlotRowsFn rows, void *user) {
  zplpiecesmake(pc, ctx, obs, n, w, cens, fn, ncols, rows, user);
  if (n > 0) zplpiecestart(pc, 0);
}

void zplpiecesopen(ZPlotPieces *pc, ZProcContext *ctx, const double *cp, const ZPlotObs *obs, int64_t n,
                   const double *w, bool cens, ZPPosFn fn, double plow, double phigh, double lo, double hi) {
  zplpiecesmake(pc, ctx, obs, n, w, cens, fn, 2, &zplquantrows, pc);
  pc->cp = cp;
  pc->plow = plow;
  pc->phigh = phigh;
  pc->lo = lo;
  pc->hi = hi;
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
  ZPool *pool = pc->ctx->workpool;
  if (pc->buf) zpoolfree(pool, pc->buf);
  if (pc->own) zpoolfree(pool, pc->own);
  pc->buf = nullptr;
  pc->own = nullptr;
}
