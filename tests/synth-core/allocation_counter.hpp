#pragma once

// Counts heap allocations made by this thread while a counter is alive: the
// test binary replaces the global operator new.

#include <cstddef>

namespace velloran::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;

 private:
  std::size_t start_;
};

}  // namespace velloran::testing
