// Spline and polynomial EFFECT statements built from nodes on the real host: the binomial
// coefficient and the term counts, polynomial terms, names and labels, the spline options and
// the design variables a spline makes, the counting pass against the building pass, the moment
// sums of standardised polynomials, and the polynomial columns coded from the term record
// against R's polym(raw = TRUE) (tools/reference/design_poly.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "design/levels/zlev.h"
#include "design/zdesignbuild.h"
#include "design/zsplinepoly.h"
#include "host/zmissval.h"
#include "stathost/core/host.h"
#include "stathost/data/handles.h"
#include "tests/design/effnode.h"
#include "tests/design/levrig.h"
#include "tests/design/polyref.h"
#include "tests/support/hostareas.h"

namespace {

constexpr int kIntMax = 2147483647;

class SplinePoly : public hosttest::ScratchLibrary, public LevRig {
protected:
  void SetUp() override {
    start("splpoly", true, [&] { std::ofstream(dir / "d.csv") << "A,C,x,y,z\na,p,1,2,3\nb,q,2,3,5\n"; });
    reader = stathost::data::open_input(*host, "lib.d");
    ASSERT_TRUE(reader);
    x = varnum("x"), y = varnum("y"), z = varnum("z"), A = varnum("A"), C = varnum("C");
  }
  // Builds a design (numeric x, y, z; CLASS A) whose chain holds NODES in order, with an effect
  // per statement given in STMTEFFECTS (each referring to that EFFECT statement).
  bool make(const std::vector<EffNode *> &nodes, const std::vector<int> &stmteffects = {}) {
    log.clear();
    numlist.clear(), clslist.clear(), ptrs.clear();
    ZStmtNode *prev = &head;
    for (EffNode *n : nodes) prev = prev->next = &n->node;
    prev->next = nullptr;
    std::vector<Eff> effs;
    for (int j : stmteffects) effs.push_back({"e" + std::to_string(j), {}, {ZEFF_STMT_BASE - j}, {}});
    return LevRig::build(*host, {"x", "y", "z"}, {"A"}, effs, "");
  }
  // Messages of set 174 logged, in order.
  std::string messages() const {
    std::string s;
    for (const auto &e : log.entries())
      if (e.set == 174) s += (s.empty() ? "" : " ") + std::to_string(e.number);
    return s;
  }
  std::string names(int from, int count) const {
    std::string s;
    for (int i = from; i < from + count; ++i)
      s += (i > from ? " " : "") + std::string(d->designvars[i].name, size_t(d->designvars[i].namelen));
    return s;
  }
  std::string numname(int v) const { return std::string(d->numvars[v].desc->name, size_t(d->numvars[v].desc->namelen)); }

  int32_t x = 0, y = 0, z = 0, A = 0, C = 0;
};

TEST_F(SplinePoly, BinomialCoefficientsAndTermCounts) {
  const struct {
    int n, k, want;
  } binom[] = {{5, 2, 10}, {7, 0, 1}, {7, 7, 1}, {9, 8, 9}, {9, 1, 9}, {10, 3, 120}, {10, 7, 120},
               {30, 15, 155117520}, {33, 16, 1166803110}, {34, 17, kIntMax}, {40, 20, kIntMax}, {3, 5, 0}};
  for (const auto &c : binom) EXPECT_EQ(zbinom(c.n, c.k), c.want) << "C(" << c.n << ", " << c.k << ")";
  // Terms of degree 1..d of n members, no member more than e times: counted against the
  // exponent vectors themselves.
  for (int n = 1; n <= 4; ++n)
    for (int d = 1; d <= 5; ++d)
      for (int e = 1; e <= d; ++e) {
        int want = 0;
        std::vector<int> a(size_t(n), 0);
        std::function<void(int, int)> walk = [&](int i, int left) {
          if (i == n) {
            want += left < d;
            return;
          }
          for (int p = 0; p <= e && p <= left; ++p) walk(i + 1, left - p);
        };
        walk(0, d);
        EXPECT_EQ(zpolycount(n, d, e), want) << "n " << n << " d " << d << " e " << e;
        if (e == d) {
          EXPECT_EQ(zpolycount(n, d, e), zbinom(n + d, d) - 1);
        }
      }
  EXPECT_EQ(zpolycount(40, 20, 20), kIntMax);
}

// Polynomial terms, their order, names and members, one design variable per term.
TEST_F(SplinePoly, PolynomialTermsAndNames) {
  struct Case {
    const char *what;
    std::function<void(EffNode &)> set;
    bool threevars;
    std::string names, messages;
  };
  const Case cases[] = {
      {"power labels", [](EffNode &) {}, false, "x y x^2 x*y y^2", ""},
      {"repeated products", [](EffNode &e) { e.sw(24); }, false, "x y x*x x*y y*y", ""},
      {"both notations", [](EffNode &e) { e.sw(23), e.sw(24); }, false, "x y x^2 x*y y^2", "72"},
      {"maximum exponent 1", [](EffNode &e) { e.num(21, 1); }, false, "x y x*y", ""},
      {"statement name first", [](EffNode &e) { e.sw(25); }, false, "p_x p_y p_x^2 p_x*y p_y^2", ""},
      {"standardised", [](EffNode &e) { e.sw(21); }, false, "s_x s_y s_x^2 s_x*s_y s_y^2", ""},
      {"standardised without prefix", [](EffNode &e) { e.sw(21), e.sw(22); }, false, "x y x^2 x*y y^2", ""},
      {"own labels", [](EffNode &e) { e.text(18, "**"), e.text(19, ":"); }, false, "x y x**2 x:y y**2", ""},
      {"no product label", [](EffNode &e) { e.sw(26), e.sw(24); }, false, "x y xx xy yy", ""},
      {"three variables, degree 3, maximum exponent 2",
       [](EffNode &e) { e.num(15, 3), e.num(21, 2); }, true,
       "x y z x^2 x*y x*z y^2 y*z z^2 x^2*y x^2*z x*y^2 x*y*z x*z^2 y^2*z y*z^2", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EffNode p("p", 4);
    p.list(3, c.threevars ? std::vector<int32_t>{x, y, z, y} : std::vector<int32_t>{x, y, x});
    if (!c.threevars) p.num(15, 2);
    c.set(p);
    ASSERT_TRUE(make({&p}, {0}));
    const int n = d->ndesignvars;
    EXPECT_EQ(names(0, n), c.names);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(d->rc, 0);
    EXPECT_EQ(d->stmtranges[1], n);
    EXPECT_EQ(d->neffects, 1 + n);   // the intercept and the effect over every term
    for (int i = 0; i < n; ++i) {
      const ZDesignVar &v = d->designvars[i];
      EXPECT_EQ(v.type, 4);
      EXPECT_EQ(v.ncols, 1);
      EXPECT_EQ(v.count2, 1);
      EXPECT_EQ(v.nsub, n);
      EXPECT_EQ(v.groupstart, 0);
      EXPECT_EQ(v.flags[ZDV_SUB], 1);
      EXPECT_EQ(v.flags[ZDV_LATER], i > 0);
      EXPECT_EQ(v.flags[ZDV_FIRST], i == 0);
      EXPECT_EQ(std::string(v.groupname, size_t(v.grouplen)), "p");
      // The numeric members are the term's factors: written as repeated products without
      // prefix, their names joined by '*'.
      std::string prod;
      for (int k = 0; k < v.nnum; ++k) prod += (k ? "*" : "") + numname(v.num[k]);
      ZPolyTerms plain = *v.poly;
      plain.notation = 1, plain.prefixlen = 0, plain.product = const_cast<char *>("*"), plain.productlen = 1;
      char buf[64];
      EXPECT_EQ(zpolyterm(d, &plain, v.nnum, v.num, buf), int(prod.size()));
      EXPECT_EQ(std::string(buf), prod);
    }
    head.next = nullptr;
  }
}

// All terms in one design variable: columns and labels; the design's flag ZDES_ONEDESVAR does the
// same.
TEST_F(SplinePoly, PolynomialInOneDesignVariable) {
  for (int viaflags = 0; viaflags <= 1; ++viaflags) {
    SCOPED_TRACE(viaflags ? "ZDES_ONEDESVAR" : "switch 20");
    EffNode p("p", 4), q("q", 2);
    p.list(3, {x, y});
    p.num(15, 2);
    if (viaflags)
      flagsB = ZDES_ONEDESVAR;
    else p.sw(20);
    q.list(3, {z});
    ASSERT_TRUE(make({&p, &q}, {0, 1}));
    flagsB = 0;
    ASSERT_EQ(d->ndesignvars, 2);
    const ZDesignVar &v = d->designvars[0];
    EXPECT_EQ(std::string(v.name, size_t(v.namelen)), "p");
    EXPECT_EQ(v.ncols, 5);
    EXPECT_EQ(v.count2, 5);
    EXPECT_EQ(v.nsub, 1);
    EXPECT_EQ(v.nnum, 2);
    EXPECT_NE(v.groupname, v.name);
    std::string labels;
    for (int t = 0; t < 5; ++t) labels += (t ? " " : "") + std::string(v.termlabels[t], size_t(v.labellens[t]));
    EXPECT_EQ(labels, "x y x^2 x*y y^2");
    EXPECT_EQ(v.widestlabel, 3);
    EXPECT_EQ(std::string(d->designvars[1].name), "q");
    EXPECT_EQ(d->stmtranges[2], 1);
  }
  // A statement of one term, one design variable per term: the term is its own group name.
  EffNode p("p", 4);
  p.list(3, {y});
  ASSERT_TRUE(make({&p}));
  ASSERT_EQ(d->ndesignvars, 1);
  EXPECT_EQ(std::string(d->designvars[0].name), "y");
  EXPECT_EQ(d->designvars[0].groupname, d->designvars[0].name);
}

// The spline design variables: one, or one per variable, scale and basis function, and their
// names.
TEST_F(SplinePoly, SplineDesignVariablesAndNames) {
  struct Case {
    const char *what;
    std::function<void(EffNode &)> set;
    bool twovars;
    uint8_t flags;
    std::string names;
  };
  const Case cases[] = {
      {"one design variable", [](EffNode &) {}, true, 0, "s"},
      {"one per variable", [](EffNode &e) { e.sw(2); }, true, 0, "s_x s_y"},
      {"one per variable, ZDES_ONEDESVAR", [](EffNode &e) { e.sw(2); }, true, ZDES_ONEDESVAR, "s"},
      {"one per basis function (K + 1 + D)", [](EffNode &e) { e.sw(3); }, false, 0,
       "s:1 s:2 s:3 s:4 s:5 s:6 s:7"},
      {"ZDES_ONECOL as switch 3", [](EffNode &) {}, false, ZDES_ONECOL,
       "s:1 s:2 s:3 s:4 s:5 s:6 s:7"},
      {"natural, one per basis function (K - 2 + 2)",
       [](EffNode &e) { e.sw(1), e.sw(3), e.num(8, 4); }, true, 0,
       "s_x:1 s_x:2 s_x:3 s_x:4 s_y:1 s_y:2 s_y:3 s_y:4"},
      {"natural without leading terms, one per basis function (K - 2)",
       [](EffNode &e) { e.sw(1), e.sw(3), e.sw(6), e.num(8, 4); }, false, 0, "s:1 s:2"},
      {"truncated power without the constant (K + D)",
       [](EffNode &e) { e.sw(3), e.sw(5), e.num(10, 2), e.num(8, 1), e.num(5, 1); }, false, 0,
       "s:1 s:2"},
      {"multiscale", [](EffNode &e) { e.num(13, 2), e.num(11, 1), e.num(12, 2); }, false, 0,
       "s_S1 s_S2"},
      {"multiscale, one per basis function (D + 1 + 2^scale)",
       [](EffNode &e) { e.num(13, 2), e.num(11, 0), e.num(12, 1), e.num(5, 1), e.sw(3); }, false, 0,
       "s_S0:1 s_S0:2 s_S0:3 s_S1:1 s_S1:2 s_S1:3 s_S1:4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EffNode s("s", 3);
    s.list(3, c.twovars ? std::vector<int32_t>{x, y} : std::vector<int32_t>{x});
    c.set(s);
    flagsB = c.flags;
    ASSERT_TRUE(make({&s}, {0}));
    flagsB = 0;
    const int n = d->ndesignvars;
    EXPECT_EQ(names(0, n), c.names);
    EXPECT_EQ(d->stmtranges[1], n);
    EXPECT_EQ(d->designvars[0].stmtvars, n);
    EXPECT_EQ(messages(), "");
    const bool split = n > 1;
    for (int i = 0; i < n; ++i) {
      const ZDesignVar &v = d->designvars[i];
      ASSERT_NE(v.spline, nullptr);
      EXPECT_EQ(v.type, 3);
      EXPECT_EQ(v.nsub, n);
      EXPECT_EQ(v.flags[ZDV_SUB], split);
      EXPECT_EQ(v.nnum, split ? 1 : int(s.lists[0].size()));
      EXPECT_EQ(v.flags[ZDV_LATER], v.spline->onecol && v.namelen && v.name[v.namelen - 1] != '1');
      if (i > 0) {
        EXPECT_NE(v.spline, d->designvars[0].spline);   // each its own copy
      }
      if (v.spline->knotmethod == 2) {
        ASSERT_NE(v.spline->scale, nullptr);
        EXPECT_EQ(std::string(v.name).substr(3, 1), std::to_string(v.spline->scale[0]));
      }
      const int g = v.groupstart;
      EXPECT_EQ(d->designvars[g].num[0], v.num[0]);
      EXPECT_EQ(d->designvars[g].flags[ZDV_LATER], 0);
    }
    head.next = nullptr;
  }
}

// The option record: fields as the statement gives them, the automatic basis, the warnings and
// errors of the options and of the counting pass.
TEST_F(SplinePoly, SplineOptions) {
  struct Case {
    const char *what;
    std::function<void(EffNode &)> set;
    std::string messages;
    int rc;
    std::function<void(const ZSplineOpts &)> check;
  };
  const double miss = zmissval('.');
  const Case cases[] = {
      {"defaults", [](EffNode &) {}, "", 0,
       [&](const ZSplineOpts &o) {
         EXPECT_EQ(o.basis, 1);
         EXPECT_EQ(o.knotmethod, 1);
         EXPECT_EQ(o.knotcount, 3);
         EXPECT_EQ(o.degree, 3);
         EXPECT_EQ(o.leading, 2);
         EXPECT_TRUE(zmissp(o.bounds[0]) && zmissp(o.bounds[1]));
       }},
      {"natural: automatic basis 2", [](EffNode &e) { e.sw(1); }, "", 0, [](const ZSplineOpts &o) { EXPECT_EQ(o.basis, 2); }},
      {"natural with B-splines", [](EffNode &e) { e.sw(1), e.num(10, 1); }, "88", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.basis, 2); }},
      {"natural of degree 2", [](EffNode &e) { e.sw(1), e.num(5, 2); }, "87", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.degree, 3); }},
      {"knot list with repeats", [](EffNode &e) { e.num(13, 3), e.dlist(9, {1, 2, 1, 1, 1, 1}); }, "62", 4,
       [](const ZSplineOpts &o) {
         ASSERT_EQ(o.knotcount, 5);
         EXPECT_EQ(std::vector<double>(o.given, o.given + 5), (std::vector<double>{1, 1, 1, 1, 2}));
       }},
      {"percentiles sorted, 100 accepted", [](EffNode &e) { e.num(13, 5), e.dlist(8, {100, 0, 50}); }, "", 0,
       [](const ZSplineOpts &o) {
         ASSERT_EQ(o.knotcount, 3);
         EXPECT_NE(o.pctmode, 2);
         EXPECT_EQ(std::vector<double>(o.pcts, o.pcts + 3), (std::vector<double>{0, 50, 100}));
       }},
      {"percentiles by number", [](EffNode &e) { e.num(13, 5), e.num(8, 4); }, "", 0,
       [](const ZSplineOpts &o) {
         EXPECT_EQ(o.pctmode, 2);
         EXPECT_EQ(o.knotcount, 4);
       }},
      {"percentiles repeated", [](EffNode &e) { e.num(13, 5), e.num(5, 1), e.dlist(8, {5, 5, 5, 7}); }, "62", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.knotcount, 3); }},
      {"empty percentile list", [](EffNode &e) { e.num(13, 5), e.dlist(8, {}); }, "95 95", 4,
       [](const ZSplineOpts &o) {
         EXPECT_EQ(o.pctmode, 2);
         EXPECT_EQ(o.knotcount, 3);
       }},
      {"truncated power: multiscale becomes equally spaced", [](EffNode &e) { e.num(10, 2), e.num(13, 2); }, "26", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.knotmethod, 1); }},
      {"truncated power: boundary values and switch 7", [](EffNode &e) { e.num(10, 2), e.num(6, 0), e.sw(7); }, "27 28", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.extspacing, 1); }},
      {"truncated power: full vector as a knot list", [](EffNode &e) { e.num(10, 2), e.num(13, 6), e.dlist(9, {1, 2}); },
       "60", 4, [](const ZSplineOpts &o) { EXPECT_EQ(o.knotmethod, 3); }},
      {"B-splines: boundary values with switch 7", [](EffNode &e) { e.num(6, -1), e.num(7, 9), e.sw(7); }, "29", 4,
       [](const ZSplineOpts &o) { EXPECT_TRUE(zmissp(o.bounds[0]) && zmissp(o.bounds[1])); }},
      {"B-splines: boundary values with a full vector",
       [](EffNode &e) { e.num(7, 9), e.num(13, 6), e.dlist(9, {0, 0, 0, 1, 2, 3, 3, 3}); }, "68", 4,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.knotcount, 8); }},
      {"boundary handling", [](EffNode &e) { e.sw(5); }, "", 0, [](const ZSplineOpts &o) { EXPECT_EQ(o.leading, 1); }},
      {"switch 6 wins", [](EffNode &e) { e.sw(5), e.sw(6); }, "", 0, [](const ZSplineOpts &o) { EXPECT_EQ(o.leading, 0); }},
      {"natural with two knots", [](EffNode &e) { e.sw(1), e.num(8, 2); }, "86", 0, nullptr},
      // A natural basis leads with 1 and x only: without them 3 knots leave 1 column, 4 leave 2.
      {"natural with three knots, switch 6", [](EffNode &e) { e.sw(1), e.sw(6), e.num(8, 3); }, "", 0,
       [](const ZSplineOpts &o) { EXPECT_EQ(o.leading, 0); }},
      {"natural with four knots, switch 6", [](EffNode &e) { e.sw(1), e.sw(6), e.num(8, 4); }, "", 0, nullptr},
      {"given bounds kept", [&](EffNode &e) { e.num(6, -1), e.num(7, miss); }, "", 0,
       [](const ZSplineOpts &o) {
         EXPECT_EQ(o.bounds[0], -1);
         EXPECT_TRUE(zmissp(o.bounds[1]));
       }},
      // Errors: the build fails.
      {"percentile above 100", [](EffNode &e) { e.num(13, 5), e.dlist(8, {50, 100.5}); }, "96", 1012, nullptr},
      {"start scale above end scale", [](EffNode &e) { e.num(13, 2), e.num(11, 3), e.num(12, 2); }, "81", 1012, nullptr},
      {"no basis columns", [](EffNode &e) { e.sw(6), e.num(8, 0), e.num(10, 2); }, "73", 1012, nullptr},
      {"natural with two knots, switch 6: no basis columns", [](EffNode &e) { e.sw(1), e.sw(6), e.num(8, 2); }, "86 73",
       1012, nullptr},
      {"full vector shorter than 2 D", [](EffNode &e) { e.num(13, 6), e.dlist(9, {0, 1, 2, 3, 4}); }, "61", 1012, nullptr},
      {"natural with equal knots", [](EffNode &e) { e.sw(1), e.num(13, 3), e.dlist(9, {1, 2, 2, 3}); }, "90", 1012, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EffNode s("s", 3);
    s.list(3, {x});
    c.set(s);
    const bool ok = make({&s});
    EXPECT_EQ(ok, c.rc < 1012);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(d->rc, c.rc);
    if (ok && c.check) c.check(*d->designvars[0].spline);
    head.next = nullptr;
  }
}

// Failures of the members: a CLASS variable in a polynomial, a character variable in a spline
// or a polynomial.
TEST_F(SplinePoly, MemberFailures) {
  const struct {
    int type;
    std::vector<int32_t> vars;
    int message;
  } cases[] = {{4, {x, A}, 69}, {3, {x, C}, 25}, {4, {C, y}, 25}};
  for (const auto &c : cases) {
    EffNode e("bad", c.type);
    e.list(3, c.vars);
    EXPECT_FALSE(make({&e}));
    EXPECT_EQ(messages(), std::to_string(c.message));
    EXPECT_EQ(d->rc, 1012);
    head.next = nullptr;
  }
}

// The counting pass counts what the building pass makes where the two used to differ: terms
// dropped by the maximum exponent, repeated knots, a full knot vector of B-splines, a natural
// spline with the basis left automatic. A statement after them lands right after their design
// variables and each effect expands over its statement's variables.
TEST_F(SplinePoly, CountingPassCountsAsTheBuildingPassMakes) {
  EffNode p("p", 4), k("k", 3), f("f", 3), n("n", 3), c("c", 2);
  p.list(3, {x, y, z});
  p.num(15, 3);
  p.num(21, 1);   // x y z x*y x*z y*z x*y*z
  k.list(3, {x});
  k.sw(3);
  k.num(13, 3);
  k.dlist(9, {1, 1, 1, 1, 1, 1, 2});   // kept 1 1 1 1 2: K + 1 + D = 9
  f.list(3, {y});
  f.sw(3);
  f.num(13, 6);
  f.dlist(9, {0, 0, 0, 0, 1, 2, 3, 3, 3, 3});   // K - D + 1 = 8
  n.list(3, {z});
  n.sw(1);
  n.sw(3);
  n.num(8, 5);   // natural: K - 2 + 2 = 5
  c.list(3, {A, x});
  ASSERT_TRUE(make({&p, &k, &f, &n, &c}, {0, 1, 2, 3, 4}));
  const int want[] = {7, 9, 8, 5, 1};
  int at = 0;
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(d->stmtranges[2 * s], at) << "statement " << s;
    EXPECT_EQ(d->stmtranges[2 * s + 1], want[s]) << "statement " << s;
    EXPECT_EQ(d->expansion[s], want[s]) << "statement " << s;
    at += want[s];
  }
  ASSERT_EQ(d->ndesignvars, at);
  for (int i = 0; i < at; ++i) EXPECT_NE(d->designvars[i].type, 0) << "design variable " << i;
  EXPECT_EQ(names(0, 7), "x y z x*y x*z y*z x*y*z");
  EXPECT_EQ(names(at - 1, 1), "c");
  EXPECT_EQ(d->designvars[at - 1].nclass, 1);
  EXPECT_EQ(d->neffects, 1 + at);
}

// Over the combinations of the spline options, every statement that builds fills exactly the
// design variables counted for it, each of them a spline.
TEST_F(SplinePoly, CountingAndBuildingAgreeOverTheSplineOptions) {
  int built = 0;
  for (int natural = 0; natural <= 1; ++natural)
    for (int basis = 0; basis <= 2; ++basis)
      for (int method = 1; method <= 6; ++method)
        for (int split = 0; split <= 3; ++split)
          for (int bound = 0; bound <= 2; ++bound)
            for (int flags : {0, int(ZDES_ONECOL)}) {
              EffNode s("s", 3), c("c", 2);
              s.list(3, {x, y});
              if (natural) s.sw(1);
              if (basis) s.num(10, basis);
              s.num(13, method);
              s.num(5, 2);
              if (split & 1) s.sw(2);
              if (split & 2) s.sw(3);
              if (bound) s.sw(4 + bound);
              if (method == 2) s.num(11, 1), s.num(12, 2);
              if (method == 5) s.dlist(8, {10, 10, 10, 10, 50});
              else if (method >= 3) s.dlist(9, {0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 4, 4, 4});
              c.list(3, {z});
              flagsB = uint8_t(flags);
              const bool ok = make({&s, &c}, {0});
              flagsB = 0;
              const std::string what = "natural " + std::to_string(natural) + " basis " + std::to_string(basis) +
                                       " method " + std::to_string(method) + " split " + std::to_string(split) +
                                       " bound " + std::to_string(bound) + " flags " + std::to_string(flags);
              if (!ok) {   // refused with an error of the options, never for want of room
                const std::string m = messages();
                const std::string last = m.substr(m.find_last_of(' ') == std::string::npos ? 0 : m.find_last_of(' ') + 1);
                EXPECT_TRUE(last == "61" || last == "73" || last == "90") << what << ": " << m;
                EXPECT_EQ(d->rc, 1012) << what;
                continue;
              }
              ++built;
              const int made = d->stmtranges[1];
              ASSERT_EQ(d->ndesignvars, made + 1) << what;
              EXPECT_EQ(d->stmtranges[2], made) << what;
              EXPECT_EQ(d->expansion[0], made) << what;
              for (int i = 0; i < made; ++i) EXPECT_EQ(d->designvars[i].type, 3) << what << " variable " << i;
              EXPECT_EQ(d->designvars[made].type, 2) << what;
            }
  EXPECT_GT(built, 300);
}

// Moment sums for polynomials standardised from them: kind 1 the plain record (map A), kind 2
// the weighted one (map B), listing the numeric members of design variables; kind 3 none.
TEST_F(SplinePoly, MomentSumsOfStandardisedPolynomials) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    EffNode p("p", 4), q("q", 2);
    p.list(3, {z, x});
    p.sw(21);
    p.num(20, kind);
    q.list(3, {A});
    ASSERT_TRUE(make({&p, &q}));
    EXPECT_EQ(d->moments[0] != nullptr, kind == 1);
    EXPECT_EQ(d->moments[1] != nullptr, kind == 2);
    EXPECT_EQ(d->stdmapA, static_cast<void *>(d->moments[0]));
    EXPECT_EQ(d->stdmapB, static_cast<void *>(d->moments[1]));
    if (ZMomentSums *m = d->moments[kind == 2 ? 1 : 0]) {
      ASSERT_EQ(m->nlisted, 2);
      EXPECT_EQ(numname(m->listed[0]) + numname(m->listed[1]), "xz");
    }
    EXPECT_EQ(d->designvars[0].poly->standardize, 3);
    EXPECT_EQ(d->designvars[0].poly->source, kind);
    head.next = nullptr;
  }
}

// The columns of a polynomial kept in one design variable, coded from its term record, against
// R's polym(raw = TRUE) matched by exponents; with maximum exponent 2 the cubes are left out
// and the other columns keep their values.
TEST_F(SplinePoly, PolynomialColumnsAgainstR) {
  const PolyRef ref;
  const auto &rows = ref.rows.at("raw");
  ASSERT_EQ(rows.size(), 5u);
  for (int e = 3; e >= 2; --e) {
    SCOPED_TRACE("maximum exponent " + std::to_string(e));
    EffNode p("p", 4);
    p.list(3, {x, y, z});
    p.sw(20);
    p.num(15, 3);
    p.num(21, e);
    ASSERT_TRUE(make({&p}));
    ZDesignVar &v = d->designvars[0];
    const ZPolyTerms &t = *v.poly;
    ASSERT_EQ(t.nterms, e == 3 ? 19 : 16);
    std::vector<double> coded(size_t(t.nterms)), vals(size_t(d->nnum));
    v.coded = coded.data();
    v.codedlen = t.nterms;
    v.npolyvars = t.nmembers;
    ZLevRequest r{};
    r.design = d;
    r.numvalues = vals.data();
    double worst = 0;
    std::string where;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (int m = 0; m < 3; ++m) vals[size_t(v.num[m])] = rows[i][size_t(m)];
      zdesvarcode(&r, &v);
      size_t off = 0;
      for (int k = 1, term = 0; k <= t.degree; ++k)
        for (int j = 0; j < t.perdegree[k - 1]; ++j, ++term, off += size_t(k)) {
          const double want = ref.term("raw", i, t.factors + off, k, v.num), got = coded[size_t(term)];
          ASSERT_FALSE(std::isnan(want)) << PolyRef::key(t.factors + off, k, v.num);
          const double err = std::fabs(got - want) / std::max(1.0, std::fabs(want));
          if (err > worst) worst = err, where = PolyRef::key(t.factors + off, k, v.num) + " of point " + std::to_string(i);
        }
    }
    EXPECT_LE(worst, 1e-14) << "worst at " << where;
    head.next = nullptr;
  }
}

}  // namespace
