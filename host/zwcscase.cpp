// zwcsupper, zwcslower, zwcsupperx, zwcslowerx: case mapping of UTF-16 text.
//
// One unit through the 16-bit tables: the block entry of u >> 7 (-1: unchanged), then the
// delta at entry + (u AND 127): 0 unchanged, -128 look u up in the exception list, else u + delta
// modulo 2^16. In place, units above 127 go to the national-language object of the kernel
// object when there is one (slot 31 upper, 32 lower: (object, unit, 1)).
#include "host/zcasetab.h"
#include "host/zkernel.h"
#include "host/zwcs.h"

namespace {

char16_t map16(char16_t u, const int8_t *delta, const uint16_t *exc) {
  int16_t blk = zcaseblk[u >> 7];
  if (blk < 0) return u;
  int d = delta[blk + (u & 127)];
  if (d == -128) {
    for (const uint16_t *p = exc; p[0]; p += 2)
      if (p[0] == u) return static_cast<char16_t>(p[1]);
    return u;
  }
  return static_cast<char16_t>(static_cast<uint16_t>(u + d));
}

using ZNlsCaseFn = char16_t (*)(void *nls, char16_t unit, int one);

void mapinplace(char16_t *text, uint64_t len, bool up) {
  if (!text) return;
  void *nls = zknls();
  for (uint64_t i = 0; i < len; ++i) {
    char16_t u = text[i];
    if (nls && u > 127)
      text[i] = zobjslot<ZNlsCaseFn>(nls, up ? ZNLS_UPPER : ZNLS_LOWER)(nls, u, 1);
    else
      text[i] = up ? zwcunitupper(u) : zwcunitlower(u);
  }
}

void mapwide(char16_t *text, uint64_t len, const int32_t *blk, const int32_t *delta) {
  if (!text) return;
  for (uint64_t i = 0; i < len; ++i) {
    char16_t u = text[i];
    int32_t b = blk[u >> 7];
    if (b >= 0) text[i] = static_cast<char16_t>(static_cast<uint32_t>(u + delta[b + (u & 127)]));
  }
}

} // namespace

char16_t zwcunitlower(char16_t u) { return map16(u, zcaselower, zcaselowerexc); }
char16_t zwcunitupper(char16_t u) { return map16(u, zcaseupper, zcaseupperexc); }

void zwcsupper(char16_t *text, uint64_t len) { mapinplace(text, len, true); }
void zwcslower(char16_t *text, uint64_t len) { mapinplace(text, len, false); }

void zwcsupperx(char16_t *text, uint64_t len) { mapwide(text, len, zcasexupperblk, zcasexupper); }
void zwcslowerx(char16_t *text, uint64_t len) { mapwide(text, len, zcasexlowerblk, zcasexlower); }
