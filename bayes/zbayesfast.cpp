// The log-likelihood as the sampler evaluates it: the BY group's rows laid out once per group
// as dense columns (one per coefficient), the response, censoring code, bounds and multiplier,
// and the linear predictor kept for the current point. A full conditional changes one
// coordinate: for a coefficient k the predictor is eta + (b_k - b_k') x_k, formed row by row in
// one loop with the distribution's kernel; for the scale or shape the kept predictor is used as
// it is. The sum is the core's log-likelihood without derivatives (same kernels, the same
// failure rules) for models without natural rates or an ordinal response; other models go
// through the core's routine.
#include <bit>
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "core/datapass/zrowstore.h"
#include "core/fit/zloglik.h"
#include "core/fit/zpackactive.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"

namespace {

constexpr double kTinySigma = 1.491668147e-154;
constexpr double kEvHalfMax = 354.891356446692;   // the extreme-value kernel's own limit

// Minus the extreme-value log-likelihood over rows that are exact or right-censored:
// sum of mult (e^z - exact z), z = (y - eta - d x) / sigma, in a loop that vectorises. e^z
// without a library call: z = k ln 2 + q with |q| <= ln 2 / 2 (Cody-Waite, ln 2 in two parts),
// e^q by its Taylor polynomial of degree 13 (truncation below 5e-18 relative), 2^k through the
// exponent bits; it agrees with the module's checked exponential to a few units in the last
// place. Returns false when some z has k outside [-1009, 511] (z beyond about -699 or 354.5,
// where the family's kernel decides) or the sum is not finite; the caller then uses the kernels.
__attribute__((target_clones("avx512f", "avx2", "default")))
bool evsum(const ZBayesFast *f, double d, const double *xk, double is, double *out) {
  constexpr double invln2 = 1.4426950408889634, ln2hi = 6.93147180369123816490e-01,
                   ln2lo = 1.90821492927058770002e-10, shift = 6755399441055744.0;   // 1.5 x 2^52
  const int64_t n = f->n;
  const double *y = f->y, *eta = f->eta, *mult = f->mult, *ex = f->exact;
  double *t = f->work;
  uint64_t bad = 0;
  for (int64_t r = 0; r < n; r++) {
    const double z = (y[r] - eta[r] - d * xk[r]) * is;
    const double tt = z * invln2 + shift;
    const double kd = tt - shift;
    const int64_t k = std::bit_cast<int64_t>(tt) - std::bit_cast<int64_t>(shift);
    bad |= uint64_t((k + 1009) | (511 - k)) >> 63;
    const double q = (z - kd * ln2hi) - kd * ln2lo;
    double p = 1.0 / 6227020800.0;
    p = p * q + 1.0 / 479001600.0;
    p = p * q + 1.0 / 39916800.0;
    p = p * q + 1.0 / 3628800.0;
    p = p * q + 1.0 / 362880.0;
    p = p * q + 1.0 / 40320.0;
    p = p * q + 1.0 / 5040.0;
    p = p * q + 1.0 / 720.0;
    p = p * q + 1.0 / 120.0;
    p = p * q + 1.0 / 24.0;
    p = p * q + 1.0 / 6.0;
    p = p * q + 0.5;
    p = p * q + 1.0;
    p = p * q + 1.0;
    const double e = std::bit_cast<double>(std::bit_cast<int64_t>(p) + (k << 52));
    t[r] = mult[r] * (e - ex[r] * z);
  }
  double acc = 0;
  for (int64_t r = 0; r < n; r++) acc += t[r];
  *out = acc;
  return bad == 0 && std::isfinite(acc);
}

}  // namespace

int zbayesfastnew(ZBayesGroup *b) {
  ZFitState *fs = b->fs;
  b->fast = nullptr;
  if (fs->ratemodel || fs->resptype == ZRESP_ORDINAL || fs->nrows <= 0) return 0;
  const int64_t n = fs->nrows;
  const int nc = b->nc, m = fs->neffects, N = fs->nslots;
  auto *f = static_cast<ZBayesFast *>(zbayesalloc(fs->pool, sizeof(ZBayesFast)));
  f->n = n;
  f->X = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n) * uint64_t(nc > 0 ? nc : 1)));
  f->y = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->yu = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->off = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->mult = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->code = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(n)));
  f->eta = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->coef = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(nc > 0 ? nc : 1)));
  const int so = fs->slotoffset, sw = fs->slotweight;
  int64_t r0 = 0;
  ZRowSlot *rows = nullptr;
  for (int64_t start = 0;;) {
    const int64_t cnt = zrowsblock(fs, start, &rows);
    if (cnt <= 0) break;
    start += cnt;
    for (int64_t r = 0; r < cnt; r++, r0++) {
      if (r0 >= n) return 0;
      ZRowSlot *row = rows + r * N;
      for (int k = 0; k < m; k++) {
        const int c = fs->colparam[fs->efffirst[k] + uint32_t(row[k].ival)];
        if (c >= 0 && c < nc) f->X[int64_t(c) * n + r0] += row[k].value;
      }
      f->off[r0] = so >= 0 ? row[so].value : 0.0;
      f->mult[r0] = fs->resptype == ZRESP_EVENTS ? row[m + ZSLOT_MULT].value : (sw >= 0 ? row[sw].value : 1.0);
      f->code[r0] = row[m + ZSLOT_CENS].ival;
      f->y[r0] = row[m + ZSLOT_RESP].value;
      f->yu[r0] = row[m + ZSLOT_UPPER].value;
    }
  }
  if (r0 != n) return 0;
  // Weibull and exponential rows that are all exact or right-censored: the vectorised sum.
  f->evsimple = fs->family == ZFAM_EV || fs->family == ZFAM_EXP;
  f->exact = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  f->work = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n)));
  for (int64_t r = 0; r < n; r++) {
    if (f->code[r] != ZCENS_EXACT && f->code[r] != ZCENS_RIGHT) f->evsimple = 0;
    f->exact[r] = f->code[r] == ZCENS_EXACT ? 1.0 : 0.0;
  }
  b->fast = f;
  return 0;
}

void zbayesfastset(ZBayesGroup *b, const double *c) {
  ZBayesFast *f = b->fast;
  if (!f) return;
  const int64_t n = f->n;
  for (int64_t r = 0; r < n; r++) f->eta[r] = f->off[r];
  for (int k = 0; k < b->nc; k++) {
    f->coef[k] = c[k];
    if (c[k] == 0) continue;
    const double *x = f->X + int64_t(k) * n;
    for (int64_t r = 0; r < n; r++) f->eta[r] += c[k] * x[r];
  }
}

void zbayesfastcommit(ZBayesGroup *b, int k, const double *c) {
  ZBayesFast *f = b->fast;
  if (!f || k >= b->nc) return;
  const double d = c[k] - f->coef[k];
  f->coef[k] = c[k];
  if (d == 0) return;
  const double *x = f->X + int64_t(k) * f->n;
  for (int64_t r = 0; r < f->n; r++) f->eta[r] += d * x[r];
}

double zbayesloglik(ZBayesGroup *b, int k, double *c) {
  ZFitState *fs = b->fs;
  ZBayesFast *f = b->fast;
  const int n = b->n, nc = b->nc;
  if (!f) {
    std::memcpy(fs->x, c, sizeof(double) * size_t(n));
    if (fs->nactive != n) zpackactive(fs->x, fs->mask, n, nullptr);
    zloglik(fs, 0);
    return fs->ll;
  }
  double sigma = 1.0;
  if (fs->nanc >= 1) {
    sigma = c[nc];
    if (!(sigma >= kTinySigma)) return fs->ll = -ZBIG;
  }
  if (fs->nanc >= 2 && fs->prep) fs->prep(&c[nc + 1], fs->constants);
  const bool coefk = k < nc;
  const double d = coefk ? c[k] - f->coef[k] : 0.0;
  const double *xk = coefk ? f->X + int64_t(k) * f->n : f->X;
  const bool evfam = fs->family == ZFAM_EV || fs->family == ZFAM_EXP;
  const double is = 1.0 / sigma;
  double ll = 0;
  if (f->evsimple && evsum(f, d, xk, is, &ll)) {
    ll = -ll;
    if (fs->nanc >= 1) ll -= fs->wunc * std::log(sigma);
    fs->ll = ll;
    return ll;
  }
  ll = 0;
  auto kernel = fs->loglik;
  double *cons = fs->constants;
  for (int64_t r = 0; r < f->n; r++) {
    const double mult = f->mult[r];
    if (mult == 0) continue;
    const double eta = d != 0 ? f->eta[r] + d * xk[r] : f->eta[r];
    const int code = f->code[r];
    double z[2];
    z[0] = (f->y[r] - eta) * is;
    z[1] = 0;
    if (code == ZCENS_INTERVAL) {
      const double zu = (f->yu[r] - eta) * is;
      if (evfam && zu >= ZEXPMAX) return fs->ll = -ZBIG;
      z[1] = 0.5 * (zu - z[0]);
      z[0] = 0.5 * (zu + z[0]);
    }
    double v;
    // The extreme-value kernel of exact and right-censored values, written out (the same
    // arithmetic as the family's kernel); every other case through the kernel.
    if (evfam && code >= ZCENS_RIGHT && z[0] < kEvHalfMax) {
      v = zexpchk(z[0]);
      if (code == ZCENS_EXACT) v -= z[0];
    } else if (kernel(code, z, cons, &v) != 0) {
      return fs->ll = -ZBIG;
    }
    ll -= v * mult;
  }
  // Exact values: the density of the response, not of z.
  if (fs->nanc >= 1) ll -= fs->wunc * std::log(sigma);
  fs->ll = ll;
  return ll;
}
