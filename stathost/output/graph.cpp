// Renderers of the statistical-graphics templates (see graph.h).
//
// Layout of every plot: the titles on top, then (survival plots with censored values shown) a
// band of censored-value marks above the frame, or beside it on the right under Rotate; the plot
// area with grid, reference lines, fitted curves with their limits, observation markers and the
// inset; the axes with ticks and labels on the left and at the bottom; the legend under the
// horizontal axis label.
//
// Data axes: the "x" data axis holds XPlot, Xvalue2, Censor and XRef (lifetime or dose; the
// probability for IPPPlot), the "y" data axis YPlot, Yvalue2 and YRef. Without Rotate x runs
// across and y up; Rotate turns them.
#include "stathost/output/graph.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <tuple>

#include "stathost/core/taskthread.h"
#include "stathost/core/text.h"
#include "stathost/output/graph_bayes.h"
#include "stathost/output/render.h"
#include "stathost/output/svg.h"

namespace stathost::output {

namespace {

using svg::Anchor;
using svg::Canvas;
using svg::Font;
using svg::Marker;
using svg::MarkerStyle;
using svg::Stroke;
using Points = std::vector<std::pair<double, double>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A range bound at or beyond this magnitude is a tracker's start value: no bound.
const double kUnset = 1e300;

const char *const kPalette[] = {"#2a5599", "#b2372f", "#2e8b3e", "#8a4fb0", "#d27a12",
                                "#1f8f99", "#8c6d31", "#c2458f", "#555555", "#6b8e23"};
const char *colour(size_t k) { return kPalette[k % (sizeof kPalette / sizeof *kPalette)]; }

bool iequal(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string as_text(const Value &v) {
  switch (v.kind) {
  case Value::Text:
  case Value::Char: return v.s;
  case Value::Int: return std::to_string(v.i);
  case Value::Bool: return v.i ? "true" : "false";
  case Value::Double: {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v.d);
    return b;
  }
  default: return "";
  }
}

// The graph's dynamic variables by name (case-insensitive, as the template language has them).
class Vars {
public:
  explicit Vars(const NamedValues &v) : v_(v) {}
  const Value *find(const std::string &name) const {
    for (const auto &[n, val] : v_)
      if (iequal(n, name)) return &val;
    return nullptr;
  }
  std::string text(const std::string &name, const std::string &dflt = "") const {
    const Value *v = find(name);
    return v && v->kind != Value::None ? trim_blanks(as_text(*v)) : dflt;
  }
  double number(const std::string &name) const {
    const Value *v = find(name);
    return v ? numeric_value(*v) : kNaN;
  }
  bool flag(const std::string &name, bool dflt) const {
    const Value *v = find(name);
    if (!v || v->kind == Value::None) return dflt;
    if (v->kind == Value::Text) {
      std::string s = lower(trim_blanks(v->s));
      return !(s == "0" || s == "false" || s == "off" || s.empty());
    }
    double d = numeric_value(*v);
    return std::isnan(d) ? dflt : d != 0;
  }

private:
  const NamedValues &v_;
};

// Column access on one data object; an absent column reads as missing.
class Data {
public:
  Data() = default;
  explicit Data(const Table *t) : t_(t) {}
  bool has(const std::string &name) const { return index(name) >= 0; }
  size_t rows() const { return t_ ? t_->rows.size() : 0; }
  // A column named by a literal is looked up once (the names a renderer asks for each row).
  double d(size_t r, const char *name) const { return cell_number(r, index(name)); }
  double d(size_t r, const std::string &name) const { return cell_number(r, index(name)); }
  std::string s(size_t r, const char *name) const { return cell_text(r, index(name)); }
  std::string s(size_t r, const std::string &name) const { return cell_text(r, index(name)); }
  // A column's index, resolved once for a loop over every row, and a number read through it.
  int col(const char *name) const { return index(name); }
  double at(size_t r, int c) const { return cell_number(r, c); }
  // at(r, c) for the COUNT rows from FIRST on (as many as there are) into OUT.
  void numbers(int c, size_t first, size_t count, double *out) const {
    if (c < 0) std::fill_n(out, count, kNaN);
    else t_->rows.numbers(static_cast<size_t>(c), first, count, out);
  }
  // The same numbers where the table keeps them (Rows::number_runs): FN(k, n, p) for runs of N
  // rows from FIRST+k on, P their numbers (a missing one any non-finite number) or null.
  template <class Fn> void runs(int c, size_t first, size_t count, Fn &&fn) const {
    if (c < 0) fn(size_t(0), count, static_cast<const double *>(nullptr));
    else t_->rows.number_runs(static_cast<size_t>(c), first, count, fn);
  }

private:
  double cell_number(size_t r, int c) const { return c < 0 ? kNaN : t_->rows.number(r, static_cast<size_t>(c)); }
  std::string cell_text(size_t r, int c) const {
    return c < 0 || c >= static_cast<int>(t_->rows.width(r)) ? "" : trim_blanks(as_text(t_->rows.cell(r, c)));
  }
  int index(const char *name) const {
    for (const auto &[p, k] : literals_)
      if (p == name) return k;
    const int k = index(std::string(name));
    literals_.emplace_back(name, k);
    return k;
  }
  int index(const std::string &name) const {
    if (!t_) return -1;
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    int k = -1;
    for (size_t c = 0; c < t_->columns.size(); ++c)
      if (iequal(t_->columns[c].name, name)) k = static_cast<int>(c);
    cache_[name] = k;
    return k;
  }
  const Table *t_ = nullptr;
  mutable std::map<std::string, int> cache_;
  mutable std::vector<std::pair<const char *, int>> literals_;
};

// The rows of a large graph are worked on in parts of kPart rows: each part's columns are read
// in bulk and its points transformed by whichever of the threads takes it, the calling thread
// among them, and then the parts' points are drawn on the calling thread in their order, so
// that the drawing is the one a single thread makes. A part waiting to be drawn keeps one of a
// few slots of the buffers, so that they are few pages, used again and again.
constexpr size_t kPart = size_t(1) << 13;

// The parts of N rows, and the slots that THREADS threads use for them.
size_t parts_of(size_t n) { return (n + kPart - 1) / kPart; }
size_t slots_for(size_t n, unsigned threads) { return std::min<size_t>(2 * size_t(std::max(1u, threads)), parts_of(n)); }

// WORK(first, count, slot, worker) for each part of rows [0, N) (SLOT < slots_for(n, threads),
// WORKER < THREADS the thread, 0 the calling one), then DONE(first, count, slot) for each part in
// order on the calling thread. A thread takes the parts in their order; one that cannot be
// started leaves them to the others. WORK must not throw.
template <class Work, class Done> void in_parts(size_t n, unsigned threads, Work &&work, Done &&done) {
  const size_t parts = parts_of(n), slots = slots_for(n, threads);
  if (parts == 0) return;
  struct Crew {
    std::mutex m;
    std::condition_variable ready_cv, slot_cv;  // a part is ready; a slot is free
    size_t next = 0, drawn = 0;   // the next part to be taken; the parts drawn
    std::vector<char> ready;      // per slot: its part is worked on
    bool stop = false;
  } crew;
  crew.ready.assign(slots, 0);
  // Under the lock: whether a part can be taken (there is one, and a slot for it).
  auto can_take = [&] { return crew.next < parts && crew.next < crew.drawn + slots; };
  auto take = [&](std::unique_lock<std::mutex> &lock, size_t worker) {
    const size_t p = crew.next++;
    lock.unlock();
    work(p * kPart, std::min(kPart, n - p * kPart), p % slots, worker);
    lock.lock();
    crew.ready[p % slots] = 1;
    crew.ready_cv.notify_one();
  };
  auto worker = [&](size_t w) {
    std::unique_lock lock(crew.m);
    for (;;) {
      crew.slot_cv.wait(lock, [&] { return crew.stop || crew.next >= parts || can_take(); });
      if (crew.stop || crew.next >= parts) return;
      take(lock, w);
    }
  };
  std::vector<TaskThread> pool;
  const size_t want = std::min<size_t>(std::max(1u, threads), parts);
  pool.reserve(want - 1);
  for (size_t w = 1; w < want; ++w) {
    try {
      pool.emplace_back([&worker, w] { worker(w); });
    } catch (const std::system_error &) {
      break;
    }
  }
  struct Stop {
    Crew &crew;
    std::vector<TaskThread> &pool;
    ~Stop() {
      {
        std::lock_guard lock(crew.m);
        crew.stop = true;
      }
      crew.slot_cv.notify_all();
      for (TaskThread &t : pool) t.join();
    }
  } stop{crew, pool};
  std::unique_lock lock(crew.m);
  for (size_t p = 0; p < parts; ++p) {
    // The calling thread works on parts too while the one to be drawn next is not ready.
    while (!crew.ready[p % slots]) {
      if (can_take()) take(lock, 0);
      else crew.ready_cv.wait(lock);
    }
    lock.unlock();
    done(p * kPart, std::min(kPart, n - p * kPart), p % slots);
    lock.lock();
    crew.ready[p % slots] = 0;
    ++crew.drawn;
    crew.slot_cv.notify_one();
  }
}

// Tick label of V: "%g" after rounding away the representation noise of a multiple of STEP.
std::string tick_text(double v, double step) {
  if (step > 0 && std::fabs(v) < step * 1e-9) v = 0;
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

struct Axis {
  bool log = false;
  double lo = 0, hi = 1;    // data range shown (after the offsets), in data units
  double p0 = 0, p1 = 1;    // pixels of lo and hi
  std::vector<std::pair<double, std::string>> ticks;
  std::vector<double> minor;  // minor log grid values

  double t(double v) const { return log ? (v > 0 ? std::log10(v) : kNaN) : v; }
  double map(double v) const {
    const auto [a, b] = ends();
    return place(t(v), a, b);
  }
  bool inside(double v) const {
    const auto [a, b] = ends();
    return within(t(v), a, b);
  }
  // map(v) where inside(v), else NaN: one transform of v for both.
  double map_inside(double v) const { return scale().map_inside(v); }

  // The axis as it maps values, read only (for threads mapping points at once).
  struct Scale {
    bool log;
    double a, b, p0, p1;  // the transformed ends and their pixels
    double map_inside(double v) const {
      const double x = log ? (v > 0 ? std::log10(v) : kNaN) : v;
      return within(x, a, b) ? place(x, a, b, p0, p1) : kNaN;
    }
  };
  Scale scale() const {
    const auto [a, b] = ends();
    return Scale{log, a, b, p0, p1};
  }

private:
  // t(lo) and t(hi), computed again only when the range changes (a graph maps every point).
  std::pair<double, double> ends() const {
    if (!(lo == memo_lo_ && hi == memo_hi_ && log == memo_log_)) {
      memo_lo_ = lo, memo_hi_ = hi, memo_log_ = log;
      memo_a_ = t(lo), memo_b_ = t(hi);
    }
    return {memo_a_, memo_b_};
  }
  mutable double memo_lo_ = kNaN, memo_hi_ = kNaN, memo_a_ = kNaN, memo_b_ = kNaN;
  mutable bool memo_log_ = false;
  // The pixel of transformed value X on an axis from A to B (transformed) drawn from P0 to P1.
  double place(double x, double a, double b) const { return place(x, a, b, p0, p1); }
  static double place(double x, double a, double b, double p0, double p1) {
    if (!std::isfinite(x) || b == a) return kNaN;
    return p0 + (x - a) / (b - a) * (p1 - p0);
  }
  static bool within(double x, double a, double b) {
    double eps = 1e-9 * std::fabs(b - a);
    return std::isfinite(x) && x >= std::min(a, b) - eps && x <= std::max(a, b) + eps;
  }
};

// The smallest and largest of the values given to an axis that it can show.
struct Extent {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  void add(const Axis &ax, double v) {
    if (std::isfinite(v) && std::fabs(v) < kUnset && (!ax.log || v > 0)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // The values of O given after this one's (the same as adding them one by one).
  void add(const Extent &o) {
    lo = std::min(lo, o.lo);
    hi = std::max(hi, o.hi);
  }
};

// Whether VMIN and VMAX are bounds that axis AX can show: both there, in order (and positive on
// a log axis). Else the axis shows the data's range.
bool bounds_given(const Axis &ax, double vmin, double vmax) {
  return std::isfinite(vmin) && std::isfinite(vmax) && std::fabs(vmin) < kUnset && std::fabs(vmax) < kUnset &&
         vmin <= vmax && (!ax.log || vmin > 0);
}

// The range of an axis: the given bounds, or (one missing, or min above max) the data's.
void set_range(Axis &ax, double vmin, double vmax, const Extent &data, const std::string &offset) {
  double lo = vmin, hi = vmax;
  if (!bounds_given(ax, vmin, vmax)) {
    lo = data.lo, hi = data.hi;
    if (lo > hi) lo = ax.log ? 1 : 0, hi = ax.log ? 10 : 1;
  }
  double a = ax.t(lo), b = ax.t(hi);
  if (b - a <= std::fabs(a) * 1e-12) {
    double w = ax.log ? 0.5 : (a == 0 ? 1 : std::fabs(a) * 0.1);
    a -= w, b += w;
  }
  // Offsets: "Auto", or a number taken as a percentage of the axis length at each end.
  double pad = 0.03;
  if (!offset.empty() && !iequal(offset, "auto")) {
    char *end = nullptr;
    double o = std::strtod(offset.c_str(), &end);
    if (end != offset.c_str() && std::isfinite(o) && o >= 0 && o < 45) pad = o / 100;
  }
  double w = b - a;
  a -= pad * w, b += pad * w;
  ax.lo = ax.log ? std::pow(10.0, a) : a;
  ax.hi = ax.log ? std::pow(10.0, b) : b;
}

// Linear ticks at 1, 2 or 5 times a power of ten, about six across the range.
void linear_ticks(Axis &ax) {
  double span = ax.hi - ax.lo;
  double raw = span / 6, mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  double first = std::ceil(ax.lo / step - 1e-9);
  for (double k = first; k * step <= ax.hi + step * 1e-9 && ax.ticks.size() < 50; k += 1)
    ax.ticks.emplace_back(k * step, tick_text(k * step, step));
}

// Log ticks at the decades; with fewer than two decades in range also at 2 and 5 times them.
void log_ticks(Axis &ax, bool minor) {
  int d0 = static_cast<int>(std::floor(std::log10(ax.lo))),
      d1 = static_cast<int>(std::ceil(std::log10(ax.hi)));
  int decades = 0;
  for (int d = d0; d <= d1; ++d)
    if (ax.inside(std::pow(10.0, d))) ++decades;
  for (int d = d0; d <= d1 && d - d0 < 400; ++d)
    for (int m = 1; m <= 9; ++m) {
      double v = m * std::pow(10.0, d);
      if (!ax.inside(v)) continue;
      bool major = m == 1 || (decades < 2 && (m == 2 || m == 5));
      if (major) ax.ticks.emplace_back(v, tick_text(v, 0));
      else if (minor) ax.minor.push_back(v);
    }
  if (ax.ticks.empty()) linear_ticks(ax);
}

// Ticks given as values with labels ("_Ticks", "_TickLabels"): blank-separated numbers, and
// blank-separated labels each possibly in single quotes.
void given_ticks(Axis &ax, const std::string &values, const std::string &labels) {
  std::istringstream vs(values);
  std::vector<std::string> lab;
  for (size_t k = 0; k < labels.size();) {
    while (k < labels.size() && labels[k] == ' ') ++k;
    if (k >= labels.size()) break;
    size_t e;
    if (labels[k] == '\'') {
      e = labels.find('\'', k + 1);
      if (e == std::string::npos) e = labels.size();
      lab.push_back(trim_blanks(labels.substr(k + 1, e - k - 1)));
      k = e + 1;
    } else {
      e = labels.find(' ', k);
      if (e == std::string::npos) e = labels.size();
      lab.push_back(labels.substr(k, e - k));
      k = e;
    }
  }
  std::string tok;
  for (size_t k = 0; vs >> tok; ++k) {
    char *end = nullptr;
    double v = std::strtod(tok.c_str(), &end);
    if (end == tok.c_str() || !std::isfinite(v) || !ax.inside(v)) continue;
    ax.ticks.emplace_back(v, k < lab.size() ? lab[k] : tok);
  }
}

enum class Kind { Survival, PredP, LPred, IPP, CDF, None };

Kind kind_of(const std::string &path, bool &sqr, bool &per, bool &rotate) {
  std::string p = lower(path);
  sqr = per = rotate = false;
  const std::string sv = "stat.velmora.graphics.";
  if (p.rfind(sv, 0) == 0) {
    std::string r = p.substr(sv.size());
    if (r.rfind("sqr", 0) == 0) sqr = true, r = r.substr(3);
    if (r.rfind("probabilityplot", 0) != 0) return Kind::None;
    r = r.substr(15);
    if (r.rfind("per", 0) == 0) per = true, r = r.substr(3);
    if (r == "rotate") rotate = true, r.clear();
    return r.empty() ? Kind::Survival : Kind::None;
  }
  if (p == "stat.probit.graphics.predpplot") return Kind::PredP;
  if (p == "stat.probit.graphics.lpredplot") return Kind::LPred;
  if (p == "stat.probit.graphics.ippplot") return Kind::IPP;
  if (p == "stat.probit.graphics.cdfplot") return Kind::CDF;
  return Kind::None;
}

struct Box {
  double x, y, w, h;
  bool covers(double px, double py) const {
    return px >= x - 3 && px <= x + w + 3 && py >= y - 3 && py <= y + h + 3;
  }
};

// The pixel a marker lands on, as the canvas places it.
using svg::nearest;

class Plot {
public:
  Plot(const Document &doc, const Graph &g, Kind kind, bool sqr, bool per, bool rotate, unsigned threads)
      : g_(g), v_(g.dynvars), kind_(kind), sqr_(sqr), per_(per), rotate_(rotate), threads_(threads) {
    for (int i : g.data) {
      if (i < 0 || i >= static_cast<int>(doc.tables.size())) continue;
      const Table &t = doc.tables[i];
      Data d(&t);
      if (d.has("XRef") || d.has("YRef")) ref_ = Data(&t);
      else if (!ph_.rows() || d.has("XPlot")) ph_ = Data(&t);
    }
  }

  std::string draw(bool inline_svg) {
    layout();
    Canvas c(W_, H_);
    c.set_title(drawing_title(g_, v_.text("_PlotTitle", g_.label)));
    c.rect(0, 0, W_, H_, "#ffffff");
    draw_by_line(c, g_, W_);
    part(c, "titles", &Plot::titles);
    part(c, "grid", &Plot::grid);
    c.begin_clip(L_, T_, PW_, PH_);
    part(c, "reflines", &Plot::reflines);
    part(c, "curves", &Plot::curves);
    part(c, "markers", &Plot::observations);
    c.end_clip();
    part(c, "censored", &Plot::censored);
    part(c, "axes", &Plot::axes);
    part(c, "legend", &Plot::legend);
    part(c, "inset", &Plot::inset);
    return c.str(inline_svg);
  }

private:
  void part(Canvas &c, const char *cls, void (Plot::*fn)(Canvas &)) {
    c.group_begin(cls);
    (this->*fn)(c);
    c.group_end();
  }
  // Screen point of data (x, y).
  std::pair<double, double> pt(double x, double y) const {
    return rotate_ ? std::pair{ay_.map(y), ax_.map(x)} : std::pair{ax_.map(x), ay_.map(y)};
  }
  const Axis &hor() const { return rotate_ ? ay_ : ax_; }
  const Axis &ver() const { return rotate_ ? ax_ : ay_; }

  bool censor_band() const {
    return kind_ == Kind::Survival && v_.number("_CPlot") == 1 && ph_.has("Censor");
  }

  void layout() {
    // Axes in data terms.
    ax_.log = iequal(v_.text("_XType"), "log");
    ay_.log = iequal(v_.text("_YType"), "log");
    Extent xs, ys;
    bool cplot = censor_band();
    // The data's extents are looked for only on an axis whose range is not given.
    const double xmin = v_.number("_LifeMin"), xmax = v_.number("_LifeMax"), ymin = v_.number("_VMin"),
                 ymax = v_.number("_VMax");
    survey(xs, ys, cplot, !bounds_given(ax_, xmin, xmax), !bounds_given(ay_, ymin, ymax));
    for (size_t r = 0; r < ref_.rows(); ++r) {
      xs.add(ax_, ref_.d(r, "XRef"));
      ys.add(ay_, ref_.d(r, "YRef"));
    }
    // The x offset belongs to the screen's horizontal axis.
    std::string xoff = v_.text("_XOffset", "Auto"), yoff = v_.text("_YOffset", "Auto");
    if (rotate_) std::swap(xoff, yoff);
    set_range(ax_, xmin, xmax, xs, xoff);
    set_range(ay_, ymin, ymax, ys, yoff);
    bool mlgrid = iequal(v_.text("_MLGrid"), "ON");
    for (Axis *a : {&ax_, &ay_}) {
      if (a == &ay_ && kind_ == Kind::Survival && v_.find("_Ticks"))
        given_ticks(*a, v_.text("_Ticks"), v_.text("_TickLabels"));
      else if (a->log)
        log_ticks(*a, mlgrid);
      else
        linear_ticks(*a);
    }

    // Page and margins.
    Font tf;
    double vlab = 0;
    for (const auto &[v, s] : ver().ticks) vlab = std::max(vlab, svg::text_width(s, tf));
    bool conf = !v_.text("_ConfTitle").empty();
    const double band = by_line_band(g_);
    T_ = band + 34 + (conf ? 16 : 0) + (cplot && !rotate_ ? 18 : 0);
    L_ = 12 + 18 + vlab + 8;
    R_ = 20 + (cplot && rotate_ ? 18 : 0);
    legend_entries();
    B_ = 8 + 16 + 20 + legend_height() + (groups_.empty() ? 0 : 8);
    W_ = 640, H_ = 480 + band;
    if (sqr_) {
      // A square plot area of the height the page leaves.
      double side = H_ - T_ - B_;
      W_ = L_ + side + R_;
    }
    PW_ = W_ - L_ - R_;
    PH_ = H_ - T_ - B_;
    Axis &h = rotate_ ? ay_ : ax_, &v = rotate_ ? ax_ : ay_;
    h.p0 = L_, h.p1 = L_ + PW_;
    v.p0 = T_ + PH_, v.p1 = T_;
  }

  // The data rows looked over once, on the threads, before anything is laid out: the extents of
  // their values on the x axis (XPlot, the curves' x values and limits, and with CPLOT the
  // censored values) and on the y axis, as if added row by row (each only when WANT_X, WANT_Y:
  // an axis whose range is given does not need it), and the curves' rows (those with an Xvalue2
  // or a Yvalue2, few in a large plot). Each part of the rows has extents of its own, added after
  // those of the parts before it; its columns are read where the table keeps them.
  void survey(Extent &xs, Extent &ys, bool cplot, bool want_x, bool want_y) {
    const int xc[] = {ph_.col("XPlot"), ph_.col("Xvalue2"), ph_.col("Xlower2"), ph_.col("Xupper2"),
                      cplot ? ph_.col("Censor") : -1};
    const int yc[] = {ph_.col("YPlot"), ph_.col("Yvalue2"), ph_.col("Ylower2"), ph_.col("Yupper2")};
    const int curve[] = {ph_.col("Xvalue2"), ph_.col("Yvalue2")};
    struct Found {
      Extent x, y;
      std::vector<size_t> curve;
    };
    const size_t n = ph_.rows();
    std::vector<Found> found(slots_for(n, threads_));
    in_parts(n, threads_, [&](size_t first, size_t count, size_t slot, size_t) {
      Found &f = found[slot];
      f.x = want_x ? extent(xc, first, count, ax_) : Extent{};
      f.y = want_y ? extent(yc, first, count, ay_) : Extent{};
      f.curve.clear();
      for (int c : curve) {
        const size_t before = f.curve.size();
        ph_.runs(c, first, count, [&](size_t k, size_t m, const double *p) {
          if (p)
            for (size_t j = 0; j < m; ++j)
              if (std::isfinite(p[j])) f.curve.push_back(first + k + j);
        });
        // The rows of both columns, in order and once.
        if (before > 0 && f.curve.size() > before) {
          std::inplace_merge(f.curve.begin(), f.curve.begin() + std::ptrdiff_t(before), f.curve.end());
          f.curve.erase(std::unique(f.curve.begin(), f.curve.end()), f.curve.end());
        }
      }
    }, [&](size_t, size_t, size_t slot) {
      const Found &f = found[slot];
      xs.add(f.x);
      ys.add(f.y);
      curve_rows_.insert(curve_rows_.end(), f.curve.begin(), f.curve.end());
    });
  }

  // The extent on axis AX of the values of columns COLS in rows FIRST .. FIRST+COUNT-1, as if
  // added row by row, the columns in order. Column by column gives the same unless two values
  // tie as the smallest or the largest and differ, which only 0 and -0 do: rows whose extent
  // ends at zero are added again row by row.
  template <size_t N> Extent extent(const int (&cols)[N], size_t first, size_t count, const Axis &ax) const {
    Extent e;
    for (int c : cols) {
      Extent ce;
      ph_.runs(c, first, count, [&](size_t, size_t m, const double *p) {
        if (p)
          for (size_t j = 0; j < m; ++j) ce.add(ax, p[j]);
      });
      e.add(ce);
    }
    if (e.lo != 0 && e.hi != 0) return e;
    e = Extent{};
    constexpr size_t piece = 512;
    std::vector<double> b(N * piece);
    for (size_t at = 0; at < count; at += piece) {
      const size_t m = std::min(piece, count - at);
      for (size_t c = 0; c < N; ++c) ph_.numbers(cols[c], first + at, m, &b[c * piece]);
      for (size_t j = 0; j < m; ++j)
        for (size_t c = 0; c < N; ++c) e.add(ax, b[c * piece + j]);
    }
    return e;
  }

  void titles(Canvas &c) {
    Font f;
    f.size = 14, f.bold = true, f.anchor = Anchor::Middle;
    const double band = by_line_band(g_);
    c.text(W_ / 2, band + 20, v_.text("_PlotTitle", g_.label), f);
    std::string conf = v_.text("_ConfTitle");
    if (!conf.empty()) {
      Font g;
      g.size = 11, g.anchor = Anchor::Middle;
      c.text(W_ / 2, band + 37, conf, g);
    }
  }

  void grid(Canvas &c) {
    c.rect(L_, T_, PW_, PH_, "#ffffff");
    std::string gv = lower(v_.text("_Grid", "OFF"));
    if (gv == "off" || gv == "0" || gv == "false") return;
    Stroke major{"#dcdcdc", 1, "", 1}, minor{"#eeeeee", 0.8, "", 1};
    for (const Axis *a : {&hor(), &ver()}) {
      bool across = a == &hor();
      for (double m : a->minor) {
        double p = a->map(m);
        if (across) c.line(p, T_, p, T_ + PH_, minor);
        else c.line(L_, p, L_ + PW_, p, minor);
      }
      for (const auto &[t, s] : a->ticks) {
        double p = a->map(t);
        if (across) c.line(p, T_, p, T_ + PH_, major);
        else c.line(L_, p, L_ + PW_, p, major);
      }
    }
  }

  void axes(Canvas &c) {
    Stroke ink{"#000000", 1, "", 1};
    if (v_.flag("_Frame", true)) {
      c.group_begin("frame");
      c.rect(L_, T_, PW_, PH_, "none", &ink);
      c.group_end();
    } else {
      c.line(L_, T_ + PH_, L_ + PW_, T_ + PH_, ink);
      c.line(L_, T_, L_, T_ + PH_, ink);
    }
    Font tf;
    tf.anchor = Anchor::Middle;
    for (const auto &[t, s] : hor().ticks) {
      double p = hor().map(t);
      c.line(p, T_ + PH_, p, T_ + PH_ + 5, ink);
      c.text(p, T_ + PH_ + 17, s, tf);
    }
    tf.anchor = Anchor::End;
    for (const auto &[t, s] : ver().ticks) {
      double p = ver().map(t);
      c.line(L_ - 5, p, L_, p, ink);
      c.text(L_ - 8, p + 4, s, tf);
    }
    // Axis labels, the short forms when the long ones do not fit.
    Font lf;
    lf.size = 12, lf.anchor = Anchor::Middle;
    std::string xl = v_.text("_XLabel"), yl = v_.text("_YLabel");
    if (svg::text_width(xl, lf) > PW_ && !v_.text("_SXLabel").empty()) xl = v_.text("_SXLabel");
    if (svg::text_width(yl, lf) > PH_ && !v_.text("_SYLabel").empty()) yl = v_.text("_SYLabel");
    c.text(L_ + PW_ / 2, T_ + PH_ + 36, xl, lf);
    lf.rotate = 90;
    c.text(16, T_ + PH_ / 2, yl, lf);
  }

  // Vertical or horizontal reference lines with their labels; crossing rows (both values) drop
  // lines from the crossing to both axes.
  void reflines(Canvas &c) {
    Stroke line{"#6b6b6b", 1, "", 1}, drop{"#6b6b6b", 1, "4 3", 1};
    Font f;
    f.size = 10, f.colour = "#333333";
    for (size_t r = 0; r < ref_.rows(); ++r) {
      double x = ref_.d(r, "XRef"), y = ref_.d(r, "YRef");
      std::string xl = ref_.s(r, "XRefLabel"), yl = ref_.s(r, "YRefLabel");
      bool hx = std::isfinite(x) && ax_.inside(x), hy = std::isfinite(y) && ay_.inside(y);
      if (hx && !std::isfinite(y)) {
        // A line across the x data axis.
        auto [sx, sy] = pt(x, ay_.lo);
        if (rotate_) {
          c.line(L_, sy, L_ + PW_, sy, line);
          f.anchor = Anchor::End;
          c.text(L_ + PW_ - 4, sy - 4, xl, f);
        } else {
          c.line(sx, T_, sx, T_ + PH_, line);
          f.anchor = Anchor::Start;
          c.text(sx + 3, T_ + 12, xl, f);
        }
      } else if (hy && !std::isfinite(x)) {
        auto [sx, sy] = pt(ax_.lo, y);
        if (rotate_) {
          c.line(sx, T_, sx, T_ + PH_, line);
          f.anchor = Anchor::Start;
          c.text(sx + 3, T_ + 12, yl, f);
        } else {
          c.line(L_, sy, L_ + PW_, sy, line);
          f.anchor = Anchor::End;
          // Below the line when it runs along the top of the frame.
          c.text(L_ + PW_ - 4, sy - 4 < T_ + 10 ? sy + 12 : sy - 4, yl, f);
        }
      } else if (hx && hy) {
        auto [sx, sy] = pt(x, y);
        c.line(sx, sy, sx, T_ + PH_, drop);
        c.line(L_, sy, sx, sy, drop);
        c.marker(sx, sy, MarkerStyle{Marker::Diamond, 7, "#333333", true});
        markers_.emplace_back(sx, sy);
        f.anchor = Anchor::Start;
        // The crossing of a line drawn just before keeps that line's label: only the other
        // one is written here.
        if (r > 0 && ref_.d(r - 1, "XRef") == x && !std::isfinite(ref_.d(r - 1, "YRef"))) xl.clear();
        if (r > 0 && ref_.d(r - 1, "YRef") == y && !std::isfinite(ref_.d(r - 1, "XRef"))) yl.clear();
        std::string hl = rotate_ ? yl : xl, vl = rotate_ ? xl : yl;
        c.text(sx + 3, T_ + PH_ - 4, hl, f);
        c.text(L_ + 3, sy - 3, vl, f);
      }
    }
  }

  // Curve colour per group text, in order of first appearance (curves first, then observations).
  size_t group_index(const std::string &name) {
    auto it = std::find(groups_.begin(), groups_.end(), name);
    if (it != groups_.end()) return static_cast<size_t>(it - groups_.begin());
    groups_.push_back(name);
    return groups_.size() - 1;
  }

  // The groups of the curves' rows (those with an Xvalue2 or a Yvalue2).
  void legend_entries() {
    if (!ph_.has("Group")) return;
    for (size_t r : curve_rows_)
      if (std::string gname = ph_.s(r, "Group"); !gname.empty()) group_index(gname);
  }
  double legend_height() const { return groups_.empty() ? 0 : 22.0 * legend_lines(); }
  int legend_lines() const {
    Font f;
    double x = 0, lines = 1, width = W_ > 0 ? W_ - 40 : 600;
    double head = svg::text_width(v_.text("_LLabel"), f) + 10;
    x = head;
    for (const auto &gname : groups_) {
      double w = 30 + svg::text_width(gname, f) + 14;
      if (x + w > width && x > head) ++lines, x = head;
      x += w;
    }
    return static_cast<int>(lines);
  }

  void legend(Canvas &c) {
    if (groups_.empty()) return;
    Font f;
    double y0 = T_ + PH_ + 58, x0 = 20;
    std::string head = v_.text("_LLabel");
    double head_w = head.empty() ? 0 : svg::text_width(head, f) + 10;
    double width = W_ - 40;
    c.rect(x0 - 6, y0 - 14, width + 12, 22.0 * legend_lines() - 2, "#ffffff",
           new_stroke("#bbbbbb"));
    f.bold = true;
    c.text(x0, y0, head, f);
    f.bold = false;
    double x = head_w, y = y0;
    for (size_t k = 0; k < groups_.size(); ++k) {
      double w = 30 + svg::text_width(groups_[k], f) + 14;
      if (x + w > width && x > head_w) x = head_w, y += 22;
      c.line(x0 + x, y - 4, x0 + x + 24, y - 4, Stroke{colour(k), 2, "", 1});
      c.text(x0 + x + 30, y, groups_[k], f);
      x += w;
    }
  }
  const Stroke *new_stroke(const char *col) {
    strokes_.push_back(Stroke{col, 1, "", 1});
    return &strokes_.back();
  }

  void curves(Canvas &c) {
    // One curve per run of rows of one group (the rows of a group are written together).
    struct Curve {
      std::string group;
      Points mid, lo, hi;
    };
    std::vector<Curve> cs;
    bool grouped = ph_.has("Group");
    const int xc = ph_.col("Xvalue2"), yc = ph_.col("Yvalue2"), xlo = ph_.col("Xlower2"),
              xhi = ph_.col("Xupper2"), ylo = ph_.col("Ylower2"), yhi = ph_.col("Yupper2");
    // The curves' rows were found by the survey (most rows of a large plot are observations).
    for (size_t r : curve_rows_) {
      const double x = ph_.at(r, xc), y = ph_.at(r, yc);
      std::string gname = grouped ? ph_.s(r, "Group") : "";
      if (cs.empty() || cs.back().group != gname) cs.push_back(Curve{gname, {}, {}, {}});
      Curve &cv = cs.back();
      cv.mid.push_back(pt(x, y));
      if (kind_ == Kind::Survival && per_) {
        cv.lo.push_back(pt(ph_.at(r, xlo), y));
        cv.hi.push_back(pt(ph_.at(r, xhi), y));
      } else {
        cv.lo.push_back(pt(x, ph_.at(r, ylo)));
        cv.hi.push_back(pt(x, ph_.at(r, yhi)));
      }
    }
    for (const Curve &cv : cs) {
      const char *col = cv.group.empty() ? (grouped ? colour(0) : "#b2372f")
                                         : colour(group_index(cv.group));
      if (kind_ != Kind::Survival && kind_ != Kind::IPP) {
        // A band between the limits where both are present.
        Points band;
        auto flush = [&] {
          if (band.size() >= 4) c.polygon(band, col, 0.15);
          band.clear();
        };
        std::vector<size_t> run;
        for (size_t k = 0; k <= cv.mid.size(); ++k) {
          bool ok = k < cv.mid.size() && std::isfinite(cv.lo[k].second) &&
                    std::isfinite(cv.hi[k].second) && std::isfinite(cv.lo[k].first);
          if (ok) {
            run.push_back(k);
            continue;
          }
          for (size_t j : run) band.push_back(cv.hi[j]);
          for (auto it = run.rbegin(); it != run.rend(); ++it) band.push_back(cv.lo[*it]);
          flush();
          run.clear();
        }
      }
      Stroke lim{col, 1.2, "6 3", 1};
      c.polyline(cv.lo, lim);
      c.polyline(cv.hi, lim);
      c.polyline(cv.mid, Stroke{col, 2, "", 1});
    }
  }

  // A marker of style M at (X, Y) through the style's number, found when it is first drawn (as
  // Canvas::marker(x, y, m) would number it).
  struct Marks {
    Canvas &c;
    const MarkerStyle &m;
    int id = -1;
    bool operator()(double x, double y) {
      if (!std::isfinite(x) || !std::isfinite(y)) return false;
      if (id < 0) id = c.marker_style(m);
      return c.marker(x, y, id);
    }
  };

  // The pixels that the rows each thread has worked on have marked so far (a map a thread): a
  // thread takes the parts in their order, so a later marker of the same style on one of them is
  // one that the canvas would not draw again; the thread leaves it out, and the drawing on the
  // calling thread meets a few thousand markers, not a million. Each thread's map is made by the
  // thread when it first marks (its pages touched there, not all on the calling thread).
  class Marked {
  public:
    Marked(const Canvas &c, size_t threads) {
      if (c.width() >= 0 && c.height() >= 0 && c.width() < 4096 && c.height() < 4096) {
        pw_ = std::lround(c.width()) + 1, ph_ = std::lround(c.height()) + 1;
        maps_.resize(threads);
      }
    }
    // Whether thread W has marked pixel (PX, PY) before (it has now): the pixel that nearest()
    // gives of a point's place, as the canvas rounds it.
    bool again(size_t w, long px, long py) {
      if (maps_.empty()) return false;
      if (px < 0 || py < 0 || px >= pw_ || py >= ph_) return false;
      std::vector<uint64_t> &map = maps_[w];
      if (map.empty()) map.assign((size_t(pw_ * ph_) + 63) / 64, 0);
      return !svg::first_in(map.data(), size_t(py * pw_ + px));
    }

  private:
    long pw_ = 0, ph_ = 0;
    std::vector<std::vector<uint64_t>> maps_;   // each thread's: a bit a pixel, row by row
  };

  // The pixel of value V on scale S (nearest(S.map_inside(V))) and whether it is inside the axis,
  // mostly without mapping V: values in the lifetimes' order fall in runs on one pixel. When two
  // values in a row map to one pixel, the values at that pixel's edges (mapped back, a margin
  // inside them) are mapped, and if they land on the pixel, inside the axis, they bound a span of
  // values that all land there: mapping keeps the values' order (a log axis's logarithm is off
  // by far less than the margin). Values out of order cost one mapping each;
  // a pixel without a span (one that the axis ends in) is not looked at again until another is.
  class PixelSpan {
  public:
    explicit PixelSpan(const Axis::Scale &s) : s_(s) {}
    bool operator()(double v, long &px) {
      if (v >= lo_ && v <= hi_) {
        px = pixel_;
        return true;
      }
      const double p = s_.map_inside(v);
      if (!std::isfinite(p)) return false;
      px = nearest(p);
      if (px == last_ && px != spanless_ && !learn(px)) spanless_ = px;
      last_ = px;
      return true;
    }

  private:
    bool learn(long px) {
      // The margin: a millionth of a pixel, or more where the transformed values' rounding (64
      // units in their last place) is more.
      const double k = (s_.b - s_.a) / (s_.p1 - s_.p0);
      const double m = std::max(1e-6, 64 * std::numeric_limits<double>::epsilon() *
                                          std::max(std::fabs(s_.a), std::fabs(s_.b)) / std::fabs(k));
      if (!(m < 0.25)) return false;
      const double t0 = s_.a + (double(px) - 0.5 + m - s_.p0) * k, t1 = s_.a + (double(px) + 0.5 - m - s_.p0) * k;
      double v0 = s_.log ? std::pow(10.0, t0) : t0, v1 = s_.log ? std::pow(10.0, t1) : t1;
      if (!std::isfinite(v0) || !std::isfinite(v1)) return false;
      if (v0 > v1) std::swap(v0, v1);
      const double low = std::min(s_.p0, s_.p1) + m, high = std::max(s_.p0, s_.p1) - m;
      for (double v : {v0, v1}) {
        const double p = s_.map_inside(v);
        if (!(p >= low && p <= high && std::fabs(p - double(px)) <= 0.5 - m / 2)) return false;
      }
      lo_ = v0, hi_ = v1, pixel_ = px;
      return true;
    }
    const Axis::Scale &s_;
    double lo_ = HUGE_VAL, hi_ = -HUGE_VAL;  // the span found, and its pixel
    long pixel_ = 0;
    // The pixel of the last value mapped, and the last pixel found to have no span.
    long last_ = std::numeric_limits<long>::min(), spanless_ = std::numeric_limits<long>::min();
  };

  // Scale S's map_inside(v), kept for the last value (the same value, bit for bit, the same
  // pixel).
  struct Repeat {
    const Axis::Scale &s;
    uint64_t last = std::bit_cast<uint64_t>(kNaN);
    double pixel = kNaN;
    double operator()(double v) {
      const uint64_t b = std::bit_cast<uint64_t>(v);
      if (b != last) last = b, pixel = s.map_inside(v);
      return pixel;
    }
  };

  // The observations' markers (and, with the censored band, the censored values' marks, drawn
  // later by censored()): one pass over the rows on the threads after the layout. Each part's
  // points are mapped to pixels by a thread, which keeps those to be drawn (a pixel its earlier
  // rows have not marked; in groups every shown point, whose group is named even when it lies
  // outside the axes); the calling thread draws them in the rows' order.
  void observations(Canvas &c) {
    bool grouped = ph_.has("GroupObs");
    const int xc = ph_.col("XPlot"), yc = ph_.col("YPlot"), cc = ph_.col("Censor");
    const Axis::Scale hs = hor().scale(), vs = ver().scale(), cs = ax_.scale();
    const MarkerStyle plain{Marker::Circle, 7, colour(0), false};
    Marks mark{c, plain};
    struct Point {
      uint32_t j;        // the row in its part
      double sx, sy;     // its pixel; sx infinite for a point outside the axes (in groups)
    };
    struct Found {
      std::vector<Point> points;
      std::vector<double> censored;   // the censored values' places along the band
    };
    const size_t n = ph_.rows(), workers = std::max(1u, threads_);
    std::vector<Found> found(slots_for(n, threads_));
    Marked marked(c, grouped ? 0 : workers), cmarked(c, workers);
    const bool band = censor_band();
    const double at = rotate_ ? L_ + PW_ + 10 : T_ - 10;
    censored_.clear();
    in_parts(n, threads_, [&](size_t first, size_t count, size_t slot, size_t w) {
      Found &f = found[slot];
      f.points.clear();
      f.censored.clear();
      // FN(j, x, y) for the part's rows J with both values there, read where the table keeps
      // them (the y values of each run of x values).
      auto points = [&](auto &&fn) {
        ph_.runs(xc, first, count, [&](size_t k, size_t m, const double *xs) {
          if (!xs) return;
          ph_.runs(yc, first + k, m, [&](size_t i, size_t mi, const double *ys) {
            if (!ys) return;
            for (size_t j = 0; j < mi; ++j)
              if (std::isfinite(xs[i + j]) && std::isfinite(ys[j])) fn(k + i + j, xs[i + j], ys[j]);
          });
        });
      };
      // Rows in the lifetimes' order repeat a value often: its pixel is mapped once.
      Repeat across{hs}, down{vs};
      if (grouped) {
        points([&](size_t j, double x, double y) {
          const double sx = across(rotate_ ? y : x), sy = down(rotate_ ? x : y);
          const bool shown = std::isfinite(sx) && std::isfinite(sy);
          f.points.push_back(Point{static_cast<uint32_t>(j), shown ? sx : HUGE_VAL, sy});
        });
      } else {
        // Only a point on a pixel not marked before is mapped to where it is drawn; a point on
        // the pixel of the one before it is not looked up.
        PixelSpan hp{hs}, vp{vs};
        long lastx = std::numeric_limits<long>::min(), lasty = 0;
        points([&](size_t j, double x, double y) {
          const double h = rotate_ ? y : x, v = rotate_ ? x : y;
          long px, py;
          if (!hp(h, px) || !vp(v, py) || (px == lastx && py == lasty)) return;
          lastx = px, lasty = py;
          if (!marked.again(w, px, py)) f.points.push_back(Point{static_cast<uint32_t>(j), across(h), down(v)});
        });
      }
      if (!band) return;
      const long pat = nearest(at);
      PixelSpan cp{cs};
      long last = std::numeric_limits<long>::min();
      ph_.runs(cc, first, count, [&](size_t, size_t m, const double *p) {
        if (!p) return;
        for (size_t j = 0; j < m; ++j) {
          long pv;
          if (!std::isfinite(p[j]) || !cp(p[j], pv) || pv == last) continue;
          last = pv;
          if (!cmarked.again(w, rotate_ ? pat : pv, rotate_ ? pv : pat)) f.censored.push_back(cs.map_inside(p[j]));
        }
      });
    }, [&](size_t first, size_t, size_t slot) {
      const Found &f = found[slot];
      for (const Point &p : f.points) {
        if (grouped) {
          MarkerStyle m = plain;
          std::string gname = ph_.s(first + p.j, "GroupObs");
          if (!gname.empty()) {
            size_t k = group_index(gname);
            m.colour = colour(k);
            m.shape = static_cast<Marker>(k % 4);
          }
          if (std::isfinite(p.sx) && c.marker(p.sx, p.sy, m)) markers_.emplace_back(p.sx, p.sy);
        } else if (mark(p.sx, p.sy)) {
          markers_.emplace_back(p.sx, p.sy);
        }
      }
      censored_.insert(censored_.end(), f.censored.begin(), f.censored.end());
    });
  }

  // Censored values as marks in the band above the frame (beside it under Rotate), at the places
  // observations() found.
  void censored(Canvas &c) {
    if (!censor_band()) return;
    const MarkerStyle m{Marker::Triangle, 7, "#555555", false};
    Marks mark{c, m};
    const double band = rotate_ ? L_ + PW_ + 10 : T_ - 10;
    for (double p : censored_) {
      if (rotate_) mark(band, p);
      else mark(p, band);
    }
  }

  void inset(Canvas &c) {
    // The inset's rows: none when the graph has no inset (the variable missing) or beyond 100.
    const double rows_asked = v_.number("_INrow");
    if (!(rows_asked >= 1 && rows_asked <= 100)) return;
    const int n = static_cast<int>(rows_asked);
    Font f;
    f.size = 10;
    std::string head = v_.text("_IHead");
    std::vector<std::pair<std::string, std::string>> rows;
    double lw = 0, vw = 0;
    for (int i = 1; i <= n; ++i) {
      rows.emplace_back(v_.text("_ILabel" + std::to_string(i)), v_.text("_IValue" + std::to_string(i)));
      lw = std::max(lw, svg::text_width(rows.back().first, f));
      vw = std::max(vw, svg::text_width(rows.back().second, f));
    }
    Font hf = f;
    hf.bold = true;
    double w = std::max(lw + 12 + vw, svg::text_width(head, hf)) + 12;
    double h = 14.0 * (n + (head.empty() ? 0 : 1)) + 8;
    auto place = [&](const std::string &ha, const std::string &va) -> Box {
      double x = ha == "left" ? L_ + 6 : ha == "right" ? L_ + PW_ - 6 - w : L_ + (PW_ - w) / 2;
      double y = va == "top" ? T_ + 6 : va == "bottom" ? T_ + PH_ - 6 - h : T_ + (PH_ - h) / 2;
      return Box{x, y, w, h};
    };
    Box box = place("left", "top");
    std::string ha = lower(v_.text("_HAlign", "left")), va = lower(v_.text("_VAlign", "top"));
    std::string autoalign = lower(v_.text("_AutoAlign", "none"));
    double ix = v_.number("_IX"), iy = v_.number("_IY");
    if (std::isfinite(ix) && std::isfinite(iy)) {
      // A position in data units or in percent of the plot area; the alignment names the
      // corner of the box that stands there.
      double px, py;
      if (iequal(v_.text("_IUnits"), "data")) {
        std::tie(px, py) = pt(rotate_ ? iy : ix, rotate_ ? ix : iy);
      } else {
        px = L_ + PW_ * ix / 100, py = T_ + PH_ * (1 - iy / 100);
      }
      if (!std::isfinite(px) || !std::isfinite(py)) px = L_ + 6, py = T_ + PH_ - 6;
      box.x = ha == "right" ? px - w : ha == "center" ? px - w / 2 : px;
      box.y = va == "top" ? py : va == "center" ? py - h / 2 : py - h;
    } else if (autoalign == "none") {
      box = place(ha, va);
    } else {
      static const std::map<std::string, std::pair<std::string, std::string>> words = {
          {"topleft", {"left", "top"}},         {"topright", {"right", "top"}},
          {"bottomright", {"right", "bottom"}}, {"bottomleft", {"left", "bottom"}},
          {"right", {"right", "center"}},       {"left", {"left", "center"}},
          {"top", {"center", "top"}},           {"bottom", {"center", "bottom"}}};
      std::istringstream ws(autoalign);
      std::string word;
      bool first = true, found = false;
      while (ws >> word && !found) {
        auto it = words.find(word);
        if (it == words.end()) continue;
        Box b = place(it->second.first, it->second.second);
        if (first) box = b, first = false;
        found = std::none_of(markers_.begin(), markers_.end(),
                             [&](auto &m) { return b.covers(m.first, m.second); });
        if (found) box = b;
      }
    }
    const Stroke *frame = v_.flag("_IFrame", true) ? new_stroke("#000000") : nullptr;
    c.rect(box.x, box.y, box.w, box.h, "#ffffff", frame, 0.9);
    double y = box.y + 15;
    if (!head.empty()) {
      c.text(box.x + 6, y, head, hf);
      y += 14;
    }
    for (const auto &[l, v] : rows) {
      c.text(box.x + 6, y, l, f);
      c.text(box.x + 6 + lw + 12, y, v, f);
      y += 14;
    }
  }

  const Graph &g_;
  Vars v_;
  Kind kind_;
  bool sqr_, per_, rotate_;
  unsigned threads_;
  Data ph_, ref_;
  Axis ax_, ay_;
  double W_ = 640, H_ = 480, L_ = 0, R_ = 0, T_ = 0, B_ = 0, PW_ = 0, PH_ = 0;
  std::vector<std::string> groups_;
  std::vector<std::pair<double, double>> markers_;
  std::vector<size_t> curve_rows_;   // the rows with a curve's point (survey)
  std::vector<double> censored_;     // the censored values' marks along their band (observations)
  std::deque<Stroke> strokes_;
};

}  // namespace

std::optional<std::string> render_graph_svg(const Document &doc, const Graph &g, bool inline_svg, unsigned threads) {
  // The drawing is the host's own arithmetic (missing values compared and converted as NaN):
  // it runs with every floating-point exception masked, whatever traps the step left unmasked,
  // and the threads it starts inherit that; the step's environment is back afterwards.
  struct Masked {
    std::fenv_t env;
    Masked() { std::feholdexcept(&env); }
    ~Masked() { std::fesetenv(&env); }
  } masked;
  // -- device graphs carry their finished drawing.
  if (!g.svg.empty()) {
    if (!inline_svg) return g.svg;
    const size_t p = g.svg.find("<svg");
    return p == std::string::npos ? g.svg : g.svg.substr(p);
  }
  if (is_bayes_template(g.path)) return render_bayes_svg(doc, g, inline_svg);
  bool sqr, per, rotate;
  Kind k = kind_of(g.path, sqr, per, rotate);
  if (k == Kind::None) return std::nullopt;
  Plot p(doc, g, k, sqr, per, rotate, threads);
  return p.draw(inline_svg);
}

bool costly_to_draw(const Document &doc, const Graph &g) {
  size_t rows = 0;
  for (int i : g.data)
    if (i >= 0 && i < static_cast<int>(doc.tables.size())) rows += doc.tables[i].rows.size();
  return rows >= kPart * 8;
}

std::optional<std::string> inline_svg(const std::string &drawing) {
  const std::string_view head = svg::kXmlDeclaration;
  if (drawing.compare(0, head.size(), head) != 0) return std::nullopt;
  return drawing.substr(head.size());
}

namespace {

// TEXT as a part of a file name (see graph_file_name).
std::string file_part(const std::string &text) {
  std::string out;
  for (char ch : text) {
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    if (keep) out += ch;
    else if (!out.empty() && out.back() != '_') out += '_';
    if (out.size() == 48) break;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

std::string graph_file_name(size_t index, const Graph &g) {
  char b[16];
  std::snprintf(b, sizeof b, "%03zu-", index + 1);
  std::string name = file_part(g.name);
  if (name.empty()) name = "graph";
  if (g.path == "device")
    if (std::string kind = file_part(g.label); !kind.empty() && !iequal(kind, name)) name += "-" + kind;
  if (std::string by = file_part(g.byline); !by.empty()) name += "-" + by;
  return b + name + ".svg";
}

double by_line_band(const Graph &g) { return g.byline.empty() ? 0 : 18; }

void draw_by_line(svg::Canvas &c, const Graph &g, double width) {
  if (g.byline.empty()) return;
  svg::Font f;
  f.size = 11, f.anchor = svg::Anchor::Middle, f.colour = "#333333";
  c.group_begin("byline");
  c.text(width / 2, 14, g.byline, f);
  c.group_end();
}

std::string drawing_title(const Graph &g, const std::string &label) {
  const std::string t = label.empty() ? g.name : label;
  return g.byline.empty() ? t : t + " (" + g.byline + ")";
}

std::string graph_file_path(const Document &doc, size_t index, const RenderOptions &opt) {
  if (opt.graph_dir.empty() || index >= doc.graphs.size()) return "";
  bool sqr, per, rotate;
  if (doc.graphs[index].svg.empty() &&
      kind_of(doc.graphs[index].path, sqr, per, rotate) == Kind::None &&
      !is_bayes_template(doc.graphs[index].path))
    return "";
  return opt.graph_dir + "/" + graph_file_name(index, doc.graphs[index]);
}

}  // namespace stathost::output
