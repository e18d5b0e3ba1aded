// The SVG graphics device: a device of 640 by 480 pixels with software text in a monospace
// face (a character 0.6 of the text height wide, so what the module measures is what is drawn)
// and a palette of named colours; the graph's title (its catalog entry's description, else its
// entry name) and the current BY line stand across the top. Each device graph records its
// primitives on an SVG canvas; ending the graph hands the drawing to the output document, which
// shows it in the HTML report and writes it as STEM-graphs/NNN-ENTRY.svg.
//
// The device-graphics services are this host's own: their images answer as loaded, and once
// the drawing services' images ("MYRXGSUB" and "MYRXGGXL") are loaded the graphics library
// holds its member "__GCB_GSUBLIB"; the device has no hardware text and no output style, and its graphics state
// always asks for the graphs to go to the output document.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_gfx.h"
#include "host/zsvc_output.h"
#include "stathost/core/host.h"
#include "stathost/core/taskthread.h"
#include "stathost/core/text.h"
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
  size_t under = 0;                 // the drawing's place after the background: WHEN="B" items
  std::vector<Table> annodata;      // the ANNOTATE= copies drawn into the graph
};

DeviceState &dev() {
  static DeviceState d;
  return d;
}

std::string colour(uint64_t index) {
  const auto &p = dev().palette;
  return index < p.size() ? p[index] : "black";
}

// Line types as dash arrays: 1 solid, then ever longer dashes; 35, the grid's, fine dots.
std::string dashes(int64_t type) {
  switch (type) {
  case 0: case 1: return "";
  case 2: return "2 2";
  case 3: return "6 3";
  case 4: return "8 3 2 3";
  case 35: return "1 2";
  default: return "10 4";
  }
}

// The task's graphics block: the device record (cell of 3 vertical percent, a character 0.6 of
// it wide; software text only), the options record (no default height or font, no style) and
// the graphics state with the line width in force.
struct TaskBlock {
  ZGfxTaskBlock block{};
  ZGfxDevice device{};
  ZGfxOptions options{};
  ZGfxStateRecord state{};
  ZGfxLineAttr lineattr{};
};

TaskBlock &task_block() {
  static TaskBlock tb;
  return tb;
}

// The graphics state of the next graph: the device takes no graph before the module asks, and
// its graphs go to the output document.
ZGfxState *sv_task_state(void *) {
  static ZGfxState st{};
  st.flags |= ZGFX_DOCUMENT;
  return &st;
}
int32_t sv_device_not_ready(ZGfxState *) { return 0; }
void sv_mode_set(int64_t, uint32_t) {}
void sv_catalog_mode(const uint64_t *, int64_t) {}

// Images and the graphics library: the device-graphics images (code 0x40000 plus the vector
// they serve) load; the drawing services' two images bind the library's graphics member.
struct GfxLibrary {
  std::set<int> loaded;
  void *slots[4] = {nullptr, nullptr, nullptr, nullptr};
  void **pages[1] = {slots};
  ZLibrary lib{pages, 1};
};
GfxLibrary &gfx_library() {
  static GfxLibrary none;
  Host *h = Host::current();
  return h ? h->state<GfxLibrary>() : none;
}
constexpr int kSubstImage = 0x40000 + ZSV_GFXDEV, kGxlImage = 0x40000 + 127;
int sv_image_load(int code, const char *, int) {
  if (!(code & 0x40000)) return 1;
  GfxLibrary &gl = gfx_library();
  gl.loaded.insert(code);
  if (gl.loaded.count(kSubstImage) && gl.loaded.count(kGxlImage)) gl.slots[2] = &gl.lib;
  return 0;
}
uint32_t sv_member_find(ZLibrary *, int64_t, const char *name, int64_t len, uint32_t *index, ZLibrary **owner) {
  GfxLibrary &gl = gfx_library();
  if (owner) *owner = nullptr;
  if (!name || std::string(name, size_t(len)) != "__GCB_GSUBLIB" || !gl.slots[2]) return ZSTATUS_NOMEMBER;
  if (index) *index = 2;
  if (owner) *owner = &gl.lib;
  return 0;
}
// No graph name waits for the next graph.
ZStringContext *sv_string_context(int64_t) {
  static ZStringContext sc{};
  return &sc;
}
void sv_number16(int64_t v, int64_t, char *out16) {
  if (!out16) return;
  const std::string t = std::to_string(v);
  std::fill_n(out16, 16, ' ');
  std::copy_n(t.data(), std::min<size_t>(16, t.size()), out16);
}
// Lengths of unit code 3 are device pixels.
double sv_coord_query(int64_t, int64_t unit, int64_t axis, double len) {
  if (unit != 3) return len;
  return len * 100 / (axis == 1 ? kWidth : kHeight);
}
// No hardware text: coordinates stay as they are.
double sv_coord_snap(int64_t, double v, int64_t, int64_t) { return v; }

ZGfxTaskBlock *sv_task_block(void *) {
  TaskBlock &tb = task_block();
  ZGfxDevice *d = &tb.device;
  d->xpixels = kWidth;
  d->ypixels = kHeight;
  d->aspect = kHeight / kWidth;   // one vertical percent in horizontal percents
  d->cellheight = 3;
  d->cellwidth = kCharWidth * d->cellheight * d->aspect;
  d->ncolours = static_cast<int32_t>(dev().palette.size());
  d->capability = 0;
  d->hwtextok = 'N';
  std::copy_n("SVG     ", 8, d->name);
  std::fill_n(tb.options.font, 8, ' ');
  std::fill_n(tb.options.textcolour, 16, ' ');
  tb.state.lineattr = &tb.lineattr;
  tb.block.state = &tb.state;
  tb.block.device = d;
  tb.block.options = &tb.options;
  return &tb.block;
}

// The line width in force: the graphics state's word, 1 to 20 pixels.
int line_width() {
  const int32_t w = task_block().state.width;
  return w >= 1 && w <= 20 ? int(w) : 1;
}

svg::Stroke stroke(uint64_t c, int64_t type) {
  svg::Stroke s;
  s.colour = colour(c);
  s.width = line_width();
  s.dash = dashes(type);
  return s;
}

// The top of a graph: a line for its title, then one for the BY line of the current group.
constexpr double kTopLine = 1.5 * 3;   // percent of the height per line
double top_line_y(int line) { return vlen(3) * 1.1 + vlen(kTopLine) * line; }

// A graph begins on a new canvas; the BY line of the current group stands across the top, under
// the line of the graph's title (drawn when the graph ends, when its description is known).
int32_t sv_segment_init(int64_t, const char *, const ZGfxCatalogDesc *, void **segment, int64_t, int64_t) {
  DeviceState &st = dev();
  st.canvas = std::make_unique<svg::Canvas>(kWidth, kHeight);
  st.canvas->set_font_family("DejaVu Sans Mono, Liberation Mono, monospace");
  st.canvas->rect(0, 0, kWidth, kHeight, "white");
  if (Host *h = Host::current()) {
    const std::string &by = output_system(*h).by_line();
    if (!by.empty()) {
      svg::Font f;
      f.size = vlen(3);
      f.anchor = svg::Anchor::Middle;
      st.canvas->text(kWidth / 2, top_line_y(1), by, f);
    }
  }
  st.under = st.canvas->mark();
  st.annodata.clear();
  st.name.clear();
  st.description.clear();
  task_block().state.width = 1;
  task_block().lineattr.width = 1;
  if (segment) *segment = st.canvas.get();
  return 0;
}

// The area left for the graph: all of it, less one and a half text heights at the top for the
// title and as much again when the current group's BY line stands there.
void sv_avail_rect(int64_t, double *rect, int64_t, void *) {
  if (!rect) return;
  rect[0] = rect[1] = 0;
  rect[2] = 100;
  rect[3] = 100 - kTopLine;
  if (Host *h = Host::current(); h && !output_system(*h).by_line().empty()) rect[3] -= kTopLine;
}

// Symbol codes by name.
struct SymbolName {
  const char *name;
  int16_t code;
};
constexpr SymbolName kSymbols[] = {
    {"PLUS", ZSYM_PLUS},         {"X", ZSYM_CROSS},       {"CROSS", ZSYM_CROSS},
    {"STAR", ZSYM_STAR},         {"SQUARE", ZSYM_SQUARE}, {"DIAMOND", ZSYM_DIAMOND},
    {"TRIANGLE", ZSYM_TRIANGLE}, {"CIRCLE", ZSYM_CIRCLE}, {"DOT", ZSYM_DOT}};

int16_t sv_symbol_code(const char *name8) {
  if (!name8) return 0;
  std::string n(name8, 8);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  for (const SymbolName &k : kSymbols)
    if (strcasecmp(n.c_str(), k.name) == 0) return k.code;
  return 0;
}

// The device's symbol defaults: circles half a cell high, of width factor 1, no colour.
void sv_option_set(int64_t, int64_t, ZGfxSymbolBlock *b) {
  if (!b) return;
  std::memset(b, 0, sizeof *b);
  std::copy_n("CIRCLE  ", 8, b->symname[0]);
  std::copy_n("CIRCLE  ", 8, b->symname[1]);
  std::fill_n(b->colour, 16, ' ');
  b->height = 1.5f;
  b->widthfactor = 1;
  b->symbol = ZSYM_CIRCLE;
}

// Every font is set in the monospace face: no font is refused.
int32_t sv_font_query(int64_t, const char *, int64_t) { return 0; }

void sv_graph_described(int64_t, void *, int64_t, int64_t, void *) {}

// A catalog entry name not yet taken by a device graph of the run: NAME, else NAME with its
// end replaced by 1, 2, ... within 8 characters ("PROBPLOT", "PROBPLO1", ...).
std::string unique_name(const Document &doc, const std::string &name) {
  auto taken = [&](const std::string &n) {
    for (const Graph &g : doc.graphs)
      if (g.path == "device" && g.name == n) return true;
    return doc.released_device_graphs.count(n) > 0;
  };
  if (!taken(name)) return name;
  for (int k = 1; k < 100000000; k++) {
    const std::string num = std::to_string(k);
    const std::string n = name.substr(0, utf8_cut(name, 8 - std::min<size_t>(8, num.size()))) + num;
    if (!taken(n)) return n;
  }
  return name;
}

// The graph's catalog entry: its name (made unique among the run's device graphs, and left in
// the entry-name block) and description; the graph handle is the canvas.
int32_t sv_segment_begin(int64_t, int64_t, void *, void **graph, char *block, const char *entry8,
                         const ZGfxLongName *, const char *desc, int64_t, int64_t, int64_t, void *,
                         int64_t) {
  DeviceState &st = dev();
  st.name.assign(entry8 ? entry8 : "", entry8 ? 8 : 0);
  while (!st.name.empty() && (st.name.back() == ' ' || st.name.back() == '\0')) st.name.pop_back();
  if (Host *h = Host::current(); h && !st.name.empty())
    st.name = unique_name(output_system(*h).document(), st.name);
  if (block) {
    std::fill_n(block, 8, ' ');
    std::copy_n(st.name.data(), std::min<size_t>(8, st.name.size()), block);
  }
  st.description.assign(desc ? desc : "", desc ? 256 : 0);
  st.description = st.description.substr(0, st.description.find('\0'));
  while (!st.description.empty() && st.description.back() == ' ') st.description.pop_back();
  if (graph) *graph = st.canvas.get();
  return 0;
}

void sv_segment_end(int64_t, void *) {}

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
  // The title across the top: the entry's description, else its name.
  svg::Font f;
  f.size = vlen(3);
  f.anchor = svg::Anchor::Middle;
  st.canvas->group_begin("title");
  st.canvas->text(kWidth / 2, top_line_y(0), g.label, f);
  st.canvas->group_end();
  st.canvas->set_title(g.label);
  g.svg = st.canvas->str();
  st.canvas.reset();
  output_system(*h).add_graph(std::move(g), std::move(st.annodata));
  st.annodata.clear();
  if (status) *status = 0;
  return 0;
}

// Only plain colour names and #rrggbb reach the SVG.
bool plain_colour(const std::string &n) {
  return !n.empty() && (std::all_of(n.begin(), n.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) ||
                        (n.size() == 7 && n[0] == '#' &&
                         std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })));
}

uint64_t sv_color_index(int64_t, const char *name16) {
  std::string n(name16 ? name16 : "", name16 ? 16 : 0);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto &p = dev().palette;
  // "@N": a palette entry named by its index (a name longer than 16 characters).
  if (n.size() > 1 && n[0] == '@' && std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const uint64_t k = std::stoull(n.substr(1));
    return k < p.size() ? k : 0;
  }
  if (!plain_colour(n)) return 0;
  auto it = std::find(p.begin(), p.end(), n);
  if (it != p.end()) return uint64_t(it - p.begin());
  p.push_back(n);
  return p.size() - 1;
}

// A colour name longer than 16 characters: its palette entry as "@N" in the 16-byte field.
void sv_colour_long(const char *text, int64_t len, char *out16) {
  if (!out16) return;
  std::fill_n(out16, 16, ' ');
  std::string n(text ? text : "", text && len > 0 ? size_t(len) : 0);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!plain_colour(n)) return;
  auto &p = dev().palette;
  auto it = std::find(p.begin(), p.end(), n);
  if (it == p.end()) it = p.insert(p.end(), n);
  const std::string ref = "@" + std::to_string(it - p.begin());
  std::copy_n(ref.data(), std::min<size_t>(16, ref.size()), out16);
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

// A rectangle filled (pattern "S..." or "SOLID") or left empty ("EMPTY"); with K 3 it is also
// outlined in the second colour, an empty one without K 3 is outlined in it alone.
void sv_rect(int64_t, double l, double b, double r, double t, const char *pattern, uint64_t fill,
             int64_t k, uint64_t second, int64_t, int64_t) {
  if (!dev().canvas) return;
  const bool empty = pattern && std::string(pattern, 5) == "EMPTY";
  const double x = px(std::min(l, r)), y = py(std::max(b, t));
  const double w = std::fabs(px(r) - px(l)), hgt = std::fabs(py(b) - py(t));
  svg::Stroke s = stroke(second, 1);
  const bool outline = empty || k == 3;
  dev().canvas->rect(x, y, w, hgt, empty ? "none" : colour(fill), outline ? &s : nullptr);
}

// Erase regions: a registered rectangle, painted over with the background when erased.
std::vector<ZGfxEraseRegion> &erase_regions() {
  static std::vector<ZGfxEraseRegion> r;
  return r;
}
void sv_erase_register(int64_t, ZGfxEraseRegion *region, int64_t, int64_t, int64_t) {
  if (!region) return;
  auto &r = erase_regions();
  r.push_back(*region);
  region->handle = reinterpret_cast<void *>(r.size());
  region->count = 1;
}
void sv_erase(int64_t, int64_t, void **handle, int64_t, int64_t, int64_t) {
  auto &r = erase_regions();
  const size_t k = handle ? reinterpret_cast<size_t>(*handle) : 0;
  if (!dev().canvas || k == 0 || k > r.size()) return;
  const ZGfxEraseRegion &e = r[k - 1];
  dev().canvas->rect(px(std::min(e.left, e.right)), py(std::max(e.bottom, e.top)), std::fabs(px(e.right) - px(e.left)),
                     std::fabs(py(e.bottom) - py(e.top)), "white");
}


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

// The pixels of the finite points FROM .. TO-1 of POINTS (x, y pairs in percentage units) onto
// the end of OUT (x, y pairs), leaving out a point on a pixel of the canvas that an earlier one of
// them took (SEEN: a bit a pixel, or null to leave out none).
constexpr long kPixelsAcross = long(kWidth) + 1, kPixelsDown = long(kHeight) + 1;
void pixels_of(const double *points, size_t from, size_t to, uint64_t *seen, std::vector<double> &out) {
  for (size_t k = from; k < to; ++k) {
    const double x = points[2 * k], y = points[2 * k + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const double sx = px(x), sy = py(y);
    if (seen && std::isfinite(sx) && std::isfinite(sy)) {
      const long ix = svg::nearest(sx), iy = svg::nearest(sy);
      if (ix >= 0 && iy >= 0 && ix < kPixelsAcross && iy < kPixelsDown &&
          !svg::first_in(seen, size_t(iy * kPixelsAcross + ix)))
        continue;
    }
    out.push_back(sx);
    out.push_back(sy);
  }
}

// The COUNT markers of style MS at POINTS onto canvas CV, in their order. Many of them go in parts
// to the host's threads: each maps its part to pixels and keeps only the first point on a pixel of
// its part (a later one has the pixel and style of one before it, which the canvas would not draw
// again), and the canvas takes the parts' points in order; a part whose thread fails is mapped
// here. Fewer go to the canvas a batch at a time.
constexpr size_t kThreadedMarkers = size_t(1) << 16, kMarkerBatch = 512;
void draw_markers(svg::Canvas &cv, const double *points, size_t count, const svg::MarkerStyle &ms) {
  Host *h = Host::current();
  const size_t threads = h && count >= kThreadedMarkers ? std::min<size_t>(h->options().threads(), 64) : 1;
  std::vector<double> at;
  auto batches = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; k += kMarkerBatch) {
      at.clear();
      pixels_of(points, k, std::min(to, k + kMarkerBatch), nullptr, at);
      cv.markers(at.data(), at.size() / 2, ms);
    }
  };
  if (threads < 2) {
    at.reserve(2 * kMarkerBatch);
    batches(0, count);
    return;
  }
  struct Part {
    std::vector<double> kept;
    bool done = false;
  };
  std::vector<Part> parts(threads);
  auto work = [&](size_t p) {
    try {
      std::vector<uint64_t> seen(size_t(kPixelsAcross * kPixelsDown + 63) / 64);
      pixels_of(points, count * p / threads, count * (p + 1) / threads, seen.data(), parts[p].kept);
      parts[p].done = true;
    } catch (const std::bad_alloc &) {
      parts[p].kept = {};
    }
  };
  {
    std::vector<TaskThread> crew;
    crew.reserve(threads - 1);
    for (size_t p = 1; p < threads; ++p) {
      try {
        crew.emplace_back([&work, p] { work(p); });
      } catch (const std::system_error &) {
        break;   // the parts without a thread are mapped below
      }
    }
    work(0);
    for (TaskThread &t : crew) t.join();
  }
  for (size_t p = 0; p < threads; ++p) {
    if (parts[p].done) cv.markers(parts[p].kept.data(), parts[p].kept.size() / 2, ms);
    else batches(count * p / threads, count * (p + 1) / threads);
  }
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
  svg::Canvas &cv = *dev().canvas;
  clip_begin(clip);
  draw_markers(cv, mb->points, mb->count, ms);
  if (clip) cv.end_clip();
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
// The ANNOTATE= copy the module prepared (a temporary data set, read through the data area's
// hook) drawn in the graph's coordinate systems, and recorded with the graph as data for graphs
// (the JSON lines carry it as a table). Coordinate systems of XSYS and YSYS:
//   "1" percent of the frame     "2" data (axis units: through the axis map)
//   "3" percent of the graph     "4" character cells from the frame's corner
//   "5" percent of the procedure's area (the graph less the border cell)
//   "6" character cells from that area's corner
//   "7", "8", "9", "A", "B", "C" the same six relative to the current position.
// A blank XSYS or YSYS is "3"; HSYS (the units of SIZE) takes the same codes, blank "4". Every
// code is read by zannocode (host/zsvc_gfx.h), as the module's conversion to data units reads
// XSYS and YSYS: an item in a system that is no code is not drawn.
// Functions: MOVE; DRAW (LINE= type, SIZE= width); LABEL (TEXT= at POSITION= 1-9 or A-F, SIZE=
// height in HSYS units, ANGLE= turns the text about its point, ROTATE= each character); SYMBOL (TEXT= names the marker);
// BAR (a rectangle from the current position; STYLE= "E..." an outline, else filled); FRAME
// (the border of the area of the XSYS system; STYLE= "S..." filled); PIE (a sector of radius
// SIZE about the point from ANGLE= through ROTATE= degrees, default the whole circle); POLY and
// POLYCONT (a filled polygon, outlined with STYLE= "E..."). IMAGE and any other function are
// counted as not drawn. WHEN= "B" puts an item under the graph. An item that uses a data-unit
// coordinate ("2" or "8") is clipped to the frame.

double field(const uint8_t *d, int off) {
  double v;
  std::memcpy(&v, d + off, 8);
  return v;
}

std::string trimmed(std::string t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  size_t k = 0;
  while (k < t.size() && t[k] == ' ') k++;
  return t.substr(k);
}

std::string upper(std::string t) {
  for (char &c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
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

AnnotateDataHook &data_hook() {
  static AnnotateDataHook hook;
  return hook;
}

// The copy's variables of one observation, by name.
struct AnnoRow {
  const AnnotateData &d;
  size_t r;
  double num(const char *name) const {
    const int j = d.var(name);
    if (j < 0 || !d.numeric[size_t(j)]) return std::nan("");
    const double v = d.num[size_t(j)][r];
    return std::isfinite(v) && std::fabs(v) < 1e300 ? v : std::nan("");   // missing values: NaN
  }
  // A text written as a number (R writes a number so) reads as its digits.
  std::string text(const char *name) const {
    const int j = d.var(name);
    if (j < 0) return "";
    if (!d.numeric[size_t(j)]) return trimmed(d.text[size_t(j)][r]);
    const double v = num(name);
    if (std::isnan(v)) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  // A code (XSYS, YSYS, HSYS, POSITION, WHEN) as the module's conversion reads it: zannocode of
  // the value as the copy holds it; blank (the default) without the variable.
  char sys(const char *name) const {
    const int j = d.var(name);
    if (j < 0) return ' ';
    if (d.numeric[size_t(j)]) return zannocode(d.num[size_t(j)][r]);
    const std::string &t = d.text[size_t(j)][r];
    return zannocode(t.data(), t.size());
  }
};

// The areas of the coordinate systems (percent units): left, bottom, width, height.
struct Area {
  double l, b, w, h;
};

struct AnnoFrame {
  Area frame, graph, proc;
  double sx, ox, sy, oy;      // the axis maps
  double cellw, cellh;        // a character cell
};

// One coordinate of system SYS along an axis (HORIZ) to percent units; CUR the current position.
bool place(const AnnoFrame &f, bool horiz, char sys, double v, double cur, double *out) {
  if (!std::isfinite(v)) return false;
  auto lo = [&](const Area &a) { return horiz ? a.l : a.b; };
  auto len = [&](const Area &a) { return horiz ? a.w : a.h; };
  const double cell = horiz ? f.cellw : f.cellh;
  const double s = horiz ? f.sx : f.sy, o = horiz ? f.ox : f.oy;
  switch (sys) {
  case '1': *out = lo(f.frame) + v / 100 * len(f.frame); return true;
  case '2': *out = s * v + o; return true;
  case '3': case ' ': *out = lo(f.graph) + v / 100 * len(f.graph); return true;
  case '4': *out = lo(f.frame) + v * cell; return true;
  case '5': *out = lo(f.proc) + v / 100 * len(f.proc); return true;
  case '6': *out = lo(f.proc) + v * cell; return true;
  case '7': *out = cur + v / 100 * len(f.frame); return true;
  case '8': *out = cur + s * v; return true;
  case '9': *out = cur + v / 100 * len(f.graph); return true;
  case 'A': *out = cur + v * cell; return true;
  case 'B': *out = cur + v / 100 * len(f.proc); return true;
  case 'C': *out = cur + v * cell; return true;
  default: return false;
  }
}

// A height of SIZE in HSYS units to vertical percent units (cells by default).
double height_of(const AnnoFrame &f, char hsys, double size) {
  switch (hsys) {
  case '1': case '7': return size / 100 * f.frame.h;
  case '3': case '9': return size / 100 * f.graph.h;
  case '5': case 'B': return size / 100 * f.proc.h;
  case '2': case '8': return std::fabs(size * f.sy);
  default: return size * f.cellh;
  }
}

// The area a FRAME of system SYS borders.
const Area &area_of(const AnnoFrame &f, char sys) {
  switch (sys) {
  case '3': case '9': case ' ': return f.graph;
  case '5': case '6': case 'B': case 'C': return f.proc;
  default: return f.frame;
  }
}

// The copy as a table of data for the graph (every variable, every observation).
Table anno_table(const AnnotateData &d) {
  Table t;
  t.name = "Annotate";
  t.label = "ANNOTATE= " + d.source + " (prepared copy)";
  t.path = "device.annotate";
  for (size_t j = 0; j < d.names.size(); ++j) {
    Column c;
    c.name = c.label = d.names[j];
    c.type = d.numeric[j] ? 5 : 66;
    t.columns.push_back(std::move(c));
  }
  for (size_t r = 0; r < d.nobs; ++r) {
    std::vector<Value> row;
    for (size_t j = 0; j < d.names.size(); ++j)
      row.push_back(d.numeric[j] ? Value::number(d.num[j][r]) : Value::text(trimmed(d.text[j][r])));
    t.rows.push_back(std::move(row));
  }
  return t;
}

int32_t sv_annotate(const ZAnnoRequest *rq) {
  DeviceState &st = dev();
  if (!st.canvas || !rq || !rq->prepared || !rq->haxis || !rq->vaxis || !data_hook()) return 0;
  AnnotateData data;
  if (!data_hook()(rq->prepared, rq->input, data)) return 0;
  st.annodata.push_back(anno_table(data));
  const uint8_t *hd = rq->haxis, *vd = rq->vaxis;
  AnnoFrame f;
  f.frame.l = field(hd, ZANNO_AX_ORIGIN) + field(hd, ZANNO_AX_BAND);
  f.frame.w = field(hd, ZANNO_AX_EXTENT) - field(hd, ZANNO_AX_BAND) - field(hd, ZANNO_AX_MARGIN);
  f.frame.b = field(vd, ZANNO_AX_ORIGIN2) + field(vd, ZANNO_AX_BAND);
  f.frame.h = field(vd, ZANNO_AX_EXTENT) - field(vd, ZANNO_AX_BAND) - field(vd, ZANNO_AX_MARGIN);
  f.graph = Area{0, 0, 100, 100};
  f.cellh = 3;
  f.cellw = kCharWidth * f.cellh * kHeight / kWidth;
  f.proc = Area{f.cellw, f.cellh, 100 - 2 * f.cellw, 100 - 2 * f.cellh};
  if (const double *r = rq->availrect; r && r[2] > r[0] && r[3] > r[1])
    f.proc = Area{r[0], r[1], r[2] - r[0], r[3] - r[1]};
  f.sx = field(hd, ZANNO_AX_SCALE), f.ox = field(hd, ZANNO_AX_OFFSET);
  f.sy = field(vd, ZANNO_AX_SCALE), f.oy = field(vd, ZANNO_AX_OFFSET);
  double cx = f.frame.l, cy = f.frame.b;
  int32_t drawn = 0, skipped = 0;
  std::vector<std::pair<double, double>> poly;
  std::string polycolour, polystyle;
  bool polyclip = false;
  const size_t under = st.under;   // where items drawn WHEN="B" go
  auto item = [&](bool before, bool clip, const auto &draw) {
    const size_t from = st.canvas->mark();
    if (clip)
      st.canvas->begin_clip(px(f.frame.l), py(f.frame.b + f.frame.h), px(f.frame.l + f.frame.w) - px(f.frame.l),
                            py(f.frame.b) - py(f.frame.b + f.frame.h));
    draw();
    if (clip) st.canvas->end_clip();
    if (before) st.canvas->move_back(from, under);
    drawn++;
  };
  auto close_poly = [&](bool before) {
    if (poly.size() >= 3) {
      svg::Stroke s = stroke(sv_color_index(0, polycolour.c_str()), 1);
      const bool empty = !polystyle.empty() && polystyle[0] == 'E';
      item(before, polyclip, [&] { st.canvas->polygon(poly, empty ? "none" : s.colour, empty ? 0 : 1, &s); });
    }
    poly.clear();
  };
  st.canvas->group_begin("annotate");
  for (size_t k = 0; k < data.nobs; ++k) {
    if (!data.ingroup.empty() && !data.ingroup[k]) continue;
    const AnnoRow o{data, k};
    const std::string fn = upper(o.text("FUNCTION"));
    const char xs = o.sys("XSYS"), ys = o.sys("YSYS"), hsys = o.sys("HSYS");
    const bool before = o.sys("WHEN") == 'B';
    const bool clip = xs == '2' || xs == '8' || ys == '2' || ys == '8';
    std::string cname = o.text("COLOR");
    cname.resize(16, ' ');
    const uint64_t c = trimmed(cname).empty() ? 0 : sv_color_index(0, cname.c_str());
    const double size = o.num("SIZE");
    const bool sizegiven = std::isfinite(size) && size > 0 && size < 100;
    const std::string style = upper(o.text("STYLE"));
    if (fn != "POLYCONT") close_poly(before);
    if (fn == "FRAME") {
      if (xs == ZANNO_NOCODE) {  // the border of no system's area
        skipped++;
        continue;
      }
      const Area &a = area_of(f, xs);
      svg::Stroke s = stroke(c, std::isfinite(o.num("LINE")) ? int64_t(o.num("LINE")) : 1);
      if (sizegiven) s.width = std::clamp(size, 1.0, 20.0);
      const bool fill = !style.empty() && style[0] == 'S';
      item(before, false, [&] {
        st.canvas->rect(px(a.l), py(a.b + a.h), px(a.l + a.w) - px(a.l), py(a.b) - py(a.b + a.h),
                        fill ? colour(c) : "none", &s);
      });
      continue;
    }
    double x, y;
    if (!place(f, true, xs, o.num("X"), cx, &x) || !place(f, false, ys, o.num("Y"), cy, &y)) {
      skipped++;
      continue;
    }
    if (fn == "MOVE") {
    } else if (fn == "DRAW") {
      const double lt = o.num("LINE");
      svg::Stroke s = stroke(c, std::isfinite(lt) && lt >= 1 && lt <= 46 ? int64_t(lt) : 1);
      if (sizegiven) s.width = std::clamp(size, 1.0, 20.0);
      const double x0 = cx, y0 = cy;
      item(before, clip, [&] { st.canvas->line(px(x0), py(y0), px(x), py(y), s); });
    } else if (fn == "LABEL" || fn.empty()) {
      const std::string text = o.text("TEXT");
      if (text.empty()) {
        skipped++;
        continue;
      }
      // POSITION: 1-3 above the point, 4-6 centred on it, 7-9 below; within each row the text
      // ends at, is centred on or starts at the point. A-F as 1-6 a half line lower.
      char pos = o.sys("POSITION");
      double half = 0;
      if (pos >= 'A' && pos <= 'F') {
        pos = char('1' + (pos - 'A'));
        half = 0.5;
      }
      if (pos < '1' || pos > '9') pos = '5';
      const int row = (pos - '1') / 3, col = (pos - '1') % 3;
      svg::Font ft;
      ft.size = vlen(height_of(f, hsys, sizegiven ? size : 1));
      ft.colour = colour(c);
      ft.anchor = col == 0 ? svg::Anchor::End : col == 1 ? svg::Anchor::Middle : svg::Anchor::Start;
      const double angle = o.num("ANGLE");
      if (std::isfinite(angle)) ft.rotate = angle;
      if (const double turn = o.num("ROTATE"); std::isfinite(turn)) ft.glyph_rotate = turn;
      // The offset from the point along the text's up direction, turned with it.
      const double up = -((row == 0 ? -0.3 : row == 1 ? 0.35 : 1.0) + half) * ft.size;
      const double rad = ft.rotate * M_PI / 180;
      const double tx = px(x) - up * std::sin(rad), ty = py(y) - up * std::cos(rad);
      item(before, false, [&] { st.canvas->text(tx, ty, text, ft); });
    } else if (fn == "SYMBOL") {
      svg::MarkerStyle ms;
      ms.shape = anno_marker(o.text("TEXT"), &ms.filled);
      ms.size = std::clamp(vlen(height_of(f, hsys, sizegiven ? size : 1)) * 2 / 3, 2.0, 40.0);
      ms.colour = colour(c);
      item(before, clip, [&] { st.canvas->marker(px(x), py(y), ms); });
    } else if (fn == "BAR") {
      svg::Stroke s = stroke(c, 1);
      const double l = std::min(px(cx), px(x)), t = std::min(py(cy), py(y));
      const double w = std::fabs(px(x) - px(cx)), h = std::fabs(py(y) - py(cy));
      const bool empty = !style.empty() && style[0] == 'E';
      item(before, clip, [&] { st.canvas->rect(l, t, w, h, empty ? "none" : colour(c), &s); });
    } else if (fn == "PIE") {
      // A sector about (x, y): radius SIZE (HSYS units, the same length across and up), from
      // ANGLE degrees (counter-clockwise from the right) through ROTATE degrees.
      const double r = vlen(height_of(f, hsys, sizegiven ? size : 1));
      const double a0 = std::isfinite(o.num("ANGLE")) ? o.num("ANGLE") : 0;
      double sweep = std::isfinite(o.num("ROTATE")) ? o.num("ROTATE") : 360;
      sweep = std::clamp(sweep, -360.0, 360.0);
      const bool whole = std::fabs(sweep) >= 360;
      std::vector<std::pair<double, double>> pts;
      if (!whole) pts.emplace_back(px(x), py(y));
      const int steps = std::max(4, int(std::fabs(sweep) / 3));
      for (int i = 0; i <= steps; i++) {
        const double t = (a0 + sweep * i / steps) * M_PI / 180;
        pts.emplace_back(px(x) + r * std::cos(t), py(y) - r * std::sin(t));
      }
      svg::Stroke s = stroke(c, 1);
      const bool empty = style.empty() || style[0] == 'E';
      item(before, clip, [&] { st.canvas->polygon(pts, empty ? "none" : colour(c), empty ? 0 : 1, &s); });
    } else if (fn == "POLY" || fn == "POLYCONT") {
      if (fn == "POLY" || poly.empty()) {
        poly.clear();
        polycolour = cname;
        polystyle = style;
        polyclip = false;
      }
      polyclip = polyclip || clip;
      poly.emplace_back(px(x), py(y));
    } else {
      skipped++;   // IMAGE and the functions this device does not draw
      continue;
    }
    cx = x;
    cy = y;
  }
  close_poly(false);
  st.canvas->group_end();
  if (Host *h = Host::current())
    h->log().notef("ANNOTATE= data set %s: items drawn: %d; observations not drawn: %d (a function "
                   "this host does not draw, a missing coordinate or an unknown coordinate system).",
                   data.source.c_str(), int(drawn), int(skipped));
  return drawn;
}

}  // namespace

void set_annotate_data_hook(AnnotateDataHook hook) { data_hook() = std::move(hook); }

int AnnotateData::var(const std::string &name) const {
  for (size_t j = 0; j < names.size(); ++j)
    if (strcasecmp(names[j].c_str(), name.c_str()) == 0) return int(j);
  return -1;
}

void install_devgfx(Host &h) {
#define GFX(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  GFX(vxGfxTaskBlockGet, &sv_task_block);
  GFX(vxGfxSegmentInit, &sv_segment_init);
  GFX(vxGfxCall56, &sv_avail_rect);
  GFX(vxGfxOptionSet, &sv_option_set);
  GFX(vxGfxCall101, &sv_symbol_code);
  GFX(vxGfxFontQuery, &sv_font_query);
  GFX(vxGfxCall55, &sv_graph_described);
  GFX(vxGfxGraphEnd, &sv_graph_end);
  GFX(vxGfxSegmentBegin, &sv_segment_begin);
  GFX(vxGfxSegmentEnd, &sv_segment_end);
  GFX(vxGfxColorIndex, &sv_color_index);
  GFX(vxGfxColorSlot, &sv_color_slot);
  GFX(vxGfxDraw, &sv_draw);
  GFX(vxGfxCall39, &sv_rect);
  GFX(vxGfxPolyline, &sv_polyline);
  GFX(vxGfxMarkers, &sv_markers);
  GFX(vxGfxTextPut, &sv_text_put);
  GFX(vxGfxTextMeasure, &sv_text_measure);
  GFX(vxGfxAnnotate, &sv_annotate);
  GFX(vxGfxTaskStateGet, &sv_task_state);
  GFX(vxGfxDeviceNotReady, &sv_device_not_ready);
  GFX(vxGfxModeSet, &sv_mode_set);
  GFX(vxGfxCatalogModeSet, &sv_catalog_mode);
  GFX(vxGfxCoordQuery, &sv_coord_query);
  GFX(vxGfxCoordSnap, &sv_coord_snap);
  GFX(vxGfxCall229, &sv_colour_long);
  GFX(vxGfxCall67, &sv_erase_register);
  GFX(vxGfxCall68, &sv_erase);
  GFX(vxImageLoad, &sv_image_load);
  GFX(vxLibMemberFind, &sv_member_find);
  GFX(vxStringContextGet, &sv_string_context);
  GFX(vxNumberFormat16, &sv_number16);
#undef GFX
}

}  // namespace stathost::output
