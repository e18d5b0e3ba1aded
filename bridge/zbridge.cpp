// The stand-in post-fitting bridge. It is loaded like any module (mcn_main, vxvercn1, an image
// block naming "myrlmrbr"); its entry is called once with the bridge context, fills the context's
// function table and gives the module its model-information block and fit record to fill. Every
// call is recorded for tests, the log says that this host does not run post-fitting statements,
// and at each BY group's post-fitting call the bridge writes what it has received as a data
// object "BridgeRecord" (template Stat.<procedure>.BridgeRecord): in the JSON lines, not in the
// listing or the report.
#include <cstring>

#include "bridge/zbridgerec.h"
#include "design/zlevreq.h"
#include "host/zimage.h"
#include "host/zmissval.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"

namespace {

ZBridgeRecord zrec;
int zentryrc = 0, zstorerc = 0;
ZBridgeModelInfo zinfo;
ZBridgeFitRecord zfit;
int32_t zgroups = 0;   // BY groups started since the entry

// What one BY group hands over, in the BridgeRecord row.
struct ZGroupRow {
  double group;                 // the BY group's number, from 1
  double distcode, linkcode, flags, setup, request, ordinal, nointercept;
  double loglik, aic, bic, nread, nused, sumwgt, dic, pd;
  char items[128];              // the item codes handed over, in order
  int32_t itemslen;
  char colmeans[1024];  // the column means of item 13 ("%.17g" each, blank-separated)
  int32_t colmeanslen;
} zrow;

// The per-group fields start as missing; the module fills what it knows.
void zgroupreset() {
  const double m = zmissval('.');
  zinfo.loglik = zinfo.aic = zinfo.bic = zinfo.nread = zinfo.nused = zinfo.sumwgt = m;
  zfit.dic = zfit.pd = m;
  std::memset(zrow.items, ' ', sizeof zrow.items);
  zrow.itemslen = 0;
  std::memset(zrow.colmeans, ' ', sizeof zrow.colmeans);
  zrow.colmeanslen = 0;
}

// Item 13, the column means: one per column of the request's design (the design the module
// hands over with it), kept with their text for the group's record.
void zcolmeans(const double *means) {
  const ZLevRequest *req = zinfo.request;
  const int n = means && req && req->design ? int(req->design->ncolumns) : 0;
  zrec.ncolmeans = n < 64 ? n : 64;
  for (int c = 0; c < zrec.ncolmeans; c++) {
    zrec.colmeans[c] = means[c];
    char num[32];
    const int len = vxStringPrintf(num, int(sizeof num), c ? " %.17g" : "%.17g", means[c]);
    if (len <= 0 || zrow.colmeanslen + len > int32_t(sizeof zrow.colmeans)) break;
    std::memcpy(zrow.colmeans + zrow.colmeanslen, num, size_t(len));
    zrow.colmeanslen += len;
  }
}

int32_t zcheck(int32_t st) {
  if (st < 0) vxLogNotePrintf("The stand-in bridge could not write its record (status 0x%08x).", unsigned(st));
  return st;
}

// The BY group's record as a data object under the module's output manager.
void zgrouprecord(ZBridgeContext *ctx) {
  ZBridgeNaming *nm = ctx->naming;
  if (!nm || !nm->outmgr) return;
  ZOutHandle *mgr = nm->outmgr;
  ZOutAttr a[6];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, vxStringNew("BridgeRecord", 12));
  zattrstr(&a[5], ZOK_LABEL, vxStringNew("Post-Fitting Hand-Over", 22));
  if (zcheck(zobjcall(mgr, nullptr, vxOutObjectOpen, 6, a)) < 0) return;
  auto *t = reinterpret_cast<ZOutHandle *>(a[2].value);
  struct Col {
    const char *name;
    const void *storage;
  } cols[] = {{"Group", &zrow.group},     {"DistCode", &zrow.distcode}, {"LinkCode", &zrow.linkcode},
              {"Flags", &zrow.flags},     {"SetUp", &zrow.setup},       {"Request", &zrow.request},
              {"Ordinal", &zrow.ordinal}, {"NoIntercept", &zrow.nointercept},
              {"LogLike", &zrow.loglik},  {"AIC", &zrow.aic},           {"BIC", &zrow.bic},
              {"NObsRead", &zrow.nread},  {"NObsUsed", &zrow.nused},    {"SumWgts", &zrow.sumwgt},
              {"DIC", &zrow.dic},         {"PD", &zrow.pd}};
  for (const Col &c : cols) {
    ZOutAttr d[3];
    zattrint(&d[0], ZOK_COLTYPE, 5);
    zattrstr(&d[1], ZOK_NAME, vxStringNew(c.name, int64_t(std::strlen(c.name))));
    zattraddr(&d[2], ZOK_STORAGE, ZOT_STORAGE, c.storage);
    zcheck(zobjcall(t, nullptr, vxOutColumnDefine, 3, d));
  }
  ZOutAttr d[4];
  zattrint(&d[0], ZOK_COLTYPE, 6);
  zattrstr(&d[1], ZOK_NAME, vxStringNew("Items", 5));
  zattrint(&d[2], ZOK_TEXTLEN, zrow.itemslen > 0 ? zrow.itemslen : 1);
  zattraddr(&d[3], ZOK_STORAGE, ZOT_STORAGE, zrow.items);
  zcheck(zobjcall(t, nullptr, vxOutColumnDefine, 4, d));
  zattrint(&d[0], ZOK_COLTYPE, 6);
  zattrstr(&d[1], ZOK_NAME, vxStringNew("ColMeans", 8));
  zattrint(&d[2], ZOK_TEXTLEN, zrow.colmeanslen > 0 ? zrow.colmeanslen : 1);
  zattraddr(&d[3], ZOK_STORAGE, ZOT_STORAGE, zrow.colmeans);
  zcheck(zobjcall(t, nullptr, vxOutColumnDefine, 4, d));
  zcheck(zobjcall(t, nullptr, vxOutColumnsEnd, 0, nullptr));
  char path[80];
  const int n = vxStringPrintf(path, int(sizeof path), "%.*s.%.*s.BridgeRecord", int(nm->familylen), nm->family,
                               int(nm->proclen), nm->proc);
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, t);
  zattrstr(&b[2], ZOK_TEMPLATE, vxStringNew(path, n > 0 ? n : int64_t(std::strlen(path))));
  if (zcheck(zobjcall(mgr, nullptr, vxOutTemplateBind, 3, b)) >= 0) {
    zcheck(zobjcall(t, nullptr, vxOutRowEmit, 0, nullptr));
    ZOutAttr c;
    zattrint(&c, ZOK_CLOSE291, 1);
    zcheck(zobjcall(t, nullptr, vxOutObjectClose, 1, &c));
    ZOutAttr r;
    zattrhandle(&r, ZOK_HANDLE, reinterpret_cast<void *>(b[0].value));
    zcheck(zobjcall(mgr, nullptr, vxOutObjectRelease, 1, &r));
  }
}

int64_t zcount(int slot) {
  if (slot >= 0 && slot < ZBRIDGE_NSLOTS) ++zrec.calls[slot];
  return 0;
}

int64_t zabort(ZBridgeContext *, int64_t, void *, void *) { return zcount(0); }

// Slot 1: a request; -1 is the STORE request, which reads the statement texts.
int64_t zrun(ZBridgeContext *ctx, int64_t request, void *, void *) {
  zcount(1);
  zrec.lastrequest = request;
  if (request == -1 && ctx && ctx->texts) {
    size_t at = std::strlen(zrec.texts);
    for (const ZStmtTextNode *n = ctx->texts->first; n; n = n->next) {
      ++zrec.ntexts;
      size_t len = n->length;
      if (at + len + 2 > sizeof zrec.texts) break;
      std::memcpy(zrec.texts + at, n->text, len);
      at += len;
      zrec.texts[at++] = '\n';
      zrec.texts[at] = '\0';
    }
    vxLogNotePrintf("The STORE request has been received; this host keeps no item stores.");
  }
  return request == -1 ? zstorerc : 0;
}

// Slot 4: the BY group's post-fitting statements; the stand-in writes what it received.
int64_t zstatements(ZBridgeContext *ctx, int64_t, void *, void *) {
  zcount(4);
  if (!ctx) return 0;
  zrow.group = double(zgroups);
  zrow.distcode = ctx->distcode;
  zrow.linkcode = ctx->linkcode;
  zrow.flags = ctx->flags;
  zrow.setup = zinfo.setup;
  zrow.request = zinfo.request ? 1 : 0;
  zrow.ordinal = ctx->ordinal;
  zrow.nointercept = ctx->nointercept;
  zrow.loglik = zinfo.loglik;
  zrow.aic = zinfo.aic;
  zrow.bic = zinfo.bic;
  zrow.nread = zinfo.nread;
  zrow.nused = zinfo.nused;
  zrow.sumwgt = zinfo.sumwgt;
  zrow.dic = zfit.dic;
  zrow.pd = zfit.pd;
  zgrouprecord(ctx);
  return 0;
}

int64_t zitem(ZBridgeContext *, int64_t code, void *pointer, void *) {
  zcount(5);
  if (zrec.nitems < 64) zrec.items[zrec.nitems++] = {code, pointer};
  if (code == 13) zcolmeans(static_cast<const double *>(pointer));
  char num[24];
  const int n = vxStringPrintf(num, int(sizeof num), zrow.itemslen ? " %lld" : "%lld", static_cast<long long>(code));
  if (n > 0 && zrow.itemslen + n <= int32_t(sizeof zrow.items)) {
    std::memcpy(zrow.items + zrow.itemslen, num, size_t(n));
    zrow.itemslen += n;
  }
  return 0;
}

// Slot 8: a BY group starts.
int64_t zgroup(ZBridgeContext *, int64_t, void *, void *) {
  ++zgroups;
  zgroupreset();
  return zcount(8);
}
int64_t zstore(ZBridgeContext *, int64_t, void *, void *) { return zcount(9); }
int64_t zordinal(ZBridgeContext *, int64_t, void *, void *) { return zcount(15); }

ZBridgeTable ztable = [] {
  ZBridgeTable t{};
  t.slot[0] = &zabort;
  t.slot[1] = &zrun;
  t.slot[4] = &zstatements;
  t.slot[5] = &zitem;
  t.slot[8] = &zgroup;
  t.slot[9] = &zstore;
  t.slot[15] = &zordinal;
  return t;
}();

int zbridgeentry(ZBridgeContext *ctx, int64_t *) {
  ++zrec.entries;
  zrec.context = ctx;
  if (!ctx) return 1;
  vxLogNotePrintf("Post-fitting statements are not run by this host: the %s bridge records what "
                  "the procedure hands over and does nothing more.", ZBRIDGE_MODULE);
  if (zentryrc != 0) return zentryrc;
  ctx->table = &ztable;
  zinfo = ZBridgeModelInfo{};
  zfit = ZBridgeFitRecord{};
  zgroups = 0;
  zgroupreset();
  ctx->modelinfo = &zinfo;
  ctx->fitrecord = &zfit;
  return 0;
}

const ZModuleDescriptor zbridgedesc = {
    0, 0xFFFF, 0x400, 0x400, {'m', 'y', 'r', 'l', 'm', 'r', 'b', 'r'}, {0, 0, 0, 0},
    reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(&zbridgeentry)), 3, 9683, 1151246, 15};

const char znotice[] = "myrlmrbr: stand-in post-fitting bridge";

const ZImageBlock zbridgeblock = {
    {{'M', 'Y', 'R', '_', 'I', 'm', 'a', 'g', 'e', '_', 'I', 'n', 'f', 'o', 'r', 'm', 'a', 't',
      'i', 'o', 'n', '='},
     {0, 0},
     ZIMAGE_MAGIC,
     8,
     "1.0",
     "myrlmrbr-1.0",
     __DATE__,
     zbridgeblock.list,
     znotice,
     "001",
     {0, 0, 0, 0}},
    {&zbridgedesc, nullptr}};

} // namespace

extern "C" {

__attribute__((visibility("default"))) const ZImageInfo *mcn_main(ZHostContext *ctx, void *handle) {
  zhostinstall(ctx, handle);
  return &zbridgeblock.info;
}

__attribute__((visibility("default"))) void vxvercn1(void *buffer) {
  char rec[ZVERSION_RECORD_SIZE] = "myrlmrbr stand-in post-fitting bridge";
  std::memcpy(buffer, rec, sizeof rec);
}

__attribute__((visibility("default"))) const ZBridgeRecord *myrlmrbr_record() { return &zrec; }

__attribute__((visibility("default"))) void myrlmrbr_control(int entryrc, int storerc) {
  zrec = ZBridgeRecord{};
  zentryrc = entryrc;
  zstorerc = storerc;
}
}
