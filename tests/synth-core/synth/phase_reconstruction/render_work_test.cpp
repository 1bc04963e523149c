// Work totals: widened records, saturating counters and the sticky flag.

#include "synth-core/synth/phase_reconstruction/render_work.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RenderWork, CompactRecordWidensEveryCounterInOrder) {
  PhaseMixtureWork w;
  w.candidate_panels = 7;
  // Bits above 32 are set, so narrowing this counter on the way would lose them.
  w.zero_components = (std::uint64_t{1} << 40) + 3;  // the one 64-bit counter
  // The largest 32-bit value: added twice it needs 33 bits, so the totals must be widened before
  // adding.
  w.reader_moment_fallbacks = 0xFFFFFFFFu;
  RenderWork total;
  add_render_counters_compact(total, w);
  add_render_counters_compact(total, w);
  EXPECT_EQ(total.records, 2u);
  EXPECT_EQ(total.counters[0], 14u);
  EXPECT_EQ(total.counters[10], 2 * ((std::uint64_t{1} << 40) + 3));
  EXPECT_EQ(total.counters[31], 2 * std::uint64_t{0xFFFFFFFFu});
  // These slots neighbour the filled ones, 0, 10 and 31, and would catch a counter landing one
  // place off.
  for (std::size_t i : {1u, 9u, 11u, 30u}) EXPECT_EQ(total.counters[i], 0u) << i;
  EXPECT_FALSE(total.saturated);
}

TEST(RenderWork, FullCounterStaysAndSetsTheFlagWhileOthersAdd) {
  RenderWork total;
  // One more would wrap this counter to 0. It must stay at the maximum while counter 5 still goes
  // from 10 to 15.
  total.counters[4] = kMax;
  total.counters[5] = 10;
  RenderWork other;
  other.records = 1;
  other.counters[4] = 1;
  other.counters[5] = 5;
  add_render_counters(total, other);
  EXPECT_EQ(total.counters[4], kMax);
  EXPECT_EQ(total.counters[5], 15u);
  EXPECT_EQ(total.records, 1u);
  EXPECT_TRUE(total.saturated);
  // Adding zero to a full counter is no overflow.
  RenderWork full;
  full.records = kMax;
  add_render_counters(full, RenderWork{});
  EXPECT_EQ(full.records, kMax);
  EXPECT_FALSE(full.saturated);
}

TEST(RenderWork, SaturatedOperandMarksTheResult) {
  RenderWork total;
  RenderWork other;
  // No counter overflows here, so the flag can come just from the operand. Once a part was cut
  // short, the sum is too.
  other.saturated = true;
  other.records = 3;
  add_render_counters(total, other);
  EXPECT_TRUE(total.saturated);
  EXPECT_EQ(total.records, 3u);
}

TEST(RenderWork, AddsWithoutAllocating) {
  PhaseMixtureWork w;
  w.stable_panels = 1;
  RenderWork total;
  // Opened after the records are built, so the additions alone are counted.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) add_render_counters_compact(total, w);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(total.counters[1], 1000u);
}

}  // namespace
}  // namespace velloran::synth
