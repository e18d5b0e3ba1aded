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
// when the posterior does not integrate: zconecheck on the design columns of the flat
// coefficients on the natural scale, read row by row from the group's centred design (no copy of
// it), in units of no account. The error names the coefficients of a direction found with few of
// them (zconecheck's), every one with the way it moves, and suggests a normal prior
// whose standard deviation is ten times the response's size on the model's scale (the larger of
// 1, the mean's magnitude and the standard deviation of the counted rows' responses), divided by
// the smallest range of a named covariate when that is below 1, the variance rounded up to 1, 2
// or 5 times a power of 10. A direction the check finds free only to within its tolerance (as
// when a covariate is 1e-9 of its size on the one event that holds it) is named in a warning as
// nearly unbounded, and the sampling goes on; a check that cannot decide says so.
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
  int8_t *kind;   // per row its constraint
  int32_t *cols;  // per flat coefficient its parameter
  int q;
};

// Row I over the flat coefficients on the natural scale: x = centre + scale x_c (the intercept 1).
int8_t naturalrow(void *arg, int64_t i, double *x) {
  const Check &c = *static_cast<const Check *>(arg);
  const ZBayesGroup *b = c.b;
  const ZBayesFast *f = b->fast;
  for (int j = 0; j < c.q; j++) {
    const int a = c.cols[j];
    if (a == b->intpos) {
      x[j] = 1.0;
      continue;
    }
    const double mid = b->intpos >= 0 ? b->centre[a] : 0.0;
    x[j] = mid + b->scale[a] * zbayesfastx(f, a, i);
  }
  return c.kind[i];
}

void *poolbytes(void *arg, uint64_t bytes) {
  return zbayesalloc(static_cast<Check *>(arg)->b->fs->pool, bytes);
}

// Flat coefficient J's name (zconelist).
const char *coefname(void *arg, int j, int *len) {
  const Check &c = *static_cast<const Check *>(arg);
  *len = c.b->namelens[c.cols[j]];
  return c.b->names[c.cols[j]];
}

// The list of the coefficients D moves (zconelist), in pool memory.
char *namelist(Check &c, const double *d, bool ways) {
  auto *out = static_cast<char *>(zbayesalloc(c.b->fs->pool, ZCONE_LISTBYTES + 160));
  zconelist(d, c.q, ways, coefname, &c, out);
  return out;
}

}  // namespace

int zbayesimproper(ZBayesGroup *b) {
  const ZBayesFast *f = b->fast;
  const int nc = b->nc;
  if (!f || f->n <= 0) return 0;
  // The coefficients whose prior is flat: the intercept under EXPSCALEPRIOR=IMPROPER (uniform
  // on its log scale), every sampled coefficient under a uniform coefficient prior.
  const bool lam = b->lambda != 0;
  Check c{b, f->n, nullptr, nullptr, 0};
  c.cols = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(nc + 1)));
  c.q = zbayesflatcols(b, c.cols);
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
  auto *d = static_cast<double *>(zbayesalloc(b->fs->pool, 8 * uint64_t(q)));
  ZConeTrace trace{};
  ZConeRows rows{m, q, &c, naturalrow, poolbytes};
  rows.trace = &trace;
  double worst = 0;
  const int rc = zconecheck(&rows, d, &worst);
  b->plan.checkpath = trace.path;
  b->plan.checkvisited = trace.visited;
  char remedy[64];
  // The suited prior's variance from the ranges of the covariates the direction moves (of every
  // flat coefficient's when there is none).
  double var = 0;
  if (rc != ZCONE_NONE) {
    auto *moved = static_cast<int32_t *>(zbayesalloc(b->fs->pool, 4 * uint64_t(q)));
    int nmoved = 0;
    for (int j = 0; j < q; j++)
      if (rc <= 0 || d[j] != 0) moved[nmoved++] = c.cols[j];
    var = zbayessuitedvar(b, moved, nmoved);
  }
  if (lam)
    std::snprintf(remedy, sizeof remedy, "EXPSCALEPRIOR=GAMMA");
  else
    std::snprintf(remedy, sizeof remedy, "COEFFPRIOR=NORMAL(VAR=%.15g)", var);
  if (rc == ZCONE_NONE) return 0;
  // A posterior the check cannot call bounded is not sampled as if it were: the step ends 4.
  if (rc != ZCONE_FREE && b->ctx && b->ctx->rc == 0) b->ctx->rc = 4;  // below an error's
  if (rc < 0) {
    vxMessageIssue(325, 9129, remedy);
    return 0;
  }
  int named = 0;
  for (int j = 0; j < q; j++) named += d[j] != 0;
  const char *names = namelist(c, d, false), *moves = namelist(c, d, true);
  if (rc == ZCONE_NEAR) {
    vxMessageIssue(325, 9128, names, named > 1 ? "their" : "its", lam ? "improper" : "flat", moves,
                   worst, remedy);
    return 0;
  }
  vxMessageIssue(325, 9121, names, named > 1 ? "their" : "its", lam ? "improper" : "flat", moves,
                 named > 1 ? "them" : "it", remedy);
  return 1;
}
