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

// The oscillators step in blocks of this many samples. Each block keeps only
// its first phase; every sample inside it is that phase turned by a stored
// power of the oscillator's step, so no rounding carries from one sample to
// the next within a block, and the next block's phase is the last one
// turned by the eighth power.
inline constexpr std::size_t kPianoPhaseBlock = 8;

// The power tables hold both oscillators' lanes in the mode loop's order:
// the first oscillator's modes 0..15, the second's, then modes 16..19 of
// the first and of the second.
inline constexpr std::size_t kPianoPhaseLanes = 2 * kPianoModes;
static_assert(kPianoModes == 20 && kPianoPhaseLanes % 8 == 0);
constexpr std::size_t first_oscillator_lane(std::size_t mode) { return mode < 16 ? mode : 32 + (mode - 16); }
constexpr std::size_t second_oscillator_lane(std::size_t mode) { return mode < 16 ? 16 + mode : 36 + (mode - 16); }

using PianoPowerTable = std::array<std::array<double, kPianoPhaseLanes>, kPianoPhaseBlock + 1>;

struct ModalPianoModel {
  // The phases (unit vectors) at the start of the current block, per mode;
  // the current phase is `phase_offset` samples later. Modes from
  // `mode_count` up are not stepped: a later strike that sounds them again
  // carries on from their phases.
  alignas(64) std::array<double, kPianoModeLanes> osc1_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc1_cos{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_sin{};
  alignas(64) std::array<double, kPianoModeLanes> osc2_cos{};
  // Row k: each oscillator's phase step to the power k, k = 0..8, rounded
  // from a wider evaluation (row 1 is the step itself); the identity for
  // modes that do not sound.
  alignas(64) PianoPowerTable power_sin{};
  alignas(64) PianoPowerTable power_cos{};
  alignas(64) std::array<float, kPianoModeLanes> envelope{};
  alignas(64) std::array<float, kPianoModeLanes> fast_amplitude{};
  alignas(64) std::array<float, kPianoModeLanes> slow_amplitude{};
  alignas(64) std::array<float, kPianoModeLanes> fast_decay{};
  alignas(64) std::array<float, kPianoModeLanes> slow_decay{};
  alignas(64) std::array<float, kPianoModeLanes> release_decay{};
  std::uint32_t mode_count = 0;
  // Samples since the start of the current block, below kPianoPhaseBlock.
  std::uint32_t phase_offset = 0;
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
  // The mode loop's kernel (0 SSE2, 1 AVX2, 2 AVX-512F, 3 AVX), chosen when the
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

// The most samples one call of render_modal_run renders. A run's fixed work
// (loading and keeping the lanes, the silence test, the grouped tone
// filters) is shared by its samples; twice as long again gained little more
// and doubled the run's rows on the stack (to about 100 KB).
inline constexpr std::size_t kModalRunFrames = 128;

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

// Sets the phase-step powers of an oscillator lane (kernel order) for a
// frequency in Hz at the model's rate; a strike sets every sounding lane.
void set_oscillator_frequency(ModalPianoModel& model, std::size_t lane, float frequency);

// The current phase of a mode's first (`oscillator` 0) or second
// oscillator: the block's first phase turned by the power of the offset,
// as a strike that carries the phase on stores it.
struct ModalPhase {
  double sin = 0.0;
  double cos = 1.0;
};
ModalPhase current_modal_phase(const ModalPianoModel& model, std::size_t mode, std::size_t oscillator);

// The mode-loop kernel a model built with these features uses.
std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features);

// Silences the model at once (the end of a fast fade): inactive, no modes,
// no hammer noise, filters and amplitudes cleared.
void reset_modal_model(ModalPianoModel& model);

}  // namespace velloran::synth
