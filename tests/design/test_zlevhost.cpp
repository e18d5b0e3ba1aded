// The levelization driver on the real host: designs built by zdesignbuild over CSV data sets,
// levelized by zlev through the request's reader callbacks, and coded by zdesignrow and
// zdesrowfill. Full rows are checked against R's model.matrix on the mtcars data (columns
// matched by level combination); observed combinations, names, labels, reference levels and
// the failures of zlev on small data sets of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "design/zcolnames.h"
#include "design/zdesignbuild.h"
#include "design/levels/zlev.h"
#include "design/levels/zlevmt.h"
#include "design/levels/zfmtpool.h"
#include "design/zsscp.h"
#include "host/zkernel.h"
#include "host/ztreeext.h"
#include "host/zfield.h"
#include "host/zfmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"
#include "stathost/data/handles.h"
#include "stathost/data/services_state.h"
#include "tests/support/hostareas.h"
#include "tests/support/refdata.h"
#include "tests/support/lcg.h"
#include "tests/design/effnode.h"
#include "tests/design/levrig.h"

namespace fs = std::filesystem;

namespace {

// THREADS and CPUCOUNT as the level collection reads them in these tests (the requests' thread
// settings).
int g_cpucount = 0;
bool g_threadson = false;
void threadopts(uint8_t *threads, int32_t *cpucount) {
  *threads = g_threadson;
  *cpucount = g_cpucount;
}

class Levelized : public hosttest::ScratchLibrary, public LevRig {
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
  // The levelization on threads or not: THREADED with CPUS processors and, when CAPACITY is not
  // 0, blocks of CAPACITY records for two workers.
  void threading(bool threaded, int cpus, uint32_t capacity) {
    req->threaded = threaded;
    g_threadson = threaded;
    g_cpucount = threaded ? cpus : 0;
    if (threaded && capacity) {
      auto *st = static_cast<ZLevMtState *>(zdesmemget(zmainpool(), sizeof(ZLevMtState), 0x3006));
      st->nthreads = 2;
      st->capacity = capacity;
      req->mt = st;
    }
  }
  // Builds the design (see LevRig::build); the build must succeed.
  void build(const std::vector<std::string> &numeric, const std::vector<std::string> &cls,
             const std::vector<Eff> &effs, const std::string &response, bool noint = false, bool coded = false) {
    ASSERT_TRUE(LevRig::build(*host, numeric, cls, effs, response, noint, coded));
    req->threadopts = &threadopts;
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
      for (int i = 0; i < e.nallclass; ++i) {
        const int32_t l = int32_t(e.lookup[r * e.nallclass + i]);
        s += (i ? "," : "") + (l < 0 ? std::string("-") : level(e.allclass[i], uint32_t(l)));
      }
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
  EXPECT_EQ(d->flagsB & ZDES_SUFFIXED, 0);
}


// What the table fetcher of the status test delivers.
const char *g_a = "";
double g_x = 0;
int tablefetch(ZLevRequest *rq, const char *, ...) {
  rq->numvalues[0] = g_x;
  const int w = rq->design->classvars[0].fmtwidth;
  std::memset(rq->fmtvalues[0], ' ', size_t(w));
  std::memcpy(rq->fmtvalues[0], g_a, std::strlen(g_a));
  return 1;
}

// Small data sets: A (2 levels) x B (3 levels) with four combinations, C nested in A.
struct CrossedAndNestedLevels : Levelized {
  void SetUp() override {
    open("small", "A,B,C,x,y,w\na,1,p,1,5,1\nb,2,q,2,6,1\na,2,r,3,7,2\nb,3,p,4,8,1\na,1,p,5,9,1\nb,2,q,6,1,1\n");
  }
};

TEST_F(CrossedAndNestedLevels, ObservedCombinationsCrossedAndNested) {
  build({}, {"A", "B", "C"}, {{"A*B", {}, {0, 1}, {}}, {"C(A)", {}, {2}, {0}}}, "y");
  ASSERT_EQ(zlev(req), 0);
  const ZEffect &ab = d->effects[1], &ca = d->effects[2];
  EXPECT_EQ(ab.nobserved, 4);
  EXPECT_EQ(lookup(1), "a,1;a,2;b,2;b,3");   // sorted by (A, B), stored (A, B)
  EXPECT_EQ(ca.nobserved, 4);
  EXPECT_EQ(lookup(2), "p,a;r,a;p,b;q,b");   // sorted by A then C, stored (C, A)
  EXPECT_EQ(d->effects[0].nobserved, 1);     // the intercept
  EXPECT_EQ(d->ncolumns, 9);
  // Look-ups: every observed combination finds its row, an absent one the count.
  std::vector<uint32_t> lev = {0, 0, 0};
  const struct { uint32_t a, b; int row; } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {1, 2, 3}, {0, 2, 4}, {1, 0, 4}};
  for (const auto &c : cases) {
    lev = {c.a, c.b, 0};
    EXPECT_EQ(zlevcombfind(&ab, lev.data()), c.row) << c.a << "," << c.b;
  }
  EXPECT_EQ(names(), "Intercept AaB1 AaB2 AbB2 AbB3 CpAa CrAa CpAb CqAb");
  EXPECT_EQ(labels(), "Intercept|A a * B 1|A a * B 2|A b * B 2|A b * B 3|C p * A a|C r * A a|C p * A b|C q * A b");
}

// The effect-label scheme (a label mode other than 0): each column labelled with its effect's
// name and the level texts of its members, at the longest effect name (mode 1) or right after
// the name (other modes); names cut from the labels, or generic numbered names ("_X%d" or the
// prefix) within each effect when the names are final. A label longer than 32 characters gives a
// name of exactly its first 32.
TEST_F(CrossedAndNestedLevels, EffectLabelScheme) {
  build({}, {"A", "B", "C"}, {{"A*B", {}, {0, 1}, {}}, {"C(A)", {}, {2}, {0}}}, "y");
  ASSERT_EQ(zlev(req), 0);
  auto join = [&](char **texts) {
    std::string s;
    for (int i = 0; i < d->ncolumns; ++i) s += (i ? "|" : "") + std::string(texts[i]);
    return s;
  };
  char prefix[] = "Col";
  const struct {
    uint8_t mode, final;
    char *prefix;
    const char *labels, *names;
  } cases[] = {
      {1, 0, nullptr,
       "Intercept|A*B       a 1|A*B       a 2|A*B       b 2|A*B       b 3|C(A)      p a|C(A)      "
       "r a|"
       "C(A)      p b|C(A)      q b",
       "Intercept|A*B       a 1|A*B       a 2|A*B       b 2|A*B       b 3|C(A)      p a|C(A)      "
       "r a|"
       "C(A)      p b|C(A)      q b"},
      {2, 0, nullptr,
       "Intercept|A*B a 1|A*B a 2|A*B b 2|A*B b 3|C(A) p a|C(A) r a|C(A) p b|C(A) q b",
       "Intercept|A*B a 1|A*B a 2|A*B b 2|A*B b 3|C(A) p a|C(A) r a|C(A) p b|C(A) q b"},
      {2, 1, nullptr,
       "Intercept|A*B a 1|A*B a 2|A*B b 2|A*B b 3|C(A) p a|C(A) r a|C(A) p b|C(A) q b",
       "_X1|_X1|_X2|_X3|_X4|_X1|_X2|_X3|_X4"},
      {2, 1, prefix,
       "Intercept|A*B a 1|A*B a 2|A*B b 2|A*B b 3|C(A) p a|C(A) r a|C(A) p b|C(A) q b",
       "Col1|Col1|Col2|Col3|Col4|Col1|Col2|Col3|Col4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.final));
    d->labelmode = c.mode;
    d->namesfinal = c.final;
    d->genprefix = c.prefix;
    d->genprefixlen = c.prefix ? int32_t(std::strlen(c.prefix)) + 1 : 0;
    zdesigncolnames(req, 0, nullptr);
    EXPECT_EQ(join(d->collabels), c.labels);
    EXPECT_EQ(join(d->colnames), c.names);
  }
  d->labelmode = 2;
  d->namesfinal = 0;
  char longname[] = "AcrossB_named_at_length_thirty_two";
  d->effects[1].name = longname;
  zdesigncolnames(req, 0, nullptr);
  EXPECT_EQ(std::string(d->collabels[1]), std::string(longname) + " a 1");
  EXPECT_EQ(std::string(d->colnames[1]), std::string(longname).substr(0, 32));
}

TEST_F(CrossedAndNestedLevels, ReferenceLevelGivenAsText) {
  const struct { const char *text; int rc; int ref; } cases[] = {{"q", 0, 1}, {"  r", 0, 2}, {"zz", 2, -3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    numlist.clear(); clslist.clear(); ptrs.clear();
    build({}, {"C"}, {{"C", {}, {0}, {}}}, "y");
    d->classvars[0].reflevel = -3;
    d->classvars[0].reftext = c.text;
    EXPECT_EQ(zlev(req), c.rc);
    if (c.rc == 0) {
      // Outside coded mode the reference level moves to the end.
      EXPECT_EQ(level(0, 2), std::string(c.text).substr(std::string(c.text).find_first_not_of(' ')));
      EXPECT_EQ(d->classvars[0].reflevel, c.ref);
    } else {
      EXPECT_TRUE(logged(172, 394));
      EXPECT_EQ(d->rc, 112);
    }
  }
}

TEST_F(CrossedAndNestedLevels, StatusBitsOfTheDesignRow) {
  build({"x"}, {"A"}, {{"A", {}, {0}, {}}, {"x", {0}, {}, {}}}, "y");
  req->weights = static_cast<ZClassVar *>(zdesmemget(zmainpool(), sizeof(ZClassVar), 0x3006));
  ASSERT_EQ(vxVarDescGet(reader, varnum("w"), &req->weights[0].desc), 0);
  ASSERT_EQ(zlev(req), 0);
  // Rows fetched from a table instead of the data: A's formatted value, x, y, weight.
  struct Row { const char *a; double x, y, w; bool zero; uint32_t status; };
  const double m = std::nan("");
  const Row rows[] = {
      {"a", 1, 1, 1, false, 0},
      {"b", 1, 1, 0, false, ZROW_WEIGHT},
      {"b", 1, 1, 0, true, 0},
      {"b", 1, 1, -1, true, ZROW_WEIGHT},
      {"b", 1, 1, m, false, ZROW_WEIGHT},
      {"a", 1, m, 1, false, ZROW_Y},
      {"a", m, 1, 1, false, ZROW_NUM | ZROW_X | ZROW_EFFECT},
      {"c", 1, 1, 1, false, ZROW_LEVEL | ZROW_X | ZROW_EFFECT},
  };
  req->fetch = &tablefetch;
  for (const Row &r : rows) {
    g_a = r.a;
    g_x = r.x;
    d->flagsB =
        r.zero ? uint8_t(d->flagsB | ZDES_ZEROWEIGHTS) : uint8_t(d->flagsB & ~ZDES_ZEROWEIGHTS);
    double y = r.y, w = r.w;
    // The fetcher above leaves y and w as set here.
    EXPECT_EQ(zdesignrow(req, &y, &w, nullptr), r.status) << r.a << " " << r.x << " " << r.y << " " << r.w;
  }
}

TEST_F(CrossedAndNestedLevels, ClassVariableWithoutLevels) {
  std::ofstream(dir / "nolev.csv") << "A,y\n,1\n,2\n";
  reader = stathost::data::open_input(*host, "lib.nolev");
  ASSERT_TRUE(reader);
  build({}, {"A"}, {{"A", {}, {0}, {}}}, "y");
  EXPECT_EQ(zlev(req), 1);
}

TEST_F(CrossedAndNestedLevels, UnionMembersMustAgreeOnMissingLevels) {
  build({}, {"A", "C"}, {{"A", {}, {0}, {}}}, "y");
  static int32_t members[2] = {0, 1};
  static char name[] = "U";
  ZDesignVar dv{};
  dv.type = 1;
  dv.name = name;
  dv.namelen = 1;
  dv.nclass = 2;
  dv.cls = members;
  d->designvars = &dv;
  d->ndesignvars = 1;
  d->classvars[0].missinglevel = 1;
  int code = 0;
  try {
    zlev(req);
  } catch (const stathost::StepEndException &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 3000);
  EXPECT_TRUE(logged(174, 85));
}

// The column count of a coded design beyond the 32-bit range ends the step instead of
// under-allocating its tables.
TEST_F(CrossedAndNestedLevels, ColumnCountBeyondThe32BitRange) {
  std::string csv = "a,b,c,d\n";
  for (int i = 0; i < 300; ++i) csv += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + "\n";
  std::ofstream(dir / "wide.csv") << csv;
  reader = stathost::data::open_input(*host, "lib.wide");
  ASSERT_TRUE(reader);
  build({}, {"a", "b", "c", "d"}, {{"a*b*c*d", {}, {0, 1, 2, 3}, {}}}, "", false, true);
  int code = 0;
  try {
    zlev(req);
  } catch (const stathost::StepEndException &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1012);
  EXPECT_TRUE(logged(172, 405));
}

// The prefix rule: a CLASS variable with a format of length 8 keeps min(32 - 8, 4) characters of
// its name in column names; labels join the variable label, the level and the factor's label.
TEST_F(Levelized, DrugAndDose) {
  open("drug", "Drug,Dose,y\nA,1,1\nB,2,2\nA,3,3\n", "name,label,format\nDose,Dose in mg,\nDrug,,$8.\n");
  build({"Dose"}, {"Drug"}, {{"Drug*Dose", {0}, {0}, {}}, {"Dose", {0}, {}, {}}}, "y");
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(names(), "Intercept DrugADose DrugBDose Dose");
  EXPECT_EQ(labels(), "Intercept|Drug A * Dose in mg|Drug B * Dose in mg|Dose in mg");
}

// Levels come through the request's callbacks: a read-next that stops after three observations
// leaves the levels of those three; a single-level variable is warned by zclassvarwarn.
int g_reads = 0;
int three(ZLevRequest *rq) { return ++g_reads <= 3 && zobsnext(rq); }
int rewind_count(ZLevRequest *rq) {
  g_reads = 0;
  return zbyrewind(rq);
}

TEST_F(CrossedAndNestedLevels, LevelsThroughTheRequestsCallbacks) {
  build({}, {"A", "C"}, {{"A", {}, {0}, {}}, {"C", {}, {1}, {}}}, "y");
  req->restart = &rewind_count;
  req->readnext = &three;
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(d->classvars[0].nlevels, 2);   // a, b
  EXPECT_EQ(d->classvars[1].nlevels, 3);   // p, q, r
  numlist.clear(); clslist.clear(); ptrs.clear();
  build({}, {"A", "C"}, {{"A", {}, {0}, {}}}, "y");
  req->restart = &rewind_count;
  req->readnext = [](ZLevRequest *rq) -> int { return ++g_reads <= 1 && zobsnext(rq); };
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(d->classvars[0].nlevels, 1);
  zclassvarwarn(req);
  EXPECT_TRUE(logged(172, 398));
}

// Coded mode without intercept: the first CLASS variable of the first effect keeps all its
// levels, in the layout and in the full row.
TEST_F(Cars, CodedWithoutInterceptKeepsTheFirstFactorWhole) {
  build({}, {"cyl", "gear"}, {{"cyl", {}, {0}, {}}, {"gear", {}, {1}, {}}}, "mpg", true, true);
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(d->effects[0].ncols, 3);
  EXPECT_EQ(d->effects[1].ncols, 2);
  std::vector<double> full(size_t(d->ncolumns));
  req->restart(req);
  ASSERT_TRUE(req->readnext(req));   // Mazda RX4: 6 cylinders, 4 gears
  double y = 0;
  EXPECT_EQ(zdesignrow(req, &y, nullptr, nullptr), 0u);
  zdesrowfill(req, nullptr, nullptr, full.data());
  EXPECT_EQ(full, (std::vector<double>{0, 1, 0, 0, 1}));
  EXPECT_EQ(names(), "cyl4 cyl6 cyl8 gear3 gear4");
}

// The crossproduct state and row callbacks that zlev installs: sums of the indicator columns and
// of the response over the 32 cars.
TEST_F(Cars, CrossproductsThroughTheInstalledRowCallbacks) {
  build({}, {"cyl"}, {{"cyl", {}, {0}, {}}}, "mpg");
  ASSERT_EQ(zlev(req), 0);
  auto *a = static_cast<double *>(zsscpreq(req, ZSSCP_RAW));
  ASSERT_TRUE(a);
  EXPECT_EQ(req->nobsadded, 32u);
  auto at = [&](int i, int j) { return a[int64_t(i) * (i + 1) / 2 + j]; };
  EXPECT_EQ(at(0, 0), 32);
  EXPECT_EQ(at(1, 0), 11);   // 4 cylinders
  EXPECT_EQ(at(2, 0), 7);    // 6
  EXPECT_EQ(at(3, 0), 14);   // 8
  EXPECT_NEAR(at(4, 0), 642.9, 1e-9);   // sum of mpg
}

// The dense adder (full design rows) and the sparse adder give the same crossproducts, with a
// weight and with weights that add nothing (0, missing).
TEST_F(Cars, DenseAdderAgreesWithTheSparseAdder) {
  build({"wt"}, {"cyl", "gear"}, kCars, "mpg");
  ASSERT_EQ(zlev(req), 0);
  const int p = d->ncolumns, m = p + 1;
  std::vector<double> sparse(size_t(m) * size_t(m + 1) / 2), dense(sparse.size()), scratch(static_cast<size_t>(m));
  auto rowclass = reinterpret_cast<int (*)(ZLevRequest *, double *)>(req->rowclass);
  uint32_t added[2] = {0, 0};
  int obs = 0;
  req->restart(req);
  while (req->readnext(req)) {
    ASSERT_TRUE(rowclass(req, req->sscpresp));
    const double w = obs % 7 == 3 ? 0.0 : obs % 11 == 5 ? zlevmissingvalue() : 0.5 + obs % 3;
    req->nobsadded = added[0];
    if (!zlevmissing(w)) zsscpaddrow(req, sparse.data(), p, w);
    added[0] = req->nobsadded;
    req->nobsadded = added[1];
    zsscpadddense(req, dense.data(), scratch.data(), w);
    added[1] = req->nobsadded;
    ++obs;
  }
  double worst = 0;
  for (size_t i = 0; i < sparse.size(); ++i)
    worst = std::max(worst, std::fabs(dense[i] - sparse[i]) / std::max(1.0, std::fabs(sparse[i])));
  EXPECT_LT(worst, 1e-13) << "worst relative difference " << worst;
  EXPECT_EQ(added[1], 32u - 3u - 5u);   // the zero and missing weights add no row
}

// A second levelization of the same request over a fresh design (what a BY group does): the
// callbacks already set are kept, and the reference level starts again from the statement's.
TEST_F(CrossedAndNestedLevels, SecondLevelizationOverAFreshDesign) {
  build({"x"}, {"C"}, {{"C", {}, {0}, {}}, {"x", {0}, {}, {}}}, "y");
  d->classvars[0].reflevel = -1;   // first level
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(names(), "Intercept Cq Cr Cp x");
  const auto restart = req->restart;
  const auto fetch = req->fetch;
  ZLevRequest *first = req;
  numlist.clear(); clslist.clear(); ptrs.clear();
  build({"x"}, {"C"}, {{"C", {}, {0}, {}}, {"x", {0}, {}, {}}}, "y");
  first->design = d;
  d->classvars[0].reflevel = -1;
  req = first;
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(req->restart, restart);
  EXPECT_EQ(req->fetch, fetch);
  EXPECT_EQ(names(), "Intercept Cq Cr Cp x");
  EXPECT_EQ(d->numvars[0].state, 2);
  EXPECT_EQ(d->numvars[0].mean, 3.5);
  EXPECT_EQ(d->numvars[0].scale, 2.5);
}

// Observed key combinations of an indexed design variable: counted and numbered in key order,
// in the alternative holder's tree when the switch variable is 0.
TEST_F(CrossedAndNestedLevels, KeyCombinationsOfAnIndexedVariable) {
  std::ofstream(dir / "keys.csv") << "A,C,s,y\na,p,1,1\nb,q,0,2\na,p,1,3\nb,p,1,4\na,q,0,5\n";
  reader = stathost::data::open_input(*host, "lib.keys");
  ASSERT_TRUE(reader);
  build({"s"}, {"A", "C"}, {{"A*C", {}, {0, 1}, {}}, {"s", {0}, {}, {}}}, "y");
  d->flagsA |= ZDES_RAWNUM;  // raw numeric values: the switch is read as it is
  ASSERT_EQ(zlev(req), 0);
  int32_t keys[2] = {0, 1};
  ZIndexHolder primary{}, alternative{};
  ZIndexSpec x{};
  x.nkeys = 2;
  x.keys = keys;
  x.switchvar = 0;
  x.primary = &primary;
  x.alternative = &alternative;
  ZIndexSpec *recs[1] = {&x};
  ASSERT_EQ(zdvarcombcollect(req, 1, recs), 0);
  auto walk = [&](ZIndexHolder &h) {
    std::string s;
    for (ZTreeNode *t = ZTREORD(h.root); t; t = ZTREORD(h.root)) {
      auto *n = reinterpret_cast<ZIndexNode *>(t);
      s += (s.empty() ? "" : ";") + level(0, uint32_t(n->key[0])) + level(1, uint32_t(n->key[1])) + ":" +
           std::to_string(n->row) + "x" + std::to_string(n->count);
    }
    return s;
  };
  EXPECT_EQ(walk(primary), "ap:0x2;bp:1x1");
  EXPECT_EQ(walk(alternative), "aq:0x1;bq:1x1");
}

// Release by groups: levels, buffers and callbacks; a design released of its levels is
// levelized anew by the next zlev.
TEST_F(CrossedAndNestedLevels, ReleaseByGroups) {
  build({}, {"A", "B"}, {{"A*B", {}, {0, 1}, {}}}, "y");
  ASSERT_EQ(zlev(req), 0);
  ASSERT_EQ(zlevfree(req, ZLEVFREE_LEVELS | ZLEVFREE_BUFFERS | ZLEVFREE_CALLBACKS | ZLEVFREE_SSCP), 0);
  EXPECT_EQ(d->ncolumns, 0);
  EXPECT_EQ(d->classvars[0].nlevels, 0);
  EXPECT_EQ(d->effects[1].lookup, nullptr);
  EXPECT_EQ(req->levelidx, nullptr);
  EXPECT_EQ(req->restart, nullptr);
  EXPECT_EQ(req->rowclass, nullptr);
  ASSERT_EQ(zlev(req), 0);
  EXPECT_EQ(d->effects[1].nobserved, 4);
  EXPECT_EQ(d->ncolumns, 5);
}
}  // namespace

// EFFECT statements built from nodes: one design variable per CLASS-member set, collection and
// grouped CLASS variable, and the failures of each kind.
TEST_F(CrossedAndNestedLevels, EffectStatementsMakeDesignVariables) {
  const int32_t A = varnum("A"), B = varnum("B"), C = varnum("C"), x = varnum("x"), w = varnum("w");
  EffNode coll("coll", 2), set("mm", 1), grp("grp", 5);
  coll.list(3, {A, B, x, A});          // A repeated: counted once
  set.list(3, {A, C});
  set.list(4, {x, w});
  set.separator("ab");
  grp.list(3, {A});
  grp.list(23, {B, C});
  grp.list(24, {varnum("y")});         // not a CLASS variable yet: added with code 2
  head.next = &coll.node;
  coll.node.next = &set.node;
  set.node.next = &grp.node;
  build({"x"}, {"A", "B", "C"}, {{"A", {}, {0}, {}}}, "");
  ASSERT_EQ(d->ndesignvars, 3);
  const ZDesignVar &c = d->designvars[0], &m = d->designvars[1], &g = d->designvars[2];
  EXPECT_EQ(std::string(c.name, size_t(c.namelen)), "coll");
  EXPECT_EQ(c.type, 2);
  ASSERT_EQ(c.nclass, 2);
  EXPECT_EQ(c.cls[0], 0);
  EXPECT_EQ(c.cls[1], 1);
  ASSERT_EQ(c.nnum, 1);
  EXPECT_EQ(d->numvars[c.num[0]].desc->varnum, x);
  EXPECT_EQ(m.type, 1);
  ASSERT_EQ(m.nclass, 2);
  EXPECT_EQ(m.cls[1], 2);
  EXPECT_EQ(d->classvars[0].missingignored, 1);
  EXPECT_EQ(m.nnum, 2);
  EXPECT_EQ(m.hasweights, 1);
  EXPECT_EQ(m.separator, 'a');
  EXPECT_TRUE(logged(174, 64));
  EXPECT_EQ(g.type, 5);
  ASSERT_NE(g.index, nullptr);
  EXPECT_EQ(g.index->levelvar, 0);
  EXPECT_EQ(g.index->nkeys, 2);
  EXPECT_EQ(g.index->codingvar, 3);
  EXPECT_EQ(d->classvars[3].param, 2);
  EXPECT_EQ(g.index->switchvar, -1);
  EXPECT_EQ(d->ngrouped, 1);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(d->stmtranges[2 * s], s);
    EXPECT_EQ(d->stmtranges[2 * s + 1], 1);
    EXPECT_EQ(d->designvars[s].flags[ZDV_FIRST], 1);
  }
  EXPECT_EQ(d->rc, 0);   // the separator's warning leaves the return code alone
  // The design marks its EFFECT statements as read: a second build keeps the design variables
  // and reads the statements no more (no second separator warning).
  auto warnings = [&] {
    int k = 0;
    for (const auto &e : log.entries()) k += e.set == 174 && e.number == 64;
    return k;
  };
  ZDesignVar *const made = d->designvars;
  ASSERT_EQ(zdesignbuild(d, reader, 1, 2, &modelnode, 3, 0, 0), 0);
  EXPECT_EQ(d->designvars, made);
  EXPECT_EQ(d->ndesignvars, 3);
  EXPECT_EQ(warnings(), 1);
}

TEST_F(CrossedAndNestedLevels, EffectStatementFailures) {
  const int32_t A = varnum("A"), B = varnum("B"), x = varnum("x"), w = varnum("w");
  struct Case {
    const char *what;
    int type;
    std::vector<int32_t> vars, weights;
    int message, rc;
  };
  const Case cases[] = {
      {"no variables", 2, {}, {}, 67, 3000},
      {"weights unlike variables", 1, {A, B}, {x}, 23, 1012},
      {"member not CLASS", 1, {A, x}, {}, 24, 1012},
      {"character weight", 1, {A}, {varnum("C")}, 25, 1012},
      {"character collection member", 2, {A, varnum("C")}, {}, 25, 1012},
      {"grouped without second variable", 5, {A}, {}, 76, 1012},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    numlist.clear(); clslist.clear(); ptrs.clear();
    EffNode e("bad", c.type);
    if (!c.vars.empty()) e.list(3, c.vars);
    if (!c.weights.empty()) e.list(4, c.weights);
    head.next = &e.node;
    EXPECT_FALSE(LevRig::build(*host, {"x"}, {"A", "B"}, {{"A", {}, {0}, {}}}, ""));
    EXPECT_TRUE(logged(174, c.message));
    EXPECT_EQ(d->rc, c.rc);
    head.next = nullptr;
  }
  (void)w;
}

// ---------------------------------------------------------------------------------------------
// The level collection on worker threads gives what it gives on one thread.

namespace {

// Data with formats that merge raw values (5.1, $4.), special missing values, character values
// differing only by case, an empty character value, long character values, and frequencies of 0,
// 0.5, missing and large.
std::string threadsdata(int n) {
  std::string s = "g,s,h,x,y,f\n";
  TestLcg rng{12345};
  auto next = [&] { return rng.next() >> 33; };
  // The last two differ only beyond their first 8 bytes and share their formatted value.
  const char *chars[] = {"b", "a", "A", "", "zz", "Cat", "cat", "b2", "category-one", "category-two"};
  for (int i = 0; i < n; ++i) {
    const uint64_t k = next();
    std::string g = k % 41 == 0 ? "." : k % 43 == 0 ? ".A" : std::to_string(double(k % 200) * 0.03);
    std::string f = k % 17 == 0 ? "0" : k % 19 == 0 ? "0.5" : k % 23 == 0 ? "." : k % 29 == 0 ? "3" : "1";
    s += g + "," + chars[next() % 10] + "," + std::to_string(next() % 37) + "," + std::to_string(i % 11) + "," +
         std::to_string(next() % 5) + "," + f + "\n";
  }
  return s;
}

struct Threads : Levelized {
  void SetUp() override { open("thr", threadsdata(1500), "name,format\ng,5.1\ns,$4.\n"); }
  struct Case {
    char order[3];
    bool desc, missing, freq, incomplete;
    int cpus;
    uint32_t capacity;   // 0: derived; else the block capacity (with two workers)
    int rows = 0;        // 1: active selection strings (the design row checks the observations);
                         // 2: a selector that keeps h out (its values are never collected)
  };
  // Builds and levelizes the design; the threaded state is checked to have run.
  void run(const Case &c, bool threaded) {
    numlist.clear(); clslist.clear(); ptrs.clear();
    build({"x"}, {"g", "s", "h"},
          {{"g", {}, {0}, {}}, {"s", {}, {1}, {}}, {"g*s", {}, {0, 1}, {}}, {"h(s)", {}, {2}, {1}}, {"x*g", {0}, {0}, {}}},
          "y");
    for (int v = 0; v < 3; ++v) {
      ZClassVar &cv = d->classvars[v];
      cv.order = uint32_t(c.order[v]);
      cv.descending = c.desc && v != 1;
      cv.missinglevel = c.missing && v != 2;
    }
    if (c.incomplete) d->flagsB |= ZDES_PARTIAL;
    if (c.rows == 1) {
      static char ones[16] = "111111111111111";
      static ZDesignSel sel{};
      sel.enabled = '1';
      sel.effects = sel.desvars = sel.numeric = sel.classes = ones;
      d->selection = &sel;
    }
    if (c.rows == 2)
      req->selector = [](uint32_t *flags, void *, ZLevRequest *) {
        flags[0] = flags[1] = 1;
        flags[2] = 0;
        return 1;
      };
    if (c.freq) {
      freqslot = ZValueSlot{};
      ASSERT_EQ(vxVarDescGet(reader, varnum("f"), &freqslot.desc), 0);
      req->freqslot = &freqslot;
    }
    threading(threaded, c.cpus, c.capacity);
    if (threaded && prevread) {   // a levelization of this step read PREVREAD observations before
      auto *st = static_cast<ZLevMtState *>(zdesmemget(zmainpool(), sizeof(ZLevMtState), 0x3006));
      st->recompute = 1;
      st->prevread = prevread;
      st->nthreads = 8;      // the workers the earlier levelization had
      req->mt = st;
    }
    ASSERT_EQ(zlev(req), 0);
    if (threaded && expectthreads) {
      ASSERT_NE(req->mt, nullptr);
      EXPECT_EQ(req->mt->lastobs, 1500u);   // the threaded collection read the data
      EXPECT_EQ(req->mt->passread, 1500u);  // and so did the threaded class-level pass
      EXPECT_EQ(req->mt->status, 0u);
      EXPECT_EQ(req->threaded, 1u);
      EXPECT_LT(d->rc, 1012);
    }
  }
  bool expectthreads = true;
  uint64_t prevread = 0;
  // Everything the levelization leaves in the design, as text.
  std::string snapshot() const {
    std::string s;
    char buf[64];
    for (int v = 0; v < d->nclass; ++v) {
      const ZClassVar &cv = d->classvars[v];
      s += varname(v) + " n=" + std::to_string(cv.nlevels) + " ref=" + std::to_string(cv.reflevel) + ":";
      for (int l = 0; l < cv.nlevels; ++l) {
        s += " [" + std::string(cv.levels[l], size_t(cv.fmtwidth)) + "]";
        const auto *raw = static_cast<const ZLevRaw *>(cv.rawvalues);
        if (cv.desc->type == 2) {
          s += "<" + std::string(reinterpret_cast<const char *>(raw[l].v.bytes), raw[l].len) + ">";
        } else {
          uint64_t b;
          std::memcpy(&b, &raw[l].v.num, 8);
          std::snprintf(buf, sizeof buf, "<%016llx>", static_cast<unsigned long long>(b));
          s += buf;
        }
      }
      s += "\n";
    }
    for (int i = 0; i < d->nnum; ++i) {
      std::snprintf(buf, sizeof buf, "num %a %a\n", d->numvars[i].mean, d->numvars[i].scale);
      s += buf;
    }
    for (int k = 0; k < d->neffects; ++k)
      s += std::string(d->effects[k].name) + " " + std::to_string(d->effects[k].nobserved) + ": " +
           (d->effects[k].nallclass ? lookup(k) : "") + "\n";
    return s + names() + "\n" + labels() + "\n";
  }
  ZValueSlot freqslot{};
};

// Without threads the levels come from one thread: THREADS off, CPUCOUNT below 1 and a missing
// formatting extension give no message; a worker whose node memory runs out gives the note
// 174/56, the design's return code 1012 and the levels of a complete pass on one thread.
TEST_F(CrossedAndNestedLevels, NoThreadsAndFailingWorkers) {
  auto levelize = [&](bool on, int cpus) {
    numlist.clear(); clslist.clear(); ptrs.clear();
    build({"x"}, {"A", "B", "C"}, {{"A*B", {}, {0, 1}, {}}, {"C(A)", {}, {2}, {0}}, {"x", {0}, {}, {}}}, "y");
    g_threadson = on;
    g_cpucount = cpus;
    req->threaded = 1;
    EXPECT_EQ(zlev(req), 0);
    return lookup(1) + "|" + lookup(2) + "|" + names();
  };
  const std::string serial = levelize(false, 4);
  EXPECT_EQ(req->threaded, 0u);
  EXPECT_EQ(levelize(true, 0), serial);
  EXPECT_EQ(req->threaded, 0u);
  host->kernel().add_extension("vxefmt", [](stathost::Host &) -> uint64_t * { return nullptr; });
  EXPECT_EQ(levelize(true, 2), serial);
  EXPECT_EQ(req->threaded, 0u);
  ASSERT_NE(req->mt, nullptr);
  EXPECT_EQ(req->mt->status, 1u);
  EXPECT_FALSE(logged(174, 55) || logged(174, 56) || logged(174, 66));
  EXPECT_EQ(d->rc, 0);
  TearDown();
  SetUp();
  // Room for the set-up but not for a worker's first chunk of nodes.
  host->pools().set_budget(48000);
  const std::string failed = levelize(true, 1);
  host->pools().set_budget(-1);
  EXPECT_EQ(failed, serial);
  // The levels are whole: a note, not an error (the step ends as it would have).
  bool noted = false;
  for (const auto &e : log.entries())
    if (e.set == 174 && e.number == 56) {
      noted = true;
      EXPECT_EQ(e.severity, stathost::Severity::Note);
      EXPECT_EQ(e.text, "A levelization thread ran out of memory; the levels were collected again "
                        "on one thread.");
    }
  EXPECT_TRUE(noted);
  EXPECT_EQ(d->rc, 1012);
  EXPECT_EQ(req->mt->nthreads, 0u);
  EXPECT_EQ(req->threaded, 0u);   // the rest of the step works on one thread
  g_threadson = false;
}

// Frequencies below 2^63 count in full; 2^63 itself (beyond the 64-bit range) counts as 0, on
// one thread and on several.
TEST_F(Levelized, FrequenciesUpTo2To63) {
  open("freq", "A,f,y\na,9223372036854774784,1\nb,1,1\nb,1,1\nc,9223372036854775808,1\nc,5,1\n");
  for (int threaded = 0; threaded < 2; ++threaded) {
    SCOPED_TRACE(threaded);
    numlist.clear(); clslist.clear(); ptrs.clear();
    build({}, {"A"}, {{"A", {}, {0}, {}}}, "y");
    d->classvars[0].order = 'F';   // by descending frequency
    ZValueSlot fs{};
    ASSERT_EQ(vxVarDescGet(reader, varnum("f"), &fs.desc), 0);
    req->freqslot = &fs;
    req->threaded = uint32_t(threaded);
    g_threadson = threaded != 0;
    g_cpucount = 2;
    ASSERT_EQ(zlev(req), 0);
    ASSERT_EQ(d->classvars[0].nlevels, 3);
    EXPECT_EQ(level(0, 0) + level(0, 1) + level(0, 2), "acb");   // a: 2^63 - 1024; c: 0 + 5; b: 2
  }
  g_threadson = false;
}

// A value that a worker's format cannot render is a worker failure (174/55, return code 1012),
// never a blank level: the levels are then those of one thread. The format handed to the workers
// here renders every value but 2.
std::vector<ZFmtItem> g_items(64);
int g_nitems = 0;
int64_t refuse_two(ZFmtItem *it, int64_t) {
  double x;
  std::memcpy(&x, it->value, 8);
  it->outlen = 0;
  if (x == 2.0) return -1;
  const int n = std::snprintf(static_cast<char *>(it->output), it->capacity, "%g", x);
  it->outlen = uint32_t(n > 0 ? n : 0);
  return 0;
}
int register_refusing(void *, uint64_t, ZDsReader *ds, int, int32_t *varnum, int, int64_t, void *) {
  ZVarDesc *desc = nullptr;
  if (vxVarDescGet(ds, *varnum, &desc) != 0 || !desc || g_nitems >= 64) return -1;
  ZFmtItem &it = g_items[size_t(g_nitems++)];
  it = ZFmtItem{};
  it.width = 12;
  it.format = &refuse_two;
  desc->fmthandle = &it;
  return 0;
}

TEST_F(CrossedAndNestedLevels, UnrenderedValueIsAWorkerFailure) {
  auto levelize = [&](bool on) {
    numlist.clear(); clslist.clear(); ptrs.clear();
    build({}, {"B"}, {{"B", {}, {0}, {}}}, "y");
    g_threadson = on;
    g_cpucount = 1;
    req->threaded = on;
    EXPECT_EQ(zlev(req), 0);
    return level(0, 0) + "," + level(0, 1) + "," + level(0, 2);
  };
  const std::string serial = levelize(false);
  EXPECT_EQ(serial, "1,2,3");
  host->set_service(vxFormatRegister_V, vxFormatRegister_S, reinterpret_cast<void *>(&register_refusing));
  EXPECT_EQ(levelize(true), serial);
  EXPECT_TRUE(logged(174, 55));
  EXPECT_EQ(d->rc, 1012);
  EXPECT_EQ(req->threaded, 0u);
  g_threadson = false;
}

TEST_F(Threads, ThreadedLevelsEqualOneThreadsLevels) {
  const Case cases[] = {
      {{'U', 'U', 'U'}, false, false, false, false, 1, 0},
      {{'F', 'D', 'I'}, false, false, true, false, 2, 0},
      {{'D', 'F', 'M'}, true, true, true, false, 3, 0},
      {{'X', 'Y', 'Z'}, false, true, true, false, 4, 0},
      {{'Y', 'I', 'F'}, true, false, true, true, 2, 3},   // two workers, blocks of three
      {{'I', 'M', 'D'}, false, true, false, true, 2, 3},
      {{'Z', 'X', 'Y'}, true, true, true, false, 8, 0},
      {{'F', 'U', 'D'}, false, true, true, false, 2, 0, 1},
      {{'U', 'D', 'U'}, true, false, false, true, 3, 0, 1},
      {{'X', 'U', 'U'}, false, true, true, false, 2, 0, 2},
      {{'I', 'U', 'U'}, false, false, false, true, 2, 3, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.order, 3) + " cpus " + std::to_string(c.cpus) + " capacity " + std::to_string(c.capacity));
    run(c, false);
    const std::string serial = snapshot();
    run(c, true);
    EXPECT_EQ(snapshot(), serial);
  }
}

// A levelization that follows a small one in the same step (BY groups of few observations) stays
// on the reading thread, with the same levels; one that follows a large one takes the workers.
TEST_F(Threads, AfterASmallLevelizationOneThreadCollects) {
  const Case c{{'F', 'D', 'I'}, false, true, true, false, 4, 0};
  run(c, false);
  const std::string serial = snapshot();
  for (const uint64_t prev : {uint64_t(20), ZLEVMT_MINOBS - 1, ZLEVMT_MINOBS, uint64_t(1000000)}) {
    SCOPED_TRACE(prev);
    prevread = prev;
    expectthreads = prev >= ZLEVMT_MINOBS;
    run(c, true);
    EXPECT_EQ(snapshot(), serial);
    ASSERT_NE(req->mt, nullptr);
    EXPECT_EQ(req->mt->lastobs, expectthreads ? 1500u : 0u);
    EXPECT_EQ(req->mt->prevread, 1500u);   // what the next levelization decides by
    EXPECT_EQ(req->threaded, 1u);          // the step keeps its threads for larger groups
  }
}

// The workers' check of observations read in a row decides as the design row does which
// observations count: combinations of G and S met only where X, Z or the response is missing, or
// where the frequency is 0, are not observed; Z spans nearly the whole double range (its scale
// overflows), X is missing often. With an effect of two numeric values every record's values are
// standardised; without it most records are passed on their raw values. Blocks of 3 records are
// handed over in spans of many blocks. A character response (T) is no number: its text, whose
// first 8 bytes read as a double would be a NaN where (d, q) is met, never makes an observation's
// response missing.
TEST_F(Levelized, RowChecksOfTheWorkersCountAsOneThread) {
  std::string csv = "g,s,x,z,y,f,t\n";
  TestLcg rng{777};
  const char *gs[] = {"a", "b", "c", "d"}, *ss[] = {"p", "q", "r"};
  for (int i = 0; i < 3000; ++i) {
    const uint64_t k = rng.next() >> 33;
    const int g = int(k % 4), sv = int((k >> 3) % 3);
    std::string x = std::to_string(double(k % 97) * 0.25 - 3), z = k % 5 == 0 ? "1.5e308" : k % 7 == 0 ? "-1.5e308" : "0.5";
    std::string y = std::to_string(k % 13), f = k % 11 == 0 ? "0" : "2";
    if (sv == 2 && g == 3) x = ".";          // (d, r) only where x is missing
    if (sv == 2 && g == 2) z = ".";          // (c, r) only where z is missing
    if (sv == 2 && g == 1) y = ".";          // (b, r) only where the response is missing
    if (sv == 2 && g == 0) f = "0";          // (a, r) only with frequency 0
    if (k % 17 == 0) x = ".";
    const std::string t = sv == 1 && g == 3 ? "abcdef\xF8\x7F" : "w";
    csv +=
        std::string(gs[g]) + "," + ss[sv] + "," + x + "," + z + "," + y + "," + f + "," + t + "\n";
  }
  open("rowchk", csv);
  struct Case {
    bool several;   // the effect x*z
    bool freq;
    int cpus;
    uint32_t capacity;   // 0: derived; else blocks of this many records (two workers)
    const char *response = "y";
  };
  const Case cases[] = {{true, true, 1, 0},  {false, true, 3, 0},  {true, false, 2, 3},
                        {false, true, 2, 3}, {false, false, 8, 0}, {false, true, 2, 3, "t"}};
  ZValueSlot fs{};
  auto levelize = [&](const Case &c, bool threaded) {
    numlist.clear(); clslist.clear(); ptrs.clear();
    std::vector<Eff> effs = {{"g", {}, {0}, {}}, {"s", {}, {1}, {}}, {"g*s", {}, {0, 1}, {}}, {"x", {0}, {}, {}}, {"z*g", {1}, {0}, {}}};
    if (c.several) effs.push_back({"x*z*s", {0, 1}, {1}, {}});
    build({"x", "z"}, {"g", "s"}, effs, c.response);
    if (c.freq) {
      fs = ZValueSlot{};
      EXPECT_EQ(vxVarDescGet(reader, varnum("f"), &fs.desc), 0);
      req->freqslot = &fs;
    }
    threading(threaded, c.cpus, c.capacity);
    EXPECT_EQ(zlev(req), 0);
    if (threaded) {
      EXPECT_NE(req->mt, nullptr);
      EXPECT_EQ(req->mt ? req->mt->passread : 0u, 3000u);   // the class-level pass ran on the workers
      EXPECT_EQ(req->threaded, 1u);
    }
    std::string out;
    for (int k = 0; k < d->neffects; ++k)
      out += std::string(d->effects[k].name) + " " + std::to_string(d->effects[k].nobserved) + ": " +
             (d->effects[k].nallclass ? lookup(k) : "") + "\n";
    return out;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.several) + std::to_string(c.freq) + " cpus " +
                 std::to_string(c.cpus) + " capacity " + std::to_string(c.capacity) + " response " +
                 c.response);
    const bool numeric = c.response[0] == 'y';
    const std::string serial = levelize(c, false);
    EXPECT_EQ(serial.find("d,r"), std::string::npos);
    EXPECT_EQ(serial.find("c,r"), std::string::npos);
    EXPECT_EQ(serial.find("b,r") == std::string::npos, numeric);
    EXPECT_NE(serial.find("d,q"), std::string::npos);
    EXPECT_EQ(serial.find("a,r") == std::string::npos, c.freq);
    EXPECT_EQ(levelize(c, true), serial);
  }
  g_threadson = false;
}

// ---------------------------------------------------------------------------------------------
// Injected failures: whatever fails, the levelization gives one thread's result, never hangs.

// Host errors raised inside a worker: the format of the level collection's workers, or the tree
// insert of the class-level pass's workers, jumps to the worker's registered error handler with
// the host code G_RAISE at its G_AFTER-th call (from any worker).
std::atomic<int> g_calls{0};
int g_after = 0;
int64_t g_raise = 0;
void raisehere() {
  if (g_calls.fetch_add(1) + 1 != g_after) return;
  void *self = vxThreadCurrentGet();
  zobjslot<int (*)(void *, void *, int64_t)>(self, ZTHREAD_JUMP)(self, nullptr, g_raise);
}
int64_t raising_format(ZFmtItem *it, int64_t) {
  raisehere();
  double x;
  std::memcpy(&x, it->value, 8);
  const int n = std::snprintf(static_cast<char *>(it->output), it->capacity, "%5.1f", x);
  it->outlen = uint32_t(n < 0 ? 0 : n < int(it->capacity) ? n : int(it->capacity) - 1);
  return 0;
}
int register_raising(void *, uint64_t, ZDsReader *ds, int, int32_t *varnum, int, int64_t, void *) {
  ZVarDesc *desc = nullptr;
  if (vxVarDescGet(ds, *varnum, &desc) != 0 || !desc || g_nitems >= 64) return -1;
  ZFmtItem &it = g_items[size_t(g_nitems++)];
  it = ZFmtItem{};
  it.width = 12;
  it.format = &raising_format;
  desc->fmthandle = &it;
  return 0;
}

// A tree extension whose trees forward to the host's and raise at an insert.
struct RaisingTree {
  uint64_t word[8];
  void *real;
};
uint64_t g_rtmethods[16];
void *g_realavl = nullptr;
void *rt_real(void *t) { return static_cast<RaisingTree *>(t)->real; }
void *rt_insert(void *t, ZAvlNode *n) {
  raisehere();
  return zavlinsert(rt_real(t), n);
}
void *rt_find(void *t, ZAvlNode *n) { return zavlfind(rt_real(t), n); }
void *rt_first(void *t) { return zavlfirst(rt_real(t)); }
void *rt_next(void *t, ZAvlNode *n) { return zavlnext(rt_real(t), n); }
void rt_destroy(void *t) {
  zavlfree(rt_real(t));
  delete static_cast<RaisingTree *>(t);
}
void *rt_create(void *, ZTreeKeyDesc *desc, void *, void *) {
  void *real = zavlnew(g_realavl, desc->count, desc->type, desc->unit);
  if (!real) return nullptr;
  auto *t = new RaisingTree{{}, real};
  t->word[ZTREE_BODY] = reinterpret_cast<uint64_t>(g_rtmethods);
  return t;
}
void rt_extfree(void *e) { delete[] static_cast<uint64_t *>(e); }

// The kernel's thread and event creation, failing from the G_CREATEOK-th call on.
void *(*g_threadcreate)(uint64_t *, ZThreadAttr *, void *, void *) = nullptr;
void *(*g_synccreate)(uint64_t *, ZSyncAttr *, void *, void *) = nullptr;
std::atomic<int> g_created{0};
int g_createok = 0;
void *failing_thread(uint64_t *k, ZThreadAttr *a, void *x, void *y) {
  return g_created.fetch_add(1) >= g_createok ? nullptr : g_threadcreate(k, a, x, y);
}
void *failing_sync(uint64_t *k, ZSyncAttr *a, void *x, void *y) {
  return g_created.fetch_add(1) >= g_createok ? nullptr : g_synccreate(k, a, x, y);
}

// Named pools from the G_CREATEOK-th on that give no memory.
void *(*g_poolcreate)(uint64_t *, ZPoolAttr *, void *, const char *) = nullptr;
uint64_t g_emptypool[8];
void *empty_alloc(void *, uint64_t, uint32_t) { return nullptr; }
void empty_void(void *) {}
void *empty_pools(uint64_t *k, ZPoolAttr *a, void *x, const char *name) {
  if (g_created.fetch_add(1) < g_createok) return g_poolcreate(k, a, x, name);
  g_emptypool[ZOBJ_DESTROY] = reinterpret_cast<uint64_t>(&empty_void);
  g_emptypool[ZNPOOL_ALLOC] = reinterpret_cast<uint64_t>(&empty_alloc);
  g_emptypool[ZNPOOL_FREE] = reinterpret_cast<uint64_t>(&empty_void);
  return g_emptypool;
}

struct Failures : Threads {
  const Case c{{'F', 'U', 'D'}, false, true, true, false, 2, 0};   // 4 workers
  std::string serial;
  void SetUp() override {
    Threads::SetUp();
    run(c, false);
    serial = snapshot();
    log.clear();
  }
  // A threaded levelization that must give the serial levels; the log's 174 messages.
  void check(int rc) {
    expectthreads = false;
    run(c, true);
    expectthreads = true;
    EXPECT_EQ(snapshot(), serial);
    EXPECT_EQ(d->rc, rc);
  }
  std::vector<int> messages174() const {
    std::vector<int> m;
    for (int n = 40; n <= 70; ++n)
      if (logged(174, n)) m.push_back(n);
    return m;
  }
};

// Host error code k in a worker: message 174/(42 + k + 1) for k + 1 from 1 to 9, 52 to 54 for
// 11 to 13, 55 else; always 174/66 for the failed event found at the shutdown.
TEST_F(Failures, HostErrorsInWorkers) {
  const struct { int64_t code; int message; } codes[] = {
      {0, 43}, {3, 46}, {8, 51}, {9, 55}, {10, 52}, {11, 53}, {12, 54}, {13, 55}, {200, 55}};
  void *hostregister = host->service(vxFormatRegister_V, vxFormatRegister_S);
  for (int pass = 0; pass < 2; ++pass)
    for (const auto &k : codes) {
      SCOPED_TRACE((pass ? "class-level pass, code " : "level collection, code ") + std::to_string(k.code));
      log.clear();
      g_calls = 0;
      g_after = 5;
      g_raise = k.code;
      if (pass == 0) {
        g_nitems = 0;
        host->set_service(vxFormatRegister_V, vxFormatRegister_S, reinterpret_cast<void *>(&register_raising));
      } else {
        host->set_service(vxFormatRegister_V, vxFormatRegister_S, hostregister);
        if (!g_realavl) g_realavl = zavlload();   // the host's own trees behind the raising ones
        g_rtmethods[ZOBJ_DESTROY] = reinterpret_cast<uint64_t>(&rt_destroy);
        g_rtmethods[ZTREE_INSERT] = reinterpret_cast<uint64_t>(&rt_insert);
        g_rtmethods[ZTREE_FIND] = reinterpret_cast<uint64_t>(&rt_find);
        g_rtmethods[ZTREE_FIRST] = reinterpret_cast<uint64_t>(&rt_first);
        g_rtmethods[ZTREE_NEXT] = reinterpret_cast<uint64_t>(&rt_next);
        host->kernel().add_extension("vxeavl", [](stathost::Host &) {
          auto *e = new uint64_t[16]();
          e[ZOBJ_DESTROY] = reinterpret_cast<uint64_t>(&rt_extfree);
          e[ZEXT_CREATE] = reinterpret_cast<uint64_t>(&rt_create);
          return e;
        });
      }
      check(1012);
      EXPECT_EQ(messages174(), (std::vector<int>{k.message, 66}));
      EXPECT_EQ(req->threaded, 0u);   // the rest of the step works on one thread
      if (pass == 0) {
        EXPECT_EQ(req->mt->nthreads, 0u);
        EXPECT_EQ(req->mt->passread, 0u);
      }
    }
  zextfree(g_realavl);
  g_realavl = nullptr;
}

TEST_F(Failures, SetUpFailuresAndAbsentExtensions) {
  uint64_t *k = host->kernel().object();
  g_threadcreate = reinterpret_cast<decltype(g_threadcreate)>(k[ZK_THREAD_CREATE]);
  g_synccreate = reinterpret_cast<decltype(g_synccreate)>(k[ZK_SYNC_CREATE]);
  // Creations the level collection makes: 1 idle event, 4 x 4 events, then its 4 threads; the
  // class-level pass makes as many again.
  const struct { const char *what; int slot, ok; bool collection; } cases[] = {
      {"first event", ZK_SYNC_CREATE, 0, false},
      {"an event of the third worker", ZK_SYNC_CREATE, 10, false},
      {"the first thread", ZK_THREAD_CREATE, 0, false},
      {"the third thread (two started)", ZK_THREAD_CREATE, 2, false},
      {"an event of the class-level pass", ZK_SYNC_CREATE, 17 + 5, true},
      {"a thread of the class-level pass", ZK_THREAD_CREATE, 4 + 3, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    g_created = 0;
    g_createok = c.ok;
    const uint64_t saved = k[c.slot];
    k[c.slot] = c.slot == ZK_SYNC_CREATE ? reinterpret_cast<uint64_t>(&failing_sync)
                                         : reinterpret_cast<uint64_t>(&failing_thread);
    check(0);
    k[c.slot] = saved;
    EXPECT_TRUE(messages174().empty());
    ASSERT_NE(req->mt, nullptr);
    EXPECT_EQ(req->mt->lastobs, c.collection ? 1500u : 0u);
    EXPECT_EQ(req->mt->passread, 0u);
  }
  // Node pools of the class-level pass's workers that give no memory: 174/56 and 174/66, the
  // design's code 1012, the combinations collected again on one thread. (The level collection
  // makes the "Levelize pool", four node pools and the "Format pool" first.)
  {
    SCOPED_TRACE("class-level pass out of node memory");
    log.clear();
    g_created = 0;
    g_createok = 6;
    g_poolcreate = reinterpret_cast<decltype(g_poolcreate)>(k[ZK_POOL_CREATE_NAMED]);
    k[ZK_POOL_CREATE_NAMED] = reinterpret_cast<uint64_t>(&empty_pools);
    check(1012);
    k[ZK_POOL_CREATE_NAMED] = reinterpret_cast<uint64_t>(g_poolcreate);
    EXPECT_EQ(messages174(), (std::vector<int>{56, 66}));
    EXPECT_EQ(req->mt->lastobs, 1500u);
    EXPECT_EQ(req->threaded, 0u);
  }
  // Without the tree extension the class-level pass runs on one thread; without the array
  // extension the kept raw values are numbered through the level lookup.
  for (const char *name : {"vxeaa", "vxeavl"}) {
    SCOPED_TRACE(name);
    log.clear();
    host->kernel().add_extension(name, [](stathost::Host &) -> uint64_t * { return nullptr; });
    check(0);
    EXPECT_TRUE(messages174().empty());
    EXPECT_EQ(req->mt->lastobs, 1500u);
    EXPECT_EQ(req->mt->passread, std::string(name) == "vxeaa" ? 1500u : 0u);
  }
}

}  // namespace

// The Format pool of the threaded level collection: each variable's formatted width follows the
// width mode (the CLASS truncation length; the formats themselves keep their own widths, as in
// the observation record), and freeing the pool gives every thread's format binding back to the
// host and clears the descriptors.
TEST_F(Levelized, FormatPoolWidthModesAndRelease) {
  open("fmt", "n,u,c\n1.5,2,abcdef\n", "name,format\nn,8.3\nc,$4.\n");
  const int32_t vars[] = {varnum("n"), varnum("u"), varnum("c")};
  struct Case {
    int32_t mode;
    uint32_t n, u, c;   // formatted widths
    int32_t raw;        // longest raw length
  } cases[] = {{-1, 8, 12, 4, 8}, {-2, 8, 12, 4, 8}, {0, 16, 16, 16, 8}, {5, 5, 5, 5, 8}};
  auto *in = stathost::data::svc::input(reader);
  ASSERT_NE(in, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    int32_t rc = -1;
    ZFormatPool *fp = zfmtpoolnew(reader, vars, 3, 2, &rc, c.mode);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->fmtwidths[0], int32_t(c.n));
    EXPECT_EQ(fp->fmtwidths[1], int32_t(c.u));
    EXPECT_EQ(fp->fmtwidths[2], int32_t(c.c));
    EXPECT_EQ(fp->shared.vars[2].dispwidth, 4u);   // $4.
    EXPECT_GE(fp->shared.maxwidth, int32_t(c.n));
    EXPECT_GE(fp->longestraw, c.raw);
    EXPECT_EQ(in->formats.size(), 6u);   // three variables on two threads
    zfmtpoolfree(&fp);
    EXPECT_EQ(fp, nullptr);
    EXPECT_TRUE(in->formats.empty());
    for (int32_t v : vars) {
      ZVarDesc *desc = nullptr;
      ASSERT_EQ(vxVarDescGet(reader, v, &desc), 0);
      EXPECT_EQ(desc->fmthandle, nullptr);
      EXPECT_EQ(desc->fmtbinding, 0);
    }
  }
}
