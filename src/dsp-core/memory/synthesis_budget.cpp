/*
 * Counts bytes and allocations against a shared budget through handles that give their share back
 * when destroyed. Reserving adds to the totals under the budget's mutex and releasing subtracts
 * from them under the same mutex. Splitting and joining only move amounts between handles, so they
 * leave the totals alone and take no lock.
 */
#include "dsp-core/memory/synthesis_budget.hpp"

#include <limits>

namespace velloran::dsp {

// The only code that touches the totals; always under the lock.
class BudgetAccess {
 public:
  static StorageSize& used(SynthesisBudget& budget) { return budget.used_; }
};

// Locks so that both figures come from the same moment. A std::mutex is not recursive, so a thread
// already holding the budget's lock must not call this.
StorageSize SynthesisBudget::used() const {
  auto lock = lock_synthesis_budget(*this);
  return used_;
}

SynthesisBudgetHandle create_synthesis_budget(ResourceLimits limits) {
  return std::make_shared<SynthesisBudget>(limits);
}

std::unique_lock<std::mutex> lock_synthesis_budget(const SynthesisBudget& budget) {
  return std::unique_lock<std::mutex>(budget.mutex_);
}

base::Result<Reservation, SynthesisMemoryError> try_reserve_synthesis_memory(
    const SynthesisBudgetHandle& budget, std::uint64_t bytes, std::uint64_t allocations) {
  if (!budget) base::panic("a synthesis reservation needs a budget");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto lock = lock_synthesis_budget(*budget);
  StorageSize& used = BudgetAccess::used(*budget);
  // Compares by subtraction because the sum itself could wrap: with 10 bytes used, a request for
  // kMax - 5 would wrap to 4 and pass the limit test below.
  if (bytes > kMax - used.bytes || allocations > kMax - used.allocations) {
    return base::unexpected(SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow));
  }
  const StorageSize total{used.bytes + bytes, used.allocations + allocations};
  const ResourceLimits limits = budget->limits();
  // Reaching a limit exactly is allowed: with 60 of 100 bytes used, 40 more fit and 41 do not.
  if (total.bytes > limits.maximum_bytes || total.allocations > limits.maximum_allocations) {
    return base::unexpected(
        SynthesisMemoryError::budget_exceeded({bytes, allocations}, used, limits));
  }
  // Writes through the reference into the budget; the error returns above leave the totals
  // untouched.
  used = total;
  return Reservation(budget, bytes, allocations);
}

void release_reservation(const Reservation& reservation) {
  if (!reservation.budget()) return;
  SynthesisBudget& budget = *reservation.budget();
  auto lock = lock_synthesis_budget(budget);
  StorageSize& used = BudgetAccess::used(budget);
  if (used.bytes < reservation.bytes() || used.allocations < reservation.allocations()) {
    base::panic("each synthesis reservation is released exactly once");
  }
  used.bytes -= reservation.bytes();
  used.allocations -= reservation.allocations();
}

Reservation::~Reservation() {
  if (budget_) release_reservation(*this);
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Gives back the old share first, since overwriting the fields would leave it counted for
    // good.
    if (budget_) release_reservation(*this);
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
    allocations_ = other.allocations_;
    other.bytes_ = 0;
    other.allocations_ = 0;
  }
  return *this;
}

void drop_reservation(Reservation&& reservation) { Reservation dropped(std::move(reservation)); }

// Handing 30 of 100 bytes over leaves 70 in `from`, and the budget still counts 100. A refused
// split changes nothing, and a handle without a budget yields an empty one whatever is asked.
std::optional<Reservation> split_reservation(Reservation& from, std::uint64_t bytes,
                                             std::uint64_t allocations) {
  if (!from.budget_) return Reservation();
  if (from.bytes_ < bytes || from.allocations_ < allocations) return std::nullopt;
  from.bytes_ -= bytes;
  from.allocations_ -= allocations;
  return Reservation(from.budget_, bytes, allocations);
}

void join_reservation(Reservation& into, Reservation&& from) {
  if (!from.budget_) return;
  // An empty handle adopts the other's budget, so it can start off a series of joins.
  if (!into.budget_ && into.bytes_ == 0 && into.allocations_ == 0) into.budget_ = from.budget_;
  if (into.budget_ != from.budget_) base::panic("joined reservations share one budget");
  // Both parts are counted in the one budget's totals, so the sums fit.
  into.bytes_ += from.bytes_;
  into.allocations_ += from.allocations_;
  from.bytes_ = 0;
  from.allocations_ = 0;
  // Detaches the emptied handle, so its destructor has nothing to release.
  from.budget_.reset();
}

}  // namespace velloran::dsp
