#pragma once

// Counts the global allocations of the calling thread, so a test can show that
// a call allocates nothing. The test binary replaces operator new to feed it.

#include <cstddef>

namespace velloran::test {

std::size_t thread_allocation_count();
// Bytes requested by those allocations (never decreased by frees).
std::size_t thread_allocated_bytes();

// Allocations made on this thread since construction.
class AllocationScope {
 public:
  AllocationScope() : start_(thread_allocation_count()), start_bytes_(thread_allocated_bytes()) {}
  std::size_t allocations() const { return thread_allocation_count() - start_; }
  // Bytes requested by those allocations.
  std::size_t bytes() const { return thread_allocated_bytes() - start_bytes_; }

 private:
  std::size_t start_;
  std::size_t start_bytes_;
};

}  // namespace velloran::test
