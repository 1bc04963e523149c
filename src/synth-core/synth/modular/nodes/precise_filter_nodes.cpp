#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"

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

void process_state_variable_filter_node(NarrowStateVariableNode& s, std::span<const float> in,
                                        std::span<const float> c, float note, std::span<float> out) {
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
  const float values[kStateVariableOutputs] = {
      c[5] * high + (c[3] * low + c[4] * band),
      low,
      band,
      high,
      static_cast<float>(r.low + r.high),
      static_cast<float>(r.low + r.high - s.svf.k * r.band),
      static_cast<float>(s.svf.k * r.band),
  };
  const std::size_t n = std::min(out.size(), kStateVariableOutputs);
  for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * output_gain;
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
