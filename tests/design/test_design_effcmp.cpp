// Effect comparison and containment: the rules over variable lists, the numeric span test on
// the crossproducts of design columns, the comparison block, and the record-list comparisons.
#include <gtest/gtest.h>

#include <cstring>

#include "design/zeffcmp.h"
#include "design/ztype3.h"
#include "design/zmodeleff.h"
#include "design/zreclist.h"
#include "tests/design/designhost.h"

using namespace dtest;

namespace {

using L = std::vector<int32_t>;

struct Eff {
  L cont, members, desvars;
  ZEffect e{};
  Eff(L c, L m, L d = {}) : cont(std::move(c)), members(std::move(m)), desvars(std::move(d)) {
    e.ncont = int32_t(cont.size()), e.cont = cont.data();
    e.nmembers = e.ncrossed = int32_t(members.size()), e.members = e.crossed = members.data();
    e.ndesvars = int32_t(desvars.size()), e.desvars = desvars.data();
  }
};

}  // namespace

TEST(RecordLists, SetAndMultisetComparisons) {
  struct Case {
    L a, b;
    int set, multi;
  } cases[] = {
      {{1, 2}, {2, 1}, 0, 0},       {{1, 2, 3}, {2}, 1, 1},   {{2}, {1, 2}, -1, -1},
      {{1, 4}, {1, 2}, 999, 999},   {{}, {}, 0, 0},           {{}, {3}, -1, -1},
      {{3}, {}, 1, 1},              {{1, 1}, {1}, 0, 999},    {{1}, {1, 1}, 0, 999},
      {{1, 1, 2}, {1, 1}, 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zreclistcmp(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size()), 4), c.set);
    EXPECT_EQ(zreclistcount(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size()), 4), c.multi);
  }
}

TEST(EffectCompare, RulesWithoutDesignVariables) {
  Host h;
  Eff a({}, {0}), ab({}, {0, 1}), a2({}, {0}), x({0}, {}), z({1}, {}), xa({0}, {0}), xx({0, 0}, {}), b({}, {1});
  EXPECT_EQ(zeffcompare(&a.e, &a.e), 0);
  EXPECT_EQ(zeffcompare(&a.e, &a2.e), 0);
  EXPECT_EQ(zeffcompare(&a.e, &ab.e), -1);
  EXPECT_EQ(zeffcompare(&ab.e, &a.e), 1);
  EXPECT_EQ(zeffcompare(&x.e, &z.e), 999);
  EXPECT_EQ(zeffcompare(&xa.e, &a.e), 999);  // different continuous factors, whatever the members
  EXPECT_EQ(zeffcompare(&xx.e, &x.e), 999);  // x*x is not x
  EXPECT_EQ(zeffcompare(&a.e, &b.e), 999);
}

TEST(EffectCompare, NumericSpanTest) {
  // a has one column (diagonal 1); b one column orthogonal to it with diagonal r. b lies in a's
  // span when r, its residual after sweeping a, is at most 1.11e-9.
  Host h;
  for (double r : {1e-9, 2e-9}) {
    double xpx[] = {1.0, 0.0, r};
    ZEffCmpBlock blk{xpx, nullptr, nullptr};
    Eff a({}, {0}), b({}, {1});
    a.e.firstcol = 0, a.e.ncols = 1;
    b.e.firstcol = 1, b.e.ncols = 1;
    EXPECT_EQ(zeffcontain(&a.e, &b.e, &blk), r < 1.5e-9 ? 0 : 999) << r;
  }
  // Columns: 0 intercept, 1-2 dummies of A (they sum to the intercept), 3 a covariate.
  // A's columns span the intercept (different counts: 1), not the other way round.
  double xpx[] = {4, 2, 2, 2, 0, 2, 5, 3, 2, 9};  // packed: [4 2 2 5; 2 2 0 3; 2 0 2 2; 5 3 2 9]
  ZEffCmpBlock blk{xpx, nullptr, nullptr};
  Eff icpt({}, {}), A({}, {0}), x({0}, {});
  icpt.e.firstcol = 0, icpt.e.ncols = 1;
  A.e.firstcol = 1, A.e.ncols = 2;
  x.e.firstcol = 3, x.e.ncols = 1;
  EXPECT_EQ(zeffcontain(&A.e, &icpt.e, &blk), 1);
  EXPECT_EQ(zeffcontain(&icpt.e, &A.e, &blk), 999);
  EXPECT_EQ(zeffcontain(&A.e, &x.e, &blk), 999);
  EXPECT_EQ(zeffcontain(&A.e, &icpt.e, nullptr), 999);
}

TEST(EffectCompare, DesignVariableRules) {
  Host h;
  ZDesign d{};
  std::vector<ZDesignVar> dv(3);
  L cls{0, 1}, num{0};
  dv[0].type = 2;  // a collection of CLASS variables
  dv[0].nclass = 2, dv[0].cls = cls.data();
  dv[1].type = 2;  // a collection of CLASS variables too
  dv[1].nclass = 1, dv[1].cls = cls.data();
  dv[2].type = 4;  // a polynomial of x
  dv[2].nnum = 1, dv[2].num = num.data();
  d.designvars = dv.data();
  d.ndesignvars = 3;
  auto with = [&](Eff &e) {
    e.e.design = &d;
    e.e.dvlink = &d.ndesignvars;
  };
  Eff s({}, {}, {0}), sa({}, {0}, {0}), st({}, {}, {0, 1}), p({}, {}, {2}), a({}, {0}), x({0}, {});
  for (Eff *e : {&s, &sa, &st, &p}) with(*e);
  // Both with design variables: the same lists compare by their CLASS members.
  EXPECT_EQ(zeffcompare(&s.e, &sa.e), -1);
  // b has one more collection without numeric members: a is contained.
  EXPECT_EQ(zeffcompare(&s.e, &st.e), -1);
  EXPECT_EQ(zeffcompare(&st.e, &s.e), 1);
  // One side only: an intercept-like effect (no lists) is contained in a CLASS collection.
  Eff icpt({}, {});
  EXPECT_EQ(zeffcompare(&s.e, &icpt.e), 1);
  EXPECT_EQ(zeffcompare(&icpt.e, &s.e), -1);
  // A polynomial against a different covariate: neither.
  Eff z({1}, {});
  EXPECT_EQ(zeffcompare(&p.e, &z.e), 999);
  // Without a comparison block the numeric test answers neither.
  EXPECT_EQ(zeffcompare(&p.e, &icpt.e), 999);
  // An effect with design variables but no table link: neither.
  Eff lone({}, {}, {0});
  EXPECT_EQ(zeffcompare(&lone.e, &a.e), 999);
}

TEST(EffectCompare, BlockLifecycle) {
  Host h;
  ZDesign d{};
  std::vector<ZEffect> effs(3);
  int32_t dvl[] = {0};
  effs[1].ndesvars = 1, effs[1].desvars = dvl;
  effs[2].ndesvars = 1, effs[2].desvars = dvl;
  d.effects = effs.data();
  d.neffects = 3;
  ZDesignVar dv{};
  d.designvars = &dv;
  d.ndesignvars = 1;
  double xpx[] = {1, 0, 1, 0, 0, 1};
  EXPECT_EQ(zeffblocknew(&d, xpx, 0, 0, nullptr), 1);  // an empty matrix
  ASSERT_EQ(zeffblocknew(&d, xpx, 3, 0, nullptr), 0);
  EXPECT_EQ(effs[0].cmp, nullptr);
  ASSERT_NE(effs[1].cmp, nullptr);
  EXPECT_EQ(effs[1].cmp, effs[2].cmp);
  EXPECT_EQ(effs[1].cmp->contain[2][1], -99);
  EXPECT_EQ(effs[1].cmp->xpx[5], 1.0);
  EXPECT_EQ(zeffblockfree(&d), 3);
  EXPECT_EQ(effs[1].cmp, nullptr);
  EXPECT_EQ(effs[2].cmp, nullptr);
}

// The containment cache of the Type 3 code: every effect shares one block (the block of the
// design-variable effects when there is one); an answer is computed once and kept with its
// mirror, so a second question reads the cache.
TEST(EffectCompare, ContainmentCacheServesEveryEffect) {
  Host h;
  Eff a({}, {0}), ab({}, {0, 1}), x({0}, {});
  std::vector<ZEffect> effs{ZEffect{}, a.e, ab.e, x.e};
  ZDesign d{};
  d.effects = effs.data();
  d.neffects = 4;
  ASSERT_EQ(zeffcacheset(&d, nullptr), 0);
  ZEffCmpBlock *blk = effs[0].cmp;
  ASSERT_NE(blk, nullptr);
  for (const ZEffect &e : effs) EXPECT_EQ(e.cmp, blk);
  EXPECT_EQ(blk->xpx, nullptr);
  EXPECT_EQ(zhypcontaineff(&d, 2, 1), 1);     // A*B contains A
  EXPECT_EQ(blk->contain[2][1], 1);
  EXPECT_EQ(blk->contain[1][2], -1);          // the mirror, negated
  EXPECT_EQ(zhypcontaineff(&d, 3, 1), 999);
  EXPECT_EQ(blk->contain[1][3], 999);
  blk->contain[2][1] = 7;                     // a kept answer is not computed again
  EXPECT_EQ(zhypcontaineff(&d, 2, 1), 7);
  EXPECT_EQ(zeffblockfree(&d), 4);
  for (const ZEffect &e : effs) EXPECT_EQ(e.cmp, nullptr);

  // With an effect of design variables its block, crossproducts included, serves them all.
  int32_t dvl[] = {0};
  effs[3].ndesvars = 1, effs[3].desvars = dvl;
  ZDesignVar dv{};
  d.designvars = &dv;
  d.ndesignvars = 1;
  double xpx[] = {1, 0, 1, 0, 0, 1};
  ASSERT_EQ(zeffblocknew(&d, xpx, 3, 0, nullptr), 0);
  ZEffCmpBlock *withxpx = effs[3].cmp;
  ASSERT_EQ(zeffcacheset(&d, nullptr), 0);
  for (const ZEffect &e : effs) EXPECT_EQ(e.cmp, withxpx);
  EXPECT_EQ(withxpx->xpx[5], 1.0);
  zeffblockfree(&d);
}

// The parsed-effect comparison: position lists in turn (count first, positions signed), nesting
// values as 16-character fields, then the kind; under the flag the further word decides when the
// kinds are equal or b's kind is 3, and only b's word 4342 tells the two apart.
TEST(ModelEffectCompare, ListsValuesKindsAndTheFlaggedWord) {
  struct Spec {
    L cont, crossed, nested, nesting;
    const char *value;  // one nesting value, or null
    int32_t kind, word;
  };
  struct Case {
    Spec a, b;
    int flag, expect;  // expect: the exact result
  } cases[] = {
      {{{1}, {}, {}, {}, nullptr, 0, 0}, {{1, 2}, {}, {}, {}, nullptr, 0, 0}, 0, -1},
      {{{2}, {}, {}, {}, nullptr, 0, 0}, {{1}, {}, {}, {}, nullptr, 0, 0}, 0, 1},
      {{{}, {-2}, {}, {}, nullptr, 0, 0}, {{}, {1}, {}, {}, nullptr, 0, 0}, 0, -1},  // signed
      {{{}, {1}, {2}, {}, nullptr, 0, 0}, {{}, {1}, {3}, {}, nullptr, 0, 0}, 0, -1},
      {{{}, {}, {}, {4}, nullptr, 0, 0}, {{}, {}, {}, {}, nullptr, 0, 0}, 0, 1},
      {{{}, {}, {}, {}, "abc", 0, 0}, {{}, {}, {}, {}, "abd", 0, 0}, 0, -3},
      {{{}, {}, {}, {}, "b", 0, 0}, {{}, {}, {}, {}, "a", 0, 0}, 0, 1},
      {{{}, {}, {}, {}, "a", 0, 0}, {{}, {}, {}, {}, nullptr, 0, 0}, 0, 1},
      // Lists decide before kinds and words, flag or not.
      {{{1}, {}, {}, {}, nullptr, 3, 4342}, {{2}, {}, {}, {}, nullptr, 3, 4342}, 1, -1},
      // Flag clear: equal kinds are equal whatever the words; different kinds order by kind.
      {{{}, {1}, {}, {}, nullptr, 2, 1}, {{}, {1}, {}, {}, nullptr, 2, 4342}, 0, 0},
      {{{}, {1}, {}, {}, nullptr, 1, 0}, {{}, {1}, {}, {}, nullptr, 3, 4342}, 0, -1},
      {{{}, {1}, {}, {}, nullptr, 3, 0}, {{}, {1}, {}, {}, nullptr, 1, 4342}, 0, 1},
      // Flag set, b's kind not 3: different kinds still order by kind.
      {{{}, {1}, {}, {}, nullptr, 3, 0}, {{}, {1}, {}, {}, nullptr, 1, 4342}, 1, 1},
      {{{}, {1}, {}, {}, nullptr, 0, 9999}, {{}, {1}, {}, {}, nullptr, 2, 4342}, 1, -1},
      // Flag set, equal kinds or b's kind 3: b's word 4342 decides, any other word gives 0.
      {{{}, {1}, {}, {}, nullptr, 0, 7}, {{}, {1}, {}, {}, nullptr, 0, 8}, 1, 0},
      {{{}, {1}, {}, {}, nullptr, 1, 0}, {{}, {1}, {}, {}, nullptr, 3, 0}, 1, 0},
      {{{}, {1}, {}, {}, nullptr, 0, 4341}, {{}, {1}, {}, {}, nullptr, 0, 4342}, 1, -1},
      {{{}, {1}, {}, {}, nullptr, 0, -5}, {{}, {1}, {}, {}, nullptr, 0, 4342}, 1, -1},
      {{{}, {1}, {}, {}, nullptr, 0, 4342}, {{}, {1}, {}, {}, nullptr, 0, 4342}, 1, 1},
      {{{}, {1}, {}, {}, nullptr, 0, 4343}, {{}, {1}, {}, {}, nullptr, 0, 4342}, 1, 1},
      {{{}, {1}, {}, {}, nullptr, 5, 100}, {{}, {1}, {}, {}, nullptr, 3, 4342}, 1, -1},
      {{{}, {1}, {}, {}, nullptr, 1, 4342}, {{}, {1}, {}, {}, nullptr, 3, 4342}, 1, 1},
  };
  struct Built {
    Spec s;
    char value[1][16];
    ZModelEffect e{};
    explicit Built(const Spec &spec) : s(spec) {
      auto set = [](ZEffPosList &l, L &v) {
        l.count = l.capacity = int32_t(v.size());
        l.pos = v.data();
      };
      set(e.cont, s.cont), set(e.crossed, s.crossed), set(e.nested, s.nested), set(e.nesting, s.nesting);
      if (s.value) {
        std::memset(value[0], ' ', 16);
        std::memcpy(value[0], s.value, std::strlen(s.value));
        e.nvalues = e.capvalues = 1;
        e.values = value;
      }
      e.kind = s.kind;
      e.word = s.word;
    }
  };
  int i = 0;
  for (const Case &c : cases) {
    Built a(c.a), b(c.b);
    int r = 99;
    zeffcmp(&a.e, &b.e, c.flag, &r);
    EXPECT_EQ(r, c.expect) << "case " << i;
    ++i;
  }
}
