// zmemcopy, zmemmove, zmemcmp3, zstrcopy0: copying and comparing bytes.
#include <cstring>

#include "host/zfield.h"

// Copies LEN bytes; the areas must not overlap.
void zmemcopy(const void *src, void *dst, int64_t len) {
  if (src && dst && len > 0) std::memcpy(dst, src, static_cast<size_t>(len));
}

// Copies LEN bytes, correct when the areas overlap.
void zmemmove(const void *src, void *dst, int64_t len) {
  if (src && dst && len > 0) std::memmove(dst, src, static_cast<size_t>(len));
}

// -1, 0 or 1 at the first differing byte (unsigned).
int32_t zmemcmp3(const void *a, const void *b, int64_t len) {
  if (len <= 0) return 0;
  int c = std::memcmp(a, b, static_cast<size_t>(len));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Copies NUL-terminated text with its NUL; null target: nothing; null source: empty text.
void zstrcopy0(const char *src, char *dst) {
  if (!dst) return;
  if (!src) { dst[0] = '\0'; return; }
  std::strcpy(dst, src);
}
