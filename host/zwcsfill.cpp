// zwcscopy0, zwcsfill, zwcsallis, zwcsskip: copying, filling and testing UTF-16 texts.
#include "host/zwcs.h"

void zwcscopy0(const char16_t *src, char16_t *dst) {
  if (!dst) return;
  if (!src) { dst[0] = 0; return; }
  while ((*dst++ = *src++) != 0) {}
}

void zwcsfill(char16_t *text, char16_t unit, int64_t len) {
  if (!text) return;
  for (int64_t i = 0; i < len; ++i) text[i] = unit;
}

// 1 when every unit equals UNIT (1 for length 0).
int32_t zwcsallis(char16_t unit, const char16_t *text, uint64_t len) {
  if (len == 0) return 1;
  if (!text) return 0;
  for (uint64_t i = 0; i < len; ++i)
    if (text[i] != unit) return 0;
  return 1;
}

// Index of the first unit that differs from UNIT; -1 when none, for null or length 0.
int64_t zwcsskip(const char16_t *text, int64_t len, char16_t unit) {
  if (!text || len <= 0) return -1;
  for (int64_t i = 0; i < len; ++i)
    if (text[i] != unit) return i;
  return -1;
}
