// Out-of-memory at a chosen allocation: while a FailingAllocation is alive, the K-th allocation
// through operator new on its thread (counted from its start) throws std::bad_alloc. Linked into
// a test executable through the allocfail library, which replaces the global operator new and
// delete (with malloc and free) for the whole executable; without a FailingAllocation alive
// nothing fails.
#pragma once

#include <cstddef>

namespace allocfail {

class FailingAllocation {
public:
  explicit FailingAllocation(size_t k);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation &) = delete;
  FailingAllocation &operator=(const FailingAllocation &) = delete;
  // Whether the K-th allocation came (and so failed).
  bool failed() const;
};

}  // namespace allocfail
