#pragma once

// Shared records whose one heap block can be charged exactly: a record is
// built with make_shared_record, and shared_record_size measures the block
// that the same allocator type takes for the same record type (the
// reference counts and the record together).

#include <cstddef>
#include <memory>
#include <utility>

#include "dsp-core/memory/synthesis_memory_error.hpp"

namespace velloran::dsp {

namespace detail {
// Set only while a probe record is built on this thread.
inline thread_local std::size_t* shared_record_probe = nullptr;
}  // namespace detail

// Stateless, so the record's block holds no allocator state.
template <class T>
struct SharedRecordAllocator {
  using value_type = T;

  SharedRecordAllocator() = default;
  template <class U>
  SharedRecordAllocator(const SharedRecordAllocator<U>&) {}

  T* allocate(std::size_t n) {
    // The first block taken is the probe's own record.
    std::size_t* probe = detail::shared_record_probe;
    if (probe != nullptr && *probe == 0) *probe = n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  friend bool operator==(const SharedRecordAllocator&, const SharedRecordAllocator<U>&) {
    return true;
  }
};

template <class T, class... Args>
std::shared_ptr<T> make_shared_record(Args&&... args) {
  return std::allocate_shared<T>(SharedRecordAllocator<T>(), std::forward<Args>(args)...);
}

// The block one record of T takes: its bytes and 1 allocation. Measured
// once per type by building an empty record.
template <class T>
StorageSize shared_record_size() {
  static const StorageSize size = [] {
    std::size_t bytes = 0;
    detail::shared_record_probe = &bytes;
    { auto probe = make_shared_record<T>(); }
    detail::shared_record_probe = nullptr;
    return StorageSize{bytes, 1};
  }();
  return size;
}

}  // namespace velloran::dsp
