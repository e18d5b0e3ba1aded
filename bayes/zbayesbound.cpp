// Whether the data bound the scale (or the Weibull shape) of a BY group's posterior, decided from
// two counts before the sampler starts, and the normal coefficient prior suited to the data that
// the checks before sampling suggest.
//
// Write eta = x'b, k for the sum of the multipliers of the counted rows (multiplier above 0) that
// hold an exact value or a finite interval (their number when every weight is 1), p for the
// number of sampled coefficients whose prior is flat. Along b = sigma g, sigma -> infinity with g
// held, every standardised residual (y - x'b) / sigma tends to -x'g: a right- or left-censored
// row's probability S(-x'g) or F(-x'g) tends to a value strictly between 0 and 1, an exact row's
// density f(.) / sigma and a finite interval's probability f(.) (u - l) / sigma fall like
// 1 / sigma (each raised to its multiplier), and the flat coefficients' volume db = sigma^p dg
// grows like sigma^p. So the likelihood integrated over the flat coefficients falls far out like
// sigma^(p - k) (the integral over g is finite where zbayesimproper found no direction), and the
// scale's posterior there is its prior times sigma^(p - k). Under a scale-free prior (d sigma /
// sigma, the form of the default gamma prior with shape and inverse scale 0.001 up to sigma of
// about 1000) the posterior's mass far out is finite exactly when k > p and its mean exactly when
// k > p + 1: for k <= p the scale's mean and upper quantiles are where the prior's tail ends, for
// k = p + 1 its mean (which grows without end, as the logarithm of how far out that tail ends),
// not where the data put them (and, in part, its upper quantiles: a tail that falls as
// sigma^-2 still holds a share of the mass that moves with where the prior's tail ends). Its
// variance is finite exactly when k > p + 2: for k = p + 2 the standard deviation the summaries
// print is set by the prior's tail too. The test is on those counts alone, so it is exact, and
// the same in any units and for any distribution (each has a density positive and finite at
// every point); a proper coefficient prior sets p to 0 and is the remedy when k then exceeds the
// bound (1 for the mean, 2 for the standard deviation).
//
// Under a Weibull-shape prior the sampled parameter is the shape nu = 1 / sigma, whose posterior
// near 0 is its prior times nu^(k - p): under a scale-free prior its mass near 0 is finite
// exactly when k > p, and for k <= p its lower quantiles are set by the prior there. The
// generalized gamma's second shape and the coefficients are outside this rule.
//
// The suited prior: a normal prior whose standard deviation is ten times the response's size on
// the model's scale (the larger of 1, the mean's magnitude and the standard deviation of the
// counted rows' responses), divided by the smallest range of a named covariate when that is
// below 1, the variance rounded up to 1, 2 or 5 times a power of 10.
#include <cmath>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistcb.h"
#include "host/zsvc_core.h"

namespace {

bool counted(const ZBayesFast *f, int64_t i) { return f->mult[i] > 0 && std::isfinite(f->mult[i]); }

}  // namespace

double zbayessuitedvar(const ZBayesGroup *b, const int32_t *cols, int ncols) {
  const ZBayesFast *f = b->fast;
  double s = 1;
  if (b->fs->resptype != ZRESP_EVENTS) {
    double n = 0, sum = 0, ss = 0;
    for (int64_t i = 0; i < f->n; i++)
      if (counted(f, i)) n++, sum += f->y[i];
    const double mean = n > 0 ? sum / n : 0;
    for (int64_t i = 0; i < f->n; i++)
      if (counted(f, i)) ss += (f->y[i] - mean) * (f->y[i] - mean);
    s = std::fmax(s, std::fmax(std::fabs(mean), n > 1 ? std::sqrt(ss / (n - 1)) : 0.0));
  }
  // A covariate's range on the natural scale: x = centre + scale x_c.
  double range = 1;
  for (int j = 0; j < ncols; j++) {
    const int a = cols[j];
    if (a == b->intpos) continue;
    const double *xc = zbayesfastcol(b->fast, a);
    const double mid = b->intpos >= 0 ? b->centre[a] : 0.0;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int64_t i = 0; i < f->n; i++)
      if (counted(f, i)) {
        const double x = mid + b->scale[a] * xc[i];
        lo = std::fmin(lo, x), hi = std::fmax(hi, x);
      }
    if (hi > lo) range = std::fmin(range, hi - lo);
  }
  const double v = (10 * s / range) * (10 * s / range);
  double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double step : {1.0, 2.0, 5.0, 10.0})
    if (step * p >= v * (1 - 1e-12)) return step * p;
  return 10 * p;
}

int zbayesflatcols(const ZBayesGroup *b, int32_t *cols) {
  int q = 0;
  if (b->lambda ? b->o->escale.kind == ZGP_IMPROPER : b->form == ZBP_UNIFORM)
    for (int a = 0; a < (b->lambda ? 1 : b->nc); a++)
      if (b->mask[a] == '1') cols[q++] = a;
  return q;
}

int zbayesscalebound(ZBayesGroup *b) {
  const ZBayesFast *f = b->fast;
  const int nc = b->nc;
  b->plan.scale = !f || f->n <= 0 ? ZBW_NOROWS : ZBW_NOSCALE;
  if (!f || f->n <= 0 || b->nanc < 1 || b->mask[nc] != '1') return 0;
  auto *cols = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(nc + 1)));
  const int p = zbayesflatcols(b, cols);
  double k = 0;
  for (int64_t i = 0; i < f->n; i++)
    if (counted(f, i) && f->code[i] != ZCENS_RIGHT && f->code[i] != ZCENS_LEFT) k += f->mult[i];
  // The scale needs k > p + 2 (its standard deviation; its mean k > p + 1), the Weibull shape
  // k > p; a proper coefficient prior (p = 0) bounds it when k exceeds that alone.
  const int need = b->wshape ? 0 : 2;
  b->plan.scale = ZBW_YES;
  b->plan.k = k;
  b->plan.p = p;
  b->plan.bounded = k > p + need;
  if (b->plan.bounded) return 0;
  const int name = b->namelens[nc];
  const char *text = b->names[nc];
  const double power = b->wshape ? k - p : p - k;
  // Up to k = p the scale's mass far out follows the prior's tail; up to k = p + 1 its mean
  // does (growing without end, as the log of how far out that tail ends) and its upper
  // quantiles in part; up to k = p + 2 its standard deviation.
  const char *what = k > p + 1 ? "its standard deviation is"
                     : k > p   ? "its mean and, in part, its upper quantiles are"
                               : "its mean and upper quantiles are";
  // The bound k must pass with p = 0: a proper coefficient prior is the remedy beyond it.
  const int alone = k > p + 1 ? 2 : 1;
  if (b->wshape) {
    if (k > need)
      vxMessageIssue(325, 9142, name, text, k, p, name, text, name, text, power,
                     zbayessuitedvar(b, cols, p));
    else
      vxMessageIssue(325, 9143, name, text, k, p, name, text, name, text, power, name, text);
  } else if (k > alone && p > 0) {
    vxMessageIssue(325, 9140, name, text, k, p, name, text, name, text, power, what,
                   zbayessuitedvar(b, cols, p));
  } else {
    vxMessageIssue(325, 9141, name, text, k, p, name, text, name, text, power, what, alone, name,
                   text);
  }
  if (b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  return 1;
}

// The checks before sampling found the cause: the scale's far tail (the Weibull shape's near 0)
// is its prior's whole tail, which reaches beyond any range the sampler can lay (a gamma prior
// of small shape falls on the log scale by a factor e only over 1 / shape units); a coefficient
// the rows hold back only within the check's tolerance has a tail as long. Where only the
// prior bounds the scale near 0 (the Weibull shape far out), that tail is the scale's too, and
// another parameter's full conditional, as narrow as the scale, narrows with it beyond the
// ranges laid from the curvature at the start, and below the spacing of the doubles about its
// value (the default gamma prior of shape 0.001 puts half its mass below 1e-300) beyond what
// any sampler could draw in double precision.
void zbayesdrawfail(const ZBayesGroup *b, int k) {
  const ZBayesPlan &plan = b->plan;
  const int nc = b->nc;
  if (k == nc && plan.scale == ZBW_YES && !plan.bounded)
    vxMessageIssue(325, 9147, b->namelens[k], b->names[k], b->wshape ? "near 0" : "far out");
  else if (k == nc && plan.scalezero)
    vxMessageIssue(325, 9147, b->namelens[k], b->names[k], b->wshape ? "far out" : "near 0");
  else if (k != nc && plan.scalezero)
    vxMessageIssue(325, 9149, b->namelens[k], b->names[k], b->namelens[nc], b->names[nc],
                   b->wshape ? "from above" : "near 0", b->wshape ? "large" : "small",
                   b->namelens[k], b->names[k], b->namelens[nc], b->names[nc],
                   b->wshape ? "large" : "small", b->namelens[k], b->names[k]);
  else if (k < nc && plan.near)
    vxMessageIssue(325, 9148, b->namelens[k], b->names[k],
                   "along it the draws reach beyond any sampling range the sampler can give them");
  else
    vxMessageIssue(325, 799, b->namelens[k], b->names[k]);
}
