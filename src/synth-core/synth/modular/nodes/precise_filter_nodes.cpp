#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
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

namespace {

// A group's filter operands, states and mix, lanes = voices; the step runs
// in binary64 as the filter's own step does, the mix and the gains in
// binary32 as the adapter's. Left unset at construction: the gather fills
// every lane the step reads.
struct StateVariableLanes {
  alignas(64) double x[lanes::kGroup];
  alignas(64) double ic1[lanes::kGroup];
  alignas(64) double ic2[lanes::kGroup];
  alignas(64) double g[lanes::kGroup];
  alignas(64) double k[lanes::kGroup];
  // The step coefficients the lanes derive from g and k.
  alignas(64) double a1[lanes::kGroup];
  alignas(64) double a2[lanes::kGroup];
  alignas(64) double a3[lanes::kGroup];
  alignas(64) float low_gain[lanes::kGroup];
  alignas(64) float band_gain[lanes::kGroup];
  alignas(64) float high_gain[lanes::kGroup];
  alignas(64) float output_gain[lanes::kGroup];
  alignas(64) float out[kStateVariableOutputs][lanes::kGroup];
};

// The filter's step coefficients, filter::step_svf and the adapter's seven
// outputs, scaled and sanitised, in every lane: each lane takes the scalar
// operations in their order. A lane whose cutoff and damping did not move
// derives the coefficients it holds again, the same bits.
[[gnu::always_inline]] inline void step_state_variable_lanes(StateVariableLanes& l) {
  const double* __restrict xs = l.x;
  double* __restrict ic1 = l.ic1;
  double* __restrict ic2 = l.ic2;
  const double* __restrict gs = l.g;
  const double* __restrict ks = l.k;
  double* __restrict a1 = l.a1;
  double* __restrict a2 = l.a2;
  double* __restrict a3 = l.a3;
  const float* __restrict c3 = l.low_gain;
  const float* __restrict c4 = l.band_gain;
  const float* __restrict c5 = l.high_gain;
  const float* __restrict gains = l.output_gain;
  float* __restrict o0 = l.out[0];
  float* __restrict o1 = l.out[1];
  float* __restrict o2 = l.out[2];
  float* __restrict o3 = l.out[3];
  float* __restrict o4 = l.out[4];
  float* __restrict o5 = l.out[5];
  float* __restrict o6 = l.out[6];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const double x = xs[i];
    const double c1 = ic1[i];
    const double c2 = ic2[i];
    const double k = ks[i];
    const filter::SvfStepCoefficients<double> a = filter::svf_step_coefficients(gs[i], k);
    a1[i] = a.a1;
    a2[i] = a.a2;
    a3[i] = a.a3;
    const double d = x - c2;
    const double band = d * a.a2 + a.a1 * c1;
    const double low = d * a.a3 + (a.a2 * c1 + c2);
    ic1[i] = 2.0 * band - c1;
    ic2[i] = 2.0 * low - c2;
    const double high = x - band * k - low;
    const auto low_f = static_cast<float>(low);
    const auto band_f = static_cast<float>(band);
    const auto high_f = static_cast<float>(high);
    const float gain = gains[i];
    const float mixed = c5[i] * high_f + (c3[i] * low_f + c4[i] * band_f);
    o0[i] = lanes::sanitized(mixed * gain);
    o1[i] = lanes::sanitized(low_f * gain);
    o2[i] = lanes::sanitized(band_f * gain);
    o3[i] = lanes::sanitized(high_f * gain);
    o4[i] = lanes::sanitized(static_cast<float>(low + high) * gain);
    o5[i] = lanes::sanitized(static_cast<float>(low + high - k * band) * gain);
    o6[i] = lanes::sanitized(static_cast<float>(k * band) * gain);
  }
}

void step_state_variable_lanes_sse2(StateVariableLanes& l) { step_state_variable_lanes(l); }
__attribute__((target("avx"))) void step_state_variable_lanes_avx(StateVariableLanes& l) {
  step_state_variable_lanes(l);
}
__attribute__((target("avx2"))) void step_state_variable_lanes_avx2(StateVariableLanes& l) {
  step_state_variable_lanes(l);
}
__attribute__((target("avx512f"))) void step_state_variable_lanes_avx512(StateVariableLanes& l) {
  step_state_variable_lanes(l);
}

void step_state_variable_lanes_at(std::uint8_t level, StateVariableLanes& l) {
  switch (level) {
    case 3: step_state_variable_lanes_avx512(l); break;
    case 2: step_state_variable_lanes_avx2(l); break;
    case 1: step_state_variable_lanes_avx(l); break;
    default: step_state_variable_lanes_sse2(l); break;
  }
}

// The adapter's tuning, coefficient update and gains for one voice, as its
// single step takes them (the bit-keyed caches move here), up to the step
// coefficients, which the lanes derive; its filter operands into lane i.
void gather_state_variable_lane(StateVariableLanes& l, std::size_t i, NarrowStateVariableNode& s,
                                std::span<const float> in, std::span<const float> c, float note) {
  require_ports(in.size(), c.size());
  const float factor = tuning_factor(s.tuning, note, c[2], in[1]);
  const float cutoff = c[0] * factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  if (!s.keyed || cutoff_bits != s.cutoff_bits || resonance_bits != s.resonance_bits) {
    // The damping was derived from these resonance bits when they were
    // keyed, so only the cutoff is new.
    const bool same_resonance = s.keyed && resonance_bits == s.resonance_bits;
    s.keyed = true;
    s.cutoff_bits = cutoff_bits;
    s.resonance_bits = resonance_bits;
    if (same_resonance) {
      filter::stage_svf_cutoff_narrow(s.svf, cutoff);
    } else {
      filter::stage_svf_coefficients_narrow(s.svf, cutoff, resonance);
    }
  }
  const float input_gain = cached_decibels(s.input_gain, c[6] + in[3], -96.0f, 24.0f);
  l.output_gain[i] = cached_decibels(s.output_gain, c[7], -96.0f, 24.0f);
  l.x[i] = static_cast<double>(in[0] * input_gain);
  l.ic1[i] = s.svf.ic1eq;
  l.ic2[i] = s.svf.ic2eq;
  l.g[i] = s.svf.g;
  l.k[i] = s.svf.k;
  l.low_gain[i] = c[3];
  l.band_gain[i] = c[4];
  l.high_gain[i] = c[5];
}

void clear_state_variable_lane(StateVariableLanes& l, std::size_t i) {
  for (double* a : {l.x, l.ic1, l.ic2, l.g, l.k}) a[i] = 0.0;
  for (float* a : {l.low_gain, l.band_gain, l.high_gain, l.output_gain}) a[i] = 0.0f;
}

}  // namespace

bool step_state_variable_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                               std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<NarrowStateVariableNode>(voices[0].node->state)) return false;
  // Each voice's state, controls and inputs lie apart from the others'; the
  // gather waits on them one voice after another unless fetched first.
  for (const LockstepVoiceStep& v : voices) {
    const char* state = reinterpret_cast<const char*>(&v.node->state);
    for (std::size_t b = 0; b < sizeof(NarrowStateVariableNode); b += 64) __builtin_prefetch(state + b, 1);
    __builtin_prefetch(v.node->controls.controls.data());
    __builtin_prefetch(v.inputs);
    __builtin_prefetch(v.context);
  }
  const std::uint8_t level = lanes::lane_level();
  StateVariableLanes l;
  std::array<NarrowStateVariableNode*, lanes::kGroup> lane_of;
  for (std::size_t first = 0; first < voices.size(); first += lanes::kGroup) {
    const std::size_t count = std::min(lanes::kGroup, voices.size() - first);
    for (std::size_t i = 0; i < lanes::kGroup; ++i) {
      lane_of[i] = nullptr;
      if (i >= count) {
        clear_state_variable_lane(l, i);
        continue;
      }
      const LockstepVoiceStep& v = voices[first + i];
      // The voices of a group share their program, so each holds this state.
      auto* state = std::get_if<NarrowStateVariableNode>(&v.node->state);
      if (state == nullptr) base::panic("the voices of a lockstep group share their program");
      const std::span<const float> in(v.inputs, input_span);
      const std::size_t own = std::min<std::size_t>(v.node->output_count, output_count);
      if (own < kStateVariableOutputs) {
        // Fewer slots than outputs: the single step's own writes.
        clear_step_outputs(v, output_count);
        step_narrow_state_variable(*state, in, v.node->controls.controls, v.context->note,
                                   std::span<float>(v.outputs, own));
        for (std::uint32_t k = 0; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
        clear_state_variable_lane(l, i);
        continue;
      }
      gather_state_variable_lane(l, i, *state, in, v.node->controls.controls, v.context->note);
      lane_of[i] = state;
    }
    step_state_variable_lanes_at(level, l);
    for (std::size_t i = 0; i < count; ++i) {
      NarrowStateVariableNode* state = lane_of[i];
      if (state == nullptr) continue;
      state->svf.a1 = l.a1[i];
      state->svf.a2 = l.a2[i];
      state->svf.a3 = l.a3[i];
      state->svf.ic1eq = l.ic1[i];
      state->svf.ic2eq = l.ic2[i];
      float* const out = voices[first + i].outputs;
      for (std::size_t k = 0; k < kStateVariableOutputs; ++k) out[k] = l.out[k][i];
      // Slots past the seven outputs hold the clearing's zero, which
      // sanitising keeps.
      for (std::uint32_t k = kStateVariableOutputs; k < output_count; ++k) out[k] = 0.0f;
    }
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
