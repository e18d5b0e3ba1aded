// Helpers shared by the plot tables and passes: the spanning header and the Label column of a
// table (written by core/zouttable.cpp's calls), the plot statements' switches and the
// temporary record stores of the estimates.
#include <cstring>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "plots/zplot.h"

void zpltabspan(ZOutAttr *a, const char *start, const char *end) {
  zpropstr(&a[0], "spans", vxStringNew(start, -1));
  zpropstr(&a[2], "spane", vxStringNew(end, -1));
}

void zpltablabel(ZProcContext *ctx, ZPlotSettings *ps) {
  if (!ctx->plotlabel) return;
  if (ps->label)
    std::memcpy(ps->label8, ps->label, 8);
  else
    std::memset(ps->label8, ' ', 8);
  ZOutAttr len;
  zattrint(&len, ZOK_TEXTLEN, 8);
  ztabcol(ctx, "Label", -1, 6, ps->label8, nullptr, 1, &len);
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

void zturnbullrun(ZTurnbull &tb, int64_t i, int32_t *g0, int32_t *g1) {
  if (tb.orun) {
    *g0 = tb.orun[2 * i];
    *g1 = tb.orun[2 * i + 1];
    return;
  }
  const uint8_t *row = tb.ind ? tb.ind + uint64_t(i) * uint64_t(tb.m) : tb.rowbuf;
  if (!tb.ind && vxStoreRead(tb.store, tb.rowbuf, tb.m) != 0) {
    vxMessageIssue(325, 6);
    vxStepEnd(ZRC_DATA, 0);
  }
  int32_t first = tb.m, last = -1;
  for (int32_t j = 0; j < tb.m; j++)
    if (row[j]) {
      if (first == tb.m) first = j;
      last = j;
    }
  *g0 = first;
  *g1 = last;
}
