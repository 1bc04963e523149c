#pragma once

// Counts the global allocations of the calling thread, so a test can show that
// a call allocates nothing. The test binary replaces operator new to feed it.

#include <cstddef>

namespace velloran::test {

std::size_t thread_allocation_count();

// Allocations made on this thread since construction.
class AllocationScope {
 public:
  AllocationScope() : start_(thread_allocation_count()) {}
  std::size_t allocations() const { return thread_allocation_count() - start_; }

 private:
  std::size_t start_;
};

}  // namespace velloran::test
