// Descriptor filling shared by every method's init, and the placeholder operations.
#include "rng/zrngdesc.h"

#include <cstring>

#include "rng/zrngmessage.h"

// Fills the part of a descriptor common to all methods and supplies operations that do nothing.
// The fill zeroes the whole record, operation slots included, so slots must be set after it, by
// zrngnostreams too.
void zrngdescfill(ZRngDescriptor *d, const ZRngMethodInfo *info) {
  std::memset(d, 0, sizeof *d);
  d->namecap = 16;
  d->desccap = 64;
  d->flags |= info->flags;
  size_t n = std::strlen(info->name);
  // Stopping at 15 leaves the last zeroed byte as terminator; a 20-character name keeps its first
  // 15.
  if (n > 15) n = 15;
  std::memcpy(d->name, info->name, n);
  for (size_t i = 0; i < n; ++i) d->wname[i] = static_cast<unsigned char>(info->name[i]);
  if (info->desc) {
    size_t m = std::strlen(info->desc);
    if (m > 63) m = 63;
    std::memcpy(d->desc, info->desc, m);
  }
  zrngmessage(1, ZRNG_MSG_INIT, info->desc ? d->desc : d->name);
  d->keybytes = info->keybytes;
  d->statebits = info->statebits;
  d->outbits = info->outbits;
  d->maxseed = info->maxseed;
  d->maxstream = info->maxstream;
}

int32_t zrngopnone() { return 0; }
int32_t zrngopnone(void *, uint32_t) { return 0; }
int32_t zrngopnone(void *, uint64_t) { return 0; }
int32_t zrngopnone(void *, const uint8_t *, int32_t, uint64_t) { return 0; }
int32_t zrngstreamrealnone(void *, double) { return 0; }

void zrngnostreams(ZRngOps *o) {
  // Each slot's type picks the overload, here the uint32_t one.
  o->stream32 = o->substrm32 = zrngopnone;
  o->stream64 = o->substrm64 = zrngopnone;
  o->streamreal = zrngstreamrealnone;
}
