// Out of memory where the size of the request is known: a std::bad_alloc that says how much, so
// that the step runner's message can give the size (a plain std::bad_alloc does not).
#pragma once

#include <cstdint>
#include <new>

namespace stathost {

struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(uint64_t n) : bytes(n) {}
  const char *what() const noexcept override { return "out of memory"; }
  uint64_t bytes;
};

} // namespace stathost
