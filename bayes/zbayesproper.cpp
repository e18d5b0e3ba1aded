// Whether the posterior of the coefficients whose prior is flat integrates, decided exactly on
// the BY group's rows before the sampler starts.
//
// With the other parameters held, the likelihood along beta + t d (t -> infinity) does not
// fall when every counted row (multiplier above 0) keeps its linear predictor's change x'd:
//   - an exact value or a finite interval: x'd = 0 (its density or interval probability falls
//     as the predictor moves off either way);
//   - right-censored: x'd >= 0 (its survival S((y - eta) / sigma) rises with eta, on the log
//     scale of a log response as on the data's own);
//   - left-censored: x'd <= 0 (its distribution function falls as eta rises).
// Events/trials rows are one right-censored row (the events) and one left-censored row (the
// rest), each counted when its count is above 0. The posterior then has no finite mass along d
// whatever the scale (whose prior is proper), and with a flat prior such a d != 0 exists exactly
// when the posterior does not integrate: a linear feasibility problem (zconeray) on the design
// columns of the flat coefficients on the natural scale. The error names the coefficients of a
// direction found with the fewest of them that one at a time can be dropped (each dropped
// while a direction stays without it), and the way each moves, and suggests a normal prior
// whose standard deviation is ten times the response's size on the model's scale (the larger of
// 1, the mean's magnitude and the standard deviation of the counted rows' responses), divided by
// the smallest range of a named covariate when that is below 1, the variance rounded up to 1, 2
// or 5 times a power of 10.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "core/dist/zdistcb.h"
#include "host/zsvc_core.h"
#include "numeric/zcone.h"

namespace {

struct Check {
  ZBayesGroup *b;
  int64_t m;
  int8_t *kind;
  double *X;      // m rows over the flat coefficients, natural scale, column by column
  double *work;   // m rows over the columns tried, then zconework
  double *d;      // per flat coefficient
  int32_t *cols;  // per flat coefficient its parameter
  int q;
};

// A direction over the flat coefficients whose USE is set (1 found into D, 0 none, -1 undecided),
// each column scaled to largest magnitude 1 for the simplex and D back to the natural scale.
int direction(Check &c, const uint8_t *use, double *d) {
  const int64_t m = c.m;
  int k = 0;
  double *scale = c.work;
  double *Y = c.work + c.q;
  for (int j = 0; j < c.q; j++) {
    d[j] = 0;
    if (!use[j]) continue;
    const double *x = c.X + int64_t(j) * m;
    double big = 0;
    for (int64_t i = 0; i < m; i++)
      if (c.kind[i] != ZCONE_SKIP) big = std::fmax(big, std::fabs(x[i]));
    scale[k] = big > 0 ? 1.0 / big : 1.0;
    double *y = Y + int64_t(k) * m;
    for (int64_t i = 0; i < m; i++) y[i] = x[i] * scale[k];
    k++;
  }
  double *dk = Y + int64_t(k) * m;
  const int rc = zconeray(m, k, Y, c.kind, dk, dk + k);
  if (rc != 1) return rc;
  double big = 0;
  for (int j = 0, l = 0; j < c.q; j++)
    if (use[j]) {
      d[j] = dk[l] * scale[l];
      big = std::fmax(big, std::fabs(d[j]));
      l++;
    }
  for (int j = 0; j < c.q; j++) d[j] = std::fabs(d[j]) <= 1e-9 * big ? 0.0 : d[j] / big;
  return 1;
}

// Appends the text of S (LEN bytes) to OUT at *AT, within CAP.
void put(char *out, size_t cap, size_t *at, const char *s, size_t len) {
  if (*at + 1 >= cap) return;
  const size_t n = len < cap - 1 - *at ? len : cap - 1 - *at;
  std::memcpy(out + *at, s, n);
  *at += n;
  out[*at] = 0;
}

// The list "a", "a and b", "a, b and c" of the named coefficients, each followed by its way
// ("increases", "decreases") when WAYS is set.
void namelist(const Check &c, const double *d, bool ways, char *out, size_t cap) {
  size_t at = 0;
  out[0] = 0;
  int total = 0, seen = 0;
  for (int j = 0; j < c.q; j++) total += d[j] != 0;
  for (int j = 0; j < c.q; j++) {
    if (d[j] == 0) continue;
    if (seen > 0) {
      const char *sep = seen == total - 1 ? " and " : ", ";
      put(out, cap, &at, sep, std::strlen(sep));
    }
    const int a = c.cols[j];
    put(out, cap, &at, c.b->names[a], size_t(c.b->namelens[a]));
    if (ways) {
      const char *w = d[j] > 0 ? " increases" : " decreases";
      put(out, cap, &at, w, std::strlen(w));
    }
    seen++;
  }
  if (ways && total > 1) put(out, cap, &at, " together", 9);
}

// The normal prior's variance suited to the data (see the opening comment).
double suitedvariance(const Check &c, const double *d) {
  const ZBayesFast *f = c.b->fast;
  double s = 1;
  if (c.b->fs->resptype != ZRESP_EVENTS) {
    double n = 0, sum = 0, ss = 0;
    for (int64_t i = 0; i < c.m; i++)
      if (c.kind[i] != ZCONE_SKIP) n++, sum += f->y[i];
    const double mean = n > 0 ? sum / n : 0;
    for (int64_t i = 0; i < c.m; i++)
      if (c.kind[i] != ZCONE_SKIP) ss += (f->y[i] - mean) * (f->y[i] - mean);
    s = std::fmax(s, std::fmax(std::fabs(mean), n > 1 ? std::sqrt(ss / (n - 1)) : 0.0));
  }
  double range = 1;
  for (int j = 0; j < c.q; j++) {
    if (d[j] == 0 || c.cols[j] == c.b->intpos) continue;
    const double *x = c.X + int64_t(j) * c.m;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int64_t i = 0; i < c.m; i++)
      if (c.kind[i] != ZCONE_SKIP) lo = std::fmin(lo, x[i]), hi = std::fmax(hi, x[i]);
    if (hi > lo) range = std::fmin(range, hi - lo);
  }
  const double v = (10 * s / range) * (10 * s / range);
  double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double step : {1.0, 2.0, 5.0, 10.0})
    if (step * p >= v * (1 - 1e-12)) return step * p;
  return 10 * p;
}

}  // namespace

int zbayesproper(ZBayesGroup *b) {
  const ZBayesOptions *o = b->o;
  const ZBayesFast *f = b->fast;
  const int nc = b->nc;
  if (!f || f->n <= 0) return 0;
  // The coefficients whose prior is flat: the intercept under EXPSCALEPRIOR=IMPROPER (uniform
  // on its log scale), every sampled coefficient under a uniform coefficient prior.
  const bool lam = b->lambda != 0;
  if (lam ? o->escale.kind != 20 : b->form != ZBP_UNIFORM) return 0;
  Check c{b, f->n, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  c.cols = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(nc + 1)));
  for (int a = 0; a < (lam ? 1 : nc); a++)
    if (b->mask[a] == '1') c.cols[c.q++] = a;
  if (c.q == 0) return 0;
  const int64_t m = c.m;
  const int q = c.q;
  c.kind = static_cast<int8_t *>(zbayesalloc(b->fs->pool, uint64_t(m)));
  for (int64_t i = 0; i < m; i++) {
    const int32_t code = f->code[i];
    c.kind[i] = !(f->mult[i] > 0) || !std::isfinite(f->mult[i]) ? ZCONE_SKIP
                : code == ZCENS_RIGHT                           ? ZCONE_GE
                : code == ZCENS_LEFT                            ? ZCONE_LE
                                                                : ZCONE_EQ;
  }
  // The natural design: x = centre + scale x_c (the intercept column 1).
  c.X = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(m) * uint64_t(q)));
  for (int j = 0; j < q; j++) {
    const int a = c.cols[j];
    const double *xc = f->X + int64_t(a) * m;
    double *x = c.X + int64_t(j) * m;
    const double mid = b->intpos >= 0 && a != b->intpos ? b->centre[a] : 0.0;
    const double sc = a != b->intpos ? b->scale[a] : 1.0;
    for (int64_t i = 0; i < m; i++) x[i] = a == b->intpos ? 1.0 : mid + sc * xc[i];
  }
  c.work = static_cast<double *>(
      zbayesalloc(b->fs->pool, 8 * uint64_t(q + int64_t(q) * m + q + zconework(m, q))));
  c.d = static_cast<double *>(zbayesalloc(b->fs->pool, 16 * uint64_t(q)));
  double *trial = c.d + q;
  auto *use = static_cast<uint8_t *>(zbayesalloc(b->fs->pool, uint64_t(q)));
  std::memset(use, 1, size_t(q));
  if (direction(c, use, c.d) != 1) return 0;
  // Fewer coefficients: drop a named one (the one that moves least first) while a direction
  // without it remains; one that cannot go stays (2), as it cannot from any fewer either.
  for (;;) {
    for (int j = 0; j < q; j++)
      if (c.d[j] == 0) use[j] = 0;
    int drop = -1;
    for (int j = 0; j < q; j++)
      if (use[j] == 1 && (drop < 0 || std::fabs(c.d[j]) < std::fabs(c.d[drop]))) drop = j;
    if (drop < 0) break;
    use[drop] = 0;
    if (direction(c, use, trial) == 1)
      std::memcpy(c.d, trial, 8 * size_t(q));
    else
      use[drop] = 2;
  }
  char names[1024], moves[1280], remedy[64];
  namelist(c, c.d, false, names, sizeof names);
  namelist(c, c.d, true, moves, sizeof moves);
  int named = 0;
  for (int j = 0; j < q; j++) named += c.d[j] != 0;
  if (lam)
    std::snprintf(remedy, sizeof remedy, "EXPSCALEPRIOR=GAMMA");
  else
    std::snprintf(remedy, sizeof remedy, "COEFFPRIOR=NORMAL(VAR=%.15g)", suitedvariance(c, c.d));
  vxMessageIssue(325, 9121, names, named > 1 ? "their" : "its", lam ? "improper" : "flat", moves,
                 named > 1 ? "them" : "it", remedy);
  return 1;
}
