// Mersenne Twister generators: the 32-bit MT19937 (methods MT1998, MT2002 alias MT32, and
// MTHYBRID, the library's default) and the 64-bit MT19937-64 (method MT64).
//
// M. Matsumoto and T. Nishimura, "Mersenne Twister: a 623-dimensionally equidistributed
// uniform pseudo-random number generator", ACM TOMACS 8 (1998) 3-30; T. Nishimura, "Tables of
// 64-bit Mersenne Twisters", ACM TOMACS 10 (2000) 348-357.
#pragma once

#include <cstdint>

#include "rng/zrngdesc.h"

// State of the 32-bit generators: the MT19937 vector and the index of the next word to be
// tempered (624 or more: regenerate before the next draw). statesize reports 2500 bytes.
struct ZMtState {
  uint32_t words[624];
  int32_t pos;
};
static_assert(sizeof(ZMtState) == 2500);

// State of MT64: the MT19937-64 vector and the index of the next word (312 or more: regenerate).
// statesize reports 2504 bytes.
struct ZMt64State {
  uint64_t words[312];
  int32_t pos;
};
static_assert(sizeof(ZMt64State) == 2504);

// Byte key of all four Mersenne Twister methods: the byte-key rule over the 2496 bytes of the
// vector (312 little-endian 64-bit words); the position is left unchanged.
int32_t zmtseedbytes(void *state, const uint8_t *key, int32_t length, uint64_t options);

// MT19937 needs some bit of the vector set (the top bit of word 0 or any bit of the other
// words); a vector without one gives only zero words for ever. This sets the top bit of word 0
// in that case, as the reference initialisation by array does. (The MT19937-64 seeding never
// gives such a vector; the byte key guards both.)
void zmtnonzero(ZMtState *s);
