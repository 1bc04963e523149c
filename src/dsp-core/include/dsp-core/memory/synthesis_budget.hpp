#pragma once

// The synthesis memory budget: an optional, shareable account of the bytes
// and separate allocations that prepared synthesiser storage occupies. It
// keeps only two running totals under one mutex; every outstanding
// Reservation holds a handle, so the budget outlives its reservations.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"

namespace velloran::dsp {

class SynthesisBudget {
 public:
  explicit SynthesisBudget(ResourceLimits limits) : limits_(limits) {}
  SynthesisBudget(const SynthesisBudget&) = delete;
  SynthesisBudget& operator=(const SynthesisBudget&) = delete;

  ResourceLimits limits() const { return limits_; }
  // The sum of the live reservations (taken under the lock).
  StorageSize used() const;

 private:
  friend std::unique_lock<std::mutex> lock_synthesis_budget(const SynthesisBudget& budget);
  friend class BudgetAccess;

  const ResourceLimits limits_;
  mutable std::mutex mutex_;
  StorageSize used_;
};

using SynthesisBudgetHandle = std::shared_ptr<SynthesisBudget>;

// A budget with the given limits and nothing used.
SynthesisBudgetHandle create_synthesis_budget(ResourceLimits limits);

// Takes the budget's lock. A std::mutex is not poisoned by a thread that
// unwinds while holding it: the guard releases it and later reservations and
// releases go on with the totals as they stand.
std::unique_lock<std::mutex> lock_synthesis_budget(const SynthesisBudget& budget);

// Proof that a size was taken from one budget; returns it when dropped.
// A default Reservation stands for storage built without a budget: it holds
// no handle, and dropping it does nothing and takes no lock.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(other.bytes_), allocations_(other.allocations_) {
    other.bytes_ = 0;
    other.allocations_ = 0;
  }
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  const SynthesisBudgetHandle& budget() const { return budget_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t allocations() const { return allocations_; }
  StorageSize size() const { return {bytes_, allocations_}; }

 private:
  friend base::Result<Reservation, SynthesisMemoryError> try_reserve_synthesis_memory(
      const SynthesisBudgetHandle& budget, std::uint64_t bytes, std::uint64_t allocations);
  friend std::optional<Reservation> split_reservation(Reservation& from, std::uint64_t bytes,
                                                      std::uint64_t allocations);
  friend void join_reservation(Reservation& into, Reservation&& from);
  Reservation(SynthesisBudgetHandle budget, std::uint64_t bytes, std::uint64_t allocations)
      : budget_(std::move(budget)), bytes_(bytes), allocations_(allocations) {}

  SynthesisBudgetHandle budget_;
  std::uint64_t bytes_ = 0;
  std::uint64_t allocations_ = 0;
};

// Reserves a size against the budget. A sum that overflows u64 is
// Storage(CapacityOverflow) (bytes tested first); a total above a limit is
// BudgetExceeded with the used size before the request; a total equal to a
// limit is accepted. A failed request changes nothing.
base::Result<Reservation, SynthesisMemoryError> try_reserve_synthesis_memory(
    const SynthesisBudgetHandle& budget, std::uint64_t bytes, std::uint64_t allocations);

// Returns the reservation's size to its budget; the reservation's destructor
// is its only caller. Stops the program with "each synthesis reservation is
// released exactly once" when the budget holds less than the reservation.
void release_reservation(const Reservation& reservation);

// Returns the reservation now (if it holds a budget) and drops its handle.
void drop_reservation(Reservation&& reservation);

// Moves (bytes, allocations) out of `from` into a new reservation on the same
// budget; the budget's totals do not change and no lock is taken. None, with
// `from` unchanged, when it holds less in either count. Splitting a
// reservation without a budget gives another one without a budget.
std::optional<Reservation> split_reservation(Reservation& from, std::uint64_t bytes,
                                             std::uint64_t allocations);

// Moves everything `from` holds into `into` (the inverse of a split); the
// budget's totals do not change. A reservation without a budget adds
// nothing; one holding another budget stops the program with "joined
// reservations share one budget".
void join_reservation(Reservation& into, Reservation&& from);

// One reference-counted array that carries the reservation accounting for
// it. When the last handle goes the array is freed first, then the
// reservation returned, then the record freed.
template <class T, class Payload>
struct ReservedArrayRecord {
  ReservedArrayRecord(std::unique_ptr<T[]> data, std::size_t length, Payload payload,
                      Reservation reservation)
      : reservation(std::move(reservation)),
        payload(std::move(payload)),
        data(std::move(data)),
        length(length) {}

  // Members are destroyed in reverse order: data, payload, reservation.
  Reservation reservation;
  Payload payload;
  std::unique_ptr<T[]> data;
  std::size_t length;
};

template <class T, class Payload>
using ReservedSharedArray = std::shared_ptr<const ReservedArrayRecord<T, Payload>>;

template <class T, class Payload>
ReservedSharedArray<T, Payload> make_reserved_shared_array(std::unique_ptr<T[]> data,
                                                           std::size_t length, Payload payload,
                                                           Reservation reservation) {
  return std::make_shared<const ReservedArrayRecord<T, Payload>>(
      std::move(data), length, std::move(payload), std::move(reservation));
}

}  // namespace velloran::dsp
