// The data area's host services, called as the module calls them: BY groups through the
// reader's read requests, variable lists, output data sets written at step end, the record
// engine, the describe command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/zfmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "stathost/data/missing.h"
#include "tests/support/hostareas.h"

using namespace stathost;
namespace fs = std::filesystem;

namespace {

struct DataServices : hosttest::ScratchLibrary {
  void SetUp() override {
    start("data_services", true, [this] {
      std::ofstream(dir / "trial.csv") << "g,name,x\n1,a,1.5\n1,b,2\n2,c,.\n3,d,4\n";
      std::ofstream(dir / "trial.meta.csv") << "name,label,format\nx,Dose,6.2\n";
      std::ofstream(dir / "unsorted.csv") << "g\n2\n1\n";
    });
  }
  // The next observation through the request service 212.12: false at the end.
  static bool request_next(ZDsReader *r) {
    uint8_t block[ZDS_REQUEST_SIZE] = {};
    *reinterpret_cast<ZDsReader **>(block) = r;
    block[ZDS_REQUEST_CODE] = ZDSREQ_NEXT;
    return vxDsCall12(block, r) == 0;
  }
  // Reads the current group as zobsnext does: request code 11, flag 0x40.
  std::vector<double> group_values(ZDsReader *r, ZDsVarList *list) {
    std::vector<double> out;
    for (;;) {
      ZObsReadRequest rq{};
      rq.reader = r;
      rq.code = ZDSREQ_NEXT;
      rq.flags = 0x40;
      r->status = uint32_t(r->methods[0](&rq));
      if (r->status == 0 && (rq.flags & 0x40)) {
        ++r->nread;
        r->current = rq.obs;
      } else {
        r->current = nullptr;
      }
      if (!r->current) break;
      double rec[2];
      EXPECT_EQ(vxDsListGet(list, rec), 0);
      out.push_back(rec[1]);
    }
    return out;
  }
};

}  // namespace

TEST_F(DataServices, ByGroupsThroughTheReader) {
  ZDsReader *r = data::open_input(*host, "LIB.Trial");
  ASSERT_TRUE(r);
  EXPECT_EQ(data::dataset_of(r)->variable_names(), (std::vector<std::string>{"g", "name", "x"}));
  ASSERT_TRUE(data::set_by(*host, r, {{"g"}}, false));
  int32_t xv = 0, gv = 0, count = 0;
  EXPECT_EQ(vxDsVarFind(r, "X ", 2, &xv, 0), 0);
  EXPECT_EQ(xv, 3);
  EXPECT_EQ(uint32_t(vxDsVarFind(r, "nope", 4, &gv, 0)), 0x8001f82du);
  EXPECT_EQ(gv, 0);
  vxDsVarCount(r, &count);
  EXPECT_EQ(count, 3);
  ZVarDesc *d = nullptr;
  ASSERT_EQ(vxVarDescGet(r, xv, &d), 0);
  EXPECT_EQ(std::string(d->name, size_t(d->namelen)), "x");
  EXPECT_EQ(std::string(d->label, size_t(d->labellen)), "Dose");
  EXPECT_EQ(std::string(d->fmtname, size_t(d->fmtnamelen)), "6.2");
  EXPECT_EQ(d->fmtwidth, 6);
  // A list: the name formatted at offset 0 (its 8 bytes), x raw at offset 8.
  ZDsVarList *list = nullptr;
  ASSERT_EQ(vxDsVarListCreate(r, 2, &list), 0);
  vxDsVarListSet(list, 2, 0, nullptr, 8, ZVL_FORMATTED, 0, 0);
  vxDsVarListSet(list, 3, 8, nullptr, 8, ZVL_RAW, 0, 0);
  vxDsVarListCommit(list);
  ASSERT_EQ(vxDsAccessSet(r, 'F'), 0);
  ASSERT_EQ(vxDsReadNext(r), 1);
  EXPECT_EQ(group_values(r, list), (std::vector<double>{1.5, 2}));
  EXPECT_EQ(r->nread, 2u);
  // Restart of the group ('B', then the request service 212.18 with code 1).
  vxDsAccessSet(r, 'B');
  EXPECT_EQ(group_values(r, list).size(), 2u);
  uint8_t block[ZDS_REQUEST_SIZE] = {};
  *reinterpret_cast<ZDsReader **>(block) = r;
  block[ZDS_REQUEST_CODE] = ZDSREQ_REWIND;
  vxDsCall18(block, 0);
  block[ZDS_REQUEST_CODE] = ZDSREQ_NEXT;
  EXPECT_EQ(vxDsCall12(block, r), 0);
  double x = 0;
  EXPECT_EQ(vxDsNumGet(r, 3, &x), 0);
  EXPECT_EQ(x, 1.5);
  ASSERT_EQ(vxDsReadNext(r), 1);
  auto g2 = group_values(r, list);
  ASSERT_EQ(g2.size(), 1u);
  EXPECT_TRUE(data::is_missing(g2[0]));
  ASSERT_EQ(vxDsReadNext(r), 1);
  EXPECT_EQ(vxDsReadNext(r), 0);
  EXPECT_TRUE(group_values(r, list).empty());  // nothing after the last group
  // A data set read without groups (INEST=, XDATA=): 'B' access, then its own reads.
  ZDsReader *other = data::open_input(*host, "lib.trial");
  EXPECT_EQ(vxDsObsRead(r, other), 0);
  vxDsAccessSet(other, 'B');
  ZDsVarList *ol = nullptr;
  vxDsVarListCreate(other, 1, &ol);
  vxDsVarListSet(ol, 3, 8, nullptr, 8, ZVL_RAW, 0, 0);
  EXPECT_EQ(group_values(other, ol).size(), 4u);
}

TEST_F(DataServices, OutOfOrderGroupEndsTheStep) {
  ZDsReader *r = data::open_input(*host, "lib.unsorted");
  ASSERT_TRUE(data::set_by(*host, r, {{"g"}}, false));
  vxDsAccessSet(r, 'F');
  EXPECT_EQ(vxDsReadNext(r), 1);
  try {
    vxDsReadNext(r);
    FAIL();
  } catch (const StepEndException &e) {
    EXPECT_EQ(e.code, 1008);
  }
  EXPECT_TRUE(logged(2, 6));
  EXPECT_FALSE(data::set_by(*host, r, {{"zz"}}, false));
  EXPECT_TRUE(logged(2, 9));
}

TEST_F(DataServices, UnknownDataSetOrLibrary) {
  EXPECT_FALSE(data::open_input(*host, "lib.none"));
  EXPECT_FALSE(data::open_input(*host, "zz.trial"));
  EXPECT_FALSE(data::open_input(*host, "lib.../x"));
  EXPECT_FALSE(data::open_output(*host, "zz.out"));
  EXPECT_TRUE(logged(2, 2));
  EXPECT_TRUE(logged(2, 3));
}

// Written when the step ends with 0, 1 (a BY group failed: the others keep their rows) or 4;
// with any other code not, and the log says so.
TEST_F(DataServices, OutputWrittenOnlyWhenTheStepSucceeds) {
  ZDsReader *r = data::open_input(*host, "lib.trial");
  for (int rc : {1008, 108, 2000, 1, 4, 0}) {
    SCOPED_TRACE(rc);
    fs::remove(dir / "est.csv");
    void *spec = data::open_output(*host, "lib.est");
    ASSERT_TRUE(spec);
    void *out = nullptr;
    ASSERT_EQ(vxDsOutputCreate(spec, 2, 32, &out), 0);
    ZVarDef def;
    vxDsVarDefInit(&def);
    def.name = "Estimate";
    def.namelen = 8;
    def.label = "Estimated value";
    def.labellen = 15;
    double value = 0;
    ASSERT_EQ(vxDsVarDefine(out, &def, 0, &value, 8, 0, 0), 0);
    ZVarDef t;
    vxDsVarDefInit(&t);
    t.name = "_TYPE_";
    t.namelen = 6;
    t.type = 2;
    t.length = 8;
    char type[8];
    ASSERT_EQ(vxDsVarDefine(out, &t, 0, type, 8, 0, 0), 0);
    int32_t g = 1;
    ASSERT_EQ(vxDsOutputBind(out, r, &g, 1, 0), 0);
    vxDsOutputReady(out);
    vxDsAccessSet(r, 'F');
    vxDsReadNext(r);
    uint8_t block[ZDS_REQUEST_SIZE] = {};
    block[ZDS_REQUEST_CODE] = ZDSREQ_NEXT;
    vxDsCall12(block, r);
    value = 0.25;
    std::memcpy(type, "PARMS   ", 8);
    ASSERT_EQ(vxDsObsWrite(out, 0), 0);
    vxDsWriteEnd(out);
    auto count = [&](int number) {
      return std::count_if(log.entries().begin(), log.entries().end(),
                           [&](const auto &e) { return e.set == 2 && e.number == number; });
    };
    const auto kept = count(4), lost = count(8);
    host->run_step_end(rc);
    const bool written = rc == 0 || rc == 1 || rc == 4;
    EXPECT_EQ(fs::exists(dir / "est.csv"), written);
    EXPECT_EQ(count(4) - kept, written ? 1 : 0);  // "written with ..."
    EXPECT_EQ(count(8) - lost, written ? 0 : 1);  // "not written because ..."

    if (written) {
      std::ifstream f(dir / "est.csv");
      std::string text((std::istreambuf_iterator<char>(f)), {});
      EXPECT_EQ(text, "Estimate,_TYPE_,g\n0.25,PARMS,1\n");
      EXPECT_TRUE(fs::exists(dir / "est.meta.csv"));
    }
    r = data::open_input(*host, "lib.trial");
  }
}

TEST_F(DataServices, RecordEngineSortsAStore) {
  void *in = nullptr, *out = nullptr;
  ASSERT_EQ(vxStoreOpen(&in, nullptr), 0);
  ASSERT_EQ(vxStoreOpen(&out, nullptr), 0);
  struct Row {
    double y;
    double code;
  } rows[] = {{3, -1}, {1, 0}, {3, 0}, {data::missing_value(), 0}, {1, -1}};
  vxStoreModeSet(in, -2);
  for (auto &row : rows) ASSERT_EQ(vxStoreWrite(in, &row, sizeof row), 0);
  ZRowKey keys[2] = {{0, 8, 1, 1, 0}, {8, 8, 1, 2, 0}};
  alignas(8) uint8_t table[ZRE_SIZE] = {};
  static int started;
  started = 0;
  auto start = +[](void *, void *, void *, void *) -> int64_t {
    ++started;
    return 0;
  };
  void *p = reinterpret_cast<void *>(start);
  std::memcpy(table + 16, &p, 8);
  std::memcpy(table + ZRE_INPUT, &in, 8);
  std::memcpy(table + ZRE_OUTPUT, &out, 8);
  void *k = keys;
  std::memcpy(table + ZRE_KEYS, &k, 8);
  uint32_t nk = 2, len = sizeof(Row);
  std::memcpy(table + ZRE_NKEYS, &nk, 4);
  std::memcpy(table + ZRE_RECLEN, &len, 4);
  ASSERT_EQ(vxRecordEngineRun(table), 0);
  EXPECT_EQ(started, 1);
  Row got[5];
  vxStoreModeSet(out, 0);
  for (auto &g : got) ASSERT_EQ(vxStoreRead(out, &g, sizeof g), 0);
  EXPECT_EQ(uint32_t(vxStoreRead(out, &got[0], sizeof(Row))) & 0x803fffffu, 0x801u);
  EXPECT_TRUE(data::is_missing(got[0].y));
  EXPECT_EQ(got[1].y, 1);
  EXPECT_EQ(got[1].code, 0);  // uncensored before censored at a tie (descending code)
  EXPECT_EQ(got[2].code, -1);
  EXPECT_EQ(got[3].y, 3);
  EXPECT_EQ(got[3].code, 0);
  EXPECT_EQ(vxStoreClose(in, 1), 0);
  EXPECT_EQ(vxStoreClose(out, 1), 0);
}

TEST_F(DataServices, TreeToListAndValuesSort) {
  struct Node {
    Node *left, *right;
    int key;
  } n1{nullptr, nullptr, 1}, n3{nullptr, nullptr, 3}, n2{&n1, &n3, 2}, n5{nullptr, nullptr, 5}, n4{&n2, &n5, 4};
  void *root = &n4;
  vxTreeToList(&root);
  std::vector<int> keys;
  for (auto *n = static_cast<Node *>(root); n; n = n->left) keys.push_back(n->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5}));
  double v[] = {2, data::missing_value(), -1};
  EXPECT_LE(vxValuesSort(v, 8, 3, -2, 0, 0), 1);
  EXPECT_TRUE(data::is_missing(v[0]));
  EXPECT_EQ(v[2], 2);
}

TEST_F(DataServices, Describe) {
  std::ostringstream os;
  EXPECT_EQ(data::describe(*host, "lib.trial", os), 0);
  std::string s = os.str();
  EXPECT_NE(s.find("Observations: 4"), std::string::npos) << s;
  EXPECT_NE(s.find("x         Num   8       6.2       Dose"), std::string::npos) << s;
  EXPECT_NE(s.find("name      Char  1       $1."), std::string::npos) << s;
  std::ostringstream bad;
  EXPECT_EQ(data::describe(*host, "lib.nothing", bad), 1);
  EXPECT_TRUE(logged(2, 2));
}

TEST_F(DataServices, FormatHandleIsAFormatItem) {
  ZDsReader *r = data::open_input(*host, "lib.trial");
  int32_t xv = 3, nv = 2;
  ASSERT_EQ(vxFormatRegister(nullptr, 0, r, 70, &xv, 1, 0, nullptr), 0);
  ASSERT_EQ(vxFormatRegister(nullptr, 0, r, 70, &nv, 1, 0, nullptr), 0);
  ZVarDesc *d = nullptr;
  vxVarDescGet(r, 3, &d);
  ASSERT_NE(d->fmthandle, nullptr);
  auto *item = static_cast<ZFmtItem *>(d->fmthandle);
  double v = 2.345;
  char out[16];
  item->value = &v;
  item->valuelen = 8;
  item->output = out;
  item->capacity = sizeof out;
  item->format(item, 0);
  EXPECT_EQ(std::string(out, item->outlen), "  2.35");  // 6.2 in its display width
  item->width = 8;
  item->decimals = 1;
  item->format(item, 0);
  EXPECT_EQ(std::string(out, item->outlen), "     2.3");
  vxVarDescGet(r, 2, &d);
  EXPECT_EQ(vxFormatApplyValue(d->fmthandle, "bcd", 3, out, 16), 1);  // $1. (length 1)
  EXPECT_EQ(out[0], 'b');
}

// Temporary data sets (vxDsCall53): only the request block the module fills is taken; the data
// set made from it takes variables chosen from the current observation of its input (not the
// BY group's first), keeps its rows in memory and leaves neither a file nor a log line at the
// step's end.
TEST_F(DataServices, TemporaryDataSetStaysInMemory) {
  ZDsTempRequest bad{};
  void *copy = nullptr;
  EXPECT_NE(vxDsCall53(&bad, &copy), 0);
  ZDsTempRequest rq{};
  rq.flags = 0x1000002u;
  rq.last = -1;
  ASSERT_EQ(vxDsCall53(&rq, &copy), 0);
  ASSERT_TRUE(copy);
  ZDsReader *r = data::open_input(*host, "lib.trial");
  ASSERT_TRUE(r);
  void *out = nullptr;
  ASSERT_EQ(vxDsOutputCreate(copy, 2, 32, &out), 0);
  int32_t name = 2;
  ASSERT_EQ(vxDsOutputBind(out, r, &name, 1, 0), 0);
  ZVarDef def;
  vxDsVarDefInit(&def);
  def.name = "twice";
  def.namelen = 5;
  double value = 0;
  ASSERT_EQ(vxDsVarDefine(out, &def, 0, &value, 8, 0, 0), 0);
  vxDsOutputReady(out);
  vxDsAccessSet(r, 'B');
  std::string names;
  for (int k = 0; k < 4; ++k) {
    ZObsReadRequest q{};
    q.reader = r;
    q.code = ZDSREQ_NEXT;
    ASSERT_EQ(r->methods[0](&q), 0);
    r->current = q.obs;
    if (!r->current) break;
    double x = 0;
    vxDsNumGet(r, 3, &x);
    value = 2 * x;
    ASSERT_EQ(vxDsObsWrite(out, 0), 0);
  }
  vxDsWriteEnd(out);
  EXPECT_EQ(vxDsAttrFlagSet(copy, 0x1000001), 0);
  host->run_step_end(0);
  for (const auto &e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("_temp"), std::string::npos) << e.path();
  EXPECT_FALSE(logged(2, 4));
}

// A list's formatted numbers are the data set's formatted values, row by row: values met again
// (the texts are kept per distinct value), more distinct values than the small table holds,
// zero of either sign, special missing values, and two lists over the same variable with their
// own widths.
TEST_F(DataServices, FormattedNumbersOfAListAreTheDataSetsTexts) {
  {
    std::ofstream f(dir / "many.csv");
    f << "v\n";
    const char *cells[] = {"1", "2", "0", "-0", ".A", ".", "1", "3.25", "1e-7", "2"};
    for (int r = 0; r < 60; ++r) f << (r < 10 ? cells[r] : std::to_string((r * 7) % 23 - 11) + ".5") << "\n";
  }
  std::ofstream(dir / "many.meta.csv") << "name,format\nv,8.1\n";
  ZDsReader *r = data::open_input(*host, "lib.many");
  ASSERT_TRUE(r);
  const data::DataSet *ds = data::dataset_of(r);
  ZDsVarList *wide = nullptr, *narrow = nullptr;
  ASSERT_EQ(vxDsVarListCreate(r, 1, &wide), 0);
  ASSERT_EQ(vxDsVarListCreate(r, 1, &narrow), 0);
  vxDsVarListSet(wide, 1, 0, nullptr, 10, ZVL_FORMATTED, 0, 0);
  vxDsVarListSet(narrow, 1, 0, nullptr, 3, ZVL_FORMATTED, 0, 0);
  vxDsAccessSet(r, 'F');
  size_t row = 0;
  while (request_next(r)) {
    char w[10], n[3];
    ASSERT_EQ(vxDsListGet(wide, w), 0);
    ASSERT_EQ(vxDsListGet(narrow, n), 0);
    const std::string text = ds->formatted(row, 0);  // 8 characters
    EXPECT_EQ(std::string(w, 10), text + "  ") << "row " << row;
    EXPECT_EQ(std::string(n, 3), text.substr(0, 3)) << "row " << row;
    ++row;
  }
  EXPECT_EQ(row, 60u);
}

// A list's formatted character values are the data set's formatted texts cut or padded to the
// entry's length: without a format (the variable's length), with a narrower format ($3.), with
// a format without width ($.), empty values, values with leading blanks (which go before the
// format cuts), entries shorter and longer than the text.
TEST_F(DataServices, FormattedCharactersOfAListAreTheDataSetsTexts) {
  std::ofstream(dir / "chars.csv")
      << "s,t,u\nabcdef,abcdef,abcdef\n,,\nxy,xy,xy\nlonger one,q,r\n  abcdef,  abcdef,  abcdef\n";
  std::ofstream(dir / "chars.meta.csv") << "name,format\nt,$3.\nu,$.\n";
  ZDsReader *r = data::open_input(*host, "lib.chars");
  ASSERT_TRUE(r);
  const data::DataSet *ds = data::dataset_of(r);
  const int lengths[] = {1, 2, 3, 4, 12};
  std::vector<ZDsVarList *> lists;
  for (int var = 1; var <= 3; ++var)
    for (int len : lengths) {
      ZDsVarList *l = nullptr;
      ASSERT_EQ(vxDsVarListCreate(r, 1, &l), 0);
      vxDsVarListSet(l, var, 0, nullptr, len, ZVL_FORMATTED, 0, 0);
      lists.push_back(l);
    }
  vxDsAccessSet(r, 'F');
  size_t row = 0;
  while (request_next(r)) {
    size_t k = 0;
    for (size_t var = 0; var < 3; ++var)
      for (int len : lengths) {
        char out[12];
        ASSERT_EQ(vxDsListGet(lists[k++], out), 0);
        std::string want = ds->formatted(row, var);
        want.resize(size_t(len), ' ');
        EXPECT_EQ(std::string(out, size_t(len)), want) << "row " << row << " variable " << var << " length " << len;
      }
    ++row;
  }
  EXPECT_EQ(row, 5u);
}

// Reading observations in a row: a skip over part of a BY group moves the reader as that many
// read requests would (it stops at the group's end, the last one passed is current), and the
// values placed by data-set position are those a fill of the list gives observation by
// observation, character values blank-padded and formatted values as the format writes them;
// bad ranges and lists bound to storage are refused.
TEST_F(DataServices, ObservationsInARowByPosition) {
  ZDsReader *r = data::open_input(*host, "LIB.Trial");
  ASSERT_TRUE(r);
  ASSERT_TRUE(data::set_by(*host, r, {{"g"}}, false));
  ZDsVarList *list = nullptr;
  ASSERT_EQ(vxDsVarListCreate(r, 2, &list), 0);
  vxDsVarListSet(list, 2, 0, nullptr, 8, ZVL_RAW, 0, 0);
  vxDsVarListSet(list, 3, 8, nullptr, 8, ZVL_RAW, 0, 0);
  ASSERT_EQ(vxDsReadNext(r), 1);
  int64_t first = -1;
  EXPECT_EQ(vxDsObsSkip(r, 5, &first), 2);   // group g=1 holds two observations
  EXPECT_EQ(first, 0);
  double cur[2];
  ASSERT_EQ(vxDsListGet(list, cur), 0);       // the last one passed is current
  EXPECT_EQ(cur[1], 2.0);
  EXPECT_EQ(vxDsObsSkip(r, 5, &first), 0);   // at the group's end
  ASSERT_EQ(vxDsReadNext(r), 1);
  EXPECT_EQ(vxDsObsSkip(r, 1, &first), 1);
  EXPECT_EQ(first, 2);
  struct Row {
    char name[8];
    double x;
  } rows[4];
  ASSERT_EQ(vxDsListFillAt(list, rows, sizeof(Row), 0, 4), 4);
  const char *names[] = {"a", "b", "c", "d"};
  const double xs[] = {1.5, 2, 0, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(rows[i].name, 8), std::string(names[i]) + "       ") << i;
    if (i == 2) {
      EXPECT_TRUE(data::is_missing(rows[i].x));
    } else
      EXPECT_EQ(rows[i].x, xs[i]) << i;
  }
  // The reader stayed where the skip left it.
  ASSERT_EQ(vxDsListGet(list, cur), 0);
  EXPECT_TRUE(data::is_missing(cur[1]));
  const struct {
    int64_t first, count;
  } bad[] = {{-1, 1}, {3, 2}, {0, -1}};
  for (const auto &b : bad) EXPECT_EQ(vxDsListFillAt(list, rows, sizeof(Row), b.first, b.count), -1) << b.first;
  // Formatted entries: the texts a fill of the current observation gives.
  ZDsVarList *fmt = nullptr;
  ASSERT_EQ(vxDsVarListCreate(r, 1, &fmt), 0);
  vxDsVarListSet(fmt, 3, 0, nullptr, 8, ZVL_FORMATTED, 0, 0);
  char now[8], at[8];
  ASSERT_EQ(vxDsListGet(fmt, now), 0);
  ASSERT_EQ(vxDsListFillAt(fmt, at, 8, 2, 1), 1);
  EXPECT_EQ(std::string(at, 8), std::string(now, 8));
  ASSERT_EQ(vxDsListFillAt(fmt, at, 8, 0, 1), 1);
  EXPECT_EQ(std::string(at, 8), "  1.50  ");
  // A list with storage bound to an entry is refused.
  ZDsVarList *bound = nullptr;
  double store = 0;
  ASSERT_EQ(vxDsVarListCreate(r, 1, &bound), 0);
  vxDsVarListSet(bound, 3, 0, &store, 8, ZVL_RAW, 0, 0);
  EXPECT_EQ(vxDsListFillAt(bound, rows, sizeof(Row), 0, 1), -1);
}

// Observations the module holds (vxDsObsDone) give their values back: they are no longer
// placed by position, a rewind reads them again from the file, unchanged, and a file changed
// meanwhile ends the step rather than mix two versions. A data set read by BY groups keeps its
// values. The columns are large enough (4.8 MB) to be blocks of their own, whose pages go back.
TEST_F(DataServices, ObservationsLetGoAreReadAgain) {
  constexpr int64_t n = 600000;
  {
    std::ofstream f(dir / "big.csv");
    f << "a,b\n";
    for (int64_t i = 0; i < n; ++i) f << i << ',' << i << ".25\n";
  }
  ZDsReader *r = data::open_input(*host, "lib.big");
  ASSERT_TRUE(r);
  ZDsVarList *list = nullptr;
  ASSERT_EQ(vxDsVarListCreate(r, 2, &list), 0);
  vxDsVarListSet(list, 1, 0, nullptr, 8, ZVL_RAW, 0, 0);
  vxDsVarListSet(list, 2, 8, nullptr, 8, ZVL_RAW, 0, 0);
  std::vector<double> rows(2 * 65536);
  // Reads the whole data set in spans placed by position, saying after each that it is held;
  // the first value that differs, or -1.
  auto pass = [&] {
    vxDsAccessSet(r, 'F');
    int64_t first = 0, got, bad = -1;
    while ((got = vxDsObsSkip(r, 65536, &first)) > 0) {
      EXPECT_EQ(vxDsListFillAt(list, rows.data(), 16, first, got), got);
      for (int64_t i = 0; i < got && bad < 0; ++i)
        if (rows[size_t(2 * i)] != double(first + i) ||
            rows[size_t(2 * i + 1)] != double(first + i) + 0.25)
          bad = first + i;
      EXPECT_EQ(vxDsObsDone(r, first + got), 0);
    }
    return bad;
  };
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(vxDsListFillAt(list, rows.data(), 16, 0, 1), -1);  // let go: not placed
  EXPECT_EQ(pass(), -1);                                       // read again after the rewind
  EXPECT_EQ(vxDsObsDone(r, -2), -1);

  // The file replaced with other values: the next read ends the step.
  {
    std::ofstream f(dir / "big.new");
    f << "a,b\n";
    for (int64_t i = 0; i < n; ++i) f << i << ",0\n";
  }
  fs::rename(dir / "big.new", dir / "big.csv");
  vxDsAccessSet(r, 'F');
  try {
    request_next(r);
    FAIL() << "read a replaced file";
  } catch (const StepEndException &e) {
    EXPECT_EQ(e.code, 1008);
  }
  EXPECT_TRUE(logged(2, 22));

  // By BY groups: nothing is let go.
  ZDsReader *byr = data::open_input(*host, "lib.trial");
  ASSERT_TRUE(data::set_by(*host, byr, {{"g"}}, false));
  ZDsVarList *x = nullptr;
  ASSERT_EQ(vxDsVarListCreate(byr, 1, &x), 0);
  vxDsVarListSet(x, 3, 0, nullptr, 8, ZVL_RAW, 0, 0);
  ASSERT_EQ(vxDsReadNext(byr), 1);
  int64_t first = 0;
  EXPECT_EQ(vxDsObsSkip(byr, 5, &first), 2);
  EXPECT_EQ(vxDsObsDone(byr, 2), 0);
  double v = 0;
  EXPECT_EQ(vxDsListFillAt(x, &v, 8, 0, 1), 1);
  EXPECT_EQ(v, 1.5);
}
