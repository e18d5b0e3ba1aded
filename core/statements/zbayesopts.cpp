// zbayesopts: the BAYES statement's options as the Bayesian analysis reads them (ZBayesOptions):
// priors, sampling sizes, diagnostics, statistics and plots, with their defaults and bounds.
// Bad values end the step after their message: 2000, or 3000 for prior values.
#include <cmath>
#include <cstring>

#include "core/statements/zstmtpass.h"
#include "core/zprocctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "zgnames.h"

namespace {

// Does not return: callers carry on without checking a result, and __builtin_unreachable makes it
// undefined behaviour if vxStepEnd ever comes back for the code passed.
[[noreturn]] void zbad(int msg, int code) {
  vxMessageIssue(325, msg);
  vxStepEnd(code, 0);
  __builtin_unreachable();
}

// A count option within the 32-bit range (values beyond it keep their side of the bound).
int64_t zint(double v) {
  // NaN is caught first because it would pass both range tests below and its cast is undefined; as
  // 0 it then fails bounds such as NMC >= 1.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes both tests can be cast.
  if (v > 9.2e18) return INT64_MAX;
  if (v < -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}
// Bounds are tested on the 64-bit value before narrowing where a message depends on them: 3e9
// would come out as 2147483647 and look like a valid entry.
int32_t zclamp32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// A number list of slot K: count and values (the parser's storage), or 0.
int32_t zlist(const ZStmtNode *b, ZSlotNo k, double **v) {
  // Callers sort, deduplicate and rescale through *v in place, so the statement's own list changes
  // and a second read of the slot sees the altered values.
  const ZStmtSlot *s = zstmtslot(b, k);
  *v = s && s->ptr ? static_cast<double *>(s->ptr) : nullptr;
  return *v ? s->value.list.count : 0;
}

// A prior value: positive, or 325/854 and 3000.
double zpos(double v) {
  // Written as a negation so that NaN is refused too; v <= 0 would let it through.
  if (!(v > 0)) zbad(854, ZRC_STMT);
  return v;
}

// A gamma prior of kind ZGP_GAMMA: RELSHAPE (slot REL) or SHAPE/ISCALE (slots SH, IS), each or 0.001.
void zgamma(ZGammaPrior *p, const ZStmtNode *b, bool relshape, ZSlotNo rel, ZSlotNo sh,
            ZSlotNo is) {
  p->kind = ZGP_GAMMA;
  if (relshape) {
    p->relshape = zpos(zstmtnum(b, rel, 0.001));
  } else {
    p->shape = zpos(zstmtnum(b, sh, 0.001));
    p->iscale = zpos(zstmtnum(b, is, 0.001));
  }
}

// Shape and inverse scale of 0.001 give a prior with mean 1 and variance 1000. The relshape field
// is not touched and keeps its preset.
void zgammadefault(ZGammaPrior *p) {
  p->kind = ZGP_GAMMA;
  p->shape = p->iscale = 0.001;
}

// Returns the smallest value, 0 for an empty list, so one comparison by the caller checks the
// lower bound of the whole list.
double zsorted(double *v, int32_t n) {
  zshellsortd(v, n);
  return n ? v[0] : 0;
}

// The options are read before the model set-up has filled the distribution entry: the family
// and NOSHAPE1 come from the last MODEL statement itself (DIST=, NOSHAPE1, or the procedure
// statement's switch of that number, merged into it later).
const ZStmtNode *zlastmodel(const ZProcContext *ctx) {
  // Statements are recognised by the first letter of their name alone, and each match replaces the
  // one before, which leaves the last. Null when there is no procedure statement or no match.
  const ZStmtNode *m = nullptr;
  for (const ZStmtNode *n = ctx->procstmt ? ctx->procstmt->next : nullptr; n; n = n->next)
    if (n->name[0] == 'M' || n->name[0] == 'V') m = n;
  return m;
}
int32_t zmodelfamily(const ZProcContext *ctx) {
  const ZStmtNode *m = zlastmodel(ctx);
  return m ? static_cast<int32_t>(zstmtnum(m, ZC_MODEL_DIST, 0)) : 0;
}
bool zmodelfixshape(const ZProcContext *ctx) {
  const ZStmtNode *m = zlastmodel(ctx);
  return (m && zstmtswitch(m, ZV_MODEL_NOSHAPE1)) ||
         (ctx->procstmt && zstmtswitch(ctx->procstmt, ZV_MODEL_NOSHAPE1));
}

} // namespace

void zbayesopts(ZProcContext *ctx, const ZStmtNode *b) {
  // The block must come back zeroed: the masks below are built with |= and lags is tested for
  // null, without either being set first.
  auto *o = static_cast<ZBayesOptions *>(zprocalloc(ztaskpool(), sizeof(ZBayesOptions), ZPOOL_TABLE));
  ctx->bayes = o;
  ctx->bayespresent = 1;
  if (ctx->plots[2]) {
    vxMessageIssue(325, 926, "PLOTS=");
    ctx->plots[2] = 0;
  }
  auto sw = [b](ZSwitchNo k) { return zstmtswitch(b, k); };

  // Coefficient prior.
  o->coeffgiven = 1;
  if (sw(ZV_BAYES_COEFF_NORMAL)) {
    if (sw(ZV_BAYES_CONDITIONAL)) ctx->conditional = 1;
    // INPUT= wins over VAR, and VAR over RELVAR; with none of them the prior is kind 1 with
    // variance 1e6.
    if (const ZStmtSlot *in = zstmtslot(b, ZV_BAYES_COEFF_INPUT)) {
      o->coeffkind = 3;
      o->coeffds = reinterpret_cast<void *>(in->value.handle);
    } else if (sw(ZV_BAYES_VAR)) {
      o->coeffkind = 1;
      o->coeffvar = zstmtnum(b, ZV_BAYES_VAR_VALUE, 1e6);
      if (!(o->coeffvar > 0)) zbad(770, ZRC_USER);
    } else if (sw(ZV_BAYES_RELVAR)) {
      o->coeffkind = 2;
      o->coeffvar = zstmtnum(b, ZV_BAYES_RELVAR_VALUE, 1e6);
      if (!(o->coeffvar > 0)) zbad(769, ZRC_USER);
    } else {
      o->coeffkind = 1;
      o->coeffvar = 1e6;
    }
  } else {
    // Kind 0 stands both for an explicit uniform prior and for no prior given; only coeffgiven
    // tells the two apart.
    o->coeffkind = 0;
    if (!sw(ZV_BAYES_COEFF_UNIFORM)) o->coeffgiven = 0;
  }
  // Conflicting options only draw messages, one for each pair; the step goes on with the
  // precedence applied above.
  if (sw(ZV_BAYES_VAR) && sw(ZV_BAYES_RELVAR)) vxMessageIssue(325, 851);
  if (zstmtslot(b, ZV_BAYES_COEFF_INPUT) && sw(ZV_BAYES_RELVAR)) vxMessageIssue(325, 852);
  if (zstmtslot(b, ZV_BAYES_COEFF_INPUT) && sw(ZV_BAYES_VAR)) vxMessageIssue(325, 853);

  // Presets.
  const double miss = ctx->presetmissing;
  // Kind 0 means no prior chosen, which the defaulting below tests. A relshape still equal to
  // presetmissing shows that the RELSHAPE form was not used.
  o->wscale.kind = o->wshape.kind = o->escale.kind = o->scale.kind = o->gshapekind = 0;
  o->scaledefault = 0;
  o->wscale.relshape = o->wshape.relshape = o->escale.relshape = o->scale.relshape = miss;
  o->gshaperelvar = miss;

  // The escale, wscale and scale priors share one RELSHAPE switch and value, while wshape has its
  // own pair.
  if (sw(ZV_BAYES_ESCALE_GAMMA))
    zgamma(&o->escale, b, sw(ZV_BAYES_RELSHAPE), ZV_BAYES_RELSHAPE_VALUE, ZV_BAYES_ESCALE_SHAPE,
           ZV_BAYES_ESCALE_ISCALE);
  // Comes after the gamma case so that IMPROPER wins when both are given.
  if (sw(ZV_BAYES_ESCALE_IMPROPER)) o->escale.kind = ZGP_IMPROPER;
  if (sw(ZV_BAYES_WSCALE_GAMMA))
    zgamma(&o->wscale, b, sw(ZV_BAYES_RELSHAPE), ZV_BAYES_RELSHAPE_VALUE, ZV_BAYES_WSCALE_SHAPE,
           ZV_BAYES_WSCALE_ISCALE);
  if (sw(ZV_BAYES_WSHAPE_GAMMA))
    zgamma(&o->wshape, b, sw(ZV_BAYES_WSHAPE_RELSHAPE), ZV_BAYES_WSHAPE_RELSHAPE_VALUE,
           ZV_BAYES_WSHAPE_SHAPE, ZV_BAYES_WSHAPE_ISCALE);
  // Must run before the scale prior is settled: the wshape kind set here is what keeps the default
  // scale prior from being added.
  if (o->wscale.kind && !o->wshape.kind) zgammadefault(&o->wshape);
  if (sw(ZV_BAYES_SCALE_GAMMA)) {
    zgamma(&o->scale, b, sw(ZV_BAYES_RELSHAPE), ZV_BAYES_RELSHAPE_VALUE, ZV_BAYES_SCALE_SHAPE,
           ZV_BAYES_SCALE_ISCALE);
    o->scalegiven = 1;
  } else if (!o->wshape.kind) {
    zgammadefault(&o->scale);
    o->scaledefault = 1;
  }

  // Gamma-shape prior.
  if (sw(ZV_BAYES_GSHAPE_NORMAL)) {
    o->gshapekind = 1;
    o->gshapemean = zstmtnum(b, ZV_BAYES_GSHAPE_MEAN, 0);
    double var = zstmtnum(b, ZV_BAYES_GSHAPE_VAR, 1e6);
    if (!(var > 0)) zbad(770, ZRC_STMT);
    // The cap is the reciprocal of the bound, so tiny variances cannot overflow the division. The
    // default variance 1e6 gives 1e-6, the precision set below for the gamma family.
    o->gshapeprec = var < 1.491668147e-154 ? 6.703903961555868e153 : 1 / var;
    if (sw(ZV_BAYES_GSHAPE_RELVAR))
      o->gshaperelvar = zstmtnum(b, ZV_BAYES_GSHAPE_RELVAR_VALUE, 0.001);
  } else if (zmodelfamily(ctx) == ZFAM_GAMMA) {
    o->gshapekind = 1;
    o->gshapemean = 0;
    o->gshapeprec = 1e-6;
  }
  // Comes last so that a fixed shape removes an explicit prior as well as the default one; a bad
  // variance has already ended the step by then.
  if (zmodelfixshape(ctx)) o->gshapekind = 0;

  // Diagnostics.
  if (!sw(ZV_BAYES_DIAG_NONE)) {
    if (sw(ZV_BAYES_DIAG_ALL)) {
      o->diagmask = 127;
    } else {
      // A list, or a single diagnostic named without parentheses.
      static const struct {
        ZSwitchNo sw;
        uint32_t bit;
      } diag[] = {{ZV_BAYES_AUTOCORR, 1}, {ZV_BAYES_GELMAN, 2},        {ZV_BAYES_GEWEKE, 4},
                  {ZV_BAYES_RAFTERY, 8},  {ZV_BAYES_HEIDELBERGER, 16}, {ZV_BAYES_ESS, 32},
                  {ZV_BAYES_MCERROR, 64}};
      for (const auto &d : diag)
        if (sw(d.sw)) o->diagmask |= d.bit;
      // 37 is 1 + 4 + 32: autocorrelation, Geweke and ESS. A list that names nothing keeps the
      // mask at 0.
      if (!sw(ZV_BAYES_DIAG_LIST) && !o->diagmask) o->diagmask = 37;
    }
  }
  // Remembers whether the lags are the user's, since only those are checked against the number of
  // kept draws further down.
  bool lagsgiven = false;
  if (o->diagmask & 1) {
    double *lag = nullptr;
    int32_t n = zlist(b, ZV_BAYES_AUTOCORR_LAGS, &lag);
    lagsgiven = n > 0;
    if (n) {
      if (zsorted(lag, n) < 0) zbad(858, ZRC_USER);
      o->lags = static_cast<int32_t *>(zprocalloc(ztaskpool(), 4u * static_cast<uint64_t>(n), ZPOOL_LIST));
      // Starting from -1 lets lag 0 in. Comparing after truncation drops repeats, so 1, 1.5, 5
      // becomes 1, 5, and the last entry is always the largest.
      int32_t kept = 0, last = -1;
      for (int32_t i = 0; i < n; ++i) {
        int32_t v = zclamp32(zint(lag[i]));
        if (v > last) o->lags[kept++] = last = v;
      }
      o->nlags = kept;
    }
  }
  if (!o->lags) {
    o->lags = static_cast<int32_t *>(zprocalloc(ztaskpool(), 16, ZPOOL_LIST));
    const int32_t dflt[4] = {1, 5, 10, 50};
    std::memcpy(o->lags, dflt, 16);
    o->nlags = 4;
  }
  o->nchain = 3;
  o->gelmanalpha = 0.05;
  if (o->diagmask & 2) {
    int64_t nc = zint(zstmtnum(b, ZV_BAYES_GELMAN_NCHAIN, 3));
    if (nc < 2) zbad(783, ZRC_USER);
    o->nchain = zclamp32(nc);
    o->gelmanalpha = zstmtnum(b, ZV_BAYES_GELMAN_ALPHA, 0.05);
    if (o->gelmanalpha == 0 || o->gelmanalpha == 1) zbad(850, ZRC_USER);
  }
  o->gewekefrac1 = zstmtnum(b, ZV_BAYES_GEWEKE_FRACTION1, 0.1);
  o->gewekefrac2 = zstmtnum(b, ZV_BAYES_GEWEKE_FRACTION2, 0.5);
  o->rlquant = zstmtnum(b, ZV_BAYES_RAFTERY_QUANTILE, 0.025);
  o->rlaccuracy = zstmtnum(b, ZV_BAYES_RAFTERY_ACCURACY, 0.005);
  o->rlprob = zstmtnum(b, ZV_BAYES_RAFTERY_PROBABILITY, 0.95);
  o->rleps = zstmtnum(b, ZV_BAYES_RAFTERY_EPSILON, 0.001);
  o->hwsalpha = zstmtnum(b, ZV_BAYES_HEIDELBERGER_SALPHA, 0.05);
  o->hwhalpha = zstmtnum(b, ZV_BAYES_HEIDELBERGER_HALPHA, 0.05);
  o->hweps = zstmtnum(b, ZV_BAYES_HEIDELBERGER_EPSILON, 0.1);

  // Statistics.
  if (sw(ZV_BAYES_STATS_ALL)) {
    o->statmask = 7;
  } else if (sw(ZV_BAYES_STATS_NONE)) {
    o->statmask = 0;
  } else {
    // A list, or a single statistic named without parentheses.
    if (sw(ZV_BAYES_STATS_SUMMARY)) o->statmask |= 1;
    if (sw(ZV_BAYES_STATS_INTERVAL)) o->statmask |= 2;
    if (sw(ZV_BAYES_STATS_CORR)) o->statmask |= 4;
    if (sw(ZV_BAYES_STATS_COV)) o->statmask |= 8;
    // 7 is 1 + 2 + 4: summary, interval and correlation, used only when no statistic and no list
    // was given.
    if (!sw(ZV_BAYES_STATS_LIST) && !o->statmask) o->statmask = 7;
  }

  // Plots.
  if (!sw(ZV_BAYES_PLOTS_NONE) && !ctx->plots[1]) {
    if (sw(ZV_BAYES_PLOTS_ALL)) {
      // 28 is 4 + 8 + 16, the three plots below. There is no default: with no plot switch the mask
      // stays 0.
      o->plotmask = 28;
    } else {
      if (sw(ZV_BAYES_PLOTS_TRACE)) o->plotmask |= 4;
      if (sw(ZV_BAYES_PLOTS_DENSITY)) o->plotmask |= 16;
      if (sw(ZV_BAYES_PLOTS_AUTOCORR)) o->plotmask |= 8;
    }
  }

  if (const ZStmtSlot *s = zstmtslot(b, ZV_BAYES_INITIAL))
    o->initialds = reinterpret_cast<void *>(s->value.handle);
  if (const ZStmtSlot *s = zstmtslot(b, ZV_BAYES_OUTPOST)) {
    o->outpostds = reinterpret_cast<void *>(s->value.handle);
    ZOutAttr a[3];
    // The lengths 15 and 16 count the characters of the two texts and must change with them.
    zattrstr(&a[0], ZOK_NAME, vxStringNew("PosteriorSample", 15));
    zattrtext(&a[1], ZOK_LABEL, "Posterior Sample", 16);
    zattraddr(&a[2], ZOK_LINKDATA, ZOT_STORAGE, o->outpostds);   // the data set the host writes
    int32_t st = zobjcall(ctx->outmgr, nullptr, vxOutDataLink, 3, a);
    if (st < 0) zstatuschk(static_cast<uint32_t>(st));
  }

  o->nbi = zclamp32(zint(zstmtnum(b, ZV_BAYES_NBI, 2000)));
  o->maxit = zclamp32(zint(zstmtnum(b, ZV_BAYES_MAXIT, 100)));
  o->converge = zstmtnum(b, ZV_BAYES_CONVERGE, ctx->presetmissing);
  o->initialmle = sw(ZV_BAYES_INITIALMLE);
  int64_t nmc = zint(zstmtnum(b, ZV_BAYES_NMC, 10000));
  if (nmc < 1) zbad(774, ZRC_USER);
  int64_t thin = zint(zstmtnum(b, ZV_BAYES_THIN, 1));
  // Also guards the divisions by thin below.
  if (thin < 1) zbad(775, ZRC_USER);
  // The sampler counts its iterations, burn-in and draws, in 32 bits.
  if (int64_t(o->nbi > 0 ? o->nbi : 0) + nmc > INT32_MAX) zbad(9444, ZRC_USER);
  o->nmc = zclamp32(nmc);
  o->thin = zclamp32(thin);
  // Counts the multiples of thin among iterations nbi + 1 to nbi + nmc. With nbi 2000, nmc 10000
  // and thin 7 this is 1714 - 285 = 1429, one more than 10000 / 7 gives.
  int64_t kept = thin == 1 ? nmc : (o->nbi + nmc) / thin - o->nbi / thin;
  // A thin larger than nbi + nmc gives 0, which is raised to one draw.
  o->kept = zclamp32(kept < 1 ? 1 : kept);
  // A lag of LAGS= needs two kept draws that far apart.
  if (lagsgiven && o->nlags > 0 && o->lags[o->nlags - 1] >= o->kept) {
    // With 100 kept draws lag 99 passes and lag 100 is refused. The message carries the count,
    // which zbad cannot pass on.
    vxMessageIssue(325, 9445, int(o->kept));
    vxStepEnd(ZRC_USER, 0);
  }
  int64_t seed = zint(zstmtnum(b, ZV_BAYES_SEED, 0));
  // Only the upper side is refused; zero and negative seeds go through, clamped to 32 bits.
  if (seed > 2147483647) zbad(859, ZRC_USER);
  o->seed = zclamp32(seed);

  double *v = nullptr;
  int32_t n = zlist(b, ZV_BAYES_STATS_ALPHA, &v);
  if (!n) {
    o->alphas = static_cast<double *>(zprocalloc(ztaskpool(), 8, ZPOOL_LIST));
    o->alphas[0] = 0.05;
    o->nalpha = 1;
  } else {
    zshellsortd(v, n);
    // After sorting, the two ends bound the whole list; 0 and 1 themselves are refused.
    if (!(v[0] > 0) || !(v[n - 1] < 1)) zbad(776, ZRC_USER);
    // zuniqsortd relies on the ascending order and compacts in place, so alphas goes on pointing
    // into the parser's storage.
    o->nalpha = zuniqsortd(v, n);
    o->alphas = v;
  }
  n = zlist(b, ZV_BAYES_STATS_PERCENT, &v);
  if (!n) {
    o->percents = static_cast<double *>(zprocalloc(ztaskpool(), 24, ZPOOL_LIST));
    o->percents[0] = 0.25;
    o->percents[1] = 0.5;
    o->percents[2] = 0.75;
    o->npercent = 3;
  } else {
    zshellsortd(v, n);
    if (!(v[0] >= 0) || !(v[n - 1] <= 100)) zbad(927, ZRC_USER);
    o->npercent = zuniqsortd(v, n);
    // Percentages become fractions, 25 to 0.25, matching the defaults above, which are already
    // fractions. The check against 0 and 100 has to precede this.
    for (int32_t i = 0; i < o->npercent; ++i) v[i] *= 0.01;
    o->percents = v;
  }

  o->sanitycheck = sw(ZV_BAYES_SANITYCHECK);
  o->printposterior = sw(ZV_BAYES_PRINTPOSTERIOR);
  o->neval = sw(ZV_BAYES_NEVAL);
  o->allchains = sw(ZV_BAYES_ALLCHAINS);
  o->metropolis = zclamp32(zint(zstmtnum(b, ZV_BAYES_METROPOLIS, 0)));

  n = zlist(b, ZV_BAYES_ABSCISSA, &v);
  if (!n) {
    // Only the count is set here; abscissae is left unassigned.
    o->nabscissa = 5;
  } else {
    // Unlike the other lists this one is not sorted: it must arrive in nondecreasing order, which
    // lets the range test look at its two ends alone.
    if (n < 3) zbad(790, ZRC_USER);
    for (int32_t i = 1; i < n; ++i)
      if (v[i] < v[i - 1]) zbad(788, ZRC_USER);
    if (v[0] < -5 || v[n - 1] > 5) zbad(789, ZRC_USER);
    o->nabscissa = n;
    o->abscissae = v;
  }
}
