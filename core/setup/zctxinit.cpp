// zctxinit: zeroes the procedure context and fills it from the step's statements: the statement
// set-up, the statistical-graphics answer of the output manager, the PROBIT checks of PLOTS=,
// the bridge's output naming, the statement counts, the response checks, the OUT= data sets of
// the OUTPUT statements with their new variables, and the device-graphics decision (the check
// that device graphics can be drawn is plots/device's zdevgraphics). The context receives the
// module's routine table (zroutines), through which the run reaches the subsystems above the
// procedure core.
#include <cmath>
#include <cstring>

#include "core/setup/znumrole.h"
#include "core/statements/zstmtpass.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "core/zroutines.h"
#include "host/zmem.h"
#include "host/zmissval.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_gfx.h"
#include "host/zsvc_output.h"
#include "zgnames.h"

const ZRoutineTable *zroutines = nullptr;

ZBridgeContext *zctxbridge(ZProcContext *procctx) { return procctx ? procctx->bridge : nullptr; }

bool zisplotstmt(const ZStmtNode *n) {
  const char *s = n->name;
  return std::memcmp(s, "PREDP", 5) == 0 || std::memcmp(s, "IPPPLOT", 7) == 0 ||
         std::memcmp(s, "CDFPLOT", 7) == 0 || std::memcmp(s, "INVPPPLO", 8) == 0 ||
         std::memcmp(s, "LPREDPLO", 8) == 0 || std::memcmp(s, "LINEARPR", 8) == 0 ||
         std::memcmp(s, "PROBPLOT", 8) == 0 || std::memcmp(s, "PPLOT", 5) == 0;
}

namespace {

// The first variable number of a variable-list slot, or 0.
int32_t zfirstvar(const ZStmtNode *n, ZSlotNo k) {
  const ZStmtSlot *s = zstmtslot(n, k);
  if (!s || !s->ptr || s->value.list.count < 1) return 0;
  return static_cast<const int32_t *>(s->ptr)[0];
}

// Index of variable VARNUM in the CLASS list, or -1.
int32_t zclassindex(const ZProcContext *ctx, int32_t varnum) {
  for (int32_t i = 0; i < ctx->nclass; ++i)
    if (static_cast<int32_t>(ctx->classlist[i]) == varnum) return i;
  return -1;
}

ZVarDesc *zdesc(ZProcContext *ctx, int32_t varnum) {
  ZVarDesc *d = nullptr;
  if (varnum > 0) vxVarDescGet(ctx->input, varnum, &d);
  return d;
}

[[noreturn]] void zbadresponse() {
  vxMessageIssue(325, 43);
  vxStepEnd(ZRC_USER, 0);
  __builtin_unreachable();
}

// A character variable where the response needs a number: the refusal of znumericrole names it
// and its place, and for an interval response a note says that an empty bound is the open end
// (where R writes Inf or -Inf).
void zcharresponse(const ZProcContext *ctx, const ZVarDesc *d, bool second) {
  const char *role;
  switch (ctx->resptype) {
  case 2:
    role = second ? "the upper bound of the interval response"
                  : "the lower bound of the interval response";
    break;
  case 3:
    role = second ? "the trials of the events/trials response"
                  : "the events of the events/trials response";
    break;
  default: role = "the response: VELMORA takes a numeric response"; break;
  }
  znumericrole(d, role, ctx->resptype == 2 ? 9463 : 0);
}

// The response checks of the MODEL statement (the response, the second variable, the response
// form, the offset).
void zresponsecheck(ZProcContext *ctx, ZStmtNode *m) {
  const int32_t resp = zfirstvar(m, ZC_MODEL_RESPONSE);
  if (resp <= 0) {
    vxMessageIssue(325, 42);
    vxStepEnd(ZRC_USER, 0);
    return;
  }
  double form = zstmtnum(m, ZC_MODEL_RESPFORM, 0);
  ctx->resptype = static_cast<uint8_t>(std::isfinite(form) && form >= 0 && form <= 4 ? static_cast<int>(form) : 0);
  if (ctx->mode == 0) {
    const ZStmtSlot *off = zstmtslot(m, ZV_MODEL_OFFSET);
    ctx->noffset = off && off->ptr ? off->value.list.count : 0;
    if (ctx->noffset > 0) {
      ctx->offset = 1;
      int32_t ov = zfirstvar(m, ZV_MODEL_OFFSET);
      zdesc(ctx, ov);
      if (zclassindex(ctx, ov) >= 0) vxMessageIssue(325, 276);
    }
  }
  ZVarDesc *rd = zdesc(ctx, resp);
  const int32_t second = zfirstvar(m, ZC_MODEL_RESPONSE2);
  auto makeordinal = [&](int32_t idx) {
    ctx->resptype = 4;
    if (m->nslots >= ZC_MODEL_RESPFORM) {
      m->slots[ZC_MODEL_RESPFORM].set = ZSLOT_VALUE;
      m->slots[ZC_MODEL_RESPFORM].value.num = 4;
    }
    ctx->respclass = 1;
    ctx->respclassidx = idx;
  };
  int32_t ci = zclassindex(ctx, resp);
  if (ci >= 0) {
    if (ctx->mode == 0 || ctx->resptype != 0) zbadresponse();
    makeordinal(ci);
    ctx->resplisted = 1;
  } else if (second > 0 && zclassindex(ctx, second) >= 0) {
    zbadresponse();
  } else {
    if (ctx->mode == 1 && ctx->resptype == 0) {
      // A single PROBIT response is levelized as an ordinal response: it joins the CLASS list.
      ZStmtSlot *cs =
          ctx->procstmt->nslots >= ZC_PROC_CLASS ? &ctx->procstmt->slots[ZC_PROC_CLASS] : nullptr;
      if (!cs) {
        vxInternalErrorLog("the procedure statement has no CLASS slot");
        vxStepEnd(ZRC_INTERNAL, 0);
        return;
      }
      const int32_t n = cs->set && cs->ptr ? cs->value.list.count : 0;
      auto *l = static_cast<uint32_t *>(zprocalloc(ztaskpool(), 4u * static_cast<uint64_t>(n + 1), ZPOOL_LIST));
      if (n) std::memcpy(l, cs->ptr, 4u * static_cast<size_t>(n));
      l[n] = static_cast<uint32_t>(resp);
      cs->set = ZSLOT_LIST;
      cs->ptr = l;
      cs->value.list.count = n + 1;
      cs->value.list.capacity = n + 1;
      ctx->classlist = l;
      ctx->nclass = static_cast<int16_t>(n + 1);
      makeordinal(n);
    }
    if ((ctx->mode == 0 || ctx->resptype != 4) && rd && rd->type == 2)
      zcharresponse(ctx, rd, false);
  }
  if (second > 0) {
    ZVarDesc *sd = zdesc(ctx, second);
    if (sd && sd->type == 2) zcharresponse(ctx, sd, true);
  }
  // The censoring variable, OFFSET= and WEIGHT hold numbers too. A censoring value cannot be
  // written as text in the MODEL statement, so a character censoring variable is never right.
  if (ctx->resptype == 1)
    znumericrole(zdesc(ctx, zfirstvar(m, ZV_MODEL_CENSOR)),
                 "the censoring variable: code it as numbers and give the values that mark a "
                 "censored observation in parentheses, as in time*status(0)");
  if (ctx->mode == 0 && ctx->noffset > 0)
    znumericrole(zdesc(ctx, zfirstvar(m, ZV_MODEL_OFFSET)),
                 "the OFFSET= variable: an offset is a number added to the linear predictor");
  znumericrole(ctx->weightdesc, "the WEIGHT variable: a weight is a number");
  vxDsVarListCommit(*ctx->varlistcell);
}

// The coordinates X and Y of the ANNOTATE= data sets of the plot statements after the MODEL
// statement M are read as numbers when a device graph is drawn: a character one is refused now,
// before anything is fitted. A data set that lacks one is reported where the graph is drawn.
void zannotatecoords(const ZStmtNode *m) {
  for (const ZStmtNode *n = m->next; n; n = n->next) {
    const ZStmtSlot *a = zisplotstmt(n) ? zstmtslot(n, ZC_PLOT_ANNOTATE) : nullptr;
    auto *ds = a ? reinterpret_cast<ZDsReader *>(a->value.handle) : nullptr;
    for (const char *name : {"X", "Y"}) {
      int32_t v = 0;
      ZVarDesc *d = nullptr;
      if (ds && vxDsVarFind(ds, name, 1, &v, 0) == 0 && v > 0 && vxVarDescGet(ds, v, &d) == 0)
        znumericrole(d, "a coordinate of the ANNOTATE= data set: X and Y are numbers in the "
                        "units that XSYS and YSYS name");
    }
  }
}

// The name of an OUTPUT option's variable (slot K of the node), or null.
const ZStmtText *zoutname(const ZStmtNode *n, ZSlotNo k) {
  const ZStmtSlot *s = zstmtslot(n, k);
  return s && s->ptr ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
}

// A 40-byte blank-padded label from the task pool holding message MSG of the module's set (the
// host copies it when the variable is defined).
char *zoutlabel(int msg, int32_t *len) {
  auto *label = static_cast<char *>(zprocalloc(ztaskpool(), 40, ZPOOL_LIST));
  zmsgtextget(msg, label, len);
  return label;
}

void zoutvar(ZProcContext *ctx, void *out, const char *name, int32_t namelen, int msg, double *storage) {
  ZVarDef def;
  vxDsVarDefInit(&def);
  int32_t llen = 0;
  def.label = zoutlabel(msg, &llen);
  def.labellen = static_cast<uint16_t>(llen);
  def.name = name;
  def.namelen = static_cast<uint16_t>(namelen);
  def.type = 1;
  def.length = 8;
  vxDsVarDefine(out, &def, 0, storage, 8, 0, 0);
  (void)ctx;
}

// The OUT= data set of one OUTPUT statement: the input's variables and the new ones.
void zoutdefine(ZProcContext *ctx, ZStmtNode *o, void **slot) {
  const ZStmtSlot *os = zstmtslot(o, ZC_OUTPUT_OUT);
  if (!os || !os->value.handle) return;
  void *out = nullptr;
  // A data set that cannot be created (its library cannot be written) has been reported by the
  // host, which fails the step at its end; the statement's handle stays null and its rows are
  // not written, as for an OUTPUT statement without OUT=.
  if (vxDsOutputCreate(reinterpret_cast<void *>(os->value.handle), ctx->ninputvars + 9, 32, &out) != 0 || !out)
    return;
  vxDsOutputBind(out, ctx->input, nullptr, ctx->ninputvars, 0);
  double *v = ctx->outvalues;
  const bool binomial = ctx->resptype == 3 || ctx->resptype == 4;
  if (!binomial) {
    zoutvar(ctx, out, "_PROB_", 6, 80, v + 5);
  } else if (zstmtslot(o, ZV_OUTPUT_QUANTILES) && zstmtslot(o, ZV_OUTPUT_QUANTILES)->set) {
    vxMessageIssue(325, 44);
  }
  if (const ZStmtText *t = zoutname(o, ZC_OUTPUT_PREDICTED))
    zoutvar(ctx, out, t->text, t->len, binomial ? 82 : 81, v + 0);
  if (ctx->resptype == 4) {
    // _LEVEL_: the response's formatted value, within the TRUNCATE= length.
    ZVarDesc *rd = zdesc(ctx, zfirstvar(ctx->modelstmt, ZC_MODEL_RESPONSE));
    const ZStmtSlot *rs = zstmtslot(ctx->modelstmt, ZC_MODEL_RESPONSE);
    if (rs) vxVarAccessSet(ctx->input, 'F', const_cast<void *>(rs->ptr), 1);
    int32_t buflen = rd ? (rd->fmtwidth > 0 ? rd->fmtwidth : rd->defwidth) : 8;
    int32_t length = rd ? static_cast<int32_t>(rd->type == 2 ? rd->length : static_cast<uint32_t>(buflen)) : 8;
    if (buflen < 1) buflen = 8;
    if (ctx->truncgiven && ctx->trunclen > 0) {
      if (buflen > ctx->trunclen) buflen = ctx->trunclen;
      if (length > ctx->trunclen) length = ctx->trunclen;
    }
    if (rd && rd->type != 2) length = buflen;
    if (!ctx->levelbuf) {
      // The variable's LENGTH bytes are read from the buffer: under a format narrower than the
      // variable they are blanks after the BUFLEN that hold the level.
      const int32_t room = buflen > length ? buflen : length;
      ctx->levelbuf =
          static_cast<char *>(zprocalloc(ztaskpool(), static_cast<uint64_t>(room), ZPOOL_TABLE));
      if (ctx->levelbuf) std::memset(ctx->levelbuf, ' ', size_t(room));
      ctx->levelbuflen = buflen;
    }
    ZVarDef def;
    vxDsVarDefInit(&def);
    int32_t llen = 0;
    def.label = zoutlabel(83, &llen);
    def.labellen = static_cast<uint16_t>(llen);
    def.name = "_LEVEL_";
    def.namelen = 7;
    def.type = 2;
    def.length = static_cast<uint32_t>(length);
    vxDsVarDefine(out, &def, 0, ctx->levelbuf, 0, 0, 0);
  }
  if (const ZStmtText *t = zoutname(o, ZC_OUTPUT_XBETA))
    zoutvar(ctx, out, t->text, t->len, 86, v + 2);
  if (const ZStmtText *t = zoutname(o, ZC_OUTPUT_STD))
    zoutvar(ctx, out, t->text, t->len, binomial ? 85 : 84, v + 1);
  if (const ZStmtText *t = zoutname(o, ZV_OUTPUT_CDF))
    zoutvar(ctx, out, t->text, t->len, 87, v + 3);
  if (const ZStmtText *t = zoutname(o, ZV_OUTPUT_SRESIDUAL))
    zoutvar(ctx, out, t->text, t->len, 990, v + 6);
  if (const ZStmtText *t = zoutname(o, ZV_OUTPUT_CRESIDUAL))
    zoutvar(ctx, out, t->text, t->len, 991, v + 7);
  if (const ZStmtText *t = zoutname(o, ZV_OUTPUT_CENSORED))
    zoutvar(ctx, out, t->text, t->len, 88, v + 4);
  vxDsOutputReady(out);
  *slot = out;
}

} // namespace

int zctxinit(ZProcContext *ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->routines = zroutines;
  if (!ctx->routines) {
    vxInternalErrorLog("the module's routine table is missing");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  ctx->namemax = vxNameLengthGet();
  ctx->presetmissing = zmissval('.');
  ctx->preset01 = 0.1;
  ctx->preset10 = 10.0;
  ctx->statgraph = 0;
  if (uint64_t *rec = zprocrecord()) rec[ZPROCREC_CTX] = reinterpret_cast<uint64_t>(ctx);

  vxHandlerSet(reinterpret_cast<void *>(&zbridgeevent));
  zstmtsetup(ctx);
  ZStmtNode *ps = ctx->procstmt;

  if (ctx->printing) {
    ZOutAttr a[5];
    zattrclear(&a[0]);
    zattrbool(&a[1], ZOK_OPT2558, true);
    zattrint(&a[2], ZOK_OPEN148, -1);
    zattrint(&a[3], ZOK_OPT280, 1);
    zattrstr(&a[4], ZOK_NOTE, vxStringFromMessage(0, ctx->mode == 0 ? 1 : ctx->mode == 1 ? 2 : 99));
    int32_t st = zobjcall(ctx->outmgr, nullptr, vxOutMethod439, 5, a);
    if (st < 0) zstatuschk(static_cast<uint32_t>(st));
    ZOutAttr q;
    zattrbool(&q, ZOK_STATGRAPH, false);
    st = zobjattr(ctx->outmgr, ZOE_QUERY, 1, &q);
    if (st < 0) zstatuschk(static_cast<uint32_t>(st));
    else ctx->statgraph = zattrboolget(&q) ? 1 : 0;
  }
  const uint8_t nodevice = static_cast<uint8_t>(vxDeviceQuery(0, 3, 2) & 0xFF);

  if (ctx->mode == 1) {
    const bool plots = zstmtswitch(ps, ZP_PROC_PLOTS), all = zstmtswitch(ps, ZC_PROC_PLOTS_ALL),
               none = zstmtswitch(ps, ZC_PROC_PLOTS_NONE);
    bool anyreq = all || none;
    bool allreq = true;
    for (int k = ZV_PROC_PLOTS_PROBPLOT; k <= ZP_PROC_PLOTS_CDFPLOT; ++k) {
      anyreq = anyreq || zstmtswitch(ps, k);
      allreq = allreq && zstmtswitch(ps, k);
    }
    if (plots && !ctx->statgraph) vxMessageIssue(210, 1104);
    if (none && all && allreq) vxMessageIssue(210, 1100);
    if (plots && !anyreq) vxMessageIssue(210, 1108);
    if (!plots || none) ctx->statgraph = 0;
  } else if (zstmtswitch(ps, ZC_PROC_PLOTS_NONE)) {
    ctx->statgraph = 0;
  }

  if (ZBridgeContext *b = ctx->bridge) {
    if (ctx->mode == 0 || ctx->mode == 1) {
      ZPool *mp = ztaskpool();   // the bridge and its naming record last as long as the step
      ZBridgeNaming *nm = b->naming;
      if (!nm) {
        nm = static_cast<ZBridgeNaming *>(zprocalloc(mp, sizeof(ZBridgeNaming), ZPOOL_TABLE));
        b->naming = nm;
      }
      nm->outmgr = ctx->outmgr;
      std::memset(nm->family, 0, 32);
      std::memcpy(nm->family, "Stat", 4);
      nm->familylen = 4;
      std::memset(nm->proc, 0, 32);
      const char *p = ctx->mode == 0 ? "Velmora" : "Probit";
      nm->proclen = static_cast<int32_t>(std::strlen(p));
      std::memcpy(nm->proc, p, static_cast<size_t>(nm->proclen));
    }
    b->procoutput = 1;
    b->plotsnone = ctx->plots[1];
    b->nostatgraph = ctx->statgraph ? 0 : 1;
    b->plotsall = ctx->plots[0];
  }

  // Statement counts.
  int32_t nmodel = 0, noutput = 0, nplot = 0;
  for (ZStmtNode *n = ps->next; n; n = n->next) {
    if (n->name[0] == 'M') {
      ++nmodel;
      ctx->modelstmt = n;
    } else if (n->name[0] == 'O') {
      if (!nmodel) vxMessageIssue(325, 48);
      ++noutput;
    } else if (zisplotstmt(n)) {
      if (!nmodel) vxMessageIssue(325, 120);
      ++nplot;
    }
  }
  if (ctx->bayespresent) noutput = nplot = 0;
  if (!nmodel) {
    vxMessageIssue(325, 448);
    vxStepEnd(ZRC_USER, 0);
    return ZRC_USER;
  }
  if (nmodel > 1) vxMessageIssue(325, ctx->mode == 0 ? 449 : 255);

  ZStmtNode *m = ctx->modelstmt;
  ZDsVarList *list = nullptr;
  vxDsVarListCreate(ctx->input, 1, &list);
  *ctx->varlistcell = list;
  zresponsecheck(ctx, m);

  // OUT= data sets and plot statements after the MODEL statement.
  ctx->devgraphics = ctx->plotlabel = 0;
  ctx->annotate = 0;
  int32_t idx = 0, plotcount = 0;
  for (ZStmtNode *n = m->next; n; n = n->next) {
    if (n->name[0] == 'O') {
      if (ctx->bayespresent) continue;
      if (ctx->outds) zoutdefine(ctx, n, &ctx->outds[idx]);
      ++idx;
    } else if (zisplotstmt(n)) {
      const ZStmtSlot *s25 = zstmtslot(n, ZC_PLOT_LABEL);
      if (s25 && s25->ptr) {
        const auto *t = static_cast<const ZStmtText *>(s25->ptr);
        bool blank = true;
        for (int i = 0; i < t->len && i < 8 && blank; ++i) blank = t->text[i] == ' ';
        if (!blank) ctx->plotlabel = 1;
      }
      if (zstmtslot(n, ZC_PLOT_ANNOTATE)) ctx->annotate = 1;
      ++plotcount;
    }
  }
  if (ctx->bayespresent) plotcount = 0;

  // Graphics decision.
  bool needed = plotcount >= 1;
  for (int k = 2; k <= 6; ++k) needed = needed || ctx->plots[k];
  ctx->devgraphics = ctx->printing && needed && !ctx->statgraph ? 1 : 0;
  ctx->nplotdev = plotcount;
  int result = 0;
  if (!ctx->devgraphics) {
    if (ctx->mode == 0 && !ctx->statgraph && ctx->xdatausable) {
      vxMessageIssue(325, 275);
      ctx->xdatausable = 0;
    }
  } else {
    result = ctx->routines->zdevgraphics(ctx, nodevice);
    if (result != 0) return result;
    // The plot statements draw device graphs (VELMORA's events/trials model draws none).
    if (ctx->devgraphics && ctx->annotate && plotcount > 0 &&
        !(ctx->mode == 0 && ctx->resptype == ZRESP_EVENTS))
      zannotatecoords(m);
  }
  ctx->nmodel = nmodel;
  ctx->noutput = noutput;
  ctx->nplot = nplot;
  return 0;
}
