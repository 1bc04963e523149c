#include "synth-core/synth/modular/nodes/clock_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::synth {

StepClockOutput process_step_clock(StepSequencer& state, std::span<const float> inputs,
                                   std::span<const float> controls, bool clock_wired, float sample_rate) {
  if (inputs.size() < 2 || controls.size() < 35) base::panic("step sequencer spans cover its ports");
  const float raw_steps = controls[1];
  std::uint32_t steps = 0;
  if (raw_steps >= 4294967295.0f) {
    steps = 4294967295u;
  } else if (raw_steps > 0.0f) {
    steps = static_cast<std::uint32_t>(raw_steps);
  }
  // The catalogue keeps the count at 1 or more; a modulated control that
  // truncates to 0 (or NaN) plays a single step rather than stopping.
  steps = std::max<std::uint32_t>(steps, 1);
  state.index %= steps;
  // More steps than offsets read the last offset; the catalogue keeps 32.
  const auto offset = [&](std::uint32_t i) { return controls[3 + std::min<std::size_t>(i, controls.size() - 4)]; };
  if (inputs[1] < 0.5f) return {offset(state.index), 0.0f};
  const std::uint32_t next = state.index + 1 == steps ? 0 : state.index + 1;
  if (clock_wired) {
    float gate = 0.0f;
    const bool high = inputs[0] >= 0.5f;
    if (high) {
      if (!state.clock_high) {
        // The first edge after a reset plays step 0.
        if (state.started) state.index = next;
        state.started = true;
      }
      gate = 1.0f;
    }
    state.clock_high = high;
    return {offset(state.index), gate};
  }
  // A non-finite or negative rate (a modulated control) stands still rather
  // than poisoning the phase for the rest of the voice's life.
  const double rate = std::isfinite(controls[0]) ? std::max(static_cast<double>(controls[0]), 0.0) : 0.0;
  const double rate_hz = static_cast<double>(sample_rate);
  const float gate =
      (state.phase < static_cast<double>(controls[2]) * rate_hz && rate > 0.0) ? 1.0f : 0.0f;
  const float pitch = offset(state.index);
  const double d = rate - state.compensation;
  const double sum = state.phase + d;
  state.compensation = (sum - state.phase) - d;
  state.phase = sum;
  if (rate_hz <= state.phase) {
    state.phase -= rate_hz;
    state.index = next;
  }
  return {pitch, gate};
}

void reset_step_sequencer(StepSequencer& state) { state = StepSequencer{}; }

void process_musical_clock(MusicalClock& state, const InstrumentTransport& transport,
                           std::span<const float> controls, std::span<float> outputs) {
  if (controls.size() < 3 || outputs.size() < 6) base::panic("musical clock spans cover its ports");
  state.phase = musical_clock_phase(state.cache, transport, controls[0], controls[1]);
  float pulse = 0.0f;
  float playing = 0.0f;
  if (transport.running) {
    const float duty = std::isfinite(controls[2]) ? std::clamp(controls[2], 0.0f, 1.0f) : 0.5f;
    pulse = state.phase < static_cast<double>(duty) ? 1.0f : 0.0f;
    playing = 1.0f;
  }
  outputs[0] = static_cast<float>(state.phase);
  outputs[1] = pulse;
  if (state.trigonometric_outputs) {
    const double angle = 2.0 * std::numbers::pi * state.phase;
    outputs[2] = static_cast<float>(std::sin(angle));
    outputs[3] = static_cast<float>(std::cos(angle));
  }
  outputs[4] = static_cast<float>(transport.tempo_bpm / 60.0);
  outputs[5] = playing;
}

}  // namespace velloran::synth
