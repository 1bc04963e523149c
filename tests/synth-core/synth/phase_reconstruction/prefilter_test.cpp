/*
 * Tests the prefilter that turns 32 blocks of eight coefficients into 32 outputs, weighting the
 * current block and the seven before it with a degree-7 B-spline table. It exists in a point form
 * and an interval form, and the interval outputs must enclose the point outputs for equal input.
 * Both carry recent blocks from one step to the next in a state returned with the result, which
 * the caller passes back in. On failure they return the index of the offending sub-step instead.
 */
#include "synth-core/synth/phase_reconstruction/prefilter.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The degree-7 B-spline numerators over 5040, one row per block age.
constexpr PrefilterNumerators kExpected = {{
    {1, 0, 0, 0, 0, 0, 0, 0},
    {120, 64, 32, 16, 8, 4, 2, 1},
    {1191, 946, 716, 520, 368, 256, 176, 120},
    {2416, 2416, 2336, 2176, 1952, 1696, 1436, 1191},
    {1191, 1436, 1696, 1952, 2176, 2336, 2416, 2416},
    {120, 176, 256, 368, 520, 716, 946, 1191},
    {1, 2, 4, 8, 16, 32, 64, 120},
    {0, 0, 0, 0, 0, 0, 0, 1},
}};

TEST(PrefilterNumerators, EqualTheSplineTable) {
  const PrefilterNumerators m = build_prefilter_numerators();
  EXPECT_EQ(m, kExpected);
  for (std::size_t j = 0; j < 8; ++j) {
    std::int64_t column = 0;
    for (std::size_t i = 0; i < 8; ++i) column += m[i][j];
    // Dividing by 5040 then gives a column a total weight of one, so constant input passes with
    // unit gain.
    EXPECT_EQ(column, 5040) << j;
  }
  EXPECT_EQ(m[1][7], 1);
  EXPECT_EQ(m[6][0], 1);
}

TEST(PrefilterTables, IntervalsHoldThePointCoefficientsAndZerosStayExact) {
  const PrefilterTables t = build_prefilter_tables();
  for (std::size_t c = 0; c < 8; ++c) {
    for (std::size_t i = 0; i < 8; ++i) {
      const F64Interval& k = t.bounds[c][i];
      // A zero weight must stay an exact zero interval, or blocks that should not contribute would
      // widen the output. The other weights need real width around the rounded point coefficient.
      if (kExpected[c][i] == 0) {
        EXPECT_TRUE(base::same_bits(k.lo, 0.0) && base::same_bits(k.hi, 0.0));
        continue;
      }
      EXPECT_LT(k.lo, k.hi);
      EXPECT_LE(k.lo, t.point[c][i]);
      EXPECT_GE(k.hi, t.point[c][i]);
    }
  }
}

// Fills the blocks with zero-width intervals, so the same numbers can also feed the point form.
// The generator is taken by reference, so a second call continues the sequence and gives different
// blocks.
std::array<SubStepBlockRecord, 32> random_blocks(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::array<SubStepBlockRecord, 32> blocks;
  for (auto& b : blocks) {
    for (auto& e : b.block) {
      const double v = value(rng);
      e = {v, v};
    }
  }
  return blocks;
}

// Bit comparison also rules out negative zeros and tiny widths from outward rounding, which would
// otherwise build up during silence.
TEST(PrefilterBounds, SilenceGivesExactZerosAndKeepsTheHistoryZero) {
  const PrefilterTables t = build_prefilter_tables();
  const std::array<SubStepBlockRecord, 32> blocks{};
  auto r = advance_prefilter_bounds(PrefilterBoundsState{}, t, blocks);
  ASSERT_TRUE(r.has_value());
  for (const F64Interval& y : r->outputs) {
    EXPECT_TRUE(base::same_bits(y.lo, 0.0) && base::same_bits(y.hi, 0.0));
  }
  for (const auto& slot : r->state.history) {
    for (const F64Interval& e : slot) EXPECT_TRUE(base::same_bits(e.lo, 0.0) && base::same_bits(e.hi, 0.0));
  }
}

// One corrupted block and the sub-step that must be reported. The interval field has no effect
// when whole_block is set.
struct BoundsFailureCase {
  std::string name;
  std::size_t block;
  std::size_t interval;
  F64Interval value;
  bool whole_block;
  std::size_t expected_index;
};

class PrefilterBoundsFailures : public testing::TestWithParam<BoundsFailureCase> {};

TEST_P(PrefilterBoundsFailures, NameTheFirstBadSubStep) {
  const BoundsFailureCase& c = GetParam();
  std::mt19937_64 rng(9);
  auto blocks = random_blocks(rng);
  if (c.whole_block) {
    blocks[c.block].block.fill(c.value);
  } else {
    blocks[c.block].block[c.interval] = c.value;
  }
  auto r = advance_prefilter_bounds(PrefilterBoundsState{}, build_prefilter_tables(), blocks);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.expected_index);
}

// The two infinite inputs sit at coefficients 3 and 7, where the weight of age 0 is zero, yet
// their own sub-step must be named, not a later one. For the overflow, row 3 of the table sums to
// 15619, and 15619 / 5040 * 1.7e308 is about 5.3e308, beyond the largest double.
INSTANTIATE_TEST_SUITE_P(
    Steps, PrefilterBoundsFailures,
    testing::Values(
        BoundsFailureCase{"InfiniteInputBlock", 5, 3, {-kInf, 0.0}, false, 5},
        // A finite block whose outputs overflow: the spline weights of ages 0
        // to 2 sum below one, those of age 3 to about 3.1, so output 5 is the
        // first to overflow.
        BoundsFailureCase{"OverflowingOutput", 2, 0, {-1.7e308, 1.7e308}, true, 5},
        BoundsFailureCase{"LastBlock", 31, 7, {0.0, kInf}, false, 31}),
    [](const auto& info) { return info.param.name; });

TEST(PrefilterBounds, TheHistoryCarriesTheLastEightBlocksIntoTheNextStep) {
  const PrefilterTables t = build_prefilter_tables();
  std::mt19937_64 rng(13);
  PrefilterBoundsState state;
  // Starting away from slot 0 makes the history wrap around within the test.
  state.slot_index = 5;
  const auto first = random_blocks(rng);
  auto r1 = advance_prefilter_bounds(state, t, first);
  ASSERT_TRUE(r1.has_value());
  // A step writes 32 blocks into eight slots, four full turns, so the index returns to where it
  // began.
  EXPECT_EQ(r1->state.slot_index, 5u);
  // The slot at slot_index holds the oldest block. Block 24 goes to slot 5, and block 27 wraps to
  // slot 0.
  for (std::size_t m = 0; m < 8; ++m) EXPECT_EQ(r1->state.history[(5 + m) % 8], first[24 + m].block);
  const auto second = random_blocks(rng);
  for (std::size_t k = 0; k < 8; ++k) {
    // With a delay of 8, frame k of the new step reads block k - 8, which lies wholly in the
    // history: frame 0 finds block 24 of the first step.
    EXPECT_EQ(prefilter_frame_bound(k, 8, r1->state, second, 2), first[24 + k].block[2]) << k;
  }

  // The point step over the same values lies inside every output interval.
  PrefilterState point;
  std::array<PointBlock, 32> rows;
  const auto to_rows = [&](const std::array<SubStepBlockRecord, 32>& blocks) {
    for (std::size_t j = 0; j < 32; ++j)
      for (std::size_t i = 0; i < 8; ++i) rows[j][i] = blocks[j].block[i].lo;
  };
  to_rows(first);
  auto p1 = run_prefilter_block(rows, point, t);
  ASSERT_TRUE(p1.has_value());
  to_rows(second);
  auto p2 = run_prefilter_block(rows, p1->state, t);
  ASSERT_TRUE(p2.has_value());
  auto r2 = advance_prefilter_bounds(r1->state, t, second);
  ASSERT_TRUE(r2.has_value());
  for (std::size_t j = 0; j < 32; ++j) {
    EXPECT_LE(r2->outputs[j].lo, p2->outputs[j]) << j;
    EXPECT_GE(r2->outputs[j].hi, p2->outputs[j]) << j;
    // Containment alone would accept uselessly wide intervals, so the width is bounded too.
    EXPECT_LT(r2->outputs[j].hi - r2->outputs[j].lo, 1e-13) << j;
  }
}

TEST(PrefilterBounds, FrameReadsWrapThroughTheHistorySlots) {
  PrefilterBoundsState state;
  state.slot_index = 1;
  // A slot's value is its own number, so a read tells which slot it came from. With the oldest
  // block at slot 1, frame 0 less delay 3 is the sixth oldest, slot (1 + 5) % 8 = 6. Frame 2 wraps
  // to slot 0, and frame 3 reaches the current blocks.
  for (std::size_t s = 0; s < 8; ++s) state.history[s][4] = {double(s), double(s)};
  std::array<SubStepBlockRecord, 32> blocks{};
  blocks[0].block[4] = {100, 100};
  EXPECT_EQ(prefilter_frame_bound(0, 3, state, blocks, 4).lo, 6.0);
  EXPECT_EQ(prefilter_frame_bound(1, 3, state, blocks, 4).lo, 7.0);
  EXPECT_EQ(prefilter_frame_bound(2, 3, state, blocks, 4).lo, 0.0);
  EXPECT_EQ(prefilter_frame_bound(3, 3, state, blocks, 4).lo, 100.0);
}

TEST(PrefilterBounds, AStepAllocatesNothing) {
  const PrefilterTables t = build_prefilter_tables();
  std::mt19937_64 rng(1);
  const auto blocks = random_blocks(rng);
  PrefilterBoundsState state;
  // Counting starts once the tables and input exist, so the steps alone are measured. Feeding the
  // state back makes later rounds run on a filled history.
  test::AllocationScope scope;
  for (int i = 0; i < 4; ++i) {
    auto r = advance_prefilter_bounds(state, t, blocks);
    ASSERT_TRUE(r.has_value());
    state = r->state;
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(PrefilterPoint, AnInfiniteOutputNamesItsRowAndKeepsTheState) {
  const PrefilterTables t = build_prefilter_tables();
  std::array<PointBlock, 32> rows{};
  // At age 0 coefficient 0 has weight 1 / 5040, so the infinity already reaches output 4.
  rows[4][0] = kInf;
  PrefilterState state;
  // A non-zero value in the state makes an unwanted overwrite or reset visible after the failure.
  state.rows[3][2] = 0.5;
  const PrefilterState before = state;
  auto r = run_prefilter_block(rows, state, t);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), 4u);
  EXPECT_EQ(state.rows, before.rows);
}

TEST(PrefilterPoint, ConstantBlocksSettleToTheColumnSums) {
  // Every coefficient column of the spline sums to 5040 / 5040 over the
  // eight block ages.
  const PrefilterTables t = build_prefilter_tables();
  std::array<PointBlock, 32> rows;
  for (auto& r : rows) r.fill(0.75);
  auto r = run_prefilter_block(rows, PrefilterState{}, t);
  ASSERT_TRUE(r.has_value());
  // The eight-block window starts with silence from the empty state. From output 8 on it holds
  // constant blocks alone, and eight columns of unit weight add up to 8 * 0.75 = 6.
  for (std::size_t j = 8; j < 32; ++j) EXPECT_NEAR(r->outputs[j], 0.75 * 8.0, 1e-14) << j;
}

}  // namespace
}  // namespace velloran::synth
