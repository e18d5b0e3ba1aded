// A small SVG drawing layer for graphs: lines, polylines (dashes, widths, colours), rectangles,
// markers, text and clipping, in pixel coordinates with y pointing down.
//
// Markers are kept per style in a map of the pixels they land on (a bit per pixel of the canvas,
// a set for those beyond it): a marker whose pixel already holds one of the same style is not
// drawn again, so a plot of 10^6 observations stays as small as
// the number of distinct pixels. Each marker style becomes one <symbol>, each marker one <use>.
//
// Text width is estimated (no font metrics): about 0.6 of the font size per character, which is
// what layout decisions (short labels, legend width) need.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stathost::output::svg {

struct Stroke {
  std::string colour = "#000000";
  double width = 1;
  std::string dash;  // SVG dash array ("" solid), e.g. "6 3"
  double opacity = 1;
};

enum class Marker { Circle, Square, Triangle, Diamond, Plus, Cross, Bar };

struct MarkerStyle {
  Marker shape = Marker::Circle;
  double size = 7;  // pixels across
  std::string colour = "#2a5599";
  bool filled = false;
  bool operator<(const MarkerStyle &o) const;
};

enum class Anchor { Start, Middle, End };

struct Font {
  double size = 11;
  bool bold = false;
  std::string colour = "#000000";
  Anchor anchor = Anchor::Start;
  double rotate = 0;  // degrees, counter-clockwise as seen
  double glyph_rotate = 0;  // each character turned by its own, counter-clockwise (degrees)
};

// What a standalone drawing (Canvas::str, not inline) begins with.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// XML text escaping.
std::string esc(const std::string &s);

// DRAWING (a drawing of this layer) with each of its ids prefixed by PREFIX, where it is defined
// (id="X") and where it is used (href="#X", url(#X)): several drawings in one page then keep
// their own markers and clips. The layer writes ids and references only in these forms, and
// text never holds them (a quote in text is escaped).
std::string scope_ids(std::string_view drawing, std::string_view prefix);
// A number as SVG writes it: at most two decimals, no trailing zeros.
std::string num(double v);

// Estimated width in pixels of TEXT in FONT.
double text_width(const std::string &text, const Font &f);

// The pixel a marker at V lands on: std::lround(V) (halves away from zero), for a V of a
// drawing's size without the library call (V less its integer part is exact there).
inline long nearest(double v) {
  if (!(v > -0x1p52 && v < 0x1p52)) return std::lround(v);
  const long t = static_cast<long>(v);
  const double f = v - static_cast<double>(t);
  return t + (f >= 0.5) - (f <= -0.5);
}

// Whether bit AT of the bit map MAP was clear (it is set now).
inline bool first_in(uint64_t *map, size_t at) {
  uint64_t &word = map[at / 64];
  const uint64_t bit = uint64_t(1) << (at % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

class Canvas {
public:
  Canvas(double width, double height);

  double width() const { return w_; }
  double height() const { return h_; }

  void line(double x1, double y1, double x2, double y2, const Stroke &s);
  // A polyline; a point with a non-finite coordinate breaks it into separate pieces.
  void polyline(const std::vector<std::pair<double, double>> &pts, const Stroke &s);
  // A closed polygon filled with FILL (and outlined when STROKE is given).
  void polygon(const std::vector<std::pair<double, double>> &pts, const std::string &fill,
               double fill_opacity, const Stroke *stroke = nullptr);
  void rect(double x, double y, double w, double h, const std::string &fill,
            const Stroke *stroke = nullptr, double fill_opacity = 1);
  void text(double x, double y, const std::string &text, const Font &f);
  // Draws a marker centred on (x, y); returns false when its pixel already had one of STYLE.
  bool marker(double x, double y, const MarkerStyle &style);
  // The same with the style's number (marker_style): a plot of many markers of one style finds
  // it once. A style is numbered (and defined in the drawing) when it is first asked for.
  int marker_style(const MarkerStyle &style) { return style_id(style); }
  bool marker(double x, double y, int style);
  // Markers of STYLE at the N points XY (x, y pairs), each as marker(x, y, style) would draw it
  // (the style numbered at the first point with finite coordinates); the number drawn.
  size_t markers(const double *xy, size_t n, const MarkerStyle &style);

  // Groups named by a class ("frame", "markers", ...), so that readers can find the parts.
  void group_begin(const std::string &cls) { body_ << "<g class=\"" << esc(cls) << "\">\n"; }
  void group_end() { body_ << "</g>\n"; }

  // Clipping: elements drawn between begin_clip and end_clip are clipped to the rectangle.
  void begin_clip(double x, double y, double w, double h);
  void end_clip();

  // A place in the drawing (its length so far), and moving what was drawn after place FROM back
  // to the earlier place AT, so that it lies under what was drawn between AT and FROM.
  size_t mark() { return size_t(body_.tellp()); }
  void move_back(size_t from, size_t at);
  // Attaches a title (tooltip / accessible name) to the document.
  void set_title(const std::string &t) { title_ = t; }
  // -- device graphs: the font family of the whole drawing (monospace for device text).
  void set_font_family(const std::string &f) { family_ = f; }
  // The finished SVG document (standalone, with the XML declaration unless INLINE).
  std::string str(bool inline_svg = false) const;

  size_t markers_drawn() const { return drawn_; }

private:
  int style_id(const MarkerStyle &s);
  // Whether pixel (PX, PY) gets its first marker of style ID (it has one now).
  bool first_at(long px, long py, int id);
  // The map of the canvas's pixels holding a marker of style ID (a bit a pixel, row by row).
  uint64_t *map_of(int id);
  // The marker of style ID at pixel (PX, PY) into the drawing.
  void use(int id, long px, long py);
  double w_, h_;
  std::ostringstream body_;
  std::string title_;
  std::string family_ = "DejaVu Sans, Arial, sans-serif";
  std::vector<MarkerStyle> styles_;
  long pw_ = 0, ph_ = 0;                                     // pixels across and down
  std::vector<std::vector<uint64_t>> seen_;                 // per style: pixels with a marker
  std::set<std::pair<int, std::pair<long, long>>> pixels_;  // (style, pixel) beyond the canvas
  int clips_ = 0;
  bool in_clip_ = false;
  size_t drawn_ = 0;
};


}  // namespace stathost::output::svg
