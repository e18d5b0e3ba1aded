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
uint32_t w32(void *) { return zrdrandok() ? zrdrand32() : 0; }
uint64_t w64(void *) { return zrdrandok() ? zrdrand64() : 0; }

uint64_t zrdrandstatesize() {
  zrngmessage(1, ZRNG_MSG_STATESIZE, "RDRAND", uint64_t{0});
  return 0;
}
void zrdranddump32(void *, int32_t) {}
int32_t zrdrandseedreal(void *, double) { return 0; }
uint32_t zrdrandnext32(void *) { return w32(nullptr); }
uint64_t zrdrandnext64(void *) { return w64(nullptr); }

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
  // The only method with all three conversion families (zrdrandu32open ... zrdrandufull).
  ZRngConv32<w32>::fill(o);
  ZRngConv64<w64>::fillunif(o);   // unif zrdrandunif (u64open), unifzero zrdrandunifzero
}
