// The sampler's plan of a BY group in the log under DEBUG: each choice made before sampling
// (zbayesmain: the exact check of the flat coefficients, the scale's bound, the draws along
// directions), taken or not with the reason why not, then the exact check's cost and the way it
// decided.
#include <cstdio>

#include "bayes/zbayesgroup.h"
#include "host/zsvc_core.h"
#include "numeric/zcone.h"

namespace {

// The code indexes the table directly, so the texts must stand in the order of the ZBW_ values.
// The array is sized by ZBW_NWHY: a new code without its text here still compiles but leaves a
// null pointer at the end.
const char *why(uint8_t w) {
  static const char *const text[ZBW_NWHY] = {
      "yes",
      "the rows are not laid out for the sampler",
      "no coefficient has a flat prior",
      "no scale is sampled",
      "fewer than two active coefficients",
      "the intercept is drawn as a scale",
      "a coefficient's variance at the start is not positive",
      "the coefficients' covariance at the start is singular",
      "no variance inflation is above 10",
      "the posterior does not integrate"};
  // A code beyond the table prints as "?" and reads nothing past its end.
  return w < ZBW_NWHY ? text[w] : "?";
}

}  // namespace

// Each part is written to its own buffer and the three are joined into one log line. A part that
// did not run shows its ZBW_ code as the reason, since its figures mean nothing then.
void zbayesplanlog(const ZBayesGroup *b) {
  const ZBayesPlan &P = b->plan;
  char check[160], scale[96], dirs[160];
  if (P.check == ZBW_YES)
    std::snprintf(check, sizeof check, "exact check yes (%d flat coefficients, %lld rows: %s)",
                  int(P.flat), static_cast<long long>(P.rows),
                  P.checkrc == 0 ? "the posterior integrates" : "it does not integrate");
  else
    std::snprintf(check, sizeof check, "exact check no (%s)", why(P.check));
  if (P.scale == ZBW_YES)
    std::snprintf(scale, sizeof scale, "scale bounded %s (k = %g, p = %d)",
                  P.bounded ? "yes" : "no", P.k, int(P.p));
  else
    std::snprintf(scale, sizeof scale, "scale bounded not checked (%s)", why(P.scale));
  // The near-unbounded direction goes ahead of the variance inflation. Its length is the
  // reciprocal of the rows' breach per unit: a rate of 0.002 prints as 500 times the scale. When
  // the answer is no, the inflation is added only if it is above 0, that is, if one was found.
  if (P.dirs == ZBW_YES && b->nearcol)
    std::snprintf(dirs, sizeof dirs,
                  "draws along directions yes (one along the tail the rows leave, %.4g times the "
                  "scale long)",
                  1 / b->nearrate);
  else if (P.dirs == ZBW_YES)
    std::snprintf(dirs, sizeof dirs, "draws along directions yes (largest variance inflation %.4g)",
                  P.vif);
  else if (P.vif > 0)
    std::snprintf(dirs, sizeof dirs,
                  "draws along directions no (%s: largest variance inflation %.4g)", why(P.dirs),
                  P.vif);
  else
    std::snprintf(dirs, sizeof dirs, "draws along directions no (%s)", why(P.dirs));
  vxLogPrintf("bayes plan: %s; %s; %s", check, scale, dirs);
  // The path and the rows read are those zbayesimproper took from the cone check's trace, so they
  // are logged only when the check ran.
  if (P.check == ZBW_YES)
    vxLogPrintf("bayes exact check cost: %.3f ms (%s, rows read %lld)", P.checkms,
                zconepath(P.checkpath), static_cast<long long>(P.checkvisited));
}

void zbayesplancost(const ZBayesGroup *b) {
  const ZBayesPlan &P = b->plan;
  const ZBayesFast *f = b->fast;
  // The null test must come first, as the later ones read f; evsimple is asked before rowkind and
  // so wins over it.
  const char *rows = !f                           ? "the likelihood's own pass"
                     : f->evsimple                ? "vector sums of the extreme-value family"
                     : f->rowkind == ZBR_NORMAL   ? "vector sums of the normal family"
                     : f->rowkind == ZBR_LOGISTIC ? "vector sums of the logistic family"
                     : f->rowkind == ZBR_GAMMA
                         ? "the generalized gamma's block forms, its censored rows through pieces "
                           "in z at the sweep's shape"
                         : "the kernel row by row";
  // With no draws the divisor is 1, so the totals print as they are and nothing is divided by
  // zero. 1200 points over 400 draws print as 3.00.
  const double d = P.draws > 0 ? double(P.draws) : 1.0;
  vxLogPrintf("bayes evaluations: %lld draws, %.2f log-likelihood points a draw (%.2f of the "
              "envelopes, %.2f of the tail checks and current values, %.2f of the retained draws' "
              "log posterior, points outside the support among them) in %.2f passes over the "
              "rows; rows by %s",
              static_cast<long long>(P.draws), double(P.points) / d, double(P.counted) / d,
              double(P.uncounted) / d, double(P.kept) / d, double(P.passes) / d, rows);
}
