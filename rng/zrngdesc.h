// Generator descriptor and operation table of the random-number library.
//
// Every uniform generator is described by one ZRngDescriptor: its names, sizes and limits, a
// word of capability flags and the 36 operations of ZRngOps in a fixed slot order. A stream
// keeps its own copy, filled by the method's init function at method selection, and reaches
// the generator only through it. Slots a method does not serve hold null, or the placeholders
// zrngopnone / zrngstreamrealnone where the method lacks streams or seeds.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of the library (0x8c7fe8xx) and the null-pointer status.
enum : uint32_t {
  ZRNG_NULLPTR = 0x803fc002,
  ZRNG_BADMETHOD = 0x8c7fe80b,   // method name not recognised; MTHYBRID filled
  ZRNG_NORDRAND = 0x8c7fe80c,    // RDRAND asked for, processor lacks it; MTHYBRID filled
  ZRNG_NOSEED = 0x8c7fe80d,      // seed given to a method that takes none
  ZRNG_NOSTREAM = 0x8c7fe80f,    // stream given to a method without streams
  ZRNG_BADSTREAM = 0x8c7fe810,   // stream negative, not integral, too large or unpackable
  ZRNG_MSG_SEEDIGNORED = 0x8c7fe817,
  ZRNG_MSG_SEEDREPLACED = 0x8c7fe818,
  ZRNG_MSG_SEEDRANGE = 0x8c7fe819,
  ZRNG_MSG_STREAMIGNORED = 0x8c7fe81a,
  ZRNG_MSG_STREAMGIVEN = 0x8c7fe81b,
  ZRNG_MSG_STREAMNUMBER = 0x8c7fe81c,
  ZRNG_MSG_METHOD = 0x8c7fe828,
  ZRNG_MSG_METHODSEED = 0x8c7fe829,
  ZRNG_MSG_METHODSTREAM = 0x8c7fe82a,
  ZRNG_MSG_INIT = 0x8c7fe851,
  ZRNG_MSG_STATESIZE = 0x8c7fe852,
  ZRNG_MSG_BINOMUFLOW = 0x8c7fe85b,
};

// Capability flags of a descriptor.
enum : uint64_t {
  ZRNGF_DESC = 0x1,        // has a description
  ZRNGF_REPEAT = 0x2,      // output repeats from a seed
  ZRNGF_KEYSEED = 0x4,     // seedbytes really seeds
  ZRNGF_SEED32 = 0x8,      // seedable through seed32
  ZRNGF_SEED64 = 0x10,     // seedable through seed64
  ZRNGF_STREAM32 = 0x20,   // streams through stream32
  ZRNGF_STREAM64 = 0x40,   // streams through stream64
  ZRNGF_SUBSTRM32 = 0x80,  // substreams through substrm32
  ZRNGF_SUBSTRM64 = 0x100, // substreams through substrm64
  ZRNGF_SEEK32 = 0x200,
  ZRNGF_SEEK64 = 0x400,
  ZRNGF_NEXT32 = 0x800,    // next32 is the generator's own word
  ZRNGF_NEXT64 = 0x1000,   // next64 is the generator's own word
  ZRNGF_MTFAMILY = 0x2000,
};

using ZRngStateSizeFn = uint64_t (*)();
using ZRngDumpFn = void (*)(void *state, int32_t count);
using ZRngSeedBytesFn = int32_t (*)(void *state, const uint8_t *key, int32_t length, uint64_t options);
using ZRngSeed32Fn = int32_t (*)(void *state, uint32_t value);
using ZRngSeed64Fn = int32_t (*)(void *state, uint64_t value);
using ZRngSeedRealFn = int32_t (*)(void *state, double value);
using ZRngSeek32Fn = void (*)(void *state, uint32_t position);
using ZRngSeek64Fn = void (*)(void *state, uint64_t position);
using ZRngNext32Fn = uint32_t (*)(void *state);
using ZRngNext64Fn = uint64_t (*)(void *state);
using ZRngUnifFn = double (*)(void *state);

// The 36 operation slots, in their fixed order.
struct ZRngOps {
  ZRngStateSizeFn statesize;   // 0
  ZRngDumpFn dump32;           // 1
  ZRngDumpFn dump64;           // 2
  ZRngSeedBytesFn seedbytes;   // 3
  ZRngSeed32Fn seed32;         // 4
  ZRngSeed64Fn seed64;         // 5
  ZRngSeedRealFn seedreal;     // 6
  ZRngSeed32Fn stream32;       // 7
  ZRngSeed64Fn stream64;       // 8
  ZRngSeedRealFn streamreal;   // 9
  ZRngSeed32Fn substrm32;      // 10
  ZRngSeed64Fn substrm64;      // 11
  ZRngSeek32Fn seek32;         // 12
  ZRngSeek64Fn seek64;         // 13
  ZRngNext32Fn next32;         // 14
  ZRngNext64Fn next64;         // 15
  ZRngUnifFn unif;             // 16
  ZRngUnifFn unifalt;          // 17
  ZRngUnifFn unifzero;         // 18
  void *reserved;              // 19, always null
  ZRngUnifFn u32open;          // 20
  ZRngUnifFn u32half;          // 21
  ZRngUnifFn u32plus1;         // 22
  ZRngUnifFn u32zero;          // 23
  ZRngUnifFn u32even;          // 24
  ZRngUnifFn u53open;          // 25
  ZRngUnifFn u53odd;           // 26
  ZRngUnifFn u53plus1;         // 27
  ZRngUnifFn u53zero;          // 28
  ZRngUnifFn u53round;         // 29
  ZRngUnifFn u64open;          // 30
  ZRngUnifFn u64odd;           // 31
  ZRngUnifFn u64plus1;         // 32
  ZRngUnifFn u64below1;        // 33
  ZRngUnifFn u64zero;          // 34
  ZRngUnifFn ufull;            // 35
};
static_assert(sizeof(ZRngOps) == 36 * 8);
static_assert(offsetof(ZRngOps, reserved) == 19 * 8 && offsetof(ZRngOps, ufull) == 35 * 8);

struct ZRngDescriptor {
  uint32_t namecap;      // always 16
  uint32_t desccap;      // always 64
  char name[16];         // short name, NUL-terminated
  char desc[64];         // description, empty when none
  char16_t wname[16];    // short name in UTF-16; the name looked up during selection
  uint64_t keybytes;     // bytes a byte key fills (0: not given)
  uint32_t statebits;    // state size in bits as stated (0: not given)
  uint32_t outbits;      // raw output width: 32 or 64 (31 RLEHMER, 0 RDRAND)
  uint64_t flags;
  uint64_t maxseed;      // largest integer seed
  uint64_t maxstream;    // largest stream number, 0 without streams
  ZRngOps ops;
};
static_assert(offsetof(ZRngDescriptor, name) == 8 && offsetof(ZRngDescriptor, desc) == 24);
static_assert(offsetof(ZRngDescriptor, wname) == 88 && offsetof(ZRngDescriptor, keybytes) == 120);
static_assert(offsetof(ZRngDescriptor, statebits) == 128 && offsetof(ZRngDescriptor, outbits) == 132);
static_assert(offsetof(ZRngDescriptor, flags) == 136 && offsetof(ZRngDescriptor, maxseed) == 144);
static_assert(offsetof(ZRngDescriptor, maxstream) == 152 && offsetof(ZRngDescriptor, ops) == 160);
static_assert(sizeof(ZRngDescriptor) == 160 + 36 * 8);

// Fixed values of one method, from which its init fills a descriptor.
struct ZRngMethodInfo {
  const char *name;
  const char *desc;       // null: no description
  uint64_t keybytes;
  uint32_t statebits;
  uint32_t outbits;
  uint64_t flags;
  uint64_t maxseed;
  uint64_t maxstream;
};

// The init steps every method shares: zero the record, capacities, flags, names, the trace
// message, sizes and limits. The caller fills the operation slots afterwards.
void zrngdescfill(ZRngDescriptor *d, const ZRngMethodInfo *info);

// Placeholders for slots a method cannot serve: no effect, result 0. The overloads match the
// slot types (seedbytes, 32-bit and 64-bit seed, stream and substream slots); the argument-free
// one serves as a condition that is always false.
int32_t zrngopnone();
int32_t zrngopnone(void *state, uint32_t value);
int32_t zrngopnone(void *state, uint64_t value);
int32_t zrngopnone(void *state, const uint8_t *key, int32_t length, uint64_t options);
int32_t zrngstreamrealnone(void *state, double value);
// The slots of a method without streams: the stream and substream slots zrngopnone,
// streamreal zrngstreamrealnone.
void zrngnostreams(ZRngOps *o);

// Init functions of the methods this library builds; each fills a descriptor (flags not read).
// Only method selection calls them.
void zmt1998init(ZRngDescriptor *d, uint64_t flags);
void zmt2002init(ZRngDescriptor *d, uint64_t flags);
void zmthybridinit(ZRngDescriptor *d, uint64_t flags);
void zmt64init(ZRngDescriptor *d, uint64_t flags);
void zrdrandinit(ZRngDescriptor *d, uint64_t flags);
void zfry2x32init(ZRngDescriptor *d, uint64_t flags);
void zfry2x64init(ZRngDescriptor *d, uint64_t flags);
void zfry4x64init(ZRngDescriptor *d, uint64_t flags);
void zpcg32iinit(ZRngDescriptor *d, uint64_t flags);
void zpcg64iinit(ZRngDescriptor *d, uint64_t flags);
void zxor64init(ZRngDescriptor *d, uint64_t flags);
void zxor128init(ZRngDescriptor *d, uint64_t flags);
void zxor1024init(ZRngDescriptor *d, uint64_t flags);
void zxor4096init(ZRngDescriptor *d, uint64_t flags);
void zxorgensinit(ZRngDescriptor *d, uint64_t flags);
void zmh3init(ZRngDescriptor *d, uint64_t flags);
void zrlehmerinit(ZRngDescriptor *d, uint64_t flags);
void zsubkey32init(ZRngDescriptor *d, uint64_t flags);
void zsubkey64init(ZRngDescriptor *d, uint64_t flags);
// True when D is a subtract-key method and its STATE has key 0 (stream and substream 0 leave
// it so): every step then returns the running word unchanged.
bool zsubkeyrepeats(const ZRngDescriptor *d, const void *state);
