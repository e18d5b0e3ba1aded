// Effect lists of statements and the effects library's pool helpers.
//
// A statement keeps its effects in a value slot in list form: count and capacity in the slot's
// value, the array of ZModelEffect pointers behind its pointer. The capacity starts at 10 and
// doubles. MODEL-like statements hold each effect once; the hypothesis statements that may name
// an effect repeatedly (CONTRAST, ESTIMATE, RESTRICT, SLICE, TEST) keep every mention.
#include <cstddef>
#include <cstring>

#include "design/zdesign.h"
#include "design/zmodeleff.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

bool zdupsallowed(const ZStmtNode *stmt) {
  const char *n = stmt->name;
  return std::memcmp(n, "CONTRAST", 8) == 0 || std::memcmp(n, "ESTIMATE", 8) == 0 ||
         std::memcmp(n, "RESTRICT", 8) == 0 || std::memcmp(n, "SLICE", 5) == 0 ||
         std::memcmp(n, "TEST", 4) == 0;
}

// Membership index of the lists that hold each effect once, so that a bar expansion of n terms
// (2^n - 1 effects) does not search its list once per effect. A threaded AVL tree in the statement
// context, keyed by the bytes of (statement, slot, effect); the entry with a null effect holds how
// many leading elements of that list are indexed, so that elements stored without the index are
// taken in before the index is trusted.
struct ZListIndex {
  ZThreadNode node;
  ZStmtNode *stmt;
  int64_t slot;
  ZModelEffect *effect;
  int32_t covered;   // in the entry with a null effect
};
constexpr int kKeyOff = offsetof(ZListIndex, stmt);
constexpr int kKeyLen = 24;

ZThreadNode **zlistindexroot() {
  ZParseContext *pctx = zparsectx();
  return pctx && pctx->effctx ? &pctx->effctx->trees[1] : nullptr;
}

ZListIndex *zlistindexget(ZThreadNode **root, ZStmtNode *stmt, int32_t slot, ZModelEffect *e, bool make) {
  ZListIndex key{};
  key.stmt = stmt, key.slot = slot, key.effect = e;
  auto *n = reinterpret_cast<ZListIndex *>(zttrefindmem(*root, &key.stmt, kKeyOff, kKeyLen));
  if (n || !make) return n;
  n = static_cast<ZListIndex *>(zdespool()->alloc(zdespool(), sizeof(ZListIndex), ZPOOL_TABLE));
  if (!n) return nullptr;
  *n = key;
  zttreinsmem(root, &n->node, kKeyOff, kKeyLen);
  return n;
}

// The index of the list brought up to its count; null when it cannot be used (no statement
// context, no memory, or a list that has shrunk), and the list is then searched.
ZListIndex *zlistindexsync(ZThreadNode **root, ZStmtNode *stmt, int32_t slot) {
  if (!root) return nullptr;
  const ZStmtSlot *s = &stmt->slots[slot];
  auto *const *arr = static_cast<ZModelEffect *const *>(s->ptr);
  ZListIndex *head = zlistindexget(root, stmt, slot, nullptr, true);
  if (!head || head->covered > s->value.list.count) return nullptr;
  for (; head->covered < s->value.list.count; ++head->covered)
    if (!zlistindexget(root, stmt, slot, arr[head->covered], true)) return nullptr;
  return head;
}

} // namespace

void zstmteffadd(ZStmtNode *stmt, int32_t slot, ZModelEffect *effect) {
  if (!stmt || !stmt->slots || slot < 0 || slot > stmt->nslots) return;
  ZStmtSlot *s = &stmt->slots[slot];
  const auto &L = s->value.list;
  auto *const *arr = static_cast<ZModelEffect *const *>(s->ptr);
  if (!zdupsallowed(stmt)) {
    ZThreadNode **root = zlistindexroot();
    if (zlistindexsync(root, stmt, slot)) {
      if (zlistindexget(root, stmt, slot, effect, false)) return;
    } else {
      for (int32_t i = 0; i < L.count; ++i)
        if (arr[i] == effect) return;
    }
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
    vxStepEnd(ZRC_INTERNAL, 0);
    return;
  }
  ++L.count;
  if (L.count > L.capacity) {
    L.capacity = L.capacity ? L.capacity * 2 : 10;
    arr = static_cast<ZModelEffect **>(
        vxPoolRealloc(zdespool(), arr, -1, static_cast<uint64_t>(L.capacity) * 8, ZPOOL_GROW));
    if (!arr) {  // the host has reported it (and normally ended the step itself)
      --L.count;
      vxStepEnd(ZRC_NOMEM, 0);
      return;
    }
    s->ptr = arr;
  }
  arr[L.count - 1] = effect;
  if (!zdupsallowed(stmt)) zlistindexsync(zlistindexroot(), stmt, slot);
}

void *zpoolalloc(ZPool *pool, uint64_t size, uint32_t) {
  return pool ? pool->alloc(pool, size, ZPOOL_TABLE) : nullptr;
}

int32_t zmemfindidx(const void *array, int32_t count, const void *key, int32_t keylen) {
  const auto *a = static_cast<const uint8_t *>(array);
  for (int32_t i = 0; i < count; ++i)
    if (std::memcmp(a + static_cast<int64_t>(i) * keylen, key, keylen) == 0) return i;
  return count;
}
