// Crossproducts, solutions and hypothesis sums of squares against R (lm, crossprod, Type III
// sums of squares from sum-to-zero coded fits; tools/reference/design_sscp.R) on 30 weighted
// observations with CLASS variables A (3 levels), B and C (2), an interaction and a nesting.
//
// Tolerances: the crossproducts are sums of 30 products accumulated in another order than R's
// crossprod, 1e-13 relative; the design crossproducts are well conditioned apart from their
// exact dependencies (condition of the independent columns' block 4.1e3 and 9.8e2), so the
// sweep's solutions and sums of squares carry errors of about condition x 1e-16, and 1e-11
// relative is checked (the largest error seen is 4.5e-14).
#include <gtest/gtest.h>

#include <map>

#include "design/levels/zlevel.h"
#include "design/levels/zobs.h"
#include "design/zdesignbuild.h"
#include "design/zsscp.h"
#include "tests/design/designhost.h"
#include "tests/support/refdata.h"

using namespace dtest;

namespace {

std::map<std::string, std::vector<double>> &ref() {
  static std::map<std::string, std::vector<double>> m = refdata::named("design/data/design_sscp.txt");
  return m;
}

void near_rel(double got, double want, double tol, const std::string &what) {
  EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want))) << what;
}

// The levelized model: CLASS A, B or C, the covariate x; effects as the MODEL record lists them.
// The test's row classification writes the sparse design row: a CLASS effect's column offset runs
// over its members' levels with the nested members varying slowest, then the crossed members in
// list order (the last fastest).
struct Model {
  Host h;
  ZDesign d{};
  ZLevRequest req{};
  ZReaderHolder holder{};
  std::vector<int32_t> xs{0}, a{0}, b{1}, ab{0, 1}, cv{1}, av{0};
  std::vector<ZModelEffect> effects;
  std::vector<double> resp;

  explicit Model(bool nested) {
    const auto &r = ref();
    const int ia = h.addvar({"A", 2, 2, 0}), ib = h.addvar({"B", 2, 2, 0}), ic = h.addvar({"C", 2, 2, 0});
    const int ix = h.addvar({"x", 1, 8, 0});
    h.setlists({ix}, {ia, nested ? ic : ib});
    if (nested) {
      effects = {effect("A", nullptr, &a), effect("C(A)", nullptr, &cv, &av), effect("x", &xs, nullptr)};
    } else {
      effects = {effect("A", nullptr, &a), effect("B", nullptr, &b), effect("A*B", nullptr, &ab),
                 effect("x", &xs, nullptr)};
    }
    ZStmtNode *m = h.model(effects);
    d.fmtwidthsetting = -1;
    d.flagsA = ZDES_RAWNUM;
    EXPECT_EQ(zdesignbuild(&d, nullptr, 1, 2, m, 3, 0, 0), 0);
    const size_t n = r.at("A").size();
    const char *second = nested ? "C" : "B";
    for (size_t i = 0; i < n; ++i) {
      Obs o;
      o.fmt = {"a" + std::to_string(int(r.at("A")[i])), std::string(1, char(second[0] + 32)) +
                                                            std::to_string(int(r.at(second)[i]))};
      o.chr = o.fmt;
      o.x = {r.at("x")[i]};
      o.y = {r.at("y")[i]};
      o.w = r.at("w")[i];
      h.obs.push_back(o);
    }
    // Levels, then the effects' columns as the levelization leaves them.
    ZLevContext *ctx = zlevctxnew(nullptr, &d);
    use_host_routines(ctx);
    zlevpass(nullptr, ctx, &d);
    for (int v = 0; v < d.nclass; ++v) {
      char **lv = nullptr;
      d.classvars[v].order = 'M';
      zlevtable(zmainpool(), ctx, &d, v, &lv);
    }
    vxPoolDelete(ctx->pool);
    uint32_t col = 0;
    for (int e = 0; e < d.neffects; ++e) {
      ZEffect &ef = d.effects[e];
      int c = 1;
      for (int k = 0; k < ef.nmembers; ++k) c *= d.classvars[ef.members[k]].nlevels;
      ef.fullcols = c;
      ef.firstcol = col;
      col += uint32_t(zeffcolcount(&d, e));
    }
    d.ncolumns = int32_t(col);
    holder.pool = zmainpool();
    req.holder = &holder;
    req.design = &d;
    req.nresponses = 1;
    resp.assign(1, 0.0);
    req.sscpnresp = 1;
    req.sscpresp = resp.data();
    req.restart = [](ZLevRequest *) { Host::current()->cursor = -1; return 0; };
    req.readnext = [](ZLevRequest *) { Host *hh = Host::current(); return ++hh->cursor < long(hh->obs.size()) ? 1 : 0; };
    req.weightclass = reinterpret_cast<void *>(+[](ZLevRequest *, double *w) {
      *w = Host::current()->obs[size_t(Host::current()->cursor)].w;
      return 1;
    });
    req.rowclass = reinterpret_cast<void *>(&rowclass);
    zsscpcbset(&req.sscplist);
  }

  static int rowclass(ZLevRequest *rq, double *y) {
    Host *hh = Host::current();
    const Obs &o = hh->obs[size_t(hh->cursor)];
    ZDesign *dd = rq->design;
    std::vector<int> lev(size_t(dd->nclass));
    for (int v = 0; v < dd->nclass; ++v) {
      std::string s = o.fmt[size_t(v)];
      s.resize(size_t(dd->classvars[v].fmtwidth), ' ');
      lev[size_t(v)] = zlevelfind(nullptr, &dd->classvars[v], s.data());
    }
    for (int e = 0; e < dd->neffects; ++e) {
      const ZEffect &ef = dd->effects[e];
      double val = 1.0;
      for (int k = 0; k < ef.ncont; ++k) val *= o.x[size_t(ef.cont[k])];
      int off = 0;
      for (int k = 0; k < ef.nnested; ++k) off = off * dd->classvars[ef.nested[k]].nlevels + lev[size_t(ef.nested[k])];
      for (int k = 0; k < ef.ncrossed; ++k) off = off * dd->classvars[ef.crossed[k]].nlevels + lev[size_t(ef.crossed[k])];
      dd->row[e].value = val;
      dd->row[e].col = off;
    }
    y[0] = o.y[0];
    return 1;
  }

  int p() const { return d.ncolumns; }

  // Sum of squares of hypothesis rows L (rows of p).
  double hypss(std::vector<std::vector<double>> rows, int *rank = nullptr) {
    std::vector<double> flat;
    for (auto &r : rows) flat.insert(flat.end(), r.begin(), r.end());
    ZHypRows hr{nullptr, int32_t(rows.size()), flat.data()};
    auto *res = static_cast<ZHypResult *>(zsscpreq(&req, ZSSCP_HYP, &hr, -1, "ds"));
    if (rank) *rank = res->rank;
    return res->sscp[0];
  }
};

std::vector<double> unit(int p, std::initializer_list<std::pair<int, double>> terms) {
  std::vector<double> r(size_t(p), 0.0);
  for (auto [k, v] : terms) r[size_t(k)] += v;
  return r;
}

}  // namespace

TEST(Crossproducts, InteractionModelAgainstR) {
  Model m(false);
  const auto &r = ref();
  ASSERT_EQ(m.p(), 13);  // Intercept, A (3), B (2), A*B (6), x
  auto *raw = static_cast<double *>(zsscpreq(&m.req, ZSSCP_RAW));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(m.req.nobsadded, 30u);
  const auto &want = r.at("m1_sscp_packed");
  for (size_t i = 0; i < want.size(); ++i) near_rel(raw[i], want[i], 1e-13, "sscp " + std::to_string(i));
  // A second request returns the cached matrix without reading the data again.
  m.h.obs.clear();
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_RAW), raw);

  const auto &coef = r.at("m1_coef");
  auto *b = static_cast<double *>(zsscpreq(&m.req, ZSSCP_COEF, -3));
  for (int j = 0; j < 13; ++j) near_rel(b[j], coef[size_t(j)], 1e-11, "coef " + std::to_string(j));
  near_rel(*static_cast<double *>(zsscpreq(&m.req, ZSSCP_RESID, 0)), r.at("m1_rss")[0], 1e-11, "rss");
  const double yy = want.back();
  near_rel(*static_cast<double *>(zsscpreq(&m.req, ZSSCP_MODEL, 0)), yy - r.at("m1_rss")[0], 1e-11, "model ss");
  EXPECT_EQ(*static_cast<double *>(zsscpreq(&m.req, ZSSCP_RESP, 0)), yy);

  // The sweep record: swept pivots flagged, dependent ones not; the rank is R's.
  auto *rec = static_cast<ZSweepRecord *>(zsscpreq(&m.req, ZSSCP_SWEEPREC));
  int swept = 0;
  for (int k = 0; k < 13; ++k) swept += int(rec->swept[k]);
  EXPECT_EQ(swept, int(r.at("m1_rank")[0]));
  EXPECT_EQ(rec->swept[3], 0u);  // A's last level depends on the intercept and A's others

  // Type III hypotheses in the full coding: columns 0 Int, 1-3 A, 4-5 B, 6-11 A*B (A slowest), 12 x.
  const int p = 13, X = 12;
  auto AB = [](int i, int j) { return 6 + 2 * i + j; };
  std::vector<std::vector<double>> la, lb, lab;
  for (int i = 0; i < 2; ++i) {
    std::vector<double> row = unit(p, {{1 + i, 1.0}, {3, -1.0}});
    for (int j = 0; j < 2; ++j) row[size_t(AB(i, j))] += 0.5, row[size_t(AB(2, j))] -= 0.5;
    la.push_back(row);
    lab.push_back(unit(p, {{AB(i, 0), 1}, {AB(i, 1), -1}, {AB(2, 0), -1}, {AB(2, 1), 1}}));
  }
  std::vector<double> rb = unit(p, {{4, 1.0}, {5, -1.0}});
  for (int i = 0; i < 3; ++i) rb[size_t(AB(i, 0))] += 1.0 / 3, rb[size_t(AB(i, 1))] -= 1.0 / 3;
  lb.push_back(rb);
  int rank = 0;
  near_rel(m.hypss(la, &rank), r.at("m1_type3_A")[0], 1e-11, "A");
  EXPECT_EQ(rank, 2);
  near_rel(m.hypss(lb), r.at("m1_type3_B")[0], 1e-11, "B");
  near_rel(m.hypss(lab), r.at("m1_type3_A_B")[0], 1e-11, "A*B");
  near_rel(m.hypss({unit(p, {{X, 1.0}})}), r.at("m1_type3_x")[0], 1e-11, "x");
  // A repeated row adds nothing to the hypothesis: the rank stays 1.
  near_rel(m.hypss({unit(p, {{X, 1.0}}), unit(p, {{X, 2.0}})}, &rank), r.at("m1_type3_x")[0], 1e-11, "x twice");
  EXPECT_EQ(rank, 1);
}

TEST(Crossproducts, NestedModelAgainstR) {
  Model m(true);
  const auto &r = ref();
  ASSERT_EQ(m.p(), 11);  // Intercept, A (3), C(A) (6), x
  auto *raw = static_cast<double *>(zsscpreq(&m.req, ZSSCP_RAW));
  const auto &want = r.at("m2_sscp_packed");
  for (size_t i = 0; i < want.size(); ++i) near_rel(raw[i], want[i], 1e-13, "sscp " + std::to_string(i));
  auto *b = static_cast<double *>(zsscpreq(&m.req, ZSSCP_COEF, 0));
  for (int j = 0; j < 11; ++j) near_rel(b[j], r.at("m2_coef")[size_t(j)], 1e-11, "coef " + std::to_string(j));
  near_rel(*static_cast<double *>(zsscpreq(&m.req, ZSSCP_RESID, 0)), r.at("m2_rss")[0], 1e-11, "rss");
  std::vector<std::vector<double>> lca;
  for (int i = 0; i < 3; ++i) lca.push_back(unit(11, {{4 + 2 * i, 1.0}, {5 + 2 * i, -1.0}}));
  near_rel(m.hypss(lca), r.at("m2_ss_CA")[0], 1e-11, "C(A)");
  near_rel(m.hypss({unit(11, {{10, 1.0}})}), r.at("m2_ss_x")[0], 1e-11, "x");
}

TEST(Crossproducts, CholeskyAndInverseOfTheDesignBlock) {
  Model m(true);
  auto *raw = static_cast<double *>(zsscpreq(&m.req, ZSSCP_RAW));
  auto *l = static_cast<double *>(zsscpreq(&m.req, ZSSCP_CHOL));
  auto *li = static_cast<double *>(zsscpreq(&m.req, ZSSCP_CHOLINV));
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_CHOL), l);
  const int m1 = 12;
  auto at = [](const double *a, int i, int j) { return i >= j ? a[i * (i + 1) / 2 + j] : 0.0; };
  // L L' reproduces the raw matrix; dependent columns have a zero diagonal.
  for (int i = 0; i < m1; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k <= j; ++k) s += at(l, i, k) * at(l, j, k);
      near_rel(s, at(raw, i, j), 1e-10, "LL'");
    }
  EXPECT_EQ(at(l, 3, 3), 0.0);
  // The inverted block times the factor is the identity on the nonsingular columns.
  const int p = 11;
  for (int i = 0; i < p; ++i) {
    if (at(l, i, i) == 0.0) continue;
    for (int j = 0; j <= i; ++j) {
      if (at(l, j, j) == 0.0) continue;
      double s = 0;
      for (int k = j; k <= i; ++k) s += at(li, i, k) * at(l, k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
    }
  }
}

TEST(Crossproducts, CacheDepositAndFree) {
  Model m(false);
  auto *s1 = zsscpreq(&m.req, ZSSCP_SWEPT);
  auto *rec = zsscpreq(&m.req, ZSSCP_SWEEPREC);
  EXPECT_NE(rec, nullptr);
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_SWEPT), s1);  // the record's sweep left the cache alone
  auto *mine = static_cast<double *>(zmainpool()->alloc(zmainpool(), 16, 0x3004));
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_DEPOSIT, int(ZSSCP_RESID), mine), mine);
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_RESID, 0), mine);
  EXPECT_EQ(zsscpreq(&m.req, 11), nullptr);
  zsscpreq(&m.req, ZSSCP_FREE);
  EXPECT_EQ(m.req.sscplist, nullptr);
}

TEST(Crossproducts, SweepRecordFirstCachesTheSweptMatrixToo) {
  Model m(false);
  auto *rec = static_cast<ZSweepRecord *>(zsscpreq(&m.req, ZSSCP_SWEEPREC));
  ASSERT_NE(rec, nullptr);
  EXPECT_DOUBLE_EQ(rec->tol, 1e-8);
  std::vector<uint32_t> codes;
  for (auto *n = static_cast<ZSscpNode *>(m.req.sscplist); n; n = n->next) codes.push_back(n->code);
  EXPECT_EQ(codes, std::vector<uint32_t>({ZSSCP_RAW, ZSSCP_SWEPT, ZSSCP_SWEEPREC}));
  // The dependency matrix: A's last dummy column (3) is the intercept minus the others.
  const int p = 13;
  EXPECT_EQ(rec->dep[0 * p + 0], 1.0);
  EXPECT_NEAR(rec->dep[0 * p + 3], 1.0, 1e-12);
  EXPECT_NEAR(rec->dep[1 * p + 3], -1.0, 1e-12);
  EXPECT_NEAR(rec->dep[2 * p + 3], -1.0, 1e-12);
}

TEST(Crossproducts, SweepInPlaceDropsTheRawMatrix) {
  Model m(false);
  m.req.sscpflags = 1;
  auto *raw = zsscpreq(&m.req, ZSSCP_RAW);
  EXPECT_EQ(zsscpreq(&m.req, ZSSCP_SWEPT), raw);
  const uint32_t before = m.req.nobsadded;
  m.req.nobsadded = 0;
  auto *again = zsscpreq(&m.req, ZSSCP_RAW);  // accumulated anew
  EXPECT_NE(again, raw);
  EXPECT_EQ(m.req.nobsadded, before);
}

TEST(Crossproducts, WeightAtTheThresholdCountsButAddsNothing) {
  Model m(false);
  for (auto &o : m.h.obs) o.w = 0.5;
  m.req.wthreshold = 0.5;
  auto *raw = static_cast<double *>(zsscpreq(&m.req, ZSSCP_RAW));
  EXPECT_EQ(m.req.nobsadded, 30u);
  for (int i = 0; i < 14 * 15 / 2; ++i) EXPECT_EQ(raw[i], 0.0);
}

TEST(Crossproducts, SizeGuard) {
  // m = p + r: 22937 passes the guard, 22938 ends the step with 1012 after message 172/405.
  Model m(false);
  m.h.obs.clear();
  ZEffect &x = m.d.effects[m.d.neffects - 1];
  x.ncols = 22936 - int(x.firstcol);  // p = 22936, r = 1
  m.d.ncolumns = 22936;
  void *a = zsscpreq(&m.req, ZSSCP_RAW);
  EXPECT_NE(a, nullptr);
  zsscpreq(&m.req, ZSSCP_FREE);
  x.ncols += 1;
  m.d.ncolumns += 1;
  messages().clear();
  try {
    zsscpreq(&m.req, ZSSCP_RAW);
    ADD_FAILURE() << "the step went on";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1012);
  }
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].set, 172);
  EXPECT_EQ(messages()[0].number, 405);
}
