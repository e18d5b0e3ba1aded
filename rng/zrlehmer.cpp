// RLEHMER: Lehmer's multiplicative congruential generator x = 397204094 x mod (2^31 - 1),
// computed without division: p = 397204094 x (64-bit), y = (p >> 31) + (p & 0x7FFFFFFF), less
// 2^31 - 1 once when y reaches it (enough for every 32-bit x). The stream's uniform is
// x / (2^31 - 1) (unifalt); the 32-bit conversions see the words x as they are (below 0.5).
//
// Every multiple of 2^31 - 1 (0, 2^31 - 1, 2^32 - 2) is a state that stays at 0 for ever, so
// RLEHMER's seeding turns such a seed word into 1. (SUBKEY32 shares the one-word 32-bit seed
// operations and keeps its word as given.)
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

constexpr uint32_t MOD = 0x7FFFFFFFu;

inline uint32_t zrlehmerstep(uint32_t *x) {
  const uint64_t p = uint64_t{*x} * 397204094u;
  uint64_t y = (p >> 31) + (p & MOD);
  if (y >= MOD) y -= MOD;
  return *x = static_cast<uint32_t>(y);
}
inline uint32_t *xof(void *st) { return &static_cast<ZRlehmerState *>(st)->x; }

inline int32_t movable(void *st, int32_t r) {
  if (*xof(st) % MOD == 0) *xof(st) = 1;
  return r;
}

uint64_t zrlehmerstatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "RLEHMER", uint64_t{4});
  return 4;
}
void zrlehmerdump32(void *st, int32_t count) { zrngdump(st, 4, 4, count); }
void zrlehmerdump64(void *st, int32_t count) { zrngdump(st, 4, 8, count); }
int32_t zrlehmerseed32(void *st, uint32_t v) { return movable(st, zrngseed32set(st, v)); }
int32_t zrlehmerseed64(void *st, uint64_t v) { return movable(st, zrngseed64to32(st, v)); }
int32_t zrlehmerseedreal(void *st, double d) { return movable(st, zrngseedrealto32(st, d)); }
uint32_t zrlehmernext32(void *st) { return zrlehmerstep(xof(st)); }
uint64_t zrlehmernext64(void *st) {
  uint64_t a = zrlehmerstep(xof(st));
  return (a << 32) | zrlehmerstep(xof(st));
}
double zrlehmerunifalt(void *st) { return zrlehmerstep(xof(st)) / 2147483647.0; }

const ZRngMethodInfo rlehmer_info = {"RLEHMER", nullptr, 0, 0, 31, 0x80A, 0xFFFFFFFFu, 0};

} // namespace

void zrlehmerinit(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &rlehmer_info);
  ZRngOps &o = d->ops;
  o.statesize = zrlehmerstatesize;
  o.dump32 = zrlehmerdump32;
  o.dump64 = zrlehmerdump64;
  o.seedbytes = zrngseedbytesno;
  o.seed32 = zrlehmerseed32;
  o.seed64 = zrlehmerseed64;
  o.seedreal = zrlehmerseedreal;
  zrngnostreams(&o);
  o.next32 = zrlehmernext32;
  o.next64 = zrlehmernext64;
  ZRngConv32<zrlehmernext32>::fillunif(o);   // zrlehmerunif (u32open) ... zrlehmeru32even
  o.unifalt = zrlehmerunifalt;
}
