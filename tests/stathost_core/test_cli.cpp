// The stathost command line: flags, program files, exit status, module faults.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string out, err;
};

// A private installation: bin/stathost and lib/libmyrvelmo.so from MODULE_DIR.
class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("stathost_cli_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "lib");
    fs::copy_file(STATHOST_EXE, root_ / "bin" / "stathost");
    install_module(FAKEMOD_DIR);
  }
  void TearDown() override { fs::remove_all(root_); }
  void install_module(const char *dir) {
    fs::copy_file(fs::path(dir) / "libmyrvelmo.so", root_ / "lib" / "libmyrvelmo.so",
                  fs::copy_options::overwrite_existing);
  }
  fs::path write(const std::string &name, const std::string &text) {
    fs::path p = root_ / name;
    std::ofstream(p) << text;
    return p;
  }
  Result run(const std::string &args) {
    std::string cmd = "cd '" + root_.string() + "' && '" + (root_ / "bin" / "stathost").string() +
                      "' " + args + " >out.txt 2>err.txt";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(root_ / "out.txt"), slurp(root_ / "err.txt")};
  }
  // ARGS run under `timeout` (status 124 after 60 s), with the virtual memory limited to
  // VMEM_KB when that is not 0; standard output is redirected by ARGS itself.
  Result run_bounded(const std::string &args, long vmem_kb) {
    std::string cmd = "cd '" + root_.string() + "' && " +
                      (vmem_kb ? "ulimit -v " + std::to_string(vmem_kb) + "; " : std::string()) +
                      "timeout 60 '" + (root_ / "bin" / "stathost").string() + "' " + args + " 2>err.txt";
    int st = std::system(("bash -c \"" + cmd + "\"").c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(root_ / "out.txt"), slurp(root_ / "err.txt")};
  }
  fs::path root_;
};

} // namespace

TEST_F(Cli, UsageErrorsExitWith2) {
  struct Case { std::string args; const char *msg; };
  write("ok.prg", "let testrc=0; velmora; run;");
  const Case cases[] = {
      {"", "no PROGRAM file was given"},
      {"missing.prg", "The program file missing.prg cannot be read."},
      {"--bogus ok.prg", "--bogus"},
      {"--option cpucount=0 ok.prg", "CPUCOUNT"},
      {"--option noequals ok.prg", "must have the form NAME=VALUE"},
      {"--lib work ok.prg", "must have the form NAME=DIR"},
      {"--log /nonexistent/dir/log.txt ok.prg", "cannot be opened for writing"},
      {"--version ok.prg", "excludes"},
  };
  for (const auto &c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.args << "\n" << r.err;
  }
}

// One file given for two outputs, by the same name, another spelling or a link (to a file not
// there yet too), or as an output and the standard stream the listing or the log goes to
// (redirected to it), is refused before the run, naming both; the file is left as it was. A
// device takes any number of them.
TEST_F(Cli, OneFileForTwoOutputsIsRefused) {
  write("p.prg", "let testrc=0; velmora; run;");
  write("r.out", "from before\n");
  fs::create_symlink("r.out", root_ / "link.out");
  fs::create_symlink("new.out", root_ / "tonew.out");
  struct Case {
    std::string args;
    const char *message;  // "" : the run goes
  } cases[] = {
      {"--html r.out --json r.out",
       "The --html report r.out and the --json file r.out are one file"},
      {"--listing r.out --log ./r.out",
       "The --listing file r.out and the --log file ./r.out are one file"},
      {"--log link.out --json r.out",
       "The --log file link.out and the --json file r.out are one file"},
      {"--listing tonew.out --html new.out",
       "The --listing file tonew.out and the --html report new.out are one file"},
      {"--listing new.out --json ./new.out",
       "The --listing file new.out and the --json file ./new.out are one file"},
      {"--log out.txt", "The --log file out.txt and standard output are one file"},
      {"--listing err.txt", "The --listing file err.txt and standard error are one file"},
      {"--listing /dev/null --log /dev/null --html /dev/null --json /dev/null", ""},
  };
  for (const auto &c : cases) {
    Result r = run(c.args + " p.prg");
    EXPECT_EQ(r.status, *c.message ? 2 : 0) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(slurp(root_ / "r.out"), "from before\n") << c.args;
    EXPECT_FALSE(fs::exists(root_ / "new.out")) << c.args;
  }
}

TEST_F(Cli, VersionPrintsTheModuleVersionRecord) {
  Result r = run("--version");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("myrvelmo statistical module"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Release 1.0"), std::string::npos) << r.out;
}

TEST_F(Cli, ExitStatusFollowsTheSteps) {
  write("good.prg", "/* two steps */\nlet testrc=0;\nvelmora data=a;\nrun;\nprobit;\nquit;\n");
  Result g = run("good.prg");
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.err.find("NOTE: The PROBIT step that begins at line 5 of good.prg ended normally."),
            std::string::npos) << g.err;

  write("bad.prg", "let testrc=1016; velmora; run; let testrc=0; probit; run;");
  Result b = run("bad.prg");
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("ended with return code 1016"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("PROBIT step that begins at line 1 of bad.prg ended normally"), std::string::npos);

  write("unknown.prg", "let testrc=0;\nfrobnicate data=a;\nrun;\nvelmora;\nrun;\n");
  Result u = run("unknown.prg");
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.err.find("ERROR: Procedure FROBNICATE is not known (line 2 of unknown.prg)"),
            std::string::npos) << u.err;
  EXPECT_NE(u.err.find("VELMORA step that begins at line 4 of unknown.prg ended normally"),
            std::string::npos) << u.err;
}

TEST_F(Cli, RepeatedFlagsTakeOneValueEach) {
  write("f.prg", "let testact=4; velmora; run;");
  Result r = run("--lib a=/tmp --lib b=/tmp --option threads=off --option debug=fpe f.prg");
  EXPECT_EQ(r.status, 0) << r.err;
  // DEBUG=FPE lists the exception the procedure raised through the host hook
  EXPECT_NE(r.err.find("raised a floating-point overflow (0xC0000091)"), std::string::npos) << r.err;
}

TEST_F(Cli, UnterminatedCommentNamesFileAndLine) {
  write("c.prg", "let testrc=0;\nvelmora; run;\n\n/* never closed\nprobit; run;\n");
  Result r = run("--log log.txt c.prg");
  EXPECT_EQ(r.status, 1);
  std::string log = slurp(root_ / "log.txt");
  EXPECT_NE(log.find("ERROR: File c.prg, line 4, column 1: The comment that starts here is not terminated."),
            std::string::npos) << log;
  EXPECT_NE(log.find("VELMORA step that begins at line 2 of c.prg ended normally"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A fault signal inside a step (the test module raises it) leaves one line naming the signal and
// the step, in the log and on standard error; the run ends by the signal (a non-zero status) and
// the report keeps its version of the last step's end.
TEST_F(Cli, FaultSignalLeavesALineAndEndsTheRun) {
  // A sanitizer build's own handlers would report the signal again, as a fault of their own.
  const char *asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0").c_str(), 1);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    write("f.prg", "let testact=0;\nvelmora; run;\nlet testact=8; let testsig=" + std::to_string(sig) +
                       ";\nprobit;\nrun;\nvelmora; run;\n");
    fs::remove(root_ / "r.html");
    Result r = run("--log log.txt --html r.html f.prg");
    EXPECT_NE(r.status, 0);
    const std::string line =
        "ERROR: Internal fault (signal " + std::to_string(sig) + ") in the PROBIT step that begins at line 4.\n";
    const std::string log = slurp(root_ / "log.txt");
    EXPECT_NE(log.find("VELMORA step that begins at line 2 of f.prg ended normally.\n" + line), std::string::npos) << log;
    EXPECT_EQ(log.find("line 6"), std::string::npos) << log;   // nothing runs after the fault
    EXPECT_EQ(r.err.substr(0, line.size()), line);   // then the shell's word on the signal
    const std::string html = slurp(root_ / "r.html");
    EXPECT_NE(html.find("</html>"), std::string::npos) << html;
  }
  asan ? ::setenv("ASAN_OPTIONS", asan, 1) : ::unsetenv("ASAN_OPTIONS");
}

// SIGTERM, SIGINT or SIGHUP sent to a step that runs (the test module's step waits for it) leaves one line
// naming the signal and the step in the log; the run ends by the signal and the report keeps its
// version of the last step's end.
TEST_F(Cli, StopSignalLeavesALineAndEndsTheRun) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    write("s.prg", "let testact=0;\nvelmora; run;\nlet testact=11;\nprobit;\nrun;\nlet "
                   "testact=0;\nvelmora; run;\n");
    fs::remove(root_ / "r.html");
    fs::remove(root_ / "log.txt");
    const std::string exe = (root_ / "bin" / "stathost").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The run takes the signals' default actions (a test run in the background ignores SIGINT).
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGHUP, SIG_DFL);
      if (::chdir(root_.c_str()) != 0) ::_exit(126);
      ::execl(exe.c_str(), exe.c_str(), "--log", "log.txt", "--html", "r.html", "s.prg",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The signal goes once the step says that it waits (a bounded look, not a time limit).
    bool waiting = false;
    for (int i = 0; i < 12000 && !waiting; ++i) {
      waiting = slurp(root_ / "log.txt").find("NOTE: waiting for a signal\n") != std::string::npos;
      if (!waiting) ::usleep(5000);
    }
    ::kill(pid, sig);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(waiting) << slurp(root_ / "log.txt");
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
    const std::string log = slurp(root_ / "log.txt");
    EXPECT_NE(log.find("NOTE: waiting for a signal\nERROR: The run was stopped (signal " +
                       std::to_string(sig) + ") in the PROBIT step that begins at line 4.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("line 7"), std::string::npos) << log;  // nothing runs after it
    const std::string html = slurp(root_ / "r.html");
    EXPECT_NE(html.find("</html>"), std::string::npos) << html;
  }
}

// A worker thread's task whose allocation fails (the test module's thread, and a puddle's item)
// while the procedure thread waits for it ends the step with 1016 and the out-of-memory message,
// not the process; the next step runs.
TEST_F(Cli, WorkerOutOfMemoryEndsTheStepWith1016) {
  for (int act : {9, 10}) {
    SCOPED_TRACE(act);
    write("w.prg", "let testact=" + std::to_string(act) +
                       ";\nvelmora; run;\nlet testact=0;\nprobit; run;\n");
    Result r = run_bounded("w.prg >out.txt", 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Out of memory: a request for memory cannot be met.\n"
                         "ERROR: The VELMORA step that begins at line 2 of w.prg ended with return "
                         "code 1016.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The PROBIT step that begins at line 4 of w.prg ended normally."),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Cli, FaultyModuleExitsWith3) {
  install_module(BADMOD_MAGIC_DIR);
  write("p.prg", "velmora; run;");
  Result r = run("p.prg");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("ERROR: The module myrvelmo cannot be loaded:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("magic number"), std::string::npos) << r.err;
  fs::remove(root_ / "lib" / "libmyrvelmo.so");
  Result m = run("p.prg");
  EXPECT_EQ(m.status, 3);
  EXPECT_NE(m.err.find("cannot be opened"), std::string::npos) << m.err;
}

// Faults injected from outside: output files that cannot be written (a full file system is
// /dev/full, a folder in the way), output paths that name the program, faulty --lib flags, a
// FIFO where a file is read, data too big for the memory left and a truncated module copy.
// Each gives an ERROR naming what failed and the exit status of the README's table; none hangs
// (each run is bounded by `timeout`, whose own status 124 would show a hang) or aborts.
TEST_F(Cli, InjectedFaultsGiveAnErrorAndTheirExitStatus) {
  const std::string prog = "let testrc=0;\nvelmora; run;\n";
  write("p.prg", prog);
  write("d.prg", "velmora data=d; run;\n");
  write("d.csv", "y,x\n1,2\n");
  std::string wide;  // 70,000 columns and 600,000 line ends
  for (int j = 0; j < 70000; ++j) wide += (j ? ",c" : "c") + std::to_string(j);
  write("wide.csv", wide + std::string(600000, '\n'));
  write("big.prg", "velmora data=big; run;\n");
  {
    std::ofstream big(root_ / "big.csv");
    big << "y,x\n";
    for (int r = 0; r < 3000000; ++r) big << "1,ab\n";
  }
  fs::create_directories(root_ / "folder");
  ASSERT_EQ(::mkfifo((root_ / "fifo.csv").c_str(), 0600), 0);
  struct Case {
    std::string args;
    int status;
    const char *message;   // in standard error
  } cases[] = {
      {"--log p.prg p.prg", 2, "The --log file p.prg is the program file"},
      {"--listing ./p.prg p.prg", 2, "The --listing file ./p.prg is the program file"},
      {"--html p.prg p.prg", 2, "The --html report p.prg is the program file"},
      {"--json p.prg --dump-statements p.prg", 2, "The --json file p.prg is the program file"},
      {"--html /dev/full p.prg", 2, "The HTML report /dev/full cannot be written in full: No space left on device."},
      {"--json folder p.prg", 2, "The JSON file folder cannot be written in full: Is a directory."},
      {"--html folder p.prg", 2, "The HTML report folder cannot be written in full: Is a directory."},
      {"--listing folder p.prg", 2, "The listing file folder cannot be written in full"},
      {"--log /dev/full p.prg", 1, "ERROR: The log file /dev/full cannot be written in full"},
      {"--dump-statements p.prg >/dev/full", 1, "Standard output cannot be written in full"},
      {"--describe d >/dev/full", 1, "Standard output cannot be written in full"},
      {"--version >/dev/full", 1, "Standard output cannot be written in full"},
      {"--lib 1bad=. p.prg", 2, "Library 1bad cannot be assigned"},
      {"--lib gone=./missing p.prg", 2, "library GONE names a directory that does not exist"},
      {"--describe wide", 1, "the row has 1 fields where the header has 70000"},
      {"--describe fifo", 1, "fifo.csv: the file is not a regular file"},
      {"--dump-statements big.prg", 1, "Out of memory"},
      // --describe streams the file: the description needs no memory for the values.
      {"--describe big", 0, "Observations: 3000000"},
  };
  for (const auto &c : cases) {
    bool oom = c.args.find("big") != std::string::npos;
    if (oom && !sanitizers::address_space_limits) continue;
    std::string args = c.args;
    if (args.find('>') == std::string::npos) args += " >out.txt";
    fs::remove(root_ / "out.txt");
    Result r = run_bounded(args, oom ? 80000 : 0);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(slurp(root_ / "p.prg"), prog) << c.args;
  }
  // A truncated copy of the module (an interrupted copy) is refused before it is mapped.
  fs::resize_file(root_ / "lib" / "libmyrvelmo.so", fs::file_size(root_ / "lib" / "libmyrvelmo.so") / 3);
  Result t = run_bounded("p.prg", 0);
  EXPECT_EQ(t.status, 3) << t.err;
  EXPECT_NE(t.err.find("is cut short (an interrupted copy?)"), std::string::npos) << t.err;
  // A FIFO among the message catalogues is passed over with a warning, not waited on.
  fs::path msgs = root_ / "share" / "stathost" / "messages";
  fs::create_directories(msgs);
  for (auto &e : fs::directory_iterator(fs::path(STATHOST_EXE).parent_path().parent_path() / "share" /
                                        "stathost" / "messages"))
    fs::copy_file(e.path(), msgs / e.path().filename());
  ASSERT_EQ(::mkfifo((msgs / "zz.msg").c_str(), 0600), 0);
  install_module(FAKEMOD_DIR);
  Result f = run_bounded("p.prg", 0);
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.err.find("zz.msg: the file is not a regular file"), std::string::npos) << f.err;
}
