// Quantiles of the beta, chi-square, F and t distributions: closed-form starts refined by
// Newton or Halley steps on the distribution function, stopped by a relative tolerance of 1e-7
// on the probability.
//
// Starts: the normal deviate of Abramowitz and Stegun 26.2.22; for the beta law with both shapes
// above 1 the approximation 26.5.22, otherwise the normal approximation with the beta mean and
// variance (or x = (p A B(A, B))^(1/A) ~ (p)^(1/A) in the far lower tail); for the chi-square
// law the Wilson-Hilferty cube-root form (26.4.17), or for the upper tail of shapes below 1 the
// tail's asymptote (6.5.32), with the upper-tail steps on ln Q itself. The t quantile near the
// median inverts the series t0 = t (1 - (c1 + c2 t^2) t^2) of the t distribution about 0
// (26.7.5 to second order); elsewhere t^2 = df (1 - x)/x with x the beta quantile of
// 2 min(p, 1 - p) (26.7.1), below one degree of freedom found as ln x on the log scale, and
// from 1e6 degrees of freedom on the Cornish-Fisher expansion about the normal (26.7.5).
// Halley's step uses f'/f = (A - 1)/x - (B - 1)/(1 - x) for the beta density and
// (a - 1)/x - 1 for the gamma density.
#include "numeric/zquantinv.h"

#include <cmath>

#include "numeric/zbeta.h"
#include "numeric/zbetadist.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zgamma.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

namespace {

// x with I_x(a, 1/2) = p on the logarithmic scale, for the t quantile's beta form when the
// ordinary search fails: with the shape a = df/2 small, x is of the order of p^(1/a) and far
// below what a search on I_x itself can resolve, often below the smallest double. The small-x
// form I_x = x^a/(a B(a, 1/2)) (1 + O(x)) gives s = ln x = (ln p + ln(a B(a, 1/2)))/a, exact
// to rounding once x < 1e-300; above, Newton steps on ln I against s (d ln I/ds = x f(x)/I,
// both from the beta distribution service in logs) from that start, kept inside a bracket by
// bisection, until the step falls below 1e-14 of |s|. Returns 0, or 1.
int zbetainvlog(double p, double a, double *s) {
  double lo = -700.0, hi = 0.0;
  const double lp = std::log(p);
  double sv = (lp + std::log(a) + zlbeta(a, 0.5)) / a;
  if (!(sv < -1e-3)) sv = -1e-3;
  if (sv <= lo) {
    *s = sv;
    return 0;
  }
  for (int k = 0; k < 200; ++k) {
    ZBetaRequest r{};
    r.mode = ZDIST_LOGTAILS;
    r.a = a;
    r.b = 0.5;
    r.x = zexpchk(sv);
    if (zbetadist(&r) != 0) return 1;
    const double g = r.logI - lp;
    if (g == 0.0) {
      *s = sv;
      return 0;
    }
    if (g > 0.0) hi = sv;
    else lo = sv;
    double sn = sv - g / zexpchk(sv + r.logdensity - r.logI);
    if (!(sn > lo && sn < hi)) sn = 0.5 * (lo + hi);
    const double step = std::fabs(sn - sv);
    sv = sn;
    if (step <= 1e-14 * std::fabs(sv) || hi - lo <= 1e-14 * std::fabs(sv)) {
      *s = sv;
      return 0;
    }
  }
  return 1;
}

// Abramowitz and Stegun 26.2.22: the upper-tail normal deviate for 0 < q <= 0.5.
double as262522(double q) {
  const double s = std::sqrt(-2.0 * std::log(q));
  return s - (2.30753 + 0.27061 * s) / (1.0 + 0.99229 * s + 0.04481 * s * s);
}

}  // namespace

int zbetainv(double p, double a, double b, double *x) {
  if (p == 0.0) {
    *x = 0.0;
    return 0;
  }
  if (p == 1.0) {
    *x = 1.0;
    return 0;
  }
  const bool mirrored = p > 0.5;
  const double q = mirrored ? 1.0 - p : p;
  const double A = mirrored ? b : a, B = mirrored ? a : b;
  const double y = as262522(q);
  double xk;
  if (A > 1.0 && B > 1.0) {
    const double r = 1.0 / (2.0 * B - 1.0), s = 1.0 / (2.0 * A - 1.0);
    const double h = 2.0 / (r + s);
    const double lambda = (y * y - 3.0) / 6.0;
    const double w = y * std::sqrt(h + lambda) / h - (r - s) * (lambda + 0.8333 - 0.6666 / h);
    xk = A / (A + B * zexpchk(zldexp(w, 1)));
  } else {
    xk = A / (A + B) - y * std::sqrt(A * B / ((A + B) * (A + B + 1.0)));
    if (xk < 1e-9) xk = zexpchk(std::log(q) / A);
  }
  *x = -1.0;
  for (int k = 1; k <= 30; ++k) {
    double I, f;
    if (zbetainc(xk, A, B, &I, &f) != 0) {
      *x = -1.0;
      return 1;
    }
    const double e = I - q;
    double cand;
    if (f < 5.562684646268004e-305) {
      cand = I > q ? 0.0 : 1.0;
    } else if (A > 1.0 && B > 1.0) {
      cand = xk - e / (f - e * 0.5 * ((A - 1.0) / xk - (B - 1.0) / (1.0 - xk)));
    } else {
      cand = xk - e / f;
    }
    if (cand >= 1.0) xk = zldexp(xk + 1.0, -1);
    else if (cand <= 0.0) xk = zldexp(xk, -1);
    else xk = cand;
    if (std::fabs(e) < 1e-7 * q) {
      // A mirrored search that ends above 0.999 leaves x = 1 - xk with few of its digits (a
      // tiny a puts x far below 1e-3 while p is above 0.5): the service below finds x itself.
      if (mirrored && xk > 0.999) break;
      *x = mirrored ? 1.0 - xk : xk;
      return 0;
    }
  }
  // Thirty Newton steps fall short where I_x is extremely steep or flat over the range the
  // steps cross (shapes far below 1, or a far tail beside a large shape): the beta
  // distribution service finds the quantile by its bracketing and secant search on the
  // log-odds of I against -ln(-ln x) instead: in the caller's orientation from the smaller
  // tail as given (1 - p is exact above 0.5), and where x is too close to 1 for that (beyond
  // the service's limit 1 - 1.1e-13), for 1 - x of the mirrored problem.
  for (int pass = 0; pass < (mirrored ? 2 : 1); ++pass) {
    ZBetaRequest r{};
    const bool flip = pass == 1;
    r.a = flip ? A : a;
    r.b = flip ? B : b;
    if (mirrored && !flip) {
      r.mode = ZDIST_QUPPER;
      r.upperprob = q;
    } else {
      r.mode = ZDIST_QLOWER;
      r.probability = q;
    }
    if (zbetadist(&r) == 0 && r.x >= 0.0 && r.x <= 1.0) {
      *x = flip ? 1.0 - r.x : r.x;
      return 0;
    }
  }
  *x = -1.0;
  return 1;
}

int zchisqinv(double p, double df, double *xout) {
  if (p < 0.0 || p >= 0.9999999999999 || df <= 0.0 || df >= 1e14) return 1;
  if (p == 0.0) {
    *xout = 0.0;
    return 0;
  }
  const double a = 0.5 * df;
  const double q = p < 1.0 - p ? p : 1.0 - p;
  const double tol = 1e-7 * q;
  const double y = as262522(q);
  const double z = p < 0.5 ? -y : y;
  const double h = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double x = h > 0.0 ? a * h * h * h : 0.0;
  if (p > 0.8 && a < 1.0) {
    // upper tail of a small shape: Q ~ x^(a-1) e^-x/Gamma(a) (Abramowitz and Stegun 6.5.32),
    // x = ln(1/(q Gamma(a))) + (a - 1) ln x by two substitutions (the cube-root form is far off)
    const double c = -std::log(q) - zlgamma(a);
    double xs = c > 1.0 ? c : 1.0;
    for (int k = 0; k < 2; ++k) xs = std::fmax(c + (a - 1.0) * std::log(xs), 0.5 * xs);
    x = xs;
  }
  if (x <= 0.0) x = zexpchk((zlgamma(a) + std::log(a * p)) / a);
  if (x <= ZTINY) x = a;
  const double m = a - 1.0 > 0.0 ? a - 1.0 : 0.0;
  for (int k = 1; k <= 11; ++k) {
    if (x <= ZTINY) return 1;
    double P, Q, f;
    if (zgammainc(x, a, &P, &Q, &f) != 0) return 1;
    if (Q == 0.0 || f == 0.0) {
      x = 0.5 * x;
      continue;
    }
    if (P == 0.0) {
      x = 2.0 * x;
      continue;
    }
    if (P == 1.0 && !(p > 0.8)) return 1;
    // residual in the smaller tail: above 0.8 the upper tail Q as the incomplete gamma function
    // gives it, against q = 1 - p (exact there); 1 - P would keep only the digits of P
    const double res = p > 0.8 ? Q - q : p - P;
    if (p < 0.2) {
      // Newton on ln P against ln x.
      x = x * zpowchk(p / P, P / (x * f));
    } else if (p > 0.8) {
      // Newton on ln Q against ln x: d ln Q/d ln x = -x f/Q.
      x = x * zexpchk(std::log(Q / q) * Q / (x * f));
    } else {
      x = x + (p - P) / (f + 0.5 * (p - P) * (m / x - 1.0));
    }
    if (std::fabs(res) <= tol) {
      *xout = zldexp(x, 1);
      return 0;
    }
  }
  return 1;
}

namespace {

// F quantile from the lower-tail probability p < 0.5 of the F law directly:
// F = df2 y / (df1 (1 - y)) with y the beta quantile of p for shapes (df1/2, df2/2). Through
// the upper-tail form, 1 - y would be formed from y near 1 and the small quantiles that small
// p give would lose their digits.
double flower(double p, double df1, double df2) {
  double y;
  if (zbetainv(p, zldexp(df1, -1), zldexp(df2, -1), &y) != 0) return -1.0;
  if (y == 1.0) return ZBIG;
  return df2 * y / (df1 * (1.0 - y));
}

}  // namespace

double zfinvup(double p, double df1, double df2) {
  if (df2 <= 0.0 || df1 <= 0.0 || p <= 0.0 || p > 1.0) return -1.0;
  if (p > 0.5) return flower(1.0 - p, df1, df2);  // 1 - p is exact here
  double x;
  if (zbetainv(p, zldexp(df2, -1), zldexp(df1, -1), &x) != 0) return -1.0;
  if (x == 0.0) return ZBIG;
  return df2 * (1.0 - x) / (df1 * x);
}

int zfinv(double p, double df1, double df2, double *x) {
  // Below 0.5 the lower tail is used as given: 1 - p would round p away.
  const double v = (p > 0.0 && p < 0.5 && df1 > 0.0 && df2 > 0.0) ? flower(p, df1, df2)
                                                                  : zfinvup(1.0 - p, df1, df2);
  *x = v;
  return v < 0.0 ? 1 : 0;
}

int ztinv(double p, double df, double *t) {
  if (!(p > 0.0 && p < 1.0 && df > 0.0)) return 1;
  *t = 0.0;
  if (df >= 1e6) {
    // Large df: the Cornish-Fisher expansion about the normal deviate (Abramowitz and Stegun
    // 26.7.5), its first omitted term below 1e-16 of t here (the beta form fails once df/2
    // passes 2^31)
    const double z = znorminv(p), z2 = z * z, u = 1.0 / df;
    const double g1 = z * (z2 + 1.0) / 4.0;
    const double g2 = z * ((5.0 * z2 + 16.0) * z2 + 3.0) / 96.0;
    const double g3 = z * (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) / 384.0;
    const double g4 = z * ((((79.0 * z2 + 776.0) * z2 + 1482.0) * z2 - 1920.0) * z2 - 945.0) / 92160.0;
    *t = z + u * (g1 + u * (g2 + u * (g3 + u * g4)));
    return 0;
  }
  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    const double t0 = (p - 0.5) * zexpchk(zlbeta(0.5, 0.5 * df) + 0.5 * std::log(df));
    if (std::fabs(t0) < ZSQRTEPS) {
      *t = t0;
      return 0;
    }
    const double u = 1.0 / df;
    const double c1 = (1.0 + u) / 6.0, c2 = (1.0 - u) * (1.0 + u) / 40.0;
    double tn = t0, told;
    do {
      told = tn;
      const double t2 = told * told;
      const double G = told * (1.0 - (c1 + c2 * t2) * t2);
      const double dG = 1.0 - t2 * ((1.0 + u) / 2.0 + 0.125 * (1.0 - u) * (1.0 + u) * t2);
      tn = told - (G - t0) / dG;
    } while (std::fabs(told - tn) > std::fabs(1e-7 * tn));
    *t = tn;
    return 0;
  }
  const double pm = p < 1.0 - p ? p : 1.0 - p;
  double x, tv, s;
  // Below one degree of freedom x = e^s is of the order of (2 pm)^(2/df), far below what the
  // search on I_x resolves (its 1e-7 in I is 2e-7/df in x), or below the smallest double:
  // the search on the log scale, and t = sqrt(df (1 - x)/x) = sqrt(df (-expm1(s))) e^(-s/2).
  if (df < 1.0 && zbetainvlog(zldexp(pm, 1), zldexp(df, -1), &s) == 0) {
    tv = std::sqrt(df * -zexpm1(s)) * zexpchk(-0.5 * s);
  } else if (zbetainv(zldexp(pm, 1), zldexp(df, -1), 0.5, &x) == 0 && x > 0.0) {
    tv = std::sqrt(df * (1.0 - x) / x);
  } else {
    *t = 0.0;
    return 1;
  }
  if (!(tv <= ZBIG)) {
    *t = 0.0;
    return 1;  // the quantile overflows
  }
  *t = p > 0.5 ? tv : -tv;
  return 0;
}
