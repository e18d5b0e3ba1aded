// A generator on its own for the random-number library's tests: a descriptor filled by a
// method's init and a zero-filled state area as large as a stream's.
#pragma once

#include <cstdint>
#include <cstring>

#include "rng/zrngdesc.h"

struct Gen {
  ZRngDescriptor d;
  alignas(8) uint8_t state[2512];
  explicit Gen(void (*init)(ZRngDescriptor *, uint64_t)) {
    init(&d, 0);
    std::memset(state, 0, sizeof state);
  }
  uint32_t n32() { return d.ops.next32(state); }
  uint64_t n64() { return d.ops.next64(state); }
  // The state as the generator's own record.
  template <class S> S *as() { return reinterpret_cast<S *>(state); }
};
