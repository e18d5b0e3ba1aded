// The data area with the output area in one host: BY lines of the groups read reach the
// listing and the JSON lines, and the posterior-sample data object comes back as a data set
// (output method 708), is read through the data services, is written to the OUTPOST= data set
// (methods 286, 318, 323) and is handed back (494).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/dataobject.h"
#include "stathost/data/handles.h"
#include "stathost/data/missing.h"
#include "stathost/output/area.h"
#include "stathost/output/objects.h"
#include "tests/stathost_output/protocol_fixture.h"
#include "tests/support/files.h"
#include "tests/support/hostareas.h"

using namespace stathost;
namespace fs = std::filesystem;

namespace {

// Attribute records as the module builds them, host strings made by the host.
using outtest::Attrs;

struct Integration : hosttest::ScratchLibrary {
  Attrs attrs() {
    return Attrs([this](const std::string &t) -> void * { return host->string_new(t); });
  }
  void SetUp() override {
    start("data_output_objects", true, [this] {
      std::ofstream(dir / "trial.csv") << "g,x\n1,1.5\n1,2\n2,3\n";
      host->config().listing = (dir / "run.lst").string();
      host->config().json = (dir / "run.jsonl").string();
    });
  }
  void begin_step(int index) {
    host->step().index = index;
    host->run_step_begin();
  }
  ZOutHandle *manager() {
    Attrs m = attrs();
    m.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "manager").h(ZOK_NEWOBJ, nullptr);
    EXPECT_GE(m.call(output::output_root(*host), vxOutObjectOpen), 0);
    return reinterpret_cast<ZOutHandle *>(m[2].value);
  }
  // Opens a data object under the manager with double columns on STORAGE.
  ZOutHandle *data_object(ZOutHandle *mgr, const char *name, const char *label,
                          const std::vector<std::pair<const char *, double *>> &cols) {
    Attrs o = attrs();
    o.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "data").h(ZOK_NEWOBJ, nullptr).i(ZOK_OPEN148, -1)
        .str(ZOK_NAME, name).str(ZOK_LABEL, label);
    EXPECT_GE(o.call(mgr, vxOutObjectOpen), 0);
    auto *obj = reinterpret_cast<ZOutHandle *>(o[2].value);
    for (auto &[cname, storage] : cols) {
      Attrs c = attrs();
      c.i(ZOK_COLTYPE, 5).str(ZOK_NAME, cname).addr(ZOK_STORAGE, ZOT_STORAGE, storage);
      EXPECT_GE(c.call(obj, vxOutColumnDefine), 0);
    }
    EXPECT_GE(zobjcall(obj, nullptr, vxOutColumnsEnd, 0, nullptr), 0);
    return obj;
  }
  // Binds OBJ to TEMPLATE; NAME (a host string) is the data link when given.
  ZOutHandle *bind(ZOutHandle *mgr, ZOutHandle *obj, const char *tmpl, uint64_t *name) {
    Attrs b = attrs();
    b.h(ZOK_HANDLE, nullptr).h(ZOK_HANDLE, obj).str(ZOK_TEMPLATE, tmpl);
    if (name) b.addr(ZOK_DATALINK, ZOT_PHSTRINGS, name);
    EXPECT_GE(b.call(mgr, vxOutTemplateBind), 0);
    return reinterpret_cast<ZOutHandle *>(b[0].value);
  }
  void close_release(ZOutHandle *mgr, ZOutHandle *obj, ZOutHandle *bound) {
    Attrs cl = attrs();
    cl.i(ZOK_CLOSE300, 1);
    EXPECT_GE(cl.call(obj, vxOutObjectClose), 0);
    Attrs rel = attrs();
    rel.h(ZOK_HANDLE, bound);
    EXPECT_GE(rel.call(mgr, vxOutObjectRelease), 0);
  }
  // One table with one row: its label shows where the output of a group is.
  void print_table(ZOutHandle *mgr, const char *label, double v) {
    double cell = v;
    ZOutHandle *t = data_object(mgr, "Table", label, {{"Value", &cell}});
    ZOutHandle *b = bind(mgr, t, "Stat.Velmora.BayesFitStatistics", nullptr);
    EXPECT_GE(zobjcall(t, nullptr, vxOutRowEmit, 0, nullptr), 0);
    close_release(mgr, t, b);
  }
  // Method 708: the data set of the sample bound under WORK._POSTSAMP (0 on failure).
  uint64_t ask_sample(ZOutHandle *mgr) {
    uint64_t handle = 0;
    Attrs q = attrs();
    q.str(ZOK_DATALINK, "WORK._POSTSAMP").addr(ZOK_DATASET, ZOT_STORAGE, &handle);
    EXPECT_EQ(q.call(mgr, vxOutMethod708), 0);
    return handle;
  }
  // The OUTPOST= hand-over of the data set *HANDLE: the commit's status.
  int32_t hand_over(ZOutHandle *mgr, uint64_t *handle) {
    Attrs ho = attrs();
    ho.text(ZOK_SYSTEM, "KWP").text(ZOK_KIND, "Data").h(ZOK_NEWOBJ, nullptr);
    EXPECT_GE(ho.call(mgr, vxOutObjectOpen), 0);
    auto *hand = reinterpret_cast<ZOutHandle *>(ho[2].value);
    Attrs bindds = attrs();
    bindds.addr(ZOK_DATASET, ZOT_STORAGE, handle);
    EXPECT_GE(bindds.call(hand, vxOutDataBind), 0);
    int32_t rc = zobjcall(hand, nullptr, vxOutDataCommit, 0, nullptr);
    EXPECT_GE(zobjrelease(hand), 0);
    return rc;
  }
  std::vector<std::string> byline_items() {
    std::vector<std::string> r;
    for (const auto &it : output::output_system(*host).document().items)
      if (it.kind == output::Item::ByLine) r.push_back(it.text);
    return r;
  }
};

// Reads the next observation through the reader's own entry (request code 11, flag 0x40) and
// moves the listed values: false at the end.
bool read_obs(ZDsReader *r, ZDsVarList *list) {
  ZObsReadRequest rq{};
  rq.reader = r;
  rq.code = ZDSREQ_NEXT;
  rq.flags = 0x40;
  r->status = uint32_t(r->methods[0](&rq));
  r->current = r->status == 0 ? rq.obs : nullptr;
  if (!r->current) return false;
  EXPECT_EQ(vxDsVarListMove(list, nullptr), 0);
  return true;
}

}  // namespace

TEST_F(Integration, ByLinesHeadEachGroupInListingAndJson) {
  begin_step(1);
  ZOutHandle *mgr = manager();
  ZDsReader *in = data::open_input(*host, "LIB.trial");
  ASSERT_TRUE(in);
  ASSERT_TRUE(data::set_by(*host, in, {{"g"}}, false));
  // A second input without BY variables (as the posterior sample is) read in the same loop.
  ZDsReader *plain = data::open_input(*host, "LIB.trial");
  ASSERT_TRUE(plain);
  ASSERT_EQ(vxDsAccessSet(in, 'F'), 0);
  int groups = 0;
  while (vxDsReadNext(in)) {
    ++groups;
    ASSERT_EQ(vxDsAccessSet(plain, 'F'), 0);
    EXPECT_EQ(vxDsReadNext(plain), 1);  // its one group does not disturb the BY lines
    print_table(mgr, groups == 1 ? "Group One Table" : "Group Two Table", groups);
  }
  EXPECT_EQ(groups, 2);
  print_table(mgr, "After The Groups", 0);
  host->run_step_end(0);

  EXPECT_EQ(byline_items(), (std::vector<std::string>{"g=1", "g=2"}));
  std::string lst = slurp(dir / "run.lst");
  size_t b1 = lst.find(" g=1 "), t1 = lst.find("Group One Table"), b2 = lst.find(" g=2 "),
         t2 = lst.find("Group Two Table"), after = lst.find("After The Groups");
  ASSERT_NE(b1, std::string::npos) << lst;
  ASSERT_NE(b2, std::string::npos) << lst;
  EXPECT_LT(b1, t1);
  EXPECT_LT(t1, b2);
  EXPECT_LT(b2, t2);
  EXPECT_LT(t2, after);
  EXPECT_EQ(lst.find(" g=", b2 + 1), std::string::npos);  // no BY line after the last group

  // The JSON lines: each BY line item just before its group's table.
  std::vector<std::string> seq;
  std::istringstream js(slurp(dir / "run.jsonl"));
  for (std::string line; std::getline(js, line);) {
    auto j = nlohmann::json::parse(line);
    if (j["item"] == "byline") seq.push_back("by " + j["text"].get<std::string>());
    else if (j["item"] == "table") seq.push_back(j["label"]);
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"by g=1", "Group One Table", "by g=2",
                                           "Group Two Table", "After The Groups"}));
}

TEST_F(Integration, ByLineOfAStepDoesNotCarryIntoTheNext) {
  for (int step = 1; step <= 2; ++step) {
    begin_step(step);
    ZOutHandle *mgr = manager();
    ZDsReader *in = data::open_input(*host, "LIB.trial");
    ASSERT_TRUE(in);
    ASSERT_TRUE(data::set_by(*host, in, {{"g"}}, false));
    vxDsAccessSet(in, 'F');
    // The step reads one group only: the same BY line is shown again in the second step.
    ASSERT_EQ(vxDsReadNext(in), 1);
    print_table(mgr, "Table", step);
    host->run_step_end(0);
  }
  EXPECT_EQ(byline_items(), (std::vector<std::string>{"g=1", "g=1"}));
}

// The posterior sample of two BY groups: each comes back as a data set read through the
// data services, goes to the OUTPOST= data set and is handed back; the data set holds the
// rows of both groups when the step has ended.
TEST_F(Integration, PosteriorSampleReadBackAndWrittenToOutpost) {
  begin_step(1);
  ZOutHandle *mgr = manager();
  void *outpost = data::open_output(*host, "LIB.post");
  ASSERT_TRUE(outpost);
  // Set-up registers OUTPOST= for the object named "PosteriorSample".
  Attrs link = attrs();
  link.str(ZOK_NAME, "PosteriorSample").text(ZOK_LABEL, "Posterior Sample")
      .addr(ZOK_LINKDATA, ZOT_STORAGE, outpost);
  ASSERT_GE(link.call(mgr, vxOutDataLink), 0);
  double iter = 0, beta = 0;
  ZOutHandle *ps = data_object(mgr, "PosteriorSample", "Posterior Sample",
                               {{"Iteration", &iter}, {"beta", &beta}});
  uint64_t name = reinterpret_cast<uint64_t>(host->string_new("WORK._POSTSAMP"));

  const double draws[2][3] = {{0.25, -1.5, 2.0}, {7.0, 8.5, data::missing_value()}};
  for (int g = 0; g < 2; ++g) {
    Attrs suspend = attrs();
    suspend.text(ZOK_HANDLE, "DS");
    ASSERT_GE(suspend.call(mgr, vxOutMethod451), 0);
    ZOutHandle *bound = bind(mgr, ps, "Stat.Velmora.PosteriorSample", &name);
    for (int k = 0; k < 3; ++k) {
      iter = k + 1;
      beta = draws[g][k];
      ASSERT_GE(zobjcall(ps, nullptr, vxOutRowEmit, 0, nullptr), 0);
    }
    close_release(mgr, ps, bound);
    ASSERT_GE(zobjcall(mgr, nullptr, vxOutMethod451, 0, nullptr), 0);

    // Method 708: the sample as a data set.
    uint64_t handle = ask_sample(mgr);
    auto *r = reinterpret_cast<ZDsReader *>(handle);
    ASSERT_TRUE(r);
    int32_t nvars = 0, bv = 0;
    ASSERT_EQ(vxDsVarCount(r, &nvars), 0);
    EXPECT_EQ(nvars, 2);
    ASSERT_EQ(vxDsVarFind(r, "BETA", 4, &bv, 0), 0);
    EXPECT_EQ(bv, 2);
    char lib[8];
    ASSERT_EQ(vxDsAttr(r, 11, lib), 0);
    EXPECT_EQ(std::string(lib, 8), "WORK    ");
    struct {
      int16_t len;
      const char *text;
    } mem{};
    ASSERT_EQ(vxDsAttr(r, 166, &mem), 0);
    EXPECT_EQ(std::string(mem.text, size_t(mem.len)), "_POSTSAMP");
    // The read list: Iteration and beta as doubles into a row buffer.
    double row[2] = {};
    ZDsVarList *list = nullptr;
    ASSERT_EQ(vxDsVarListCreate(r, 2, &list), 0);
    ASSERT_EQ(vxDsVarListSet(list, 1, 0, &row[0], 8, 8, 0, 0), 0);
    ASSERT_EQ(vxDsVarListSet(list, 2, 0, &row[1], 8, 8, 0, 0), 0);
    ASSERT_EQ(vxDsVarListCommit(list), 0);
    ASSERT_EQ(vxDsAccessSet(r, 'F'), 0);
    std::vector<std::pair<double, double>> got;
    while (read_obs(r, list)) got.emplace_back(row[0], row[1]);
    ASSERT_EQ(got.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(got[k].first, k + 1);
      if (k == 2 && g == 1) {
        EXPECT_TRUE(data::is_missing(got[k].second));
      } else
        EXPECT_EQ(got[k].second, draws[g][k]);
    }

    // The OUTPOST= hand-over.
    ASSERT_EQ(hand_over(mgr, &handle), 0);

    // Method 494: handed back; the handle and its list are no longer data sets of the step.
    Attrs back = attrs();
    back.addr(ZOK_DATASET, ZOT_STORAGE, &handle);
    ASSERT_GE(back.call(mgr, vxOutMethod494), 0);
    EXPECT_NE(vxDsVarCount(r, &nvars), 0);
    EXPECT_NE(vxDsVarListMove(list, nullptr), 0);
  }
  EXPECT_FALSE(fs::exists(dir / "post.csv"));  // written when the step has succeeded
  host->run_step_end(0);
  EXPECT_TRUE(logged(2, 4));
  EXPECT_EQ(slurp(dir / "post.csv"), "Iteration,beta\n1,0.25\n2,-1.5\n3,2\n1,7\n2,8.5\n3,\n");
  // The printed listing does not show the sample (its printing was suspended).
  EXPECT_EQ(slurp(dir / "run.lst").find("Posterior Sample"), std::string::npos);
}

// A hand-over whose registered data set is not an OUTPOST= handle of the step fails with the
// no-data status and a message; nothing is written.
TEST_F(Integration, HandOverToAnUnknownDataSetFails) {
  begin_step(1);
  ZOutHandle *mgr = manager();
  uint64_t stranger = 0;
  Attrs link = attrs();
  link.str(ZOK_NAME, "PosteriorSample").text(ZOK_LABEL, "Posterior Sample")
      .addr(ZOK_LINKDATA, ZOT_STORAGE, &stranger);
  ASSERT_GE(link.call(mgr, vxOutDataLink), 0);
  double iter = 1;
  ZOutHandle *ps = data_object(mgr, "PosteriorSample", "Posterior Sample", {{"Iteration", &iter}});
  uint64_t name = reinterpret_cast<uint64_t>(host->string_new("WORK._POSTSAMP"));
  ZOutHandle *bound = bind(mgr, ps, "Stat.Velmora.PosteriorSample", &name);
  ASSERT_GE(zobjcall(ps, nullptr, vxOutRowEmit, 0, nullptr), 0);
  close_release(mgr, ps, bound);
  uint64_t handle = ask_sample(mgr);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(uint32_t(hand_over(mgr, &handle)), output::kStatusNoData);
  EXPECT_TRUE(logged(2, 7));
  host->run_step_end(0);
  EXPECT_FALSE(logged(2, 4));
}

// Cells of every column type become variables and values of the data set.
TEST(DataObject, ColumnsAndCellsBecomeVariablesAndValues) {
  using output::Value;
  output::Table t;
  t.name = "Things";
  auto col = [](const char *n, int type, int textlen = 0) {
    output::Column c;
    c.name = n;
    c.label = std::string("Label of ") + n;
    c.type = type;
    c.textlen = textlen;
    return c;
  };
  t.columns = {col("n", 3), col("d", 5), col("fixed", 6, 4), col("s", 66), col("", 5)};
  t.rows = {{Value::integer(-3), Value::number(0.5), Value::text("ab"), Value::text("longer text"),
             Value::boolean(true)},
            {Value::none(), Value::text("x"), Value::none(), Value::number(2.5)},
            {}};
  data::DataSet ds = data::dataset_from_table(t);
  EXPECT_EQ(ds.libname, "WORK");
  EXPECT_EQ(ds.member, "Things");
  ASSERT_EQ(ds.vars.size(), 5u);
  EXPECT_EQ(ds.nobs, 3u);
  struct Expect {
    const char *name;
    bool numeric;
    uint32_t length;
  } want[] = {{"n", true, 8}, {"d", true, 8}, {"fixed", false, 4}, {"s", false, 11},
              {"COL5", true, 8}};
  for (size_t j = 0; j < 5; ++j) {
    SCOPED_TRACE(want[j].name);
    EXPECT_EQ(ds.vars[j].name, want[j].name);
    EXPECT_EQ(ds.vars[j].numeric, want[j].numeric);
    EXPECT_EQ(ds.vars[j].length, want[j].length);
  }
  EXPECT_EQ(ds.vars[1].label, "Label of d");
  EXPECT_EQ(ds.num[0][0], -3);
  EXPECT_EQ(ds.num[1][0], 0.5);
  EXPECT_EQ(ds.chr[2][0], "ab");
  EXPECT_EQ(ds.chr[3][0], "longer text");
  EXPECT_EQ(ds.num[4][0], 1);
  // Empty and short rows, text in a numeric column: missing or blank.
  EXPECT_TRUE(data::is_missing(ds.num[0][1]));
  EXPECT_TRUE(data::is_missing(ds.num[1][1]));
  EXPECT_EQ(ds.chr[2][1], "");
  EXPECT_EQ(ds.chr[3][1], "2.5");
  EXPECT_TRUE(data::is_missing(ds.num[4][1]));
  for (size_t j : {0u, 1u, 4u}) EXPECT_TRUE(data::is_missing(ds.num[j][2]));
  // The data link names the data set; its library is upper-cased.
  t.datalink = "mylib._POST";
  ds = data::dataset_from_table(t);
  EXPECT_EQ(ds.libname, "MYLIB");
  EXPECT_EQ(ds.member, "_POST");
}
