// Slew followers, the monophonic glide, the binary64 voice pitch and the
// frequency cache.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/runtime/glide/glide.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 12 semitones per second at 48000 samples per second is 0.00025 per sample, so one semitone takes
// exactly 4000 steps.
TEST(SlewFollower, LinearGlideReachesOneSemitoneOnThe4000thSampleWithoutDrift) {
  SlewFollower f = build_slew_follower(SlewMode::Linear, 12.0f, 12.0f, 0.0f, 48000.0f);
  EXPECT_EQ(f.rise_coefficient, 12.0 / 48000.0);
  int steps = 0;
  double v = 0.0;
  // The loop waits for exact equality, so accumulated rounding would show up as a wrong step count
  // or as a run to the limit of 5000.
  while (v != 1.0 && steps < 5000) {
    v = step_slew_follower(f, {1.0, false, false, false}).value;
    ++steps;
  }
  EXPECT_EQ(steps, 4000);
  EXPECT_EQ(v, 1.0);
}

// 0.00025 has no exact binary form, and thousands of plain additions would let the rounding errors
// pile up. The follower carries the lost part in its compensation, which keeps every partial sum
// within 1e-15 of i x 0.00025. The loop stops one step before the landing on the target.
TEST(SlewFollower, CompensationKeepsEveryLinearStepExact) {
  SlewFollower f = build_slew_follower(SlewMode::Linear, 12.0f, 12.0f, 0.0f, 48000.0f);
  for (int i = 1; i <= 3999; ++i) {
    const double v = step_slew_follower(f, {1.0, false, false, false}).value;
    ASSERT_NEAR(v, i * 0.00025, 1e-15) << i;
  }
}

// In exponential mode the rise control is a time in milliseconds: 100 ms x 48000 is the 4800000 in
// the divisor, and the coefficient is 1 - exp(-1000 / 4800000). Using expm1 keeps the digits that
// 1 - exp would lose for so small an exponent.
TEST(SlewFollower, ExponentialCoefficientFollowsTheTimeConstant) {
  const SlewFollower f = build_slew_follower(SlewMode::Exponential, 100.0f, 250.0f, 0.0f, 48000.0f);
  EXPECT_EQ(f.rise_coefficient, -std::expm1(-1000.0 / 4800000.0));
}

// The input braces read target, gate, hold, reset. The other columns are the controls, the value
// held before the step and the value expected after it.
struct StepCase {
  std::string name;
  SlewMode mode;
  float rise, fall, start;
  double initial;
  SlewStepInput input;
  double value;
};

class SlewSteps : public ::testing::TestWithParam<StepCase> {};

// At a sample rate of 1000 a linear rate r moves r / 1000 per step. The value is set directly so
// that one step shows the effect of one flag, and the reported change must be the new value minus
// the old, for jumps as well.
TEST_P(SlewSteps, FollowTheFlags) {
  const StepCase& c = GetParam();
  SlewFollower f = build_slew_follower(c.mode, c.rise, c.fall, c.start, 1000.0f);
  f.value = c.initial;
  const SlewStep s = step_slew_follower(f, c.input);
  EXPECT_EQ(s.value, c.value);
  EXPECT_EQ(s.change, c.value - c.initial);
}

// A rise of 500 moves 0.5 and a fall of 250 moves -0.25. The clamp and NaN cases use reset because
// it jumps, which makes the sanitised target itself visible: 5e6 becomes 1e6 and NaN becomes 0. A
// NaN rise falls back to 24, hence 0.024.
INSTANTIATE_TEST_SUITE_P(
    Flags, SlewSteps,
    ::testing::Values(
        StepCase{"gated_edge_starts_from_start_value", SlewMode::Linear, 1, 1, 7, 3, {100, true, false, false}, 7},
        StepCase{"reset_jumps", SlewMode::Linear, 1, 1, 0, 3, {100, false, false, true}, 100},
        StepCase{"hold_keeps", SlewMode::Linear, 1, 1, 0, 3, {100, false, true, false}, 3},
        StepCase{"target_clamped_to_a_million", SlewMode::Linear, 0, 0, 0, 3, {5e6, false, false, true}, 1e6},
        StepCase{"nan_target_is_zero", SlewMode::Linear, 0, 0, 0, 3, {kNaN, false, false, true}, 0},
        StepCase{"rise_rate_per_sample", SlewMode::Linear, 500, 1, 0, 0, {10, false, false, false}, 0.5},
        StepCase{"fall_rate_per_sample", SlewMode::Linear, 1, 250, 0, 0, {-10, false, false, false}, -0.25},
        StepCase{"zero_rate_does_not_move", SlewMode::Linear, 0, 0, 0, 2, {10, false, false, false}, 2},
        StepCase{"large_rate_lands_on_target", SlewMode::Linear, 1e9, 1e9, 0, 2, {10, false, false, false}, 10},
        StepCase{"non_finite_rise_uses_24", SlewMode::Linear, NAN, 1, 0, 0, {10, false, false, false},
                 24.0 / 1000.0}),
    [](const auto& info) { return info.param.name; });

// The start value is taken only on the step where the gate flag goes from off to on. That step
// returns 5 without moving; the next one, still gated, adds 1000 / 1000 = 1 and gives 6.
TEST(SlewFollower, SecondGatedStepFollowsTheTarget) {
  SlewFollower f = build_slew_follower(SlewMode::Linear, 1000, 1000, 5, 1000.0f);
  f.value = -3;
  EXPECT_EQ(step_slew_follower(f, {10, true, false, false}).value, 5.0);
  EXPECT_EQ(step_slew_follower(f, {10, true, false, false}).value, 6.0);
  // Leaving the gate and entering again restarts from the start value.
  step_slew_follower(f, {10, false, false, false});
  EXPECT_EQ(step_slew_follower(f, {10, true, false, false}).value, 5.0);
}

// Retuning compares each control with the stored one. Rise stays at 12, so its planted coefficient
// must remain, while fall goes from 36 to 48 and is computed again.
TEST(SlewFollower, RetuneRecomputesOnlyChangedControlsAndModeChangeDropsCompensation) {
  SlewFollower f = build_slew_follower(SlewMode::Linear, 12, 36, 0, 48000.0f);
  f.rise_coefficient = 123.0;  // marks a coefficient that must survive
  retune_slew_follower(f, 12, 48, 2);
  EXPECT_EQ(f.rise_coefficient, 123.0);
  EXPECT_EQ(f.fall_coefficient, 48.0 / 48000.0);
  EXPECT_EQ(f.start_value, 2.0f);
  // The compensation belongs to the running linear sum. Carried into exponential mode it would add
  // a stale error, so the mode change must set it to 0.
  f.compensation = 1e-17;
  step_slew_follower_mode(f, SlewMode::Exponential, 100, 100, 0);
  EXPECT_TRUE(f.exponential);
  EXPECT_EQ(f.compensation, 0.0);
  EXPECT_EQ(f.rise_coefficient, -std::expm1(-1000.0 / (100.0 * 48000.0)));
}

// A rate that is not a number becomes 48000, and others are held between 1 and 1536000, so the
// divisions by the rate cannot meet zero.
TEST(SlewFollower, SampleRateIsSanitised) {
  EXPECT_EQ(build_slew_follower(SlewMode::Linear, 1, 1, 0, NAN).sample_rate, 48000.0);
  EXPECT_EQ(build_slew_follower(SlewMode::Linear, 1, 1, 0, 0.25f).sample_rate, 1.0);
  EXPECT_EQ(build_slew_follower(SlewMode::Linear, 1, 1, 0, 1e7f).sample_rate, 1536000.0);
}

// A step of 2 from 0 towards 1 would pass the target and is cut to 1, and a fall of 0.3 from 1
// gives 0.7. With current and target equal the value stays at 5.
TEST(StepGlide, NeverPassesTheTarget) {
  double c = 0.0;
  EXPECT_EQ(step_glide(0.5, true, c, 0.0, 1.0), 0.5);
  EXPECT_EQ(step_glide(2.0, true, c, 0.0, 1.0), 1.0);
  EXPECT_EQ(step_glide(0.3, false, c, 1.0, 0.0), 0.7);
  EXPECT_EQ(step_glide(0.3, false, c, 5.0, 5.0), 5.0);
}

// Sets just the glide and when it applies; the other fields keep the defaults of MonoConfig.
MonoConfig mono(Glide glide, GlideApplication application) {
  MonoConfig c;
  c.glide = glide;
  c.glide_application = application;
  return c;
}

// Glide pitch is counted in semitones from 440 Hz, so 880 Hz is 12 and 440 Hz is 0. The first note
// jumps to 12 although it is flagged as overlapping, because there is no earlier pitch to glide
// from.
TEST(MonoGlide, FirstNoteJumpsAndOverlapOnlyGlidesOnlyOverlappingNotes) {
  GlideState g = new_glide_state(mono(LinearGlideControls{12, 12}, GlideApplication::OverlapOnly), 48000.0f);
  ASSERT_TRUE(set_glide_target_pitch(g, true, 880.0, 0.0));
  EXPECT_EQ(evaluate_glide_pitch(g), 12.0);
  // Detached: jumps.
  ASSERT_TRUE(set_glide_target_pitch(g, false, 440.0, 0.0));
  EXPECT_EQ(evaluate_glide_pitch(g), 0.0);
  // Overlapping: moves 0.00025 semitones per sample.
  ASSERT_TRUE(set_glide_target_pitch(g, true, 440.0, 1.0));
  EXPECT_DOUBLE_EQ(evaluate_glide_pitch(g), 0.00025);
}

// The first target jumps to 0. The second is 2 semitones up and glides from there by 12 / 48000
// per sample, although neither note overlaps.
TEST(MonoGlide, AlwaysGlidesDetachedNotesAndOffAlwaysJumps) {
  GlideState always = new_glide_state(mono(LinearGlideControls{12, 12}, GlideApplication::Always), 48000.0f);
  set_glide_target_pitch(always, false, 440.0, 0.0);
  set_glide_target_pitch(always, false, 440.0, 2.0);
  EXPECT_DOUBLE_EQ(evaluate_glide_pitch(always), 0.00025);
  // With the glide off, even an overlapping note under Always jumps, and a second evaluation must
  // not move the pitch again.
  GlideState off = new_glide_state(mono(GlideOff{}, GlideApplication::Always), 48000.0f);
  set_glide_target_pitch(off, true, 440.0, 0.0);
  set_glide_target_pitch(off, true, 440.0, 7.0);
  EXPECT_EQ(evaluate_glide_pitch(off), 7.0);
  EXPECT_EQ(evaluate_glide_pitch(off), 7.0);
}

struct TargetCase {
  std::string name;
  double frequency;
  double offset;
};

class InvalidGlideTargets : public ::testing::TestWithParam<TargetCase> {};

// The rejected call asks for overlap as well. Both the target of 3 and the overlap flag must keep
// their values, so a refused note leaves no half-applied state.
TEST_P(InvalidGlideTargets, LeaveTheGlideUnchanged) {
  GlideState g = new_glide_state(mono(LinearGlideControls{12, 12}, GlideApplication::Always), 48000.0f);
  set_glide_target_pitch(g, false, 440.0, 3.0);
  EXPECT_FALSE(set_glide_target_pitch(g, true, GetParam().frequency, GetParam().offset));
  EXPECT_EQ(g.target_pitch, 3.0);
  EXPECT_FALSE(g.overlap);
}

INSTANTIATE_TEST_SUITE_P(Targets, InvalidGlideTargets,
                         ::testing::Values(TargetCase{"zero_hz", 0.0, 0.0}, TargetCase{"two_megahertz", 2e6, 0.0},
                                           TargetCase{"offset_100", 440.0, 100.0},
                                           TargetCase{"nan_offset", 440.0, kNaN}),
                         [](const auto& info) { return info.param.name; });

// A single negative rate discards the whole configuration, so the priority and legato set here are
// lost as well. The defaults glide linearly, 24 semitones per second up and 36 down.
TEST(MonoGlide, InvalidGlideFallsBackToTheDefaults) {
  MonoConfig c = mono(LinearGlideControls{-1, 12}, GlideApplication::Always);
  c.priority = NotePriority::HighestKey;
  c.legato = false;
  const GlideState g = new_glide_state(c, 48000.0f);
  EXPECT_EQ(g.config, default_mono_config());
  EXPECT_EQ(g.follower.rise_coefficient, 24.0 / 48000.0);
  EXPECT_EQ(g.follower.fall_coefficient, 36.0 / 48000.0);
}

TEST(FrequencyCache, ComputesOnlyWhenBitsChange) {
  PitchFrequencyCache cache;
  EXPECT_DOUBLE_EQ(cached_pitch_frequency(cache, 440.0, 12.0), 880.0);
  cache.frequency = 1.0;  // a stale value is served for the same bits
  EXPECT_EQ(cached_pitch_frequency(cache, 440.0, 12.0), 1.0);
  // Changing the offset bits forces a new computation and drops the planted 1.0. After that a NaN
  // offset counts as 0, and results are held to 1e-6 to 1e6 Hz: 1e5 Hz raised by ten octaves would
  // be 1.024e8.
  EXPECT_DOUBLE_EQ(cached_pitch_frequency(cache, 440.0, -0.0), 440.0);
  EXPECT_EQ(cached_pitch_frequency(cache, 440.0, kNaN), 440.0);
  EXPECT_EQ(cached_pitch_frequency(cache, 1e5, 120.0), 1e6);
  EXPECT_EQ(cached_pitch_frequency(cache, 1.0, -1000.0), 1e-6);
}

// Without a mono configuration no glide is built. Key 200 is held to 127 and offset 200 to 96,
// giving 223. The frequency comes from 440 Hz and the offset alone: 96 / 12 = 8 octaves.
TEST(VoicePitch, PolyphonicPitchHasNoGlide) {
  VoicePitch p = new_voice_pitch(nullptr, 48000.0f);
  const VoicePitchSet s = set_voice_pitch(p, 200, false, 440.0, 200.0);
  EXPECT_EQ(s.note_pitch, 127.0 + 96.0);
  EXPECT_EQ(p.offset, 96.0);
  EXPECT_DOUBLE_EQ(apply_pitch_offsets(p, 0.0, 0.0), 440.0 * std::exp2(8.0));
  // An unusable frequency falls back to 440 Hz and NaN offsets count as 0, so only the 12
  // semitones remain and give 880.
  set_voice_pitch(p, 60, false, -5.0, kNaN);
  EXPECT_EQ(p.base_frequency, 440.0);
  EXPECT_EQ(apply_pitch_offsets(p, kNaN, 12.0), 880.0);
}

TEST(VoicePitch, OverlappingNoteGlidesFromTheSoundingFrequency) {
  const MonoConfig c = mono(LinearGlideControls{1200, 1200}, GlideApplication::OverlapOnly);
  VoicePitch p = new_voice_pitch(&c, 1000.0f);
  set_voice_pitch(p, 69, false, 440.0, 0.0);
  EXPECT_EQ(apply_pitch_offsets(p, 0.0, 0.0), 440.0);
  set_voice_pitch(p, 81, true, 880.0, 0.0);
  // The distance is what separates the sounding 440 Hz from the new 880 Hz, one octave or 12
  // semitones.
  EXPECT_DOUBLE_EQ(p.pitch_glide->glide_distance, 12.0);
  // 1.2 semitones per sample from 440 Hz.
  EXPECT_DOUBLE_EQ(apply_pitch_offsets(p, 0.0, 0.0), 440.0 * std::exp2(1.2 / 12.0));
  // With the step taken above this makes ten steps of 1.2 semitones, which covers the 12 exactly
  // once. The glide must then report itself settled and hold 880 Hz.
  for (int i = 0; i < 9; ++i) apply_pitch_offsets(p, 0.0, 0.0);
  EXPECT_TRUE(p.pitch_glide->settled);
  EXPECT_DOUBLE_EQ(apply_pitch_offsets(p, 0.0, 0.0), 880.0);
  // A detached note jumps.
  set_voice_pitch(p, 69, false, 440.0, 0.0);
  EXPECT_EQ(apply_pitch_offsets(p, 0.0, 0.0), 440.0);
}

}  // namespace
}  // namespace velloran::synth
