#pragma once

// Counts the global allocations of the calling thread, so a test can show that
// a call allocates nothing. The test binary replaces operator new to feed it.

#include <cstddef>
#include <cstdint>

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

// Blocks allocated on this thread and not yet freed (frees on this thread
// are taken off), with the bytes their callers asked for.
struct LiveAllocations {
  std::int64_t allocations = 0;
  std::int64_t bytes = 0;
};
LiveAllocations thread_live_allocations();

// What a call keeps allocated: the live blocks and bytes added since
// construction, so that storage built to a plan can be checked against it.
class LiveAllocationScope {
 public:
  LiveAllocationScope() : start_(thread_live_allocations()) {}
  std::int64_t allocations() const { return thread_live_allocations().allocations - start_.allocations; }
  std::int64_t bytes() const { return thread_live_allocations().bytes - start_.bytes; }

 private:
  LiveAllocations start_;
};

}  // namespace velloran::test
