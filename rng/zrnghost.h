// What the random-number library takes from the host toolkit beyond the registry client and the
// log lines (host/zvxnr.h): the clock, the system queries and the current thread, all through
// the kernel object of the host context. With no kernel object the clock falls back to the
// process's monotonic clock and the queries give zeros.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/zhostctx.h"
#include "host/zkernel.h"

namespace rnghost {

// One variable argument of a status text: integers widened to 64 bits, doubles and pointers as
// they are.
template <class T> inline auto argitem(T v) {
  if constexpr (std::is_floating_point_v<T> || std::is_pointer_v<T>) return v;
  else if constexpr (std::is_signed_v<T>) return static_cast<int64_t>(v);
  else return static_cast<uint64_t>(v);
}

// zclockelapsed: elapsed seconds from the host clock (system query item 16, flags 0x10800000).
double zclockelapsed();
// zsysquery8: fills a 200-byte block through system query item 8.
void zsysquery8(void *block);

// The host's processor-identification record (CPUID leaf 1) and the block of system query item
// 16 with flags 0x10200000 that points to it (host/zkernel.h).
using CpuIdRecord = ZCpuIdRecord;
using SysInfoBlock = ZSysInfoBlock;
// zsysinfoget: fills BLOCK (zeroed first) through system query item 16 with flags 0x10200000.
void zsysinfoget(SysInfoBlock *block);

// The identifying word of the host's current thread (its record's address), 0 when none.
uint64_t threadword();

} // namespace rnghost
