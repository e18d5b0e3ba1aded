// The output area: its install function, its services and the writing of the listing, the
// HTML report and the JSON lines (see area.h).
#include "stathost/output/area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/zsvc_output.h"
#include "host/zsvc_parse.h"
#include "stathost/core/files.h"
#include "stathost/core/host.h"
#include "stathost/core/taskthread.h"
#include "stathost/core/text.h"
#include "stathost/output/graph.h"
#include "stathost/output/layout.h"
#include "stathost/output/render.h"
#include "stathost/output/spool.h"

namespace stathost::output {

namespace {

// Where the listing or a report goes, found at its first write (open_output) and kept for the
// run: a file replaced whole (the target of the links given, never a link), or a stream written
// in place (a device, a pipe, a FIFO), kept open for the run and given each byte once, in order,
// so that its reader sees one whole text. The temporaries a run killed while it replaced the file
// left go when it is found.
struct Destination {
  std::string given;   // the path it was found for (the settings may name another later)
  std::string file;    // the file replaced; "" for a stream
  int fd = -1;         // the stream
  int appending = -1;  // the file, held open for appending once something is added to it
  bool opened = false;

  Destination() = default;
  Destination(const Destination &) = delete;
  Destination &operator=(Destination &&o) noexcept {
    std::swap(given, o.given);
    std::swap(file, o.file);
    std::swap(fd, o.fd);
    std::swap(appending, o.appending);
    std::swap(opened, o.opened);
    return *this;
  }
  ~Destination() {
    if (fd >= 0) ::close(fd);
    if (appending >= 0) ::close(appending);
  }
  bool stream() const { return fd >= 0; }
  // Finds PATH's destination when not yet found: "" or why it cannot be written (tried again
  // at the next write).
  std::string open(const std::string &path) {
    if (opened && path == given) return {};
    *this = Destination();
    if (std::string why = open_output(path, file, fd); !why.empty()) return why;
    given = path;
    opened = true;
    if (!stream()) remove_stale_temporaries_of(file);
    return {};
  }
};

// What a render left out of the listing or a report for want of memory: nothing, the step's
// tables and graphs (it stands in outline), or everything it was to render.
enum class Shortfall { None, Outline, Everything };

// A report file (HTML or JSON lines) written whole from kept parts. The parts rendered so far
// wait on disk (spools beside the report), handed there in pieces as they are rendered, so that
// a large table never stands whole as text; the file is replaced (a temporary file and a
// rename) at each step end while it is small, and once it is larger only when the run has gone
// on for ten times as long as its last replacement took, and always at the end of the run. A
// step so costs its own part and at most a tenth more, whatever the steps before it, and a kill
// leaves the last whole report. Once a part cannot be kept (a full disk, a render out of
// memory), the parts no longer make a whole page: the report is not replaced again in the run,
// so that the last whole one stays. A report that goes to a stream is not replaced but written
// once: the JSON lines as each step adds them (its parts then keep only what is not yet
// written), the HTML page's head when the stream is opened and the rest at the end of the run.
struct ReportFile {
  Destination out;
  Spool toc, body;       // HTML: the contents list and the body; JSON lines: the body
  bool dirty = true;     // not written since its parts last changed
  bool broken = false;   // a part could not be kept
  std::string failure;   // why, until it is reported
  std::exception_ptr fault;               // what stopped its render, until passed on
  Shortfall shortfall = Shortfall::None;  // the most its renders left out, until reported
  std::chrono::steady_clock::time_point last_end{};
  std::chrono::steady_clock::duration last_cost{};

  static constexpr uint64_t small = uint64_t(1) << 16;   // written at every step end
  bool due(bool final) const {
    if (broken || !dirty) return false;
    if (final || toc.size() + body.size() <= small) return true;
    return std::chrono::steady_clock::now() - last_end >= 10 * last_cost;
  }
};

struct OutputState {
  ~OutputState() {
    if (log) log->set_listener(nullptr);
  }
  std::unique_ptr<OutputSystem> sys;
  // The log's warnings and errors not yet in the document (the log's listener adds them, on
  // any thread; the output system takes them before each object it adds).
  Log *log = nullptr;
  std::mutex log_mu;
  std::vector<LogLine> log_lines;
  std::atomic<bool> log_pending{false};  // log_lines is not empty (set and cleared under log_mu)
  // Each renderer renders only the items added since the last flush (a step's own output).
  ListingRenderer listing;
  HtmlRenderer html;
  JsonRenderer json;
  ReportFile html_file, json_file;
  size_t graphs_written = 0;   // graphs of the document already looked at for their SVG files
  Destination listing_out;
  bool listing_failed = false;
  // The most the listing's renders left out (those between the BY groups of a step too), until
  // reported at the step's end.
  Shortfall listing_shortfall = Shortfall::None;
  std::map<std::string, std::string> failures;  // report file -> the reason it was last lost
  // Data-set hooks given before the area was installed (areas install in their own order).
  std::function<uint64_t(const Table &)> dataset_open;
  std::function<void(uint64_t)> dataset_close;
  std::function<bool(const Table &, uint64_t)> dataset_write;
  std::function<std::string()> default_input;  // what a step without DATA= reads ("" none)
};

OutputState &state(Host &h) { return h.state<OutputState>(); }

// vxDeviceQuery (0, item, 2): a device can be used (item 3: low byte 0; item 1: 0). No device
// draws here: the manager gives no graphics destination, so device graphics stay off.
int64_t sv_device_query(int64_t, int64_t, int64_t) { return 0; }
// vxGfxActive (): no graphics device is ever left active.
int64_t sv_gfx_active() { return 0; }
// vxStatementsRun (procedure context, 0): the step's output root into the context's first field.
int sv_statements_run(void *procctx, int) {
  Host *h = Host::current();
  if (!h || !procctx) return -1;
  *static_cast<ZOutHandle **>(procctx) = output_root(*h);
  return 0;
}

int linesize(Host &h) {
  const auto *d = h.options().find("LINESIZE");
  return d ? std::atoi(d->value.c_str()) : 132;
}

// Reports a report file that cannot be written (once per file and reason) and counts the loss.
void lost(Host &h, const char *what, const std::string &path, const std::string &why) {
  std::string &last = state(h).failures[path];
  if (last != why) h.issue(1, 28, what, path.c_str(), why.c_str());
  last = why;
  h.output_lost();
}

// Reports that the listing (its file, or standard output) lost what WHY says.
void listing_lost(Host &h, const std::string &why) {
  if (const std::string &path = h.config().listing; !path.empty()) {
    lost(h, "listing file", path, why);
  } else {
    h.issue(1, 29, why.c_str());
    h.output_lost();
  }
}

// Rewrites a report file through a temporary file and a rename: a kill never leaves it cut.
bool write_file(Host &h, const std::string &path, const std::string &text, const char *what) {
  std::string why = replace_file(path, text);
  if (why.empty()) return true;
  lost(h, what, path, why);
  return false;
}

// Adds PIECE to the listing file (its destination found at the first write); "" or the reason.
// A file is opened for appending once and held for the run, as the log is.
std::string append_listing(Destination &out, const std::string &path, std::string_view piece) {
  if (std::string why = out.open(path); !why.empty()) return why;
  if (!out.stream() && out.appending < 0) {
    out.appending =
        ::open(out.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (out.appending < 0) return std::strerror(errno);
    ::fcntl(out.appending, F_SETFL, ::fcntl(out.appending, F_GETFL) & ~O_NONBLOCK);
  }
  int e = write_all(out.stream() ? out.fd : out.appending, piece);
  return e ? std::string(std::strerror(e)) : std::string();
}

// Adds TEXT to PART of report R; a part that cannot be kept breaks the report (lost output,
// reported by report_failure).
void keep(ReportFile &r, Spool &part, std::string_view text) {
  if (text.empty() || r.broken) return;
  r.dirty = true;
  if (int e = part.append(text)) {
    r.broken = true;
    r.failure = std::string("its text cannot be kept: ") + std::strerror(e);
  }
}

// Reports why report R's part could not be kept, once.
void report_failure(Host &h, ReportFile &r, const char *what, const std::string &path) {
  if (!r.failure.empty()) lost(h, what, path, std::exchange(r.failure, {}));
}

// Runs each of BESIDE on a thread of its own when THREADED (else, or when no thread can be had,
// here first), then HERE on this thread, and waits for them all. None of them may throw but HERE.
void run_beside(const std::vector<std::function<void()>> &beside, const std::function<void()> &here, bool threaded) {
  std::vector<TaskThread> threads;
  threads.reserve(beside.size());
  struct Join {
    std::vector<TaskThread> &threads;
    ~Join() {
      for (TaskThread &t : threads) t.join();
    }
  } join{threads};
  for (const std::function<void()> &job : beside) {
    if (threaded) {
      try {
        threads.emplace_back(job);
        continue;
      } catch (const std::system_error &) {
      }
    }
    job();
  }
  here();
}

// Rows of the tables among the items from FROM on (what rendering them costs, roughly).
size_t rows_from(const Document &doc, size_t from) {
  size_t n = 0;
  for (size_t k = std::max(from, doc.items.first()); k < doc.items.size(); ++k)
    if (doc.items[k].kind == Item::TableRef) n += doc.tables[doc.items[k].index].rows.size();
  return n;
}

// Writes to report R's stream through WRITE. A failure is lost output and ends the report's
// writing in the run: what went out cannot be taken back.
bool write_stream(Host &h, ReportFile &r, const std::string &path, const char *what,
                  const FileWriter &write) {
  if (int e = write(r.out.fd)) {
    r.broken = true;
    lost(h, what, path, std::strerror(e));
    return false;
  }
  return true;
}

// Finds report R's destination PATH when not yet found (a failure is lost output, tried again at
// the next flush) and places its parts: beside the file it replaces, for a stream in the
// system's temporary folder. A stream gets the report's HEAD at once.
void open_report(Host &h, ReportFile &r, const std::string &path, const char *what,
                 const std::string &head) {
  if (r.out.opened && r.out.given == path) return;
  if (std::string why = r.out.open(path); !why.empty()) {
    lost(h, what, path, why);
    return;
  }
  if (r.out.stream()) {
    write_stream(h, r, path, what, [&](int fd) { return write_all(fd, head); });
    return;
  }
  r.toc.place_beside(r.out.file);
  r.body.place_beside(r.out.file);
}

// Replaces the report file from its parts when it is due (see ReportFile).
void write_report(Host &h, ReportFile &r, const std::string &path, const char *what, bool final,
                  const FileWriter &write) {
  if (!r.out.opened || !r.due(final)) return;
  auto start = std::chrono::steady_clock::now();
  std::string why = replace_file(r.out.file, write);
  r.last_end = std::chrono::steady_clock::now();
  r.last_cost = r.last_end - start;
  if (!why.empty()) {
    lost(h, what, path, why);   // tried again when next due
    return;
  }
  r.dirty = false;
}

// Where the graphs' SVG files go: STEM-graphs, STEM the --html file's path without its
// extension, else the --listing file's, else the program's name in the current directory.
}  // namespace

std::string graph_folder(const Config &cfg) {
  namespace fs = std::filesystem;
  // A report path gives the stem when it is a file or not there yet.
  auto usable = [](const std::string &path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !fs::exists(st) || fs::is_regular_file(st);
  };
  fs::path stem;
  if (usable(cfg.html)) stem = fs::path(cfg.html);
  else if (usable(cfg.listing)) stem = fs::path(cfg.listing);
  else if (!cfg.program.empty()) stem = fs::path(cfg.program).filename();
  else stem = "stathost";
  stem.replace_extension();
  return stem.string() + "-graphs";
}

namespace {

// Writes the SVG file of every graph not yet written that has a renderer; the drawings of those
// costly to draw go into DRAWN when a report will show them too.
void write_graphs(Host &h, OutputState &st, const RenderOptions &opt, std::map<size_t, std::string> *drawn) {
  const Document &doc = st.sys->document();
  // Graphs let go of before they were written (a render that ran out of memory) are lost with
  // the rest of that step's output; the next are numbered on from them.
  st.graphs_written = std::max(st.graphs_written, doc.graphs.first());
  for (; st.graphs_written < doc.graphs.size(); ++st.graphs_written) {
    std::string path = graph_file_path(doc, st.graphs_written, opt);
    if (path.empty()) continue;
    std::optional<std::string> svg = render_graph_svg(doc, doc.graphs[st.graphs_written], false, opt.threads);
    if (!svg) continue;
    std::error_code ec;
    std::filesystem::create_directories(opt.graph_dir, ec);
    if (ec) {
      lost(h, "graph folder", opt.graph_dir, ec.message());
      continue;
    }
    write_file(h, path, *svg, "graph file");
    if (drawn && costly_to_draw(doc, doc.graphs[st.graphs_written])) (*drawn)[st.graphs_written] = std::move(*svg);
  }
}

// The step's heading: its number, procedure, place in the program and the data set that its
// procedure statement names with DATA= (a one-level name in WORK), or, without DATA=, the one
// that stands in for it.
StepInfo step_info(Host &h) {
  StepInfo info;
  const Step *step = h.step().step;
  info.number = h.step().index;
  if (!step) return info;
  info.procedure = step->procedure;
  info.file = step->file();
  info.line = step->line;
  if (step->statements.empty()) return info;
  const TokenList &tk = step->statements[0].tokens;
  bool given = false;
  for (size_t i = 1; i + 2 < tk.size(); ++i) {
    const Token name = tk[i];
    if (name.kind != TokKind::Name || upper(name.text) != "DATA" || !tk[i + 1].is_punct("=")) continue;
    given = true;
    const Token first = tk[i + 2];
    if (first.kind != TokKind::Name) break;
    if (i + 4 < tk.size() && tk[i + 3].is_punct(".") && !tk[i + 3].space_before && tk[i + 4].kind == TokKind::Name &&
        !tk[i + 4].space_before)
      info.dataset = upper(first.text) + "." + tk[i + 4].text;
    else
      info.dataset = "WORK." + first.text;
    break;
  }
  if (!given && state(h).default_input) info.dataset = state(h).default_input();
  return info;
}

void render_or_lose(Host &h, OutputState &st, bool final);

}  // namespace

void install_output(Host &h) {
  h.options().define({"STATGRAPHICS", SystemOptions::Kind::Flag, "1", "1", 0, 0, {},
                      "statistical graphics on"});
  h.set_service(vxDeviceQuery_V, vxDeviceQuery_S, reinterpret_cast<void *>(&sv_device_query));
  h.set_service(vxGfxActive_V, vxGfxActive_S, reinterpret_cast<void *>(&sv_gfx_active));
  install_devgfx(h);
  h.set_service(vxStatementsRun_V, vxStatementsRun_S, reinterpret_cast<void *>(&sv_statements_run));

  OutputHooks hooks;
  hooks.string_text = [](uint64_t v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return reinterpret_cast<const ZHostString *>(v)->text;
  };
  Host *hp = &h;
  hooks.warning = [hp](const std::string &text) { hp->log().warning(text); };
  OutputState &st = state(h);
  st.log = &h.log();
  h.log().set_listener([&st, hp](const LogEntry &e) {
    char severity = 0;
    if (e.severity == Severity::Error)
      severity = 'E';
    else if (e.severity == Severity::Warning)
      severity = 'W';
    else if (e.severity == Severity::Note && hp->messages().reported(e.set, e.number))
      severity = 'N';
    if (!severity) return;
    const int step = hp->step().step ? hp->step().index : 0;
    std::lock_guard<std::mutex> lock(st.log_mu);
    st.log_lines.push_back(LogLine{severity, e.text, step});
    st.log_pending.store(true, std::memory_order_release);
  });
  hooks.dataset_open = st.dataset_open;
  hooks.dataset_close = st.dataset_close;
  hooks.dataset_write = st.dataset_write;
  st.sys = std::make_unique<OutputSystem>(Catalogue::builtin(), std::move(hooks));
  // Asked before each object added: nothing to take is told without the lock.
  st.sys->set_log_source([&st] {
    if (!st.log_pending.load(std::memory_order_acquire)) return std::vector<LogLine>();
    std::lock_guard<std::mutex> lock(st.log_mu);
    st.log_pending.store(false, std::memory_order_relaxed);
    return std::exchange(st.log_lines, {});
  });
  // One graphics destination: the SVG device.
  st.sys->set_graphics_destinations({"SVG"});
  st.listing = ListingRenderer();
  st.html = HtmlRenderer();
  st.json = JsonRenderer();
  st.html_file = ReportFile();
  st.json_file = ReportFile();
  st.graphs_written = 0;

  st.listing_out = Destination();
  // The run's files replace any from before, also when no step prints anything.
  if (const std::string &listing = h.config().listing; !listing.empty()) {
    std::string why = st.listing_out.open(listing);
    if (why.empty() && !st.listing_out.stream()) why = replace_file(st.listing_out.file, "");
    if (!why.empty()) lost(h, "listing file", listing, why);
  }
  output_flush(h);

  h.on_step_begin([](Host &h) {
    OutputSystem &sys = *state(h).sys;
    const StepInfo info = step_info(h);
    sys.begin_step(h.step().index, &info);
    const auto *g = h.options().find("STATGRAPHICS");
    sys.set_statgraphics(!g || g->value != "0");
    sys.set_threads(h.options().threads());
  });
  h.on_step_end([](Host &h, int) {
    state(h).sys->end_step();
    output_flush(h);
  });
  h.on_run_end([](Host &h) {
    state(h).sys->take_log();   // the last step's end and what came after it
    output_flush(h, true);
  });
}

OutputSystem &output_system(Host &h) { return *state(h).sys; }
ZOutHandle *output_root(Host &h) { return output_system(h).root(); }
void output_by_line(Host &h, const std::string &text) {
  // A host without the output area (a data-only tool or test) shows no BY lines.
  OutputState &st = state(h);
  OutputSystem *sys = st.sys.get();
  if (!sys) return;
  // A new BY group: what the groups before it printed is complete once nothing is left open.
  // It is written out and let go of, so that a step of many groups keeps its memory flat.
  if (h.config().release_output && sys->settled()) {
    render_or_lose(h, st, false);
    sys->release_groups();
  }
  sys->set_by_line(text);
}

void set_default_input(Host &h, std::function<std::string()> name) {
  state(h).default_input = std::move(name);
}

void set_dataset_hooks(Host &h, std::function<uint64_t(const Table &)> open,
                       std::function<void(uint64_t)> close,
                       std::function<bool(const Table &, uint64_t)> write) {
  OutputState &st = state(h);
  st.dataset_open = std::move(open);
  st.dataset_close = std::move(close);
  st.dataset_write = std::move(write);
  if (st.sys) {
    OutputHooks &k = st.sys->hooks();
    k.dataset_open = st.dataset_open;
    k.dataset_close = st.dataset_close;
    k.dataset_write = st.dataset_write;
  }
}

namespace {

// Renders through RENDER what RENDERER has not yet rendered of DOC, in full when FULL, and when
// that runs out of memory goes back to where it began and renders it again in OUTLINE: the
// steps' headings, titles, BY lines and log stand without their tables and graphs, and the
// listing or report stays whole for the steps after it. UNDO takes back the text kept since the
// render began and says whether it could (what went to a stream cannot be taken back: the
// outline then goes on from the item that failed).
template <class Renderer>
Shortfall render_or_outline(Renderer &renderer, const Document &doc, bool full,
                            const RenderOptions &opt, const RenderOptions &outline,
                            const std::function<void(const RenderOptions &)> &render,
                            const std::function<bool()> &undo) {
  if (renderer.rendered() >= doc.items.size()) return Shortfall::None;
  std::optional<typename Renderer::Mark> begun;
  try {
    begun = renderer.mark();
    if (full) {
      render(opt);
      return Shortfall::None;
    }
  } catch (const std::bad_alloc &) {
    if (undo() && begun) renderer.restore(std::move(*begun));
  }
  try {
    render(outline);
    return Shortfall::Outline;
  } catch (const std::bad_alloc &) {
    return Shortfall::Everything;
  }
}

// Renders the listing's items not yet rendered, with its fallback (see render_or_outline): the
// part not yet written is appended, piece by piece as it is rendered; a file is cut back to where
// the render began when it fails.
Shortfall write_listing(Host &h, OutputState &st, bool full, const RenderOptions &opt,
                        const RenderOptions &outline) {
  const Document &doc = st.sys->document();
  const Config &cfg = h.config();
  uint64_t handed = 0;  // bytes of this render written
  auto write = [&](const std::string &piece) {
    if (piece.empty() || st.listing_failed) return;
    if (cfg.listing.empty()) {
      errno = 0;
      std::cout << piece << std::flush;
      if (!std::cout) {
        h.issue(1, 29, errno ? std::strerror(errno) : "a write failed");
        h.output_lost();
        st.listing_failed = true;
      }
    } else if (std::string why = append_listing(st.listing_out, cfg.listing, piece); !why.empty()) {
      lost(h, "listing file", cfg.listing, why);
      st.listing_failed = true;
      return;
    }
    handed += piece.size();
  };
  // Cut back through the descriptor the text went through: the file's name may now be another's
  // (the listing renamed or removed during the run).
  auto take_back = [&] {
    if (!handed) return true;
    const int fd = st.listing_out.appending;
    if (cfg.listing.empty() || st.listing_out.stream() || fd < 0) return false;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || uint64_t(sb.st_size) < handed) return false;
    return ::ftruncate(fd, off_t(uint64_t(sb.st_size) - handed)) == 0;
  };
  return render_or_outline(
      st.listing, doc, full, opt, outline,
      [&](const RenderOptions &o) { st.listing.add(doc, st.sys->catalogue(), o, write); },
      take_back);
}

// A job that renders the items not yet rendered into report R's parts through RENDER_PARTS, with
// its fallback (see render_or_outline); run on a thread of its own, it throws nothing.
template <class Renderer>
std::function<void()> report_job(ReportFile &r, Renderer &renderer, const Document &doc, bool full,
                                 const RenderOptions &opt, const RenderOptions &outline,
                                 std::function<void(const RenderOptions &)> render_parts) {
  return [&r, &renderer, &doc, full, &opt, &outline, render_parts = std::move(render_parts)] {
    try {
      const uint64_t toc = r.toc.size(), body = r.body.size();
      r.shortfall = std::max(
          r.shortfall, render_or_outline(renderer, doc, full, opt, outline, render_parts, [&] {
            r.toc.cut(toc);
            r.body.cut(body);
            return true;
          }));
      if (r.shortfall == Shortfall::Everything) r.broken = true;  // its parts stopped midway
    } catch (...) {
      r.broken = true;
      r.fault = std::current_exception();
    }
  };
}

// Writes the HTML report (when HTML) and the JSON lines (when JSON) from their kept parts: a file
// is replaced whole with everything so far when it is due, a stream gets what is new.
void write_reports(Host &h, OutputState &st, const RenderOptions &opt, bool final, bool html,
                   bool json) {
  const Config &cfg = h.config();
  ReportFile &hr = st.html_file, &jr = st.json_file;
  if (html) {
    report_failure(h, hr, "HTML report", cfg.html);
    auto rest = [&](int fd) {
      if (int e = hr.toc.copy_to(fd)) return e;
      if (int e = write_all(fd, st.html.middle())) return e;
      if (int e = hr.body.copy_to(fd)) return e;
      return write_all(fd, st.html.tail());
    };
    if (!hr.out.stream()) {
      write_report(h, hr, cfg.html, "HTML report", final, [&](int fd) {
        if (int e = write_all(fd, st.html.head(opt))) return e;
        return rest(fd);
      });
    } else if (final && !hr.broken) {
      write_stream(h, hr, cfg.html, "HTML report", rest);
      hr.broken = true;  // the page is closed: nothing more goes to it
    }
  }
  if (json) {
    report_failure(h, jr, "JSON file", cfg.json);
    if (!jr.out.stream())
      write_report(h, jr, cfg.json, "JSON file", final,
                   [&](int fd) { return jr.body.copy_to(fd); });
    else if (!jr.broken && write_stream(h, jr, cfg.json, "JSON file",
                                        [&](int fd) { return jr.body.copy_to(fd); }))
      jr.body.clear();
  }
}

// Whether a graph is among what is to be written or rendered: one whose file is not yet
// written, or a graph item not yet rendered by one of the renderers.
bool graphs_due(const OutputState &st, const Config &cfg, const Document &doc) {
  if (st.graphs_written < doc.graphs.size()) return true;
  size_t from = st.listing.rendered();
  if (!cfg.html.empty()) from = std::min(from, st.html.rendered());
  if (!cfg.json.empty()) from = std::min(from, st.json.rendered());
  from = std::max(from, doc.items.first());
  for (size_t k = from; k < doc.items.size(); ++k)
    if (doc.items[k].kind == Item::GraphRef) return true;
  return false;
}

// Writes the listing, HTML and JSON outputs of the items not yet rendered (see output_flush).
void render(Host &h, OutputState &st, bool final) {
  const Document &doc = st.sys->document();
  const Catalogue &cat = st.sys->catalogue();
  const Config &cfg = h.config();
  RenderOptions opt;
  opt.linesize = linesize(h);
  opt.title = cfg.program.empty() ? "Output" : cfg.program;
  // Where graphs go is looked for (on disk) only when there are graphs to write or to render,
  // and the threads allowed only when graphs or many rows may use them.
  const bool graphs = graphs_due(st, cfg, doc);
  const bool many_rows = rows_from(doc, st.listing.rendered()) >= TableLayout::kLaidOutRows;
  if (graphs) opt.graph_dir = graph_folder(cfg);
  opt.threads = graphs || many_rows ? h.options().threads() : 1;
  std::map<size_t, std::string> drawn;
  opt.drawn = &drawn;
  RenderOptions outline = opt;
  outline.outline = true;
  // Out of memory while the graphs' files are written leaves every output to its outline.
  bool full = true;
  try {
    write_graphs(h, st, opt, cfg.html.empty() || st.html_file.broken ? nullptr : &drawn);
  } catch (const std::bad_alloc &) {
    h.release_reserve();
    full = false;
  }
  // The reports keep their parts as they are rendered, each on a thread of its own beside the
  // listing's when there is much to render and threads are allowed: the renderers only read
  // the document, and each report has its own parts. What goes wrong is reported here after.
  std::vector<std::function<void()>> beside;
  ReportFile &hr = st.html_file, &jr = st.json_file;
  const bool html = !cfg.html.empty() && !hr.broken, json = !cfg.json.empty() && !jr.broken;
  if (html) {
    open_report(h, hr, cfg.html, "HTML report", st.html.head(opt));
    beside.push_back(report_job(hr, st.html, doc, full, opt, outline, [&](const RenderOptions &o) {
      st.html.add(doc, cat, o, [&](const std::string &piece) { keep(hr, hr.body, piece); });
      keep(hr, hr.toc, st.html.take_toc());
    }));
  }
  if (json) {
    open_report(h, jr, cfg.json, "JSON file", "");
    beside.push_back(report_job(jr, st.json, doc, full, opt, outline, [&](const RenderOptions &o) {
      st.json.add(doc, o, [&](const std::string &piece) { keep(jr, jr.body, piece); });
    }));
  }
  const bool threaded = opt.threads > 1 && many_rows;
  run_beside(
      beside,
      [&] {
        st.listing_shortfall =
            std::max(st.listing_shortfall, write_listing(h, st, full, opt, outline));
      },
      threaded);
  for (ReportFile *r : {&hr, &jr})
    if (r->fault) std::rethrow_exception(std::exchange(r->fault, nullptr));
  write_reports(h, st, opt, final, html, json);
}

// Renders what is new (see render). Out of memory outside the renders themselves (a report's
// head, its file): what could not be rendered is lost output, reported at the step's end with
// what the renders left out. A report whose parts it stopped midway keeps its last whole file.
void render_or_lose(Host &h, OutputState &st, bool final) {
  try {
    render(h, st, final);
  } catch (const std::bad_alloc &) {
    st.html_file.fault = st.json_file.fault = nullptr;
    st.listing_shortfall = st.html_file.shortfall = st.json_file.shortfall = Shortfall::Everything;
  }
}

}  // namespace

void output_flush(Host &h, bool final) {
  OutputState &st = state(h);
  const Config &cfg = h.config();
  render_or_lose(h, st, final);
  // What was rendered in outline, or not at all, is lost output, and its step ends as one that
  // ran out of memory. The messages take the step's reserve.
  struct Output {
    Shortfall *shortfall;
    const char *what;
    const std::string *path;
  };
  const Output outputs[] = {{&st.listing_shortfall, "listing file", &cfg.listing},
                            {&st.html_file.shortfall, "HTML report", &cfg.html},
                            {&st.json_file.shortfall, "JSON file", &cfg.json}};
  if (std::any_of(std::begin(outputs), std::end(outputs),
                  [](const Output &o) { return *o.shortfall != Shortfall::None; })) {
    h.release_reserve();
    h.raise_step_code(1016);
    const int step = h.step().step ? h.step().index : 0;
    const std::string everything = "there is not enough memory to render the output";
    const std::string outlined = everything +
                                 (step ? " of step " + std::to_string(step) : std::string()) +
                                 ", whose tables and graphs are left out";
    for (const Output &o : outputs) {
      const Shortfall s = std::exchange(*o.shortfall, Shortfall::None);
      const std::string &why = s == Shortfall::Outline ? outlined : everything;
      if (s == Shortfall::None) continue;
      if (o.shortfall == &st.listing_shortfall)
        listing_lost(h, why);
      else if (!o.path->empty())
        lost(h, o.what, *o.path, why);
    }
  }
  // The listing file held open for appending is closed at the run's end: a write the system
  // reports only then (a full disk on a network file system) is lost output as any other.
  if (final && st.listing_out.appending >= 0 && !st.listing_failed) {
    const int fd = std::exchange(st.listing_out.appending, -1);
    if (::close(fd) != 0) {
      lost(h, "listing file", cfg.listing, std::strerror(errno));
      st.listing_failed = true;
    }
  }
  // Everything is rendered: what the reports need is in their kept parts.
  if (cfg.release_output) st.sys->release_rendered();
}

size_t output_items_rendered(Host &h) {
  const OutputState &st = state(h);
  return st.listing.rendered() + st.html.rendered() + st.json.rendered();
}

}  // namespace stathost::output
