// Pool blocks of the effects library. A block that the pool cannot give is reported with its
// size (vxNoMemoryReport); zdesmemget then ends the step with 1016, while zdesmemtry hands the
// null block back to routines whose callers take a failure result.
#include "design/zdesign.h"
#include "host/zsvc_core.h"

void *zdesmemtry(ZPool *pool, uint64_t size, uint32_t flags) {
  if (!pool) pool = zmainpool();
  void *p = pool->alloc(pool, size ? size : 1, flags);
  if (!p) vxNoMemoryReport(int64_t(size));
  return p;
}

void *zdesmemget(ZPool *pool, uint64_t size, uint32_t flags) {
  void *p = zdesmemtry(pool, size, flags);
  if (!p) vxStepEnd(1016, 0);
  return p;
}

void *zdesalloc(uint64_t size, uint32_t flags) { return zdesmemget(zmainpool(), size, flags); }

void zdesfree(void *block) {
  if (!block) return;
  ZPool *pool = zmainpool();
  pool->free(pool, block, -1, 4);
}
