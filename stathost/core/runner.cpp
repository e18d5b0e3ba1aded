// Running a program: global statements and steps; the step runner catches the step end.
#include "stathost/core/runner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "stathost/core/fault.h"
#include "stathost/core/fpe.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"
#include "stathost/core/module.h"
#include "stathost/core/text.h"

namespace stathost {

namespace {

// An exception that a library threw for memory it could not have (a file-system call that
// answered ENOMEM): the step ran out of memory, as with std::bad_alloc.
bool memory_wanting(const std::exception &e) {
  const auto *se = dynamic_cast<const std::system_error *>(&e);
  return se && se->code() == std::errc::not_enough_memory;
}

std::string trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The value of an OPTIONS pair: one token.
bool option_value(const Token &t, std::string &out) {
  switch (t.kind) {
  case TokKind::Name: case TokKind::Number: out = t.text; return true;
  case TokKind::String: out = t.text; return true;
  default: return false;
  }
}

bool run_options(Host &h, const Statement &s) {
  const auto &tk = s.tokens;
  bool ok = true;
  size_t i = 1;
  if (tk.size() < 2) {
    h.issue(1, 18, s.line, s.file().c_str());
    return false;
  }
  while (i < tk.size()) {
    std::string value;
    if (tk[i].kind != TokKind::Name || i + 2 >= tk.size() || !tk[i + 1].is_punct("=")) {
      h.issue(1, 18, s.line, s.file().c_str());
      return false;
    }
    // A signed number is two tokens: the sign and the number written right after it.
    size_t vals = 1;
    if ((tk[i + 2].is_punct("-") || tk[i + 2].is_punct("+")) && i + 3 < tk.size() &&
        tk[i + 3].kind == TokKind::Number && !tk[i + 3].space_before) {
      value = tk[i + 2].text + tk[i + 3].text;
      vals = 2;
    } else if (!option_value(tk[i + 2], value)) {
      h.issue(1, 18, s.line, s.file().c_str());
      return false;
    }
    std::string err;
    if (!h.options().set(tk[i].text, value, err)) {
      h.issue(1, 8, err.c_str(), s.line, s.file().c_str());
      ok = false;
    }
    i += 2 + vals;
  }
  return ok;
}

// The macro variables that the procedures read as switches, _testthread and
// _testthread<routine>, take 0 (the CLASS-level pass on one thread) or 1 (as THREADS says). The
// procedures would take any other number as 1 and a text as no setting, without a word, so the
// LET statement refuses them.
bool switch_value_ok(const std::string &name, const std::string &value) {
  if (upper(name).rfind("_TESTTHREAD", 0) != 0) return true;
  const std::string t = trim(value);
  char *end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  return !t.empty() && end && !*end && (v == 0 || v == 1);
}

bool run_let(Host &h, const Statement &s) {
  const auto &tk = s.tokens;
  if (tk.size() < 3 || tk[1].kind != TokKind::Name || !tk[2].is_punct("=")) {
    h.issue(1, 9, s.line, s.file().c_str());
    return false;
  }
  std::string value;
  if (tk.size() == 4 && tk[3].kind == TokKind::String) {
    value = tk[3].text;
  } else if (tk.size() > 3) {
    size_t from = tk[3].offset - tk[0].offset;
    std::string body(s.text().substr(from));
    if (s.terminated && !body.empty() && body.back() == ';') body.pop_back();
    value = trim(body);
  }
  if (!MacroVars::valid_name(tk[1].text)) {
    h.issue(1, 13, tk[1].text.c_str(), s.line, s.file().c_str());
    return false;
  }
  if (!switch_value_ok(tk[1].text, value)) {
    h.issue(1, 32, tk[1].text.c_str(), value.c_str(), s.line, s.file().c_str());
    return false;
  }
  h.macros().set(tk[1].text, value);
  return true;
}

// The return code of a step that finished with warnings.
constexpr int kWarningCode = 4;

bool debug_has(Host &h, const char *word) {
  std::string d = upper(h.options().text("DEBUG").value_or(""));
  return d.find(word) != std::string::npos;
}

// The workers the step started end (also when it ended early) before the step-end hooks let go
// of the input and output they read; a worker's task that failed raises the step's code to its.
void end_workers(Host &h, const char *proc, int &rc) {
  h.kernel().stop_threads();
  const WorkerFailure f = take_worker_failure();
  if (!f.code) return;
  if (f.code == 1016) h.release_reserve();  // for its message
  if (!f.reported) {
    if (f.code == 1016)
      h.no_memory(f.bytes);
    else
      h.issue(1, 24, proc, f.what);
  }
  if (f.code > rc) rc = f.code;
}

// While it lives, an allocation that cannot be had lets go of the host's reserve and is tried
// again (on any thread; a thread that finds the reserve let go of by another tries once more, as
// the room may now be there); after that it fails as it would have.
class ReserveOnDemand {
public:
  explicit ReserveOnDemand(Host &h) : prev_(std::set_new_handler(&handler)) {
    host_.store(&h);
    ++round_;
  }
  ~ReserveOnDemand() {
    std::set_new_handler(prev_);
    host_.store(nullptr);
  }
  ReserveOnDemand(const ReserveOnDemand &) = delete;
  ReserveOnDemand &operator=(const ReserveOnDemand &) = delete;

private:
  static void handler() {
    Host *h = host_.load();
    if (h && h->release_reserve()) return;
    thread_local uint64_t retried = 0;
    if (h && retried != round_.load()) {
      retried = round_.load();
      return;
    }
    throw std::bad_alloc();
  }
  static inline std::atomic<Host *> host_{nullptr};
  static inline std::atomic<uint64_t> round_{0};  // one a step's end
  std::new_handler prev_;
};

void report_lex_error(Host &h, const LexError &e) {
  if (e.line == 0) h.issue(1, 1, e.file.c_str());
  else h.issue(1, 2, e.file.c_str(), e.line, e.column, e.message.c_str());
}

} // namespace

bool run_global(Host &h, const GlobalStatement &g) {
  if (!g.stmt.terminated) {
    h.issue(1, 12, g.stmt.line, g.stmt.file().c_str());
    return false;
  }
  if (g.kind == GlobalStatement::Other) {
    std::string kw = g.stmt.keyword();
    if (const auto *fn = h.global(kw)) return (*fn)(h, g.stmt);
    h.issue(1, 27, kw.c_str(), g.stmt.line, g.stmt.file().c_str());
    return false;
  }
  return g.kind == GlobalStatement::Let ? run_let(h, g.stmt) : run_options(h, g.stmt);
}

bool report_incomplete_step(Host &h, const Step &step) {
  if (!step.broken) return false;
  const char *proc = step.procedure.empty() ? "(unnamed)" : step.procedure.c_str();
  if (!step.statements.empty() && !step.statements.back().terminated)
    h.issue(1, 12, step.statements.back().line, step.file().c_str());
  h.issue(1, 4, proc, step.line, step.file().c_str());
  return true;
}

namespace {

// The return code of the exception being handled (called in a catch block) that ended the step
// or its end, with its message: a step end's code; want of memory (std::bad_alloc, or a library's
// ENOMEM) 1016 after the out-of-memory message, which the reserve let go of gives room for; any
// other exception 1012 after the message naming it.
int caught_code(Host &h, const char *proc) {
  try {
    throw;
  } catch (const StepEndException &e) {
    return e.code;
  } catch (const std::bad_alloc &e) {
    h.release_reserve();
    h.no_memory(e);
    return 1016;
  } catch (const std::exception &e) {
    if (memory_wanting(e)) {
      h.release_reserve();
      h.no_memory(std::bad_alloc());
      return 1016;
    }
    h.issue(1, 24, proc, e.what());
    return 1012;
  } catch (...) {
    h.issue(1, 24, proc, "an unexpected exception");
    return 1012;
  }
}

// Whether the step can run; when not, why is reported.
bool step_runs(Host &h, const Step &step, const char *proc) {
  if (report_incomplete_step(h, step)) return false;
  if (!h.procedures().count(step.procedure)) {
    // "proc velmora ...;": the procedure's name comes first here, without PROC.
    const Token second = step.procedure == "PROC" && !step.statements.empty() &&
                                 step.statements[0].tokens.size() > 1
                             ? step.statements[0].tokens[1]
                             : Token();
    if (second.kind == TokKind::Name && h.procedures().count(upper(second.text)))
      h.issue(1, 30, step.line, step.file().c_str(), second.text.c_str(), second.text.c_str());
    else
      h.issue(1, 3, proc, step.line, step.file().c_str());
    return false;
  }
  if (!h.module()) {
    h.issue(1, 23, proc, step.line, step.file().c_str());
    return false;
  }
  return true;
}

// The step's beginning and its procedure's run: its return code.
int run_entry(Host &h, const Step &step, int index, const char *proc) {
  h.take_reserve();  // let go of when the step runs out of memory, taken again here
  h.step() = StepState{&step, index, 0, false};
  fault_step(h.messages(), proc, step.line);
  h.reset_step_pools();
  take_worker_failure();  // none is the step's yet
  h.clear_use_flags();
  fpe_clear();
  std::fesetenv(FE_DFL_ENV);
  int rc = 0;
  try {
    h.run_step_begin();
    rc = h.module()->entry()();
  } catch (...) {
    rc = caught_code(h, proc);
  }
  std::fesetenv(FE_DFL_ENV);
  return rc;
}

// The step's end after its procedure returned RC: its workers, the step-end hooks (its output
// data sets and reports) and the floating-point report; the code it ends with.
int end_step(Host &h, const char *proc, int rc) {
  end_workers(h, proc, rc);
  // What the step ends with (its messages, the end line, the rendering of its output) has the
  // reserve's room, also when the step left no memory: a step that did not end well lets go of
  // it here; a step that did keeps it for the next step unless its end wants the room (the
  // first allocation that cannot be had lets go of it and is tried again).
  if (rc != 0 && rc != kWarningCode) h.release_reserve();
  ReserveOnDemand on_demand(h);
  try {
    rc = h.run_step_end(rc);
  } catch (...) {
    rc = std::max(rc, caught_code(h, proc));
  }
  if (h.step().raised > rc) rc = h.step().raised;
  try {
    if (debug_has(h, "FPE"))
      for (const auto &line : fpe_report()) h.issue(1, 15, line.c_str());
  } catch (...) {
    rc = std::max(rc, caught_code(h, proc));
  }
  return rc;
}

}  // namespace

int run_step(Host &h, const Step &step, int index) {
  const char *proc = step.procedure.empty() ? "(unnamed)" : step.procedure.c_str();
  if (!step_runs(h, step, proc)) return -1;
  const size_t strings = h.string_count();
  const int rc = end_step(h, proc, run_entry(h, step, index, proc));
  // The end line: a note for 0, a warning for 4 (the step finished, its worst trouble a
  // warning), an error for any other code. Short of memory for it, the reserve gives it room;
  // the step is over also when not even then (the run says why).
  auto end_line = [&] {
    if (rc == 0)
      h.issue(1, 5, proc, step.line, step.file().c_str());
    else
      h.issue(1, rc == kWarningCode ? 33 : 6, proc, step.line, step.file().c_str(), rc);
  };
  auto over = [&] {
    h.step() = StepState{};
    fault_step(h.messages(), nullptr, 0);
    h.release_strings(strings);  // the step's host strings go with it
    h.reset_step_pools();
  };
  try {
    try {
      end_line();
    } catch (const std::bad_alloc &) {
      h.release_reserve();
      end_line();
    }
  } catch (...) {
    over();
    throw;
  }
  over();
  return rc;
}

namespace {

// Runs the items that NEXT hands out (false at the end); ERROR gives the lexing fault met so far.
template <class Next, class Error>
RunResult run_items(Host &h, Next &&next, Error &&error, StepRunner run) {
  RunResult r;
  bool reported = false;
  int index = 0;
  ProgramItem item;
  // A want of memory between steps (a global statement, a step's beginning or end line, the
  // reports' last render) is said, and the run goes on.
  auto short_of_memory = [&](const std::bad_alloc &e) {
    h.release_reserve();
    h.no_memory(e);
    ++r.errors;
  };
  // The program is read an item at a time between steps: a want of memory there is said and the
  // reading tried again; a second one ends the run, the steps after it not run.
  auto read = [&]() -> bool {
    try {
      return next(item);
    } catch (const std::bad_alloc &e) {
      short_of_memory(e);
    }
    try {
      return next(item);
    } catch (const std::bad_alloc &) {
      h.issue(1, 34);
      return false;
    }
  };
  while (read()) {
    try {
      if (const auto *g = std::get_if<GlobalStatement>(&item)) {
        if (!run_global(h, *g)) ++r.errors;
        continue;
      }
      const Step &s = std::get<Step>(item);
      if (s.broken && error() && !reported) {
        report_lex_error(h, *error());
        reported = true;
        ++r.errors;
      }
      ++r.steps;
      int rc = run(h, s, ++index);
      if (rc != 0) ++r.failed_steps;
      if (rc > r.worst) r.worst = rc;
    } catch (const std::bad_alloc &e) {
      short_of_memory(e);
    }
    item.emplace<GlobalStatement>();   // released: the step has ended
  }
  try {
    if (error() && !reported) {
      report_lex_error(h, *error());
      ++r.errors;
    }
    h.run_end();
  } catch (const std::bad_alloc &e) {
    short_of_memory(e);
  }
  return r;
}

} // namespace

RunResult run_program(Host &h, ProgramReader &prog, StepRunner run) {
  return run_items(
      h, [&](ProgramItem &item) { return prog.next(item); }, [&]() -> const std::optional<LexError> & { return prog.error(); },
      run);
}

RunResult run_program(Host &h, Program &prog, StepRunner run) {
  size_t i = 0;
  return run_items(
      h,
      [&](ProgramItem &item) {
        if (i == prog.items.size()) return false;
        item = std::move(prog.items[i]);
        prog.items[i++].emplace<GlobalStatement>();   // released: it is run from ITEM
        return true;
      },
      [&]() -> const std::optional<LexError> & { return prog.error; }, run);
}

int exit_status(const RunResult &r) {
  return (r.failed_steps || r.errors) ? EXIT_STEP : EXIT_OK;
}

} // namespace stathost
