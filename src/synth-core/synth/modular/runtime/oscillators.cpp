#include "synth-core/synth/modular/runtime/oscillators.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

#include <fmt/format.h>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

template <class T>
T checked_clamp(T value, T lo, T hi) {
  if (!(lo <= hi)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  return std::clamp(value, lo, hi);
}

float leak_of(float sample_rate, float increment) {
  const float first = 1.0f / (0.15f * sample_rate);
  const float second = 0.25f * increment;
  return 1.0f - (std::isnan(second) ? first : std::max(first, second));
}

using detail::blep;

float wrap_start_phase_f32(double start) {
  double r = std::isfinite(start) ? std::fmod(start, 1.0) : 0.0;
  if (r < 0.0) r += 1.0;
  auto p = static_cast<float>(r);
  if (!(p < 1.0f)) p = 0.0f;
  return p;
}

// The band-limited pulse of the wide form on exact phase differences.
double wide_pulse(const WideOscillator& o, double width) {
  const double dt = o.increment;
  const double p = precise_phase_offset(o.phase, 0.0);
  const double p_minus_one = precise_phase_offset(o.phase, 1.0);
  double q = precise_phase_offset(o.phase, width);
  double q_minus_one = q - 1.0;
  if (q < 0.0) {
    q_minus_one = q;
    q += 1.0;
  }
  return (p < width ? 1.0 : -1.0) + blep(p, p_minus_one, dt) - blep(q, q_minus_one, dt);
}

// The exact triangle at the oscillator's phase.
double exact_triangle(const WideOscillator& o) {
  const double r = precise_phase_fraction(o.phase);
  if (r <= 0.5) return 4.0 * precise_phase_offset(o.phase, 0.25);
  return -4.0 * precise_phase_offset(o.phase, 0.75);
}

double wide_leak(double sample_rate, double increment) {
  const double first = 1.0 / (0.15 * sample_rate);
  const double second = 0.25 * increment;
  return std::isnan(second) ? first : std::max(first, second);
}

}  // namespace

void set_oscillator_frequency_full(BasicOscillator& o, float frequency) {
  const float limit = 0.45f * o.sample_rate;
  const float f = checked_clamp(std::isfinite(frequency) ? frequency : 440.0f, 0.0f, limit);
  o.increment = f / o.sample_rate;
  o.leak = leak_of(o.sample_rate, o.increment);
  o.tuned = true;
  o.frequency_bits = std::bit_cast<std::uint32_t>(frequency);
}

OscillatorState new_oscillator_state(std::uint8_t phase_law, Waveform waveform, float sample_rate,
                                     double start_phase) {
  if (phase_law != 0) {
    // Laws 1 and 2 start from a binary32 phase, law 3 from a binary64 one.
    const double start = phase_law == 3 ? start_phase : static_cast<double>(static_cast<float>(start_phase));
    return new_wide_oscillator(waveform, sample_rate, start);
  }
  BasicOscillator o;
  const float r = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 8000.0f;
  o.sample_rate = r;
  o.increment = std::min(0.45f * r, 440.0f) / r;
  o.phase = wrap_start_phase_f32(start_phase);
  o.pulse_width = 0.5f;
  o.triangle_state = 1.0f - 4.0f * std::fabs(o.phase - 0.5f);
  o.leak = leak_of(r, o.increment);
  o.waveform = waveform;
  return o;
}

WideOscillator new_wide_oscillator(Waveform waveform, float sample_rate, double start_phase) {
  WideOscillator o;
  const float r = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 8000.0f;
  o.sample_rate = r;
  o.frequency = std::min(0.45f * r, 440.0f);
  o.increment = o.frequency / o.sample_rate;
  o.pulse_width = 0.5;
  o.triangle_state = -1.0;
  o.triangle_compensation = 0.0;
  o.triangle_leak = wide_leak(o.sample_rate, o.increment);
  o.phase = PrecisePhase{0.0, 0.0, o.sample_rate};
  o.waveform = Waveform::Saw;
  set_wide_oscillator_shape(o, waveform);
  reset_wide_oscillator_phase(o, start_phase);
  return o;
}

void set_wide_oscillator_frequency(WideOscillator& o, double frequency) {
  const auto limit = static_cast<double>(0.45f * static_cast<float>(o.sample_rate));
  const double f = checked_clamp(std::isfinite(frequency) ? frequency : 440.0, 0.0, limit);
  o.frequency = f;
  o.increment = f / o.sample_rate;
  o.triangle_leak = wide_leak(o.sample_rate, o.increment);
}

void set_wide_oscillator_frequency_f32(WideOscillator& o, float frequency) {
  set_wide_oscillator_frequency(o, static_cast<double>(frequency));
}

void reset_wide_oscillator_phase(WideOscillator& o, double phase) {
  set_precise_phase(o.phase, std::isfinite(phase) ? phase : 0.0);
  o.triangle_state = exact_triangle(o);
  o.triangle_compensation = 0.0;
}

void reset_wide_oscillator_phase_f32(WideOscillator& o, float phase) {
  reset_wide_oscillator_phase(o, static_cast<double>(phase));
}

void set_wide_oscillator_shape(WideOscillator& o, Waveform waveform) {
  if (waveform == Waveform::Triangle && o.waveform != Waveform::Triangle) {
    o.triangle_state = exact_triangle(o);
    o.triangle_compensation = 0.0;
  }
  o.waveform = waveform;
}

double render_wide_oscillator_sample(WideOscillator& o) {
  const double dt = o.increment;
  double out = 0.0;
  switch (o.waveform) {
    case Waveform::Sine: {
      // The argument is reduced near 0, 0.5 and 1 from the exact phase.
      const double d = precise_phase_offset(o.phase, 0.5);
      if (std::fabs(d) <= 0.25) {
        out = std::sin(-kTwoPi * d);
      } else if (d >= 0.0) {
        out = std::sin(kTwoPi * precise_phase_offset(o.phase, 1.0));
      } else {
        out = std::sin(kTwoPi * precise_phase_offset(o.phase, 0.0));
      }
      break;
    }
    case Waveform::Saw: {
      const double p = precise_phase_offset(o.phase, 0.0);
      const double c = p > 0.5 ? precise_phase_offset(o.phase, 1.0) : p;
      if (dt > 0.0 && c >= 0.0 && c < dt) {
        const double x = c / dt;
        out = x * x + 2.0 * (c - x);
      } else if (dt > 0.0 && c > -dt && c < 0.0) {
        const double x = c / dt;
        out = -(x * x) + 2.0 * (c - x);
      } else {
        out = 2.0 * precise_phase_offset(o.phase, 0.5);
      }
      break;
    }
    case Waveform::Pulse:
      out = wide_pulse(o, o.pulse_width);
      break;
    case Waveform::Triangle: {
      const double square = wide_pulse(o, 0.5);
      const double y = (4.0 * dt * square - o.triangle_leak * o.triangle_state) - o.triangle_compensation;
      const double t = o.triangle_state + y;
      o.triangle_compensation = (t - o.triangle_state) - y;
      o.triangle_state = t;
      if (!(t >= -2.0 && t <= 2.0)) {
        o.triangle_state = std::clamp(t, -2.0, 2.0);
        o.triangle_compensation = 0.0;
      }
      out = o.triangle_state;
      break;
    }
  }
  if (o.frequency != 0.0) advance_precise_phase(o.phase, o.frequency, 1.0);
  return std::clamp(out, -1.0, 1.0);
}

namespace {

// The unison's saw and pulse steps for all its voices at once, lanes =
// voices. Each lane is render_oscillator_sample's step for the waveform,
// operation for operation; its branches become bit-mask selects, so every
// candidate is computed in every lane and the loop stays straight. The
// step's sample then takes render_unison_voices' binary64 products in its
// lane (the voice's sample, and that in binary32); the panned sums across
// voices stay with the caller, in voice order. Nothing mixes lanes, so
// every vector width gives the scalar bits.
// Left unset at construction (the render fills the lanes it uses and zeroes
// the spare ones), so no per-sample clearing of the whole record.
struct UnisonLanes {
  alignas(64) std::array<float, kMostUnisonVoices> phase;
  alignas(64) std::array<float, kMostUnisonVoices> out;
  alignas(64) std::array<double, kMostUnisonVoices> sample;
  alignas(64) std::array<float, kMostUnisonVoices> voice;  // `sample` in binary32
};

inline __attribute__((always_inline)) std::uint32_t lane_bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline __attribute__((always_inline)) std::uint32_t lane_mask(bool b) { return b ? ~0u : 0u; }
inline __attribute__((always_inline)) float lane_select(bool b, float yes, float no) {
  return std::bit_cast<float>((lane_bits(yes) & lane_mask(b)) | (lane_bits(no) & ~lane_mask(b)));
}

// blep(t, t - 1, dt) with both polynomials computed.
inline __attribute__((always_inline)) float lane_blep(float t, float t_minus_one, float dt) {
  const float x0 = t / dt;
  const float rising = 2.0f * x0 - x0 * x0 - 1.0f;
  const float x1 = t_minus_one / dt;
  const float falling = x1 * x1 + 2.0f * x1 + 1.0f;
  return lane_select(t < dt, rising, lane_select(t > 1.0f - dt, falling, 0.0f));
}

template <bool Pulse, std::size_t Lanes>
inline __attribute__((always_inline)) void step_unison_lanes(UnisonLanes& l, const UnisonTunedLanes& t) {
  float* __restrict phase = l.phase.data();
  const float* __restrict increment = t.increment.data();
  const float* __restrict width = t.pulse_width.data();
  float* __restrict out = l.out.data();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < Lanes; ++i) {
    const float p = phase[i];
    const float dt = increment[i];
    float v;
    if constexpr (Pulse) {
      const float w = width[i];
      const float shifted = p - w;
      const float q = lane_select(shifted < 0.0f, shifted + 1.0f, shifted);
      v = lane_select(p < w, 1.0f, -1.0f) + lane_blep(p, p - 1.0f, dt) - lane_blep(q, q - 1.0f, dt);
    } else {
      v = (2.0f * p - 1.0f) - lane_blep(p, p - 1.0f, dt);
    }
    const float next = p + dt;
    phase[i] = lane_select(next >= 1.0f, next - 1.0f, next);
    out[i] = lane_select(v < -1.0f, -1.0f, lane_select(1.0f < v, 1.0f, v));
  }
}

template <std::size_t Lanes>
inline __attribute__((always_inline)) void mix_unison_lanes(UnisonLanes& l, const UnisonTunedLanes& t) {
  const float* __restrict out = l.out.data();
  const double* __restrict level = t.level.data();
  double* __restrict sample = l.sample.data();
  float* __restrict voice = l.voice.data();
  const double weight = t.weight;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < Lanes; ++i) {
    const double s = level[i] * static_cast<double>(out[i]) * weight;
    sample[i] = s;
    voice[i] = static_cast<float>(s);
  }
}

// A bank of up to eight voices takes half the lanes.
template <std::size_t Lanes>
inline __attribute__((always_inline)) void step_unison_width(UnisonLanes& l, const UnisonTunedLanes& t) {
  if (t.pulse) {
    step_unison_lanes<true, Lanes>(l, t);
  } else {
    step_unison_lanes<false, Lanes>(l, t);
  }
  mix_unison_lanes<Lanes>(l, t);
}

inline __attribute__((always_inline)) void step_unison(UnisonLanes& l, const UnisonTunedLanes& t) {
  if (t.rendered <= kMostUnisonVoices / 2) {
    step_unison_width<kMostUnisonVoices / 2>(l, t);
  } else {
    step_unison_width<kMostUnisonVoices>(l, t);
  }
}

void step_unison_sse2(UnisonLanes& l, const UnisonTunedLanes& t) { step_unison(l, t); }
__attribute__((target("avx"))) void step_unison_avx(UnisonLanes& l, const UnisonTunedLanes& t) { step_unison(l, t); }
__attribute__((target("avx2"))) void step_unison_avx2(UnisonLanes& l, const UnisonTunedLanes& t) {
  step_unison(l, t);
}
__attribute__((target("avx512f"))) void step_unison_avx512(UnisonLanes& l, const UnisonTunedLanes& t) {
  step_unison(l, t);
}

void step_unison_at(std::uint8_t kernel, UnisonLanes& l, const UnisonTunedLanes& t) {
  switch (kernel) {
    case 3:
      step_unison_avx512(l, t);
      break;
    case 2:
      step_unison_avx2(l, t);
      break;
    case 1:
      step_unison_avx(l, t);
      break;
    default:
      step_unison_sse2(l, t);
      break;
  }
}

}  // namespace

std::uint8_t unison_kernel_for_effective_features() {
  const dsp::CpuFeatures features = dsp::effective_cpu_features();
  if (features.avx512f) return 3;
  if (features.avx2) return 2;
  return features.avx ? 1 : 0;
}

UnisonVoice new_unison_voice(Waveform waveform, std::size_t index, std::size_t count, float sample_rate) {
  UnisonVoice v;
  v.position = count > 1 ? -1.0 + 2.0 * static_cast<double>(index) / static_cast<double>(count - 1) : 0.0;
  v.cached_cents = std::bit_cast<double>(~std::uint64_t{0});
  v.cached_pan = std::bit_cast<double>(~std::uint64_t{0});
  v.cached_frequency = std::bit_cast<double>(~std::uint64_t{0});
  const float rate = std::isfinite(sample_rate) && sample_rate > 8000.0f ? sample_rate : 8000.0f;
  BasicOscillator& o = v.oscillator;
  o.sample_rate = rate;
  o.increment = std::min(0.45f * rate, 440.0f) / rate;
  o.leak = leak_of(rate, o.increment);
  o.phase = 0.0f;
  o.pulse_width = 0.5f;
  o.triangle_state = -1.0f;
  o.waveform = waveform;
  return v;
}

UnisonBank new_unison_bank(Waveform waveform, std::size_t count, float sample_rate, const UnisonGlobals& globals,
                           std::span<const UnisonOscillatorControls> controls) {
  UnisonBank bank;
  const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
  bank.voices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bank.voices.push_back(new_unison_voice(waveform, i, count, rate));
  bank.maximum_frequency = 0.45 * static_cast<double>(rate);
  bank.normalization = 1.0;
  bank.normalization_exponent = std::bit_cast<float>(~std::uint32_t{0});
  bank.kernel = unison_kernel_for_effective_features();
  reset_unison_phases(bank, globals, controls);
  return bank;
}

void tune_unison_voices(UnisonBank& bank, const UnisonGlobals& globals,
                        std::span<const UnisonOscillatorControls> controls, float frequency, float linear_fm,
                        float pulse_width_input, UnisonTunedLanes& tuned) {
  const double base_frequency = std::isfinite(frequency) ? frequency : 440.0f;
  const double fm = std::isfinite(linear_fm) ? linear_fm : 0.0f;
  const float pw_input = std::isfinite(pulse_width_input) ? pulse_width_input : 0.0f;
  if (!base::same_bits(globals.normalization_exponent, bank.normalization_exponent)) {
    bank.normalization_exponent = globals.normalization_exponent;
    bank.normalization =
        std::pow(static_cast<double>(bank.voices.size()), -static_cast<double>(globals.normalization_exponent));
  }
  tuned.weight = bank.normalization * static_cast<double>(globals.gain);
  // The frequency range is the bank's: checked once here, not per voice.
  checked_clamp(0.0, 0.0, bank.maximum_frequency);
  const std::size_t rendered = std::min(bank.voices.size(), kMostUnisonVoices);
  if (controls.size() < rendered) base::panic("unison oscillator controls cover every rendered voice");
  tuned.rendered = rendered;
  // Saw and pulse voices step together in lanes when every voice shares
  // the waveform (a bank is built with one); other shapes step one by one.
  const Waveform shape = rendered > 0 ? bank.voices[0].oscillator.waveform : Waveform::Sine;
  bool lanes_fit = shape == Waveform::Saw || shape == Waveform::Pulse;
  for (std::size_t i = 1; i < rendered && lanes_fit; ++i) lanes_fit = bank.voices[i].oscillator.waveform == shape;
  tuned.lanes_fit = lanes_fit;
  tuned.pulse = shape == Waveform::Pulse;
  for (std::size_t i = 0; i < rendered; ++i) {
    UnisonVoice& v = bank.voices[i];
    const UnisonOscillatorControls& c = controls[i];
    const double u = v.position;
    const double cents = static_cast<double>(c.detune_cents) + u * static_cast<double>(globals.detune_cents);
    if (!base::same_bits(cents, v.cached_cents)) {
      v.cached_cents = cents;
      v.detune_ratio = std::exp2(cents / 1200.0);
    }
    const double pan = std::clamp(static_cast<double>(c.pan) + u * static_cast<double>(globals.stereo_spread), -1.0, 1.0);
    if (!base::same_bits(pan, v.cached_pan)) {
      v.cached_pan = pan;
      v.left_gain = std::sqrt(1.0 - pan);
      v.right_gain = std::sqrt(1.0 + pan);
    }
    BasicOscillator& o = v.oscillator;
    double f = std::clamp(
        std::max(static_cast<double>(c.frequency_ratio) * base_frequency * v.detune_ratio + fm, 0.0), 0.0,
        bank.maximum_frequency);
    if (!std::isfinite(f)) f = 440.0;
    // Increment and leak depend on the frequency alone (the rate is fixed).
    if (!base::same_bits(f, v.cached_frequency)) {
      v.cached_frequency = f;
      const double rate = o.sample_rate;
      o.increment = static_cast<float>(std::min(0.45 * rate, f) / rate);
      o.leak = leak_of(o.sample_rate, o.increment);
    }
    const float pw = c.pulse_width_offset + globals.pulse_width + pw_input;
    o.pulse_width = std::isfinite(pw) ? std::clamp(pw, 0.05f, 0.95f) : 0.5f;
    tuned.increment[i] = o.increment;
    tuned.pulse_width[i] = o.pulse_width;
    tuned.level[i] = static_cast<double>(c.level);
    tuned.gains[2 * i] = v.left_gain;
    tuned.gains[2 * i + 1] = v.right_gain;
  }
  for (std::size_t i = rendered; i < kMostUnisonVoices; ++i) {
    tuned.increment[i] = 0.0f;
    tuned.pulse_width[i] = 0.0f;
    tuned.level[i] = 0.0;
    tuned.gains[2 * i] = 0.0;
    tuned.gains[2 * i + 1] = 0.0;
  }
}

void render_tuned_unison_voices(UnisonBank& bank, const UnisonTunedLanes& tuned, std::span<float> outputs) {
  const std::size_t rendered = tuned.rendered;
  if (rendered > bank.voices.size() || outputs.size() < rendered + 2) {
    base::panic("a unison bank's tuning and outputs cover its voices");
  }
  // The kernel reads the lanes of its width: past eight voices, all.
  const std::size_t width = rendered <= kMostUnisonVoices / 2 ? kMostUnisonVoices / 2 : kMostUnisonVoices;
  UnisonLanes lanes;
  if (tuned.lanes_fit) {
    for (std::size_t i = 0; i < rendered; ++i) lanes.phase[i] = bank.voices[i].oscillator.phase;
    for (std::size_t i = rendered; i < width; ++i) lanes.phase[i] = 0.0f;
    step_unison_at(bank.kernel, lanes, tuned);
    for (std::size_t i = 0; i < rendered; ++i) bank.voices[i].oscillator.phase = lanes.phase[i];
  } else {
    for (std::size_t i = 0; i < rendered; ++i) lanes.out[i] = render_oscillator_sample(bank.voices[i].oscillator);
    for (std::size_t i = rendered; i < kMostUnisonVoices; ++i) lanes.out[i] = 0.0f;
    mix_unison_lanes<kMostUnisonVoices>(lanes, tuned);
  }
  // Left and right side by side: each lane adds its own terms in voice
  // order from +0, as two scalar sums would.
  __m128d sum = _mm_setzero_pd();
  for (std::size_t i = 0; i < rendered; ++i) {
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(lanes.sample[i]), _mm_load_pd(tuned.gains.data() + 2 * i)));
  }
  outputs[0] = static_cast<float>(_mm_cvtsd_f64(sum));
  outputs[1] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum)));
  std::copy_n(lanes.voice.data(), rendered, outputs.data() + 2);
}

UnisonOutput render_unison_voices(UnisonBank& bank, const UnisonGlobals& globals,
                                  std::span<const UnisonOscillatorControls> controls, float frequency,
                                  float linear_fm, float pulse_width_input) {
  UnisonTunedLanes tuned;
  tune_unison_voices(bank, globals, controls, frequency, linear_fm, pulse_width_input, tuned);
  std::array<float, 2 + kMostUnisonVoices> rendered{};
  render_tuned_unison_voices(bank, tuned, rendered);
  UnisonOutput out;
  out.left = rendered[0];
  out.right = rendered[1];
  std::copy_n(rendered.begin() + 2, tuned.rendered, out.voices.begin());
  return out;
}

namespace {

// The node's pulse width and frequency laws for one voice, as its single
// step applies them before rendering.
inline __attribute__((always_inline)) BasicOscillator& tune_basic_oscillator(const LockstepVoiceStep& v,
                                                                             std::uint32_t input_span) {
  auto* s = std::get_if<OscillatorNodeState>(&v.node->state);
  auto* basic = s != nullptr ? std::get_if<BasicOscillator>(&s->oscillator) : nullptr;
  if (basic == nullptr) base::panic("the voices of a lockstep group share their program");
  BasicOscillator& o = *basic;
  const std::span<const float> c = v.node->controls.controls;
  const std::span<const float> in(v.inputs, input_span);
  float width = c[4] + in[3];
  width = std::isfinite(width) ? std::clamp(width, 0.05f, 0.95f) : 0.5f;
  set_oscillator_frequency(o, resolve_oscillator_frequency(s->tuning, in, c));
  o.pulse_width = width;
  return o;
}

// The group's step when the first voice has shape W; a voice of another
// shape (none in a program's group) takes the switch.
template <Waveform W>
void step_shape_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                              std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    BasicOscillator& o = tune_basic_oscillator(v, input_span);
    const float sample = o.waveform == W ? render_oscillator_sample_as<W>(o) : render_oscillator_sample(o);
    v.outputs[0] = filter::sanitize_signal(sample * v.node->controls.controls[3]);
  }
}

// The basic oscillators of a lockstep group, kept across samples while a
// lane scope lives (one block of the lockstep render, in which no note
// event, checkpoint copy or single step reaches a grouped voice): each
// voice's phase, triangle and width in lanes, with the operands a held note
// leaves constant (its pitch scale, level and width controls, its law's
// factor and the bits it was keyed on, its increment and leak). The node's
// own caches stay authoritative for the law and the increment; a voice whose
// operands move takes them through the node's own functions and copies the
// results here. The scope's end, or a group that changes, writes the phases
// back.
// The per-sample operands of one sample of the group, gathered from each
// voice's input row (lanes past the group's voices hold zeros); at eight
// lanes a vector the inputs stay in registers but for the transposes.
struct OscillatorLaneInputs {
  alignas(64) std::array<float, lanes::kGroup> pitch;
  alignas(64) std::array<float, lanes::kGroup> transpose;
  alignas(64) std::array<float, lanes::kGroup> offset;
  alignas(64) std::array<float, lanes::kGroup> width;
  alignas(64) std::array<float, lanes::kGroup> frequency;
  alignas(64) std::array<float, lanes::kGroup> out;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> moved;
};

struct OscillatorLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  Waveform shape;
  alignas(64) std::array<float, lanes::kGroup> phase;
  alignas(64) std::array<float, lanes::kGroup> increment;
  alignas(64) std::array<float, lanes::kGroup> width;
  alignas(64) std::array<float, lanes::kGroup> triangle;
  alignas(64) std::array<float, lanes::kGroup> leak;
  alignas(64) std::array<float, lanes::kGroup> scale;
  alignas(64) std::array<float, lanes::kGroup> level;
  alignas(64) std::array<float, lanes::kGroup> width_control;
  alignas(64) std::array<float, lanes::kGroup> factor;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> transpose_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> frequency_bits;
  // Set where the node's caches do not yet hold the present operands (a law
  // never keyed on these controls, an increment never set): the first
  // sample takes the node's functions.
  std::array<bool, lanes::kGroup> fresh;
  bool any_fresh;
  WalkedGroup walked;
  OscillatorLaneInputs in;
};

constexpr std::size_t kOscillatorLaneSlots = 4;

using OscillatorLaneStore = lanes::KeptLaneStore<OscillatorLaneSlot, kOscillatorLaneSlots>;

thread_local OscillatorLaneStore t_oscillator_lanes;


BasicOscillator& basic_of(NodeRuntime& node) {
  auto* s = std::get_if<OscillatorNodeState>(&node.state);
  auto* basic = s != nullptr ? std::get_if<BasicOscillator>(&s->oscillator) : nullptr;
  if (basic == nullptr) base::panic("the voices of a lockstep group share their program");
  return *basic;
}

void write_back(OscillatorLaneSlot& slot) {
  for (std::uint32_t j = 0; j < slot.count; ++j) {
    BasicOscillator& o = basic_of(*slot.nodes[j]);
    o.phase = slot.phase[j];
    o.triangle_state = slot.triangle[j];
    o.pulse_width = slot.width[j];
  }
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// The node's controls and the law's and increment's results, as its own
// functions left them.
void take_tuning(OscillatorLaneSlot& slot, std::size_t j, const NodeRuntime& node, const BasicOscillator& o) {
  const auto& s = std::get<OscillatorNodeState>(node.state);
  const std::span<const float> c = node.controls.controls;
  slot.scale[j] = c[0];
  slot.level[j] = c[3];
  slot.width_control[j] = c[4];
  slot.factor[j] = s.tuning.factor;
  slot.transpose_bits[j] = s.tuning.transpose_bits;
  slot.increment[j] = o.increment;
  slot.leak[j] = o.leak;
  slot.frequency_bits[j] = o.frequency_bits;
}

// One voice tuned by the node's own law and frequency functions (its
// controls moved, or its law's key did): the single step's work, with the
// phase left in the lanes.
void tune_through_node(OscillatorLaneSlot& slot, std::size_t j, const LockstepVoiceStep& v,
                       std::uint32_t input_span) {
  NodeRuntime& node = *v.node;
  auto& s = std::get<OscillatorNodeState>(node.state);
  BasicOscillator& o = std::get<BasicOscillator>(s.oscillator);
  const std::span<const float> c = node.controls.controls;
  set_oscillator_frequency(o, resolve_oscillator_frequency(s.tuning, std::span<const float>(v.inputs, input_span), c));
  take_tuning(slot, j, node, o);
}

// Whether the slot can hold the group: basic oscillators of one lane shape,
// each voice's law keyed on its present controls (so a held transpose keeps
// the factor), with the operands the lanes read.
bool load_slot(OscillatorLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span) {
  if (input_span < 4) return false;
  const Waveform shape = basic_of(*voices[0].node).waveform;
  if (shape != Waveform::Saw && shape != Waveform::Pulse && shape != Waveform::Triangle) return false;
  for (const LockstepVoiceStep& v : voices) {
    if (basic_of(*v.node).waveform != shape || v.node->controls.controls.size() < 5) return false;
  }
  slot.shape = shape;
  for (std::size_t j = 0; j < voices.size(); ++j) {
    NodeRuntime& node = *voices[j].node;
    const auto& s = std::get<OscillatorNodeState>(node.state);
    BasicOscillator& o = basic_of(node);
    slot.nodes[j] = &node;
    slot.phase[j] = o.phase;
    slot.triangle[j] = o.triangle_state;
    slot.width[j] = o.pulse_width;
    take_tuning(slot, j, node, o);
    const std::span<const float> c = node.controls.controls;
    // A law not keyed on these controls, or an increment never set, takes
    // the node's functions on the first sample.
    slot.fresh[j] = !keyed_on_controls(s.tuning, c) || !o.tuned;
  }
  for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
    slot.nodes[j] = nullptr;
    slot.phase[j] = 0.0f;
    slot.triangle[j] = 0.0f;
    slot.width[j] = 0.5f;
    slot.increment[j] = 0.0f;
    slot.leak[j] = 0.0f;
    slot.scale[j] = 0.0f;
    slot.level[j] = 0.0f;
    slot.width_control[j] = 0.0f;
    slot.factor[j] = 0.0f;
    slot.transpose_bits[j] = 0;
    slot.frequency_bits[j] = 0;
    slot.fresh[j] = false;
  }
  slot.any_fresh = true;
  slot.in = OscillatorLaneInputs{};
  slot.count = static_cast<std::uint32_t>(voices.size());
  return true;
}

// Writes back every slot holding one of these voices.
void release_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_oscillator_lanes.slots, voices, [](OscillatorLaneSlot& slot) { write_back(slot); });
}

// The slot holding exactly this group, or a free one loaded for it (any
// slot holding one of its voices written back first); none, with the
// group's voices written back, when it does not fit the lanes or every
// slot is taken.
OscillatorLaneSlot* slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                             const LockstepStepFacts* facts) {
  OscillatorLaneStore& store = t_oscillator_lanes;
  if (OscillatorLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_slots_of(voices);
  for (OscillatorLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    if (load_slot(slot, voices, input_span)) {
      note_walked(slot, facts);
      return &slot;
    }
    slot.count = 0;
    break;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// Every function taking or giving these is inlined, so no call passes a
// vector and the calling convention GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// The width and frequency laws in lanes, from the kept operands and the
// rows `rows(i, pitch, transpose, offset, width)` gives for the W lanes
// from i: a lane's `moved` is set where its transpose or its frequency
// differs in bits from what its caches were keyed on (the node's functions
// then take it). Each lane takes lanes::clamp's and lanes::sanitized's
// comparisons and choices, W lanes a vector (the vectoriser kept the loop
// scalar at every level; four below AVX2, see lanes::FloatLanes). The
// width goes straight into the slot, where the sample reads it.
template <std::size_t W, class Rows>
inline __attribute__((always_inline)) std::uint32_t tune_lanes(OscillatorLaneSlot& slot, OscillatorLaneInputs& l,
                                                               Rows rows) {
  using F = typename lanes::FloatLanes<W>::Floats;
  using M = typename lanes::FloatLanes<W>::Words;
  static_assert(sizeof(F) == 4 * W && sizeof(M) == 4 * W && lanes::kGroup % W == 0);
  const auto load = [](const auto* p) __attribute__((always_inline)) {
    std::conditional_t<std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(p)>>, float>, F, M> v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  M any{};
  for (std::size_t i = 0; i < lanes::kGroup; i += W) {
    F pitch;
    F transpose;
    F offset;
    F width_input;
    rows(i, pitch, transpose, offset, width_input);
    const F w = load(&slot.width_control[i]) + width_input;
    const F magnitude = (F)((M)w & 0x7fffffffu);
    const F clamped = w < 0.05f ? F{} + 0.05f : (0.95f < w ? F{} + 0.95f : w);
    const F width = magnitude <= std::numeric_limits<float>::max() ? clamped : F{} + 0.5f;
    std::memcpy(&slot.width[i], &width, sizeof width);
    const F f = offset + (pitch * load(&slot.scale[i])) * load(&slot.factor[i]);
    std::memcpy(&l.frequency[i], &f, sizeof f);
    const M held = (M)((M)transpose == load(&slot.transpose_bits[i])) & (M)((M)f == load(&slot.frequency_bits[i]));
    const M moved = ~held & 1u;
    std::memcpy(&l.moved[i], &moved, sizeof moved);
    any |= moved;
  }
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < W; ++i) out |= any[i];
  return out;
}

// tune_lanes on the rows gather_inputs stored.
template <std::size_t W>
inline __attribute__((always_inline)) std::uint32_t tune_stored_lanes(OscillatorLaneSlot& slot,
                                                                      OscillatorLaneInputs& l) {
  using F = typename lanes::FloatLanes<W>::Floats;
  const auto rows = [&](std::size_t i, F& pitch, F& transpose, F& offset, F& width) __attribute__((always_inline)) {
    std::memcpy(&pitch, &l.pitch[i], sizeof pitch);
    std::memcpy(&transpose, &l.transpose[i], sizeof transpose);
    std::memcpy(&offset, &l.offset[i], sizeof offset);
    std::memcpy(&width, &l.width[i], sizeof width);
  };
  return tune_lanes<W>(slot, l, rows);
}

// tune_lanes eight lanes a vector on rows transposed in registers from each
// voice's four inputs: an eight-lane load of rows the gather stored in
// halves waits until both stores have left (a store forwards only to a
// load it covers alone), and that wait stood first in the step's time.
// Lanes past the group take zeros, as the stored rows hold there; the
// transposes are kept for the voices whose caches move.
template <class Steps>
inline __attribute__((always_inline)) std::uint32_t tune_gathered_lanes8(OscillatorLaneSlot& slot,
                                                                         OscillatorLaneInputs& l,
                                                                         const Steps& voices) {
  using F = lanes::Floats8;
  const std::size_t n = voices.size();
  const auto voice_row = [&](std::size_t j) __attribute__((always_inline)) {
    lanes::FloatLanes<4>::Floats v{};
    if (j < n) std::memcpy(&v, voices[j].inputs, sizeof v);
    return v;
  };
  const auto rows = [&](std::size_t i, F& pitch, F& transpose, F& offset, F& width) __attribute__((always_inline)) {
    // Voices i to i + 3 in the low halves, i + 4 to i + 7 in the high ones.
    F halves[4];
    F t[4];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
      halves[k] = __builtin_shufflevector(voice_row(i + k), voice_row(i + k + 4), 0, 1, 2, 3, 4, 5, 6, 7);
    }
    lanes::transpose4_in_halves(halves, t);
    pitch = t[0];
    transpose = t[1];
    offset = t[2];
    width = t[3];
    std::memcpy(&l.transpose[i], &transpose, sizeof transpose);
  };
  return tune_lanes<8>(slot, l, rows);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One sample of shape W in every lane: render_oscillator_sample_as's
// operations with its branches as selects, then the level and the
// sanitiser.
// Raw leaves each lane's value before the clamp, the level and the
// sanitiser in `out`, for the caller to finish.
template <Waveform W, bool Raw = false>
inline __attribute__((always_inline)) void render_lanes(OscillatorLaneSlot& slot, OscillatorLaneInputs& l) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const float p = slot.phase[i];
    const float dt = slot.increment[i];
    float v;
    if constexpr (W == Waveform::Saw) {
      v = (2.0f * p - 1.0f) - lane_blep(p, p - 1.0f, dt);
    } else {
      const float w = W == Waveform::Pulse ? slot.width[i] : 0.5f;
      const float shifted = p - w;
      const float q = lane_select(shifted < 0.0f, shifted + 1.0f, shifted);
      v = lane_select(p < w, 1.0f, -1.0f) + lane_blep(p, p - 1.0f, dt) - lane_blep(q, q - 1.0f, dt);
      if constexpr (W == Waveform::Triangle) {
        v = lanes::clamp(4.0f * dt * v + slot.leak[i] * slot.triangle[i], -2.0f, 2.0f);
        slot.triangle[i] = v;
      }
    }
    const float next = p + dt;
    slot.phase[i] = lane_select(next >= 1.0f, next - 1.0f, next);
    l.out[i] = Raw ? v : lanes::sanitized(lanes::clamp(v, -1.0f, 1.0f) * slot.level[i]);
  }
}

#if defined(__x86_64__)
// render_lanes' clamp, level and sanitiser at SSE2 on the raw values, with
// SSE's minimum and maximum, which give the selects' bits (see
// lanes::sanitized_sse).
inline __attribute__((always_inline)) void finish_lanes_sse2(const OscillatorLaneSlot& slot,
                                                            OscillatorLaneInputs& l) {
  static_assert(lanes::kGroup % 4 == 0);
  for (std::size_t i = 0; i < lanes::kGroup; i += 4) {
    const __m128 v = lanes::clamp_sse(_mm_load_ps(&l.out[i]), -1.0f, 1.0f);
    _mm_store_ps(&l.out[i], lanes::sanitized_sse(_mm_mul_ps(v, _mm_load_ps(&slot.level[i]))));
  }
}
#endif

// Sse2 finishes the samples with finish_lanes_sse2.
template <std::size_t W, bool Sse2 = false>
inline __attribute__((always_inline)) void step_slot(OscillatorLaneSlot& slot,
                                                     std::span<const LockstepVoiceStep> voices,
                                                     std::uint32_t input_span, std::uint32_t output_count,
                                                     bool controls_changed) {
  OscillatorLaneInputs& l = slot.in;
  const std::size_t n = voices.size();
  const bool changed = slot.any_fresh || controls_changed;
  if constexpr (W != 8) {
    float* const rows[4] = {l.pitch.data(), l.transpose.data(), l.offset.data(), l.width.data()};
    lanes::gather_inputs<4>(voices, rows);
  }
  // A voice whose controls moved takes them, and its law, anew.
  if (changed) {
    for (std::size_t j = 0; j < n; ++j) {
      if (voices[j].controls_changed || slot.fresh[j]) {
        tune_through_node(slot, j, voices[j], input_span);
        slot.fresh[j] = false;
      }
    }
    slot.any_fresh = false;
  }
  std::uint32_t moved = 0;
  if constexpr (W == 8) {
    moved = tune_gathered_lanes8(slot, l, voices);
  } else {
    moved = tune_stored_lanes<W>(slot, l);
  }
  if (moved != 0u) {
    for (std::size_t j = 0; j < n; ++j) {
      if (l.moved[j] == 0u) continue;
      const LockstepVoiceStep& v = voices[j];
      if (lane_bits(l.transpose[j]) != slot.transpose_bits[j]) {
        tune_through_node(slot, j, v, input_span);
        continue;
      }
      // The law's fast form gave this frequency; the increment moves.
      BasicOscillator& o = basic_of(*v.node);
      set_oscillator_frequency(o, l.frequency[j]);
      slot.increment[j] = o.increment;
      slot.leak[j] = o.leak;
      slot.frequency_bits[j] = o.frequency_bits;
    }
  }
#if defined(__x86_64__)
  constexpr bool kRaw = Sse2;
#else
  constexpr bool kRaw = false;
#endif
  switch (slot.shape) {
    case Waveform::Saw: render_lanes<Waveform::Saw, kRaw>(slot, l); break;
    case Waveform::Pulse: render_lanes<Waveform::Pulse, kRaw>(slot, l); break;
    default: render_lanes<Waveform::Triangle, kRaw>(slot, l); break;
  }
#if defined(__x86_64__)
  if constexpr (kRaw) finish_lanes_sse2(slot, l);
#endif
  put_lane_outputs(voices, l.out.data(), output_count);
}

void step_slot_sse2(OscillatorLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                    std::uint32_t output_count, bool controls_changed) {
  step_slot<4, true>(slot, voices, input_span, output_count, controls_changed);
}
__attribute__((target("avx"))) void step_slot_avx(OscillatorLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                                                  std::uint32_t input_span, std::uint32_t output_count,
                                                  bool controls_changed) {
  step_slot<4>(slot, voices, input_span, output_count, controls_changed);
}
__attribute__((target("avx2"))) void step_slot_avx2(OscillatorLaneSlot& slot,
                                                    std::span<const LockstepVoiceStep> voices,
                                                    std::uint32_t input_span, std::uint32_t output_count,
                                                    bool controls_changed) {
  step_slot<8>(slot, voices, input_span, output_count, controls_changed);
}
__attribute__((target("avx512f"))) void step_slot_avx512(OscillatorLaneSlot& slot,
                                                         std::span<const LockstepVoiceStep> voices,
                                                         std::uint32_t input_span, std::uint32_t output_count,
                                                         bool controls_changed) {
  step_slot<8>(slot, voices, input_span, output_count, controls_changed);
}

}  // namespace

namespace lanes {

void open_kept_oscillator_lanes() { ++t_oscillator_lanes.depth; }

void close_kept_oscillator_lanes() {
  write_back_oscillator_lanes();
  t_oscillator_lanes.declined.count = 0;
  --t_oscillator_lanes.depth;
}

}  // namespace lanes

void write_back_oscillator_lanes() {
  lanes::for_slots_in_use(t_oscillator_lanes.slots, [](OscillatorLaneSlot& slot) { write_back(slot); });
}

bool step_oscillators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                    std::uint32_t output_count) {
  // A program binds one law and one shape to the node in every voice (a
  // checkpoint copy keeps both); the wide laws step voice by voice.
  if (voices.empty()) return true;
  const auto* s0 = std::get_if<OscillatorNodeState>(&voices[0].node->state);
  const auto* first = s0 != nullptr ? std::get_if<BasicOscillator>(&s0->oscillator) : nullptr;
  if (first == nullptr) return false;
  // A loop over voices beats lanes here: gathering each voice's phase and
  // increment into lanes and back costs what the lanes save (measured).
  // The shape is the program's, so the group takes it once.
  if (t_oscillator_lanes.depth != 0 && voices.size() > lanes::kGroup) release_slots_of(voices);
  if (t_oscillator_lanes.depth != 0 && voices.size() <= lanes::kGroup) {
    const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
    if (OscillatorLaneSlot* slot = slot_for(voices, input_span, facts)) {
      const bool changed = any_controls_changed(voices, facts);
      switch (lanes::lane_level()) {
        case 3: step_slot_avx512(*slot, voices, input_span, output_count, changed); break;
        case 2: step_slot_avx2(*slot, voices, input_span, output_count, changed); break;
        case 1: step_slot_avx(*slot, voices, input_span, output_count, changed); break;
        default: step_slot_sse2(*slot, voices, input_span, output_count, changed); break;
      }
      return true;
    }
  }
  const Waveform shape = first->waveform;
  switch (shape) {
    case Waveform::Sine: step_shape_across_voices<Waveform::Sine>(voices, input_span, output_count); break;
    case Waveform::Saw: step_shape_across_voices<Waveform::Saw>(voices, input_span, output_count); break;
    case Waveform::Pulse: step_shape_across_voices<Waveform::Pulse>(voices, input_span, output_count); break;
    case Waveform::Triangle: step_shape_across_voices<Waveform::Triangle>(voices, input_span, output_count); break;
    default:
      for (const LockstepVoiceStep& v : voices) {
        clear_step_outputs(v, output_count);
        BasicOscillator& o = tune_basic_oscillator(v, input_span);
        v.outputs[0] = filter::sanitize_signal(render_oscillator_sample(o) * v.node->controls.controls[3]);
      }
      break;
  }
  return true;
}

void reset_unison_phases(UnisonBank& bank, const UnisonGlobals& globals,
                         std::span<const UnisonOscillatorControls> controls) {
  const std::size_t rendered = std::min(bank.voices.size(), kMostUnisonVoices);
  if (controls.size() < rendered) base::panic("unison oscillator controls cover every rendered voice");
  for (std::size_t i = 0; i < rendered; ++i) {
    UnisonVoice& v = bank.voices[i];
    double x = static_cast<double>(controls[i].phase_offset) + static_cast<double>(globals.phase_base) +
               v.position * static_cast<double>(globals.phase_spread) * 0.5;
    if (!std::isfinite(x)) x = 0.0;
    double r = std::fmod(x, 1.0);
    if (r < 0.0) r += 1.0;
    auto phase = static_cast<float>(r);
    if (!(phase < 1.0f)) phase = 0.0f;
    v.oscillator.phase = phase;
    v.oscillator.triangle_state = 1.0f - 4.0f * std::fabs(phase - 0.5f);
  }
}

}  // namespace velloran::synth
