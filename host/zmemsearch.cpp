// zmemchri, zmemfind, zmemspn, zmemindex, zmemskip: searching byte strings.
#include <cstring>

#include "host/zfield.h"

// Index of the first byte equal to BYTE; -1 (as u32) when absent, for length 0 or a null buffer.
uint32_t zmemchri(const void *buf, uint32_t len, int byte) {
  if (!buf || len == 0) return static_cast<uint32_t>(-1);
  const void *p = std::memchr(buf, byte & 0xFF, len);
  return p ? static_cast<uint32_t>(static_cast<const uint8_t *>(p) - static_cast<const uint8_t *>(buf))
           : static_cast<uint32_t>(-1);
}

// Index of the first occurrence of the needle; only positions 0 .. len - nlen are tried. A
// negative needle length means a NUL-terminated needle; an empty needle gives 0, an empty
// haystack -1.
int32_t zmemfind(const void *hay, uint32_t len, const void *needle, int32_t nlen) {
  if (!needle) return 0;
  size_t n = nlen < 0 ? std::strlen(static_cast<const char *>(needle)) : static_cast<size_t>(nlen);
  if (n == 0) return 0;
  if (!hay || len == 0 || n > len) return -1;
  const auto *h = static_cast<const uint8_t *>(hay);
  const auto *nd = static_cast<const uint8_t *>(needle);
  for (size_t i = 0; i + n <= len; ++i)
    if (h[i] == nd[0] && std::memcmp(h + i + 1, nd + 1, n - 1) == 0) return static_cast<int32_t>(i);
  return -1;
}

// Index of the first byte that is not in SET; -1 when every byte is or the length is 0; 0 when
// the set is empty.
int64_t zmemspn(const void *buf, int64_t len, const void *set, int64_t setsize) {
  if (!buf || len <= 0) return -1;
  if (!set || setsize <= 0) return 0;
  bool in[256] = {};
  for (int64_t k = 0; k < setsize; ++k) in[static_cast<const uint8_t *>(set)[k]] = true;
  const auto *p = static_cast<const uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (!in[p[i]]) return i;
  return -1;
}

int64_t zmemindex(const void *buf, int64_t len, int byte) {
  if (!buf || len <= 0) return -1;
  const auto *p = static_cast<const uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (p[i] == static_cast<uint8_t>(byte)) return i;
  return -1;
}

int64_t zmemskip(const void *buf, int64_t len, int byte) {
  if (!buf || len <= 0) return -1;
  const auto *p = static_cast<const uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (p[i] != static_cast<uint8_t>(byte)) return i;
  return -1;
}
