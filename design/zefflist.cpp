// Effect lists of statements and the effects library's pool helpers.
//
// A statement keeps its effects in a value slot in list form: count and capacity in the slot's
// value, the array of ZModelEffect pointers behind its pointer. The capacity starts at 10 and
// doubles. MODEL-like statements hold each effect once; the hypothesis statements that may name
// an effect repeatedly (CONTRAST, ESTIMATE, RESTRICT, SLICE, TEST) keep every mention.
#include <cstring>

#include "design/zmodeleff.h"
#include "host/zsvc_core.h"

namespace {

bool zdupsallowed(const ZStmtNode *stmt) {
  const char *n = stmt->name;
  return std::memcmp(n, "CONTRAST", 8) == 0 || std::memcmp(n, "ESTIMATE", 8) == 0 ||
         std::memcmp(n, "RESTRICT", 8) == 0 || std::memcmp(n, "SLICE", 5) == 0 ||
         std::memcmp(n, "TEST", 4) == 0;
}

} // namespace

void zstmteffadd(ZStmtNode *stmt, int32_t slot, ZModelEffect *effect) {
  if (!stmt || !stmt->slots || slot < 0 || slot > stmt->nslots) return;
  ZStmtSlot *s = &stmt->slots[slot];
  const auto &L = s->value.list;
  auto *const *arr = static_cast<ZModelEffect *const *>(s->ptr);
  if (!zdupsallowed(stmt)) {
    for (int32_t i = 0; i < L.count; ++i)
      if (arr[i] == effect) return;
  }
  zstmteffappend(stmt, slot, effect);
}

void zstmteffappend(ZStmtNode *stmt, int32_t slot, ZModelEffect *effect) {
  if (!stmt || !stmt->slots || slot < 0 || slot > stmt->nslots) return;
  ZStmtSlot *s = &stmt->slots[slot];
  auto &L = s->value.list;
  auto **arr = static_cast<ZModelEffect **>(s->ptr);
  if (L.count == 2147483647) {
    vxMessageIssue(174, 21, 2147483647);
    vxStepEnd(1012, 0);
    return;
  }
  ++L.count;
  if (L.count > L.capacity) {
    L.capacity = L.capacity ? L.capacity * 2 : 10;
    arr = static_cast<ZModelEffect **>(
        vxPoolRealloc(zmainpool(), arr, -1, static_cast<uint64_t>(L.capacity) * 8, ZPOOL_GROW));
    if (!arr) {  // the host has reported it
      --L.count;
      vxStepEnd(1016, 0);
      return;
    }
    s->ptr = arr;
  }
  arr[L.count - 1] = effect;
}

int zpoolfree(ZPool *pool, void *block) {
  if (pool && block) pool->free(pool, block, -1, 4);
  return 0;
}

void *zpoolalloc(ZPool *pool, uint64_t size, uint32_t) {
  return pool ? pool->alloc(pool, size, 0x3006) : nullptr;
}

int32_t zmemfindidx(const void *array, int32_t count, const void *key, int32_t keylen) {
  const auto *a = static_cast<const uint8_t *>(array);
  for (int32_t i = 0; i < count; ++i)
    if (std::memcmp(a + static_cast<int64_t>(i) * keylen, key, keylen) == 0) return i;
  return count;
}
