// stathost --dump-statements: what a user sees of the parsed statements, and the errors.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct DumpRun {
  std::string out;
  int status;
};

DumpRun dump(const std::string &program) {
  auto dir = std::filesystem::temp_directory_path() / ("dump_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "prog.prg") << program;
  std::string cmd = std::string(STATHOST_EXE) + " --lib work=" VELMORA_SOURCE_DIR
                    "/tests/stathost_parse/data --dump-statements " + (dir / "prog.prg").string() +
                    " 2>&1";
  DumpRun r{"", -1};
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::filesystem::remove_all(dir);
  return r;
}

TEST(Dump, PrintsEachStepsNodes) {
  DumpRun r = dump("velmora data=d;\n  class a;\n  model t*c(0) = x1-x3 a / dist=lognormal alpha=0.1;\n"
               "  output out=o p=pred;\nrun;\nprobit data=d;\n  model t = model / d=logistic;\nrun;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("STEP VELMORA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VELMORA\n  slot 2: list(1) a\n  slot 3: data set WORK.d\n  slot 7: 2\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MODEL\n  slot 1: list(1) t\n  slot 2: list(1) c\n  slot 3: effects x1 - x3 a\n"
                       "  slot 4: list(1) 0\n  slot 5: 0.1\n  slot 6: 3\n  slot 17: 1\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("STEP PROBIT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  slot 3: effects model\n  slot 6: 4\n"), std::string::npos) << r.out;
}

// Each dumped step closes its inputs as it ends; an output data set it names is neither written
// nor reported as discarded.
TEST(Dump, StepsEndQuietlyWithoutWritingOutputs) {
  DumpRun r = dump("velmora data=d;\n  model t*c(0) = x1;\n  output out=dumpout p=pred;\nrun;\n"
                   "velmora data=d;\n  model t*c(0) = x2;\nrun;\nprobit data=d;\n  model t = x1;\nrun;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("STEP PROBIT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Output data set"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("was written"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(VELMORA_SOURCE_DIR "/tests/stathost_parse/data/dumpout.csv"));
}

TEST(Dump, ErrorsNameStatementLineAndColumnAndLaterStepsStillRun) {
  DumpRun r = dump("probit data=d;\n  model t = x1 / dist=gompertz bogus;\n  model t = x2 / alpha=2;\nrun;\n"
               "velmora data=d;\n  model t = x1;\nrun;\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: Syntax error in statement MODEL: found 'bogus', expected ;, A, "
                       "AGGREGATE, ALPH, ALPHA,"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 2, column 32)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: Statement MODEL: the value 2 is out of range: it must be between 0 "
                       "and 1. (") , std::string::npos) << r.out;
  EXPECT_NE(r.out.find("STEP VELMORA"), std::string::npos) << r.out;
  // The statement cut short by the syntax error has no node.
  std::string probit = r.out.substr(0, r.out.find("STEP VELMORA"));
  EXPECT_EQ(probit.find("effects x1"), std::string::npos) << r.out;
}

TEST(Dump, UnknownDataSetIsAnError) {
  DumpRun r = dump("velmora data=nosuch; model t = x1; run;\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
}

// --dump-statements reads a program as a run does: LIBNAME binds its library for the later
// steps, a last statement without ';' leaves its step unread, and faulty global statements and
// options are reported as in a run.
TEST(Dump, ReadsTheProgramAsARunDoes) {
  struct Case {
    std::string program;
    int status;
    std::vector<std::string> in;   // texts of the output (standard output and error)
  } cases[] = {
      {"libname mine '" VELMORA_SOURCE_DIR "/tests/stathost_parse/data';\nvelmora data=mine.d; model t = x1;\nrun;\n",
       0, {"STEP VELMORA", "data set MINE.d"}},
      {"velmora data=d;\nmodel t = x1", 1,
       {"The statement that begins at line 2 of", "is not ended by a semicolon",
        "The VELMORA step that begins at line 1 of"}},
      {"options cpucount=-1;\nvelmora data=d; model t = x1; run;\n", 1,
       {"The value -1 of option CPUCOUNT must be a whole number from 1 to 1024.", "STEP VELMORA"}},
      {"libname 1bad '/tmp';\nvelmora data=d; model t = x1; run;\n", 1, {"LIBNAME statement at line 1"}},
  };
  for (const auto &c : cases) {
    DumpRun r = dump(c.program);
    EXPECT_EQ(r.status, c.status) << c.program << "\n" << r.out;
    for (const auto &t : c.in) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
  }
  // A NUL byte in a quoted value is shown in the message about it, which it would cut.
  using namespace std::string_literals;
  DumpRun n = dump("velmora data=d; probplot vaxislabel='a\0"s + std::string(50, 'v') + "'; run;\n");
  EXPECT_NE(n.out.find("the value 'a\\0vvv"), std::string::npos) << n.out;
  DumpRun u = dump("velmora data=d;\nmodel t = x1");
  EXPECT_EQ(u.out.find("STEP VELMORA"), std::string::npos) << u.out;   // not read, as in a run
}

} // namespace
