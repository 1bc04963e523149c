/*
 * Checks how effect kinds map to processor shapes and how a shape's parameters are read from their
 * smoothers. The kind codes form two consecutive ranges: those up to Phaser have no shape, and
 * those from StereoDelay on have one each. A shape carries a text naming its invariant and a
 * parameter count, which sampled rows compare with literal values. Reading N parameters advances
 * the first N smoothers by one step each, so a second read in the same frame would move them
 * again.
 */
#include "fx-core/graph/processor_shape.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fx {
namespace {

TEST(ProcessorShapes, TheTwelveRuntimeKindsHaveNone) {
  // The loop walks raw enum codes, so it depends on the declaration order: a kind placed before
  // Phaser joins the range that must have no shape.
  for (std::size_t code = 0; code <= static_cast<std::size_t>(EffectKindTag::Phaser); ++code) {
    EXPECT_FALSE(processor_shape_of(static_cast<EffectKindTag>(code)).has_value()) << code;
  }
}

TEST(ProcessorShapes, EveryStudioKindHasOneAndTheMotionKindsShareOne) {
  std::vector<int> uses(kProcessorShapeCount, 0);
  for (std::size_t code = static_cast<std::size_t>(EffectKindTag::StereoDelay); code < kEffectKindCount; ++code) {
    const auto shape = processor_shape_of(static_cast<EffectKindTag>(code));
    ASSERT_TRUE(shape.has_value()) << code;
    uses[static_cast<std::size_t>(*shape)] += 1;
  }
  // Counting uses catches both a shape that no kind reaches, with 0 uses, and one shared by
  // mistake. Two uses are allowed for the motion shape alone.
  for (std::size_t s = 0; s < kProcessorShapeCount; ++s) {
    EXPECT_EQ(uses[s], s == static_cast<std::size_t>(ProcessorShape::StereoMotion) ? 2 : 1) << s;
  }
  EXPECT_EQ(processor_shape_of(EffectKindTag::AutoPan), ProcessorShape::StereoMotion);
  EXPECT_EQ(processor_shape_of(EffectKindTag::StereoTremolo), ProcessorShape::StereoMotion);
}

struct ShapeCase {
  std::string name;
  ProcessorShape shape;
  std::string invariant;
  std::size_t parameters;
};
class ShapeRows : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeRows, InvariantTextAndParameterCount) {
  EXPECT_EQ(processor_shape_invariant(GetParam().shape), GetParam().invariant);
  EXPECT_EQ(processor_shape_parameter_count(GetParam().shape), GetParam().parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShapeRows,
    ::testing::Values(ShapeCase{"StereoDelay", ProcessorShape::StereoDelay, "stereo delay descriptor shape", 15},
                      ShapeCase{"PatternDelay", ProcessorShape::PatternDelay, "pattern delay descriptor shape", 38},
                      ShapeCase{"DynamicEqualizer", ProcessorShape::DynamicEqualizer, "dynamic EQ descriptor shape", 13},
                      ShapeCase{"Multiband", ProcessorShape::Multiband, "multiband descriptor shape", 32},
                      ShapeCase{"StereoPhaser", ProcessorShape::StereoPhaser, "stereo phaser descriptor shape", 16}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessorShapes, ReadingParametersStepsEachSmootherOnce) {
  // With a time constant of 1 ms at 1000 Hz, one step covers one time constant, so the second
  // smoother goes from 0 to 1 - 1/e, about 0.632. A second step would give about 0.865. The first
  // has time 0 and jumps straight to its target.
  std::vector<ParameterSmoother> smoothers = {new_one_pole_smoother(1, 0, 48000), new_one_pole_smoother(0, 1, 1000),
                                              new_one_pole_smoother(5, 1, 1000)};
  smoothers[0].target = 2;
  smoothers[1].target = 1;
  const auto values = read_shape_parameters<2>(smoothers);
  EXPECT_EQ(values[0], 2.0);
  EXPECT_DOUBLE_EQ(values[1], 1.0 - std::exp(-1.0));
  EXPECT_EQ(smoothers[2].current, 5.0);  // past N: untouched
}

TEST(ProcessorShapesDeathTest, TooFewSmoothersStop) {
  std::vector<ParameterSmoother> smoothers(3);
  // Three smoothers cannot fill four values. The read must end the process instead of running past
  // the vector, and the death test runs it in a child process so that the suite survives.
  EXPECT_DEATH(read_shape_parameters<4>(smoothers), "out of bounds");
}

}  // namespace
}  // namespace velloran::fx
