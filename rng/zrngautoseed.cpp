// Automatic seeding and the conversion of seeds given as doubles (see zrngautoseed.h).
#include "rng/zrngautoseed.h"

#include <cmath>
#include <cstring>

#include "host/zvxnr.h"
#include "rng/zmurmur.h"
#include "rng/zrdrand.h"
#include "rng/zrngconv.h"
#include "rng/zrngdesc.h"
#include "rng/zrnghost.h"
#include "rng/zrngmessage.h"

namespace {

// Finds a non-zero seed when the caller gives none, and maps a seed given as a double into a
// generator's range. Both automatic seeds take the first source that yields a non-zero value, and
// the override is returned without the final fitting.
double rngseed_override() { return vxnrdget(u"vxbug.RNGSEED", 13, 0.0); }

// Reads the clock until it differs from the first reading, at most 10,000,000 more readings.
void clockticks(double *t0, double *t1) {
  *t0 = rnghost::zclockelapsed();
  double t = *t0;
  // The bound ends the wait on a clock that stands still; both readings are then equal.
  for (int i = 0; i < 10000000 && t == *t0; ++i) t = rnghost::zclockelapsed();
  *t1 = t;
}

} // namespace

uint64_t zrngclockseed64() {
  double t0, t;
  clockticks(&t0, &t);
  uint64_t block[25];
  rnghost::zsysquery8(block);
  uint64_t v = zrngdtou64(1e9 * t) + block[5];
  v += 2 * rnghost::threadword() + 1;
  return zfmix64(v);
}

uint32_t zrngclockseed32() {
  double t0, t1;
  clockticks(&t0, &t1);
  const double d = t1 - t0;
  const double v = d != 0 ? (t1 * 1.0000000000000009) / d : t1;
  // Without fmod a huge quotient would saturate and its low 32 bits would all be ones.
  uint32_t w = static_cast<uint32_t>(zrngdtoi64(std::fmod(v, 4294967296.0)));
  return w ? w : 1;
}

uint64_t zrngautoseed64() {
  if (uint64_t s = zrngdtou64(rngseed_override())) return s;
  if (zrdrandok())
    if (uint64_t v = zrdrand64()) return zrngseedfit53(v);
  return zrngseedfit53(zrngclockseed64());
}

uint32_t zrngautoseed32() {
  // Only the low 32 bits count, so an override of 4294967296 is ignored here but used by
  // zrngautoseed64.
  if (uint32_t s = static_cast<uint32_t>(zrngdtoi64(rngseed_override()))) return s;
  if (zrdrandok())
    if (uint32_t v = zrdrand32()) return zrngseedfit31(v);
  return zrngseedfit31(zrngclockseed32());
}

double zrngseedfromreal(double seed, uint64_t largest) {
  if (zrngmissing(seed) || seed <= 0) return 0.0;
  if (seed < 0x1p64 && std::floor(seed) == seed && static_cast<uint64_t>(seed) <= largest)
    return seed;
  const uint64_t L = largest > (1ull << 53) ? (1ull << 53) : largest;
  int ex;
  const double m = std::frexp(seed, &ex);
  // The exponent is dropped: 2.5 and 1.25 both have m = 0.625, and with L = 4294967295 both give
  // 1073741824.
  const double v = std::floor((m - 0.5) * 2 * static_cast<double>(L - 2) + 1);
  if (v < 1 || v > static_cast<double>(L)) zrngmessage(4, ZRNG_MSG_SEEDRANGE, seed, L, v);
  return v;
}
