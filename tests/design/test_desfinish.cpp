// The design completion on the real host: designs built by zdesignbuild over CSV data sets, with
// constructed design variables added to them, levelized by zlev (which runs the completion).
// Percentile knots, moment statistics, B-spline knot vectors and bases and collection columns
// are checked against R (tools/reference/design_completion.R); knot-vector cases, multimember
// level unions, indexed tables, the completion's failures and the design-structure accessors
// against the cases worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "design/zdesaccess.h"
#include "design/zdesfinish.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/design/effnode.h"
#include "tests/design/levrig.h"
#include "tests/design/polyref.h"
#include "tests/support/hostareas.h"
#include "tests/support/refdata.h"

namespace {

const double kMiss = std::numeric_limits<double>::quiet_NaN();

std::string slurp(const std::string &rel) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/" + rel);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// R's references by kind: "pct plain 0.5" -> knot, "mom plain" -> mean, scale, "bsk" -> knots,
// "bs" rows and "mm" rows in order.
struct Refs {
  std::map<std::string, std::vector<double>> named;
  std::vector<std::vector<double>> bs, mm;
  Refs() {
    for (const auto &c : refdata::cells("design/data/design_completion.txt")) {
      std::vector<double> v;
      const size_t first = c[0] == "pct" ? 3 : c[0] == "mom" ? 2 : c[0] == "mm" ? 2 : 1;
      for (size_t i = first; i < c.size(); ++i) v.push_back(refdata::number(c[i]));
      if (c[0] == "bs") bs.push_back(v);
      else if (c[0] == "mm") mm.push_back(v);
      else if (c[0] == "pct") named["pct " + c[1] + " " + c[2]] = v;
      else if (c[0] == "mom") named["mom " + c[1]] = v;
      else named[c[0]] = v;
    }
  }
};

class Completion : public hosttest::ScratchLibrary, public LevRig {
protected:
  void open(const std::string &member, const std::string &csv) {
    start("desfin", true, [&] { std::ofstream(dir / (member + ".csv")) << csv; });
    reader = stathost::data::open_input(*host, "lib." + member);
    ASSERT_TRUE(reader);
  }
  // Numeric-table index of a variable.
  int num(const char *name) const {
    for (int i = 0; i < d->nnum; ++i)
      if (d->numvars[i].desc && std::string(d->numvars[i].desc->name, size_t(d->numvars[i].desc->namelen)) == name)
        return i;
    return -1;
  }
  int cls(const char *name) const {
    for (int i = 0; i < d->nclass; ++i)
      if (d->classvars[i].desc && std::string(d->classvars[i].desc->name, size_t(d->classvars[i].desc->namelen)) == name)
        return i;
    return -1;
  }
  // N design variables (zero-filled) for the built design.
  ZDesignVar *vars(int n) {
    dvs.assign(size_t(n), ZDesignVar{});
    for (auto &v : dvs) {
      v.name = const_cast<char *>("dv");
      v.namelen = 2;
    }
    d->designvars = dvs.data();
    d->ndesignvars = n;
    return dvs.data();
  }
  // Frequency and weight variables of the request.
  void frequency(const char *name) {
    freqslot.desc = nullptr;
    ASSERT_EQ(vxVarDescGet(reader, varnum(name), &freqslot.desc), 0);
    req->freqslot = &freqslot;
  }
  void weight(const char *name) {
    ASSERT_EQ(vxVarDescGet(reader, varnum(name), &weightrec.desc), 0);
    req->weights = &weightrec;
    req->nweights = 1;
  }
  // zlev's result, or the step's return code when the step was ended. The rows carry raw
  // numeric values, as the procedures' designs do: knots and moments are in the data's units.
  int run() {
    d->flagsA |= ZDES_RAWNUM;
    try {
      return zlev(req);
    } catch (const stathost::StepEndException &e) {
      return -e.code;
    }
  }

  // Calls F with the full row of every observation that the design row accepts (its values left
  // in the request's buffers); returns how many there were.
  size_t eachrow(const std::function<void(const std::vector<double> &)> &f) {
    std::vector<double> full(size_t(d->ncolumns));
    size_t n = 0;
    req->restart(req);
    while (req->readnext(req)) {
      double y, w;
      if (zdesignrow(req, &y, &w, nullptr) != 0) continue;
      zdesrowfill(req, nullptr, nullptr, full.data());
      f(full);
      ++n;
    }
    return n;
  }

  std::vector<ZDesignVar> dvs;
  ZValueSlot freqslot{};
  ZClassVar weightrec{};
  Refs ref;
};

// A spline of one member with percentile knots (truncated power basis of degree 1).
struct PctSpline {
  std::vector<double> pcts;
  std::vector<int32_t> members;
  ZSplineOpts sp{};
  void into(ZDesignVar &dv, int member, const std::vector<double> &p) {
    pcts = p;
    members = {member};
    sp.basis = 2;
    sp.knotmethod = 5;
    sp.knotcount = int32_t(pcts.size());
    sp.pcts = pcts.data();
    sp.degree = 1;
    sp.leading = 1;
    sp.bounds[0] = sp.bounds[1] = kMiss;
    dv.type = 3;
    dv.owner = 1;
    dv.nnum = 1;
    dv.num = members.data();
    dv.spline = &sp;
  }
};

struct Data : Completion {
  void SetUp() override { open("completion", slurp("design/data/completion.csv")); }
};

// Percentile knots with and without a frequency variable against quantile(type = 2): positions
// are counted alike in both forms (each record stands for its floored frequency), so that p n < 1
// gives the smallest value, not a missing knot, and p = 0.5 averages at a discontinuity.
TEST_F(Data, PercentileKnotsMatchQuantileType2) {
  const std::vector<double> ps = {0, 0.01, 0.1, 0.25, 0.5, 0.6, 0.625, 0.75, 0.9, 1};
  for (const char *set : {"plain", "freq"}) {
    SCOPED_TRACE(set);
    if (std::string(set) == "freq") {
      TearDown();
      SetUp();
      numlist.clear();
      clslist.clear();
      ptrs.clear();
    }
    build(*host, {"x"}, {"A"}, {{"x", {0}, {}, {}}}, "y");
    weight("w");
    if (std::string(set) == "freq") frequency("f");
    PctSpline s;
    std::vector<double> pcts;
    for (double p : ps) pcts.push_back(100 * p);
    s.into(vars(1)[0], num("x"), pcts);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(s.sp.nknots[0], int(ps.size()));
    double worst = 0;
    for (size_t k = 0; k < ps.size(); ++k) {
      char key[64];
      std::snprintf(key, sizeof key, "pct %s %.17g", set, ps[k]);
      const auto it = ref.named.find(key);
      ASSERT_NE(it, ref.named.end()) << key;
      worst = std::max(worst, std::fabs(s.sp.knots[0][k] - it->second[0]));
    }
    EXPECT_EQ(worst, 0.0);
    EXPECT_EQ(s.sp.colspermember, int(ps.size()) + 1);
    EXPECT_EQ(dvs[0].nlevels, int(ps.size()) + 1);
  }
}

// Frequencies of 1 give the knots of the same data without a frequency variable.
TEST_F(Completion, FrequenciesOfOneChangeNoKnot) {
  open("ones", "x,f,y\n4,1,1\n1,1,2\n3,1,3\n2,1,4\n");
  std::vector<double> knots[2];
  for (int withf = 0; withf < 2; ++withf) {
    numlist.clear();
    clslist.clear();
    ptrs.clear();
    build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
    if (withf) frequency("f");
    PctSpline s;
    s.into(vars(1)[0], num("x"), {10, 50, 60, 100});
    ASSERT_EQ(run(), 0);
    knots[withf].assign(s.sp.knots[0], s.sp.knots[0] + 4);
  }
  EXPECT_EQ(knots[0], (std::vector<double>{1, 2.5, 3, 4}));
  EXPECT_EQ(knots[1], knots[0]);
}

// Moment statistics of polynomial members: frequency-weighted (plain) and frequency x weight
// (weighted), observations of frequency below 1 or weight 0 left out, 2.7 counting as 2.
TEST_F(Data, PolynomialStatisticsFromMomentSums) {
  build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
  weight("w");
  frequency("f");
  const int x = num("x");
  std::vector<double> sums(size_t(d->nnum)), sumsq(size_t(d->nnum)), wsums(size_t(d->nnum)), wsumsq(size_t(d->nnum));
  int32_t listed[1] = {x};
  ZMomentSums plain{sums.data(), sumsq.data(), 0, 0, 0, 1, listed};
  ZMomentSums weighted{wsums.data(), wsumsq.data(), 0, 0, 0, 1, listed};
  d->moments[0] = &plain;
  d->moments[1] = &weighted;
  int32_t factors[1] = {x};
  double means[2][1], scales[2][1], values[1];
  ZPolyTerms pt[2]{};
  ZDesignVar *v = vars(2);
  for (int r = 0; r < 2; ++r) {
    pt[r].source = uint8_t(r + 1);
    pt[r].standardize = 3;
    pt[r].nmembers = 1;
    pt[r].degree = 1;
    pt[r].nterms = 1;
    pt[r].factors = factors;
    pt[r].means = means[r];
    pt[r].scales = scales[r];
    pt[r].values = values;
    v[r].type = 4;
    v[r].nnum = 1;
    v[r].num = factors;
    v[r].ncols = 1;
    v[r].npolyvars = 1;
    v[r].poly = &pt[r];
  }
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(plain.nobs, 12);
  EXPECT_EQ(plain.freqtotal, 17);
  const auto &mp = ref.named["mom plain"], &mw = ref.named["mom weighted"];
  EXPECT_NEAR(means[0][0], mp[0], 1e-13 * mp[0]);
  EXPECT_NEAR(scales[0][0], mp[1], 1e-13 * mp[1]);
  EXPECT_NEAR(means[1][0], mw[0], 1e-13 * mw[0]);
  EXPECT_NEAR(scales[1][0], mw[1], 1e-13 * mw[1]);
}

// B-spline of degree 3 with repeated boundary knots and interior knots at the quartiles: the knot
// vector and the basis of every observation against splines::bs(intercept = TRUE).
TEST_F(Data, BSplineKnotsAndBasisMatchBs) {
  build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
  weight("w");
  ZDesignVar &v = vars(1)[0];
  int32_t member[1] = {num("x")};
  ZSplineOpts sp{};
  sp.basis = 1;
  sp.knotmethod = 5;
  sp.pctmode = 2;
  sp.knotcount = 3;
  sp.degree = 3;
  sp.extspacing = 1;
  sp.bounds[0] = sp.bounds[1] = kMiss;
  v.type = 3;
  v.owner = 1;
  v.nnum = 1;
  v.num = member;
  v.spline = &sp;
  ASSERT_EQ(run(), 0);
  const auto &bsk = ref.named["bsk"];
  ASSERT_EQ(sp.nknots[0], int(bsk.size()));
  for (size_t k = 0; k < bsk.size(); ++k) EXPECT_EQ(sp.knots[0][k], bsk[k]) << k;
  ASSERT_EQ(sp.colspermember, 7);
  ASSERT_EQ(v.nlevels, 7);
  double worst = 0;
  size_t row = 0;
  req->restart(req);
  while (req->readnext(req)) {
    double y, w;
    if (zdesignrow(req, &y, &w, nullptr) != 0 || !(w > 0)) continue;
    ASSERT_LT(row, ref.bs.size());
    const auto &r = ref.bs[row++];
    EXPECT_EQ(req->numvalues[member[0]], r[0]);
    zdesvarcode(req, &v);
    for (int j = 0; j < 7; ++j) worst = std::max(worst, std::fabs(v.coded[j] - r[size_t(1 + j)]));
  }
  EXPECT_EQ(row, ref.bs.size());
  EXPECT_LE(worst, 1e-14) << "worst basis error " << worst;
}

// A collection of x, A and B: x, then every level of A and of B, against model.matrix without
// contrasts (full rows of an effect made of the collection alone).
TEST_F(Data, CollectionRowsMatchModelMatrix) {
  build(*host, {"x"}, {"A", "B"}, {{"x", {0}, {}, {}}}, "y");
  ZDesignVar &v = vars(1)[0];
  int32_t nums[1] = {num("x")}, classes[2] = {cls("A"), cls("B")}, list[1] = {0};
  v.type = 2;
  v.nnum = 1;
  v.num = nums;
  v.nclass = 2;
  v.cls = classes;
  ZEffect &e = d->effects[1];
  e.ncont = 0;
  e.ndesvars = 1;
  e.desvars = list;
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(v.nlevels, 6);
  ASSERT_EQ(d->ncolumns, 7);
  std::vector<double> full(7);
  double worst = 0;
  size_t row = 0;
  req->restart(req);
  while (req->readnext(req)) {
    double y;
    if (zdesignrow(req, &y, nullptr, nullptr) != 0) continue;
    zdesrowfill(req, nullptr, nullptr, full.data());
    ASSERT_LT(row, ref.mm.size());
    for (int j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(full[size_t(1 + j)] - ref.mm[row][size_t(j)]));
    ++row;
  }
  EXPECT_EQ(row, ref.mm.size());
  EXPECT_EQ(worst, 0.0);
  // The level table: member A's level behind columns 1..3, B's behind 4..5.
  EXPECT_EQ(v.leveltable[1], 0u);
  EXPECT_EQ(v.leveltable[6 + 5], 1u);
  EXPECT_EQ(v.leveltable[4], ~0u);
}

// A failing record store ends the step with 1020 after the host's text for the status.
int failing_write(void *, const void *, int64_t) { return -7; }

TEST_F(Data, FailingStoreEndsTheStep) {
  build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
  PctSpline s;
  s.into(vars(1)[0], num("x"), {50});
  host->set_service(vxStoreWrite_V, vxStoreWrite_S, reinterpret_cast<void *>(&failing_write));
  EXPECT_EQ(run(), -1020);
}

// Polynomial statistics that cannot be formed: a weight total of 0 (174/70), a frequency total
// below 2 (174/71), after which zlev fails with 6; a frequency total of exactly 2 is enough.
TEST_F(Completion, PolynomialStatisticsFailures) {
  struct Case {
    const char *freq;
    bool means;
    int rc, message;
  };
  const Case cases[] = {{"0.5", true, 6, 70}, {"1", false, 6, 71}, {"2", false, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.freq);
    if (host) TearDown();
    numlist.clear();
    clslist.clear();
    ptrs.clear();
    open("one", std::string("x,f,y\n3,") + c.freq + ",1\n");
    build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
    frequency("f");
    std::vector<double> sums(1), sumsq(1);
    int32_t listed[1] = {0}, factors[1] = {0};
    ZMomentSums m{sums.data(), sumsq.data(), 0, 0, 0, 1, listed};
    d->moments[0] = &m;
    double stat[1] = {-1}, values[1];
    ZPolyTerms pt{};
    pt.source = 1;
    pt.nmembers = 1;
    pt.nterms = 1;
    pt.factors = factors;
    (c.means ? pt.means : pt.scales) = stat;
    pt.values = values;
    ZDesignVar &v = vars(1)[0];
    v.type = 4;
    v.ncols = 1;
    v.poly = &pt;
    EXPECT_EQ(run(), c.rc);
    if (c.message) {
      EXPECT_TRUE(logged(174, c.message));
    } else
      EXPECT_EQ(stat[0], 1.0);  // a constant member: scale 1, not 0
  }
}

// Knot vectors of single members over the range [lo, hi] (centre and half-range set by hand).
struct Knots : Completion {
  void SetUp() override {
    open("k", "x,y\n0,1\n3,2\n");
    build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
  }
  // The member's knot vector (empty after a failure, with the result in RC).
  std::vector<double> knots(ZSplineOpts sp, double lo, double hi, int *rc = nullptr) {
    d->numvars[0].mean = (lo + hi) / 2;
    d->numvars[0].scale = (hi - lo) / 2;
    int32_t member[1] = {0};
    ZDesignVar v{};
    v.type = 3;
    v.nnum = 1;
    v.num = member;
    v.spline = &sp;
    ZPctlStores ps{};
    const int r = zbsplineknots(&v, d, zmainpool(), &ps);
    if (rc) *rc = r;
    cols = sp.colspermember;
    if (r) return {};
    return std::vector<double>(sp.knots[0], sp.knots[0] + sp.nknots[0]);
  }
  static ZSplineOpts opts(int method, int degree, int K, int ext = 0) {
    ZSplineOpts sp{};
    sp.basis = 1;
    sp.knotmethod = uint8_t(method);
    sp.degree = degree;
    sp.knotcount = K;
    sp.extspacing = uint8_t(ext);
    sp.bounds[0] = sp.bounds[1] = kMiss;
    return sp;
  }
  int cols = 0;
};

TEST_F(Knots, VectorsByMethod) {
  const double lo1 = 0 - 1.110223024625157e-13, hi1 = 3 + 1.110223024625157e-13;
  // Equally spaced, exterior spacing continued: -2, -1, lo', 1, 2, hi', 4, 5; 6 columns.
  auto t = knots(opts(1, 3, 2), 0, 3);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], -2);
  EXPECT_EQ(t[1], -1);
  EXPECT_LT(t[2], 0);
  EXPECT_GT(t[2], -1e-12);
  EXPECT_EQ(t[3], 1);
  EXPECT_EQ(t[4], 2);
  EXPECT_GT(t[5], 3);
  EXPECT_LT(t[5], 3 + 1e-11);
  EXPECT_EQ(t[6], 4);
  EXPECT_EQ(t[7], 5);
  EXPECT_EQ(cols, 6);
  EXPECT_EQ(t[2], lo1);
  EXPECT_EQ(t[5], hi1);
  // Repeated boundary knots.
  t = knots(opts(1, 3, 2, 1), 0, 3);
  EXPECT_EQ(t, (std::vector<double>{t[2], t[2], t[2], 1, 2, t[5], t[5], t[5]}));
  // Degree 0: the interior knots and one upper knot; K + 1 columns.
  t = knots(opts(1, 0, 2), 0, 3);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(cols, 3);
  // A scale list whose first entry is 3: 8 interior knots whatever the knot count says.
  ZSplineOpts sc = opts(1, 1, 2);
  int32_t scale[1] = {3};
  sc.scale = scale;
  t = knots(sc, 0, 9);
  EXPECT_EQ(t.size(), 10u);
  EXPECT_EQ(t[1], 1);
  // Range fractions.
  double fr[2] = {0.25, 0.5};
  ZSplineOpts f4 = opts(4, 1, 2, 1);
  f4.given = fr;
  t = knots(f4, 0, 8);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 4);
  // Given bounds: below lo' it is the first knot (steps up to lo'); above lo' it is ignored.
  ZSplineOpts b = opts(1, 3, 2, 1);
  b.bounds[0] = -6;
  b.bounds[1] = 9;
  t = knots(b, 0, 3);
  EXPECT_EQ(t[0], -6);
  EXPECT_DOUBLE_EQ(t[1], (-6 + t[2]) / 2);
  EXPECT_EQ(t[7], 9);
  b.bounds[0] = -1e-20;
  t = knots(b, 0, 3);
  EXPECT_EQ(t[0], t[2]);
}

// Given knots: method 3 accepts a first knot equal to lo and rejects one just below (174/63);
// method 6 checks the knots at positions d and K - 1 - max(d, 1) only (174/91).
TEST_F(Knots, GivenKnotsChecked) {
  double in[2] = {0, 2};
  ZSplineOpts g = opts(3, 3, 2, 1);
  g.given = in;
  int rc = 0;
  EXPECT_EQ(knots(g, 0, 3, &rc).size(), 8u);
  EXPECT_EQ(rc, 0);
  in[0] = std::nextafter(0.0, -1.0);
  knots(g, 0, 3, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(logged(174, 63));
  EXPECT_EQ(d->rc, 112);
  double full[8] = {-9, -9, -9, 0, 3, 50, 50, 50};
  ZSplineOpts v6 = opts(6, 3, 8);
  v6.given = full;
  EXPECT_EQ(knots(v6, 0, 3, &rc).size(), 8u);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cols, 6);
  full[3] = -0.5;   // position d below lo
  knots(v6, 0, 3, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(logged(174, 91));
}

// A range that is not finite cannot have knots outside it: the member fails (the boundary
// offsets would grow without end); a huge finite range gets its boundary knots.
TEST_F(Knots, NonFiniteRangeFailsTheMember) {
  const double inf = std::numeric_limits<double>::infinity(), big = 1e300;
  struct Case {
    double lo, hi;
    int rc;
  };
  for (const Case &c : {Case{0, inf, 1}, Case{-inf, 0, 1}, Case{0, kMiss, 1}, Case{-big, big, 0}}) {
    SCOPED_TRACE(c.hi);
    int rc = -1;
    const auto t = knots(opts(1, 3, 2, 1), c.lo, c.hi, &rc);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_LT(t.front(), -big);
      EXPECT_GT(t.back(), big);
    }
  }
  EXPECT_TRUE(logged(174, 91));
}

// Multimember: the sorted union of the members' formatted levels, per-member maps into it; the
// levels an observation selects are reported once each.
TEST_F(Completion, MultimemberLevelUnion) {
  open("mm", "A,E,y\na,b,1\nb,bb,2\nb,b,3\n");
  build(*host, {}, {"A", "E"}, {{"A", {}, {0}, {}}}, "y");
  ZDesignVar &v = vars(1)[0];
  int32_t members[2] = {cls("A"), cls("E")};
  v.type = 1;
  v.nclass = 2;
  v.cls = members;
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(v.nlevels, 3);
  std::string texts;
  for (int l = 0; l < 3; ++l) texts += std::string(v.leveltexts[l], size_t(v.leveltextlens[l])) + ";";
  EXPECT_EQ(texts, "a;b;bb;");
  EXPECT_EQ(v.longestlevel, 2);
  EXPECT_EQ(v.membermaps[0][0], 0);
  EXPECT_EQ(v.membermaps[0][1], 1);
  EXPECT_EQ(v.membermaps[1][0], 1);
  EXPECT_EQ(v.membermaps[1][1], 2);
  EXPECT_EQ(v.colbuflen, 3);
  // The third observation: A = b and E = b select level 1 once.
  req->restart(req);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(req->readnext(req));
  double y;
  zdesignrow(req, &y, nullptr, nullptr);
  int32_t out[3];
  uint8_t flags[3];
  EXPECT_EQ(zdvarobslevels(req, &v, out, flags), 1);
  EXPECT_EQ(out[0], 1);
}

// Indexed variables: keys numbered in ascending key order, the table row x level -> coding level,
// the current value of every observation; a second value for a cell is rejected (174/77), even
// when it carries the same coding level. With base level 1 the table holds levels 1, 2, ... of
// the level variable from its first cell on, where the design row reads them; level 0 lies below
// the base (current value -2).
TEST_F(Completion, IndexedTablesFromKeyCombinations) {
  struct Case {
    int conflict, base;
    std::vector<uint32_t> table;
    std::string current;
  };
  const Case cases[] = {{0, 0, {1, 1, 0, 2, 2, 0}, "1;1;0;0;"}, {1, 0, {}, ""}, {0, 1, {1, 0, 2, 0, 0, 0}, "-2;1;-2;0;"}};
  for (const Case &c : cases) {
    const int conflict = c.conflict;
    SCOPED_TRACE(std::to_string(conflict) + " base " + std::to_string(c.base));
    if (host) TearDown();
    numlist.clear();
    clslist.clear();
    ptrs.clear();
    open("ix", std::string("G1,G2,V,C,y\nb,x,1,q,1\na,y,2,q,2\na,x,1,p,3\na,x,2,p,4\n") +
                   (conflict ? "a,x,1,p,5\n" : ""));   // the same cell again, even with the same C
    build(*host, {}, {"G1", "G2", "V", "C"}, {{"G1", {}, {0}, {}}}, "y");
    int32_t keys[2] = {cls("G1"), cls("G2")};
    ZIndexHolder primary{};
    ZIndexSpec x{};
    x.base = c.base;
    x.nkeys = 2;
    x.keys = keys;
    x.levelvar = cls("V");
    x.codingvar = cls("C");
    x.switchvar = -1;
    x.primary = &primary;
    void *grouped[1] = {&x};
    d->grouped = grouped;
    d->ngrouped = 1;
    ZDesignVar &v = vars(1)[0];
    v.type = 5;
    v.index = &x;
    v.nclass = 1;
    v.cls = &x.levelvar;
    const int rc = run();
    if (conflict) {
      EXPECT_EQ(rc, 6);
      EXPECT_TRUE(logged(174, 77));
      // The library entry names the two data sets instead.
      EXPECT_EQ(zdvarindexfill(req, &x, &v, "A.ONE", "A.TWO"), 5);
      EXPECT_TRUE(logged(174, 84));
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(primary.nrows, 3);   // (a,x) (a,y) (b,x)
    EXPECT_EQ(x.stride, 2);
    EXPECT_EQ(v.nlevels, 2);
    EXPECT_EQ(std::vector<uint32_t>(primary.table, primary.table + 6), c.table);
    EXPECT_EQ(d->hasindexed, 1);
    std::string cur;
    req->restart(req);
    while (req->readnext(req)) {
      double y;
      zdesignrow(req, &y, nullptr, nullptr);
      cur += std::to_string(x.current) + ";";
    }
    EXPECT_EQ(cur, c.current);
  }
}

// Switch variables: every record's switch is read raw (centre 0, scale 1); a switch of 0 selects
// the alternative table and needs a missing response (174/92); a record whose observations all
// have a missing switch has no rows (174/83).
TEST_F(Completion, IndexedSwitchVariables) {
  struct Case {
    const char *rows;
    int rc, message;
  };
  const Case cases[] = {{"a,1,p,1,2,1\nb,1,q,1,2,2\na,2,q,0,2,.\nb,2,p,.,2,3\n", 0, 0},
                        {"a,1,p,1,2,1\na,2,q,0,2,4\n", 6, 92},
                        {"a,1,p,.,2,1\n,1,p,3,2,2\n", 6, 83}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    if (host) TearDown();
    numlist.clear();
    clslist.clear();
    ptrs.clear();
    open("sw", std::string("G,V,C,s,t,y\n") + c.rows);
    build(*host, {"s", "t"}, {"G", "V", "C"}, {{"s", {0}, {}, {}}, {"t", {1}, {}, {}}}, "y");
    int32_t keys[1] = {cls("G")};
    ZIndexHolder primary[2]{}, alternative[2]{};
    ZIndexSpec x[2]{};
    void *grouped[2];
    ZDesignVar *v = vars(2);
    for (int r = 0; r < 2; ++r) {
      x[r].nkeys = 1;
      x[r].keys = keys;
      x[r].levelvar = cls("V");
      x[r].codingvar = cls("C");
      x[r].switchvar = num(r ? "t" : "s");
      x[r].primary = &primary[r];
      x[r].alternative = &alternative[r];
      grouped[r] = &x[r];
      v[r].type = 5;
      v[r].index = &x[r];
      v[r].nclass = 1;
      v[r].cls = &x[r].levelvar;
    }
    d->grouped = grouped;
    d->ngrouped = 2;
    d->flagsB |= ZDES_PARTIAL;  // observations with a missing value still give levels and ranges
    EXPECT_EQ(run(), c.rc);
    if (c.message) {
      EXPECT_TRUE(logged(174, c.message));
      continue;
    }
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(d->numvars[x[r].switchvar].mean, 0.0);
      EXPECT_EQ(d->numvars[x[r].switchvar].scale, 1.0);
    }
    EXPECT_EQ(primary[0].nrows, 2);
    EXPECT_EQ(alternative[0].nrows, 1);
    EXPECT_EQ(alternative[0].table[1], 2u);   // row (a), level 2: C = q
  }
}

// Accessors on a hand-made effect: one multimember member of 3 levels crossed with a CLASS
// combination count of 2 gives six column rows, the CLASS combination varying fastest.
TEST_F(Completion, DesignStructureAccessors) {
  open("acc", "B,y\nu,1\nv,2\n");
  build(*host, {}, {"B"}, {{"B", {}, {0}, {}}}, "y");
  ASSERT_EQ(run(), 0);
  ZDesignVar *v = vars(2);
  char t0[] = "  x", t1[] = "y", t2[] = "z";
  char *texts[3] = {t0, t1, t2};
  int32_t lens[3] = {3, 1, 1}, members[1] = {0}, dvl[2] = {0, 1};
  uint32_t table[3] = {0, 1, ~0u};
  v[0].type = 1;
  v[0].nlevels = 3;
  v[0].leveltexts = texts;
  v[0].leveltextlens = lens;
  v[0].nclass = 1;
  v[0].cls = members;
  v[0].leveltable = table;
  v[1].type = 2;
  v[1].nclass = 1;
  v[1].cls = members;
  v[1].nlevels = 2;
  uint32_t lookup[2] = {0, 1};
  int32_t allclass[1] = {0};
  ZEffect e{};
  e.design = d;
  e.ndesvars = 1;
  e.desvars = dvl;
  e.nallclass = 1;
  e.allclass = allclass;
  e.ncomb = e.ncombdv = 2;
  e.lookup = lookup;
  e.ncols = 6;
  ASSERT_EQ(zeffleveltable(req, &e, nullptr, zmainpool()), 0);
  ASSERT_EQ(e.chosenwidth, 2);
  EXPECT_EQ(std::vector<uint32_t>(e.chosen, e.chosen + 12), (std::vector<uint32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}));
  int32_t out[4];
  ASSERT_EQ(zcolmemberlevels(&e, 3, out), 2);   // multimember level 1 -> member level 1; B level 1
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  // Found by text: leading blanks of the stored text ignored; the CLASS row by its level texts.
  const char *x[1] = {"x"}, *vtext[1] = {" v "};
  EXPECT_EQ(zlevtextfind(&e, 0, x, 1), 0);
  EXPECT_EQ(zlevtextfind(&e, 1, vtext, 1), 1);
  const char *none[1] = {"w"};
  EXPECT_EQ(zlevtextfind(&e, 1, none, 1), -1);
  // The CLASS variables behind it: one for the multimember, one of its own; a CLASS-type member
  // adds its CLASS members.
  EXPECT_EQ(zeffclasscount(&e), 2);
  e.ndesvars = 2;
  EXPECT_EQ(zeffclasscount(&e), 3);
  // Per-effect totals of a per-column vector (intercept, then B's two columns), divided where a
  // divisor is given and neither 0 nor missing.
  const double xs[3] = {1, 2, 3}, div[2] = {2, 0};
  double tot[2];
  ASSERT_EQ(d->ncolumns, 3);
  zefftotals(req, xs, tot, div, 3.0);
  EXPECT_EQ(tot[0], 1.5);
  EXPECT_EQ(tot[1], 15.0);
  // Without design-variable members the column level table is the lookup table itself.
  ZEffect plain = e;
  plain.ndesvars = 0;
  plain.ncols = 2;
  zeffleveltable(req, &plain, nullptr, zmainpool());
  EXPECT_EQ(plain.chosen, lookup);
  EXPECT_EQ(plain.chosenwidth, 1);
}

// Knots placed by the completion itself (truncated-power and natural bases) over x in [0, 8]:
// equally spaced, given (first knot lo accepted, below lo rejected with 174/63), range
// fractions; the columns per member by the leading terms; a natural spline with two equal knots
// is rejected (174/89), with two knots it has no such check.
TEST_F(Completion, KnotsPlacedByTheCompletion) {
  struct Case {
    int method;
    std::vector<double> given;
    int natural, leading, rc, message;
    std::vector<double> knots;
    int cols;
  };
  const Case cases[] = {
      {1, {}, 0, 0, 0, 0, {2, 4, 6}, 3},
      {1, {}, 0, 2, 0, 0, {2, 4, 6}, 3 + 2 + 1},
      {3, {0, 5, 8}, 0, 1, 0, 0, {0, 5, 8}, 3 + 2},
      {3, {-1e-9, 5, 8}, 0, 1, 6, 63, {}, 0},
      {4, {0.25, 0.5, 0.75}, 0, 0, 0, 0, {2, 4, 6}, 3},
      {1, {}, 1, 1, 0, 0, {2, 4, 6}, 1 + 1},
      {3, {2, 2, 6}, 1, 0, 6, 89, {}, 0},
      {3, {2, 2}, 1, 2, 0, 0, {2, 2}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + (c.natural ? " natural" : "") + " leading " + std::to_string(c.leading));
    if (host) TearDown();
    numlist.clear();
    clslist.clear();
    ptrs.clear();
    open("k8", "x,y\n0,1\n8,2\n3,3\n");
    build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
    std::vector<double> given = c.given;
    int32_t member[1] = {num("x")};
    ZSplineOpts sp{};
    sp.basis = 2;
    sp.knotmethod = uint8_t(c.method);
    sp.knotcount = c.method == 1 ? 3 : int32_t(given.size());
    sp.given = given.data();
    sp.natural = uint8_t(c.natural);
    sp.leading = uint8_t(c.leading);
    sp.degree = c.natural ? 3 : 2;
    ZDesignVar &v = vars(1)[0];
    v.type = 3;
    v.owner = 1;
    v.nnum = 1;
    v.num = member;
    v.spline = &sp;
    EXPECT_EQ(run(), c.rc);
    if (c.rc) {
      EXPECT_TRUE(logged(174, c.message));
      continue;
    }
    EXPECT_EQ(std::vector<double>(sp.knots[0], sp.knots[0] + sp.nknots[0]), c.knots);
    EXPECT_EQ(sp.colspermember, c.cols);
    EXPECT_EQ(v.nlevels, c.cols);
  }
}

// No observation usable by the percentile pass (every weight 0): the completion fails before
// any knot is read.
TEST_F(Completion, PercentilePassWithoutObservations) {
  open("w0", "x,w,y\n1,0,1\n2,0,2\n");
  build(*host, {"x"}, {}, {{"x", {0}, {}, {}}}, "y");
  weight("w");
  PctSpline s;
  s.into(vars(1)[0], num("x"), {50});
  EXPECT_EQ(run(), 6);
  EXPECT_EQ(s.sp.knots, nullptr);
}

// A spline EFFECT statement end to end (percentile knots at the quartiles, B-spline basis of
// degree 3), kept in one design variable and split into one per basis function: the full rows
// of both designs equal splines::bs, the split one through the first basis function's buffer.
TEST_F(Data, SplineStatementRowsMatchBs) {
  for (int split = 0; split < 2; ++split) {
    SCOPED_TRACE(split);
    if (split) {
      TearDown();
      SetUp();
      numlist.clear();
      clslist.clear();
      ptrs.clear();
    }
    EffNode s("s", 3);
    s.list(3, {varnum("x")});
    s.num(13, 5);
    s.dlist(8, {25, 50, 75});
    if (split) s.sw(3);
    head.next = &s.node;
    build(*host, {"x"}, {}, {{"s", {}, {ZEFF_STMT_BASE}, {}}}, "y");
    weight("w");
    // The second time after the levels were released, as a new BY group levelizes again.
    for (int again = 0; again < 2; ++again) {
      if (again) {
        ASSERT_EQ(zlevfree(req, ZLEVFREE_LEVELS | ZLEVFREE_BUFFERS), 0);
      }
      ASSERT_EQ(run(), 0);
      ASSERT_EQ(d->ndesignvars, split ? 7 : 1);
      ASSERT_EQ(d->ncolumns, 8);
      double worst = 0;
      size_t row = 0;
      EXPECT_EQ(eachrow([&](const std::vector<double> &full) {
                  for (int j = 0; j < 7 && row < ref.bs.size(); ++j)
                    worst = std::max(worst, std::fabs(full[size_t(1 + j)] - ref.bs[row][size_t(1 + j)]));
                  ++row;
                }),
                ref.bs.size());
      EXPECT_LE(worst, 1e-14) << "worst basis error " << worst;
    }
    head.next = nullptr;
  }
}

// A natural spline EFFECT statement without leading terms (switch 6) and three equally spaced
// knots: accepted, one column per member (K - 2), the written-out natural basis
// ((x - t0)+^3 - a) / (t2 - t0) - b, a = (x - t2)+^3, b = ((x - t1)+^3 - a) / (t2 - t1).
TEST_F(Data, NaturalSplineWithoutLeadingTerms) {
  EffNode s("s", 3);
  s.list(3, {varnum("x")});
  s.sw(1);
  s.sw(6);
  s.num(8, 3);
  head.next = &s.node;
  ASSERT_TRUE(build(*host, {"x"}, {}, {{"s", {}, {ZEFF_STMT_BASE}, {}}}, "y"));
  weight("w");
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(d->ncolumns, 2);
  const ZSplineOpts &sp = *d->designvars[0].spline;
  ASSERT_EQ(sp.nknots[0], 3);
  const ZContVar &nv = d->numvars[num("x")];
  const double lo = nv.mean - nv.scale, hi = nv.mean + nv.scale, *t = sp.knots[0];
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(t[k], lo + (k + 1) * (hi - lo) / 4);
  auto cube = [](double u) { return u > 0 ? u * u * u : 0.0; };
  double worst = 0;
  EXPECT_EQ(eachrow([&](const std::vector<double> &full) {
              const double x = req->numvalues[num("x")], a = cube(x - t[2]), b = (cube(x - t[1]) - a) / (t[2] - t[1]);
              const double want = (cube(x - t[0]) - a) / (t[2] - t[0]) - b;
              worst = std::max(worst, std::fabs(full[1] - want) / std::max(1.0, std::fabs(want)));
            }),
            13u);
  EXPECT_LE(worst, 1e-14) << "worst column error " << worst;
  head.next = nullptr;
}

// A polynomial EFFECT statement of degree 2 kept in one variable, centred and scaled by the
// plain moment sums: its columns are s and s^2 with s = (x - mean)/sd as R gives them.
TEST_F(Data, PolynomialStatementStandardisedFromMomentSums) {
  EffNode p("p", 4);
  p.list(3, {varnum("x")});
  p.sw(20);
  p.num(15, 2);
  p.sw(21);
  p.num(16, 3);
  p.num(20, 1);
  head.next = &p.node;
  build(*host, {"x"}, {}, {{"p", {}, {ZEFF_STMT_BASE}, {}}}, "y");
  weight("w");
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(d->ncolumns, 3);
  const auto &mu = ref.named["mom unweighted"];
  const ZPolyTerms &t = *d->designvars[0].poly;
  EXPECT_NEAR(t.means[0], mu[0], 1e-14 * mu[0]);
  EXPECT_NEAR(t.scales[0], mu[1], 1e-14 * mu[1]);
  double worst = 0;
  EXPECT_EQ(eachrow([&](const std::vector<double> &full) {
              const double s = (req->numvalues[num("x")] - mu[0]) / mu[1];
              worst = std::max({worst, std::fabs(full[1] - s), std::fabs(full[2] - s * s)});
            }),
            13u);
  EXPECT_LE(worst, 1e-13) << "worst column error " << worst;
  head.next = nullptr;
}

// Polynomial EFFECT statements over x, y and z of degree 3 on R's five points, with a CLASS
// variable A (levels a, b alternating), in a design of the statement alone and crossed with A.
struct PolyRows : Completion {
  void SetUp() override {
    std::string csv = "x,y,z,A\n";
    const auto &raw = pref.rows.at("raw");
    char buf[160];
    for (size_t i = 0; i < raw.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g,%s\n", raw[i][0], raw[i][1], raw[i][2], i % 2 ? "b" : "a");
      csv += buf;
    }
    open("polyrows", csv);
  }
  // Builds the design of statement P (degree 3, maximum exponent E, standardisation METHOD
  // (slot 16) of KIND (slot 20), none with method 0), its terms in FORM: 0 one design variable
  // (switch 20), 1 one per term, 2 one design variable by the design's flag ZDES_ONEDESVAR.
  void make(EffNode &p, int form, int method, int kind, int e) {
    numlist.clear(), clslist.clear(), ptrs.clear();
    p.list(3, {varnum("x"), varnum("y"), varnum("z")});
    p.num(15, 3);
    p.num(21, e);
    if (form == 0) p.sw(20);
    if (method) p.sw(21), p.num(16, method), p.num(20, kind);
    head.next = &p.node;
    flagsB = form == 2 ? uint8_t(ZDES_ONEDESVAR) : uint8_t(0);
    const bool built = build(*host, {"x", "y", "z"}, {"A"}, {{"p", {}, {ZEFF_STMT_BASE}, {}}, {"pA", {}, {ZEFF_STMT_BASE, 0}, {}}}, "");
    flagsB = 0;
    ASSERT_TRUE(built);
  }
  // The full rows of every observation; with BYEFFECT filled effect by effect, last effect
  // first, before the observation's full row is filled (which must not be what they read).
  std::vector<std::vector<double>> rows(bool byeffect) {
    std::vector<std::vector<double>> all;
    std::vector<double> full(size_t(d->ncolumns)), other(full.size());
    req->restart(req);
    while (req->readnext(req)) {
      EXPECT_EQ(zdesignrow(req, nullptr, nullptr, nullptr), 0u);
      std::fill(other.begin(), other.end(), -1.0);
      for (int k = d->neffects - 1; k >= 0; --k) zeffcolsfill(req, k, other.data());
      zdesrowfill(req, nullptr, nullptr, full.data());
      all.push_back(byeffect ? other : full);
    }
    return all;
  }
  PolyRef pref;
};

// Kept in one design variable (by switch 20 or by the design's flag ZDES_ONEDESVAR) and in one
// design variable per term, raw and standardised
// (centred and scaled by the plain moment sums, centred by them, scaled by the weighted ones, and
// by each member's own centre and half-range), with maximum exponents 3 and 2, alone and crossed
// with A: the full rows equal R's polym(raw = TRUE) of the points so standardised, matched by
// exponents, and so do the rows filled effect by effect.
TEST_F(PolyRows, StatementColumnsMatchPolym) {
  const struct {
    const char *form;
    int method, kind;
  } forms[] = {{"raw", 0, 0}, {"std", 3, 1}, {"ctr", 1, 1}, {"scl", 2, 2}, {"mid", 3, 3}};
  const char *kept[] = {"one variable", "one variable per term", "one variable by ZDES_ONEDESVAR"};
  for (int form = 0; form <= 2; ++form)
    for (const auto &f : forms)
      for (int e = 3; e >= 2; --e) {
        SCOPED_TRACE(std::string(kept[form]) + ", " + f.form + ", maximum exponent " + std::to_string(e));
        const bool perterm = form == 1;
        EffNode p("p", 4);
        make(p, form, f.method, f.kind, e);
        ASSERT_EQ(run(), 0);
        const ZPolyTerms &t = *d->designvars[0].poly;
        const int n = t.nterms;
        ASSERT_EQ(n, e == 3 ? 19 : 16);
        ASSERT_EQ(d->ndesignvars, perterm ? n : 1);
        ASSERT_EQ(d->ncolumns, 1 + 3 * n);
        const int32_t members[3] = {num("x"), num("y"), num("z")};
        double worst = 0;
        std::string where;
        for (int byeffect = 0; byeffect <= 1; ++byeffect) {
          const auto got = rows(byeffect);
          ASSERT_EQ(got.size(), 5u);
          for (size_t row = 0; row < got.size(); ++row) {
            // The intercept, the terms, then each term times the indicators of A's levels a, b.
            std::vector<double> want(got[row].size(), 0.0);
            want[0] = 1;
            size_t off = 0;
            for (int k = 1, term = 0; k <= t.degree; ++k)
              for (int i = 0; i < t.perdegree[k - 1]; ++i, ++term, off += size_t(k)) {
                const double r = pref.term(f.form, row, t.factors + off, k, members);
                ASSERT_FALSE(std::isnan(r)) << PolyRef::key(t.factors + off, k, members);
                want[size_t(1 + term)] = r;
                want[size_t(1 + n + 2 * term) + row % 2] = r;
              }
            for (size_t j = 0; j < want.size(); ++j) {
              const double err = std::fabs(got[row][j] - want[j]) / std::max(1.0, std::fabs(want[j]));
              if (!(err <= worst))
                worst = err, where = "column " + std::to_string(j) + " of point " + std::to_string(row) +
                                     (byeffect ? " by effect" : "");
            }
          }
        }
        EXPECT_LE(worst, 1e-13) << "worst at " << where;
        head.next = nullptr;
      }
}

// The release of the levels frees a polynomial's column buffer only on the first design
// variable of its statement: the buffer of a polynomial kept in one variable goes; the terms
// of one kept per term have none of their own (each codes into its slot of the first term's
// array, which stays). A second levelization gives the same rows.
TEST_F(PolyRows, ReleaseOfTheLevels) {
  for (int perterm = 0; perterm <= 1; ++perterm) {
    SCOPED_TRACE(perterm ? "one variable per term" : "one variable");
    EffNode p("p", 4);
    make(p, perterm ? 1 : 0, 3, 1, 3);
    ASSERT_EQ(run(), 0);
    const auto before = rows(false);
    ASSERT_EQ(zlevfree(req, ZLEVFREE_LEVELS | ZLEVFREE_BUFFERS), 0);
    for (int i = 0; i < d->ndesignvars; ++i) {
      const ZDesignVar &v = d->designvars[i];
      EXPECT_EQ(v.colbuf, nullptr) << "design variable " << i;
      if (perterm) {
        EXPECT_EQ(v.coded, static_cast<double *>(d->designvars[0].membervalues) + i) << "design variable " << i;
      }
    }
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(rows(false), before);
    head.next = nullptr;
  }
}

}  // namespace
