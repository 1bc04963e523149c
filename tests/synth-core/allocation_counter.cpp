/*
 * Replaces the global allocation functions with malloc and free versions that raise a per-thread
 * tally while at least one counter is alive on that thread. A counter notes the tally when built
 * and reports the difference, so allocations before it do not show.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_allocations = 0;
// A depth, not a flag: two nested counters make it 2, and destroying the inner one leaves 1, so
// the outer keeps counting.
thread_local int t_active = 0;

void* counted_allocation(std::size_t size) {
  if (t_active > 0) ++t_allocations;
  // malloc(0) may return null, which would look like exhaustion and throw, so one byte is asked
  // for instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
// The standard library's temporary buffers (stable_sort) take the nothrow form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_active > 0) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velloran::testing {

AllocationCounter::AllocationCounter() : start_(t_allocations) { ++t_active; }
AllocationCounter::~AllocationCounter() { --t_active; }
std::size_t AllocationCounter::count() const { return t_allocations - start_; }

}  // namespace velloran::testing
