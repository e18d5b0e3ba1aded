// The work record of one BY group's Bayesian analysis: the model's layout taken from the fit,
// the centring map, the sampler's coordinates, work vectors and the hull storage, all from the
// BY group's work pool; and the coefficient prior reduced to the active coefficients.
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {


}  // namespace

void *zbayesalloc(ZPool *pool, uint64_t bytes) { return zmemget(pool, bytes, ZPOOL_TABLE); }

ZBayesGroup *zbayesgroupnew(ZProcContext *ctx, ZFitState *fs, ZBayesOptions *o, ZPool *pool) {
  auto *b = static_cast<ZBayesGroup *>(zbayesalloc(pool, sizeof(ZBayesGroup)));
  // A count of 0 still gets one double, so a model without coefficients has real blocks too.
  auto dbl = [&](int64_t k) { return static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(k > 0 ? k : 1))); };
  b->ctx = ctx;
  b->fs = fs;
  b->o = o;
  const int n = fs->p, nc = fs->nkept;
  b->n = n;
  b->nc = nc;
  b->nanc = fs->nanc;
  b->mask = fs->mask;
  b->status = fs->status;
  b->centre = dbl(nc);
  b->scale = dbl(nc);
  // Read from the first design column. The intercept is passed over by the loop below and keeps
  // centre 0 (from the zero-filled block) and scale 1.
  b->intpos = fs->hasint && !fs->noint ? fs->colparam[0] : -1;
  for (int a = 0; a < nc; a++) b->scale[a] = 1.0;
  for (int j = 0; j < fs->ncols; j++) {
    const int a = fs->colparam[j];
    if (a < 0 || a >= nc || a == b->intpos) continue;
    // With NOINT there is no intercept to absorb a shift, so the centre stays 0.
    b->centre[a] = fs->noint ? 0.0 : fs->colmin[j];
    b->scale[a] = fs->colmax[j] > 0 ? fs->colmax[j] : 1.0;
  }
  // An intercept-only model with a prior on the scale: zbayesinitial then takes the log of the
  // coefficient's starting value and skips the centring.
  b->lambda = b->intpos == 0 && nc == 1 && (o->wscale.kind != 0 || o->escale.kind != 0);
  b->wshape = b->nanc >= 1 && o->wshape.kind != 0 && b->mask[nc] == '1';
  b->conditional = ctx ? ctx->conditional : 0;
  b->active = static_cast<int32_t *>(zbayesalloc(pool, 4 * uint64_t(nc + 1)));
  b->P = 0;
  // Ascending order matters: zbayespriorset relies on it to stay in the lower triangle of the
  // packed covariance.
  for (int a = 0; a < nc; a++)
    if (b->mask[a] == '1') b->active[b->P++] = a;
  b->pmean = dbl(nc);
  b->pprec = dbl(nc);
  b->pchol = dbl(int64_t(nc) * (nc + 1) / 2);
  b->pinv = dbl(int64_t(nc) * (nc + 1) / 2);
  b->tmp = dbl(n);
  b->tmp2 = dbl(n);
  b->wvec = dbl(n);
  b->modeg = dbl(n);
  b->modeH = dbl(int64_t(n) * (n + 1) / 2);
  b->amat = dbl(int64_t(nc) * nc);
  // A: natural coefficients from centred ones (zbayesfromcentred applied to unit vectors).
  for (int a = 0; a < nc; a++) {
    // The map is linear, so the image of unit vector a is column a of the row-major matrix: with
    // nc = 3, a = 1, r = 2 it lands in amat[7].
    double *e = b->tmp;
    std::memset(e, 0, 8 * size_t(nc));
    e[a] = 1;
    zbayesfromcentred(b, e);
    for (int r = 0; r < nc; r++) b->amat[r * nc + a] = e[r];
  }
  b->theta = dbl(n);
  b->start = dbl(n);
  b->spread = dbl(n);
  b->startcopy = dbl(n);
  b->abscissae = o->abscissae;
  b->nabs = o->abscissae ? o->nabscissa : 5;
  b->ranges = dbl(int64_t(n) * (b->nabs + 2));
  // Room for two int32 values per parameter.
  b->tailsteps = static_cast<int32_t *>(zbayesalloc(pool, 8 * uint64_t(n)));
  b->tailwarned = static_cast<uint8_t *>(zbayesalloc(pool, uint64_t(n)));
  b->tails = static_cast<ZBayesTail *>(zbayesalloc(pool, sizeof(ZBayesTail) * uint64_t(n)));
  b->hullsize = zarshullsize(b->nabs);
  b->hull = static_cast<ZArsPoint *>(zbayesalloc(pool, sizeof(ZArsPoint) * uint64_t(b->hullsize)));
  b->names = static_cast<const char **>(zbayesalloc(pool, sizeof(char *) * uint64_t(n)));
  b->namelens = static_cast<int32_t *>(zbayesalloc(pool, 4 * uint64_t(n)));
  zbayesfastnew(b);
  return b;
}

int zbayespriorset(ZBayesGroup *b, int form, const double *mean, const double *prec,
                   const double *cov) {
  const int P = b->P;
  b->form = form;
  for (int i = 0; i < P; i++) {
    const int a = b->active[i];
    // The reduced prior is indexed by place among the active coefficients: with active = {0, 2},
    // pmean[1] is mean[2].
    b->pmean[i] = mean ? mean[a] : 0.0;
    b->pprec[i] = prec ? prec[a] : 0.0;
  }
  b->pcov = nullptr;
  if (form != ZBP_COV && form != ZBP_COVMEAN) return 0;
  // The pointer is kept, not copied, so COV must outlive its use through the record.
  b->pcov = cov;
  // Covariance of the active coefficients, its Cholesky factor and its inverse.
  for (int i = 0; i < P; i++)
    for (int j = 0; j <= i; j++) b->pchol[zpackidx(i, j)] = cov[zpackidx(b->active[i], b->active[j])];
  const double tol = b->fs->singular > 0 ? b->fs->singular : 1e-12;
  // Factored in place, row after row, each needing those above it. A return of 1 leaves pchol
  // partly factored and pinv not computed.
  for (int i = 0; i < P; i++)
    if (zcholrow(i, b->pchol, tol) < tol) return 1;
  double *e = b->tmp;
  for (int j = 0; j < P; j++) {
    // Solving L L' x = e_j gives column j of the inverse; symmetry lets the part from the diagonal
    // down suffice.
    std::memset(e, 0, 8 * size_t(P));
    e[j] = 1;
    zcholfwd(P, b->pchol, e);
    zcholback(P, b->pchol, e);
    for (int i = j; i < P; i++) b->pinv[zpackidx(i, j)] = e[i];
  }
  return 0;
}

int zbayesinvdiag(const double *H, int na, double *var, double *work, double singular) {
  // Sweep of a dense copy: pivots at or below SINGULAR x diagonal are skipped (variance 0).
  const double sing = singular > 0 ? singular : 1e-12;
  double *A = work;
  for (int i = 0; i < na; i++)
    for (int j = 0; j < na; j++) A[i * na + j] = H[zpackidx(i, j)];
  int bad = 0;
  for (int k = 0; k < na; k++) {
    const double d = A[k * na + k];
    const double dk = H[zpackidx(k, k)];
    // Sweeps only lower a pending diagonal, so one at or below ZEPS cannot exceed 1 and is
    // skipped. The negated test below also skips a NaN pivot.
    const double tol = dk > ZEPS ? dk * sing : 1.0;
    if (!(d > tol)) {
      var[k] = 0;
      // Clearing row and column k makes every later factor f for it 0, so the other variances come
      // out as if this parameter were absent.
      for (int j = 0; j < na; j++) A[k * na + j] = A[j * na + k] = 0;
      bad++;
      continue;
    }
    // These updates read row k undivided, so its scaling must follow them. For H = [4 2; 2 3], the
    // first sweep leaves 3 - 0.5 x 2 = 2 as the second pivot, and the variances end as 0.375 and
    // 0.5.
    for (int i = 0; i < na; i++) {
      if (i == k) continue;
      const double f = A[i * na + k] / d;
      if (f == 0) continue;
      for (int j = 0; j < na; j++)
        if (j != k) A[i * na + j] -= f * A[k * na + j];
    }
    for (int j = 0; j < na; j++)
      if (j != k) {
        A[k * na + j] /= d;
        A[j * na + k] = A[k * na + j];
      }
    A[k * na + k] = -1.0 / d;
  }
  // After all sweeps A holds minus the inverse, hence the sign change.
  for (int k = 0; k < na; k++) {
    const double v = -A[k * na + k];
    var[k] = v > 0 ? v : 0.0;
  }
  return bad;
}
