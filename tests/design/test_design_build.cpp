// The design build from hand-built MODEL records: tables and widths, effects with the
// intercept, names, member lists, expansion over constructed design variables, column counts,
// and the table routines that find and add variables.
#include <gtest/gtest.h>

#include "design/zdesignbuild.h"
#include "tests/design/designhost.h"

using namespace dtest;

namespace {

// Each test gets its own host and an empty design. Entries in the effects' member arrays are
// positions in the lists set here, not variable numbers: numeric 0 and 1 are x and z, CLASS 0, 1
// and 2 are a, b and c. Variable s is registered but stands in neither list, so it can serve as an
// outsider. Fields of d that steer the build, such as fmtwidthsetting, have to be changed between
// construction and build().
struct Build {
  Host h;
  ZDesign d{};
  int x, z, a, b, c, s;  // numeric x, z; CLASS a (char 8), b (numeric, unformatted), c (format 5)
  Build() {
    x = h.addvar({"x", 1, 8, 0});
    z = h.addvar({"z", 1, 8, 0});
    a = h.addvar({"a", 2, 8, 0});
    b = h.addvar({"b", 1, 8, 0});
    c = h.addvar({"c", 1, 8, 5});
    s = h.addvar({"s", 2, 3, 0});
    h.setlists({x, z}, {a, b, c});
    d.fmtwidthsetting = -1;
  }
  // The vector must outlive the design, because the built effects point back into it through their
  // source field. A return of 0 means success.
  int build(std::vector<ZModelEffect> &effects, int noint = 0, int refcoding = 0) {
    return zdesignbuild(&d, nullptr, 1, 2, h.model(effects), 3, noint, refcoding);
  }
};

// Copies an array and its count into a vector, so one comparison checks length, order and content
// together.
std::vector<int32_t> list(const int32_t *p, int n) { return std::vector<int32_t>(p, p + n); }

}  // namespace

TEST(DesignBuild, InterceptOnlyAndNoIntercept) {
  for (int noint : {0, 1}) {
    Build t;
    std::vector<ZModelEffect> none;
    ASSERT_EQ(t.build(none, noint), 0);
    EXPECT_EQ(t.d.neffects, noint ? 0 : 1);
    // The flag has to be clear in the run with an intercept, not merely set in the other one.
    EXPECT_EQ(t.d.flagsA & ZDES_NOINT, noint ? int(ZDES_NOINT) : 0);
    if (noint) {
      EXPECT_EQ(t.d.row, nullptr);
    } else {
      EXPECT_STREQ(t.d.effects[0].name, "Intercept");
      EXPECT_EQ(t.d.effects[0].nmembers, 0);
      EXPECT_EQ(t.d.effects[0].source, nullptr);
      ASSERT_NE(t.d.row, nullptr);
      EXPECT_EQ(t.d.row[0].value, 0.0);
    }
    EXPECT_EQ(t.d.deforder, uint32_t('M'));
    EXPECT_EQ(t.d.defref, -2);
    // This limit of 20 comes from the host untouched; the tests that expect names to be cut or
    // kept at 20 characters depend on it.
    EXPECT_EQ(t.d.namelimit, 20);
  }
}

TEST(DesignBuild, TablesAndWidths) {
  // Setting -1 takes each variable's own width: 8 for the character variable a, 12 for the
  // unformatted numeric b, 5 for the format of c. Setting 0 gives 16 to all three, and the
  // positive setting 7 is itself the width.
  struct Case {
    int setting;
    std::vector<int> widths;
  } cases[] = {{-1, {8, 12, 5}}, {0, {16, 16, 16}}, {7, {7, 7, 7}}};
  for (const Case &c : cases) {
    Build t;
    t.d.fmtwidthsetting = c.setting;
    std::vector<ZModelEffect> none;
    ASSERT_EQ(t.build(none), 0);
    ASSERT_EQ(t.d.nclass, 3);
    // The value offsets must be the running sum of the widths before them. With setting -1 they
    // are 0, 8 and 20, the total is 25 and the widest is 12.
    int off = 0, widest = 0;
    for (int i = 0; i < 3; ++i) {
      const ZClassVar &cv = t.d.classvars[i];
      EXPECT_EQ(cv.fmtwidth, c.widths[size_t(i)]) << c.setting;
      EXPECT_EQ(cv.valueoffset, off);
      EXPECT_EQ(cv.order, uint32_t('U'));
      EXPECT_EQ(cv.reflevel, -2);
      EXPECT_EQ(cv.further[0], -1);
      off += cv.fmtwidth;
      widest = std::max(widest, cv.fmtwidth);
    }
    EXPECT_EQ(t.d.totalwidth, off);
    EXPECT_EQ(t.d.widest, widest);
    ASSERT_EQ(t.d.nnum, 2);
    EXPECT_EQ(t.d.numvars[1].desc->varnum, t.z);
    EXPECT_EQ(t.d.classvars[2].desc->varnum, t.c);
  }
}

TEST(DesignBuild, EffectsNamesAndMembers) {
  Build t;
  // A limit of 12 lies well below the 22 characters of the last effect's name, so the check on
  // that name shows the limit leaves it alone.
  t.h.setnamelimit(12);
  // These are list positions: xx names x twice, and abn holds b and c, the nested part of a(b*c).
  std::vector<int32_t> x{0}, xx{0, 0}, a{0}, ab{0, 1}, c{2}, abn{1, 2};
  std::vector<ZModelEffect> effects = {
      effect("a", nullptr, &a), effect("x*a", &x, &a), effect("a(b*c)", nullptr, &a, &abn),
      effect("intercept", nullptr, nullptr), effect("INTERCEPT  ", nullptr, nullptr), effect("x*x", &xx, nullptr),
      effect("a*b*c_with_a_long_name", nullptr, &ab, &c)};
  ASSERT_EQ(t.build(effects), 0);
  // Seven model effects plus the intercept put in front, so e[k] comes from effects[k - 1]. The
  // count nmodeleffects leaves the added one out.
  ASSERT_EQ(t.d.neffects, 8);
  EXPECT_EQ(t.d.nmodeleffects, 7);
  const ZEffect *e = t.d.effects;
  EXPECT_STREQ(e[0].name, "Intercept");
  EXPECT_STREQ(e[1].name, "a");
  EXPECT_EQ(e[1].source, &effects[0]);
  // This compares addresses, not text: without expansion the effect's name is the parsed name
  // itself.
  EXPECT_EQ(e[1].parsedname, e[1].name);
  EXPECT_EQ(list(e[2].cont, e[2].ncont), std::vector<int32_t>({0}));
  EXPECT_EQ(list(e[3].crossed, e[3].ncrossed), std::vector<int32_t>({0}));
  EXPECT_EQ(list(e[3].nested, e[3].nnested), std::vector<int32_t>({1, 2}));
  EXPECT_EQ(list(e[3].members, e[3].nmembers), std::vector<int32_t>({0, 1, 2}));
  EXPECT_EQ(e[3].allclass, e[3].members);  // no design variables: the member array itself
  EXPECT_EQ(e[3].nallclass, 3);
  // Effects without variables are still kept as effects of their own; only their names are brought
  // to one spelling, whatever the case or trailing blanks.
  EXPECT_STREQ(e[4].name, "Intercept");
  EXPECT_STREQ(e[5].name, "Intercept");
  EXPECT_EQ(e[6].ncont, 2);
  EXPECT_STREQ(e[7].name, "a*b*c_with_a_long_name");  // parsed names are not cut
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(e[k].design, &t.d);
    EXPECT_EQ(e[k].replica, 0);
  }
  // A negative effect role keeps the effects and refreshes their member lists only.
  ZEffect *before = t.d.effects;
  ASSERT_EQ(zdesignbuild(&t.d, nullptr, -1, -1, nullptr, -1, 0, 0), 0);
  // The same address as before shows that the effect array was not built anew.
  EXPECT_EQ(t.d.effects, before);
  EXPECT_EQ(t.d.neffects, 8);
}

TEST(DesignBuild, ExpansionOverEffectStatements) {
  // EFFECT statement 0 made design variables 0 and 1 (two sub-variables each), statement 1 made
  // 2, 3 and 4 (three each). x*S*T*a(b*c): the two references become 2 x 3 = 6 records, the
  // second reference varying fastest.
  Build t;
  // The design variables hold bare pointers into these strings, so the vector must not grow or go
  // away while they are in use.
  std::vector<std::string> names = {"S0", "S1", "T0", "T1", "T2"};
  std::vector<ZDesignVar> dv(5);
  for (size_t i = 0; i < 5; ++i) {
    dv[i].name = names[i].data();
    dv[i].namelen = int32_t(names[i].size());
    dv[i].nsub = i < 2 ? 2 : 3;
    dv[i].type = 2;
    dv[i].ncols = 1;
  }
  // One pair per statement, first design variable and count: statement 0 has 2 from 0 on,
  // statement 1 has 3 from 2 on.
  int32_t ranges[] = {0, 2, 2, 3};
  t.d.designvars = dv.data();
  t.d.ndesignvars = 5;
  t.d.stmtranges = ranges;
  t.d.effstmtread = 1;
  // In a crossed list, ZEFF_STMT_BASE - k refers to EFFECT statement k, while an entry from 0 up
  // is a CLASS position. Here cr reads S, T, a.
  std::vector<int32_t> x{0}, cr{ZEFF_STMT_BASE, ZEFF_STMT_BASE - 1, 0}, nested{1, 2}, a{0};
  std::vector<ZModelEffect> effects = {effect("x*S*T*a(b*c)", &x, &cr, &nested), effect("a", nullptr, &a)};
  ASSERT_EQ(t.build(effects), 0);
  ASSERT_EQ(t.d.neffects, 1 + 6 + 1);
  EXPECT_EQ(t.d.expansion[0], 6);
  const char *want[] = {"x*S0*T0*a(b*c)", "x*S0*T1*a(b*c)", "x*S0*T2*a(b*c)",
                        "x*S1*T0*a(b*c)", "x*S1*T1*a(b*c)", "x*S1*T2*a(b*c)"};
  for (int r = 0; r < 6; ++r) {
    const ZEffect &e = t.d.effects[1 + r];
    // Only the first of the six copies is not marked as a replica, which is what zeffectfind
    // relies on below.
    EXPECT_EQ(e.replica, r ? 1 : 0);
    EXPECT_EQ(e.ndesvars, 2);
    // For r = 4 this gives design variables 1 and 3, hence the name x*S1*T1*a(b*c).
    EXPECT_EQ(e.desvars[0], r / 3);
    EXPECT_EQ(e.desvars[1], 2 + r % 3);
    EXPECT_EQ(list(e.members, e.nmembers), std::vector<int32_t>({0, 1, 2}));
    // The two statement references have left the crossed list for desvars, so only a remains.
    EXPECT_EQ(e.ncrossed, 1);
    EXPECT_EQ(e.dvlink, &t.d.ndesignvars);
    EXPECT_STREQ(e.name, want[r]);  // 14 characters: within the limit of 20
  }
  EXPECT_STREQ(t.d.effects[7].name, "a");
  // zeffectfind: the copies of one model effect are contiguous; the first non-replica is chosen.
  int first = 0, count = 0;
  EXPECT_EQ(zeffectfind(&effects[0], &t.d, nullptr, &first, &count), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(zeffectfind(&effects[1], &t.d, nullptr, &first, &count), 1);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(count, 1);
  // Design-variable members join the all-CLASS list ahead of the effect's own.
  dv[0].nclass = 2;
  int32_t dvcls[] = {2, 1};
  dv[0].cls = dvcls;
  Build u;
  u.d.designvars = dv.data();
  u.d.ndesignvars = 5;
  u.d.stmtranges = ranges;
  u.d.effstmtread = 1;
  std::vector<int32_t> sa{ZEFF_STMT_BASE, 1};
  std::vector<ZModelEffect> e3 = {effect("S*b", nullptr, &sa)};
  ASSERT_EQ(u.build(e3), 0);
  const ZEffect &f = u.d.effects[1];  // copy 0: design variable 0 with CLASS members c, b
  // The effect's own b is already present through the design variable, so it is not listed a
  // second time.
  EXPECT_EQ(list(f.allclass, f.nallclass), std::vector<int32_t>({2, 1}));
  const ZEffect &g = u.d.effects[2];  // copy 1: design variable 1 without CLASS members
  EXPECT_EQ(list(g.allclass, g.nallclass), std::vector<int32_t>({1}));
}

TEST(DesignBuild, NameBuilderCutsAtTheLimit) {
  Build t;
  std::vector<ZModelEffect> none;
  ASSERT_EQ(t.build(none), 0);
  std::string sname = "SPLINE_OF_SOMETHING";
  ZDesignVar dv{};
  dv.name = sname.data();
  dv.namelen = int32_t(sname.size());
  t.d.designvars = &dv;
  t.d.ndesignvars = 1;
  // One array serves both lists: crossed starts at its first entry (a) and nested at its second
  // (b, c).
  int32_t cont[] = {0}, dvl[] = {0}, mem[] = {0, 1, 2};
  ZEffect e{};
  e.ncont = 1, e.cont = cont, e.ndesvars = 1, e.desvars = dvl;
  e.ncrossed = 1, e.crossed = mem, e.nnested = 2, e.nested = mem + 1;
  zeffnamemake(&t.d, &e);
  // The full name has 28 characters. The cut is by length alone, so it may fall inside a part: the
  // final G goes, along with everything after it.
  EXPECT_STREQ(e.name, "x*SPLINE_OF_SOMETHIN");  // x*SPLINE_OF_SOMETHING*a(b*c) cut to 20
  t.d.namelimit = 100;
  // A repeated call makes the name afresh from the current lists and limit; nothing of the earlier
  // name is left.
  zeffnamemake(&t.d, &e);
  EXPECT_STREQ(e.name, "x*SPLINE_OF_SOMETHING*a(b*c)");
  e.nnested = 0;
  zeffnamemake(&t.d, &e);
  EXPECT_STREQ(e.name, "x*SPLINE_OF_SOMETHING*a");
}

TEST(DesignBuild, ColumnCounts) {
  Build t;
  std::vector<int32_t> a{0}, ab{0, 1}, an{0}, bn{1};
  std::vector<ZModelEffect> effects = {effect("a", nullptr, &a), effect("a*b", nullptr, &ab),
                                       effect("a(b)", nullptr, &an, &bn)};
  ASSERT_EQ(t.build(effects, 0, 1), 0);
  EXPECT_EQ(t.d.flagsA & ZDES_CODED, ZDES_CODED);
  // The level counts are filled in by hand, since these tests read no data.
  t.d.classvars[0].nlevels = 3;
  t.d.classvars[1].nlevels = 2;
  t.d.effects[0].fullcols = 1;
  EXPECT_EQ(zeffcolcount(&t.d, 1), 2);      // a: 3 - 1
  EXPECT_EQ(zeffcolcount(&t.d, 2), 2);      // a*b: (3 - 1)(2 - 1)
  // Only crossed variables lose a level; the nested b keeps both, which gives 2 * 2 = 4.
  EXPECT_EQ(zeffcolcount(&t.d, 3), 4);      // a(b): (3 - 1) 2
  t.d.flagsA &= uint8_t(~ZDES_CODED);
  t.d.effects[2].fullcols = 6;
  // Every combination of levels has its column: 3 * 2 = 6.
  EXPECT_EQ(zeffcolcount(&t.d, 2), 6);      // full coding
  // Without an intercept the first effect's first crossed member keeps all its levels.
  Build u;
  std::vector<ZModelEffect> e2 = {effect("a*b", nullptr, &ab)};
  ASSERT_EQ(u.build(e2, 1, 1), 0);
  u.d.classvars[0].nlevels = 3;
  u.d.classvars[1].nlevels = 2;
  // a keeps its 3 levels and b still loses one: 3 * (2 - 1) = 3. With an intercept the same effect
  // has 2 columns.
  EXPECT_EQ(zeffcolcount(&u.d, 0), 3);
  // Design variables multiply the returned count but not the stored one.
  ZDesignVar dv{};
  dv.ncols = 4;
  u.d.designvars = &dv;
  int32_t dvl[] = {0};
  u.d.effects[0].ndesvars = 1;
  u.d.effects[0].desvars = dvl;
  // 3 columns times the 4 of the design variable.
  EXPECT_EQ(zeffcolcount(&u.d, 0), 12);
  EXPECT_EQ(u.d.effects[0].ncols, 3);
}

TEST(DesignTables, UniqueIntegers) {
  struct Case {
    std::vector<int32_t> in, out;
  } cases[] = {{{5, 3, 5, -1, 3, 7}, {5, 3, 7}}, {{4}, {4}}, {{}, {}}, {{2, 2, 2}, {2}}};
  // The case is copied because the routine works in place. It keeps first occurrences in their
  // order, drops the negative entry and returns how many remain; entries past that count are not
  // looked at.
  for (auto c : cases) {
    int n = zuniqints(c.in.data(), int(c.in.size()));
    EXPECT_EQ(std::vector<int32_t>(c.in.begin(), c.in.begin() + n), c.out);
  }
}

TEST(DesignTables, FindAndAddVariables) {
  Build t;
  t.h.setlists({}, {});
  std::vector<ZModelEffect> none;
  ASSERT_EQ(t.build(none), 0);
  EXPECT_EQ(zclassvarfind(&t.d, t.a), -1);
  // One match is enough for zclassvarany: after the additions below a is a CLASS variable and b is
  // not, yet the answer becomes 1.
  const int32_t nums[] = {t.a, t.b};
  EXPECT_EQ(zclassvarany(&t.d, 2, nums), 0);
  zclassvaradd(nullptr, &t.d, 1, &t.a);
  zclassvaradd(nullptr, &t.d, 1, &t.c);
  zclassvaradd(nullptr, &t.d, 1, &t.a);  // already there: nothing changes
  ASSERT_EQ(t.d.nclass, 2);
  EXPECT_EQ(zclassvarfind(&t.d, t.c), 1);
  EXPECT_EQ(t.d.classvars[1].fmtwidth, 5);
  // The values of c start after the 8 characters of a, and 8 + 5 gives the total of 13.
  EXPECT_EQ(t.d.classvars[1].valueoffset, 8);
  EXPECT_EQ(t.d.totalwidth, 13);
  EXPECT_EQ(zclassvarany(&t.d, 2, nums), 1);
  // Numeric variables: x is new, s is character (stays positive), z new, x again known.
  int32_t vars[] = {t.x, t.s, 0, t.z};
  int32_t idx[4] = {-7, -7, -7, -7};
  // Two variables are added but the result is 1, so it is not a count of additions. Entries that
  // were placed are set to 0, while s keeps its number.
  EXPECT_EQ(zcontvarsadd(nullptr, &t.d, 4, vars, idx), 1);
  EXPECT_EQ(vars[0], 0);
  EXPECT_EQ(vars[1], t.s);
  EXPECT_EQ(vars[3], 0);
  EXPECT_EQ(t.d.numvars[0].desc->varnum, t.x);
  EXPECT_EQ(t.d.numvars[1].desc->varnum, t.z);
  EXPECT_EQ(idx[0], 0);
  // Reversed on purpose: the indices returned are positions in the design's table, not in the
  // caller's array, and known variables are not added twice.
  int32_t again[] = {t.z, t.x};
  int32_t idx2[2];
  const int before = t.d.nnum;
  EXPECT_EQ(zcontvarsadd(nullptr, &t.d, 2, again, idx2), 0);
  EXPECT_EQ(t.d.nnum, before);
  EXPECT_EQ(idx2[0], 1);
  EXPECT_EQ(idx2[1], 0);
}

TEST(DesignTables, ModelEffectEquality) {
  std::vector<int32_t> a{0}, b{1}, ab{0, 1};
  ZModelEffect e1 = effect("a*b", nullptr, &ab), e2 = effect("a*b", nullptr, &ab), e3 = effect("a", nullptr, &a),
               e4 = effect("b", nullptr, &b);
  EXPECT_EQ(zmodeleffequal(&e1, &e2), 1);
  EXPECT_EQ(zmodeleffequal(&e1, &e3), 0);
  // Both have a single crossed member, so counts alone cannot tell them apart.
  EXPECT_EQ(zmodeleffequal(&e3, &e4), 0);
  EXPECT_EQ(zmodeleffequal(&e3, nullptr), 0);
}

TEST(DesignBuild, EffectInitFromAPool) {
  // zeffinitpool decodes provider references after the statement's continuous variables and
  // moves EFFECT-statement references into the design-variable list.
  Build t;
  std::vector<ZModelEffect> none;
  ASSERT_EQ(t.build(none), 0);  // two statement continuous variables
  ZVarProvider prov{};
  prov.nnum = 1;
  t.d.provider = &prov;
  // Two statement variables plus one from the provider; the reference -2 below therefore decodes
  // to position 2, the first after x and z.
  t.d.nnum = 3;
  int32_t ranges[] = {0, 1, 4, 2};
  t.d.stmtranges = ranges;
  std::vector<int32_t> cont{-2, 0}, cr{ZEFF_STMT_BASE - 1, 1};
  ZModelEffect pe = effect("Intercept ", &cont, &cr);
  ZEffect e{};
  ZPool *pool = vxPoolCreate(0, 1024, 0x1006);
  zeffinitpool(&t.d, &e, &pe, pool);
  EXPECT_EQ(list(e.cont, e.ncont), std::vector<int32_t>({2, 0}));
  // Statement 1 begins at design variable 4 and has two, but only its first is entered here.
  EXPECT_EQ(list(e.desvars, e.ndesvars), std::vector<int32_t>({4}));
  EXPECT_EQ(list(e.members, e.nmembers), std::vector<int32_t>({1}));
  EXPECT_EQ(e.ncrossed, 1);
  EXPECT_STREQ(e.name, "Intercept");
  EXPECT_EQ(e.source, &pe);
  // Deleted only after the last check that reads e, which was initialised with this pool.
  vxPoolDelete(pool);
}
