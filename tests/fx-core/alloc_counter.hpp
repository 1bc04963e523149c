#pragma once

// Counts global allocations in this test program, so that a test can show
// that a render path allocates nothing.

#include <cstddef>

namespace velloran::fx::testing {

std::size_t allocation_count();

class AllocationScope {
 public:
  AllocationScope() : start_(allocation_count()) {}
  std::size_t allocations() const { return allocation_count() - start_; }

 private:
  std::size_t start_;
};

}  // namespace velloran::fx::testing
