// The stand-in post-fitting bridge. It is loaded like any module (mcn_main, vxvercn1, an image
// block naming "myrlmrbr"); its entry is called once with the bridge context and fills the
// context's function table. Every call is recorded for tests, and the log says that this host
// does not run post-fitting statements.
#include <cstring>

#include "bridge/zbridgerec.h"
#include "host/zimage.h"
#include "host/zsvc_core.h"

namespace {

ZBridgeRecord zrec;
int zentryrc = 0, zstorerc = 0;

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

int64_t zstatements(ZBridgeContext *, int64_t, void *, void *) { return zcount(4); }

int64_t zitem(ZBridgeContext *, int64_t code, void *pointer, void *) {
  zcount(5);
  if (zrec.nitems < 64) zrec.items[zrec.nitems++] = {code, pointer};
  return 0;
}

int64_t zgroup(ZBridgeContext *, int64_t, void *, void *) { return zcount(8); }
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
