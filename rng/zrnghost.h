// The random-number library's access to the host toolkit: the kernel object's name-value
// registry (text, double, keyword and countdown reads), its log object, its clock and system
// queries and the current thread. Everything goes through the kernel object of the host
// context (slot 82); with no kernel object the registry reads as empty, nothing is logged and
// the clock falls back to the process's monotonic clock.
//
// Kernel-object slots used: 11 current thread, 13 registry flag, 14 registry get, 15 registry
// set, 26 log object (its slot 5 prints a formatted line, slot 7 a status's catalogued text),
// 33 system query (item, &answer, flags).
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/zhostctx.h"
#include "host/zkernel.h"

namespace rnghost {

enum : uint32_t {
  NR_NOTNUMBER = 0x8c7fe8c8,   // registry value is not a valid number
  NR_NOKEYWORD = 0x8c7fe8c9,   // registry value is none of the keywords
  NR_LIMIT = 0x8c7fe8ca,       // a countdown reached its limit
};

// The log object of the kernel object, or null.
inline void *logobject() { return zklog(); }

// One variable argument of a log line or status text: integers widened to 64 bits, doubles and
// pointers as they are.
template <class T> inline auto argitem(T v) {
  if constexpr (std::is_floating_point_v<T> || std::is_pointer_v<T>) return v;
  else if constexpr (std::is_signed_v<T>) return static_cast<int64_t>(v);
  else return static_cast<uint64_t>(v);
}

// zlogprintf: a formatted line through the log object's print method; non-zero when it was not
// printed. The log object is not tested: callers pass one only when there is one.
int64_t zlogprintf(void *log, int32_t level, const char16_t *format, uint64_t flag, ...);
// zlogstatus: the catalogued text of STATUS with its arguments through the log object.
int32_t zlogstatus(void *log, int32_t level, uint32_t status, ...);

// vxnrtget: the registry text of NAME into BUF (CAP units, terminated); its length, 0 when
// absent (silently), failed, or CAP below 2. LENGTH below 1: NAME is NUL-terminated.
int32_t vxnrtget(const char16_t *name, int32_t length, char16_t *buf, int32_t cap);
// vxnrdget: the registry value of NAME as a double, DFLT when absent or unreadable.
double vxnrdget(const char16_t *name, int32_t length, double dflt);

// One keyword of vxnrlook (upper case) and its value.
struct Keyword {
  const char16_t *word;
  int64_t value;
};
// vxnrlook: the value of the first keyword equal to the registry text (trailing blanks
// dropped, upper-cased); DFLT when absent or empty; a text equal to none is reported with
// NR_NOKEYWORD, cleared, and gives DFLT.
int32_t vxnrlook(const char16_t *name, int32_t length, int32_t dflt, const Keyword *words,
                 int32_t nwords);
// vxnrlimit: a countdown kept in the registry under NAME (see the routine).
int32_t vxnrlimit(const char16_t *name, int32_t length, int32_t dflt);

// zclockelapsed: elapsed seconds from the host clock (system query item 16).
double zclockelapsed();
// zsysquery8: fills a 200-byte block through system query item 8.
void zsysquery8(void *block);

// The host's processor-identification record, as the system-information block points to it.
struct CpuIdRecord {
  uint32_t status;      // 0 when the record is valid
  uint32_t leaf1eax;
  uint32_t leaf1ebx;
  uint32_t leaf1ecx;    // CPUID leaf 1 ECX (bit 30: RDRAND)
  uint32_t leaf1edx;
};
struct SysInfoBlock {
  CpuIdRecord *cpuid;   // null when the host has none
  uint64_t rest[24];
};
// zsysinfoget: fills BLOCK through system query item 16 with flags 0x10200000.
void zsysinfoget(SysInfoBlock *block);

// The identifying word of the host's current thread (its record's address), 0 when none.
uint64_t threadword();

// Text lengths.
int64_t zstrlen0(const char *s);
int64_t zwcslen0(const char16_t *s);
// 1 when A and B have the same length and are equal without regard to (ASCII) case.
int32_t zwcsieq(const char16_t *a, uint64_t alen, const char16_t *b, uint64_t blen);

} // namespace rnghost
