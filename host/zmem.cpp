// zmemfail, the one out-of-memory end of the module; zmemget and zmemtry: pool blocks that end
// the step, or hand back null, when memory runs out;
// zpoolfree: a block back to its pool.
#include "host/zmem.h"

#include "host/zsvc_core.h"

void zmemfail(int64_t bytes) {
  vxNoMemoryReport(bytes);
  vxStepEnd(ZRC_NOMEM, 0);
}

void *zmemtry(ZPool *pool, uint64_t bytes, uint32_t flags) {
  void *p = pool ? pool->alloc(pool, bytes ? bytes : 8, flags) : nullptr;
  if (!p) vxNoMemoryReport(int64_t(bytes));
  return p;
}

void *zmemget(ZPool *pool, uint64_t bytes, uint32_t flags) {
  void *p = zmemtry(pool, bytes, flags);
  if (!p) vxStepEnd(ZRC_NOMEM, 0);
  return p;
}

int zpoolfree(ZPool *pool, void *block) {
  if (pool && block) pool->free(pool, block, -1, 4);
  return 0;
}
