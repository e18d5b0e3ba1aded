// Set-up of the MCMC summary object: argument checks, option defaults and ranges, and the
// blocks of every statistic in a host pool of the object's own; the Shell sorts of the lag,
// probability and alpha lists.
#include <cmath>
#include <cstring>

#include "bayes/mcmc/zmcmsumm.h"
#include "core/statements/zstmtpass.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"

namespace {

// Sizes every list and work array first, then carves the blocks from one pool, so that the
// statistic routines can run without allocating for themselves. Steps 1 to 6 check the arguments
// that decide a size and shorten the lists to their distinct values; step 7 adds up the bytes and
// creates the pool for a new object; step 8 fills the blocks, checking the options that decide no
// size as it reaches them. The handle is set before the blocks exist, so a failure in step 8
// leaves the caller an object whose compact flag is still 0.
constexpr int ZMCM_BADARGS = ZRC_INTERNAL;
constexpr int ZMCM_NOMEM = ZRC_NOMEM;
constexpr int ZMCM_BADOPT = ZRC_STMT;

// An argument-check line in the log.
int zmcmargline(const char *text) {
  vxLogNotePrintf("%s", text);
  return ZMCM_BADARGS;
}

// Byte counts of the blocks, each rounded up to 16 bytes.
uint64_t zmcmround(uint64_t bytes) { return (bytes + 15) & ~uint64_t{15}; }

// The blocks' sizes, gathered once so that the pool can be made large enough for all of them.
struct ZMcmcSizes {
  uint64_t total = 0;
  // Rounds as zmcmalloc does, so the total follows what the blocks really take: 20 bytes count as
  // 32.
  void add(uint64_t bytes) { total += zmcmround(bytes); }
};

// A block from the object's pool, zero-filled; null when the pool is exhausted.
void *zmcmalloc(ZPool *pool, uint64_t bytes) {
  // A request for nothing still takes a 16-byte block, so that an empty list, such as the default
  // lags of a chain of two draws, is not mistaken for an exhausted pool by the null tests in
  // zmcmssc.
  return zallocthru(pool, zmcmround(bytes ? bytes : 1), ZPOOL_ZERO);
}

// No constructor runs: the object is just zeroed bytes, so T has to be a type for which all zeros
// is a valid starting state.
template <class T>
T *zmcmnew(ZPool *pool, uint64_t count = 1) {
  return static_cast<T *>(zmcmalloc(pool, count * sizeof(T)));
}

void zmcmfill(double *x, int64_t n, double v) {
  for (int64_t i = 0; i < n; i++) x[i] = v;
}

// Written as two positive comparisons so that a value that is not a number is refused as well.
bool zmcmin01(double v) { return v > 0.0 && v < 1.0; }

}  // namespace

// Shell's sort with gaps n/2, n/4, ..., 1, each gap pass an insertion pass on the strided
// sequences.
void zmcmsortlags(int32_t *a, int32_t n) {
  // Five entries give the gaps 2 and 1. With none or one the first gap is 0 and the list is left
  // alone.
  for (int32_t gap = n / 2; gap >= 1; gap /= 2)
    for (int32_t i = gap; i < n; i++) {
      int32_t v = a[i];
      int32_t j = i;
      for (; j >= gap && a[j - gap] > v; j -= gap) a[j] = a[j - gap];
      a[j] = v;
    }
}

// The same sort on doubles, then each value kept only when greater than the last one kept.
void zmcmsortprobs(double *a, int32_t *n) {
  int32_t len = *n;
  for (int32_t gap = len / 2; gap >= 1; gap /= 2)
    for (int32_t i = gap; i < len; i++) {
      double v = a[i];
      int32_t j = i;
      for (; j >= gap && a[j - gap] > v; j -= gap) a[j] = a[j - gap];
      a[j] = v;
    }
  // An empty list also comes out with length 1, so callers must rule out length 0 beforehand, as
  // the checks in zmcmssc do.
  if (len <= 1) {
    *n = 1;
    return;
  }
  // Equal values are adjacent after the sort, so comparing with the last kept one is enough: 0.5,
  // 0.25, 0.5 becomes 0.25, 0.5 with length 2. Entries past the new length keep leftovers.
  int32_t kept = 1;
  for (int32_t i = 1; i < len; i++)
    if (a[i] > a[kept - 1]) a[kept++] = a[i];
  *n = kept;
}

// Sorts aclags, perc, eqtalpha and hpdalpha in the caller's own arrays and drops duplicates there,
// then copies the values into the blocks. Missing Geweke, Heidelberger-Welch and Raftery-Lewis
// options take defaults. Given a handle that already holds an object, it keeps that object with
// its pool, name and status and builds new blocks.
int zmcmssc(ZMcmcSummary **handle, const double *draws, int32_t n, int meansd, int mcse, int acf,
            int32_t esslag, int32_t *aclags, int32_t aclen, int pctl, double *perc, int32_t qlen,
            double *eqtalpha, int32_t eqtlen, int32_t pctldef, int hpd, double *hpdalpha,
            int32_t hpdlen, int ess, int32_t miness, int geweke, double galpha, double gfirst,
            double glast, int heidel, double salpha, double heps, double halpha, int raftery,
            double rq, double rr, double rs, double reps, int gelman) {
  static const double defprobs[3] = {0.25, 0.5, 0.75};
  static const double defalpha = 0.05;
  static const int32_t deflags[5] = {1, 2, 10, 25, 50};

  if (!handle) return ZMCM_BADARGS;
  if (n < 1) return zmcmargline("zmcmssc: cannot have N < 1.");

  // 1. Autocorrelation lags.
  int32_t maxlag = 0, nlags = 0;
  int32_t defl[5];
  const int32_t *lagsrc = nullptr;
  if (acf) {
    if (!aclags) {
      if (aclen >= 1)
        return zmcmargline("zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. ");
      // Default lags must lie strictly below maxlag: 20 draws give maxlag 19 and the lags 1, 2 and
      // 10, while 500 draws or more keep all five. One or two draws leave no lag at all.
      maxlag = n < 500 ? n - 1 : 500;
      for (int32_t i = 0; i < 5; i++)
        if (deflags[i] < maxlag) defl[nlags++] = deflags[i];
      lagsrc = defl;
    } else {
      if (aclen <= 0)
        return zmcmargline("zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0.");
      if (aclen == 1) {
        maxlag = aclags[0];
        nlags = 1;
      } else {
        // The lags 5, 1, 5 become 1, 5, so the largest is the last one kept and sets the size of
        // the autocorrelation arrays.
        zmcmsortlags(aclags, aclen);
        nlags = 1;
        for (int32_t i = 1; i < aclen; i++)
          if (aclags[i] > aclags[nlags - 1]) aclags[nlags++] = aclags[i];
        maxlag = aclags[nlags - 1];
      }
      lagsrc = aclags;
    }
    // Negative lags have no autocorrelation; the arrays start at lag 0.
    if (maxlag < 0) maxlag = 0;
  }

  // 2. Percentiles and equal-tail intervals.
  if (pctl) {
    if (!perc && qlen > 0)
      return zmcmargline("zmcmssc: cannot have NULL PERC pointer and QLEN > 0. ");
    if (perc && qlen <= 0)
      return zmcmargline("zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0.");
    if (!eqtalpha && eqtlen > 0)
      return zmcmargline("zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. ");
    if (eqtalpha && eqtlen <= 0)
      return zmcmargline("zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0.");
    // From here on qlen and eqtlen are the counts of distinct values, or of the defaults, and the
    // block sizes below rest on them.
    if (!perc)
      qlen = 3;
    else
      zmcmsortprobs(perc, &qlen);
    if (!eqtalpha)
      eqtlen = 1;
    else
      zmcmsortprobs(eqtalpha, &eqtlen);
  } else {
    // The lengths must be 0 here: zmcmquant writes missing values over both lists even when
    // disabled, and without pctl those arrays are never allocated.
    qlen = eqtlen = 0;
  }

  // 3. HPD intervals.
  int64_t wcap = 1;
  if (hpd) {
    if (hpdalpha && hpdlen <= 0)
      return zmcmargline("zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0.");
    if (!hpdalpha && hpdlen > 0)
      return zmcmargline("zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. ");
    if (!hpdalpha)
      hpdlen = 1;
    else
      zmcmsortprobs(hpdalpha, &hpdlen);
    for (int32_t i = 0; i < hpdlen; i++) {
      double a = hpdalpha ? hpdalpha[i] : defalpha;
      // Room for the windows zmcmhpd records, taken for the largest need among the alphas. The
      // upward rounding never falls short of its count: 25 draws at alpha 0.05 reserve 2 places
      // and use 1.
      double w = std::ceil(n * a);
      if (w > wcap) wcap = w < n ? static_cast<int64_t>(w) : n;
    }
  } else {
    // zmcmhpd fills 2 * hpdlen ends even when disabled, and no array stands behind them in this
    // case.
    hpdlen = 0;
  }

  // 4. Effective sample size and Monte Carlo error.
  int32_t esskmax = 0;
  // The standard error needs the autocorrelations too, because zmcmmcse runs zmcmess when no
  // effective sample size was asked for. A lag limit of n or more is accepted, as zmcmess cuts it
  // to n - 1.
  if (ess || mcse) {
    esskmax = esslag > 0 ? esslag : (n <= 500 ? n - 1 : 500);
    if (ess && miness < 0) return zmcmargline("zmcmssc: cannot have negative MINESS.");
  }
  if (miness == 0) miness = 1000;

  // 5. Geweke fractions.
  int64_t seglen = 0;
  if (geweke) {
    if (zismissing(gfirst)) gfirst = 0.1;
    if (zismissing(glast)) glast = 0.5;
    if (!zmcmin01(gfirst)) {
      vxMessageIssue(ZMCM_MSGSET, 5950, 0.1);
      return ZMCM_BADOPT;
    }
    if (!zmcmin01(glast)) {
      vxMessageIssue(ZMCM_MSGSET, 5951, 0.5);
      return ZMCM_BADOPT;
    }
    if (gfirst + glast > 1.0) {
      vxMessageIssue(ZMCM_MSGSET, 5952, gfirst, glast, 0.1, 0.5);
      return ZMCM_BADOPT;
    }
    // Rounds the segment bounds as zmcmgeweke does: 1000 draws with 0.1 and 0.5 give lengths 100
    // and 500, so seglen is 500. If the fractions are raised later, zmcmgeweke skips the estimate
    // for a segment longer than this.
    int64_t l1 = static_cast<int64_t>(std::floor(0.5 + n * gfirst));
    int64_t l2 = n - static_cast<int64_t>(std::floor(0.5 + n * (1.0 - glast)));
    seglen = l1 > l2 ? l1 : l2;
    if (seglen < 1) seglen = 1;
  }

  // 6. Heidelberger-Welch start points: steps of n/10 from 0 while below n/2.
  int32_t nstart = 0;
  // 100 draws give the five starts 0, 10, 20, 30 and 40. The step is a double, so 25 draws advance
  // by 2.5, and zmcmheidel takes the floor of each start.
  if (heidel)
    for (double s = 0.0; s < n / 2.0; s += n / 10.0) nstart++;

  // 7. Pool large enough for every block.
  const bool isnew = *handle == nullptr;
  // Widened before multiplying, so that a long chain does not overflow 32 bits.
  const uint64_t nd = static_cast<uint64_t>(n) * sizeof(double);
  const int64_t qall = qlen + 2 * static_cast<int64_t>(eqtlen);
  // One more than the largest lag, because index 0 holds lag 0.
  const int64_t lagn = static_cast<int64_t>(maxlag) + 1;
  const int64_t essn = static_cast<int64_t>(esskmax) + 1;
  ZMcmcSizes sz;
  if (isnew) {
    sz.add(sizeof(ZMcmcSummary));
    sz.add(sizeof(ZMcmcName));
    sz.add(sizeof(ZMcmcStatus));
  }
  // These sums mirror the allocations of step 8 under the same conditions, so an array added there
  // needs its bytes added here.
  sz.add(nd);
  sz.add(nd);
  if (heidel || raftery) sz.add(nd);
  if (heidel) sz.add(nd);
  sz.add(sizeof(ZMcmcMeanSd));
  sz.add(sizeof(ZMcmcQuantiles));
  if (pctl) {
    sz.add(eqtlen * sizeof(double));
    sz.add(qlen * sizeof(double));
    sz.add(qlen * sizeof(double));
    sz.add(2 * eqtlen * sizeof(double));
    sz.add(2 * eqtlen * sizeof(double));
    sz.add(qall);
    // The six arrays are mprob, mweight, mlo, mhi, mat and mnext; the tags above take one byte
    // each.
    for (int i = 0; i < 6; i++) sz.add(qall * sizeof(double));
  }
  sz.add(sizeof(ZMcmcHpd));
  if (hpd) {
    sz.add(hpdlen * sizeof(double));
    sz.add(2 * hpdlen * sizeof(double));
    for (int i = 0; i < 3; i++) sz.add(wcap * sizeof(double));
  }
  sz.add(sizeof(ZMcmcAcf));
  if (acf) {
    sz.add(nlags * sizeof(int32_t));
    sz.add(nlags * sizeof(double));
    sz.add(lagn * (3 * sizeof(double) + sizeof(int32_t)));
  }
  sz.add(sizeof(ZMcmcEss));
  if (ess || mcse) sz.add(essn * (3 * sizeof(double) + sizeof(int32_t)));
  sz.add(sizeof(ZMcmcMcse));
  sz.add(sizeof(ZMcmcGeweke));
  if (geweke) sz.add(2 * seglen * sizeof(double));
  sz.add(sizeof(ZMcmcHeidel));
  if (heidel) sz.add(nstart * sizeof(double));
  sz.add(sizeof(ZMcmcRaftery));
  sz.add(sizeof(ZMcmcGelman));

  ZMcmcSummary *s = *handle;
  ZPool *pool;
  if (isnew) {
    // The spare 1024 bytes absorb what the sums miss: arrays counted together are rounded once but
    // allocated singly. For three lags the four arrays count as 96 bytes and take 112.
    pool = vxPoolCreate(static_cast<int64_t>(sz.total + 1024), 1024, 2);
    s = pool ? zmcmnew<ZMcmcSummary>(pool) : nullptr;
    if (!s) {
      vxMessageIssue(ZMCM_MSGSET, 5987);
      return ZMCM_NOMEM;
    }
    // The object lies inside the pool it points to, so it lives only as long as that pool.
    s->pool = pool;
    *handle = s;
    s->name = zmcmnew<ZMcmcName>(pool);
    s->status = zmcmnew<ZMcmcStatus>(pool);
    if (!s->name || !s->status) return ZMCM_NOMEM;
  } else {
    // Set up afresh: until every block is there, the object has none.
    pool = s->pool;
    // Clearing the pointers keeps a set-up that fails midway from leaving blocks of the previous
    // one in reach.
    s->compact = 0;
    s->draws = s->work = s->bufa = s->bufb = nullptr;
    s->meansd = nullptr;
    s->quant = nullptr;
    s->hpd = nullptr;
    s->acf = nullptr;
    s->ess = nullptr;
    s->mcse = nullptr;
    s->geweke = nullptr;
    s->heidel = nullptr;
    s->raftery = nullptr;
    s->gelman = nullptr;
  }
  // All the statistic blocks point to this one name record, so a change to it shows in the
  // messages of each.
  ZMcmcName *name = s->name;

  // 8. The blocks in the header's order.
  s->capacity = n;
  s->filled = n;
  s->count = n;
  s->draws = static_cast<double *>(zmcmalloc(pool, nd));
  s->work = static_cast<double *>(zmcmalloc(pool, nd));
  // zmcmheidel keeps running sums in bufa and the squared bridge in bufb; both need n entries
  // because its first start point covers the whole chain.
  s->bufa = heidel || raftery ? static_cast<double *>(zmcmalloc(pool, nd)) : nullptr;
  s->bufb = heidel ? static_cast<double *>(zmcmalloc(pool, nd)) : nullptr;
  if (!s->draws || !s->work || ((heidel || raftery) && !s->bufa) || (heidel && !s->bufb))
    return ZMCM_NOMEM;
  // Without draws the chain stays at the zeros of the allocation, though the counts already say n.
  if (draws) std::memcpy(s->draws, draws, nd);

  ZMcmcMeanSd *ms = s->meansd = zmcmnew<ZMcmcMeanSd>(pool);
  if (!ms) return ZMCM_NOMEM;
  ms->name = name;
  // A block is made even for a statistic that is off, since other routines look at its flag:
  // zmcmess and zmcmmcse read the variance here only when it is set.
  ms->enabled = meansd != 0;
  ms->mean = ms->var = ms->sd = ZMISSING;

  ZMcmcQuantiles *qb = s->quant = zmcmnew<ZMcmcQuantiles>(pool);
  if (!qb) return ZMCM_NOMEM;
  qb->name = name;
  qb->enabled = pctl != 0;
  qb->qlen = qlen;
  qb->eqtlen = eqtlen;
  // A percentile definition outside 1 to 5 becomes 5 without a message.
  qb->def = pctldef >= 1 && pctldef <= 5 ? pctldef : 5;
  if (pctl) {
    qb->alphas = zmcmnew<double>(pool, eqtlen);
    qb->probs = zmcmnew<double>(pool, qlen);
    qb->pctl = zmcmnew<double>(pool, qlen);
    qb->intervals = zmcmnew<double>(pool, 2 * eqtlen);
    qb->iprobs = zmcmnew<double>(pool, 2 * eqtlen);
    qb->mtag = zmcmnew<char>(pool, qall);
    qb->mprob = zmcmnew<double>(pool, qall);
    qb->mweight = zmcmnew<double>(pool, qall);
    qb->mlo = zmcmnew<double>(pool, qall);
    qb->mhi = zmcmnew<double>(pool, qall);
    qb->mat = zmcmnew<double>(pool, qall);
    qb->mnext = zmcmnew<double>(pool, qall);
    if (!qb->alphas || !qb->probs || !qb->pctl || !qb->intervals || !qb->iprobs || !qb->mtag ||
        !qb->mprob || !qb->mweight || !qb->mlo || !qb->mhi || !qb->mat || !qb->mnext)
      return ZMCM_NOMEM;
    // zmcmquant reorders the alphas and rewrites the probabilities, so it must work on copies.
    for (int32_t i = 0; i < qlen; i++) qb->probs[i] = perc ? perc[i] : defprobs[i];
    for (int32_t i = 0; i < eqtlen; i++) {
      qb->alphas[i] = eqtalpha ? eqtalpha[i] : defalpha;
      // Alpha 0.05 gives the interval ends 0.025 and 0.975.
      qb->iprobs[2 * i] = qb->alphas[i] / 2.0;
      qb->iprobs[2 * i + 1] = 1.0 - qb->alphas[i] / 2.0;
    }
    zmcmfill(qb->pctl, qlen, ZMISSING);
    zmcmfill(qb->intervals, 2 * eqtlen, ZMISSING);
  }

  ZMcmcHpd *hb = s->hpd = zmcmnew<ZMcmcHpd>(pool);
  if (!hb) return ZMCM_NOMEM;
  hb->name = name;
  hb->enabled = hpd != 0;
  hb->hpdlen = hpdlen;
  if (hpd) {
    hb->alphas = zmcmnew<double>(pool, hpdlen);
    hb->intervals = zmcmnew<double>(pool, 2 * hpdlen);
    hb->wlo = zmcmnew<double>(pool, wcap);
    hb->whi = zmcmnew<double>(pool, wcap);
    hb->wwidth = zmcmnew<double>(pool, wcap);
    if (!hb->alphas || !hb->intervals || !hb->wlo || !hb->whi || !hb->wwidth) return ZMCM_NOMEM;
    // Limits only how many windows are recorded; the search in zmcmhpd still looks at all of them.
    hb->wcap = wcap;
    for (int32_t i = 0; i < hpdlen; i++) hb->alphas[i] = hpdalpha ? hpdalpha[i] : defalpha;
    zmcmfill(hb->intervals, 2 * hpdlen, ZMISSING);
  }

  ZMcmcAcf *ab = s->acf = zmcmnew<ZMcmcAcf>(pool);
  if (!ab) return ZMCM_NOMEM;
  ab->name = name;
  ab->enabled = acf != 0;
  if (acf) {
    ab->maxlag = maxlag;
    ab->nlags = nlags;
    ab->lags = zmcmnew<int32_t>(pool, nlags);
    ab->result = zmcmnew<double>(pool, nlags);
    ab->acov = zmcmnew<double>(pool, lagn);
    ab->counts = zmcmnew<int32_t>(pool, lagn);
    ab->acf = zmcmnew<double>(pool, lagn);
    ab->se = zmcmnew<double>(pool, lagn);
    if (!ab->lags || !ab->result || !ab->acov || !ab->counts || !ab->acf || !ab->se)
      return ZMCM_NOMEM;
    // The default lags sit in a local array that ends with this call, so they have to be copied.
    for (int32_t i = 0; i < nlags; i++) ab->lags[i] = lagsrc[i];
    zmcmfill(ab->result, nlags, ZMISSING);
  }

  ZMcmcEss *eb = s->ess = zmcmnew<ZMcmcEss>(pool);
  if (!eb) return ZMCM_NOMEM;
  eb->name = name;
  // Follows ess alone: when only the standard error is wanted, the arrays below exist while the
  // flag stays 0, and zmcmmcse raises it just for its own call of zmcmess.
  eb->enabled = ess != 0;
  eb->miness = miness;
  eb->ess = eb->time = eb->eff = eb->mean = eb->var = ZMISSING;
  if (ess || mcse) {
    eb->maxlag = esskmax;
    eb->acov = zmcmnew<double>(pool, essn);
    eb->counts = zmcmnew<int32_t>(pool, essn);
    eb->acf = zmcmnew<double>(pool, essn);
    eb->se = zmcmnew<double>(pool, essn);
    if (!eb->acov || !eb->counts || !eb->acf || !eb->se) return ZMCM_NOMEM;
  }

  ZMcmcMcse *mb = s->mcse = zmcmnew<ZMcmcMcse>(pool);
  if (!mb) return ZMCM_NOMEM;
  mb->name = name;
  mb->enabled = mcse != 0;
  mb->mcse = mb->sd = mb->ratio = ZMISSING;

  ZMcmcGeweke *gb = s->geweke = zmcmnew<ZMcmcGeweke>(pool);
  if (!gb) return ZMCM_NOMEM;
  gb->name = name;
  gb->enabled = geweke != 0;
  gb->z = gb->p = ZMISSING;
  if (geweke) {
    gb->first = gfirst;
    gb->last = glast;
    gb->seglen = seglen;
    gb->seg = zmcmnew<double>(pool, seglen);
    gb->spec = zmcmnew<double>(pool, seglen);
    if (!gb->seg || !gb->spec) return ZMCM_NOMEM;
    // Checked only after the earlier blocks are in place, so a refusal here leaves the later
    // pointers null and compact at 0.
    if (zismissing(galpha)) galpha = 0.05;
    if (!zmcmin01(galpha)) {
      vxMessageIssue(ZMCM_MSGSET, 5994, galpha);
      return ZMCM_BADOPT;
    }
    gb->alpha = galpha;
  }

  ZMcmcHeidel *wb = s->heidel = zmcmnew<ZMcmcHeidel>(pool);
  if (!wb) return ZMCM_NOMEM;
  wb->name = name;
  wb->enabled = heidel != 0;
  // -1 means the test was not run, 0 that it was not passed and 1 that it was.
  wb->stest = wb->htest = -1;
  wb->discard = wb->cvm = wb->cvmcdf = wb->p = ZMISSING;
  wb->relhw = wb->hw = wb->mean = ZMISSING;
  if (heidel) {
    wb->nstart = nstart;
    wb->starts = zmcmnew<double>(pool, nstart);
    if (!wb->starts) return ZMCM_NOMEM;
    double st = 0.0;
    // Adds up the steps just as the counting loop did, so rounding cannot make the number of
    // starts differ from nstart.
    for (int32_t k = 0; k < nstart; k++, st += n / 10.0) wb->starts[k] = st;
    if (zismissing(salpha)) salpha = 0.05;
    if (zismissing(heps)) heps = 0.1;
    if (zismissing(halpha)) halpha = 0.05;
    if (!zmcmin01(salpha)) {
      vxMessageIssue(ZMCM_MSGSET, 5953, salpha);
      return ZMCM_BADOPT;
    }
    if (!zmcmin01(halpha)) {
      vxMessageIssue(ZMCM_MSGSET, 5954, halpha);
      return ZMCM_BADOPT;
    }
    // The limit applies to the half-width relative to the mean, so it has no upper bound; the
    // negated test also refuses a value that is not a number.
    if (!(heps > 0.0)) {
      vxMessageIssue(ZMCM_MSGSET, 5955, heps);
      return ZMCM_BADOPT;
    }
    wb->salpha = salpha;
    wb->eps = heps;
    wb->halpha = halpha;
  }

  ZMcmcRaftery *rb = s->raftery = zmcmnew<ZMcmcRaftery>(pool);
  if (!rb) return ZMCM_NOMEM;
  rb->name = name;
  rb->enabled = raftery != 0;
  rb->burnin = rb->total = rb->nmin = rb->factor = ZMISSING;
  if (raftery) {
    // With these defaults zmcmraftery needs at least 3746 draws: 1.96 squared times 0.025 times
    // 0.975, over 0.005 squared, rounded up.
    if (zismissing(rq)) rq = 0.025;
    if (zismissing(rr)) rr = 0.005;
    if (zismissing(rs)) rs = 0.95;
    if (zismissing(reps)) reps = 0.001;
    if (!zmcmin01(rq)) {
      vxMessageIssue(ZMCM_MSGSET, 5990, rq);
      return ZMCM_BADOPT;
    }
    // The tolerance must be positive because zmcmraftery divides by its square.
    if (!(rr > 0.0)) {
      vxMessageIssue(ZMCM_MSGSET, 5991, rr);
      return ZMCM_BADOPT;
    }
    if (!zmcmin01(rs)) {
      vxMessageIssue(ZMCM_MSGSET, 5992, rs);
      return ZMCM_BADOPT;
    }
    if (!zmcmin01(reps)) {
      vxMessageIssue(ZMCM_MSGSET, 5993, reps);
      return ZMCM_BADOPT;
    }
    rb->q = rq;
    rb->r = rr;
    rb->s = rs;
    rb->eps = reps;
    rb->outcome = 0;
  }

  ZMcmcGelman *gr = s->gelman = zmcmnew<ZMcmcGelman>(pool);
  if (!gr) return ZMCM_NOMEM;
  gr->name = name;
  gr->enabled = gelman != 0;
  // No argument sets this level; it makes zmcmgelman use the 0.975 quantile of F. The chain count,
  // length and sums are still zero and must be supplied before that call, which otherwise finds no
  // chains and returns 4.
  gr->alpha = 0.05;
  gr->psrf = gr->psrfc = gr->upper = ZMISSING;

  // 9. Ready.
  s->compact = 1;
  return 0;
}
