// Subtract-key generators SUBKEY32 and SUBKEY64: word = word - key (mod 2^32 or 2^64), the new
// word being the output. Seeding sets the word, a stream number the key, so that each stream
// walks the words with its own stride. With key 0 (stream and substream 0) the word repeats.
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrngmessage.h"
#include "rng/zrngseedops.h"
#include "rng/zrngstates.h"

namespace {

// Unsigned arithmetic wraps, so word 5 with key 7 gives 4294967294. The word is changed before it
// is returned, so with a nonzero key the seed itself is not the first output.
inline uint32_t step32(void *st) {
  auto *s = static_cast<ZSubkey32State *>(st);
  return s->word -= s->key;
}
inline uint64_t step64(void *st) {
  auto *s = static_cast<ZSubkey64State *>(st);
  return s->word -= s->key;
}
ZSubkey32State *k32(void *st) { return static_cast<ZSubkey32State *>(st); }
ZSubkey64State *k64(void *st) { return static_cast<ZSubkey64State *>(st); }

// Reports the size in a message besides returning it. The 8 bytes are the two 32-bit members of
// the state; the dump operations below repeat this number and must change with it.
uint64_t zsubkey32statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "SUBKEY32", uint64_t{8});
  return 8;
}
uint64_t zsubkey64statesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "SUBKEY64", uint64_t{16});
  return 16;
}
void zsubkey32dump32(void *st, int32_t count) { zrngdump(st, 8, 4, count); }
void zsubkey32dump64(void *st, int32_t count) { zrngdump(st, 8, 8, count); }
void zsubkey64dump32(void *st, int32_t count) { zrngdump(st, 16, 4, count); }
void zsubkey64dump64(void *st, int32_t count) { zrngdump(st, 16, 8, count); }

// Replaces the word and leaves the key alone, so the stride chosen by an earlier stream number
// stays in force.
int32_t zsubkey64seedreal(void *st, double d) {
  k64(st)->word = zrngrealseed(d, 64);
  return 1;
}
// A 0 returns before the key is written, so a key set earlier remains; it does not reset the
// stride.
int32_t zsubkey32stream32(void *st, uint32_t m) {
  if (m == 0) return 0;
  k32(st)->key = m;
  return 2;
}
// Keeps the low 32 bits of the number: 0x500000007 sets key 7, the same stream as 7. The result 1
// marks the narrowing.
int32_t zsubkey32stream64(void *st, uint64_t m) {
  if (m == 0) return 0;
  k32(st)->key = static_cast<uint32_t>(m);
  return 1;
}
// Stream -1 wraps to key 0xFFFFFFFF; subtracting that modulo 2^32 adds 1, so the word counts
// upwards.
int32_t zsubkey32streamreal(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 32, &m)) return 0;
  k32(st)->key = static_cast<uint32_t>(m);
  return 1;
}
int32_t zsubkey64stream32(void *st, uint32_t m) {
  if (m == 0) return 0;
  k64(st)->key = m;
  return 1;
}
int32_t zsubkey64stream64(void *st, uint64_t m) {
  if (m == 0) return 0;
  k64(st)->key = m;
  return 2;
}
int32_t zsubkey64streamreal(void *st, double d) {
  uint64_t m;
  if (!zrngrealstream(d, 64, &m)) return 0;
  k64(st)->key = m;
  return 1;
}
uint32_t zsubkey32next32(void *st) { return step32(st); }
uint64_t zsubkey32next64(void *st) {
  // The first step is stored in its own statement to fix the order of the two draws: the first
  // becomes the high half. Word 10 with key 3 yields 7 and then 4, hence 0x0000000700000004.
  uint64_t a = step32(st);
  return (a << 32) | step32(st);
}
uint64_t zsubkey64next64(void *st) { return step64(st); }
// Takes the high half of one step and drops the low half. With a small key the result changes
// rarely: with key 1, once in 2^32 draws.
uint32_t zsubkey64next32(void *st) { return static_cast<uint32_t>(step64(st) >> 32); }

const ZRngMethodInfo subkey32_info = {"SUBKEY32", "32-bit Subtract Key", 4, 32, 32, 0x82F,
                                      0xFFFFFFFFu, 0xFFFFFFFFu};
const ZRngMethodInfo subkey64_info = {"SUBKEY64", "64-bit Subtract Key", 8, 64, 64, 0x1057,
                                      UINT64_MAX, UINT64_MAX};

} // namespace

void zsubkey32init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &subkey32_info);
  ZRngOps &o = d->ops;
  o.statesize = zsubkey32statesize;
  o.dump32 = zsubkey32dump32;
  o.dump64 = zsubkey32dump64;
  // This byte rule fills 4 bytes from the start of the state, which is the word alone; the key is
  // the second member and is not touched by seeding.
  o.seedbytes = zrngseedbytes32;
  o.seed32 = zrngseed32set;
  o.seed64 = zrngseed64to32;
  o.seedreal = zrngseedrealto32;
  o.stream32 = zsubkey32stream32;
  o.stream64 = zsubkey32stream64;
  o.streamreal = zsubkey32streamreal;
  // The method has no substream step of its own, so both entries get the shared empty operation.
  o.substrm32 = zrngopnone;
  o.substrm64 = zrngopnone;
  o.next32 = zsubkey32next32;
  o.next64 = zsubkey32next64;
  // The uniform conversions are built on the 32-bit step as a template argument, so they advance
  // the same state as next32 does.
  ZRngConv32<zsubkey32next32>::fillunif(o);   // zsubkey32unif (u32open) ... zsubkey32u32even
}

void zsubkey64init(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &subkey64_info);
  ZRngOps &o = d->ops;
  o.statesize = zsubkey64statesize;
  o.dump32 = zsubkey64dump32;
  o.dump64 = zsubkey64dump64;
  // Eight bytes cover exactly the 64-bit word, so a byte key leaves the subtracted key as it was.
  o.seedbytes = zrngseedbytes64;
  o.seed32 = zrngseed32to64;
  o.seed64 = zrngseed64set;
  o.seedreal = zsubkey64seedreal;
  o.stream32 = zsubkey64stream32;
  o.stream64 = zsubkey64stream64;
  o.streamreal = zsubkey64streamreal;
  o.substrm32 = zrngopnone;
  o.substrm64 = zrngopnone;
  o.next32 = zsubkey64next32;
  o.next64 = zsubkey64next64;
  // Built on the full 64-bit step and not on next32, so the conversions start from all 64 bits of
  // the word.
  ZRngConv64<zsubkey64next64>::fillunif(o);   // zsubkey64u53open ... zsubkey64ufull
}

// Recognises the method by the address of its next64 operation, which also tells which state type
// to read. The two init functions must therefore go on installing exactly these functions. Null
// arguments and all other methods give false.
bool zsubkeyrepeats(const ZRngDescriptor *d, const void *state) {
  if (!d || !state) return false;
  if (d->ops.next64 == zsubkey32next64) return static_cast<const ZSubkey32State *>(state)->key == 0;
  if (d->ops.next64 == zsubkey64next64) return static_cast<const ZSubkey64State *>(state)->key == 0;
  return false;
}
