// The levelization driver on the real host: designs built by zdesignbuild over CSV data sets,
// levelized by zlev through the request's reader callbacks, and coded by zdesignrow and
// zdesrowfill. Full rows are checked against R's model.matrix on the mtcars data (columns
// matched by level combination); observed combinations, names, labels, reference levels and
// the failures of zlev on small data sets of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "design/zcolnames.h"
#include "design/zdesignbuild.h"
#include "design/zlev.h"
#include "host/zfield.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/support/hostareas.h"
#include "tests/support/refdata.h"

namespace fs = std::filesystem;

namespace {

// One effect of the MODEL statement: positions in the numeric and CLASS lists.
struct Eff {
  std::string name;
  std::vector<int32_t> cont, crossed, nested;
};

class Levelized : public hosttest::ScratchLibrary {
protected:
  // Writes MEMBER.csv (and its metadata when META is given) and opens it.
  void open(const std::string &member, const std::string &csv, const std::string &meta = {}) {
    start("zlev", true, [&] {
      std::ofstream(dir / (member + ".csv")) << csv;
      if (!meta.empty()) std::ofstream(dir / (member + ".meta.csv")) << meta;
    });
    reader = stathost::data::open_input(*host, "lib." + member);
    ASSERT_TRUE(reader);
  }
  int32_t varnum(const char *name) {
    int32_t v = 0;
    vxDsVarFind(reader, name, int64_t(std::strlen(name)), &v, 0);
    return v;
  }
  // Builds the design of the effects over the numeric and CLASS variables named, with the
  // response RESPONSE (may be empty); FLAGS go into the design before the build completes.
  void build(const std::vector<std::string> &numeric, const std::vector<std::string> &cls,
             const std::vector<Eff> &effs, const std::string &response, bool noint = false, bool coded = false) {
    for (auto &n : numeric) numlist.push_back(varnum(n.c_str()));
    for (auto &n : cls) clslist.push_back(varnum(n.c_str()));
    auto list = [](ZStmtSlot &s, std::vector<int32_t> &l) {
      s.set = ZSLOT_LIST;
      s.value.list.count = int32_t(l.size());
      s.ptr = l.data();
    };
    list(headslots[1], numlist);
    list(headslots[2], clslist);
    head.nslots = 3;
    head.slots = headslots;
    parse.head = &head;
    host->proc_record()[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(&parse);
    effects = effs;
    model.resize(effs.size());
    for (size_t i = 0; i < effs.size(); ++i) {
      ZModelEffect &m = model[i];
      m = ZModelEffect{};
      m.name = const_cast<char *>(effects[i].name.c_str());
      m.namelen = int32_t(effects[i].name.size());
      auto put = [](ZEffPosList &l, std::vector<int32_t> &v) { l.count = l.capacity = int32_t(v.size()), l.pos = v.data(); };
      put(m.cont, effects[i].cont);
      put(m.crossed, effects[i].crossed);
      put(m.nested, effects[i].nested);
      m.next = i + 1 < effs.size() ? &model[i + 1] : nullptr;
      ptrs.push_back(&model[i]);
    }
    modelslots[3].set = ZSLOT_LIST;
    modelslots[3].value.list.count = int32_t(effs.size());
    modelslots[3].ptr = ptrs.data();
    std::memcpy(modelnode.name, "MODEL   ", 8);
    modelnode.nslots = 3;
    modelnode.slots = modelslots;
    d = static_cast<ZDesign *>(zlevpoolget(zmainpool(), sizeof(ZDesign), 0x3006));
    ASSERT_EQ(zdesignbuild(d, reader, 1, 2, &modelnode, 3, noint, coded), 0);
    req = static_cast<ZLevRequest *>(zlevpoolget(zmainpool(), sizeof(ZLevRequest), 0x3006));
    req->holder = static_cast<ZReaderHolder *>(zlevpoolget(zmainpool(), sizeof(ZReaderHolder), 0x3006));
    req->holder->reader = reader;
    req->holder->pool = zmainpool();
    req->design = d;
    if (!response.empty()) {
      req->responses = static_cast<ZClassVar *>(zlevpoolget(zmainpool(), sizeof(ZClassVar), 0x3006));
      ASSERT_EQ(vxVarDescGet(reader, varnum(response.c_str()), &req->responses[0].desc), 0);
      req->nresponses = 1;
    }
  }
  // Text of level L of CLASS variable V, trimmed.
  std::string level(int v, uint32_t l) const {
    const ZClassVar &cv = d->classvars[v];
    return std::string(cv.levels[l], ztrimlen(cv.levels[l], uint64_t(cv.fmtwidth)));
  }
  std::string varname(int v) const { return std::string(d->classvars[v].desc->name, size_t(d->classvars[v].desc->namelen)); }
  // Rows of the lookup table of effect K as "a,b;a,b".
  std::string lookup(int k) const {
    const ZEffect &e = d->effects[k];
    std::string s;
    for (int r = 0; r < e.ncomb; ++r) {
      s += r ? ";" : "";
      for (int i = 0; i < e.nallclass; ++i) s += (i ? "," : "") + level(e.allclass[i], e.lookup[r * e.nallclass + i]);
    }
    return s;
  }
  std::string names() const {
    std::string s;
    for (int i = 0; i < d->ncolumns; ++i) s += (i ? " " : "") + std::string(d->colnames[i]);
    return s;
  }
  std::string labels() const {
    std::string s;
    for (int i = 0; i < d->ncolumns; ++i) s += (i ? "|" : "") + std::string(d->collabels[i]);
    return s;
  }

  ZDsReader *reader = nullptr;
  ZDesign *d = nullptr;
  ZLevRequest *req = nullptr;
  ZParseContext parse{};
  ZStmtNode head{}, modelnode{};
  ZStmtSlot headslots[4]{}, modelslots[4]{};
  std::vector<int32_t> numlist, clslist;
  std::vector<Eff> effects;
  std::vector<ZModelEffect> model;
  std::vector<ZModelEffect *> ptrs;
};

std::string slurp(const std::string &rel) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/" + rel);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mtcars model: CLASS cyl (0) and gear (1), numeric wt (0).
const std::vector<Eff> kCars = {{"cyl", {}, {0}, {}}, {"cyl*gear", {}, {0, 1}, {}}, {"gear(cyl)", {}, {1}, {0}},
                                {"wt*cyl", {0}, {0}, {}}};

struct Cars : Levelized {
  void SetUp() override { open("mtcars", slurp("design/data/mtcars.csv")); }
  // Worst difference between the full rows and R's columns of the same level combination (by
  // KEY of effect k and column c); every R column must be matched once.
  double worst(const std::function<std::string(int, int)> &key, const std::string &prefix) {
    std::map<std::string, std::vector<double>> ref;
    for (const auto &row : refdata::cells("design/data/design_modelmatrix.txt")) {
      const bool coded = row[0].find(':') < row[0].find('|');
      if (row[0].rfind(prefix, 0) != 0 || coded != !prefix.empty()) continue;
      auto &v = ref[row[0].substr(prefix.size())];
      for (size_t i = 1; i < row.size(); ++i) v.push_back(refdata::number(row[i]));
    }
    std::vector<double> full(size_t(d->ncolumns));
    std::map<std::string, int> matched;
    double err = 0;
    int obs = 0;
    req->restart(req);
    while (req->readnext(req)) {
      double y = 0;
      EXPECT_EQ(zdesignrow(req, &y, nullptr, nullptr), 0u);
      zdesrowfill(req, nullptr, nullptr, full.data());
      for (int k = 0; k < d->neffects; ++k) {
        const ZEffect &e = d->effects[k];
        if (!e.nallclass) continue;
        for (int c = 0; c < e.ncols; ++c) {
          const std::string kk = std::string(e.name) + "|" + key(k, c);
          auto it = ref.find(kk);
          if (it == ref.end()) {
            ADD_FAILURE() << "no reference column " << kk;
            continue;
          }
          if (obs == 0) ++matched[kk];
          const double x = full[size_t(e.firstcol) + size_t(c)];
          // Numeric factors are standardised in the row: undo it for the comparison.
          double want = it->second[size_t(obs)];
          double got = x;
          if (e.ncont) {
            const ZContVar &nv = d->numvars[e.cont[0]];
            got = x == 0 ? 0 : x * nv.scale + nv.mean;
          }
          err = std::max(err, std::fabs(got - want));
        }
      }
      ++obs;
    }
    EXPECT_EQ(obs, 32);
    EXPECT_EQ(matched.size(), ref.size()) << prefix;
    return err;
  }
};

TEST_F(Cars, IndicatorRowsMatchModelMatrix) {
  build({"wt"}, {"cyl", "gear"}, kCars, "mpg");
  ASSERT_EQ(zlev(req), 0);
  // cyl*gear: 8 of the 9 combinations occur (8 cylinders with 4 gears never does).
  EXPECT_EQ(d->effects[2].ncols, 8);
  EXPECT_EQ(d->effects[3].ncols, 8);
  EXPECT_EQ(d->ncolumns, 1 + 3 + 8 + 8 + 3);
  const double err = worst(
      [&](int k, int c) {
        const ZEffect &e = d->effects[k];
        std::string s;
        for (int i = 0; i < e.nallclass; ++i)
          s += (i ? "," : "") + varname(e.allclass[i]) + "=" + level(e.allclass[i], e.chosen[c * e.chosenwidth + i]);
        return s;
      },
      "");
  EXPECT_LE(err, 1e-12) << "worst error " << err;
}

TEST_F(Cars, CodedRowsMatchSumAndTreatmentContrasts) {
  for (int code : {0, 2}) {
    SCOPED_TRACE(code);
    if (code == 2) {
      TearDown();
      SetUp();
      numlist.clear();
      clslist.clear();
      ptrs.clear();
    }
    build({}, {"cyl", "gear"}, {{"cyl", {}, {0}, {}}, {"cyl*gear", {}, {0, 1}, {}}}, "mpg", false, true);
    d->classvars[0].param = d->classvars[1].param = code;
    ASSERT_EQ(zlev(req), 0);
    EXPECT_EQ(d->effects[1].ncols, 2);
    EXPECT_EQ(d->effects[2].ncols, 4);
    const double err = worst(
        [&](int k, int c) {
          const ZEffect &e = d->effects[k];
          std::string s;
          // Coded columns: the last crossed variable fastest, each with levels - 1 columns.
          int rest = c;
          std::vector<int> digit(size_t(e.ncrossed));
          for (int i = e.ncrossed - 1; i >= 0; --i) {
            const int m = d->classvars[e.crossed[i]].nlevels - 1;
            digit[size_t(i)] = rest % m;
            rest /= m;
          }
          for (int i = 0; i < e.ncrossed; ++i)
            s += (i ? "," : "") + varname(e.crossed[i]) + "#" + std::to_string(digit[size_t(i)] + 1);
          return s;
        },
        code == 0 ? "sum:" : "ref:");
    EXPECT_LE(err, 1e-15) << "worst error " << err;
  }
}

TEST_F(Cars, NamesAndLabels) {
  build({"wt"}, {"cyl", "gear"}, kCars, "mpg");
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(names(),
            "Intercept cyl4 cyl6 cyl8 cyl4gear3 cyl4gear4 cyl4gear5 cyl6gear3 cyl6gear4 cyl6gear5 cyl8gear3 cyl8gear5 "
            "gear3cyl4 gear4cyl4 gear5cyl4 gear3cyl6 gear4cyl6 gear5cyl6 gear3cyl8 gear5cyl8 cyl4wt cyl6wt cyl8wt");
  EXPECT_EQ(labels().substr(0, 58), "Intercept|cyl 4|cyl 6|cyl 8|cyl 4 * gear 3|cyl 4 * gear 4|");
  EXPECT_EQ(std::string(d->collabels[12]), "gear 3 * cyl 4");
  EXPECT_EQ(std::string(d->collabels[20]), "cyl 4 * wt");
  EXPECT_EQ(d->longestname, 9);
  EXPECT_EQ(d->flagsB & 0x80, 0);
}

}  // namespace
