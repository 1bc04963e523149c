// One sample of the modal piano. The oscillators are complex rotations with
// a first-order length correction, so no sine is evaluated per sample; only
// the hammer-noise window calls sin and pow while the burst runs.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "synth-core/synth/instruments/piano/modal_model.hpp"

namespace velloran::synth {
namespace {

void rotate(double& s, double& c, double step_sin, double step_cos) {
  const double s1 = s * step_cos + c * step_sin;
  const double c1 = c * step_cos - s * step_sin;
  const double n = (3.0 - (s1 * s1 + c1 * c1)) * 0.5;
  s = s1 * n;
  c = c1 * n;
}

}  // namespace

ModalSample render_modal_sample(ModalPianoModel& m) {
  if (!m.active) return {};
  // Element-wise per mode first (the compiler vectorises this over the mode
  // arrays), then the sums in mode order, so the result does not depend on
  // how the first loop was vectorised.
  std::array<float, kPianoModes> contribution_left;
  std::array<float, kPianoModes> contribution_right;
  std::array<float, kPianoModes> mode_peak;
  const std::uint32_t count = m.mode_count;
  const float* fast_decay = m.releasing ? m.release_decay.data() : m.fast_decay.data();
  const float* slow_decay = m.releasing ? m.release_decay.data() : m.slow_decay.data();
  const float attack = m.attack_coefficient;
  for (std::uint32_t i = 0; i < count; ++i) {
    m.fast_amplitude[i] *= fast_decay[i];
    m.slow_amplitude[i] *= slow_decay[i];
    const float a = m.fast_amplitude[i] + m.slow_amplitude[i];
    m.envelope[i] += (a - m.envelope[i]) * attack;
    const float x1 = static_cast<float>(m.osc1_sin[i]);
    const float x2 = static_cast<float>(m.osc2_sin[i]);
    rotate(m.osc1_sin[i], m.osc1_cos[i], m.osc1_step_sin[i], m.osc1_step_cos[i]);
    rotate(m.osc2_sin[i], m.osc2_cos[i], m.osc2_step_sin[i], m.osc2_step_cos[i]);
    contribution_left[i] = (0.64f * x1 + 0.36f * x2) * m.envelope[i];
    contribution_right[i] = (0.36f * x1 + 0.64f * x2) * m.envelope[i];
    mode_peak[i] = std::max(std::fabs(a), std::fabs(m.envelope[i]));
  }
  float left_sum = 0.0f;
  float right_sum = 0.0f;
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    left_sum += contribution_left[i];
    right_sum += contribution_right[i];
    peak = std::max(peak, mode_peak[i]);
  }
  const bool audible = m.mode_count > 0 && peak >= 1e-5f;

  float noise = 0.0f;
  bool burst = false;
  if (m.noise_position < m.noise_length) {
    m.noise_seed = m.noise_seed * 1664525u + 1013904223u;
    const float white = static_cast<float>(m.noise_seed >> 8) / 8388607.5f - 1.0f;
    m.noise_low1 += (white - m.noise_low1) * m.noise_low_coefficient;
    m.noise_low2 += (m.noise_low1 - m.noise_low2) * m.noise_low_coefficient;
    m.noise_slow += (m.noise_low2 - m.noise_slow) * m.noise_slow_coefficient;
    const float band = m.noise_low2 - m.noise_slow;
    const float phase = (static_cast<float>(m.noise_position) + 0.5f) / static_cast<float>(m.noise_length);
    const float window = std::pow(std::max(std::sin(phase * std::numbers::pi_v<float>), 0.0f), 1.6f);
    noise = (0.14f + 0.16f * m.parameters.hammer_hardness) * window * band * m.loudness;
    m.noise_position += 1;
    burst = m.noise_position < m.noise_length;
  }

  m.tone_left += (left_sum - m.tone_left) * m.tone_coefficient;
  m.tone_right += (right_sum - m.tone_right) * m.tone_coefficient;

  if (audible || burst || std::fabs(m.tone_left) >= 1e-5f || std::fabs(m.tone_right) >= 1e-5f) {
    return {(m.tone_left * 0.58f + noise) * m.pan_left, (m.tone_right * 0.58f + noise) * m.pan_right};
  }
  reset_modal_model(m);
  return {};
}

}  // namespace velloran::synth
