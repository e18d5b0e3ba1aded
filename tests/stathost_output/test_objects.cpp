// The host's output objects: object life across BY groups, groups, collections, data objects
// of the posterior sample, failure statuses and the step end they lead to.
#include <bit>
#include <cstring>

#include "host/zsvc_core.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/testhost.h"

namespace outtest {
namespace {

struct Objects : OutputFixture {
  void SetUp() override {
    sys.begin_step(1);
    open_manager();
  }
  const Table &table(size_t k) { return sys.document().tables.at(k); }
};

TEST_F(Objects, TableReusedAcrossByGroupsKeepsEachGroupsRows) {
  // Defined once; per group the rows come first, then bind, close and release.
  ZOutHandle *t = open_table("Geweke", "Geweke Diagnostics");
  double z;
  int64_t wide = 7;  // a 64-bit integer cell
  column(t, "zScore", 5, &z);
  column(t, "Count", 3, &wide);
  ok(call(t, vxOutColumnsEnd));
  for (int group = 1; group <= 2; ++group) {
    sys.set_by_line("g=" + std::to_string(group));
    for (int r = 0; r < group; ++r) {
      z = group * 10 + r;
      ok(call(t, vxOutRowEmit));
    }
    ZOutHandle *b = bind(t, "Stat.Velmora.Geweke");
    z = -1;
    ok(call(t, vxOutRowEmit));  // a row after the bind joins the bound table
    close_release(t, b);
  }
  ASSERT_EQ(sys.document().tables.size(), 2u);
  ASSERT_EQ(table(0).rows.size(), 2u);
  ASSERT_EQ(table(1).rows.size(), 3u);
  EXPECT_EQ(table(0).rows[0][0].d, 10);
  EXPECT_EQ(table(0).rows[1][0].d, -1);
  EXPECT_EQ(table(1).rows[1][0].d, 21);
  EXPECT_EQ(table(1).rows[0][1].i, 7);
  // The second group's table follows its BY line.
  const auto &items = sys.document().items;
  int bylines = 0;
  for (const Item &it : items) {
    if (it.kind == Item::ByLine) ++bylines;
    if (it.kind == Item::TableRef) {
      EXPECT_EQ(it.index, bylines - 1);
    }
  }
}

// Between BY groups what the groups before printed is let go of once nothing is left open: the
// document, and the objects opened in those groups. A table defined before the first group
// stays and is bound again; nothing grows with the groups.
TEST_F(Objects, ReleaseGroupsLetsGoOfWhatEachGroupLeft) {
  ZOutHandle *setup = open_table("Geweke", "Geweke Diagnostics");   // before the first group
  double z = 0;
  column(setup, "zScore", 5, &z);
  ok(call(setup, vxOutColumnsEnd));
  size_t objects = 0;
  for (int group = 1; group <= 3; ++group) {
    sys.set_by_line("g=" + std::to_string(group));
    ZOutHandle *t = open_table("FitStatistics", "Fit Statistics");
    column(t, "Value", 5, &z);
    ZOutHandle *b = bind(t, "Stat.Velmora.BayesFitStatistics");
    ok(call(t, vxOutRowEmit));
    EXPECT_FALSE(sys.settled());   // a table still bound
    close_release(t, b);
    ZOutHandle *f = open_factoid("Stat.Probit.ResponseLevels");
    EXPECT_FALSE(sys.settled());   // a factoid still open
    ok(call(f, vxOutObjectClose));
    ZOutHandle *sb = bind(setup, "Stat.Velmora.Geweke");
    z = group;
    ok(call(setup, vxOutRowEmit));
    close_release(setup, sb);
    ASSERT_TRUE(sys.settled());
    EXPECT_EQ(sys.document().tables.at(sys.document().tables.size() - 1).rows[0][0].d, group);
    sys.release_groups();
    const Document &doc = sys.document();
    EXPECT_EQ(doc.items.first(), doc.items.size());
    EXPECT_EQ(doc.tables.first(), doc.tables.size());
    EXPECT_EQ(doc.factoids.first(), doc.factoids.size());
    if (group == 1) objects = sys.object_count();
    EXPECT_EQ(sys.object_count(), objects) << "group " << group;
  }
  EXPECT_EQ(sys.document().tables.size(), 6u);   // numbers go on over the groups
}

// A table bound again (in the same group, and after the groups before were let go of) has the
// whole definition: its name, label, columns and properties, with those added while it was bound.
TEST_F(Objects, TableBoundAgainKeepsItsDefinition) {
  ZOutHandle *t = open_table("Geweke", "Geweke Diagnostics");
  double z = 1, p = 2;
  column(t, "zScore", 5, &z, "z");
  ok(call(t, vxOutPropertySet, attrs().prop("alpha", "5")));
  ok(call(t, vxOutColumnsEnd));
  ZOutHandle *b = bind(t, "Stat.Velmora.Geweke");
  column(t, "Prob", 5, &p, "Pr");
  ok(call(t, vxOutPropertySet, attrs().prop("title", "T")));
  ok(call(t, vxOutRowEmit));
  close_release(t, b);
  auto whole = [&](const char *when) {
    const Document &doc = sys.document();
    const Table &tb = doc.tables.at(doc.tables.size() - 1);
    SCOPED_TRACE(when);
    EXPECT_EQ(tb.name, "Geweke");
    EXPECT_EQ(tb.label, "Geweke Diagnostics");
    ASSERT_EQ(tb.columns.size(), 2u);
    EXPECT_EQ(tb.columns[1].name, "Prob");
    EXPECT_EQ(tb.columns[1].label, "Pr");
    ASSERT_EQ(tb.props.size(), 2u);
    EXPECT_EQ(tb.props[1].first, "title");
    ASSERT_EQ(tb.rows.size(), 1u);
    EXPECT_EQ(tb.rows[0][1].d, 2);
  };
  whole("first bind");
  for (const char *when : {"bound again", "bound after the groups were let go of"}) {
    if (std::string(when) != "bound again") sys.release_groups();
    b = bind(t, "Stat.Velmora.Geweke");
    ok(call(t, vxOutRowEmit));
    close_release(t, b);
    whole(when);
  }
  EXPECT_EQ(sys.document().tables.size(), 3u);
}

TEST_F(Objects, ReleaseBeforeCloseAndCloseOptions) {
  ZOutHandle *t = open_table("FitStatistics", "Fit Statistics");
  double v = 1.5;
  column(t, "Value", 5, &v);
  ok(call(t, vxOutColumnsEnd));
  ZOutHandle *b = bind(t, "Stat.Velmora.BayesFitStatistics");
  ok(call(t, vxOutRowEmit));
  Attrs r = attrs();
  r.h(ZOK_HANDLE, b);
  ok(call(manager, vxOutObjectRelease, r));
  Attrs c = attrs();
  c.i(ZOK_CLOSE300, 1);
  ok(call(t, vxOutObjectClose, c));
  EXPECT_EQ(table(0).rows.size(), 1u);
  // Released: the next rows wait for the next bind.
  ok(call(t, vxOutRowEmit));
  EXPECT_EQ(table(0).rows.size(), 1u);
}

TEST_F(Objects, FailureStatuses) {
  ZOutHandle *t = open_table("T", "T");
  ZOutHandle *fact = open_factoid("Stat.Probit.ResponseLevels");

  Attrs nopath = attrs();
  nopath.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, t);
  Attrs badkind = attrs();
  badkind.text(ZOK_KIND, "spreadsheet").h(ZOK_NEWOBJ, nullptr);
  Attrs badtype = attrs();
  badtype.i(ZOK_COLTYPE, 9).str(ZOK_NAME, "X");
  Attrs none = attrs();
  struct Case {
    const char *what;
    ZOutHandle *obj;
    uint32_t id;
    Attrs *a;
    uint32_t status;
  } cases[] = {
      {"row emit on the manager: no class answers", manager, vxOutRowEmit, &none, ZOS_NOMETHOD},
      {"a method number nobody has", t, 9999, &none, ZOS_NOMETHOD},
      {"column on a factoid", fact, vxOutColumnDefine, &badtype, ZOS_NOMETHOD},
      {"column type 9", t, vxOutColumnDefine, &badtype, kStatusBadAttr},
      {"bind without template", manager, vxOutTemplateBind, &nopath, kStatusMissingAttr},
      {"open of an unknown kind", manager, vxOutObjectOpen, &badkind, kStatusBadAttr},
      {"note without text", manager, vxOutNoteAdd, &none, kStatusMissingAttr},
      {"posterior sample that was never bound", manager, vxOutMethod708, &none,
       kStatusMissingAttr},
  };
  for (Case &c : cases)
    EXPECT_EQ(static_cast<uint32_t>(zobjcall(c.obj, nullptr, c.id, c.a->n(), c.a->data())),
              c.status)
        << c.what;
  // Binding an object that is still bound.
  ok(call(t, vxOutColumnsEnd));
  bind(t, "Stat.Velmora.Geweke");
  Attrs again = attrs();
  again.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, t).str(ZOK_TEMPLATE, "Stat.Velmora.Geweke");
  EXPECT_EQ(static_cast<uint32_t>(call(manager, vxOutTemplateBind, again)), kStatusBadObject);
}

// A piece of rows handed over at once (method 60329) makes the rows that emitting them one by
// one from the columns' storage makes, for every column type: numbers (an array, one cell for
// the piece, cells among structures), integers, fixed-width and host-string texts, a column
// without cells; before the bind and after it. Bad requests are refused and add no row.
TEST_F(Objects, RowsHandedOverInPiecesAreThoseEmittedOneByOne) {
  struct Cells {
    double x, same = 2.5;
    int32_t k;
    char text[8];
    uint64_t h;
  } cur{};
  auto fill = [&](Cells &c, int r) {
    c.x = r % 4 == 1 ? std::bit_cast<double>(0xFFFFD10000000000ull) : r * 0.5;
    c.k = r % 7 - 3;
    std::memcpy(c.text, r % 2 ? "odd     " : "even    ", 8);
    c.h = strings.make(r % 3 ? "h" : "h3");
  };
  auto define = [&](ZOutHandle *t) {
    column(t, "X", 5, &cur.x);
    column(t, "Same", 5, &cur.same);
    column(t, "K", 4, &cur.k);
    column(t, "T", 6, cur.text, "", 8);
    column(t, "H", 66, &cur.h);
    column(t, "None", 5, nullptr);
    ok(call(t, vxOutColumnsEnd));
  };
  const int n = 40;
  ZOutHandle *one = open_table("One", "One");
  define(one);
  ZOutHandle *ob = nullptr;
  for (int r = 0; r < n; ++r) {
    if (r == 10) ob = bind(one, "Stat.Velmora.Geweke");
    fill(cur, r);
    ok(call(one, vxOutRowEmit));
  }
  close_release(one, ob);

  ZOutHandle *t = open_table("Pieces", "Pieces");
  define(t);
  std::vector<Cells> rows(n);
  for (int r = 0; r < n; ++r) fill(rows[r], r);
  auto emit = [&](int first, int count) {
    const ZOutCells cells[6] = {{&rows[first].x, sizeof(Cells)}, {&cur.same, 0},
                                {&rows[first].k, sizeof(Cells)}, {rows[first].text, sizeof(Cells)},
                                {&rows[first].h, sizeof(Cells)}, {nullptr, 0}};
    Attrs a = attrs();
    a.i(ZOK_ROWCOUNT, count).list(ZOK_ROWCELLS, ZOT_CELLS, 6, cells);
    ok(call(t, vxOutRowsEmit, a));
  };
  emit(0, 1);
  emit(1, 0);
  emit(1, 9);
  ZOutHandle *tb = bind(t, "Stat.Velmora.Geweke");
  emit(10, 25);
  emit(35, 5);

  // Refused: no count, a count below 0, cells of another count than the columns, of another
  // type, a stride below 0; on an object that is not a data object.
  const ZOutCells five[5] = {};
  ZOutCells back[6] = {{&rows[0].x, -8}};
  Attrs nocount = attrs(), negative = attrs(), fewer = attrs(), badtype = attrs(), badstride = attrs(),
        good = attrs();
  nocount.list(ZOK_ROWCELLS, ZOT_CELLS, 5, five);
  negative.i(ZOK_ROWCOUNT, -1).list(ZOK_ROWCELLS, ZOT_CELLS, 6, back);
  fewer.i(ZOK_ROWCOUNT, 1).list(ZOK_ROWCELLS, ZOT_CELLS, 5, five);
  badtype.i(ZOK_ROWCOUNT, 1).list(ZOK_ROWCELLS, ZOT_ATTRS, 6, back);
  badstride.i(ZOK_ROWCOUNT, 2).list(ZOK_ROWCELLS, ZOT_CELLS, 6, back);
  good.i(ZOK_ROWCOUNT, 1).list(ZOK_ROWCELLS, ZOT_CELLS, 6, back);
  struct Case {
    const char *what;
    ZOutHandle *obj;
    Attrs *a;
    uint32_t status;
  } cases[] = {
      {"no row count", t, &nocount, kStatusMissingAttr},
      {"a row count below 0", t, &negative, kStatusBadAttr},
      {"cells for five of six columns", t, &fewer, kStatusBadAttr},
      {"cells of another type", t, &badtype, kStatusBadAttr},
      {"a stride below 0", t, &badstride, kStatusBadAttr},
      {"on the manager", manager, &good, ZOS_NOMETHOD},
      {"on a bound output", tb, &good, ZOS_NOMETHOD},
  };
  for (Case &c : cases)
    EXPECT_EQ(static_cast<uint32_t>(call(c.obj, vxOutRowsEmit, *c.a)), c.status) << c.what;
  close_release(t, tb);

  const Table &a = table(0), &b = table(1);
  ASSERT_EQ(a.rows.size(), size_t(n));
  ASSERT_EQ(b.rows.size(), size_t(n));
  for (int r = 0; r < n; ++r)
    for (size_t c = 0; c < 6; ++c) {
      const Value x = a.rows.cell(r, c), y = b.rows.cell(r, c);
      EXPECT_TRUE(x.kind == y.kind && x.i == y.i && std::bit_cast<uint64_t>(x.d) == std::bit_cast<uint64_t>(y.d) &&
                  x.s == y.s)
          << "row " << r << ", column " << c;
    }
  EXPECT_EQ(b.rows.cell(3, 3).s, "odd");
  EXPECT_EQ(b.rows.cell(3, 4).s, "h3");
  EXPECT_EQ(b.rows.cell(3, 5).kind, Value::None);
}

// With threads, pieces of rows of numbers are appended on a thread of their own; the table is
// the one emitting them one by one makes, whatever call comes between the pieces (a property
// set, the bind, rows one at a time, a piece of another table) and whenever the document is
// read (right after the last piece).
TEST_F(Objects, RowsOfNumbersAppendedOnTheirOwnThreadAreThoseEmittedOneByOne) {
  const int n = 30000;
  struct Cells {
    double x, y, same = 4;
  } cur{};
  auto fill = [](Cells &c, int r) {
    c.x = r % 6 == 1 ? std::bit_cast<double>(0xFFFFD10000000000ull) : r * 0.25;
    c.y = r / 1000;
  };
  auto define = [&](ZOutHandle *t) {
    column(t, "X", 5, &cur.x);
    column(t, "Y", 5, &cur.y);
    column(t, "Same", 5, &cur.same);
    ok(call(t, vxOutColumnsEnd));
  };
  ZOutHandle *one = open_table("One", "One");
  define(one);
  ZOutHandle *ob = nullptr;
  for (int r = 0; r < n; ++r) {
    if (r == 9000) ob = bind(one, "Stat.Velmora.Geweke");
    fill(cur, r);
    ok(call(one, vxOutRowEmit));
  }
  close_release(one, ob);

  sys.set_threads(4);
  ZOutHandle *t = open_table("Pieces", "Pieces"), *other = open_table("Other", "Other");
  define(t);
  define(other);
  std::vector<Cells> rows(n);
  for (int r = 0; r < n; ++r) fill(rows[r], r);
  auto emit = [&](ZOutHandle *to, int first, int count) {
    const ZOutCells cells[3] = {{&rows[first].x, sizeof(Cells)}, {&rows[first].y, sizeof(Cells)}, {&cur.same, 0}};
    Attrs a = attrs();
    a.i(ZOK_ROWCOUNT, count).list(ZOK_ROWCELLS, ZOT_CELLS, 3, cells);
    ok(call(to, vxOutRowsEmit, a));
  };
  emit(t, 0, 1000);
  emit(t, 1000, 3000);
  emit(other, 0, 5000);   // another table's piece while this one's rows are queued
  Attrs prop = attrs();
  prop.str(ZOK_PROPNAME, "P").i(ZOK_VALUE, 1);
  ok(call(t, vxOutPropertySet, prop));
  emit(t, 4000, 5000);
  ZOutHandle *tb = bind(t, "Stat.Velmora.Geweke");
  emit(t, 9000, 11000);
  fill(cur, 20000);
  ok(call(t, vxOutRowEmit));   // one row between the pieces
  emit(t, 20001, n - 20001);
  // Read before any other call.
  ASSERT_EQ(table(1).rows.size(), size_t(n));
  close_release(t, tb);

  const Table &a = table(0), &b = table(1);
  ASSERT_EQ(b.rows.size(), size_t(n));
  EXPECT_EQ(a.rows.bytes(), b.rows.bytes());
  for (int r = 0; r < n; ++r)
    for (size_t c = 0; c < 3; ++c)
      ASSERT_EQ(std::bit_cast<uint64_t>(a.rows.cell(r, c).d), std::bit_cast<uint64_t>(b.rows.cell(r, c).d))
          << "row " << r << ", column " << c;
}

std::vector<uint32_t> reported;
int status_report(int, uint32_t s) {
  reported.push_back(s);
  return 0;
}
TEST_F(Objects, UnknownMethodEndsTheStepWith120) {
  TestHost host;
  host.set(vxStatusReport_V, vxStatusReport_S, reinterpret_cast<void *>(&status_report));
  reported.clear();
  int code = 0;
  try {
    int32_t st = zobjcall(manager, nullptr, 4321, 0, nullptr);
    if (st < 0) zstatuschk(static_cast<uint32_t>(st));
  } catch (const StepEnded &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 120);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], ZOS_NOMETHOD);
}

TEST_F(Objects, MatrixWithLabelRecordsIsUnpacked) {
  // The posterior covariance: packed lower triangle, kind "sa", label records for both sides.
  double packed[] = {1.0, 0.5, 2.0};
  ZOutLabelRec recs[] = {{"beta0", 5}, {"sigmaXX", 5}};
  int32_t four = 4;
  Attrs m = attrs();
  m.str(ZOK_TEMPLATE, "Stat.Velmora.PostCov").str(ZOK_NAME, "Cov")
      .str(ZOK_LABEL, "Posterior Covariance Matrix").addr(ZOK_MATDATA, ZOT_MATRIX, packed)
      .i(ZOK_MATOPT278, 6).addr(ZOK_MATOPT393, ZOT_PDOUBLE, &four).i(ZOK_MATROWS, 2)
      .i(ZOK_MATCOLS, 2).text(ZOK_MATKIND, "sa").addr(ZOK_ROWLABELOBJ, ZOT_OBJECT, recs)
      .addr(ZOK_COLLABELOBJ, ZOT_OBJECT, recs).i(ZOK_OPT371, 2).str(ZOK_ROWLABEL, "Parameter")
      .i(ZOK_OPT280, 1).i(ZOK_OPT366, 1).str(ZOK_MATTITLE, "Parameter");
  ok(call(manager, vxOutMatrixEmit, m));
  const Matrix &x = sys.document().matrices.at(0);
  EXPECT_EQ(x.data, (std::vector<double>{1.0, 0.5, 0.5, 2.0}));
  EXPECT_EQ(x.rowlabels, (std::vector<std::string>{"beta0", "sigma"}));
  EXPECT_EQ(x.collabels, x.rowlabels);
  // A matrix too large to print is refused rather than read.
  Attrs big = attrs();
  big.addr(ZOK_MATDATA, ZOT_MATRIX, packed).i(ZOK_MATROWS, 1 << 20).i(ZOK_MATCOLS, 1 << 20);
  EXPECT_EQ(static_cast<uint32_t>(call(manager, vxOutMatrixEmit, big)), kStatusBadAttr);
}

TEST_F(Objects, GroupsNestAndCloseWithTheirParent) {
  auto open_group = [&](const char *name, const char *label, bool panel) {
    Attrs g = attrs();
    g.str(ZOK_NAME, name).str(ZOK_LABEL, label);
    if (panel) g.str(ZOK_GROUPNAME, "Panel");
    else g.b(ZOK_GROUPOPT, true);
    g.h(ZOK_NEWOBJ, nullptr);
    EXPECT_GE(call(manager, vxOutGroupOpen, g), 0);
    return reinterpret_cast<ZOutHandle *>(g[3].value);
  };
  ZOutHandle *outer = open_group("TDPlot", "Trace and Density", false);
  open_group("AutoCorrPanel", "Autocorrelation Panels", true);
  ok(zobjrelease(outer));  // closes the inner group too
  EXPECT_LT(zobjrelease(outer), 0);  // released twice
  std::vector<std::string> seen;
  for (const Item &it : sys.document().items)
    if (it.kind == Item::GroupBegin) seen.push_back(it.text + "|" + it.label);
    else if (it.kind == Item::GroupEnd) seen.push_back("end");
  EXPECT_EQ(seen, (std::vector<std::string>{"TDPlot|Trace and Density",
                                            "AutoCorrPanel|Autocorrelation Panels", "end",
                                            "end"}));
}

TEST_F(Objects, CollectionsOfTheGraphCatalog) {
  auto open_coll = [&](const char *kind) {
    Attrs a = attrs();
    a.text(ZOK_SYSTEM, "collection").text(ZOK_KIND, kind).h(ZOK_NEWOBJ, nullptr);
    EXPECT_GE(call(sys.root(), vxOutObjectOpen, a), 0);
    return reinterpret_cast<ZOutHandle *>(a[2].value);
  };
  ZOutHandle *map = open_coll("associativearray");
  ZOutHandle *list = open_coll("list");
  Attrs add = attrs();
  add.str(ZOK_HANDLE, "LISTING").h(ZOK_HANDLE, list);
  ok(call(map, vxOutFactoidAdd, add));
  int rec1 = 1, rec2 = 2;
  for (int *r : {&rec1, &rec2}) {
    Attrs it = attrs();
    it.addr(ZOK_HANDLE, ZOT_OBJECT, r);
    ok(call(list, vxOutFactoidAdd, it));
  }
  Attrs byname = attrs();
  byname.str(ZOK_HANDLE, "LISTING").h(ZOK_HANDLE, nullptr);
  ok(call(map, vxOutChildFind, byname));
  EXPECT_EQ(reinterpret_cast<ZOutHandle *>(byname[1].value), list);
  Attrs byindex = attrs();
  byindex.i(ZOK_HANDLE, 2).addr(ZOK_HANDLE, ZOT_OBJECT, nullptr);
  ok(call(list, vxOutChildFind, byindex));
  EXPECT_EQ(reinterpret_cast<int *>(byindex[1].value), &rec2);
  ZOutAttr count;
  zattrint(&count, ZOK_COUNT, 0);
  ok(zobjattr(list, ZOE_QUERY, 1, &count));
  EXPECT_EQ(count.value, 2u);
  Attrs missing = attrs();
  missing.str(ZOK_HANDLE, "HTML").h(ZOK_HANDLE, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(call(map, vxOutChildFind, missing)), kStatusNoData);
  // The manager gives no graphics destination: device graphics stay off.
  Attrs dest = attrs();
  dest.addr(ZOK_GFXDEST, ZOT_OBJECT, &rec1);
  ok(call(manager, vxOutMethod2385, dest));
  EXPECT_EQ(dest[0].value, 0u);
}

TEST_F(Objects, PosteriorSampleDataObject) {
  // The host's data layer stands in as hooks here.
  std::vector<std::string> opened, written;
  OutputSystem s2(Catalogue::builtin(),
                  OutputHooks{[this](uint64_t h) { return strings.text(h); }, nullptr,
                              [&](const Table &t) {
                                opened.push_back(t.name + ":" + std::to_string(t.rows.size()));
                                return uint64_t{0xD5};
                              },
                              [](uint64_t) {},
                              [&](const Table &t, uint64_t link) {
                                written.push_back(t.name + "->" + std::to_string(link));
                                return true;
                              }});
  Attrs m = attrs();
  m.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "manager").h(ZOK_NEWOBJ, nullptr);
  ok(call(s2.root(), vxOutObjectOpen, m));
  ZOutHandle *mgr = reinterpret_cast<ZOutHandle *>(m[2].value);
  // The OUTPOST= data set is registered for the object named "PosteriorSample".
  uint64_t outpost = 0x0A;
  Attrs link = attrs();
  link.str(ZOK_NAME, "PosteriorSample").str(ZOK_LABEL, "Posterior Sample")
      .addr(ZOK_LINKDATA, ZOT_STORAGE, reinterpret_cast<void *>(outpost));
  ok(call(mgr, vxOutDataLink, link));
  Attrs o = attrs();
  o.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "data").h(ZOK_NEWOBJ, nullptr)
      .str(ZOK_NAME, "PosteriorSample").str(ZOK_LABEL, "Posterior Sample");
  ok(call(mgr, vxOutObjectOpen, o));
  auto *ps = reinterpret_cast<ZOutHandle *>(o[2].value);
  double it = 0;
  Attrs c = attrs();
  c.i(ZOK_COLTYPE, 5).str(ZOK_NAME, "Iteration").addr(ZOK_STORAGE, ZOT_STORAGE, &it);
  ok(call(ps, vxOutColumnDefine, c));
  ok(call(ps, vxOutColumnsEnd));
  // Printing of the sample is suspended ("DS"), and it is bound under its registered name.
  Attrs ds = attrs();
  ds.text(ZOK_HANDLE, "DS");
  ok(call(mgr, vxOutMethod451, ds));
  uint64_t name = strings.make("WORK._POSTSAMP");
  Attrs b = attrs();
  b.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, ps).str(ZOK_TEMPLATE, "Stat.Velmora.PosteriorSample")
      .addr(ZOK_DATALINK, ZOT_PHSTRINGS, &name);
  ok(call(mgr, vxOutTemplateBind, b));
  for (int k = 1; k <= 3; ++k) {
    it = k;
    ok(call(ps, vxOutRowEmit));
  }
  Attrs cl = attrs();
  cl.i(ZOK_CLOSE300, 1);
  ok(call(ps, vxOutObjectClose, cl));
  Attrs rel = attrs();
  rel.h(ZOK_HANDLE, reinterpret_cast<void *>(b[0].value));
  ok(call(mgr, vxOutObjectRelease, rel));
  ok(zobjcall(mgr, nullptr, vxOutMethod451, 0, nullptr));
  EXPECT_TRUE(s2.document().tables[0].hidden);
  EXPECT_EQ(s2.document().tables[0].datalink, "WORK._POSTSAMP");

  // Method 708: the sample as a host data set.
  uint64_t handle = 0;
  Attrs q = attrs();
  q.str(ZOK_DATALINK, "WORK._POSTSAMP").addr(ZOK_DATASET, ZOT_STORAGE, &handle);
  ok(call(mgr, vxOutMethod708, q));
  EXPECT_EQ(handle, 0xD5u);
  EXPECT_EQ(opened, (std::vector<std::string>{"PosteriorSample:3"}));
  // The OUTPOST= hand-over: an object bound to that data set and committed.
  Attrs h = attrs();
  h.text(ZOK_SYSTEM, "KWP").text(ZOK_KIND, "Data").h(ZOK_NEWOBJ, nullptr);
  ok(call(mgr, vxOutObjectOpen, h));
  auto *hand = reinterpret_cast<ZOutHandle *>(h[2].value);
  Attrs bindds = attrs();
  bindds.addr(ZOK_DATASET, ZOT_STORAGE, &handle);
  ok(call(hand, vxOutDataBind, bindds));
  ok(call(hand, vxOutDataCommit));
  ok(zobjrelease(hand));
  EXPECT_EQ(written, (std::vector<std::string>{"PosteriorSample->10"}));
  Attrs back = attrs();
  back.addr(ZOK_DATASET, ZOT_STORAGE, &handle);
  ok(call(mgr, vxOutMethod494, back));
}

}  // namespace
}  // namespace outtest
