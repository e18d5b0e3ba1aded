// zsgreflines: the "PhantomRefLines" object of a survival probability plot. HREF= values are
// lines across the lifetime axis (XRef rows), VREF= values (percents) lines across the
// probability axis at their standardized quantiles (YRef rows); ROTATE exchanges the two lists.
// With INTERSECT a row follows each line at its crossing with the fitted line
// t = eta0 + sigma z: a lifetime v crosses at z = (g(v) - eta0) / sigma, labelled with the
// percent 100 (1 - S(z)); a percent crosses at t (exp(t) for a log response).
#include <cmath>
#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "plots/zticklabel.h"

namespace {

constexpr double kExpMax = 709.782712893384;
constexpr double kTiny16 = 1.110223024625157e-16;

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
  std::memcpy(out, t, size_t(len < 16 ? len : 16));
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
    // The kernels may use the constants as scratch space: they get a copy.
    double zz[2] = {z, 0}, ll = 0, cc[ZDIST_NCONST];
    if (cst) std::memcpy(cc, cst, sizeof cc);
    if (!ctx->fit->loglik || ctx->fit->loglik(-1, zz, cst ? cc : nullptr, &ll) != 0) return ZMISSING;
    return std::exp(-ll);
  }
  case ZFAM_NORMAL: return 1 - znormcdf(z);
  default: return z > 0 ? std::exp(-z) / (1 + std::exp(-z)) : 1 / (1 + std::exp(z));
  }
}

}  // namespace

void zsgreflines(ZProcContext *ctx, ZBoundList *list) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  auto *row = static_cast<RefRow *>(pool->alloc(pool, sizeof(RefRow), 0x2004));
  if (!row) {
    vxNoMemoryReport(sizeof(RefRow));
    return;
  }
  row->xref = row->yref = ZMISSING;
  blank(row);
  const ZSgColumn cols[4] = {{"XRef", "Xvalue", 5, 0, &row->xref},
                             {"YRef", "Yvalue", 5, 0, &row->yref},
                             {"XRefLabel", "Group", 6, 16, row->xlabel},
                             {"YRefLabel", "Group", 6, 16, row->ylabel}};
  zsgobjopen(ctx, "PhantomRefLines", "Phantom Data for Reference Lines", cols, 4, list);

  double cst[ZDIST_NCONST];
  double *cp = zsgconstants(ctx, cst) ? cst : nullptr;
  const double eta0 = zsgmu(ctx), sigma = zsgscale(ctx);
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
    row->yref = zsgquant(ctx, v / 100, cp);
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
  pool->free(pool, row, -1, 4);
}
