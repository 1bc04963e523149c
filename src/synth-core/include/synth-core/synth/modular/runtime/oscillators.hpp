#pragma once

// The oscillators of the modular graph. `BasicOscillator` is the binary32
// band-limited oscillator (polyBLEP steps, a leaky integrator for the
// triangle); `WideOscillator` follows the same waveform laws in binary64
// over a precise phase whose period is the sample rate. `UnisonBank` renders
// up to 16 detuned, panned basic oscillators into a stereo pair.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

struct BasicOscillator {
  float sample_rate = 48000.0f;
  float phase = 0.0f;
  float increment = 0.0f;
  float pulse_width = 0.5f;
  float triangle_state = 0.0f;
  float leak = 0.0f;
  Waveform waveform = Waveform::Sine;
  // The frequency `increment` and `leak` were last set from; valid once
  // `tuned` (set only by set_oscillator_frequency).
  bool tuned = false;
  std::uint32_t frequency_bits = 0;
};

struct WideOscillator {
  double sample_rate = 48000.0;
  PrecisePhase phase;
  double frequency = 440.0;
  double increment = 0.0;
  double pulse_width = 0.5;
  double triangle_state = -1.0;
  double triangle_compensation = 0.0;
  double triangle_leak = 0.0;
  Waveform waveform = Waveform::Saw;
};

// Law 0 holds the basic form; laws 1 to 3 the wide form (law 3 starts from
// a binary64 phase).
using OscillatorState = std::variant<BasicOscillator, WideOscillator>;

void set_oscillator_frequency_full(BasicOscillator& oscillator, float frequency);
// A held note sets the same frequency every sample: with its bits unchanged
// the increment and leak already hold what the full law would set.
inline void set_oscillator_frequency(BasicOscillator& oscillator, float frequency) {
  if (oscillator.tuned && std::bit_cast<std::uint32_t>(frequency) == oscillator.frequency_bits) return;
  set_oscillator_frequency_full(oscillator, frequency);
}

namespace detail {
// The two-sample polyBLEP residual at phase t (t - 1 given) for increment dt.
template <class T>
inline T blep(T t, T t_minus_one, T dt) {
  if (t < dt) {
    const T x = t / dt;
    return T(2) * x - x * x - T(1);
  }
  if (t > T(1) - dt) {
    const T x = t_minus_one / dt;
    return x * x + T(2) * x + T(1);
  }
  return T(0);
}
}  // namespace detail

// One sample of shape W (the oscillator's own); inline: every oscillator
// node renders one per sample, and a group of voices sharing the shape
// takes it without the switch.
template <Waveform W>
inline __attribute__((always_inline)) float render_oscillator_sample_as(BasicOscillator& o) {
  const float p = o.phase;
  const float dt = o.increment;
  float out = 0.0f;
  if constexpr (W == Waveform::Sine) {
    out = std::sin(6.2831855f * p);
  } else if constexpr (W == Waveform::Saw) {
    out = (2.0f * p - 1.0f) - detail::blep(p, p - 1.0f, dt);
  } else if constexpr (W == Waveform::Pulse) {
    float q = p - o.pulse_width;
    if (q < 0.0f) q += 1.0f;
    out = (p < o.pulse_width ? 1.0f : -1.0f) + detail::blep(p, p - 1.0f, dt) - detail::blep(q, q - 1.0f, dt);
  } else {
    float q = p - 0.5f;
    if (q < 0.0f) q += 1.0f;
    const float square =
        (p < 0.5f ? 1.0f : -1.0f) + detail::blep(p, p - 1.0f, dt) - detail::blep(q, q - 1.0f, dt);
    o.triangle_state = std::clamp(4.0f * dt * square + o.leak * o.triangle_state, -2.0f, 2.0f);
    out = o.triangle_state;
  }
  o.phase += dt;
  if (o.phase >= 1.0f) o.phase -= 1.0f;
  return std::clamp(out, -1.0f, 1.0f);
}

inline float render_oscillator_sample(BasicOscillator& o) {
  switch (o.waveform) {
    case Waveform::Sine: return render_oscillator_sample_as<Waveform::Sine>(o);
    case Waveform::Saw: return render_oscillator_sample_as<Waveform::Saw>(o);
    case Waveform::Pulse: return render_oscillator_sample_as<Waveform::Pulse>(o);
    case Waveform::Triangle: return render_oscillator_sample_as<Waveform::Triangle>(o);
  }
  // Not a shape: the sample is silence and the phase moves on.
  o.phase += o.increment;
  if (o.phase >= 1.0f) o.phase -= 1.0f;
  return 0.0f;
}
OscillatorState new_oscillator_state(std::uint8_t phase_law, Waveform waveform, float sample_rate,
                                     double start_phase);

WideOscillator new_wide_oscillator(Waveform waveform, float sample_rate, double start_phase);
void set_wide_oscillator_frequency(WideOscillator& oscillator, double frequency);
void set_wide_oscillator_frequency_f32(WideOscillator& oscillator, float frequency);
void reset_wide_oscillator_phase(WideOscillator& oscillator, double phase);
void reset_wide_oscillator_phase_f32(WideOscillator& oscillator, float phase);
void set_wide_oscillator_shape(WideOscillator& oscillator, Waveform waveform);
double render_wide_oscillator_sample(WideOscillator& oscillator);

struct UnisonVoice {
  double position = 0.0;
  double cached_cents = 0.0;  // all-ones bits until first use
  double detune_ratio = 1.0;
  double cached_pan = 0.0;  // all-ones bits until first use
  double left_gain = 1.0;
  double right_gain = 1.0;
  // The frequency the oscillator's increment and leak were set for; all-ones
  // bits until first use.
  double cached_frequency = 0.0;
  BasicOscillator oscillator;
};

struct UnisonGlobals {
  float detune_cents = 15.0f;
  float stereo_spread = 0.6f;
  float normalization_exponent = 1.0f;
  float gain = 1.0f;
  float pulse_width = 0.5f;
  float phase_base = 0.0f;
  float phase_spread = 0.0f;
};

struct UnisonOscillatorControls {
  float frequency_ratio = 1.0f;
  float detune_cents = 0.0f;
  float level = 1.0f;
  float pan = 0.0f;
  float phase_offset = 0.0f;
  float pulse_width_offset = 0.0f;
};

inline constexpr std::size_t kMostUnisonVoices = 16;

// The checkpoint copy (node_checkpoint.cpp) copies these fields one by one
// into the storage a twin already holds: a new field must join it there.
struct UnisonBank {
  std::vector<UnisonVoice> voices;
  double maximum_frequency = 21600.0;
  double normalization = 1.0;
  float normalization_exponent = 0.0f;  // all-ones bits at build
  // The lane kernel of the saw and pulse steps: 0 SSE2, 1 AVX, 2 AVX2,
  // 3 AVX-512F (chosen at build).
  std::uint8_t kernel = 0;
};

struct UnisonOutput {
  std::array<float, kMostUnisonVoices> voices{};
  float left = 0.0f;
  float right = 0.0f;
};

// What the render of a bank reads once its voices are tuned: lanes over the
// voices (spare lanes zero). A held note keeps its frequency and controls,
// so these hold from one sample to the next and the tuning is skipped.
struct UnisonTunedLanes {
  alignas(64) std::array<float, kMostUnisonVoices> increment{};
  alignas(64) std::array<float, kMostUnisonVoices> pulse_width{};
  alignas(64) std::array<double, kMostUnisonVoices> level{};
  // Each voice's left gain then its right: the two sums take one pair add.
  alignas(64) std::array<double, 2 * kMostUnisonVoices> gains{};
  double weight = 0.0;
  std::size_t rendered = 0;
  // Saw or pulse voices all of one shape step in lanes; others one by one.
  bool lanes_fit = false;
  bool pulse = false;
};

// The unison lane kernel for the processor's effective features.
std::uint8_t unison_kernel_for_effective_features();
UnisonVoice new_unison_voice(Waveform waveform, std::size_t index, std::size_t count, float sample_rate);
// The bank of `count` voices at a node rate (48000 when not finite, clamped
// to 8000..=1536000), phases reset once.
UnisonBank new_unison_bank(Waveform waveform, std::size_t count, float sample_rate, const UnisonGlobals& globals,
                           std::span<const UnisonOscillatorControls> controls);
UnisonOutput render_unison_voices(UnisonBank& bank, const UnisonGlobals& globals,
                                  std::span<const UnisonOscillatorControls> controls, float frequency,
                                  float linear_fm, float pulse_width_input);
// render_unison_voices in two halves: the tuning sets each voice's
// increment, leak, width and gains and fills `tuned`; the tuned render
// steps and mixes the voices from them. Tuning again from the same
// arguments changes nothing, so while they keep their bits one tuning
// serves every later sample.
void tune_unison_voices(UnisonBank& bank, const UnisonGlobals& globals,
                        std::span<const UnisonOscillatorControls> controls, float frequency, float linear_fm,
                        float pulse_width_input, UnisonTunedLanes& tuned);
// Writes left, right, then one sample per rendered voice.
void render_tuned_unison_voices(UnisonBank& bank, const UnisonTunedLanes& tuned, std::span<float> outputs);
struct LockstepVoiceStep;

// The oscillator step of one program's node for several voices at once
// (lockstep_step.hpp), each voice's bits as it would step alone; false for
// the wide laws, which step voice by voice.
bool step_oscillators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                    std::uint32_t output_count);

// While a kept-lane scope (lockstep_lanes.hpp) lives on this thread, the
// step above keeps the phases of the basic saw, pulse and triangle
// oscillators of each group it steps in a store across calls (the nodes'
// phases are stale meanwhile); the scope's end writes them back.
// Writes every kept phase back to its node now and empties the store.
void write_back_oscillator_lanes();

void reset_unison_phases(UnisonBank& bank, const UnisonGlobals& globals,
                         std::span<const UnisonOscillatorControls> controls);

}  // namespace velloran::synth
