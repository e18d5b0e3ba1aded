// MurmurHash3 x86_32 and the whole-word x64_128 mixing (see zmurmur.h).
#include "rng/zmurmur.h"

#include <bit>
#include <cstring>

// Hashes a byte key to 32 bits, or whole 64-bit words to 128 bits that zmurmur64 folds to 64. Each
// hash starts from the seed, mixes in the key piece by piece, then adds the length and finalises.
// Nothing is kept between calls, so equal arguments give equal results.
uint32_t zmurmur32(const void *key, int32_t length, uint32_t seed) {
  const auto *data = static_cast<const uint8_t *>(key);
  const int32_t nblocks = length > 0 ? length / 4 : 0;
  constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  uint32_t h = seed;
  for (int32_t i = 0; i < nblocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + 4 * i, 4);   // little-endian block
    k *= c1;
    k = std::rotl(k, 15);
    k *= c2;
    h ^= k;
    h = std::rotl(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const uint8_t *tail = data + 4 * nblocks;
  uint32_t k = 0;
  // Falls through from the highest byte down: length 7 has one block, then bytes 6, 5 and 4 form
  // k. With no tail, h stays as it is.
  switch (length > 0 ? length & 3 : 0) {
  case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
  case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
  case 1:
    k ^= tail[0];
    k *= c1;
    k = std::rotl(k, 15);
    k *= c2;
    h ^= k;
  }
  h ^= static_cast<uint32_t>(length);
  return zfmix32(h);
}

void zmurmur128(const uint64_t *words, int32_t n, uint64_t seed, uint64_t out[2]) {
  constexpr uint64_t c1 = 0x87C37B91114253D5ull, c2 = 0x4CF5AD432745937Full;
  uint64_t h1 = seed, h2 = seed;
  const uint64_t filler = zfmix64(seed);
  for (int32_t i = 0; i < n; i += 2) {
    uint64_t k1 = words[i];
    // With n = 3 the pairs are (words[0], words[1]) and (words[2], filler), so nothing past the
    // array is read.
    uint64_t k2 = i + 1 < n ? words[i + 1] : filler;
    k1 *= c1;
    k1 = std::rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = std::rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52DCE729;
    k2 *= c2;
    k2 = std::rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = std::rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495AB5;
  }
  // The filler counts towards the length: n = 3 gives 4 / 2 x 16 = 32, as n = 4 does.
  const uint64_t len = n > 0 ? static_cast<uint64_t>((n + 1) / 2) * 16 : 0;
  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = zfmix64(h1);
  h2 = zfmix64(h2);
  h1 += h2;
  h2 += h1;
  out[0] = h1;
  out[1] = h2;
}

uint64_t zmurmur64(const uint64_t *words, int32_t n, uint64_t seed) {
  uint64_t r[2];
  zmurmur128(words, n, seed, r);
  return r[0] ^ r[1];
}
