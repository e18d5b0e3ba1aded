// Percentile definitions against R's quantile(type =), running sums, distribution-free ranks
// against the binomial distribution (pbinom), and the percentile service with its mode,
// distribution-free limits and normal-theory limits (qt with ncp).
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/zcumsum.h"
#include "numeric/zmissing.h"
#include "numeric/zpctl.h"
#include "tests/support/numtest.h"

namespace {

// Each row gives a definition, n and p, then the expected bracket and weight. The indices lo and
// hi are 0-based into the sorted sample, and the percentile is (1 - w) x[lo] + w x[hi]. For n =
// 10, p = 0.25, n p is 2.5, so definition 1 blends x[1] and x[2] equally, while definition 4 uses
// (n + 1) p = 2.75 and weighs x[2] by 0.75.
TEST(ZPctlRank, Table) {
  struct Case {
    int def;
    double n, p, lo, hi, w;
  };
  // Definition 2 rounds n p to the nearest rank, halves to even: 2.5 gives rank 2 (index 1) and
  // 3.5 gives rank 4 (index 3). At p = 0 and p = 1 both indices are held inside 0..9.
  const Case cases[] = {
      {1, 10, 0.25, 1, 2, 0.5},   {3, 10, 0.25, 1, 2, 1},   {4, 10, 0.25, 1, 2, 0.75},
      {5, 10, 0.25, 1, 2, 1},     {1, 10, 0.5, 4, 5, 0},    {5, 10, 0.5, 4, 5, 0.5},
      {2, 10, 0.5, 4, 4, 0},      {2, 5, 0.5, 1, 1, 0},     {2, 7, 0.5, 3, 3, 0},
      {1, 100, 0.29, 28, 29, 0},  {3, 100, 0.29, 28, 29, 0}, {1, 10, 0, 0, 0, 0},
      {4, 10, 0, 0, 0, 0},        {5, 10, 0, 0, 0, 0.5},    {1, 10, 1, 9, 9, 0},
      {4, 10, 1, 9, 9, 0},        {2, 10, 1, 9, 9, 0},      {3, 10, 1, 9, 9, 0},
  };
  for (const Case &c : cases) {
    double lo, hi;
    const double w = zpctlrank(c.def, c.n, c.p, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << "def " << c.def << " n " << c.n << " p " << c.p;
    EXPECT_EQ(hi, c.hi) << "def " << c.def << " n " << c.n << " p " << c.p;
    EXPECT_EQ(w, c.w) << "def " << c.def << " n " << c.n << " p " << c.p;
  }
  double lo, hi;
  // Definition 6 works on cumulative weight, so lo and hi are not indices here but a tolerance
  // band around 40 x 0.25 = 10.
  EXPECT_EQ(zpctlrank(6, 40.0, 0.25, &lo, &hi), 0.5);
  EXPECT_EQ(lo, 10.0 - 40 * 1.110223024625157e-13);
  EXPECT_EQ(hi, 10.0 + 40 * 1.110223024625157e-13);
}

TEST(ZPctlRank, AgainstRQuantile) {
  auto samples = refdata::named("numeric/data/samples.txt");
  auto rows = refdata::cells("numeric/data/quantile.csv", ',');
  // A short or empty table would let the loop below pass without comparing anything.
  ASSERT_GT(rows.size(), 100u);
  Worst w;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<double> &x = samples[rows[i][0]];
    const int def = std::stoi(rows[i][1]);
    const double p = refdata::number(rows[i][2]), want = refdata::number(rows[i][3]);
    // R's quantile counts n p as an integer within 4 x 2^-52; the definitions here within
    // 2^-53 x 1000 n (so 100 x 0.29 = 28.999999999999996 is 29, see the table above).
    const double n = static_cast<double>(x.size()), np = (def == 4 ? n + 1 : n) * p;
    const double off = std::fabs(np - std::round(np));
    // Between the two tolerances R interpolates while zpctlrank treats n p as an integer, so the
    // results differ by design. An exact integer (off = 0) is kept, since both sides agree on it.
    if (off > 0 && off <= 1.110223024625157e-13 * n && off > 4 * kEps) continue;
    double lo, hi;
    const double wt = zpctlrank(def, n, p, &lo, &hi);
    const double got = (1.0 - wt) * x[static_cast<size_t>(lo)] + wt * x[static_cast<size_t>(hi)];
    w.see(relerr(got, want), rows[i][0] + " def " + rows[i][1] + " p " + rows[i][2]);
  }
  EXPECT_LT(w.err, 4 * kEps) << "worst " << w.err << " at " << w.where;
}

TEST(ZCumsum, RunningSums) {
  double x[4] = {1.5, -2.0, 4.0, 0.25}, out[4];
  zcumsum(x, out, 4);
  EXPECT_EQ(out[0], 1.5);
  EXPECT_EQ(out[1], -0.5);
  EXPECT_EQ(out[2], 3.5);
  EXPECT_EQ(out[3], 3.75);
  double one[1] = {7.0}, o1[1] = {0.0};
  zcumsum(one, o1, 1);
  EXPECT_EQ(o1[0], 7.0);
  // With source and destination the same, each element must be read before its sum overwrites it.
  zcumsum(x, x, 4);  // in place
  EXPECT_EQ(x[3], 3.75);
  zcumsum(x, out, 0);  // nothing
}

// P(B <= m) from the pbinom table, keyed by (n, p).
struct Binom {
  // The vector index is m itself. That holds only while the table lists m = 0, 1, 2, ... in order
  // for each (n, p), because the constructor appends values without reading column 2.
  std::map<std::pair<double, double>, std::vector<double>> t;
  Binom() {
    auto rows = refdata::cells("numeric/data/pbinom.csv", ',');
    for (size_t i = 1; i < rows.size(); ++i)
      t[{refdata::number(rows[i][0]), refdata::number(rows[i][1])}].push_back(refdata::number(rows[i][3]));
  }
  double cdf(double n, double p, double m) const {
    // The two bounds keep the index inside the table, and they let callers pass lo - 1 = -1 or hi
    // - 1 = n without special cases.
    if (m < 0) return 0.0;
    if (m >= n) return 1.0;
    // The lookup compares doubles exactly, so n and p must come from the keys of t; other values
    // make at() throw.
    return t.at({n, p})[static_cast<size_t>(m)];
  }
};

TEST(ZPctlCiRank, CoverageAgainstPbinom) {
  const Binom B;
  Worst w;
  int found = 0;
  for (const auto &[key, v] : B.t) {
    const double n = key.first, p = key.second;
    for (double alpha : {0.05, 0.1, 0.2})
      for (int kind = 1; kind <= 4; ++kind) {
        double lo, hi, cov;
        const int rc = zpctlcirank(kind, n, alpha, p, &lo, &hi, &cov);
        std::ostringstream s;
        s << "kind " << kind << " n " << n << " p " << p << " alpha " << alpha;
        if (n < 2) {
          EXPECT_EQ(rc, 2) << s.str();
          continue;
        }
        // Code 1 still allows limits to be returned, but without the promised level; code 2 is
        // kept for invalid arguments.
        ASSERT_LE(rc, 1) << s.str();
        if (kind == 1 && rc == 1 && zismissing(lo)) continue;  // start outside 1..n
        ASSERT_GE(lo, 1.0) << s.str();
        ASSERT_LE(hi, n) << s.str();
        // Two-sided: P(lo <= B <= hi - 1); a lower limit alone: P(B >= lo); an upper limit
        // alone: P(B <= hi - 1).
        const double want = kind == 3   ? 1.0 - B.cdf(n, p, lo - 1)
                            : kind == 4 ? B.cdf(n, p, hi - 1)
                                        : B.cdf(n, p, hi - 1) - B.cdf(n, p, lo - 1);
        // Recorded before the rc test below, so the reported coverage is also checked where the
        // requested level was not reached.
        w.see(std::fabs(cov - want), s.str());
        if (rc != 0) continue;
        ++found;
        EXPECT_GE(cov, 1.0 - alpha) << s.str();
        // One rank narrower falls short.
        if (kind == 3 && lo < n) {
          // Raising lo by one leaves P(B >= lo + 1) = 1 - P(B <= lo). If that still reached 1 -
          // alpha, the returned rank would not be the tightest.
          EXPECT_LT(1.0 - B.cdf(n, p, lo), 1.0 - alpha) << s.str();
        }
        if (kind == 4 && hi > 1) {
          // Lowering hi by one leaves P(B <= hi - 2), which must likewise miss the level.
          EXPECT_LT(B.cdf(n, p, hi - 2), 1.0 - alpha) << s.str();
        }
      }
  }
  // Guards against a run in which nearly every case took one of the continue branches.
  EXPECT_GT(found, 100);
  EXPECT_LT(w.err, 1e-13) << "worst coverage error " << w.err << " at " << w.where;
}

TEST(ZPctlCiRank, InvalidArguments) {
  double lo = 1, hi = 1, cov = 1;
  for (auto [n, alpha, p, kind] : {std::tuple{1.0, 0.05, 0.5, 1}, {10.0, 0.0, 0.5, 1},
                                   {10.0, 0.6, 0.5, 1}, {10.0, 0.05, 0.0, 1}, {10.0, 0.05, 1.0, 3},
                                   {10.0, 0.05, 0.5, 5}, {NAN, 0.05, 0.5, 1}, {10.0, NAN, 0.5, 2}}) {
    EXPECT_EQ(zpctlcirank(kind, n, alpha, p, &lo, &hi, &cov), 2) << n << " " << alpha << " " << p;
    EXPECT_TRUE(zismissing(lo) && zismissing(hi) && zismissing(cov));
  }
}

// A value list over sorted data with unit weights.
struct List {
  // Nodes point into both vectors, so neither may grow after construction, and a copied List would
  // still point at the original's elements.
  std::vector<ZPctlNode> nodes;
  std::vector<double> weights;
  explicit List(const std::vector<double> &sorted) {
    for (double v : sorted) {
      // Only neighbours are merged, so the input must be sorted: {1, 2, 2, 3, 4} becomes four
      // nodes, with count 2 on the value 2.
      if (!nodes.empty() && nodes.back().value == v) {
        ++nodes.back().count;
        continue;
      }
      nodes.push_back(ZPctlNode{nullptr, nullptr, 0, 1, nullptr, v});
    }
    // Pointers are taken only after both vectors have their final size; taking them while
    // appending would leave them dangling after a reallocation.
    weights.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      weights[i] = nodes[i].count;
      nodes[i].weight = &weights[i];
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
  }
  // Needs at least one value; an empty list has no nodes[0].
  ZPctlNode *head() { return &nodes[0]; }
};

TEST(ZPctlCalc, PercentilesModeAndDistributionFreeLimits) {
  const std::vector<double> x = refdata::named("numeric/data/samples.txt")["ties"];
  const double ps[3] = {0.25, 0.5, 0.9};
  const int32_t map[3] = {0, 1, 2};
  for (int def = 1; def <= 5; ++def) {
    List L(x);
    double pc[3], nlo[3], nhi[3], dlo[3], dhi[3], rlo[3], rhi[3], cov[3];
    for (double *a : {pc, nlo, nhi, dlo, dhi, rlo, rhi, cov})
      for (int i = 0; i < 3; ++i) a[i] = ZMISSING;
    ZPctlRequest r{};
    r.modeflag = 0;  // the distribution-free limits do not depend on it
    r.dfoption = 4;
    r.k = 3;
    r.map = map;
    r.p = ps;
    r.alphadf = 0.1;
    r.pctl = pc;
    r.normlo = nlo;
    r.normhi = nhi;
    r.dflo = dlo;
    r.dfhi = dhi;
    r.ranklo = rlo;
    r.rankhi = rhi;
    r.coverage = cov;
    ZPctlSummary s{10.0, 6.5, 6.2, ZMISSING};
    EXPECT_EQ(zpctlcalc(def, &s, L.head(), &r), 0);
    EXPECT_EQ(r.distinct, 7u);
    EXPECT_EQ(r.last, &L.nodes.back());
    // List leaves prev null, so the back link has to come from zpctlcalc.
    EXPECT_EQ(L.nodes[3].prev, &L.nodes[2]);
    for (int i = 0; i < 3; ++i) {
      double lo, hi;
      const double w = zpctlrank(def, 10.0, ps[i], &lo, &hi);
      EXPECT_DOUBLE_EQ(pc[i], (1 - w) * x[size_t(lo)] + w * x[size_t(hi)]) << def << " " << ps[i];
      // Fraction i goes to slot 2 - i.
      double a, b, c;
      // Option 4 of the request is compared with rank kind 1 at the same alpha.
      zpctlcirank(1, 10.0, 0.1, ps[i], &a, &b, &c);
      EXPECT_EQ(rlo[2 - i], a);
      EXPECT_EQ(rhi[2 - i], b);
      EXPECT_DOUBLE_EQ(cov[2 - i], 100.0 * c);
      // Limit ranks are 1-based, unlike the indices from zpctlrank, hence the - 1.
      EXPECT_EQ(dlo[2 - i], x[size_t(a) - 1]);
      EXPECT_EQ(dhi[2 - i], x[size_t(b) - 1]);
    }
  }
  // Mode: 5 occurs three times.
  List L(x);
  ZPctlRequest r{};
  r.modeflag = 1;
  ZPctlSummary s{10.0, 0, 0, ZMISSING};
  zpctlcalc(1, &s, L.head(), &r);
  EXPECT_EQ(r.mode, 5.0);
  EXPECT_EQ(r.nmodes, 1);
  EXPECT_EQ(r.maxcount, 3);
  // When several values all occur once there is no mode, yet a list holding a single value has
  // that value as its mode.
  List distinct({1.0, 2.0, 3.0});
  zpctlcalc(1, &s, distinct.head(), &r);
  EXPECT_TRUE(zismissing(r.mode));
  EXPECT_EQ(r.nmodes, 0);
  List single({4.0});
  zpctlcalc(1, &s, single.head(), &r);
  EXPECT_EQ(r.mode, 4.0);
  EXPECT_EQ(r.nmodes, 1);
}

TEST(ZPctlCalc, WeightedDefinition) {
  List L({1.0, 2.0, 2.0, 3.0, 4.0});
  // One weight per merged node, so the vector need not grow and the nodes' pointers still reach
  // it.
  L.weights = {1.0, 3.0, 0.0, 2.0};  // values 1, 2, 3, 4
  // Cumulative weights are 1, 4, 4, 6 out of 6. The targets 0.6, 1, 3 and 6 give 1, the average of
  // 1 and 2, 2, and 4; the last hits a boundary too but has no next value.
  const double ps[4] = {0.1, 1.0 / 6.0, 0.5, 1.0};
  double pc[4];
  ZPctlRequest r{};
  r.k = 4;
  r.p = ps;
  r.pctl = pc;
  ZPctlSummary s{5.0, 0, 0, 6.0};
  zpctlcalc(6, &s, L.head(), &r);
  EXPECT_EQ(pc[0], 1.0);
  EXPECT_EQ(pc[1], 1.5);  // cumulative weight 1 = 6/6: average with the next value
  EXPECT_EQ(pc[2], 2.0);
  EXPECT_EQ(pc[3], 4.0);
}

TEST(ZPctlCalc, NormalTheoryLimitsAgainstQt) {
  auto rows = refdata::cells("numeric/data/qtnc.csv", ',');
  Worst w;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double n = refdata::number(rows[i][0]), p = refdata::number(rows[i][1]),
                 alpha = refdata::number(rows[i][2]);
    const double q[4] = {refdata::number(rows[i][3]), refdata::number(rows[i][4]),
                         refdata::number(rows[i][5]), refdata::number(rows[i][6])};
    const double mean = 3.0, sd = 2.0, rn = std::sqrt(n);
    for (int opt = 1; opt <= 3; ++opt) {
      std::vector<double> data(static_cast<size_t>(n));
      // These values only make a valid list; the limits follow from the mean and deviation in the
      // summary, which do not match the data.
      for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<double>(j);
      List L(data);
      double pc[1], lo[1] = {ZMISSING}, hi[1] = {ZMISSING};
      ZPctlRequest r{};
      r.normoption = opt;
      r.k = 1;
      r.p = &p;
      r.alphanorm = alpha;
      r.pctl = pc;
      r.normlo = lo;
      r.normhi = hi;
      ZPctlSummary s{n, mean, sd, ZMISSING};
      zpctlcalc(1, &s, L.head(), &r);
      // One-sided limits use alpha, two-sided alpha/2.
      const double qa = opt == 3 ? q[2] : q[0], q1a = opt == 3 ? q[3] : q[1];
      // Below the median the limits are mirrored about the mean, so the quantiles are subtracted
      // and change places. With n = 16 and q1a = 8 the lower limit is 3 - 8 / 4 x 2 = -1.
      double wantlo = p < 0.5 ? mean - q1a / rn * sd : mean + qa / rn * sd;
      double wanthi = p < 0.5 ? mean - qa / rn * sd : mean + q1a / rn * sd;
      std::ostringstream at;
      at << "n " << n << " p " << p << " alpha " << alpha << " option " << opt;
      // Option 1 asks for the lower limit, 2 for the upper and 3 for both; a limit not asked for
      // must keep its preset missing value.
      if (opt != 2) w.see(relerr(lo[0], wantlo), at.str() + " lower");
      else EXPECT_TRUE(zismissing(lo[0])) << at.str();
      if (opt != 1) w.see(relerr(hi[0], wanthi), at.str() + " upper");
      else EXPECT_TRUE(zismissing(hi[0])) << at.str();
    }
  }
  // The secant iteration stops within 1e-6 min(p, 1 - p) in probability.
  EXPECT_LT(w.err, 1e-6) << "worst " << w.err << " at " << w.where;
}

}  // namespace
