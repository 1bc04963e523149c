/*
 * Checks a one-pole smoother whose coefficient comes from a time in milliseconds and a sample
 * rate, where 1 means a jump. Tests build a smoother, write its target directly, then step it;
 * each step moves the stored current value, so expected results depend on how many steps came
 * before. The plain step takes a list and an index, while the snapping and floored steps take one
 * smoother and return a pair.
 */
#include "fx-core/smoothing/parameter_smoother.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct CoefficientCase {
  std::string name;
  double time_ms;
  double rate;
  double expected;
};

class SmootherCoefficient : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(SmootherCoefficient, FromTimeAndRate) {
  const ParameterSmoother s = new_one_pole_smoother(0.5, GetParam().time_ms, GetParam().rate);
  EXPECT_EQ(s.coefficient, GetParam().expected);
  EXPECT_EQ(s.current, 0.5);
  EXPECT_EQ(s.target, 0.5);
}

// 5 ms at 48000 Hz is 240 samples, hence exp(-1/240). At 0.5 Hz the rate is raised to 1, so 1000
// ms is one sample. In the last case time times rate overflows to infinity, which would give a
// coefficient of 0 and freeze the value; a jump is expected instead.
INSTANTIATE_TEST_SUITE_P(
    Times, SmootherCoefficient,
    ::testing::Values(CoefficientCase{"ZeroTimeJumps", 0, 48000, 1},
                      CoefficientCase{"NegativeTimeJumps", -5, 48000, 1},
                      CoefficientCase{"NaNTimeJumps", kNaN, 48000, 1},
                      CoefficientCase{"InfiniteRateJumps", 5, kInf, 1},
                      CoefficientCase{"FiveMillisecondsAt48000", 5, 48000,
                                      1.0 - std::exp(-1.0 / 240.0)},
                      CoefficientCase{"HalfHertzCountsAsOne", 1000, 0.5, 1.0 - std::exp(-1.0)},
                      CoefficientCase{"HugeTimeOverflowsToAJump", 1e308, 1e10, 1}),
    [](const auto& info) { return info.param.name; });

TEST(Smoother, NonFiniteInitialValueStartsAtZero) {
  EXPECT_EQ(new_one_pole_smoother(kNaN, 5, 48000).current, 0.0);
  EXPECT_EQ(new_one_pole_smoother(-kInf, 5, 48000).target, 0.0);
}

TEST(Smoother, AJumpReachesTheTargetInOneStep) {
  std::vector<ParameterSmoother> list = {new_one_pole_smoother(0, 0, 48000)};
  list[0].target = 3.0;
  EXPECT_EQ(step_smoother(list, 0), 3.0);
}

TEST(Smoother, GlidesAFixedShareOfTheDistance) {
  std::vector<ParameterSmoother> list = {new_one_pole_smoother(0, 1, 1000)};
  list[0].target = 1.0;
  const double c = 1.0 - std::exp(-1.0);
  EXPECT_DOUBLE_EQ(step_smoother(list, 0), c);
  // One sample of smoothing time gives c = 0.632, so the value goes 0, 0.632, 0.865: the second
  // step covers the same share of the remaining 0.368.
  EXPECT_DOUBLE_EQ(step_smoother(list, 0), c + c * (1.0 - c));
}

TEST(Smoother, AnInfiniteTargetBlendsWithoutNaN) {
  std::vector<ParameterSmoother> list = {new_one_pole_smoother(2, 1, 1000)};
  list[0].target = kInf;
  EXPECT_EQ(step_smoother(list, 0), kInf);
  list[0].target = -kInf;
  EXPECT_TRUE(std::isnan(step_smoother(list, 0)));  // inf meets -inf in the blend itself
  std::vector<ParameterSmoother> finite = {new_one_pole_smoother(kInf, 1, 1000)};
  // Set by hand because the constructor turns a non-finite start into 0.
  finite[0].current = kInf;
  finite[0].target = 1.0;
  // Holds for a weighted sum of current and target. Stepping by c * (target - current) would add
  // -inf to inf and give NaN.
  EXPECT_EQ(step_smoother(finite, 0), kInf);
}

TEST(SmootherDeathTest, AnIndexPastTheEndStops) {
  std::vector<ParameterSmoother> list(2);
  EXPECT_DEATH(step_smoother(list, 2), "out of bounds");
}

TEST(Smoother, SnappingLandsOnACloseFiniteTarget) {
  ParameterSmoother s = new_one_pole_smoother(1.0, 1, 1000);
  s.target = 1.0 + 1e-6;
  // Each step leaves 1/e of the gap: 3.7e-7, then 1.4e-7, then 5e-8.
  auto [value, target] = step_smoother_snapping(s);
  EXPECT_NE(s.current, s.target);
  std::tie(value, target) = step_smoother_snapping(s);
  // A gap of 1.4e-7 must not snap yet, while the 5e-8 left by the next step must.
  EXPECT_NE(s.current, s.target);
  std::tie(value, target) = step_smoother_snapping(s);
  EXPECT_EQ(s.current, s.target);
  EXPECT_EQ(value, static_cast<float>(1.0 + 1e-6));
  EXPECT_EQ(target, 1.0 + 1e-6);
}

TEST(Smoother, FlooredReadsAZeroTargetAsOneBillionth) {
  ParameterSmoother s = new_one_pole_smoother(1e-8, 1, 1000);
  s.target = 0.0;
  auto [current, target] = step_smoother_floored(s);
  // The floor touches only the returned target; the glide still heads for the stored 0, as the
  // later checks on current show.
  EXPECT_EQ(target, 1e-9);
  EXPECT_GT(current, 1e-9);
  for (int i = 0; i < 3; ++i) std::tie(current, target) = step_smoother_floored(s);
  // Four steps of pure decay would leave 1.8e-10, so an exact 0 proves the snap.
  EXPECT_EQ(current, 0.0);
  EXPECT_EQ(s.current, 0.0);
  s.target = kNaN;
  // NaN must pass through the floor rather than be replaced by 1e-9.
  EXPECT_TRUE(std::isnan(step_smoother_floored(s).second));
}

}  // namespace
}  // namespace velloran::fx
