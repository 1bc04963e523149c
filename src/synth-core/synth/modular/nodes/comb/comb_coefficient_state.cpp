/*
 * Holds a comb's resolved controls, its history and the feedback law worked out from them.
 * Creation starts from default controls, and each update resolves the new ones against the stored
 * layout but recomputes the law only when a value it is keyed on has changed.
 */
#include "synth-core/synth/modular/nodes/comb/comb_coefficient_state.hpp"

#include <cmath>

#include "base/float_bits.hpp"

namespace velloran::synth {

CombCoefficientState new_comb_coefficient_state(const CombHistoryLayout& layout, CombMode mode) {
  const CombControls defaults{};
  CombCoefficientState state;
  state.resolved = resolve_comb_controls(defaults, layout);
  state.law = compute_comb_feedback_law(layout, mode, defaults);
  state.history = new_comb_history(layout.capacity);
  state.layout = layout;
  state.mode = mode;
  state.damping_memory = 0.0;
  return state;
}

void update_comb_coefficients(CombCoefficientState& state, const CombControls& controls) {
  const CombControls next = resolve_comb_controls(controls, state.layout);
  const double raw = std::isfinite(controls.frequency) ? controls.frequency : 440.0;
  using base::same_bits;
  const bool unchanged = same_bits(next.frequency, state.resolved.frequency) &&
                         same_bits(next.feedback, state.resolved.feedback) &&
                         same_bits(next.damping, state.resolved.damping) &&
                         same_bits(next.decay_ms, state.resolved.decay_ms) && same_bits(raw, state.law.raw_frequency);
  if (!unchanged) state.law = compute_comb_feedback_law(state.layout, state.mode, controls);
  // Stored even when the law is kept: input gain, output level and wet mix are not in the test
  // above, yet must still take effect.
  state.resolved = next;
}

}  // namespace velloran::synth
