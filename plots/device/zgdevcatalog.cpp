// zgdevcatalog, zgdevlookup: graphics device descriptions in the device catalogs.
//
// A device's description is an entry of type "DEV" named after the device in the catalog
// "DEVICES" of the libraries GDEVICE0, GDEVICE1, ..., GDEVICE9 and then MYRHELP; the first
// library that holds it wins. zgdevcatalog returns the entry's first 32-bit word;
// zgdevlookup reads the whole description (tag "version7", format byte "X") into a cache of
// 1048-byte blocks keyed by the upper-cased device name.
#include <algorithm>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"

namespace {

constexpr char kCatalog[9] = "DEVICES ";
constexpr char kType[9] = "DEV     ";

// The device name as an 8-character key: cut at a NUL, trailing blanks dropped, blank-padded.
void devkey(const char *name, int32_t len, char *key) {
  std::memset(key, ' ', 8);
  int32_t n = 0;
  while (name && n < len && n < 8 && name[n] != 0) n++;
  while (n > 0 && name[n - 1] == ' ') n--;
  if (n > 0) std::memcpy(key, name, size_t(n));
}

// Opens the entry KEY of type "DEV" in the first library that holds it. 0 with *HANDLE open,
// 1 when no library holds it. With TAG, a library whose entry carries another tag is passed by.
int openentry(const char *key, const char *tag, void **handle, ZEntryAttr *attr) {
  char lib[9] = "GDEVICE0";
  for (int k = 0; k <= 10; k++) {
    if (k < 10) lib[7] = char('0' + k);
    else std::memcpy(lib, "MYRHELP ", 8);
    ZEntryInfo info;
    std::memset(&info, 0, sizeof info);
    while (vxEntryNext(lib, kCatalog, &info) == 0) {
      if (std::memcmp(info.name, key, 8) != 0 || std::memcmp(info.type, kType, 8) != 0) continue;
      if (vxEntryOpen(lib, kCatalog, key, kType, handle) != 0) break;
      std::memset(attr, 0, sizeof *attr);
      if (vxEntryAttrGet(*handle, attr) == 0 && (!tag || std::memcmp(attr->tag, tag, 8) == 0)) return 0;
      vxEntryRelease(*handle);
      break;
    }
  }
  return 1;
}

}  // namespace

uint32_t zgdevcatalog(const char *name, int32_t len) {
  char key[8];
  devkey(name, len, key);
  void *h = nullptr;
  ZEntryAttr attr;
  if (openentry(key, nullptr, &h, &attr) != 0) return 0;
  uint32_t v = 0;
  int64_t got = 0;
  if (attr.length < 4 || vxEntryRead(h, &v, 4, &got) != 0 || got != 4) v = 0;
  vxEntryRelease(h);
  return v;
}

int zgdevlookup(ZGfxDevCache *cache, const char *name, int32_t len, ZGfxDevDesc **desc) {
  *desc = nullptr;
  char key[8];
  devkey(name, len, key);
  vxTextUpcase(key, 8);
  for (ZGfxDevDesc *d = cache->head; d; d = d->next)
    if (std::memcmp(d->name, key, 8) == 0) {
      *desc = d;
      return 0;
    }
  void *h = nullptr;
  ZEntryAttr attr;
  if (openentry(key, "version7", &h, &attr) != 0) return 1;
  auto *d = static_cast<ZGfxDevDesc *>(cache->pool->alloc(cache->pool, ZGFX_DEVDESC, ZPOOL_WORKZ));
  if (!d) {
    vxEntryRelease(h);
    vxNoMemoryReport(ZGFX_DEVDESC);
    return ZRC_NOMEM;
  }
  std::memset(d, 0, sizeof *d);
  std::memcpy(d->name, key, 8);
  const int64_t n = int64_t(std::min<uint64_t>(attr.length, ZGFX_DEVDESC - 16));
  int64_t got = 0;
  const int32_t rc = vxEntryRead(h, &d->format, n, &got);
  vxEntryRelease(h);
  if (rc != 0 || got < 1 || d->format != 'X') {
    vxMessageIssue(214, 14, key);
    zpoolfree(cache->pool, d);
    return 14;
  }
  d->next = cache->head;
  cache->head = d;
  *desc = d;
  return 0;
}
