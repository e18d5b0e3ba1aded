// zstmtsetup: the statement set-up of a run. The procedure's first letter chooses the mode and
// its grammar; the statement pass parses the step (loading the post-fitting bridge when a
// statement asks for it); then the output manager, the input data set, the procedure
// statement's options, the INEST= and XDATA= data sets, the normalised VAR, MODEL and OUTPUT
// statements, the BAYES options and the step's record stores.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/grammar/zgrammar.h"
#include "core/statements/zstmtpass.h"
#include "core/zprocctx.h"
#include "design/zmodeleff.h"
#include "host/zmem.h"
#include "host/zmissval.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "zgnames.h"

namespace {

constexpr int kStoreRequestSize = 280;

bool zmissing(double v) { return zmissp(v); }

// Opens one temporary record store with the record-store request; 325/6 and 1008 on failure.
void zstoreopen(void **store) {
  alignas(8) uint8_t req[kStoreRequestSize];
  std::memset(req, 0, sizeof req);
  uint32_t flags = 0x80000008u;
  // The flags at offset 120 are the only part of the request that is not zero.
  std::memcpy(req + 120, &flags, 4);
  int st = vxStoreOpen(store, req);
  // A good status with a null store counts as a failure too.
  if (st != 0 || !*store) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_DATA, 0);
  }
}

// Appends V to the list TEXT of SIZE bytes (blank-separated, "." for a missing value), or
// " ..." once when it would not fit.
void zlistadd(char *text, size_t size, double v) {
  const size_t n = std::strlen(text);
  // Once the list ends in " ..." it is closed, so a later, shorter value cannot slip in behind the
  // mark.
  if (n >= 4 && std::strcmp(text + n - 4, " ...") == 0) return;
  char item[40];
  if (zmissing(v))
    std::snprintf(item, sizeof item, "%s.", n ? " " : "");
  else
    std::snprintf(item, sizeof item, "%s%.15g", n ? " " : "", v);
  // The 5 bytes keep room for " ..." and the zero. With SIZE 200, 190 characters and the item "
  // 0.25", the sum is 200, so the mark is added instead.
  if (n + std::strlen(item) + 5 < size)
    std::strcat(text, item);
  else
    std::strcat(text, " ...");
}

// QUANTILES= of an OUTPUT statement: sorted, values outside (0, 1) and repeats dropped (message
// 325/5 naming them and the quantiles used when any was), and never empty (0.5 when nothing is
// left).
void zquantiles(ZStmtNode *o) {
  // The slot is taken straight from the array because an unset one is wanted too: it receives the
  // default below.
  ZStmtSlot *s = o->nslots >= ZV_OUTPUT_QUANTILES ? &o->slots[ZV_OUTPUT_QUANTILES] : nullptr;
  if (!s) return;
  if (s->set && s->ptr && s->value.list.count > 0) {
    auto *v = static_cast<double *>(s->ptr);
    const int32_t n = s->value.list.count;
    // Sorting puts equal values side by side, which the repeat test needs, as it looks only at the
    // last value kept. From 0.9, 0.1, 0.5, 0.1 and 1, three values stay; one 0.1 and the 1 are
    // dropped.
    if (vxValuesSort(v, 8, n, -2, 0, 0) > 1) vxStepEnd(ZRC_NOMEM, 0);
    char dropped[200] = "";
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double q = v[i];
      if (zmissing(q) || !(q > 0 && q < 1) || (kept && q == v[kept - 1])) {
        zlistadd(dropped, sizeof dropped, q);
        continue;
      }
      v[kept++] = q;
    }
    if (kept != n) {
      char used[200] = "";
      for (int32_t i = 0; i < kept; ++i) zlistadd(used, sizeof used, v[i]);
      // The message must already name the 0.5 that is stored only further down.
      if (!kept) zlistadd(used, sizeof used, 0.5);
      vxMessageIssue(325, 5, dropped, used);
    }
    s->value.list.count = kept;
    if (!kept) s->set = ZSLOT_UNSET;
  } else if (s->set) {
    s->set = ZSLOT_UNSET;
  }
  if (!s->set) {
    // The default goes into the pointer and count while the slot stays marked as unset, so a
    // reader must go by those and not by the mark.
    auto *half = static_cast<double *>(zprocalloc(ztaskpool(), 8, ZPOOL_LIST));
    *half = 0.5;
    s->ptr = half;
    s->value.list.count = 1;
    s->value.list.capacity = 1;
  }
}

// INEST= and XDATA=: usable only when their access kind is 1 and they bind to the input.
void zauxcheck(ZProcContext *ctx, ZDsReader *ds, int msgminus, int msgzero, int msgbind) {
  // Starting from 1 means that an attribute call which leaves the value alone counts as usable.
  int32_t kind = 1;
  vxDsAttr(ds, 23, &kind);
  if (kind == -1 || kind == 0) {
    vxMessageIssue(325, kind == -1 ? msgminus : msgzero);
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  if (kind != 1) {
    vxInternalErrorLog("an auxiliary data set has an unknown access kind");
    vxStepEnd(ZRC_INTERNAL, 0);
  }
  // Only result 2 has a message of its own, but every result other than 0 ends the step.
  int r = vxDsVarListBind(ctx->input, ds);
  if (r == 2) vxMessageIssue(325, msgbind);
  if (r != 0) vxStepEnd(ZRC_INTERNAL, 0);
}

} // namespace

// Fills the context in a fixed order: the parse comes first, because the options, data sets and
// lists are all read from the nodes it leaves. Returns the status of the last release of the
// input, or 0 on the early exits.
int64_t zstmtsetup(ZProcContext *ctx) {
  auto *info = static_cast<const ZProcInfo *>(vxProcInfoGet(vxProcCurrentGet()));
  const char *pname = info && info->proc && info->proc->name ? info->proc->name : "";
  // A name with another first letter, or none, gives -1. The grammar choice below then takes the
  // second grammar, while the options for mode 1 are skipped.
  ctx->mode = pname[0] == 'V' ? 0 : pname[0] == 'P' ? 1 : -1;

  ZParserArea *pa = zparsectx();
  if (!pa) {
    vxInternalErrorLog("zstmtsetup: the task has no parser area");
    vxStepEnd(ZRC_INTERNAL, 0);
    return 0;
  }
  // zstmtpass saves this zero and puts it back, so a value other than zero after the parse shows
  // that a pass did not finish.
  pa->curpass = 0;
  zeffstmtinit(20, ZC_PROC_NUMVARS);
  // The table may live on the stack because the pass uses it only until it returns. Only entry 1
  // is filled; the pass tests the others for null.
  ZStmtCallback table[8];
  std::memset(table, 0, sizeof table);
  table[1].a = &zstmterrchk;
  table[1].b = &zstmtendhook;
  pa->procctx = ctx;

  ZGrammar *g = ctx->mode == 0 ? zgrammarsurv() : zgrammarprobit();
  // No error byte is passed, so statement errors stay in the parser area's status, which is tested
  // below.
  ctx->bridge = zstmtpass(ctx, g, table, nullptr);

  // Statement errors end the step with 3000: a pass left pending, parse errors, or a step
  // without statements.
  if (pa->curpass != 0) vxStepEnd(ZRC_STMT, 0);
  if (!pa->head || pa->status != 0) vxStepEnd(ZRC_STMT, 0);

  // Only a negative status ends the step; other values are kept in the context.
  int st = vxStatementsRun(ctx, 0);
  ctx->stmtstatus = st;
  if (st < 0) vxStepEnd(st, 0);

  ZOutAttr a[5];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "manager", 7);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrbool(&a[3], ZOK_MANAGER, true);
  zattrint(&a[4], ZOK_MSGSET, 325);
  int32_t ost = zobjcall(ctx->outroot, nullptr, vxOutObjectOpen, 5, a);
  if (ost < 0) zstatuschk(static_cast<uint32_t>(ost));
  // The third attribute was passed empty and brings back the new manager's handle.
  ctx->outmgr = reinterpret_cast<ZOutHandle *>(a[2].value);

  ZStmtNode *ps = pa->head;
  ctx->procstmt = ps;
  const ZStmtSlot *ds = zstmtslot(ps, ZC_PROC_DATA);
  if (!ds || !ds->value.handle) {
    ctx->input = nullptr;
    vxMessageIssue(325, 4);
    vxStepEnd(ZRC_DATA, 0);
    return 0;
  }
  ctx->input = reinterpret_cast<ZDsReader *>(ds->value.handle);

  bool anyoutput = false;
  for (ZStmtNode *n = ps->next; n; n = n->next) {
    if (n->name[0] == 'O') anyoutput = true;
    if (std::memcmp(n->name, "STORE", 5) == 0) {
      ctx->storeon = 1;
      ctx->storemsg = 1007;
    }
  }
  if (anyoutput) vxDsVarCount(ctx->input, &ctx->ninputvars);
  vxDsRelease(ctx->input);

  ctx->printing = zstmtswitch(ps, ZC_PROC_NOPRINT) ? 0 : 1;
  for (int k = 0; k < 7; ++k) ctx->plots[k] = zstmtswitch(ps, ZC_PROC_PLOTS_ALL + k) ? 1 : 0;
  // The switch for all plots is spread over the single ones. Mode 1 turns on 3 to 6; otherwise 2
  // goes on and 6 follows its own switch. Entry 1 is cleared even if it was asked for.
  if (ctx->plots[0]) {
    if (ctx->mode == 1) {
      for (int k = 3; k <= 6; ++k) ctx->plots[k] = 1;
    } else {
      ctx->plots[2] = 1;
      ctx->plots[6] = zstmtswitch(ps, ZP_PROC_PLOTS_CDFPLOT) ? 1 : 0;
    }
    ctx->plots[1] = 0;
  }

  int32_t kind = 0;
  // Unlike in zauxcheck, the value starts at 0 and the status is tested, so an attribute that
  // cannot be read ends the step.
  if (vxDsAttr(ctx->input, 23, &kind) != 0 || kind != 1) vxStepEnd(ZRC_DATA, 0);
  // The input's description: its variable count and its label.
  int64_t nobs = 0;
  if (vxDsAttr(ctx->input, 1, &nobs) != 0) vxStepEnd(ZRC_USER, 0);
  vxDsVarCount(ctx->input, &ctx->ninputvars);
  struct {
    int16_t len;
    const char *text;
  } label{0, nullptr};
  if (vxDsAttr(ctx->input, 22, &label) == 0 && label.text && label.len > 0) {
    // The label is cut at 256 bytes and gets no terminating zero here, so it must be read with its
    // length.
    ctx->dstextlen = static_cast<uint16_t>(label.len > 256 ? 256 : label.len);
    std::memcpy(ctx->dstext, label.text, ctx->dstextlen);
  }
  vxDsAttr(ctx->input, 167, &ctx->dsattr167);

  ctx->order = zproctrunc(zstmtnum(ps, ZC_PROC_ORDER, 2), 2);
  ctx->namelen = zproctrunc(zstmtnum(ps, ZC_PROC_NAMELEN, 20), 20);
  // Both rates stay missing until an option gives a value, which tells "not given" from a rate of
  // 0.
  ctx->natrate1 = ctx->natrate2 = ctx->presetmissing;
  ctx->ninvprobs = 0;

  // Brings a rate below 1 and not under 0: 1.5 becomes 0.999 and -0.2 becomes 0. A value such as
  // 0.9995 is already below 1 and stays.
  auto clip = [](double c) { return c >= 1 ? 0.999 : c < 0 ? 0.0 : c; };
  if (ctx->mode == 1) {
    if (const ZStmtSlot *c = zstmtslot(ps, ZP_PROC_C)) {
      // The option's presence is enough to drop the store request, even when its value is missing.
      if (ctx->storeon) {
        vxMessageIssue(325, 1007);
        ctx->storeon = 0;
      }
      if (!zmissing(c->value.num)) ctx->natrate2 = clip(c->value.num);
    }
    if (const ZStmtSlot *c = zstmtslot(ps, ZP_PROC_RATE1))
      if (!zmissing(c->value.num)) ctx->natrate1 = clip(c->value.num);
    const ZStmtSlot *ip =
        ps->nslots >= ZP_PROC_INVERSECL_PROB ? &ps->slots[ZP_PROC_INVERSECL_PROB] : nullptr;
    if (ip) {
      if (ip->set) ctx->ninvprobs = ip->value.list.count;
      // The pointer is taken even when the option is not set; the count is then 0 and must be
      // looked at first.
      ctx->invprobs = static_cast<double *>(ip->ptr);
    }
  }
  // A request dropped above is already 0 here, so message 1007 is not issued twice.
  if (ctx->storeon && (zstmtswitch(ps, ZP_PROC_OPTC) || zstmtswitch(ps, ZP_PROC_LN) ||
                       zstmtswitch(ps, ZP_PROC_LOG10))) {
    vxMessageIssue(325, 1007);
    ctx->storeon = 0;
  }

  if (const ZStmtSlot *by = zstmtslot(ps, ZC_PROC_BY)) {
    ctx->nby = by->value.list.count;
    // The context points at the statement's own list and makes no copy, so the node must outlive
    // its use. The weight and class lists below are held the same way.
    ctx->bylist = static_cast<uint32_t *>(by->ptr);
  }
  if (const ZStmtSlot *s = zstmtslot(ps, ZC_PROC_OUTEST))
    ctx->outest = reinterpret_cast<void *>(s->value.handle);
  if (const ZStmtSlot *s = zstmtslot(ps, ZC_PROC_INEST))
    ctx->inest = reinterpret_cast<ZDsReader *>(s->value.handle);
  if (const ZStmtSlot *s = zstmtslot(ps, ZC_PROC_XDATA))
    ctx->xdata = reinterpret_cast<ZDsReader *>(s->value.handle);
  if (const ZStmtSlot *w = zstmtslot(ps, ZC_PROC_WEIGHT)) {
    ctx->nweight = w->value.list.count;
    ctx->weightlist = static_cast<uint32_t *>(w->ptr);
    if (ctx->nweight > 0 && ctx->weightlist)
      vxVarDescGet(ctx->input, static_cast<int32_t>(ctx->weightlist[0]), &ctx->weightdesc);
  }
  if (const ZStmtSlot *c = zstmtslot(ps, ZC_PROC_CLASS)) {
    ctx->nclass = static_cast<int16_t>(c->value.list.count);
    ctx->classlist = static_cast<uint32_t *>(c->ptr);
  }
  ctx->truncgiven = zstmtswitch(ps, ZV_PROC_CLASS_TRUNCATE) ? 1 : 0;
  // A length of -1 means that no truncation was asked for; 0 means that it was, but without a
  // length.
  ctx->trunclen = ctx->truncgiven ? zproctrunc(zstmtnum(ps, ZV_PROC_CLASS_TRUNCATE_LEN, 0), 0) : -1;

  if (ctx->inest) {
    ctx->inestgiven = 1;
    // The record holds the reader's pointer at offset 0 and its variable count at offset 8.
    auto *rec = static_cast<uint8_t *>(zprocalloc(ztaskpool(), 48, ZPOOL_TABLE));
    std::memcpy(rec, &ctx->inest, 8);
    int32_t nv = 0;
    vxDsVarCount(ctx->inest, &nv);
    std::memcpy(rec + 8, &nv, 4);
    zauxcheck(ctx, ctx->inest, 126, 127, 128);
    ctx->inestrec = rec;
  }
  if (ctx->xdata) {
    vxDsVarCount(ctx->xdata, &ctx->nxdatavars);
    zauxcheck(ctx, ctx->xdata, 251, 252, 253);
    ctx->xdatausable = 1;
  }

  int32_t noutput = 0;
  for (ZStmtNode *n = ps->next; n; n = n->next) {
    // The renaming must come before the test for M, so that a VAR statement also takes the
    // procedure statement's switches. The name is padded with blanks to 8 bytes.
    if (n->name[0] == 'V') {
      std::memcpy(n->name, "MODEL   ", 8);
    }
    if (n->name[0] == 'M') {
      // The switches are combined with OR, so one set on the procedure statement holds for each
      // model and a model cannot turn it off.
      for (int i = 0; i < 8; ++i) n->sw[i] |= ps->sw[i];
    } else if (n->name[0] == 'O') {
      ++noutput;
      zquantiles(n);
    } else if (n->name[0] == 'B') {
      zbayesopts(ctx, n);
      for (void *&s : ctx->bayesstores) zstoreopen(&s);
    }
  }

  ctx->sharedblock = zprocalloc(ztaskpool(), 440, ZPOOL_TABLE);
  // Room for one value per input variable and 13 more: 10 variables take 23 values, or 184 bytes.
  // The variable count must be known by now.
  ctx->outvalues = static_cast<double *>(zprocalloc(ztaskpool(), 8u * static_cast<uint64_t>(ctx->ninputvars + 13), ZPOOL_TABLE));
  ctx->varlistcell = static_cast<ZDsVarList **>(zprocalloc(ztaskpool(), 8, ZPOOL_TABLE));
  // One pointer for each OUTPUT statement, so this has to follow the loop that counts them.
  ctx->outds = static_cast<void **>(zprocalloc(ztaskpool(), 8u * static_cast<uint64_t>(noutput), ZPOOL_TABLE));
  zstoreopen(&ctx->store);
  if (noutput) vxDsVarCount(ctx->input, &ctx->ninputvars);
  return vxDsRelease(ctx->input);
}
