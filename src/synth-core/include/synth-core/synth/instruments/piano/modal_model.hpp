#pragma once

// The sound of one piano voice: up to 20 string partials, each a pair of
// slightly detuned sine oscillators with a fast and a slow decay, a release
// decay and an attack smoother; a filtered noise burst for the hammer; a
// one-pole tone lowpass and a key-dependent pan per channel.

#include <array>
#include <cstdint>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {

struct PianoModelParameters {
  float brightness = 0.62f;
  float hammer_hardness = 0.52f;
  float decay = 0.68f;
  float spread = 0.72f;
  float release_ms = 650.0f;
  float tuning_cents = 0.0f;
  float gain = 0.9f;  // the instrument's output gain; the model ignores it

  friend bool operator==(const PianoModelParameters&, const PianoModelParameters&) = default;
};

// A non-finite field takes its default, then every field is clamped to its
// range (the seven rules of the control sanitisers, in field order).
PianoModelParameters sanitize_piano_parameters(const PianoModelParameters& raw);

inline constexpr std::size_t kPianoModes = 20;

struct ModalPianoModel {
  // Oscillator states (unit vectors) and phase steps, per mode.
  std::array<double, kPianoModes> osc1_sin{};
  std::array<double, kPianoModes> osc1_cos{};
  std::array<double, kPianoModes> osc1_step_sin{};
  std::array<double, kPianoModes> osc1_step_cos{};
  std::array<double, kPianoModes> osc2_sin{};
  std::array<double, kPianoModes> osc2_cos{};
  std::array<double, kPianoModes> osc2_step_sin{};
  std::array<double, kPianoModes> osc2_step_cos{};
  std::array<float, kPianoModes> envelope{};
  std::array<float, kPianoModes> fast_amplitude{};
  std::array<float, kPianoModes> slow_amplitude{};
  std::array<float, kPianoModes> fast_decay{};
  std::array<float, kPianoModes> slow_decay{};
  std::array<float, kPianoModes> release_decay{};
  std::uint32_t mode_count = 0;
  float sample_rate = 48000.0f;
  PianoModelParameters parameters;
  float cents = 0.0f;
  float loudness = 0.0f;
  float velocity = 0.0f;
  float attack_coefficient = 0.0f;
  float tone_coefficient = 0.5f;
  float tone_left = 0.0f;
  float tone_right = 0.0f;
  float pan_left = 1.0f;
  float pan_right = 1.0f;
  std::uint32_t noise_position = 0;
  std::uint32_t noise_length = 0;
  float noise_low1 = 0.0f;
  float noise_low2 = 0.0f;
  float noise_slow = 0.0f;
  float noise_low_coefficient = 0.0f;
  float noise_slow_coefficient = 0.0f;
  std::uint32_t noise_seed = 1;
  std::uint32_t strike_count = 0;
  std::uint8_t key = 60;
  bool active = false;
  bool releasing = false;
  // The mode loop's kernel (0 SSE2, 1 AVX2, 2 AVX-512F), chosen when the
  // model is built from the effective processor features; every kernel gives
  // the same bits.
  std::uint8_t kernel = 0;
};

struct ModalSample {
  float left = 0.0f;
  float right = 0.0f;
};

// `sample_rate` is the instrument's sanitised rate (at least 8000) and
// `parameters` are already sanitised.
ModalPianoModel build_modal_piano_model(float sample_rate, const PianoModelParameters& parameters);

// Starts a note or re-strikes the one in progress (phases and remaining
// amplitudes carry on). A velocity that is 0 or not finite only releases an
// active model.
void start_modal_note(ModalPianoModel& model, std::uint8_t key, float cents, float velocity);

// One stereo sample; (0, 0) and no change while inactive. The model
// deactivates itself once it has fallen silent.
ModalSample render_modal_sample(ModalPianoModel& model);

// The mode-loop kernel a model built with these features uses.
std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features);

// Silences the model at once (the end of a fast fade): inactive, no modes,
// no hammer noise, filters and amplitudes cleared.
void reset_modal_model(ModalPianoModel& model);

}  // namespace velloran::synth
