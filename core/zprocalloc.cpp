// Helpers of the procedure level: pool blocks that end the step when memory runs out, and
// option values as 32-bit integers.
#include <cmath>

#include "core/zprocctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

void *zprocalloc(ZPool *pool, uint64_t size, uint32_t flags) {
  return zmemget(pool, size ? size : 1, flags);
}

int32_t zproctrunc(double v, int32_t dflt) {
  if (!std::isfinite(v)) return dflt;
  v = std::trunc(v);
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(v);
}
