// The 64-bit Mersenne Twister MT19937-64: method MT64 (also selected as MT).
//
// Published recurrence (NN = 312, MM = 156, matrix 0xB5026F5AA96619E9, upper 33 bits), tempering
// and seeding words[i] = 6364136223846793005 (words[i-1] ^ (words[i-1] >> 62)) + i mod 2^64.
// Every output word is returned, 0 included. Streams and substreams rehash every word with the
// folded MurmurHash3_x64 of the three words (i, tag, n), the old word as hash seed; tag 15 for a
// stream, 255 for a substream.
#include "rng/zmt.h"
#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"

namespace {

// Fills a descriptor with operations that share one ZMt64State, a vector of 312 words and a read
// position. Seeding writes the vector and marks it as used up, so the first draw renews it before
// a word is tempered. Streams and substreams change the words in place, so their effect depends on
// the seed and on earlier such calls. Raw draws and conversions to doubles take words from the
// same sequence.
constexpr int NN = 312, MM = 156;
constexpr uint64_t MATRIX_A = 0xB5026F5AA96619E9ull;
constexpr uint64_t UM = 0xFFFFFFFF80000000ull, LM = 0x7FFFFFFFull;

inline uint64_t twist(uint64_t a, uint64_t b, uint64_t c) {
  // Only the top 33 bits of a count here, so the vector has 311 x 64 + 33 = 19937 effective bits.
  uint64_t x = (a & UM) | (b & LM);
  return c ^ (x >> 1) ^ ((x & 1u) ? MATRIX_A : 0u);
}

[[gnu::noinline]] void regen(ZMt64State *s) {
  uint64_t *mt = s->words;
  int i = 0;
  for (; i < NN - MM; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + MM]);
  // From i = 156 the third operand wraps to mt[0], which the first loop has already renewed. The
  // recurrence needs that new value, so the ascending order must stay.
  for (; i < NN - 1; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + (MM - NN)]);
  mt[NN - 1] = twist(mt[NN - 1], mt[0], mt[MM - 1]);
  s->pos = 0;
}

inline uint64_t word(ZMt64State *s) {
  // As an unsigned number a negative position is large, so it also leads to regen instead of
  // indexing before the vector.
  if (static_cast<uint32_t>(s->pos) >= static_cast<uint32_t>(NN)) [[unlikely]]
    regen(s);
  uint64_t x = s->words[s->pos++];
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71D67FFFEDA60000ull;
  x ^= (x << 37) & 0xFFF7EEE000000000ull;
  x ^= x >> 43;
  return x;
}

void fill(ZMt64State *s, uint64_t w0) {
  uint64_t *mt = s->words;
  mt[0] = w0;
  // Adding i keeps the vector from being all zero: w0 = 0 still gives mt[1] = 1.
  for (int i = 1; i < NN; ++i)
    mt[i] = 6364136223846793005ull * (mt[i - 1] ^ (mt[i - 1] >> 62)) + static_cast<uint64_t>(i);
  s->pos = NN;
}

void rehash(ZMt64State *s, uint64_t tag, uint64_t n) {
  uint64_t key[3] = {0, tag, n};
  for (uint64_t i = 0; i < static_cast<uint64_t>(NN); ++i) {
    key[0] = i;
    // The index in the key makes equal words hash differently. The position is kept, so in
    // mid-block the remaining draws temper the rehashed words without a regen.
    s->words[i] = zmurmur64(key, 3, s->words[i]);
  }
}

inline ZMt64State *st64(void *st) { return static_cast<ZMt64State *>(st); }

uint64_t zmt64statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "MT64", uint64_t{2504});
  return 2504;
}
void zmt64dump32(void *st, int32_t count) { zrngdump(st, 2504, 4, count); }
void zmt64dump64(void *st, int32_t count) { zrngdump(st, 2504, 8, count); }

int32_t zmt64seed32(void *st, uint32_t seed) {
  // Zero asks for an automatic seed. The result is 2 where the argument has the generator's own
  // 64-bit width, otherwise 1.
  fill(st64(st), seed ? seed : zrngautoseed64());
  return 1;
}
int32_t zmt64seed64(void *st, uint64_t seed) {
  fill(st64(st), seed ? seed : zrngautoseed64());
  return 2;
}
int32_t zmt64seedreal(void *st, double seed) {
  fill(st64(st), zrngrealseed(seed, 64));
  return 1;
}

int32_t zmt64stream32(void *st, uint32_t n) {
  if (n == 0) return 0;
  rehash(st64(st), 15, n);
  return 1;
}
int32_t zmt64stream64(void *st, uint64_t n) {
  if (n == 0) return 0;
  rehash(st64(st), 15, n);
  return 2;
}
int32_t zmt64streamreal(void *st, double v) {
  uint64_t m;
  if (!zrngrealstream(v, 64, &m)) return 0;
  // A number accepted as m = 0 leaves the state alone but still returns 1, unlike a refused one.
  if (m) rehash(st64(st), 15, m);
  return 1;
}
int32_t zmt64substrm32(void *st, uint32_t n) {
  if (n) rehash(st64(st), 255, n);
  return 1;
}
int32_t zmt64substrm64(void *st, uint64_t n) {
  if (n) rehash(st64(st), 255, n);
  return 2;
}

// Uses up a whole 64-bit word and drops its low half, so next32 and next64 advance the state
// equally.
uint32_t zmt64next32(void *st) { return static_cast<uint32_t>(word(st64(st)) >> 32); }
uint64_t zmt64next64(void *st) { return word(st64(st)); }

// The word source as the conversions take it.
uint64_t zmt64word(void *st) { return word(st64(st)); }
using Conv = ZRngConv64<zmt64word>;

const ZRngMethodInfo mt64_info = {"MT64", "64-bit Mersenne Twister", 2496, 19968, 64, 0x1157,
                                  UINT64_MAX, UINT64_MAX};

} // namespace

void zmt64init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &mt64_info);
  ZRngOps &o = d->ops;
  o.statesize = zmt64statesize;
  o.dump32 = zmt64dump32;
  o.dump64 = zmt64dump64;
  o.seedbytes = zmtseedbytes;
  o.seed32 = zmt64seed32;
  o.seed64 = zmt64seed64;
  o.seedreal = zmt64seedreal;
  o.stream32 = zmt64stream32;
  o.stream64 = zmt64stream64;
  o.streamreal = zmt64streamreal;
  o.substrm32 = zmt64substrm32;
  o.substrm64 = zmt64substrm64;
  o.next32 = zmt64next32;
  o.next64 = zmt64next64;
  Conv::fillunif(o);   // zmt64u53open ... zmt64ufull
}
