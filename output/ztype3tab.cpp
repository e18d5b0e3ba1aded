// Type 3 analysis of effects: one Wald test per effect (the intercept excepted) that its Type 3
// contrasts are zero.
//
// The design columns' linear dependencies come from a sweep of their crossproduct matrix, taken
// back from the fit's centred and scaled form to the scale of the variables: with means m and
// scales s, x_i = m_i + s_i z_i, so (X'X)_ij = s_i s_j Z_ij + m_i (Z_00 m_j + s_j Z_j0) + s_i m_j Z_i0
// (Z_00 the observation count, the mean terms only with an intercept). A column whose pivot is
// not above max(diagonal, 1/16) x SINGULAR depends on the columns before it; its swept column
// holds the coefficients that express it through them. The dependency matrix M (row j, column i
// the coefficient of column j in column i, 1 on the diagonal of the independent columns) gives
// the candidate rows of the Type 3 hypotheses. For the r rows L of an effect,
// W = (Lb)'(L V L')^- (Lb) with DF = rank(L V L'), from sweeping the bordered matrix
// [L V L', Lb; b'L', 0] on its first r pivots: the corner becomes -W.
#include <cmath>
#include <cstring>

#include "core/zfitstate.h"
#include "design/zeffcmp.h"
#include "design/ztype3.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zchisq.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"
#include "output/zresults.h"
#include "output/ztype3tab.h"

namespace {

void *zt3need(ZPool *pool, uint64_t bytes) { return zmemget(pool, bytes, ZPOOL_TABLE); }

}  // namespace

int ztype3wald(const double *V, int P, const double *b, const double *L, int r, double singular, double *H, double *work,
               char *flags, double *W) {
  zpackqform(V, P, L, r, H, work, 0);
  for (int q = 0; q < r; ++q) H[zpk(r, q)] = zdot(L + int64_t(q) * P, b, P);
  H[zpk(r, r)] = 0.0;
  std::memset(flags, '0', size_t(r) + 1);
  // Tolerances from the diagonal before any sweep (kept behind the matrix), so that a row
  // that depends on earlier ones is not swept on its rounding residue. A pivot whose diagonal
  // is not positive gets tolerance 1: a zero or negative contrast variance is never swept and
  // does not count toward the rank.
  double *tol = H + int64_t(r + 1) * (r + 2) / 2;
  for (int q = 0; q < r; ++q) {
    const double d = H[zpk(q, q)];
    tol[q] = d > 0 ? d * singular : 1.0;
  }
  for (int q = 0; q < r; ++q) vxMatrixSweep(H, q, r + 1, flags, work, tol[q]);
  int rank = 0;
  for (int q = 0; q < r; ++q) rank += flags[q] == '1';
  *W = -H[zpk(r, r)];
  return rank;
}

int ztype3tab(ZProcContext *ctx, double **arrays) {
  ZFitState *fs = ctx->fit;
  ZDesign *des = ctx->request ? ctx->request->design : ctx->design;
  if (!fs || !des) return 0;
  ZPool *wp = ctx->workpool;
  const int n = des->ncolumns, ne = des->neffects, P = fs->p;
  // Column 0 is the intercept's when the design has one (fs->hasint); under NOINT such a column
  // is never swept. Without it, column 0 is the first effect's and is scaled like the others.
  const bool hasint = fs->hasint && !ctx->noint;
  const int j0 = fs->hasint ? 1 : 0;

  int32_t L = 0;
  for (int k = 0; k < ne; ++k)
    if (des->effects[k].name) L = zimax(L, int32_t(std::strlen(des->effects[k].name)));
  char *namebuf = static_cast<char *>(zwork(ctx, uint64_t(L) + 8));
  int32_t df = 0;
  double chisq = 0, pval = 0;

  // Table and columns.
  ztabopen(ctx, "Type3Analysis", vxStringFromMessage(0, 461));
  ZOutAttr a[1];
  zattrint(&a[0], ZOK_TEXTLEN, L);
  ztabcol(ctx, "Variable", -1, 6, namebuf, nullptr, 1, a);
  ztabcol(ctx, "DF", -1, 3, &df, nullptr);
  ztabcol(ctx, "WaldChiSq", -1, 5, &chisq, nullptr);
  ztabcol(ctx, "ProbChiSq", -1, 5, &pval, nullptr);
  ztabbind(ctx, "Stat.Velmora.Type3Analysis", true);

  // Work copies: covariance, estimates, crossproducts.
  const int64_t hp = int64_t(P) * (P + 1) / 2, hn = int64_t(n) * (n + 1) / 2;
  auto *V = static_cast<double *>(zwork(ctx, 8 * uint64_t(hp + 1)));
  auto *b = static_cast<double *>(zwork(ctx, 8 * uint64_t(P + 1)));
  auto *A = static_cast<double *>(zwork(ctx, 8 * uint64_t(hn + 1)));
  auto *Z = static_cast<double *>(zwork(ctx, 8 * uint64_t(hn + 1)));
  auto *nwork = static_cast<double *>(zwork(ctx, 16 * uint64_t(n + 1)));
  std::memcpy(V, ctx->fitcov, 8 * size_t(hp));
  std::memcpy(b, ctx->fitest, 8 * size_t(P));
  if (fs->xtx) std::memcpy(Z, fs->xtx, 8 * size_t(hn));

  // Crossproducts on the scale of the variables.
  auto m = [&](int i) { return fs->colmin ? fs->colmin[i] : 0.0; };
  auto s = [&](int i) { return fs->colmax ? fs->colmax[i] : 1.0; };
  std::memcpy(A, Z, 8 * size_t(hn));
  for (int i = j0; i < n; ++i) {
    for (int j = j0; j <= i; ++j) {
      double v = s(i) * s(j) * Z[zpk(i, j)];
      if (hasint) v += m(i) * (Z[0] * m(j) + s(j) * Z[zpk(j, 0)]) + s(i) * m(j) * Z[zpk(i, 0)];
      A[zpk(i, j)] = v;
    }
    if (j0 == 1) A[zpk(i, 0)] = s(i) * Z[zpk(i, 0)] + (hasint ? m(i) * Z[0] : 0.0);
  }

  // The containment cache for the hypotheses of every effect (with the crossproducts that the
  // effects of constructed design variables may need for a numeric test).
  if (n > 0) zeffblocknew(des, A, n, 0, wp);
  zeffcacheset(des, wp);

  // Dependency structure.
  auto *req = static_cast<ZType3Request *>(zt3need(wp, sizeof(ZType3Request)));
  auto *status = static_cast<int32_t *>(zt3need(wp, 4 * uint64_t(n + 1)));
  auto *M = static_cast<double *>(zt3need(wp, 8 * uint64_t(n) * uint64_t(n)));
  auto *flags = static_cast<char *>(zt3need(wp, uint64_t(n) + 1));
  auto *Mcopy = static_cast<double *>(zt3need(wp, 8 * uint64_t(n) * uint64_t(n)));
  auto *est = static_cast<int32_t *>(zt3need(wp, 4 * uint64_t(n + 1)));
  double *tol = nwork, *swork = nwork + n;
  zsweeptols(A, n, ctx->singular, tol);
  for (int i = 0; i < n; ++i) flags[i] = '0';
  if (ctx->noint && fs->hasint && n > 0) flags[0] = '*';
  for (int i = 0; i < n; ++i) {
    if (flags[i] == '0') vxMatrixSweep(A, i, n, flags, swork, tol[i]);
    if (flags[i] == '1') {
      status[i] = 0;
      M[int64_t(i) * n + i] = 1.0;
    } else {
      status[i] = 1;
      for (int j = 0; j < i; ++j) {
        M[int64_t(j) * n + i] = A[zpk(j, i)];
        A[zpk(j, i)] = 0.0;
      }
    }
  }
  req->design = des;
  req->tolerance = 1e-8;
  req->matrix = Mcopy;
  req->rowflags = est;

  arrays[0][0] = -1;
  arrays[1][0] = -1;
  double *Lrows = nullptr;
  int rc = 0;
  for (int k = fs->hasint ? 1 : 0; k < ne && rc == 0; ++k) {
    std::memset(namebuf, ' ', size_t(L) + 7);
    if (const char *nm = des->effects[k].name) std::memcpy(namebuf, nm, std::strlen(nm));
    arrays[0][k] = arrays[1][k] = arrays[2][k] = 0;
    std::memcpy(Mcopy, M, 8 * size_t(n) * size_t(n));
    for (int i = 0; i < n; ++i) est[i] = 1 - status[i];
    ZPool *mp = zmainpool();
    ZHypRows *res = ztype3sweep(3, k, req, mp);
    const int r = res ? res->nrows : 0;
    if (r == 0) {
      df = 0;
      chisq = pval = ZMISSING;
      arrays[3][k] = 0;
      arrays[4][k] = arrays[5][k] = arrays[6][k] = ZMISSING;
      ztabemit(ctx);
    } else {
      arrays[5][k] = arrays[6][k] = ZMISSING;
      // L: each row's design-column coefficients at their parameters, zero elsewhere.
      if (Lrows) zpoolfree(wp, Lrows);
      Lrows = static_cast<double *>(zwork(ctx, 8 * uint64_t(r) * uint64_t(P)));
      for (int q = 0; q < r; ++q)
        for (int c = 0; c < n; ++c) {
          const int pc = fs->colparam ? fs->colparam[c] : c;
          if (pc >= 0 && pc < P) Lrows[int64_t(q) * P + pc] += res->rows[int64_t(q) * n + c];
        }
      const int64_t hr = int64_t(r + 1) * (r + 2) / 2;
      auto *H = static_cast<double *>(wp->alloc(wp, 8 * uint64_t(hr + r), ZPOOL_TABLE));
      auto *hw = static_cast<double *>(wp->alloc(wp, 8 * uint64_t(zimax(r + 1, P)), ZPOOL_TABLE));
      auto *hf = static_cast<char *>(wp->alloc(wp, uint64_t(r) + 2, ZPOOL_TABLE));
      if (!H || !hw || !hf) {
        vxNoMemoryReport(0);
        arrays[0][k] = -1;
        rc = 1;
      } else {
        double W = 0;
        const int rank = ztype3wald(V, P, b, Lrows, r, ctx->singular, H, hw, hf, &W);
        df = rank;
        if (W < 0) {
          chisq = pval = ZMISSING;
          arrays[0][k] = -1;
          arrays[3][k] = arrays[4][k] = ZMISSING;
        } else {
          chisq = W;
          pval = rank > 0 ? zchisqtail(W, rank) : ZMISSING;
          arrays[0][k] = rank;
          arrays[3][k] = W;
          arrays[4][k] = pval;
        }
      }
      if (H) zpoolfree(wp, H);
      if (hw) zpoolfree(wp, hw);
      if (hf) zpoolfree(wp, hf);
      if (rc == 0) ztabemit(ctx);
    }
    if (res) {
      if (res->rows) zpoolfree(mp, res->rows);
      zpoolfree(mp, res);
    }
  }

  ztabclose(ctx);
  zeffblockfree(des);
  for (void *blk : {static_cast<void *>(V), static_cast<void *>(b), static_cast<void *>(A), static_cast<void *>(Z),
                    static_cast<void *>(nwork), static_cast<void *>(namebuf), static_cast<void *>(Lrows)})
    if (blk) zpoolfree(wp, blk);
  return rc;
}
