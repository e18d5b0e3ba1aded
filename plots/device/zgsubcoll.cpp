// The graph collection of one plot statement: zgsubcoll asks the output manager for the
// graphics destinations (method 2385) and opens an associative collection on the output root
// whose keys are the destination names ("(" and ")" made "_") and whose values are lists of
// graph records; zgoutrec appends one 104-byte ZGraphRecord per drawn graph; zgdocument
// registers them all with the output document (method 4966); zgsubclose releases the list
// (method 4968) and deletes the record's pool.
#include <cstring>

#include "host/zsvc_output.h"
#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// A failed method reports its status and ends the step with the status itself.
void check(int32_t st) {
  if (st < 0) {
    vxStatusReport(0, uint32_t(st));
    vxStepEnd(st, 0);
  }
}

void release(ZGfxOutput *out) {
  if (!out->dests) return;
  ZOutAttr a;
  zattraddr(&a, ZOK_GFXDEST, ZOT_OBJECT, out->dests);
  out->dests = nullptr;
  check(zobjcall(out->outmgr, nullptr, vxOutMethod4968, 1, &a));
}

ZOutHandle *openlist(ZGfxOutput *out, const char *kind, uint64_t len) {
  ZOutAttr a[3];
  zattrtext(&a[0], ZOK_SYSTEM, "collection", 10);
  zattrtext(&a[1], ZOK_KIND, kind, len);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  check(zobjcall(out->outroot, nullptr, vxOutObjectOpen, 3, a));
  return reinterpret_cast<ZOutHandle *>(a[2].value);
}

const ZGfxDestination *dest(const ZGfxOutput *out, uint64_t i) {
  return reinterpret_cast<const ZGfxDestination *>(out->dests->items[i].value);
}

// The list of graph records of the destination named NAME.
ZOutHandle *destlist(ZGfxOutput *out, ZHostString *name) {
  ZOutAttr a[2];
  zattrstr(&a[0], ZOK_HANDLE, name);
  zattrhandle(&a[1], ZOK_HANDLE, nullptr);
  check(zobjcall(out->collection, nullptr, vxOutChildFind, 2, a));
  return reinterpret_cast<ZOutHandle *>(a[1].value);
}

}  // namespace

int zgsubcoll(ZGfxOutput *out) {
  out->pool = vxPoolCreate(2048, 1024, 2);
  if (!out->pool) {
    vxNoMemoryReport(0);
    return 1016;
  }
  ZOutAttr a[2];
  zattraddr(&a[0], ZOK_GFXDEST, ZOT_OBJECT, nullptr);
  check(zobjcall(out->outmgr, nullptr, vxOutMethod2385, 1, a));
  out->dests = reinterpret_cast<ZGfxDestList *>(a[0].value);
  if (!out->dests || out->dests->count < 1) {
    vxMessageIssue(580, 18);
    release(out);
    vxPoolDelete(out->pool);
    out->pool = nullptr;
    return 1012;
  }
  out->docrequested = 8;   // this host's graphs always go to the document
  out->collection = openlist(out, "associativearray", 16);
  for (uint64_t i = 0; i < out->dests->count; i++) {
    const ZGfxDestination *d = dest(out, i);
    for (uint64_t k = 0; k < d->namelen; k++)
      if (d->name[k] == '(' || d->name[k] == ')') d->name[k] = '_';
    ZOutHandle *list = openlist(out, "list", 4);
    zattrstr(&a[0], ZOK_HANDLE, vxStringNew(d->name, int64_t(d->namelen)));
    zattrhandle(&a[1], ZOK_HANDLE, list);
    check(zobjcall(out->collection, nullptr, vxOutFactoidAdd, 2, a));
  }
  return 0;
}

int zgsublibload(void *, int, int) { return vxDeviceQuery(0, 1, 2) != 0 ? -1 : 0; }

int zgoutrec(ZGfxOutput *out) {
  auto *r = static_cast<ZGraphRecord *>(out->pool->alloc(out->pool, sizeof(ZGraphRecord), 0x2000));
  if (!r) {
    vxNoMemoryReport(sizeof(ZGraphRecord));
    return 0;
  }
  std::memcpy(r->libref, out->libref, 8);
  r->catlen = out->catlen > 32 ? 32 : out->catlen;
  std::memcpy(r->catalog, out->catalog, 32);
  r->entrylen = 8;
  std::memcpy(r->entry, out->entry, 8);
  r->name = out->graphname;
  r->description = out->graphdesc;
  ZOutAttr a;
  zattraddr(&a, ZOK_HANDLE, ZOT_OBJECT, r);
  check(zobjcall(destlist(out, out->destname), nullptr, vxOutFactoidAdd, 1, &a));
  return 0;
}

int zgdocument(ZGfxOutput *out) {
  if (!out->docrequested || !out->dests) return 0;
  const uint64_t n = out->dests->count;
  // The records come zeroed: a skipped destination registers 0 graphs.
  auto *recs = static_cast<ZOutAttr *>(out->pool->alloc(out->pool, 32 * n, 0x2006));
  auto *doc = static_cast<ZGfxDestList *>(out->pool->alloc(out->pool, sizeof(ZGfxDestList), 0x2006));
  if (!recs || !doc) {
    vxNoMemoryReport(int64_t(32 * n));
    return 0;
  }
  std::memset(recs, 0, 32 * n);
  std::memset(doc, 0, sizeof *doc);
  doc->count = n;
  doc->items = recs;
  for (uint64_t i = 0; i < n; i++) {
    const ZGfxDestination *d = dest(out, i);
    char up[64];
    const uint64_t len = d->namelen < 64 ? d->namelen : 64;
    for (uint64_t k = 0; k < len; k++) up[k] = char(d->name[k] >= 'a' && d->name[k] <= 'z' ? d->name[k] - 32 : d->name[k]);
    if (i > 0 && len == 8 && std::memcmp(up, "DOCUMENT", 8) == 0) continue;
    ZOutHandle *list = destlist(out, vxStringNew(d->name, int64_t(d->namelen)));
    // Its graphs in list order (index from 1 until the list ends).
    ZOutAttr items[256];
    uint64_t count = 0;
    for (; count < 256; count++) {
      ZOutAttr a[2];
      zattrint(&a[0], ZOK_HANDLE, int64_t(count + 1));
      zattraddr(&a[1], ZOK_HANDLE, ZOT_OBJECT, nullptr);
      if (zobjcall(list, nullptr, vxOutChildFind, 2, a) != 0) break;
      zattraddr(&items[count], ZOK_HANDLE, ZOT_OBJECT, reinterpret_cast<void *>(a[1].value));
    }
    if (count == 0) continue;
    auto *g = static_cast<ZOutAttr *>(out->pool->alloc(out->pool, 32 * count, 0x2000));
    if (!g) continue;
    std::memcpy(g, items, 32 * count);
    recs[i].len = count;
    recs[i].text = g;
  }
  ZOutAttr a[4];
  zattrstr(&a[0], ZOK_NAME, out->graphname);
  zattrstr(&a[1], ZOK_LABEL, out->graphdesc);
  zattraddr(&a[2], ZOK_GFXDEST, ZOT_OBJECT, out->dests);
  zattraddr(&a[3], ZOK_GFXDOC, ZOT_OBJECT, doc);
  check(zobjcall(out->outmgr, nullptr, vxOutMethod4966, 4, a));
  return 0;
}

void zgsubclose(ZGfxOutput *out) {
  release(out);
  if (out->pool) {
    vxPoolDelete(out->pool);
    out->pool = nullptr;
  }
}
