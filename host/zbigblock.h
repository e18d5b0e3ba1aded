// The sizes of the host's large blocks, for the module and the host alike: a block of ZBIGBLOCK
// bytes or more (a pool block, a data set's column, a reading buffer) is mapped on its own,
// starts on a huge page and is backed by huge pages of ZHUGEPAGE bytes, so that filling it takes
// a page fault every 2 MiB instead of every 4 KiB.
#pragma once

#include <cstdint>

inline constexpr uint64_t ZHUGEPAGE = uint64_t(2) << 20;
inline constexpr uint64_t ZBIGBLOCK = uint64_t(4) << 20;
