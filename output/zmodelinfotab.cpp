// Model information tables of a fitted BY group: information criteria, ModelInfo, NObs,
// ClassLevels, ParmInfo, ResponseProfile, LastGrad, LastHess, FitStatistics, FitStatisticsUL.
//
// Criteria with k estimated parameters and n the sum of weights:
//   AIC = -2 LL + 2k,  AICC = AIC + 2k(k + 1)/(n - k - 1) (n > k + 1),  BIC = -2 LL + k ln n (n > 0).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "design/levels/zlev.h"
#include "design/zdesign.h"
#include "host/zbridge.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "output/zresults.h"

namespace {

// The request's own design takes precedence over the context's. The result is null when neither
// exists, so both callers, classlevels and parminfo, test it before use.
const ZDesign *design_of(const ZProcContext *ctx) {
  return ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
}

// ---- Information criteria ---------------------------------------------------------------------

void criteria(double ll, int k, double n, double *out) {
  // The test is false for a NaN as well as for a huge LL, so either one turns all three criteria
  // into missing values.
  const bool finite = std::fabs(ll) < ZBIG;
  // AIC in the form 2(k - LL), which equals -2 LL + 2k. With LL = -100 and k = 3 it is 206.
  out[0] = finite ? 2.0 * (k - ll) : ZMISSING;
  // N is a sum of weights and need not be whole. The guard n > k + 1 keeps the denominator
  // positive: with k = 3, n = 4 gives a missing value, while n = 50 adds 24/46 to the AIC of 206,
  // about 206.52.
  out[1] = !zismissing(out[0]) && n > k + 1 ? out[0] + 2.0 * k * (k + 1) / (n - k - 1) : ZMISSING;
  // The logarithm needs n > 0, so a zero weight sum gives a missing value. BIC does not depend on
  // the AICC condition: LL = -100, k = 3, n = 50 gives 200 + 3 ln 50, about 211.74.
  out[2] = n > 0 && finite ? -2.0 * ll + k * std::log(n) : ZMISSING;
}

// ---- ModelInfo factoid ------------------------------------------------------------------------

// The factoid, and whether it shows labels (a label column beside the values).
struct Factoid {
  ZOutHandle *f;
  bool labels;
};

ZOutAttr vtext(ZHostString *s) {
  ZOutAttr a;
  zattrstr(&a, ZOK_VALUE, s);
  return a;
}
ZOutAttr vint(int64_t v) {
  ZOutAttr a;
  zattrint(&a, ZOK_VALUE, v);
  return a;
}
ZOutAttr vdbl(double v) {
  ZOutAttr a;
  zattrdouble(&a, ZOK_VALUE, v);
  return a;
}

ZHostString *msg(int n) { return vxStringFromMessage(325, n); }

// A variable's label as the continuation item: its label, or a blank when labels are shown.
void varlabel(Factoid &F, const ZVarDesc *d, bool blankwhenlabels) {
  // A label that exists is added whatever blankwhenlabels says. This is sound only because
  // modelinfo tests the same descriptors before it picks the template, so a label cannot turn up
  // in a factoid opened without its label column.
  if (d && d->label && d->labellen > 0)
    zfactcont(F.f, vxStringNew(d->label, d->labellen));
  else if (blankwhenlabels && F.labels)
    zfactcont(F.f, vxStringNew(" ", 1));
}

bool haslabel(const ZVarDesc *d) { return d && d->label && d->labellen > 0; }

// WHICH is 0 for the response and 1 for the record after it. The index is not checked against the
// number of records, so ask for 1 only when a second response or a censoring variable is known to
// be present, as modelinfo does.
const ZVarDesc *respdesc(const ZProcContext *ctx, int which) {
  // Records: OFFSET= (when given), response, second response or censoring variable.
  const int r = (ctx->offset ? 1 : 0) + which;
  return ctx->respvars ? ctx->respvars[r].desc : nullptr;
}

// Returns a work block that the caller frees, with the text length in *len; the text has no
// terminating 0. An empty list gives null and length 0. The values 1 and 2.5 give "1 2.5" with
// length 5.
char *joined_censvals(ZProcContext *ctx, int32_t *len) {
  const int n = ctx->ncensvals;
  *len = 0;
  if (n <= 0 || !ctx->censvals) return nullptr;
  // One work block: the joined text first (at most five bytes a value and a blank between),
  // then each value's text and length.
  const uint64_t room = (6 * uint64_t(n) + 7) & ~uint64_t(7);
  // ROOM is 6n rounded up to a multiple of 8, which keeps the int32_t lengths behind the texts
  // aligned. Each value then takes 12 more bytes: 8 for its text and 4 for its length. Two values
  // need 16 + 24 = 40 bytes.
  auto *buf = static_cast<char *>(zwork(ctx, room + 12 * uint64_t(n)));
  char *texts = buf + room;
  auto *lens = reinterpret_cast<int32_t *>(texts + 8 * uint64_t(n));
  // The total starts with the n - 1 blanks between the values; the loop adds each trimmed length.
  int32_t total = n - 1;
  for (int i = 0; i < n; i++) {
    char *t = texts + 8 * i;
    vxNumberFormat(ctx->censvals[i], -5, 99, t);
    int32_t l = 5;
    while (l > 0 && t[l - 1] == ' ') l--;
    lens[i] = l;
    total += l;
  }
  // The separators come from this fill. The copy loop below only steps over one byte after each
  // value, so without the fill those bytes would be undefined.
  std::memset(buf, ' ', size_t(total));
  int32_t at = 0;
  for (int i = 0; i < n; i++) {
    std::memcpy(buf + at, texts + 8 * i, size_t(lens[i]));
    at += lens[i] + 1;
  }
  *len = total;
  return buf;
}

void modelinfo(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  const ZResults *r = zresultsget(ctx);
  const int type = ctx->resptype;
  // Only these two response types have a second response record. For other types the record after
  // the response can be the censoring variable, which is looked up separately.
  const bool two = type == ZRESP_INTERVAL || type == ZRESP_EVENTS;
  const ZVarDesc *resp = respdesc(ctx, 0);
  const ZVarDesc *second = two ? respdesc(ctx, 1) : nullptr;
  const ZVarDesc *cens = ctx->censorvar ? respdesc(ctx, 1) : nullptr;
  const ZVarDesc *weight = ctx->weightrec ? ctx->weightrec->desc : nullptr;
  // The offset is listed in mode 0 only, although respdesc skips its record in either mode. The
  // two conditions are therefore not interchangeable.
  const ZVarDesc *offset = ctx->offset && ctx->mode == 0 && ctx->respvars ? ctx->respvars[0].desc : nullptr;

  // 1. Censoring values, joined (an empty list gives an empty value).
  int32_t cvlen = 0;
  char *cv = ctx->censorvar ? joined_censvals(ctx, &cvlen) : nullptr;

  // 2-3.
  Factoid F{nullptr, false};
  // This has to be settled before the factoid is opened, since it selects the template. It looks
  // at each source of a label used below: the data set, the responses, and the censoring, weight
  // and offset variables. A new item with a label must be added to this test too.
  F.labels = ctx->dstextlen > 0 || haslabel(resp) || (two && haslabel(second)) || (cens && haslabel(cens)) ||
             haslabel(weight) || haslabel(offset);
  F.f = zfactopen(ctx, F.labels ? "Stat.Velmora.ModelInfoLabel" : "Stat.Velmora.ModelInfo",
                  "ModelInfo", 325, 321);

  // 4. Items.
  {
    char lib[8];
    // The member name arrives as a 2-byte length followed by up to 32 characters. The length is
    // copied out with memcpy because the byte array need not be aligned for an int16_t.
    uint8_t mem[2 + 32];
    std::memset(lib, ' ', 8);
    std::memset(mem, 0, sizeof mem);
    vxDsAttr(ctx->input, 11, lib);
    vxDsAttr(ctx->input, 12, mem);
    int16_t ml;
    std::memcpy(&ml, mem, 2);
    // A length outside 0 to 32 is treated as an empty name, so the formatting below cannot read
    // past mem.
    if (ml < 0 || ml > 32) ml = 0;
    int ll = 8;
    while (ll > 0 && lib[ll - 1] == ' ') ll--;
    char name[48];
    // The precisions bound both parts, since neither is ended by a 0. The dot is dropped when the
    // library name is blank. The longest result is 8 + 1 + 32 = 41 characters, which fits the
    // 48-byte buffer with its terminator.
    int n = std::snprintf(name, sizeof name, "%.*s%s%.*s", ll, lib, ll ? "." : "", int(ml), mem + 2);
    zfactadd(F.f, msg(22), vtext(vxStringNew(name, n)));
    if (ctx->dstextlen > 0)
      zfactcont(F.f, vxStringNew(ctx->dstext, ctx->dstextlen));
    else if (F.labels) {
      ZHostString *blank = vxStringNew(" ", 1);  // one string serves label and value
      zfactadd(F.f, blank, vtext(blank));
    }
  }
  // The message chosen depends on logresp, so the item can show that the response was modelled on
  // the log scale. An absent descriptor is passed as an empty name of length 0.
  auto respitem = [&](int labelmsg, const ZVarDesc *d) {
    const int nl = d ? d->namelen : 0;
    const char *nm = d && d->name ? d->name : "";
    ZHostString *v = vxStringFromMessageFmt(325, fs->logresp ? 40 : 322, nl, nm);
    zfactadd(F.f, msg(labelmsg), vtext(v));
    varlabel(F, d, true);
  };
  respitem(type == ZRESP_EVENTS ? 20 : 23, resp);
  if (two) respitem(type == ZRESP_EVENTS ? 21 : 23, second);
  if (ctx->censorvar) {
    zfactadd(F.f, msg(24),
             vtext(vxStringNew(cens && cens->name ? cens->name : "", cens ? cens->namelen : 0)));
    varlabel(F, cens, true);
    // With an empty censoring list cv is null, and the item is still added with an empty value.
    zfactadd(F.f, msg(25), vtext(vxStringNew(cv ? cv : "", cvlen)));
    if (F.labels) zfactcont(F.f, vxStringNew(" ", 1));
  }
  if (weight) {
    zfactadd(F.f, msg(26), vtext(vxStringNew(weight->name ? weight->name : "", weight->namelen)));
    varlabel(F, weight, false);
  }
  if (offset) {
    zfactadd(F.f, msg(626), vtext(vxStringNew(offset->name ? offset->name : "", offset->namelen)));
    varlabel(F, offset, false);
  }
  if (type == ZRESP_EVENTS) {
    // The control group counts only when the model has a natural rate and control trials were
    // read. The same flag governs the three totals and the two separate control items, so they
    // stay consistent.
    const bool ctl = ctx->nnatrates > 0 && fs->ctltrials > 0;
    // Each events/trials observation is stored as two rows, hence the halving; control
    // observations are counted once each. With 20 rows and 2 control observations the item shows
    // 12.
    int64_t nobs = fs->nused / 2 + (ctl ? int64_t(fs->ncontrol) : 0);
    zfactadd(F.f, msg(46), vint(nobs));
    zfactadd(F.f, msg(47), vdbl(fs->events + (ctl ? fs->ctlevents : 0)));
    zfactadd(F.f, msg(323), vdbl(fs->trials + (ctl ? fs->ctltrials : 0)));
    if (ctl) {
      zfactadd(F.f, msg(76), vdbl(fs->ctlevents));
      zfactadd(F.f, msg(77), vdbl(fs->ctltrials));
    }
  } else if (type == ZRESP_ORDINAL) {
    zfactadd(F.f, msg(46), vint(fs->nused));
  } else {
    zfactadd(F.f, msg(46), vint(fs->nused));
    zfactadd(F.f, msg(27), vint(fs->nexact));
    zfactadd(F.f, msg(324), vint(fs->nright));
    zfactadd(F.f, msg(41), vint(fs->nleft));
    zfactadd(F.f, msg(325), vint(fs->ninterval));
    zfactadd(F.f, msg(319), vint(r->nest));
  }
  // Observations the data pass skipped, each count under a label of its own.
  if (fs->ninvalid > 0) zfactadd(F.f, msg(9011), vint(fs->ninvalid));
  if (fs->nnonpos > 0) zfactadd(F.f, msg(29), vint(fs->nnonpos));
  if (fs->nnegweight > 0) zfactadd(F.f, msg(9015), vint(fs->nnegweight));
  if (ctx->bayespresent && ctx->bayes) {
    zfactadd(F.f, msg(719), vint(ctx->bayes->nbi));
    zfactadd(F.f, msg(720), vint(ctx->bayes->nmc));
    zfactadd(F.f, msg(721), vint(ctx->bayes->thin));
  }
  zfactadd(F.f, msg(847), vtext(vxStringNew(ctx->dist.name, 12)));
  zfactadd(F.f, msg(30), vdbl(fs->ll));

  // 5.
  zfactclose(F.f);
  // The joined text is released only after the factoid is closed. cv can be null here, so the call
  // relies on zpoolfree accepting null.
  zpoolfree(ctx->workpool, cv);
}

// ---- NObs -------------------------------------------------------------------------------------

void nobs(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  const bool events = ctx->resptype == ZRESP_EVENTS;
  const bool weight = ctx->weightrec != nullptr;
  const int64_t missing = fs->nexcluded;
  int32_t w = 0;
  // The label width must be known when the column is defined, before a line is emitted. The
  // conditions on the widen calls therefore mirror those on the line calls at the end; a new line
  // needs both.
  auto widen = [&](int m) {
    int32_t l = zmsglen(325, m);
    if (l > w) w = l;
  };
  widen(311);
  widen(312);
  if (weight) widen(313);
  if (events) {
    widen(314);
    widen(315);
  }
  if (missing > 0) widen(317);

  ZHostString *label = nullptr;
  // The columns are bound to these variables by address, so they must outlive the table. Only
  // label and N change from line to line; the counts repeat on each one.
  double N = 0, nread = double(fs->nread), nused = double(events ? fs->nused / 2 : fs->nused);
  double wsum = fs->wsum, nmiss = double(missing);
  ztabopen(ctx, "NObs", vxStringFromMessage(0, 318));
  ZOutAttr a[2];
  zpropint(a, "LabelWidth", w);
  ztabcol(ctx, "Label", -1, 66, &label, nullptr, 2, a);
  ztabcol(ctx, "N", -1, 5, &N, nullptr);
  ztabcol(ctx, "NObsRead", -1, 5, &nread, nullptr);
  ztabcol(ctx, "NObsUsed", -1, 5, &nused, nullptr);
  ztabcol(ctx, "SumFreqsRead", -1, 5, &nread, nullptr);
  ztabcol(ctx, "SumFreqsUsed", -1, 5, &nused, nullptr);
  if (weight) ztabcol(ctx, "SumWgts", -1, 5, &wsum, nullptr);
  if (missing > 0) ztabcol(ctx, "NMiss", -1, 5, &nmiss, nullptr);
  ztabbind(ctx, "Stat.Velmora.NObs");
  auto line = [&](int m, double v) {
    label = vxStringFromMessage(0, m);
    N = v;
    ztabemit(ctx);
  };
  line(311, nread);
  line(312, nused);
  if (weight) line(313, wsum);
  if (events) {
    line(314, fs->events);
    line(315, fs->trials);
  }
  if (missing > 0) line(317, nmiss);
  ztabclose(ctx);
}

// ---- ClassLevels ------------------------------------------------------------------------------

// The PROBIT response of an ordered (binary or ordinal) model joins the CLASS list, where the
// CLASS options order its levels; the model orders them by its response options (the second
// design's table, which ResponseProfile lists too). Its line shows the order modelled.
const ZClassVar &listed(const ZProcContext *ctx, const ZClassVar &cv) {
  if (ctx->mode != 1 || ctx->resptype != ZRESP_ORDINAL || !cv.desc) return cv;
  const ZDesign *rd = ctx->request2 && ctx->request2->design ? ctx->request2->design : ctx->design2;
  if (!rd || rd->nclass < 1 || !rd->classvars[0].levels || !rd->classvars[0].desc) return cv;
  const ZClassVar &r = rd->classvars[0];
  const bool same = r.desc == cv.desc || (r.desc->namelen == cv.desc->namelen &&
                                          strncasecmp(r.desc->name, cv.desc->name, size_t(cv.desc->namelen)) == 0);
  return same ? r : cv;
}

void classlevels(ZProcContext *ctx) {
  const ZDesign *d = design_of(ctx);
  if (!d || d->nclass <= 0) return;
  int32_t nw = 1, vw = 0;
  for (int i = 0; i < d->nclass; i++) {
    const ZClassVar &cv = listed(ctx, d->classvars[i]);
    if (cv.desc && cv.desc->namelen > nw) nw = cv.desc->namelen;
    int32_t sum = 0;
    // Each level counts its trimmed length plus one separator. Levels A, B and Placebo give 2 + 2
    // + 8 = 12, one more than the 11 characters finally written.
    for (int l = 0; l < cv.nlevels && cv.levels; l++) sum += 1 + ztrimmed(cv.levels[l], cv.fmtwidth, nullptr);
    if (sum > vw) vw = sum;
  }
  if (vw > 256) vw = 256;
  auto *name = static_cast<char *>(zwork(ctx, uint64_t(nw)));
  auto *values = static_cast<char *>(zwork(ctx, uint64_t(vw > 0 ? vw : 1)));
  int64_t levels = 0;
  ztabopen(ctx, "ClassLevels", vxStringFromMessage(0, 353));
  ZOutAttr a[2];
  zattrint(&a[0], ZOK_TEXTLEN, nw);
  ztabcol(ctx, "Name", -1, 6, name, vxStringFromMessage(0, 350), 1, a);
  ztabcol(ctx, "Levels", -1, 3, &levels, vxStringFromMessage(0, 351));
  // When no variable has a level text the Values column is left out altogether; the one-byte
  // buffer allocated for that case is never written.
  if (vw > 0) {
    zattrint(&a[0], ZOK_TEXTLEN, vw);
    ztabcol(ctx, "Values", -1, 6, values, vxStringFromMessage(0, 352), 1, a);
  }
  zpropint(a, "WD", vw < 50 ? vw : 50);
  ztabprops(ctx, 2, a);
  ztabbind(ctx, "Stat.Velmora.Classlevels");
  for (int i = 0; i < d->nclass; i++) {
    const ZClassVar &cv = listed(ctx, d->classvars[i]);
    std::memset(name, ' ', size_t(nw));
    if (cv.desc && cv.desc->name) std::memcpy(name, cv.desc->name, size_t(cv.desc->namelen < nw ? cv.desc->namelen : nw));
    levels = cv.nlevels;
    if (vw > 0) {
      std::memset(values, ' ', size_t(vw));
      int32_t at = 0;
      for (int l = 0; l < cv.nlevels && cv.levels; l++) {
        const char *s;
        int32_t n = ztrimmed(cv.levels[l], cv.fmtwidth, &s);
        // Stopping at 253 leaves room for the dots within the 256-byte limit. With 250 bytes used,
        // a level of 5 characters would reach 255, so "..." goes into positions 250 to 252
        // instead. The test before the copy drops the dots where the column is too narrow for
        // them.
        if (at + n > 253) {
          if (at + 3 <= vw) std::memcpy(values + at, "...", 3);
          break;
        }
        std::memcpy(values + at, s, size_t(n));
        at += n + 1;
      }
    }
    ztabemit(ctx);
  }
  ztabclose(ctx);
  // The columns are bound to both buffers, so they are released only after the table is closed.
  zpoolfree(ctx->workpool, name);
  zpoolfree(ctx->workpool, values);
  if (ctx->request) zclassvarwarn(ctx->request);
}

// ---- ParmInfo ---------------------------------------------------------------------------------

void parminfo(ZProcContext *ctx) {
  const ZDesign *d = design_of(ctx);
  if (!d) return;
  int32_t ew = 1, pw = 1;
  // The widths are indexed by class variable and only ever raised below, so this code depends on
  // zwork returning zeroed memory. The same holds for vbuf, where a null entry means that the
  // variable has no column.
  auto *vw = static_cast<int32_t *>(zwork(ctx, 4 * uint64_t(d->nclass + 1)));
  for (int k = 0; k < d->neffects; k++) {
    const ZEffect &e = d->effects[k];
    int32_t l = int32_t(e.name ? std::strlen(e.name) : 0);
    if (l > ew) ew = l;
    if (e.ndesvars) continue;
    for (int c = 0; c < e.ncols; c++)
      for (int v = 0; v < e.nallclass; v++) {
        if (!zefflevel(d, e, c, v)) continue;
        int32_t &w = vw[e.allclass[v]];
        // The floor of 1 gives a column even to a variable whose levels in use are all empty
        // texts. A width left at 0 marks a variable that no counted effect column uses, and the
        // table omits it.
        w = std::max({w, zefflevellen(d, e, c, v), 1});
      }
  }
  const int ncols = d->ncolumns;
  for (int j = 0; j < ncols && d->colnames; j++) {
    int32_t l = int32_t(d->colnames[j] ? std::strlen(d->colnames[j]) : 0);
    if (l > pw) pw = l;
  }
  auto *effect = static_cast<char *>(zwork(ctx, uint64_t(ew)));
  auto **vbuf = static_cast<char **>(zwork(ctx, 8 * uint64_t(d->nclass + 1)));
  ZHostString *parm = nullptr;
  ztabopen(ctx, "ParmInfo", vxStringFromMessage(0, 354));
  ZOutAttr a[3];
  zattrint(&a[0], ZOK_TEXTLEN, pw);
  zattrint(&a[1], ZOK_WIDTH, pw);
  ztabcol(ctx, "Parameter", -1, 66, &parm, nullptr, 2, a);
  zattrint(&a[0], ZOK_TEXTLEN, ew);
  ztabcol(ctx, "Effect", -1, 6, effect, nullptr, 1, a);
  for (int i = 0; i < d->nclass; i++) {
    if (vw[i] <= 0) continue;
    vbuf[i] = static_cast<char *>(zwork(ctx, uint64_t(vw[i])));
    const ZClassVar &cv = d->classvars[i];
    zattrstr(&a[0], ZOK_TEMPLATE, vxStringNew("Values", 6));
    zattrint(&a[1], ZOK_TEXTLEN, vw[i]);
    ztabcol(ctx, cv.desc && cv.desc->name ? cv.desc->name : "Values", cv.desc ? cv.desc->namelen : 6, 6, vbuf[i],
            nullptr, 2, a);
  }
  ztabbind(ctx, "Stat.Velmora.Parminfo");
  for (int k = 0; k < d->neffects; k++) {
    const ZEffect &e = d->effects[k];
    for (int c = 0; c < e.ncols; c++) {
      const int j = int(e.firstcol) + c;
      // The column's own name is preferred, then the effect's name, then an empty text.
      const char *pn = d->colnames && j < ncols && d->colnames[j] ? d->colnames[j] : (e.name ? e.name : "");
      parm = vxStringNew(pn, -1);
      std::memset(effect, ' ', size_t(ew));
      if (e.name) std::memcpy(effect, e.name, std::strlen(e.name) < size_t(ew) ? std::strlen(e.name) : size_t(ew));
      // The buffers are shared by all lines. Without this blanking, a variable that the present
      // effect does not involve would show the level of an earlier line.
      for (int i = 0; i < d->nclass; i++)
        if (vbuf[i]) std::memset(vbuf[i], ' ', size_t(vw[i]));
      for (int v = 0; v < e.nallclass; v++) {
        const int ci = e.allclass[v];
        const char *t;
        // The width is measured over fewer columns than are visited here, so the length is cut to
        // it. For a variable without a column the width is 0 and nothing is copied.
        int32_t n = std::min(zefflevellen(d, e, c, v, &t), vw[ci]);
        if (vbuf[ci] && n > 0) std::memcpy(vbuf[ci], t, size_t(n));
      }
      ztabemit(ctx);
    }
  }
  ztabclose(ctx);
}

// ---- ResponseProfile --------------------------------------------------------------------------

void responseprofile(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  const ZDesign *rd = ctx->request2 && ctx->request2->design ? ctx->request2->design : ctx->design2;
  if (!rd || rd->nclass < 1 || !fs->levelcount || fs->nlevels < 1) return;
  const ZClassVar &cv = rd->classvars[0];
  if (!cv.levels) return;
  const int L = fs->nlevels;
  // Maps a modelled level to its text through levelkept, or directly when there is no such list.
  // An index outside the table gives null, which is shown as a blank value beside its count.
  auto level = [&](int i) {
    int l = fs->levelkept ? fs->levelkept[i] : i;
    return l >= 0 && l < cv.nlevels ? cv.levels[l] : nullptr;
  };
  int32_t w = 1;
  for (int i = 0; i < L; i++) {
    // The scan is limited to the format width, so a level text that fills its field needs no
    // terminating 0.
    const char *t = level(i);
    int32_t n = t ? int32_t(strnlen(t, size_t(cv.fmtwidth))) : 0;
    while (n > 0 && t[n - 1] == ' ') n--;
    if (n > w) w = n;
  }
  auto *value = static_cast<char *>(zwork(ctx, uint64_t(w)));
  int64_t lev = 0;
  double count = 0;
  const int nl = cv.desc ? cv.desc->namelen : 0;
  const char *nm = cv.desc && cv.desc->name ? cv.desc->name : "";
  ztabopen(ctx, "ResponseProfile", vxStringFromMessage(0, 355));
  ZOutAttr a[1];
  ztabcol(ctx, "Level", -1, 3, &lev, nullptr);
  zattrint(&a[0], ZOK_TEXTLEN, w);
  ztabcol(ctx, "Value", -1, 6, value, vxStringNew(nm, nl), 1, a);
  ztabcol(ctx, "Count", -1, 5, &count, nullptr);
  ztabbind(ctx, "stat.velmora.ResponseProfiles", false, vxStringFromMessageFmt(325, 336, nl, nm));
  for (int i = 0; i < L; i++) {
    lev = i + 1;
    std::memset(value, ' ', size_t(w));
    if (const char *t = level(i)) std::memcpy(value, t, strnlen(t, size_t(w)));
    count = fs->levelcount[i];
    ztabemit(ctx);
  }
  ztabclose(ctx);
  vxMessageIssue(325, 337, nl, nm);
}

// ---- LastGrad, LastHess -----------------------------------------------------------------------

void lastiteration(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  ZParmCols pc;
  // Both tables share this column set. Its row buffer is indexed by parameter number, while order
  // gives the sequence in which the parameters are listed.
  zparmcols(ctx, &pc);
  if (pc.m == 0) return;

  // LastGrad: one line of the gradient.
  ztabopen(ctx, "LastGrad", vxStringFromMessage(0, 329));
  ZOutAttr a[4];
  zattrint(&a[0], ZOK_WIDTH, pc.width);
  zattrint(&a[1], ZOK_DECIMALS, 99);
  zparmcolsdefine(ctx, &pc, false, 2, a);
  zpropchar(a, "Hjust", pc.width <= 12 ? 'r' : 'l');
  ztabprops(ctx, 2, a);
  ztabbind(ctx, "stat.velmora.LastGrad");
  for (int i = 0; i < pc.m; i++) pc.row[pc.order[i]] = fs->g[pc.order[i]];
  ztabemit(ctx);
  ztabclose(ctx);

  // LastHess: the Hessian of the last iteration.
  ztabopen(ctx, "LastHess", vxStringFromMessage(0, 331));
  zparmcolsdefine(ctx, &pc, true);
  // Each property takes two attribute slots, a name and a value. The second property therefore
  // starts at a[2] and the count passed below is 4.
  zpropstr(&a[0], "Title", vxStringFromMessage(325, 331));
  zpropchar(&a[2], "Hjust", 'r');
  ztabprops(ctx, 4, a);
  ztabbind(ctx, "stat.velmora.LastHess");
  // Without fs->info the Hessian exists only in ctx->fitcov, which zconvstattab overwrites with
  // the covariance. This table must therefore be made before that call, as zgrouptables does.
  const double *H = fs->info ? fs->info : ctx->fitcov;   // not yet swept
  for (int i = 0; i < pc.m; i++) {
    pc.variable = pc.names[i];
    // The matrix is stored packed, one triangle only. Since the display order can put either index
    // first, the full row relies on zpk accepting its two indices in either order.
    for (int j = 0; j < pc.m; j++) pc.row[pc.order[j]] = H[zpk(pc.order[j], pc.order[i])];
    ztabemit(ctx);
  }
  ztabclose(ctx);
}

// ---- FitStatistics, FitStatisticsUL -----------------------------------------------------------

void fitstats(ZProcContext *ctx, bool ul) {
  ZResults *r = zresultsget(ctx);
  const ZFitState *fs = ctx->fit;
  int32_t dl = 12;
  while (dl > 0 && ctx->dist.name[dl - 1] == ' ') dl--;
  const int msgs[4] = {782, ul ? 930 : 778, ul ? 931 : 779, ul ? 932 : 780};
  // Each criterion's text is made once, blank-padded to 256 (a message the catalogue lacks
  // stays blank); the column is as wide as the longest (a message's own length where the text
  // takes no value).
  char texts[4][256];
  std::memset(texts, ' ', sizeof texts);
  int32_t w = 0;
  for (int k = 0; k < 4; k++) {
    int32_t l;
    if (k == 0 || !ul) {
      vxMessageTextFill(texts[k], 256, 325, msgs[k]);
      l = zmsglen(325, msgs[k]);
    } else {
      l = vxMessageTextFill(texts[k], 256, 325, msgs[k], int(dl), ctx->dist.name);
    }
    if (l > w) w = l;
  }
  // Message lengths may exceed the 256 bytes kept for each text, and may all be 0 when the
  // messages are lacking. The two limits keep the copy from texts inside its row and the column at
  // least one character wide.
  if (w > 256) w = 256;
  if (w < 1) w = 1;
  double value = 0;
  ztabopen(ctx, ul ? "FitStatisticsUL" : "FitStatistics", vxStringFromMessage(0, ul ? 933 : 784));
  ZOutAttr a[1];
  zattrint(&a[0], ZOK_TEXTLEN, w);
  ztabcol(ctx, "Criterion", -1, 6, r->critname, nullptr, 1, a);
  ztabcol(ctx, "Value", -1, 5, &value, nullptr);
  ztabbind(ctx, ul ? "Stat.Velmora.FitStatisticsUL" : "Stat.Velmora.FitStatistics");
  const double ll = ul ? fs->ll2 : fs->ll;
  const double *c = ul ? r->criteria2 : r->criteria;
  // The order matches msgs: -2 LL, then AIC, AICC and BIC as criteria stored them. The first uses
  // the same ZBIG test as criteria, so an unusable LL makes all four missing.
  const double values[4] = {std::fabs(ll) < ZBIG ? -2.0 * ll : ZMISSING, c[0], c[1], c[2]};
  for (int k = 0; k < 4; k++) {
    std::memset(r->critname, ' ', 256);
    std::memcpy(r->critname, texts[k], size_t(w));  // the text filled to the column's width
    value = values[k];
    ztabemit(ctx);
  }
  ztabclose(ctx);
}

}  // namespace

// Creates the group's result record and fills its criteria before any table reads them.
// zconvstattab later fetches this record instead of making one, so in a printed group this routine
// must run first. Nothing is created when there is no fit.
void zmodelinfotab(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs) return;
  ZResults *r = zresultsnew(ctx);   // the first table routine of a printed group
  const bool log2 = ctx->mode == 0 && fs->logresp;

  // Information criteria; LL and k for the Bayesian analysis; the bridge's model information
  // (AIC and BIC only without BAYES).
  criteria(fs->ll, r->nest, fs->wsum, r->criteria);
  // The second set is filled under the same condition that prints FitStatisticsUL below. If the
  // two conditions drift apart, that table would read criteria never computed for this group.
  if (log2) criteria(fs->ll2, r->nest, fs->wsum, r->criteria2);
  if (ctx->bayes) {
    ctx->bayes->loglik = fs->ll;
    ctx->bayes->nparms = r->nest;
  }
  if (ZBridgeModelInfo *mi = ctx->bridge ? ctx->bridge->modelinfo : nullptr) {
    mi->loglik = fs->ll;
    // With a Bayesian analysis the bridge's aic and bic are left as they were, while the
    // log-likelihood and the counts are still stored.
    if (!ctx->bayes) {
      mi->aic = r->criteria[0];
      mi->bic = r->criteria[2];
    }
    mi->nread = double(fs->nread);
    mi->nused = double(ctx->resptype == ZRESP_EVENTS ? fs->nused / 2 : fs->nused);
    if (ctx->weightrec) mi->sumwgt = fs->wsum;
  }

  modelinfo(ctx);
  nobs(ctx);
  classlevels(ctx);
  if (ctx->covb || ctx->corrb || ctx->itprint) parminfo(ctx);
  if (ctx->resptype == ZRESP_ORDINAL && fs->levelcount) responseprofile(ctx);
  if (ctx->itprint) lastiteration(ctx);
  if (ctx->mode == 0 && !ctx->bayespresent) {
    fitstats(ctx, false);
    if (log2) fitstats(ctx, true);
  }
}
