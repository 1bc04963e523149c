#pragma once

// The envelope node: an ADSR law driven by its gate input (high at 0.5 or
// more, NaN low), reconfigured only when a stage control changes its bits.

#include <array>
#include <span>

#include "synth-core/synth/envelope/envelope_law.hpp"

namespace velloran::synth {

struct EnvelopeNodeState {
  EnvelopeLaw engine;
  // Attack, decay, sustain, release as last applied.
  std::array<float, 4> applied{};
  bool gate_high = false;
};

EnvelopeNodeState new_envelope_node_state(std::span<const float> controls, bool accurate, float sample_rate);
// Controls: attack, decay, sustain, release, level; returns output 0.
float apply_envelope_gate(EnvelopeNodeState& state, std::span<const float> controls, bool controls_changed,
                          float gate);

struct LockstepVoiceStep;

// The envelope step of one program's node for several voices at once
// (lockstep_step.hpp), each voice's bits as it would step alone.
bool step_envelopes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count);

}  // namespace velloran::synth
