// MurmurHash3 (Austin Appleby, public domain, SMHasher): the x86 32-bit hash, the x64 128-bit
// mixing over whole 64-bit words, and the two finalisers, which are inlined at each use.
#pragma once

#include <cstdint>

// fmix32: h ^= h>>16; h *= 0x85EBCA6B; h ^= h>>13; h *= 0xC2B2AE35; h ^= h>>16.
inline uint32_t zfmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// fmix64: k ^= k>>33; k *= 0xFF51AFD7ED558CCD; k ^= k>>33; k *= 0xC4CEB9FE1A85EC53; k ^= k>>33.
inline uint64_t zfmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

// MurmurHash3_x86_32 of LENGTH bytes with SEED, exactly as published.
uint32_t zmurmur32(const void *key, int32_t length, uint32_t seed);

// MurmurHash3_x64_128 mixing over N whole 64-bit words: pairs (k1, k2), an odd last word paired
// with the filler fmix64(seed); length 8 x (N rounded up to even). For even N this is the
// published hash of the 8N bytes. Results in out[0], out[1].
void zmurmur128(const uint64_t *words, int32_t n, uint64_t seed, uint64_t out[2]);
// The same folded to one word: out[0] XOR out[1].
uint64_t zmurmur64(const uint64_t *words, int32_t n, uint64_t seed);
