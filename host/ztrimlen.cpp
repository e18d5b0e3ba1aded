// ztrimlen, zstrlen0: lengths of fields and NUL-terminated texts.
#include "host/zfield.h"

uint64_t ztrimlen(const void *field, uint64_t len) {
  if (!field) return 0;
  const auto *p = static_cast<const uint8_t *>(field);
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

uint64_t zstrlen0(const char *text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n]) ++n;
  return n;
}
