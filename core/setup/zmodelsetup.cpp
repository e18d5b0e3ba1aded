// zmodelsetup: the fitting set-up of a run, once before the first BY group. The MODEL statement
// (carrying the procedure statement's switches 0 to 63) gives the option flags and optimiser
// settings; the distribution table gives the callbacks, name, label and bridge codes; the
// design, the levelization request with its response and weight records, the PROBIT CLASS and
// response options, the second request of an ordinal response or AGGREGATE=, the parameter
// records, the levelization, and the BAYES, OUTEST= and INEST= preparations follow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/zprocctx.h"
#include "core/zroutines.h"
#include "core/statements/zstmtpass.h"
#include "core/statements/zoptget.h"
#include "core/setup/znumrole.h"
#include "core/setup/zprobitclass.h"
#include "core/zthreadopts.h"
#include "design/zdesign.h"
#include "design/zdesignbuild.h"
#include "design/levels/zobs.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "zgnames.h"

namespace {

// Families without a shape parameter have nothing to prepare.
int32_t zdistnoprep(double *, double *) { return 0; }

// One row of the distribution table: the family's callbacks, with its kernels as the
// likelihood's short paths know them (ZDISTK_*) and their joint form (value and derivatives of a
// row in one call; null: none); its ancillary count, names and PROBIT label message (0 none);
// bridge codes {distribution, link} for events/trials, ordinal and other responses (0, 0 none).
struct ZDistRow {
  ZDistPrepFn prep;
  ZDistLoglikFn loglik;
  ZDistDerivFn deriv;
  ZDistQuantFn quant;
  ZDistBothFn both;
  uint8_t kernels;
  int32_t nancillary;
  const char *logname;
  const char *rawname;
  int32_t labelmsg;
  int32_t bridge[3][2];
};

// clang-format off
const ZDistRow kDistTable[5] = {
  {zdistnoprep, zevloglik, zevderiv, zquantev, zevboth, ZDISTK_EV,
   1, "Weibull", "E.Value", 876, {{3, 5}, {11, 12}, {0, 0}}},
  {zggamprep, zggamloglik, zggamderiv, zquantggam, nullptr, ZDISTK_OTHER,
   2, "Gamma", "Gamma", 0, {{5, 0}, {5, 0}, {5, 0}}},
  {zdistnoprep, zevloglik, zevderiv, zquantev, zevboth, ZDISTK_EV,
   1, "Exponential", "E.Value", 0, {{3, 5}, {11, 12}, {0, 0}}},
  {zdistnoprep, znormloglik, znormderiv, zquantnorm, znormboth, ZDISTK_NORMAL,
   1, "Lognormal", "Normal", 865, {{3, 3}, {11, 10}, {1, 0}}},
  {zdistnoprep, zlogisloglik, zlogisderiv, zquantlogis, nullptr, ZDISTK_OTHER,
   1, "LLogistic", "Logistic", 866, {{3, 2}, {11, 11}, {0, 0}}},
};
// clang-format on

bool zmsgcase() {
  int64_t v = 0;
  return vxOptionGet("MSGCASE", &v) != 0 && v != 0;
}

// A variable list slot of the MODEL node: count and variable numbers.
int32_t zvars(const ZStmtNode *m, ZSlotNo k, uint32_t **v) {
  const ZStmtSlot *s = zstmtslot(m, k);
  *v = s && s->ptr ? static_cast<uint32_t *>(s->ptr) : nullptr;
  return *v ? s->value.list.count : 0;
}

void zvarrec(ZProcContext *ctx, ZClassVar *rec, uint32_t varnum) {
  vxVarDescGet(ctx->input, static_cast<int32_t>(varnum), &rec->desc);
  if (rec->desc) rec->desc->varnum = static_cast<int32_t>(varnum);
}

// A blank-padded copy of a quoted level (slot K: {u16 length, text}) at least 8 bytes wide.
char *zleveltext(const ZStmtNode *m, ZSlotNo k, int32_t *len) {
  const ZStmtSlot *s = zstmtslot(m, k);
  const auto *t = s && s->ptr ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
  int32_t n = t ? static_cast<int32_t>(ztrimlen(t->text, t->len)) : 0;
  int32_t width = n > 8 ? n : 8;
  auto *buf = static_cast<char *>(zprocalloc(ztaskpool(), static_cast<uint64_t>(width) + 1, ZPOOL_TABLE));
  std::memset(buf, ' ', static_cast<size_t>(width));
  if (n) std::memcpy(buf, t->text, static_cast<size_t>(n));
  *len = n;
  return buf;
}

// The response options of a PROBIT MODEL statement.
ZRespOptions *zrespoptions(const ZStmtNode *m) {
  auto *r = static_cast<ZRespOptions *>(zprocalloc(ztaskpool(), sizeof(ZRespOptions), ZPOOL_TABLE));
  r->order = zstmtslot(m, ZP_MODEL_RESP_ORDER_CODE)
                 ? zproctrunc(zstmtnum(m, ZP_MODEL_RESP_ORDER_CODE, -2), -2)
                 : -2;
  r->descending = zstmtswitch(m, ZP_MODEL_RESP_DESCENDING);
  // Choice codes arrive negated: FIRST -1, LAST -2, a quoted level -3.
  auto choice = [](double v, int32_t dflt) {
    int32_t c = zproctrunc(v, dflt);
    return c > 0 ? -c : c;
  };
  r->eventcode = -1;
  if (const ZStmtSlot *s = zstmtslot(m, ZP_MODEL_RESP_EVENT)) {
    r->eventgiven = 1;
    r->eventcode = choice(s->value.num, -1);
    if (r->eventcode == -3) r->eventtext = zleveltext(m, ZP_MODEL_RESP_EVENT_TEXT, &r->eventlen);
  }
  r->refcode = -2;
  if (const ZStmtSlot *s = zstmtslot(m, ZP_MODEL_RESP_REF)) {
    r->refgiven = 1;
    r->refcode = choice(s->value.num, -2);
    if (r->refcode == -3) r->reftext = zleveltext(m, ZP_MODEL_RESP_REF_TEXT, &r->reflen);
  }
  r->upper = 94906265.62425153;
  r->lower = -94906265.62425153;
  return r;
}

ZDesign *zdesignnew(ZProcContext *ctx) {
  // With BY variables a second design follows, the template copy of the built one.
  uint64_t n = ctx->nby > 0 ? 2 : 1;
  return static_cast<ZDesign *>(zprocalloc(ztaskpool(), n * sizeof(ZDesign), ZPOOL_WORKZ));
}

ZReaderHolder *zreadernew(ZProcContext *ctx, uint32_t flags) {
  auto *r = static_cast<ZReaderHolder *>(zprocalloc(ztaskpool(), sizeof(ZReaderHolder), flags));
  r->reader = ctx->input;
  r->pool = ztaskpool();
  return r;
}

// ORDER code of the ordinal response in the second design: from the response options in
// PROBIT, else the design's default (the procedure's ORDER=). Without ORDER= among its response
// options a response listed in the CLASS statement takes the procedure's ORDER= too; one that
// is not (made a CLASS variable only as the response) is ordered by formatted value.
uint32_t zresporder(const ZProcContext *ctx, const ZRespOptions *r) {
  if (ctx->mode == 1 && r && !(r->order == -2 && ctx->resplisted)) {
    switch (r->order) {
      case 1: return 'D';
      case 3: return 'F';
      case 5: return 'X';
      case 6: return 'Y';
      case 7: return 'Z';
      case 2:
      case -2: return 'M';
      default: return 'I';
    }
  }
  return ctx->design->deforder;
}

// The second design: the ordinal response (when there is one) then the AGGREGATE= variables,
// character ones as CLASS entries and numeric ones as numeric entries.
void zdesign2(ZProcContext *ctx, bool ordinal) {
  ctx->request2 = static_cast<ZLevRequest *>(zprocalloc(ztaskpool(), sizeof(ZLevRequest), ZPOOL_RECORD));
  ZDesign *d2 = zdesignnew(ctx);
  ctx->design2 = d2;
  ctx->reader2 = zreadernew(ctx, ZPOOL_RECORD);
  ctx->request2->holder = ctx->reader2;
  ctx->request2->design = d2;
  ctx->request2->threaded = ctx->request->threaded;
  ctx->request2->threadopts = &zthreadopts;
  ctx->request2->testthread = &ztestthread;
  d2->procctx = ctx;
  d2->deforder = ctx->design->deforder;
  d2->defref = -2;
  d2->flagsA = ctx->design->flagsA & static_cast<uint8_t>(~ZDES_CODED);
  d2->fmtwidthsetting = ctx->design->fmtwidthsetting;
  int32_t nchar = 0, nnum = 0;
  for (int32_t i = 0; i < ctx->naggregate; ++i) {
    ZVarDesc *d = nullptr;
    vxVarDescGet(ctx->input, static_cast<int32_t>(ctx->aggregate[i]), &d);
    (d && d->type == 2 ? nchar : nnum) += 1;
  }
  const int32_t ncls = nchar + (ordinal ? 1 : 0);
  d2->nclass = ncls;
  d2->classvars = ncls ? static_cast<ZClassVar *>(zprocalloc(ztaskpool(), sizeof(ZClassVar) * static_cast<uint64_t>(ncls), ZPOOL_TABLE)) : nullptr;
  d2->nnum = nnum;
  d2->numvars = nnum ? static_cast<ZContVar *>(zprocalloc(ztaskpool(), sizeof(ZContVar) * static_cast<uint64_t>(nnum), ZPOOL_TABLE)) : nullptr;
  int32_t c = 0, k = 0;
  auto classentry = [&](ZClassVar &cv, uint32_t varnum) {
    vxVarDescGet(ctx->input, static_cast<int32_t>(varnum), &cv.desc);
    if (cv.desc) cv.desc->varnum = static_cast<int32_t>(varnum);
    cv.fmtwidth = zclassvarwidth(d2, cv.desc);
    cv.valueoffset = d2->totalwidth;
    d2->totalwidth += cv.fmtwidth;
    if (cv.fmtwidth > d2->widest) d2->widest = cv.fmtwidth;
    cv.further[0] = cv.further[1] = -1;
    cv.trunclen = ctx->design->fmtwidthsetting;
  };
  if (ordinal) {
    ZClassVar &cv = d2->classvars[c++];
    classentry(cv, ctx->classlist[ctx->respclassidx]);
    cv.order = zresporder(ctx, ctx->respopts);
    cv.descending = ctx->respopts ? ctx->respopts->descending : 0;
    cv.reflevel = -2;
    // Its label: the catalogued text 325/263.
    char text[40];
    zmsgtextget(263, text, &cv.labellen);
    auto *label = static_cast<char *>(zprocalloc(ztaskpool(), static_cast<uint64_t>(cv.labellen) + 1, ZPOOL_TABLE));
    std::memcpy(label, text, static_cast<size_t>(cv.labellen));
    cv.label = label;
  }
  for (int32_t i = 0; i < ctx->naggregate; ++i) {
    ZVarDesc *d = nullptr;
    vxVarDescGet(ctx->input, static_cast<int32_t>(ctx->aggregate[i]), &d);
    if (d && d->type == 2) {
      ZClassVar &cv = d2->classvars[c++];
      classentry(cv, ctx->aggregate[i]);
      cv.order = 'U';
      cv.reflevel = -2;
    } else {
      ZContVar &nv = d2->numvars[k++];
      nv.desc = d;
      if (d) d->varnum = static_cast<int32_t>(ctx->aggregate[i]);
    }
  }
  if (ctx->nby > 0) zdesigncopy(d2, d2 + 1, ztaskpool());
}

// Parameter records: the ancillary parameters (names from messages 1001 to 1004, descriptions
// from the module's texts), then the estimated natural rates.
void zparmrecords(ZProcContext *ctx, const ZStmtNode *m) {
  auto *names = static_cast<ZParmName *>(zprocalloc(ztaskpool(), 2 * sizeof(ZParmName), ZPOOL_TABLE));
  ctx->parmnames = names;
  auto fill = [](ZParmName &e, int namemsg, int secondmsg, int descmsg) {
    char buf[40];
    int32_t len = 0;
    zmsgtextget(namemsg, buf, &len);
    e.namelen = static_cast<uint32_t>(len > 32 ? 32 : len);
    std::memset(e.name, ' ', 32);
    std::memcpy(e.name, buf, e.namelen);
    zmsgtextget(secondmsg, buf, &len);
    e.secondlen = static_cast<uint32_t>(len > 32 ? 32 : len);
    std::memset(e.second, ' ', 32);
    std::memcpy(e.second, buf, e.secondlen);
    zmsgtextget(descmsg, e.desc, &len);
  };
  static const int kDesc[5] = {102, 103, 102, 105, 106};
  fill(names[0], 1001, 1002, kDesc[ctx->dist.family]);
  if (ctx->dist.family == ZFAM_GAMMA) fill(names[1], 1003, 1004, 104);
  const bool rate1 = zstmtswitch(m, ZC_MODEL_RATE1), rate2 = zstmtswitch(m, ZP_MODEL_OPTC);
  const int32_t nanc = ctx->dist.nancillary;
  const int32_t nrec = nanc + rate1 + rate2;
  ctx->parmrecs = nrec ? static_cast<ZParmRecord *>(zprocalloc(ztaskpool(), sizeof(ZParmRecord) * static_cast<uint64_t>(nrec), ZPOOL_TABLE)) : nullptr;
  for (int32_t i = 0; i < nanc; ++i) {
    ZParmRecord &r = ctx->parmrecs[i];
    r.namelen = static_cast<int32_t>(names[i].namelen);
    r.name = names[i].name;
    r.desclen = static_cast<int32_t>(ztrimlen(names[i].desc, 40));
    r.desc = names[i].desc;
    r.outname = names[i].second;
  }
  int32_t i = nanc;
  auto rate = [&](const char *name, const char *outname, int descmsg) {
    ZParmRecord &r = ctx->parmrecs[i++];
    r.name = name;
    r.namelen = static_cast<int32_t>(std::strlen(name));
    r.outname = outname;
    auto *desc = static_cast<char *>(zprocalloc(ztaskpool(), 40, ZPOOL_LIST));
    zmsgtextget(descmsg, desc, &r.desclen);
    r.desc = desc;
  };
  const bool probit = ctx->mode == 1;
  if (rate1) rate(probit ? "_D_" : "LOWERH", probit ? "     _D_" : "  LOWERH", probit ? 108 : 109);
  if (rate2) rate(probit ? "_C_" : "UPPERH", probit ? "     _C_" : "  UPPERH", probit ? 109 : 108);
  ctx->nparmrecs = nanc;
  ctx->nnatrates = rate1 + rate2;
  ctx->natmodel = ctx->nnatrates > 0 || !std::isnan(ctx->natrate2) || !std::isnan(ctx->natrate1);
}

// Whether design column C belongs to an effect with a CLASS member (a column of a level).
bool zclasscolumn(const ZDesign *d, int32_t c) {
  for (int32_t k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    if (c >= int32_t(e.firstcol) && c < int32_t(e.firstcol) + e.ncols) return e.nmembers > 0;
  }
  return false;
}

// INEST=: a variable list with _TYPE_ and every parameter's column, which must exist.
void zinestlist(ZProcContext *ctx) {
  ZDsReader *in = ctx->inest;
  // Room for every parameter: the design's columns (or, before they are laid out, one per
  // effect), the ancillary parameters and the natural rates.
  int32_t ncols = ctx->design ? ctx->design->ncolumns : 0;
  if (ctx->design && ncols < ctx->design->neffects + 1) ncols = ctx->design->neffects + 1;
  // An ordinal response with L > 2 levels (over the whole input) has L - 2 cut points.
  int32_t ncut = 0;
  if (ctx->resptype == 4 && ctx->request2 && ctx->request2->design && ctx->request2->design->nclass > 0 &&
      ctx->request2->design->classvars[0].nlevels > 2)
    ncut = ctx->request2->design->classvars[0].nlevels - 2;
  ctx->ninestcuts = ncut;
  const int32_t np = ncols + ctx->dist.nancillary + ctx->nnatrates + ncut;
  ZDsVarList *list = nullptr;
  vxDsVarListCreate(in, np + 1, &list);
  ctx->inestlist = list;
  ctx->inestvalues = static_cast<double *>(zprocalloc(ztaskpool(), 8u * static_cast<uint64_t>(np + 1), ZPOOL_LIST));
  for (int32_t i = 0; i <= np; ++i) ctx->inestvalues[i] = ctx->presetmissing;
  int32_t vn = 0;
  if (vxDsVarFind(in, "_TYPE_", 6, &vn, 0) == 0 && vn > 0) {
    ctx->inesttype = vn;
    vxDsVarListSet(list, vn, 0, nullptr, 8, ZVL_RAW, 0, 0);
  }
  auto need = [&](const char *name, int32_t len, int32_t idx) -> bool {
    int32_t v = 0;
    if (vxDsVarFind(in, name, len, &v, 0) != 0 || v <= 0) return false;
    ZVarDesc *vd = nullptr;
    vxVarDescGet(in, v, &vd);
    znumericrole(vd, "a starting value in the INEST= data set");
    vxDsVarListSet(list, v, 0, &ctx->inestvalues[idx], 8, ZVL_RAW, 0, 0);
    return true;
  };
  // A parameter the step estimates needs its column: a data set without it cannot start the
  // fit (the user's data, not a fault of the step).
  auto missing = [](int32_t len, const char *name) {
    vxMessageIssue(325, 384, len, name);
    vxStepEnd(ZRC_DATA, 0);
  };
  if (!ctx->noint) {
    const ZDesign *d = ctx->design;
    const char *ic = d && d->neffects > 0 && d->effects[0].name ? d->effects[0].name : "Intercept";
    if (!need(ic, static_cast<int32_t>(std::strlen(ic)), 0) && !need("Intercept", 9, 0))
      missing(static_cast<int32_t>(std::strlen(ic)), ic);
  }
  // The design's other columns: their names once the levelization has named them; before
  // that, the name of each effect that has one column (a continuous effect).
  const ZDesign *d = ctx->design;
  int32_t next = 1;
  if (d && d->colnames) {
    for (int32_t c = 1; c < d->ncolumns; ++c) {
      const char *cn = d->colnames[c];
      if (!cn || need(cn, static_cast<int32_t>(std::strlen(cn)), c)) continue;
      // A column of a CLASS level: the data set was most likely written for other levels.
      const char *lb = d->collabels ? d->collabels[c] : nullptr;
      if (lb && zclasscolumn(d, c)) {
        vxMessageIssue(325, 9497, static_cast<int32_t>(std::strlen(cn)), cn, lb);
        vxStepEnd(ZRC_DATA, 0);
      }
      missing(static_cast<int32_t>(std::strlen(cn)), cn);
    }
    next = d->ncolumns;
  } else if (d) {
    for (int32_t k = 1; k < d->neffects; ++k) {
      const ZEffect &e = d->effects[k];
      if (e.nmembers || e.ndesvars || !e.name) continue;
      const int32_t len = static_cast<int32_t>(std::strlen(e.name));
      if (!need(e.name, len, next++)) missing(len, e.name);
    }
  }
  // The ancillary parameters and natural rates: under their OUTEST= names (_SCALE_, _SHAPE1_,
  // _C_), so that an OUTEST= data set gives the starting values of a later step, else under
  // their names in the tables (Scale, Shape). One held constant by NOSCALE or NOSHAPE1 needs no
  // column, but takes its value from one that is there, as a start does; the exponential scale
  // is 1 by the distribution and reads none.
  const uint8_t held[2] = {ctx->fixscale, ctx->fixshape1};
  ctx->ninestcols = next;
  for (int32_t i = 0; i < ctx->dist.nancillary + ctx->nnatrates; ++i) {
    const ZParmRecord &r = ctx->parmrecs[i];
    if (next + i > np) break;
    const bool isheld = i < ctx->dist.nancillary && i < 2 && held[i];
    if (isheld && i == 0 && ctx->dist.family == ZFAM_EXP) continue;
    // The OUTEST= name without its padding (blanks before a rate's, after an ancillary's).
    const char *on = r.outname ? r.outname : "";
    const int64_t width = int64_t(strnlen(on, 32)),
                  at = std::max<int64_t>(zmemskip(on, width, ' '), 0);
    const auto len = int32_t(ztrimlen(on + at, uint64_t(width - at)));
    if ((len == 0 || !need(on + at, len, next + i)) && !need(r.name, r.namelen, next + i) &&
        !isheld)
      missing(len ? len : r.namelen, len ? on + at : r.name);
  }
  for (int32_t j = 0; j < ncut; ++j) {
    char name[16];
    const int32_t len = static_cast<int32_t>(std::snprintf(name, sizeof name, "Intercept%d", int(j + 2)));
    const int32_t at = next + ctx->dist.nancillary + ctx->nnatrates + j;
    if (at > np) break;
    if (!need(name, len, at)) missing(len, name);
  }
  vxDsVarListCommit(list);
}

// XDATA=: a variable of the model that is numeric in the input data set must be numeric there
// too, as every variable of a numeric role is (the reference row reports the other mismatches).
void zxdatatypes(ZProcContext *ctx, const ZDesign *d) {
  if (!ctx->xdata || !ctx->xdatausable) return;
  for (int32_t i = 0; i < d->nnum; ++i) {
    const ZVarDesc *v = d->numvars[i].desc;
    if (!v || v->type != 1 || !v->name) continue;
    int32_t vn = 0;
    ZVarDesc *x = nullptr;
    if (vxDsVarFind(ctx->xdata, v->name, int64_t(std::strlen(v->name)), &vn, 0) != 0 || vn <= 0 ||
        vxVarDescGet(ctx->xdata, vn, &x) != 0)
      continue;
    znumericrole(
        x, "a continuous variable of the XDATA= data set, whose row gives the reference values");
  }
}

} // namespace

void zmodelsetup(ZProcContext *ctx, ZStmtNode *m) {
  auto sw = [m](ZSwitchNo k) { return zstmtswitch(m, k); };
  const bool probit = ctx->mode == 1;

  // 1. Flags.
  ctx->printing = sw(ZC_MODEL_NOPRINT) ? 0 : 1;
  ctx->covout = sw(ZC_MODEL_COVOUT);
  ctx->logresp = sw(ZC_MODEL_NOLOG) ? 0 : 1;
  ctx->logscale = sw(ZP_MODEL_LOG10) ? 2 : sw(ZP_MODEL_LN) ? 1 : 0;
  ctx->itprint = sw(ZC_MODEL_ITPRINT);
  ctx->noint = sw(ZC_MODEL_NOINT);
  ctx->covb = sw(ZC_MODEL_COVB);
  ctx->corrb = sw(ZC_MODEL_CORRB);
  ctx->scaledev = sw(ZP_MODEL_SCALE_DEVIANCE);
  ctx->scalepearson = sw(ZP_MODEL_SCALE_PEARSON);
  ctx->fixscale = sw(ZC_MODEL_NOSCALE);
  ctx->fixshape1 = sw(ZV_MODEL_NOSHAPE1);
  ctx->fixshape2 = sw(ZV_MODEL_NOSHAPE2);
  ctx->debug = sw(ZC_MODEL_DEBUG);
  ctx->lackfit = sw(ZP_MODEL_LACKFIT);
  ctx->inversecl = sw(ZP_MODEL_INVERSECL);
  ctx->type3 = sw(ZC_MODEL_TYPE3);
  ctx->nocenter = sw(ZV_MODEL_NOCENTER);
  ctx->incore = sw(ZC_MODEL_OUTCORE) ? 0 : 1;
  if (ctx->bayespresent) {
    if (ctx->covb) vxMessageIssue(325, 926, "COVB");
    if (ctx->corrb) vxMessageIssue(325, 926, "CORRB");
    ctx->covb = ctx->corrb = 0;
    // Without an intercept there is no scale e^b0 for a Weibull- or exponential-scale prior.
    if (ctx->noint && ctx->bayes) ctx->bayes->wscale.kind = ctx->bayes->escale.kind = 0;
  }
  if (const ZStmtSlot *lab = zstmtslot(m, ZC_MODEL_LABEL); lab && lab->ptr) {
    const auto *t = static_cast<const ZStmtText *>(lab->ptr);
    std::memset(ctx->modellabel, ' ', sizeof ctx->modellabel);
    ctx->modellabellen = t->len > 256 ? 256 : t->len;
    std::memcpy(ctx->modellabel, t->text, static_cast<size_t>(ctx->modellabellen));
  }

  // 2, 3. AGGREGATE= and the response type.
  ctx->naggregate = zvars(m, ZP_MODEL_AGGREGATE_VARS, &ctx->aggregate);
  ctx->aggregateswitch = !ctx->naggregate && sw(ZP_MODEL_AGGREGATE);
  ctx->resptype = static_cast<uint8_t>(zproctrunc(zstmtnum(m, ZC_MODEL_RESPFORM, 0), 0));
  const bool binomial = ctx->resptype == 3 || ctx->resptype == 4;

  // 4. Optimiser options.
  const double miss = ctx->presetmissing;
  ctx->maxiter = zproctrunc(zoptmaxiter(m, ZC_MODEL_MAXITER, 50), 50);
  ctx->converge = zoptconverge(m, ZC_MODEL_CONVERGE, 1e-8);
  ctx->convg = zoptconvg(m, ZV_MODEL_CONVG, 1e-4);
  ctx->singular = zoptsingular(m, ZC_MODEL_SINGULAR, 1e-12);
  ctx->intercept = zoptintercept(m, ZC_MODEL_INTERCEPT, miss);
  ctx->scale = zoptscale(m, ZC_MODEL_SCALE, ctx->fixscale ? 1.0 : miss);
  ctx->shape1 = zoptshape1(m, ZV_MODEL_SHAPE1, miss);
  ctx->shape2 = zoptslot13(m, ZC_MODEL_SHAPE2, miss);
  ctx->alpha = zoptalpha(m, ZC_MODEL_ALPHA, 0.05);

  // 5. Options of binomial responses.
  if (binomial) {
    if (!ctx->lackfit) {
      if (ctx->naggregate) {
        vxMessageIssue(325, 378);
        ctx->naggregate = 0;
      }
      if (ctx->aggregateswitch) {
        vxMessageIssue(325, 379);
        ctx->aggregateswitch = 0;
      }
      if (ctx->scaledev || ctx->scalepearson) {
        vxMessageIssue(325, 382);
        ctx->scaledev = ctx->scalepearson = 0;
      }
    } else if (ctx->resptype == 4 && (ctx->scaledev || ctx->scalepearson) && !ctx->naggregate &&
               !ctx->aggregateswitch) {
      vxMessageIssue(325, 391);
      ctx->scaledev = ctx->scalepearson = 0;
    }
  } else if (ctx->naggregate) {
    vxMessageIssue(325, 383);
    ctx->naggregate = 0;
  }

  // 6. PROBIT: INVERSECL probabilities and HPROB=.
  if (probit) {
    if (!ctx->ninvprobs)
      if (const ZStmtSlot *s = zstmtslot(m, ZP_MODEL_INVERSECL_PROB)) {
        ctx->ninvprobs = s->value.list.count;
        ctx->invprobs = static_cast<double *>(s->ptr);
      }
    ctx->hprob = zoptslot21(m, ZP_MODEL_HPROB, zoptslot8(ctx->procstmt, ZP_PROC_HPROB, 0.1));
  }

  // 7. The distribution.
  int32_t fam = zproctrunc(zstmtnum(m, ZC_MODEL_DIST, 0), 0);
  if (fam < 0 || fam > 4) fam = 0;
  const ZDistRow &row = kDistTable[fam];
  ZDistribution &dist = ctx->dist;
  dist.family = fam;
  dist.prep = row.prep;
  dist.loglik = row.loglik;
  dist.deriv = row.deriv;
  dist.quant = row.quant;
  dist.both = row.both;
  dist.kernels = row.kernels;
  dist.nancillary = row.nancillary;
  if (fam == ZFAM_EXP) {
    ctx->fixscale = 1;
    if (std::isnan(ctx->scale)) ctx->scale = 1.0;
  }
  const char *name = ctx->logresp ? row.logname : row.rawname;
  if (probit && fam == ZFAM_EV) name = "Gompertz";
  std::memset(dist.name, ' ', sizeof dist.name);
  std::memcpy(dist.name, name, std::strlen(name));
  std::memset(dist.label, ' ', sizeof dist.label);
  dist.labellen = 0;
  if (probit && row.labelmsg) {
    char buf[40];
    zmsgtextget(row.labelmsg, buf, &dist.labellen);
    if (dist.labellen > 24) dist.labellen = 24;
    std::memcpy(dist.label, buf, static_cast<size_t>(dist.labellen));
  }
  if (zmsgcase()) zdistnamecase(dist.name);
  // The Gompertz model of PROBIT and the binomial responses of the survival procedure use the
  // sign-reversed extreme-value pair: with events/trials the exponential model is the Weibull
  // model without its scale, so both reverse (a complementary log-log binomial model).
  if ((probit && fam == ZFAM_EV) || (!probit && ctx->resptype == 3 && (fam == ZFAM_EV || fam == ZFAM_EXP))) {
    dist.loglik = zevrevloglik;
    dist.deriv = zevrevderiv;
    dist.both = nullptr;
    dist.kernels = ZDISTK_OTHER;
  }
  if (ZBridgeContext *b = ctx->bridge) {
    const int which = ctx->resptype == 3 ? 0 : ctx->resptype == 4 ? 1 : 2;
    b->distcode = static_cast<uint32_t>(row.bridge[which][0]);
    b->linkcode = static_cast<uint32_t>(row.bridge[which][1]);
  }

  // 8. Request, design and reader.
  ctx->request = static_cast<ZLevRequest *>(zprocalloc(ztaskpool(), sizeof(ZLevRequest), ZPOOL_WORKZ));
  ctx->design = zdesignnew(ctx);
  ctx->reader = zreadernew(ctx, ZPOOL_WORKZ);
  ZLevRequest *req = ctx->request;
  ZDesign *d = ctx->design;
  req->holder = ctx->reader;
  req->design = d;
  // The bridge's model-information block learns the request, that the model is set up, and how
  // the run prints.
  if (ctx->bridge && ctx->bridge->modelinfo) {
    ZBridgeModelInfo *mi = ctx->bridge->modelinfo;
    mi->request = req;
    mi->setup = 1;
    mi->printing = ctx->printing;
    mi->statgraph = ctx->statgraph ? 1 : 0;
    mi->logresp = ctx->logresp;
  }
  // The levelization's threads follow THREADS unless a macro variable says otherwise.
  uint8_t threads = 0;
  int32_t cpus = 0;
  zthreadopts(&threads, &cpus);
  req->threaded = threads;
  req->threadopts = &zthreadopts;
  req->testthread = &ztestthread;

  // 9. Design.
  d->flagsA = static_cast<uint8_t>((d->flagsA & ~ZDES_CODED) | ZDES_RAWNUM);
  d->fmtwidthsetting = ctx->trunclen;
  d->procctx = ctx;
  if (probit) {
    // The PROBIT CLASS statement's TRUNCATE and its length.
    d->fmtwidthsetting = zstmtswitch(ctx->procstmt, ZP_PROC_CLASS_TRUNCATE)
                             ? zproctrunc(zstmtnum(ctx->procstmt, ZP_PROC_CLASS_TRUNCATE_LEN, 0), 0)
                             : -1;
  }
  zdesignbuild(d, ctx->input, ZC_PROC_NUMVARS, ZC_PROC_CLASS, m, ZC_MODEL_EFFECTS, 0,
               probit ? 1 : 0);
  zxdatatypes(ctx, d);
  if (probit) {
    d->deforder = 0;
    d->defparam = 0;
    d->defref = -2;
    d->defdescending = 0;
    d->flagsA |= ZDES_CODED;
    ZClassOptOut out{-1, 0, 0, 0};
    zclassopts(d, &out, 0);
    if (ctx->resptype == 4 || ctx->respclass) ctx->respopts = zrespoptions(m);
  } else {
    d->flagsA &= static_cast<uint8_t>(~ZDES_CODED);
  }

  // 10. Names, the BY template and the counts.
  if (zmsgcase() && d->neffects > 0 && d->effects[0].name) {
    // The first effect's name within its 10-byte field (names may be shorter).
    char field[10];
    const size_t n = std::strlen(d->effects[0].name);
    const size_t k = n < 10 ? n : 10;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, d->effects[0].name, k);
    zeffnamecase(field);
    std::memcpy(d->effects[0].name, field, k);
  }
  ctx->nnumvars = d->nnum;
  ctx->nclassvars = d->nclass;

  // 11. Response records.
  uint32_t *resp = nullptr, *second = nullptr, *cens = nullptr, *off = nullptr;
  zvars(m, ZC_MODEL_RESPONSE, &resp);
  zvars(m, ZC_MODEL_RESPONSE2, &second);
  zvars(m, ZV_MODEL_CENSOR, &cens);
  const int32_t noff = zvars(m, ZV_MODEL_OFFSET, &off);
  uint32_t nresp = (ctx->resptype == 0 || ctx->resptype == 4) ? 1 : 2;
  if (noff > 0) ++nresp;
  ctx->respvars = static_cast<ZClassVar *>(zprocalloc(ztaskpool(), sizeof(ZClassVar) * nresp, ZPOOL_TABLE));
  uint32_t r = 0;
  if (noff > 0) zvarrec(ctx, &ctx->respvars[r++], off[0]);
  if (resp) {
    zvarrec(ctx, &ctx->respvars[r++], resp[0]);
    vxVarAccessSet(ctx->input, 70, resp, 1);
  }
  if (second && r < nresp) zvarrec(ctx, &ctx->respvars[r++], second[0]);
  if (cens && r < nresp) {
    zvarrec(ctx, &ctx->respvars[r++], cens[0]);
    ctx->censorvar = 1;
  }
  if (const ZStmtSlot *s = zstmtslot(m, ZV_MODEL_CENSOR_VALUES)) {
    ctx->ncensvals = s->value.list.count;
    ctx->censvals = static_cast<double *>(s->ptr);
  }
  if (const ZStmtSlot *s = zstmtslot(m, ZC_MODEL_INITIAL)) {
    ctx->ninitial = s->value.list.count;
    ctx->initial = static_cast<double *>(s->ptr);
  }
  if (ctx->nweight > 0 && ctx->weightlist) {
    ctx->weightrec = static_cast<ZClassVar *>(zprocalloc(ztaskpool(), sizeof(ZClassVar), ZPOOL_TABLE));
    zvarrec(ctx, ctx->weightrec, ctx->weightlist[0]);
  }
  req->nresponses = nresp;
  req->responses = ctx->respvars;
  req->freqslot = reinterpret_cast<ZValueSlot *>(ctx->weightrec);
  req->weights = nullptr;

  // 12. OFFSET= notes.
  if (noff > 0) {
    const uint32_t ov = off[0];
    if ((resp && ov == resp[0]) || (second && ov == second[0])) vxMessageIssue(325, 403);
    if (cens && ov == cens[0]) vxMessageIssue(325, 404);
    if (ctx->weightlist && ctx->nweight > 0 && ov == ctx->weightlist[0]) vxMessageIssue(325, 405);
    bool ineffect = false;
    for (int32_t i = 0; i < d->nnum && !ineffect; ++i)
      ineffect = d->numvars[i].desc && d->numvars[i].desc->varnum == static_cast<int32_t>(ov);
    for (int32_t i = 0; i < d->nclass && !ineffect; ++i)
      ineffect = d->classvars[i].desc && d->classvars[i].desc->varnum == static_cast<int32_t>(ov);
    if (ineffect) vxMessageIssue(325, 406);
  }

  // 13. Default ORDER code of the CLASS levelization.
  static const uint32_t kOrder[5] = {0, 'D', 'M', 'F', 'I'};
  const uint32_t deforder = ctx->order >= 1 && ctx->order <= 4 ? kOrder[ctx->order] : 0x80000000u;

  // 14. ALPHA=.
  if (!(ctx->alpha > 0 && ctx->alpha < 1)) {
    vxMessageIssue(325, 381);
    ctx->alpha = 0.05;
  }

  // 15. Binomial responses have no scale.
  if (binomial) {
    --dist.nancillary;
    if (dist.nancillary > 0) {
      vxMessageIssue(325, 45);
      vxStepEnd(ZRC_USER, 0);
      return;
    }
  }

  // 16. Parameter records.
  zparmrecords(ctx, m);

  // 17. Printing widths.
  int32_t wn = 9, wl = 9, wv = 9;
  for (int32_t i = 0; i < d->neffects; ++i) {
    const ZEffect &e = d->effects[i];
    if (e.name && static_cast<int32_t>(std::strlen(e.name)) > wn) wn = static_cast<int32_t>(std::strlen(e.name));
    if (e.nmembers == 1 && e.ncont == 0) {
      const ZClassVar &cv = d->classvars[e.members[0]];
      if (cv.fmtwidth > wv) wv = cv.fmtwidth;
      if (cv.fmtwidth > wl) wl = cv.fmtwidth;
    }
  }
  for (int32_t i = 0; i < ctx->nparmrecs + ctx->nnatrates; ++i)
    if (ctx->parmrecs[i].namelen > wn) wn = ctx->parmrecs[i].namelen;
  ctx->widthname = wn;
  ctx->widthlevel = wl;
  ctx->widthvalue = wv;

  // 18. Fixed shapes; the design's completion flag and default ORDER code.
  if (dist.nancillary < 3) ctx->fixshape2 = 1;
  if (dist.nancillary < 2) ctx->fixshape1 = 1;
  ctx->hasshape = dist.nancillary > 1;
  d->flagsA |= ZDES_NOCHECKS;
  d->deforder = deforder;
  if (ctx->nby > 0) zdesigncopy(d, d + 1, ztaskpool());

  // 19. The second request: ordinal response and AGGREGATE= variables.
  if (ctx->resptype == 4) zdesign2(ctx, true);
  else if (ctx->naggregate) zdesign2(ctx, false);

  // 20. Levelization, Bayesian and OUTEST= definitions.
  zclasslevels(ctx);
  if (ctx->bayespresent) {
    int br = ctx->routines->zbayesdefine(ctx);
    if (br != 0) vxStepEnd(br, 0);
  }
  if (ctx->outest || ctx->inest) ctx->routines->zoutestdef(ctx);
  ctx->nparms = d->ncolumns + dist.nancillary + ctx->nnatrates;

  // 21. INEST=.
  if (ctx->inest) zinestlist(ctx);

  // 22. Effects in which each numeric and CLASS variable occurs.
  ctx->numeffcount = d->nnum ? static_cast<int32_t *>(zprocalloc(ztaskpool(), 4u * static_cast<uint64_t>(d->nnum), ZPOOL_TABLE)) : nullptr;
  ctx->classeffcount = d->nclass ? static_cast<int32_t *>(zprocalloc(ztaskpool(), 4u * static_cast<uint64_t>(d->nclass), ZPOOL_TABLE)) : nullptr;
  for (int32_t i = 0; i < d->neffects; ++i) {
    const ZEffect &e = d->effects[i];
    for (int32_t k = 0; k < e.ncont; ++k)
      if (e.cont[k] >= 0 && e.cont[k] < d->nnum) ++ctx->numeffcount[e.cont[k]];
    for (int32_t k = 0; k < e.nmembers; ++k)
      if (e.members[k] >= 0 && e.members[k] < d->nclass) ++ctx->classeffcount[e.members[k]];
  }
}
