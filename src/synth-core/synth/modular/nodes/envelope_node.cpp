#include "synth-core/synth/modular/nodes/envelope_node.hpp"

#include <type_traits>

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

// gate_envelope for a voice whose law has form L, found once: the stage is
// read and set in the form itself, with no look at the variant between.
template <class L>
inline __attribute__((always_inline)) float gate_envelope_form(EnvelopeNodeState& state, L* e,
                                                               std::span<const float> c, bool controls_changed,
                                                               float gate) {
  if (c.size() < 5) base::panic("envelope node reads five controls");
  if (controls_changed) {
    bool differs = false;
    for (std::size_t i = 0; i < 4; ++i) differs = differs || !base::same_bits(c[i], state.applied[i]);
    if (differs) {
      reconfigure_envelope_law(state.engine, config_of(c));
      for (std::size_t i = 0; i < 4; ++i) state.applied[i] = c[i];
    }
  }
  // Reconfiguring retunes the form in place, so `e` still holds the law.
  const bool high = gate >= 0.5f;
  if (high && !state.gate_high) {
    e->stage = EnvelopeStage::Attack;
  } else if (!high && state.gate_high && e->stage != EnvelopeStage::Idle) {
    e->stage = EnvelopeStage::Release;
  }
  state.gate_high = high;
  if constexpr (std::is_same_v<L, AccurateEnvelope>) {
    return step_accurate_envelope(*e) * c[4];
  } else {
    return step_legacy_envelope(*e) * c[4];
  }
}

// gate_envelope_form on whichever form the voice's law has.
inline __attribute__((always_inline)) float gate_envelope(EnvelopeNodeState& state, std::span<const float> c,
                                                          bool controls_changed, float gate) {
  if (auto* a = std::get_if<AccurateEnvelope>(&state.engine.form)) {
    return gate_envelope_form<AccurateEnvelope>(state, a, c, controls_changed, gate);
  }
  return gate_envelope_form<LegacyEnvelope>(state, std::get_if<LegacyEnvelope>(&state.engine.form), c,
                                            controls_changed, gate);
}

// The group's step when the first voice's law has form L (the program's
// law, so every voice's); a voice of the other form (none in a program's
// group) takes the gate that looks.
template <class L>
void step_envelope_group(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    // The voices of a group share their program, so each holds this state.
    auto* state = std::get_if<EnvelopeNodeState>(&v.node->state);
    if (state == nullptr) base::panic("the voices of a lockstep group share their program");
    const std::span<const float> c = v.node->controls.controls;
    L* const form = std::get_if<L>(&state->engine.form);
    const float y = form != nullptr ? gate_envelope_form<L>(*state, form, c, v.controls_changed, v.inputs[0])
                                    : gate_envelope(*state, c, v.controls_changed, v.inputs[0]);
    v.outputs[0] = filter::sanitize_signal(y);
    for (std::uint32_t k = 1; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
}

}  // namespace

float apply_envelope_gate(EnvelopeNodeState& state, std::span<const float> c, bool controls_changed, float gate) {
  return gate_envelope(state, c, controls_changed, gate);
}

bool step_envelopes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count) {
  (void)input_span;
  if (voices.empty()) return true;
  const auto* first = std::get_if<EnvelopeNodeState>(&voices[0].node->state);
  if (first == nullptr) return false;
  if (first->engine.accurate()) {
    step_envelope_group<AccurateEnvelope>(voices, output_count);
  } else {
    step_envelope_group<LegacyEnvelope>(voices, output_count);
  }
  return true;
}

}  // namespace velloran::synth
