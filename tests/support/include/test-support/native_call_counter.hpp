#pragma once

// Counts, per thread, the C allocator calls (malloc and its family) and the
// mutex locks (POSIX and GLib) made by anything in the test program,
// including the C libraries it links. The counting allocator only sees
// operator new; this shows that a call into a C library allocates nothing
// and takes no lock either. A test program links it with
// velloran-native-call-counter.

#include <cstddef>

namespace velloran::test {

std::size_t thread_native_allocation_count();
std::size_t thread_native_lock_count();

class NativeCallScope {
 public:
  NativeCallScope() : allocations_(thread_native_allocation_count()), locks_(thread_native_lock_count()) {}
  std::size_t allocations() const { return thread_native_allocation_count() - allocations_; }
  std::size_t locks() const { return thread_native_lock_count() - locks_; }

 private:
  std::size_t allocations_;
  std::size_t locks_;
};

}  // namespace velloran::test
