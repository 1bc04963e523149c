/*
 * Drives the step selection of a control sequencer through advance, reset and enter calls and
 * checks the state they leave behind. The cases share two helpers, one turning a row of modes into
 * step records and one giving a started state at a chosen index. A call moves the cursor in the
 * state, passes over skipped steps and reports the outcome through the status, the running bit and
 * the entered, wrapped and ended flags. Looping sequences wrap, one-shot sequences end, and a
 * reset follows other rules than an advance for the cursor and the wrap flag.
 */
#include "synth-core/synth/modular/patch/sequencer_step_selection.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

using Mode = SequencerStepMode;
constexpr Mode N = Mode::Normal;
constexpr Mode S = Mode::Skip;
constexpr Mode X = Mode::Stop;

// Sets the mode alone; other fields keep the defaults of SequencerStep, so a test that needs a
// time scale writes it into the returned vector.
std::vector<SequencerStep> steps_of(const std::vector<Mode>& modes) {
  std::vector<SequencerStep> steps;
  for (Mode m : modes) {
    SequencerStep s;
    s.mode = m;
    steps.push_back(s);
  }
  return steps;
}

// A sequencer over `steps` (all active) at `index`, already started.
ControlSequencerState sequencer(std::uint8_t count, std::uint8_t direction, std::uint8_t index,
                                bool loop = true, std::uint8_t initial_step = 0) {
  ControlSequencerControls controls;
  controls.length = count;
  controls.direction = direction;
  controls.loop_mode = loop;
  controls.initial_step = initial_step;
  // At 48000 Hz a step with time scale 0.125 lasts 6000 samples, so a scale of 1 gives 48000. The
  // timing tests rest on these numbers.
  ControlSequencerState state = init_control_sequencer_state(controls, 48000.0);
  // Placed after the init so that the current index can differ from `initial_step`, which a later
  // reset reads.
  state.cursor.index = index;
  state.started = true;
  return state;
}

// Call this between advances so that a flag found set afterwards was raised by the latest advance
// and is not left over.
void clear_flags(ControlSequencerState& s) { s.entered = s.wrapped = s.ended = false; }

// One walk through a looping sequence. `visits` and `wraps` run in parallel and must have equal
// length, because the test indexes both with the same counter and bounds it by `visits` alone.
struct MoveCase {
  std::string name;
  std::vector<Mode> modes;
  std::uint8_t direction;
  std::uint8_t from;
  std::vector<std::uint8_t> visits;  // index after each advance
  std::vector<bool> wraps;           // `wrapped` after each advance
};

// The parameterised runs register under the prefix Directions/, which keeps them apart from the
// plain tests that use the same suite name.
class SequencerAdvance : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SequencerAdvance, VisitsTheStepsInOrder) {
  const MoveCase& c = GetParam();
  const std::vector<SequencerStep> steps = steps_of(c.modes);
  const auto count = static_cast<std::uint8_t>(c.modes.size());
  ControlSequencerState state = sequencer(count, c.direction, c.from);
  for (std::size_t i = 0; i < c.visits.size(); ++i) {
    clear_flags(state);
    advance_sequencer_step(state, steps, count, true);
    EXPECT_EQ(state.cursor.index, c.visits[i]) << "advance " << i;
    EXPECT_EQ(state.wrapped, c.wraps[i]) << "advance " << i;
    // Holds even where the index stays put: landing on the same step again still counts as
    // entering it.
    EXPECT_TRUE(state.entered) << "advance " << i;
    EXPECT_EQ(state.status, SequencerStatus::Running);
    EXPECT_TRUE(state.running);
  }
}

// In SkipsAcrossTheWrapAreCounted the cursor leaves 1, passes 2, wraps to 0, passes it and lands
// on 1 again, so the index is unchanged while `wrapped` is true. ReverseSkips goes from 0 by the
// wrap to 3, passes it and lands on 2, then passes 1 and reaches 0 without a wrap. Ping-pong turns
// at both ends and sets no wrap, not even with a single step.
INSTANTIATE_TEST_SUITE_P(
    Directions, SequencerAdvance,
    ::testing::Values(
        MoveCase{"ForwardWrapsFromTheLastStep", {N, N, N, N}, kSequencerForward, 3, {0, 1},
                 {true, false}},
        MoveCase{"ForwardFromStepTwo", {N, N, N, N}, kSequencerForward, 2, {3, 0}, {false, true}},
        MoveCase{"ReverseWrapsFromStepZero", {N, N, N, N}, kSequencerReverse, 0, {3, 2, 1, 0},
                 {true, false, false, false}},
        MoveCase{"PingPongTurnsWithoutWrapping", {N, N, N}, kSequencerPingPong, 0,
                 {1, 2, 1, 0, 1, 2}, {false, false, false, false, false, false}},
        MoveCase{"OneStepForwardWrapsEveryTime", {N}, kSequencerForward, 0, {0, 0}, {true, true}},
        MoveCase{"OneStepReverseWrapsEveryTime", {N}, kSequencerReverse, 0, {0, 0}, {true, true}},
        MoveCase{"OneStepPingPongStays", {N}, kSequencerPingPong, 0, {0, 0}, {false, false}},
        MoveCase{"SkipsPassOverToStepThree", {N, S, S, N}, kSequencerForward, 0, {3, 0},
                 {false, true}},
        MoveCase{"SkipsAcrossTheWrapAreCounted", {S, N, S}, kSequencerForward, 1, {1},
                 {true}},
        MoveCase{"ReverseSkips", {N, S, N, S}, kSequencerReverse, 0, {2, 0}, {true, false}}),
    [](const auto& info) { return info.param.name; });

// A reset leaves `ascending` true even in reverse, as EntersTheResetStepWithAFreshPhase shows, so
// the advance itself has to leave it false.
TEST(SequencerAdvance, ReverseHeadsDown) {
  const auto steps = steps_of({N, N, N, N});
  ControlSequencerState state = sequencer(4, kSequencerReverse, 0);
  advance_sequencer_step(state, steps, 4, true);
  EXPECT_FALSE(state.cursor.ascending);
}

// The last argument decides whether entering a step clears phase and phase error. Exact comparison
// is right here, since the values are either left alone or set to zero.
TEST(SequencerAdvance, PhaseRestartsOnlyWhenAsked) {
  const auto steps = steps_of({N, N});
  ControlSequencerState state = sequencer(2, kSequencerForward, 0);
  state.phase = 123.0;
  state.phase_error = 1e-9;
  advance_sequencer_step(state, steps, 2, false);
  EXPECT_EQ(state.phase, 123.0);
  EXPECT_EQ(state.phase_error, 1e-9);
  advance_sequencer_step(state, steps, 2, true);
  EXPECT_EQ(state.phase, 0.0);
  EXPECT_EQ(state.phase_error, 0.0);
}

TEST(SequencerAdvance, OneStepPingPongEntersAgainWithARestart) {
  const auto steps = steps_of({N});
  ControlSequencerState state = sequencer(1, kSequencerPingPong, 0);
  state.phase = 5.0;
  advance_sequencer_step(state, steps, 1, true);
  EXPECT_TRUE(state.entered);
  EXPECT_FALSE(state.wrapped);
  EXPECT_EQ(state.phase, 0.0);
}

// With nothing to land on, an advance gives up, stops running and restores the whole cursor,
// including its heading. A reset in the same situation does not restore it; see
// SequencerResetAllSkipped.
TEST(SequencerAdvance, AllSkippedLoopPutsTheCursorBack) {
  const auto steps = steps_of({S, S, S});
  ControlSequencerState state = sequencer(3, kSequencerForward, 1);
  const SequencerCursor before = state.cursor;
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.status, SequencerStatus::AllSkipped);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.cursor, before);
  EXPECT_TRUE(state.wrapped);  // the moves wrapped though the cursor came back
  EXPECT_FALSE(state.entered);
  EXPECT_EQ(state.step_mode, Mode::Skip);
}

struct ResetCase {
  std::string name;
  std::uint8_t direction;
  std::uint8_t initial_step;
  std::uint8_t expected_index;
};

class SequencerResetAllSkipped : public ::testing::TestWithParam<ResetCase> {};

// Six moves account for all three rows: forward from 1 and reverse from 2 go round twice and
// return, while ping-pong from 0 visits 1, 2, 1, 0, 1, 2. Three moves would bring the first two
// back as well but leave ping-pong on 1, so that row is the one sensitive to the length of the
// search.
TEST_P(SequencerResetAllSkipped, LeavesTheCursorWhereTheLastMovePutIt) {
  const auto steps = steps_of({S, S, S});
  ControlSequencerState state = sequencer(3, GetParam().direction, 1, true, GetParam().initial_step);
  reset_sequencer_step(state, steps, 3);
  EXPECT_EQ(state.status, SequencerStatus::AllSkipped);
  EXPECT_EQ(state.cursor.index, GetParam().expected_index);
  EXPECT_FALSE(state.wrapped);  // a reset never counts its wraps
}

INSTANTIATE_TEST_SUITE_P(Directions, SequencerResetAllSkipped,
                         ::testing::Values(ResetCase{"Forward", kSequencerForward, 1, 1},
                                           ResetCase{"Reverse", kSequencerReverse, 2, 2},
                                           ResetCase{"PingPong", kSequencerPingPong, 0, 2}),
                         [](const auto& info) { return info.param.name; });

// From step 1 the search passes 2 and 3 and runs out of steps. The sequence ends on the step it
// was leaving, so index and mode are those of step 1 and not of the trailing skips.
TEST(SequencerOneShot, SkipsToTheEndPutTheCursorBack) {
  const auto steps = steps_of({N, N, S, S});
  ControlSequencerState state = sequencer(4, kSequencerForward, 0, false);
  advance_sequencer_step(state, steps, 4, true);
  // The second advance makes sense only from step 1, so a wrong first move aborts the test.
  ASSERT_EQ(state.cursor.index, 1);
  ASSERT_EQ(state.step_mode, Mode::Normal);
  clear_flags(state);
  advance_sequencer_step(state, steps, 4, true);
  EXPECT_EQ(state.status, SequencerStatus::Ended);
  EXPECT_TRUE(state.ended);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.cursor.index, 1);
  EXPECT_EQ(state.step_mode, Mode::Normal);
}

TEST(SequencerOneShot, AtTheLastStepAnAdvanceEndsWithoutMoving) {
  const auto steps = steps_of({N, N, N});
  ControlSequencerState state = sequencer(3, kSequencerForward, 2, false);
  // The helper sets `started`, so it is cleared here to make an unwanted write visible. The phase
  // serves the same purpose: it stays 7 although the call asks for a restart.
  state.started = false;
  state.phase = 7.0;
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.status, SequencerStatus::Ended);
  EXPECT_TRUE(state.ended);
  EXPECT_FALSE(state.entered);
  EXPECT_EQ(state.cursor.index, 2);
  EXPECT_FALSE(state.started);  // unchanged by this outcome
  EXPECT_EQ(state.phase, 7.0);
}

TEST(SequencerOneShot, OneStepEndsAtOnce) {
  const auto steps = steps_of({N});
  for (std::uint8_t direction : {kSequencerForward, kSequencerReverse, kSequencerPingPong}) {
    ControlSequencerState state = sequencer(1, direction, 0, false);
    advance_sequencer_step(state, steps, 1, true);
    EXPECT_EQ(state.status, SequencerStatus::Ended) << int(direction);
  }
}

// Reaching step 2 still leaves the sequence running for that step. The third advance would turn
// back in loop mode; in one-shot mode it ends there instead.
TEST(SequencerOneShot, PingPongRunsOnePassAndEndsAtTheFarEnd) {
  const auto steps = steps_of({N, N, N});
  ControlSequencerState state = sequencer(3, kSequencerPingPong, 0, false);
  advance_sequencer_step(state, steps, 3, true);
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.cursor.index, 2);
  EXPECT_EQ(state.status, SequencerStatus::Running);
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.status, SequencerStatus::Ended);
  EXPECT_EQ(state.cursor.index, 2);
}

// The reset lands on skipped step 2, moves on to skipped step 3 and can go no further. Unlike an
// advance it has no earlier step to go back to, so the cursor and mode stay with the last skip.
TEST(SequencerOneShot, AResetOntoTrailingSkipsEndsThere) {
  const auto steps = steps_of({N, N, S, S});
  ControlSequencerState state = sequencer(4, kSequencerForward, 0, false, 2);
  reset_sequencer_step(state, steps, 4);
  EXPECT_EQ(state.status, SequencerStatus::Ended);
  EXPECT_TRUE(state.ended);
  EXPECT_EQ(state.cursor.index, 3);
  EXPECT_EQ(state.step_mode, Mode::Skip);
}

// A stop step is entered like any other and gets its length, 0.125 x 48000 = 6000, but the
// sequencer then holds and no longer runs.
TEST(SequencerStop, EnteringAStopStepHolds) {
  std::vector<SequencerStep> steps = steps_of({N, X});
  steps[1].time_scale = 0.125f;
  ControlSequencerState state = sequencer(2, kSequencerForward, 0);
  advance_sequencer_step(state, steps, 2, true);
  EXPECT_TRUE(state.entered);
  EXPECT_EQ(state.status, SequencerStatus::HeldAtStop);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.step_mode, Mode::Stop);
  EXPECT_EQ(state.step_length, 6000.0);
}

// NaN is read as a scale of 1, giving 48000 samples, and 1000 is cut to 128. Neither bad value may
// reach the length unchanged.
TEST(SequencerTiming, StepLengthFromTheSanitisedTimeScale) {
  std::vector<SequencerStep> steps = steps_of({N, N, N});
  steps[1].time_scale = std::numeric_limits<float>::quiet_NaN();
  steps[2].time_scale = 1000.0f;
  ControlSequencerState state = sequencer(3, kSequencerForward, 0);
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.step_length, 48000.0);
  advance_sequencer_step(state, steps, 3, true);
  EXPECT_EQ(state.step_length, 128.0 * 48000.0);
}

TEST(SequencerTiming, StepsBeyondTheTableReadAsDefaults) {
  const auto steps = steps_of({S, S});  // only two records for four active steps
  ControlSequencerState state = sequencer(4, kSequencerForward, 0);
  // Passes 2, the number of records, while the cursor has four active steps. Steps 0 and 1 are
  // skips, so the move from 0 passes 1 and lands on 2, which has no record and counts as Normal.
  advance_sequencer_step(state, steps, 2, true);
  EXPECT_EQ(state.cursor.index, 2);
  EXPECT_EQ(state.step_mode, Mode::Normal);
}

// Starts from a state with stale flags, phase and heading, so each field the reset must overwrite
// begins with the wrong value.
TEST(SequencerReset, EntersTheResetStepWithAFreshPhase) {
  const auto steps = steps_of({N, N, N, N});
  ControlSequencerState state = sequencer(4, kSequencerReverse, 3, true, 2);
  state.cursor.ascending = false;
  state.wrapped = state.ended = true;
  state.phase = 9.0;
  reset_sequencer_step(state, steps, 4);
  EXPECT_EQ(state.cursor.index, 2);
  EXPECT_TRUE(state.cursor.ascending);
  EXPECT_TRUE(state.entered);
  EXPECT_FALSE(state.wrapped);
  EXPECT_FALSE(state.ended);
  EXPECT_EQ(state.phase, 0.0);
  EXPECT_TRUE(state.started);
}

TEST(SequencerReset, ResetStepBeyondTheActiveStepsTakesTheLast) {
  const auto steps = steps_of({N, N, N, N});
  ControlSequencerState state = sequencer(4, kSequencerForward, 0);
  // Written straight into the state, past the controls, so the limiting seen here happens in the
  // reset: 9 becomes 3, the last of four steps.
  state.initial_step = 9;
  reset_sequencer_step(state, steps, 4);
  EXPECT_EQ(state.cursor.index, 3);
}

// Starting at 1, the reset passes 1 and 2 and goes round to 0. An advance over the same steps
// would report the wrap.
TEST(SequencerReset, PassingOverSkipsAcrossTheWrapNeverSetsWrapped) {
  const auto steps = steps_of({N, S, S});
  ControlSequencerState state = sequencer(3, kSequencerForward, 0, true, 1);
  reset_sequencer_step(state, steps, 3);
  EXPECT_EQ(state.cursor.index, 0);
  EXPECT_TRUE(state.entered);
  EXPECT_FALSE(state.wrapped);
}

TEST(SequencerEnter, ZeroCountIsAllSkippedAtOnce) {
  const auto steps = steps_of({N});
  ControlSequencerState state = sequencer(1, kSequencerForward, 0);
  // An empty cursor must be caught before any move is tried. The call still marks the sequencer
  // started, yet enters no step.
  state.cursor.count = 0;
  state.started = false;
  enter_sequencer_step(state, steps, 1, true, true, std::nullopt);
  EXPECT_EQ(state.status, SequencerStatus::AllSkipped);
  EXPECT_TRUE(state.started);
  EXPECT_FALSE(state.entered);
}

// Steps 1 and 4 are the playable ones. Twelve advances take the cursor over both turning points
// several times, including the turn at skipped step 0, and indexing `steps` stays in range because
// the table holds all five.
TEST(SequencerEnter, NeverChangesDirectionOrCount) {
  const auto steps = steps_of({S, N, S, S, N});
  ControlSequencerState state = sequencer(5, kSequencerPingPong, 0);
  for (int i = 0; i < 12; ++i) {
    advance_sequencer_step(state, steps, 5, true);
    EXPECT_EQ(state.cursor.direction, kSequencerPingPong);
    EXPECT_EQ(state.cursor.count, 5);
    EXPECT_EQ(steps[state.cursor.index].mode, Mode::Normal);
  }
}

}  // namespace
}  // namespace velloran::synth
