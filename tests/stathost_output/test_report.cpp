// What a user sees of whole runs of the host program: the HTML report (read as XML) with its
// steps, BY groups, graphs and the log's warnings and errors beside the steps; the graphs' SVG
// files; the messages of the log; output data sets as other tools read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "stathost/output/format.h"
#include "tests/support/files.h"
#include "tests/support/hostrun.h"

namespace fs = std::filesystem;

namespace {

// The page's text of NODE, its blanks run together.
std::string text_of(const pugi::xml_node &node) {
  std::string t;
  for (const pugi::xpath_node &x : node.select_nodes(".//text()")) t += x.node().value();
  return std::regex_replace(t, std::regex("\\s+"), " ");
}

// The report of a run read as XML (it is well-formed XHTML with inline SVG).
struct Report {
  pugi::xml_document doc;
  explicit Report(const std::string &html) {
    pugi::xml_parse_result r = doc.load_string(html.c_str());
    EXPECT_TRUE(r) << r.description() << " at " << r.offset << ": " << html.substr(r.offset, 80);
  }
  pugi::xpath_node_set all(const char *xpath) const { return doc.select_nodes(xpath); }
};

// Survival times in two BY groups with a CLASS variable: two probability plots, one per group.
const char *kGroups =
    "g,t,d,x,batch\n"
    "A,5,1,1,a\nA,8,1,2,b\nA,12,0,1,a\nA,15,1,3,b\nA,21,1,2,a\nA,26,1,4,b\nA,30,0,3,a\nA,38,1,5,b\n"
    "A,44,1,4,a\nA,52,1,6,b\nB,3,1,2,a\nB,6,1,1,b\nB,9,1,3,a\nB,11,0,2,b\nB,14,1,4,a\nB,19,1,3,b\n"
    "B,23,1,5,a\nB,27,0,4,b\nB,33,1,6,a\nB,40,1,5,b\n";

}  // namespace

// Two steps: BY groups with statistical graphics, then PROBIT device graphs. Each step is a
// section under its heading, each BY group a section within it, and the contents list nests the
// same way; each graph shows its BY group and its file says what it shows; the ids of the page
// are unique and every drawing's references stay within it; tables have one caption, no empty
// header row, the class-level column its header, and a box that scrolls when they are wide.
TEST(Report, StepsGroupsAndGraphs) {
  hostrun::Scratch s("report_graphs", {"../examples/devplots/doses.csv"});
  std::ofstream(s.dir() / "groups.csv") << kGroups;
  hostrun::Result r = s.run(
      "velmora data=groups;\n"
      "  class batch;\n"
      "  by g;\n"
      "  model t*d(0) = x batch / dist=weibull;\n"
      "  probplot;\n"
      "run;\n"
      "options statgraphics=0;\n"
      "probit data=doses;\n"
      "  model r/n = dose;\n"
      "  predpplot;\n"
      "  lpredplot;\n"
      "  ippplot;\n"
      "run;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  Report page(r.html);

  // Steps and BY groups, in the body and in the contents list.
  auto steps = page.all("//main/section[@class='step']");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(text_of(steps[0].node().child("h1")), "Step 1: VELMORA at line 1 of t.prg, data set WORK.groups");
  EXPECT_EQ(text_of(steps[1].node().child("h1")), "Step 2: PROBIT at line 8 of t.prg, data set WORK.doses");
  auto groups = steps[0].node().select_nodes("section[@class='bygroup']");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(text_of(groups[0].node().child("h3")), "g=A");
  EXPECT_EQ(text_of(groups[1].node().child("h3")), "g=B");
  auto toc = page.all("//nav/ul/li");
  ASSERT_EQ(toc.size(), 2u);
  EXPECT_EQ(text_of(toc[0].node().child("a")), text_of(steps[0].node().child("h1")));
  EXPECT_EQ(toc[0].node().select_nodes("ul/li/a").size(), 2u) << "one entry per BY group";
  EXPECT_FALSE(toc[0].node().select_nodes("ul/li/ul/li/a[.='Parameter Estimates']").empty());

  // Ids: unique in the page; a drawing's references name its own ids.
  std::set<std::string> ids;
  for (const pugi::xpath_node &x : page.all("//*[@id]"))
    EXPECT_TRUE(ids.insert(x.node().attribute("id").value()).second) << "id used twice: " << x.node().attribute("id").value();
  auto drawings = page.all("//svg");
  ASSERT_EQ(drawings.size(), 5u);
  const std::regex ref("(?:href=\"#|url\\(#)([^\")]+)");
  for (const pugi::xpath_node &d : drawings) {
    std::set<std::string> own;
    for (const pugi::xpath_node &x : d.node().select_nodes(".//*[@id]")) own.insert(x.node().attribute("id").value());
    std::ostringstream text;
    d.node().print(text);
    const std::string svg = text.str();
    size_t refs = 0;
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), ref); m != std::sregex_iterator(); ++m, ++refs)
      EXPECT_TRUE(own.count((*m)[1])) << "a drawing refers to " << (*m)[1] << " outside itself";
    EXPECT_GT(refs, 0u);
  }

  // Graphs: each shows its BY group (in the page and in its SVG file, named by it); the device
  // graphs' files say what they show.
  auto figures = page.all("//div[@class='figure']");
  ASSERT_EQ(figures.size(), 5u);
  std::vector<std::string> files;
  for (const auto &j : r.items)
    if (j.value("item", "") == "graph") files.push_back(j.value("file", ""));
  ASSERT_EQ(files.size(), 5u);
  const char *bylines[] = {"g=A", "g=B"};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(std::string(figures[k].node().attribute("data-byline").value()), bylines[k]);
    EXPECT_NE(text_of(figures[k].node()).find(bylines[k]), std::string::npos);
    EXPECT_NE(files[k].find(std::string("-g_") + bylines[k][2] + ".svg"), std::string::npos) << files[k];
    const std::string svg = slurp(s.dir() / files[k]);
    EXPECT_NE(svg.find(std::string(">") + bylines[k] + "</text>"), std::string::npos) << files[k];
  }
  const char *kinds[] = {"Predicted_Probability_Plot", "Linear_Predictor_Plot", "Inverse_Predicted_Probability_Plot"};
  std::set<std::string> names(files.begin(), files.end());
  EXPECT_EQ(names.size(), 5u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NE(files[2 + k].find(kinds[k]), std::string::npos) << files[2 + k];

  // Tables: no empty header row, one caption without repeated lines, the class-level header.
  for (const pugi::xpath_node &row : page.all("//thead/tr")) {
    bool any = false;
    for (const pugi::xpath_node &th : row.node().select_nodes("th")) any = any || text_of(th.node()) != "\u00a0";
    EXPECT_TRUE(any) << "an empty header row in " << row.node().parent().parent().attribute("data-name").value();
  }
  // Each stands in a box that scrolls sideways when it is wider than the page (a listing splits
  // it into panels), so that the page never runs wider.
  EXPECT_NE(std::string(page.doc.select_node("//style").node().text().get())
                .find("div.scroll{overflow-x:auto"),
            std::string::npos);
  for (const pugi::xpath_node &t : page.all("//table")) {
    EXPECT_EQ(std::string(t.node().parent().attribute("class").value()), "scroll")
        << t.node().attribute("data-name").value();
    EXPECT_LE(t.node().select_nodes("caption").size(), 1u);
    std::vector<std::string> lines;
    for (const pugi::xpath_node &x : t.node().select_nodes("caption/text()")) lines.push_back(x.node().value());
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size())
        << "a caption line repeated in " << t.node().attribute("data-name").value();
  }
  auto pe = page.all("//table[@data-name='ParameterEstimates'][1]/thead/tr[last()]/th");
  ASSERT_GE(pe.size(), 3u);
  EXPECT_EQ(text_of(pe[0].node()), "Parameter");
  EXPECT_EQ(text_of(pe[1].node()), "Level");
  // The listing heads each step too.
  EXPECT_NE(r.listing.find("Step 2: PROBIT at line 8 of t.prg, data set WORK.doses"), std::string::npos);
}

// BY values that are no UTF-8 (Latin-1 bytes, a cut sequence) or hold a NUL: the SVG files of
// both graphics paths and the report stay well-formed XML, the BY lines show U+FFFD for the bad
// bytes and \0 for the NUL, and no NUL byte reaches the listing, the report or the JSON lines.
TEST(Report, ByValuesThatAreNoUtf8) {
  using namespace std::string_literals;
  hostrun::Scratch s("report_bytes");
  const std::string values[] = {"caf\xE9"s, "a\0b"s, "x\xE2\x82"s};
  const std::string shown[] = {"g=caf\xEF\xBF\xBD", "g=a\\0b", "g=x\xEF\xBF\xBD"};
  {
    std::ofstream surv(s.dir() / "g.csv", std::ios::binary),
        dose(s.dir() / "p.csv", std::ios::binary);
    surv << "g,t,d,x\n";
    dose << "g,dose,r,n\n";
    for (int k = 0; k < 3; k++) {
      for (int i = 1; i <= 8; i++)
        surv << values[k] << ',' << 2 + 1.3 * i + (i * 7 % 5) * 0.6 << ',' << (i % 3 ? 1 : 0) << ','
             << i << '\n';
      for (int d = 1; d <= 5; d++)
        dose << values[k] << ',' << d << ',' << std::min(10, 2 * d - 1 + k) << ",10\n";
    }
  }
  hostrun::Result r = s.run(
      "velmora data=g;\n  by g notsorted;\n  model t*d(0) = x / dist=weibull;\n  probplot;\nrun;\n"
      "options statgraphics=0;\n"
      "probit data=p;\n  by g notsorted;\n  model r/n = dose;\n  predpplot;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.listing.find('\0'), std::string::npos);
  EXPECT_EQ(r.html.find('\0'), std::string::npos);
  EXPECT_EQ(r.json.find('\0'), std::string::npos);
  for (const std::string &b : shown)
    EXPECT_NE(r.listing.find("-- " + b + " --"), std::string::npos) << b;
  Report page(r.html);
  auto groups = page.all("//section[@class='bygroup']/h3");
  ASSERT_EQ(groups.size(), 6u);
  for (size_t k = 0; k < 6; k++) EXPECT_EQ(text_of(groups[k].node()), shown[k % 3]);
  std::vector<std::string> bylines;
  for (const auto &j : r.items)
    if (j.value("item", "") == "byline") bylines.push_back(j.value("text", ""));
  EXPECT_EQ(bylines,
            (std::vector<std::string>{shown[0], shown[1], shown[2], shown[0], shown[1], shown[2]}));
  size_t svgs = 0;
  for (const auto &j : r.items) {
    if (j.value("item", "") != "graph" || !j.contains("file")) continue;
    ++svgs;
    const std::string svg = slurp(s.dir() / j.value("file", ""));
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(svg.c_str());
    EXPECT_TRUE(parsed) << j.value("file", "") << ": " << parsed.description() << " at "
                        << parsed.offset;
    EXPECT_EQ(svg.find('\0'), std::string::npos);
    // pugixml does not check the encoding: every byte sequence must be UTF-8.
    EXPECT_EQ(stathost::output::report_text(svg), svg) << j.value("file", "");
  }
  EXPECT_EQ(svgs, 6u) << "a probability plot and a predicted-probability plot per BY group";
}

// Faults a new user meets, each through a run: the log's message names what to do, and the
// report shows a step's warnings and errors in its section (those of a step that never ran
// between the steps). Data written by R: NA is a missing value, a dotted name needs
// VALIDVARNAME=ANY, and an output data set's missing values are empty fields.
TEST(Report, MessagesAndDataFromOtherTools) {
  hostrun::Scratch s("report_messages");
  std::ofstream(s.dir() / "lung.csv") << "time,status,age,ph.ecog,wt\n"
                                         "306,1,74,1,NA\n"
                                         "455,1,68,0,n/a\n"
                                         "1010,0,56,NA,70\n"
                                         "210,1,57,1,64\n"
                                         "883,1,60,0,80\n"
                                         "1022,0,74,1,71\n"
                                         "310,1,68,2,55\n"
                                         "361,1,71,2,60\n"
                                         "NA,1,53,1,82\n"
                                         "218,1,61,1,77\n"
                                         "166,1,57,1,68\n"
                                         "170,1,NA,2,66\n";
  hostrun::Result r = s.run(
      "velmora data=lung;\n"                                   // 1: V7 refuses ph.ecog
      "  model time*status(0) = age;\n"
      "run;\n"
      "options validvarname=any;\n"                            // 4
      "velmora data=lung;\n"                                   // 5: NA is missing; 'ph.ecog'n
      "  model time*status(0) = age 'ph.ecog'n;\n"
      "  output out=pred p=p;\n"
      "run;\n"
      "velmora data=lung;\n"                                   // 9: wt is character for n/a
      "  model time*status(0) = age wt;\n"
      "run;\n"
      "velmora data=lung;\n"                                   // 12
      "  model time*status(0) = age nothere;\n"
      "run;\n"
      "proc velmora data=lung;\n"                              // 15
      "  model time*status(0) = age;\n"
      "run;\n"
      "velmora data=nosuch;\n"                                 // 18
      "  model time*status(0) = age;\n"
      "run;\n");
  EXPECT_EQ(r.status, 1);
  const std::string dir = s.dir().string();
  const std::string want[] = {
      "'ph.ecog' is not a valid variable name: a name has up to 32 letters, digits or underscores and "
      "does not begin with a digit. Rename the column, or take names as they stand with the system option "
      "VALIDVARNAME=ANY",
      "ERROR: Variable wt is a character variable and cannot be a continuous effect.\n"
      "       Its values are read as text because line 3 of " + dir + "/lung.csv holds 'n/a', which is not a number",
      "ERROR: Variable nothere is not found. (t.prg, line 13, column 30)",
      "ERROR: Procedure PROC is not known (line 15 of t.prg); its step is skipped. A step begins with the "
      "procedure's name alone: write velmora where the program has PROC velmora.",
      "data set WORK.nosuch does not exist: library WORK is the current directory, " + dir +
          ", which holds no file nosuch.csv; --lib work=DIR binds WORK to another directory",
      "NOTE: The VELMORA step that begins at line 5 of t.prg ended normally.",
  };
  for (const std::string &w : want) EXPECT_NE(r.log.find(w), std::string::npos) << w << "\n---\n" << r.log;

  // NA rows are left out of the fit and scored where they can be; missing values are empty
  // fields of the output data set (R's read.csv and pandas read them as missing). wt is text
  // (for its n/a): its values that look like numbers are written quoted, as text.
  const std::string pred = slurp(s.dir() / "pred.csv");
  EXPECT_EQ(pred.find(",.\n"), std::string::npos) << pred;
  EXPECT_NE(pred.find("\n,1,53,1,\"82\",0.5,1"), std::string::npos) << pred;  // time NA: scored
  EXPECT_NE(pred.find("\n170,1,,2,\"66\",0.5,\n"), std::string::npos)
      << pred;  // age NA: no prediction

  // The report: each run step's errors in its section, the skipped step's between the steps.
  Report page(r.html);
  auto steps = page.all("//main/section[@class='step']");
  ASSERT_EQ(steps.size(), 5u);
  const char *logs[] = {"is not a valid variable name", nullptr, "Variable wt is a character variable",
                        "Variable nothere is not found. (t.prg, line 13, column 30)", "does not exist"};
  for (size_t k = 0; k < 5; ++k) {
    auto blocks = steps[k].node().select_nodes(".//div[@class='log']");
    if (!logs[k]) {
      EXPECT_TRUE(blocks.empty()) << k;
      continue;
    }
    ASSERT_FALSE(blocks.empty()) << k;
    EXPECT_NE(text_of(blocks[0].node()).find(logs[k]), std::string::npos) << text_of(blocks[0].node());
  }
  auto between = page.all("//main/div[@class='log']");
  ASSERT_EQ(between.size(), 1u);
  EXPECT_NE(text_of(between[0].node()).find("Procedure PROC is not known"), std::string::npos);
  EXPECT_FALSE(page.all("//nav//a[@class='log']").empty());
}
