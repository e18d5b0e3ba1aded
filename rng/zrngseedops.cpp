// Shared seed operations (see zrngseedops.h).
#include "rng/zrngseedops.h"

#include <cmath>
#include <cstring>

#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"

// The branches run from exact to filled. A key that covers the area is cut to k bytes. Otherwise
// option bit 2 is tested before bit 1, so with both set the key is repeated and the area is not
// kept.
int32_t zrngkeyrule(void *area, uint64_t k, const uint8_t *key, int32_t length, uint64_t options) {
  auto *a = static_cast<uint8_t *>(area);
  if (length < 1) return 0;
  const uint64_t len = static_cast<uint64_t>(length);
  if (len >= k) {
    std::memcpy(a, key, k);
    return 2;
  }
  if (options & 2) {
    // The last copy is cut to what still fits: k = 8 with a 3-byte key copies 3 bytes at 0, 3 at 3
    // and 2 at 6.
    for (uint64_t at = 0; at < k; at += len) std::memcpy(a + at, key, at + len <= k ? len : k - at);
    return 3;
  }
  std::memcpy(a, key, len);
  // Bytes from len on keep what the area held before, so the caller must have put defined contents
  // there.
  if (options & 1) return 1;
  if (k < 8) {
    std::memset(a + len, 0, k - len);
    return 4;
  }
  // W[0] is the source of the first mixed word, so a short key must be padded before the loop
  // reads it. With k = 16 and a 5-byte key, bytes 5 to 7 become 0, n is 1 and W[1] = fmix64(W[0]).
  if (len < 8) std::memset(a + len, 0, 8 - len);
  const uint64_t words = k / 8;
  const uint64_t n = len / 8 > 0 ? len / 8 : 1;
  for (uint64_t j = n; j < words; ++j) {
    uint64_t w;
    std::memcpy(&w, a + 8 * (j - n), 8);
    w = zfmix64(w);
    std::memcpy(a + 8 * j, &w, 8);
  }
  return 4;
}

int32_t zrngseedbytes32(void *s, const uint8_t *key, int32_t length, uint64_t options) {
  return zrngkeyrule(s, 4, key, length, options);
}
int32_t zrngseedbytes64(void *s, const uint8_t *key, int32_t length, uint64_t options) {
  return zrngkeyrule(s, 8, key, length, options);
}
int32_t zrngseedbytes128(void *s, const uint8_t *key, int32_t length, uint64_t options) {
  return zrngkeyrule(s, 16, key, length, options);
}
int32_t zrngseedbytesno(void *, const uint8_t *, int32_t length, uint64_t) {
  return length < 1 ? 0 : -1;
}

// The conditional has a 64-bit type, so a 32-bit seed is zero-extended. The result is 1 for an
// automatic seed as well.
int32_t zrngseed32to64(void *word, uint32_t seed) {
  *static_cast<uint64_t *>(word) = seed ? seed : zrngautoseed64();
  return 1;
}
int32_t zrngseed64set(void *word, uint64_t seed) {
  *static_cast<uint64_t *>(word) = seed ? seed : zrngautoseed64();
  return 2;
}

int32_t zrngseed32set(void *x, uint32_t seed) {
  *static_cast<uint32_t *>(x) = seed ? seed : zrngautoseed32();
  return 2;
}
// Folding lets the high half of the seed count: 0x100000002 gives 2 ^ 1 = 3, where plain
// truncation would give 2.
int32_t zrngseed64to32(void *x, uint64_t seed) {
  *static_cast<uint32_t *>(x) = seed ? static_cast<uint32_t>(seed ^ (seed >> 32)) : zrngautoseed32();
  return 1;
}
int32_t zrngseedrealto32(void *x, double seed) {
  *static_cast<uint32_t *>(x) = static_cast<uint32_t>(zrngrealseed(seed, 32));
  return 1;
}

// Needs k of at least 8, because the mark goes into byte 7, the top byte of the first word in
// little-endian order. One nonzero byte anywhere leaves the area untouched.
void zrngkeynonzero(void *area, uint64_t k) {
  const auto *b = static_cast<const uint8_t *>(area);
  for (uint64_t i = 0; i < k; ++i)
    if (b[i]) return;
  static_cast<uint8_t *>(area)[7] = 0x80;
}

// Both branches pass through a double, so even a 64-bit automatic seed carries at most 53
// significant bits.
uint64_t zrngrealseed(double value, int width) {
  if (zrngmissing(value)) value = 0.0;
  double v;
  if (value > 0)
    v = zrngseedfromreal(value, width == 32 ? 4294967295ull : UINT64_MAX);
  else
    v = width == 32 ? static_cast<double>(zrngautoseed32()) : zrngnearest(zrngautoseed64());
  if (width == 32) return static_cast<uint32_t>(zrngdtoi64(v));
  return zrngdtou64(v);
}

// The result true says only that a number was given, not that *m is nonzero: 2^32 at width 32
// leaves the remainder 0. fmod keeps the sign of the value, so -1 stays -1 and wraps to 0xFFFFFFFF
// at width 32.
bool zrngrealstream(double value, int width, uint64_t *m) {
  if (zrngmissing(value) || value == 0.0) return false;
  if (width == 32)
    *m = static_cast<uint32_t>(zrngdtoi64(std::fmod(value, 0x1p32)));
  else
    *m = zrngdtou64(std::fmod(value, 0x1p64));
  return true;
}
