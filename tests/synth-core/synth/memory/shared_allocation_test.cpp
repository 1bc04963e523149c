/*
 * Checks that a shared block and the budget charge tied to it live and end together. A reservation
 * taken from a budget is moved into the new block, copies raise the strong count without a second
 * charge, and the charge goes back once the last holder is gone. Blocks built without a
 * reservation, the conditions that end the process, and a handle over either kind of ownership are
 * covered too.
 */
#include "synth-core/synth/memory/shared_allocation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using dsp::StorageSize;

dsp::Reservation reserve(const dsp::SynthesisBudgetHandle& budget, StorageSize size) {
  auto reservation = dsp::try_reserve_synthesis_memory(budget, size.bytes, size.allocations);
  if (!reservation) ADD_FAILURE() << "reservation refused";
  return std::move(*reservation);
}

using Table = std::vector<float>;

TEST(SharedAllocationTest, LastReleaseReturnsTheReservation) {
  auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  const StorageSize size = SharedAllocation<Table>::block_size();
  EXPECT_EQ(size.allocations, 1u);
  std::optional<SharedAllocation<Table>> first =
      new_shared_allocation(Table{1.0f, 2.0f}, std::optional(reserve(budget, size)));
  EXPECT_EQ(budget->used(), size);
  std::optional<SharedAllocation<Table>> second = *first;
  EXPECT_EQ(first->strong_count(), 2u);
  EXPECT_EQ((**second)[1], 2.0f);
  first.reset();
  // One holder is left, so the whole charge must still stand.
  EXPECT_EQ(budget->used(), size);
  second.reset();
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

TEST(SharedAllocationTest, WithoutAReservationNoBudgetIsTouched) {
  auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  {
    auto shared = new_shared_allocation(Table(3, 0.5f), std::nullopt);
    EXPECT_FALSE(shared.reserved());
    auto copy = shared;
    EXPECT_EQ(copy->size(), 3u);
  }
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

TEST(SharedAllocationTest, RetainAndReleaseAllocateNothing) {
  auto shared = new_shared_allocation(Table(8, 0.0f), std::nullopt);
  // The scope opens after the block is built, so the block's own allocations stay out of the
  // count.
  velloran::test::AllocationScope scope;
  {
    auto a = shared;
    auto b = a;
    // Both sides already share one block, so the assignment must leave the count where it was, at
    // 3.
    a = b;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(shared.strong_count(), 1u);
}

TEST(SharedAllocationDeathTest, ReservationOfAnotherSizeStops) {
  auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  const StorageSize size = SharedAllocation<Table>::block_size();
  // The number of allocations is right and the bytes are one too many, so a size check that
  // accepted "large enough" would fail this test.
  EXPECT_DEATH(
      {
        auto wrong = reserve(budget, {size.bytes + 1, 1});
        auto shared = new_shared_allocation(Table{}, std::optional(std::move(wrong)));
      },
      "shared backing must consume its exact reserved layout");
}

TEST(SharedAllocationDeathTest, RetainStopsPastTheSignedRange) {
  auto shared = new_shared_allocation(Table{}, std::nullopt);
  // Sets the count two below 2^63, since nobody could make that many copies: the first copy lands
  // on the last allowed value and the second has to stop.
  set_shared_strong_count_for_testing(shared, (std::uint64_t{1} << 63) - 2);
  {
    auto once = shared;  // reaches 2^63 - 1
    EXPECT_EQ(shared.strong_count(), (std::uint64_t{1} << 63) - 1);
    EXPECT_DEATH({ auto twice = shared; }, "shared strong-reference count overflow 9223372036854775807");
  }
  // Puts back the true number of holders, so that the release at the end of the test is seen as
  // the last one and frees the block.
  set_shared_strong_count_for_testing(shared, 1);
}

TEST(ResourceHandleTest, Kinds) {
  ResourceHandle<Table> none;
  EXPECT_EQ(none.kind(), ResourceHandle<Table>::Kind::None);
  EXPECT_EQ(none.get(), nullptr);
  ResourceHandle<Table> plain(std::make_shared<const Table>(Table{4.0f}));
  EXPECT_EQ(plain.kind(), ResourceHandle<Table>::Kind::Plain);
  EXPECT_EQ((*plain)[0], 4.0f);

  auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  {
    ResourceHandle<Table> reserved(new_shared_allocation(
        Table{5.0f}, std::optional(reserve(budget, SharedAllocation<Table>::block_size()))));
    ResourceHandle<Table> copy = reserved;
    EXPECT_EQ(copy.kind(), ResourceHandle<Table>::Kind::Reserved);
    // Both handles point to the same table, which is why the budget holds one block and not two.
    EXPECT_EQ(copy.get(), reserved.get());
    EXPECT_EQ(budget->used(), SharedAllocation<Table>::block_size());
  }
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

}  // namespace
}  // namespace velloran::synth
