// One object of every kind, emitted through the output-object protocol as the module emits
// it, rendered as listing, HTML and JSON lines and compared with the committed golden files
// (tests/stathost_output/data/golden.*). Set VELMORA_UPDATE_GOLDEN=1 to rewrite them.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "stathost/output/render.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/allocfail.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/lcg.h"

namespace outtest {
namespace {

const double kMiss = std::bit_cast<double>(0xFFFFD10000000000ull);  // .
const double kNA = std::bit_cast<double>(0xFFFFD20000000000ull);    // not applicable
const double kMissB = std::bit_cast<double>(0xFFFFBD0000000000ull); // .B

void fill(char *field, size_t len, const char *text) {
  std::memset(field, ' ', len);
  std::memcpy(field, text, std::min(len, std::strlen(text)));
}

struct Golden : OutputFixture {
  void emit_all() {
    sys.begin_step(1);
    open_manager();

    // Procedure title and the statistical-graphics answer.
    Attrs t = attrs();
    t.zero().b(ZOK_OPT2558, true).i(ZOK_OPEN148, -1).i(ZOK_OPT280, 1)
        .str(ZOK_NOTE, "The VELMORA Procedure");
    ok(call(manager, vxOutMethod439, t));
    ZOutAttr q;
    zattrbool(&q, ZOK_STATGRAPH, false);
    ok(zobjattr(manager, ZOE_QUERY, 1, &q));
    EXPECT_TRUE(zattrboolget(&q));

    sys.set_by_line("Site=North");

    // The "Model" group: key 288 names it, key 138 carries the model's label.
    Attrs g = attrs();
    g.h(ZOK_NEWOBJ, nullptr).b(ZOK_MODELGROUP, true).str(ZOK_NAME, "Survival model")
        .str(ZOK_GROUPNAME, "Model");
    ok(call(manager, vxOutGroupOpen, g));
    auto *model = reinterpret_cast<ZOutHandle *>(g[0].value);

    // Factoid with a continuation item.
    ZOutHandle *fact = open_factoid("Stat.Velmora.ModelInfoLabel");
    Attrs fs = attrs();
    fs.str(ZOK_NAME, "ModelInfo").str(ZOK_ROWLABEL, "Model Information")
        .str(ZOK_LABEL, "Model Information");
    ok(zobjattr(fact, ZOE_SET, fs.n(), fs.data()));
    Attrs i1 = attrs();
    i1.str(ZOK_LABEL, "Data Set").str(ZOK_VALUE, "WORK.TUMOR");
    ok(call(fact, vxOutFactoidAdd, i1));
    Attrs i2 = attrs();
    i2.str(ZOK_LABEL, " ").str(ZOK_VALUE, "Tumour recurrence").i(ZOK_CONTINUE, 2);
    ok(call(fact, vxOutFactoidAdd, i2));
    Attrs i3 = attrs();
    i3.str(ZOK_LABEL, "Number of Observations Used").i32(ZOK_VALUE, 48);
    ok(call(fact, vxOutFactoidAdd, i3));
    Attrs i4 = attrs();
    i4.str(ZOK_LABEL, "Log Likelihood").d(ZOK_VALUE, -42.123456789).i(ZOK_DECIMALS, 4);
    ok(call(fact, vxOutFactoidAdd, i4));
    ok(call(fact, vxOutObjectClose));
    ok(zobjrelease(fact));

    // Parameter estimates: spanning header, CLASS level column, p-values, missing values.
    ZOutHandle *pe = open_table("ParameterEstimates", "Parameter Estimates");
    char parm[12], level[6];
    int32_t df;
    double est, se, lo, hi, chi, p;
    column(pe, "Parameter", 6, parm, "", sizeof parm);
    {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 6).str(ZOK_NAME, "Level1").str(ZOK_TEMPLATE, "Level")
          .i(ZOK_TEXTLEN, sizeof level).addr(ZOK_STORAGE, ZOT_STORAGE, level);
      ok(call(pe, vxOutColumnDefine, a));
    }
    column(pe, "DF", 3, &df, "DF");
    column(pe, "Estimate", 5, &est, "Estimate");
    column(pe, "StdErr", 5, &se, "Standard Error");
    {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 5).str(ZOK_NAME, "LowerCL").str(ZOK_LABEL, "95% Lower Limit")
          .prop("spans", "LowerCL").prop("spane", "UpperCL").addr(ZOK_STORAGE, ZOT_STORAGE, &lo);
      ok(call(pe, vxOutColumnDefine, a));
    }
    column(pe, "UpperCL", 5, &hi, "95% Upper Limit");
    column(pe, "ChiSq", 5, &chi, "Chi-Square");
    column(pe, "ProbChiSq", 5, &p, "Pr > ChiSq");
    Attrs alpha = attrs();
    alpha.prop("alpha", "95");
    ok(call(pe, vxOutPropertySet, alpha));
    ok(call(pe, vxOutColumnsEnd));
    ZOutHandle *pe_b = bind(pe, "stat.velmora.parameterestimates", true);
    struct Row {
      const char *parm, *level;
      int df;
      double est, se, lo, hi, chi, p;
    } rows[] = {
        {"Intercept", "", 1, 4.0123456, 0.2518, 3.5188, 4.5059, 253.9, 1.2e-57},
        {"Treatment", "A", 1, -0.51234, 0.30101, -1.1023, 0.07763, 2.897, 0.08873},
        {"Treatment", "B", 0, 0, kMiss, kMiss, kMiss, kMiss, kMiss},
        {"Scale", "", 1, 0.80123, 0.0912, 0.6411, 1.00137, kNA, kNA},
        {"Weibull Shape", "", 1, 1.2481, 0.1421, 0.9986, 1.5599, kNA, kMissB},
    };
    for (const Row &r : rows) {
      fill(parm, sizeof parm, r.parm);
      fill(level, sizeof level, r.level);
      df = r.df;
      est = r.est, se = r.se, lo = r.lo, hi = r.hi, chi = r.chi, p = r.p;
      ok(call(pe, vxOutRowEmit));
    }
    close_release(pe, pe_b);

    // A note.
    Attrs n = attrs();
    n.str(ZOK_NOTE, "The scale parameter was estimated by maximum likelihood.").c(ZOK_JUST, 'l')
        .i(ZOK_OPT371, 1);
    ok(call(manager, vxOutNoteAdd, n));
    ok(zobjrelease(model));

    // A matrix handed over whole (packed lower triangle, host-string labels).
    double packed[] = {4.0, -1.5, 2.25, 0.125, kMiss, 1.0};
    uint64_t labels[] = {strings.make("MU"), strings.make("SIGMA"), strings.make("_C_")};
    int32_t six = 6;
    Attrs m = attrs();
    m.str(ZOK_TEMPLATE, "Stat.Probit.CovTolerance").str(ZOK_NAME, "CovTolerance")
        .addr(ZOK_MATDATA, ZOT_MATRIX, packed).i(ZOK_MATROWS, 3).i(ZOK_MATCOLS, 3)
        .text(ZOK_MATKIND, "s").addr(ZOK_MATOPT393, ZOT_PDOUBLE, &six)
        .addr(ZOK_ROWLABELS, ZOT_PHSTRINGS, labels).addr(ZOK_COLLABELS, ZOT_PHSTRINGS, labels)
        .i(ZOK_OPT280, 1).str(ZOK_ROWLABEL, "Covariance Matrix for Mu and Sigma")
        .str(ZOK_LABEL, "Covariance Matrix for Mu and Sigma");
    ok(call(manager, vxOutMatrixEmit, m));

    // The "Stats" group: a table whose rows come before its bind.
    Attrs sg = attrs();
    sg.str(ZOK_NAME, "Stats").str(ZOK_LABEL, "Posterior Summaries and Intervals")
        .b(ZOK_GROUPOPT, true).h(ZOK_NEWOBJ, nullptr);
    ok(call(manager, vxOutGroupOpen, sg));
    auto *stats = reinterpret_cast<ZOutHandle *>(sg[3].value);
    ZOutHandle *ps = open_table("PostSummaries", "Posterior Summaries");
    char name[8];
    int32_t N = 1000;
    double mean, sd, q25;
    column(ps, "Parameter", 6, name, "", sizeof name);
    column(ps, "N", 4, &N);
    column(ps, "Mean", 5, &mean);
    column(ps, "StdDev", 5, &sd);
    {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 5).str(ZOK_NAME, "P2_5").str(ZOK_LABEL, "2.5%")
          .str(ZOK_TEMPLATE, "Quantile").addr(ZOK_STORAGE, ZOT_STORAGE, &q25);
      ok(call(ps, vxOutColumnDefine, a));
    }
    ok(call(ps, vxOutColumnsEnd));
    fill(name, sizeof name, "beta0");
    mean = 3.98765, sd = 0.25, q25 = 3.5;
    ok(call(ps, vxOutRowEmit));
    fill(name, sizeof name, "sigma");
    mean = 0.00004321, sd = 1.5e-5, q25 = kMiss;
    ok(call(ps, vxOutRowEmit));
    ZOutHandle *ps_b = bind(ps, "Stat.Velmora.PostSummaries");
    Attrs cl = attrs();
    cl.i(ZOK_CLOSE291, 1);
    ok(call(ps, vxOutObjectClose, cl));
    Attrs rl = attrs();
    rl.h(ZOK_HANDLE, ps_b);
    ok(call(manager, vxOutObjectRelease, rl));
    ok(zobjrelease(stats));

    // Graph data: the bind hands the bound output back through key 784.
    Attrs ph = attrs();
    ph.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "data").h(ZOK_NEWOBJ, nullptr).i(ZOK_OPEN148, -1)
        .str(ZOK_NAME, "Phantom").str(ZOK_LABEL, "Phantom Data for Plots").i(ZOK_OPT336, 0);
    ok(call(manager, vxOutObjectOpen, ph));
    auto *phantom = reinterpret_cast<ZOutHandle *>(ph[2].value);
    double x, y;
    for (auto [nm, tc, st] : {std::tuple{"XPlot", "Xvalue", &x}, std::tuple{"YPlot", "Yvalue", &y}}) {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 5).str(ZOK_NAME, nm).str(ZOK_LABEL, nm).str(ZOK_TEMPLATE, tc)
          .addr(ZOK_STORAGE, ZOT_STORAGE, st);
      ok(call(phantom, vxOutColumnDefine, a));
    }
    ok(call(phantom, vxOutColumnsEnd));
    uint64_t boundlist[2] = {0, 0};
    Attrs pb = attrs();
    pb.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, phantom).str(ZOK_TEMPLATE, "stat.velmora.Phantom")
        .b(ZOK_GRAPHDATA, true).addr(ZOK_DATALINK, ZOT_PHSTRINGS, &boundlist[0]);
    ok(call(manager, vxOutTemplateBind, pb));
    EXPECT_EQ(boundlist[0], pb[0].value);
    for (int k = 1; k <= 3; ++k) {
      x = 10.0 * k, y = k == 2 ? kMiss : -1.0 + 0.5 * k;
      ok(call(phantom, vxOutRowEmit));
    }
    close_release(phantom, reinterpret_cast<ZOutHandle *>(pb[0].value));

    // The graph, with dynamic variables in the attributes and in a key 174 list.
    Attrs inset = attrs();
    inset.prop("_IHead", "Summary").str(ZOK_PROPNAME, "_INrow").i(ZOK_VALUE, 2);
    Attrs gr = attrs();
    gr.str(ZOK_NAME, "ProbPlot").str(ZOK_LABEL, "Weibull Probability Plot")
        .str(ZOK_DESCRIPTION, "Probability Plot")
        .str(ZOK_TEMPLATE, "Stat.Velmora.Graphics.ProbabilityPlot")
        .list(ZOK_GRAPHOBJS, ZOT_HANDLES, 1, boundlist)
        .list(ZOK_GRAPHATTRS, ZOT_ATTRS, inset.n(), inset.data())
        .prop("_DName", "Weibull").str(ZOK_PROPNAME, "_CPlot").i(ZOK_VALUE, 1)
        .str(ZOK_PROPNAME, "_Frame").b(ZOK_VALUE, true).str(ZOK_PROPNAME, "_VMin")
        .d(ZOK_VALUE, -2.5).str(ZOK_PROPNAME, "_ConfTitle").nullstr(ZOK_VALUE);
    ok(call(manager, vxOutGraphDefine, gr));

    // A table bound to a template the catalogue does not know.
    ZOutHandle *u = open_table("Extra", "An Unlisted Table");
    int32_t k;
    double v;
    column(u, "K", 3, &k, "Index");
    column(u, "V", 5, &v, "Value");
    ok(call(u, vxOutColumnsEnd));
    ZOutHandle *u_b = bind(u, "Stat.Velmora.NoSuchTable");
    k = 1, v = 0.5;
    ok(call(u, vxOutRowEmit));
    close_release(u, u_b);

    // A table wider than the line: panels repeat the "Id" column.
    ZOutHandle *w = open_table("CovB", "Estimated Covariance Matrix");
    uint64_t rowname;
    double cells[14];
    {
      Attrs a = attrs();
      a.i(ZOK_COLTYPE, 66).str(ZOK_NAME, "Variable").str(ZOK_LABEL, "Parameter")
          .i(ZOK_WIDTH, 10).str(ZOK_PROPNAME, "Id").b(ZOK_VALUE, true)
          .addr(ZOK_STORAGE, ZOT_STORAGE, &rowname);
      ok(call(w, vxOutColumnDefine, a));
    }
    for (int c = 0; c < 14; ++c) {
      Attrs a = attrs();
      std::string nm = "Parameter" + std::to_string(c + 1);
      a.i(ZOK_COLTYPE, 5).str(ZOK_NAME, nm).str(ZOK_LABEL, nm).str(ZOK_TEMPLATE, "Col")
          .addr(ZOK_STORAGE, ZOT_STORAGE, &cells[c]);
      ok(call(w, vxOutColumnDefine, a));
    }
    ok(call(w, vxOutColumnsEnd));
    ZOutHandle *w_b = bind(w, "stat.velmora.CovB");
    for (int r = 0; r < 2; ++r) {
      rowname = strings.make("Parameter" + std::to_string(r + 1));
      for (int c = 0; c < 14; ++c) cells[c] = (r + 1) * 0.001 * (c + 1) - 0.005;
      ok(call(w, vxOutRowEmit));
    }
    close_release(w, w_b);

    // A matrix with a title, which names its columns: a spanning header over them, not a caption.
    double corr[] = {1.0, -0.25, 1.0};
    uint64_t parms[] = {strings.make("Intercept"), strings.make("Scale")};
    Attrs mt = attrs();
    mt.str(ZOK_TEMPLATE, "Stat.Velmora.PostCorr")
        .str(ZOK_NAME, "Corr")
        .addr(ZOK_MATDATA, ZOT_MATRIX, corr)
        .i(ZOK_MATROWS, 2)
        .i(ZOK_MATCOLS, 2)
        .text(ZOK_MATKIND, "sa")
        .addr(ZOK_ROWLABELS, ZOT_PHSTRINGS, parms)
        .addr(ZOK_COLLABELS, ZOT_PHSTRINGS, parms)
        .str(ZOK_ROWLABEL, "Parameter")
        .str(ZOK_LABEL, "Posterior Correlation Matrix")
        .str(ZOK_MATTITLE, "Parameter");
    ok(call(manager, vxOutMatrixEmit, mt));

    ok(zobjrelease(manager));
    sys.end_step();
  }
};


TEST_F(Golden, ListingHtmlAndJsonMatchTheGoldenFiles) {
  emit_all();
  const Document &doc = sys.document();
  check_golden("stathost_output/data/golden.lst", render_listing(doc, Catalogue::builtin()));
  RenderOptions ho;
  ho.title = "golden";
  check_golden("stathost_output/data/golden.html", render_html(doc, Catalogue::builtin(), ho));
  check_golden("stathost_output/data/golden.jsonl", render_json(doc));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Stat.Velmora.NoSuchTable"), std::string::npos);
}

// Out of memory at any allocation of the JSON lines' render (every one in turn, the golden
// document with a step heading and log lines added): the render throws std::bad_alloc, never ends
// the program (a JSON value's destructor that allocates would), leaves only whole lines behind,
// and once put back to its mark renders the same lines as a render that had memory enough.
TEST_F(Golden, JsonLinesOutOfMemoryAtAnyAllocationThrowsAndRendersAgainFromTheMark) {
  emit_all();
  Document doc = sys.document();
  doc.steps.push_back({1, "VELMORA", "t\x01.prg", 3, "WORK.motors"});
  doc.logs.push_back({{{'W', "a warning \xff", 1}, {'E', "an error", 1}}});
  doc.items.push_back({Item::StepBegin, 0, "", "", 1});
  doc.items.push_back({Item::LogRef, 0, "", "", 1});
  const std::string whole = render_json(doc);
  bool failed = true;
  for (size_t k = 1; failed; ++k) {
    SCOPED_TRACE(k);
    JsonRenderer r;
    const JsonRenderer::Mark begun = r.mark();
    {
      allocfail::FailingAllocation fail(k);
      try {
        r.add(doc, {});
      } catch (const std::bad_alloc &) {}
      failed = fail.failed();
    }
    if (failed) {
      const std::string &part = r.text();
      EXPECT_TRUE(whole.starts_with(part) && (part.empty() || part.back() == '\n')) << part;
      r.restore(begun);
      r.add(doc, {});
    }
    ASSERT_EQ(r.text(), whole);
  }
}

TEST_F(Golden, SpanningHeadersAndMissingValuesInTheListing) {
  emit_all();
  std::string lst = render_listing(sys.document(), Catalogue::builtin());
  EXPECT_NE(lst.find("95% Confidence Limits"), std::string::npos);
  EXPECT_NE(lst.find("<.0001"), std::string::npos);
  // The graph data object is not printed; the graph is a placeholder naming its template.
  EXPECT_EQ(lst.find("Phantom Data for Plots"), std::string::npos);
  EXPECT_NE(lst.find("Stat.Velmora.Graphics.ProbabilityPlot"), std::string::npos);
}

// The listing's titles and notes break into words at blanks of every kind (tabs, line ends and
// runs of blanks count as one blank) and fill lines of at most LINESIZE characters, a word longer
// than the line standing alone; a title's lines are centred, a note's start at the margin.
TEST(ListingWords, TitlesAndNotesWrapAtBlanks) {
  struct Case {
    const char *text;
    std::vector<std::string> lines;  // at LINESIZE 40
  } cases[] = {
      {"Model Information", {"Model Information"}},
      {"  Model\tInformation \n", {"Model Information"}},
      {"a  b\r\v\fc", {"a b c"}},
      {" \t ", {""}},
      {"The quick brown fox jumps over the lazy dog and on",
       {"The quick brown fox jumps over the lazy", "dog and on"}},
      {"x 0123456789012345678901234567890123456789012 y",
       {"x", "0123456789012345678901234567890123456789012", "y"}},
  };
  for (const Case &c : cases) {
    Document doc;
    doc.items.push_back(Item{Item::Title, -1, c.text, "section", 1});
    doc.notes.push_back(Note{c.text, 'l'});
    doc.items.push_back(Item{Item::NoteRef, 0, "", "", 1});
    RenderOptions opt;
    opt.linesize = 40;
    std::string want;
    for (const std::string &l : c.lines)
      want += (l.empty() ? "" : std::string(std::max<int>(0, (40 - int(l.size())) / 2), ' ') + l) +
              "\n";
    if (!c.lines.back().empty()) want += "\n";  // a blank line between the title and the note
    for (const std::string &l : c.lines) want += l + "\n";
    EXPECT_EQ(render_listing(doc, Catalogue::builtin(), opt), want) << c.text;
  }
}

// The JSON lines write a table's rows value by value without making JSON values: every kind of
// value comes out as the JSON library writes it (numbers in its shortest form, text escaped or
// mended as every report shows it, missing values by their code).
TEST(JsonRows, EveryValueIsWrittenAsTheJsonLibraryWritesIt) {
  using ojson = nlohmann::ordered_json;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double kMissU = std::bit_cast<double>(0xFFFFA00000000000ull);  // ._
  struct Case {
    Value v;
    ojson expected;
  };
  const std::vector<Case> cases = {
      {Value::number(0.0), 0.0},
      {Value::number(-0.0), -0.0},
      {Value::number(3.0), 3.0},
      {Value::number(0.1), 0.1},
      {Value::number(1.0 / 3), 1.0 / 3},
      {Value::number(-1.5e-7), -1.5e-7},
      {Value::number(1e21), 1e21},
      {Value::number(1e300), 1e300},
      {Value::number(5e-324), 5e-324},
      {Value::number(2.2250738585072014e-308), 2.2250738585072014e-308},
      {Value::number(123456789012345680000.0), 123456789012345680000.0},
      {Value::number(kMiss), ojson{{"missing", "."}}},
      {Value::number(kMissB), ojson{{"missing", "B"}}},
      {Value::number(kMissU), ojson{{"missing", "_"}}},
      {Value::number(kNA), ojson{{"missing", ""}}},
      {Value::number(nan), ojson{{"missing", "."}}},
      {Value::number(inf), ojson{{"missing", "Infty"}}},
      {Value::number(-inf), ojson{{"missing", "-Infty"}}},
      {Value::integer(0), 0},
      {Value::integer(-42), -42},
      {Value::integer(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min()},
      {Value::boolean(true), true},
      {Value::boolean(false), false},
      {Value::none(), nullptr},
      {Value::text(""), ""},
      {Value::text("plain text 1.5%"), "plain text 1.5%"},
      {Value::text("quo\"te and back\\slash"), "quo\"te and back\\slash"},
      // Control bytes visible, as every report shows them.
      {Value::text("tab\tline\n\x01\x1f\x7f"), "tab\tline\n\\x01\\x1F\\x7F"},
      {Value::text("\xc2\xb5 \xc3\xbc \xf0\x9f\x98\x80"), "\xc2\xb5 \xc3\xbc \xf0\x9f\x98\x80"},
      {Value::character('x'), "x"},
      {Value::character('"'), "\""},
  };
  Document doc;
  Item it;
  it.kind = Item::TableRef;
  it.index = 0;
  doc.items.push_back(it);
  Table &t = doc.tables.emplace_back();
  t.name = "Cases";
  ojson rows = ojson::array();
  std::vector<Value> row;
  for (const Case &c : cases) {   // one row of one value, then a row of all of them
    t.rows.push_back({c.v});
    rows.push_back(ojson::array({c.expected}));
    row.push_back(c.v);
  }
  t.rows.push_back(row);
  rows.push_back(ojson::array());
  for (const Case &c : cases) rows.back().push_back(c.expected);
  // Text that is not UTF-8 is mended as the library mends it.
  t.rows.push_back({Value::text("bad \xff\xfe bytes")});
  rows.push_back(ojson::array({"bad \xff\xfe bytes"}));
  t.rows.push_back(std::vector<Value>{});
  rows.push_back(ojson::array());

  const std::string line = render_json(doc);
  const size_t at = line.find("\"rows\":");
  ASSERT_NE(at, std::string::npos) << line;
  const std::string want = "\"rows\":" + rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}\n";
  const std::string got = line.substr(at);
  size_t diff = 0;
  while (diff < std::min(got.size(), want.size()) && got[diff] == want[diff]) ++diff;
  EXPECT_EQ(got, want) << "first difference at byte " << diff << ": " << got.substr(diff, 60);
}

// Numbers keep the text the JSON lines have always given them: the library's round-trip digits
// (not always the fewest that read back the same) in its layout (fixed from 1e-4 up to 15 digits
// before the point, else an exponent of two digits or more); and every finite double, of random
// bits or a decimal fraction as data hold them, reads back as itself.
TEST(JsonRows, NumbersKeepTheirTextAndReadBackExactly) {
  struct Case {
    double v;
    std::string text;
  };
  std::vector<Case> cases = {
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},
      {1234567890123456.0, "1.234567890123456e+15"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // More digits than the fewest that read back the same.
      {7.46048, "7.4604799999999996"},
      {-7.46048, "-7.4604799999999996"},
      {8.47186e-07, "8.471860000000001e-07"},
      {2.0522e-11, "2.0522000000000002e-11"},
      {258743907859759.62, "258743907859759.63"},
  };
  const size_t pinned = cases.size();
  TestLcg lcg{88};
  while (cases.size() < pinned + 20000) {
    const uint64_t bits = lcg.next();
    const double v = cases.size() % 2 ? std::bit_cast<double>(bits)
                                      : double(int64_t(bits >> 40) - (1 << 23)) /
                                            std::pow(10.0, double(bits % 23));
    if (std::isfinite(v)) cases.push_back({v, ""});
  }
  Document doc;
  doc.items.push_back(Item{Item::TableRef, 0, "", "", 1});
  Table &t = doc.tables.emplace_back();
  t.name = "Numbers";
  for (const Case &c : cases) t.rows.push_back({Value::number(c.v)});
  const std::string line = render_json(doc);
  const size_t from = line.find("\"rows\":[[");
  ASSERT_NE(from, std::string::npos) << line.substr(0, 200);
  std::istringstream cells(line.substr(from + 9));
  std::string wrong;
  size_t k = 0;
  for (std::string cell; k < cases.size() && std::getline(cells, cell, ']'); ++k) {
    cell.erase(0, cell.find_first_not_of(",["));
    double back = 0;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), back);
    const bool same = ec == std::errc() && end == cell.data() + cell.size() &&
                      std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(cases[k].v);
    if (k < pinned ? cell != cases[k].text : !same) {
      char v[40];
      std::snprintf(v, sizeof v, "%.17g", cases[k].v);
      if (wrong.size() < 2000) wrong += std::string(v) + " written " + cell + "\n";
    }
  }
  EXPECT_EQ(k, cases.size());
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace outtest
