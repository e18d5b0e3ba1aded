// Pearson chi-square share of one subpopulation of a PROBIT model.
//
// The subpopulation's response probabilities come from the distribution's per-observation
// likelihood at the linear predictor eta of its design row, exactly as the fit evaluates them:
// level 0 (the first ordered level, or the events of events/trials data) P = S(-eta), the last
// level P = F(-eta - theta_(m-1)), a middle level i the interval between -eta - theta_i and
// -eta - theta_(i+1), theta_1 = 0 and theta_j the extra intercepts. With natural response rates
// c (of the first level) and a (of the last), pi_0 = q pi_0 + c, pi_(m-1) = q pi_(m-1) + a and
// pi_i = q pi_i otherwise, q = 1 - a - c. The share is sum (y_i - N pi_i)^2 / (N pi_i) over the
// levels with a positive expected count.
#include <cmath>

#include "core/dist/zdistcb.h"
#include "host/zmem.h"
#include "numeric/zmissing.h"
#include "output/zprobit.h"
#include "output/zresults.h"

namespace {

// Natural rates: RATE[0] of the last level, RATE[1] of the first; estimated ones from the
// parameter vector (after the coefficients and ancillary parameters), else the fixed values.
void natrates(const ZFitState *fs, double *rate) {
  rate[0] = rate[1] = 0;
  if (!fs->ratemodel) return;
  int q = fs->nkept + fs->nanc;
  for (int r = 0; r < 2; r++) {
    if (fs->rateest[r]) rate[r] = fs->x[q++];
    else rate[r] = zismissing(fs->rate[r]) ? 0.0 : fs->rate[r];
  }
}

}  // namespace

void zsubpopprobs(int32_t m, const void *rowp, ZProcContext *ctx, double *pi) {
  const ZFitState *fs = ctx->fit;
  const auto *row = static_cast<const ZRowSlot *>(rowp);
  const double *b = fs->x;
  // 1. Linear predictor in data units: the rows hold (v - m_c)/s_c for columns of effects with
  //    continuous factors, so such a column contributes (s_c v + m_c) b_c.
  double eta = 0;
  for (int k = 0; k < fs->neffects; k++) {
    if (row[k].ival < 0) continue;
    const uint32_t c = fs->efffirst[k] + uint32_t(row[k].ival);
    if (int(c) >= fs->ncols) continue;
    const int a = fs->colparam[c];
    if (a < 0) continue;
    if (k > 0 && fs->effcont[k]) {
      const double mc = fs->noint ? 0.0 : fs->colmin[c];
      eta += (fs->colmax[c] * row[k].value + mc) * b[a];
    } else {
      eta += b[a];
    }
  }
  if (fs->slotoffset >= 0) eta += row[fs->slotoffset].value;

  // 3-4. Natural rates and thresholds.
  double rate[2];
  natrates(fs, rate);
  const double cn = rate[1], an = rate[0];
  const int cut0 = fs->nkept + fs->nanc + fs->nrates;
  auto theta = [&](int j) { return j <= 1 ? 0.0 : b[cut0 + j - 2]; };

  // 5.
  double *cst = const_cast<double *>(fs->constants);
  for (int i = 0; i < m; i++) {
    double z[2] = {0, 0}, v = 0;
    int code;
    if (i == 0) {
      code = ZCENS_RIGHT;
      z[0] = -eta;
    } else if (i == m - 1) {
      code = ZCENS_LEFT;
      z[0] = -eta - theta(m - 1);
    } else {
      code = ZCENS_INTERVAL;
      const double za = -eta - theta(i), zb = -eta - theta(i + 1);
      z[0] = 0.5 * (za + zb);
      z[1] = 0.5 * (za - zb);
    }
    pi[i] = fs->loglik && fs->loglik(code, z, cst, &v) == 0 ? std::exp(-v) : 0.0;
  }
  const double qn = 1.0 - an - cn;
  for (int i = 0; i < m; i++) pi[i] *= qn;
  pi[0] += cn;
  if (m > 1) pi[m - 1] += an;
}

double zpearsonterm(const double *y, int32_t m, const void *row, ZProcContext *ctx) {
  if (m <= 0) return 0;
  double local[64];
  double *pi = m <= 64 ? local : static_cast<double *>(zwork(ctx, 8 * uint64_t(m)));
  zsubpopprobs(m, row, ctx, pi);
  double N = 0;
  for (int i = 0; i < m; i++) N += y[i];
  double x2 = 0;
  for (int i = 0; i < m; i++) {
    const double e = pi[i] * N;
    if (e > 0) x2 += (y[i] - e) * (y[i] - e) / e;
  }
  if (pi != local) zpoolfree(ctx->workpool, pi);
  return x2;
}
