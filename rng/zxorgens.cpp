// XORGENS: Brent's xorgens in its 64-bit form with r = 64, s = 53 (R. P. Brent, "Some long-
// period random number generators using shifts and xors", ANZIAM J. 48 (2007) C188-C202): a
// xorshift recurrence over a circular array of 64 words with shifts a = 33, b = 26, c = 27,
// d = 29, the second tap r - s = 11 words ahead, combined with a Weyl sequence of increment
// 0x61C8864680B583EB and output shift 27.
//
// Seeding is the published initialisation: the seed scrambled 64 times, each array word a
// further scramble plus a Weyl step, 256 discarded steps of the recurrence; except that a seed
// of 0 takes the automatic seed (the published code starts from its complement).
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

constexpr uint64_t WEYL = 0x61C8864680B583EBull;

// Steps 1 to 4 of the generator: the recurrence, without the Weyl term.
inline uint64_t recur(ZXorgensState *s) {
  s->pos = (s->pos + 1) & 63;
  uint64_t t = s->words[s->pos];
  t ^= t << 33;
  t ^= t >> 26;
  uint64_t u = s->words[(s->pos + 11) & 63];
  u ^= u << 27;
  u ^= u >> 29;
  return s->words[s->pos] = t ^ u;
}
inline uint64_t step(ZXorgensState *s) {
  const uint64_t v = recur(s);
  s->weyl += WEYL;
  return v + (s->weyl ^ (s->weyl >> 27));
}

inline uint64_t scramble(uint64_t v) {
  v ^= v << 10;
  v ^= v >> 15;
  v ^= v << 4;
  v ^= v >> 13;
  return v;
}

void seedwith(ZXorgensState *s, uint64_t n) {
  uint64_t v = n;
  for (int k = 0; k < 64; ++k) v = scramble(v);
  uint64_t w = v;
  for (int k = 0; k < 64; ++k) {
    v = scramble(v);
    w += WEYL;
    s->words[k] = v + w;
  }
  s->pos = 63;
  for (int k = 0; k < 256; ++k) recur(s);
  s->weyl = w;
}

ZXorgensState *xg(void *st) { return static_cast<ZXorgensState *>(st); }

uint64_t zxorgensstatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "XORGENS", uint64_t{528});
  return 528;
}
void zxorgensdump32(void *st, int32_t count) { zrngdump(st, 528, 4, count); }
void zxorgensdump64(void *st, int32_t count) { zrngdump(st, 528, 8, count); }
int32_t zxorgensseed32(void *st, uint32_t v) {
  seedwith(xg(st), v ? uint64_t{v} : zrngautoseed64());
  return 1;
}
int32_t zxorgensseed64(void *st, uint64_t v) {
  seedwith(xg(st), v ? v : zrngautoseed64());
  return 2;
}
int32_t zxorgensseedreal(void *st, double d) {
  seedwith(xg(st), zrngrealseed(d, 64));
  return 1;
}
uint64_t zxorgensnext64(void *st) { return step(xg(st)); }
uint32_t zxorgensnext32(void *st) { return static_cast<uint32_t>(step(xg(st)) >> 32); }

const ZRngMethodInfo xorgens_info = {"XORGENS", "64-bit XORGENS*", 0, 0, 64, 0x1013, UINT64_MAX, 0};

} // namespace

void zxorgensinit(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &xorgens_info);
  ZRngOps &o = d->ops;
  o.statesize = zxorgensstatesize;
  o.dump32 = zxorgensdump32;
  o.dump64 = zxorgensdump64;
  o.seedbytes = zrngseedbytesno;
  o.seed32 = zxorgensseed32;
  o.seed64 = zxorgensseed64;
  o.seedreal = zxorgensseedreal;
  zrngnostreams(&o);
  o.next32 = zxorgensnext32;
  o.next64 = zxorgensnext64;
  ZRngConv64<zxorgensnext64>::fillunif(o);   // zxorgensu53open ... zxorgensufull
}
