// Gamma-function kit.
//
// zlgamma: ln Gamma by Stirling's series from 15 on; below, the argument is shifted into [1, 2]
// and ln Gamma(1 + z), ln Gamma(2 + z) come from rational minimax forms (Cody and Hillstrom,
// Math. Comp. 21 (1967)).
// zgammainc: the regularized incomplete gamma function (Abramowitz and Stegun 6.5):
//   lower tail by the series  P = x^a e^-x sum_n x^n / Gamma(a + n + 1)           (6.5.29)
//   upper tail by Legendre's continued fraction
//     Q = x^(a-1) e^-x / Gamma(a) * 1/(1+ ((1-a)/x)/(1+ (1/x)/(1+ ((2-a)/x)/(1+ ...))))  (6.5.31)
//   lower tail at very large shapes by the continued fraction of the series,
//   and for large shapes near the mode, where the series and the fraction would need of the
//   order of sqrt(a) terms, by Temme's uniform asymptotic expansion
//     Q = erfc(eta sqrt(a/2))/2 + e^(-a eta^2/2)/sqrt(2 pi a) sum_k C_k(eta) a^-k,
//     eta^2/2 = x/a - 1 - ln(x/a)
//   (Temme, N. M. (1979), SIAM J. Math. Anal. 10, 757-766; coefficients of the C_k as tabulated
//   by DiDonato, A. R. and Morris, A. H. (1986), ACM TOMS 12, 377-393), and at a >= 1e9 by the
//   Wilson-Hilferty cube-root normal approximation with its first correction term.
#include "numeric/zgamma.h"

#include <cmath>

#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zexpm1.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"

namespace {

constexpr double kSmall = 1.491668147e-154;

// ln Gamma(1 + z) for 0 <= z < 0.5 from the rational form on [1, 1.5), with z itself (not
// (1 + z) - 1) as its argument, so that tiny z keep their digits: ln Gamma(1 + z) ~ -gamma z.
double lgamma1p(double z) {
  const double n = -0.5772156649015329 +
      z * (-0.8017986934675778 + z * (0.2079812846119617 + z * (0.7494577256954738 +
      z * (0.36252537533106266 + z * (0.05692342633165193 + z * 0.002126546376940967)))));
  const double d = 2.8139668163177345 + z * (2.9550965510668346 + z * (1.4276752135116328 +
      z * (0.31469269123782706 + z * (0.026724016735058816 + z * 0.0005124543681927987))));
  return z * n / (1.0 + z * d);
}

// ln Gamma on (0, 15) by the shift into [1, 2] and the rational forms.
double lgammasmall(double x) {
  double r = 1.0, y = x;
  while (y < 1.0) {
    r /= y;
    y += 1.0;
  }
  while (y > 2.0) {
    y -= 1.0;
    r *= y;
  }
  if (std::fabs(x - 0.5 - static_cast<double>(static_cast<int>(x))) < ZEPS)
    return std::log(r) - 0.12078223763524522;
  double v;
  if (y < 1.5) {
    v = lgamma1p(y - 1.0);
  } else {
    const double z = y - 2.0;
    const double n = 0.42278433509846713 +
        z * (0.9712118746069075 + z * (0.8058203645027399 + z * (0.3098673634213962 +
        z * (0.05678875296955259 + z * (0.004410493669232917 + z * 9.627912858833401e-5)))));
    const double d = 1.5344580849517535 + z * (0.8949255863507323 + z * (0.24611091348667924 +
        z * (0.03194668377437606 + z * (0.0016767266689027731 + z * 2.1326962979603636e-5))));
    v = z * n / (1.0 + z * d);
  }
  return std::log(r) + v;
}

// Log density of the gamma law with shape a at x; the Stirling form near the mode keeps
// a - x and ln(x/a) apart from the large ln Gamma(a).
// sigma - ln(1 + sigma), summed as sigma^2/2 - sigma^3/3 + ... for |sigma| < 0.4.
double log1pmxneg(double s) {
  double sum = 0.0, p = -s;
  for (int k = 2; k < 200; ++k) {
    p *= -s;
    const double t = p / k;
    sum += t;
    if (std::fabs(t) <= 1e-17 * std::fabs(sum)) break;
  }
  return sum;
}

}  // namespace

double zgammalogdens(double x, double a) {
  if (a >= 10.0 && std::fabs(x / a - 1.0) <= 0.3)
    // With s = (x - a)/a (x - a exact there), a - x + (a - 1) ln(x/a) = -a (s - ln(1 + s)) -
    // ln(1 + s), and s - ln(1 + s) summed as a series keeps the full relative accuracy that
    // the difference of the large terms a - x and a ln(x/a) would lose (Loader, C. (2000),
    // "Fast and accurate computation of binomial probabilities").
    {
      const double s = (x - a) / a;
      return -a * log1pmxneg(s) - zlog1p(s) - ZLNSQRT2PI - 0.5 * std::log(a) - zstirling(a);
    }
  return (a - 1.0) * std::log(x) - x - zlgamma(a);
}

namespace {

// Keeps a continued fraction's numerators and denominators in range (frexp scaling).
void cfscale(double &a1, double &a0, double &b1, double &b0) {
  if (a0 > ZSQRTBIG || a0 < kSmall) {
    int e;
    std::frexp(a0, &e);
    const double s = zldexp(1.0, -e);
    a1 *= s;
    a0 *= s;
    b1 *= s;
    b0 *= s;
  }
}

// One step of a continued fraction's convergents f = A_n / B_n by the three-term recurrences
// A_n = A_{n-1} + c A_{n-2}, B_n = B_{n-1} + c B_{n-2} (a1, b1 the latest terms, a2, b2 the
// ones before). True once f has settled to TOL relative; otherwise the terms are rescaled.
bool cfstep(double c, double tol, double &a1, double &a2, double &b1, double &b2, double &f) {
  const double an = a1 + c * a2, bn = b1 + c * b2;
  a2 = a1;
  b2 = b1;
  a1 = an;
  b1 = bn;
  const double fprev = f;
  f = a1 / b1;
  if (tol * f > std::fabs(f - fprev)) return true;
  cfscale(a1, a2, b1, b2);
  return false;
}

// Temme's coefficients C_k(eta) as polynomials in eta, k = 0..12.
struct TemmePoly {
  int n;
  double c[19];
};
const TemmePoly kTemme[13] = {
    {19, {-0.3333333333333333, 0.08333333333333333, -0.014814814814814815, 0.0011574074074074073, 0.0003527336860670194, -0.0001787551440329218, 3.919263178522438e-05, -2.185448510679992e-06, -1.85406221071516e-06, 8.296711340953087e-07, -1.7665952736826078e-07, 6.707853543401498e-09, 1.0261809784240309e-08, -4.382036018453353e-09, 9.14769958223679e-10, -2.5514193994946248e-11, -5.830772132550426e-11, 2.4361948020667415e-11, -5.0276692801141755e-12}},
    {17, {-0.001851851851851852, -0.003472222222222222, 0.0026455026455026454, -0.0009902263374485596, 0.00020576131687242798, -4.018775720164609e-07, -1.8098550334489977e-05, 7.64916091608111e-06, -1.6120900894563446e-06, 4.647127802807434e-09, 1.378633446915721e-07, -5.752545603517705e-08, 1.1951628599778148e-08, -1.7543241719747647e-11, -1.0091543710600413e-09, 4.162792991842583e-10, -8.56390702649298e-11}},
    {15, {0.004133597883597883, -0.0026813271604938273, 0.0007716049382716049, 2.0093878600823047e-06, -0.0001073665322636516, 5.2923448829120125e-05, -1.2760635188618728e-05, 3.423578734096138e-08, 1.3721957309062934e-06, -6.298992138380055e-07, 1.4280614206064242e-07, -2.0477098421990866e-10, -1.409252991086752e-08, 6.228974084922022e-09, -1.3670488396617114e-09}},
    {13, {0.0006494341563786008, 0.00022947209362139917, -0.0004691894943952557, 0.00026772063206283885, -7.561801671883977e-05, -2.396505113867297e-07, 1.1082654115347302e-05, -5.6749528269915965e-06, 1.4230900732435883e-06, -2.7861080291528143e-11, -1.6958404091930278e-07, 8.099464905388083e-08, -1.9111168485973655e-08}},
    {11, {-0.0008618882909167117, 0.0007840392217200666, -0.0002990724803031902, -1.4638452578843418e-06, 6.641498215465122e-05, -3.968365047179435e-05, 1.1375726970678419e-05, 2.507497226237533e-10, -1.6954149536558305e-06, 8.907507532205309e-07, -2.292934834000805e-07}},
    {9, {-0.00033679855336635813, -6.972813758365857e-05, 0.0002772753244959392, -0.00019932570516188847, 6.797780477937208e-05, 1.419062920643967e-07, -1.3594048189768693e-05, 8.018470256334202e-06, -2.291481176508095e-06}},
    {11, {0.0005313079364639922, -0.0005921664373536939, 0.0002708782096718045, 7.902353232660328e-07, -8.153969367561969e-05, 5.61168275310625e-05, -1.8329116582843375e-05, -3.0796134506033047e-09, 3.465155368803609e-06, -2.0291327396058603e-06, 5.788792863149004e-07}},
    {9, {0.00034436760689237765, 5.171790908260592e-05, -0.00033493161081142234, 0.0002812695154763237, -0.00010976582244684731, -1.2741009095484485e-07, 2.7744451511563645e-05, -1.8263488805711332e-05, 5.7876949497350525e-06}},
    {7, {-0.0006526239185953094, 0.0008394987206720873, -0.000438297098541721, -6.969091458420552e-07, 0.00016644846642067547, -0.00012783517679769218, 4.629953263691304e-05}},
    {5, {-0.0005967612901927463, -7.204895416020011e-05, 0.0006782308837667328, -0.0006401475260262758, 0.00027750107634328704}},
    {3, {0.0013324454494800656, -0.0019144384985654776, 0.0011089369134596636}},
    {5, {0.001579727660730835, 0.00016251626278391583, -0.0020633421035543276, 0.00213896861856891, -0.0010108559391263003}},
    {3, {-0.004072512119514016, 0.00640336283380807, -0.004041016108167662}},
};


}  // namespace

int zgammatemme(double x, double a, double *logtail) {
  const double sigma = (x - a) / a;
  const double phi = log1pmxneg(sigma);
  const double y = a * phi;
  double eta = std::sqrt(2.0 * phi);
  if (x < a) eta = -eta;
  double sum = 0.0;
  const double ainv = 1.0 / a;
  for (int k = 12; k >= 0; --k) {
    const TemmePoly &p = kTemme[k];
    double ck = p.c[p.n - 1];
    for (int j = p.n - 2; j >= 0; --j) ck = ck * eta + p.c[j];
    sum = sum * ainv + ck;
  }
  // tail = Phi(-w) + s e^-y sum/sqrt(2 pi a), w = sqrt(2y), s = -1 for the lower tail;
  // with Phi(-w) = phi(w) M(w) (M the Mills ratio) and phi(w) = e^-y/sqrt(2 pi):
  //   ln tail = ln Phi(-w) + ln(1 + s sum/(sqrt(a) M(w))).
  double lcdf, lsf, lpdf;
  if (znormlogp(std::sqrt(2.0 * y), &lcdf, &lsf, &lpdf) != 0) return 1;
  const double mills = zexpchk(lsf - lpdf);
  double r = sum / (std::sqrt(a) * mills);
  if (x < a) r = -r;
  if (!(r > -1.0)) return 1;
  *logtail = lsf + zlog1p(r);
  return 0;
}


int zgamseries(double x, double a, double tol, int maxterms, double *T) {
  double term = 1.0 / a, sum = term;
  for (int n = 1; n <= maxterms; ++n) {
    term *= x / (a + n);
    sum += term;
    if (term / sum <= tol) {
      *T = x * sum;
      return n;
    }
  }
  *T = x * sum;
  return 0;
}

int zgamcfp(double x, double a, double tol, int maxconv, double *T) {
  double a2 = x / a, a1 = x / a, b2 = 1.0, b1 = 1.0 - x / (a + 1.0);
  double f = a1 / b1;
  for (int n = 2; n <= maxconv; ++n) {
    const int m = n / 2;
    const double c = (n & 1) ? -(a + m) * x / ((a + 2 * m) * (a + 2 * m + 1))
                             : m * x / ((a + 2 * m - 1) * (a + 2 * m));
    if (cfstep(c, tol, a1, a2, b1, b2, f)) {
      *T = f;
      return n;
    }
  }
  *T = f;
  return 0;
}

int zgamcfq(double x, double a, double tol, int maxconv, double *T) {
  double a2 = 0.0, a1 = 1.0, b2 = 1.0, b1 = 1.0, f = 1.0;
  for (int k = 1; k <= maxconv; ++k) {
    const int m = (k + 1) / 2;
    const double d = (k & 1) ? (m - a) / x : m / x;
    if (cfstep(d, tol, a1, a2, b1, b2, f)) {
      *T = f;
      return k;
    }
  }
  *T = f;
  return 0;
}

double zstirling(double x) {
  const double u = 1.0 / x, v = u * u;
  return u * (0.08333333333333333 + v * (-0.002777777777777778 + v * (0.0007936507936507937 +
         v * (-0.0005952380952380953 + v * (0.0008417508417508417 +
         v * -0.0019175269175269176)))));
}

double zlgamma(double x) {
  if (std::isnan(x)) return x;  // missing stays missing
  if (x <= ZTINY) return -99.0;
  if (x == HUGE_VAL) return HUGE_VAL;
  if (std::fabs(x - 1.0) < ZEPS || std::fabs(x - 2.0) < ZEPS) return 0.0;
  if (x >= 15.0) return ZLNSQRT2PI - x + (x - 0.5) * std::log(x) + zstirling(x);
  return lgammasmall(x);
}

int zlmvgamma(double a, int p, double *out) {
  const double b = a - (p - 1) * 0.5;
  if (b <= 0.0 || p < 1) {
    *out = ZMISSING;
    return 1;
  }
  const double g0 = zlgamma(b);
  const double g1 = p >= 2 ? zlgamma(b + 0.5) : 0.0;
  if (g0 == -99.0 || g1 == -99.0) {
    *out = ZMISSING;
    return 1;
  }
  double sum = 0.28618247146235004 * p * (p - 1) + g0 + g1;
  double chain[2] = {g0, g1};  // ln Gamma of the last argument of each chain
  double c = b;
  for (int j = 2; j < p; ++j) {
    double &g = chain[j & 1];
    g += std::log(c);  // ln Gamma(c + 1) from ln Gamma(c)
    sum += g;
    c += 0.5;
  }
  *out = sum;
  return 0;
}

int zgammalogpdf(double x, double a, double *out) {
  if (x < 0.0 || a <= 0.0) return 1;
  if (x == 0.0) {
    *out = a == 1.0 ? 0.0 : ZMISSING;
    return 0;
  }
  *out = zgammalogdens(x, a);
  return 0;
}

int zgammainc(double x, double a, double *P, double *Q, double *density) {
  if (a < 0.0 || x < 0.0) {
  fail:
    *P = *Q = -2.0;
    *density = 0.0;
    return 1;
  }
  if (a == 0.0) {
    *P = 1.0;
    *Q = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *P = 0.0;
    *Q = 1.0;
    *density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  // The limits: P(a, x) -> 1 as x -> inf, P(a, x) -> 0 as a -> inf (no limit with both).
  if (x == HUGE_VAL || a == HUGE_VAL) {
    if (x == a) goto fail;
    *P = x == HUGE_VAL ? 1.0 : 0.0;
    *Q = 1.0 - *P;
    *density = 0.0;
    return 0;
  }
  if (a < 0.5 && x < 1.5) {
    // Small shapes: the upper tail directly, since 1 - P loses it (Q ~ a ln(1/x) for tiny a).
    // P = x^a/Gamma(a + 1) (1 + a sum_n>=1 (-x)^n/((a + n) n!)), so
    // Q = -expm1(a ln x - ln Gamma(1 + a)) - x^a/Gamma(a + 1) a T, T the sum.
    double T = 0.0, t = 1.0;
    for (int n = 1; n < 60; ++n) {
      t *= -x / n;
      const double term = t / (a + n);
      T += term;
      if (std::fabs(term) <= 1e-17 * std::fabs(T)) break;
    }
    const double e = a * std::log(x) - lgamma1p(a);
    const double q = -zexpm1(e) - zexpchk(e) * a * T;
    if (q < 0.5) {
      *Q = q > 0.0 ? q : 0.0;
      *P = 1.0 - *Q;
      *density = zexpchk((a - 1.0) * std::log(x) - x - lgamma1p(a) + std::log(a));
      return 0;
    }
  }
  const double a0 = a;
  const bool shifted = a < 1.0;
  if (shifted) a += 1.0;
  const double L = zgammalogdens(x, a);
  bool lower = (a >= x || x <= 1.0);
  double tail;

  if (a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a) {
    // Wilson-Hilferty with its first correction (Abramowitz and Stegun 26.4.14 and the
    // Cornish-Fisher term of the cube-root transform).
    const double s3a = 3.0 * std::sqrt(a);
    const double z = s3a * (std::cbrt(x / a) - 1.0 + 1.0 / (9.0 * a));
    const double z2 = z * z;
    const double phi = ZRSQRT2PI * zexpchk(-0.5 * z2);
    const double c = phi * (z * (z2 / 3.0 - 1.0) / 4.0 - (7.0 - z2 * (4.0 + z2)) / (15.0 * s3a)) /
                     (9.0 * a);
    const double t = znormcdf(-std::fabs(z));
    if (z > 0.0) {
      tail = t - c;
      lower = false;
    } else {
      tail = t + c;
      lower = true;
    }
    *density = zexpchk(L);
  } else if (zgammatemmeregion(x, a) && zgammatemme(x, a, &tail) == 0) {
    tail = zexpchk(tail);
    lower = x < a;
    *density = zexpchk(L);
  } else {
    double T;
    int ok;
    if (lower && a < 1e9) ok = zgamseries(x, a, ZEPS5, 2000, &T);
    else if (lower) ok = zgamcfp(x, a, ZEPS5, 1000, &T);
    else ok = zgamcfq(x, a, ZEPS5, 1001, &T);
    if (!ok) goto fail;
    tail = T > 0.0 ? zexpchk(std::log(T) + L) : 0.0;
    double dens;
    if (L < -ZEXPMAX) dens = 0.0;
    else if (L > ZEXPMAX) dens = ZBIG;
    else dens = zexpchk(L);
    if (shifted) {
      // P(a0, x) = P(a0 + 1, x) + x^a0 e^-x / Gamma(a0 + 1).
      tail = lower ? tail + dens : tail - dens;
      dens = dens * a0 / x;
    }
    *density = dens;
  }
  if (tail < 0.0) tail = 0.0;
  if (tail > 1.0) tail = 1.0;
  if (lower) {
    *P = tail;
    *Q = 1.0 - tail;
  } else {
    *Q = tail;
    *P = 1.0 - tail;
  }
  return 0;
}
