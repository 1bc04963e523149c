// Bounds of piecewise polynomials and the small conversion helpers.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/runtime/numeric_bounds.hpp"

namespace velloran::synth {
namespace {

// Feeds fixed inputs to the bound and conversion helpers and compares the results with values
// worked out by hand, exactly in nearly all checks. For the bounds, a table of small segments
// fixes the rounding and the treatment of infinity and NaN, and a sweep over generated segments
// checks that no bound falls below its sum. The conversion tests are independent of each other and
// concentrate on NaN, infinities, signed zero and values out of range.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct BoundCase {
  std::string name;
  std::vector<PolynomialSegment> segments;
  double value;
  double slope;
};

class PolynomialBounds : public ::testing::TestWithParam<BoundCase> {};

// Equality is exact, since a bound one step too high or too low is a different result. Infinity
// equals itself, so the unbounded cases pass through the same two checks.
TEST_P(PolynomialBounds, AreTheRoundedUpSums) {
  const PolynomialBound b = bound_polynomial_segments(GetParam().segments);
  EXPECT_EQ(b.value, GetParam().value);
  EXPECT_EQ(b.slope, GetParam().slope);
}

// The value bound sums |a_k| and the slope bound sums k |a_k|, which hold for a0 + a1 x + ... + a7
// x^7 and its derivative while |x| <= 1. Each maximum is taken on its own: in
// maximum_over_segments the value 4 comes from the first segment and the slope 2, raised one step,
// from the second.
INSTANTIATE_TEST_SUITE_P(
    Segments, PolynomialBounds,
    ::testing::Values(
        BoundCase{"empty_list_is_unbounded", {}, kInf, kInf},
        BoundCase{"zero_segments_give_zero", {PolynomialSegment{}, PolynomialSegment{}}, 0.0, 0.0},
        BoundCase{"constant_one_is_exact", {PolynomialSegment{1, 0, 0, 0, 0, 0, 0, 0}}, 1.0, 0.0},
        BoundCase{"linear_slope_raised_one_step", {PolynomialSegment{0, 1, 0, 0, 0, 0, 0, 0}}, 1.0,
                  std::nextafter(1.0, 2.0)},
        // |1| + |-2|: the sum 3 is raised; slope 2 raised one step.
        BoundCase{"sum_raised_after_rounding", {PolynomialSegment{1, -2, 0, 0, 0, 0, 0, 0}},
                  std::nextafter(3.0, 4.0), std::nextafter(2.0, 3.0)},
        // Slope terms 7 x 1 raised, value 1 exact.
        BoundCase{"highest_coefficient_weighted_by_seven", {PolynomialSegment{0, 0, 0, 0, 0, 0, 0, 1}}, 1.0,
                  std::nextafter(7.0, 8.0)},
        BoundCase{"maximum_over_segments",
                  {PolynomialSegment{4, 0, 0, 0, 0, 0, 0, 0}, PolynomialSegment{0, 0, 1, 0, 0, 0, 0, 0}}, 4.0,
                  std::nextafter(2.0, 3.0)},
        BoundCase{"late_infinity_poisons_everything",
                  {PolynomialSegment{1, 0, 0, 0, 0, 0, 0, 0}, PolynomialSegment{0, 0, 0, kInf, 0, 0, 0, 0}}, kInf,
                  kInf},
        BoundCase{"nan_anywhere_is_unbounded", {PolynomialSegment{0, 0, 0, 0, 0, 0, kNaN, 0}}, kInf, kInf}),
    [](const auto& info) { return info.param.name; });

TEST(PolynomialBounds, NeverBelowTheExactSumsOfRandomSegments) {
  // The exact sums in long double exceed binary64 precision for these
  // magnitudes, so a bound below them would show a missing upward step.
  std::vector<PolynomialSegment> segments;
  for (int s = 0; s < 40; ++s) {
    PolynomialSegment a{};
    // The sine varies sign and size, and the power of two runs from 2^-4 to 2^4, so large and
    // small terms meet in one sum and force rounding.
    for (int k = 0; k < 8; ++k) a[k] = std::sin(0.37 * (s * 8 + k) + 0.1) * std::ldexp(1.0, (s + k) % 9 - 4);
    segments.push_back(a);
  }
  for (const PolynomialSegment& a : segments) {
    long double v = 0, d = 0;
    for (int k = 0; k < 8; ++k) {
      v += std::fabs(static_cast<long double>(a[k]));
      d += k * std::fabs(static_cast<long double>(a[k]));
    }
    // Each segment is bounded alone. In one call over all of them, the maximum would hide a
    // segment whose own bound is too low.
    const PolynomialBound b = bound_polynomial_segments(std::span<const PolynomialSegment>(&a, 1));
    EXPECT_GE(static_cast<long double>(b.value), v);
    EXPECT_GE(static_cast<long double>(b.slope), d);
  }
}

TEST(NumericConversions, EnclosePointsWidensOnlyNaN) {
  const auto r = enclose_points(std::array<double, 4>{1.5, kInf, kNaN, -0.0});
  EXPECT_EQ(r[0], (dsp::F64Interval{1.5, 1.5}));
  EXPECT_EQ(r[1], (dsp::F64Interval{kInf, kInf}));
  EXPECT_EQ(r[2], dsp::kWholeLine);
  // The sign bit is read because -0.0 == 0.0 would also accept a lost sign.
  EXPECT_TRUE(std::signbit(r[3].lo));
}

// Only finite values saturate: 1e300 becomes the largest float, while -infinity and NaN become 0.
TEST(NumericConversions, NarrowingSaturatesAtTheLargestFloat) {
  const auto r = narrow_to_f32_saturating(std::array<double, 5>{1e300, -1e300, -kInf, kNaN, 0.1});
  EXPECT_EQ(r[0], std::numeric_limits<float>::max());
  EXPECT_EQ(r[1], -std::numeric_limits<float>::max());
  EXPECT_EQ(r[2], 0.0f);
  EXPECT_EQ(r[3], 0.0f);
  EXPECT_EQ(r[4], 0.1f);
}

// Infinities are zeroed, not clamped: 2e6 gives 1e6 but +infinity gives 0. Values inside +-1e6,
// such as -5, pass unchanged.
TEST(NumericConversions, ControlsAreZeroedOrClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto r = sanitize_controls_f32(std::array<float, 6>{2e6f, std::nanf(""), inf, -inf, -5.0f, -3e6f});
  EXPECT_EQ(r, (std::array<float, 6>{1e6f, 0.0f, 0.0f, 0.0f, -5.0f, -1e6f}));
}

TEST(NumericConversions, IntegerCoefficientsAreDividedBySevenFactorial) {
  // 5040 is 7!, so -2520 gives -0.5. The last integer is 2^53 + 1, which binary64 cannot hold; the
  // tie rounds to the even 2^53.
  const auto r = scale_integer_coefficients({5040, -2520, 0, 1, 0, 0, 0, 9007199254740993});
  EXPECT_EQ(r[0], 1.0);
  EXPECT_EQ(r[1], -0.5);
  EXPECT_EQ(r[3], 1.0 / 5040.0);
  // The integer is rounded to binary64 before the division.
  EXPECT_EQ(r[7], 9007199254740992.0 / 5040.0);
}

TEST(NumericConversions, TaggedValuesWidenExactly) {
  const StoredValueList narrow{std::vector<float>{0.1f, 2.0f}};
  const StoredValueList wide{std::vector<double>{0.1}};
  // 0.1f widens to about 0.1000000015, not to the binary64 0.1, so the expected value must be
  // widened from the float too.
  EXPECT_EQ(read_tagged_value(narrow, 0), static_cast<double>(0.1f));
  EXPECT_EQ(read_tagged_value(wide, 0), 0.1);
  EXPECT_EQ(widen_to_f64(std::array<float, 2>{0.1f, -0.0f})[0], static_cast<double>(0.1f));
  // Index 2 is one past the end of the two-element list. The death test runs the call in a child
  // process, so the abort does not end this one.
  EXPECT_DEATH(read_tagged_value(narrow, 2), "tagged value index");
}

}  // namespace
}  // namespace velloran::synth
