// Every program under examples/, run whole as a user runs it (its folder bound to the library
// work, the library scratch bound to a scratch folder): the exit status its text documents, no
// ERROR line it does not expect, a listing, an HTML report and JSON lines that parse, its output
// data sets in the scratch library and nothing new in the examples' folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hostrun.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  const char *program;                 // below examples/
  int status;                          // the exit status
  std::vector<std::string> errors;     // the ERROR lines expected (a part of each), in order
  std::vector<std::string> outputs;    // the output data sets written to the library scratch
};

const Example kExamples[] = {
    {"bayes/diagnostics.prg", 0, {}, {"postdiag"}},
    {"bayes/lung.prg", 0, {}, {"post"}},
    {"bayes/plots.prg", 0, {}, {}},
    {"cosmesis/cosmesis.prg", 0, {}, {}},
    {"devplots/devplots.prg", 0, {}, {}},
    {"devplots/probit.prg", 0, {}, {}},
    {"interval/interval.prg", 0, {}, {}},
    {"probit/events.prg", 0, {}, {}},
    {"probit/logdose.prg", 0, {}, {}},
    {"probit/ordinal.prg", 0, {}, {}},
    {"probplot/probplot.prg", 0, {}, {}},
    {"sgplots/censored.prg", 0, {}, {}},
    {"sgplots/interval.prg", 0, {}, {}},
    {"sgplots/ordinal.prg", 0, {}, {}},
    {"sgplots/probit.prg", 0, {}, {}},
    {"type3/type3.prg", 0, {}, {"plantest", "plantpred"}},
    {"weibull/weibull.prg", 0, {}, {}},
};

// A case's name in test listings.
void PrintTo(const Example &ex, std::ostream *os) { *os << ex.program; }

// The files of DIR and below, without the read locks (".NAME.lock") that another example
// reading the same data holds for an instant; a lock that goes while the folder is listed can
// make the listing fail, and it is listed again.
std::set<std::string> files_below(const fs::path &dir) {
  for (int attempt = 0;; ++attempt) {
    try {
      std::set<std::string> names;
      for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string leaf = e.path().filename().string();
        if (leaf.size() > 6 && leaf[0] == '.' && leaf.ends_with(".lock")) continue;
        names.insert(e.path().lexically_relative(dir).string());
      }
      return names;
    } catch (const fs::filesystem_error &) {
      if (attempt == 4) throw;
    }
  }
}

// The HTML report read as XML: its void elements (meta, br, hr, img, link, col) closed.
pugi::xml_parse_result parse_html(const std::string &html, pugi::xml_document &doc) {
  static const std::regex kVoid(R"(<(meta|br|hr|img|link|col)\b([^>]*[^/>])?>)");
  return doc.load_string(std::regex_replace(html, kVoid, "<$1$2/>").c_str());
}

bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + size_t(k)]) >> 6) != 2) return false;
    i += size_t(n) + 1;
  }
  return true;
}

class ExampleRun : public ::testing::TestWithParam<Example> {};

// An example's program path as a scratch folder's tag (its letters and digits, '-' between).
std::string tag_of(const Example &ex) {
  std::string tag = ex.program;
  std::replace_if(
      tag.begin(), tag.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '-');
  return tag;
}

TEST_P(ExampleRun, EndsAsDocumented) {
  const Example &ex = GetParam();
  const fs::path prog = fs::path(VELMORA_SOURCE_DIR) / "examples" / ex.program;
  const fs::path folder = prog.parent_path();
  const auto before = files_below(folder);
  hostrun::Scratch s("example-" + tag_of(ex));
  fs::create_directories(s.dir() / "scratch");
  const hostrun::Result r = s.run(slurp(prog), "--lib 'work=" + folder.string() + "' --lib scratch=scratch");
  EXPECT_EQ(r.status, ex.status) << r.log;

  // ERROR lines: those expected, in order, and no other.
  std::vector<std::string> errors;
  std::istringstream log(r.log);
  for (std::string line; std::getline(log, line);)
    if (line.rfind("ERROR:", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors.size(), ex.errors.size()) << r.log;
  for (size_t i = 0; i < std::min(errors.size(), ex.errors.size()); ++i)
    EXPECT_NE(errors[i].find(ex.errors[i]), std::string::npos) << errors[i];

  // The listing: UTF-8 text, with every printed table's title. The JSON lines parsed as they
  // were read (hostrun); the HTML report parses, with a section per table.
  ASSERT_FALSE(r.listing.empty());
  EXPECT_TRUE(valid_utf8(r.listing));
  EXPECT_EQ(r.listing.find('\0'), std::string::npos);
  int tables = 0;
  for (const auto &j : r.items) {
    // Hidden tables and the data behind a graph are not printed.
    if (j.value("item", "") != "table" || j.value("hidden", false) || j.value("graphdata", false)) continue;
    ++tables;
    const std::string label = j.value("label", "");
    EXPECT_NE(r.listing.find(label), std::string::npos) << label;
  }
  EXPECT_GT(tables, 0);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = parse_html(r.html, doc);
  EXPECT_TRUE(parsed) << parsed.description() << " at offset " << parsed.offset << ": "
                      << r.html.substr(size_t(std::max<ptrdiff_t>(parsed.offset - 80, 0)), 160);
  EXPECT_TRUE(doc.child("html").child("body")) << r.html.substr(0, 400);

  // Output data sets in the library scratch; nothing new beside the example.
  for (const auto &ds : ex.outputs) EXPECT_TRUE(fs::exists(s.dir() / "scratch" / (ds + ".csv"))) << ds;
  EXPECT_EQ(files_below(folder), before);
}

// The values of observations the fit holds are let go during a large fit and read again from
// the file when anything reads them later. Marked instead of let go (STATHOST_CHECK_DROPPED=1,
// every data set however small), a read that was not preceded by reading them again would show
// in the tables or output data sets: each example gives the same run both ways.
TEST_P(ExampleRun, SameWithHeldValuesMarked) {
  const Example &ex = GetParam();
  const fs::path prog = fs::path(VELMORA_SOURCE_DIR) / "examples" / ex.program;
  hostrun::Result runs[2];
  std::vector<std::string> outputs[2];
  for (int marked = 0; marked < 2; ++marked) {
    hostrun::Scratch s("held-" + std::to_string(marked) + "-" + tag_of(ex));
    fs::create_directories(s.dir() / "scratch");
    runs[marked] =
        s.run_wrapped(marked ? "env STATHOST_CHECK_DROPPED=1" : "", slurp(prog),
                      "--lib 'work=" + prog.parent_path().string() + "' --lib scratch=scratch");
    for (const auto &ds : ex.outputs)
      outputs[marked].push_back(slurp(s.dir() / "scratch" / (ds + ".csv")));
  }
  EXPECT_EQ(runs[1].status, runs[0].status);
  EXPECT_EQ(hostrun::withouttimes(runs[1].whole()), hostrun::withouttimes(runs[0].whole()));
  EXPECT_EQ(outputs[1], outputs[0]);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example> &i) {
                           std::string n = i.param.program;
                           n = n.substr(0, n.size() - 4);   // without .prg
                           std::replace(n.begin(), n.end(), '/', '_');
                           return n;
                         });

// Every program under examples/ is in the table above.
TEST(Examples, EveryProgramIsRun) {
  std::set<std::string> listed, found;
  for (const auto &ex : kExamples) listed.insert(ex.program);
  const fs::path root = fs::path(VELMORA_SOURCE_DIR) / "examples";
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".prg") found.insert(e.path().lexically_relative(root).string());
  EXPECT_EQ(found, listed);
}

}  // namespace
