// The 32-bit Mersenne Twister MT19937: methods MT1998, MT2002 (short name MT32) and MTHYBRID.
//
// The three share the recurrence and tempering with the published parameters (N = 624,
// M = 397, matrix 0x9908B0DF), the rule that a zero output word is skipped, the byte-key,
// stream and substream operations and every output; they differ in how a numeric seed w0
// fills the vector:
//   1998 procedure: words[i] = 69069 words[i-1] mod 2^32
//   2002 procedure: words[i] = 1812433253 (words[i-1] ^ (words[i-1] >> 30)) + i mod 2^32
//   MTHYBRID: the 1998 procedure when w0 & 0x1FFF != 0, else the 2002 one.
// Streams and substreams rehash every word with MurmurHash3_x86_32 of the 12-byte key
// (i, tag, n), the old word as hash seed; tag 15 for a stream, 255 for a substream.
#include <cstring>

#include "rng/zmt.h"
#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"

namespace {

constexpr int N = 624, M = 397;
constexpr uint32_t MATRIX_A = 0x9908B0DFu, UPPER = 0x80000000u, LOWER = 0x7FFFFFFFu;

inline uint32_t twist(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t y = (a & UPPER) | (b & LOWER);
  return c ^ (y >> 1) ^ ((y & 1u) ? MATRIX_A : 0u);
}

[[gnu::noinline]] void regen(ZMtState *s) {
  uint32_t *mt = s->words;
  int k = 0;
  for (; k < N - M; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + M]);
  for (; k < N - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + (M - N)]);
  mt[N - 1] = twist(mt[N - 1], mt[0], mt[M - 1]);
  s->pos = 0;
}

// The word source: the MT19937 output with its zero words left out.
inline uint32_t word(ZMtState *s) {
  for (;;) {
    if (static_cast<uint32_t>(s->pos) >= static_cast<uint32_t>(N)) [[unlikely]]
      regen(s);
    uint32_t y = s->words[s->pos++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    if (y) return y;
  }
}

enum Proc { P1998, P2002, PHYBRID };

void fill(ZMtState *s, uint32_t w0, Proc proc) {
  uint32_t *mt = s->words;
  mt[0] = w0;
  if (proc == P1998 || (proc == PHYBRID && (w0 & 0x1FFFu) != 0)) {
    for (int i = 1; i < N; ++i) mt[i] = 69069u * mt[i - 1];
  } else {
    for (int i = 1; i < N; ++i)
      mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
  }
  zmtnonzero(s);
  s->pos = N;
}

void rehash(ZMtState *s, uint32_t tag, uint32_t n) {
  uint32_t key[3] = {0, tag, n};
  for (uint32_t i = 0; i < static_cast<uint32_t>(N); ++i) {
    key[0] = i;
    s->words[i] = zmurmur32(key, 12, s->words[i]);
  }
}

template <Proc P> int32_t seed32(void *st, uint32_t seed) {
  fill(static_cast<ZMtState *>(st), seed ? seed : zrngautoseed32(), P);
  return 2;
}
template <Proc P> int32_t seed64(void *st, uint64_t seed) {
  uint32_t w0 = seed ? static_cast<uint32_t>(seed ^ (seed >> 32)) : zrngautoseed32();
  fill(static_cast<ZMtState *>(st), w0, P);
  return 1;
}
template <Proc P> int32_t seedreal(void *st, double seed) {
  fill(static_cast<ZMtState *>(st), static_cast<uint32_t>(zrngrealseed(seed, 32)), P);
  return 1;
}

int32_t zmtstream32(void *st, uint32_t n) {
  if (n == 0) return 0;
  rehash(static_cast<ZMtState *>(st), 15, n);
  return 2;
}
int32_t zmtstream64(void *st, uint64_t n) {
  if (n == 0) return 0;
  if (uint32_t m = static_cast<uint32_t>(n)) rehash(static_cast<ZMtState *>(st), 15, m);
  return 1;
}
int32_t zmtstreamreal(void *st, double v) {
  uint64_t m;
  if (!zrngrealstream(v, 32, &m)) return 0;
  if (m) rehash(static_cast<ZMtState *>(st), 15, static_cast<uint32_t>(m));
  return 1;
}
int32_t zmtsubstrm32(void *st, uint32_t n) {
  if (n) rehash(static_cast<ZMtState *>(st), 255, n);
  return 2;
}
int32_t zmtsubstrm64(void *st, uint64_t n) {
  if (uint32_t m = static_cast<uint32_t>(n)) rehash(static_cast<ZMtState *>(st), 255, m);
  return 1;
}

uint32_t zmtnext32(void *st) { return word(static_cast<ZMtState *>(st)); }
uint64_t zmtnext64(void *st) {
  auto *s = static_cast<ZMtState *>(st);
  uint64_t a = word(s);
  return (a << 32) | word(s);
}

// unif (also unifzero, u32open, u32zero): w 2^-32, never 0 since w is never 0.
double zmtunif(void *st) { return word(static_cast<ZMtState *>(st)) * ZRNG_2M32; }
// unifalt: the largest double below w 2^-32, as w (2^-32 (1 - 2^-53)) rounded to nearest.
double zmtunifalt(void *st) {
  return word(static_cast<ZMtState *>(st)) * 0x1.fffffffffffffp-33;
}
uint32_t zmtword(void *st) { return word(static_cast<ZMtState *>(st)); }
using Conv = ZRngConv32<zmtword>;

void zmtdump32(void *st, int32_t count) { zrngdump(st, 2500, 4, count); }
void zmtdump64(void *st, int32_t count) { zrngdump(st, 2500, 8, count); }

uint64_t zmt1998statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "MT1998", uint64_t{2500});
  return 2500;
}
uint64_t zmt2002statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "MT32", uint64_t{2500});
  return 2500;
}
uint64_t zmthybridstatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "MTHYBRID", uint64_t{2500});
  return 2500;
}

constexpr uint64_t MT32_FLAGS = 0x28af;
const ZRngMethodInfo mt1998_info = {"MT1998", "1998 32-bit Mersenne Twister", 2496, 19968, 32,
                                    MT32_FLAGS, 0xFFFFFFFFu, 0xFFFFFFFFu};
const ZRngMethodInfo mt2002_info = {"MT32", "2002 32-bit Mersenne Twister", 2496, 19968, 32,
                                    MT32_FLAGS, 0xFFFFFFFFu, 0xFFFFFFFFu};
const ZRngMethodInfo mthybrid_info = {"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister",
                                      2496, 19968, 32, MT32_FLAGS, 0xFFFFFFFFu, 0xFFFFFFFFu};

template <Proc P> void init(ZRngDescriptor *d, const ZRngMethodInfo *info, ZRngStateSizeFn size) {
  zrngdescfill(d, info);
  ZRngOps &o = d->ops;
  o.statesize = size;
  o.dump32 = zmtdump32;
  o.dump64 = zmtdump64;
  o.seedbytes = zmtseedbytes;
  o.seed32 = seed32<P>;
  o.seed64 = seed64<P>;
  o.seedreal = seedreal<P>;
  o.stream32 = zmtstream32;
  o.stream64 = zmtstream64;
  o.streamreal = zmtstreamreal;
  o.substrm32 = zmtsubstrm32;
  o.substrm64 = zmtsubstrm64;
  o.next32 = zmtnext32;
  o.next64 = zmtnext64;
  Conv::fill(o);   // u32half, u32plus1, u32even over the word source
  // The word is never 0, so u32open needs no redraw and equals u32zero.
  o.unif = o.unifzero = o.u32open = o.u32zero = zmtunif;
  o.unifalt = zmtunifalt;
}

} // namespace

void zmtnonzero(ZMtState *s) {
  if (s->words[0] & UPPER) return;
  for (int i = 1; i < N; ++i)
    if (s->words[i]) return;
  s->words[0] = UPPER;
}

int32_t zmtseedbytes(void *st, const uint8_t *key, int32_t length, uint64_t options) {
  // The vector's 2496 bytes come first in both Mersenne Twister states.
  int32_t r = zrngkeyrule(st, 2496, key, length, options);
  uint32_t w[2];
  std::memcpy(w, st, 8);
  bool zero = (w[0] & UPPER) == 0 && w[1] == 0;
  const auto *b = static_cast<const uint8_t *>(st);
  for (int i = 8; zero && i < 2496; ++i) zero = b[i] == 0;
  if (zero) {
    // Bit 31 of the first 64-bit word is the top bit of the 32-bit word 0 and lies within the
    // top 33 bits of the 64-bit word 0, so it makes either generator move.
    w[0] |= UPPER;
    std::memcpy(st, w, 4);
  }
  return r;
}

void zmt1998init(ZRngDescriptor *d, uint64_t) { init<P1998>(d, &mt1998_info, zmt1998statesize); }
void zmt2002init(ZRngDescriptor *d, uint64_t) { init<P2002>(d, &mt2002_info, zmt2002statesize); }
void zmthybridinit(ZRngDescriptor *d, uint64_t) {
  init<PHYBRID>(d, &mthybrid_info, zmthybridstatesize);
}
