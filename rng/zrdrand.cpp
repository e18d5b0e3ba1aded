// RDRAND: availability, raw reads and the RDRAND method (see zrdrand.h).
#include "rng/zrdrand.h"

#include <immintrin.h>

#include "rng/zrngconv.h"
#include "rng/zrnghost.h"
#include "rng/zrngmessage.h"

int32_t zrdrandok() {
  rnghost::SysInfoBlock block;
  rnghost::zsysinfoget(&block);
  const rnghost::CpuIdRecord *r = block.cpuid;
  return r && r->status == 0 && (r->leaf1ecx & (1u << 30)) ? 1 : 0;
}

__attribute__((target("rdrnd"))) uint32_t zrdrand32() {
  unsigned int v;
  while (!_rdrand32_step(&v)) {
  }
  return v;
}

__attribute__((target("rdrnd"))) uint64_t zrdrand64() {
  unsigned long long v;
  while (!_rdrand64_step(&v)) {
  }
  return v;
}

double zrdrandreal() { return zrngnearest(zrdrand64()) * ZRNG_2M64; }

namespace {

// Every raw word asks the host first; 0 when the instruction is unavailable.
uint32_t w32() { return zrdrandok() ? zrdrand32() : 0; }
uint64_t w64() { return zrdrandok() ? zrdrand64() : 0; }

uint64_t zrdrandstatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "RDRAND", uint64_t{0});
  return 0;
}
void zrdranddump32(void *, int32_t) {}
int32_t zrdrandseedreal(void *, double) { return 0; }
uint32_t zrdrandnext32(void *) { return w32(); }
uint64_t zrdrandnext64(void *) { return w64(); }
double zrdrandunif(void *) { return zrngu64open(w64); }
double zrdrandunifzero(void *) { return zrngu64zero(w64); }
double zrdrandu32open(void *) { return zrngu32open(w32); }
double zrdrandu32half(void *) { return zrngu32half(w32); }
double zrdrandu32plus1(void *) { return zrngu32plus1(w32); }
double zrdrandu32zero(void *) { return zrngu32zero(w32); }
double zrdrandu32even(void *) { return zrngu32even(w32); }
double zrdrandu53open(void *) { return zrngu53open(w64); }
double zrdrandu53odd(void *) { return zrngu53odd(w64); }
double zrdrandu53plus1(void *) { return zrngu53plus1(w64); }
double zrdrandu53zero(void *) { return zrngu53zero(w64); }
double zrdrandu53round(void *) { return zrngu53round(w64); }
double zrdrandu64odd(void *) { return zrngu64odd(w64); }
double zrdrandu64plus1(void *) { return zrngu64plus1(w64); }
double zrdrandu64below1(void *) { return zrngu64below1(w64); }
double zrdrandufull(void *) { return zrngufull(w64); }

const ZRngMethodInfo rdrand_info = {"RDRAND", "Intel RDRAND", 0, 0, 0, 0x3801, 0, 0};

} // namespace

void zrdrandinit(ZRngDescriptor *d, uint64_t) {
  zrngdescfill(d, &rdrand_info);
  ZRngOps &o = d->ops;
  o.statesize = zrdrandstatesize;
  o.dump32 = o.dump64 = zrdranddump32;
  o.seedbytes = zrngopnone;
  o.seed32 = o.stream32 = o.substrm32 = zrngopnone;
  o.seed64 = o.stream64 = o.substrm64 = zrngopnone;
  o.seedreal = zrdrandseedreal;
  o.streamreal = zrngstreamrealnone;
  o.next32 = zrdrandnext32;
  o.next64 = zrdrandnext64;
  o.unif = o.u64open = zrdrandunif;
  o.unifzero = o.u64zero = zrdrandunifzero;
  o.u32open = zrdrandu32open;
  o.u32half = zrdrandu32half;
  o.u32plus1 = zrdrandu32plus1;
  o.u32zero = zrdrandu32zero;
  o.u32even = zrdrandu32even;
  o.u53open = zrdrandu53open;
  o.u53odd = zrdrandu53odd;
  o.u53plus1 = zrdrandu53plus1;
  o.u53zero = zrdrandu53zero;
  o.u53round = zrdrandu53round;
  o.u64odd = zrdrandu64odd;
  o.u64plus1 = zrdrandu64plus1;
  o.u64below1 = zrdrandu64below1;
  o.ufull = zrdrandufull;
}
