#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

template <class T>
T cached_exp2_semitones(ExponentCache<T>& cache, T semitones) {
  if (!base::same_bits(semitones, cache.argument)) {
    cache.argument = semitones;
    cache.result = std::exp2(semitones / T(12));
  }
  return cache.result;
}

// 0 dB when not finite, else clamped; 10^(dB / 20) through the cache.
template <class T>
T cached_decibels(ExponentCache<T>& cache, T db, T lo, T hi) {
  db = std::isfinite(db) ? std::clamp(db, lo, hi) : T(0);
  if (!base::same_bits(db, cache.argument)) {
    cache.argument = db;
    cache.result = std::pow(T(10), db / T(20));
  }
  return cache.result;
}

template <class T>
T tuning_factor(ExponentCache<T>& cache, T note, T key_tracking, T offset) {
  return cached_exp2_semitones(cache, std::clamp((note - T(60)) * key_tracking + offset, T(-192), T(192)));
}

void require_ports(std::size_t inputs, std::size_t controls) {
  if (inputs < kStateVariableInputs || controls < kStateVariableControls) {
    base::panic("filter node spans cover its ports");
  }
}

}  // namespace

template <class T>
StateVariableNodeState<T> new_state_variable_node(float sample_rate) {
  StateVariableNodeState<T> s;
  s.svf = filter::new_svf_filter(sample_rate);
  return s;
}

template StateVariableNodeState<float> new_state_variable_node<float>(float);
template StateVariableNodeState<double> new_state_variable_node<double>(float);

namespace {

inline __attribute__((always_inline)) void step_narrow_state_variable(NarrowStateVariableNode& s,
                                                                      std::span<const float> in,
                                                                      std::span<const float> c, float note,
                                                                      std::span<float> out) {
  require_ports(in.size(), c.size());
  const float factor = tuning_factor(s.tuning, note, c[2], in[1]);
  const float cutoff = c[0] * factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  // The update is idempotent (its sanitised values are never NaN), so the
  // same operands again would leave every coefficient as it is.
  if (!s.keyed || cutoff_bits != s.cutoff_bits || resonance_bits != s.resonance_bits) {
    s.keyed = true;
    s.cutoff_bits = cutoff_bits;
    s.resonance_bits = resonance_bits;
    filter::update_svf_coefficients_narrow(s.svf, cutoff, resonance);
  }
  const float input_gain = cached_decibels(s.input_gain, c[6] + in[3], -96.0f, 24.0f);
  const float output_gain = cached_decibels(s.output_gain, c[7], -96.0f, 24.0f);
  const double x = static_cast<double>(in[0] * input_gain);
  const filter::SvfOutputs<double> r = filter::step_svf(s.svf, x);
  const auto low = static_cast<float>(r.low);
  const auto band = static_cast<float>(r.band);
  const auto high = static_cast<float>(r.high);
  const float mixed = c[5] * high + (c[3] * low + c[4] * band);
  const auto notch = static_cast<float>(r.low + r.high);
  const auto allpass = static_cast<float>(r.low + r.high - s.svf.k * r.band);
  const auto normalised = static_cast<float>(s.svf.k * r.band);
  // Every port is wired in a walk; straight stores spare the round trip
  // through a table.
  if (out.size() >= kStateVariableOutputs) {
    out[0] = mixed * output_gain;
    out[1] = low * output_gain;
    out[2] = band * output_gain;
    out[3] = high * output_gain;
    out[4] = notch * output_gain;
    out[5] = allpass * output_gain;
    out[6] = normalised * output_gain;
    return;
  }
  const float values[kStateVariableOutputs] = {mixed, low, band, high, notch, allpass, normalised};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i] * output_gain;
}

}  // namespace

void process_state_variable_filter_node(NarrowStateVariableNode& s, std::span<const float> in,
                                        std::span<const float> c, float note, std::span<float> out) {
  step_narrow_state_variable(s, in, c, note, out);
}

bool step_state_variable_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                               std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<NarrowStateVariableNode>(voices[0].node->state)) return false;
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    const std::size_t own = std::min<std::size_t>(v.node->output_count, output_count);
    // The voices of a group share their program, so each holds this state.
    auto* state = std::get_if<NarrowStateVariableNode>(&v.node->state);
    if (state == nullptr) base::panic("the voices of a lockstep group share their program");
    step_narrow_state_variable(*state, std::span<const float>(v.inputs, input_span), v.node->controls.controls,
                               v.context->note, std::span<float>(v.outputs, own));
    for (std::uint32_t k = 0; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
  return true;
}

void process_precise_state_variable_filter_node(PreciseStateVariableNode& s, std::span<const double> in,
                                                std::span<const double> c, double note, std::span<double> out) {
  require_ports(in.size(), c.size());
  const double factor = tuning_factor(s.tuning, note, c[2], in[1]);
  filter::update_svf_coefficients(s.svf, c[0] * factor, c[1] + in[2]);
  const double input_gain = cached_decibels(s.input_gain, c[6] + in[3], -96.0, 24.0);
  const double output_gain = cached_decibels(s.output_gain, c[7], -96.0, 24.0);
  const filter::SvfOutputs<double> r = filter::step_svf(s.svf, in[0] * input_gain);
  const double values[kStateVariableOutputs] = {
      c[5] * r.high + (c[3] * r.low + c[4] * r.band),
      r.low,
      r.band,
      r.high,
      r.low + r.high,
      r.low + r.high - s.svf.k * r.band,
      s.svf.k * r.band,
  };
  const std::size_t n = std::min(out.size(), kStateVariableOutputs);
  for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * output_gain;
}

PreciseLadderNodeState new_precise_ladder_node(float sample_rate, std::uint8_t mode) {
  PreciseLadderNodeState s;
  s.filter = filter::new_ladder_filter(sample_rate);
  s.mode = mode == 1 ? filter::LadderMode::highpass : filter::LadderMode::lowpass;
  return s;
}

void process_precise_ladder_filter_node(PreciseLadderNodeState& s, std::span<const double> in,
                                        std::span<const double> c, double note, std::span<double> out) {
  if (in.size() < 4 || c.size() < 8 || out.size() < kPreciseLadderOutputs) {
    base::panic("ladder spans cover its ports");
  }
  const double factor = tuning_factor(s.tuning, note, c[2], in[1]);
  filter::update_ladder_filter(s.filter, {c[0] * factor, c[1] + in[2], c[3] + in[3], c[4], c[5]});
  const filter::LadderOutputs r = filter::process_ladder_sample(s.filter, in[0]);
  const double gain = cached_decibels(s.output_gain, c[7], -36.0, 12.0);
  out[0] = filter::interpolate_ladder_slope(r, s.mode, c[6]) * gain;
  out[1] = r.lowpass[0] * gain;
  out[2] = r.lowpass[1] * gain;
  out[3] = r.lowpass[2] * gain;
  out[4] = r.lowpass[3] * gain;
  out[5] = r.highpass[3] * gain;
  out[6] = r.bandpass[0] * gain;
  out[7] = r.bandpass[1] * gain;
}

}  // namespace velloran::synth
