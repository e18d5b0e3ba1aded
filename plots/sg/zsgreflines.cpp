// zsgreflines: the "PhantomRefLines" object of a survival probability plot, or of a PROBIT
// events/trials plot (see probitrows). HREF= values are
// lines across the lifetime axis (XRef rows), VREF= values (percents) lines across the
// probability axis at their standardized quantiles (YRef rows); ROTATE exchanges the two lists.
// With INTERSECT a row follows each line at its crossing with the fitted line
// t = eta0 + sigma z: a lifetime v crosses at z = (g(v) - eta0) / sigma, labelled with the
// percent 100 (1 - S(z)); a percent crosses at t (exp(t) for a log response).
#include <cmath>
#include <cstring>

#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "plots/zticklabel.h"

namespace {

constexpr double kExpMax = ZEXPMAX;
constexpr double kTiny16 = ZEPS;

struct RefRow {
  double xref, yref;
  char xlabel[256], ylabel[256];
};

void blank(RefRow *r) {
  std::memset(r->xlabel, ' ', sizeof r->xlabel);
  std::memset(r->ylabel, ' ', sizeof r->ylabel);
}

// Label K of a label list (at most 16 characters).
void listlabel(const ZStmtSlot *s, int32_t k, char *out) {
  if (!s) return;
  int32_t len = 0;
  const char *t = vxListItemGet(s, k, &len);
  if (!t || len <= 0) return;
  std::memcpy(out, t, size_t(zutf8cut(t, uint64_t(len), 16)));  // between two characters
}

// A crossing value as label text (format code 2, not shortened).
void numlabel(double v, char *out) {
  int32_t digits = 0, code = 2;
  char f[10];
  const int32_t len = zticklabel(f, v, &digits, &code, 0);
  std::memcpy(out, f, size_t(len > 0 ? len : 0));
}

// Survivor function of the standardized family at Z.
double survivor(ZProcContext *ctx, double z, double *cst) {
  switch (ctx->dist.family) {
  case ZFAM_EV:
  case ZFAM_EXP: return z > kExpMax ? 0.0 : std::exp(-std::exp(z));
  case ZFAM_GAMMA: {
    double zz[2] = {z, 0}, ll[2] = {0, 0};
    if (!ctx->fit->loglik || ctx->fit->loglik(-1, zz, cst, ll) != 0) return ZMISSING;
    return std::exp(-ll[0]);
  }
  case ZFAM_NORMAL: return 1 - znormcdf(z);
  default: return z > 0 ? std::exp(-z) / (1 + std::exp(-z)) : 1 / (1 + std::exp(z));
  }
}

// The PROBIT events/trials rows: HREF= doses (with INTERSECT the curve's value there), VREF=
// values (with INTERSECT the dose where the curve reaches them), then the empty row and the
// natural-rate line of the predicted-probability plot. Returns when done or ended early.
// For an ordinal response (ORD: the level selection) the crossings are those of each selected
// level's curve; a VREF= crossing of the predicted-probability curves has no single dose
// (325/240 ends the lines).
void probitrows(ZProcContext *ctx, RefRow *row, const ZSgOrdinal *ord) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  const int tr = ctx->logscale, dc = ps->dosecol, p = fs->p;
  const bool predp = ps->kind == ZPLOT_PREDP, cdf = ps->kind == ZPLOT_CDF;
  int rk = 0;
  const double C = zprobitrate(fs, &rk);
  const bool natural = rk != 0;
  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  // eta at model-scale dose x; eta' the linear predictor without the dose term.
  auto eta = [&](double x) {
    return zplpred(ctx, v, dc, x);
  };
  const int bp = dc >= 0 && dc < fs->ncols ? fs->colparam[dc] : -1;
  const double beta = bp >= 0 ? fs->x[bp] : 0.0;
  const double eta0 = eta(0.0);
  auto model = [tr](double d) { return tr == 1 ? std::log(d) : tr == 2 ? std::log10(d) : d; };
  auto display = [tr](double x) { return tr == 1 ? std::exp(x) : tr == 2 ? std::pow(10.0, x) : x; };

  const bool ipp = ps->kind == ZPLOT_IPP;
  if (ipp) {
    // Inverse-predicted plot: HREF= values are probabilities (across), VREF= values doses (up).
    for (int32_t k = 0; ps->hrefs && k < ps->nhref; k++) {
      const double pv = ps->hrefs[k];
      blank(row);
      row->yref = ZMISSING;
      row->xref = pv;
      listlabel(ps->hreflabels, k, row->xlabel);
      zsgrowemit(ctx);
      if (!ps->hrefx) continue;
      if (std::fabs(beta) < kTiny16) {
        vxMessageIssue(325, 245);
        break;
      }
      const double q = zplquant(ctx, natural ? (pv - C) / (1 - C) : pv, nullptr);
      if (zismissing(q)) continue;
      row->yref = display((q - eta0) / beta);
      if (ps->hreflabels) numlabel(row->yref, row->ylabel);
      zsgrowemit(ctx);
    }
    bool ended = false;
    for (int32_t k = 0; !ended && ps->vrefs && k < ps->nvref; k++) {
      const double d = ps->vrefs[k];
      blank(row);
      row->xref = ZMISSING;
      if (tr && d < kTiny16) {
        vxMessageIssue(325, 242);
        continue;
      }
      row->yref = d;
      listlabel(ps->vreflabels, k, row->ylabel);
      zsgrowemit(ctx);
      if (!ps->vrefx) continue;
      bool ok = true;
      const double f = zprobitcdf(fs, eta(model(d)), &ok);
      if (!ok) {
        ended = true;
        break;
      }
      row->xref = f;
      if (ps->vreflabels) numlabel(f, row->xlabel);
      zsgrowemit(ctx);
    }
    row->xref = row->yref = ZMISSING;
    blank(row);
    zsgrowemit(ctx);
    if (!ps->nothresh && natural) {
      row->xref = C;
      vxMessageTextFill(row->xlabel, 40, 325, rk == 2 ? 247 : 246, C);
      zsgrowemit(ctx);
    }
    zpoolfree(pool, v);
    return;
  }

  for (int32_t k = 0; ps->hrefs && k < ps->nhref; k++) {
    const double d = ps->hrefs[k];
    blank(row);
    row->yref = ZMISSING;
    if (tr && d < kTiny16) {
      vxMessageIssue(325, 241);
      continue;
    }
    row->xref = d;
    listlabel(ps->hreflabels, k, row->xlabel);
    if (!ps->hrefx) {
      zsgrowemit(ctx);
      continue;
    }
    zsgrowemit(ctx);
    const double e = eta(model(d));
    if (ord) {
      for (int32_t s = 0; s < ord->nsel; s++) {
        const int j = ord->sel[s];
        bool ok = true;
        double y = predp ? zprobitlevelprob(fs, e, j)
                   : cdf ? (j == ord->L ? 1.0 : zprobitcdf(fs, e + zprobittheta(fs, j), &ok))
                         : e + zprobittheta(fs, j);
        if (!ok || zismissing(y)) continue;
        row->yref = y;
        blank(row);
        listlabel(ps->hreflabels, k, row->xlabel);
        if (ps->hreflabels) numlabel(y, row->ylabel);
        zsgrowemit(ctx);
      }
      continue;
    }
    bool ok = true;
    const double y = predp ? zprobitcdf(fs, e, &ok) : e;
    if (!ok) continue;
    row->yref = y;
    if (ps->hreflabels) numlabel(y, row->ylabel);
    zsgrowemit(ctx);
  }
  for (int32_t k = 0; ps->vrefs && k < ps->nvref; k++) {
    const double val = ps->vrefs[k];
    blank(row);
    row->xref = ZMISSING;
    row->yref = val;
    listlabel(ps->vreflabels, k, row->ylabel);
    zsgrowemit(ctx);
    if (!ps->vrefx) continue;
    if (ord && predp) {
      vxMessageIssue(325, 240);
      zpoolfree(pool, v);
      return;
    }
    if (std::fabs(beta) < kTiny16) {
      vxMessageIssue(325, 245);
      break;
    }
    if (ord) {
      const double q = natural ? (val - C) / (1 - C) : val;
      const double target = cdf ? zplquant(ctx, q, nullptr) : val;
      for (int32_t s = 0; s < ord->nsel && !zismissing(target); s++) {
        const int j = ord->sel[s];
        if (j >= ord->L) continue;
        blank(row);
        row->xref = display((target - eta0 - zprobittheta(fs, j)) / beta);
        if (ps->vreflabels) numlabel(row->xref, row->xlabel);
        zsgrowemit(ctx);
      }
      continue;
    }
    double target = val;
    if (predp) {
      const double q = natural ? (val - C) / (1 - C) : val;
      target = zplquant(ctx, q, nullptr);
      if (zismissing(target)) continue;
    }
    row->xref = display((target - eta0) / beta);
    if (ps->vreflabels) numlabel(row->xref, row->xlabel);
    zsgrowemit(ctx);
  }
  row->xref = row->yref = ZMISSING;
  blank(row);
  zsgrowemit(ctx);
  // The natural-rate line of the predicted-probability plot.
  if ((predp || cdf) && !ps->nothresh && natural) {
    row->yref = C;
    vxMessageTextFill(row->ylabel, 40, 325, rk == 2 ? 247 : 246, C);
    zsgrowemit(ctx);
  }
  zpoolfree(pool, v);
}

}  // namespace

void zsgreflines(ZProcContext *ctx, ZBoundList *list, const ZSgOrdinal *ord) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  auto *row = static_cast<RefRow *>(zmemget(pool, sizeof(RefRow), ZPOOL_WORK));
  row->xref = row->yref = ZMISSING;
  blank(row);
  const ZSgColumn cols[4] = {{"XRef", "Xvalue", 5, 0, &row->xref},
                             {"YRef", "Yvalue", 5, 0, &row->yref},
                             {"XRefLabel", "Group", 6, 40, row->xlabel},
                             {"YRefLabel", "Group", 6, 40, row->ylabel}};
  zsgobjopen(ctx, "PhantomRefLines", "Phantom Data for Reference Lines", cols, 4, list);

  if (ctx->mode == 1) {
    probitrows(ctx, row, ord);
    zsgobjclose(ctx);
    zpoolfree(pool, row);
    return;
  }
  double cst[ZDIST_NCONST];
  double *cp = zplconstants(ctx, cst) ? cst : nullptr;
  const double eta0 = zplmu(ctx), sigma = zplscale(ctx);
  const bool lg = fs->logresp;
  // Without ROTATE HREF= gives the lifetime lines, with it VREF= does.
  const bool rot = ps->rotate;
  const double *xv = rot ? ps->vrefs : ps->hrefs, *yv = rot ? ps->hrefs : ps->vrefs;
  const int32_t nx = rot ? ps->nvref : ps->nhref, ny = rot ? ps->nhref : ps->nvref;
  const ZStmtSlot *xl = rot ? ps->vreflabels : ps->hreflabels, *yl = rot ? ps->hreflabels : ps->vreflabels;
  const bool xi = rot ? ps->vrefx : ps->hrefx, yi = rot ? ps->hrefx : ps->vrefx;

  for (int32_t k = 0; xv && k < nx; k++) {
    const double v = xv[k];
    blank(row);
    row->yref = ZMISSING;
    if (lg && v < kTiny16) {
      vxMessageIssue(325, 241);
      continue;
    }
    row->xref = v;
    listlabel(xl, k, row->xlabel);
    zsgrowemit(ctx);
    if (!xi || zismissing(eta0) || !(sigma != 0)) continue;
    const double z = ((lg ? std::log(v) : v) - eta0) / sigma;
    row->yref = z;
    if (xl) {
      const double S = survivor(ctx, z, cp);
      if (!zismissing(S)) numlabel(100 * (1 - S), row->ylabel);
    }
    zsgrowemit(ctx);
  }
  for (int32_t k = 0; yv && k < ny; k++) {
    const double v = yv[k];
    blank(row);
    row->xref = ZMISSING;
    if (v < 0 || v > 100) {
      vxMessageIssue(325, 242);
      continue;
    }
    row->yref = zplquant(ctx, v / 100, cp);
    listlabel(yl, k, row->ylabel);
    zsgrowemit(ctx);
    if (!yi || zismissing(row->yref) || zismissing(eta0)) continue;
    const double t = eta0 + sigma * row->yref;
    row->xref = lg ? (t < kExpMax ? std::exp(t) : ZMISSING) : t;
    if (yl && !zismissing(row->xref)) numlabel(row->xref, row->xlabel);
    zsgrowemit(ctx);
  }
  row->xref = row->yref = ZMISSING;
  blank(row);
  zsgrowemit(ctx);
  zsgobjclose(ctx);
  zpoolfree(pool, row);
}
