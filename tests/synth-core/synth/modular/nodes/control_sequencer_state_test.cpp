/*
 * Checks how raw sequencer settings become the values a sequencer runs on. One path builds the
 * starting state from controls and a sample rate, another sanitises the global controls or one
 * step's timing, and smaller ones decode a mode code and read controls from a flat row of floats.
 * No sequencer is advanced here and the tests share no state, so they can run in any order. The
 * table-driven tests compare whole structs or exact values, so a changed default or limit must be
 * changed in the expected column too.
 */
#include "synth-core/synth/modular/nodes/control_sequencer_state.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(ControlSequencerInit, StartsRunningButNotStarted) {
  ControlSequencerControls c;
  c.length = 4;
  c.initial_step = 2;
  c.direction = kSequencerReverse;
  c.loop_mode = false;
  const ControlSequencerState s = init_control_sequencer_state(c, 44100.0);
  EXPECT_EQ(s.sample_rate, 44100.0);
  // The step length starts out equal to the sample rate, whatever the other controls say in this
  // case.
  EXPECT_EQ(s.step_length, 44100.0);
  EXPECT_EQ(s.phase, 0.0);
  EXPECT_EQ(s.phase_error, 0.0);
  // Reverse does not move the starting point: the cursor begins on the initial step, 2 of 4, not
  // on the last step.
  EXPECT_EQ(s.cursor, (SequencerCursor{true, kSequencerReverse, 2, 4}));
  EXPECT_EQ(s.initial_step, 2);
  EXPECT_FALSE(s.loop_mode);
  EXPECT_FALSE(s.started);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.status, SequencerStatus::Running);
  EXPECT_EQ(s.step_mode, SequencerStepMode::Normal);
  EXPECT_FALSE(s.entered || s.wrapped || s.ended);
}

struct RateCase {
  std::string name;
  double rate;
  double expected;
};

class ControlSequencerRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ControlSequencerRate, IsLimitedToTheProcessingRange) {
  const ControlSequencerState s = init_control_sequencer_state({}, GetParam().rate);
  EXPECT_EQ(s.sample_rate, GetParam().expected);
  // The step length must follow the limited rate, not the one passed in: a rate of 100 gives 8000
  // for both. NaN has no nearer end of the range, so it takes 48000 instead of a limit.
  EXPECT_EQ(s.step_length, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, ControlSequencerRate,
                         ::testing::Values(RateCase{"NaN", std::nan(""), 48000},
                                           RateCase{"Low", 100, 8000},
                                           RateCase{"High", 1e7, 1536000},
                                           RateCase{"Kept", 96000, 96000}),
                         [](const auto& info) { return info.param.name; });

// The braces in the table fill three floats, then length, initial step, direction and loop mode.
struct ControlsCase {
  std::string name;
  ControlSequencerControls raw;
  ControlSequencerControls expected;
};

class ControlSequencerSanitising : public ::testing::TestWithParam<ControlsCase> {};

TEST_P(ControlSequencerSanitising, DefaultsThenClamps) {
  // NaN never equals itself, so this comparison would also fail if a NaN survived the sanitising.
  EXPECT_EQ(sanitize_control_sequencer_controls(GetParam().raw), GetParam().expected);
}

// The length is settled before the initial step, which may be at most the length minus one. A
// length of 40 becomes 32 and then a start of 50 becomes 31; a length of 0 becomes 1, which pulls
// a start of 3 down to 0.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlSequencerSanitising,
    ::testing::Values(
        ControlsCase{"NaNsTakeDefaults", {kNaNf, kNaNf, kNaNf, 4, 1, 2, true},
                     {4, 0.5f, 0, 4, 1, 2, true}},
        ControlsCase{"RangesClamp", {2000, -20, 40, 40, 50, 1, false}, {1000, -16, 32, 32, 31, 1, false}},
        ControlsCase{"ZeroActiveStepsIsOne", {4, 0.5f, 0, 0, 3, 0, true}, {4, 0.5f, 0, 1, 0, 0, true}},
        ControlsCase{"ResetStepBelowTheActiveSteps", {4, 0.5f, 0, 4, 9, 0, true},
                     {4, 0.5f, 0, 4, 3, 0, true}}),
    [](const auto& info) { return info.param.name; });

// The capacity can only lower the length: 8 cuts 20 to 8 and the start from 15 to 7, while 200
// leaves both alone. A capacity of 0 still leaves one step, so the cursor has somewhere to stand.
TEST(ControlSequencerSanitising, AStepCapacityLimitsTheActiveSteps) {
  ControlSequencerControls raw{4, 0.5f, 0, 20, 15, 0, true};
  ControlSequencerControls s = sanitize_control_sequencer_controls(raw, 8);
  EXPECT_EQ(s.length, 8);
  EXPECT_EQ(s.initial_step, 7);
  s = sanitize_control_sequencer_controls(raw, 0);
  EXPECT_EQ(s.length, 1);
  EXPECT_EQ(s.initial_step, 0);
  s = sanitize_control_sequencer_controls(raw, 200);
  EXPECT_EQ(s.length, 20);
  EXPECT_EQ(s.initial_step, 15);
}

struct ModeCase {
  std::string name;
  float value;
  std::uint8_t code;
};

class SequencerModeCode : public ::testing::TestWithParam<ModeCase> {};

// Fractions are cut off, so 1.7 is mode 1. NaN and 1e9 must give 0 as well; converting them
// straight to an eight-bit integer would be undefined behaviour.
TEST_P(SequencerModeCode, OnlyOneAndTwoSurvive) {
  EXPECT_EQ(sequencer_mode_code(GetParam().value), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Values, SequencerModeCode,
                         ::testing::Values(ModeCase{"One", 1.0f, 1}, ModeCase{"OnePointSeven", 1.7f, 1},
                                           ModeCase{"TwoPointTwo", 2.2f, 2}, ModeCase{"Three", 3.0f, 0},
                                           ModeCase{"Negative", -1.0f, 0}, ModeCase{"NaN", kNaNf, 0},
                                           ModeCase{"Huge", 1e9f, 0}, ModeCase{"Zero", 0.0f, 0}),
                         [](const auto& info) { return info.param.name; });

// The row is not in struct order: elements 4 and 5 (0.25 and 0.1) become the second and third
// members. The length is truncated, not rounded, so 6.9 gives 6.
TEST(ControlSequencerLoad, ReadsTheGlobalControls) {
  const std::vector<float> controls = {12.5f, 6.9f, 2.0f, 2.0f, 0.25f, 0.1f, 1.0f, 0.4f};
  const ControlSequencerControls c = load_control_sequencer_controls(controls);
  EXPECT_EQ(c, (ControlSequencerControls{12.5f, 0.25f, 0.1f, 6, 2, 2, false}));
}

struct TimingCase {
  std::string name;
  SequencerStep raw;
  SequencerStep expected;
};

class SequenceTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SequenceTiming, SanitisesRowsAndTiming) {
  EXPECT_EQ(sanitize_sequence_timing_controls(GetParam().raw), GetParam().expected);
}

// A NaN row value becomes 0 and the others are held within a million either way. The next two
// floats default to 1 and 0.5 and are limited to 0.125 to 128 and to 0 to 1. The step mode passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Steps, SequenceTiming,
    ::testing::Values(
        TimingCase{"DefaultsForNaN",
                   {{kNaNf, 1, 2}, kNaNf, kNaNf, SequencerStepMode::Stop},
                   {{0, 1, 2}, 1, 0.5f, SequencerStepMode::Stop}},
        TimingCase{"Clamps",
                   {{2e6f, -2e6f, 3}, 0.01f, 1.5f, SequencerStepMode::Skip},
                   {{1e6f, -1e6f, 3}, 0.125f, 1, SequencerStepMode::Skip}},
        TimingCase{"UpperTimeScale", {{0, 0, 0}, 500, -1, SequencerStepMode::Normal},
                   {{0, 0, 0}, 128, 0, SequencerStepMode::Normal}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
