// The reference row of XDATA=: the design row of the data set's last usable observation,
// read through the model's request bound to that data set for the time, and the column means
// taken from it (an effect with continuous factors its value at its column, any other effect
// 1 at its column). The response is not read there: XDATA= need not hold it.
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
// the previous descriptors go to SAVED. A CLASS variable that RESP marks (a response of levels)
// has no descriptor for the time, so that it is not read. A variable that is missing or of
// another type ends the step with message 325/386 or 325/387 naming it and the data set WHAT,
// then END.
void rebind(ZDesign *des, ZDsReader *ds, ZVarDesc **saved, const uint8_t *resp, const char *what,
            int end) {
  auto find = [&](ZVarDesc *&desc, int i) {
    saved[i] = desc;
    if (resp && i < des->nclass && resp[i]) desc = nullptr;
    if (!desc) return;
    int32_t vn = 0;
    ZVarDesc *d2 = nullptr;
    const char *name = desc->name;
    if (vxDsVarFind(ds, name, int64_t(std::strlen(name)), &vn, 0) != 0 || vn <= 0 ||
        vxVarDescGet(ds, vn, &d2) != 0 || !d2) {
      vxMessageIssue(325, 386, name, what);
      vxMessageIssue(325, end);
      vxStepEnd(ZRC_DATA, 0);
    }
    if (d2->type != desc->type) {
      vxMessageIssue(325, 387, name, what);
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

// The CLASS variables of REQ's design that are responses of the request, marked in RESP.
void zxdataresp(const ZLevRequest *req, uint8_t *resp) {
  const ZDesign *des = req->design;
  for (int v = 0; v < des->nclass; v++) {
    resp[v] = 0;
    for (uint32_t r = 0; r < req->nresponses; r++)
      if (req->resplevel && req->resplevel[r] == &req->levelidx[v]) resp[v] = 1;
  }
}

// Why the observation just read gives no reference row: the first variable of the model
// without a value in it (message 325/9524), or whose CLASS value is not a level of the input
// data set (325/9525), is kept in LACK; the step ends with the message when no row is usable.
struct ZXdataLack {
  const char *name;
  char level[64];
  bool unknown;
};

void zxdatalack(const ZLevRequest *req, ZXdataLack &lack) {
  const ZDesign *des = req->design;
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  for (int v = 0; v < des->nclass; v++) {
    const ZClassVar &cv = des->classvars[v];
    if (!cv.desc || lev[v] != -1) continue;
    // The formatted value without its blanks: none, or a missing value's code, is no value.
    const char *t = req->fmtvalues[v];
    int n = t ? cv.fmtwidth : 0;
    while (n > 0 && *t == ' ') t++, n--;
    while (n > 0 && t[n - 1] == ' ') n--;
    lack.name = cv.desc->name;
    lack.unknown = n > 0 && !(t[0] == '.' && n <= 2);
    if (n > int(sizeof lack.level) - 1) n = int(sizeof lack.level) - 1;
    std::memcpy(lack.level, t, size_t(n > 0 ? n : 0));
    lack.level[n > 0 ? n : 0] = 0;
    return;
  }
  for (int i = 0; i < des->nnum; i++)
    if (des->numvars[i].desc && zlevmissing(req->numvalues[i])) {
      lack.name = des->numvars[i].desc->name;
      lack.unknown = false;
      return;
    }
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
  auto *resp = static_cast<uint8_t *>(pool->alloc(pool, uint64_t(des->nclass + 1), ZPOOL_TABLE));
  if (!ref || !saved || !resp) {
    zmemfail(int64_t(sizeof(ZDesignRowEntry)) * (m + 1));
  }
  // Bind the request to XDATA=: its own variable lists, no responses, no weight.
  ZReaderHolder *h = req->holder;
  ZDsVarList *fmt = h->fmtlist, *raw = h->rawlist;
  uint8_t *fmtbuf = h->fmtbuf, *rawbuf = h->rawbuf;
  const uint32_t nresp = req->nresponses;
  ZValueSlot *freq = req->freqslot;
  zxdataresp(req, resp);
  rebind(des, xd, saved, resp, "XDATA=", 385);
  h->reader = xd;
  h->fmtlist = h->rawlist = nullptr;
  req->nresponses = 0;
  req->freqslot = nullptr;
  vxDsAccessSet(xd, 'F');
  int64_t kept = 0;
  ZXdataLack lack{};
  while (req->readnext(req)) {
    uint32_t st = zdesignrow(req, nullptr, nullptr, nullptr);
    if (st & ZROW_X) {
      zxdatalack(req, lack);
      continue;
    }
    std::memcpy(ref, des->row, sizeof(ZDesignRowEntry) * size_t(m));
    kept++;
  }
  // Back to the input data set.
  restore(des, saved);
  rebind(des, ctx->input, saved, nullptr, "input", 388);
  h->reader = ctx->input;
  h->fmtlist = fmt;
  h->rawlist = raw;
  h->fmtbuf = fmtbuf;
  h->rawbuf = rawbuf;
  req->nresponses = nresp;
  req->freqslot = freq;
  if (kept == 0) {
    if (!lack.name)
      vxMessageIssue(325, 385);
    else if (lack.unknown)
      vxMessageIssue(325, 9525, lack.level, lack.name);
    else
      vxMessageIssue(325, 9524, lack.name);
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
