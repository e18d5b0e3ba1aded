// Pool blocks of the effects library. A block that the pool cannot give is reported with its
// size (vxNoMemoryReport); zdesmemget then ends the step with 1016, while zdesmemtry hands the
// null block back to routines whose callers take a failure result. The library's records live
// as long as the step that makes them: they come from the step's task pool and go with it.
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

ZPool *zdespool() {
  ZPool *pool = ztaskpool();
  return pool ? pool : zmainpool();
}

void *zdesmemtry(ZPool *pool, uint64_t size, uint32_t flags) {
  return zmemtry(pool ? pool : zdespool(), size ? size : 1, flags);
}

void *zdesmemget(ZPool *pool, uint64_t size, uint32_t flags) {
  return zmemget(pool ? pool : zdespool(), size ? size : 1, flags);
}

void *zdesalloc(uint64_t size, uint32_t flags) { return zdesmemget(zdespool(), size, flags); }

void zdesfree(void *block) {
  if (!block) return;
  ZPool *pool = zdespool();
  zpoolfree(pool, block);
}
