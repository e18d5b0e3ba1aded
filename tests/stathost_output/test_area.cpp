// The output area in a host: its services, the STATGRAPHICS option, and the listing, HTML and
// JSON files written at the end of each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "host/zmissval.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_output.h"
#include "stathost/core/host.h"
#include "stathost/output/area.h"
#include "stathost/output/render.h"
#include "tests/support/allocfail.h"
#include "tests/support/files.h"
#include "tests/support/realhost.h"

namespace {

using namespace stathost;

// One step that prints a one-row table through the protocol.
void run_step(Host &h, int index, const char *label) {
  h.step().index = index;
  h.run_step_begin();
  ZOutAttr m[3];
  zattrtext(&m[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&m[1], ZOK_KIND, "manager", 7);
  zattrhandle(&m[2], ZOK_NEWOBJ, nullptr);
  ASSERT_GE(zobjcall(output::output_root(h), nullptr, vxOutObjectOpen, 3, m), 0);
  auto *mgr = reinterpret_cast<ZOutHandle *>(m[2].value);
  ZOutAttr q;
  zattrbool(&q, ZOK_STATGRAPH, true);
  ASSERT_GE(zobjattr(mgr, ZOE_QUERY, 1, &q), 0);
  EXPECT_EQ(zattrboolget(&q), index == 1);  // the option is turned off before step 2

  ZOutAttr o[4];
  zattrtext(&o[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&o[1], ZOK_KIND, "data", 4);
  zattrhandle(&o[2], ZOK_NEWOBJ, nullptr);
  zattrstr(&o[3], ZOK_LABEL, h.string_new(label));
  ASSERT_GE(zobjcall(mgr, nullptr, vxOutObjectOpen, 4, o), 0);
  auto *t = reinterpret_cast<ZOutHandle *>(o[2].value);
  double v = index * 1.5;
  ZOutAttr c[3];
  zattrint(&c[0], ZOK_COLTYPE, 5);
  zattrstr(&c[1], ZOK_NAME, h.string_new("Value"));
  zattraddr(&c[2], ZOK_STORAGE, ZOT_STORAGE, &v);
  ASSERT_GE(zobjcall(t, nullptr, vxOutColumnDefine, 3, c), 0);
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, t);
  zattrstr(&b[2], ZOK_TEMPLATE, h.string_new("Stat.Velmora.BayesFitStatistics"));
  ASSERT_GE(zobjcall(mgr, nullptr, vxOutTemplateBind, 3, b), 0);
  ASSERT_GE(zobjcall(t, nullptr, vxOutRowEmit, 0, nullptr), 0);
  h.run_step_end(0);
}

// One step that prints a table of ROWS rows (a row number and a number, every seventh missing)
// through the protocol; END ends it.
void run_table_step(
    Host &h, int index, int rows,
    const std::function<void(Host &)> &end = [](Host &h) { h.run_step_end(0); }) {
  h.step().index = index;
  h.run_step_begin();
  ZOutAttr m[3];
  zattrtext(&m[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&m[1], ZOK_KIND, "manager", 7);
  zattrhandle(&m[2], ZOK_NEWOBJ, nullptr);
  ASSERT_GE(zobjcall(output::output_root(h), nullptr, vxOutObjectOpen, 3, m), 0);
  auto *mgr = reinterpret_cast<ZOutHandle *>(m[2].value);
  ZOutAttr o[4];
  zattrtext(&o[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&o[1], ZOK_KIND, "data", 4);
  zattrhandle(&o[2], ZOK_NEWOBJ, nullptr);
  zattrstr(&o[3], ZOK_LABEL, h.string_new("Large Table"));
  ASSERT_GE(zobjcall(mgr, nullptr, vxOutObjectOpen, 4, o), 0);
  auto *t = reinterpret_cast<ZOutHandle *>(o[2].value);
  double v[2] = {0, 0};
  const char *names[2] = {"Row", "Value"};
  for (int k = 0; k < 2; ++k) {
    ZOutAttr c[3];
    zattrint(&c[0], ZOK_COLTYPE, 5);
    zattrstr(&c[1], ZOK_NAME, h.string_new(names[k]));
    zattraddr(&c[2], ZOK_STORAGE, ZOT_STORAGE, &v[k]);
    ASSERT_GE(zobjcall(t, nullptr, vxOutColumnDefine, 3, c), 0);
  }
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, t);
  zattrstr(&b[2], ZOK_TEMPLATE, h.string_new("Stat.Velmora.BayesFitStatistics"));
  ASSERT_GE(zobjcall(mgr, nullptr, vxOutTemplateBind, 3, b), 0);
  for (int r = 0; r < rows; ++r) {
    v[0] = r + 1;
    v[1] = r % 7 == 3 ? zmissval('.') : 1.0 / (r + 1) - 0.25 * r;
    ASSERT_GE(zobjcall(t, nullptr, vxOutRowEmit, 0, nullptr), 0);
  }
  end(h);
}

// A new empty folder NAME_PID in the system's temporary folder.
std::filesystem::path fresh_dir(const std::string &name) {
  auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Fails for every hidden file (a writer's temporary) left in DIR.
void expect_no_temporaries(const std::filesystem::path &dir) {
  for (const auto &e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
}

// The listing, HTML report and JSON lines go to run.lst, run.html and run.jsonl in DIR.
void write_to(Host &h, const std::filesystem::path &dir) {
  h.config().listing = (dir / "run.lst").string();
  h.config().html = (dir / "run.html").string();
  h.config().json = (dir / "run.jsonl").string();
}

TEST(OutputArea, WritesListingHtmlAndJsonAfterEachStep) {
  auto dir = std::filesystem::temp_directory_path() / "stathost_output_area";
  std::filesystem::create_directories(dir);
  std::ostringstream logtext;
  Log log(&logtext);
  // Module-side calls in this test reach this host.
  hosttest::RealHost real(log, hosttest::RealHost::Areas, [&](Host &h) {
    write_to(h, dir);
    std::ofstream(h.config().listing) << "old listing\n";
  });
  Host &h = real.host;

  // Services of the area: a device can be queried, none is left active.
  EXPECT_EQ(vxDeviceQuery(0, 3, 2) & 0xff, 0);
  EXPECT_EQ(vxGfxActive(), 0);

  run_step(h, 1, "First Table");
  EXPECT_NE(slurp(dir / "run.lst").find("First Table"), std::string::npos);
  EXPECT_EQ(slurp(dir / "run.lst").find("old listing"), std::string::npos);
  std::string err;
  ASSERT_TRUE(h.options().set("STATGRAPHICS", "off", err)) << err;
  run_step(h, 2, "Second Table");
  std::string lst = slurp(dir / "run.lst");
  EXPECT_LT(lst.find("First Table"), lst.find("Second Table"));
  EXPECT_EQ(lst.find("First Table"), lst.rfind("First Table"));  // appended, not repeated
  std::string json = slurp(dir / "run.jsonl");
  EXPECT_NE(json.find("\"step\":1"), std::string::npos);
  EXPECT_NE(json.find("\"step\":2"), std::string::npos);
  EXPECT_NE(slurp(dir / "run.html").find("Second Table"), std::string::npos);

  // A step's flush renders that step's items only, and the files are what rendering the whole
  // document at once gives.
  run_step(h, 3, "Third Table");
  const output::Document &doc = output::output_system(h).document();
  EXPECT_EQ(output::output_items_rendered(h), 3 * doc.items.size());
  const output::Catalogue &cat = output::Catalogue::builtin();
  output::RenderOptions opt;
  opt.title = "Output";
  EXPECT_EQ(slurp(dir / "run.lst"), output::render_listing(doc, cat, opt));
  EXPECT_EQ(slurp(dir / "run.html"), output::render_html(doc, cat, opt));
  EXPECT_EQ(slurp(dir / "run.jsonl"), output::render_json(doc, opt));
  std::filesystem::remove_all(dir);
}

// Report files are replaced through a temporary file and a rename, never rewritten in place (a
// kill would leave them cut): a link to the first step's report keeps that report. A report
// that cannot be written (a full disk, a folder in the way) is an ERROR naming it, and the run
// counts the lost output.
TEST(OutputArea, ReportsAreReplacedWholeAndWriteFaultsAreCounted) {
  namespace fs = std::filesystem;
  auto dir = fresh_dir("stathost_output_replace");
  std::ostringstream logtext;
  Log log(&logtext);
  hosttest::RealHost real(log, hosttest::RealHost::Areas, [&](Host &h) {
    h.config().listing = "/dev/full";
    h.config().html = (dir / "run.html").string();
    h.config().json = (dir / "run.jsonl").string();
    std::ofstream(dir / "real.html") << "old\n";
    fs::create_symlink("real.html", dir / "link.html");   // a link's file is replaced, the link stays
    h.config().html = (dir / "link.html").string();
  });
  Host &h = real.host;
  run_step(h, 1, "First Table");
  EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
  EXPECT_NE(slurp(dir / "real.html").find("First Table"), std::string::npos);
  h.config().html = (dir / "run.html").string();
  run_step(h, 1, "First Table");
  fs::create_hard_link(dir / "run.html", dir / "first.html");
  std::string first = slurp(dir / "first.html");
  ASSERT_NE(first.find("First Table"), std::string::npos);
  fs::remove(dir / "run.jsonl");
  fs::create_directories(dir / "run.jsonl" / "sub");   // a folder in the way
  std::string err;
  ASSERT_TRUE(h.options().set("STATGRAPHICS", "off", err)) << err;
  run_step(h, 2, "Second Table");
  EXPECT_EQ(slurp(dir / "first.html"), first);
  EXPECT_NE(slurp(dir / "run.html").find("Second Table"), std::string::npos);
  std::vector<std::string> lost;
  for (const auto &e : log.entries())
    if (e.set == 1 && e.number == 28) lost.push_back(e.text);
  ASSERT_EQ(lost.size(), 2u) << logtext.str();   // the listing once (then no more tries), the JSON file
  EXPECT_GE(h.lost_outputs(), 2);
  expect_no_temporaries(dir);
  fs::remove_all(dir);
}

// A step's listing that runs out of memory at any allocation of its render is cut back to where
// the render began and written in outline, through the descriptor its text went through: with
// the listing renamed during the run and another file made under its name, the listing ends
// with the step whole or without its table, never with part of it, and the other file keeps
// its text.
TEST(OutputArea, AListingRenamedDuringTheRunIsCutBackItselfNotTheFileUnderItsName) {
  namespace fs = std::filesystem;
  auto dir = fresh_dir("stathost_output_cutback");
  const std::string other(100000, 'o');
  std::string first, whole;
  bool failed = true;
  for (size_t k = 0; failed; ++k) {
    SCOPED_TRACE(k);
    for (const char *f : {"run.lst", "moved.lst"}) fs::remove(dir / f);
    Log log(nullptr);
    hosttest::RealHost real(log, hosttest::RealHost::Areas,
                            [&](Host &h) { h.config().listing = (dir / "run.lst").string(); });
    run_table_step(real.host, 1, 5);
    if (k == 0) first = slurp(dir / "run.lst");
    run_table_step(real.host, 2, 5, [&](Host &h) {
      fs::rename(dir / "run.lst", dir / "moved.lst");
      std::ofstream(dir / "run.lst") << other;
      allocfail::FailingAllocation fail(k);
      h.run_step_end(0);
      failed = k == 0 || fail.failed();
    });
    EXPECT_TRUE(slurp(dir / "run.lst") == other) << "the file under the listing's old name changed";
    const std::string moved = slurp(dir / "moved.lst");
    ASSERT_TRUE(moved.starts_with(first)) << moved;
    const std::string step = moved.substr(first.size());
    if (k == 0) whole = step;
    ASSERT_NE(whole.find("Large Table"), std::string::npos);
    EXPECT_TRUE(step == whole || step.find("Large Table") == std::string::npos) << step;
  }
  fs::remove_all(dir);
}

// A table too large to be held as text goes to the reports in pieces as it is rendered, kept
// on disk beside them: the files are what rendering the whole document at once gives, and no
// piece the HTML renderer hands on holds much more than a megabyte.
TEST(OutputArea, LargeTablesAreStreamedAndTheReportsAreTheWholeRender) {
  namespace fs = std::filesystem;
  auto dir = fresh_dir("stathost_output_stream");
  std::ostringstream logtext;
  Log log(&logtext);
  hosttest::RealHost real(log, hosttest::RealHost::Areas, [&](Host &h) { write_to(h, dir); });
  Host &h = real.host;
  run_step(h, 1, "First Table");
  std::string err;
  ASSERT_TRUE(h.options().set("STATGRAPHICS", "off", err)) << err;
  run_table_step(h, 2, 60000);
  run_step(h, 3, "Third Table");
  h.run_end();
  EXPECT_EQ(h.lost_outputs(), 0) << logtext.str();

  const output::Document &doc = output::output_system(h).document();
  const output::Catalogue &cat = output::Catalogue::builtin();
  output::RenderOptions opt;
  opt.title = "Output";
  const std::string html = output::render_html(doc, cat, opt);
  ASSERT_GT(html.size(), 3u << 20);
  EXPECT_TRUE(slurp(dir / "run.html") == html) << "the HTML report differs from the whole render";
  EXPECT_TRUE(slurp(dir / "run.jsonl") == output::render_json(doc, opt)) << "the JSON lines differ";
  EXPECT_TRUE(slurp(dir / "run.lst") == output::render_listing(doc, cat, opt)) << "the listing differs";

  output::HtmlRenderer r;
  std::string body;
  size_t pieces = 0, largest = 0;
  r.add(doc, cat, opt, [&](const std::string &piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    body += piece;
  });
  EXPECT_TRUE(r.take_body().empty());
  EXPECT_GT(pieces, 2u);
  EXPECT_LT(largest, (1u << 20) + 4096);
  EXPECT_TRUE(r.head(opt) + r.take_toc() + r.middle() + body + r.tail() == html);
  expect_no_temporaries(dir);
  fs::remove_all(dir);
}

// A report whose part cannot be kept (here: past the largest file the process may write) is an
// ERROR and lost output; the report on disk stays the last whole one for the rest of the run,
// never a page with a hole, and no temporary file is left.
TEST(OutputArea, AReportWhosePartCannotBeKeptKeepsItsLastWholeFile) {
  namespace fs = std::filesystem;
  auto dir = fresh_dir("stathost_output_keepfail");
  std::ostringstream logtext;
  Log log(&logtext);
  hosttest::RealHost real(log, hosttest::RealHost::Catalogue | hosttest::RealHost::Areas, [&](Host &h) {
    h.config().listing = "/dev/null";
    h.config().html = (dir / "run.html").string();
  });
  Host &h = real.host;
  run_step(h, 1, "First Table");
  std::string err;
  ASSERT_TRUE(h.options().set("STATGRAPHICS", "off", err)) << err;
  const std::string first = slurp(dir / "run.html");
  ASSERT_NE(first.find("First Table"), std::string::npos);

  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit small = was;
  small.rlim_cur = 1u << 20;
  auto *sigwas = std::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails with EFBIG
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  run_table_step(h, 2, 60000);
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, sigwas);
  run_step(h, 3, "Third Table");
  h.run_end();

  std::vector<std::string> lost = real.texts(1, 28);
  ASSERT_EQ(lost.size(), 1u) << logtext.str();
  EXPECT_NE(lost[0].find("run.html"), std::string::npos) << lost[0];
  EXPECT_NE(lost[0].find(std::strerror(EFBIG)), std::string::npos) << lost[0];
  EXPECT_GE(h.lost_outputs(), 1);
  EXPECT_EQ(slurp(dir / "run.html"), first);
  expect_no_temporaries(dir);
  fs::remove_all(dir);
}

// The files of STEPS steps (labels LABEL + step number) in DIR, and the document after the run.
struct RunFiles {
  std::string listing, html, json;
  size_t held = 0, items = 0;   // document objects held at the end, and added in the run
};
RunFiles run_steps(const std::filesystem::path &dir, bool release, int steps, const std::string &label,
                   const std::function<void(const RunFiles &)> &after_step = {}) {
  std::filesystem::create_directories(dir);
  std::ostringstream logtext;
  Log log(&logtext);
  hosttest::RealHost real(log, hosttest::RealHost::Areas, [&](Host &h) {
    write_to(h, dir);
    h.config().release_output = release;
  });
  Host &h = real.host;
  std::string err;
  EXPECT_TRUE(h.options().set("STATGRAPHICS", "off", err)) << err;
  auto files = [&] {
    RunFiles f{slurp(dir / "run.lst"), slurp(dir / "run.html"), slurp(dir / "run.jsonl")};
    const output::Document &doc = output::output_system(h).document();
    f.items = doc.items.size();
    f.held = doc.items.size() - doc.items.first();
    return f;
  };
  for (int k = 2; k < steps + 2; ++k) {
    run_step(h, k, (label + std::to_string(k)).c_str());
    if (after_step) after_step(files());
  }
  h.run_end();
  EXPECT_EQ(h.lost_outputs(), 0) << logtext.str();
  return files();
}

// A run that lets go of each step's output once rendered writes the files that keeping the whole
// document gives, byte for byte (the objects' numbers in the HTML ids and the JSON lines go on).
TEST(OutputArea, ReleasedOutputWritesWhatTheWholeDocumentGives) {
  auto dir = std::filesystem::temp_directory_path() / ("stathost_output_release_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  RunFiles kept = run_steps(dir / "kept", false, 4, "Table ");
  RunFiles released = run_steps(dir / "released", true, 4, "Table ");
  EXPECT_GT(kept.held, 0u);
  EXPECT_EQ(released.held, 0u);
  EXPECT_EQ(released.items, kept.items);
  EXPECT_NE(released.json.find("\"index\":3"), std::string::npos);
  EXPECT_EQ(released.listing, kept.listing);
  EXPECT_EQ(released.html, kept.html);
  EXPECT_EQ(released.json, kept.json);
  std::filesystem::remove_all(dir);
}

// Reports past their small size are not rewritten at every step end, but every one on disk is
// whole, and the one at the end of the run holds everything.
TEST(OutputArea, LargeReportsAreAlwaysWholeAndCompleteAtTheEnd) {
  auto dir = std::filesystem::temp_directory_path() / ("stathost_output_large_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string label = "A long label that makes the reports grow past their small size " + std::string(300, 'x');
  int seen = 0;
  RunFiles last = run_steps(dir, false, 150, label, [&](const RunFiles &f) {
    ++seen;
    ASSERT_GE(f.html.size(), 8u);
    EXPECT_EQ(f.html.substr(f.html.size() - 8), "</html>\n") << "step " << seen;
    EXPECT_EQ(f.json.back(), '\n') << "step " << seen;
  });
  ASSERT_GT(last.html.size(), 1u << 16);
  EXPECT_NE(last.html.find(label + "151"), std::string::npos);
  EXPECT_NE(last.json.find(label + "151"), std::string::npos);
  EXPECT_EQ(last.html.find("</html>"), last.html.size() - 8);   // one page, not pieces of several
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(OutputArea, MessageFileLoadsWithoutFault) {
  stathost::Catalogue cat;
  std::vector<std::string> errors;
  EXPECT_TRUE(cat.load_file(std::string(VELMORA_SOURCE_DIR) + "/stathost/messages/output.msg",
                            errors));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_NE(cat.find(0, 305), nullptr);
  EXPECT_NE(cat.find(9, static_cast<int>(stathost::output::kStatusBadObject & 0x0FFFFFFF)), nullptr);
}

}  // namespace

namespace {

// The graph folder is named after the first report path that is a file (or not there yet): a
// device such as /dev/null must not put a folder beside itself.
TEST(OutputArea, GraphFolderIsNamedAfterAFileNeverADevice) {
  auto dir = fresh_dir("stathost_graph_folder");
  const std::string lst = (dir / "run.lst").string(), html = (dir / "page.html").string();
  struct Case {
    std::string html, listing, program, folder;
  } cases[] = {
      {html, lst, "p.prg", (dir / "page-graphs").string()},
      {"", lst, "p.prg", (dir / "run-graphs").string()},
      {"/dev/null", lst, "p.prg", (dir / "run-graphs").string()},
      {"/dev/null", "/dev/null", "dir/p.prg", "p-graphs"},
      {"", "", "", "stathost-graphs"},
  };
  for (const Case &c : cases) {
    Config cfg;
    cfg.html = c.html;
    cfg.listing = c.listing;
    cfg.program = c.program;
    EXPECT_EQ(output::graph_folder(cfg), c.folder) << "html=" << c.html << " listing=" << c.listing;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
