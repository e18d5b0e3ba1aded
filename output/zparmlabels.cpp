// Parameter rows of the estimates table and the Wald chi-square.
//
// Wald test of one parameter: chi-square (b/s)^2 with 1 degree of freedom, the p-value taken at
// min(chi-square, 9999.9). Derived rows of a Weibull fit on the log response (delta method):
// scale e^b0 with variance V00 e^(2 b0), shape 1/sigma with variance V_ss / sigma^4, their limits
// the transformed limits of b0 and sigma.
#include <bit>
#include <cmath>
#include <cstring>

#include "design/zdesign.h"
#include "host/zsvc_core.h"
#include "numeric/zchisq.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "output/zresults.h"

namespace {

const double kNA = std::bit_cast<double>(ZMISSING_NA_BITS);

const ZDesign *design_of(const ZProcContext *ctx) {
  return ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
}

void wald(ZParmEntry *e) {
  const double s = e->stderr_;
  if (zismissing(s) || !(s > 0)) {
    e->df = 0;
    e->chisq = e->pvalue = ZMISSING;
    return;
  }
  e->df = 1;
  const double t = e->estimate / s;
  e->chisq = t * t;
  e->pvalue = zchisqtail(std::fmin(e->chisq, 9999.9), 1);
}

// Entry of parameter I (negative: a column the fit dropped).
void fill(const ZProcContext *ctx, const ZResults *r, ZParmEntry *e, int i, bool testactive) {
  const ZFitState *fs = ctx->fit;
  if (i < 0 || i >= fs->p || (testactive && r->active[i] < 0)) {
    e->estimate = 0;
    e->stderr_ = e->lower = e->upper = ZMISSING;
    return;
  }
  e->estimate = fs->x[i];
  e->stderr_ = r->stderrs[i];
  e->lower = r->lower[i];
  e->upper = r->upper[i];
}

// A row that is no effect: one entry, label copied into the work pool.
ZParmEntry *single(ZProcContext *ctx, ZParmRow *row, const char *label, int32_t len) {
  // The entry and the label: one work block.
  auto *entry = static_cast<ZParmEntry *>(zwork(ctx, sizeof(ZParmEntry) + uint64_t(len) + 1));
  auto *text = reinterpret_cast<char *>(entry + 1);
  if (len > 0) std::memcpy(text, label, size_t(len));
  row->effect = nullptr;
  row->label = text;
  row->labellen = len;
  row->nentries = 1;
  row->entries = entry;
  return entry;
}

void effect_row(ZProcContext *ctx, const ZResults *r, ZParmRow *row, const ZDesign *d, int k) {
  const ZEffect &e = d->effects[k];
  const ZFitState *fs = ctx->fit;
  const int32_t len = int32_t(e.name ? std::strlen(e.name) : 0);
  const int V = e.ndesvars ? 0 : e.nallclass;
  // The entries, their levels and the label: one work block.
  const uint64_t nent = uint64_t(e.ncols > 0 ? e.ncols : 1);
  const uint64_t nlev = V && e.ncols ? uint64_t(e.ncols) * uint64_t(V) : 0;
  auto *entries = static_cast<ZParmEntry *>(
      zwork(ctx, sizeof(ZParmEntry) * nent + 8 * nlev + uint64_t(len) + 1));
  const char **levels = nlev ? reinterpret_cast<const char **>(entries + nent) : nullptr;
  auto *text = reinterpret_cast<char *>(entries + nent) + 8 * nlev;
  if (len) std::memcpy(text, e.name, size_t(len));
  row->effect = &e;
  row->label = text;
  row->labellen = len;
  row->nentries = e.ncols;
  row->entries = entries;
  for (int c = 0; c < e.ncols; c++) {
    ZParmEntry *en = &row->entries[c];
    const int col = int(e.firstcol) + c;
    const int i = col < fs->ncols ? fs->colparam[col] : -1;
    fill(ctx, r, en, i, true);
    wald(en);
    if (zvarunknown(fs, r, i)) en->df = 1;
    if (!levels) continue;
    en->levels = levels + int64_t(c) * V;
    for (int v = 0; v < V; v++) en->levels[v] = zefflevel(d, e, c, v);
  }
}

bool derived_rows(const ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  return ctx->mode == 0 && (fs->family == ZFAM_EV || fs->family == ZFAM_EXP) && fs->logresp && fs->nanc >= 1;
}

bool derived_scale(const ZProcContext *ctx) {
  return derived_rows(ctx) && ctx->fit->ncols == 1 && !ctx->noint;
}

bool fixed_rate(const ZProcContext *ctx) {
  return ctx->mode == 1 && ctx->fit->nrates == 0 && !zismissing(ctx->natrate2);
}

}  // namespace

int zparmrowcount(const ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  const ZDesign *d = design_of(ctx);
  int n = (d ? d->neffects : 0) + fs->nanc + fs->nrates;
  if (fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2) n += fs->nlevels - 2;
  if (fixed_rate(ctx)) n++;
  if (derived_rows(ctx)) n += derived_scale(ctx) ? 2 : 1;
  return n;
}

void zwaldchisq(double *z, double *p, char *name, int32_t msgno, int32_t len) {
  if (len > 0) {
    std::memset(name, ' ', size_t(len));
    vxMessageTextFill(name, len, 325, msgno);
  }
  if (zismissing(*z)) {
    *z = *p = ZMISSING;
    return;
  }
  *z = *z * *z;
  *p = zchisqtail(*z, 1);
}

void zparmlabels(ZProcContext *ctx, ZParmRow *rows) {
  const ZFitState *fs = ctx->fit;
  const ZResults *r = zresultsget(ctx);
  const ZDesign *d = design_of(ctx);
  const int ne = d ? d->neffects : 0;
  int n = 0;

  // 1. The first effect (the intercept).
  if (ne > 0) effect_row(ctx, r, &rows[n++], d, 0);

  // 2. The ordinal cut points, relative to the first intercept. The label buffer has room for
  // the formatter's terminator.
  if (fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2) {
    const int base = fs->nkept + fs->nanc + fs->nrates;
    for (int k = 2; k <= fs->nlevels - 1; k++) {
      const int row = k - 1;
      const int size = row <= 8 ? 11 : row <= 98 ? 12 : row <= 998 ? 13 : (ctx->namelen > 0 ? ctx->namelen : 20) + 1;
      auto *buf = static_cast<char *>(zwork(ctx, uint64_t(size)));
      int len = vxStringPrintf(buf, size, "Intercept%d", k);
      if (len < 0) len = 0;
      if (len > size - 1) len = size - 1;
      ZParmRow *pr = &rows[n++];
      pr->effect = nullptr;
      pr->label = buf;
      pr->labellen = len;
      pr->nentries = 1;
      pr->entries = static_cast<ZParmEntry *>(zwork(ctx, sizeof(ZParmEntry)));
      fill(ctx, r, pr->entries, base + k - 2, false);
      wald(pr->entries);
      if (zvarunknown(fs, r, base + k - 2)) pr->entries->df = 1;
    }
  }

  // 3. The other effects.
  for (int k = 1; k < ne; k++) effect_row(ctx, r, &rows[n++], d, k);

  // 4. Ancillary parameters and estimated natural rates.
  for (int a = 0; a < fs->nanc + fs->nrates; a++) {
    const int rec = a < fs->nanc ? a : ctx->nparmrecs + (a - fs->nanc);
    const ZParmRecord *pr = ctx->parmrecs ? &ctx->parmrecs[rec] : nullptr;
    const char *lab = pr && pr->name ? pr->name : (a < fs->nanc ? "Scale" : "_C_");
    const int32_t len = pr && pr->name ? pr->namelen : int32_t(std::strlen(lab));
    ZParmEntry *e = single(ctx, &rows[n++], lab, len);
    fill(ctx, r, e, fs->nkept + a, false);
    // A free parameter (not held) keeps its degree of freedom where its standard error cannot
    // be had (missing), as where the iterations stopped off a maximum.
    e->df = e->stderr_ > 0 || zvarunknown(fs, r, fs->nkept + a) ? 1 : 0;
    e->chisq = e->pvalue = kNA;
  }

  // 5. Weibull scale and shape.
  if (derived_rows(ctx)) {
    const double *V = ctx->fitcov;
    const double big = ZEXPMAX;
    auto text = [&](int msg, int32_t *len) {
      int32_t l = zmsglen(325, msg);
      auto *buf = static_cast<char *>(zwork(ctx, uint64_t(l) + 1));
      std::memset(buf, ' ', size_t(l));
      if (l) vxMessageTextFill(buf, l, 325, msg);
      *len = l;
      return buf;
    };
    // From parameter J: its standard error unknown (missing), theirs is too; a value that
    // cannot be had (missing) has none either, nor limits (the callers' limits follow).
    auto finish = [&](ZParmEntry *e, double est, double var, int j) {
      e->estimate = est;
      e->stderr_ = zvarunknown(fs, r, j) || zismissing(est) ? ZMISSING
                   : var > 0                                ? std::sqrt(var)
                                                            : 0.0;
      e->df = e->stderr_ > 0 || zismissing(e->stderr_) ? 1 : 0;
      e->chisq = e->pvalue = kNA;
    };
    if (derived_scale(ctx)) {
      int32_t len;
      char *lab = text(396, &len);
      ZParmEntry *e = single(ctx, &rows[n++], lab, len);
      const int i0 = fs->colparam[0];
      const double b0 = i0 >= 0 ? fs->x[i0] : 0.0;
      const double ex = std::fabs(b0) <= big ? std::exp(b0) : ZMISSING;
      double var = 0;
      if (!zismissing(ex) && std::fabs(ex) < 1.3407807929942596e154 && i0 >= 0) var = V[zpk(i0, i0)] * ex * ex;
      finish(e, ex, var, i0);
      auto lim = [&](double l) { return zismissing(l) || l > big ? ZMISSING : std::exp(l); };
      e->lower = i0 >= 0 && !zismissing(ex) ? lim(r->lower[i0]) : ZMISSING;
      e->upper = i0 >= 0 && !zismissing(ex) ? lim(r->upper[i0]) : ZMISSING;
    }
    {
      int32_t len;
      char *lab = text(397, &len);
      ZParmEntry *e = single(ctx, &rows[n++], lab, len);
      const int ps = fs->nkept;
      const double sigma = fs->x[ps];
      const double rr = sigma > 1.491668147e-154 ? 1.0 / sigma : ZMISSING;
      double var = 0;
      if (!zismissing(rr) && rr < 1.1579208923731618e77) var = V[zpk(ps, ps)] * rr * rr * rr * rr;
      finish(e, rr, var, ps);
      auto inv = [&](double l) { return zismissing(l) || !(l > 0) ? ZMISSING : 1.0 / l; };
      e->lower = zismissing(rr) ? ZMISSING : inv(r->upper[ps]);
      e->upper = zismissing(rr) ? ZMISSING : inv(r->lower[ps]);
    }
  }

  // 6. A fixed natural rate.
  if (fixed_rate(ctx)) {
    ZParmEntry *e = single(ctx, &rows[n++], "_C_     ", 8);
    const double c = ctx->natrate2;
    e->estimate = e->lower = e->upper = c;
    e->stderr_ = 0;
    e->df = 0;
    e->chisq = e->pvalue = kNA;
  }
}
