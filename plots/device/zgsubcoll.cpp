// The graph collection of one plot statement: zgsubcoll asks the output manager for the
// graphics destinations (method 2385), loads the substitution image of the device-graphics
// services, takes the task's graphics state for the first graph and opens an associative
// collection on the output root whose keys are the destination names ("(" and ")" made "_") and
// whose values are lists of graph records; zgdestapply applies a destination's device, sizes,
// option text and flags to a graphics state (the context set-up's first destination, the
// current destination of each graph); zgsublibload loads the graphics libraries (unless
// the task's library already holds their member) and binds the graphics member; zgoutrec
// appends one 104-byte ZGraphRecord per drawn graph; zgdocument registers them all with the
// output document (method 4966) when the graphics state asked for it; zgsubclose releases the
// list (method 4968) and deletes the record's pool.
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_output.h"
#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// Images of the device-graphics services: code 0x40000 plus the host vector each provides.
constexpr int kSubstImage = 0x40000 + 125;   // "MYRXGSUB", the drawing services
constexpr int kGxlImage = 0x40000 + 127;     // "MYRXGGXL"
constexpr int kChartImage = 0x40000 + 277;   // "MYRCHT7 ", the chart catalog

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

void droppool(ZGfxOutput *out) {
  vxPoolDelete(out->pool);
  out->pool = nullptr;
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

// The task's library: the memory context word of the task, read once more when it is 0 (still
// 0: no library).
ZLibrary *tasklibrary() {
  void *lib = ztaskmemctx();
  if (!lib) lib = ztaskmemctx();
  return static_cast<ZLibrary *>(lib);
}

// A graphics member of *LIB ("__KWP_GSUBLIB", else "__GCB_GSUBLIB") with a filled slot: its
// index at *INDEX. A member's owner stands in for the library in the look-ups after it.
bool member(ZLibrary **lib, int64_t mode, uint32_t *index) {
  if (!*lib) return false;
  for (const char *name : {"__KWP_GSUBLIB", "__GCB_GSUBLIB"}) {
    uint32_t k = 0;
    ZLibrary *owner = nullptr;
    const uint32_t st = vxLibMemberFind(*lib, mode, name, 13, &k, &owner);
    if (owner) *lib = owner;
    if (st == 0 && zlibslot(*lib, k)) {
      *index = k;
      return true;
    }
  }
  return false;
}

}  // namespace

int zgsubcoll(ZGfxOutput *out) {
  // 1-3. The pool and the destination list.
  out->pool = vxPoolCreate(2048, 1024, 2);
  if (!out->pool) {
    vxNoMemoryReport(0);
    return ZRC_NOMEM;
  }
  ZOutAttr a[2];
  zattraddr(&a[0], ZOK_GFXDEST, ZOT_OBJECT, nullptr);
  check(zobjcall(out->outmgr, nullptr, vxOutMethod2385, 1, a));
  out->dests = reinterpret_cast<ZGfxDestList *>(a[0].value);
  if (!out->dests || out->dests->count < 1) {
    vxMessageIssue(580, 18);
    release(out);
    droppool(out);
    return ZRC_INTERNAL;
  }
  // 4. The substitution image of the drawing services.
  if (vxImageLoad(kSubstImage, "MYRXGSUB", 1) != 0) {
    vxMessageIssue(435, 721);
    vxMessageIssue(435, 660);
    release(out);
    droppool(out);
    vxStepEnd(ZRC_INTERNAL, 0);
    return ZRC_INTERNAL;
  }
  // 5-6. The catalog mode; the graphics state of the first graph, and whether the graphs go to
  // the output document.
  const uint64_t zero = 0;
  vxGfxCatalogModeSet(&zero, 2);
  out->state = vxGfxTaskStateGet(ztaskmemctx());
  if (out->state) {
    out->state->newgraph = 1;
    out->docrequested = out->state->flags & ZGFX_DOCUMENT;
  }
  // 7-8. The collection: one list per destination.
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

void zgdestapply(ZGfxState *st, const ZGfxDestination *d) {
  std::memset(st->device, ' ', 8);
  if (d->device) std::memcpy(st->device, d->device, d->devicelen < 8 ? d->devicelen : 8);
  if (d->size1 > 0) {
    st->size1 = d->size1;
    st->optbits |= 0x20;
  }
  if (d->size2 > 0) {
    st->size2 = d->size2;
    st->optbits |= 0x40;
  }
  st->option = d->option;
  st->optionlen = uint16_t(d->optionlen > 65535 ? 65535 : d->optionlen);
  // Out of its old option chain, to the front of the destination's.
  if (st->link.chain) {
    for (ZGfxOptLink **p = st->link.chain; *p; p = &(*p)->next)
      if (*p == &st->link) {
        *p = st->link.next;
        break;
      }
    st->link.next = nullptr;
    st->link.chain = nullptr;
  }
  if (d->optionchain) {
    st->link.next = *d->optionchain;
    *d->optionchain = &st->link;
    st->link.chain = d->optionchain;
  }
  st->flag1 = d->flags[0] == 0 ? 1 : 0;
  st->flag2 = d->flags[1] == 0 ? 1 : 0;
  if (d->flags[2] == 0) st->flags &= uint8_t(~0x20);
  else if (st->allow20) st->flags |= 0x20;
}

int zgsublibload(void *state, int mode, int) {
  // 1-2. The device, and the chart catalog's image (its answer does not matter).
  if (vxDeviceQuery(0, 1, 2) != 0) return -1;
  vxImageLoad(kChartImage, "MYRCHT7 ", 2);
  // 3-4. A graphics member in the task's library means the images are loaded; else load them.
  ZLibrary *lib = tasklibrary();
  uint32_t index = 0;
  const bool found = member(&lib, mode, &index);
  if (!found) {
    const struct {
      int code;
      const char *name;
    } images[] = {{kSubstImage, "MYRXGSUB"}, {kGxlImage, "MYRXGGXL"}};
    for (const auto &im : images)
      if (vxImageLoad(im.code, im.name, mode == 2 ? 2 : 1) != 0) {
        vxMessageIssue(129, 53, 8, im.name);
        return 1;
      }
  }
  // 5-7. The device must be ready; a member found after the load is bound.
  if (vxGfxDeviceNotReady(static_cast<ZGfxState *>(state)) != 0) return 1;
  if (found) return 0;
  if (!member(&lib, 0, &index)) return 1;
  vxGfxModeSet(255, index);
  return 0;
}

int zgoutrec(ZGfxOutput *out) {
  // 1. A graph name waiting in the host's string context names this graph (and is used up).
  ZHostString *name = out->graphname;
  if (ZStringContext *sc = vxStringContextGet(0); sc && sc->pendinglen > 0) {
    name = vxStringNew(sc->pending, sc->pendinglen > 32 ? 32 : sc->pendinglen);
    sc->pendinglen = 0;
  }
  // 2. The record.
  auto *r = static_cast<ZGraphRecord *>(zmemget(out->pool, sizeof(ZGraphRecord), ZPOOL_WORKRAW));
  std::memcpy(r->libref, out->libref, 8);
  r->catlen = out->catlen > 32 ? 32 : out->catlen;
  std::memcpy(r->catalog, out->catalog, 32);
  r->entrylen = 8;
  std::memcpy(r->entry, out->entry, 8);
  r->name = name;
  r->description = out->graphdesc;
  // 3-4. Appended to its destination's list.
  ZOutAttr a;
  zattraddr(&a, ZOK_HANDLE, ZOT_OBJECT, r);
  check(zobjcall(destlist(out, out->destname), nullptr, vxOutFactoidAdd, 1, &a));
  return 0;
}

int zgdocument(ZGfxOutput *out) {
  if (!out->docrequested || !out->dests) return 0;
  // 2. The graphs go to the document: the state's bit again, and the task's document flag.
  if (out->state) out->state->flags |= ZGFX_DOCUMENT;
  if (ZGfxTaskBlock *tb = vxGfxTaskBlockGet(ztaskmemctx())) tb->document = 1;
  // 3. One record per destination, zeroed: a skipped destination registers no graph (the host
  // reads every record's count).
  const uint64_t n = out->dests->count;
  auto *recs = static_cast<ZOutAttr *>(zmemget(out->pool, 32 * n, ZPOOL_WORKZ));
  auto *doc = static_cast<ZGfxDestList *>(zmemget(out->pool, sizeof(ZGfxDestList), ZPOOL_WORKZ));
  std::memset(doc, 0, sizeof *doc);
  doc->count = n;
  doc->items = recs;
  // 4. Each destination's graphs in list order (a "DOCUMENT" destination after the first is
  // left out).
  for (uint64_t i = 0; i < n; i++) {
    const ZGfxDestination *d = dest(out, i);
    ZHostString *key = vxStringNew(d->name, int64_t(d->namelen));
    vxTextUpcase(d->name, int64_t(d->namelen));
    if (i > 0 && d->namelen == 8 && std::memcmp(d->name, "DOCUMENT", 8) == 0) continue;
    ZOutHandle *list = destlist(out, key);
    ZOutAttr count;
    zattrint(&count, ZOK_COUNT, 0);
    check(zobjattr(list, ZOE_QUERY, 1, &count));
    const uint64_t m = count.value;
    auto *g = static_cast<ZOutAttr *>(zmemget(out->pool, 32 * (m ? m : 1), ZPOOL_WORKRAW));
    for (uint64_t j = 0; j < m; j++) {
      ZOutAttr it[2];
      zattrint(&it[0], ZOK_HANDLE, int64_t(j + 1));
      zattraddr(&it[1], ZOK_HANDLE, ZOT_OBJECT, nullptr);
      check(zobjcall(list, nullptr, vxOutChildFind, 2, it));
      zattraddr(&g[j], ZOK_HANDLE, ZOT_OBJECT, reinterpret_cast<void *>(it[1].value));
    }
    recs[i].len = m;
    recs[i].text = g;
  }
  // 5. Registered with the output manager, with the last graph's name and description.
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
  if (out->pool) droppool(out);
}
