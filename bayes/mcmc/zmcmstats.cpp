// Per-parameter statistics driver: every enabled statistic of the summary object on the draws
// of one parameter, in a fixed order, with the results left in the object's blocks.
#include <cmath>

#include "bayes/mcmc/zmcmsumm.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"

namespace {

// A length of zero or less writes nothing, so an empty list of alphas or lags needs no test by the
// caller.
void zmcmmiss(double *x, int64_t n) {
  for (int64_t i = 0; i < n; i++) x[i] = ZMISSING;
}

// Step 1: every result missing before anything is computed.
void zmcmreset(ZMcmcSummary *s) {
  s->meansd->mean = s->meansd->sd = ZMISSING;
  ZMcmcQuantiles *q = s->quant;
  zmcmmiss(q->pctl, q->qlen);
  // Two ends per alpha: 3 alphas fill 6 entries. Widening before the doubling keeps the product
  // out of 32-bit overflow.
  zmcmmiss(q->intervals, 2 * static_cast<int64_t>(q->eqtlen));
  zmcmmiss(s->hpd->intervals, 2 * static_cast<int64_t>(s->hpd->hpdlen));
  ZMcmcAcf *a = s->acf;
  zmcmmiss(a->result, a->nlags);
  // Lags start at 0, so a largest lag of 20 means 21 entries.
  if (a->acf) zmcmmiss(a->acf, static_cast<int64_t>(a->maxlag) + 1);
  ZMcmcEss *e = s->ess;
  e->ess = e->time = e->eff = ZMISSING;
  e->reached = 0;
  if (e->acf) zmcmmiss(e->acf, static_cast<int64_t>(e->maxlag) + 1);
  s->mcse->mcse = s->mcse->ratio = ZMISSING;
  s->geweke->z = s->geweke->p = ZMISSING;
  s->geweke->passed = 0;
  ZMcmcHeidel *h = s->heidel;
  h->discard = h->cvm = h->p = h->relhw = h->hw = h->mean = ZMISSING;
  h->stest = h->htest = 0;
  s->raftery->burnin = s->raftery->total = s->raftery->factor = ZMISSING;
  // The other status flags stay as they are, so a message tied to one of them is not repeated for
  // the next parameter.
  s->status->missing = 0;
}

int zmcmmax(int a, int b) { return a > b ? a : b; }

}  // namespace

// Returns 4 when nothing could be run, else the highest code of the statistics.
int zmcmstats(ZMcmcSummary *s) {
  // An object whose set-up failed part of the way has no statistics to run.
  if (!s || !s->draws || !s->work || !s->meansd || !s->quant || !s->hpd || !s->acf || !s->ess ||
      !s->mcse || !s->geweke || !s->heidel || !s->raftery || !s->gelman)
    return 4;
  ZMcmcStatus *st = s->status;
  const int nl = zmcmnamelen(s->name);
  const char *nt = zmcmnametext(s->name);
  // Keeps the count inside the vectors: 1200 filled with room for 1000 gives 1000, a negative
  // count gives 0.
  int32_t count = s->filled < 0 ? 0 : (s->filled > s->capacity ? s->capacity : s->filled);
  s->count = count;
  // Must come before the early return below, or a parameter without draws would still show the
  // previous one's results.
  zmcmreset(s);

  if (!st->toofew && (s->geweke->enabled || s->heidel->enabled) && count < 8) {
    vxMessageIssue(ZMCM_MSGSET, 5972, 8);
    st->toofew = 1;
  }

  // Missing draws dropped, the kept ones in order.
  if (s->compact == 1) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++)
      if (!zismissing(s->draws[i])) s->work[kept++] = s->draws[i];
    // The draws 3, missing, 5 become 3, 5 with a count of 2; entries past the count keep old
    // values. With none kept, message 5111 below stands in for 5110.
    if (kept < count) {
      if (kept > 0 && nl > 0) vxMessageIssue(ZMCM_MSGSET, 5110, nl, nt, count - kept, kept);
      for (int32_t i = 0; i < kept; i++) s->draws[i] = s->work[i];
    }
    count = kept;
  }
  if (count < 1) {
    if (nl > 0) vxMessageIssue(ZMCM_MSGSET, 5111, nl, nt);
    s->count = 0;
    return 4;
  }
  s->count = count;

  const double *x = s->draws;
  double *w = s->work;
  int r = 0;
  // The order matters: zmcmess is handed the meansd block, and zmcmmcse both the meansd and ess
  // blocks, so those are computed first.
  r = zmcmmax(r, zmcmmeansd(x, count, s->meansd));
  r = zmcmmax(r, zmcmquant(x, count, w, s->quant));
  r = zmcmmax(r, zmcmhpd(x, count, w, s->hpd));
  r = zmcmmax(r, zmcmacf(x, count, w, s->acf));
  r = zmcmmax(r, zmcmess(x, count, w, s->ess, s->meansd));
  r = zmcmmax(r, zmcmmcse(x, count, w, s->mcse, s->meansd, s->ess));
  r = zmcmmax(r, zmcmheidel(x, count, w, s->bufa, s->bufb, s->heidel, st));
  r = zmcmmax(r, zmcmgeweke(x, count, w, s->geweke, st));
  r = zmcmmax(r, zmcmraftery(x, count, w, s->raftery));
  if (s->raftery->enabled && s->raftery->outcome == 1 && st->raftery == 0) {
    // The cap keeps the conversion to int in range; an nmin of 3746.2 is reported as 3746.
    vxMessageIssue(ZMCM_MSGSET, 5959, count,
                   static_cast<int>(std::floor(s->raftery->nmin < 2147483647.0 ? s->raftery->nmin
                                                                               : 2147483647.0)));
    st->raftery++;
  }
  // Works on the caller's chain sums, not on the draws, and overwrites them, so they must be
  // filled again before each call.
  r = zmcmmax(r, zmcmgelman(s->gelman));
  return r;
}
