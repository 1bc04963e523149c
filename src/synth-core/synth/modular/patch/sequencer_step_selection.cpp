/*
 * Chooses which step a control sequencer plays next and records the outcome in
 * ControlSequencerState. Reset and advance both place the cursor and then call
 * enter_sequencer_step, which walks over skipped steps until it can enter one, reaches the end of
 * a non-looping run, or gives up. The cursor's count must be at least 1 for the index arithmetic
 * to hold.
 */
#include "synth-core/synth/modular/patch/sequencer_step_selection.hpp"

#include <algorithm>

namespace velloran::synth {
namespace {

std::uint8_t last_index(const SequencerCursor& c) { return static_cast<std::uint8_t>(c.count - 1); }

// One move in the cursor's direction; true when it wrapped.
bool move_cursor(SequencerCursor& c) {
  const std::uint8_t last = last_index(c);
  switch (c.direction) {
    case kSequencerReverse: {
      c.ascending = false;
      if (c.index == 0) {
        c.index = last;
        return true;
      }
      --c.index;
      return false;
    }
    // Turns around without repeating the end steps and never reports a wrap. With four steps the
    // order is 0 1 2 3 2 1 0, a cycle of six moves; a single step stays where it is.
    case kSequencerPingPong: {
      if (last == 0) return false;
      if (c.index == last) {
        c.ascending = false;
        --c.index;
      } else if (c.index == 0) {
        c.ascending = true;
        ++c.index;
      } else if (c.ascending) {
        ++c.index;
      } else {
        --c.index;
      }
      return false;
    }
    default: {
      c.ascending = true;
      if (c.index == last) {
        c.index = 0;
        return true;
      }
      ++c.index;
      return false;
    }
  }
}

// For ping-pong, a run ends at whichever end it is heading for: starting upwards from 0 with four
// steps, it is over at index 3.
bool at_traversal_end(const SequencerCursor& c) {
  const std::uint8_t last = last_index(c);
  switch (c.direction) {
    case kSequencerReverse:
      return c.index == 0;
    case kSequencerPingPong:
      return (c.ascending && c.index == last) || (!c.ascending && c.index == 0);
    default:
      return c.index == last;
  }
}

// The length is the time scale times the sample rate, so 0.5 at 48000 gives 24000. Without
// restart_phase the phase and its error carry over into the new step. A Stop step counts as
// entered but halts the sequencer there.
void take_entered(ControlSequencerState& state, const SequencerStep& step, bool restart_phase) {
  state.step_mode = step.mode;
  state.step_length = static_cast<double>(step.time_scale) * state.sample_rate;
  if (restart_phase) {
    state.phase = 0.0;
    state.phase_error = 0.0;
  }
  state.started = true;
  state.entered = true;
  if (step.mode == SequencerStepMode::Stop) {
    state.running = false;
    state.status = SequencerStatus::HeldAtStop;
  } else {
    state.running = true;
    state.status = SequencerStatus::Running;
  }
}

void take_all_skipped(ControlSequencerState& state, const std::optional<SequencerCursor>& saved) {
  state.started = true;
  if (saved) state.cursor = *saved;
  state.running = false;
  state.status = SequencerStatus::AllSkipped;
  state.step_mode = SequencerStepMode::Skip;
}

// With a saved cursor the previous step's position and mode remain in place; without one there is
// no earlier step to hold, so the mode becomes Skip.
void take_ended(ControlSequencerState& state, const std::optional<SequencerCursor>& saved) {
  state.started = true;
  if (saved) {
    state.cursor = *saved;
  } else {
    state.step_mode = SequencerStepMode::Skip;
  }
  state.running = false;
  state.status = SequencerStatus::Ended;
  state.ended = true;
}

}  // namespace

SequencerStep read_sequencer_step(std::span<const SequencerStep> steps, std::uint8_t step_count,
                                  std::uint8_t index) {
  if (index >= step_count || index >= steps.size()) return SequencerStep{};
  return sanitize_sequence_timing_controls(steps[index]);
}

void enter_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                          std::uint8_t step_count, bool restart_phase, bool count_wraps,
                          std::optional<SequencerCursor> saved) {
  // Twice the count is enough to visit every step in any direction: ping-pong over four steps
  // repeats after six moves, and eight are allowed. The bound also stops a looping pattern made up
  // entirely of skipped steps.
  const int moves = 2 * static_cast<int>(state.cursor.count);
  for (int i = 0; i < moves; ++i) {
    const SequencerStep step = read_sequencer_step(steps, step_count, state.cursor.index);
    if (step.mode != SequencerStepMode::Skip) {
      take_entered(state, step, restart_phase);
      return;
    }
    if (!state.loop_mode && at_traversal_end(state.cursor)) {
      take_ended(state, saved);
      return;
    }
    if (move_cursor(state.cursor) && count_wraps) state.wrapped = true;
  }
  take_all_skipped(state, saved);
}

// The cursor is saved before moving so that a fruitless search can return to it. Without looping,
// if the cursor is at 2 of four forward steps and step 3 is skipped, the run ends with the cursor
// back at 2.
void advance_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                            std::uint8_t step_count, bool restart_phase) {
  const SequencerCursor saved = state.cursor;
  if (!state.loop_mode && at_traversal_end(state.cursor)) {
    state.running = false;
    state.status = SequencerStatus::Ended;
    state.ended = true;
    return;
  }
  if (move_cursor(state.cursor)) state.wrapped = true;
  enter_sequencer_step(state, steps, step_count, restart_phase, true, saved);
}

// Clamps the start into range, so initial step 9 with four steps becomes 3. Wraps met while
// skipping from there are not counted, since nothing has played yet.
void reset_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                          std::uint8_t step_count) {
  state.cursor.index = std::min(last_index(state.cursor), state.initial_step);
  state.cursor.ascending = true;
  state.entered = false;
  state.wrapped = false;
  state.ended = false;
  enter_sequencer_step(state, steps, step_count, true, false, std::nullopt);
}

}  // namespace velloran::synth
