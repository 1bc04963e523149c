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
// The mode arrays hold a few more lanes than there are modes, so that they
// are whole vectors of eight at every kernel level. The extra lanes stay
// inert (phase (0, 1), step (0, 1), amplitudes 0): the mode loop never steps
// them, and every value read from them is an exact zero.
inline constexpr std::size_t kPianoModeLanes = 24;

struct ModalPianoModel {
  // Oscillator states (unit vectors) and phase steps, per mode. Modes from
  // `mode_count` up are not stepped: a later strike that sounds them again
  // carries on from their phases.
  alignas(64) std::array<double, kPianoModeLanes> osc1_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc1_cos{};
  alignas(64) std::array<double, kPianoModeLanes> osc1_step_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc1_step_cos{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_cos{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_step_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_step_cos{};
  alignas(64) std::array<float, kPianoModeLanes> envelope{};
  alignas(64) std::array<float, kPianoModeLanes> fast_amplitude{};
  alignas(64) std::array<float, kPianoModeLanes> slow_amplitude{};
  alignas(64) std::array<float, kPianoModeLanes> fast_decay{};
  alignas(64) std::array<float, kPianoModeLanes> slow_decay{};
  alignas(64) std::array<float, kPianoModeLanes> release_decay{};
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

// The most samples one call of render_modal_run renders.
inline constexpr std::size_t kModalRunFrames = 32;

// Writes up to min(frames, kModalRunFrames) samples into `left` and `right`,
// the same as as many calls of render_modal_sample, and returns how many it
// wrote: fewer only when the model falls silent, and then the last one
// written is that sample's (0, 0). Nothing while inactive.
std::size_t render_modal_run(ModalPianoModel& model, float* left, float* right, std::size_t frames);

// The most models one call of render_modal_run_group takes.
inline constexpr std::size_t kModalRunGroup = 4;

// render_modal_run of each of `count` distinct models (at most
// kModalRunGroup), model v into left[v] and right[v], its count into got[v],
// with the same bits; the sounding ones share one pass.
void render_modal_run_group(ModalPianoModel* const* models, std::size_t count, float* const* left,
                            float* const* right, std::size_t frames, std::size_t* got);

// The mode-loop kernel a model built with these features uses.
std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features);

// Silences the model at once (the end of a fast fade): inactive, no modes,
// no hammer noise, filters and amplitudes cleared.
void reset_modal_model(ModalPianoModel& model);

}  // namespace velloran::synth
