/*
 * Pins interval arithmetic on doubles down to the single representable step. The step functions
 * next_up and next_down are tested first, and the later tables then use them to write their
 * expected ends. A result that is too wide therefore fails just like one that is too narrow.
 * Operations are run from a table through apply, and comparisons go through same and same_interval
 * where NaN or the sign of a zero matters.
 */
#include "dsp-core/enclosure/f64_interval.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive double, and so the distance of one step away from zero.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

// Stricter than == on zeros and looser on NaN: a != a holds only for NaN, so two NaNs match, while
// signbit tells -0.0 from 0.0.
bool same(double a, double b) { return (a != a && b != b) || (a == b && std::signbit(a) == std::signbit(b)); }

::testing::AssertionResult same_interval(const F64Interval& got, const F64Interval& want) {
  if (same(got.lo, want.lo) && same(got.hi, want.hi)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got [" << got.lo << ", " << got.hi << "] want ["
                                       << want.lo << ", " << want.hi << "]";
}

struct StepCase {
  const char* name;
  double x;
  double up;
  double down;
};

class RoundingStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(RoundingStep, MovesOneRepresentableStep) {
  const StepCase& c = GetParam();
  EXPECT_TRUE(same(next_up(c.x), c.up)) << next_up(c.x);
  EXPECT_TRUE(same(next_down(c.x), c.down)) << next_down(c.x);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RoundingStep,
    ::testing::Values(StepCase{"One", 1.0, 1.0 + 0x1p-52, 1.0 - 0x1p-53},
                      StepCase{"MinusOne", -1.0, -1.0 + 0x1p-53, -1.0 - 0x1p-52},
                      StepCase{"PlusZero", 0.0, kTiny, -kTiny},
                      StepCase{"MinusZero", -0.0, kTiny, -kTiny},
                      StepCase{"SmallestSubnormalUp", kTiny, 2 * kTiny, 0.0},
                      StepCase{"NegativeSubnormal", -kTiny, -0.0, -2 * kTiny},
                      StepCase{"PlusInfinity", kInf, kInf, kMax},
                      StepCase{"MinusInfinity", -kInf, -kMax, -kInf},
                      StepCase{"Largest", kMax, kInf, std::nextafter(kMax, 0.0)},
                      StepCase{"NaN", kNaN, kNaN, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Op { Add, Subtract, Multiply, Divide, MultiplySkipZero, MultiplyNonnegative, AddSkipZero };

F64Interval apply(Op op, const F64Interval& a, const F64Interval& b) {
  switch (op) {
    case Op::Add:
      return add_intervals(a, b);
    case Op::Subtract:
      return subtract_intervals(a, b);
    case Op::Multiply:
      return multiply_intervals(a, b);
    case Op::Divide:
      return divide_intervals(a, b);
    case Op::MultiplySkipZero:
      return multiply_intervals_skip_zero(a, b);
    case Op::MultiplyNonnegative:
      return multiply_nonnegative_intervals(a, b);
    case Op::AddSkipZero:
      return add_intervals_skip_zero(a, b);
  }
  // Not reached for the enumerators above. With no default label, a compiler can warn when a new
  // Op has no case.
  return {};
}

struct OpCase {
  const char* name;
  Op op;
  F64Interval a;
  F64Interval b;
  F64Interval want;
};

class IntervalOperation : public ::testing::TestWithParam<OpCase> {};

TEST_P(IntervalOperation, GivesTheOutwardRoundedResult) {
  const OpCase& c = GetParam();
  // same_interval also checks the sign of zeros, so a row that wants {0, 0} rejects a result
  // holding -0.0.
  EXPECT_TRUE(same_interval(apply(c.op, c.a, c.b), c.want));
}

// ProductOfMixedSigns has the end products 3, -15, -2 and 10, so the range is [-15, 10] before the
// step outward. DifferenceUsesOppositeEnds takes 1 - 5 = -4 and 2 - 3 = -1. Zero times infinity is
// NaN, which turns the plain product into the whole line; the skip-zero form returns [0, 0] first,
// and the nonnegative form ignores the NaN candidate. The nonnegative form also keeps its lower
// end at 0, where a step down would give -kTiny. A divisor that contains or touches zero gives the
// whole line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalOperation,
    ::testing::Values(
        OpCase{"SumWidensBothEnds", Op::Add, {1, 2}, {3, 4}, {next_down(4), next_up(6)}},
        OpCase{"ZeroSumBecomesSmallestSubnormals", Op::Add, {0, 0}, {0, 0}, {-kTiny, kTiny}},
        OpCase{"InfiniteLowerEndStays", Op::Add, {-kInf, 1}, {0, 0}, {-kInf, next_up(1)}},
        OpCase{"InfinitePointMovesItsLowerEnd", Op::Add, {kInf, kInf}, {1, 1}, {kMax, kInf}},
        OpCase{"ReversedOperandIsWholeLine", Op::Add, {2, 1}, {0, 0}, kWholeLine},
        OpCase{"NaNInSumIsWholeLine", Op::Add, {kNaN, 1}, {0, 1}, kWholeLine},
        OpCase{"NaNInDifferenceIsWholeLine", Op::Subtract, {0, 1}, {0, kNaN}, kWholeLine},
        OpCase{"InfinityMinusInfinityIsWholeLine", Op::Subtract, {kInf, kInf}, {kInf, kInf},
               kWholeLine},
        OpCase{"DifferenceUsesOppositeEnds", Op::Subtract, {1, 2}, {3, 5},
               {next_down(-4), next_up(-1)}},
        OpCase{"ProductOfMixedSigns", Op::Multiply, {-3, 2}, {-1, 5}, {next_down(-15), next_up(10)}},
        OpCase{"ZeroTimesUnboundedIsWholeLine", Op::Multiply, {0, 0}, {1, kInf}, kWholeLine},
        OpCase{"SkipZeroProductStaysZero", Op::MultiplySkipZero, {0, 0}, {1, kInf}, {0, 0}},
        OpCase{"SkipZeroProductWithNegativeZero", Op::MultiplySkipZero, {-0.0, 0.0}, {-kInf, kInf},
               {0, 0}},
        OpCase{"SkipZeroProductOtherwiseMultiplies", Op::MultiplySkipZero, {1, 2}, {3, 4},
               {next_down(3), next_up(8)}},
        OpCase{"DivisorAroundZero", Op::Divide, {1, 2}, {-1, 1}, kWholeLine},
        OpCase{"DivisorZero", Op::Divide, {1, 2}, {0, 0}, kWholeLine},
        OpCase{"DivisorWithZeroEnd", Op::Divide, {1, 2}, {0, 3}, kWholeLine},
        OpCase{"DivisorWithNaNEnd", Op::Divide, {1, 2}, {kNaN, 3}, kWholeLine},
        OpCase{"Quotient", Op::Divide, {1, 2}, {2, 4}, {next_down(0.25), next_up(1)}},
        OpCase{"NegativeQuotient", Op::Divide, {1, 2}, {-4, -2}, {next_down(-1), next_up(-0.25)}},
        OpCase{"NonnegativeZero", Op::MultiplyNonnegative, {0, 0}, {1, kInf}, {0, 0}},
        OpCase{"NonnegativeNaNCandidate", Op::MultiplyNonnegative, {0, 1}, {0, kInf}, {0, kInf}},
        OpCase{"NonnegativeClampsLowerEnd", Op::MultiplyNonnegative, {0, 1}, {0, 2},
               {0, next_up(2)}},
        OpCase{"SkipZeroSumPassesThrough", Op::AddSkipZero, {1, 2}, {0, 0}, {1, 2}},
        OpCase{"SkipZeroSumPassesWholeLine", Op::AddSkipZero, {0, 0}, {-kInf, kInf}, kWholeLine},
        OpCase{"SkipZeroSumOtherwiseAdds", Op::AddSkipZero, {1, 2}, {3, 4},
               {next_down(4), next_up(6)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MagnitudeCase {
  const char* name;
  F64Interval a;
  double want;
};

class Magnitude : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(Magnitude, IsTheLargestAbsoluteValue) {
  EXPECT_TRUE(same(interval_magnitude(GetParam().a), GetParam().want));
}

// Both straddling rows are needed, since either end can have the larger absolute value. With a NaN
// lower end the answer is the upper end's 2, so the magnitude alone does not reveal a NaN.
INSTANTIATE_TEST_SUITE_P(Cases, Magnitude,
                         ::testing::Values(MagnitudeCase{"Straddling", {-3, 2}, 3},
                                           MagnitudeCase{"StraddlingUpper", {-1, 2}, 2},
                                           MagnitudeCase{"Positive", {1, 4}, 4},
                                           MagnitudeCase{"Negative", {-5, -2}, 5},
                                           MagnitudeCase{"NaNLowerEnd", {kNaN, 2}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundedUpSteps, ZeroShortcutsAndOneStepUp) {
  // Adding zero is exact, so no step is taken and the other operand comes back unchanged.
  EXPECT_EQ(add_up(0.0, 3.0), 3.0);
  EXPECT_EQ(add_up(3.0, -0.0), 3.0);
  // The sum rounds back to 1.0 although the exact value is larger; the step up is what keeps it an
  // upper bound.
  EXPECT_EQ(add_up(1.0, 0x1p-60), next_up(1.0));
  // Plain multiplication would give NaN here and -0.0 on the next line. The zero shortcut must
  // return positive zero in both.
  EXPECT_TRUE(same(multiply_up(0.0, kInf), 0.0));
  EXPECT_TRUE(same(multiply_up(-0.0, 5.0), 0.0));
  EXPECT_EQ(multiply_up(3.0, 1.0 / 3.0), next_up(3.0 * (1.0 / 3.0)));
}

TEST(GaussRoundingBound, OfZerosIs128Subnormals) {
  // With zero inputs only the constant floor is left, and it must come out exactly, with no extra
  // step for adding zero terms.
  EXPECT_EQ(bound_gauss_rounding_error(0, 0, 0, 0, 0, 0), 128 * kTiny);
}

TEST(GaussRoundingBound, NeverBelowItsFloorAndGrowsWithEachInput) {
  const double base = bound_gauss_rounding_error(1, 1, 1, 1, 1, 1);
  EXPECT_GT(base, 128 * kTiny);
  EXPECT_GT(bound_gauss_rounding_error(2, 1, 1, 1, 1, 1), base);
  EXPECT_GT(bound_gauss_rounding_error(1, 1, 1, 1, 2, 1), base);
  EXPECT_GT(bound_gauss_rounding_error(1, 1, 1, 1, 1, 2), base);
  // The infinite first input is multiplied by the fifth, 1, but also meets the sixth, 0. The
  // result must be infinite and not NaN, which isinf would reject.
  EXPECT_TRUE(std::isinf(bound_gauss_rounding_error(kInf, 0, 0, 0, 1, 0)));
}

TEST(IntervalGroups, FiniteOctetAndScaling) {
  IntervalGroup<8> group;
  // Lane i holds [i - 1, i], so the lanes all differ and a swapped lane would show.
  for (int i = 0; i < 8; ++i) group[i] = {double(i) - 1, double(i)};
  ASSERT_TRUE(keep_finite_interval_octet(group).has_value());
  // Turns lane 1 from [0, 1] into an exact zero, the lane on which the skip-zero rule is checked.
  group[1] = {0, 0};
  const auto scaled = scale_eight_intervals({2, 2}, group);
  EXPECT_TRUE(same_interval(scaled[1], {0, 0}));
  // Lane 3 is [2, 3]; times 2 it is [4, 6], then one step out at both ends.
  EXPECT_TRUE(same_interval(scaled[3], {next_down(4), next_up(6)}));
  // The zero test comes before the NaN factor can spread, so the zero lane stays [0, 0].
  EXPECT_TRUE(same_interval(scale_eight_intervals({kNaN, 1}, group)[1], {0, 0}));
  // One unbounded end in the last lane is enough to refuse the whole octet.
  group[7].hi = kInf;
  EXPECT_FALSE(keep_finite_interval_octet(group).has_value());
  group[7] = {kNaN, 1};
  EXPECT_FALSE(keep_finite_interval_octet(group).has_value());
}

TEST(IntervalGroups, MagnitudesUpperEndsAndMidpointsKeepOrder) {
  IntervalGroup<20> twenty;
  IntervalGroup<25> twenty_five;
  // The lower end grows with the lane while the upper stays 0.5, so lane 0 takes its magnitude
  // from the upper end and lane 19 from the lower.
  for (int i = 0; i < 20; ++i) twenty[i] = {-double(i), 0.5};
  for (int i = 0; i < 25; ++i) twenty_five[i] = {0, double(i) * 2};
  const auto magnitudes = measure_twenty_interval_magnitudes(twenty);
  EXPECT_EQ(magnitudes[0], 0.5);
  EXPECT_EQ(magnitudes[19], 19.0);
  EXPECT_EQ(measure_eight_interval_magnitudes(IntervalGroup<8>{{{-3, 2}}})[0], 3.0);
  EXPECT_EQ(take_interval_upper_ends(twenty_five)[24], 48.0);
  const auto mids = measure_four_interval_midpoints({{{1, 3}, {2, 2}, {-4, 0}, {0, 1}}});
  // [1, 3] has midpoint 2 and distance 1, which is rounded up one step. The point [2, 2] below
  // keeps a radius of exactly 0.
  EXPECT_EQ(mids[0], (MidpointRadius{2, next_up(1)}));
  EXPECT_EQ(mids[1], (MidpointRadius{2, 0}));
  EXPECT_EQ(mids[2], (MidpointRadius{-2, next_up(2)}));
  EXPECT_EQ(mids[3], (MidpointRadius{0.5, next_up(0.5)}));
}

}  // namespace
}  // namespace velloran::dsp
