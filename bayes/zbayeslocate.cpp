// Where a full conditional lies given the other parameters, for draws whose conditionals move
// far from the sampler's start (a scale that only its prior bounds near 0 runs over orders of
// magnitude, and the coefficients' conditionals, as wide as the scale, follow it): its mode and
// width, found from the start alone, so that the envelope laid about them depends on the other
// parameters only, as the Metropolis step needs.
//
// From X0 (or, where X0 lies outside the support, the nearest point inside it at steps of H
// doubling either way), steps of H (doubling) uphill bracket the mode: lo < m < hi with g(m) at or above both
// ends. An end less than 0.5 below g(m) moves outward (doubling) until it is: the bracket then
// spans the density's width whatever H was. Golden-section steps shrink the bracket until both
// ends lie at most 4 below g(m) (some three widths of a normal density). The width is
// 1 / sqrt(-g'') of the parabola through the three points, held between an eighth of the
// bracket and the bracket; where the parabola is not concave, half the bracket. A log density at
// ZBAYES_OUTSIDE (the target's mark) is outside the support and lies below every other.
#include <cmath>

#include "bayes/zbayes.h"

namespace {

constexpr int kSteps = 200;  // evaluations of each phase at most
constexpr double kGolden = 0.3819660112501051;

struct Point {
  double x, g;
};

// Outside the support: the target's mark (a log density below it, however low, is a density).
bool inside(double g) { return std::isfinite(g) && g != ZBAYES_OUTSIDE; }
bool above(double a, double b) { return inside(a) && (a > b || !inside(b)); }

}  // namespace

int zbayeslocate(ZArsTargetFn f, void *arg, double x0, double h, double *mode, double *width) {
  if (!(h > 0) || !std::isfinite(h) || !std::isfinite(x0)) return 1;
  Point m{x0, f(x0, arg)};
  // A start outside the support given the others (its log density not finite there): the
  // nearest point inside it at steps of H doubling, either way.
  for (double step = h; !inside(m.g);) {
    if (!std::isfinite(x0 + step) || !std::isfinite(x0 - step)) return 1;
    m = Point{x0 + step, f(x0 + step, arg)};
    if (!inside(m.g)) m = Point{x0 - step, f(x0 - step, arg)};
    step *= 2;
  }
  x0 = m.x;
  Point lo{x0 - h, f(x0 - h, arg)}, hi{x0 + h, f(x0 + h, arg)};
  // Uphill until the density falls: the bracket's far end is the first point below.
  if (above(lo.g, m.g) || above(hi.g, m.g)) {
    const bool up = above(hi.g, lo.g);
    Point prev = m;
    m = up ? hi : lo;
    double step = h;
    int n = 0;
    for (; n < kSteps; n++) {
      step *= 2;
      const double x = m.x + (up ? step : -step);
      if (!std::isfinite(x)) return 1;
      const Point at{x, f(x, arg)};
      if (!above(at.g, m.g)) {
        (up ? lo : hi) = prev;
        (up ? hi : lo) = at;
        break;
      }
      prev = m;
      m = at;
    }
    if (n == kSteps) return 1;
  }
  // An end less than 0.5 below the top moves out (an end above it, where the density rises
  // again, stays: the bracket then holds more than one mode).
  for (int side = 0; side < 2; side++) {
    Point &end = side ? hi : lo;
    double step = std::fabs(end.x - m.x);
    for (int n = 0; n < kSteps && end.g > m.g - 0.5 && !above(end.g, m.g); n++) {
      step *= 2;
      const double x = side ? m.x + step : m.x - step;
      if (!std::isfinite(x)) return 1;
      end = Point{x, f(x, arg)};
    }
  }
  // Shrink until both ends lie within 4 of the top.
  for (int n = 0; n < kSteps && (hi.g < m.g - 4 || lo.g < m.g - 4); n++) {
    const bool right = hi.x - m.x > m.x - lo.x;
    const double x = m.x + kGolden * ((right ? hi.x : lo.x) - m.x);
    const Point p{x, f(x, arg)};
    if (p.x == m.x) break;
    if (above(p.g, m.g)) {
      (right ? lo : hi) = m;
      m = p;
    } else {
      (right ? hi : lo) = p;
    }
  }
  const double span = hi.x - lo.x;
  if (!(span > 0)) return 1;
  // The parabola through the three points: g'' = 2 [slope right - slope left] / span.
  double w = 0.5 * span, at = m.x;
  if (inside(lo.g) && inside(hi.g) && m.x > lo.x && hi.x > m.x) {
    const double sl = (m.g - lo.g) / (m.x - lo.x), sr = (hi.g - m.g) / (hi.x - m.x);
    const double c2 = 2 * (sr - sl) / span;
    if (c2 < 0) {
      w = std::fmin(std::fmax(1 / std::sqrt(-c2), span / 8), span);
      // The vertex: where the parabola's slope, sl at the left midpoint, reaches 0.
      const double v = 0.5 * (lo.x + m.x) - sl / c2;
      at = std::fmin(std::fmax(v, lo.x), hi.x);
    }
  }
  *mode = at;
  *width = w;
  return 0;
}
