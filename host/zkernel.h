// The host toolkit's kernel object (host context slot 82) and the objects it hands out.
//
// The kernel object and every object it gives (events, named pools, extensions, threads, the log
// object, the national-language object) are arrays of 64-bit slots. An operation is an entry
// point in a slot that takes the object itself first. The module keeps the kernel object in
// `zkernel` (zhostctx.h); worker threads use it freely (it calls no numbered service).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/zhostctx.h"

// Kernel object slots (each operation takes the kernel object first unless said).
enum ZKernelSlot : int {
  ZK_SYNC_CREATE = 2,        // vxSyncCreate (E, &attributes, 0, 0) -> event or null
  ZK_POOL_CREATE_NAMED = 6,  // vxPoolCreateNamed (E, &attributes, 0, name or null) -> pool
  ZK_EXTENSION_LOAD = 9,     // vxExtensionLoad (E, UTF-16 name, length, 0) -> extension or null
  ZK_THREAD_CREATE = 10,     // vxThreadCreate (E, &ZThreadAttr, 0, 0) -> thread or null
  ZK_THREAD_CURRENT = 11,    // vxThreadCurrentGet (E) -> thread object or null
  ZK_NV_FLAG = 13,           // vxNameValueFlag (E, name, length) -> low byte non-zero when set
  ZK_NV_GET = 14,            // vxNameValueGet (E, name, length, type, &value, &size in bytes)
  ZK_NV_SET = 15,            // vxNameValueSet (E, name, length, 1, type, &value, size, 0, 0)
  ZK_LOG = 26,               // field: the log object, or null
  ZK_NLS = 27,               // field: the national-language object, or null
  ZK_SYSTEM_QUERY = 33,      // vxSystemQuery (item, &answer, flags), without the kernel object
  ZK_THREAD_FIELD = 180,     // field: the thread object when slot 11 gives none
  ZK_NSLOTS = 192
};

// Operation slots of the objects.
enum : int {
  ZOBJ_DESTROY = 2,          // every object: destroy / release / delete whole
  ZEVENT_RESET = 4,          // (event)
  ZEVENT_SET = 5,            // (event, u32 status)
  ZEVENT_TEST = 6,           // (event, &status) -> non-zero when set
  ZNPOOL_ALLOC = 3,          // (pool, size, 0x80000000 zero-filled or 0) -> block or null
  ZNPOOL_FREE = 4,           // (pool, block)
  ZTHREAD_HANDLER_DEL = 10,  // (thread, registration)
  ZTHREAD_HANDLER_SET = 11,  // (thread, handler, argument, 0) -> registration
  ZTHREAD_JUMP = 13,         // (thread, registration, code): jumps back to the registered handler
  ZTHREAD_WAIT = 14,         // (thread, count, objects, &index, 0, -1 no limit) -> status
  ZTHREAD_ALERT = 26,        // (thread, 0, 0)
  ZLOG_FORMAT = 4,           // (log, format, 0, buffer, capacity in units, &length, va_list*)
  ZLOG_PRINT = 5,            // (log, level, format, 0, va_list*) -> non-zero when not printed
  ZLOG_STATUS = 7,           // (log, level, status, va_list*)
  ZNLS_TRANSCODER_IN = 15,   // (nls, encoding, 0, 0) -> transcoder
  ZNLS_TRANSCODER_OUT = 16,  // (nls, encoding, 0, 0) -> transcoder
  ZNLS_UPPER = 31,           // (nls, unit, 1) -> unit
  ZNLS_LOWER = 32,           // (nls, unit, 1) -> unit
  ZXCODE_CONVERT = 4,        // (xcoder, source, bytes, target, capacity, &length, 0) -> status
  ZEXT_CREATE = 9,           // extension: (ext, &block, 0, 0) -> created object (puddles, trees)
};

// Registry value types.
enum : int { ZNV_DOUBLE = 2, ZNV_INT64 = 3, ZNV_TEXT = 4 };

// Statuses of the toolkit.
enum : uint32_t {
  ZST_NV_ABSENT = 0x803fc26a,     // a name not in the registry
  ZST_NO_THREAD = 0x803fc009,     // no thread object / value of another type
  ZST_NV_TYPE = 0x803fc264,       // value stored with another type
  ZST_XCODE_PARTIAL = 0x803fe807, // conversion done (partial characters kept)
};

// Named-pool attributes: first u32 is the pool type.
struct ZPoolAttr {
  uint32_t type;
  uint32_t flags;
  uint64_t reserved[6];
};

// Thread attributes of vxThreadCreate.
struct ZThreadAttr {
  void (*routine)(void *arg);
  void *arg;
  void *exit_event;   // set when the routine returns
  uint32_t flags;     // 0x80000000
  uint32_t pad;
};
static_assert(sizeof(ZThreadAttr) == 32);

// Event attributes of vxSyncCreate: the second word may carry a wait block.
struct ZSyncAttr {
  uint64_t kind;
  void *wait_block;
  uint64_t reserved[2];
};

// The kernel object as the module sees it.
using ZKernelObject = uint64_t;  // an array of ZK_NSLOTS slots; zkernel points to slot 0

// Entry K of the object OBJ (an array of 64-bit slots), as a function of type F.
template <class F> inline F zobjslot(const void *obj, int k) {
  return reinterpret_cast<F>(static_cast<const uint64_t *>(obj)[k]);
}
// Field K of the object OBJ as a pointer.
inline void *zobjfield(const void *obj, int k) {
  return reinterpret_cast<void *>(static_cast<const uint64_t *>(obj)[k]);
}

// ZKOP(name, K, Ret, params after the kernel object...): a kernel operation name(args...) that
// calls slot K of the kernel object with the kernel object first.
#define ZKOP(name, K, Ret, ...)                                                               \
  using name##_t = Ret (*)(uint64_t * __VA_OPT__(,) __VA_ARGS__);                                       \
  template <class... A> inline Ret name(A &&...a) {                                          \
    return zobjslot<name##_t>(zkernel, (K))(zkernel, std::forward<A>(a)...);                \
  }

ZKOP(vxSyncCreate, ZK_SYNC_CREATE, void *, ZSyncAttr *attr, void *, void *)
ZKOP(vxPoolCreateNamed, ZK_POOL_CREATE_NAMED, void *, ZPoolAttr *attr, void *, const char *name)
ZKOP(vxExtensionLoad, ZK_EXTENSION_LOAD, void *, const char16_t *name, int64_t length, void *)
ZKOP(vxThreadCreate, ZK_THREAD_CREATE, void *, ZThreadAttr *attr, void *, void *)
ZKOP(vxThreadCurrentGet, ZK_THREAD_CURRENT, void *)
ZKOP(vxNameValueFlag, ZK_NV_FLAG, uint64_t, const char16_t *name, int64_t length)
ZKOP(vxNameValueGet, ZK_NV_GET, uint32_t, const char16_t *name, int64_t length, int type,
     void *value, int64_t *size)
ZKOP(vxNameValueSet, ZK_NV_SET, uint32_t, const char16_t *name, int64_t length, int one,
     int type, const void *value, int64_t size, int64_t, int64_t)

// vxSystemQuery (item, &answer, flags): slot 33, without the kernel object.
// Item 16 under flag 0x10200000 fills a ZSysInfoBlock: the wall clock in its first two words,
// then the host's processor-identification record, null when the host has none.
struct ZCpuIdRecord {
  uint32_t status;      // 0 when the record is valid
  uint32_t leaf1eax;    // CPUID leaf 1, as the processor answered it
  uint32_t leaf1ebx;
  uint32_t leaf1ecx;    // bit 30: the RDRAND instruction
  uint32_t leaf1edx;
};
static_assert(sizeof(ZCpuIdRecord) == 20);
static_assert(offsetof(ZCpuIdRecord, leaf1ecx) == 12);
struct ZSysInfoBlock {
  int64_t seconds;      // wall clock: seconds and nanoseconds
  int64_t nanoseconds;
  const ZCpuIdRecord *cpuid;
  uint64_t rest[22];
};
static_assert(sizeof(ZSysInfoBlock) == 200);
static_assert(offsetof(ZSysInfoBlock, cpuid) == 16);
enum : uint32_t { ZSQ_SYSINFO = 16, ZSQ_SYSINFO_FLAGS = 0x10200000u };
using vxSystemQuery_t = uint32_t (*)(uint32_t item, void *answer, uint32_t flags);
inline uint32_t vxSystemQuery(uint32_t item, void *answer, uint32_t flags) {
  return zobjslot<vxSystemQuery_t>(zkernel, ZK_SYSTEM_QUERY)(item, answer, flags);
}

// The log object and the national-language object of the kernel object (null when absent).
inline void *zklog() { return zkernel ? zobjfield(zkernel, ZK_LOG) : nullptr; }
inline void *zknls() { return zkernel ? zobjfield(zkernel, ZK_NLS) : nullptr; }

// Log levels.
enum : int { ZLOG_TRACE = 1, ZLOG_NOTE = 2, ZLOG_ERROR = 4 };

// Log object operations (the formats are UTF-16; %s and %S take UTF-16 text, %hs narrow text,
// %.*S a length and a text). The arguments travel as a va_list pointer.
using ZLogFormatFn = uint32_t (*)(void *log, const char16_t *format, int64_t, char16_t *buffer,
                                  int64_t capacity, int64_t *length, va_list *args);
using ZLogPrintFn = uint32_t (*)(void *log, int level, const char16_t *format, int64_t,
                                 va_list *args);
using ZLogStatusFn = uint32_t (*)(void *log, int level, uint32_t status, va_list *args);
