/*
 * Tests interpolation stencils, whose entries carry an index and a weight given as slope,
 * intercept and axis, and the error bounds that go with them. Results that need no rounding are
 * compared exactly, while rounded ones are checked to lie on the outer side of the true value.
 * Refusals come back as an empty optional.
 */
#include "dsp-core/enclosure/stencil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velloran::dsp {
namespace {

// The smallest positive subnormal double, 2^-1074.
constexpr double kEta = 4.9406564584124654e-324;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Needed for the slope check below, where == could not tell -0.0 from 0.0.
bool same_bits(const F64Interval& a, const F64Interval& b) {
  return std::bit_cast<std::uint64_t>(a.lo) == std::bit_cast<std::uint64_t>(b.lo) &&
         std::bit_cast<std::uint64_t>(a.hi) == std::bit_cast<std::uint64_t>(b.hi);
}

// For x = 0.25, entry 4 weighs 1 - x and entry 5 weighs x. The weight x is passed on as a point,
// but 1 - x is widened outward, so its ends differ although 0.75 is itself a double.
TEST(StencilTest, TwoEntriesWeighOneMinusXAndX) {
  const InterpolationStencil s = build_interpolation_stencil(4, 5, 0, 0.25);
  ASSERT_TRUE(s.has_second());
  EXPECT_EQ(s.first.index, 4u);
  EXPECT_TRUE(same_bits(s.first.slope, {-0.0, -0.0}));
  EXPECT_LE(s.first.intercept.lo, 0.75);
  EXPECT_GE(s.first.intercept.hi, 0.75);
  EXPECT_LT(s.first.intercept.lo, s.first.intercept.hi);
  EXPECT_EQ(s.second.index, 5u);
  EXPECT_EQ(s.second.intercept, (F64Interval{0.25, 0.25}));
  EXPECT_EQ(s.second.slope, kZeroInterval);
}

// The inputs a, b and x, and the index that should remain.
struct SingleCase {
  const char* name;
  std::uint64_t a;
  std::uint64_t b;
  double x;
  std::uint64_t index;
};

class SingleEntryStencilTest : public ::testing::TestWithParam<SingleCase> {};

// At x = 0 only a counts, at x = 1 only b, and when a equals b the weights 1 - x and x merge into
// one for any x. The weight is then exactly 1, with no widening.
TEST_P(SingleEntryStencilTest, OneEntryOfWeightOne) {
  const SingleCase& c = GetParam();
  const InterpolationStencil s = build_interpolation_stencil(c.a, c.b, 1, c.x);
  EXPECT_FALSE(s.has_second());
  EXPECT_EQ(s.first.index, c.index);
  EXPECT_EQ(s.first.intercept, (F64Interval{1.0, 1.0}));
  EXPECT_EQ(s.first.slope, kZeroInterval);
  EXPECT_EQ(s.first.axis, 1);
}

INSTANTIATE_TEST_SUITE_P(Stencils, SingleEntryStencilTest,
                         ::testing::Values(SingleCase{"AtZero", 4, 5, 0.0, 4}, SingleCase{"AtOne", 4, 5, 1.0, 5},
                                           SingleCase{"SamePoint", 7, 7, 0.4, 7},
                                           SingleCase{"SamePointAtOne", 7, 7, 1.0, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// The complement negates the slope and swaps its ends, so [1, 2] becomes [-2, -1]. An intercept of
// zero gives exactly 1, while 0.25 gives an enclosure of 0.75. The axis is carried over.
TEST(StencilTest, ComplementIsOneMinusTheWeight) {
  const auto c = complement_stencil_weight({{-0.0, -0.0}, {0.25, 0.25}, 0});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->slope, kZeroInterval);
  EXPECT_LE(c->intercept.lo, 0.75);
  EXPECT_GE(c->intercept.hi, 0.75);
  const auto of_zero = complement_stencil_weight({{1.0, 2.0}, kZeroInterval, 1});
  ASSERT_TRUE(of_zero.has_value());
  EXPECT_EQ(of_zero->slope, (F64Interval{-2.0, -1.0}));
  EXPECT_EQ(of_zero->intercept, (F64Interval{1.0, 1.0}));
  EXPECT_EQ(of_zero->axis, 1);
}

// An infinite end, a NaN end and lo > hi each yield no result.
TEST(StencilTest, ComplementOfAnUnboundedOrReversedSlopeIsNone) {
  EXPECT_FALSE(complement_stencil_weight({{0.0, kInf}, {0.25, 0.25}, 0}).has_value());
  EXPECT_FALSE(complement_stencil_weight({{kNan, 0.0}, {0.25, 0.25}, 0}).has_value());
  EXPECT_FALSE(complement_stencil_weight({{1.0, 0.0}, {0.25, 0.25}, 0}).has_value());
}

TEST(RoundingErrorTest, EnclosesHalfAnUlpPlusTheSmallestSubnormal) {
  // Zero has no half-ulp part, so only the subnormal term is left, as a point.
  EXPECT_EQ(enclose_rounding_error(0.0), (F64Interval{kEta, kEta}));
  EXPECT_EQ(enclose_rounding_error(kNan), kWholeLine);
  const F64Interval one = enclose_rounding_error(1.0);
  // Half an ulp of 1 is 2^-53.
  EXPECT_LE(one.lo, 0x1p-53);
  EXPECT_GE(one.hi, 0x1p-53 + kEta);
}

// The last two arguments are the cell's start and width. An interval that only touches the cell,
// such as [1, 2] against [2, 3], gives exactly zero, as do intervals wholly below or above it.
TEST(CellFractionErrorTest, ZeroOutsideTheCellAndWithinUnitOtherwise) {
  EXPECT_EQ(bound_cell_fraction_error(1.0, 2.0, 2.0, 1.0), kZeroInterval);
  EXPECT_EQ(bound_cell_fraction_error(1.0, 2.0, 3.0, 1.0), kZeroInterval);
  EXPECT_EQ(bound_cell_fraction_error(5.0, 6.0, 3.0, 1.0), kZeroInterval);
  // Three overlaps: inside a unit cell, at a large offset, and with a cell of subnormal width. The
  // bound must stay within [0, 1] without collapsing to zero.
  for (auto [lo, hi, c, d] : {std::tuple{2.5, 2.6, 2.0, 1.0}, std::tuple{1e6, 1e6 + 0.5, 1e6 - 0.25, 1.0},
                              std::tuple{0.0, 1e-300, 0.0, 1e-310}}) {
    const F64Interval e = bound_cell_fraction_error(lo, hi, c, d);
    EXPECT_GE(e.lo, 0.0);
    EXPECT_LE(e.hi, 1.0);
    EXPECT_GT(e.hi, 0.0);
  }
}

TEST(SequenceDifferenceTest, EqualSequencesDifferByNothing) {
  const std::vector<F64Interval> a{{0.0, 1.0}, {-3.0, 2.5}};
  EXPECT_EQ(bound_sequence_difference(a, a), 0.0);
  EXPECT_EQ(bound_sequence_difference({}, {}), 0.0);
}

// An absent element is compared as [0, 0], whichever sequence is the shorter.
TEST(SequenceDifferenceTest, MissingElementsCountAsZero) {
  const std::vector<F64Interval> a{{0.0, 1.0}};
  // The difference 1 is enclosed as [1 - 2^-53, 1 + 2^-52]; doubling rounds up once more.
  EXPECT_EQ(bound_sequence_difference(a, {}), 2.0 + 0x1p-50);
  EXPECT_EQ(bound_sequence_difference({}, a), 2.0 + 0x1p-50);
}

TEST(SequenceDifferenceTest, BoundsTwiceTheSummedEndDifferences) {
  const std::vector<F64Interval> a{{0.0, 1.0}, {2.0, 3.0}};
  const std::vector<F64Interval> b{{0.5, 1.0}, {2.0, 2.0}, {-1.0, 1.0}};
  const double bound = bound_sequence_difference(a, b);
  // The first pair differs by 0.5 at its lower end, the second by 1 at its upper end, and the
  // unmatched [-1, 1] adds 1 + 1. That is 3.5, doubled to 7; the next check allows only a tiny
  // relative excess.
  EXPECT_GE(bound, 2.0 * (0.5 + 1.0 + 1.0 + 1.0));
  EXPECT_LT(bound, 2.0 * 3.5 * (1 + 1e-14));
}

}  // namespace
}  // namespace velloran::dsp
