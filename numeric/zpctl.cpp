// Percentile definitions and distribution-free confidence ranks of a percentile.
//
// zpctlrank turns a fraction p of a sample of n into the two order statistics to combine:
// definitions 1 to 5 are the classical sample-quantile rules (Hyndman and Fan 1996: types 4, 3,
// 1, 6 and 2), with the fractional part of n p (or (n + 1) p) counted as zero when it is at most
// eps = min(1e-6, 2^-53 x 1000 n), so that n p a rounding error away from an integer is taken as
// that integer. Definition 6 works on cumulative weights.
//
// zpctlcirank: with B ~ Binomial(n, p), the order statistics X_(l) < X_(u) cover the p-th
// percentile with probability P(l <= B <= u - 1) (David and Nagaraja, Order Statistics, 7.1).
// P(B <= m) is the regularized incomplete beta function I_{1-p}(n - m, m + 1). Starting from the
// ranks around n p the interval is widened one rank at a time until it reaches 1 - alpha.
#include "numeric/zpctl.h"

#include <cmath>
#include <initializer_list>

#include "numeric/zbeta.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"

namespace {

constexpr double kOne = 0.999999999999889;  // 1 less the same slack

}  // namespace

double zpctlrank(int def, double n, double p, double *lo, double *hi) {
  const double eps = std::fmin(1e-6, ZEPS1E3 * n);
  if (def == 6) {
    *lo = n * p - eps;
    *hi = n * p + eps;
    return 0.5;
  }
  const double np = def == 4 ? p * (n + 1.0) : p * n;
  const double j = std::floor(np + eps);
  double g = np - j;
  if (g <= eps) g = 0.0;
  double l = j, h = j + 1.0, w;
  switch (def) {
  case 1:
  case 4:
    w = g;
    break;
  case 2: {
    const double f = np - std::floor(np);
    if (std::fabs(f - 0.5) <= eps)
      l = std::fmod(np, 2.0) < 1.0 ? std::floor(np) : std::floor(np + 1.0);
    else
      l = std::floor(np + 0.5);
    h = l;
    w = 0.0;
    break;
  }
  case 3:
    w = g == 0.0 ? 0.0 : 1.0;
    break;
  default:  // 5
    w = g == 0.0 ? 0.5 : 1.0;
    break;
  }
  *lo = std::fmax(std::fmin(l, n) - 1.0, 0.0);
  *hi = std::fmax(std::fmin(h, n) - 1.0, 0.0);
  return w;
}

namespace {

// P(B <= m) for B ~ Binomial(n, p); 0 and 1 outside 0..n-1. Returns 1 when the incomplete beta
// function fails.
int zbinomcdf(double m, double n, double p, double *out) {
  if (m < 0.0) {
    *out = 0.0;
    return 0;
  }
  if (m >= n) {
    *out = 1.0;
    return 0;
  }
  double I, dens;
  if (zbetainc(1.0 - p, n - m, m + 1.0, &I, &dens) != 0 || I < 0.0) return 1;
  *out = I;
  return 0;
}

struct Cand {
  double lo, hi, cov;
  bool ok;
};

}  // namespace

int zpctlcirank(int kind, double n, double alpha, double p, double *lo, double *hi, double *coverage) {
  *lo = *hi = *coverage = ZMISSING;
  if (!(n >= 2.0) || !(alpha > 0.0 && alpha <= 0.5) || !(p > 0.0 && p < 1.0) || kind < 1 ||
      kind > 4 || std::isinf(n))
    return 2;
  const double level = 1.0 - alpha;
  const double j = std::floor(n * p + ZEPS1E3), g = n * p - j;
  const bool k1 = kind == 1;
  double l0, u0;
  if (g <= ZEPS1E3) {
    l0 = j;
    u0 = j + 1.0;
  } else if (std::fabs(g - 0.5) <= ZEPS1E3) {
    l0 = u0 = j + 1.0;
    if (!k1) {
      u0 = std::fmax(2.0, j + 1.0);
      l0 = std::fmin(n - 1.0, j + 1.0);
    }
  } else if (g >= 0.5) {
    l0 = k1 ? j + 1.0 : std::fmin(n - 1.0, j + 1.0);
    u0 = l0 + 1.0;
  } else {
    l0 = k1 ? j : std::fmax(1.0, j);
    u0 = l0 + 1.0;
  }
  double P1;
  if (kind == 3 || (kind == 2 && p > 0.5)) {
    // Widen the lower end: [l - d, n].
    double l = kind == 3 ? std::fmin(l0 + 1.0, n) : l0, base = 1.0;
    if (kind == 2 && zbinomcdf(n - 1.0, n, p, &base)) return 3;
    *hi = n;
    for (double d = 0.0;; d += 1.0) {
      const double m = l - 1.0 - d;
      if (zbinomcdf(m, n, p, &P1)) return 3;
      *coverage = base - P1;
      if (*coverage >= level) {
        *lo = l - d;
        return 0;
      }
      if (m < kOne) {
        *lo = 1.0;
        return 1;
      }
    }
  }
  if (kind == 4 || kind == 2) {
    // Widen the upper end: [1, u + d].
    double u = kind == 4 ? std::fmax(u0 - 1.0, 1.0) : u0, base = 0.0;
    if (kind == 2 && zbinomcdf(0.0, n, p, &base)) return 3;
    *lo = 1.0;
    for (double d = 0.0;; d += 1.0) {
      if (zbinomcdf(u - 1.0 + d, n, p, &P1)) return 3;
      *coverage = P1 - base;
      if (*coverage >= level) {
        *hi = u + d;
        return 0;
      }
      if (u + 1.0 + d > n + ZEPS1E3) {
        *hi = n;
        return 1;
      }
    }
  }
  // Kind 1: symmetric, with one-rank-wider alternatives at either end.
  if (l0 < 1.0 || u0 > n) return 1;
  Cand best{0, 0, 0, false};
  for (double d = 0.0;; d += 1.0) {
    double Pu, Pl, Pu1, Pl1;
    const bool top = u0 + 1.0 + d <= n + ZEPS1E3, bot = l0 - 1.0 - d >= kOne;
    if (zbinomcdf(u0 - 1.0 + d, n, p, &Pu) || zbinomcdf(l0 - 1.0 - d, n, p, &Pl)) return 3;
    Cand c[3] = {{l0 - d, u0 + d, Pu - Pl, true}, {0, 0, 0, false}, {0, 0, 0, false}};
    if (top) {
      if (zbinomcdf(u0 + d, n, p, &Pu1)) return 3;
      c[1] = {l0 - d, u0 + d + 1.0, Pu1 - Pl, true};
    }
    if (bot) {
      if (zbinomcdf(l0 - 2.0 - d, n, p, &Pl1)) return 3;
      c[2] = {l0 - d - 1.0, u0 + d, Pu - Pl1, true};
    }
    const Cand *hit = nullptr;
    for (const Cand &x : c)
      if (x.ok && x.cov >= level && (!hit || x.cov < hit->cov - ZEPS1E3)) hit = &x;
    if (hit) {
      *lo = hit->lo;
      *hi = hit->hi;
      *coverage = hit->cov;
      return 0;
    }
    for (int i : {0, 2, 1})
      if (c[i].ok && c[i].cov > 0.0 && (!best.ok || c[i].cov > best.cov)) best = c[i];
    if (!top || !bot) break;
  }
  if (!best.ok) return 2;
  *lo = best.lo;
  *hi = best.hi;
  *coverage = best.cov;
  return 1;
}
