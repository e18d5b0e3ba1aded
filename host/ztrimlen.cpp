// ztrimlen, zstrlen0, zutf8cut: lengths of fields and NUL-terminated texts, and the length a
// text may be cut to.
#include "host/zfield.h"

#include <cstring>

// The trailing blanks are passed eight bytes at a time (a blank-padded field of 256 bytes
// holding a short text is the common case), then byte by byte.
uint64_t ztrimlen(const void *field, uint64_t len) {
  if (!field) return 0;
  const auto *p = static_cast<const uint8_t *>(field);
  constexpr uint64_t blanks = 0x2020202020202020ull;
  while (len >= 8) {
    uint64_t x;
    std::memcpy(&x, p + len - 8, 8);
    if (x != blanks) break;
    len -= 8;
  }
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

uint64_t zstrlen0(const char *text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n]) ++n;
  return n;
}

uint64_t zutf8cut(const void *text, uint64_t len, uint64_t limit) {
  if (!text || len <= limit) return len;
  const auto *p = static_cast<const uint8_t *>(text);
  uint64_t n = limit;
  // Back over the continuation bytes (10xxxxxx) of the character that the limit splits: at most
  // three, as a character takes at most four bytes; bytes that are no UTF-8 are cut anywhere.
  for (int k = 0; k < 3 && n > 0 && (p[n] & 0xC0) == 0x80; ++k) --n;
  return n > 0 && (p[n] & 0xC0) == 0x80 ? limit : n;
}
