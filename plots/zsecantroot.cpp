// Critical value of the equal-precision confidence band of a distribution-function estimate
// between the transformed times aL < aU: the root x on the decreasing side of
//   g(x) = K x exp(-x^2/2) = alpha/2,   K = ln(aU (1 - aL) / (aL (1 - aU))) / (2 sqrt(2 pi)),
// that is x phi(x) ln(aU (1 - aL) / (aL (1 - aU))) = alpha, the leading term of the band's
// critical-value equation (Nair 1984). The root is bracketed by doubling and halving from
// x = sqrt(-2 ln(h/K)) and found by secant steps on ln g.
#include <cmath>

#include "numeric/zmissing.h"
#include "plots/zplot.h"

double zsecantroot(double aL, double aU, double alpha) {
  if (!(aL > 0 && aL < 1 && aU > 0 && aU < 1 && aL < aU)) return ZMISSING;
  const double h = alpha / 2;
  const double K = std::log(aU * (1 - aL) / (aL * (1 - aU))) / 5.0132565492620005;
  if (!(K > 0) || 1.6487212707001282 * h / K > 1) return ZMISSING;   // h above max g = K/sqrt(e)
  auto g = [K](double x) { return K * x * std::exp(-x * x / 2); };
  double x = std::sqrt(-2 * std::log(h / K)), xp = x;
  // Bracket: x' and x with g(x') <= h < g(x). Bounded loops: h at the maximum within rounding
  // finds no point above h.
  int guard = 0;
  while (g(x) > h) {
    xp = x;
    x = 2 * x;
    if (++guard > 2000) return ZMISSING;
  }
  guard = 0;
  while (g(x) <= h) {
    xp = x;
    x = x / 2;
    if (++guard > 2000 || x == 0) return ZMISSING;
  }
  if (std::fabs(g(x) - h) <= 1e-7 * h) return x;
  for (int steps = 0;;) {
    if (std::fabs(xp - x) <= 1e-7) return x;
    const double gx = g(x), gp = g(xp);
    const double xn = x + std::log(h / gx) / std::log(gx / gp) * (x - xp);
    xp = x;
    x = xn;
    if (!std::isfinite(x) || ++steps > 1000) return ZMISSING;
    if (std::fabs(g(x) - h) <= 1e-7 * h) return x;
  }
}
