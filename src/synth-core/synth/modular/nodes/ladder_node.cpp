#include "synth-core/synth/modular/nodes/ladder_node.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {

LadderNodeState new_ladder_node_state(float sample_rate, std::uint8_t mode) {
  LadderNodeState state;
  state.filter = filter::new_ladder_filter(sample_rate);
  state.mode = mode;
  return state;
}

void process_ladder_filter(LadderNodeState& state, std::span<const float> c, std::span<const float> in,
                           const VoicePerformanceContext& signals, std::span<float> out) {
  if (c.size() < 8 || in.size() < 4 || out.size() < kLadderOutputs) base::panic("ladder spans cover its ports");
  const float shift = std::clamp((signals.note - 60.0f) * c[2] + in[1], -192.0f, 192.0f);
  if (!base::same_bits(shift, state.last_shift)) {
    state.last_shift = shift;
    state.last_factor = std::exp2(shift / 12.0f);
  }
  filter::update_ladder_filter_f32(state.filter,
                                   {c[0] * state.last_factor, c[1] + in[2], c[3] + in[3], c[4], c[5]});
  const filter::LadderOutputsF32 r = filter::process_ladder_sample_f32(state.filter, in[0]);
  // Compared as floats: a NaN gain control is recomputed every sample.
  if (c[7] != state.last_gain_db) {
    state.last_gain_db = c[7];
    state.gain = std::pow(10.0f, c[7] / 20.0f);
  }
  const auto mode = state.mode == 1 ? filter::LadderMode::highpass : filter::LadderMode::lowpass;
  out[0] = filter::interpolate_ladder_slope_f32(r, mode, c[6]) * state.gain;
  out[1] = r.lowpass[0] * state.gain;
  out[2] = r.lowpass[1] * state.gain;
  out[3] = r.lowpass[2] * state.gain;
  out[4] = r.lowpass[3] * state.gain;
  out[5] = r.highpass[3] * state.gain;
  out[6] = r.bandpass[0] * state.gain;
  out[7] = r.bandpass[1] * state.gain;
}

}  // namespace velloran::synth
