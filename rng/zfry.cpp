// Threefry generators FRY2X32, FRY2X64 and FRY4X64: counter-based generators that encrypt a
// counter under a key with the Threefry block function at 20 rounds (Random123: J. K. Salmon,
// M. A. Moraes, R. O. Dror, D. E. Shaw, "Parallel random numbers: as easy as 1, 2, 3", SC11),
// and hand out the words of each block in order, word 0 first; the next block encrypts the
// counter plus one (a multi-word number, word 0 least significant, the top word wrapping).
//
// Seeding with s: key = (s, fmix(s + 1) [, fmix(s + 2), fmix(s + 3)]), counter = (1, 0, ...).
// A stream t != 0: key word 1 ^= fmix(t). A substream n != 0: counter word 1 = fmix(n) for the
// two-word generators, key word 2 ^= fmix64(n) for FRY4X64. A seek to word position p: counter
// word 0 = p / W, index p mod W. A byte key fills the counter words (the key area is the start
// of the state). fmix is MurmurHash3's finaliser of the generator's width.
#include <Random123/threefry.h>

#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

constexpr unsigned ROUNDS = 20;

inline void block(ZFry2x32State *s) {
  threefry2x32_ctr_t c = {{s->ctr[0], s->ctr[1]}};
  threefry2x32_key_t k = {{s->key[0], s->key[1]}};
  threefry2x32_ctr_t r = threefry2x32_R(ROUNDS, c, k);
  s->out[0] = r.v[0];
  s->out[1] = r.v[1];
}
inline void block(ZFry2x64State *s) {
  threefry2x64_ctr_t c = {{s->ctr[0], s->ctr[1]}};
  threefry2x64_key_t k = {{s->key[0], s->key[1]}};
  threefry2x64_ctr_t r = threefry2x64_R(ROUNDS, c, k);
  s->out[0] = r.v[0];
  s->out[1] = r.v[1];
}
inline void block(ZFry4x64State *s) {
  threefry4x64_ctr_t c = {{s->ctr[0], s->ctr[1], s->ctr[2], s->ctr[3]}};
  threefry4x64_key_t k = {{s->key[0], s->key[1], s->key[2], s->key[3]}};
  threefry4x64_ctr_t r = threefry4x64_R(ROUNDS, c, k);
  for (int i = 0; i < 4; ++i) s->out[i] = r.v[i];
}

template <class S> constexpr int words_of = sizeof(S{}.ctr) / sizeof(S{}.ctr[0]);

// Word delivery: compute the block when the index is 0, take the word at the index; a used-up
// block advances the counter by one with carry.
template <class S> inline auto deliver(S *s) {
  constexpr int W = words_of<S>;
  if (s->index == 0) block(s);
  auto w = s->out[s->index++];
  if (s->index == W) [[unlikely]] {
    s->index = 0;
    for (int i = 0; i < W; ++i)
      if (++s->ctr[i] != 0) break;
  }
  return w;
}

inline uint32_t fmix(uint32_t v) { return zfmix32(v); }
inline uint64_t fmix(uint64_t v) { return zfmix64(v); }

template <class S, class T> void seedwith(S *s, T v) {
  constexpr int W = words_of<S>;
  s->key[0] = v;
  for (int i = 1; i < W; ++i) s->key[i] = fmix(static_cast<T>(v + static_cast<T>(i)));
  for (int i = 0; i < W; ++i) s->ctr[i] = s->out[i] = 0;
  s->ctr[0] = 1;
  s->index = 0;
}
template <class S, class T> void streamwith(S *s, T t) { s->key[1] ^= fmix(t); }

template <class S> void seekto(S *s, uint64_t p) {
  constexpr uint64_t W = words_of<S>;
  s->ctr[0] = static_cast<decltype(s->ctr[0] + 0)>(p / W);
  s->index = static_cast<decltype(s->index + 0)>(p % W);
  if (s->index != 0) block(s);
}

ZFry2x32State *f2x32(void *st) { return static_cast<ZFry2x32State *>(st); }

// ---- FRY2X32 -------------------------------------------------------------------------------

uint64_t zfry2x32statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "FRY2X32", uint64_t{28});
  return 28;
}
void zfry2x32dump32(void *st, int32_t count) { zrngdump(st, 28, 4, count); }
void zfry2x32dump64(void *st, int32_t count) { zrngdump(st, 28, 8, count); }
int32_t zfry2x32seed32(void *st, uint32_t v) {
  seedwith(f2x32(st), v ? v : zrngautoseed32());
  return 2;
}
int32_t zfry2x32seed64(void *st, uint64_t v) {
  seedwith(f2x32(st), v ? static_cast<uint32_t>(v ^ (v >> 32)) : zrngautoseed32());
  return 1;
}
int32_t zfry2x32seedreal(void *st, double d) {
  seedwith(f2x32(st), static_cast<uint32_t>(zrngrealseed(d, 32)));
  return 1;
}
int32_t zfry2x32stream32(void *st, uint32_t v) {
  if (v == 0) return 0;
  streamwith(f2x32(st), v);
  return 2;
}
int32_t zfry2x32stream64(void *st, uint64_t v) {
  if (v == 0) return 0;
  if (auto t = static_cast<uint32_t>(v)) streamwith(f2x32(st), t);
  return 1;
}
int32_t zfry2x32streamreal(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 32, &m)) return 0;
  if (m) streamwith(f2x32(st), static_cast<uint32_t>(m));
  return 1;
}
int32_t zfry2x32substrm32(void *st, uint32_t n) {
  if (n) f2x32(st)->ctr[1] = zfmix32(n);
  return 2;
}
int32_t zfry2x32substrm64(void *st, uint64_t n) {
  if (auto m = static_cast<uint32_t>(n)) f2x32(st)->ctr[1] = zfmix32(m);
  return 1;
}
void zfry2x32seek32(void *st, uint32_t p) { seekto(f2x32(st), p); }
uint32_t zfry2x32next32(void *st) { return deliver(f2x32(st)); }
uint64_t zfry2x32next64(void *st) {
  uint64_t a = deliver(f2x32(st));
  return (a << 32) | deliver(f2x32(st));
}

// ---- FRY2X64 and FRY4X64 -------------------------------------------------------------------

template <class S> S *st_of(void *st) { return static_cast<S *>(st); }
template <class S> int32_t seed32_64(void *st, uint32_t v) {
  seedwith(st_of<S>(st), v ? uint64_t{v} : zrngautoseed64());
  return 1;
}
template <class S> int32_t seed64_64(void *st, uint64_t v) {
  seedwith(st_of<S>(st), v ? v : zrngautoseed64());
  return 2;
}
template <class S> int32_t seedreal_64(void *st, double d) {
  seedwith(st_of<S>(st), zrngrealseed(d, 64));
  return 1;
}
template <class S> int32_t stream32_64(void *st, uint32_t v) {
  if (v == 0) return 0;
  streamwith(st_of<S>(st), uint64_t{v});
  return 1;
}
template <class S> int32_t stream64_64(void *st, uint64_t v) {
  if (v == 0) return 0;
  streamwith(st_of<S>(st), v);
  return 2;
}
template <class S> int32_t streamreal_64(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 64, &m)) return 0;
  if (m) streamwith(st_of<S>(st), m);
  return 1;
}
// The substream: the high counter word of FRY2X64, key word 2 of FRY4X64.
inline void substream(ZFry2x64State *s, uint64_t n) { s->ctr[1] = zfmix64(n); }
inline void substream(ZFry4x64State *s, uint64_t n) { s->key[2] ^= zfmix64(n); }
template <class S> int32_t substrm32_64(void *st, uint32_t n) {
  if (n) substream(st_of<S>(st), uint64_t{n});
  return 1;
}
template <class S> int32_t substrm64_64(void *st, uint64_t n) {
  if (n) substream(st_of<S>(st), n);
  return 2;
}
template <class S> void seek64_64(void *st, uint64_t p) { seekto(st_of<S>(st), p); }
template <class S> uint64_t next64_64(void *st) { return deliver(st_of<S>(st)); }
template <class S> uint32_t next32_64(void *st) {
  return static_cast<uint32_t>(deliver(st_of<S>(st)) >> 32);
}

uint64_t zfry2x64statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "FRY2X64", uint64_t{56});
  return 56;
}
uint64_t zfry4x64statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "FRY4X64", uint64_t{104});
  return 104;
}
void zfry2x64dump32(void *st, int32_t count) { zrngdump(st, 56, 4, count); }
void zfry2x64dump64(void *st, int32_t count) { zrngdump(st, 56, 8, count); }
void zfry4x64dump32(void *st, int32_t count) { zrngdump(st, 104, 4, count); }
void zfry4x64dump64(void *st, int32_t count) { zrngdump(st, 104, 8, count); }
int32_t zfry4x64seedbytes(void *st, const uint8_t *key, int32_t length, uint64_t options) {
  return zrngkeyrule(st, 32, key, length, options);
}

const ZRngMethodInfo fry2x32_info = {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 8, 64, 32,
                                     0xAAF, 0xFFFFFFFFu, 0xFFFFFFFFu};
const ZRngMethodInfo fry2x64_info = {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 16, 128, 64,
                                     0x1557, UINT64_MAX, UINT64_MAX};
const ZRngMethodInfo fry4x64_info = {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 32, 256, 64,
                                     0x1557, UINT64_MAX, UINT64_MAX};

template <class S> void fill64(ZRngOps &o) {
  o.seed32 = seed32_64<S>;
  o.seed64 = seed64_64<S>;
  o.seedreal = seedreal_64<S>;
  o.stream32 = stream32_64<S>;
  o.stream64 = stream64_64<S>;
  o.streamreal = streamreal_64<S>;
  o.substrm32 = substrm32_64<S>;
  o.substrm64 = substrm64_64<S>;
  o.seek64 = seek64_64<S>;
  o.next32 = next32_64<S>;
  o.next64 = next64_64<S>;
  ZRngConv64<next64_64<S>>::fillunif(o);
}

} // namespace

void zfry2x32init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &fry2x32_info);
  ZRngOps &o = d->ops;
  o.statesize = zfry2x32statesize;
  o.dump32 = zfry2x32dump32;
  o.dump64 = zfry2x32dump64;
  o.seedbytes = zrngseedbytes64;
  o.seed32 = zfry2x32seed32;
  o.seed64 = zfry2x32seed64;
  o.seedreal = zfry2x32seedreal;
  o.stream32 = zfry2x32stream32;
  o.stream64 = zfry2x32stream64;
  o.streamreal = zfry2x32streamreal;
  o.substrm32 = zfry2x32substrm32;
  o.substrm64 = zfry2x32substrm64;
  o.seek32 = zfry2x32seek32;
  o.next32 = zfry2x32next32;
  o.next64 = zfry2x32next64;
  ZRngConv32<zfry2x32next32>::fillunif(o);
}

void zfry2x64init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &fry2x64_info);
  ZRngOps &o = d->ops;
  o.statesize = zfry2x64statesize;
  o.dump32 = zfry2x64dump32;
  o.dump64 = zfry2x64dump64;
  o.seedbytes = zrngseedbytes128;
  fill64<ZFry2x64State>(o);
}

void zfry4x64init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &fry4x64_info);
  ZRngOps &o = d->ops;
  o.statesize = zfry4x64statesize;
  o.dump32 = zfry4x64dump32;
  o.dump64 = zfry4x64dump64;
  o.seedbytes = zfry4x64seedbytes;
  fill64<ZFry4x64State>(o);
}
