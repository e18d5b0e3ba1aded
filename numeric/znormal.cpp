// Standard normal distribution functions (see znormal.h).
//
// erf and erfc by W. J. Cody's rational Chebyshev approximations for double precision
// ("Rational Chebyshev approximations for the error function", Math. Comp. 23, 1969; the
// CALERF algorithm of SPECFUN): erf on |u| <= 0.46875, erfc = exp(-u^2) R(u) on 0.46875..4, and
// erfc = exp(-u^2)/u (1/sqrt(pi) - R(1/u^2)) beyond 4, exp(-u^2) formed of -u^2 as one number.
#include "numeric/znormal.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zerfcody.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zmillsratio.h"
#include "numeric/zvec.h"

namespace {

using namespace zerfcody;

constexpr double ERF_SMALL = SMALL;
constexpr double ERFC_MIDDLE = MIDDLE;
constexpr double ERF_XSMALL = XSMALL;
constexpr double ERFC_XBIG = 1003.7843389117924;
constexpr double QUANTILE_AT_0 = -37.64030867301702;   // Phi is exactly 0 below
constexpr double QUANTILE_AT_1 = 7.941345326170997;    // upper tail 1e-15
constexpr double QUANTILE_FAIL = -37.51776241585513;

// erf(u) / u's rational form for |u| <= 0.46875: A(s)/B(s), s = u^2 (0 for tiny u).
double zerfsmall(double u) {
  double y = std::fabs(u);
  double s = y > ERF_XSMALL ? y * y : 0.0;
  double num = A[4] * s, den = s;
  for (int i = 0; i < 3; ++i) {
    num = (num + A[i]) * s;
    den = (den + B[i]) * s;
  }
  return u * (num + A[3]) / (den + B[3]);
}

// R(z) of the large region, z = 1/y^2.
double zerfclarge_r(double z) {
  double num = P[5] * z, den = z;
  for (int i = 0; i < 4; ++i) {
    num = (num + P[i]) * z;
    den = (den + Q[i]) * z;
  }
  return z * (num + P[4]) / (den + Q[4]);
}

// erfc(y) for y > 0.46875.
double zerfcpos(double y) {
  if (y <= ERFC_MIDDLE) {
    double num = C[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + C[i]) * y;
      den = (den + D[i]) * y;
    }
    return zexpchk(-y * y) * (num + C[7]) / (den + D[7]);
  }
  if (y > ERFC_XBIG) return 0.0;
  double e = -y * y;
  if (e < ZEXPMIN) return 0.0;
  return (zexpchk(e) / y) * (ZRSQRTPI - zerfclarge_r(1.0 / (y * y)));
}

double zhalf(double v) { return zldexp(v, -1); }

} // namespace

double znormcdf(double x) {
  double u = ZRSQRT2 * x;
  double y = std::fabs(u);
  if (x > 0.0) {
    if (y <= ERF_SMALL) return zhalf(1.0 + zerfsmall(u));
    return zhalf(2.0 - zerfcpos(y));
  }
  if (y <= ERF_SMALL) return zhalf(1.0 - zerfsmall(-u));
  return zhalf(zerfcpos(y));
}

double zerf(double x) {
  double y = std::fabs(x);
  if (y <= ERF_SMALL) return zerfsmall(x);
  double r = 1.0 - zerfcpos(y);
  return x < 0.0 ? -r : r;
}

double zerfc(double x) {
  double y = std::fabs(x);
  if (y <= ERF_SMALL) return 1.0 - zerfsmall(x);
  double r = zerfcpos(y);
  return x < 0.0 ? 2.0 - r : r;
}

// The log-probabilities: the smaller tail is taken on the log scale (ln of erfc/2 below |x| = 5,
// ln R(|x|) + ln phi(x) by the Mills ratio from 5 on), the other as ln(1 - e^tail).
int znormlogp(double x, double *logcdf, double *logsf, double *logpdf) {
  *logpdf = -0.5 * x * x - ZLNSQRT2PI;
  double a = std::fabs(x);
  double tail;
  if (a >= 5.0) {
    double r;
    if (zmillsratio(a, &r) != 0) return 1;
    tail = std::log(r) + *logpdf;
  } else {
    tail = std::log(zerfc(a * ZRSQRT2) * 0.5);
  }
  double other = zlog1mexp(tail);
  if (x > 0.0) {
    *logsf = tail;
    *logcdf = other;
  } else {
    *logcdf = tail;
    *logsf = other;
  }
  return 0;
}

// Quantile: a rational approximation in t = sqrt(-2 ln q) - sqrt(2 ln 2) for q = min(p, 1 - p)
// down to 1e-16 (one form in t for q > 0.01, one in 1/t below); beneath 1e-16 Newton's method on
// ln Phi(z) = ln p from z = -sqrt(-2 ln p), each step z -= (Phi/phi)(z) (ln Phi(z) - ln p).
double znorminv(double p) {
  if (p == 0.0) return QUANTILE_AT_0;
  if (p == 1.0) return QUANTILE_AT_1;
  if (p < 1e-16) {
    double lp = std::log(p);
    if (std::isnan(lp)) return lp;   // p < 0
    double tol = std::fabs(lp) * 1e-12;
    double z = -std::sqrt(-2.0 * lp);
    for (int count = 1;; ++count) {
      double lc, ls, lpdf;
      if (znormlogp(z, &lc, &ls, &lpdf) != 0) return QUANTILE_FAIL;
      double d = lc - lp;
      z -= zexpchk(lc - lpdf) * d;
      if (count >= 30) return QUANTILE_FAIL;
      if (std::fabs(d) < tol) return z;
    }
  }
  double q = p > 0.5 ? 1.0 - p : p;
  double t = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
  double z;
  if (q > 0.01) {
    double n = ((((((0.00023850990628812184 * t + 0.007748014532123519) * t +
                    0.09433047102597236) * t + 0.5906175347671243) * t + 2.0524292014826053) *
                     t + 3.926527220876258) * t + 3.827787912267809) * t + 1.4756646266356057;
    double m = ((((((0.00023846672191006805 * t + 0.007472090148248392) * t +
                    0.08675117268832777) * t + 0.5155497927835685) * t + 1.6853868285749263) *
                     t + 3.0193046324086072) * t + 2.757985744718407) * t + 1.0;
    z = t * n / m;
  } else {
    double v = 1.0 / t;
    double n = (((((((2.2366406817573622e-7 * v + 1.4756630668977935) * v + 2.9349133839409465) *
                        v + 2.302486886454419) * v + 0.9208235553699621) * v +
                   0.1971184884114817) * v + 0.021322238814693088) * v +
                 0.0009933095513250212) * v + 1.3896718225467155e-5;
    double m = v * ((((((v + 2.152916059924272) * v + 1.8195065884540687) * v +
                        0.7785719242838022) * v + 0.1775558927085442) * v +
                      0.020255719894916695) * v + 0.000977052221781334) +
               1.389640654034189e-5;
    z = t * n / m;
  }
  return p > 0.5 ? z : -z;
}

// Phi(a) - Phi(b). Over a width below 1e-4: the Taylor series of the integral of phi from b to
// b + d to the fifth power of d (phi' = -b phi, phi'' = (b^2 - 1) phi, ...). Otherwise a
// difference of two distribution values, of upper tails when both points are positive.
double znormintvl(double a, double b, double d) {
  if (std::fabs(a - b) < 0.0001) {
    double s = b * b;
    double phib = ZRSQRT2PI * zexpchk(-0.5 * s);
    return phib * d *
           (1.0 + d * (-b / 2.0 +
                       d * ((s - 1.0) / 6.0 +
                            d * (b * (0.125 - s / 24.0) + d * (0.025 - 0.05 * s + s * s / 120.0)))));
  }
  if (a > 0.0 && b > 0.0) return znormcdf(-b) - znormcdf(-a);
  return znormcdf(a) - znormcdf(b);
}

// Inverse Gaussian (mean 1, shape lambda): F(x) = Phi(l (r - 1/r)) + e^(2 lambda) Phi(-l (r + 1/r))
// with r = sqrt(x), l = sqrt(lambda). The second term is e^(2 lambda) erfc(v)/2, v = l (r + 1/r)/sqrt(2);
// beyond v = 4 the factor e^(2 lambda) is folded into the exponent of Cody's large-argument form.
double zinvgausscdf(double x, double lambda) {
  if (x == 0.0) return 0.0;
  double r = std::sqrt(x), l = std::sqrt(lambda);
  double v = (r + 1.0 / r) * ZRSQRT2 * l;
  double second;
  if (v > ERFC_MIDDLE) {
    double e = -(v * v - lambda - lambda);
    second = e < ZEXPMIN ? 0.0 : 0.5 * (zexpchk(e) / v) * (ZRSQRTPI - zerfclarge_r(1.0 / (v * v)));
  } else {
    second = zhalf(zexpchk(lambda + lambda) * zerfc(v));
  }
  return znormcdf((r - 1.0 / r) * l) + second;
}
