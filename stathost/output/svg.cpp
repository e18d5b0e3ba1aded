// The SVG drawing layer (see svg.h).
#include "stathost/output/svg.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "stathost/output/format.h"

namespace stathost::output::svg {

// Builds an SVG drawing as text: the drawing calls append elements to body_ in call order, and
// str() wraps them with the header, the title and one symbol for each marker style. Markers go
// through style_id, which turns a style into an index by means of this ordering, then first_at,
// which lets one marker a style through at each pixel, then use, which writes a reference to the
// symbol. Numbers pass through num and caller's strings through esc, so the markup stays well
// formed. scope_ids rewrites the ids of a finished drawing.
bool MarkerStyle::operator<(const MarkerStyle &o) const {
  return std::tie(shape, size, colour, filled) < std::tie(o.shape, o.size, o.colour, o.filled);
}

std::string esc(const std::string &s) {
  // Bytes that are no UTF-8, and control characters, are not allowed in XML 1.0 text.
  const std::string t = report_text(s);
  std::string r;
  r.reserve(t.size());
  for (char c : t) {
    switch (c) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    default: r += c;
    }
  }
  return r;
}

// Two decimals with the trailing zeros cut: 12.50 gives "12.5" and 100.00 gives "100". The zeros
// stop at the point, so those of 100 itself stay.
std::string num(double v) {
  if (!std::isfinite(v)) return "0";
  char b[40];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A small negative such as -0.001 prints as "-0.00" and is cut to "-0".
  if (s == "-0") s = "0";
  return s;
}

// An estimate from an average character width, with no font read: ten plain characters at size 12
// give 10 * 12 * 0.58 = 69.6.
double text_width(const std::string &text, const Font &f) {
  // Count characters, not bytes, of UTF-8 text.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return static_cast<double>(n) * f.size * (f.bold ? 0.64 : 0.58);
}

namespace {

// Starts with a space, so it can follow straight after another attribute. Dash and opacity are
// written only where they differ from a solid, opaque line.
std::string stroke_attrs(const Stroke &s) {
  std::string a = " stroke=\"" + esc(s.colour) + "\" stroke-width=\"" + num(s.width) + "\"";
  if (!s.dash.empty()) a += " stroke-dasharray=\"" + esc(s.dash) + "\"";
  if (s.opacity < 1) a += " stroke-opacity=\"" + num(s.opacity) + "\"";
  return a;
}

}  // namespace

Canvas::Canvas(double width, double height) : w_(width), h_(height) {
  // A string stream swallows a want of memory (it only sets badbit): the drawing would end
  // where the memory did, closed as if whole. Let it reach the render, which says what is lost.
  body_.exceptions(std::ios::badbit);
  // The pixels a marker can land on within the canvas (a map of at most 2^24 of them a style).
  if (width >= 0 && height >= 0 && width < 4096 && height < 4096) {
    // One more than the rounded width, since a marker on the far edge counts too: a width of 600
    // has pixels 0 to 600.
    pw_ = std::lround(width) + 1;
    ph_ = std::lround(height) + 1;
  }
}

void Canvas::line(double x1, double y1, double x2, double y2, const Stroke &s) {
  // num would write a non-finite coordinate as 0 and draw a line to the edge, so the whole line is
  // left out.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
  body_ << "<line x1=\"" << num(x1) << "\" y1=\"" << num(y1) << "\" x2=\"" << num(x2)
        << "\" y2=\"" << num(y2) << "\"" << stroke_attrs(s) << "/>\n";
}

// A non-finite point breaks the line instead of being bridged: points A, B, NaN, C give one
// polyline A-B, and C, alone in its run, is not drawn.
void Canvas::polyline(const std::vector<std::pair<double, double>> &pts, const Stroke &s) {
  std::string piece;
  int count = 0;
  auto flush = [&] {
    if (count >= 2)
      body_ << "<polyline fill=\"none\"" << stroke_attrs(s) << " stroke-linejoin=\"round\" points=\""
            << piece << "\"/>\n";
    piece.clear();
    count = 0;
  };
  for (const auto &[x, y] : pts) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
      flush();
      continue;
    }
    if (count) piece += ' ';
    piece += num(x) + "," + num(y);
    ++count;
  }
  flush();
}

void Canvas::polygon(const std::vector<std::pair<double, double>> &pts, const std::string &fill,
                     double fill_opacity, const Stroke *stroke) {
  std::string p;
  for (const auto &[x, y] : pts) {
    // Unlike in polyline, a bad point is just skipped and its neighbours are joined, as the shape
    // must stay one closed outline.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (!p.empty()) p += ' ';
    p += num(x) + "," + num(y);
  }
  if (p.empty()) return;
  body_ << "<polygon points=\"" << p << "\" fill=\"" << esc(fill) << "\"";
  if (fill_opacity < 1) body_ << " fill-opacity=\"" << num(fill_opacity) << "\"";
  body_ << (stroke ? stroke_attrs(*stroke) : std::string(" stroke=\"none\"")) << "/>\n";
}

void Canvas::rect(double x, double y, double w, double h, const std::string &fill,
                  const Stroke *stroke, double fill_opacity) {
  // SVG allows no negative sizes, so the corner moves first, while w is still negative: x = 10, w
  // = -4 becomes x = 6, w = 4.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  body_ << "<rect x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(w)
        << "\" height=\"" << num(h) << "\" fill=\"" << esc(fill) << "\"";
  if (fill_opacity < 1) body_ << " fill-opacity=\"" << num(fill_opacity) << "\"";
  body_ << (stroke ? stroke_attrs(*stroke) : std::string()) << "/>\n";
}

void Canvas::text(double x, double y, const std::string &t, const Font &f) {
  if (t.empty()) return;
  body_ << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" font-size=\"" << num(f.size)
        << "\"";
  if (f.bold) body_ << " font-weight=\"bold\"";
  if (f.colour != "#000000") body_ << " fill=\"" << esc(f.colour) << "\"";
  if (f.anchor == Anchor::Middle) body_ << " text-anchor=\"middle\"";
  if (f.anchor == Anchor::End) body_ << " text-anchor=\"end\"";
  // SVG's y axis points down, so its positive angles turn clockwise; negated, a rotate of 90 makes
  // the text read upwards. It turns about the text's own anchor point.
  if (f.rotate != 0)
    body_ << " transform=\"rotate(" << num(-f.rotate) << " " << num(x) << " " << num(y) << ")\"";
  if (f.glyph_rotate != 0) body_ << " rotate=\"" << num(-f.glyph_rotate) << "\"";
  body_ << ">" << esc(t) << "</text>\n";
}

// The id is the style's index in styles_, which only grows here, so references already written
// keep their symbol. Two styles are equal when neither sorts before the other.
int Canvas::style_id(const MarkerStyle &s) {
  for (size_t k = 0; k < styles_.size(); ++k)
    if (!(styles_[k] < s) && !(s < styles_[k])) return static_cast<int>(k);
  styles_.push_back(s);
  return static_cast<int>(styles_.size()) - 1;
}

// Puts PREFIX before each id and each reference to one, so that drawings set in one page don't
// clash: with "a-", url(#c1) becomes url(#a-c1).
std::string scope_ids(std::string_view d, std::string_view prefix) {
  static constexpr std::string_view kForms[] = {" id=\"", "href=\"#", "url(#"};
  std::string out;
  out.reserve(d.size() + d.size() / 16);
  size_t at = 0;
  // Each form's next place at or after AT, found again only once AT has passed it (a form seen
  // once, such as the clip's reference, is not looked for through the rest of the drawing at
  // every marker).
  size_t next[std::size(kForms)];
  for (size_t k = 0; k < std::size(kForms); ++k) next[k] = d.find(kForms[k]);
  for (;;) {
    size_t best = std::string_view::npos, len = 0;
    for (size_t k = 0; k < std::size(kForms); ++k) {
      // A form with no place left holds npos, which is never below AT, so it is not searched for
      // again.
      if (next[k] < at) next[k] = d.find(kForms[k], at);
      if (next[k] < best) best = next[k], len = kForms[k].size();
    }
    if (best == std::string_view::npos) break;
    // Copies up to and including the form itself, so the prefix lands right before the id's name.
    out.append(d, at, best + len - at);
    out.append(prefix);
    at = best + len;
  }
  out.append(d.substr(at));
  return out;
}

bool Canvas::marker(double x, double y, const MarkerStyle &style) {
  // Checked before style_id, so that a marker that is not drawn adds no unused symbol.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  return marker(x, y, style_id(style));
}

bool Canvas::marker(double x, double y, int id) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const long px = nearest(x), py = nearest(y);
  if (!first_at(px, py, id)) return false;
  use(id, px, py);
  return true;
}

// XY holds N pairs, x then y. The output is that of marker() called for each pair, but the style
// is looked up once, at the first finite point.
size_t Canvas::markers(const double *xy, size_t n, const MarkerStyle &style) {
  int id = -1;
  size_t drawn = 0;
  for (size_t k = 0; k < n; ++k) {
    const double x = xy[2 * k], y = xy[2 * k + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (id < 0) id = style_id(style);
    const long px = nearest(x), py = nearest(y);
    if (!first_at(px, py, id)) continue;
    use(id, px, py);
    ++drawn;
  }
  return drawn;
}

bool Canvas::first_at(long px, long py, int id) {
  // Inside the canvas a pixel is one bit, numbered row by row: with pw_ = 601, pixel (10, 2) is
  // bit 2 * 601 + 10 = 1212. Pixels outside have no bit and go to the set.
  if (px >= 0 && py >= 0 && px < pw_ && py < ph_) return first_in(map_of(id), size_t(py * pw_ + px));
  return pixels_.insert({id, {px, py}}).second;
}

uint64_t *Canvas::map_of(int id) {
  if (seen_.size() <= size_t(id)) seen_.resize(size_t(id) + 1);
  std::vector<uint64_t> &map = seen_[size_t(id)];
  // Made at a style's first marker inside the canvas, rounded up to whole words: 601 * 401 =
  // 241001 pixels take 3766 words of 64 bits.
  if (map.empty()) map.assign((size_t(pw_ * ph_) + 63) / 64, 0);
  return map.data();
}

void Canvas::use(int id, long px, long py) {
  body_ << "<use href=\"#m" << id << "\" x=\"" << px << "\" y=\"" << py << "\"/>\n";
  ++drawn_;
}

void Canvas::begin_clip(double x, double y, double w, double h) {
  // Clips don't nest: a new one ends the one still open, which keeps the groups balanced.
  if (in_clip_) end_clip();
  int id = ++clips_;
  body_ << "<clipPath id=\"c" << id << "\"><rect x=\"" << num(x) << "\" y=\"" << num(y)
        << "\" width=\"" << num(w) << "\" height=\"" << num(h) << "\"/></clipPath>\n"
        << "<g clip-path=\"url(#c" << id << ")\">\n";
  in_clip_ = true;
}

void Canvas::end_clip() {
  if (!in_clip_) return;
  body_ << "</g>\n";
  in_clip_ = false;
}

// Moves all that was written from byte FROM on to byte AT, so it is painted beneath what lay
// between: "AABBCC" with from 4 and at 2 becomes "AACCBB".
void Canvas::move_back(size_t from, size_t at) {
  std::string b = body_.str();
  if (at >= from || from > b.size()) return;
  std::string chunk = b.substr(from);
  b.erase(from);
  b.insert(at, chunk);
  body_.str("");
  body_.clear();
  // Written through the stream and not set with str(b), which would leave the write position at
  // the start and let the next element overwrite the text.
  body_ << b;
}

std::string Canvas::str(bool inline_svg) const {
  std::ostringstream o;
  o.exceptions(std::ios::badbit);  // as body_'s
  if (!inline_svg) o << kXmlDeclaration;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(w_) << "\" height=\""
    << num(h_) << "\" viewBox=\"0 0 " << num(w_) << " " << num(h_)
    << "\" font-family=\"" << esc(family_) << "\">\n";
  if (!title_.empty()) o << "<title>" << esc(title_) << "</title>\n";
  // The symbols are written only now, when all the styles used are known, yet stand ahead of the
  // body that refers to them.
  if (!styles_.empty()) {
    o << "<defs>\n";
    for (size_t k = 0; k < styles_.size(); ++k) {
      const MarkerStyle &m = styles_[k];
      double r = m.size / 2;
      std::string paint = m.filled ? "fill=\"" + esc(m.colour) + "\" stroke=\"none\""
                                   : "fill=\"none\" stroke=\"" + esc(m.colour) + "\" stroke-width=\"1.2\"";
      std::string line = "fill=\"none\" stroke=\"" + esc(m.colour) + "\" stroke-width=\"1.4\"";
      // The shapes are centred on 0,0, so that a use's x and y give the marker's centre; without
      // visible overflow the parts at negative coordinates would be clipped.
      o << "<symbol id=\"m" << k << "\" overflow=\"visible\">";
      switch (m.shape) {
      case Marker::Circle: o << "<circle r=\"" << num(r) << "\" " << paint << "/>"; break;
      case Marker::Square:
        o << "<rect x=\"" << num(-r) << "\" y=\"" << num(-r) << "\" width=\"" << num(2 * r)
          << "\" height=\"" << num(2 * r) << "\" " << paint << "/>";
        break;
      case Marker::Triangle:
        o << "<polygon points=\"0," << num(-r) << " " << num(r) << "," << num(r * 0.8) << " "
          << num(-r) << "," << num(r * 0.8) << "\" " << paint << "/>";
        break;
      case Marker::Diamond:
        o << "<polygon points=\"0," << num(-r) << " " << num(r) << ",0 0," << num(r) << " "
          << num(-r) << ",0\" " << paint << "/>";
        break;
      case Marker::Plus:
        o << "<path d=\"M" << num(-r) << ",0H" << num(r) << "M0," << num(-r) << "V" << num(r)
          << "\" " << line << "/>";
        break;
      case Marker::Cross:
        o << "<path d=\"M" << num(-r) << "," << num(-r) << "L" << num(r) << "," << num(r) << "M"
          << num(-r) << "," << num(r) << "L" << num(r) << "," << num(-r) << "\" " << line << "/>";
        break;
      case Marker::Bar:
        o << "<path d=\"M0," << num(-r) << "V" << num(r) << "\" " << line << "/>";
        break;
      }
      o << "</symbol>\n";
    }
    o << "</defs>\n";
  }
  o << body_.str();
  // Closes the group in this copy only; in_clip_ stays set, so drawing can go on inside the clip
  // afterwards.
  if (in_clip_) o << "</g>\n";
  o << "</svg>\n";
  return o.str();
}

}  // namespace stathost::output::svg
