// The SVG graphics device: a device of 640 by 480 pixels with software text in a monospace
// face (a character 0.6 of the text height wide, so what the module measures is what is drawn)
// and a palette of named colours; the current BY line stands across the top. Each device graph
// records its primitives on an SVG canvas; ending the graph hands the drawing to the output
// document, which shows it in the HTML report and writes it as STEM-graphs/NNN-ENTRY.svg.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/zsvc_gfx.h"
#include "stathost/core/host.h"
#include "stathost/output/area.h"
#include "stathost/output/objects.h"
#include "stathost/output/svg.h"

namespace stathost::output {

namespace {

constexpr double kWidth = 640, kHeight = 480;
constexpr double kCharWidth = 0.6;   // character width per text height

// Percentage units to pixels (y up in the device, down in SVG).
double px(double x) { return x * kWidth / 100; }
double py(double y) { return kHeight - y * kHeight / 100; }
double vlen(double h) { return h * kHeight / 100; }

struct DeviceState {
  std::unique_ptr<svg::Canvas> canvas;
  std::vector<std::string> palette{"black", "blue", "#e8e8e8", "red", "green", "gray", "white"};
  std::string name, description;
  int width = 1;
};

DeviceState &dev() {
  static DeviceState d;
  return d;
}

std::string colour(uint64_t index) {
  const auto &p = dev().palette;
  return index < p.size() ? p[index] : "black";
}

// Line types as dash arrays: 1 solid, then ever longer dashes.
std::string dashes(int64_t type) {
  switch (type) {
  case 0: case 1: return "";
  case 2: return "2 2";
  case 3: return "6 3";
  case 4: return "8 3 2 3";
  default: return "10 4";
  }
}

svg::Stroke stroke(uint64_t c, int64_t type) {
  svg::Stroke s;
  s.colour = colour(c);
  s.width = dev().width;
  s.dash = dashes(type);
  return s;
}

int32_t sv_graph_begin(int64_t, ZGfxDevice *d) {
  DeviceState &st = dev();
  st.canvas = std::make_unique<svg::Canvas>(kWidth, kHeight);
  st.canvas->set_font_family("DejaVu Sans Mono, Liberation Mono, monospace");
  st.canvas->rect(0, 0, kWidth, kHeight, "white");
  // The BY line of the current group across the top.
  if (Host *h = Host::current()) {
    const std::string &by = output_system(*h).by_line();
    if (!by.empty()) {
      svg::Font f;
      f.size = vlen(3);
      f.anchor = svg::Anchor::Middle;
      st.canvas->text(kWidth / 2, vlen(3) * 1.1, by, f);
    }
  }
  st.name.clear();
  st.description.clear();
  st.width = 1;
  if (d) {
    d->xpixels = kWidth;
    d->ypixels = kHeight;
    d->aspect = kHeight / kWidth;   // one vertical percent in horizontal percents
    d->cellheight = 3;
    d->cellwidth = kCharWidth * d->cellheight * d->aspect;
    d->ncolours = static_cast<int32_t>(st.palette.size());
    d->hardwaretext = 0;
    std::copy_n("SVG     ", 8, d->name);
  }
  return 0;
}

void sv_graph_name(const char *name, int64_t nl, const char *desc, int64_t dl) {
  DeviceState &st = dev();
  st.name.assign(name ? name : "", name && nl > 0 ? size_t(nl) : 0);
  while (!st.name.empty() && st.name.back() == ' ') st.name.pop_back();
  st.description.assign(desc ? desc : "", desc && dl > 0 ? size_t(dl) : 0);
  while (!st.description.empty() && st.description.back() == ' ') st.description.pop_back();
}

// A catalog entry name not yet taken by a device graph of the run: NAME, else NAME with its
// end replaced by 1, 2, ... within 8 characters ("PROBPLOT", "PROBPLO1", ...).
std::string unique_name(const Document &doc, const std::string &name) {
  auto taken = [&](const std::string &n) {
    for (const Graph &g : doc.graphs)
      if (g.path == "device" && g.name == n) return true;
    return false;
  };
  if (!taken(name)) return name;
  for (int k = 1; k < 100000000; k++) {
    const std::string num = std::to_string(k);
    const std::string n = name.substr(0, std::min(name.size(), 8 - std::min<size_t>(8, num.size()))) + num;
    if (!taken(n)) return n;
  }
  return name;
}

int32_t sv_graph_end(int64_t, int32_t *status, int64_t) {
  DeviceState &st = dev();
  Host *h = Host::current();
  if (!st.canvas || !h) {
    if (status) *status = 1;
    return 1;
  }
  Graph g;
  g.name = unique_name(output_system(*h).document(), st.name.empty() ? "GRAPH" : st.name);
  g.label = st.description.empty() ? g.name : st.description;
  g.description = st.description;
  g.path = "device";
  st.canvas->set_title(g.label);
  g.svg = st.canvas->str();
  st.canvas.reset();
  output_system(*h).add_graph(std::move(g));
  if (status) *status = 0;
  return 0;
}

uint64_t sv_color_index(int64_t, const char *name16) {
  std::string n(name16 ? name16 : "", name16 ? 16 : 0);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only plain colour names and #rrggbb reach the SVG.
  bool ok = !n.empty() && (std::all_of(n.begin(), n.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) ||
                           (n.size() == 7 && n[0] == '#' &&
                            std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })));
  if (!ok) return 0;
  auto &p = dev().palette;
  auto it = std::find(p.begin(), p.end(), n);
  if (it != p.end()) return uint64_t(it - p.begin());
  p.push_back(n);
  return p.size() - 1;
}

void sv_color_slot(int64_t, int64_t slot, char *out16) {
  if (!out16) return;
  std::string n = slot >= 1 && slot <= 3 ? dev().palette[size_t(slot - 1)] : "black";
  for (char &c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::fill_n(out16, 16, ' ');
  std::copy_n(n.data(), std::min<size_t>(n.size(), 16), out16);
}

void sv_draw(int64_t, double x1, double y1, double x2, double y2, int64_t type, uint64_t c) {
  if (!dev().canvas) return;
  dev().canvas->line(px(x1), py(y1), px(x2), py(y2), stroke(c, type));
}

void sv_rect(int64_t, double l, double b, double r, double t, const char *pattern, uint64_t fill,
             int64_t, uint64_t second, int64_t, int64_t) {
  if (!dev().canvas) return;
  const bool empty = pattern && std::string(pattern, 5) == "EMPTY";
  const double x = px(std::min(l, r)), y = py(std::max(b, t));
  const double w = std::fabs(px(r) - px(l)), hgt = std::fabs(py(b) - py(t));
  if (empty) {
    svg::Stroke s = stroke(second, 1);
    dev().canvas->rect(x, y, w, hgt, "none", &s);
  } else {
    dev().canvas->rect(x, y, w, hgt, colour(fill));
  }
}

void sv_line_width(int64_t w) { dev().width = w >= 1 && w <= 20 ? int(w) : 1; }

void clip_begin(const ZGfxClip *c) {
  if (!c) return;
  dev().canvas->begin_clip(px(c->x0), py(c->y1), px(c->x1) - px(c->x0), py(c->y0) - py(c->y1));
}

int32_t sv_polyline(int64_t, const ZGfxPolyline *pl, uint64_t c, const ZGfxClip *clip) {
  if (!dev().canvas || !pl || (pl->count && !pl->points)) return 1;
  std::vector<std::pair<double, double>> pts;
  pts.reserve(pl->count);
  for (uint32_t k = 0; k < pl->count; ++k)
    pts.emplace_back(px(pl->points[2 * k]), py(pl->points[2 * k + 1]));
  clip_begin(clip);
  dev().canvas->polyline(pts, stroke(c, pl->linetype));
  if (clip) dev().canvas->end_clip();
  return 0;
}

void sv_markers(int64_t, const ZGfxMarkerBlock *mb, uint64_t c, const ZGfxClip *clip) {
  if (!dev().canvas || !mb || (mb->count && !mb->points)) return;
  svg::MarkerStyle ms;
  switch (mb->symbol) {
  case ZSYM_PLUS: ms.shape = svg::Marker::Plus; break;
  case ZSYM_CROSS: case ZSYM_STAR: ms.shape = svg::Marker::Cross; break;
  case ZSYM_SQUARE: ms.shape = svg::Marker::Square; break;
  case ZSYM_DIAMOND: ms.shape = svg::Marker::Diamond; break;
  case ZSYM_TRIANGLE: ms.shape = svg::Marker::Triangle; break;
  case ZSYM_DOT: ms.shape = svg::Marker::Circle; ms.filled = true; break;
  default: ms.shape = svg::Marker::Circle; break;
  }
  ms.size = std::clamp(vlen(mb->height > 0 ? mb->height : 2), 2.0, 40.0);
  ms.colour = colour(c);
  clip_begin(clip);
  for (uint32_t k = 0; k < mb->count; ++k) {
    const double x = mb->points[2 * k], y = mb->points[2 * k + 1];
    if (std::isfinite(x) && std::isfinite(y)) dev().canvas->marker(px(x), py(y), ms);
  }
  if (clip) dev().canvas->end_clip();
}

// Width of a text block's text in horizontal percentage units.
double text_width(const ZGfxTextBlock *tb) {
  return tb->textlen * kCharWidth * tb->height * (kHeight / kWidth);
}

void sv_text_measure(int64_t, ZGfxTextBlock *tb) {
  if (!tb) return;
  tb->width = static_cast<float>(text_width(tb));
  if (tb->box) {
    tb->box->bottom = 0;
    tb->box->top = tb->height;
  }
}

void sv_text_put(int64_t, const ZGfxTextBlock *tb) {
  if (!dev().canvas || !tb || !tb->text || tb->textlen == 0) return;
  svg::Font f;
  f.size = vlen(tb->height);
  f.colour = colour(tb->colour);
  f.anchor = tb->align == 2 ? svg::Anchor::End : svg::Anchor::Start;
  if (tb->rotation) f.rotate = tb->rotation->angle;
  // The block's y is the text's baseline.
  dev().canvas->text(px(tb->x), py(tb->y), std::string(tb->text, tb->textlen), f);
}

// ---- Annotation --------------------------------------------------------------------------------
// The prepared ANNOTATE= observations drawn in the graph's coordinate systems. XSYS/YSYS "1"
// percent of the frame, "2" data (already in axis units: through the axis map), "3" or blank
// percent of the graph, "7" and "9" the same two percents relative to the current position.
// Functions: MOVE, DRAW (LINE= line type, SIZE= width), LABEL (TEXT= at POSITION=, SIZE= text
// height in character cells), SYMBOL (TEXT= names the marker, SIZE= its height in cells), BAR
// (a rectangle from the current position; STYLE= "E..." an outline, else filled), POLY and
// POLYCONT (a filled polygon, outlined with STYLE= "E..."). Any other function is skipped.

double field(const uint8_t *d, int off) {
  double v;
  std::memcpy(&v, d + off, 8);
  return v;
}

std::string trimmed(const char *p, size_t n) {
  std::string t(p, n);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

uint64_t anno_colour(const ZAnnoObs &o) {
  const std::string c = trimmed(o.colour, 16);
  return c.empty() ? 0 : sv_color_index(0, o.colour);
}

svg::Marker anno_marker(const std::string &name, bool *filled) {
  std::string n = name;
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *filled = n == "dot" || n.empty();
  if (n == "plus") return svg::Marker::Plus;
  if (n == "x" || n == "star") return svg::Marker::Cross;
  if (n == "square") return svg::Marker::Square;
  if (n == "diamond") return svg::Marker::Diamond;
  if (n == "triangle") return svg::Marker::Triangle;
  return svg::Marker::Circle;
}

AnnotateGroupHook &group_hook() {
  static AnnotateGroupHook hook;
  return hook;
}

int32_t sv_annotate(const ZAnnoRequest *rq) {
  DeviceState &st = dev();
  if (!st.canvas || !rq || !rq->prepared || !rq->haxis || !rq->vaxis) return 0;
  const ZAnnoPrepared &p = *rq->prepared;
  // Only the observations of the current BY group (when the data set carries BY variables).
  std::vector<char> ingroup;
  if (group_hook() && p.count > 0) ingroup = group_hook()(rq->input, p.source, size_t(p.count));
  const uint8_t *hd = rq->haxis, *vd = rq->vaxis;
  const double L = field(hd, ZANNO_AX_ORIGIN) + field(hd, ZANNO_AX_BAND);
  const double W = field(hd, ZANNO_AX_EXTENT) - field(hd, ZANNO_AX_BAND) - field(hd, ZANNO_AX_MARGIN);
  const double B = field(vd, ZANNO_AX_ORIGIN2) + field(vd, ZANNO_AX_BAND);
  const double H = field(vd, ZANNO_AX_EXTENT) - field(vd, ZANNO_AX_BAND) - field(vd, ZANNO_AX_MARGIN);
  const double sx = field(hd, ZANNO_AX_SCALE), ox = field(hd, ZANNO_AX_OFFSET);
  const double sy = field(vd, ZANNO_AX_SCALE), oy = field(vd, ZANNO_AX_OFFSET);
  auto coord = [](char sys, double v, double lo, double len, double s, double o, double cur, double *out) {
    if (!std::isfinite(v) || std::fabs(v) > 1e300) return false;   // missing values: no item
    switch (sys) {
    case '1': *out = lo + v / 100 * len; return true;
    case '2': *out = s * v + o; return true;
    case '3': case ' ': *out = v; return true;
    case '7': *out = cur + v / 100 * len; return true;
    case '9': *out = cur + v; return true;
    default: return false;
    }
  };
  double cx = 0, cy = 0;
  int32_t drawn = 0, skipped = 0;
  std::vector<std::pair<double, double>> poly;
  const ZAnnoObs *polyobs = nullptr;
  auto close_poly = [&]() {
    if (polyobs && poly.size() >= 3) {
      const std::string style = trimmed(polyobs->style, 8);
      svg::Stroke s = stroke(anno_colour(*polyobs), 1);
      if (!style.empty() && (style[0] == 'E' || style[0] == 'e'))
        st.canvas->polygon(poly, "none", 0, &s);
      else
        st.canvas->polygon(poly, colour(anno_colour(*polyobs)), 1, &s);
      drawn++;
    }
    poly.clear();
    polyobs = nullptr;
  };
  st.canvas->group_begin("annotate");
  for (int64_t k = 0; k < p.count; ++k) {
    if (!ingroup.empty() && !ingroup[size_t(k)]) continue;
    const ZAnnoObs &o = p.obs[k];
    const std::string fn = trimmed(o.function, 8);
    double x, y;
    if (!coord(o.xsys, o.x, L, W, sx, ox, cx, &x) || !coord(o.ysys, o.y, B, H, sy, oy, cy, &y)) {
      skipped++;
      continue;
    }
    if (fn != "POLYCONT") close_poly();
    const uint64_t c = anno_colour(o);
    const bool sizegiven = std::isfinite(o.size) && o.size > 0 && o.size < 100;
    if (fn == "MOVE") {
    } else if (fn == "DRAW") {
      const int64_t type = std::isfinite(o.line) && o.line >= 1 && o.line <= 46 ? int64_t(o.line) : 1;
      svg::Stroke s = stroke(c, type);
      if (sizegiven) s.width = std::clamp(o.size, 1.0, 20.0);
      st.canvas->line(px(cx), py(cy), px(x), py(y), s);
      drawn++;
    } else if (fn == "LABEL" || fn.empty()) {
      if (o.textlen == 0) {
        skipped++;
      } else {
        // POSITION: 1-3 above the point, 4-6 centred on it, 7-9 below; within each row the
        // text ends at, is centred on or starts at the point.
        const char pos = o.position >= '1' && o.position <= '9' ? o.position : '5';
        const int row = (pos - '1') / 3, col = (pos - '1') % 3;
        svg::Font f;
        f.size = vlen((sizegiven ? o.size : 1) * 3);
        f.colour = colour(c);
        f.anchor = col == 0 ? svg::Anchor::End : col == 1 ? svg::Anchor::Middle : svg::Anchor::Start;
        const double base = py(y) + (row == 0 ? -0.3 : row == 1 ? 0.35 : 1.0) * f.size;
        st.canvas->text(px(x), base, std::string(o.text, o.textlen), f);
        drawn++;
      }
    } else if (fn == "SYMBOL") {
      svg::MarkerStyle ms;
      ms.shape = anno_marker(trimmed(o.text, o.textlen), &ms.filled);
      ms.size = std::clamp(vlen((sizegiven ? o.size : 1) * 2), 2.0, 40.0);
      ms.colour = colour(c);
      st.canvas->marker(px(x), py(y), ms);
      drawn++;
    } else if (fn == "BAR") {
      const std::string style = trimmed(o.style, 8);
      svg::Stroke s = stroke(c, 1);
      const double l = std::min(px(cx), px(x)), t = std::min(py(cy), py(y));
      const double w = std::fabs(px(x) - px(cx)), h = std::fabs(py(y) - py(cy));
      if (!style.empty() && (style[0] == 'E' || style[0] == 'e')) st.canvas->rect(l, t, w, h, "none", &s);
      else st.canvas->rect(l, t, w, h, colour(c), &s);
      drawn++;
    } else if (fn == "POLY" || fn == "POLYCONT") {
      if (fn == "POLY" || !polyobs) polyobs = &o;
      poly.emplace_back(px(x), py(y));
    } else {
      skipped++;
      continue;
    }
    cx = x;
    cy = y;
  }
  close_poly();
  st.canvas->group_end();
  if (Host *h = Host::current()) {
    std::string lib = trimmed(p.libref, 8);
    const std::string mem(p.member, std::min<size_t>(p.memlen, 32));
    h->log().notef("ANNOTATE= data set %s%s%s: items drawn: %d; observations not drawn: %d (a function "
                   "this host does not draw, a missing coordinate or an unknown coordinate system).",
                   lib.c_str(), lib.empty() ? "" : ".", mem.c_str(), int(drawn), int(skipped));
  }
  return drawn;
}

}  // namespace

void set_annotate_group_hook(AnnotateGroupHook hook) { group_hook() = std::move(hook); }

void install_devgfx(Host &h) {
#define GFX(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  GFX(vxGfxGraphBegin, &sv_graph_begin);
  GFX(vxGfxGraphEnd, &sv_graph_end);
  GFX(vxGfxGraphName, &sv_graph_name);
  GFX(vxGfxColorIndex, &sv_color_index);
  GFX(vxGfxColorSlot, &sv_color_slot);
  GFX(vxGfxDraw, &sv_draw);
  GFX(vxGfxCall39, &sv_rect);
  GFX(vxGfxLineWidthSet, &sv_line_width);
  GFX(vxGfxPolyline, &sv_polyline);
  GFX(vxGfxMarkers, &sv_markers);
  GFX(vxGfxTextPut, &sv_text_put);
  GFX(vxGfxTextMeasure, &sv_text_measure);
  GFX(vxGfxAnnotate, &sv_annotate);
#undef GFX
}

}  // namespace stathost::output
