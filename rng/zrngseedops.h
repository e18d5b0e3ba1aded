// Seed operations shared by several generators: byte-key seeding of a key area, one-word seeds
// of a 64-bit state word, and the rules for seeds and stream numbers given as doubles.
//
// Results of every seeding and stream operation: 2 the value was taken in the generator's own
// width, 1 it was narrowed, widened, folded or converted from a double, 0 nothing was done.
#pragma once

#include <cstdint>

// The byte-key rule for a key area of K bytes (K = 4 or a multiple of 8):
//   length < 1: nothing, 0;  length >= K: the first K key bytes, 2;
//   options bit 2: the key repeated until K bytes are filled, 3;
//   options bit 1: the key copied, the rest of the area kept, 1;
//   else the key copied and the rest filled, 4: K = 4 with zero bytes; K >= 8 seen as 64-bit
//   words W[] with the key padded to 8 bytes, n = max(length / 8, 1), W[j] = fmix64(W[j - n])
//   for j = n .. K/8 - 1 in increasing order.
// Key bytes are laid in little-endian order: the first becomes the low byte of the first word.
int32_t zrngkeyrule(void *area, uint64_t k, const uint8_t *key, int32_t length, uint64_t options);

int32_t zrngseedbytes32(void *state, const uint8_t *key, int32_t length, uint64_t options);
int32_t zrngseedbytes64(void *state, const uint8_t *key, int32_t length, uint64_t options);
int32_t zrngseedbytes128(void *state, const uint8_t *key, int32_t length, uint64_t options);
// For generators that take no byte key: 0 for a length below 1, else -1.
int32_t zrngseedbytesno(void *state, const uint8_t *key, int32_t length, uint64_t options);

// One-word seeds of a state whose first member is a 64-bit word; 0 asks for zrngautoseed64.
int32_t zrngseed32to64(void *word, uint32_t seed);   // widened, 1
int32_t zrngseed64set(void *word, uint64_t seed);    // as given, 2

// One-word seeds of a 32-bit state word x (RLEHMER, SUBKEY32); 0 asks for zrngautoseed32.
int32_t zrngseed32set(void *x, uint32_t seed);      // as given, 2
int32_t zrngseed64to32(void *x, uint64_t seed);     // low 32 bits of seed ^ (seed >> 32), 1
int32_t zrngseedrealto32(void *x, double seed);     // the real-seed rule of width 32, 1

// A key area of K bytes that is all zero gets the top bit of its first 64-bit word set: a
// byte key of zeros would leave a xorshift or MH3 state where every output is 0.
void zrngkeynonzero(void *area, uint64_t k);

// The real-seed rule: the integer to which a generator of seed width WIDTH (32 or 64) applies
// its seeding procedure for a seed given as a double (missing counts as 0; 0 or less: the
// automatic seed of that width; else zrngseedfromreal). No replacement of 0 follows.
uint64_t zrngrealseed(double value, int width);
// The real-stream rule: false for a missing value or 0.0; else *m = fmod(value, 2^WIDTH)
// truncated, a negative remainder wrapping modulo 2^WIDTH.
bool zrngrealstream(double value, int width, uint64_t *m);
