// The output area: its install function, its services and the writing of the listing, the
// HTML report and the JSON lines (see area.h).
#include "stathost/output/area.h"

#include <unistd.h>

#include <algorithm>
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
  std::string given;  // the path it was found for (the settings may name another later)
  std::string file;   // the file replaced; "" for a stream
  int fd = -1;        // the stream
  bool opened = false;

  Destination() = default;
  Destination(const Destination &) = delete;
  Destination &operator=(Destination &&o) noexcept {
    std::swap(given, o.given);
    std::swap(file, o.file);
    std::swap(fd, o.fd);
    std::swap(opened, o.opened);
    return *this;
  }
  ~Destination() {
    if (fd >= 0) ::close(fd);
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
  std::exception_ptr fault;     // what stopped its render (out of memory), until passed on
  bool outlined = false;        // its last render was an outline (out of memory), until reported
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
  // Each renderer renders only the items added since the last flush (a step's own output).
  ListingRenderer listing;
  HtmlRenderer html;
  JsonRenderer json;
  ReportFile html_file, json_file;
  size_t graphs_written = 0;   // graphs of the document already looked at for their SVG files
  Destination listing_out;
  bool listing_failed = false;
  bool listing_outlined = false;  // its last render was an outline (out of memory), until reported
  std::map<std::string, std::string> failures;  // report file -> the reason it was last lost
  // Data-set hooks given before the area was installed (areas install in their own order).
  std::function<uint64_t(const Table &)> dataset_open;
  std::function<void(uint64_t)> dataset_close;
  std::function<bool(const Table &, uint64_t)> dataset_write;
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
std::string append_listing(Destination &out, const std::string &path, std::string_view piece) {
  if (std::string why = out.open(path); !why.empty()) return why;
  if (!out.stream()) return append_file(out.file, piece);
  int e = write_all(out.fd, piece);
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
// procedure statement names with DATA= (a one-level name in WORK).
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
  for (size_t i = 1; i + 2 < tk.size(); ++i) {
    const Token name = tk[i];
    if (name.kind != TokKind::Name || upper(name.text) != "DATA" || !tk[i + 1].is_punct("=")) continue;
    const Token first = tk[i + 2];
    if (first.kind != TokKind::Name) break;
    if (i + 4 < tk.size() && tk[i + 3].is_punct(".") && !tk[i + 3].space_before && tk[i + 4].kind == TokKind::Name &&
        !tk[i + 4].space_before)
      info.dataset = upper(first.text) + "." + tk[i + 4].text;
    else
      info.dataset = "WORK." + first.text;
    break;
  }
  return info;
}

void render(Host &h, OutputState &st, bool final, bool outlined = false);

// The notes the report shows beside a step's warnings and errors: those that say how to mend the
// data or the program, or that rows were lost (not used, or not written), which a reader of the
// report alone would otherwise miss. Catalogue set and number.
constexpr std::pair<int, int> kReportedNotes[] = {
    {2, 8},       // an output data set not written: the step did not end successfully
    {2, 13},      // a data file that is not UTF-8: how to write it in UTF-8
    {325, 170},   // fewer rows or columns of graphs leave more room for each
    {325, 9012},  // observations not used: the upper bound below the lower
    {325, 9013},  // observations not used: a response of zero or less on the log scale
    {325, 9122},  // OUTPOST= has no rows of a BY group
    {325, 9123},  // OUTPOST= written with no rows: every BY group stopped
    {325, 9463},  // how to write an infinite interval bound (R's Inf)
    {325, 9480},  // no listed censoring value occurs: every row taken as an event
};

bool reported_note(int set, int number) {
  for (const auto &[s, n] : kReportedNotes)
    if (s == set && n == number) return true;
  return false;
}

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
    else if (e.severity == Severity::Note && reported_note(e.set, e.number))
      severity = 'N';
    if (!severity) return;
    const int step = hp->step().step ? hp->step().index : 0;
    std::lock_guard<std::mutex> lock(st.log_mu);
    st.log_lines.push_back(LogLine{severity, e.text, step});
  });
  hooks.dataset_open = st.dataset_open;
  hooks.dataset_close = st.dataset_close;
  hooks.dataset_write = st.dataset_write;
  st.sys = std::make_unique<OutputSystem>(Catalogue::builtin(), std::move(hooks));
  st.sys->set_log_source([&st] {
    std::lock_guard<std::mutex> lock(st.log_mu);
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
    render(h, st, false);
    sys->release_groups();
  }
  sys->set_by_line(text);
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

// Writes the listing, HTML and JSON outputs of the items not yet rendered (see output_flush).
void render(Host &h, OutputState &st, bool final, bool outlined) {
  const Document &doc = st.sys->document();
  const Catalogue &cat = st.sys->catalogue();
  const Config &cfg = h.config();
  RenderOptions opt;
  opt.linesize = linesize(h);
  opt.title = cfg.program.empty() ? "Output" : cfg.program;
  opt.graph_dir = graph_folder(cfg);
  opt.threads = h.options().threads();
  std::map<size_t, std::string> drawn;
  opt.drawn = &drawn;
  opt.outline = outlined;
  if (!outlined)
    write_graphs(h, st, opt, cfg.html.empty() || st.html_file.broken ? nullptr : &drawn);
  // The reports keep their parts as they are rendered, each on a thread of its own beside the
  // listing's when there is much to render and threads are allowed: the renderers only read
  // the document, and each report has its own parts. What goes wrong is reported here after.
  // A render that runs out of memory goes back to where it began (its renderer's state and
  // its parts) and renders the same items again in outline: the step's headings and log stand
  // in the report without its tables and graphs, and the report stays whole for the steps
  // after it. Only when the outline fails too is the report given up.
  RenderOptions outline = opt;
  outline.outline = true;
  std::vector<std::function<void()>> beside;
  auto render_report = [&](ReportFile &r, auto &renderer,
                           std::function<void(const RenderOptions &)> render_parts) {
    beside.push_back([&r, &renderer, &opt, &outline, render_parts = std::move(render_parts),
                      before = renderer, toc = r.toc.size(), body = r.body.size()]() mutable {
      try {
        try {
          render_parts(opt);
        } catch (const std::bad_alloc &) {
          r.toc.cut(toc);
          r.body.cut(body);
          renderer = std::move(before);
          r.outlined = true;
          render_parts(outline);
        }
      } catch (...) {
        r.broken = true;   // its parts stopped midway
        r.fault = std::current_exception();
      }
    });
  };
  ReportFile &hr = st.html_file, &jr = st.json_file;
  const bool html = !cfg.html.empty() && !hr.broken, json = !cfg.json.empty() && !jr.broken;
  if (html) {
    open_report(h, hr, cfg.html, "HTML report", st.html.head(opt));
    render_report(hr, st.html, [&](const RenderOptions &o) {
      st.html.add(doc, cat, o, [&](const std::string &piece) { keep(hr, hr.body, piece); });
      keep(hr, hr.toc, st.html.take_toc());
    });
  }
  if (json) {
    open_report(h, jr, cfg.json, "JSON file", "");
    render_report(jr, st.json, [&](const RenderOptions &o) {
      st.json.add(doc, o, [&](const std::string &piece) { keep(jr, jr.body, piece); });
    });
  }
  const bool threaded = h.options().threads() > 1 && rows_from(doc, st.listing.rendered()) >= TableLayout::kLaidOutRows;
  // The listing of the run only grows: the part not yet written is appended, piece by piece
  // as it is rendered. One that runs out of memory goes on in outline from the item it failed
  // on (what it had written stays).
  run_beside(
      beside,
      [&] {
        auto listing = [&](const RenderOptions &o) {
          st.listing.add(doc, cat, o, [&](const std::string &piece) {
            if (piece.empty() || st.listing_failed) return;
            if (cfg.listing.empty()) {
              errno = 0;
              std::cout << piece << std::flush;
              if (!std::cout) {
                h.issue(1, 29, errno ? std::strerror(errno) : "a write failed");
                h.output_lost();
                st.listing_failed = true;
              }
            } else if (std::string why = append_listing(st.listing_out, cfg.listing, piece);
                       !why.empty()) {
              lost(h, "listing file", cfg.listing, why);
              st.listing_failed = true;
            }
          });
        };
        try {
          listing(opt);
        } catch (const std::bad_alloc &) {
          st.listing_outlined = true;
          listing(outline);
        }
      },
      threaded);
  for (ReportFile *r : {&hr, &jr})
    if (r->fault) std::rethrow_exception(std::exchange(r->fault, nullptr));
  // The reports are whole files, replaced with everything so far from their kept parts; a
  // stream gets what is new.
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

}  // namespace

void output_flush(Host &h, bool final) {
  OutputState &st = state(h);
  const Config &cfg = h.config();
  try {
    try {
      render(h, st, final);
    } catch (const std::bad_alloc &) {
      // Out of memory before the reports could go back to an outline themselves (the graphs'
      // files, the listing's outline): what is not yet rendered is rendered again in outline.
      h.release_reserve();
      st.html_file.fault = st.json_file.fault = nullptr;
      const size_t items = st.sys->document().items.size();
      st.listing_outlined |= st.listing.rendered() < items;
      st.html_file.outlined |= !st.html_file.broken && st.html.rendered() < items;
      st.json_file.outlined |= !st.json_file.broken && st.json.rendered() < items;
      render(h, st, final, true);
    }
  } catch (const std::bad_alloc &) {
    // Not even the outline: what could not be rendered is lost output; it is let go of all the
    // same, so that the next step does not start with the memory this one ran out of. A report
    // whose parts it stopped midway keeps its last whole file.
    h.release_reserve();
    h.raise_step_code(1016);
    st.html_file.fault = st.json_file.fault = nullptr;
    st.listing_outlined = st.html_file.outlined = st.json_file.outlined = false;
    const std::string why = "there is not enough memory to render the output";
    listing_lost(h, why);
    if (!cfg.html.empty()) lost(h, "HTML report", cfg.html, why);
    if (!cfg.json.empty()) lost(h, "JSON file", cfg.json, why);
  }
  // What was rendered in outline is lost output, and its step ends as one that ran out of
  // memory. The messages take the step's reserve.
  if (st.listing_outlined || st.html_file.outlined || st.json_file.outlined) {
    h.release_reserve();
    h.raise_step_code(1016);
    const int step = h.step().step ? h.step().index : 0;
    const std::string why = "there is not enough memory to render the output" +
                            (step ? " of step " + std::to_string(step) : std::string()) +
                            ", whose tables and graphs are left out";
    if (std::exchange(st.listing_outlined, false)) listing_lost(h, why);
    if (std::exchange(st.html_file.outlined, false)) lost(h, "HTML report", cfg.html, why);
    if (std::exchange(st.json_file.outlined, false)) lost(h, "JSON file", cfg.json, why);
  }
  // Everything is rendered: what the reports need is in their kept parts.
  if (cfg.release_output) st.sys->release_rendered();
}

size_t output_items_rendered(Host &h) {
  const OutputState &st = state(h);
  return st.listing.rendered() + st.html.rendered() + st.json.rendered();
}

}  // namespace stathost::output
