#pragma once

// How a control sequencer moves from step to step: one move in the cursor's
// direction (wrapping forward and reverse, turning in ping-pong), passing
// over Skip steps, holding at Stop steps and ending one-shot traversals.
// Every result is left in the state.

#include <cstdint>
#include <optional>
#include <span>

#include "synth-core/synth/modular/nodes/control_sequencer_state.hpp"

namespace velloran::synth {

// Enters the step under the cursor, passing over Skip steps (at most
// 2 x count moves). `saved` is put back when no step can be entered.
void enter_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                          std::uint8_t step_count, bool restart_phase, bool count_wraps,
                          std::optional<SequencerCursor> saved);
// One move, then entering the step reached.
void advance_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                            std::uint8_t step_count, bool restart_phase);
// A jump to the reset step, then entering it.
void reset_sequencer_step(ControlSequencerState& state, std::span<const SequencerStep> steps,
                          std::uint8_t step_count);

// The step at `index` as the sequencer reads it: sanitised, or the default
// step beyond the table.
SequencerStep read_sequencer_step(std::span<const SequencerStep> steps, std::uint8_t step_count,
                                  std::uint8_t index);

}  // namespace velloran::synth
