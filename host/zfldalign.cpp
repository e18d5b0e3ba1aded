// zfldalign, zfldalignlen: aligning a field's text in place.
#include <cstring>

#include "host/zfield.h"

// Codes 'L'/'l' left, 'R'/'r' right, 'C'/'c' centre (an odd spare blank goes to the right); any
// other code only measures. Reports the trimmed length and the text's new start.
void zfldalign(void *field, uint32_t len, uint32_t code, uint32_t *trimmed, uint32_t *start) {
  auto *f = static_cast<uint8_t *>(field);
  uint32_t s = 0;
  while (f && s < len && f[s] == ' ') ++s;
  if (!f || len == 0 || s == len) {
    if (trimmed) *trimmed = 0;
    if (start) *start = 0;
    return;
  }
  uint32_t e = len;
  while (e > s && f[e - 1] == ' ') --e;
  uint32_t t = e - s;
  uint32_t target = s;
  switch (code) {
  case 'L': case 'l': target = 0; break;
  case 'R': case 'r': target = len - t; break;
  case 'C': case 'c': target = (len - t) / 2; break;
  default: break;
  }
  if (target != s) {
    std::memmove(f + target, f + s, t);
    if (target < s) std::memset(f + target + t, ' ', s + t - (target + t));   // vacated tail
    else std::memset(f + s, ' ', target - s);                                  // vacated head
  }
  if (trimmed) *trimmed = t;
  if (start) *start = target;
}

uint32_t zfldalignlen(void *field, uint32_t len, uint32_t code) {
  uint32_t t = 0;
  zfldalign(field, len, code, &t, nullptr);
  return t;
}
