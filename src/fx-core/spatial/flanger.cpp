/*
 * Delays each side of a stereo signal by a time swept with a sine LFO and blends the result with
 * the dry input, feeding a damped copy back into the delay line. Construction runs a full
 * update_flanger, which caches the derived coefficients that process_flanger then reads for each
 * sample pair. Both channels share one LFO phase, while each has its own line and feedback state.
 */
#include "fx-core/spatial/flanger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t { LfoRateHz, BaseDelayMs, ModDepthMs, Feedback, DampingHz, StereoPhase, InvertWet, Mix };

float flush(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }

}  // namespace

Flanger new_flanger(float sample_rate, std::span<const double> values) {
  Flanger flanger;
  flanger.rate = static_cast<double>(sample_rate);
  const auto plan = plan_two(20.0, 20.0, flanger.rate);
  if (!plan) base::panic("flanger lines outside their plan");
  flanger.lines = allocate_history_buffers(*plan);
  // NaN equals nothing, so the first update_flanger finds both compared values changed and
  // computes their coefficients.
  flanger.values.fill(std::numeric_limits<double>::quiet_NaN());
  update_flanger(flanger, values);
  return flanger;
}

void update_flanger(Flanger& flanger, std::span<const double> values) {
  if (values.size() < kFlangerValues) base::panic("flanger descriptor shape");
  if (!(values[DampingHz] == flanger.values[DampingHz])) {
    // One-pole coefficient that is 3 dB down at DampingHz; at a quarter of the sample rate k is 1
    // and the coefficient is sqrt(3) - 1 = 0.732.
    const double s = std::sin(std::numbers::pi * values[DampingHz] / flanger.rate);
    const double k = 2.0 * s * s;
    flanger.damping_coefficient = static_cast<float>(std::sqrt((2.0 + k) * k) - k);
  }
  if (!(values[StereoPhase] == flanger.values[StereoPhase])) {
    const double radians = values[StereoPhase] * std::numbers::pi / 180.0;
    flanger.phase_sin = std::sin(radians);
    flanger.phase_cos = std::cos(radians);
  }
  std::copy_n(values.begin(), kFlangerValues, flanger.values.begin());
}

float process_flanger_channel(Flanger& flanger, std::size_t channel, double delay, float input, double feedback,
                              float damping_coefficient, double invert_wet) {
  if (channel > 1) base::panic("flanger channel outside the pair");
  HistoryBuffer& line = flanger.lines[channel];
  // Both reads come before the push, so the feedback path works on past samples and not on the
  // current input.
  const float wet = read_cubic(line, delay).value;
  const float tap = read_linear(line, delay).value;
  float& state = flanger.feedback_state[channel];
  state = flush(state + damping_coefficient * (tap - state));
  push(line, static_cast<float>(static_cast<double>(input) + static_cast<double>(state) * feedback));
  return static_cast<float>(static_cast<double>(wet) * (1.0 - 2.0 * invert_wet));
}

std::pair<float, float> process_flanger(Flanger& flanger, float left, float right) {
  const std::array<double, kFlangerValues>& v = flanger.values;
  const double base = v[BaseDelayMs] * flanger.rate * 0.001;
  const double wanted = v[ModDepthMs] * flanger.rate * 0.001;
  // With base at 48 samples, depth stops at 46 and the shortest delay is 2. The NaN test is needed
  // because std::min would hand a NaN first argument back.
  const double depth = std::isnan(wanted) ? base - 2.0 : std::min(wanted, base - 2.0);
  const double p = flanger.lfo_phase;
  flanger.lfo_phase = p + v[LfoRateHz] / flanger.rate;
  if (flanger.lfo_phase >= 1.0) flanger.lfo_phase -= 1.0;
  const double sine = std::sin(2.0 * std::numbers::pi * p);
  // Angle-sum identity: gives sin(2 pi p + phase) for the right side from the cached sine and
  // cosine of StereoPhase.
  const double lfo_r = sine * flanger.phase_cos + std::cos(2.0 * std::numbers::pi * p) * flanger.phase_sin;
  const float wet_l = process_flanger_channel(flanger, 0, base + depth * sine, left, v[Feedback],
                                              flanger.damping_coefficient, v[InvertWet]);
  const float wet_r = process_flanger_channel(flanger, 1, base + depth * lfo_r, right, v[Feedback],
                                              flanger.damping_coefficient, v[InvertWet]);
  const double mix = v[Mix];
  // The lines and the LFO have already advanced, so the sweep carries on at zero mix while the dry
  // pair passes unchanged.
  if (mix == 0.0) return {left, right};
  return {static_cast<float>(static_cast<double>(left) * (1.0 - mix) + static_cast<double>(wet_l) * mix),
          static_cast<float>(static_cast<double>(right) * (1.0 - mix) + static_cast<double>(wet_r) * mix)};
}

void reset_flanger(Flanger& flanger) {
  for (HistoryBuffer& line : flanger.lines) clear(line);
  flanger.feedback_state = {};
  flanger.lfo_phase = 0.0;
}

}  // namespace velloran::fx
