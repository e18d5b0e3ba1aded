// zasciiupper, zasciilower: ASCII letters to upper or lower case in place.
#include "host/zfield.h"

void zasciiupper(void *buf, int64_t len) {
  if (!buf) return;
  auto *p = static_cast<uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<uint8_t>(p[i] - 32);
}

void zasciilower(void *buf, int64_t len) {
  if (!buf) return;
  auto *p = static_cast<uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<uint8_t>(p[i] + 32);
}
