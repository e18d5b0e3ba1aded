// Helpers shared by the plot tables and passes: the output-object calls of one table (open,
// columns, properties, bind, emit, close), the Label column, the plot statements' switches and
// the temporary record stores of the estimates.
#include <cstring>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "plots/zplot.h"

void zplcheck(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

void zpltabopen(ZProcContext *ctx, const char *name, ZHostString *label, int nextra, const ZOutAttr *extra) {
  ZOutAttr a[8];
  int n = 0;
  zattrtext(&a[n++], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[n++], ZOK_KIND, "data", 4);
  zattrhandle(&a[n++], ZOK_NEWOBJ, nullptr);
  zattrint(&a[n++], ZOK_OPEN148, -1);
  for (int i = 0; i < nextra && n < 6; i++) a[n++] = extra[i];
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, -1));
  zattrstr(&a[n++], ZOK_LABEL, label);
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, uint64_t(n), a));
  ctx->opentable = reinterpret_cast<ZOutHandle *>(a[2].value);
  ctx->boundout = nullptr;
}

void zpltabcol(ZProcContext *ctx, const char *name, int type, const void *storage, int nextra,
               const ZOutAttr *extra) {
  zpltabcolstr(ctx, vxStringNew(name, -1), type, storage, nextra, extra);
}

void zpltabcolstr(ZProcContext *ctx, ZHostString *name, int type, const void *storage, int nextra,
                  const ZOutAttr *extra) {
  ZOutAttr a[10];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, name);
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  if (type == 6) zattrint(&a[n++], ZOK_TEXTLEN, 8);
  for (int i = 0; i < nextra && n < 10; i++) a[n++] = extra[i];
  zplcheck(zobjcall(ctx->opentable, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

void zpltabprop(ZProcContext *ctx, const char *name, ZHostString *value) {
  ZOutAttr t[2];
  zattrstr(&t[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrstr(&t[1], ZOK_VALUE, value);
  zplcheck(zobjcall(ctx->opentable, nullptr, vxOutPropertySet, 2, t));
}

void zpltabspan(ZOutAttr *a, const char *start, const char *end) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew("spans", -1));
  zattrstr(&a[1], ZOK_VALUE, vxStringNew(start, -1));
  zattrstr(&a[2], ZOK_PROPNAME, vxStringNew("spane", -1));
  zattrstr(&a[3], ZOK_VALUE, vxStringNew(end, -1));
}

void zpltablabel(ZProcContext *ctx, ZPlotSettings *ps) {
  if (!ctx->plotlabel) return;
  if (ps->label)
    std::memcpy(ps->label8, ps->label, 8);
  else
    std::memset(ps->label8, ' ', 8);
  zpltabcol(ctx, "Label", 6, ps->label8);
}

void zpltabbind(ZProcContext *ctx, const char *tmpl) {
  zplcheck(zobjcall(ctx->opentable, nullptr, vxOutColumnsEnd, 0, nullptr));
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, ctx->opentable);
  zattrstr(&b[2], ZOK_TEMPLATE, vxStringNew(tmpl, -1));
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, 3, b));
  ctx->boundout = reinterpret_cast<ZOutHandle *>(b[0].value);
}

void zpltabemit(ZProcContext *ctx) { zplcheck(zobjcall(ctx->opentable, nullptr, vxOutRowEmit, 0, nullptr)); }

void zpltabclose(ZProcContext *ctx) {
  zplcheck(zobjcall(ctx->opentable, nullptr, vxOutObjectClose, 0, nullptr));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, ctx->boundout);
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
  ctx->opentable = ctx->boundout = nullptr;
}

bool zplsw(const ZStmtNode *s, int k) { return s && (s->sw[k / 8] & (0x80 >> (k % 8))) != 0; }

const ZStmtSlot *zplslot(const ZStmtNode *s, int k) {
  if (!s || !s->slots || k > s->nslots || s->slots[k].set == ZSLOT_UNSET) return nullptr;
  return &s->slots[k];
}

void *zplstoreopen() {
  alignas(8) uint8_t req[280] = {0};
  const uint32_t flags = 0x80000008u;
  std::memcpy(req + 120, &flags, 4);
  void *store = nullptr;
  if (vxStoreOpen(&store, req) != 0 || !store) return nullptr;
  return store;
}

const uint8_t *zturnbullrow(ZTurnbull &tb, int64_t i) {
  if (tb.ind) return tb.ind + uint64_t(i) * uint64_t(tb.m);
  if (vxStoreRead(tb.store, tb.rowbuf, tb.m) != 0) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_OBJECT, 0);
  }
  return tb.rowbuf;
}
