// Plot request and plot options: one plot statement (or a default plot without one) turned into
// the plot settings of the context and a fresh plot request from the work pool.
#include <cmath>
#include <cstring>

#include "design/zlevreq.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

double num(const ZStmtNode *s, ZSlotNo k, double dflt) {
  const ZStmtSlot *v = zplslot(s, k);
  return v ? v->value.num : dflt;
}

int32_t listcount(const ZStmtSlot *v) {
  if (!v) return 0;
  return v->set == ZSLOT_LIST ? v->value.list.count : 1;
}

const double *listvalues(const ZStmtSlot *v) {
  if (!v) return nullptr;
  // A single value is read where it lies in the slot, a list through its pointer. Either way the
  // result belongs to the statement and must not be freed or outlive it; its length comes from
  // listcount.
  return v->set == ZSLOT_LIST ? static_cast<const double *>(v->ptr) : &v->value.num;
}

// A block of the work pool; when it cannot be had the step ends (ZRC_NOMEM).
void *palloc(ZProcContext *ctx, uint64_t size, uint32_t flags) { return zmemget(ctx->workpool, size, flags); }

// Default percent list: indices 9 (0.1) .. 25 (99), labels to 26 (99.9).
constexpr double kDefaultPct[30] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 0.0001, 0.001, 0.01, 0.1,
                                    0.2,   0.5,  1,    2,    5,    10,   20,     30,    40,   50,
                                    60,    70,   80,   90,   95,   99,   99.9,   99.99, 99.999, 99.9999};

int defaultpct(ZProcContext *ctx, ZPlotSettings *ps) {
  // The table is copied because percentaxis writes the axis bounds over entries of it.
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
  // The horizontal flags are cleared here too, so this must run before the axis steps of
  // zplotopts, which mostly just switch them on.
  ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = ps->hintgiven = 0;
  if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_PCTUPPER)) {
    ps->vuppergiven = 1;
    ps->vupper = v->value.num;
  }
  if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_PCTLOWER)) {
    ps->vlowergiven = 1;
    ps->vlower = v->value.num;
  }
  // Bounds such as 90 and 10 are both dropped, and the axis then runs as the percent list alone
  // sets it.
  if (ps->vuppergiven && ps->vlowergiven && ps->vlower >= ps->vupper) {
    vxMessageIssue(325, 134);
    ps->vuppergiven = ps->vlowergiven = 0;
  }
  const ZStmtSlot *list = zplslot(st, ZC_PLOT_PCTLIST);
  // A list given for this plot comes before the default list of the statement; the built-in table
  // serves only when neither is there.
  if (!list) list = zplslot(st, ZC_PLOT_DEFPCTLIST);
  const bool user = list != nullptr;
  if (user) {
    const int32_t cnt = listcount(list);
    const double *v = listvalues(list);
    if (cnt < 2) {
      vxMessageIssue(325, 135);
      return 1;
    }
    // One spare entry on each side leaves room for a bound outside the list. The list 5, 50, 95
    // makes five entries, with the user's values at 1 to 3 and those indices as the first and last
    // tick.
    ps->pct = static_cast<double *>(palloc(ctx, 8 * uint64_t(cnt + 2), ZPOOL_WORK));
    ps->pct[0] = 1e-6;
    for (int i = 0; i < cnt; i++) ps->pct[i + 1] = v[i];
    ps->pct[cnt + 1] = 99.999999;
    ps->npct = cnt + 2;
    rq->pctfirst = rq->pctfirstlabel = 1;
    rq->pctlast = rq->pctlastlabel = cnt;
    // The values must rise strictly and stay within the two end entries. The tests are written
    // negated so that a NaN fails them as well. A bad list gives up the plot, unlike a bad bound,
    // which is only dropped.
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
    // A probability scale has no place for 0 percent, so such a bound is dropped with a message
    // and the axis keeps its first index.
    if (L <= 0) {
      vxMessageIssue(325, 166);
      ps->vlowergiven = 0;
    } else if (user && L < ps->pct[1]) {
      // A bound below the user's first value takes the spare entry in front, and both axis and
      // labels start there: list 5, 50, 95 with lower bound 1 gives 1, 5, 50, 95.
      ps->pct[0] = L;
      rq->pctfirst = rq->pctfirstlabel = 0;
    } else {
      // Otherwise the largest entry not above the bound is overwritten, which keeps the list
      // ascending. With the built-in table a lower bound of 3 replaces the 2 at index 13, and the
      // axis starts at 13; the first label index is left alone.
      int j = user ? last : 29;
      while (j > 0 && ps->pct[j] > L) j--;
      ps->pct[j] = L;
      rq->pctfirst = j;
    }
  }
  if (ps->vuppergiven) {
    const double U = ps->vupper;
    // The mirror of the lower bound: 100 percent cannot be drawn on a probability scale either.
    if (U >= 100) {
      vxMessageIssue(325, 167);
      ps->vuppergiven = 0;
    } else if (user && U > ps->pct[last - 1]) {
      // Above the user's last value the bound takes the spare entry at the end, and axis and
      // labels run up to it.
      ps->pct[last] = U;
      rq->pctlast = rq->pctlastlabel = last;
    } else {
      // Otherwise the first entry not below the bound is overwritten: in the built-in table an
      // upper bound of 97 replaces the 99 at index 25. A bound beyond every entry takes the last
      // one.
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
void reflines(const ZStmtNode *st, ZSlotNo valslot, ZSlotNo labslot, ZSwitchNo sw_, uint8_t nofit,
              double **vals, int32_t *count, const ZStmtSlot **labels, uint8_t *isect, int m1,
              int m2, int m3) {
  // The values and labels handed back are the statement's own, not copies.
  const ZStmtSlot *v = zplslot(st, valslot);
  *count = listcount(v);
  *vals = const_cast<double *>(listvalues(v));
  *isect = zplsw(st, sw_) && !nofit;
  *labels = nullptr;
  const ZStmtSlot *l = zplslot(st, labslot);
  // Labels without values are ignored silently; values without labels are drawn unlabelled.
  if (!l || !v) return;
  const bool one = l->set != ZSLOT_LIST;
  // A mismatch drops the lines along with their labels: three values with two label texts leave a
  // count of 0 and a null list, after two messages, the first depending on the form of the label
  // slot.
  if ((one && *count != 1) || (!one && l->value.list.count != *count)) {
    vxMessageIssue(325, one ? m1 : m2);
    vxMessageIssue(325, m3);
    *count = 0;
    *vals = nullptr;
    return;
  }
  *labels = l;
}

int labelpos(const ZStmtNode *st, ZSlotNo k, int hi, int msg) {
  double v = num(st, k, 1);
  // A NaN or huge value becomes 0 before the conversion to int, which would be undefined for it,
  // and then fails the range test below. A fraction is cut, so 2.9 means 2.
  int p = std::isfinite(v) && std::fabs(v) < 1e9 ? int(v) : 0;
  if (p < 1 || p > hi) {
    // The message is tied to the slot being present, so that a default is not reported as the
    // user's error.
    if (zplslot(st, k)) vxMessageIssue(325, msg);
    return 1;
  }
  return p;
}

}  // namespace

// ---- EM option accessors -------------------------------------------------------------------
double zpotolprob(const ZStmtNode *s, int32_t, double dflt) {
  // The accessors read a fixed slot each; the slot number that callers pass is ignored. Changing
  // the argument at a call therefore does not change what is read.
  return num(s, ZV_PLOT_TOLPROB, dflt);
}
double zpomaxitem(const ZStmtNode *s, int32_t) { return num(s, ZV_PLOT_MAXITEM, 1000); }
double zpomaxitem2(const ZStmtNode *s, int32_t) { return num(s, ZV_PLOT_MAXITEM2, 10); }
double zpotollike(const ZStmtNode *s, int32_t) { return num(s, ZV_PLOT_TOLLIKE, 1e-8); }
double zponpint(const ZStmtNode *s, int32_t) { return num(s, ZV_PLOT_NPINTERVALS, 0); }
double zponplo(const ZStmtNode *s, int32_t, double dflt) {
  return num(s, ZV_PLOT_NPINTERVALS_LO, dflt);
}
double zponphi(const ZStmtNode *s, int32_t, double dflt) {
  return num(s, ZV_PLOT_NPINTERVALS_HI, dflt);
}

ZPlotSettings *zplotset(ZProcContext *ctx) {
  // One settings record per step, from the step's task pool (the context starts each step
  // zeroed): it outlives the BY groups' work pools, from which every plot takes its blocks anew,
  // and goes with the step however it ends.
  if (ctx->plot) return ctx->plot;
  ZPool *pool = ztaskpool();
  if (!pool) return nullptr;
  auto *ps = static_cast<ZPlotSettings *>(pool->alloc(pool, sizeof(ZPlotSettings), ZPOOL_WORKZ));
  if (!ps) {
    zmemfail(int64_t(sizeof(ZPlotSettings)));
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
  // Missing stands for not given in these fields, as it does when zplotopts reads them from a
  // statement.
  ps->tolprob = ps->simlo = ps->simhi = ps->bandcrit = ZMISSING;
  ps->polish = 1;
  ps->maxitem = 1000;
  ps->maxitem2 = 10;
  ctx->plot = ps;
  return ps;
}

// Returns 0 with the settings ready, or 1 when the plot must be given up. The settings record is
// shared by all plots of the step while the request is new for each, so a setting that is not
// assigned on the path taken keeps its value from the plot before. A new option needs a value on
// both the default path and the statement path.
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
    // Just the flag of the current kind is taken from the PLOTS= request, so one default plot does
    // not pick up the request of another.
    switch (ctx->plotkind) {
      case ZPLOT_PREDP: ps->predp = ctx->plots[4]; break;
      case ZPLOT_IPP: ps->ipp = ctx->plots[5]; break;
      case ZPLOT_CDF: ps->cdf = ctx->plots[6]; break;
      case ZPLOT_LPRED:
        // The linear predictor plot exists in an events and an ordinal form. For another response
        // type both flags stay 0 and the kind chosen below becomes ZPLOT_PROB.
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
    // The first flag set wins, in the order linear predictor, predicted probability, IPP, CDF;
    // with none set it is a probability plot. Step 8 must keep the same order.
    ps->kind = ps->lpredev || ps->lpredord ? ZPLOT_LPRED
               : ps->predp                 ? ZPLOT_PREDP
               : ps->ipp                   ? ZPLOT_IPP
               : ps->cdf                   ? ZPLOT_CDF
                                           : ZPLOT_PROB;
    ps->annotate = 0;
    ps->npint = 0;
    ps->simlo = ps->simhi = ZMISSING;
    // Only these plots get a percent list here; for the others ps->pct is not set up, so readers
    // must make the same distinction.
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

  // 1. Statement label: its 8 characters, or none when blank.
  ps->label = nullptr;
  std::memset(ps->label8, ' ', 8);
  if (const ZStmtSlot *l = zplslot(st, ZC_PLOT_LABEL)) {
    // The text is cut to 8 bytes in a field blanked beforehand. The label pointer is set only if
    // one of them is not blank, and it points into the settings record, not into the statement.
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
  ps->predp = zplsw(st, ZP_PLOT_PREDPPLOT);
  ps->ipp = zplsw(st, ZP_PLOT_IPPPLOT);
  ps->cdf = zplsw(st, ZP_PLOT_CDFPLOT);
  // One switch serves both forms; the response type decides which flag it sets, if any.
  ps->lpredev = zplsw(st, ZP_PLOT_LPREDPLOT) && rt == ZRESP_EVENTS;
  ps->lpredord = zplsw(st, ZP_PLOT_LPREDPLOT) && rt == ZRESP_ORDINAL;
  // 4. Switches.
  ps->inborder = zplsw(st, ZC_PLOT_INBORDER);
  ps->noconf = zplsw(st, ZC_PLOT_NOCONF);
  ps->grid = !zplsw(st, ZC_PLOT_NOGRID);
  ps->noframe = zplsw(st, ZC_PLOT_NOFRAME);
  ps->novtick = zplsw(st, ZC_PLOT_NOVTICK);
  ps->novlabel = zplsw(st, ZC_PLOT_NOVLABEL);
  ps->nohtick = zplsw(st, ZC_PLOT_NOHTICK);
  ps->nohlabel = zplsw(st, ZC_PLOT_NOHLABEL);
  ps->rotate = zplsw(st, ZV_PLOT_ROTATE);
  ps->nofit = zplsw(st, ZC_PLOT_NOFIT);
  ps->nodata = zplsw(st, ZC_PLOT_NODATA);
  ps->hcl = zplsw(st, ZV_PLOT_HCL);
  ps->nothresh = zplsw(st, ZP_PLOT_NOTHRESH);
  ps->itprint = zplsw(st, ZV_PLOT_ITPRINTEM) && ctx->printing;
  ps->printprobs = zplsw(st, ZV_PLOT_PRINTPROBS);
  ps->polish = !zplsw(st, ZV_PLOT_NOPOLISH);
  ps->ppout = zplsw(st, ZV_PLOT_PPOUT);
  ps->square = zplsw(st, ZC_PLOT_SQUARE);
  ps->turnvlabels = zplsw(st, ZC_PLOT_TURNVLABELS);
  ps->cenpoints =
      !zplsw(st, ZV_PLOT_NOCENPLOT) && rt != ZRESP_INTERVAL && surv && rt != ZRESP_SINGLE;
  // Both kinds of bins depend on cenpoints as just worked out, so they must be read before the
  // bins step turns cenpoints off.
  ps->cenbins = ps->cenpoints && zplsw(st, ZV_PLOT_CENBIN);
  ps->ccenbins = ps->cenpoints && zplsw(st, ZV_PLOT_CCENBIN);
  // 5. EM settings.
  ps->tolprob = zpotolprob(st, ZV_PLOT_TOLPROB, ZMISSING);
  ps->maxitem = zproctrunc(zpomaxitem(st, ZV_PLOT_MAXITEM), 1000);
  ps->maxitem2 = zproctrunc(zpomaxitem2(st, ZV_PLOT_MAXITEM2), 10);
  ps->tollike = zpotollike(st, ZV_PLOT_TOLLIKE);
  ps->npint = zproctrunc(zponpint(st, ZV_PLOT_NPINTERVALS), 0);
  ps->simlo = zponplo(st, ZV_PLOT_NPINTERVALS_LO, ZMISSING);
  ps->simhi = zponphi(st, ZV_PLOT_NPINTERVALS_HI, ZMISSING);
  // The two limits are checked as a pair and must satisfy 0 < low <= high < 1. A pair such as 0.9
  // and 0.1 is reported and both go back to missing.
  if (!zismissing(ps->simlo) && !zismissing(ps->simhi) &&
      !(ps->simlo > 0 && ps->simlo <= ps->simhi && ps->simhi < 1)) {
    vxMessageIssue(325, 556);
    ps->simlo = ps->simhi = ZMISSING;
  }
  // 6, 7. Bins; grid and inset.
  if (ps->ccenbins) ps->cenbins = 1;
  if (ps->cenbins) ps->cenpoints = 0;
  ps->minorlog = zplsw(st, ZC_PLOT_MINORLOGGRID);
  // An inset needs the INSET statement directly after this one; NOINSET suppresses it even then.
  ps->inset = !zplsw(st, ZC_PLOT_NOINSET) && rq->insetfollows;
  // 8. Plot kind.
  ps->kind = ps->lpredev || ps->lpredord ? ZPLOT_LPRED
             : ps->predp                 ? ZPLOT_PREDP
             : ps->ipp                   ? ZPLOT_IPP
             : ps->cdf                   ? ZPLOT_CDF
                                         : ZPLOT_PROB;
  // 9. Annotate.
  ps->annocopy = nullptr;
  if (const ZStmtSlot *a = zplslot(st, ZC_PLOT_ANNOTATE)) {
    ps->annods = reinterpret_cast<void *>(a->value.handle);
    ps->annotate = 1;
  } else {
    ps->annods = nullptr;
    ps->annotate = 0;
  }
  // 10, 11. Percent axis of survival plots; PROBIT bounds.
  if (surv && rt != ZRESP_EVENTS) {
    // A failure here comes from a percent list that is too short or out of order, and the plot is
    // given up.
    if (percentaxis(ctx, ps, st)) return 1;
  }
  if (!surv) {
    // The axis steps below set these flags but do not clear them when an option is absent, so
    // bounds of an earlier plot would otherwise stay in force.
    ps->vuppergiven = ps->vlowergiven = ps->hlowergiven = ps->huppergiven = 0;
    ps->hintgiven = ps->vintgiven = 0;
  }
  // 12. Horizontal axis.
  if (const ZStmtSlot *h = zplslot(st, ZC_PLOT_HAXIS)) {
    // An explicit tick list is refused on a log axis. Survival plots are judged by the log
    // response, PROBIT plots by the log scale.
    if ((surv && ctx->logresp) || (!surv && ctx->logscale)) {
      vxMessageIssue(325, 163);
      ps->hlowergiven = ps->huppergiven = 0;
      ps->hint = 4;
    } else {
      const int32_t n = listcount(h);
      const double *v = listvalues(h);
      // Only the first value, the last value and the count are used: 0, 10, 20, 30, 40 gives
      // bounds 0 and 40 with 4 intervals. The values between are not read, so uneven spacing is
      // lost.
      ps->hint = n - 1;
      ps->hlower = v[0];
      ps->hlowergiven = 1;
      if (n > 1) {
        ps->hupper = v[n - 1];
        ps->huppergiven = ps->hintgiven = 1;
      } else {
        // A single value sets the lower bound only and would leave 0 intervals, so the usual 4 are
        // put back.
        ps->hint = 4;
      }
    }
  } else {
    if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_HLOWER)) {
      ps->hlowergiven = 1;
      ps->hlower = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_HUPPER)) {
      ps->huppergiven = 1;
      ps->hupper = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_NHTICK)) {
      ps->hintgiven = 1;
      // The option counts tick marks but the setting counts intervals, one fewer: 6 ticks make 5
      // intervals.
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
  // A tick count of 1 ends up here with 0 intervals, which cannot divide an axis; it is treated as
  // not given.
  if (ps->hint < 1) {
    ps->hint = 4;
    ps->hintgiven = 0;
  }
  // 13. Vertical axis.
  if (const ZStmtSlot *vx = zplslot(st, ZC_PLOT_VAXIS)) {
    const int32_t n = listcount(vx);
    const double *v = listvalues(vx);
    // Read like HAXIS=: ends and count only, with one value meaning just a lower bound.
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
    if (const ZStmtSlot *v = zplslot(st, ZP_PLOT_VLOWER)) {
      ps->vlowergiven = 1;
      ps->vlower = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, ZP_PLOT_VUPPER)) {
      ps->vuppergiven = 1;
      ps->vupper = v->value.num;
    }
    if (const ZStmtSlot *v = zplslot(st, ZC_PLOT_NVTICK)) {
      ps->vintgiven = 1;
      ps->vint = zproctrunc(v->value.num, 5) - 1;
    } else {
      ps->vint = 4;
    }
  }
  // Plots with a vertical probability axis are left out because probaxis below handles their
  // crossed bounds, falling back to the range 0 to 1 instead of dropping them.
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
    // Each bound is first pulled into 0 to 1 and only then are the two compared, since the pulling
    // can itself make them cross: -1 and -0.5 become 0 and -0.5, and then 0 and 1. Any correction
    // also returns the axis to 4 intervals, as the requested ticks were meant for the old bounds.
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
  // An IPP plot has its probabilities on the horizontal axis, so the same checks go to the other
  // set of fields.
  if (!surv && ps->ipp)
    probaxis(ps->hlowergiven, ps->hlower, ps->huppergiven, ps->hupper, ps->hint, ps->hintgiven);
  // 15-17.
  ps->cframe = zplslot(st, ZC_PLOT_CFRAME) != nullptr;
  if (surv) {
    ps->ppos = zproctrunc(num(st, ZV_PLOT_PPOS, 4), 4);
    // Positions outside 0 to 4 fall back to 4 without a message. The function is picked after
    // this, so that position and function agree.
    if (ps->ppos < 0 || ps->ppos > 4) ps->ppos = 4;
    ps->ppfn = zppfunc(ps->ppos);
  }
  ps->linearh = ctx->logscale == 0;
  // 18. Reference lines.
  reflines(st, ZC_PLOT_VREF, ZC_PLOT_VREFLABELS, ZC_PLOT_VREF_INTERSECT, ps->nofit, &ps->vrefs,
           &ps->nvref, &ps->vreflabels, &ps->vrefx, 152, 154, 153);
  reflines(st, ZC_PLOT_HREF, ZC_PLOT_HREFLABELS, ZC_PLOT_HREF_INTERSECT, ps->nofit, &ps->hrefs,
           &ps->nhref, &ps->hreflabels, &ps->hrefx, 155, 155, 156);
  // 19. Label positions.
  ps->hreflabpos = labelpos(st, ZC_PLOT_HREFLABPOS, 6, 157);
  // Vertical reference lines and thresholds have two label positions, horizontal reference lines
  // six; 1 is the default throughout.
  ps->vreflabpos = labelpos(st, ZC_PLOT_VREFLABPOS, 2, 158);
  ps->threshlabpos = labelpos(st, ZP_PLOT_THRESHLABPOS, 2, 254);
  // 20. Font.
  std::memset(ps->font, ' ', 8);
  if (const ZStmtSlot *f = zplslot(st, ZC_PLOT_FONT)) {
    const auto *t = static_cast<const ZStmtText *>(f->ptr);
    if (t) std::memcpy(ps->font, t->text, size_t(zutf8cut(t->text, t->len, 8)));
  }
  // 21. Rows and columns.
  ps->rows = ps->cols = 1;
  if (const ZStmtSlot *r = zplslot(st, ZC_PLOT_NROWS)) {
    const double v = r->value.num;
    // A bad panel count gives up the plot, unlike a bad axis option. A value below 1, such as 0.5,
    // has its own message; 2.5 gets the next one.
    if (v < 1) {
      vxMessageIssue(325, 159);
      return 1;
    }
    // A NaN passes the test above but fails this one, as it never equals its floor. The upper
    // limit keeps the conversion to int32_t in range.
    if (v != std::floor(v) || v > 1e6) {
      vxMessageIssue(325, 160);
      return 1;
    }
    ps->rows = int32_t(v);
  }
  if (const ZStmtSlot *c = zplslot(st, ZC_PLOT_NCOLS)) {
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
    // Cleared first because the shared settings may still hold the labels of an earlier plot.
    ps->levlabelspresent = 0;
    ps->nlevlabels = 0;
    ps->levlabels = nullptr;
    if (ctx->nresplevels == 2) {
      // The first 17 characters of each of the two levels' formatted values, blank-padded: a
      // shorter text is copied only as far as it goes.
      auto *block = static_cast<char *>(palloc(ctx, 34, ZPOOL_TABLE));
      // The two labels lie at offsets 0 and 17; one that cannot be found stays blank.
      std::memset(block, ' ', 34);
      const ZClassVar *cv = ctx->design2 && ctx->design2->nclass > 0 ? &ctx->design2->classvars[0] : nullptr;
      for (int l = 0; l < 2 && cv && cv->levels && l < cv->nlevels; l++) {
        // When the fit kept a selection of levels, levelkept turns the response level into its
        // index among the class variable's levels: entries 1 and 2 pick levels[1] and levels[2].
        // An index out of range is skipped.
        const int k = ctx->fit && ctx->fit->levelkept ? ctx->fit->levelkept[l] : l;
        const char *t = k >= 0 && k < cv->nlevels ? cv->levels[k] : nullptr;
        if (!t) continue;
        const size_t width = cv->fmtwidth > 0 ? size_t(cv->fmtwidth) : 17;
        // Reading stops at a NUL, at the format width or at 17, whichever comes first, so a format
        // of width 8 gives at most 8 characters and the second label cannot be overrun.
        const size_t n = strnlen(t, width < 17 ? width : 17);
        std::memcpy(block + 17 * l, t, n);
      }
      ps->levlabels = block;
      // Here the count is 1 and the pointer leads to the 34-byte block, whereas with more than two
      // levels it leads to the statement's LEVEL list and the count is that of its entries.
      // Readers must tell the two forms apart by the number of levels.
      ps->nlevlabels = 1;
      ps->levlabelspresent = 1;
    } else if (ctx->nresplevels > 2) {
      const ZStmtSlot *lv = zplslot(st, ZP_PLOT_LEVEL);
      if (lv && listcount(lv) > 0) {
        ps->levlabels = lv->ptr;
        ps->nlevlabels = listcount(lv);
        ps->levlabelspresent = 1;
      } else if (lv) {
        // Only a LEVEL option that is present but empty is reported; without the option there are
        // simply no labels, and the plot goes on in both cases.
        vxMessageIssue(325, 555);
      }
    }
  }
  return 0;
}
