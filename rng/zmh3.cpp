// MH3: the orbit of a 64-bit word under MurmurHash3's 64-bit finaliser fmix64; each output is
// fmix64 of the previous one and the state is the last output. fmix64(0) = 0, so the word 0 is
// a fixed point: a byte key of zeros gets the top bit of the word set instead.
#include "rng/zmurmur.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

inline uint64_t step(void *st) {
  auto *s = static_cast<ZMh3State *>(st);
  return s->word = zfmix64(s->word);
}

uint64_t zmh3statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "MH3", uint64_t{8});
  return 8;
}
void zmh3dump32(void *st, int32_t count) { zrngdump(st, 8, 4, count); }
void zmh3dump64(void *st, int32_t count) { zrngdump(st, 8, 8, count); }
int32_t zmh3seedbytes(void *st, const uint8_t *key, int32_t length, uint64_t options) {
  int32_t r = zrngseedbytes64(st, key, length, options);
  zrngkeynonzero(st, 8);
  return r;
}
int32_t zmh3seedreal(void *st, double d) {
  static_cast<ZMh3State *>(st)->word = zrngrealseed(d, 64);
  return 1;
}
uint64_t zmh3next64(void *st) { return step(st); }
uint32_t zmh3next32(void *st) { return static_cast<uint32_t>(step(st) >> 32); }

const ZRngMethodInfo mh3_info = {"MH3", "64-bit Murmur Hash 3", 8, 64, 64, 0x1017, UINT64_MAX, 0};

} // namespace

void zmh3init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &mh3_info);
  ZRngOps &o = d->ops;
  o.statesize = zmh3statesize;
  o.dump32 = zmh3dump32;
  o.dump64 = zmh3dump64;
  o.seedbytes = zmh3seedbytes;
  o.seed32 = zrngseed32to64;
  o.seed64 = zrngseed64set;
  o.seedreal = zmh3seedreal;
  zrngnostreams(&o);
  o.next32 = zmh3next32;
  o.next64 = zmh3next64;
  ZRngConv64<zmh3next64>::fillunif(o);   // zmh3unif (u64open) ... zmh3ufull
}
