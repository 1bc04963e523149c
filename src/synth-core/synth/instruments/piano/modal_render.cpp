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

inline __attribute__((always_inline)) void rotate(double& s, double& c, double step_sin, double step_cos) {
  const double s1 = s * step_cos + c * step_sin;
  const double c1 = c * step_cos - s * step_sin;
  const double n = (3.0 - (s1 * s1 + c1 * c1)) * 0.5;
  s = s1 * n;
  c = c1 * n;
}

// Element-wise per mode (the compiler vectorises this over the mode
// arrays). The same body is compiled once per kernel level; with no
// contraction and only element-wise IEEE operations every level gives the
// same bits.
struct ModeContributions {
  std::array<float, kPianoModes> left;
  std::array<float, kPianoModes> right;
  std::array<float, kPianoModes> peak;
};

inline __attribute__((always_inline)) void step_modes(ModalPianoModel& m, ModeContributions& out) {
  const std::uint32_t count = m.mode_count;
  // Every array is its own member, so the pointers never overlap (the two
  // decay pointers may share the release decay, which is only read).
  const float* __restrict fast_decay = m.releasing ? m.release_decay.data() : m.fast_decay.data();
  const float* __restrict slow_decay = m.releasing ? m.release_decay.data() : m.slow_decay.data();
  float* __restrict fast = m.fast_amplitude.data();
  float* __restrict slow = m.slow_amplitude.data();
  float* __restrict envelope = m.envelope.data();
  double* __restrict s1 = m.osc1_sin.data();
  double* __restrict c1 = m.osc1_cos.data();
  double* __restrict s2 = m.osc2_sin.data();
  double* __restrict c2 = m.osc2_cos.data();
  const double* __restrict ss1 = m.osc1_step_sin.data();
  const double* __restrict sc1 = m.osc1_step_cos.data();
  const double* __restrict ss2 = m.osc2_step_sin.data();
  const double* __restrict sc2 = m.osc2_step_cos.data();
  float* __restrict left = out.left.data();
  float* __restrict right = out.right.data();
  float* __restrict peak = out.peak.data();
  const float attack = m.attack_coefficient;
#pragma GCC ivdep
  for (std::uint32_t i = 0; i < count; ++i) {
    fast[i] *= fast_decay[i];
    slow[i] *= slow_decay[i];
    const float a = fast[i] + slow[i];
    envelope[i] += (a - envelope[i]) * attack;
    const float x1 = static_cast<float>(s1[i]);
    const float x2 = static_cast<float>(s2[i]);
    rotate(s1[i], c1[i], ss1[i], sc1[i]);
    rotate(s2[i], c2[i], ss2[i], sc2[i]);
    left[i] = (0.64f * x1 + 0.36f * x2) * envelope[i];
    right[i] = (0.36f * x1 + 0.64f * x2) * envelope[i];
    peak[i] = std::max(std::fabs(a), std::fabs(envelope[i]));
  }
}

void step_modes_sse2(ModalPianoModel& m, ModeContributions& out) { step_modes(m, out); }
__attribute__((target("avx2"))) void step_modes_avx2(ModalPianoModel& m, ModeContributions& out) {
  step_modes(m, out);
}
__attribute__((target("avx512f"))) void step_modes_avx512(ModalPianoModel& m, ModeContributions& out) {
  step_modes(m, out);
}

}  // namespace

std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features) {
  if (features.avx512f) return 2;
  return features.avx2 ? 1 : 0;
}

ModalSample render_modal_sample(ModalPianoModel& m) {
  if (!m.active) return {};
  // The sums run in mode order after the element-wise step, so the result
  // does not depend on how that step was vectorised.
  ModeContributions c;
  switch (m.kernel) {
    case 2:
      step_modes_avx512(m, c);
      break;
    case 1:
      step_modes_avx2(m, c);
      break;
    default:
      step_modes_sse2(m, c);
      break;
  }
  const std::uint32_t count = m.mode_count;
  const auto& contribution_left = c.left;
  const auto& contribution_right = c.right;
  const auto& mode_peak = c.peak;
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
