#pragma once

// A reference-counted block that owns the budget reservation of its own
// storage and gives it back when the last reference goes, and the handle
// through which node states and instruments share prepared resources
// (plainly reference-counted or as such a block).
//
//   auto shared = new_shared_allocation(std::move(value), std::move(reservation));
//   SharedAllocation<T> other = shared;   // one more reference
//
// Retain and release are atomic and may run on any thread, the audio thread
// included; only the final release touches the budget (its lock).

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"

namespace velloran::synth {

namespace shared_detail {

template <class T>
struct Block {
  std::atomic<std::uint64_t> strong{1};
  T value;
  std::optional<dsp::Reservation> reservation;

  template <class U>
  Block(U&& v, std::optional<dsp::Reservation> r) : value(std::forward<U>(v)), reservation(std::move(r)) {}
};

// Largest count a reference may be retained from: 2^63 - 2.
inline constexpr std::uint64_t kMaxRetainableCount = (std::uint64_t{1} << 63) - 2;

[[noreturn]] inline void count_overflow(std::uint64_t count) {
  base::panic(fmt::format("shared strong-reference count overflow {}", count));
}

}  // namespace shared_detail

template <class T>
class SharedAllocation {
 public:
  // The size a reservation for one block must have exactly.
  static constexpr dsp::StorageSize block_size() { return {sizeof(shared_detail::Block<T>), 1}; }

  SharedAllocation(const SharedAllocation& other) : block_(other.block_) {
    if (block_ != nullptr) retain();
  }
  SharedAllocation(SharedAllocation&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedAllocation& operator=(SharedAllocation other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedAllocation() { release(); }

  const T& operator*() const { return block_->value; }
  const T* operator->() const { return &block_->value; }
  const T* get() const { return &block_->value; }
  std::uint64_t strong_count() const { return block_->strong.load(); }
  // The reservation's size, or none for a block built without a budget.
  std::optional<dsp::StorageSize> reserved() const {
    if (!block_->reservation) return std::nullopt;
    return block_->reservation->size();
  }

  template <class U>
  friend SharedAllocation<U> new_shared_allocation(U value, std::optional<dsp::Reservation> reservation);
  template <class U>
  friend void set_shared_strong_count_for_testing(SharedAllocation<U>& shared, std::uint64_t count);
  template <class U>
  friend class ResourceHandle;

 private:
  // No block: only a ResourceHandle of another kind holds one.
  SharedAllocation() = default;
  explicit SharedAllocation(shared_detail::Block<T>* block) : block_(block) {}

  void retain() {
    std::uint64_t current = block_->strong.load();
    do {
      if (current > shared_detail::kMaxRetainableCount) shared_detail::count_overflow(current);
    } while (!block_->strong.compare_exchange_weak(current, current + 1));
  }

  void release() noexcept {
    if (block_ == nullptr) return;
    if (block_->strong.fetch_sub(1) != 1) return;
    // Free the memory first, then give its reservation back, so that the
    // budget never shows less than is allocated.
    std::optional<dsp::Reservation> reservation = std::move(block_->reservation);
    block_->~Block();
    ::operator delete(static_cast<void*>(block_));
    block_ = nullptr;
    reservation.reset();
  }

  shared_detail::Block<T>* block_ = nullptr;
};

// One block holding the value. A given reservation must be exactly
// block_size(); anything else is a plan that disagrees with its block and
// stops the program.
template <class T>
SharedAllocation<T> new_shared_allocation(T value, std::optional<dsp::Reservation> reservation) {
  constexpr dsp::StorageSize expected = SharedAllocation<T>::block_size();
  if (reservation && reservation->size() != expected) {
    const dsp::StorageSize given = reservation->size();
    reservation.reset();
    base::panic(fmt::format("shared backing must consume its exact reserved layout: {} reserved for {}",
                            given.debug(), expected.debug()));
  }
  void* memory = ::operator new(sizeof(shared_detail::Block<T>));
  auto* block = new (memory) shared_detail::Block<T>(std::move(value), std::move(reservation));
  return SharedAllocation<T>(block);
}

// Lets a test stand at the edge of the count without 2^63 references.
template <class T>
void set_shared_strong_count_for_testing(SharedAllocation<T>& shared, std::uint64_t count) {
  shared.block_->strong.store(count);
}

// A prepared resource: plainly shared, or a block owning its reservation.
template <class T>
class ResourceHandle {
 public:
  enum class Kind : std::uint8_t { Plain = 0, Reserved = 1, None = 2 };

  ResourceHandle() = default;
  explicit ResourceHandle(std::shared_ptr<const T> plain)
      : kind_(plain ? Kind::Plain : Kind::None), plain_(std::move(plain)) {}
  explicit ResourceHandle(SharedAllocation<T> reserved) : kind_(Kind::Reserved), reserved_(std::move(reserved)) {}

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::None; }
  // Null for none.
  const T* get() const {
    switch (kind_) {
      case Kind::Plain:
        return plain_.get();
      case Kind::Reserved:
        return reserved_.get();
      case Kind::None:
        break;
    }
    return nullptr;
  }
  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }

 private:
  Kind kind_ = Kind::None;
  std::shared_ptr<const T> plain_;
  SharedAllocation<T> reserved_;
};

}  // namespace velloran::synth
