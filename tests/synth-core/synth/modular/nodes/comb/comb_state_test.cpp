/*
 * Checks the state behind the comb without rendering audio. The coefficient tests pass controls
 * straight to update_comb_coefficients and look at the resolved values and the feedback law. The
 * node tests go one level up, where apply_comb_controls takes an input frame and nine controls,
 * works out the transposition and leaves the coefficients updated. The remaining tests make sure
 * that copying a state and changing controls do not allocate.
 */
#include <bit>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "synth-core/synth/modular/nodes/comb/comb_coefficient_state.hpp"
#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"
#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = 12345.0;

// 48000 / 20 is 2400, and the tests below expect a history of 2404 samples, four more than that.
// value() relies on the plan succeeding for these arguments.
CombHistoryLayout layout48k() { return plan_comb_history(48000.0, 20).value(); }

TEST(CombCoefficientState, FreshStateHoldsResolvedDefaultsAndZeroHistory) {
  const CombCoefficientState state = new_comb_coefficient_state(layout48k(), CombMode::DecayPositive);
  // The values are positional: frequency, feedback, damping and decay in milliseconds come first,
  // then the gains and the mix.
  EXPECT_EQ(state.resolved, (CombControls{440, 0.8, 0.25, 1000, 1, 1, 1}));
  EXPECT_EQ(state.history.samples, std::vector<double>(2404, 0.0));
  EXPECT_EQ(state.history.write_position, 0u);
  EXPECT_EQ(state.damping_memory, 0.0);
  EXPECT_EQ(state.law, compute_comb_feedback_law(layout48k(), CombMode::DecayPositive, CombControls{}));
}

// Whether an update recomputes the law shows in a poisoned gain: a kept law
// keeps the poison, a recomputed one replaces it.
struct UpdateCase {
  const char* name;
  CombControls first;
  CombControls second;
  bool recomputes;
};

class CombCoefficientUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(CombCoefficientUpdate, LawFollowsBitwiseChanges) {
  const UpdateCase& c = GetParam();
  CombCoefficientState state = new_comb_coefficient_state(layout48k(), CombMode::Feedback);
  update_comb_coefficients(state, c.first);
  // The poison has to go in between the two updates. Placed before the first one, it could be
  // replaced there and would say nothing about the second.
  state.law.gain = kSentinel;
  update_comb_coefficients(state, c.second);
  EXPECT_EQ(state.law.gain != kSentinel, c.recomputes);
  // The resolved controls must follow the second set even when the law is kept, since a change of
  // gains alone still has to take effect.
  EXPECT_EQ(state.resolved, resolve_comb_controls(c.second, state.layout));
  if (c.recomputes) {
    EXPECT_EQ(state.law, compute_comb_feedback_law(state.layout, CombMode::Feedback, c.second));
  }
}

CombControls with_feedback(double f) {
  CombControls c;
  c.feedback = f;
  return c;
}
CombControls with_frequency(double f) {
  CombControls c;
  c.frequency = f;
  return c;
}
CombControls gains(double input, double output, double mix) {
  CombControls c;
  c.input_gain = input;
  c.output_level = output;
  c.wet_mix = mix;
  return c;
}

// The choice goes by bits, not by value: 0.0 and -0.0 compare equal, yet the step between them
// recomputes the law. A NaN frequency counts as the default 440, so going there from the defaults
// keeps it. Gains and mix play no part in the law, so they never force a new one here.
INSTANTIATE_TEST_SUITE_P(
    Changes, CombCoefficientUpdate,
    ::testing::Values(UpdateCase{"same_controls_keep_law", {}, {}, false},
                      UpdateCase{"gains_only_keep_law", {}, gains(2, -1, 0.5), false},
                      UpdateCase{"feedback_zero_to_negative_zero", with_feedback(0.0), with_feedback(-0.0), true},
                      UpdateCase{"feedback_changes", {}, with_feedback(0.5), true},
                      UpdateCase{"damping_changes", {}, {440, 0.8, 0.5, 1000, 1, 1, 1}, true},
                      UpdateCase{"decay_changes", {}, {440, 0.8, 0.25, 2000, 1, 1, 1}, true},
                      UpdateCase{"nan_frequency_twice_keeps_law", with_frequency(kNaN), with_frequency(kNaN), false},
                      UpdateCase{"nan_frequency_is_440", {}, with_frequency(kNaN), false},
                      // Both resolve to 6000 Hz, but the raw frequency differs.
                      UpdateCase{"raw_frequency_above_clamp", with_frequency(7000), with_frequency(8000), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombCoefficientUpdate, NegativeZeroFeedbackGivesTheSameLaw) {
  CombCoefficientState a = new_comb_coefficient_state(layout48k(), CombMode::Feedback);
  update_comb_coefficients(a, with_feedback(0.0));
  // A copy, not a reference, because the next update overwrites a.law.
  const CombFeedbackLaw before = a.law;
  update_comb_coefficients(a, with_feedback(-0.0));
  EXPECT_EQ(a.law.delay, before.delay);
  EXPECT_EQ(a.law.weight, before.weight);
  // This comparison holds for either sign of zero, which is why the sign bit is checked
  // separately.
  EXPECT_EQ(a.law.gain, 0.0);
  EXPECT_TRUE(std::signbit(a.law.gain));  // the new law was computed from -0.0
}

// In order: ratio, coarse semitones, fine cents, then feedback or decay time depending on the
// mode, damping, excitation gain, output gain, mix and retrigger.
std::array<float, 9> controls(float ratio, float coarse, float fine, float fourth) {
  return {ratio, coarse, fine, fourth, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f};
}

TEST(CombNodeState, NewStateIsPrimedAt440Hz) {
  const auto c = controls(1.0f, 12.0f, 0.0f, 0.5f);
  const CombNodeState state = new_comb_node_state(layout48k(), CombMode::Feedback, c);
  EXPECT_EQ(state.tuning.semitone_bits, std::bit_cast<std::uint32_t>(12.0f));
  EXPECT_EQ(state.tuning.factor, 2.0f);
  // Twelve semitones double the pitch, so the 440 Hz that a new state assumes becomes 440 * 1 * 2
  // = 880 Hz. Priming computes coefficients only and writes nothing to the history.
  EXPECT_EQ(state.coefficients.resolved.frequency, 880.0);
  EXPECT_EQ(state.coefficients.resolved.feedback, 0.5);
  EXPECT_EQ(state.coefficients.history.samples, std::vector<double>(2404, 0.0));
  EXPECT_EQ(state.flag, 0);
}

TEST(CombNodeState, DecayModesReadTheFourthControlAsDecayTime) {
  const CombNodeState state = new_comb_node_state(layout48k(), CombMode::DecayNegative, controls(1, 0, 0, 250));
  EXPECT_EQ(state.coefficients.resolved.decay_ms, 250.0);
  // The 250 went to the decay time, so the feedback still has its default. The negative mode shows
  // only in the sign of the gain.
  EXPECT_EQ(state.coefficients.resolved.feedback, 0.8);
  EXPECT_LT(state.coefficients.law.gain, 0.0);
}

TEST(CombNodeState, TransposeIsClampedAndFineIsInCents) {
  CombNodeState state = new_comb_node_state(layout48k(), CombMode::Feedback, controls(1, 0, 0, 0.5));
  // Index 1 of the frame is the frequency and index 2 adds to the transposition.
  const float frame[8] = {0, 110.0f, 0, 0, 0, 0, 0, 0};
  const auto c = controls(1.0f, 0.0f, 1200.0f, 0.5f);
  apply_comb_controls(state, frame, c);
  EXPECT_EQ(state.tuning.semitone_bits, std::bit_cast<std::uint32_t>(12.0f));
  // 1200 cents are 12 semitones, so 110 Hz becomes 220 Hz.
  EXPECT_EQ(state.coefficients.resolved.frequency, 220.0);
  const auto far = controls(1.0f, 96.0f, 1200.0f, 0.5f);
  const float up[8] = {0, 110.0f, 200.0f, 0, 0, 0, 0, 0};
  apply_comb_controls(state, up, far);
  // 96 coarse, 12 from the cents and 200 from the frame would add up to 308; the stored total is
  // held at 192.
  EXPECT_EQ(state.tuning.semitone_bits, std::bit_cast<std::uint32_t>(192.0f));
}

TEST(CombNodeState, CheckpointCopyMakesTheTwinEqualWithoutAllocating) {
  const auto c = controls(1.5f, -3.0f, 7.0f, 0.9f);
  CombNodeState source = new_comb_node_state(layout48k(), CombMode::Feedback, c);
  // These values differ from those of a new state, so a field that the copy leaves out makes a
  // check below fail.
  source.coefficients.history.samples[100] = -0.75;
  source.coefficients.history.write_position = 101;
  source.coefficients.history.filled = 101;
  source.coefficients.damping_memory = 0.125;
  source.flag = 1;
  // Built from the same layout, the twin already has a history of the right length, which lets the
  // copy reuse its storage. It is also built before the scope opens, so only the copy is counted.
  CombNodeState twin = new_comb_node_state(layout48k(), CombMode::Feedback, controls(1, 0, 0, 0));
  {
    const test::AllocationScope scope;
    copy_comb_node_state(twin, source);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_EQ(twin.tuning.semitone_bits, source.tuning.semitone_bits);
  EXPECT_EQ(twin.tuning.factor, source.tuning.factor);
  EXPECT_EQ(twin.coefficients.history, source.coefficients.history);
  EXPECT_EQ(twin.coefficients.resolved, source.coefficients.resolved);
  EXPECT_EQ(twin.coefficients.law, source.coefficients.law);
  EXPECT_EQ(twin.coefficients.damping_memory, 0.125);
  EXPECT_EQ(twin.flag, 1);
}

TEST(CombNodeState, ControlUpdatesNeverAllocate) {
  CombNodeState state = new_comb_node_state(layout48k(), CombMode::DecayPositive, controls(1, 0, 0, 500));
  float frame[8] = {0, 440.0f, 0, 0, 0, 0, 0, 0};
  const test::AllocationScope scope;
  for (int i = 0; i < 256; ++i) {
    // The transposition and the decay time both differ from the previous pass, so each call has
    // real work to do. The last pass sets 500 + 255 = 755 ms.
    frame[2] = static_cast<float>(i % 7);
    apply_comb_controls(state, frame, controls(1, 0, 0, 500.0f + static_cast<float>(i)));
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(state.coefficients.resolved.decay_ms, 755.0);
}

}  // namespace
}  // namespace velloran::synth
