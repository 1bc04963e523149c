/*
 * Runs a recirculating comb one sample at a time: it reads a fractional delay from a ring buffer,
 * damps it, scales it by the law's gain, adds the input and writes the sum back. Each sample
 * handles the reset edge first, then turns inputs and controls into coefficients, and only then
 * touches the history. Creation takes the same control path with a fixed input frame, and a note
 * start can clear the resonance.
 */
#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Non-finite values become 0 and magnitudes saturate at the binary32 range.
float to_output(double v) {
  if (!std::isfinite(v)) return 0.0f;
  constexpr double kMost = static_cast<double>(std::numeric_limits<float>::max());
  return static_cast<float>(std::clamp(v, -kMost, kMost));
}

// The sample written `back` samples ago; 0 before that many were written.
double history_sample(const CombHistory& h, std::uint64_t back) {
  const std::uint64_t capacity = h.samples.size();
  // An empty buffer also returns here, before the modulo below could divide by zero.
  if (back == 0 || back > h.filled || back > capacity) return 0.0;
  // Adding the capacity first keeps the unsigned subtraction from wrapping: with capacity 8, write
  // position 2 and back 5, the index is (2 + 8 - 5) % 8 = 5.
  return h.samples[(h.write_position + capacity - back) % capacity];
}

}  // namespace

void apply_comb_controls(CombNodeState& state, std::span<const float> in, std::span<const float> c) {
  if (in.size() < kCombInputFrame || c.size() < kCombControlCount - 1) {
    base::panic("comb node: fewer inputs or controls than its catalogue requires");
  }
  const std::array<float, 3> pitch{in[1], in[2], in[3]};
  const float frequency = resolve_oscillator_frequency(state.tuning, pitch, c);
  const bool feedback_mode = state.mode == CombMode::Feedback;
  CombControls raw;
  raw.frequency = static_cast<double>(frequency);
  // c[3] is the feedback amount in feedback mode and the decay time otherwise. The field not in
  // use gets a constant, so modulating its input cannot trigger a new law.
  raw.feedback = feedback_mode ? static_cast<double>(in[4] + c[3]) : 0.8;
  raw.decay_ms = feedback_mode ? 1000.0 : static_cast<double>(in[6] + c[3]);
  raw.damping = static_cast<double>(in[5] + c[4]);
  raw.input_gain = c[5];
  raw.output_level = c[6];
  raw.wet_mix = static_cast<double>(in[7] + c[7]);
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

void process_comb_resonator(CombNodeState& state, std::span<const float> in, std::span<const float> c,
                            std::span<float> out) {
  if (out.size() != kCombOutputCount) base::panic("comb resonator writes exactly 10 outputs");
  if (in.size() < kCombInputCount) base::panic("comb resonator reads 9 inputs");
  const bool reset = in[8] > 0.0f;
  if (reset && state.flag == 0) clear_comb_resonance(state);
  // Written after the clear, which zeroes the flag. A reset held high therefore clears once, and
  // it must fall to 0 or below before it can clear again.
  state.flag = reset ? 1 : 0;
  apply_comb_controls(state, in, c);

  CombCoefficientState& k = state.coefficients;
  CombHistory& h = k.history;
  const CombFeedbackLaw& law = k.law;
  const std::uint64_t n = law.delay;
  const double w = law.weight;
  const double a = history_sample(h, n);
  // The delay is n + w samples: with n = 100 and w = 0.25 the wet value is three quarters of
  // sample 100 and one quarter of sample 101. The test keeps n + 1 from wrapping to 0.
  const double b = n == std::numeric_limits<std::uint64_t>::max() ? 0.0 : history_sample(h, n + 1);
  const double wet = finite_or_zero(b * w + (1.0 - w) * a);
  const double m = law.damping;
  // A one-pole smoother: m = 0 passes the wet value unchanged, and a larger m holds more of the
  // previous result. Turning non-finite results into 0 stops them from circulating in the memory.
  const double damped = finite_or_zero(m * k.damping_memory + (1.0 - m) * wet);
  k.damping_memory = damped;
  const double x = std::isfinite(in[0]) ? static_cast<double>(in[0]) : 0.0;
  const double excitation = finite_or_zero(k.resolved.input_gain * x);
  const double fed = finite_or_zero(law.gain * damped);
  const double written = finite_or_zero(excitation + fed);
  const std::uint64_t capacity = h.samples.size();
  if (capacity != 0) {
    // Both reads come before this write, so the sample stored now is one step back on the next
    // call.
    h.samples[h.write_position] = written;
    h.write_position = (h.write_position + 1) % capacity;
    h.filled = std::min(h.filled + 1, capacity);
  }
  const double mix = k.resolved.wet_mix;
  // A mix of 0 gives only the excitation and 1 only the delayed signal.
  const double result = finite_or_zero((mix * wet + (1.0 - mix) * excitation) * k.resolved.output_level);
  out[0] = to_output(result);
  out[1] = to_output(wet);
  out[2] = to_output(excitation);
  out[3] = to_output(written);
  out[4] = to_output(damped);
  out[5] = to_output(fed);
  out[6] = to_output(law.gain);
  out[7] = to_output(static_cast<double>(n) + w);
  out[8] = law.decay_unreachable ? 1.0f : 0.0f;
  out[9] = to_output(law.frequency);
}

void clear_comb_resonance(CombNodeState& state) {
  CombCoefficientState& k = state.coefficients;
  k.history.write_position = 0;
  // The old samples stay in the buffer, but with a fill count of 0 history_sample reads them as 0,
  // so clearing takes the same time at any capacity.
  k.history.filled = 0;
  k.damping_memory = 0.0;
  state.flag = 0;
}

bool restart_comb_on_note(CombNodeState& state, std::span<const float> controls) {
  // The size test must come first, as it guards the read of controls[8]. A NaN control counts as
  // off.
  if (controls.size() < kCombControlCount || !(controls[8] >= 0.5f)) return false;
  clear_comb_resonance(state);
  return true;
}

void copy_comb_node_state(CombNodeState& target, const CombNodeState& source) {
  target.tuning = source.tuning;
  const CombCoefficientState& from = source.coefficients;
  CombCoefficientState& to = target.coefficients;
  to.layout = from.layout;
  copy_comb_history(to.history, from.history);
  to.resolved = from.resolved;
  to.damping_memory = from.damping_memory;
  // The law's delay was worked out for the copied layout, so layout, history and law have to move
  // together.
  to.law = from.law;
  to.mode = from.mode;
  target.mode = source.mode;
  target.flag = source.flag;
}

}  // namespace velloran::synth
