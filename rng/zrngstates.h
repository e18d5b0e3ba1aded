// State records of the counter-based, PCG, xorshift, xorgens, MH3, RLEHMER and subtract-key
// generators. Each lives in a stream's state area and is read and written only by its own
// generator's operations; field order and sizes are what the dumps show.
#pragma once

#include <cstdint>

// Threefry: counter (word 0 least significant), key, the current output block and the number
// of its words already handed out (0: the block for the counter is not computed yet).
struct ZFry2x32State {
  uint32_t ctr[2];
  uint32_t key[2];
  uint32_t out[2];
  uint32_t index;
};
struct ZFry2x64State {
  uint64_t ctr[2];
  uint64_t key[2];
  uint64_t out[2];
  uint64_t index;
};
struct ZFry4x64State {
  uint64_t ctr[4];
  uint64_t key[4];
  uint64_t out[4];
  uint64_t index;
};
static_assert(sizeof(ZFry2x32State) == 28 && sizeof(ZFry2x64State) == 56 &&
              sizeof(ZFry4x64State) == 104);

// PCG: the LCG state and its increment (odd after any seeding).
struct ZPcg32State {
  uint32_t state;
  uint32_t inc;
};
struct ZPcg64State {
  uint64_t state;
  uint64_t inc;
};

// Xorshift: one word, two words, or a circular array with the index of the word last written.
struct ZXor64State {
  uint64_t word;
};
struct ZXor128State {
  uint64_t s0, s1;
};
struct ZXor1024State {
  uint64_t words[16];
  int32_t pos;
};
struct ZXor4096State {
  uint64_t words[64];
  int32_t pos;
};
static_assert(sizeof(ZXor1024State) == 136 && sizeof(ZXor4096State) == 520);

// xorgens (r = 64, s = 53): the circular array, the Weyl counter, the index last written.
struct ZXorgensState {
  uint64_t words[64];
  uint64_t weyl;
  int32_t pos;
};
static_assert(sizeof(ZXorgensState) == 528);

// MH3: the last output (the seed before the first draw).
struct ZMh3State {
  uint64_t word;
};

// RLEHMER: the multiplicative congruential state x.
struct ZRlehmerState {
  uint32_t x;
};

// Subtract-key: the running word and the key subtracted at each step.
struct ZSubkey32State {
  uint32_t word;
  uint32_t key;
};
struct ZSubkey64State {
  uint64_t word;
  uint64_t key;
};
