// Random streams: the one object through which the rest of the system draws random numbers.
//
// A stream holds its method (its own copy of the method's descriptor), the seed, stream and
// substream numbers, the generator state, the operation that turns the state into a uniform,
// the caches of the variate samplers and the bookkeeping of the library's messages.
// Calling order: create (zrngstreamnew, or a zero-filled record whose fields the caller sets),
// open (zrngstreamopen), then draw (zrngunifill); opening again restarts the sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rng/zrngdesc.h"

inline constexpr uint64_t ZRNG_MAGIC = 123456789;
inline constexpr size_t ZRNG_STATEBYTES = 2512;   // holds the largest state of all methods

// Stream flag bits.
enum : uint64_t {
  ZRNGS_WIDENAME = 0x1,   // the method name asked for is UTF-16 text, else 8-bit
  ZRNGS_NOTED = 0x2,      // the method note has been issued
  ZRNGS_NAMED = 0x4,      // the caller gave a method name
};

struct ZRngBetaCache {
  double a, b;
  double c[8];
};
struct ZRngGammaCache {
  double a;
  double c[7];
  int32_t n;
};
struct ZRngBinomialCache {
  double p;
  double c[5];
  int32_t n;
  uint8_t underflow_issued;
};
struct ZRngPoissonCache {
  double mean;
  double c[6];
  int32_t method;
};
struct ZRngPolarCache {
  uint8_t waiting;
  double deviate;
};

struct ZRngStream {
  uint64_t magic;              // ZRNG_MAGIC once opened
  char16_t msgname[16];        // the descriptor's wide name, the stream's name in messages
  uint64_t seed;               // asked for (0: automatic); after opening, the seed in use
  uint64_t stream;
  uint64_t substream;
  uint64_t flags;              // ZRNGS_*
  uint64_t fillcount;          // 1 from zrngstreamnew
  double *fill;                // when set, zrngunifill fills fillcount values into it
  uint32_t status;             // the first problem the last opening found
  uint8_t initialised;         // 1 once the generator has been seeded
  uint64_t statesize;          // bytes of generator state, as statesize reports them
  void *state;                 // the generator state (the state area)
  void *state2;
  void *state3;
  ZRngUnifFn unif;             // the current uniform: unifalt when filled, else unif
  ZRngDescriptor *desc;        // normally the stream's own copy
  void *log;                   // a host log object
  ZRngBetaCache beta;
  ZRngGammaCache gamma;
  ZRngBinomialCache binomial;
  ZRngPoissonCache poisson;
  ZRngPolarCache polar;
  uint64_t seedused;
  uint32_t seedhash;           // MurmurHash3 finaliser of the seed used
  void *memctx;                // the memory context the record came from
  const void *method;          // method name asked for (null: default); after opening the
                               // descriptor's own short name
  double givenseed;            // 0 or missing: none
  double givenstream;          // 0 or missing: none
  ZRngDescriptor desccopy;
  alignas(8) uint8_t statearea[ZRNG_STATEBYTES];
};

// Creates and opens a stream with the default method and SEED (0: automatic) from the task's
// pool, publishes the seed in use in SYSRANDOM and its hash in SYSRANEND; null when the pool
// has no room.
ZRngStream *zrngstreamnew(uint64_t seed);
// Opens (or re-opens) a stream: method selection when a new name pointer was set, checks of
// seed and stream numbers, seeding. Returns the stream's status (0 or a ZRNG_* code).
uint32_t zrngstreamopen(ZRngStream *s);
// Hands seed, stream and substream to the generator, resets the sampler caches and marks the
// stream initialised; returns the stream's status.
uint32_t zrngstreamseed(ZRngStream *s);
// True when every draw of the opened stream S repeats one value (a subtract-key method left
// without a key by stream and substream 0), so that it cannot serve a sampler.
bool zrngstreamrepeats(const ZRngStream *s);
// One uniform from the current uniform; with a fill array, fillcount uniforms into it and 0.0.
double zrngunifill(ZRngStream *s);
