/*
 * Checks three parts of the comb filter: resolving raw controls, deriving the feedback law from
 * them, and the sample history the loop reads. Raw controls first take defaults for non-finite
 * values and are then clamped against a layout planned from the sample rate and the lowest
 * frequency. The law turns the result into a whole-sample delay, an interpolation weight and a
 * loop gain. The law tests share one layout of 48000 Hz with a 20 Hz minimum, so the expected
 * delays can be worked out by hand.
 */
#include "synth-core/synth/comb/comb_laws.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "synth-core/synth/comb/comb_history.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Unwraps the plan with value(), so callers must pass a rate and a minimum that the planner
// accepts.
CombHistoryLayout layout(double rate, std::uint16_t minimum) { return plan_comb_history(rate, minimum).value(); }

struct ResolveCase {
  const char* name;
  CombControls raw;
  CombControls resolved;
};

class CombResolution : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(CombResolution, DefaultsThenClamps) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(resolve_comb_controls(c.raw, layout(48000.0, 20)), c.resolved);
}

// The frequency limits come from the layout: at 48000 Hz the top is 48000 / 8 = 6000 and the
// bottom is the planned minimum of 20. An infinite control takes its default and not the nearest
// limit, which is why kInf feedback gives 0.8 while a feedback of 2 gives 0.999999.
INSTANTIATE_TEST_SUITE_P(
    Controls, CombResolution,
    ::testing::Values(
        ResolveCase{"defaults_stay", {}, {440, 0.8, 0.25, 1000, 1, 1, 1}},
        ResolveCase{"non_finite_take_defaults",
                    {kNaN, kInf, -kInf, kNaN, kNaN, kInf, kNaN},
                    {440, 0.8, 0.25, 1000, 1, 1, 1}},
        ResolveCase{"frequency_above_rate_over_8", {20000, 0.8, 0.25, 1000, 1, 1, 1}, {6000, 0.8, 0.25, 1000, 1, 1, 1}},
        ResolveCase{"frequency_below_minimum", {5, 0.8, 0.25, 1000, 1, 1, 1}, {20, 0.8, 0.25, 1000, 1, 1, 1}},
        ResolveCase{"upper_limits", {440, 2, 1, 1e9, 9, 9, 9}, {440, 0.999999, 0.95, 60000, 4, 4, 1}},
        ResolveCase{"lower_limits", {440, -2, -1, 0, -1, -9, -1}, {440, -0.999999, 0, 50, 0, -4, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombResolution, NanFrequencyIsClampedToTheMinimum) {
  // 440 Hz first, then the minimum of 1000 Hz.
  EXPECT_EQ(resolve_comb_controls({kNaN}, layout(48000.0, 1000)).frequency, 1000.0);
}

// A negative gain flips the sign on each trip, so two trips make one full period. The loop is
// therefore half of 48000 / 440 = 109.09 samples long.
TEST(CombLaw, NegativeFeedbackReturnsInvertedAfterHalfAPeriod) {
  CombControls raw;
  raw.feedback = -0.5;
  raw.damping = 0.0;
  const CombFeedbackLaw law = compute_comb_feedback_law(layout(48000.0, 20), CombMode::Feedback, raw);
  // D = pi / w = 48000 / 880 = 54.545...
  EXPECT_EQ(law.delay, 54u);
  EXPECT_EQ(law.gain, -0.5);
  EXPECT_EQ(law.decay_factor, 1.0);
  EXPECT_FALSE(law.decay_unreachable);
  // With no damping and no decay the weight puts the fundamental's phase at
  // the fractional delay: sin t / (sin(w - t) + sin t).
  const double w = 2.0 * std::numbers::pi * 440.0 / 48000.0;
  // The fraction 0.545 of a sample left over after the whole delay of 54, expressed as a phase of
  // the fundamental.
  const double t = (48000.0 / 880.0 - 54.0) * w;
  EXPECT_NEAR(law.weight, std::sin(t) / (std::sin(w - t) + std::sin(t)), 1e-12);
  EXPECT_NEAR(law.weight, 0.545454, 1e-3);  // close to linear interpolation
}

TEST(CombLaw, PositiveFeedbackReturnsAfterAWholePeriod) {
  CombControls raw;
  raw.damping = 0.0;
  const CombFeedbackLaw law = compute_comb_feedback_law(layout(48000.0, 20), CombMode::Feedback, raw);
  EXPECT_EQ(law.delay, 109u);  // 48000 / 440 = 109.09
  EXPECT_EQ(law.gain, 0.8);
}

TEST(CombLaw, DecayNegativeLosesSixtyDecibelsOverTheDecayTime) {
  CombControls raw;
  raw.decay_ms = 1000.0;
  raw.damping = 0.0;
  const CombFeedbackLaw law = compute_comb_feedback_law(layout(48000.0, 20), CombMode::DecayNegative, raw);
  // Loss per sample for a one-second decay: over 48000 samples the exponent adds up to 6.9078, and
  // exp(-6.9078) is 0.001, which is 60 dB down.
  const double e = 6.907755278982137 / 48000.0;
  EXPECT_DOUBLE_EQ(law.decay_factor, std::exp(-e));
  EXPECT_LT(law.gain, 0.0);
  // One trip round the undamped loop: gain x |interpolator| x exp(n e) = 1,
  // so the magnitude lies just under 1 and 0.001 remains after 48000 samples.
  EXPECT_GT(std::fabs(law.gain), 0.99);
  EXPECT_LT(std::fabs(law.gain), 1.0);
  EXPECT_FALSE(law.decay_unreachable);
  EXPECT_EQ(law.unclamped_gain, law.gain);
}

// A 60-second decay allows hardly any loss per trip, while damping of 0.95 takes much more, so the
// gain needed to make up for it exceeds the limit. unclamped_gain keeps that needed value, and
// gain is the held one.
TEST(CombLaw, ShortDecayWithHeavyDampingIsUnreachableAndClamped) {
  CombControls raw;
  raw.decay_ms = 60000.0;
  raw.damping = 0.95;
  const CombFeedbackLaw law = compute_comb_feedback_law(layout(48000.0, 20), CombMode::DecayPositive, raw);
  EXPECT_TRUE(law.decay_unreachable);
  EXPECT_GT(law.unclamped_gain, kCombFeedbackLimit);
  EXPECT_EQ(law.gain, kCombFeedbackLimit);
}

TEST(CombLaw, RawFrequencyIsKeptAsReceived) {
  CombControls raw;
  raw.frequency = 30000.0;
  const auto law = compute_comb_feedback_law(layout(48000.0, 20), CombMode::Feedback, raw);
  EXPECT_EQ(law.raw_frequency, 30000.0);
  EXPECT_EQ(law.frequency, 6000.0);
  // The raw frequency skips the clamp to 6000 but still takes the default, so a NaN never reaches
  // raw_frequency.
  raw.frequency = kNaN;
  EXPECT_EQ(compute_comb_feedback_law(layout(48000.0, 20), CombMode::Feedback, raw).raw_frequency, 440.0);
}

TEST(CombHistory, FreshHistoryIsZeroAndCopiesWhole) {
  CombHistory source = new_comb_history(2404);
  EXPECT_EQ(source.samples, std::vector<double>(2404, 0.0));
  EXPECT_EQ(source.filled, 0u);
  // Each field gets a value a fresh history does not have, so the comparison below would notice
  // one that the copy left out.
  source.samples[17] = 0.25;
  source.write_position = 18;
  source.filled = 18;
  CombHistory twin = new_comb_history(2404);
  copy_comb_history(twin, source);
  EXPECT_EQ(twin, source);
}

TEST(CombHistoryDeathTest, CopyIntoAnotherCapacityStops) {
  // The capacities differ by one sample, the smallest mismatch the copy has to refuse.
  CombHistory source = new_comb_history(12);
  CombHistory twin = new_comb_history(13);
  EXPECT_DEATH(copy_comb_history(twin, source), "length mismatch");
}

}  // namespace
}  // namespace velloran::synth
