// Limiting distribution of the Cramer-von Mises statistic (Anderson and Darling 1952, eq. 4.35):
//
//   F(x) = 1/(pi sqrt x) sum_k c_k sqrt(4k + 1) e^(-u_k) K_1/4(u_k),
//   u_k = (4k + 1)^2/(16 x),  c_k = Gamma(k + 1/2)/(Gamma(1/2) k!),
//
// summed until a term is below the tolerance relative to the sum. The terms fall off like
// e^(-2 u_k), so the number needed grows like sqrt(x); far in the upper tail, where 1 - F(x) is
// below 2^-54 and F rounds to 1 (x >= 7.1760074437291, found with 50-digit arithmetic), F is 1
// without the series. The quantile: a lognormal start (the distribution is close to lognormal in
// the centre), bracketing by factors 0.7 and 1.3, then secant steps in ln x on the log-odds.
#include "numeric/zcvm.h"

#include <cmath>

#include "numeric/zbessel.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/znormal.h"

namespace {

constexpr double kBig = 0.9999999894632878;
constexpr double kOneAbove = 7.1760074437291;  // 1 - F(x) < 2^-54 from here on

// F(x) for x >= 0 with tolerance tau: 0, or 1 when the series needs 100000 terms.
int zcvmcdf(double x, double tau, double *F) {
  if (x <= ZSQRTEPS) {
    *F = 0.0;
    return 0;
  }
  if (x >= kOneAbove) {
    *F = 1.0;
    return 0;
  }
  const double w = 1.0 / x;
  double S = zexpchk(-w / 16.0) * zbesselk14(w / 16.0);
  if (!(std::fabs(S) * tau >= 1.0)) {
    double c = 1.0;
    int count = 1;
    for (int k = 1;; ++k) {
      c = c * (k - 0.5) / k;
      const double kk = k + 0.25, u = w * kk * kk;
      const double term = std::sqrt(4.0 * k + 1.0) * zexpchk(-u) * zbesselk14(u) * c;
      S += term;
      if (++count >= 100000) return 1;
      if (std::fabs(term) <= std::fabs(S) * tau) break;
    }
  }
  *F = std::sqrt(w) / ZPI * S;
  return 0;
}

// The value compared with the target: kept inside [ZSQRTEPS, kBig].
double zcvmclamp(double F) {
  if (F <= 0.0) return ZSQRTEPS;
  if (F >= 1.0) return kBig;
  return F;
}

}  // namespace

int zcvmdist(ZCvmRequest *r) {
  if (r->mode != 1 && r->mode != 2) return 1;
  const double tolin = r->seriestol;
  if (!(r->seriestol >= 1e-12)) r->seriestol = 1e-12;
  const double tau = r->seriestol;
  if (r->mode == 1) {
    if (!(r->x >= 0.0)) return 1;  // negative or not a number
    return zcvmcdf(r->x, tau, &r->p);
  }

  if (!(r->roottol >= ZSQRTEPS)) r->roottol = ZSQRTEPS;
  const double p = r->p;
  r->target = p;
  const double A = std::fmax(r->roottol * p, tolin);
  if (!(p >= ZSQRTEPS && p <= kBig)) return 1;

  // Evaluates at x: stores F in p, returns the compared value through c.
  auto eval = [&](double x, double *c) {
    double F;
    if (zcvmcdf(x, tau, &F)) return 1;
    r->x = x;
    r->p = F;
    *c = zcvmclamp(F);
    return 0;
  };
  double xa = std::exp((znorminv(p) - 2.6136) / 1.23721), ca, xb, cb;
  if (eval(xa, &ca)) return 1;
  int count = 1;
  const bool down = ca > p;
  const double factor = down ? 0.7 : 1.3;
  do {
    xb = xa;
    cb = ca;
    xa = xa * factor;
    if (eval(xa, &ca)) return 1;
    ++count;
  } while ((down ? ca > p : ca < p) && count <= 30);
  if (ca == cb || count > 29) return 1;

  const double op = 1.0 / p - 1.0;
  for (;;) {
    const double oa = 1.0 / ca - 1.0, ob = 1.0 / cb - 1.0;
    const double xn = xa * std::exp(std::log(xb / xa) * std::log(oa / op) / std::log(oa / ob));
    if (!(xn >= 0.0)) return 1;
    double cn;
    if (eval(xn, &cn)) return 1;
    if (std::fabs(cn - p) < A) return 0;
    ++count;
    if (cn == ca || cn == 0.0 || count >= 30) return 1;
    xb = xa;
    cb = ca;
    xa = xn;
    ca = cn;
  }
}
