// Fault signals and the signals that stop a run: a line in the log and on standard error, then
// the signal's earlier (or default) action.
#include "stathost/core/fault.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <string>

#include "stathost/core/mapread.h"
#include "stathost/core/messages.h"
#include "stathost/core/printfwalk.h"

namespace stathost {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP};
constexpr int kNSignals = int(sizeof kSignals / sizeof kSignals[0]);

// The lines of one state (a step, or outside any step), one per signal, with their newline.
struct Lines {
  char text[kNSignals][512];
  size_t len[kNSignals];
};

Lines g_host, g_step;
std::atomic<const Lines *> g_lines{nullptr};   // what the handler writes
std::atomic<int> g_reported{0};
int g_log_fd = -1;
struct sigaction g_old[kNSignals];
alignas(16) char g_altstack[64 * 1024];   // a stack overflow's handler runs here

bool stops(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

int slot(int sig) {
  for (int i = 0; i < kNSignals; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

// A step's message (signal, procedure, line) filled in here, as the catalogue formats it, when
// its conversions are a bare %d, %s and %d in that order (the arguments the message takes; any
// other form is formatted by the catalogue): the parts of its text between them.
struct StepText {
  std::string text;  // the message's text the parts are of
  std::string parts[4];
  bool plain = false;
};

StepText split_step_text(const std::string &text) {
  StepText t;
  t.text = text;
  int k = 0;
  bool plain = true;
  walk_format(
      std::string_view(text),
      [&](std::string_view piece) {
        t.parts[k] += piece;
        return true;
      },
      [&](const Conversion &c) {
        plain = k < 3 && c.conv == "dsd"[k] && c.flags.empty() && c.width < 0 && c.precision < 0 &&
                !c.width_star && !c.precision_star && c.length.empty();
        ++k;
        return plain;
      });
  t.plain = plain && k == 3;
  return t;
}

void put_int(std::string &s, int v) {
  char num[16];
  s.append(num, std::to_chars(num, num + sizeof num, v).ptr);
}

// The lines of a step (PROC, beginning at LINE) or, PROC null, of no step.
void prepare(Lines &l, const Catalogue &cat, const char *proc, int line) {
  static StepText fault_text, stop_text;  // kept from step to step while the texts stay
  std::string quoted;
  for (int i = 0; i < kNSignals; ++i) {
    const int number = stops(kSignals[i]) ? (proc ? 92 : 93) : (proc ? 90 : 91);
    std::string s = std::string(severity_name(Severity::Error)) + ": ";
    const Message *m = proc ? cat.find(1, number) : nullptr;
    StepText &t = number == 92 ? stop_text : fault_text;
    if (m && m->text != t.text) t = split_step_text(m->text);
    if (m && t.plain) {
      if (quoted.empty()) quoted = quote_cut(proc);
      s += t.parts[0];
      put_int(s, kSignals[i]);
      s += t.parts[1];
      s += quoted;
      s += t.parts[2];
      put_int(s, line);
      s += t.parts[3];
    } else {
      s += proc ? cat.format(1, number, kSignals[i], proc, line)
                : cat.format(1, number, kSignals[i]);
    }
    s += "\n";
    if (s.size() > sizeof l.text[i]) s.replace(sizeof l.text[i] - 4, std::string::npos, "...\n");
    std::memcpy(l.text[i], s.data(), s.size());
    l.len[i] = s.size();
  }
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    p += k;
    n -= size_t(k);
  }
}

void on_fault(int sig, siginfo_t *si, void *) {
  // A read of a mapped file that was cut short under it is mended, not a fault (mapread.h).
  if (mapped_read_fault(si)) return;
  const int saved = errno;
  fault_report(sig);
  const int i = slot(sig);
  if (i >= 0) sigaction(sig, &g_old[i], nullptr);
  // A signal sent by a process is sent again; a fault of an instruction happens again when the
  // handler returns, now with the earlier action.
  if (!si || si->si_code <= 0) raise(sig);
  errno = saved;
}

// SIGTERM, SIGINT or SIGHUP: the run ends by the signal, as it would without the handler, after its line.
void on_stop(int sig) {
  fault_report(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when the handler returns (the signal is blocked while it runs)
}

} // namespace

void fault_report(int sig) {
  const int i = slot(sig);
  const Lines *l = g_lines.load(std::memory_order_acquire);
  if (i < 0 || !l || g_reported.exchange(1) != 0) return;
  if (g_log_fd >= 0) write_all(g_log_fd, l->text[i], l->len[i]);
  write_all(STDERR_FILENO, l->text[i], l->len[i]);
}

void fault_log(int log_fd) { g_log_fd = log_fd; }

void fault_last_word(const char *line) {
  if (g_log_fd >= 0) write_all(g_log_fd, line, std::strlen(line));
  write_all(STDERR_FILENO, line, std::strlen(line));
}

void fault_install(const Catalogue &cat, int log_fd) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_log_fd = log_fd;
  prepare(g_host, cat, nullptr, 0);
  g_lines.store(&g_host, std::memory_order_release);
  stack_t ss{};
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof g_altstack;
  sigaltstack(&ss, nullptr);
  for (int i = 0; i < kNSignals; ++i) {
    if (kSignals[i] == SIGFPE) continue;   // fpe.cpp's handler resumes what it can and reports the rest
    struct sigaction sa {};
    if (stops(kSignals[i])) {
      // A signal that the run was started to ignore (a background job's SIGINT) stays ignored.
      if (sigaction(kSignals[i], nullptr, &g_old[i]) == 0 && g_old[i].sa_handler == SIG_IGN)
        continue;
      sa.sa_handler = &on_stop;
    } else {
      sa.sa_sigaction = &on_fault;
      sa.sa_flags = SA_SIGINFO;
    }
    sa.sa_flags |= SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_old[i]);
  }
}

void fault_step(const Catalogue &cat, const char *proc, int line) {
  g_lines.store(&g_host, std::memory_order_release);
  if (!proc) return;
  prepare(g_step, cat, proc, line);
  g_lines.store(&g_step, std::memory_order_release);
}

} // namespace stathost
