// The lane-wise normal log-probabilities against mpmath at 60 digits
// (tools/reference/numeric_normal_lanes_mp.py): ln Phi, phi/Phi and phi/Phi + w over the whole
// range the routine takes, intervals narrow and wide, in the far lower tail and across 0; the
// arguments it declines; and equal bits for an argument whatever its place among others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/znormal.h"
#include "numeric/znormv.h"
#include "tests/numeric/fpfixture.h"

namespace {

using NormLanes = FpTest;

constexpr double kMinNormal = 2.2250738585072014e-308;

}  // namespace

// Errors in units of eps; ln Phi alone (znormlogcdfv, by polynomials on [-4.2, 4.2)) to the same
// bound, and the same bits in any order of the arguments. Lower tail: a few ulps (ln Phi = -w^2/2 + ln(E/2), phi/Phi =
// sqrt(2/pi)/E). Above 0, e^(-w^2/2) carries the rounding of w^2/2, a relative error of eps w^2/2;
// where the true values are subnormal (w > 37.5) they come out as 0. phi/Phi + w: the sum's
// cancellation in the middle region, at most eps w^2.
TEST_F(NormLanes, TailAgainstMpmath) {
  const RefTable t = reftable("numeric/data/normtail.csv");
  ASSERT_GT(t.rows.size(), 700u);
  const size_t n = t.rows.size();
  std::vector<double> w(n), lp(n), r(n), q(n), lpo(n);
  std::vector<uint8_t> bad(n), bado(n);
  for (size_t i = 0; i < n; i++) w[i] = t.rows[i][0];
  znormtailv(w.data(), lp.data(), r.data(), q.data(), bad.data(), int64_t(n));
  znormlogcdfv(w.data(), lpo.data(), bado.data(), int64_t(n));
  Worst elp, er, eq, elo;
  for (size_t i = 0; i < n; i++) {
    const std::vector<double> &c = t.rows[i];
    const std::string at = textf("w = %.17g", w[i]);
    ASSERT_EQ(bad[i], 0) << at;
    ASSERT_EQ(bado[i], 0) << at;
    const double s = kEps * (w[i] > 0 ? 1 + w[i] * w[i] / 2 : 1);
    for (int k = 0; k < 3; k++) {
      const double got = k == 0 ? lp[i] : k == 1 ? r[i] : lpo[i], want = c[k == 1 ? 2 : 1];
      if (std::fabs(want) < kMinNormal) EXPECT_LE(std::fabs(got - want), kMinNormal) << at;
      else
        (k == 0 ? elp : k == 1 ? er : elo).see(relerr(got, want) / s, at);
    }
    eq.see(relerr(q[i], c[3]) / (kEps * (1 + w[i] * w[i])), at);
  }
  EXPECT_LE(elp.err, 4.0) << "ln Phi " << elp;
  EXPECT_LE(elo.err, 4.0) << "ln Phi alone " << elo;
  EXPECT_LE(er.err, 4.0) << "phi/Phi " << er;
  EXPECT_LE(eq.err, 8.0) << "phi/Phi + w " << eq;
  // In order of w, groups of eight arguments of one interval or region take its form alone: the
  // same bits.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return w[a] < w[b]; });
  std::vector<double> ws(n), lps(n);
  for (size_t i = 0; i < n; i++) ws[i] = w[order[i]];
  znormlogcdfv(ws.data(), lps.data(), bado.data(), int64_t(n));
  int differ = 0;
  for (size_t i = 0; i < n; i++) differ += lps[i] != lpo[order[i]];
  EXPECT_EQ(differ, 0) << "of " << n << " arguments in order of w";
}

// P = Phi(u) - Phi(l) loses to cancellation kappa = (Phi(u) + Phi(l))/P ulps; the scale factors'
// exponentials carry the roundings of their arguments (2|a|h, and u^2/2, l^2/2 above 0). ln P is
// compared absolutely below 1, relatively above; the density ratios relatively.
TEST_F(NormLanes, IntervalsAgainstMpmath) {
  const RefTable t = reftable("numeric/data/normintvl.csv");
  ASSERT_GT(t.rows.size(), 300u);
  const size_t n = t.rows.size();
  std::vector<double> a(n), h(n), lp(n), p(n), fu(n), fl(n);
  std::vector<uint8_t> bad(n);
  for (size_t i = 0; i < n; i++) a[i] = t.rows[i][0], h[i] = t.rows[i][1];
  znormintvlv(a.data(), h.data(), lp.data(), p.data(), fu.data(), fl.data(), bad.data(), int64_t(n));
  Worst elp, eu, el;
  for (size_t i = 0; i < n; i++) {
    const std::vector<double> &c = t.rows[i];
    const std::string at = textf("a = %.17g, h = %.17g", a[i], h[i]);
    ASSERT_EQ(bad[i], 0) << at;
    const double u = a[i] + h[i], l = a[i] - h[i];
    double lcu, lsu, lpu, lcl, lsl, lpl;
    ASSERT_EQ(znormlogp(u, &lcu, &lsu, &lpu), 0);
    ASSERT_EQ(znormlogp(l, &lcl, &lsl, &lpl), 0);
    const double rho = std::exp(lcl - lcu), kappa = (1 + rho) / (1 - rho);
    const double s = kEps * (kappa - 2 * a[i] * h[i] + (u > 0 ? (u * u + l * l) / 2 : 0));
    elp.see(std::fabs(lp[i] - c[2]) / std::fmax(1.0, std::fabs(c[2])) / s, at);
    eu.see(relerr(fu[i] / p[i], c[3]) / s, at);
    el.see(relerr(fl[i] / p[i], c[4]) / s, at);
  }
  EXPECT_LE(elp.err, 4.0) << "ln P " << elp;
  EXPECT_LE(eu.err, 4.0) << "phi(u)/P " << eu;
  EXPECT_LE(el.err, 4.0) << "phi(l)/P " << el;
}

// Arguments beyond the routines' range (and not numbers) are flagged, whatever their neighbours; the others give
// the same bits alone, at any place of a group of eight and in a longer run.
TEST_F(NormLanes, DeclinedArgumentsAndLaneIndependence) {
  const double w[] = {-30001.0, 30001.0, 0.3, -7.5, 1e300, -2.0, 12.0, std::nan("")};
  const uint8_t wbad[] = {1, 1, 0, 0, 1, 0, 0, 1};
  const int nw = int(sizeof w / sizeof w[0]);
  double lp[8], r[8], q[8], lpo[8];
  uint8_t bad[8], bado[8];
  znormtailv(w, lp, r, q, bad, nw);
  znormlogcdfv(w, lpo, bado, nw);
  for (int i = 0; i < nw; i++) {
    EXPECT_EQ(bad[i], wbad[i]) << "w = " << w[i];
    EXPECT_EQ(bado[i], wbad[i]) << "w = " << w[i];
    if (bad[i]) continue;
    double lp1, r1, q1, lpo1;
    uint8_t b1, bo1;
    znormtailv(&w[i], &lp1, &r1, &q1, &b1, 1);
    znormlogcdfv(&w[i], &lpo1, &bo1, 1);
    EXPECT_EQ(b1 | bo1, 0);
    EXPECT_EQ(lp1, lp[i]) << "w = " << w[i];
    EXPECT_EQ(lpo1, lpo[i]) << "w = " << w[i];
    EXPECT_EQ(r1, r[i]) << "w = " << w[i];
    EXPECT_EQ(q1, q[i]) << "w = " << w[i];
  }
  struct Iv {
    double a, h;
    uint8_t bad;
  };
  const Iv iv[] = {{-1.0, 0.99e-5, 1}, {0.5, 1.0, 1}, {-29999.5, 1.0, 1}, {-0.2, 0.3, 0},
                   {-40.0, 1e-3, 0},   {-1.0, 0.0, 1}, {-3.0, 2.5, 0}};
  const int ni = int(sizeof iv / sizeof iv[0]);
  double a[8], h[8], ilp[8], p[8], fu[8], fl[8];
  for (int i = 0; i < ni; i++) a[i] = iv[i].a, h[i] = iv[i].h;
  znormintvlv(a, h, ilp, p, fu, fl, bad, ni);
  for (int i = 0; i < ni; i++) {
    EXPECT_EQ(bad[i], iv[i].bad) << "a = " << a[i] << " h = " << h[i];
    if (bad[i]) continue;
    double lp1, p1, fu1, fl1;
    uint8_t b1;
    znormintvlv(&a[i], &h[i], &lp1, &p1, &fu1, &fl1, &b1, 1);
    EXPECT_EQ(lp1, ilp[i]);
    EXPECT_EQ(p1, p[i]);
    EXPECT_EQ(fu1, fu[i]);
    EXPECT_EQ(fl1, fl[i]);
  }
}
