/*
 * Turns the flat control span into sequencer controls, bounds them, and builds the initial state
 * from them. Loading only fills gaps and converts types; sanitising then makes the length at least
 * 1 and keeps the initial step below it, which the cursor depends on.
 */
#include "synth-core/synth/modular/nodes/control_sequencer_state.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

float sanitize(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

}  // namespace

ControlSequencerControls load_control_sequencer_controls(std::span<const float> c) {
  // Controls missing from a short span take their defaults: with four supplied, the threshold is
  // 0.5 and the hysteresis 0.
  auto at = [&c](std::size_t i, float fallback) { return i < c.size() ? c[i] : fallback; };
  ControlSequencerControls loaded;
  loaded.rate = at(0, 4.0f);
  loaded.length = sequencer_control_byte(at(1, 1.0f));
  loaded.initial_step = sequencer_control_byte(at(2, 0.0f));
  loaded.direction = sequencer_mode_code(at(3, 0.0f));
  loaded.threshold = at(4, 0.5f);
  loaded.hysteresis = at(5, 0.0f);
  loaded.loop_mode = at(7, 1.0f) >= 0.5f;
  return loaded;
}

ControlSequencerControls sanitize_control_sequencer_controls(const ControlSequencerControls& c) {
  ControlSequencerControls s = c;
  s.rate = sanitize(c.rate, 4.0f, 0.0f, 1000.0f);
  s.threshold = sanitize(c.threshold, 0.5f, -16.0f, 16.0f);
  s.hysteresis = sanitize(c.hysteresis, 0.0f, 0.0f, 32.0f);
  s.length = std::min<std::uint8_t>(std::max<std::uint8_t>(c.length, 1), kMaxSequencerSteps);
  s.initial_step = std::min<std::uint8_t>(c.initial_step, s.length - 1);
  return s;
}

ControlSequencerControls sanitize_control_sequencer_controls(const ControlSequencerControls& c,
                                                             std::uint8_t step_capacity) {
  ControlSequencerControls s = sanitize_control_sequencer_controls(c);
  const std::uint8_t capacity =
      std::min<std::uint8_t>(std::max<std::uint8_t>(step_capacity, 1), kMaxSequencerSteps);
  s.length = std::min(s.length, capacity);
  // Bounded again because the capacity may have shortened the length: length 12 and initial step
  // 10 with capacity 8 become 8 and 7.
  s.initial_step = std::min<std::uint8_t>(s.initial_step, s.length - 1);
  return s;
}

SequencerStep sanitize_sequence_timing_controls(const SequencerStep& step) {
  SequencerStep s = step;
  // Rows are bounded in place in the copy, so the caller's step is untouched.
  for (float& row : s.rows) row = sanitize(row, 0.0f, -1e6f, 1e6f);
  s.time_scale = sanitize(step.time_scale, 1.0f, 0.125f, 128.0f);
  s.duty = sanitize(step.duty, 0.5f, 0.0f, 1.0f);
  return s;
}

ControlSequencerState init_control_sequencer_state(const ControlSequencerControls& controls,
                                                   double sample_rate) {
  ControlSequencerState state;
  state.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0)
                                                 : 48000.0;
  // A nonzero length is needed from the start, since the advance divides the phase by it. At 48000
  // and rate 4, a step lasts 12000 samples.
  state.step_length = state.sample_rate;
  state.controls = sanitize_control_sequencer_controls(controls);
  state.initial_step = state.controls.initial_step;
  state.loop_mode = state.controls.loop_mode;
  state.cursor.ascending = true;
  state.cursor.direction = state.controls.direction;
  state.cursor.count = state.controls.length;
  // The count is at least 1 after sanitising, so the subtraction cannot go below zero.
  state.cursor.index = std::min<std::uint8_t>(state.controls.initial_step, state.cursor.count - 1);
  return state;
}

}  // namespace velloran::synth
