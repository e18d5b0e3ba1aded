// How whole runs put their reports where they are told: a FIFO or a pipe gets each report once,
// as a stream; a symbolic link's target is replaced and the link stays; the temporaries a killed
// run left of a report go, while another live run's stay; a report name near the longest a
// folder takes is written; a run killed at any write or rename leaves each report whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "stathost/core/files.h"
#include "tests/support/files.h"
#include "tests/support/hostrun.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

// Two steps, the first in two BY groups: the reports grow at each step end. No graphs, whose
// files would be named after the report.
const char *kSteps = "options statgraphics=0;\n"
                     "velmora data=groups;\n"
                     "  by g;\n"
                     "  model t*d(0) = x / dist=weibull;\n"
                     "run;\n"
                     "probit data=doses;\n"
                     "  model r/n = dose;\n"
                     "run;\n";

struct Folder : hostrun::Scratch {
  explicit Folder(const std::string &tag) : Scratch(tag, {"../examples/devplots/doses.csv"}) {
    std::ofstream(dir() / "groups.csv")
        << "g,t,d,x\n"
           "A,5,1,1\nA,8,1,2\nA,12,0,1\nA,15,1,3\nA,21,1,2\nA,26,1,4\n"
           "B,3,1,2\nB,6,1,1\nB,9,1,3\nB,11,0,2\nB,14,1,4\nB,19,1,3\n";
  }
  // The hidden files of folder SUB (its temporaries).
  std::set<std::string> hidden(const std::string &sub = ".") const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir() / sub))
      if (e.path().filename().string()[0] == '.') names.insert(e.path().filename().string());
    return names;
  }
};

// The text written to the FIFO PATH, read on a thread of its own. The FIFO is opened here, so
// that a reader is there before the run opens it; the reader waits for the first writer (a
// FIFO that never had one shows no end), then reads until every writer has closed it.
class FifoReader {
public:
  explicit FifoReader(const fs::path &path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] {
      for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, -1) >= 0; p.revents = 0) {
        char buf[65536];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
          text_.append(buf, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          return;
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) text();
  }
  // Everything read, once the run has ended. A writer that comes and goes here ends the reading
  // of a FIFO the run never opened.
  std::string text() {
    int w = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
    thread_.join();
    ::close(fd_);
    return text_;
  }

private:
  fs::path path_;
  int fd_ = -1;
  std::string text_;
  std::thread thread_;
};

// Whether GOT is WANT; else their sizes and where they first differ (whole texts would bury it).
::testing::AssertionResult same_text(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " were due, first "
         << "differing at " << at << ": \"" << got.substr(at, 60) << "\" for \""
         << want.substr(at, 60) << "\"";
}

// Runs WRITE in a child process as replace_file's writer of TARGET; the child's pid. The child
// ends with 0 when the replacement succeeded.
pid_t replace_in_child(const fs::path &target, const std::function<void(int fd)> &write) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string why = stathost::replace_file(target.string(), [&](int fd) {
      write(fd);
      return 0;
    });
    ::_exit(why.empty() ? 0 : 1);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// A FIFO read while the run goes (the listing, the JSON lines, the HTML page) and a pipe (the
// JSON lines on standard output) each get exactly the text a file gets: nothing written twice,
// nothing missing.
TEST(ReportFiles, StreamsGetEachReportOnce) {
  Folder s("reportfiles_streams");
  hostrun::Result file = s.run(kSteps);
  ASSERT_EQ(file.status, 0) << file.log;
  ASSERT_GE(file.items.size(), 4u) << file.json;

  FifoReader lst(s.dir() / "lst.fifo"), json(s.dir() / "json.fifo"), html(s.dir() / "html.fifo");
  int status = s.run_command(
      kSteps, "--listing lst.fifo --json json.fifo --html html.fifo --log fifo.log t.prg");
  EXPECT_EQ(status, 0) << slurp(s.dir() / "fifo.log");
  EXPECT_TRUE(same_text(lst.text(), file.listing));
  EXPECT_TRUE(same_text(json.text(), file.json));
  EXPECT_TRUE(same_text(html.text(), file.html));

  s.run_command(kSteps,
                "--json /dev/stdout --listing pipe.lst --log pipe.log t.prg | cat > piped.jsonl");
  EXPECT_TRUE(same_text(slurp(s.dir() / "piped.jsonl"), file.json)) << slurp(s.dir() / "pipe.log");
}

// A report named through a symbolic link replaces the file the link names, there or not yet,
// and the link stays. A link to a descriptor's file (/proc/self/fd/1, what /dev/stdout links
// to) writes that file, also when its name is gone and the link's text names nothing.
TEST(ReportFiles, ALinkedReportReplacesItsTarget) {
  Folder s("reportfiles_links");
  hostrun::Result file = s.run(kSteps);
  ASSERT_EQ(file.status, 0) << file.log;
  fs::create_directories(s.dir() / "real");
  std::ofstream(s.dir() / "real" / "target.jsonl") << "from before\n";
  fs::create_symlink("real/target.jsonl", s.dir() / "report.jsonl");
  fs::create_symlink(s.dir() / "real" / "page.html", s.dir() / "page.html");  // not there yet
  int status = s.run_command(
      kSteps, "--json report.jsonl --html page.html --listing l.lst --log l.log t.prg");
  EXPECT_EQ(status, 0) << slurp(s.dir() / "l.log");
  EXPECT_TRUE(fs::is_symlink(s.dir() / "report.jsonl"));
  EXPECT_TRUE(fs::is_symlink(s.dir() / "page.html"));
  EXPECT_TRUE(same_text(slurp(s.dir() / "real" / "target.jsonl"), file.json));
  EXPECT_TRUE(same_text(slurp(s.dir() / "real" / "page.html"), file.html));
  EXPECT_EQ(s.hidden("real"), std::set<std::string>{});

  status =
      s.run_command(kSteps, "--json /proc/self/fd/1 --listing l.lst --log l.log t.prg > std.jsonl");
  EXPECT_EQ(status, 0) << slurp(s.dir() / "l.log");
  EXPECT_TRUE(same_text(slurp(s.dir() / "std.jsonl"), file.json));
  // Standard output opened on a file whose name is then removed (another name kept to read it).
  const std::string gone = "sh -c 'ln std.jsonl kept.jsonl && rm std.jsonl && exec \"$0\" \"$@\"'";
  status = s.run_command(
      kSteps, "--json /proc/self/fd/1 --listing l.lst --log l.log t.prg > std.jsonl", gone);
  EXPECT_EQ(status, 0) << slurp(s.dir() / "l.log");
  EXPECT_TRUE(same_text(slurp(s.dir() / "kept.jsonl"), file.json));
}

// A run killed while it replaced a report left its temporary; the next run that writes that
// report removes it, but not the temporary of another run still replacing the listing, which
// then completes. The report's name is the longest a temporary of it still fits beside.
TEST(ReportFiles, KilledRunsTemporariesGoLiveOnesStay) {
  Folder s("reportfiles_leftovers");
  const std::string long_name = std::string(239, 'j') + ".jsonl";  // 245 bytes
  ASSERT_EQ(long_name.size(), 245u);
  // Killed mid-write: the JSON lines of the long name and the HTML page.
  for (const char *name : {long_name.c_str(), "out.html"}) {
    pid_t killed = replace_in_child(s.dir() / name, [](int fd) {
      std::string part(1 << 20, 'x');
      (void)!::write(fd, part.data(), part.size());
      ::_exit(9);
    });
    ASSERT_EQ(exit_status(killed), 9);
  }
  const std::set<std::string> killed_tmp = s.hidden();
  ASSERT_EQ(killed_tmp.size(), 2u);
  // Still writing the listing: it says when its temporary is there, then waits for the word to
  // finish.
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  pid_t live = replace_in_child(s.dir() / "out.lst", [&](int fd) {
    char c;
    (void)!::write(ready[1], "r", 1);
    (void)!::read(go[0], &c, 1);
    (void)!::write(fd, "live\n", 5);
  });
  ::close(ready[1]);
  ::close(go[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  std::set<std::string> live_tmp = s.hidden();
  for (const std::string &n : killed_tmp) live_tmp.erase(n);
  ASSERT_EQ(live_tmp.size(), 1u);

  int status = s.run_command(kSteps, "--json " + long_name +
                                         " --html out.html --listing out.lst --log out.log t.prg");
  EXPECT_EQ(status, 0) << slurp(s.dir() / "out.log");
  EXPECT_EQ(s.hidden(), live_tmp);
  EXPECT_NE(slurp(s.dir() / long_name).find("\"item\""), std::string::npos);
  EXPECT_NE(slurp(s.dir() / "out.html").find("</html>"), std::string::npos);

  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  EXPECT_EQ(exit_status(live), 0);
  EXPECT_EQ(slurp(s.dir() / "out.lst"), "live\n");
  EXPECT_EQ(s.hidden(), std::set<std::string>{});
}

namespace {

// Whether strace can stop a run at a chosen system call (it needs ptrace, which a sandbox may
// deny).
bool can_inject() {
  return std::system("strace -f -o /dev/null -e trace=none true >/dev/null 2>&1") == 0;
}

// The files a run leaves that are replaced (or, the listing and the log, grown) as it goes.
struct RunFiles {
  std::string html, json, listing, log, data, meta;
  explicit RunFiles(const fs::path &d)
      : html(slurp(d / "out.html")), json(slurp(d / "out.jsonl")), listing(slurp(d / "out.lst")),
        log(slurp(d / "out.log")), data(slurp(d / "est.csv")), meta(slurp(d / "est.meta.csv")) {}
  RunFiles() = default;
};

}  // namespace

// A run killed (SIGKILL) at any system call that writes, truncates or renames a file: the HTML
// report and the JSON lines are each the old file whole or one of the run's complete reports
// (those it replaced them with at a step's end), never a part; the OUTEST= data set is, once
// the interrupted replacement is completed as the next run would, the old pair or the new pair
// whole; the listing and the log are the old files or the start of the new ones.
TEST(ReportFiles, AKilledRunLeavesEachReportWhole) {
  if (!can_inject()) GTEST_SKIP() << "strace cannot trace here";
  Folder s("reportfiles_killed");
  const std::string args = "--json out.jsonl --html out.html --listing out.lst --log out.log t.prg";
  // The steps of kSteps, the first writing OUTEST=.
  std::string program = kSteps;
  const std::string first = "velmora data=groups;";
  program.replace(program.find(first), first.size(), "velmora data=groups outest=est;");
  // The old files: another run's data set, and reports of a text no run writes.
  ASSERT_EQ(s.run_command("probit data=doses outest=est;\n  model r/n = dose;\nrun;\n", args), 0);
  const auto old_files = [&] {
    std::ofstream(s.dir() / "out.html") << "old html\n";
    std::ofstream(s.dir() / "out.jsonl") << "old json\n";
    std::ofstream(s.dir() / "out.lst") << "old listing\n";
    std::ofstream(s.dir() / "out.log") << "old log\n";
  };
  const RunFiles old = (old_files(), RunFiles(s.dir()));
  const std::string old_data = old.data, old_meta = old.meta;
  ASSERT_FALSE(old_data.empty());
  ASSERT_EQ(s.run_command(program, args), 0) << slurp(s.dir() / "out.log");
  const RunFiles done(s.dir());
  ASSERT_NE(done.data, old_data);

  // A run killed at the Nth call of SYSCALL (counted on each thread), the files it leaves; null
  // when the run ended before any thread made that many.
  auto killed = [&](const std::string &syscall, int n) -> std::optional<RunFiles> {
    old_files();
    std::ofstream(s.dir() / "est.csv") << old_data;
    std::ofstream(s.dir() / "est.meta.csv") << old_meta;
    const int st = s.run_command(program, args,
                                 // (the leak check of a sanitizer build cannot run under a tracer)
                                 "env \"ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0\" "
                                 "strace -f -o /dev/null -e trace=" +
                                     syscall + " -e inject=" + syscall +
                                     ":signal=KILL:when=" + std::to_string(n));
    if (st == 0) return std::nullopt;
    EXPECT_NE(st, 1) << syscall << " " << n << "\n" << slurp(s.dir() / "out.log");
    EXPECT_EQ(stathost::finish_interrupted_replacements(s.dir()), "") << syscall << " " << n;
    return RunFiles(s.dir());
  };
  // The complete reports: those a kill at each rename leaves.
  std::set<std::string> htmls{old.html, done.html}, jsons{old.json, done.json};
  for (const char *call : {"rename", "renameat", "renameat2"})
    for (int n = 1; n < 200; ++n) {
      const auto f = killed(call, n);
      if (!f) break;
      if (f->html.ends_with("</html>\n")) htmls.insert(f->html);
      jsons.insert(f->json);
    }
  ASSERT_GE(htmls.size(), 3u) << "no report was replaced before the run's end";
  int kills = 0;
  for (const char *call : {"write", "pwrite64", "writev", "ftruncate", "unlink", "rename",
                           "renameat", "renameat2", "fsync", "fdatasync"})
    for (int n = 1; n < 2000; n += sanitizers::sweep_stride) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      const auto f = killed(call, n);
      if (!f) break;
      ++kills;
      EXPECT_TRUE(htmls.contains(f->html)) << f->html.size() << " bytes of HTML";
      EXPECT_TRUE(jsons.contains(f->json)) << f->json.size() << " bytes of JSON lines";
      EXPECT_TRUE((f->data == old_data && f->meta == old_meta) ||
                  (f->data == done.data && f->meta == done.meta))
          << "OUTEST= pair neither old nor new:\n"
          << f->data << "\n"
          << f->meta;
      EXPECT_TRUE(f->listing == old.listing || done.listing.starts_with(f->listing))
          << same_text(f->listing, done.listing).message();
      EXPECT_TRUE(f->log == old.log || done.log.starts_with(f->log))
          << same_text(f->log, done.log).message();
    }
  EXPECT_GT(kills, 0) << "no run was killed";
}
