// Host context, service vectors and pools: the module's view of its host.
//
// ZHostContext is an array of 64-bit slots. Slot 0 holds the table of service vectors (each
// vector an array of entry points), slot 1 the use-flag bytes (one per vector). A service is
// named by vector and slot ("39.4" is vxStepEnd); calling it sets the vector's use flag to 1
// and calls the entry. Services that the host text numbers keep their numbers; the others are
// numbered from the table in zsvcnum.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Slots of the host context used by the module.
enum ZHostSlot : int {
  ZHC_VECTORS = 0,      // table of service vectors
  ZHC_USEFLAGS = 1,     // use-flag bytes, one per vector
  ZHC_TASK = 4,         // task block; its slot 34 is the task memory context
  ZHC_TASKPOOL = 5,     // task pool
  ZHC_UPCASE = 6,       // 256-byte upper-case table
  ZHC_AUXPOOL = 10,     // auxiliary pool
  ZHC_NLS = 13,         // national-language object
  ZHC_MAINPOOL = 19,    // main pool
  ZHC_SESSION = 33,     // session object
  ZHC_CTXSEL = 56,      // current-context selector
  ZHC_KERNEL = 82,      // kernel object (ZKernelObject)
  ZHC_THREADED = 95,    // threaded flag
  ZHC_NSLOTS = 128
};

// Session object (slot ZHC_SESSION): the 32-bit number of the session encoding at byte 44;
// encoding number 20 is UTF-8.
inline constexpr int ZSESSION_ENCODING_OFFSET = 44;
inline constexpr uint32_t ZENCODING_UTF8 = 20;

// National-language object (slot ZHC_NLS): field 3 leads to the multi-byte text object (null
// when the session's text is single-byte); that object's byte 72 is non-zero for multi-byte
// text.
inline constexpr int ZNLS_FIELD_MBCS = 3;
inline constexpr int ZNLS_MBCS_FLAG = 72;

// Number of service vectors and of entries per vector in the host's table.
inline constexpr int ZSVC_NVECTORS = 1024;
inline constexpr int ZSVC_NENTRIES = 512;

struct ZHostContext {
  uint64_t slot[ZHC_NSLOTS];
};
static_assert(sizeof(ZHostContext) == ZHC_NSLOTS * 8);
static_assert(offsetof(ZHostContext, slot) == 0);

// A host pool object: slot 0 allocates (pool, size, flags) -> block or null; slot 1 frees
// (pool, block, size or -1 or 0, 4). With flag bit 2 set the block comes zero-filled.
struct ZPool;
using ZPoolAllocFn = void *(*)(ZPool *pool, uint64_t size, uint32_t flags);
using ZPoolFreeFn = void (*)(ZPool *pool, void *block, int64_t size, uint32_t flag);
struct ZPool {
  ZPoolAllocFn alloc;
  ZPoolFreeFn free;
};
static_assert(offsetof(ZPool, alloc) == 0 && offsetof(ZPool, free) == 8);

// Pool flag words.
enum : uint32_t {
  ZPOOL_ZERO = 0x2,        // block comes zero-filled
  ZPOOL_GROW = 0x1006,     // grow a block (vxPoolRealloc)
};

// The module's globals: the host context and module handle kept by mcn_main, the kernel object
// taken from slot 82. Unit tests set them with zhostinstall.
extern ZHostContext *zhostctx;
extern void *zmodhandle;
extern uint64_t *zkernel;

void zhostinstall(ZHostContext *ctx, void *module_handle);

// Entry S of service vector V, with the vector's use flag set.
inline void *zsvcentry(int v, int s) {
  auto **vectors = reinterpret_cast<void ***>(zhostctx->slot[ZHC_VECTORS]);
  reinterpret_cast<uint8_t *>(zhostctx->slot[ZHC_USEFLAGS])[v] = 1;
  return vectors[v][s];
}

// ZSVC(name, V, S, Ret, params...) declares a service: its entry type name##_t, its numbers
// name##_V and name##_S, and the calling routine name(args...).
#define ZSVC(name, V, S, Ret, ...)                                                          \
  using name##_t = Ret (*)(__VA_ARGS__);                                                   \
  inline constexpr int name##_V = (V), name##_S = (S);                                     \
  template <class... A> inline Ret name(A &&...a) {                                        \
    return reinterpret_cast<name##_t>(zsvcentry((V), (S)))(std::forward<A>(a)...);        \
  }

// Convenience accessors.
inline ZPool *zmainpool() { return reinterpret_cast<ZPool *>(zhostctx->slot[ZHC_MAINPOOL]); }
inline ZPool *ztaskpool() { return reinterpret_cast<ZPool *>(zhostctx->slot[ZHC_TASKPOOL]); }
inline void *ztaskmemctx() {
  return reinterpret_cast<void **>(zhostctx->slot[ZHC_TASK])[34];
}
inline const uint8_t *zupcasetab() {
  return reinterpret_cast<const uint8_t *>(zhostctx->slot[ZHC_UPCASE]);
}
