#include "test-support/counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace velloran::test {
namespace {
thread_local std::size_t allocation_count = 0;
thread_local std::size_t allocated_bytes = 0;

void* counted_allocate(std::size_t size) {
  ++allocation_count;
  allocated_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* counted_allocate_aligned(std::size_t size, std::align_val_t alignment) {
  ++allocation_count;
  allocated_bytes += size;
  const std::size_t align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
  throw std::bad_alloc();
}
}  // namespace

std::size_t thread_allocation_count() { return allocation_count; }
std::size_t thread_allocated_bytes() { return allocated_bytes; }

}  // namespace velloran::test

void* operator new(std::size_t size) { return velloran::test::counted_allocate(size); }
void* operator new[](std::size_t size) { return velloran::test::counted_allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return velloran::test::counted_allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return velloran::test::counted_allocate_aligned(size, a); }
// The nothrow forms too, so that every allocation is counted and freed alike.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return velloran::test::counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return velloran::test::counted_allocate_aligned(size, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(size, a, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
