#pragma once

// The control_sequencer node: 1 to 32 steps of three rows, walked on its
// own rate or a wired clock, with reset, start, stop, addressing and
// per-step triggers.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/control_sequencer_state.hpp"

namespace velloran::synth {

// The inputs of one sample; absent inputs carry no edges.
struct ControlSequencerInputs {
  float clock = 0.0f;
  bool clock_present = false;
  float reset = 0.0f;
  bool reset_present = false;
  float address = 0.0f;
  bool address_present = false;
  float start = 0.0f;
  bool start_present = false;
  float stop = 0.0f;
  bool stop_present = false;
  bool enable = true;
  float rate_offset = 0.0f;
  std::array<float, kMaxSequencerSteps> trigger{};
  std::array<bool, kMaxSequencerSteps> trigger_present{};
};

struct ControlSequencerResult {
  std::array<float, 3> rows{};
  double phase = 0.0;
  std::uint8_t index = 0;
  bool gate = false;
  bool entered = false;
  bool wrapped = false;
  bool stopped = false;
  bool ended = false;
};

struct ControlSequencer {
  std::uint8_t step_count = 1;
  // clock, reset, enable, address, rate offset, start, stop, then triggers.
  std::array<bool, 7 + kMaxSequencerSteps> wired{};
  std::array<SequencerStep, kMaxSequencerSteps> steps{};
  ControlSequencerControls loaded;
  ControlSequencerState state;
};

// `wired` holds one flag per input port in catalogue order.
ControlSequencer new_control_sequencer(std::uint8_t step_count, std::span<const bool> wired,
                                       std::span<const float> controls, double sample_rate);

// Note start when "Reset on note" is at least 0.5: controls reloaded, the
// cursor back at the reset step, nothing running, every flag cleared.
void reset_control_sequencer(ControlSequencer& node, std::span<const float> controls);

ControlSequencerResult advance_control_sequencer(ControlSequencerState& state,
                                                 std::span<const SequencerStep> steps, std::uint8_t step_count,
                                                 const ControlSequencerInputs& inputs);

void process_control_sequencer(ControlSequencer& node, std::span<const float> inputs,
                               std::span<const float> controls, std::span<float> outputs);

}  // namespace velloran::synth
