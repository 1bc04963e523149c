#include "synth-core/synth/modular/nodes/ladder_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

bool same_controls(const filter::LadderControlsF32& a, const filter::LadderControlsF32& b) {
  return base::same_bits(a.cutoff, b.cutoff) && base::same_bits(a.resonance, b.resonance) &&
         base::same_bits(a.drive, b.drive) && base::same_bits(a.saturation, b.saturation) &&
         base::same_bits(a.passband_compensation, b.passband_compensation);
}

// Key tracking and the modulated controls into the filter, before its sample.
void prepare_ladder(LadderNodeState& state, std::span<const float> c, std::span<const float> in,
                    const VoicePerformanceContext& signals, std::size_t output_slots) {
  if (c.size() < 8 || in.size() < 4 || output_slots < kLadderOutputs) base::panic("ladder spans cover its ports");
  const float shift = std::clamp((signals.note - 60.0f) * c[2] + in[1], -192.0f, 192.0f);
  if (!base::same_bits(shift, state.last_shift)) {
    state.last_shift = shift;
    state.last_factor = std::exp2(shift / 12.0f);
  }
  const filter::LadderControlsF32 controls{c[0] * state.last_factor, c[1] + in[2], c[3] + in[3], c[4], c[5]};
  // The update is a function of these bits and of what it stored last time.
  if (state.applied_valid && same_controls(controls, state.applied)) return;
  filter::update_ladder_filter_f32(state.filter, controls);
  state.applied = controls;
  state.applied_valid = true;
}

// The output gain and the tap slope, taken apart again only when their
// controls moved.
void take_ladder_output_controls(LadderNodeState& state, std::span<const float> c) {
  // Compared as floats: a NaN gain control is recomputed every sample.
  if (c[7] != state.last_gain_db) {
    state.last_gain_db = c[7];
    state.gain = std::pow(10.0f, c[7] / 20.0f);
  }
  if (!state.slope_valid || !base::same_bits(c[6], state.last_slope)) {
    state.last_slope = c[6];
    state.slope_tap = filter::ladder_slope_tap_f32(c[6]);
    state.slope_valid = true;
  }
}

filter::LadderMode ladder_mode(const LadderNodeState& state) {
  return state.mode == 1 ? filter::LadderMode::highpass : filter::LadderMode::lowpass;
}

void write_ladder_outputs(LadderNodeState& state, std::span<const float> c, const filter::LadderOutputsF32& r,
                          float* out) {
  take_ladder_output_controls(state, c);
  out[0] = filter::blend_ladder_slope_f32(r, ladder_mode(state), state.slope_tap) * state.gain;
  out[1] = r.lowpass[0] * state.gain;
  out[2] = r.lowpass[1] * state.gain;
  out[3] = r.lowpass[2] * state.gain;
  out[4] = r.lowpass[3] * state.gain;
  out[5] = r.highpass[3] * state.gain;
  out[6] = r.bandpass[0] * state.gain;
  out[7] = r.bandpass[1] * state.gain;
}

// The same from ladder `v` of a group's taps.
void write_ladder_outputs(LadderNodeState& state, std::span<const float> c, const filter::LadderTapLanes& r,
                          std::size_t v, float* out) {
  take_ladder_output_controls(state, c);
  const float gain = state.gain;
  out[0] = filter::blend_ladder_slope_f32(r, v, ladder_mode(state), state.slope_tap) * gain;
  out[1] = r.taps[0][v] * gain;
  out[2] = r.taps[1][v] * gain;
  out[3] = r.taps[2][v] * gain;
  out[4] = r.taps[3][v] * gain;
  out[5] = r.taps[7][v] * gain;
  out[6] = r.taps[8][v] * gain;
  out[7] = r.taps[9][v] * gain;
}

}  // namespace

LadderNodeState new_ladder_node_state(float sample_rate, std::uint8_t mode) {
  LadderNodeState state;
  state.filter = filter::new_ladder_filter(sample_rate);
  state.mode = mode;
  return state;
}

void process_ladder_filter(LadderNodeState& state, std::span<const float> c, std::span<const float> in,
                           const VoicePerformanceContext& signals, std::span<float> out) {
  prepare_ladder(state, c, in, signals, out.size());
  const filter::LadderOutputsF32 r = filter::process_ladder_sample_f32(state.filter, in[0]);
  write_ladder_outputs(state, c, r, out.data());
}

bool step_ladder_nodes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count) {
  constexpr std::size_t kGroup = filter::kLadderTapWidth;
  std::array<LadderNodeState*, kGroup> nodes;
  std::array<filter::LadderFilterState*, kGroup> filters;
  std::array<float, kGroup> samples;
  filter::LadderTapLanes taps;
  for (std::size_t first = 0; first < voices.size(); first += kGroup) {
    const std::size_t n = std::min(kGroup, voices.size() - first);
    for (std::size_t v = 0; v < n; ++v) {
      const LockstepVoiceStep& voice = voices[first + v];
      // The eight responses are all written below; only slots past them
      // need the walk's zeroing.
      if (output_count > kLadderOutputs) std::fill(voice.outputs + kLadderOutputs, voice.outputs + output_count, 0.0f);
      auto& state = std::get<LadderNodeState>(voice.node->state);
      const std::span<const float> in(voice.inputs, input_span);
      prepare_ladder(state, voice.node->controls.controls, in, *voice.context, output_count);
      nodes[v] = &state;
      filters[v] = &state.filter;
      samples[v] = in[0];
    }
    filter::process_ladder_samples_f32(std::span(filters).first(n), std::span(samples).first(n), taps);
    for (std::size_t v = 0; v < n; ++v) {
      const LockstepVoiceStep& voice = voices[first + v];
      write_ladder_outputs(*nodes[v], voice.node->controls.controls, taps, v, voice.outputs);
    }
  }
  return true;
}

}  // namespace velloran::synth
