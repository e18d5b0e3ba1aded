// Inverse confidence limits of a PROBIT model: the dose at which a response probability p is
// reached, with its fiducial limits (zfiduclimits), in the ProbitAnalysis table and, under LN
// or LOG10, first in the LogProbitAnalysis table on the log scale.
//
// The evaluation row x holds the covariate means (dose entry 0); w is z(1 - alpha/2), or the
// t quantile after the heterogeneity adjustment. Under LN or LOG10 the doses and limits are
// found on the log scale and then transformed back.
#include <cmath>
#include <cstring>

#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zquadroots.h"
#include "output/zfitcurve.h"
#include "output/zprobit.h"
#include "output/zresults.h"

int32_t zinvdefprobs(double *out) {
  int32_t n = 0;
  for (int k = 1; k < 100; k += k <= 9 || k >= 90 ? 1 : 5) out[n++] = k / 100.0;
  return n;
}

int32_t zinvdecimals(double eta, double bk, bool backpass) {
  const double r = std::fmax(std::fabs((10.0 - eta) / bk), std::fabs((eta + 10.0) / bk));
  if (!std::isfinite(r)) return 98;
  const double e = std::ceil(std::log10(r));
  if (!(e > -3 && e < 7)) return 98;
  if (backpass && r > 4) return 98;
  return 6 - (e > 0 ? int32_t(e) : 0);
}

namespace {

void note(ZProcContext *ctx, ZHostString *text) {
  ZOutAttr a[2];
  zattrstr(&a[0], ZOK_NOTE, text);
  zattrchar(&a[1], ZOK_JUST, 'l');
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutNoteAdd, 2, a));
}

// exp(v), missing when v is missing or at least the exponential's overflow bound.
double expmiss(double v, double bound) { return zismissing(v) || !(v < bound) ? ZMISSING : std::exp(v); }

}  // namespace

void zprobitanltab(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs || !ctx->printing) return;
  const ZDesign *d = ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
  const int ne = d ? d->neffects : 0;

  // 1. The dose effect: the first effect after the intercept with a continuous factor, else
  //    the first effect after the intercept (a CLASS dose). Without an intercept column (NOINT)
  //    the effects start at 0.
  int de = fs->doseeffect;
  const int first = fs->hasint ? 1 : 0;
  if (de < 0 && ne > first) de = first;
  if (de < first || de >= ne) {
    note(ctx, vxStringFromMessage(0, 70));
    return;
  }
  if (ctx->noint) {
    note(ctx, vxStringFromMessage(0, 112));
    return;
  }
  const ZEffect &e = d->effects[de];
  if (e.ncont != 1 || e.nallclass > 0 || e.ndesvars > 0) {
    note(ctx, vxStringFromMessage(0, 941));
    return;
  }

  // 2. Probabilities: the PROB= list, or the default list built in the group's work pool.
  const double *probs = ctx->invprobs;
  int32_t nprobs = ctx->ninvprobs;
  if (nprobs <= 0 || !probs) {
    auto *def = static_cast<double *>(zwork(ctx, 8 * 40));
    nprobs = zinvdefprobs(def);
    probs = def;
  }

  // 3. Name and short name.
  const char *name = e.name ? e.name : "";
  int32_t namelen = int32_t(std::strlen(name));
  if (fs->dosevar >= 0 && fs->dosevar < d->nnum && d->numvars[fs->dosevar].desc) {
    name = d->numvars[fs->dosevar].desc->name;
    namelen = d->numvars[fs->dosevar].desc->namelen;
  }
  char shortname[8];
  std::memset(shortname, ' ', 8);
  // A longer name is cut between two characters: "(name shortened)" follows its first bytes.
  const int32_t shortlen = int32_t(zutf8cut(name, uint64_t(namelen > 0 ? namelen : 0), 8));
  std::memcpy(shortname, name, size_t(shortlen));
  const bool shortfits = namelen < 9;

  // Terms at the covariate means.
  const int p = fs->p;
  const int k = fs->colparam[e.firstcol];
  const double *b = fs->x;
  double *V = ctx->fitcov;
  auto *x = static_cast<double *>(zwork(ctx, 8 * uint64_t(p + 1)));
  for (int c = 0; c < fs->ncols; c++) {
    const int a = fs->colparam[c];
    if (a >= 0) x[a] = ctx->colmeans ? ctx->colmeans[c] : (c == 0 ? 1.0 : 0.0);
  }
  ZResults *r = zresultsget(ctx);
  // Limits from coefficients whose variance the fit did not give (zvarunknown) are missing,
  // never those of a variance 0.
  bool unknown = zvarunknown(fs, r, k);
  for (int c = 0; c < fs->ncols; c++) {
    const int a = fs->colparam[c];
    if (a >= 0 && x[a] != 0) unknown = unknown || zvarunknown(fs, r, a);
  }
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double w = zismissing(r->critval) ? 0.0 : r->critval;
  const double conf = 100.0 * (1.0 - alpha);

  // 4. Passes.
  const int logopt = ctx->logscale;
  const int npass = logopt ? 2 : 1;
  for (int pass = 0; pass < npass; pass++) {
    const bool logpass = logopt && pass == 0;
    const bool back = logopt && pass == 1;
    // 5. Labels.
    int t1 = 65, lab = 322, t3 = shortfits ? 113 : 117, width = 10;
    if (logpass && logopt == 2) t1 = 360, lab = 110, t3 = shortfits ? 115 : 119, width = 17;
    if (logpass && logopt == 1) t1 = 361, lab = 111, t3 = shortfits ? 114 : 118, width = 14;

    // 6. Terms.
    double terms[3];
    if (k < 0 || zfiducterms(V, b, x, p, k, terms) != 0) {
      note(ctx, vxStringFromMessageFmt(325, 64, namelen, name));
      continue;
    }
    const double s = terms[0], q = terms[1], eta = terms[2], bk = b[k];
    const double vkk = V[zpk(k, k)];

    // 7. Decimals.
    const int32_t dec = zinvdecimals(eta, bk, back);

    // 8. The table.
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutContextGet, 0, nullptr));
    ztabopen(ctx, logpass ? "LogProbitAnalysis" : "ProbitAnalysis", vxStringFromMessage(0, 362));
    double prob = 0, dose = 0, lo = 0, up = 0;
    ZOutAttr a[6];
    ztabcol(ctx, "Probability", -1, 5, &prob, vxStringFromMessage(0, 366));
    zattrint(&a[0], ZOK_WIDTH, width);
    zattrint(&a[1], ZOK_DECIMALS, dec);
    ztabcol(ctx, "Variable", -1, 5, &dose, vxStringFromMessageFmt(325, lab, namelen, name), 2, a);
    zpropstr(&a[0], "spans", vxStringNew("LowerCL", 7));
    zpropstr(&a[2], "spane", vxStringNew("UpperCL", 7));
    zattrint(&a[4], ZOK_WIDTH, 10);
    zattrint(&a[5], ZOK_DECIMALS, dec);
    ztabcol(ctx, "LowerCL", -1, 5, &lo, vxStringFromMessageFmt(325, 364, conf), 6, a);
    ztabcol(ctx, "UpperCL", -1, 5, &up, vxStringFromMessageFmt(325, 365, conf), 2, a + 4);
    ZOutAttr t[6];
    zpropstr(&t[0], "title1", vxStringFromMessageFmt(325, t1, namelen, name));
    zpropstr(&t[2], "title2", vxStringFromMessageFmt(325, 67, conf));
    zpropstr(&t[4], "title3",
             vxStringFromMessageFmt(325, t3, shortfits ? 8 : int(shortlen), shortname));
    ztabprops(ctx, 6, t);
    ztabbind(ctx, "Stat.Probit.ProbitAnalysis");

    // 9-10. Lines.
    const double factor = logopt == 2 ? ZLN10 : 1.0;
    for (int32_t i = 0; i < nprobs; i++) {
      const double pr = probs[i];
      if (!(pr > ZEPS1E3) || !(pr < 0.999999999999889)) {
        vxMessageIssue(325, 279);
        continue;
      }
      double Qd[2] = {0, 0};   // the quantile callbacks may write a shape derivative after it
      if (!ctx->dist.quant || ctx->dist.quant(Qd, pr, nullptr) != 0) {
        vxMessageIssue(325, 279);
        continue;
      }
      const double Q = Qd[0];
      zfiduclimits(Q, eta, bk, vkk, q, s, w, &dose, &lo, &up);
      if (unknown) lo = up = ZMISSING;
      if (back) {
        const double tt = dose * factor;
        if (tt >= 695.5870586355163) {
          dose = lo = up = ZMISSING;
        } else {
          dose = std::exp(tt);
          lo = zismissing(lo) ? ZMISSING : expmiss(lo * factor, ZEXPMAX);
          up = zismissing(up) ? ZMISSING : expmiss(up * factor, ZEXPMAX);
        }
      }
      prob = pr;
      ztabemit(ctx);
    }
    ztabclose(ctx);
  }

  // 11.
  const bool rate = fs->nrates > 0 || !zismissing(ctx->natrate2) || !zismissing(ctx->natrate1);
  if (rate) note(ctx, vxStringFromMessage(0, 75));
  zpoolfree(ctx->workpool, x);
}
