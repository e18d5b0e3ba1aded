// PCG generators PCG32I and PCG64I: permuted congruential generators with the RXS M XS output
// function and the published multipliers and permutations (M. E. O'Neill, "PCG: a family of
// simple fast space-efficient statistically good algorithms for random number generation",
// HMC-CS-2014-0905). Unlike the reference code, which outputs the permutation of the state
// before the step at these sizes, each word here is the permutation of the state after it.
//
//   PCG32I: s = 747796405 s + inc (mod 2^32); w = ((s >> ((s >> 28) + 4)) ^ s) 277803737;
//           out = (w >> 22) ^ w
//   PCG64I: s = 6364136223846793005 s + inc (mod 2^64);
//           w = ((s >> ((s >> 59) + 5)) ^ s) 12605985483714917081; out = (w >> 43) ^ w
// Seeding with n: state = n + 1, inc = 1. Stream m != 0: inc = 2m + 1, state += 2m.
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

inline uint32_t step(ZPcg32State *s) {
  uint32_t x = s->state = s->state * 747796405u + s->inc;
  uint32_t w = ((x >> ((x >> 28) + 4u)) ^ x) * 277803737u;
  return (w >> 22) ^ w;
}
inline uint64_t step(ZPcg64State *s) {
  uint64_t x = s->state = s->state * 6364136223846793005ull + s->inc;
  uint64_t w = ((x >> ((x >> 59) + 5u)) ^ x) * 12605985483714917081ull;
  return (w >> 43) ^ w;
}

template <class S, class T> void seedwith(S *s, T n) {
  s->state = static_cast<T>(n + 1);
  s->inc = 1;
}
template <class S, class T> void streamwith(S *s, T m) {
  s->inc = static_cast<T>(2 * m + 1);
  s->state = static_cast<T>(s->state + 2 * m);
}

ZPcg32State *p32(void *st) { return static_cast<ZPcg32State *>(st); }
ZPcg64State *p64(void *st) { return static_cast<ZPcg64State *>(st); }

uint64_t zpcg32istatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "PCG32I", uint64_t{8});
  return 8;
}
uint64_t zpcg64istatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "PCG64I", uint64_t{16});
  return 16;
}
void zpcg32idump32(void *st, int32_t count) { zrngdump(st, 8, 4, count); }
void zpcg32idump64(void *st, int32_t count) { zrngdump(st, 8, 8, count); }
void zpcg64idump32(void *st, int32_t count) { zrngdump(st, 16, 4, count); }
void zpcg64idump64(void *st, int32_t count) { zrngdump(st, 16, 8, count); }

int32_t zpcg32iseed32(void *st, uint32_t v) {
  seedwith(p32(st), v ? v : zrngautoseed32());
  return 2;
}
int32_t zpcg32iseed64(void *st, uint64_t v) {
  seedwith(p32(st), v ? static_cast<uint32_t>(v ^ (v >> 32)) : zrngautoseed32());
  return 1;
}
int32_t zpcg32iseedreal(void *st, double d) {
  seedwith(p32(st), static_cast<uint32_t>(zrngrealseed(d, 32)));
  return 1;
}
int32_t zpcg32istream32(void *st, uint32_t m) {
  if (m == 0) return 0;
  streamwith(p32(st), m);
  return 2;
}
int32_t zpcg32istream64(void *st, uint64_t m) {
  if (m == 0) return 0;
  if (auto k = static_cast<uint32_t>(m)) streamwith(p32(st), k);
  return 1;
}
int32_t zpcg32istreamreal(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 32, &m)) return 0;
  if (m) streamwith(p32(st), static_cast<uint32_t>(m));
  return 1;
}
uint32_t zpcg32inext32(void *st) { return step(p32(st)); }
uint64_t zpcg32inext64(void *st) {
  uint64_t a = step(p32(st));
  return (a << 32) | step(p32(st));
}

int32_t zpcg64iseed32(void *st, uint32_t v) {
  seedwith(p64(st), v ? uint64_t{v} : zrngautoseed64());
  return 1;
}
int32_t zpcg64iseed64(void *st, uint64_t v) {
  seedwith(p64(st), v ? v : zrngautoseed64());
  return 2;
}
int32_t zpcg64iseedreal(void *st, double d) {
  seedwith(p64(st), zrngrealseed(d, 64));
  return 1;
}
int32_t zpcg64istream32(void *st, uint32_t m) {
  if (m == 0) return 0;
  streamwith(p64(st), uint64_t{m});
  return 1;
}
int32_t zpcg64istream64(void *st, uint64_t m) {
  if (m == 0) return 0;
  streamwith(p64(st), m);
  return 2;
}
int32_t zpcg64istreamreal(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 64, &m)) return 0;
  if (m) streamwith(p64(st), m);
  return 1;
}
uint64_t zpcg64inext64(void *st) { return step(p64(st)); }
uint32_t zpcg64inext32(void *st) { return static_cast<uint32_t>(step(p64(st)) >> 32); }

const ZRngMethodInfo pcg32i_info = {"PCG32I", "32-bit PCG32i", 4, 32, 32, 0x82F, 0xFFFFFFFFu,
                                    0x7FFFFFFFu};
const ZRngMethodInfo pcg64i_info = {"PCG64I", "64-bit PCG64i", 8, 64, 64, 0x1057, UINT64_MAX,
                                    0x7FFFFFFFFFFFFFFFull};

} // namespace

void zpcg32iinit(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &pcg32i_info);
  ZRngOps &o = d->ops;
  o.statesize = zpcg32istatesize;
  o.dump32 = zpcg32idump32;
  o.dump64 = zpcg32idump64;
  o.seedbytes = zrngseedbytes32;
  o.seed32 = zpcg32iseed32;
  o.seed64 = zpcg32iseed64;
  o.seedreal = zpcg32iseedreal;
  o.stream32 = zpcg32istream32;
  o.stream64 = zpcg32istream64;
  o.streamreal = zpcg32istreamreal;
  o.substrm32 = zrngopnone;
  o.substrm64 = zrngopnone;
  o.next32 = zpcg32inext32;
  o.next64 = zpcg32inext64;
  ZRngConv32<zpcg32inext32>::fillunif(o);   // zpcg32iunif (u32open) ... zpcg32iu32even
}

void zpcg64iinit(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &pcg64i_info);
  ZRngOps &o = d->ops;
  o.statesize = zpcg64istatesize;
  o.dump32 = zpcg64idump32;
  o.dump64 = zpcg64idump64;
  o.seedbytes = zrngseedbytes64;
  o.seed32 = zpcg64iseed32;
  o.seed64 = zpcg64iseed64;
  o.seedreal = zpcg64iseedreal;
  o.stream32 = zpcg64istream32;
  o.stream64 = zpcg64istream64;
  o.streamreal = zpcg64istreamreal;
  o.substrm32 = zrngopnone;
  o.substrm64 = zrngopnone;
  o.next32 = zpcg64inext32;
  o.next64 = zpcg64inext64;
  ZRngConv64<zpcg64inext64>::fillunif(o);   // zpcg64iu53open ... zpcg64iufull
}
