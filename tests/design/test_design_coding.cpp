// Coding and naming routines on hand-built designs: coded vectors of the parameterisations, the
// coded-mode combination table, combination look-ups, design-variable coding, the Kronecker
// expansions, the valid-name rule, unique column names, label balancing, and the effect-chain
// and statement-text routines of the effect library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "design/levels/zlev.h"
#include "design/zcolnames.h"
#include "host/zfield.h"
#include "host/zsvc_parse.h"
#include "tests/design/designhost.h"
#include "tests/support/refdata.h"

namespace {

// Host settings of these tests: the name length and the VALIDVARNAME value.
int g_namelen = 32;
std::string g_validvarname = "V7";

int name_length() { return g_namelen; }
int option_value(const char *name, int64_t, int64_t, int64_t, int64_t, char **buf, int64_t *len, int64_t, void *) {
  if (std::string(name) != "VALIDVARNAME") return -1;
  const int64_t n = int64_t(g_validvarname.size());
  std::memcpy(*buf, g_validvarname.data(), size_t(std::min<int64_t>(n, *len)));
  *len = n;
  return 0;
}
int string_printf(char *buf, int size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size_t(size), fmt, ap);
  va_end(ap);
  return n < size ? n : size - 1;
}
int64_t text_trim(void *, char *, int64_t len) { return len; }

struct Coding : ::testing::Test {
  dtest::Host h;
  Coding() {
    h.th.set(vxNameLengthGet_V, vxNameLengthGet_S, reinterpret_cast<void *>(&name_length));
    h.th.set(vxOptionValueGet_V, vxOptionValueGet_S, reinterpret_cast<void *>(&option_value));
    h.th.set(vxStringPrintf_V, vxStringPrintf_S, reinterpret_cast<void *>(&string_printf));
    h.th.set(vxTextTrim_V, vxTextTrim_S, reinterpret_cast<void *>(&text_trim));
    g_namelen = 32;
    g_validvarname = "V7";
  }
};

ZClassVar classvar(int nlevels, int param, int ref) {
  ZClassVar cv{};
  cv.nlevels = nlevels;
  cv.param = param;
  cv.reflevel = ref;
  return cv;
}

std::vector<double> code(const ZClassVar &cv, int l, int m, double s = 1.0) {
  std::vector<double> out(size_t(m), 99.0);
  zlevelcode(&cv, out.data(), l, m, s);
  return out;
}

TEST_F(Coding, CodedVectorsOfTheParameterisations) {
  const double c = 0.75 * 2;  // code 9, three levels: s sqrt(4.5 / 8) with s = 2
  const struct {
    int levels, param, ref, level;
    double s;
    std::vector<double> want;
  } cases[] = {
      {3, 0, 1, 0, 2, {2, 0}},   {3, 0, 1, 1, 2, {-2, -2}}, {3, 0, 1, 2, 2, {0, 2}},
      {3, 2, 0, 0, 1, {0, 0}},   {3, 2, 0, 2, 1, {0, 1}},   {3, 2, 2, 1, 1, {0, 1}},
      {4, 7, 0, 0, 1, {0, 0, 0}}, {4, 7, 0, 2, 1, {1, 1, 0}},
      {3, 9, 0, 0, 2, {-c, -c}}, {3, 9, 0, 2, 2, {c, c}},   {3, 9, 0, 1, 2, {c, -c}},
      {4, 4, 0, 0, 1, {1, 1, 1}}, {4, 4, 0, 1, 1, {2, 4, 8}},
  };
  for (const auto &k : cases) {
    ZClassVar cv = classvar(k.levels, k.param, k.ref);
    EXPECT_EQ(code(cv, k.level, k.levels - 1, k.s), k.want)
        << "code " << k.param << " ref " << k.ref << " level " << k.level;
  }
  // Matrix codes take their row of the coding matrix; m = 0 writes nothing.
  double mat[] = {1, 2, 3, 4, 5, 6};
  ZClassVar cv = classvar(3, 3, 0);
  cv.coding = mat;
  EXPECT_EQ(code(cv, 1, 2, 2.0), (std::vector<double>{6, 8}));
  double untouched = 7;
  zlevelcode(&cv, &untouched, 0, 0, 1.0);
  EXPECT_EQ(untouched, 7);
}

// A design of CLASS variables with the given level counts, codes and references.
struct Tables {
  std::vector<ZClassVar> cls;
  std::vector<int32_t> crossed, nested, all;
  ZDesign d{};
  ZEffect e{};
  void make() {
    d.nclass = int32_t(cls.size());
    d.classvars = cls.data();
    all = crossed;
    all.insert(all.end(), nested.begin(), nested.end());
    e.ncrossed = int32_t(crossed.size());
    e.crossed = crossed.data();
    e.nnested = int32_t(nested.size());
    e.nested = nested.data();
    e.nallclass = int32_t(all.size());
    e.allclass = all.data();
  }
  std::string rows() const {
    std::string s;
    if (!e.codedtab) return "none";
    int64_t n = 1;
    for (int v : crossed) n *= cls[size_t(v)].nlevels - 1;
    for (int v : nested) n *= cls[size_t(v)].nlevels;
    for (int64_t r = 0; r < n; ++r) {
      s += r ? ";" : "";
      for (int i = 0; i < e.nallclass; ++i) s += std::to_string(e.codedtab[r * e.nallclass + i]);
    }
    return s;
  }
};

TEST_F(Coding, CodedModeCombinationTables) {
  const struct {
    std::vector<int> levels, codes, refs;
    int ncrossed;
    const char *want;
  } cases[] = {
      {{3}, {2}, {0}, 1, "1;2"},             // reference level skipped
      {{3}, {1}, {0}, 1, "0;1"},             // the last level left out
      {{3}, {0}, {1}, 1, "0;2"},
      {{1}, {0}, {0}, 1, "none"},            // a single level: no table
      {{3, 2}, {2, 2}, {2, 1}, 2, "00;10"},  // last crossed variable fastest
      {{3, 2}, {2, 0}, {2, 0}, 1, "00;10;01;11"},  // nested slowest, full levels
  };
  for (const auto &k : cases) {
    Tables t;
    for (size_t i = 0; i < k.levels.size(); ++i) t.cls.push_back(classvar(k.levels[i], k.codes[i], k.refs[i]));
    for (int i = 0; i < int(k.levels.size()); ++i) (i < k.ncrossed ? t.crossed : t.nested).push_back(i);
    t.make();
    ASSERT_EQ(zlevcombtable(&t.d, zmainpool(), &t.e, nullptr), 0);
    EXPECT_EQ(t.rows(), k.want);
  }
}

TEST_F(Coding, CombinationLookUps) {
  // A (3 levels) crossed: rows 0, 1, 2 observed; B nested would follow the same rules.
  Tables t;
  t.cls = {classvar(3, 0, 2), classvar(2, 0, 1)};
  t.crossed = {0, 1};
  t.make();
  std::vector<uint32_t> lookup = {0, 0, 0, 1, 1, 1, 2, 0};  // sorted, four of six
  t.e.lookup = lookup.data();
  t.e.ncomb = 4;
  std::vector<int32_t> strides = {2, 1};
  const struct {
    bool strides;
    uint32_t a, b;
    int want;
  } cases[] = {
      {false, 2, 0, 3}, {false, 0, 0, 0}, {false, 0, 1, 1}, {false, 1, 1, 2}, {false, 1, 0, 4}, {false, 2, 1, 4},
      {true, 0, 1, 1},  {true, 1, 1, 2},  {true, 2, 0, 3},  {true, 1, 0, 4},
  };
  for (const auto &k : cases) {
    t.e.strides = k.strides ? strides.data() : nullptr;
    uint32_t lev[2] = {k.a, k.b};
    EXPECT_EQ(zlevcombfind(&t.e, lev), k.want) << k.a << "," << k.b << (k.strides ? " strides" : "");
  }
  // A guess of 1 whose row does not match, with row 0 not matching either: not found.
  t.e.ncomb = 2;
  t.e.strides = nullptr;
  uint32_t lev[2] = {1, 1};
  EXPECT_EQ(zlevcombfind(&t.e, lev), 2);
  t.e.lookup = nullptr;
  EXPECT_EQ(zlevcombfind(&t.e, lev), -1);
  ZEffect none{};
  EXPECT_EQ(zlevcombfind(&none, lev), 0);
}

TEST_F(Coding, KroneckerExpansionsAgree) {
  const double u[3] = {2, 3, 5};
  std::vector<double> a = {1, 10, 0, 0, 0, 0}, b = a, c = a, e = a;
  zkronexpand(a.data(), 2, u, 3);
  zkronexpand2(b.data(), 2, u, 3);
  EXPECT_EQ(a, (std::vector<double>{2, 3, 5, 20, 30, 50}));
  EXPECT_EQ(a, b);
  zkronexpandt(c.data(), 2, u, 3);
  zkronexpandt2(e.data(), 2, u, 3);
  EXPECT_EQ(c, (std::vector<double>{2, 20, 3, 30, 5, 50}));
  EXPECT_EQ(c, e);
}

// Design variables coded for one observation: level indices and numeric values by hand.
struct DesVars : Coding {
  std::vector<ZClassVar> cls{classvar(3, 0, 2), classvar(3, 0, 2)};
  std::vector<ZContVar> num{ZContVar{}, ZContVar{}};
  ZDesign d{};
  ZLevRequest req{};
  std::vector<uint32_t> lev{0, 0};
  std::vector<double> x{0, 0};
  std::vector<double> coded = std::vector<double>(8, 0);
  DesVars() {
    d.nclass = 2;
    d.classvars = cls.data();
    d.nnum = 2;
    d.numvars = num.data();
    req.design = &d;
    req.levelidx = lev.data();
    req.numvalues = x.data();
  }
  ZDesignVar var(int type) {
    ZDesignVar v{};
    v.type = type;
    v.coded = coded.data();
    v.codedlen = int32_t(coded.size());
    return v;
  }
  std::vector<double> out(int n) const { return std::vector<double>(coded.begin(), coded.begin() + n); }
};

TEST_F(DesVars, MultimemberWeightsAndNormalisation) {
  int32_t members[2] = {0, 1}, weights[2] = {0, 1};
  ZDesignVar v = var(1);
  v.nclass = 2;
  v.cls = members;
  v.nnum = 2;
  v.num = weights;
  v.hasweights = 1;
  v.normalise = 1;
  lev = {0, 2};
  x = {1.0, 3.0};
  zdesvarcode(&req, &v);
  EXPECT_EQ(out(3), (std::vector<double>{0.25, 0, 0.75}));
  EXPECT_EQ(v.weightsum, 4.0);
  x = {1e-13, 0.0};   // a sum of weights within 1.1e-12 of zero yields zeros
  zdesvarcode(&req, &v);
  EXPECT_EQ(out(3), (std::vector<double>{0, 0, 0}));
  lev = {1, 1};       // both members on one level
  x = {1, 1};
  v.normalise = 0;
  zdesvarcode(&req, &v);
  EXPECT_EQ(out(3), (std::vector<double>{0, 2, 0}));
}

TEST_F(DesVars, ClassCollectionAndSplines) {
  int32_t members[1] = {1}, nums[1] = {0};
  ZDesignVar v = var(2);
  v.nclass = 1;
  v.cls = members;
  v.nnum = 1;
  v.num = nums;
  lev = {0, 1};
  x = {4.5, 0};
  zdesvarcode(&req, &v);
  EXPECT_EQ(out(4), (std::vector<double>{4.5, 0, 1, 0}));   // value, then indicator of level 1
  d.flagsA = ZDES_CODED;                                    // coded: effect coding, reference last
  lev = {0, 2};
  zdesvarcode(&req, &v);
  EXPECT_EQ(out(3), (std::vector<double>{4.5, -1, -1}));
  d.flagsA = 0;
  // Truncated power basis of degree 2 with the knot 1 doubled: 1, x, x^2, (x-1)+^2, (x-1)+^1.
  double knots[2] = {1, 1};
  int32_t nk[1] = {2};
  double *kp[1] = {knots};
  ZSplineOpts sp{};
  sp.leading = 2;
  sp.degree = 2;
  sp.colspermember = 5;
  sp.nknots = nk;
  sp.knots = kp;
  ZDesignVar s = var(3);
  s.nnum = 1;
  s.num = nums;
  s.spline = &sp;
  x = {3, 0};
  zdesvarcode(&req, &s);
  EXPECT_EQ(out(5), (std::vector<double>{1, 3, 9, 4, 2}));
}

// B-spline form: the degree + 1 non-zero basis values placed from column (interval - degree) of
// each member's block of c + 1 - d columns (c knots: d below the data, max(d, 1) above), against
// splines::splineDesign on the knot vector extended by one knot at each end. Each row's second
// member takes the next point of the same knot vector, so that the two blocks differ.
TEST_F(DesVars, BSplineBasisAgainstR) {
  const auto rows = refdata::numbers(refdata::cells("design/data/design_bspline.txt"));
  ASSERT_FALSE(rows.empty());
  double worst = 0;
  std::string where;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto &r = rows[i];
    const int deg = int(r[0]), K = int(r[1]), C = deg ? K + 1 - deg : K;
    std::vector<double> knots(r.begin() + 2, r.begin() + 2 + K);
    size_t n = (i + 1) % rows.size();
    if (rows[n][1] != r[1] || !std::equal(knots.begin(), knots.end(), rows[n].begin() + 2)) n = i;
    ASSERT_EQ(int(r.size()), 3 + K + C);
    int32_t nk[2] = {K, K}, nums[2] = {0, 1};
    double *kp[2] = {knots.data(), knots.data()};
    std::vector<double> work(3 * size_t(deg + 1)), u(2 * size_t(C), 99.0);
    ZSplineOpts sp{};
    sp.basis = 1;
    sp.degree = deg;
    sp.colspermember = C;
    sp.nknots = nk;
    sp.knots = kp;
    sp.work = work.data();
    ZDesignVar s = var(3);
    s.nnum = 2;
    s.num = nums;
    s.spline = &sp;
    s.coded = u.data();
    s.codedlen = 2 * C;
    x = {r[2 + K], rows[n][2 + K]};
    zdesvarcode(&req, &s);
    for (int m = 0; m < 2; ++m)
      for (int j = 0; j < C; ++j) {
        const double want = (m ? rows[n] : r)[size_t(3 + K + j)], err = std::fabs(u[size_t(m * C + j)] - want);
        if (err > worst) {
          worst = err;
          where = "degree " + std::to_string(deg) + " x " + std::to_string(x[size_t(m)]) + " column " + std::to_string(j);
        }
      }
  }
  EXPECT_LE(worst, 1e-15) << "worst at " << where;
}

// Polynomial: the standardised values, then for each degree each variable times the monomials
// of the degree below from its first allowed one: x1^2, x1 x2, x2^2, x1^3, x1^2 x2, x1 x2^2, x2^3.
TEST_F(DesVars, PolynomialMonomials) {
  double means[2] = {1, 3}, scales[2] = {2, 8}, values[2];
  int32_t cum[4] = {0, 2, 5, 9}, first[6] = {0, 1, 2, 4, 5, 8};
  ZPolyTerms ps{};
  ps.means = means;
  ps.scales = scales;
  ps.values = values;
  ps.degree = 3;
  ps.cumterms = cum;
  ps.termpos = first;
  int32_t nums[2] = {0, 1};
  ps.factors = nums;   // the degree-1 terms: the members
  std::vector<double> u(9, 99.0);
  ZDesignVar v = var(4);
  v.poly = &ps;
  v.npolyvars = 2;
  v.num = nums;
  v.coded = u.data();
  v.codedlen = 9;
  x = {4, 7};
  const struct {
    uint8_t standardize;
    double a, b;  // the standardised values
  } cases[] = {{0, 4, 7}, {1, 3, 4}, {2, 2, 0.875}, {3, 1.5, 0.5}};
  for (const auto &c : cases) {
    ps.standardize = c.standardize;
    zdesvarcode(&req, &v);
    const double a = c.a, b = c.b;
    const std::vector<double> want = {a, b, a * a, a * b, b * b, a * a * a, a * a * b, a * b * b, b * b * b};
    for (size_t j = 0; j < want.size(); ++j)
      EXPECT_DOUBLE_EQ(u[j], want[j]) << "standardisation " << int(c.standardize) << " column " << j;
  }
  // A missing value makes every monomial that it enters missing; the others stay.
  ps.standardize = 0;
  x = {2, zlevmissingvalue()};
  zdesvarcode(&req, &v);
  const bool missing[9] = {false, true, false, true, true, false, true, true, true};
  for (size_t j = 0; j < 9; ++j) EXPECT_EQ(zlevmissing(u[j]), missing[j]) << "column " << j;
  EXPECT_EQ(u[2], 4.0);
  EXPECT_EQ(u[5], 8.0);
}

// Indexed: the current value (table entry - 1) as an indicator or a coded vector of the coding
// CLASS variable, missing when it cannot be computed, nothing below the base level, external
// values when the coding variable has them; the current value is reset after each call.
TEST_F(DesVars, IndexedVariableCoding) {
  cls[1] = classvar(4, 0, 3);          // the coding variable: four levels, effect coding
  ZIndexSpec ix{};
  ix.levelvar = 0;
  ix.codingvar = 1;
  ZDesignVar v = var(5);
  v.index = &ix;
  double ext0[4] = {5, 6, 7, 8};
  double *ext[2] = {nullptr, ext0};
  const double M = std::numeric_limits<double>::infinity();  // stands for the missing value
  const struct {
    bool coded, external;
    int base, level, current;
    std::vector<double> want;
  } cases[] = {
      {false, false, 0, 0, 2, {0, 0, 1, 0}},
      {false, false, 1, 2, 0, {1, 0, 0, 0}},
      {false, false, 0, 1, -1, {M, M, M, M}},
      {false, false, 1, 0, 2, {0, 0, 0, 0}},   // level below the base: nothing
      {true, false, 0, 0, 1, {0, 1, 0, 0}},    // coded: three effect-coding columns
      {true, false, 0, 0, 3, {-1, -1, -1, 0}}, // the reference level
      {true, false, 0, 0, -1, {M, M, M, 0}},
      {false, true, 0, 0, 1, {5, 6, 7, 8}},
  };
  for (const auto &c : cases) {
    d.flagsA = c.coded ? uint8_t(ZDES_CODED) : uint8_t(0);
    req.extcoding = c.external ? ext : nullptr;
    ix.base = c.base;
    ix.current = c.current;
    lev = {uint32_t(c.level), 0};
    zdesvarcode(&req, &v);
    std::vector<double> got = out(4);
    for (double &g : got)
      if (zlevmissing(g)) g = M;
    EXPECT_EQ(got, c.want) << "coded " << c.coded << " external " << c.external << " base " << c.base
                           << " level " << c.level << " current " << c.current;
    EXPECT_EQ(ix.current, -1);
  }
}

// External coding form of the effect-column filler: every column starts at the entry's value;
// a variable with an external vector multiplies it by the vector at the column's level (missing
// stays missing); one without keeps only the columns at the observation's level, crossed ones
// times their coded vector's element at that level.
TEST_F(DesVars, EffectColumnsWithExternalCoding) {
  // A (3 levels, effect coding, reference 2) and B (2 levels, reference coding, reference 1)
  // crossed, C (2 levels) nested; the column-level table lists (A, B, C) for each column.
  std::vector<ZClassVar> cv = {classvar(3, 0, 2), classvar(2, 2, 1), classvar(2, 0, 1)};
  d.nclass = 3;
  d.classvars = cv.data();
  int32_t crossed[2] = {0, 1}, nested[1] = {2}, all[3] = {0, 1, 2};
  std::vector<uint32_t> chosen = {0, 0, 0, 1, 0, 1, 2, 1, 0, 1, 0, 0, 2, 0, 0};
  ZEffect e{};
  e.ncrossed = 2;
  e.crossed = crossed;
  e.nnested = 1;
  e.nested = nested;
  e.nallclass = 3;
  e.allclass = all;
  e.chosen = chosen.data();
  e.chosenwidth = 3;
  e.basiccols = 5;
  e.ncols = 5;
  ZEffect effs[2] = {e, e};
  d.effects = effs;
  d.neffects = 2;
  ZDesignRowEntry row[2] = {{1.5, 0, 0}, {1.5, 0, 0}};
  d.row = row;
  std::vector<uint32_t> levels(3);
  req.levelidx = levels.data();
  std::vector<double> scratch(3);
  req.levelscratch = scratch.data();
  double extA[3] = {2, 3, 5}, extC[2] = {10, zlevmissingvalue()};
  const double M = std::numeric_limits<double>::infinity();
  const struct {
    bool a, c;
    uint8_t flags;
    int effect;
    std::vector<uint32_t> obs;
    std::vector<double> want;
  } cases[] = {
      // Columns (A, B, C): (0,0,0) (1,0,1) (2,1,0) (1,0,0) (2,0,0).
      {true, false, 0, 1, {1, 0, 0}, {3, 0, 0, 4.5, 7.5}},
      {true, false, 0, 1, {1, 1, 0}, {0, 0, 0, 0, 0}},    // B at its reference: coded element 0
      {true, false, 0, 1, {1, 0, 1}, {0, 4.5, 0, 0, 0}},  // nested C keeps only its own level
      // C external (its level 1 missing), A kept at its level times its coded element 1.
      {false, true, 0, 1, {1, 0, 0}, {0, M, 0, 15, 0}},
      {true, true, 0, 1, {1, 0, 0}, {30, M, 0, 45, 75}},
      // A at its reference level: element 2 exists only as the full first factor of effect 0.
      {false, true, ZDES_NOINT, 0, {2, 0, 0}, {0, 0, 0, 0, 15}},
      {false, true, ZDES_NOINT, 1, {2, 0, 0}, {0, 0, 0, 0, 0}},
      {false, true, 0, 0, {2, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    double *ext[3] = {c.a ? extA : nullptr, nullptr, c.c ? extC : nullptr};
    req.extcoding = ext;
    d.flagsA = c.flags;
    levels = c.obs;
    std::vector<double> slice(5, 99.0);
    EXPECT_EQ(zeffcolumns(&req, c.effect, slice.data()), 1);
    for (double &g : slice)
      if (zlevmissing(g)) g = M;
    EXPECT_EQ(slice, c.want) << "external A " << c.a << " C " << c.c << " flags " << int(c.flags) << " effect "
                             << c.effect << " levels " << c.obs[0] << c.obs[1] << c.obs[2];
  }
  // No external vector among the effect's variables: the ordinary form, one value at the entry's column.
  double *none[3] = {nullptr, nullptr, nullptr};
  req.extcoding = none;
  d.flagsA = 0;
  row[1].col = 3;
  std::vector<double> slice(5, 0.0);
  EXPECT_EQ(zeffcolumns(&req, 1, slice.data()), 1);
  EXPECT_EQ(slice, (std::vector<double>{0, 0, 0, 1.5, 0}));
}

TEST_F(Coding, ValidNameRule) {
  const struct {
    const char *in, *v7, *any;
  } cases[] = {{"1.5", "1D5", "1.5"},
               {"-2", "N2", "-2"},
               {"+3", "P3", "+3"},
               {"1E-5", "1EN5", "1E-5"},
               {"E5", "E5", "E5"},
               {"12", "12", "12"},
               {"2a", "2a", "2a"},
               {"A-B", "A-B", "A-B"},
               {"", "", ""},
               // Only digits make a number: a level of '-', '.' or '+' alone stays as it is.
               {"20-50", "20N50", "20-50"},
               {"---", "---", "---"},
               {".", ".", "."},
               {"+-.E", "+-.E", "+-.E"},
               {"-.5", "ND5", "-.5"}};
  for (const char *opt : {"V7", "any", "AN"}) {
    g_validvarname = opt;
    for (const auto &c : cases) {
      char f[8];
      std::memset(f, ' ', 8);
      std::memcpy(f, c.in, std::strlen(c.in));
      zvalidvarname(f, 8);
      const std::string want = std::string(opt) == "any" ? c.any : c.v7;
      EXPECT_EQ(std::string(f, ztrimlen(f, 8)), want) << opt << " " << c.in;
    }
  }
}

// Finished column names made valid names: under V7 (and UPCASE) every character a name cannot
// hold becomes '_', a leading digit gets '_' before it and the result is cut to the name length;
// under ANY the name stays as it is.
TEST_F(Coding, ValidColumnNames) {
  const struct {
    const char *in;
    int namelen;
    const char *v7;
  } cases[] = {{"treat6-MP", 32, "treat6_MP"},
               {"rxLev+5FU", 32, "rxLev_5FU"},
               {"size<=20", 32, "size__20"},
               {"size>50", 32, "size_50"},
               {"bagsDriver & Passenger", 32, "bagsDriver___Passenger"},
               {"grpa,b", 32, "grpa_b"},
               {"grpa b", 32, "grpa_b"},
               {"6-MP", 32, "_6_MP"},
               {"20N50", 32, "_20N50"},
               {"gg---", 32, "gg___"},
               {"x\xc3\xa9t\xc3\xa9", 32, "x__t__"},
               {"Intercept", 32, "Intercept"},
               {"_X1", 32, "_X1"},
               {"0123456789012345678901234567890x", 32, "_0123456789012345678901234567890"},
               {"1a-b", 4, "_1a_"},
               {"ab-cdef", 4, "ab_c"}};
  for (const char *opt : {"V7", "upcase", "ANY", "any"}) {
    g_validvarname = opt;
    const bool any = std::string(opt) == "ANY" || std::string(opt) == "any";
    for (const auto &c : cases) {
      const int len = int(std::strlen(c.in));
      std::vector<char> name(size_t(len) + 2, '#');
      std::memcpy(name.data(), c.in, size_t(len));
      const int got = zvalidcolname(name.data(), len, c.namelen);
      EXPECT_EQ(std::string(name.data(), size_t(got)), any ? std::string(c.in) : std::string(c.v7))
          << opt << " " << c.in;
      EXPECT_EQ(name[size_t(len) + 1], '#') << opt << " " << c.in << ": wrote past its room";
    }
  }
}

// The column of one design that stands for a column of another: by name and label, else by a
// label that names one column in each design and is not empty.
TEST_F(Coding, MatchingColumnsOfTwoDesigns) {
  struct Cols {
    std::vector<const char *> names, labels;
  };
  const Cols model{{"Intercept", "ga_b", "ga_b2", "ga_b3", "x", "y"},
                   {"Intercept", "g a b", "g a,b", "g a-b", "", ""}};
  const struct {
    Cols group;
    int column;
    int want;
  } cases[] = {
      {{{"Intercept", "ga_b", "ga_b2"}, {"Intercept", "g a,b", "g a-b"}}, 0, 0},
      {{{"Intercept", "ga_b", "ga_b2"}, {"Intercept", "g a,b", "g a-b"}},
       1,
       2},  // renumbered: by label
      {{{"Intercept", "ga_b", "ga_b2"}, {"Intercept", "g a,b", "g a-b"}}, 2, 3},
      {{{"ga_b9", "ga_b8"}, {"g a b", "g a b"}},
       0,
       -1},  // the label names two of the group's columns
      {{{"ga_b7"}, {"g a-b"}}, 0, 3},
      {{{"z"}, {""}}, 0, -1},  // an empty label is no match
      {{{"x"}, {""}}, 0, 4},   // same name and label
      {{{"q"}, {"no such label"}}, 0, -1},
  };
  auto design = [](const Cols &c) {
    ZDesign d{};
    d.ncolumns = int32_t(c.names.size());
    d.colnames = const_cast<char **>(c.names.data());
    d.collabels = const_cast<char **>(c.labels.data());
    return d;
  };
  const ZDesign m = design(model);
  for (const auto &c : cases) {
    const ZDesign g = design(c.group);
    EXPECT_EQ(zcolmatch(&g, c.column, &m), c.want)
        << c.group.names[size_t(c.column)] << " / " << c.group.labels[size_t(c.column)];
  }
  // The other way, from the model to a group without "g a b".
  const Cols group{{"Intercept", "ga_b", "ga_b2"}, {"Intercept", "g a,b", "g a-b"}};
  const ZDesign g = design(group);
  const int want[] = {0, -1, 1, 2, -1, -1};
  for (int j = 0; j < m.ncolumns; ++j)
    EXPECT_EQ(zcolmatch(&m, j, &g), want[j]) << model.names[size_t(j)];
  EXPECT_EQ(zcolmatch(&m, 6, &g), -1);
  EXPECT_EQ(zcolmatch(&m, -1, &g), -1);
}

// Unique column names over a design whose column names are given.
std::vector<std::string> unique(const std::vector<std::string> &in,
                                const std::vector<const char *> &reserved = {}) {
  ZDesign d{};
  ZLevRequest req{};
  req.design = &d;
  req.reserved = reserved.data();
  req.nreserved = int32_t(reserved.size());
  d.nclass = 1;
  d.ncolumns = int32_t(in.size());
  std::vector<char *> names;
  for (const auto &s : in) {
    auto *p = static_cast<char *>(zdesmemget(zmainpool(), s.size() + 1, 0x3004));
    std::memcpy(p, s.c_str(), s.size() + 1);
    names.push_back(p);
  }
  d.colnames = names.data();
  zcolnamesunique(&req);
  std::vector<std::string> out;
  for (int i = 0; i < d.ncolumns; ++i) out.push_back(d.colnames[i]);
  return out;
}

TEST_F(Coding, UniqueColumnNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(unique({"A", "A", "A"}), (V{"A", "A2", "A3"}));
  EXPECT_EQ(unique({"A", "A2", "A"}), (V{"A", "A2", "A3"}));
  // Names that differ only in case are one variable of a data set.
  EXPECT_EQ(unique({"drugA", "DrugA"}), (V{"drugA", "DrugA2"}));
  EXPECT_EQ(unique({"ta", "tA", "TA"}), (V{"ta", "tA2", "TA3"}));
  // The fixed columns of the output data sets and the BY variables stand before the first
  // column: a name equal to one of them, case aside, is numbered (the intercept too).
  EXPECT_EQ(unique({"Intercept", "_TYPE_", "gu", "scale", "LogLike", "gu2"},
                   {"_TYPE_", "Scale", "LogLike", "gu", "_TYPE_"}),
            (V{"Intercept", "_TYPE_2", "gu2", "scale2", "LogLike2", "gu23"}));
  EXPECT_EQ(unique({"Intercept", "x"}, {"intercept"}), (V{"Intercept2", "x"}));
  g_namelen = 8;
  EXPECT_EQ(unique({"ABCDEFGHIJ", "ABCDEFGHIJ", "X"}), (V{"ABCDEFGH", "ABCDEFG2", "X"}));
  EXPECT_EQ(unique({"X", "ABCDEFGH"}, {"abcdefgh"}), (V{"X", "ABCDEFG2"}));
  // A cut falls between the characters of a UTF-8 name (é is two bytes): never inside one.
  EXPECT_EQ(unique({"abcdef\xc3\xa9x", "abcdef\xc3\xa9x"}), (V{"abcdef\xc3\xa9", "abcdef2"}));
}

TEST_F(Coding, LabelsAreBalancedAndCutAt256) {
  ZLabelVar *r = zlabelvarnew(1, zmainpool());
  std::memset(r->label, 'v', 200);
  ZLabelLevel lv{};
  std::memset(lv.cls, ' ', 32);
  std::memcpy(lv.cls, "1.5", 3);
  std::memset(lv.label, ' ', 256);
  std::memset(lv.label, 'a', 200);
  std::memset(lv.codelabel, ' ', 256);
  std::memcpy(lv.codelabel, "OEFF 1", 6);
  std::memset(lv.codename, ' ', 32);
  std::memset(lv.namepart, ' ', 32);
  lv.owner = r;
  r->levels = &lv;
  std::memcpy(r->name, "Dose", 4);
  zvalidname(r, 1);
  // 200 + 1 + 200 > 256: the level label keeps 128 - 1 characters, the variable label 128.
  const std::string label(lv.label, 256);
  EXPECT_EQ(label.find_first_not_of('v'), 128u);
  EXPECT_EQ(ztrimlen(lv.label, 256), 256u);
  EXPECT_EQ(std::string(lv.namepart, ztrimlen(lv.namepart, 32)), "Dose1D5");
}

TEST_F(Coding, EffectChainUnlink) {
  std::vector<ZModelEffect *> e;
  for (int i = 0; i < 3; ++i) e.push_back(static_cast<ZModelEffect *>(zdesmemget(zmainpool(), sizeof(ZModelEffect), 0x3006)));
  e[0]->next = e[1];
  e[1]->next = e[2];
  ZModelEffect *head = e[0];
  EXPECT_EQ(zeffunlink(&head, e[1]), 0);
  EXPECT_EQ(head, e[0]);
  EXPECT_EQ(e[0]->next, e[2]);
  EXPECT_EQ(zeffunlink(&head, e[0]), 0);
  EXPECT_EQ(head, e[2]);
  ZModelEffect other{};
  EXPECT_EQ(zeffunlink(&head, &other), 1);
}


// The name of a token among the texts of the current statement's slot 1.
const char *const kTexts[] = {"Alpha", "beta", "Gamma"};
int normalize(const void *tok, char *buf, int size, int) {
  const auto *t = static_cast<const ZToken *>(tok);
  const int n = std::min<int>(t->len, size - 1);
  std::memcpy(buf, t->text, size_t(n));
  buf[n] = 0;
  return n;
}
const char *list_item(const ZStmtSlot *, int32_t i, int32_t *len) {
  *len = int32_t(std::strlen(kTexts[i]));
  return kTexts[i];
}

TEST_F(Coding, StatementTextOfAToken) {
  h.th.set(vxNameNormalize_V, vxNameNormalize_S, reinterpret_cast<void *>(&normalize));
  h.th.set(vxListItemGet_V, vxListItemGet_S, reinterpret_cast<void *>(&list_item));
  ZStmtSlot slots[2]{};
  slots[1].set = ZSLOT_LIST;
  slots[1].value.list.count = 3;
  ZStmtNode node{};
  node.nslots = 1;
  node.slots = slots;
  zparsectx()->current = &node;
  auto tok = [](const char *text) {
    ZToken t{};
    t.len = uint16_t(std::strlen(text));
    t.text = text;
    return t;
  };
  const struct { const char *name; int want; } cases[] = {{"beta", 1}, {"GAMMA", 2}, {"alpha", 0}, {"delta", -1}};
  for (const auto &c : cases) {
    ZToken t = tok(c.name);
    EXPECT_EQ(zeffstmtvar(&t), c.want) << c.name;
  }
  zparsectx()->current = nullptr;
  ZToken t = tok("beta");
  EXPECT_EQ(zeffstmtvar(&t), -1);
}

// Level texts of design variables: CLASS members labelled by parameterisation, splines by column.
TEST_F(DesVars, LevelTextsOfDesignVariables) {
  ZVarDesc xd{}, zd{}, gd{};
  xd.name = "x", xd.namelen = 1;
  zd.name = "z", zd.namelen = 1;
  gd.name = "g", gd.namelen = 1;
  num[0].desc = &xd;
  num[1].desc = &zd;
  cls[0] = classvar(10, 5, 9);
  cls[0].desc = &gd;
  ZReaderHolder holder{};
  holder.pool = zmainpool();
  req.holder = &holder;
  auto texts = [](const ZDesignVar &v) {
    std::string s;
    for (int k = 0; k < v.nlevels; ++k) s += (k ? " " : "") + std::string(v.leveltexts[k], size_t(v.leveltextlens[k]));
    return s;
  };
  int32_t g[1] = {0}, xz[2] = {0, 1};
  ZDesignVar c = var(2);
  c.nclass = 1;
  c.cls = g;
  c.nlevels = 10;
  zefflabels(&req, &c);
  EXPECT_EQ(texts(c), "g:OPOLY1 g:OPOLY2 g:OPOLY3 g:OPOLY4 g:OPOLY5 g:OPOLY6 g:OPOLY7 g:OPOLY8 g:OPOLY9 g:OPOLY10");
  EXPECT_EQ(c.longestlevel, 9);   // name length + 1 + 7
  ZSplineOpts sp{};
  sp.colspermember = 12;
  ZDesignVar s = var(3);
  s.spline = &sp;
  s.nnum = 1;
  s.num = xz;
  s.nlevels = 12;
  zefflabels(&req, &s);
  EXPECT_EQ(texts(s), "1 2 3 4 5 6 7 8 9 10 11 12");
  ZDesignVar s2 = var(3);
  s2.spline = &sp;
  s2.nnum = 2;
  s2.num = xz;
  s2.nlevels = 24;
  zefflabels(&req, &s2);
  EXPECT_EQ(texts(s2).substr(0, 20), "x:1 x:2 x:3 x:4 x:5 ");
  EXPECT_EQ(std::string(s2.leveltexts[23], size_t(s2.leveltextlens[23])), "z:12");
  sp.onecol = 1;
  ZDesignVar s3 = var(3);
  s3.spline = &sp;
  s3.nnum = 1;
  s3.num = xz;
  s3.nlevels = 12;
  zefflabels(&req, &s3);
  EXPECT_EQ(s3.leveltexts[0], nullptr);
}
}  // namespace
