// Probability-estimate records of a survival-mode probability plot: per uncensored observation
// its plotting position, the Kaplan-Meier estimate of the distribution function with Greenwood's
// standard error, pointwise limits on the log-odds scale and, on request, the equal-precision
// simultaneous band (Nair 1984), all on the transformed time a = G / (1/N + G) of the band.
//
//   S(KM) := S(KM) (n - d) / n,  F = 1 - S(KM)
//   G := G + d / (n (n - d)),    se = S(KM) sqrt(G)          (Greenwood; 0 once n = d)
//   logit limits: F / (F + (1 - F) w^(+-1)),  w = exp(z se / (F (1 - F)))
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "plots/zplot.h"

namespace {

constexpr double kFlo = ZEPS1E4;     // F outside (kFlo, kFhi): no limits
constexpr double kFhi = 0.9999999999988898;
constexpr int64_t kChunkBytes = ZEST_CHUNK * ZEST_NSLOTS * 8;   // 192000

// Limits of F for the critical value Z, or missing outside (kFlo, kFhi).
void limits(double F, double se, double z, double *lo, double *hi) {
  if (F <= kFlo || F >= kFhi) {
    *lo = *hi = ZMISSING;
    return;
  }
  zlogitlimits(F, se, z, lo, hi);
}

struct StoreSink {
  ZPlotSettings *ps;
  int64_t inbuf;
};

void storesink(void *user, const double *rec) {
  auto *s = static_cast<StoreSink *>(user);
  std::memcpy(s->ps->est + s->inbuf * ZEST_NSLOTS, rec, ZEST_NSLOTS * 8);
  if (++s->inbuf == ZEST_CHUNK) {
    if (vxStoreWrite(s->ps->eststore, s->ps->est, kChunkBytes) < 0) {
      vxMessageIssue(325, 6);
      vxStepEnd(ZRC_DATA, 0);
    }
    s->inbuf = 0;
  }
}

}  // namespace

void zlogitlimits(double F, double se, double z, double *lower, double *upper) {
  const double x = z * se / (F * (1 - F));
  if (!(x < ZEXPMAX)) {
    // w = infinity: the whole unit interval (w = 1 would put both limits on F).
    *lower = 0;
    *upper = 1;
    return;
  }
  const double w = std::exp(x);
  *lower = F / (F + (1 - F) * w);
  *upper = F / (F + (1 - F) / w);
}

int64_t zprobestcalc(const ZPlotObs *obs, int64_t nobs, const double *w, bool censored, ZPPosFn fn,
                     double alpha, int32_t life, double *rec, double *aL, double *aU,
                     void (*sink)(void *user, const double *rec), void *user) {
  const double z = znorminv(1 - alpha / 2);
  const double N = zppstart(w, nobs).N;
  double S = 1, G = 0, first = 0;
  int64_t count = 0;
  *aL = *aU = ZMISSING;
  double r[ZEST_NSLOTS];
  zpppass(obs, nobs, w, censored, fn, [&](int64_t k, double F, double n, double d) {
    std::memset(r, 0, sizeof r);
    S = S * (n - d) / n;
    const double Fkm = 1 - S;
    double se = 0;
    if (n > d) {
      G += d / (n * (n - d));
      se = S * std::sqrt(G);
    }
    // The band's transformed times at the first and the last failure time: the first one after
    // the whole tie group of the first failure (the curve's first step), as the last one is.
    const double a = G / (1 / N + G);
    if (count == 0) first = obs[k].y;
    if (obs[k].y == first) *aL = a;
    *aU = a;
    r[ZEST_F] = F;
    r[ZEST_KM] = Fkm;
    r[ZEST_SEKM] = se;
    limits(Fkm, se, z, &r[ZEST_LOWER], &r[ZEST_UPPER]);
    r[ZEST_BLOWER] = r[ZEST_BUPPER] = ZMISSING;   // the band, when one is computed
    r[ZEST_LIFE] = obs[k].y;
    r[ZEST_DATALIFE] = zplotlife(obs[k], life);
    r[ZEST_WEIGHT] = d;
    if (rec)
      std::memcpy(rec + count * ZEST_NSLOTS, r, sizeof r);
    else
      sink(user, r);
    count++;
  });
  return count;
}

// The band is made monotone over the steps of the curve: the last record of each group of tied
// lifetimes carries the curve's value there and is the one compared with its neighbours; the
// records before it in its group are held within the same neighbours' bounds.
void zprobestband(double *rec, int64_t nrec, double c) {
  auto life = [rec](int64_t k) { return rec[k * ZEST_NSLOTS + ZEST_LIFE]; };
  double prev = ZMISSING;   // lower band of the previous step
  for (int64_t k = 0; k < nrec; k++) {
    double *r = rec + k * ZEST_NSLOTS;
    double lo, hi;
    limits(r[ZEST_KM], r[ZEST_SEKM], c, &lo, &hi);
    if (!zismissing(lo) && !zismissing(prev) && prev > lo) lo = prev;   // never falls
    r[ZEST_BLOWER] = lo;
    if (k + 1 == nrec || life(k + 1) != life(k)) prev = lo;
  }
  double next = ZMISSING, done = ZMISSING;   // upper band of the next step; of the step just done
  for (int64_t k = nrec - 1; k >= 0; k--) {
    double *r = rec + k * ZEST_NSLOTS;
    const bool last = k + 1 == nrec || life(k + 1) != life(k);
    if (last) next = done;
    double lo, hi;
    limits(r[ZEST_KM], r[ZEST_SEKM], c, &lo, &hi);
    if (!zismissing(hi) && !zismissing(next) && next < hi) hi = next;   // never rises at the end
    r[ZEST_BUPPER] = hi;
    if (last) done = hi;
  }
}

int zprobestdata(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  ZPlotObs *obs = nullptr;
  double *w = nullptr;
  int64_t nobs = 0;
  if (int rc = zplotobsget(ctx, &obs, &w, &nobs)) return rc;
  const int32_t life = zplotlifehow(fs);
  const bool censored = fs->resptype == ZRESP_CENSVAR;
  ZPool *pool = ctx->workpool;

  // The records are held only for the simultaneous band, which is made over all of them (in
  // memory when the work pool gives the array, else through a temporary store). Without the
  // band the probability-estimate table makes each record as it writes its row.
  ps->est = nullptr;
  ps->eststore = nullptr;
  ps->nest = 0;
  ps->estinmem = 0;
  ps->bandcrit = ZMISSING;
  if (ps->npint != 1) return 0;
  const uint64_t want = uint64_t(nobs > 0 ? nobs : 1) * ZEST_NSLOTS * 8;
  if (ps->maxrecords == 0 || nobs <= ps->maxrecords)
    ps->est = static_cast<double *>(pool->alloc(pool, want, ZPOOL_WORKZ));
  double aL, aU;
  if (ps->est) {
    ps->estinmem = 1;
    ps->nest = zprobestcalc(obs, nobs, w, censored, ps->ppfn, ctx->alpha, life, ps->est, &aL, &aU,
                            nullptr, nullptr);
  } else {
    ps->estinmem = 0;
    ps->eststore = zplstoreopen();
    if (!ps->eststore) {
      vxMessageIssue(325, 6);
      return 1;
    }
    vxStoreSeek(ps->eststore, 0.0);
    ps->est = static_cast<double *>(pool->alloc(pool, uint64_t(kChunkBytes), ZPOOL_WORKZ));
    if (!ps->est) {   // no room even for the store's buffer
      zmemfail(kChunkBytes);
    }
    StoreSink sink{ps, 0};
    ps->nest = zprobestcalc(obs, nobs, w, censored, ps->ppfn, ctx->alpha, life, nullptr, &aL, &aU,
                            storesink, &sink);
    if (sink.inbuf > 0 &&
        vxStoreWrite(ps->eststore, ps->est, sink.inbuf * ZEST_NSLOTS * 8) < 0) {
      vxMessageIssue(325, 6);
      vxStepEnd(ZRC_DATA, 0);
    }
  }

  // Simultaneous band.
  double lo = aL, hi = aU;
  if (!zismissing(ps->simlo)) {
    lo = ps->simlo;
    hi = ps->simhi;
  }
  double c = zsecantroot(lo, hi, ctx->alpha);
  ps->bandcrit = c;
  // Without a critical value, or with the records in the store, the band stays missing.
  if (ps->estinmem && !zismissing(c)) zprobestband(ps->est, ps->nest, c);
  return 0;
}
