// Host services of the output system and graphics devices (vector 247, see zsvcnum.h).
#pragma once

#include "host/zhostctx.h"
#include "host/zsvcnum.h"

// (0, item, 2) -> for item 3, a value whose low byte is non-zero when no graphics device can be
// used; for item 1, 0 when a graphics device can be used.
ZSVC(vxDeviceQuery, ZSV_GFX, 0, int64_t, int64_t zero, int64_t item, int64_t two)
// () -> non-zero when a graphics device is still active at the end of the run.
ZSVC(vxGfxActive, ZSV_GFX, 1, int64_t)

// A library's slot table: a member's 32-bit index chooses a page (its high 16 bits) and a slot
// on it (the low 16 bits); an empty slot holds null.
struct ZLibrary {
  void **const *pages;
  uint32_t npages;
};
inline void *zlibslot(const ZLibrary *lib, uint32_t index) {
  const uint32_t page = index >> 16;
  if (!lib || !lib->pages || page >= lib->npages || !lib->pages[page]) return nullptr;
  return lib->pages[page][index & 0xffff];
}
inline constexpr uint32_t ZSTATUS_NOMEMBER = 0x80008026u;
// (library, mode, member name, its length, address receiving the member index, address
// receiving the member's owner) -> 0 when found, 0x80008026 when the member does not exist. A
// non-null owner is the library whose slot table holds the member.
ZSVC(vxLibMemberFind, ZSV_GFX, 2, uint32_t, ZLibrary *library, int64_t mode, const char *name,
     int64_t length, uint32_t *index, ZLibrary **owner)

// The host's string context: a graph name waiting for the next device graph (16-bit length
// and up to 32 characters).
struct ZStringContext {
  uint16_t pendinglen;
  char pending[32];
};
// (0) -> the host's string context, or null.
ZSVC(vxStringContextGet, ZSV_GFX, 3, ZStringContext *, int64_t zero)
// (integer, -16, 16-character field): the integer formatted left-aligned into the field.
ZSVC(vxNumberFormat16, ZSV_GFX, 4, void, int64_t value, int64_t width, char *out16)
