#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {

void apply_comb_controls(CombNodeState& state, std::span<const float> input_frame, std::span<const float> controls) {
  if (input_frame.size() < kCombInputFrame || controls.size() < kCombControlCount - 1) {
    base::panic("comb node: fewer inputs or controls than its catalogue requires");
  }
  const float s = std::clamp(controls[1] + controls[2] / 100.0f + input_frame[2], -192.0f, 192.0f);
  if (!base::same_bits(s, state.cached_transpose)) {
    state.cached_transpose = s;
    state.cached_ratio = std::exp2(s / 12.0f);
  }
  constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  const bool feedback_mode = state.mode == CombMode::Feedback;
  CombControls raw;
  raw.frequency = static_cast<double>(input_frame[1]) * static_cast<double>(controls[0]) *
                  static_cast<double>(state.cached_ratio);
  // The fourth control is the feedback or the decay time; the other one
  // takes its default.
  raw.feedback = feedback_mode ? static_cast<double>(controls[3]) : kUnset;
  raw.decay_ms = feedback_mode ? kUnset : static_cast<double>(controls[3]);
  raw.damping = controls[4];
  raw.input_gain = controls[5];
  raw.output_level = controls[6];
  raw.wet_mix = controls[7];
  update_comb_coefficients(state.coefficients, raw);
}

CombNodeState new_comb_node_state(const CombHistoryLayout& layout, CombMode mode, std::span<const float> controls) {
  CombNodeState state;
  state.coefficients = new_comb_coefficient_state(layout, mode);
  state.mode = mode;
  state.flag = 0;
  constexpr float frame[kCombInputFrame] = {0.0f, 440.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  apply_comb_controls(state, frame, controls);
  return state;
}

void copy_comb_node_state(CombNodeState& target, const CombNodeState& source) {
  target.cached_transpose = source.cached_transpose;
  target.cached_ratio = source.cached_ratio;
  const CombCoefficientState& from = source.coefficients;
  CombCoefficientState& to = target.coefficients;
  to.layout = from.layout;
  copy_comb_history(to.history, from.history);
  to.resolved = from.resolved;
  to.damping_memory = from.damping_memory;
  to.law = from.law;
  to.mode = from.mode;
  target.mode = source.mode;
  target.flag = source.flag;
}

}  // namespace velloran::synth
