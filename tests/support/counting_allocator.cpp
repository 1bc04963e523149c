/*
 * Replaces the global new and delete operators so that each thread keeps its own tally of
 * allocations. The new forms go through counted_allocate or counted_allocate_aligned, which
 * reserve room for a header and let finish fill it in and count the block. The delete forms all
 * end in counted_free, which reads that header back to find the size and the start of the block. A
 * block from these operators must therefore be released through these operators, since the header
 * is what leads back to the malloc address.
 */
#include "test-support/counting_allocator.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace velloran::test {
namespace {
thread_local std::size_t allocation_count = 0;
thread_local std::size_t allocated_bytes = 0;
// Signed, because a block freed on another thread is taken off that thread's tally, which can then
// drop below zero.
thread_local std::int64_t live_allocations = 0;
thread_local std::int64_t live_bytes = 0;

// Every block carries, just before the pointer handed out, the size asked
// for and the distance back to the start of what malloc returned, so that a
// free can take its size off the live tally whichever delete form it uses.
constexpr std::size_t kHeader = 16;

// Turns a raw block into the pointer the caller gets, offset bytes past base. The offset must be
// at least kHeader so that the header fits in front. Nothing is counted until the block exists, so
// a failed allocation leaves the tallies as they were.
void* finish(void* base, std::size_t offset, std::size_t size) {
  auto* user = static_cast<unsigned char*>(base) + offset;
  auto* header = reinterpret_cast<std::size_t*>(user - kHeader);
  header[0] = size;
  header[1] = offset;
  ++allocation_count;
  allocated_bytes += size;
  ++live_allocations;
  live_bytes += static_cast<std::int64_t>(size);
  return user;
}

void* counted_allocate(std::size_t size) {
  if (void* p = std::malloc(size + kHeader)) return finish(p, kHeader, size);
  throw std::bad_alloc();
}

void* counted_allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  if (align <= kHeader) return counted_allocate(size);
  // Room for one whole alignment step in front, then rounded up, because aligned_alloc is given a
  // multiple of the alignment. For size 100 and alignment 64 this is 227 / 64 * 64 = 192: the user
  // block starts at 64 and ends at 164.
  const std::size_t rounded = (size + align + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded)) return finish(p, align, size);
  throw std::bad_alloc();
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  auto* user = static_cast<unsigned char*>(p);
  const auto* header = reinterpret_cast<const std::size_t*>(user - kHeader);
  --live_allocations;
  live_bytes -= static_cast<std::int64_t>(header[0]);
  // header[1] is kHeader for plain blocks and the alignment for over-aligned ones, so one
  // subtraction serves both.
  std::free(user - header[1]);
}
}  // namespace

std::size_t thread_allocation_count() { return allocation_count; }
std::size_t thread_allocated_bytes() { return allocated_bytes; }

LiveAllocations thread_live_allocations() { return {live_allocations, live_bytes}; }

}  // namespace velloran::test

void* operator new(std::size_t size) { return velloran::test::counted_allocate(size); }
void* operator new[](std::size_t size) { return velloran::test::counted_allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return velloran::test::counted_allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return velloran::test::counted_allocate_aligned(size, a); }
// The nothrow forms too, so that every allocation is counted and freed alike.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The counting functions report failure by throwing, while a nothrow form must return null.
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
void operator delete(void* p) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p) noexcept { velloran::test::counted_free(p); }
// The size passed in is ignored; the one in the header is used.
void operator delete(void* p, std::size_t) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { velloran::test::counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { velloran::test::counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { velloran::test::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velloran::test::counted_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { velloran::test::counted_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { velloran::test::counted_free(p); }
