// Thread settings: the host's THREADS and CPUCOUNT system options, and the macro variables
// _testthread and _testthread<routine> that override THREADS for one routine.
#include <cmath>
#include <cstring>

#include "core/zthreadopts.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// -1 when the macro variable is absent or missing, else 1 for a non-zero value, 0 for zero.
int32_t zmacroflag(void *scope, const char *name, int64_t len) {
  double v = 0;
  if (vxMacroGet(scope, name, len, &v, 'N', 0) < 0 || std::isnan(v)) return -1;
  return v != 0 ? 1 : 0;
}

} // namespace

void zthreadopts(uint8_t *threads, int32_t *cpucount) {
  double v = 0;
  if (vxOptionNumberGet("THREADS", 7, 0, 0, 0, &v, 0, 0) != 0) {
    vxInternalErrorLog("problem with global threads option");
    vxStepEnd(ZRC_INTERNAL, 0);
    return;
  }
  *threads = v != 0 ? 1 : 0;
  v = 0;
  if (vxOptionNumberGet("CPUCOUNT", 8, 0, 0, 0, &v, 0, 0) != 0) {
    vxInternalErrorLog("problem with global cpucount option");
    vxStepEnd(ZRC_INTERNAL, 0);
    return;
  }
  double t = std::trunc(v);
  *cpucount = std::isnan(t) ? 0 : (t > 2147483647.0 ? 2147483647 : (t < -2147483647.0 ? -2147483647 : static_cast<int32_t>(t)));
}

int32_t ztestthread(const char *routine, int32_t length) {
  void *scope = vxClockSeedGet(ztaskmemctx());
  int32_t result = zmacroflag(scope, "_testthread", 11);
  if (routine && length > 0 && length <= 52) {
    // "_testthread" and the routine's name (up to LENGTH characters or its end), made here.
    char name[64];
    std::memcpy(name, "_testthread", 11);
    const size_t k = strnlen(routine, static_cast<size_t>(length));
    std::memcpy(name + 11, routine, k);
    name[11 + k] = 0;
    int32_t own = zmacroflag(scope, name, int64_t(11 + k));
    if (own > result) result = own;
  } else if (routine && length > 0) {
    // "_testthread", the routine's LENGTH characters and the terminating zero.
    uint64_t size = static_cast<uint64_t>(length) + 12;
    ZPool *pool = ztaskpool();
    auto *name = static_cast<char *>(pool->alloc(pool, size, ZPOOL_TABLE));
    if (name) {
      int n = vxStringPrintf(name, static_cast<int>(size), "_testthread%.*s", static_cast<int>(length), routine);
      int32_t own = zmacroflag(scope, name, n);
      if (own > result) result = own;
      pool->free(pool, name, 0, 4);
    }
  }
  return result;
}
