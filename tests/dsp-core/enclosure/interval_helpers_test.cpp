/*
 * Tests the helpers built around the basic interval operations: scaling, negation, midpoint with
 * radius, widening a point and the enclosures of pi. The cases separate inputs whose answer is
 * exact from those that must be stepped outward or give the whole line. The death tests cover
 * helpers that stop on input they do not accept.
 */
#include "dsp-core/enclosure/interval_helpers.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ScaleInterval, ZeroAndSignRules) {
  EXPECT_EQ(scale_interval({1, 2}, 0.0), (F64Interval{0, 0}));
  // A zero interval wins over an infinite factor; below, [0, 1] is not all zero, so its 0 * inf
  // gives the whole line.
  EXPECT_EQ(scale_interval({0, 0}, kInf), (F64Interval{0, 0}));
  EXPECT_EQ(scale_interval({1, 2}, -1.0), (F64Interval{next_down(-2), next_up(-1)}));
  EXPECT_EQ(scale_interval({0, 1}, kInf), kWholeLine);  // 0 * inf
  EXPECT_EQ(scale_interval({1, 2}, kNaN), kWholeLine);
}

TEST(NegateInterval, ExactForFiniteOrderedElseWidened) {
  EXPECT_EQ(negate_interval({1, 2}), (F64Interval{-2, -1}));
  EXPECT_EQ(negate_interval({kNaN, 2}), kWholeLine);
  EXPECT_EQ(negate_interval({1, kInf}), (F64Interval{-kInf, next_up(-1)}));
  // Reversed ends come out in order: -2 and -1 are sorted and then stepped outward.
  EXPECT_EQ(negate_interval({2, 1}), (F64Interval{next_down(-2), next_up(-1)}));
  EXPECT_EQ(negate_finite_interval({1, 2}), (F64Interval{-2, -1}));
}

TEST(NegateIntervalDeathTest, FiniteFormRefusesUnboundedInput) {
  EXPECT_DEATH(negate_finite_interval({1, kInf}), "finite ordered");
  EXPECT_DEATH(negate_finite_interval({2, 1}), "finite ordered");
}

struct MidpointCase {
  const char* name;
  double a;
  double b;
  MidpointRadius enclosure;
  MidpointRadius clamped;
};

class Midpoint : public ::testing::TestWithParam<MidpointCase> {};

TEST_P(Midpoint, CoversEveryPointOfTheInterval) {
  const MidpointCase& c = GetParam();
  EXPECT_EQ(midpoint_enclosure(c.a, c.b), c.enclosure);
  EXPECT_EQ(midpoint_radius(c.a, c.b), c.clamped);
}

// For adjacent doubles the midpoint 1 + 2^-53 is a tie that rounds to 1, so the radius must cover
// the full gap of 2^-52, not half of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Midpoint,
    ::testing::Values(
        MidpointCase{"OneToThree", 1, 3, {2, next_up(1)}, {2, next_up(1)}},
        // A point: the enclosure widens the zero distances, the clamped form
        // knows they are exact.
        MidpointCase{"Point", 5, 5, {5, std::numeric_limits<double>::denorm_min()}, {5, 0}},
        // Adjacent doubles: the midpoint rounds onto one end.
        MidpointCase{"AdjacentDoubles", 1, next_up(1), {1, next_up(next_up(1) - 1)},
                     {1, next_up(next_up(1) - 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidpointRadiusDeathTest, RefusesDisorderAndNaN) {
  EXPECT_DEATH(midpoint_radius(2, 1), "ordered");
  // Comparisons with NaN are false, so the order check refuses it as well.
  EXPECT_DEATH(midpoint_radius(kNaN, 1), "ordered");
}

TEST(WidenPointClamped, ClampsIntoTheUnitRange) {
  // The range 0.9 ± 0.5 is [0.4, 1.4]: the lower end is stepped down and the upper is cut to 1. A
  // NaN centre gives the full [-1, 1].
  EXPECT_EQ(widen_point_clamped(0.9, 0.5), (F64Interval{next_down(0.4), 1}));
  EXPECT_EQ(widen_point_clamped(kNaN, 0.1), (F64Interval{-1, 1}));
  EXPECT_EQ(widen_point_clamped(0.0, 0.0), (F64Interval{-std::numeric_limits<double>::denorm_min(),
                                                        std::numeric_limits<double>::denorm_min()}));
}

TEST(PiEnclosure, IsTwoAdjacentDoublesAndDerivedForms) {
  const F64Interval& pi = pi_enclosure();
  EXPECT_EQ(pi.lo, 3.141592653589793);
  EXPECT_EQ(pi.hi, 3.1415926535897936);
  EXPECT_EQ(next_up(pi.lo), pi.hi);
  // The reference must name the same object at every call, not a fresh copy.
  EXPECT_EQ(&pi, &pi_enclosure());
  // Doubling and halving are exact in binary, yet both derived forms still take one step outward.
  EXPECT_EQ(two_pi_enclosure(), (F64Interval{next_down(2 * pi.lo), next_up(2 * pi.hi)}));
  EXPECT_EQ(half_pi_enclosure(), (F64Interval{next_down(0.5 * pi.lo), next_up(0.5 * pi.hi)}));
}

}  // namespace
}  // namespace velloran::dsp
