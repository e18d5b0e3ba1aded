// Digamma and trigamma.
//
// psi: reflection psi(x) = psi(1 - x) - pi cot(pi x) below 0.5; the recurrences
// psi(y + 1) = psi(y) + 1/y into [1, 2], where a rational form centred on the positive root
// 1.4616321449683622 of psi gives psi(y) = t N(t)/D(t), t = y - root (Cody, Strecok and Thacher,
// Math. Comp. 27 (1973)); from 20 on the asymptotic series
//   psi(y) = ln y - 1/(2y) - sum_k B_2k/(2k y^2k)   (Abramowitz and Stegun 6.3.18).
// psi': reflection psi'(1 - x) + psi'(x) = pi^2/sin^2(pi x); psi'(y) = psi'(y + 1) + 1/y^2 into
// [5, 6) and a rational form centred on 6.5 there; from 25 on the asymptotic series
//   psi'(y) = 1/y + 1/(2y^2) + sum_k B_2k / y^(2k+1)   (6.4.12).
#include "numeric/zpsi.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"

namespace {

// w S(w), the Bernoulli tail of the digamma asymptotic series at w = 1/y^2.
double bernoullitail(double w) {
  return w * (0.08333333333333333 + w * (-0.008333333333333333 + w * (0.003968253968253968 +
         w * (-0.004166666666666666 + w * (0.007575757575757576 + w * (-0.0210927960927961 +
         w * (0.08333333333333333 + w * -0.443259803921569)))))));
}

// x less its nearest integer.
double nearestoff(double x) { return x + std::floor(0.5 - x); }

// psi(x); returns 1 at a pole or for x below -2147483647.
int digamma(double x, double *out) {
  double c = 0.0, y = x;
  if (x < 0.5) {
    if (-x > 2147483647.0) return 1;
    const double d = nearestoff(x);
    if (std::fabs(d) < 1e-12 * std::fmax(1.0, -x)) return 1;
    // cot(pi x) = cot(pi d): the reduced argument keeps the accuracy for large |x|.
    c = -ZPI * std::cos(ZPI * d) / std::sin(ZPI * d);
    y = 1.0 - x;
  }
  double psi;
  if (y < 20.0) {
    double s = 0.0;
    while (y > 2.0) {
      y -= 1.0;
      s += 1.0 / y;
    }
    while (y < 1.0) {
      s -= 1.0 / y;
      y += 1.0;
    }
    const double t = y - 1.4616321449683622;
    const double n = ((((((4.6358835743887255e-7 * t + 0.0002457423193842438) * t +
                     0.008905175232167111) * t + 0.10584618401804752) * t +
                     0.5378360457327382) * t + 1.204498326430075) * t + 0.9676722454476212);
    const double d = 1.0 + t * (((((5.07487259536148e-5 * t + 0.002693446899164847) * t +
                     0.04399281485507783) * t + 0.31252643484142645) * t +
                     1.067560678680108) * t + 1.7022927992025696);
    psi = t * n / d + s;
  } else {
    psi = std::log(y) - 0.5 / y - bernoullitail(1.0 / (y * y));
  }
  *out = psi + c;
  return 0;
}

}  // namespace

int zdigamma(double x, double *out) {
  if (digamma(x, out)) {
    *out = ZMISSING;
    return 1;
  }
  return 0;
}

double ztrigamma(double x, int32_t *err) {
  double r = 0.0, y = x;
  bool reflected = false;
  if (x < 0.5) {
    // sin^2(pi x) = sin^2(pi d), d = x less its nearest integer.
    const double s = std::sin(ZPI * nearestoff(x));
    if (std::fabs(s) < 1e-12) {
      *err = 1;
      return -1e35;
    }
    r = (ZPI / s) * (ZPI / s);
    y = 1.0 - x;
    reflected = true;
  }
  *err = 0;
  double psi1;
  if (y > 1e35) {
    psi1 = 1.0 / y;
  } else if (y > 25.0) {
    const double t = 1.0 / y, u = t * t;
    psi1 = t * (1.0 + t * (0.5 + t * (0.16666666666666666 + u * (-0.03333333333333333 +
           u * (0.023809523809523808 + u * (-0.03333333333333333 + u * (0.07575757575757576 +
           u * -0.2531135531135531)))))));
  } else {
    double s = 0.0;
    while (y < 6.0) {
      s += 1.0 / (y * y);
      y += 1.0;
    }
    while (y >= 6.0) {
      y -= 1.0;
      s -= 1.0 / (y * y);
    }
    const double t = y - 6.5;
    const double n = (((((-1.3926211662443963e-15 * t + 8.552400851648394e-5) * t +
                     0.002253271559834363) * t + 0.0223858766303939) * t +
                     0.0993741848240434) * t) + 0.16628453574995825;
    const double d = 1.0 + t * ((((8.552400846207363e-5 * t + 0.002766415611841837) * t +
                     0.035912632976248214) * t + 0.23383445541222814) * t + 0.7635231680342955);
    psi1 = n / d + s;
  }
  return reflected ? r - psi1 : psi1;
}

int zdigammadiff(double a, double b, double *out) {
  if (std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b))) {
    *out = 0.0;
    return 0;
  }
  const bool aislarger = a > b;
  double lo = aislarger ? b : a, hi = aislarger ? a : b;
  double d;
  if (hi > 20.0 && hi - lo < 1000.0 && hi < 9007199254740992.0) {
    // A walk of lo through a pole would divide by zero: that is a pole of psi(lo).
    if (lo <= 0.0 && nearestoff(lo) == 0.0) {
      *out = 0.0;
      return 1;
    }
    double acc = 0.0;
    while (hi - lo > 1.0) {
      acc -= 1.0 / lo;
      lo += 1.0;
    }
    d = zlog1p((lo - hi) / hi) - (hi - lo) / (2.0 * lo * hi) + acc -
        bernoullitail(1.0 / (lo * lo)) + bernoullitail(1.0 / (hi * hi));
  } else {
    double pl, ph;
    if (digamma(lo, &pl) || digamma(hi, &ph)) {
      *out = 0.0;
      return 1;
    }
    d = pl - ph;
  }
  *out = aislarger ? -d : d;
  return 0;
}
