// The canvas's markers drawn many at a time: the pixel a marker lands on, and a batch drawing
// exactly what the same markers drawn one at a time draw.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "stathost/output/svg.h"

namespace {

using namespace stathost::output;

// svg::nearest rounds as std::lround does: halves away from zero, values a hair from a half,
// negative zero, and values too large for a fraction.
TEST(SvgMarkers, NearestPixelIsTheLibrarysRounding) {
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          1.5,
                          2.5,
                          -2.5,
                          0.49999999999999994,
                          -0.49999999999999994,
                          std::nextafter(2.5, 0.0),
                          std::nextafter(-2.5, 0.0),
                          639.5,
                          479.49999999999994,
                          4503599627370495.5,
                          -4503599627370495.5,
                          0x1p52,
                          -0x1p52,
                          0x1p53 + 2,
                          1e18,
                          -1e18,
                          123456.75};
  for (double v : cases) EXPECT_EQ(svg::nearest(v), std::lround(v)) << std::hexfloat << v;
}

// Points of two styles (repeated pixels, far edges, beyond the canvas, non-finite ones, a batch
// with no finite point before the style is first used) drawn by markers() a batch at a time make
// the same drawing as marker() one at a time.
TEST(SvgMarkers, ABatchDrawsWhatMarkersOneAtATimeDraw) {
  const svg::MarkerStyle a{}, b{svg::Marker::Triangle, 5, "#555555", false};
  struct Batch {
    const svg::MarkerStyle *style;
    std::vector<double> xy;
  };
  const std::vector<Batch> batches = {
      {&b, {NAN, 3, 4, INFINITY}},
      {&a, {10, 10, 10.4, 9.6, 11, 10, 100, 50, 99.6, 50.4, 100.6, 50, -3, -2, -3.2, -2.4}},
      {&b, {10, 10, 5000, 7, 5000, 7.2, NAN, NAN, -0.5, 0.5, 0.49, -0.49}},
      {&a, {}},
      {&a, {5000, 7, 10.2, 10.3, 1e300, -1e300, 1e300, -1e300, 2.5, 2.5}},
  };
  svg::Canvas one(100, 50), many(100, 50);
  size_t drawn = 0;
  for (const Batch &t : batches) {
    for (size_t k = 0; k + 1 < t.xy.size(); k += 2) one.marker(t.xy[k], t.xy[k + 1], *t.style);
    drawn += many.markers(t.xy.data(), t.xy.size() / 2, *t.style);
  }
  EXPECT_EQ(many.str(), one.str());
  EXPECT_EQ(many.markers_drawn(), one.markers_drawn());
  EXPECT_EQ(drawn, one.markers_drawn());
}

}  // namespace
