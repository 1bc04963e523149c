/*
 * Checks the budget that synthesis storage draws on. A reservation adds its bytes and allocations
 * to the budget's shared totals, is refused if a total would pass a limit, and gives its amounts
 * back when it is dropped. Reservations also keep their budget alive, so the tests follow both
 * budget->used() and the life of the shared pointer through moves, splits, joins and drops.
 * Further tests put the lock through an exception and eight competing threads, and tie
 * reservations to shared arrays. Death tests cover a double release and a join across two budgets,
 * which both end the program.
 */
#include "dsp-core/memory/synthesis_budget.hpp"

#include <atomic>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::dsp {
namespace {

// As a limit this leaves a budget without a practical bound; as an operand it makes the sum of
// held and requested amounts wrap.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The held amount must itself fit the limits, because the test asserts that it was reserved before
// it makes the request.
struct RequestCase {
  const char* name;
  ResourceLimits limits;
  StorageSize held;     // reserved before the request
  StorageSize request;
  // none: the request succeeds
  std::optional<SynthesisMemoryError> error;
};

class BudgetRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BudgetRequest, AcceptsUpToTheLimitsAndRefusesWithoutChange) {
  const RequestCase& c = GetParam();
  auto budget = create_synthesis_budget(c.limits);
  // This reservation lives to the end of the test, so used() still counts it after the second
  // request.
  auto held = try_reserve_synthesis_memory(budget, c.held.bytes, c.held.allocations);
  ASSERT_TRUE(held.has_value());
  auto result = try_reserve_synthesis_memory(budget, c.request.bytes, c.request.allocations);
  if (!c.error) {
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(result->size(), c.request);
    EXPECT_EQ(result->budget(), budget);
    // The parentheses around the StorageSize keep the comma inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(budget->used(), (StorageSize{c.held.bytes + c.request.bytes,
                                           c.held.allocations + c.request.allocations}));
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error) << result.error().debug();
    // A refused request adds neither bytes nor allocations, even if only one of the two was too
    // large.
    EXPECT_EQ(budget->used(), c.held);
  }
}

// With 60 bytes and 3 allocations held of 100 and 4, a request for 40 and 1 lands exactly on both
// limits and passes, while 41 bytes or 2 allocations is one too many. In ByteSumOverflows, 10 +
// (kMax - 9) wraps to 0. In OverflowBeforeLimit, 10 + kMax wraps to 9, which would look as if it
// fitted under 100, so the overflow has to be found on the sum itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, BudgetRequest,
    ::testing::Values(
        RequestCase{"TotalEqualToBothLimits", {100, 4}, {60, 3}, {40, 1}, std::nullopt},
        RequestCase{"OneByteMore", {100, 4}, {60, 3}, {41, 1},
                    SynthesisMemoryError::budget_exceeded({41, 1}, {60, 3}, {100, 4})},
        RequestCase{"OneAllocationMore", {100, 4}, {60, 3}, {1, 2},
                    SynthesisMemoryError::budget_exceeded({1, 2}, {60, 3}, {100, 4})},
        RequestCase{"ZeroRequestOnAFullBudget", {100, 4}, {100, 4}, {0, 0}, std::nullopt},
        RequestCase{"ByteSumOverflows", {kMax, kMax}, {10, 0}, {kMax - 9, 0},
                    SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow)},
        RequestCase{"AllocationSumOverflows", {kMax, kMax}, {0, 1}, {0, kMax},
                    SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow)},
        // Overflow is found before any limit is compared.
        RequestCase{"OverflowBeforeLimit", {100, 4}, {10, 0}, {kMax, 1},
                    SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow)},
        RequestCase{"EverythingOnAnUnlimitedBudget", {kMax, kMax}, {0, 0}, {kMax, kMax},
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The count of 2 is the local handle plus the one inside the reservation, so even an empty
// reservation keeps its budget alive.
TEST(Reservation, ZeroRequestStillHoldsTheBudget) {
  auto budget = create_synthesis_budget({0, 0});
  auto r = try_reserve_synthesis_memory(budget, 0, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(budget.use_count(), 2);
}

TEST(Reservation, ReleasingEverythingReturnsToZeroAndTheLastHandleFreesTheBudget) {
  auto budget = create_synthesis_budget({1000, 10});
  std::weak_ptr<SynthesisBudget> watch = budget;
  std::vector<Reservation> held;
  // Reserves 7, 14, 21 and 28 bytes, 70 in all, so each reservation can be told apart by its size.
  for (std::uint64_t i = 1; i <= 4; ++i) {
    held.push_back(std::move(try_reserve_synthesis_memory(budget, i * 7, 1).value()));
  }
  EXPECT_EQ(budget->used(), (StorageSize{70, 4}));
  // Removes the 14-byte reservation from the middle, leaving 56. The vector moves the later
  // elements down, so this also checks that those moves neither lose nor repeat a release.
  held.erase(held.begin() + 1);
  EXPECT_EQ(budget->used(), (StorageSize{56, 3}));
  // The raw pointer reads the totals without adding an owner. It is valid only while held still
  // contains a reservation, so it is not used after the clear below.
  SynthesisBudget* raw = budget.get();
  budget.reset();
  ASSERT_FALSE(watch.expired()) << "reservations keep the budget alive";
  EXPECT_EQ(raw->used(), (StorageSize{56, 3}));
  // Drops the 28-byte reservation, which leaves 7 + 21 = 28 bytes in two allocations.
  held.pop_back();
  EXPECT_EQ(raw->used(), (StorageSize{28, 2}));
  held.clear();
  EXPECT_TRUE(watch.expired());
}

TEST(Reservation, MoveTransfersAndAssignmentReturnsTheOldOne) {
  auto budget = create_synthesis_budget({100, 10});
  Reservation a = std::move(try_reserve_synthesis_memory(budget, 30, 1).value());
  // The source gives up its budget pointer, so its destructor has nothing to return and the 30
  // bytes stay counted once.
  Reservation b = std::move(a);
  EXPECT_EQ(a.budget(), nullptr);
  EXPECT_EQ(b.bytes(), 30u);
  EXPECT_EQ(budget->used(), (StorageSize{30, 1}));
  // The right side is reserved first, so for a moment 35 bytes and 3 allocations are counted. The
  // assignment then returns the old 30 and 1, which leaves 5 and 2.
  b = std::move(try_reserve_synthesis_memory(budget, 5, 2).value());
  EXPECT_EQ(budget->used(), (StorageSize{5, 2}));
  drop_reservation(std::move(b));
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

// The drop runs on the thread that already holds the budget's lock, so a reservation without a
// budget has to go without waiting for it.
TEST(Reservation, WithoutABudgetDropsAsNothingEvenWhileTheLockIsHeld) {
  auto budget = create_synthesis_budget({1, 1});
  auto lock = lock_synthesis_budget(*budget);
  Reservation none;
  drop_reservation(std::move(none));
  EXPECT_TRUE(lock.owns_lock());
}

// The explicit release returns the 10 bytes but leaves the reservation to be destroyed at the end
// of the block, and that second release must stop the program with this message.
TEST(ReservationDeathTest, SecondReleaseStopsTheProgram) {
  EXPECT_DEATH(
      {
        auto budget = create_synthesis_budget({100, 10});
        auto r = try_reserve_synthesis_memory(budget, 10, 1);
        release_reservation(*r);  // the destructor releases it again
      },
      "each synthesis reservation is released exactly once");
}

TEST(BudgetLock, AThreadThatThrowsUnderTheLockLeavesItUsable) {
  auto budget = create_synthesis_budget({100, 10});
  auto kept = try_reserve_synthesis_memory(budget, 10, 1);
  ASSERT_TRUE(kept.has_value());
  // The exception unwinds through the lock's scope and releases it. It is caught inside the thread
  // because an exception that leaves a thread's function terminates the program.
  std::thread faulting([&] {
    try {
      auto lock = lock_synthesis_budget(*budget);
      throw std::runtime_error("fault while holding the budget lock");
    } catch (const std::runtime_error&) {
    }
  });
  faulting.join();
  // 10 + 90 bytes and 1 + 9 allocations meet both limits exactly, so this succeeds only if the
  // totals survived the fault unchanged.
  auto more = try_reserve_synthesis_memory(budget, 90, 9);
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(budget->used(), (StorageSize{100, 10}));
  drop_reservation(std::move(*more));
  drop_reservation(std::move(*kept));
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

// The byte limit is the one that bites: 111 reservations of 9 bytes make 999, and one more would
// make 1008, while 111 allocations are far below 1000.
TEST(BudgetLock, ConcurrentReservationsNeverPassTheLimitsAndBalanceOut) {
  auto budget = create_synthesis_budget({1000, 1000});
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<Reservation> mine;
      for (int i = 0; i < 2000; ++i) {
        // Two reservations are tried for each one dropped, so a thread's holdings grow until the
        // budget refuses. Run alone, a thread would still seek several hundred reservations, so
        // refusals do not depend on how the threads overlap.
        if (i % 3 == 2 && !mine.empty()) {
          mine.pop_back();
          continue;
        }
        auto r = try_reserve_synthesis_memory(budget, 9, 1);
        if (r) {
          const StorageSize used = budget->used();
          // One counter carries both results. Real refusals number at most 8 * 2000 = 16000, so a
          // value of 1000000 or more can only come from a total seen above its limit.
          if (used.bytes > 1000 || used.allocations > 1000) refused += 1000000;
          mine.push_back(std::move(*r));
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LT(refused.load(), 1000000) << "a total passed its limit";
  EXPECT_GT(refused.load(), 0) << "eight threads asking for far more than 1000 bytes fill the budget";
  // Each thread's vector is destroyed as its function returns, so after the joins the totals must
  // be back at zero.
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

// The array has a null data pointer and no elements, yet its reservation must be returned, and
// only when the last of the two handles goes.
TEST(ReservedSharedArray, EmptyArrayStillReturnsItsReservation) {
  auto budget = create_synthesis_budget({64, 2});
  auto array = make_reserved_shared_array<double, int>(
      nullptr, 0, 7, std::move(try_reserve_synthesis_memory(budget, 64, 1).value()));
  auto second_handle = array;
  array.reset();
  EXPECT_EQ(budget->used(), (StorageSize{64, 1}));
  second_handle.reset();
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

TEST(ReservedSharedArray, OwnsItsDataAndPayload) {
  auto budget = create_synthesis_budget({1 << 20, 2});
  std::unique_ptr<float[]> data(new float[4]{1, 2, 3, 4});
  auto array = make_reserved_shared_array<float, int>(
      std::move(data), 4, 42, std::move(try_reserve_synthesis_memory(budget, 16, 1).value()));
  EXPECT_EQ(array->data[3], 4.0f);
  EXPECT_EQ(array->payload, 42);
  EXPECT_EQ(array->reservation.bytes(), 16u);
}

// The split leaves 25 bytes and 2 allocations in the lease, and the join brings it back to 40 and
// 3. The emptied share has no budget left, so its destructor returns nothing.
TEST(ReservationJoin, GivesBackWhatASplitTookAndReturnsItOnce) {
  const auto budget = create_synthesis_budget({100, 10});
  Reservation lease = try_reserve_synthesis_memory(budget, 40, 3).value();
  Reservation share = split_reservation(lease, 15, 1).value();
  join_reservation(lease, std::move(share));
  EXPECT_EQ(lease.size(), (StorageSize{40, 3}));
  EXPECT_EQ(share.size(), (StorageSize{0, 0}));
  EXPECT_EQ(share.budget(), nullptr);
  // A default reservation takes the budget of what it is given.
  Reservation empty;
  join_reservation(empty, std::move(lease));
  EXPECT_EQ(empty.budget(), budget);
  EXPECT_EQ(budget->used(), (StorageSize{40, 3}));
  drop_reservation(std::move(empty));
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

TEST(ReservationJoin, AnUnbudgetedPartAddsNothing) {
  const auto budget = create_synthesis_budget({100, 10});
  Reservation lease = try_reserve_synthesis_memory(budget, 40, 3).value();
  join_reservation(lease, Reservation());
  EXPECT_EQ(lease.size(), (StorageSize{40, 3}));
  EXPECT_EQ(lease.budget(), budget);
}

// Both budgets have the same limits, so what stops the join is that they are different objects,
// not a difference in size.
TEST(ReservationJoinDeathTest, PartsOfTwoBudgetsStopTheProgram) {
  const auto a = create_synthesis_budget({100, 10});
  const auto b = create_synthesis_budget({100, 10});
  EXPECT_DEATH(
      {
        Reservation x = try_reserve_synthesis_memory(a, 1, 1).value();
        join_reservation(x, try_reserve_synthesis_memory(b, 1, 1).value());
      },
      "joined reservations share one budget");
}

}  // namespace
}  // namespace velloran::dsp

namespace velloran::dsp {
namespace {

struct SplitCase {
  const char* name;
  StorageSize take;
  bool taken;
};

class ReservationSplit : public ::testing::TestWithParam<SplitCase> {};

// A split moves a share into its own reservation; the budget's totals only
// fall as each share is dropped, and a share larger than what is left leaves
// the lease unchanged.
TEST_P(ReservationSplit, MovesAShareWithoutTouchingTheBudget) {
  const SplitCase& c = GetParam();
  auto budget = create_synthesis_budget({100, 10});
  Reservation lease = std::move(try_reserve_synthesis_memory(budget, 40, 3).value());
  // The share comes back as an optional, and an empty one means that the lease could not cover the
  // request.
  std::optional<Reservation> share = split_reservation(lease, c.take.bytes, c.take.allocations);
  ASSERT_EQ(share.has_value(), c.taken);
  EXPECT_EQ(budget->used(), (StorageSize{40, 3}));
  if (!c.taken) {
    EXPECT_EQ(lease.size(), (StorageSize{40, 3}));
    return;
  }
  EXPECT_EQ(share->budget(), budget);
  EXPECT_EQ(share->size(), c.take);
  EXPECT_EQ(lease.size(), (StorageSize{40 - c.take.bytes, 3 - c.take.allocations}));
  // Destroying the share returns only its own part. For the case of 10 bytes and 1 allocation, the
  // totals fall from 40 and 3 to 30 and 2.
  share.reset();
  EXPECT_EQ(budget->used(), (StorageSize{40 - c.take.bytes, 3 - c.take.allocations}));
  drop_reservation(std::move(lease));
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

// The lease holds 40 bytes and 3 allocations, and the two refused cases each pass just one of
// these, so both amounts must be checked. Taking the whole lease or nothing at all still gives a
// share tied to the budget.
INSTANTIATE_TEST_SUITE_P(Shares, ReservationSplit,
                         ::testing::Values(SplitCase{"part", {10, 1}, true}, SplitCase{"all", {40, 3}, true},
                                           SplitCase{"nothing", {0, 0}, true},
                                           SplitCase{"one_byte_too_many", {41, 1}, false},
                                           SplitCase{"one_allocation_too_many", {1, 4}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no budget there are no totals to keep, so the split succeeds although the source holds
// nothing. The parameterized cases run under the prefix Shares/, so this plain test is a suite of
// its own.
TEST(ReservationSplit, WithoutABudgetGivesAnotherWithoutABudget) {
  Reservation none;
  auto share = split_reservation(none, 10, 1);
  ASSERT_TRUE(share.has_value());
  EXPECT_EQ(share->budget(), nullptr);
}

}  // namespace
}  // namespace velloran::dsp
