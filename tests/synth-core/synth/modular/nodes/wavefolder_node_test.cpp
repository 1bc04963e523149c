/*
 * Checks a triangle folder that outputs the mean of its fold over the interval between two
 * successive arguments. The fold, its antiderivative and the interval mean are tested as plain
 * functions first, then the node that joins them with drive, mix, gain and offset. The node keeps
 * the previous input and argument, so a result depends on the sample before, and the reset input
 * and the note restart both clear that history.
 */
#include "synth-core/synth/modular/nodes/wavefolder_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

struct MeanCase {
  const char* name;
  double from;
  double to;
  double mean;
};

class FoldIntervalMean : public ::testing::TestWithParam<MeanCase> {};

// Both directions are checked, since a falling input must give the same mean as a rising one.
TEST_P(FoldIntervalMean, IsTheExactAverageOfTheFold) {
  const MeanCase& m = GetParam();
  EXPECT_NEAR(fold_interval_mean(m.from, m.to), m.mean, 1e-15);
  EXPECT_NEAR(fold_interval_mean(m.to, m.from), m.mean, 1e-15);
}

// From 0 to 1.5 the area is 0.5 up to the corner at 1 and 0.375 after it, so the mean is 0.875 /
// 1.5 = 0.58333. A whole period averages to 0.
INSTANTIATE_TEST_SUITE_P(
    Intervals, FoldIntervalMean,
    ::testing::Values(MeanCase{"crossing_the_corner_at_one", 0.0, 1.5, 0.5833333333333334},
                      MeanCase{"antiderivative_over_two", 0.0, 2.0, 0.5},
                      MeanCase{"one_whole_period", 0.3, 4.3, 0.0},
                      MeanCase{"within_one_segment", 0.2, 0.6, 0.4},
                      MeanCase{"falling_segment", 1.5, 2.5, 0.0},
                      MeanCase{"negative_corner", -1.5, -0.5, -0.75}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TriangleFold, HasPeriodFourAndItsAntiderivativeIsEven) {
  const std::array<std::array<double, 2>, 7> points{{{0.5, 0.5}, {1.0, 1.0}, {2.0, 0.0}, {3.0, -1.0},
                                                     {-1.5, -0.5}, {-3.5, 0.5}, {4.75, 0.75}}};
  for (const auto& p : points) EXPECT_DOUBLE_EQ(triangle_fold(p[0]), p[1]) << p[0];
  for (double v = -7.0; v < 7.0; v += 0.37) {
    EXPECT_DOUBLE_EQ(triangle_fold_integral(v), triangle_fold_integral(-v)) << v;
    // The antiderivative repeats every 4 because the fold has no net area over a period, so it
    // does not grow with the argument.
    EXPECT_NEAR(triangle_fold_integral(v + 4.0), triangle_fold_integral(v), 1e-12) << v;
  }
}

struct FolderCase {
  const char* name;
  float drive, bias, threshold, mix, gain, offset;
};

// Controls 0 to 5 follow the order of the struct's fields; control 6, the note retrigger, keeps
// its default.
test::NodeFixture folder(const FolderCase& c) {
  return test::NodeFixture(NodeKind::unit(NodeKindCode::Wavefolder), {}, 48000.0f, 1,
                           {{0, c.drive}, {1, c.bias}, {2, c.threshold}, {3, c.mix}, {4, c.gain}, {5, c.offset}});
}

TEST(WavefolderNode, AStepCrossingACornerOutputsTheIntervalMean) {
  test::NodeFixture f = folder({"", 2.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f});
  // Renders a zero input first, so the next interval starts at 0. Drive 2 then takes 0.75 to an
  // argument of 1.5.
  f.render();
  f.inputs[0] = 0.75f;
  f.render();
  EXPECT_FLOAT_EQ(f.outputs[1], 0.5833333f);
  EXPECT_FLOAT_EQ(f.outputs[0], 0.5833333f);
  EXPECT_FLOAT_EQ(f.outputs[2], 0.375f);  // dry: the input averaged with the one before
  EXPECT_EQ(f.outputs[3], -1.0f);          // a = 1.5 lies on the falling segment
  // A constant input folds its argument point-wise, scaled by the threshold.
  f.render();
  // Both ends are now 1.5, and a mean over zero length would divide 0 by 0. The fold itself is
  // used instead: 2 - 1.5 = 0.5.
  EXPECT_FLOAT_EQ(f.outputs[1], 0.5f);
}

TEST(WavefolderNode, MixZeroPassesTheHalfSampleDelayedDryScaledAndOffset) {
  // Drive 5 and threshold 0.5 fold hard, so any leak of the folded signal at mix 0 would show.
  test::NodeFixture f = folder({"", 5.0f, 0.0f, 0.5f, 0.0f, 2.0f, 0.25f});
  float previous = 0.0f;
  for (int i = 0; i < 50; ++i) {
    const float x = std::sin(0.3f * static_cast<float>(i));
    f.inputs[0] = x;
    f.render();
    ASSERT_NEAR(f.outputs[0], 0.25f + 2.0f * (previous + x) / 2.0f, 1e-6f) << i;
    previous = x;
  }
}

TEST(WavefolderNode, AResetEdgeClearsBothIntervalEnds) {
  test::NodeFixture f = folder({"", 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f});
  f.inputs[0] = 0.5f;
  f.render();
  // The edge clears the history before the sample is computed. Without that, the interval would
  // run from 0.5 to 0.5 and give 0.5.
  f.inputs[5] = 1.0f;
  f.render();
  // Interval from 0 to 0.5, dry from 0.
  EXPECT_FLOAT_EQ(f.outputs[1], 0.25f);
  EXPECT_FLOAT_EQ(f.outputs[2], 0.25f);
  f.render();  // held high: no second clear
  EXPECT_FLOAT_EQ(f.outputs[1], 0.5f);
}

TEST(WavefolderNode, ControlsAreSanitisedBeforeUse) {
  // NaN is replaced by a fixed value, 2 for drive and 1 for mix, while finite values go to the
  // nearest limit: 20 to 8, 0 to 0.01, -9 to -4 and 5 to 4.
  const WavefolderControls s = sanitize_wavefolder_controls({NAN, 20.0f, 0.0f, NAN, -9.0f, 5.0f});
  EXPECT_EQ(s, (WavefolderControls{2.0f, 8.0f, 0.01f, 1.0f, -4.0f, 4.0f}));
}

TEST(WavefolderNode, NoteStartWithRetriggerClearsTheHistory) {
  test::NodeFixture f = folder({"", 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f});
  f.inputs[0] = 0.9f;
  f.render();
  auto& s = std::get<WavefolderState>(f.node.state);
  EXPECT_TRUE(restart_wavefolder_on_note(s, f.controls()));
  EXPECT_EQ(s.previous_input, 0.0);
  EXPECT_EQ(s.previous_argument, 0.0);
  f.controls()[6] = 0.0f;
  // Fills the history again with the retrigger off, so the last check can tell a kept value from a
  // cleared one.
  f.render();
  EXPECT_FALSE(restart_wavefolder_on_note(s, f.controls()));
  EXPECT_NE(s.previous_input, 0.0);
}

}  // namespace
}  // namespace velloran::synth
