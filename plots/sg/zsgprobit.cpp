// zsgprobitplot: the predicted-probability, linear-predictor and inverse-predicted plots of an
// events/trials PROBIT response through their statistical-graphics templates.
//
// Observations: p = events/trials at the dose (the right-censored record of each pair carries
// events x weight and trials x weight); on the linear-predictor plot the standardized quantile
// of p, or of (p - C)/(1 - C) with a natural response rate C. Curves over 101 doses across the
// plot's dose range: eta = x'b with s^2 = x'Vx at the plot covariate values, the probability
// F(eta) = C + (1 - C) exp(-l(-1, -eta)) with limits F(eta -/+ z s), or eta -/+ z s.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "design/zlevreq.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "output/zfitcurve.h"
#include "output/zresults.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// Starts inverted, so the first value added sets both ends. Missing and infinite values are passed
// over, and a range that got no value stays inverted.
struct Range {
  double lo = DBL_MAX, hi = -DBL_MAX;
  void add(double v) {
    if (zismissing(v) || !std::isfinite(v)) return;
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
};

// Undoes the dose's log scale: 1 is the natural log, 2 is base 10, other codes leave x as it is.
// With code 2, x = 2 gives 100.
double back(int tr, double x) { return tr == 1 ? std::exp(x) : tr == 2 ? std::pow(10.0, x) : x; }

// Length without trailing blanks and null characters. A null pointer with a positive length gives
// 0, so a label of blanks counts as no label further down.
int64_t trimlen(const char *s, int64_t n) {
  while (n > 0 && (s == nullptr || s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

}  // namespace

// Returns 0 on every path, also when the plot doesn't apply. One Phantom object takes first the
// observation rows and then the curve rows; it is closed before the reference lines and the graph
// definition, which use the same handle list.
int zsgprobitplot(ZProcContext *ctx, ZStmtNode *st) {
  ZFitState *fs = ctx->fit;
  ZPlotSettings *ps = zplotset(ctx);
  if (!fs || !ps || ctx->mode != 1) return 0;
  const bool ordinal = fs->resptype == ZRESP_ORDINAL;
  if (!ordinal && fs->resptype != ZRESP_EVENTS) return 0;
  const bool lpred = ps->kind == ZPLOT_LPRED, predp = ps->kind == ZPLOT_PREDP;
  const bool ipp = ps->kind == ZPLOT_IPP, cdf = ps->kind == ZPLOT_CDF && ordinal;
  if (!lpred && !predp && !ipp && !cdf) return 0;
  if (ordinal && ipp && fs->nlevels != 2) return 0;
  ps->stmt = st;
  ZPool *pool = ctx->workpool;
  const int m = fs->neffects, p = fs->p, dc = ps->dosecol, de = ps->doseeffect;
  // dc indexes the column arrays and de the effect cells at the start of each stored row, so both
  // are checked before any use.
  if (dc < 0 || dc >= fs->ncols || de < 0 || de >= m) return 0;
  const int tr = ctx->logscale;
  int rk = 0;
  const double C = zprobitrate(fs, &rk);
  const bool natural = rk != 0;
  // A confidence level outside 0 to 1 falls back to 0.05, which gives z = 1.96 from the 0.975
  // quantile.
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1 - alpha / 2);

  auto *v = static_cast<double *>(zmemget(pool, 8 * uint64_t(p + 1), ZPOOL_WORK));
  // Ordinal response: the level selection and the level columns (sized by the longest level
  // text).
  ZSgOrdinal ord{};
  ZSgColumn extra[3];
  int32_t nextra = 0;
  if (ordinal && !ipp) {
    // Called before the object is opened, because the extra columns need its width and text
    // buffers; a failed selection leaves no open object behind.
    if (!zsgordsel(ctx, &ord)) return 0;
    if (ord.L > 2) extra[nextra++] = {"Group", "Group", 6, ord.width, ord.group};
    // These columns point into ord, whose index and groupobs zsgordrows changes before its emits,
    // so ord must outlive the object.
    if (predp && !ps->nodata) {
      extra[nextra++] = {"GroupObs", "GroupObs", 6, ord.width, ord.groupobs};
      extra[nextra++] = {"Index", "Index", 3, 0, &ord.index};
    }
  }
  ZBoundList list{};
  ZPhantomRow *row = zsgphantomopen(ctx, &list, extra, nextra);
  if (!row) return 0;

  // Observation rows: the dose is the design value times the column's scale plus its centre.
  Range xr, yr;
  // Stored doses are centred and scaled: with centre 10 and scale 5, a stored -1 is dose 5.
  // Without an intercept only the scale applies.
  const double centre = fs->noint ? 0.0 : fs->colmin[dc], scale = fs->colmax[dc];
  int64_t obsno = 0;
  if (ordinal) {
    ZSgOrdinal two{};
    two.L = fs->nlevels;
    char blank[2] = {' ', ' '};
    two.width = 1;
    two.groupobs = blank;
    double xo[2] = {xr.lo, xr.hi}, yo[2] = {yr.lo, yr.hi};
    zsgordrows(ctx, row, ipp ? &two : &ord, xo, yo);
    xr.lo = xo[0], xr.hi = xo[1], yr.lo = yo[0], yr.hi = yo[1];
  }
  for (int64_t k = 0; !ordinal && k < fs->nrows;) {
    ZRowSlot *rows = nullptr;
    const int64_t got = zrowsblock(fs, k, &rows);
    // An empty or failed block ends the loop; k moves only in the inner loop, so going on would
    // repeat the same request for ever.
    if (got <= 0) break;
    for (int64_t j = 0; j < got && k < fs->nrows; j++, k++) {
      const ZRowSlot *r = rows + j * fs->nslots;
      if (r[m + ZSLOT_CENS].ival != ZCENS_RIGHT) continue;
      // Counted before the checks, so the number shown in a message also counts observations
      // without trials.
      obsno++;
      const double trials = r[m + ZSLOT_UPPER].value, events = r[m + ZSLOT_MULT].value;
      if (!(trials > 0)) continue;
      const double ph = events / trials;
      const double x = back(tr, r[de].value * scale + centre);
      double y = ph;
      if (lpred) {
        double q = ph;
        if (natural) {
          // With C = 0.1 a proportion of 0.55 gives q = 0.5, and one of 0.1 gives 0. The quantile
          // is infinite at 0 and 1, so such an observation gets a message and no row.
          q = (ph - C) / (1 - C);
          if (q >= 1) { vxMessageIssue(325, 249, int(obsno)); continue; }
          if (q <= 0) { vxMessageIssue(325, 554, C, int(obsno)); continue; }
        } else {
          if (q >= 1) { vxMessageIssue(325, 249, int(obsno)); continue; }
          if (q <= 0) { vxMessageIssue(325, 250, int(obsno)); continue; }
        }
        y = zplquant(ctx, q, nullptr);
      }
      if (ipp) {
        // The dose up the page, the proportion across.
        row->yplot = x;
        row->xplot = ph;
        xr.add(ph);
      } else {
        row->yplot = y;
        row->xplot = x;
        xr.add(x);
        yr.add(y);
      }
      // Without data points the row is held back, but its values have already widened the ranges
      // used for the axes and curves.
      if (!ps->nodata) zsgrowemit(ctx);
    }
  }

  // The inverse-predicted curve: the dose x = (Q(p) - g)/b at p = 1%, ..., 99% with its
  // fiducial limits while they exist.
  bool limitsdrawn = !ps->noconf;
  if (ipp && !ps->nofit) {
    if (fs->nrates > 0 && !ps->noconf) vxMessageIssue(325, 268);
    // Cleared because the cells keep their values between emits; otherwise each curve row would
    // plot the last observation again.
    row->yplot = row->xplot = row->censor = ZMISSING;
    ZPlFiducial fd;
    // zplfiducial stands first in the condition so that it runs even without limits: the loop
    // below needs fd for the doses themselves.
    bool limits = zplfiducial(ctx, v, ctx->results ? ctx->results->critval : z, &fd) && !ps->noconf;
    for (int i = 1; i <= 99; i++) {
      const double pp = i / 100.0;
      double xhat = 0, lo = 0, up = 0;
      if (!zplfiducdose(ctx, &fd, pp, &xhat, &lo, &up)) continue;
      row->ylower2 = row->yupper2 = ZMISSING;
      if (limits) {
        if (zismissing(lo)) {
          // Once a lower limit is missing, the limits stay off for all higher probabilities, and
          // the graph then gets no confidence title.
          limits = false;
        } else {
          row->yupper2 = back(tr, up);
          row->ylower2 = back(tr, lo);
        }
      }
      // The curve is computed on the scale without the natural rate and moved back for plotting: C
      // = 0.1 and pp = 0.5 give 0.55.
      row->xvalue2 = natural ? C + (1 - C) * pp : pp;
      row->yvalue2 = back(tr, xhat);
      yr.add(row->yvalue2);
      zsgrowemit(ctx);
    }
    limitsdrawn = limitsdrawn && limits;
  }

  // Curves.
  if (!ps->nofit && ordinal && !ipp) {
    // The curve spans the requested axis when there is one, else the range of the observations.
    const double lo = ps->req ? ps->req->haxis.datamin : xr.lo, hi = ps->req ? ps->req->haxis.datamax : xr.hi;
    double yo[2] = {yr.lo, yr.hi};
    zsgordcurves(ctx, row, &ord, lo, hi, yo);
    yr.lo = yo[0], yr.hi = yo[1];
  } else if (!ps->nofit && !ipp) {
    row->yplot = row->xplot = row->censor = ZMISSING;
    const double lo = ps->req ? ps->req->haxis.datamin : xr.lo, hi = ps->req ? ps->req->haxis.datamax : xr.hi;
    for (int k = 0; k <= 100; k++) {
      double x = lo + k * (hi - lo) / 100;
      // The axis ends are base 10 logs even for a natural-log dose, so x is converted: 2 / 0.4343
      // = 4.605, the natural log of 100.
      if (tr == 1) x /= ZLOG10E;
      // Evaluation row: plot covariate values, the dose column at x.
      const double eta = zplpred(ctx, v, dc, x);
      // Needs the evaluation row that zplpred has just left in v, so the two calls can't change
      // places.
      const double var = zlinpredvar(ctx, v);
      // A negative variance ends the curve, keeping the rows already written. Without limits it is
      // harmless, since the root below is taken of 0.
      if (!ps->noconf && var < 0) break;
      const double s = std::sqrt(std::fmax(var, 0.0));
      row->xvalue2 = back(tr, x);
      row->ylower2 = row->yupper2 = ZMISSING;
      if (predp) {
        bool ok = true;
        const double f = zprobitcdf(fs, eta, &ok);
        if (!ok) continue;
        row->yvalue2 = f;
        if (!ps->noconf) {
          const double flo = zprobitcdf(fs, eta - z * s, &ok);
          // The upper limit is tried only if the lower one succeeded, so a point has both limits
          // or neither. A failure here still leaves the point on the curve.
          const double fhi = ok ? zprobitcdf(fs, eta + z * s, &ok) : ZMISSING;
          if (ok) {
            row->ylower2 = flo;
            row->yupper2 = fhi;
          }
        }
      } else {
        row->yvalue2 = eta;
        if (!ps->noconf) {
          row->ylower2 = eta - z * s;
          row->yupper2 = eta + z * s;
        }
        // Only the linear predictor widens the range; the probability axis is fixed at 0 to 1.
        yr.add(eta);
      }
      zsgrowemit(ctx);
    }
  }
  zsgobjclose(ctx);
  // A natural rate alone calls for reference lines on the probability plots, unless the threshold
  // line is turned off; the linear-predictor plot needs explicit references.
  if (ps->nhref > 0 || ps->nvref > 0 || ((predp || ipp || cdf) && !ps->nothresh && natural))
    zsgreflines(ctx, &list, ordinal && !ipp ? &ord : nullptr);

  // The graph.
  const ZVarDesc *rd = ctx->respvars ? ctx->respvars[ctx->offset ? 1 : 0].desc : nullptr;
  const int64_t rnl = rd && rd->name ? trimlen(rd->name, rd->namelen) : 0;
  const char *rname = rd && rd->name ? rd->name : "";
  ZHostString *title = vxStringFromMessageFmt(325, lpred ? 812 : ipp ? 814 : cdf ? 815 : 813, int(rnl), rname);
  // The dose variable's label (its name when it has none) and name.
  const char *dn = nullptr, *dl = nullptr;
  int64_t dnl = 0, dll = 0;
  // dosedesc may point at dosedef, a structure of another type, so in that case the fields are
  // read from dosedef itself and not through the cast pointer.
  if (ps->dosedesc == reinterpret_cast<ZVarDesc *>(&ps->dosedef)) {
    dn = ps->dosedef.name, dnl = ps->dosedef.namelen, dl = ps->dosedef.label, dll = ps->dosedef.labellen;
  } else if (ps->dosedesc) {
    dn = ps->dosedesc->name, dnl = ps->dosedesc->namelen, dl = ps->dosedesc->label, dll = ps->dosedesc->labellen;
  }
  dnl = trimlen(dn, dnl);
  dll = trimlen(dl, dll);
  ZHostString *dosename = vxStringNew(dn ? dn : "", dnl);
  ZHostString *doselabel = dll > 0 ? vxStringNew(dl, dll) : dosename;
  ZHostString *plabel = vxStringFromMessage(0, 366);
  // The inverse-predicted plot swaps the axes: the dose labels go to the vertical axis and the
  // probability label to the horizontal one. The short labels use the dose's name in place of its
  // label.
  ZHostString *vlabel = ipp ? doselabel : lpred ? vxStringFromMessage(0, 367)
                                     : cdf ? vxStringFromMessage(0, 368) : plabel;
  ZHostString *svlabel = ipp ? dosename : vlabel;
  ZHostString *hlabel = ipp ? plabel : doselabel, *shlabel = ipp ? plabel : dosename;
  // The inverse-predicted plot keeps the vertical trackers' start values: the template takes
  // the range from the data.
  double vmin = predp || cdf ? 0.0 : ipp ? DBL_MAX : yr.lo, vmax = predp || cdf ? 1.0 : ipp ? -DBL_MAX : yr.hi;
  double hmin = ipp ? 0.0 : xr.lo, hmax = ipp ? 1.0 : xr.hi;
  if (!ipp && ps->req && ps->req->haxis.datamax > ps->req->haxis.datamin) {
    // Both log scales hold the axis ends in base 10, so code 1 is undone as code 2: an end of -1
    // becomes dose 0.1.
    hmin = back(tr == 1 ? 2 : tr, ps->req->haxis.datamin);
    hmax = back(tr == 1 ? 2 : tr, ps->req->haxis.datamax);
  }
  // Limits given by the user come last and so override both the data range and the axis request.
  if (ps->hlowergiven) hmin = ps->hlower;
  if (ps->huppergiven) hmax = ps->hupper;
  if (ps->vlowergiven) vmin = ps->vlower;
  if (ps->vuppergiven) vmax = ps->vupper;

  // The inset.
  ZOutAttr *inset = nullptr;
  int32_t ninset = 0;
  if (ps->inset && st) {
    ZInsetRequest *rq = nullptr;
    if (zsginsetvals(ctx, &rq) == 0) zsginset(ctx, rq, &inset, &ninset);
  }

  // The head takes 6 entries and the 18 properties below two each, 42 in all, which leaves room
  // for four more properties.
  ZOutAttr a[50];
  int n = 0;
  const char *gname = lpred ? "LPredPlot" : ipp ? "IPPPlot" : cdf ? "CDFPlot" : "PredPPlot";
  char path[48];
  std::snprintf(path, sizeof path, "Stat.Probit.Graphics.%s", gname);
  n += zsggraphhead(a + n, gname, title, vxStringFromMessage(0, lpred ? 177 : ipp ? 179 : cdf ? 879 : 178), path,
                    &list, inset, ninset);
  // A property is a name entry followed at once by its value entry. The helpers share n by
  // reference, so nothing may be written between the two.
  auto name = [&](const char *nm) { zattrstr(&a[n++], ZOK_PROPNAME, vxStringNew(nm, -1)); };
  auto str = [&](const char *nm, ZHostString *s) { name(nm); zattrstr(&a[n++], ZOK_VALUE, s); };
  auto num = [&](const char *nm, double d) { name(nm); zattrdouble(&a[n++], ZOK_VALUE, d); };
  name("_Frame");
  zattrbool(&a[n++], ZOK_VALUE, !ps->noframe);
  num("_VMin", vmin);
  num("_VMax", vmax);
  num("_LifeMin", hmin);
  num("_LifeMax", hmax);
  str("_XOffset", zsgoffset(st, ZC_PLOT_HOFFSET));
  str("_YOffset", zsgoffset(st, ZC_PLOT_VOFFSET));
  str("_Grid", vxStringNew(ps->grid ? "AUTO_ON" : "OFF", -1));
  str("_MLGrid", vxStringNew(ps->minorlog ? "ON" : "OFF", -1));
  str("_YType", vxStringNew("linear", -1));
  // Only a horizontal dose axis can be log; the inverse-predicted plot has the probability there.
  str("_XType", vxStringNew(tr && !ipp ? "log" : "linear", -1));
  str("_XLabel", hlabel);
  str("_SXLabel", shlabel);
  str("_YLabel", vlabel);
  str("_SYLabel", svlabel);
  str("_PlotTitle", title);
  ZHostString *conf = nullptr;
  // None for an ordinal PREDPPLOT or LPREDPLOT of more than two levels (no limits drawn).
  if (ipp ? limitsdrawn && !ps->nofit : !ps->noconf && !(ordinal && !cdf && fs->nlevels > 2))
    conf = vxStringFromMessageFmt(325, ipp ? 878 : 877, (1 - ctx->alpha) * 100);
  str("_ConfTitle", conf);
  name("_NLev");
  // The number of selected levels, or 0 where no level selection was made.
  zattrint32(&a[n++], ZOK_VALUE, ordinal && !ipp ? ord.nsel : 0);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutGraphDefine, uint64_t(n), a));
  zpoolfree(pool, v);
  // The columns held addresses in this row, so it is freed only after the object has been closed.
  zpoolfree(pool, row);
  return 0;
}
