// Plot request and plot options: one plot statement (or a default plot without one) turned into
// the plot settings of the context and a fresh plot request from the work pool.
#include <cmath>
#include <cstring>

#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"

namespace {

double num(const ZStmtNode *s, int k, double dflt) {
  const ZStmtSlot *v = zplslot(s, k);
  return v ? v->value.num : dflt;
}

int32_t listcount(const ZStmtSlot *v) {
  if (!v) return 0;
  return v->set == ZSLOT_LIST ? v->value.list.count : 1;
}

const double *listvalues(const ZStmtSlot *v) {
  if (!v) return nullptr;
  return v->set == ZSLOT_LIST ? static_cast<const double *>(v->ptr) : &v->value.num;
}

// A block of the work pool; when it cannot be had the step ends (ZRC_NOMEM).
void *palloc(ZProcContext *ctx, uint64_t size, uint32_t flags) { return zmemget(ctx->workpool, size, flags); }

// Default percent list: indices 9 (0.1) .. 25 (99), labels to 26 (99.9).
constexpr double kDefaultPct[30] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 0.0001, 0.001, 0.01, 0.1,
                                    0.2,   0.5,  1,    2,    5,    10,   20,     30,    40,   50,
                                    60,    70,   80,   90,   95,   99,   99.9,   99.99, 99.999, 99.9999};

int defaultpct(ZProcContext *ctx, ZPlotSettings *ps) {
  ps->pct = static_cast<double *>(palloc(ctx, sizeof kDefaultPct, ZPOOL_WORK));
  std::memcpy(ps->pct, kDefaultPct, sizeof kDefaultPct);
  ps->npct = 30;
  ps->req->pctfirst = ps->req->pctfirstlabel = 9;
  ps->req->pctlast = 25;
  ps->req->pctlastlabel = 26;
  return 0;
}

// The percent axis of a survival plot: list, bounds and indices (step 10 of the options).
int percentaxis(ZProcContext *ctx, ZPlotSettings *ps, const ZStmtNode *st) {
  ZPlotRequest *rq = ps->req;
  ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = ps->hintgiven = 0;
  if (const ZStmtSlot *v = zplslot(st, 45)) {
    ps->vuppergiven = 1;
    ps->vupper = v->value.num;
  }
  if (const ZStmtSlot *v = zplslot(st, 46)) {
    ps->vlowergiven = 1;
    ps->vlower = v->value.num;
  }
  if (ps->vuppergiven && ps->vlowergiven && ps->vlower >= ps->vupper) {
    vxMessageIssue(325, 134);
    ps->vuppergiven = ps->vlowergiven = 0;
  }
  const ZStmtSlot *list = zplslot(st, 47);
  if (!list) list = zplslot(st, 48);
  const bool user = list != nullptr;
  if (user) {
    const int32_t cnt = listcount(list);
    const double *v = listvalues(list);
    if (cnt < 2) {
      vxMessageIssue(325, 135);
      return 1;
    }
    ps->pct = static_cast<double *>(palloc(ctx, 8 * uint64_t(cnt + 2), ZPOOL_WORK));
    ps->pct[0] = 1e-6;
    for (int i = 0; i < cnt; i++) ps->pct[i + 1] = v[i];
    ps->pct[cnt + 1] = 99.999999;
    ps->npct = cnt + 2;
    rq->pctfirst = rq->pctfirstlabel = 1;
    rq->pctlast = rq->pctlastlabel = cnt;
    for (int i = 1; i <= cnt; i++)
      if (!(ps->pct[i] < ps->pct[i + 1]) || !(ps->pct[i] >= 1e-6) || !(ps->pct[i] <= 99.999999)) {
        vxMessageIssue(325, 136);
        return 1;
      }
  } else if (defaultpct(ctx, ps)) {
    return 1;
  }
  const int last = ps->npct - 1;
  if (ps->vlowergiven) {
    const double L = ps->vlower;
    if (L <= 0) {
      vxMessageIssue(325, 166);
      ps->vlowergiven = 0;
    } else if (user && L < ps->pct[1]) {
      ps->pct[0] = L;
      rq->pctfirst = rq->pctfirstlabel = 0;
    } else {
      int j = user ? last : 29;
      while (j > 0 && ps->pct[j] > L) j--;
      ps->pct[j] = L;
      rq->pctfirst = j;
    }
  }
  if (ps->vuppergiven) {
    const double U = ps->vupper;
    if (U >= 100) {
      vxMessageIssue(325, 167);
      ps->vuppergiven = 0;
    } else if (user && U > ps->pct[last - 1]) {
      ps->pct[last] = U;
      rq->pctlast = rq->pctlastlabel = last;
    } else {
      int j = 0;
      const int top = user ? last : 29;
      while (j < top && ps->pct[j] < U) j++;
      ps->pct[j] = U;
      rq->pctlast = j;
    }
  }
  return 0;
}

// Label slots must match their values: one text for one value, a list of as many texts.
void reflines(const ZStmtNode *st, int valslot, int labslot, int sw_, uint8_t nofit, double **vals,
              int32_t *count, const ZStmtSlot **labels, uint8_t *isect, int m1, int m2, int m3) {
  const ZStmtSlot *v = zplslot(st, valslot);
  *count = listcount(v);
  *vals = const_cast<double *>(listvalues(v));
  *isect = zplsw(st, sw_) && !nofit;
  *labels = nullptr;
  const ZStmtSlot *l = zplslot(st, labslot);
  if (!l || !v) return;
  const bool one = l->set != ZSLOT_LIST;
  if ((one && *count != 1) || (!one && l->value.list.count != *count)) {
    vxMessageIssue(325, one ? m1 : m2);
    vxMessageIssue(325, m3);
    *count = 0;
    *vals = nullptr;
    return;
  }
  *labels = l;
}

int labelpos(const ZStmtNode *st, int k, int hi, int msg) {
  double v = num(st, k, 1);
  int p = std::isfinite(v) && std::fabs(v) < 1e9 ? int(v) : 0;
  if (p < 1 || p > hi) {
    if (zplslot(st, k)) vxMessageIssue(325, msg);
    return 1;
  }
  return p;
}

}  // namespace

// ---- EM option accessors -------------------------------------------------------------------
double zpotolprob(const ZStmtNode *s, int32_t, double dflt) { return num(s, 58, dflt); }
double zpomaxitem(const ZStmtNode *s, int32_t) { return num(s, 59, 1000); }
double zpomaxitem2(const ZStmtNode *s, int32_t) { return num(s, 60, 10); }
double zpotollike(const ZStmtNode *s, int32_t) { return num(s, 61, 1e-8); }
double zponpint(const ZStmtNode *s, int32_t) { return num(s, 62, 0); }
double zponplo(const ZStmtNode *s, int32_t, double dflt) { return num(s, 63, dflt); }
double zponphi(const ZStmtNode *s, int32_t, double dflt) { return num(s, 64, dflt); }

ZPlotSettings *zplotset(ZProcContext *ctx) {
  // One settings record per step, from the step's task pool (the context starts each step
  // zeroed): it outlives the BY groups' work pools, from which every plot takes its blocks anew,
  // and goes with the step however it ends.
  if (ctx->plot) return ctx->plot;
  ZPool *pool = ztaskpool();
  if (!pool) return nullptr;
  auto *ps = static_cast<ZPlotSettings *>(pool->alloc(pool, sizeof(ZPlotSettings), ZPOOL_WORKZ));
  if (!ps) {
    vxNoMemoryReport(int64_t(sizeof(ZPlotSettings)));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  ps->pool = pool;
  std::memset(ps->font, ' ', 8);
  std::memset(ps->label8, ' ', 8);
  ps->rows = ps->cols = 1;
  ps->ppos = 4;
  ps->ppfn = zppmkm;
  ps->hint = ps->vint = 4;
  ps->vreflabpos = ps->hreflabpos = ps->threshlabpos = 1;
  ps->tollike = 1e-8;
  ps->tolprob = ps->simlo = ps->simhi = ps->bandcrit = ZMISSING;
  ps->polish = 1;
  ps->maxitem = 1000;
  ps->maxitem2 = 10;
  ctx->plot = ps;
  return ps;
}

int zplotopts(ZProcContext *ctx, ZStmtNode *st) {
  ZPlotSettings *ps = zplotset(ctx);
  if (!ps) return 1;
  const bool surv = ctx->mode == 0;
  const uint8_t rt = ctx->resptype;
  ps->stmt = st;
  ps->req = static_cast<ZPlotRequest *>(palloc(ctx, sizeof(ZPlotRequest), ZPOOL_WORKZ));
  ZPlotRequest *rq = ps->req;

  if (!st) {
    // Default plot: the kind that the procedure main set, with the PLOTS= request.
    ps->label = nullptr;
    rq->insetfollows = 0;
    ps->predp = ps->ipp = ps->cdf = ps->lpredev = ps->lpredord = 0;
    switch (ctx->plotkind) {
      case ZPLOT_PREDP: ps->predp = ctx->plots[4]; break;
      case ZPLOT_IPP: ps->ipp = ctx->plots[5]; break;
      case ZPLOT_CDF: ps->cdf = ctx->plots[6]; break;
      case ZPLOT_LPRED:
        if (rt == ZRESP_EVENTS) ps->lpredev = ctx->plots[3];
        if (rt == ZRESP_ORDINAL) ps->lpredord = ctx->plots[3];
        break;
      default: break;
    }
    ps->inborder = ps->noframe = ps->rotate = ps->nofit = ps->nodata = 0;
    ps->novtick = ps->nohtick = ps->noconf = ps->novlabel = ps->nohlabel = 0;
    ps->minorlog = ps->inset = ps->ppout = ps->hrefx = ps->vrefx = ps->nothresh = ps->hcl = 0;
    ps->itprint = ps->printprobs = ps->turnvlabels = 0;
    ps->grid = 1;
    ps->cenpoints = surv && rt != ZRESP_INTERVAL && rt != ZRESP_SINGLE;
    ps->cenbins = ps->ccenbins = 0;
    ps->kind = ps->lpredev || ps->lpredord ? ZPLOT_LPRED
               : ps->predp                 ? ZPLOT_PREDP
               : ps->ipp                   ? ZPLOT_IPP
               : ps->cdf                   ? ZPLOT_CDF
                                           : ZPLOT_PROB;
    ps->annotate = 0;
    ps->npint = 0;
    ps->simlo = ps->simhi = ZMISSING;
    if (surv && rt != ZRESP_EVENTS) {
      ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = ps->hintgiven = 0;
      if (defaultpct(ctx, ps)) return 1;
    }
    if (!surv) {
      ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = 0;
      ps->hintgiven = ps->vintgiven = 0;
      ps->hint = ps->vint = 4;
    }
    if (surv) {
      ps->ppos = 4;
      ps->ppfn = zppmkm;
    }
    ps->linearh = ctx->logscale == 0;
    ps->nvref = ps->nhref = 0;
    ps->vrefs = ps->hrefs = nullptr;
    ps->vreflabels = ps->hreflabels = nullptr;
    ps->rows = ps->cols = 1;
    return 0;
  }

  // 1. Statement label (slot 25): its 8 characters, or none when blank.
  ps->label = nullptr;
  std::memset(ps->label8, ' ', 8);
  if (const ZStmtSlot *l = zplslot(st, 25)) {
    const auto *t = static_cast<const ZStmtText *>(l->ptr);
    if (t) {
      const int len = t->len < 8 ? t->len : 8;
      std::memcpy(ps->label8, t->text, size_t(len));
      for (int i = 0; i < 8; i++)
        if (ps->label8[i] != ' ') ps->label = ps->label8;
    }
  }
  // 2. INSET follows.
  rq->insetfollows = st->next && std::memcmp(st->next->name, "INSET", 5) == 0;
  // 3. PROBIT plot flags.
  ps->predp = zplsw(st, 2);
  ps->ipp = zplsw(st, 3);
  ps->cdf = zplsw(st, 19);
  ps->lpredev = zplsw(st, 1) && rt == ZRESP_EVENTS;
  ps->lpredord = zplsw(st, 1) && rt == ZRESP_ORDINAL;
  // 4. Switches.
  ps->inborder = zplsw(st, 4);
  ps->noconf = zplsw(st, 5);
  ps->grid = !zplsw(st, 6);
  ps->noframe = zplsw(st, 7);
  ps->novtick = zplsw(st, 9);
  ps->novlabel = zplsw(st, 10);
  ps->nohtick = zplsw(st, 11);
  ps->nohlabel = zplsw(st, 12);
  ps->rotate = zplsw(st, 17);
  ps->nofit = zplsw(st, 18);
  ps->nodata = zplsw(st, 25);
  ps->hcl = zplsw(st, 26);
  ps->nothresh = zplsw(st, 27);
  ps->itprint = zplsw(st, 29) && ctx->printing;
  ps->printprobs = zplsw(st, 30);
  ps->polish = !zplsw(st, 31);
  ps->ppout = zplsw(st, 32);
  ps->square = zplsw(st, 16);
  ps->turnvlabels = zplsw(st, 13);
  ps->cenpoints = !zplsw(st, 20) && rt != ZRESP_INTERVAL && surv && rt != ZRESP_SINGLE;
  ps->cenbins = ps->cenpoints && zplsw(st, 21);
  ps->ccenbins = ps->cenpoints && zplsw(st, 22);
  // 5. EM settings.
  ps->tolprob = zpotolprob(st, 58, ZMISSING);
  ps->maxitem = zproctrunc(zpomaxitem(st, 59), 1000);
  ps->maxitem2 = zproctrunc(zpomaxitem2(st, 60), 10);
  ps->tollike = zpotollike(st, 61);
  ps->npint = zproctrunc(zponpint(st, 62), 0);
  ps->simlo = zponplo(st, 63, ZMISSING);
  ps->simhi = zponphi(st, 64, ZMISSING);
  if (!zismissing(ps->simlo) && !zismissing(ps->simhi) &&
      !(ps->simlo > 0 && ps->simlo <= ps->simhi && ps->simhi < 1)) {
    vxMessageIssue(325, 556);
    ps->simlo = ps->simhi = ZMISSING;
  }
  // 6, 7. Bins; grid and inset.
  if (ps->ccenbins) ps->cenbins = 1;
  if (ps->cenbins) ps->cenpoints = 0;
  ps->minorlog = zplsw(st, 14);
  ps->inset = !zplsw(st, 15) && rq->insetfollows;
  // 8. Plot kind.
  ps->kind = ps->lpredev || ps->lpredord ? ZPLOT_LPRED
             : ps->predp                 ? ZPLOT_PREDP
             : ps->ipp                   ? ZPLOT_IPP
             : ps->cdf                   ? ZPLOT_CDF
                                         : ZPLOT_PROB;
  // 9. Annotate.
  ps->annocopy = nullptr;
  if (const ZStmtSlot *a = zplslot(st, 8)) {
    ps->annods = reinterpret_cast<void *>(a->value.handle);
    ps->annotate = 1;
  } else {
    ps->annods = nullptr;
    ps->annotate = 0;
  }
  // 10, 11. Percent axis of survival plots; PROBIT bounds.
  if (surv && rt != ZRESP_EVENTS) {
    if (percentaxis(ctx, ps, st)) return 1;
  }
  if (!surv) {
    ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = 0;
    ps->hintgiven = ps->vintgiven = 0;
  }
  // 12. Horizontal axis.
  if (const ZStmtSlot *h = zplslot(st, 29)) {
    if ((surv && ctx->logresp) || (!surv && ctx->logscale)) {
      vxMessageIssue(325, 163);
      ps->hlowergiven = ps->huppergiven = 0;
      ps->hint = 4;
    } else {
      const int32_t n = listcount(h);
      const double *v = listvalues(h);
      ps->hint = n - 1;
      ps->hlower = v[0];
      ps->hlowergiven = 1;
      if (n > 1) {
        ps->hupper = v[n - 1];
        ps->huppergiven = ps->hintgiven = 1;
      } else {
        ps->hint = 4;
      }
    }
  } else {
    if (const ZStmtSlot *v = zplslot(st, 3)) {
      ps->hlowergiven = 1;
      ps->hlower = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, 4)) {
      ps->huppergiven = 1;
      ps->hupper = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, 5)) {
      ps->hintgiven = 1;
      ps->hint = zproctrunc(v->value.num, 5) - 1;
    } else {
      ps->hint = 4;
    }
  }
  // Crossed or equal bounds (also from HAXIS=) leave the axis without extent: dropped.
  if (ps->hlowergiven && ps->huppergiven && ps->hupper <= ps->hlower) {
    vxMessageIssue(325, 165);
    ps->hlowergiven = ps->huppergiven = 0;
    ps->hintgiven = 0;
    ps->hint = 4;
  }
  if (ps->hint < 1) {
    ps->hint = 4;
    ps->hintgiven = 0;
  }
  // 13. Vertical axis.
  if (const ZStmtSlot *vx = zplslot(st, 26)) {
    const int32_t n = listcount(vx);
    const double *v = listvalues(vx);
    ps->vint = n - 1;
    ps->vlower = v[0];
    ps->vlowergiven = 1;
    if (n > 1) {
      ps->vupper = v[n - 1];
      ps->vuppergiven = ps->vintgiven = 1;
    } else {
      ps->vint = 4;
    }
  } else {
    if (const ZStmtSlot *v = zplslot(st, 24)) {
      ps->vlowergiven = 1;
      ps->vlower = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, 44)) {
      ps->vuppergiven = 1;
      ps->vupper = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, 6)) {
      ps->vintgiven = 1;
      ps->vint = zproctrunc(v->value.num, 5) - 1;
    } else {
      ps->vint = 4;
    }
  }
  if (!surv && ps->vlowergiven && ps->vuppergiven && ps->vupper <= ps->vlower &&
      !(ps->predp || ps->cdf)) {
    vxMessageIssue(325, 168);
    ps->vlowergiven = ps->vuppergiven = ps->vintgiven = 0;
    ps->vint = 4;
  }
  if (ps->vint < 1) {
    ps->vint = 4;
    ps->vintgiven = 0;
  }
  // 14. Probability axes of PROBIT plots.
  auto probaxis = [](uint8_t &lg, double &lo, uint8_t &ug, double &hi, int32_t &iv, uint8_t &ig) {
    if (lg && lo < 0) {
      vxMessageIssue(325, 166);
      lo = 0;
      iv = 4;
      ig = 0;
    }
    if (ug && hi > 1) {
      vxMessageIssue(325, 167);
      hi = 1;
      iv = 4;
      ig = 0;
    }
    if (lg && ug && hi <= lo) {
      vxMessageIssue(325, 168);
      lo = 0;
      hi = 1;
      iv = 4;
      ig = 0;
    }
  };
  if (!surv && (ps->predp || ps->cdf))
    probaxis(ps->vlowergiven, ps->vlower, ps->vuppergiven, ps->vupper, ps->vint, ps->vintgiven);
  if (!surv && ps->ipp)
    probaxis(ps->hlowergiven, ps->hlower, ps->huppergiven, ps->hupper, ps->hint, ps->hintgiven);
  // 15-17.
  ps->cframe = zplslot(st, 10) != nullptr;
  if (surv) {
    ps->ppos = zproctrunc(num(st, 43, 4), 4);
    if (ps->ppos < 0 || ps->ppos > 4) ps->ppos = 4;
    ps->ppfn = zppfunc(ps->ppos);
  }
  ps->linearh = ctx->logscale == 0;
  // 18. Reference lines.
  reflines(st, 16, 19, 24, ps->nofit, &ps->vrefs, &ps->nvref, &ps->vreflabels, &ps->vrefx, 152, 154,
           153);
  reflines(st, 12, 15, 23, ps->nofit, &ps->hrefs, &ps->nhref, &ps->hreflabels, &ps->hrefx, 155, 155,
           156);
  // 19. Label positions.
  ps->hreflabpos = labelpos(st, 32, 6, 157);
  ps->vreflabpos = labelpos(st, 31, 2, 158);
  ps->threshlabpos = labelpos(st, 56, 2, 254);
  // 20. Font.
  std::memset(ps->font, ' ', 8);
  if (const ZStmtSlot *f = zplslot(st, 38)) {
    const auto *t = static_cast<const ZStmtText *>(f->ptr);
    if (t) std::memcpy(ps->font, t->text, t->len < 8 ? t->len : 8);
  }
  // 21. Rows and columns.
  ps->rows = ps->cols = 1;
  if (const ZStmtSlot *r = zplslot(st, 36)) {
    const double v = r->value.num;
    if (v < 1) {
      vxMessageIssue(325, 159);
      return 1;
    }
    if (v != std::floor(v) || v > 1e6) {
      vxMessageIssue(325, 160);
      return 1;
    }
    ps->rows = int32_t(v);
  }
  if (const ZStmtSlot *c = zplslot(st, 37)) {
    const double v = c->value.num;
    if (v < 1) {
      vxMessageIssue(325, 161);
      return 1;
    }
    if (v != std::floor(v) || v > 1e6) {
      vxMessageIssue(325, 162);
      return 1;
    }
    ps->cols = int32_t(v);
  }
  // 22. Ordinal level labels.
  if (rt == ZRESP_ORDINAL) {
    ps->levlabelspresent = 0;
    ps->nlevlabels = 0;
    ps->levlabels = nullptr;
    if (ctx->nresplevels == 2) {
      // The first 17 characters of each of the two levels' formatted values, blank-padded: a
      // shorter text is copied only as far as it goes.
      auto *block = static_cast<char *>(palloc(ctx, 34, ZPOOL_TABLE));
      std::memset(block, ' ', 34);
      const ZClassVar *cv = ctx->design2 && ctx->design2->nclass > 0 ? &ctx->design2->classvars[0] : nullptr;
      for (int l = 0; l < 2 && cv && cv->levels && l < cv->nlevels; l++) {
        const int k = ctx->fit && ctx->fit->levelkept ? ctx->fit->levelkept[l] : l;
        const char *t = k >= 0 && k < cv->nlevels ? cv->levels[k] : nullptr;
        if (!t) continue;
        const size_t width = cv->fmtwidth > 0 ? size_t(cv->fmtwidth) : 17;
        const size_t n = strnlen(t, width < 17 ? width : 17);
        std::memcpy(block + 17 * l, t, n);
      }
      ps->levlabels = block;
      ps->nlevlabels = 1;
      ps->levlabelspresent = 1;
    } else if (ctx->nresplevels > 2) {
      const ZStmtSlot *lv = zplslot(st, 55);
      if (lv && listcount(lv) > 0) {
        ps->levlabels = lv->ptr;
        ps->nlevlabels = listcount(lv);
        ps->levlabelspresent = 1;
      } else if (lv) {
        vxMessageIssue(325, 555);
      }
    }
  }
  return 0;
}
