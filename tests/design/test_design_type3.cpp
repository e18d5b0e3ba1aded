// Type 3 hypothesis rows: the row mode and the sweep mode on a 3 x 2 crossed design with every
// cell filled (A, B, A*B: 2, 1 and 2 degrees of freedom; rows of A zero on the intercept and B),
// a continuous effect aliased with another (no rows), the containment cache and its mirror
// codes, and the record-list searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/levels/zlevel.h"
#include "design/zeffcmp.h"
#include "design/zreclist.h"
#include "design/ztype3.h"
#include "tests/design/designhost.h"

using namespace dtest;

namespace {

inline int64_t pk(int i, int j) { return i >= j ? int64_t(i) * (i + 1) / 2 + j : int64_t(j) * (j + 1) / 2 + i; }

int threads_off(const char *, int64_t, int64_t, int64_t, int64_t, double *v, int64_t, int64_t) {
  *v = 0;
  return 0;
}

// Intercept, A (3 levels), B (2 levels), A*B, optionally x and x2 = 2x.
struct Rig {
  std::vector<std::vector<int32_t>> members{{}, {0}, {1}, {0, 1}, {}, {}};
  std::vector<std::vector<int32_t>> conts{{}, {}, {}, {}, {0}, {1}};
  std::vector<ZEffect> eff;
  std::vector<std::vector<int32_t>> cache;
  std::vector<int32_t *> cacherows;
  ZEffCmpBlock blk{};
  ZDesign d{};
  std::vector<double> xtx;
  int n;
  Rig(bool withx) {
    const int ne = withx ? 6 : 4;
    const int ncols[] = {1, 3, 2, 6, 1, 1};
    eff.resize(size_t(ne));
    uint32_t first = 0;
    for (int k = 0; k < ne; ++k) {
      ZEffect &e = eff[size_t(k)];
      e.firstcol = first;
      e.ncols = ncols[k];
      first += uint32_t(ncols[k]);
      e.nmembers = e.ncrossed = int32_t(members[size_t(k)].size());
      e.members = e.crossed = members[size_t(k)].data();
      e.ncont = int32_t(conts[size_t(k)].size());
      e.cont = conts[size_t(k)].data();
      e.cmp = &blk;
    }
    n = int(first);
    cache.assign(size_t(ne), std::vector<int32_t>(size_t(ne), -99));
    for (auto &r : cache) cacherows.push_back(r.data());
    blk.contain = cacherows.data();
    d.ncolumns = n;
    d.neffects = ne;
    d.effects = eff.data();
    // Two observations per cell; x varies within cells.
    xtx.assign(size_t(n) * (n + 1) / 2, 0.0);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 2; ++b)
        for (int r = 0; r < 2; ++r) {
          std::vector<double> row(size_t(n), 0.0);
          row[0] = 1;
          row[size_t(1 + a)] = 1;
          row[size_t(4 + b)] = 1;
          row[size_t(6 + 2 * a + b)] = 1;
          if (withx) row[12] = 0.5 * a + r + 0.25 * b, row[13] = 2 * row[12];
          for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) xtx[size_t(pk(i, j))] += row[size_t(i)] * row[size_t(j)];
        }
  }
  // Candidate rows and estimable flags from sweeping the crossproducts in column order.
  void candidates(std::vector<double> &M, std::vector<int32_t> &est) {
    std::vector<double> A = xtx;
    std::vector<double> work(static_cast<size_t>(n), 0.0);
    std::string st(size_t(n), '0');
    M.assign(size_t(n) * n, 0.0);
    est.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
      const double tol = 1e-12 * std::fmax(A[size_t(pk(i, i))], 0.0625);
      fakes::sweep(A.data(), i, n, st.data(), work.data(), tol);
      if (st[size_t(i)] == '1') {
        M[size_t(i) * n + i] = 1, est[size_t(i)] = 1;
      } else {
        for (int j = 0; j < i; ++j) M[size_t(j) * n + i] = A[size_t(pk(j, i))], A[size_t(pk(j, i))] = 0;
      }
    }
  }
};

TEST(Type3Sweep, RowModeCrossedDesign) {
  Host h;
  h.th.set(vxOptionNumberGet_V, vxOptionNumberGet_S, reinterpret_cast<void *>(&threads_off));
  Rig rig(false);
  std::vector<double> M;
  std::vector<int32_t> est;
  rig.candidates(M, est);
  const int want[] = {0, 2, 1, 2};
  for (int e = 1; e < 4; ++e) {
    std::vector<double> mat = M;
    std::vector<int32_t> flags = est;
    ZType3Request req{&rig.d, mat.data(), flags.data(), 1e-8, nullptr, nullptr, 0, 0, nullptr, nullptr};
    ZHypRows *res = ztype3sweep(3, e, &req, nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->nrows, want[e]) << "effect " << e;
    for (int q = 0; q < res->nrows; ++q) {
      const double *row = res->rows + q * rig.n;
      EXPECT_NEAR(row[0], 0.0, 1e-12) << "effect " << e;   // never the intercept
      if (e == 1) {
        for (int c = 4; c < 6; ++c) EXPECT_NEAR(row[c], 0.0, 1e-12);   // A's rows leave B alone
      }
      // Each row sums to zero within the effect's own columns (a contrast among its levels).
      double s = 0;
      for (int c = int(rig.eff[size_t(e)].firstcol); c < int(rig.eff[size_t(e)].firstcol) + rig.eff[size_t(e)].ncols; ++c) s += row[c];
      if (e != 3) {
        EXPECT_NEAR(s, 0.0, 1e-10) << "effect " << e;
      }
    }
  }
  // Containment: A*B contains A; the mirror entry holds the negated code.
  EXPECT_EQ(rig.cache[3][1], 1);
  EXPECT_EQ(rig.cache[1][3], -1);
  EXPECT_EQ(rig.cache[2][1], 999);
  EXPECT_EQ(rig.cache[1][2], 999);
}

TEST(Type3Sweep, AliasedContinuousEffectsHaveNoRows) {
  Host h;
  h.th.set(vxOptionNumberGet_V, vxOptionNumberGet_S, reinterpret_cast<void *>(&threads_off));
  Rig rig(true);
  std::vector<double> M;
  std::vector<int32_t> est;
  rig.candidates(M, est);
  EXPECT_EQ(est[13], 0);
  for (int e : {4, 5}) {
    std::vector<double> mat = M;
    std::vector<int32_t> flags = est;
    ZType3Request req{&rig.d, mat.data(), flags.data(), 1e-8, nullptr, nullptr, 0, 0, nullptr, nullptr};
    ZHypRows *res = ztype3sweep(3, e, &req, nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->nrows, 0) << "effect " << e;
    EXPECT_EQ(res->rows, nullptr);
  }
}

TEST(Type3Sweep, SweepModeCounts) {
  Host h;
  Rig rig(false);
  const int want[] = {0, 2, 1, 2};
  for (int e = 1; e < 4; ++e) {
    std::vector<double> A = rig.xtx;
    std::vector<int32_t> flags(size_t(rig.n), 0);
    ZType3Request req{&rig.d, A.data(), flags.data(), 1e-8, nullptr, nullptr, 0, 0, nullptr, nullptr};
    EXPECT_EQ(ztype3sweep(2, -1, &req, nullptr), nullptr);
    ZHypRows *res = ztype3sweep(2, e, &req, nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->nrows, want[e]) << "effect " << e;
    // Zero at every swept column other than the row's own.
    for (int q = 0; q < res->nrows; ++q)
      for (int c = 0; c < rig.n; ++c)
        if (req.signs[c] < 0 && res->rows[q * rig.n + c] != 1.0) {
          EXPECT_EQ(res->rows[q * rig.n + c], 0.0);
        }
    EXPECT_EQ(ztype3sweep(2, rig.d.neffects, &req, nullptr), nullptr);
    EXPECT_EQ(req.signs, nullptr);
  }
}

// Serial and "threaded" work give the same rows: the host has no thread pool for this module, so
// work that asks for it (forced here) reports 172/600 once and stays on the calling thread.
TEST(Type3Sweep, ThreadPoolFallbackGivesTheSameRows) {
  Host h;
  Rig rig(false);
  std::vector<double> M;
  std::vector<int32_t> est;
  rig.candidates(M, est);
  std::vector<double> rows[2];
  for (int forced = 0; forced < 2; ++forced) {
    messages().clear();
    std::vector<double> mat = M;
    std::vector<int32_t> flags = est;
    ZType3Request req{&rig.d, mat.data(), flags.data(), 1e-8, nullptr, nullptr, 0, 0, nullptr, nullptr};
    std::vector<double *> ptrs;
    for (int i = 0; i < rig.n; ++i) ptrs.push_back(mat.data() + i * rig.n);
    std::vector<ZHypEffEntry> ents;
    for (auto &e : rig.eff)
      ents.push_back({[](ZHypEffEntry *en, int32_t k) { return k == 0 ? en->effect->ncols : int32_t(en->effect->firstcol); },
                      [](ZHypEffEntry *en) { return int32_t(en->effect->firstcol); }, &e});
    ZHypWork work{};
    work.threads = 4;
    work.threshold = 300;
    work.force = uint8_t(forced);
    ZHypAccessor acc{};
    acc.flags = [](ZHypAccessor *a) { return a->request->rowflags; };
    acc.tolerance = [](ZHypAccessor *a) { return a->request->tolerance; };
    acc.request = &req;
    acc.rows = ptrs.data();
    acc.effects = ents.data();
    acc.dims = [](ZHypAccessor *a, int32_t k) { return k == 0 ? a->design->neffects : a->design->ncolumns; };
    acc.designflag = [](ZHypAccessor *, int32_t) { return 0; };
    acc.contain = &zhypcontain;
    acc.design = &rig.d;
    acc.work = &work;
    zhyprows(0, &acc, 1);
    zhyprows(3, &acc, 1);
    zhyprows(4, &acc, 1);   // does nothing
    int n600 = 0;
    for (const auto &m : messages()) n600 += m.set == 172 && m.number == 600;
    EXPECT_EQ(n600, forced);
    for (int c = 1; c < 4; ++c)
      if (flags[size_t(c)]) rows[forced].insert(rows[forced].end(), ptrs[size_t(c)], ptrs[size_t(c)] + rig.n);
  }
  EXPECT_EQ(rows[0].size(), size_t(2 * rig.n));
  EXPECT_EQ(rows[0], rows[1]);
}

TEST(RecordLists, SearchesAndPairs) {
  const int32_t a[] = {4, 7, 4, 9}, b[] = {9, 4, 5};
  EXPECT_EQ(zreckeycount(a, 4, &a[0], 4), 2);
  EXPECT_EQ(zreclistfind(a, 4, &b[0], 4), 3);
  EXPECT_EQ(zreclistfind(a, 4, &b[2], 4), 4);
  int ia[8], ib[8];
  ASSERT_EQ(zreclistpairs(a, 4, ia, b, 3, ib, 4), 3);
  EXPECT_EQ(ia[0], 0); EXPECT_EQ(ib[0], 1);
  EXPECT_EQ(ia[1], 2); EXPECT_EQ(ib[1], 1);
  EXPECT_EQ(ia[2], 3); EXPECT_EQ(ib[2], 0);
  EXPECT_EQ(zreclistpairs(a, 4, nullptr, b, 3, nullptr, 4), 3);
  EXPECT_EQ(zreclistcmpmulti(a, 4, a, 4, 4), 0);
  // Level texts: length byte, then the text.
  alignas(8) uint8_t buf[64] = {};
  auto *chain = reinterpret_cast<ZTextChain *>(buf);
  chain->next = nullptr;
  chain->last = 2;
  const char texts[] = "\x02lo\x03mid\x02hi";
  std::memcpy(chain->texts, texts, sizeof texts - 1);
  EXPECT_EQ(zleveltextfind(chain, 3, "mid", 3), 1);
  EXPECT_EQ(zleveltextfind(chain, 3, "hi", 2), 2);
  EXPECT_EQ(zleveltextfind(chain, 3, "h", 1), 3);
}

}  // namespace

namespace {
ZPool *no_pool(int64_t, int64_t, uint32_t) { return nullptr; }
}  // namespace

// Effect relations over Intercept, A, x, A*x, A*B, x*x: the CLASS-set matrix, the first method
// (numeric factors must agree, as the effect comparison has it) and the second (the effect as
// the product of its variables, numeric factors counted with multiplicity).
TEST(EffectRelations, BothMethodsAndTheClassMatrix) {
  Host h;
  std::vector<std::vector<int32_t>> cls{{}, {0}, {}, {0}, {0, 1}, {}};
  std::vector<std::vector<int32_t>> num{{}, {}, {0}, {0}, {}, {0, 0}};
  const int ne = 6;
  std::vector<ZEffect> eff(ne);
  for (int k = 0; k < ne; ++k) {
    eff[size_t(k)].nmembers = int32_t(cls[size_t(k)].size());
    eff[size_t(k)].members = cls[size_t(k)].data();
    eff[size_t(k)].ncont = int32_t(num[size_t(k)].size());
    eff[size_t(k)].cont = num[size_t(k)].data();
  }
  ZDesign d{};
  d.neffects = ne;
  d.effects = eff.data();
  std::vector<int32_t> rc(ne * ne, -7), re(ne * ne, -7);
  ZType3Request req{};
  req.design = &d;
  EXPECT_EQ(zeffrelations(&req), -1);   // no matrices
  req.relclass = rc.data();
  req.releffect = re.data();
  constexpr int U = 999;
  // Row i, column j: effect i against effect j.
  const int byclass[ne][ne] = {{0, -1, 0, -1, -1, 0}, {1, 0, 1, 0, -1, 1}, {0, -1, 0, -1, -1, 0},
                               {1, 0, 1, 0, -1, 1},   {1, 1, 1, 1, 0, 1},  {0, -1, 0, -1, -1, 0}};
  const int first[ne][ne] = {{0, -1, U, U, -1, U}, {1, 0, U, U, -1, U}, {U, U, 0, -1, U, U},
                             {U, U, 1, 0, U, U},   {1, 1, U, U, 0, U},  {U, U, U, U, U, 0}};
  const int second[ne][ne] = {{0, -1, -1, -1, -1, -1}, {1, 0, U, -1, -1, U}, {1, U, 0, -1, U, -1},
                              {1, 1, 1, 0, U, U},       {1, 1, U, U, 0, U},  {1, U, 1, U, U, 0}};
  for (int method : {0, 1}) {
    req.relmethod = method;
    ASSERT_EQ(zeffrelations(&req), 0);
    for (int i = 0; i < ne; ++i)
      for (int j = 0; j < ne; ++j) {
        EXPECT_EQ(rc[size_t(i * ne + j)], byclass[i][j]) << i << " " << j;
        EXPECT_EQ(re[size_t(i * ne + j)], method == 0 ? first[i][j] : second[i][j]) << method << ": " << i << " " << j;
      }
  }
  // The first method agrees with the effect comparison on effects without design variables.
  for (int i = 0; i < ne; ++i)
    for (int j = 0; j < ne; ++j) EXPECT_EQ(first[i][j], zeffcompare(&eff[size_t(i)], &eff[size_t(j)])) << i << " " << j;
  // Design variables: under the first method they must be the same set.
  std::vector<int32_t> dv0{3}, dv1{3, 4};
  ZEffRelRec a{0, 0, 1, 0, nullptr, nullptr, dv0.data()}, b{0, 0, 2, 0, nullptr, nullptr, dv1.data()};
  EXPECT_EQ(zeffrelcmp(&a, &b), U);
  EXPECT_EQ(zeffrelcmp2(&a, &b), -1);
  EXPECT_EQ(zeffrelcmp2(&b, &a), 1);
  EXPECT_EQ(zeffrelcmp(&a, &a), 0);
  // No work pool: -2, the matrices untouched.
  h.th.set(vxPoolCreate_V, vxPoolCreate_S, reinterpret_cast<void *>(&no_pool));
  std::fill(re.begin(), re.end(), -7);
  EXPECT_EQ(zeffrelations(&req), -2);
  EXPECT_EQ(re[1], -7);
}
