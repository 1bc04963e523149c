#pragma once

// The comb resonator node: an excitation written into a delay history whose
// length follows the node's pitch; the delayed signal passes a one-pole
// damping filter and returns with a signed feedback set directly or derived
// from a decay time. The state is the tuning cache of the shared pitch law,
// the coefficient state with its history, the mode and the reset edge.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/comb/comb_coefficient_state.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"

namespace velloran::synth {

// Controls: ratio, coarse (semitones), fine (cents), feedback or decay time
// (by mode), damping, input gain, output gain, mix, retrigger.
inline constexpr std::size_t kCombControlCount = 9;
// Inputs: audio, frequency, transpose, linear FM, feedback, damping, decay
// and mix offsets; the ninth, reset, is read by the sample step only.
inline constexpr std::size_t kCombInputFrame = 8;
inline constexpr std::size_t kCombInputCount = 9;
inline constexpr std::size_t kCombOutputCount = 10;

struct CombNodeState {
  FrequencyCacheF32 tuning;
  CombCoefficientState coefficients;
  CombMode mode = CombMode::Feedback;
  // The previous reset input was high (1) or not (0).
  std::uint8_t flag = 0;
};

// This sample's coefficient request: the frequency from the shared pitch law
// over the frequency, transpose and linear FM inputs, and the other settings
// with their input offsets (the feedback offset counts only in feedback
// mode, the decay offset only in the decay modes). Never allocates.
void apply_comb_controls(CombNodeState& state, std::span<const float> input_frame, std::span<const float> controls);

// A new state with an empty history, primed by one control update at a
// 440 Hz note with every other input 0.
CombNodeState new_comb_node_state(const CombHistoryLayout& layout, CombMode mode, std::span<const float> controls);

// One sample; outputs in port order: out, wet, excitation, written, damped,
// fed back, actual feedback, delay (whole samples plus weight), decay
// limited, effective frequency. Never allocates.
void process_comb_resonator(CombNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                            std::span<float> outputs);

// Empties the history (write position, fill count, loop filter memory) and
// clears the reset edge: a reset edge or a note start with retrigger.
void clear_comb_resonance(CombNodeState& state);
// The voice's note start: clears the resonance when "Clear resonance on
// note" is at least 0.5; true when it did.
bool restart_comb_on_note(CombNodeState& state, std::span<const float> controls);

// Afterwards the target equals the source in every field; the histories must
// have the same capacity. Never allocates.
void copy_comb_node_state(CombNodeState& target, const CombNodeState& source);

}  // namespace velloran::synth
