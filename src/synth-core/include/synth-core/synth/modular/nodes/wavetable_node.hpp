#pragma once

// The wavetable source's point form: the shared pitch law drives a phase
// that reads the node's prepared wavetable bank at a frame position, with
// phase modulation added to the read phase. The bank is shared read-only by
// every voice.

#include <memory>
#include <span>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"

namespace velloran::synth {

struct WavetableBank;

// Inputs: frequency, transpose, linear FM, phase modulation, position
// offset. Controls: ratio, coarse, fine, level, frame position, start
// phase, retrigger, phase modulation index.
inline constexpr std::size_t kWavetableInputs = 5;
inline constexpr std::size_t kWavetableControls = 8;

struct WavetableNodeState {
  // Null when the instrument prepared no bank for the node: silence.
  std::shared_ptr<const WavetableBank> bank;
  double phase = 0.0;
  FrequencyCacheF32 tuning;
};

WavetableNodeState new_wavetable_node(std::shared_ptr<const WavetableBank> bank, std::span<const float> controls);
float process_moment_source(WavetableNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                            float sample_rate);
void retrigger_moment_source_phase(WavetableNodeState& state, double phase);

}  // namespace velloran::synth
