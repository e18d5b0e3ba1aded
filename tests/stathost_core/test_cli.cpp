// The stathost command line: flags, program files, exit status, module faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "tests/support/files.h"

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
