// Maximum-likelihood fit: newrap (ridge 0, 1/16, 1, 16, 256, 4096) on minus the log-likelihood
// in the centred and scaled parameterisation, active parameters first; convergence when every
// active parameter moved by at most CONVERGE in the last iteration (relatively above 1/128)
// and no natural rate is held at a bound that the objective falls away from. A rate the
// optimiser holds at its bound at the end is recorded (atbound) for the step after the fit. A
// fit that ends needing a ridge goes on from its point with the continuous columns recentred at
// the rows' weighted means there (zmlrecentre), which keeps a curvature the mid-ranges lose.
#include "core/fit/zmlfit.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/fit/newrap.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlinit.h"
#include "core/fit/zpackactive.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zpack.h"

namespace {

constexpr double kGuard = 2104533974.06;

// A block beyond the guard is reported with its own size (in bytes, as far as 64 bits reach), so
// that the message says how much the model asks for.
void zmlguardreport(double bytes) {
  vxNoMemoryReport(bytes < 9223372036854775807.0 ? int64_t(bytes) : INT64_MAX);
}

int extras(const ZFitState *fs) {
  int ncut = fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2 ? fs->nlevels - 2 : 0;
  return fs->nanc + fs->nrates + ncut;
}

}  // namespace

// The fit's work in one block of whole 8-byte words (each part within the guard): H, g, x0, x,
// the start, the spare vector and the column map; the mask and status; newrap's space, work and
// options; the derivatives summed beside a value (zmlobjval).
int zmlfitwork(ZFitState *fs) {
  const int ne = extras(fs);
  const int q = fs->ncols + ne + 1;
  const double a = (1.0 + q) / 2.0;
  if ((5 + a) * q * 8 + 4.0 * q > kGuard) {
    zmlguardreport((5 + a) * q * 8 + 4.0 * q);
    return 1;
  }
  if (8 * ((a + q + 5) * q) + 4.0 * q > kGuard) {
    zmlguardreport(8 * ((a + q + 5) * q) + 4.0 * q);
    return 1;
  }
  const int64_t hq = int64_t(q) * (q + 1) / 2;
  auto words = [](double bytes) { return 8.0 * std::ceil(bytes / 8.0); };
  const double sizes[] = {4.0 * q + 8.0 * (5.0 * q + double(hq)),
                          2.0 * q + 2,
                          2.0 * q + 2,
                          4.0 * q + 8.0 * (double(hq) + double(q) * q + 5.0 * q),
                          double(sizeof(ZNewrapWork)),
                          double(sizeof(ZNewrapOptions)),
                          8.0 * (3.0 * q + double(hq))};
  double total = 0;
  for (double b : sizes) total += words(b);
  auto *at = static_cast<char *>(fs->pool->alloc(fs->pool, uint64_t(total), ZPOOL_WORKZ));
  if (!at) {
    vxNoMemoryReport(int64_t(total));
    return 1;
  }
  char *part[7];
  for (int i = 0; i < 7; i++) part[i] = at, at += int64_t(words(sizes[i]));
  fs->H = reinterpret_cast<double *>(part[0]);
  fs->g = fs->H + hq;
  fs->x0 = fs->g + q;
  fs->x = fs->x0 + q;
  double *start = fs->x + q;
  fs->spare = start + q;
  fs->colparam = reinterpret_cast<int32_t *>(fs->spare + q);
  fs->mask = part[1];
  fs->status = part[2];
  auto *space = reinterpret_cast<double *>(part[3]);
  fs->work = reinterpret_cast<ZNewrapWork *>(part[4]);
  fs->opts = reinterpret_cast<ZNewrapOptions *>(part[5]);
  fs->work->space = space;
  fs->specg = reinterpret_cast<double *>(part[6]);
  fs->specx = fs->specg + q;
  fs->derivx = fs->specx + q;
  fs->specH = fs->derivx + q;
  fs->work->start = start;
  if (zloglikwork(fs, fs->pool, fs->ncols, ne) != 0) {
    vxNoMemoryReport(int64_t(8.0 * double(hq)));
    return 1;
  }
  return 0;
}

void zmldisplayvalues(ZFitState *fs, double *out) {
  const int p = fs->p, n = fs->ncols;
  std::memcpy(out, fs->x, sizeof(double) * size_t(p));
  for (int j = 0; j < n; j++) {
    int c = fs->colparam[j];
    if (c < 0 || (j == 0 && fs->hasint)) continue;
    out[c] = fs->x[c] / fs->colmax[j];
  }
  int c0 = fs->hasint ? fs->colparam[0] : -1;
  if (c0 >= 0 && !fs->noint) {
    double b0 = fs->x[c0];
    for (int j = 1; j < n; j++) {
      int c = fs->colparam[j];
      if (c >= 0)
        b0 -= fs->x[c] * (fs->colmin[j] / fs->colmax[j] + (fs->shifton ? fs->parshift[c] : 0.0));
    }
    out[c0] = b0;
  }
}

void zmliterrow(ZFitState *fs) {
  const bool packed = fs->nactive != fs->p;
  if (packed) zpackactive(fs->x, fs->mask, fs->p, nullptr);
  if (fs->itrow) fs->itrow(fs, fs->itrowuser);
  fs->iter++;
  if (packed) zpackactive(fs->x, fs->mask, fs->p, nullptr);
}

int32_t zmliterhook(void *user) {
  auto *fs = static_cast<ZFitState *>(user);
  fs->niter++;
  if (fs->itrow) zmliterrow(fs);
  const double c = fs->converge;
  const ZNewrapWork *w = fs->work;
  if (fs->relobjective) {
    if (std::fabs((w->f - w->fPrevious) / (w->fPrevious + 1e-6)) < c) return 0;
  }
  if (fs->nactive == 0) return 0;
  for (int i = fs->nactive - 1; i >= 0; i--) {
    double xi = fs->x[i], s = w->start[i];
    double d = std::fabs(xi) < 0.0078125 ? std::fabs(xi - s) : std::fabs((xi - s) / xi);
    if (d > c) return 1;
  }
  return zmlboundrelease(fs);
}

// Converged with the parameters that are free: a parameter held at its bound (an estimated
// natural rate at 0 or 1) stays there only when the objective rises into the feasible range,
// its multiplier then being of the right sign. Where it falls inward instead (-g points inside)
// the bound is not the maximum's: the one with the steepest inward descent is released
// (-(k + 1) to newrap) and the search goes on from the same point.
int32_t zmlboundrelease(const ZFitState *fs) {
  const ZNewrapOptions *o = fs->opts;
  const ZNewrapWork *w = fs->work;
  if (!o || !o->bounds || o->active <= 0 || !w->activeList) return 0;
  int32_t release = 0;
  double steepest = 0.0;
  for (int k = 0; k < o->active; k++) {
    const int j = w->activeList[k];
    if (j < 0) continue;
    const bool atlower = std::fabs(w->x[j] - w->lower[j]) <= std::fabs(w->x[j] - w->upper[j]);
    const double inward = atlower ? -w->gradient[j] : w->gradient[j];
    if (inward > steepest) {
      steepest = inward;
      release = -(k + 1);
    }
  }
  return release;
}

// The parameters that newrap's active set holds at a bound when it returns (state 0.0, x on the
// bound), in natural order: the mask's '1' entries are the optimiser's parameters in turn.
void zmlheld(ZFitState *fs) {
  const ZNewrapWork *w = fs->work;
  fs->nheld = 0;
  if (!fs->atbound || !fs->opts->bounds || !w->state) return;
  for (int i = 0, k = 0; i < fs->p; i++) {
    fs->atbound[i] = 0;
    if (fs->mask[i] != '1') continue;
    if (w->state[k] == 0.0 && (w->x[k] == w->lower[k] || w->x[k] == w->upper[k])) {
      fs->atbound[i] = w->x[k] == w->lower[k] ? -1 : 1;
      fs->nheld++;
    }
    k++;
  }
}

void zmlnewrapsetup(ZFitState *fs, int32_t maxiter) {
  ZNewrapWork *w = fs->work;
  ZNewrapOptions *o = fs->opts;
  w->hessian = fs->H;
  w->gradient = fs->g;
  w->x = fs->x;
  std::memset(o, 0, sizeof *o);
  o->n = fs->nactive;
  o->maxIter = maxiter;
  o->noExpand = 1;
  o->singular = fs->singular;
  o->ridgeMax = 4096.0;
  o->ridgeFirst = 0.0625;
  o->ridgeGrow = 16.0;
}

namespace {

// A fit that ends needing a ridge may have lost a coefficient's curvature to the centring. Given
// the intercept, a column's curvature is sum w x^2 - (sum w x)^2 / sum w (w the rows' weights in
// the Hessian); where the rows that keep weight at the point lie within e of one another (one
// event at x = 1e-7 beside events at 0, the rows at 1 satisfied), that difference is e^2 of its
// terms and lost to rounding. Summed from x - m, m = sum w x / sum w at the point, it is kept:
// each continuous column (the one column of an effect without CLASS members) moves its centre
// by m, the intercept taking m b (newrap then goes on in those coordinates). False when nothing
// moved.
bool zmlrecentre(ZFitState *fs) {
  const int p = fs->p, m = fs->neffects;
  if (!fs->hasint || fs->noint || fs->nrates > 0 || fs->niter >= fs->maxiter || !fs->effcont)
    return false;
  const int c0 = fs->colparam[0];
  if (c0 < 0 || fs->mask[c0] != '1') return false;
  if (!fs->parshift) {
    auto *b = static_cast<double *>(fs->pool->alloc(fs->pool, 16 * uint64_t(p), ZPOOL_WORKZ));
    if (!b) return false;
    fs->parshift = b;
    fs->parshiftx = b + p;
  }
  fs->speculate = 0;
  zloglik(fs, 1);
  const bool packed = fs->nactive != p;
  if (packed) {
    zpackactive(fs->g, fs->mask, p, fs->H);
    zpackactive(fs->x, fs->mask, p, nullptr);
  }
  bool moved = false;
  const double w = fs->H[zpackidx(c0, c0)];
  for (int k = 1; k < m && w > 0; k++) {
    const uint32_t j = fs->efffirst[k],
                   next = k + 1 < m ? fs->efffirst[k + 1] : uint32_t(fs->ncols);
    if (!fs->effcont[k] || fs->effclass[k] || next != j + 1) continue;
    const int a = fs->colparam[j];
    if (a < 0 || fs->mask[a] != '1') continue;
    const double d = fs->H[zpackidx(a, c0)] / w;
    if (d == 0 || !std::isfinite(d)) continue;
    fs->parshift[a] += d;
    fs->x[c0] += d * fs->x[a];
    moved = true;
  }
  if (packed) {
    zpackactive(fs->g, fs->mask, p, fs->H);
    zpackactive(fs->x, fs->mask, p, nullptr);
  }
  fs->shifton |= uint8_t(moved);
  return moved;
}

}  // namespace

// The fit keeps the likelihood's thread puddle from pass to pass.
static int zmlfitrun(ZFitState *fs);
int zmlfit(ZFitState *fs) {
  const uint8_t keep = fs->llkeep;
  fs->llkeep = 1;
  const int rc = zmlfitrun(fs);
  fs->llkeep = keep;
  if (!keep) zloglikrelease(fs);
  return rc;
}

static int zmlfitrun(ZFitState *fs) {
  fs->ridge = 0;
  fs->iter = 0;
  fs->niter = 0;
  fs->shifton = 0;
  fs->nomaximum = 0;
  if (fs->parshift) std::memset(fs->parshift, 0, sizeof(double) * size_t(fs->p));
  ZNewrapWork *w = fs->work;
  ZNewrapOptions *o = fs->opts;
  int rc = zmlinit(fs);
  if (rc) return rc;
  if (fs->exist) fs->exist(fs, fs->existarg);
  const int p = fs->p;
  std::memcpy(fs->x0, fs->x, sizeof(double) * size_t(p));
  zmlnewrapsetup(fs, fs->maxiter);

  // Estimated natural rates stay within [0, 1] as simple bounds of the optimiser.
  if (fs->nrates > 0) {
    auto *lu = static_cast<double *>(fs->pool->alloc(fs->pool, 17 * uint64_t(p + 1), ZPOOL_WORKZ));
    if (!lu) {
      vxNoMemoryReport(17 * int64_t(p + 1));
      return ZRC_NOMEM;
    }
    fs->atbound = reinterpret_cast<int8_t *>(lu + 2 * (p + 1));
    double *lo = lu, *hi = lu + p;
    for (int i = 0; i < p; i++) {
      lo[i] = -ZBIG;
      hi[i] = ZBIG;
    }
    for (int r = 0; r < fs->nrates; r++) {
      lo[fs->nkept + fs->nanc + r] = 0.0;
      hi[fs->nkept + fs->nanc + r] = 1.0;
    }
    if (fs->nactive < p) {
      zpackactive(lo, fs->mask, p, nullptr);
      zpackactive(hi, fs->mask, p, nullptr);
    }
    o->bounds = 1;
    w->lower = lo;
    w->upper = hi;
    w->state = nullptr;
    w->activeList = nullptr;
  }
  if (fs->itrow) {
    zloglik(fs, 0);
    zmliterrow(fs);
  }
  int status;
  if (zfitnoevents(fs) ||
      (fs->mode == 1 && !fs->noint && fs->resptype == ZRESP_ORDINAL && fs->nlevels < 2)) {
    std::memset(fs->H, 0, sizeof(double) * size_t(p) * size_t(p + 1) / 2);
    std::memset(fs->g, 0, sizeof(double) * size_t(p));
    std::memset(fs->x, 0, sizeof(double) * size_t(p));
    fs->ll = fs->ll2 = 0;
    status = 5;
  } else {
    fs->speculate = 1;
    fs->specok = 0;
    fs->derivok = 0;
    status = newrap(fs, w, o, &fs->ridge, zmlobjval, zmlobjderiv, zmliterhook);
    // Ended with a ridge: again from the same point with the columns centred where the rows'
    // weights are, while that gains (the weights move with the point), within the iterations
    // left; not where the rows already say the maximum does not exist.
    for (int round = 0; round < 3 && (status == 3 || status == 4) && !fs->nomaximum; round++) {
      const double before = w->f;
      if (!zmlrecentre(fs)) break;
      zmlnewrapsetup(fs, fs->maxiter - fs->niter);
      fs->ridge = 0;
      fs->specok = 0;
      fs->derivok = 0;
      fs->speculate = 1;
      status = newrap(fs, w, o, &fs->ridge, zmlobjval, zmlobjderiv, zmliterhook);
      if (!(w->f < before)) break;
    }
    fs->speculate = 0;
    if (status != 5) zmlheld(fs);
  }
  fs->newraprc = status;
  if (fs->failure) status = 6;
  fs->convstatus = status;
  fs->usable = status == 0;
  return 0;
}
