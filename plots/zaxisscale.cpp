// Tick layout of one linear axis: a step that is a candidate (in [1, 10]) times a power of ten,
// and a start and end on that step.
//
// With intervals n > 0 the raw step range/n is reduced to its decade, and the candidate is
// the first whose geometric split point sqrt(c[i] c[i+1]) lies above the reduced value; both
// ends are rounded outwards to the step, so the axis may get more intervals than asked.
// With intervals -m < 0 the axis gets at most m intervals: the candidates are tried upwards
// (a decade at a time, at most five decades) until the rounded range holds m or fewer steps,
// and the axis is then laid out with m steps from the end that the fit code holds fixed.
#include "numeric/zconst.h"
#include "plots/zplot.h"

#include <cmath>
#include <cstring>

#include "numeric/zexpchk.h"

namespace {

constexpr double kRel = ZSQRTEPS;   // relative tolerance of the rounding

// The number of whole steps between two rounded ends, guarded against the last ulp.
int64_t stepcount(double lo, double hi) { return int64_t((hi - lo) + (hi - lo) * kRel); }

}  // namespace

int zaxisscale(double low, double high, int32_t intervals, int32_t ncand, const double *cand,
               ZAxisScale *rec, int32_t order, int32_t fit) {
  rec->start = low;
  rec->end = high;
  rec->step = (high - low) / 2;
  rec->index = 2;
  double c[12];
  int nc = ncand < 10 ? ncand : 10;
  if (nc < 1) return -2;
  std::memcpy(c, cand, sizeof(double) * size_t(nc));
  if (intervals == 0) return -1;
  if (nc == 1) {
    c[1] = c[0];
    nc = 2;
  }
  for (int i = 0; i < nc; i++)
    if (!(c[i] >= 1 && c[i] <= 10)) return -2;
  if (low > high) {
    double t = low;
    low = high;
    high = t;
  }
  double range = high - low;
  double e;
  const double big = std::fmax(std::fabs(low), std::fabs(high));
  if (0.0001 * range + big == big) {
    // Degenerate range: widen it about its centre (or away from the fixed end).
    double cc = std::fabs((low + high) / 2);
    if (cc == 0) cc = 1;
    if (fit == 'L') {
      high += 2 * cc;
    } else if (fit == 'U') {
      low -= 2 * cc;
    } else {
      low -= cc;
      high += cc;
    }
    e = cc * kRel;
    range = high - low;
  } else {
    e = range * kRel;
  }
  if (order == 'N') {
    // Exchange sort, ending at the first pass without an exchange.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (int i = 0; i + 1 < nc; i++)
        if (c[i] > c[i + 1]) {
          double t = c[i];
          c[i] = c[i + 1];
          c[i + 1] = t;
          swapped = true;
        }
    }
  }
  double g[12];
  if (intervals > 0) {
    for (int i = 0; i + 1 < nc; i++) g[i] = std::sqrt(c[i] * c[i + 1]);
    const double raw = range / intervals;
    const double k = std::floor(std::log10(raw));
    const double p = zpowchk(10.0, k);
    const double s = raw / p;
    int i = 0;
    while (i < nc - 1 && !(s < g[i])) i++;
    const double step = c[i] * p;
    const double lo = std::floor((low + e) / step), hi = std::ceil((high - e) / step);
    rec->start = lo * step;
    rec->end = hi * step;
    rec->step = step;
    rec->index = i;
    int64_t r = stepcount(lo, hi);
    return r < 0 ? -5 : int(r);
  }

  // At most m intervals.
  const int m = -intervals;
  c[nc] = 10 * c[0];
  for (int i = 0; i < nc; i++) g[i] = std::sqrt(c[i] * c[i + 1]);
  const double raw = range / m;
  const double k = std::floor(std::log10(raw));
  double p = zpowchk(10.0, k);
  const double s = raw / p;
  int i = 0;
  while (i < nc - 1 && !(s < g[i])) i++;
  double step = c[i] * p;
  double lo = std::floor((low + e) / step), hi = std::ceil((high - e) / step);
  int64_t cnt = stepcount(lo, hi);
  int decades = 0;
  while (cnt > m) {
    if (i + 1 < nc) {
      // The next candidate, rounding the previous try's ends again.
      const double s0 = lo * step, s1 = hi * step;
      i++;
      step = c[i] * p;
      lo = std::floor((s0 + e) / step);
      hi = std::ceil((s1 - e) / step);
    } else {
      if (++decades > 5) {
        rec->start = lo * step;
        rec->end = hi * step;
        rec->step = step;
        rec->index = i;
        return -4;
      }
      p *= 10;
      i = 0;
      step = c[0] * p;
      lo = std::floor((low + e) / step);
      hi = std::ceil((high - e) / step);
    }
    cnt = stepcount(lo, hi);
  }
  rec->step = step;
  rec->index = i;
  if (cnt < 0) {
    rec->start = lo * step;
    rec->end = hi * step;
    return -5;
  }
  switch (fit) {
    case 'U':
      rec->end = high;
      rec->start = std::fmin(low, high - m * step);
      break;
    case 'L':
      rec->start = low;
      rec->end = low + m * step;
      break;
    case 'E':
      rec->start = std::fmin(low, lo * step - (m - cnt) * 0.5 * step);
      rec->end = std::fmax(high, rec->start + m * step);
      break;
    default:
      rec->start = lo * step;
      rec->end = (lo + m) * step;
      break;
  }
  return m;
}
