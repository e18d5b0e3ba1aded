// Xorshift generators XOR64, XOR128, XOR1024 and XOR4096: Vigna's scrambled xorshift
// generators with their published parameters (S. Vigna, "An experimental exploration of
// Marsaglia's xorshift generators, scrambled", ACM TOMS 42 (2016) 30; "Further scramblings of
// Marsaglia's xorshift generators", J. Comput. Appl. Math. 315 (2017) 175-181).
//
//   XOR64   xorshift64*:   x ^= x >> 12; x ^= x << 25; x ^= x >> 27; out = x 0x2545F4914F6CDD1D
//   XOR128  xorshift128+:  shifts 23, 17, 26; out = s1 + s0 after the step
//   XOR1024 xorshift1024*: shifts 31, 11, 30 over 16 words; out x 0x106689D45497FDB5
//   XOR4096 xorshift4096*: shifts 25, 3, 49 over 64 words; out x 0x74321163EEC4A005
// Seeding with n: word 0 = n, word i = fmix64(n + i); the array index starts at 0. A byte key
// of zeros, which would leave the state all zero and every output 0, gets the top bit of its
// first word set.
#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

inline uint64_t step(ZXor64State *s) {
  uint64_t x = s->word;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  s->word = x;
  return x * 0x2545F4914F6CDD1Dull;
}
inline uint64_t step(ZXor128State *s) {
  uint64_t a = s->s0;
  const uint64_t b = s->s1;
  s->s0 = b;
  a ^= a << 23;
  const uint64_t t = a ^ b ^ (a >> 17) ^ (b >> 26);
  s->s1 = t;
  return t + b;
}
inline uint64_t step(ZXor1024State *s) {
  uint64_t a = s->words[s->pos];
  s->pos = (s->pos + 1) & 15;
  uint64_t b = s->words[s->pos];
  b ^= b << 31;
  b ^= b >> 11;
  a ^= a >> 30;
  return (s->words[s->pos] = a ^ b) * 0x106689D45497FDB5ull;
}
inline uint64_t step(ZXor4096State *s) {
  uint64_t a = s->words[s->pos];
  s->pos = (s->pos + 1) & 63;
  uint64_t b = s->words[s->pos];
  b ^= b << 25;
  b ^= b >> 3;
  a ^= a >> 49;
  return (s->words[s->pos] = a ^ b) * 0x74321163EEC4A005ull;
}

inline void seedwith(ZXor64State *s, uint64_t n) { s->word = n; }
inline void seedwith(ZXor128State *s, uint64_t n) {
  s->s0 = n;
  s->s1 = zfmix64(n + 1);
}
template <class S> void seedarray(S *s, uint64_t n) {
  s->words[0] = n;
  for (uint64_t i = 1; i < sizeof s->words / 8; ++i) s->words[i] = zfmix64(n + i);
  s->pos = 0;
}
inline void seedwith(ZXor1024State *s, uint64_t n) { seedarray(s, n); }
inline void seedwith(ZXor4096State *s, uint64_t n) { seedarray(s, n); }

template <class S> S *st_of(void *st) { return static_cast<S *>(st); }
template <class S> int32_t seed32(void *st, uint32_t v) {
  seedwith(st_of<S>(st), v ? uint64_t{v} : zrngautoseed64());
  return 1;
}
template <class S> int32_t seed64(void *st, uint64_t v) {
  seedwith(st_of<S>(st), v ? v : zrngautoseed64());
  return 2;
}
template <class S> int32_t seedreal(void *st, double d) {
  seedwith(st_of<S>(st), zrngrealseed(d, 64));
  return 1;
}
// The byte key over the key area of K bytes (the state words; the index is never written).
template <class S, uint64_t K>
int32_t seedbytes(void *st, const uint8_t *key, int32_t length, uint64_t options) {
  int32_t r = zrngkeyrule(st, K, key, length, options);
  zrngkeynonzero(st, K);
  return r;
}
template <class S> uint64_t next64(void *st) { return step(st_of<S>(st)); }
template <class S> uint32_t next32(void *st) { return static_cast<uint32_t>(step(st_of<S>(st)) >> 32); }

template <uint64_t BYTES> void dump32(void *st, int32_t count) { zrngdump(st, BYTES, 4, count); }
template <uint64_t BYTES> void dump64(void *st, int32_t count) { zrngdump(st, BYTES, 8, count); }

uint64_t zxor64statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "XOR64", uint64_t{8});
  return 8;
}
uint64_t zxor128statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "XOR128", uint64_t{16});
  return 16;
}
uint64_t zxor1024statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "XOR1024", uint64_t{136});
  return 136;
}
uint64_t zxor4096statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "XOR4096", uint64_t{520});
  return 520;
}

template <class S, uint64_t K> void init(ZRngDescriptor *d, const ZRngMethodInfo *info,
                                         ZRngStateSizeFn size) {
  zrngdescfill(d, info);
  ZRngOps &o = d->ops;
  o.statesize = size;
  o.dump32 = dump32<sizeof(S)>;
  o.dump64 = dump64<sizeof(S)>;
  o.seedbytes = seedbytes<S, K>;
  o.seed32 = seed32<S>;
  o.seed64 = seed64<S>;
  o.seedreal = seedreal<S>;
  zrngnostreams(&o);
  o.next32 = next32<S>;
  o.next64 = next64<S>;
  ZRngConv64<next64<S>>::fillunif(o);
}

const ZRngMethodInfo xor64_info = {"XOR64", "64-bit XORSHIFT64*", 8, 64, 64, 0x1017, UINT64_MAX, 0};
const ZRngMethodInfo xor128_info = {"XOR128", "64-bit XORSHIFT128+", 16, 128, 64, 0x1017,
                                    UINT64_MAX, 0};
const ZRngMethodInfo xor1024_info = {"XOR1024", "64-bit XORSHIFT1024*", 128, 1024, 64, 0x1017,
                                     UINT64_MAX, 0};
const ZRngMethodInfo xor4096_info = {"XOR4096", "64-bit XORSHIFT4096*", 512, 4096, 64, 0x1017,
                                     UINT64_MAX, 0};

} // namespace

void zxor64init(ZRngDescriptor *d, uint64_t) {
  init<ZXor64State, 8>(d, &xor64_info, zxor64statesize);
}
void zxor128init(ZRngDescriptor *d, uint64_t) {
  init<ZXor128State, 16>(d, &xor128_info, zxor128statesize);
}
void zxor1024init(ZRngDescriptor *d, uint64_t) {
  init<ZXor1024State, 128>(d, &xor1024_info, zxor1024statesize);
}
void zxor4096init(ZRngDescriptor *d, uint64_t) {
  init<ZXor4096State, 512>(d, &xor4096_info, zxor4096statesize);
}
