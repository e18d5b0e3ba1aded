// The reference row of XDATA=: the design row of the data set's last usable observation,
// read through the model's request bound to that data set for the time, and the column means
// taken from it (an effect with continuous factors its value at its column, any other effect
// 1 at its column).
#include <cstring>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/levels/zlev.h"
#include "design/levels/zobs.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

// Points every CLASS and numeric variable of DES at its descriptor in DS, looked up by name;
// the previous descriptors go to SAVED. A variable that is missing or of another type ends the
// step with message 325/386 or 325/387, then END.
void rebind(ZDesign *des, ZDsReader *ds, ZVarDesc **saved, int end) {
  auto find = [&](ZVarDesc *&desc, int i) {
    saved[i] = desc;
    if (!desc) return;
    int32_t vn = 0;
    ZVarDesc *d2 = nullptr;
    const char *name = desc->name;
    if (vxDsVarFind(ds, name, int64_t(std::strlen(name)), &vn, 0) != 0 || vn <= 0 ||
        vxVarDescGet(ds, vn, &d2) != 0 || !d2) {
      vxMessageIssue(325, 386, name);
      vxMessageIssue(325, end);
      vxStepEnd(ZRC_DATA, 0);
    }
    if (d2->type != desc->type) {
      vxMessageIssue(325, 387, name);
      vxMessageIssue(325, end);
      vxStepEnd(ZRC_DATA, 0);
    }
    d2->varnum = vn;
    desc = d2;
  };
  for (int i = 0; i < des->nclass; i++) find(des->classvars[i].desc, i);
  for (int i = 0; i < des->nnum; i++) find(des->numvars[i].desc, des->nclass + i);
}

void restore(ZDesign *des, ZVarDesc **saved) {
  for (int i = 0; i < des->nclass; i++) des->classvars[i].desc = saved[i];
  for (int i = 0; i < des->nnum; i++) des->numvars[i].desc = saved[des->nclass + i];
}

}  // namespace

void zxdataref(ZProcContext *ctx, ZFitState *fs) {
  ZLevRequest *req = ctx->request;
  ZDesign *des = req->design;
  ZDsReader *xd = ctx->xdata;
  if (vxDsVarListBind(ctx->input, xd) != 0) {
    vxMessageIssue(325, 356);
    vxStepEnd(ZRC_DATA, 0);
  }
  ZPool *pool = fs->pool;
  const int m = des->neffects;
  auto *ref = static_cast<ZDesignRowEntry *>(pool->alloc(pool, sizeof(ZDesignRowEntry) * uint64_t(m + 1), ZPOOL_TABLE));
  auto *saved = static_cast<ZVarDesc **>(pool->alloc(pool, 8 * uint64_t(des->nclass + des->nnum + 1), ZPOOL_TABLE));
  if (!ref || !saved) {
    zmemfail(int64_t(sizeof(ZDesignRowEntry)) * (m + 1));
  }
  // Bind the request to XDATA=: its own variable lists, no responses, no weight.
  ZReaderHolder *h = req->holder;
  ZDsVarList *fmt = h->fmtlist, *raw = h->rawlist;
  uint8_t *fmtbuf = h->fmtbuf, *rawbuf = h->rawbuf;
  const uint32_t nresp = req->nresponses;
  ZValueSlot *freq = req->freqslot;
  rebind(des, xd, saved, 385);
  h->reader = xd;
  h->fmtlist = h->rawlist = nullptr;
  req->nresponses = 0;
  req->freqslot = nullptr;
  vxDsAccessSet(xd, 'F');
  int64_t kept = 0;
  while (req->readnext(req)) {
    uint32_t st = zdesignrow(req, nullptr, nullptr, nullptr);
    if (st & ZROW_X) continue;
    std::memcpy(ref, des->row, sizeof(ZDesignRowEntry) * size_t(m));
    kept++;
  }
  // Back to the input data set.
  restore(des, saved);
  rebind(des, ctx->input, saved, 388);
  h->reader = ctx->input;
  h->fmtlist = fmt;
  h->rawlist = raw;
  h->fmtbuf = fmtbuf;
  h->rawbuf = rawbuf;
  req->nresponses = nresp;
  req->freqslot = freq;
  if (kept == 0) {
    vxMessageIssue(325, 385);
    vxStepEnd(ZRC_DATA, 0);
  }
  if (kept > 1) vxMessageIssue(325, ctx->nby > 0 ? 389 : 390);
  fs->xref = ref;
  // Column means from the reference row.
  for (int c = 1; c < des->ncolumns; c++) ctx->colmeans[c] = 0.0;
  for (int k = 1; k < m; k++) {
    const ZEffect &e = des->effects[k];
    if (ref[k].col < 0) continue;
    const uint32_t c = e.firstcol + uint32_t(ref[k].col);
    if (int(c) < 1 || int(c) >= des->ncolumns) continue;
    ctx->colmeans[c] = e.ncont > 0 ? ref[k].value : 1.0;
  }
}
