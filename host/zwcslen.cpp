// zwcslen0, zwcstrimlen: lengths of UTF-16 texts.
#include "host/zwcs.h"

uint64_t zwcslen0(const char16_t *text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Length without trailing blanks (0x0020).
uint64_t zwcstrimlen(const char16_t *text, uint64_t len) {
  if (!text) return 0;
  while (len > 0 && text[len - 1] == u' ') --len;
  return len;
}
