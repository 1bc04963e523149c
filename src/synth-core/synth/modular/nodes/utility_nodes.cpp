#include "synth-core/synth/modular/nodes/utility_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"

namespace velloran::synth {
namespace {

void require(bool ok, const char* what) {
  if (!ok) base::panic(what);
}

float math_result(std::uint8_t operation, float a, float b) {
  switch (operation) {
    case 1:
      return a - b;
    case 2:
      return a * b;
    case 3:
      return (std::isnan(a) || b < a) ? b : a;
    case 4:
      return (std::isnan(a) || b > a) ? b : a;
    case 5:
      return std::fabs(a);
    case 6: {
      const float bound = std::fabs(b);
      if (std::isnan(bound)) {
        base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -bound, bound));
      }
      return std::clamp(a, -bound, bound);
    }
    default:
      return a + b;
  }
}

float vca_amount(UtilityState& state, float control_bias, float control_input, float response) {
  // The response update is idempotent: the same bits again change nothing.
  DerivedControlCache& key = state.derived;
  const auto bits = std::bit_cast<std::uint32_t>(response);
  if (!key.keyed || bits != key.bits) {
    key.keyed = true;
    key.bits = bits;
    update_vca_response(state.vca, response);
  }
  float b = control_bias + control_input;
  const float r = state.vca.last_exponent;
  if (!std::isfinite(b) || b <= 0.0f) return 0.0f;
  if (b >= 1.0f) return 1.0f;
  if (r != 0.0f) b = static_cast<float>(std::expm1(static_cast<double>(b) * static_cast<double>(r)) / state.vca.scale);
  return b;
}

// The filter's operands to coefficients, as process_state_variable_filter.
inline __attribute__((always_inline)) void tune_state_variable_filter(FilterNodeState& state,
                                                                      std::span<const float> c,
                                                                      std::span<const float> in, float note) {
  require(c.size() >= 3 && in.size() >= 3, "filter spans cover its ports");
  const float offset = std::clamp((note - 60.0f) * c[2] + in[1], -192.0f, 192.0f);
  if (!base::same_bits(offset, state.offset)) {
    state.offset = offset;
    state.factor = std::exp2(offset / 12.0f);
  }
  const float cutoff = c[0] * state.factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  // The update is idempotent (its sanitised values are never NaN), so the
  // same operands again would leave every coefficient as it is.
  if (!state.keyed || cutoff_bits != state.cutoff_bits || resonance_bits != state.resonance_bits) {
    state.keyed = true;
    state.cutoff_bits = cutoff_bits;
    state.resonance_bits = resonance_bits;
    filter::update_svf_f32_resonance(state.svf, cutoff, resonance);
  }
}

// The voices of a group share their program, so each holds the state the
// first one does; anything else is a broken invariant.
template <class State>
inline __attribute__((always_inline)) State& group_state_of(const LockstepVoiceStep& v) {
  auto* state = std::get_if<State>(&v.node->state);
  if (state == nullptr) base::panic("the voices of a lockstep group share their program");
  return *state;
}

inline __attribute__((always_inline)) UtilityState& utility_state_of(const LockstepVoiceStep& v) {
  return group_state_of<UtilityState>(v);
}

}  // namespace

namespace {

// One utility step of the given kind; inlined so that a group of voices
// with one kind folds the switch away.
inline __attribute__((always_inline)) void step_utility(std::uint8_t kind, UtilityState& state,
                                                        std::span<const float> in, std::span<const float> c,
                                                        const VoicePerformanceContext& signals,
                                                        std::span<float> out) {
  switch (kind) {
    case 1:
      require(in.size() >= 4 && c.size() >= 4 && !out.empty(), "mixer spans cover its ports");
      out[0] = in[0] * c[0] + in[1] * c[1];
      out[0] = out[0] + in[2] * c[2];
      out[0] = out[0] + in[3] * c[3];
      return;
    case 2:
      require(in.size() >= 2 && c.size() >= 3 && !out.empty(), "vca spans cover its ports");
      out[0] = in[0] * vca_amount(state, c[1], in[1], c[2]) * c[0];
      return;
    case 3:
      require(in.size() >= 2 && c.size() >= 2 && !out.empty(), "math spans cover its ports");
      out[0] = math_result(state.operation, in[0], in[1]) * c[0] + c[1];
      return;
    case 4:
      require(!c.empty() && !out.empty(), "constant spans cover its ports");
      out[0] = c[0];
      return;
    case 5: {
      require(in.size() >= 2 && c.size() >= 2 && out.size() >= 2, "output spans cover its ports");
      DerivedControlCache& gains = state.derived;
      const auto bits = std::bit_cast<std::uint32_t>(c[1]);
      if (!gains.keyed || bits != gains.bits) {
        gains.keyed = true;
        gains.bits = bits;
        gains.left = std::sqrt(1.0f - c[1]);
        gains.right = std::sqrt(1.0f + c[1]);
      }
      out[0] = c[0] * in[0] * gains.left;
      out[1] = c[0] * in[1] * gains.right;
      return;
    }
    default:
      require(out.size() >= 8, "performance node has eight outputs");
      out[0] = signals.frequency;
      out[1] = signals.note;
      out[2] = signals.gate;
      out[3] = signals.velocity;
      out[4] = signals.pressure;
      out[5] = signals.mod_wheel;
      out[6] = signals.pitch_bend;
      out[7] = signals.timbre;
      return;
  }
}

template <std::uint8_t Kind>
void step_utility_group(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                        std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    step_utility(Kind, utility_state_of(v), std::span<const float>(v.inputs, input_span), v.node->controls.controls,
                 *v.context, std::span<float>(v.outputs, output_count));
    for (std::uint32_t k = 0; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
}

}  // namespace

void process_utility_node(UtilityState& state, std::span<const float> in, std::span<const float> c,
                          const VoicePerformanceContext& signals, std::span<float> out) {
  step_utility(state.kind, state, in, c, signals, out);
}

template <class C>
void process_utility_node_wide(UtilityState& state, std::span<const double> in, std::span<const C> controls,
                               const WideVoicePerformanceContext& signals, std::span<double> out) {
  const auto c = [&](std::size_t i) { return static_cast<double>(controls[i]); };
  switch (state.kind) {
    case 1:
      require(in.size() >= 4 && controls.size() >= 4 && !out.empty(), "mixer spans cover its ports");
      out[0] = in[0] * c(0) + in[1] * c(1);
      out[0] = out[0] + in[2] * c(2);
      out[0] = out[0] + in[3] * c(3);
      return;
    case 2: {
      require(in.size() >= 2 && controls.size() >= 3 && !out.empty(), "vca spans cover its ports");
      const double k = std::isfinite(c(2)) ? std::clamp(c(2), 0.0, 8.0) : 0.0;
      if (!base::same_bits(k, state.wide_curve)) {
        state.wide_curve = k;
        state.wide_curve_scale = std::expm1(k);
      }
      double g = c(1) + in[1];
      if (!std::isfinite(g) || g <= 0.0) {
        g = 0.0;
      } else if (g >= 1.0) {
        g = 1.0;
      } else if (k != 0.0) {
        g = std::expm1(g * k) / state.wide_curve_scale;
      }
      out[0] = in[0] * g * c(0);
      return;
    }
    case 3: {
      require(in.size() >= 2 && controls.size() >= 2 && !out.empty(), "math spans cover its ports");
      const double a = in[0];
      const double b = in[1];
      double r = a + b;
      switch (state.operation) {
        case 1: r = a - b; break;
        case 2: r = a * b; break;
        case 3: r = (std::isnan(a) || b < a) ? b : a; break;
        case 4: r = (std::isnan(a) || b > a) ? b : a; break;
        case 5: r = std::fabs(a); break;
        case 6: {
          const double bound = std::fabs(b);
          if (std::isnan(bound)) {
            base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -bound, bound));
          }
          r = std::clamp(a, -bound, bound);
          break;
        }
        default: break;
      }
      out[0] = r * c(0) + c(1);
      return;
    }
    case 4:
      require(!controls.empty() && !out.empty(), "constant spans cover its ports");
      out[0] = c(0);
      return;
    case 5: {
      require(in.size() >= 2 && controls.size() >= 2 && out.size() >= 2, "output spans cover its ports");
      out[0] = c(0) * in[0] * std::sqrt(1.0 - c(1));
      out[1] = c(0) * in[1] * std::sqrt(1.0 + c(1));
      return;
    }
    default:
      require(out.size() >= 8, "performance node has eight outputs");
      out[0] = signals.frequency;
      out[1] = signals.note;
      out[2] = signals.gate;
      out[3] = signals.velocity;
      out[4] = signals.pressure;
      out[5] = signals.mod_wheel;
      out[6] = signals.pitch_bend;
      out[7] = signals.timbre;
      return;
  }
}

template void process_utility_node_wide<float>(UtilityState&, std::span<const double>, std::span<const float>,
                                               const WideVoicePerformanceContext&, std::span<double>);
template void process_utility_node_wide<double>(UtilityState&, std::span<const double>, std::span<const double>,
                                                const WideVoicePerformanceContext&, std::span<double>);

FilterNodeState new_filter_node_state(float sample_rate, std::uint8_t mode) {
  FilterNodeState state;
  state.svf = filter::new_svf_filter_f32(sample_rate);
  state.svf.response = mode;
  return state;
}

float process_state_variable_filter(FilterNodeState& state, std::span<const float> c, std::span<const float> in,
                                    float note) {
  tune_state_variable_filter(state, c, in, note);
  return filter::process_svf_f32_sample(state.svf, in[0]);
}

bool step_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<FilterNodeState>(voices[0].node->state)) return false;
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    auto& state = group_state_of<FilterNodeState>(v);
    const std::span<const float> in(v.inputs, input_span);
    tune_state_variable_filter(state, v.node->controls.controls, in, v.context->note);
    v.outputs[0] = filter::sanitize_signal(filter::process_svf_f32_sample(state.svf, in[0]));
    for (std::uint32_t k = 1; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
  return true;
}

bool step_utilities_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count) {
  if (voices.empty()) return true;
  const auto* first = std::get_if<UtilityState>(&voices[0].node->state);
  if (first == nullptr) return false;
  // One compiled node, so one kind in every voice.
  switch (first->kind) {
    case 1:
      step_utility_group<1>(voices, input_span, output_count);
      break;
    case 2:
      step_utility_group<2>(voices, input_span, output_count);
      break;
    case 3:
      step_utility_group<3>(voices, input_span, output_count);
      break;
    case 4:
      step_utility_group<4>(voices, input_span, output_count);
      break;
    case 5:
      step_utility_group<5>(voices, input_span, output_count);
      break;
    default:
      step_utility_group<0>(voices, input_span, output_count);
      break;
  }
  return true;
}

}  // namespace velloran::synth
