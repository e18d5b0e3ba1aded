// Balanced trees and associative arrays of the host toolkit (see ztreeext.h).
#include "host/ztreeext.h"

#include "host/zkernel.h"

namespace {

using CreateFn = void *(*)(void *ext, void *desc, void *, void *);
using DestroyFn = void (*)(void *obj);
using NodeFn = void *(*)(void *tree, const void *node);
using FirstFn = void *(*)(void *tree);
using ResetFn = void (*)(void *alloc, int64_t, int64_t);
using AddFn = int64_t (*)(void *map, const void *key, uint64_t value);
using FindFn = int64_t (*)(void *map, const void *key, uint64_t *value);

// Tree methods are looked up in the object held in word 3, yet each call passes the tree itself as
// its first argument.
void *body(void *tree) { return zobjfield(tree, ZTREE_BODY); }

// Without a kernel object the host is not called and the result is null, which zavlnew, zaanew and
// zextfree all accept. The length counts UTF-16 units without the terminator, so u"vxeavl" gives
// 6.
void *extload(const char16_t *name, int64_t length) {
  return zkernel ? vxExtensionLoad(name, length, nullptr) : nullptr;
}

}  // namespace

void *zavlload() { return extload(u"vxeavl", 6); }
void *zaaload() { return extload(u"vxeaa", 5); }
void zextfree(void *ext) {
  if (ext) zobjslot<DestroyFn>(ext, ZOBJ_DESTROY)(ext);
}

void *zavlnew(void *ext, uint32_t count, uint32_t type, uint32_t unit) {
  if (!ext) return nullptr;
  // Three doubles, for example, are count 3 and unit 8, a 24-byte key.
  ZTreeKeyDesc desc{count, type, unit, 1};
  return zobjslot<CreateFn>(ext, ZEXT_CREATE)(ext, &desc, nullptr, nullptr);
}

// The tree must not be null here, nor in the find and walk calls below. A result other than NODE
// means an equal key was already present and NODE was not linked.
ZAvlNode *zavlinsert(void *tree, ZAvlNode *node) {
  return static_cast<ZAvlNode *>(zobjslot<NodeFn>(body(tree), ZTREE_INSERT)(tree, node));
}
ZAvlNode *zavlfind(void *tree, const ZAvlNode *probe) {
  return static_cast<ZAvlNode *>(zobjslot<NodeFn>(body(tree), ZTREE_FIND)(tree, probe));
}
ZAvlNode *zavlfirst(void *tree) {
  return static_cast<ZAvlNode *>(zobjslot<FirstFn>(body(tree), ZTREE_FIRST)(tree));
}
ZAvlNode *zavlnext(void *tree, const ZAvlNode *node) {
  return static_cast<ZAvlNode *>(zobjslot<NodeFn>(body(tree), ZTREE_NEXT)(tree, node));
}
void zavlfree(void *tree) {
  if (!tree) return;
  if (void *alloc = zobjfield(tree, ZTREE_ALLOCATOR)) {
    // Slots 3 and 4 here belong to the allocator, not to the tree's body. The tree goes last
    // because the allocator and the body are both read from it.
    zobjslot<ResetFn>(alloc, 3)(alloc, 1, 1);
    zobjslot<DestroyFn>(alloc, 4)(alloc);
  }
  zobjslot<DestroyFn>(body(tree), ZOBJ_DESTROY)(tree);
}

void *zaanew(void *ext, uint32_t keylen) {
  if (!ext) return nullptr;
  ZAssocDesc desc{keylen, {0, 0, 0}};
  return zobjslot<CreateFn>(ext, ZEXT_CREATE)(ext, &desc, nullptr, nullptr);
}
// Unlike a tree, the array carries its methods in its own slots, so MAP is used directly and must
// not be null.
int zaaadd(void *map, const void *key, uint64_t value) {
  return int(zobjslot<AddFn>(map, ZAA_ADD)(map, key, value));
}
int zaafind(void *map, const void *key, uint64_t *value) {
  return int(zobjslot<FindFn>(map, ZAA_FIND)(map, key, value));
}
void zaafree(void *map) {
  if (map) zobjslot<DestroyFn>(map, ZOBJ_DESTROY)(map);
}
