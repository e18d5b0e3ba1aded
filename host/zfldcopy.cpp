// zfldcopy, zstrtofld: copying text into blank-padded fields.
#include <cstring>

#include "host/zfield.h"

// Copies min(slen, dlen) bytes (overlap-safe) and blanks the rest of the target.
void zfldcopy(const void *src, int32_t slen, void *dst, int32_t dlen) {
  if (!dst || dlen <= 0) return;
  int32_t n = (!src || slen <= 0) ? 0 : (slen < dlen ? slen : dlen);
  if (n) std::memmove(dst, src, static_cast<size_t>(n));
  std::memset(static_cast<char *>(dst) + n, ' ', static_cast<size_t>(dlen - n));
}

// As zfldcopy, returning the copied length. A negative target length ~n (-n-1) asks for a
// NUL-terminated copy of at most n bytes, not padded.
int32_t zstrtofld(const void *src, int32_t slen, void *dst, int32_t dlen) {
  if (!dst) return 0;
  auto *d = static_cast<char *>(dst);
  if (dlen < 0) {
    int32_t cap = ~dlen;
    int32_t n = (!src || slen <= 0) ? 0 : (slen < cap ? slen : cap);
    if (n) std::memmove(d, src, static_cast<size_t>(n));
    d[n] = '\0';
    return n;
  }
  if (!src) {
    std::memset(d, ' ', static_cast<size_t>(dlen));
    return 0;
  }
  int32_t n = slen <= 0 ? 0 : (slen < dlen ? slen : dlen);
  zfldcopy(src, slen, dst, dlen);
  return n;
}
