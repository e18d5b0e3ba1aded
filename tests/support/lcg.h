// A small reproducible generator for test data (Knuth's MMIX linear congruential step): the same
// numbers on every machine and compiler, from the seed given.
#pragma once

#include <cstdint>

struct TestLcg {
  uint64_t state;
  // The next state (its high bits are the better ones).
  uint64_t next() { return state = state * 6364136223846793005ull + 1442695040888963407ull; }
  // A uniform number in [0, 1) from the state's top 53 bits.
  double unif() { return double(next() >> 11) * 0x1p-53; }
};
