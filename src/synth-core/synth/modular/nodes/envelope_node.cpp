#include "synth-core/synth/modular/nodes/envelope_node.hpp"

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

AdsrConfig config_of(std::span<const float> c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace

EnvelopeNodeState new_envelope_node_state(std::span<const float> controls, bool accurate, float sample_rate) {
  if (controls.size() < 4) base::panic("envelope node reads four stage controls");
  EnvelopeNodeState state{build_envelope_law(config_of(controls), accurate, sample_rate), {}, false};
  for (std::size_t i = 0; i < 4; ++i) state.applied[i] = controls[i];
  return state;
}

namespace {

inline __attribute__((always_inline)) float gate_envelope(EnvelopeNodeState& state, std::span<const float> c,
                                                          bool controls_changed, float gate) {
  if (c.size() < 5) base::panic("envelope node reads five controls");
  if (controls_changed) {
    bool differs = false;
    for (std::size_t i = 0; i < 4; ++i) differs = differs || !base::same_bits(c[i], state.applied[i]);
    if (differs) {
      reconfigure_envelope_law(state.engine, config_of(c));
      for (std::size_t i = 0; i < 4; ++i) state.applied[i] = c[i];
    }
  }
  const bool high = gate >= 0.5f;
  if (high && !state.gate_high) {
    state.engine.set_stage(EnvelopeStage::Attack);
  } else if (!high && state.gate_high && state.engine.stage() != EnvelopeStage::Idle) {
    state.engine.set_stage(EnvelopeStage::Release);
  }
  state.gate_high = high;
  return step_envelope_law(state.engine) * c[4];
}

}  // namespace

float apply_envelope_gate(EnvelopeNodeState& state, std::span<const float> c, bool controls_changed, float gate) {
  return gate_envelope(state, c, controls_changed, gate);
}

bool step_envelopes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count) {
  (void)input_span;
  if (voices.empty()) return true;
  if (!std::holds_alternative<EnvelopeNodeState>(voices[0].node->state)) return false;
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    // The voices of a group share their program, so each holds this state.
    auto* state = std::get_if<EnvelopeNodeState>(&v.node->state);
    if (state == nullptr) base::panic("the voices of a lockstep group share their program");
    const float y = gate_envelope(*state, v.node->controls.controls, v.controls_changed, v.inputs[0]);
    v.outputs[0] = filter::sanitize_signal(y);
    for (std::uint32_t k = 1; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
  return true;
}

}  // namespace velloran::synth
