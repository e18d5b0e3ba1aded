// The LIBNAME global statement: a library bound from program text, and its errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stathost/core/program.h"
#include "stathost/core/runner.h"
#include "stathost/data/handles.h"
#include "tests/support/hostareas.h"

using namespace stathost;

namespace {

struct Libname : hosttest::ScratchLibrary {
  void SetUp() override {
    start("libname", true, [this] {
      std::filesystem::create_directories(dir / "sub");
      std::ofstream(dir / "sub" / "mine.csv") << "t,c\n1,0\n2,1\n";
    });
  }
  // Runs the global statements of SOURCE; true when all succeeded.
  bool run(const std::string &source) {
    Program p = parse_program(source, "l.prg", {"VELMORA"});
    bool ok = true;
    for (const auto &item : p.items)
      if (const auto *g = std::get_if<GlobalStatement>(&item)) ok = run_global(*host, *g) && ok;
    return ok;
  }
};

TEST_F(Libname, BindsALibraryForLaterSteps) {
  EXPECT_EQ(data::open_input(*host, "mylib.mine"), nullptr);   // not bound yet
  ASSERT_TRUE(run("libname mylib '" + (dir / "sub").string() + "';"));
  ZDsReader *r = data::open_input(*host, "MYLIB.mine");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(data::dataset_of(r)->variable_names().size(), 2u);
}

TEST_F(Libname, MalformedStatementsAreErrors) {
  struct Case { const char *text; int set, number; };
  const Case cases[] = {
      {"libname mylib;", 2, 11},                       // no directory
      {"libname 'x' mylib;", 2, 11},                   // order reversed
      {"libname mylib 'a' 'b';", 2, 11},               // too many parts
      {"libname work/x 'a';", 2, 11},                  // not a plain name
      {"libname toolongname 'sub';", 2, 5},                      // library names have 8 characters
      {"libname mylib '/nonexistent/velmora/dir';", 2, 5},         // no such directory
  };
  for (const auto &c : cases) {
    log.clear();
    EXPECT_FALSE(run(c.text)) << c.text;
    EXPECT_TRUE(logged(c.set, c.number)) << c.text;
  }
}

}  // namespace
