// zmemallis, zmemallis0, zmemfill, zmemrepl, zmemxlat: filling, testing and translating bytes.
#include <cstring>

#include "host/zfield.h"

namespace {

// Whether the LEN bytes at P all equal BYTE: eight at a time, then the rest one by one.
bool allbytes(const uint8_t *p, uint64_t len, uint8_t byte) {
  const uint64_t word = 0x0101010101010101ull * byte;
  uint64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (x != word) return false;
  }
  for (; i < len; ++i)
    if (p[i] != byte) return false;
  return true;
}

}  // namespace

// 1 when every byte equals BYTE (also for length <= 0), else 0.
int32_t zmemallis(int byte, const void *buf, int64_t len) {
  if (len <= 0) return 1;
  if (!buf) return 0;
  return allbytes(static_cast<const uint8_t *>(buf), uint64_t(len), static_cast<uint8_t>(byte)) ? 1
                                                                                                : 0;
}

int32_t zmemallis0(int byte, const void *buf, uint64_t len) {
  if (len == 0) return 1;
  if (!buf) return 0;
  return allbytes(static_cast<const uint8_t *>(buf), len, static_cast<uint8_t>(byte)) ? 1 : 0;
}

void zmemfill(void *buf, int byte, int64_t len) {
  if (buf && len > 0) std::memset(buf, byte & 0xFF, static_cast<size_t>(len));
}

void zmemrepl(void *buf, int64_t len, int newbyte, int oldbyte) {
  if (!buf || len <= 0) return;
  auto *p = static_cast<uint8_t *>(buf);
  for (int64_t i = 0; i < len; ++i)
    if (p[i] == static_cast<uint8_t>(oldbyte)) p[i] = static_cast<uint8_t>(newbyte);
}

// Each byte found in FROM is replaced by the byte at the same place of TO (first occurrence
// in FROM wins).
void zmemxlat(void *buf, uint32_t len, const void *to, const void *from, int32_t setsize) {
  if (!buf || !to || !from || setsize <= 0) return;
  int16_t map[256];
  for (auto &m : map) m = -1;
  const auto *f = static_cast<const uint8_t *>(from);
  const auto *t = static_cast<const uint8_t *>(to);
  for (int32_t k = setsize - 1; k >= 0; --k) map[f[k]] = t[k];
  auto *p = static_cast<uint8_t *>(buf);
  for (uint32_t i = 0; i < len; ++i)
    if (map[p[i]] >= 0) p[i] = static_cast<uint8_t>(map[p[i]]);
}
