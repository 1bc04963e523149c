// Strike of the modal piano: pitch and inharmonic partials, decays, pan,
// tone and the hammer's excitation of each mode.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "synth-core/synth/instruments/piano/modal_model.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"

namespace velloran::synth {
namespace {

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Pitch in semitones to Hz, with key 69 at 440: key 81 without cents gives 2^(12/12) * 440 = 880.
// A non-finite pitch falls back to 69, and the clamp keeps exp2 finite.
float fundamental(std::uint8_t key, float cents, float tuning_cents) {
  float p = static_cast<float>(key) + cents / 100.0f + tuning_cents / 100.0f;
  if (!std::isfinite(p)) p = 69.0f;
  p = std::clamp(p, -150.0f, 150.0f);
  return 440.0f * std::exp2((p - 69.0f) / 12.0f);
}

// Per-sample multiplier that falls by 100 dB in `seconds`.
float decay_multiplier(float seconds, float rate) {
  return std::exp(-11.512925f / (std::max(seconds, 0.001f) * rate));
}

// Oscillator frequency f * 2^(cents / 1200) with the exponent bounded.
float detuned(float f, float cents) {
  const float c = std::isfinite(cents) ? std::clamp(cents, -9600.0f, 9600.0f) : 0.0f;
  return f * std::exp2(c / 1200.0f);
}

// Makes every stored power of the lane a turn by zero, so that stepping the lane leaves its phase
// where it is.
void set_identity(ModalPianoModel& m, std::size_t lane) {
  for (std::size_t k = 0; k <= kPianoPhaseBlock; ++k) {
    m.power_sin[k][lane] = 0.0;
    m.power_cos[k][lane] = 1.0;
  }
}

// Amplitude caps 0.68 * 1.3 / m^1.02 (fast) and 0.52 * 1.3 / m^1.02 (slow);
// the first three are fixed so that they do not depend on powf's rounding.
constexpr std::array<float, 3> kFastCap{0.884f, 0.43591487f, 0.28826278f};
constexpr std::array<float, 3> kSlowCap{0.676f, 0.33334666f, 0.22043625f};

// A NaN sum needs its own test, because std::min(sum, cap) would return the NaN.
float capped_sum(float amplitude, float add, float cap) {
  const float sum = amplitude + add;
  if (std::isnan(sum)) return cap;
  return std::min(sum, cap);
}

// Adds a strike to the amplitudes already there, so repeated strikes build up only as far as the
// caps. Modes from mode_count up are not touched.
void excite_modes(ModalPianoModel& m, float kn, float v, float h) {
  const PianoModelParameters& par = m.parameters;
  const float f0 = fundamental(m.key, m.cents, par.tuning_cents);
  const float s = 0.13157895f - 0.026f * kn;
  const float power = std::clamp((0.42f + 0.58f * v) * par.brightness, 0.0f, 1.0f);
  const float slope = 1.48f - 0.52f * power;
  const float width = std::max(3.2f + 12.5f * power * (0.45f + 0.55f * h), 2.0f);
  const float fast_share = 0.5f + 0.16f * v;
  const float g = m.loudness;
  for (std::uint32_t i = 0; i < m.mode_count; ++i) {
    const float mf = static_cast<float>(i + 1);
    float bass = 1.0f;
    // The first mode is thinned in the bass and meets 1 at 135 Hz without a step; at 67.5 Hz the
    // factor is 0.78.
    if (i == 0 && f0 < 135.0f) bass = 0.56f + 0.44f * f0 / 135.0f;
    if ((i == 1 || i == 2) && f0 < 185.0f) bass = 1.18f;
    const float x = (mf - 1.0f) / width;
    // The sine weakens modes for which mf * s is near a whole number, and the 0.24 keeps them from
    // vanishing. With s = 0.1316, mode 8 gets about 0.24 + 0.76 * 0.165 = 0.365.
    const float w = (0.24f + 0.76f * std::fabs(std::sin(mf * std::numbers::pi_v<float> * s))) * g *
                    std::exp(-0.52f * (x * x)) * bass / std::pow(mf, slope);
    float fast_cap;
    float slow_cap;
    if (i < 3) {
      fast_cap = kFastCap[i];
      slow_cap = kSlowCap[i];
    } else {
      const float falloff = std::pow(mf, 1.02f);
      fast_cap = 0.68f * 1.3f / falloff;
      slow_cap = 0.52f * 1.3f / falloff;
    }
    m.fast_amplitude[i] = capped_sum(m.fast_amplitude[i], fast_share * w, fast_cap);
    m.slow_amplitude[i] = capped_sum(m.slow_amplitude[i], (1.0f - fast_share) * w, slow_cap);
  }
}

}  // namespace

// Fills the lane's table so that row k turns a phase by k samples: row 0 is the identity and row
// kPianoPhaseBlock moves on by a whole block.
void set_oscillator_frequency(ModalPianoModel& m, std::size_t lane, float frequency) {
  // The step evaluated wider than double and multiplied out at that width,
  // so that each power is the double nearest the exact one (to about 1e-18).
  const long double w = 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(frequency) /
                        static_cast<long double>(m.sample_rate);
  const long double step_sin = std::sin(w);
  const long double step_cos = std::cos(w);
  long double s = 0.0L;
  long double c = 1.0L;
  for (std::size_t k = 0; k <= kPianoPhaseBlock; ++k) {
    m.power_sin[k][lane] = static_cast<double>(s);
    m.power_cos[k][lane] = static_cast<double>(c);
    // Angle addition; the new sine waits in next_s because the cosine's update still needs the old
    // one.
    const long double next_s = s * step_cos + c * step_sin;
    c = c * step_cos - s * step_sin;
    s = next_s;
  }
}

PianoModelParameters sanitize_piano_parameters(const PianoModelParameters& raw) {
  // The values pass through an array by position, so this order and that of the return below must
  // both follow the struct's fields.
  const std::array<float, 7> s = sanitize_piano_model({raw.brightness, raw.hammer_hardness, raw.decay, raw.spread,
                                                       raw.release_ms, raw.tuning_cents, raw.gain});
  return {s[0], s[1], s[2], s[3], s[4], s[5], s[6]};
}

ModalPianoModel build_modal_piano_model(float sample_rate, const PianoModelParameters& parameters) {
  ModalPianoModel m;
  m.kernel = modal_kernel_for(dsp::effective_cpu_features());
  m.osc1_cos.fill(1.0);
  m.osc2_cos.fill(1.0);
  for (std::size_t lane = 0; lane < kPianoPhaseLanes; ++lane) set_identity(m, lane);
  m.sample_rate = sample_rate;
  m.parameters = parameters;
  // Holds only until the first strike, which sets the coefficient from the hammer.
  m.attack_coefficient = 1.0f - std::exp(-1.0f / (0.0014f * sample_rate));
  m.noise_low_coefficient = 1.0f - std::exp(-2638.938f / sample_rate);
  m.noise_slow_coefficient = 1.0f - std::exp(-471.23892f / sample_rate);
  return m;
}

// Leaves the phases, their offset and strike_count alone: the next strike of an inactive model
// restarts the phases itself, and the count must run on for its noise to differ.
void reset_modal_model(ModalPianoModel& m) {
  m.active = false;
  m.releasing = false;
  m.mode_count = 0;
  m.loudness = 0.0f;
  m.velocity = 0.0f;
  m.tone_left = 0.0f;
  m.tone_right = 0.0f;
  m.noise_position = 0;
  m.noise_length = 0;
  m.noise_low1 = 0.0f;
  m.noise_low2 = 0.0f;
  m.noise_slow = 0.0f;
  m.envelope.fill(0.0f);
  m.fast_amplitude.fill(0.0f);
  m.slow_amplitude.fill(0.0f);
}

void start_modal_note(ModalPianoModel& m, std::uint8_t key, float cents, float velocity) {
  const float v = std::clamp(finite_or(velocity, 0.0f), 0.0f, 1.0f);
  const float g = v * v;
  // Also true for a tiny velocity whose square underflows to 0. Such a strike only releases a
  // sounding note and changes nothing on a silent model.
  if (g == 0.0f) {
    if (m.active) m.releasing = true;
    return;
  }
  // Only a silent model starts from zero. A sounding one keeps its phases, envelope and
  // amplitudes, so that a new strike joins the ringing note without a jump.
  if (!m.active) {
    m.osc1_sin.fill(0.0);
    m.osc2_sin.fill(0.0);
    m.osc1_cos.fill(1.0);
    m.osc2_cos.fill(1.0);
    m.phase_offset = 0;
    m.envelope.fill(0.0f);
    m.fast_amplitude.fill(0.0f);
    m.slow_amplitude.fill(0.0f);
    m.tone_left = 0.0f;
    m.tone_right = 0.0f;
  } else if (m.phase_offset != 0) {
    // The new steps turn the phases from where the note has got to: that
    // phase becomes the first of a block.
    for (std::size_t i = 0; i < m.mode_count; ++i) {
      // Must run before the loop below rewrites the power tables, and with the old mode_count and
      // phase_offset, since current_modal_phase reads the old steps.
      const ModalPhase first = current_modal_phase(m, i, 0);
      const ModalPhase second = current_modal_phase(m, i, 1);
      m.osc1_sin[i] = first.sin;
      m.osc1_cos[i] = first.cos;
      m.osc2_sin[i] = second.sin;
      m.osc2_cos[i] = second.cos;
    }
    m.phase_offset = 0;
  }
  const PianoModelParameters& par = m.parameters;
  const float rate = m.sample_rate;
  m.key = std::min<std::uint8_t>(key, 127);
  m.cents = std::clamp(finite_or(cents, 0.0f), -1200.0f, 1200.0f);
  m.loudness = g;
  m.velocity = v;
  m.active = true;
  m.releasing = false;

  const float f0 = fundamental(m.key, m.cents, par.tuning_cents);
  const float key_f = static_cast<float>(m.key);
  const float kn = std::min(1.0f, key_f / 127.0f);
  const float inharmonicity = 0.000042f + 0.00046f * std::pow(kn, 2.2f);

  // Key 62 sits in the middle. At key 126 with a spread of 1, u is 0.36, giving gains of 0.8 left
  // and about 1.17 right; their squares add up to 2 unless the floor of 0.1 applies.
  const float u = (key_f - 62.0f) / 64.0f * 0.36f * par.spread;
  m.pan_left = std::sqrt(std::max(1.0f - u, 0.1f));
  m.pan_right = std::sqrt(std::max(1.0f + u, 0.1f));

  const float cutoff_ceiling = 0.42f * rate;
  float fc = 3400.0f + 9200.0f * par.brightness * (0.45f + 0.55f * v);
  // The ceiling matters at low rates: at 8 kHz it is 3360 Hz, below even the 3400 Hz base. NaN is
  // caught first, as std::min would pass it on.
  fc = std::isnan(fc) ? cutoff_ceiling : std::min(fc, cutoff_ceiling);
  m.tone_coefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * fc / rate);

  const float t = 1.18f * par.decay + 0.45f;
  const float fast_base = (0.65f + 0.45f * t) * std::max(1.35f - 0.85f * kn, 0.28f);
  const float slow_base = t * std::max(9.2f - 6.3f * kn, 1.4f);
  const float release_base = (par.release_ms / 1000.0f) * (1.3f - 0.42f * kn);

  const float limit = 0.45f * rate;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < kPianoModes; ++i) {
    const float mf = static_cast<float>(i + 1);
    const float fm = mf * f0 * std::sqrt(1.0f + inharmonicity * mf * mf);
    // Written as a negation so that a NaN frequency is dropped too. Partials rise with i, so the
    // sounding modes are the first ones and their count serves as an index bound.
    if (!(fm < limit)) {
      // The vector kernels step these lanes as well, so they get identity turns and zero
      // amplitudes to contribute nothing.
      set_identity(m, first_oscillator_lane(i));
      set_identity(m, second_oscillator_lane(i));
      m.envelope[i] = 0.0f;
      m.fast_amplitude[i] = 0.0f;
      m.slow_amplitude[i] = 0.0f;
      continue;
    }
    ++count;
    const float d = (0.24f + 0.032f * mf + 0.28f * kn) * par.spread;
    // The two oscillators of a mode are pulled apart so that they beat slowly: for mode 1 of key 0
    // at a spread of 1, d is 0.272 cents and the gap about 0.58 cents.
    set_oscillator_frequency(m, first_oscillator_lane(i), detuned(fm, -d));
    set_oscillator_frequency(m, second_oscillator_lane(i), detuned(fm, 1.15f * d));
    m.fast_decay[i] = decay_multiplier(fast_base / std::max(std::pow(mf, 0.68f), 1.0f), rate);
    m.slow_decay[i] = decay_multiplier(slow_base / std::max(std::pow(mf, 0.46f), 1.0f), rate);
    m.release_decay[i] = decay_multiplier(release_base / (1.0f + 0.06f * (mf - 1.0f)), rate);
  }
  m.mode_count = count;

  const float h = std::clamp(0.52f * par.hammer_hardness + 0.48f * v, 0.0f, 1.0f);
  // A harder hammer shortens the attack, from 3.4 ms at h = 0 to 0.8 ms at h = 1.
  const float attack_time = std::clamp(0.0034f - 0.0026f * h, 0.00065f, 0.004f);
  m.attack_coefficient = 1.0f - std::exp(-1.0f / (attack_time * rate));

  // Comes after the mode loop, which sets mode_count and clears the dropped modes. Only the
  // amplitudes jump here; the envelope follows them at the attack coefficient while rendering.
  if (m.mode_count > 0) excite_modes(m, kn, v, h);

  // Consecutive strikes of one key draw different hammer noise.
  m.strike_count += 1;
  m.noise_seed = (m.strike_count * 0xC2B2AE35u) ^ (static_cast<std::uint32_t>(m.key) * 0x85EBCA6Bu) ^ 0x9E3779B9u;

  // The burst lasts 13 ms for the softest hammer and 8.5 ms for the hardest: 624 and 408 samples
  // at 48 kHz.
  const float length = std::round((0.0085f + 0.0045f * (1.0f - h)) * rate);
  constexpr float kU32Ceiling = 4294967296.0f;
  // NaN and lengths below one sample end up here. The next branch keeps the cast in range, as
  // converting a float too large for the integer is undefined.
  if (!(length >= 1.0f)) {
    m.noise_length = 1;
  } else if (length >= kU32Ceiling) {
    m.noise_length = std::numeric_limits<std::uint32_t>::max();
  } else {
    m.noise_length = static_cast<std::uint32_t>(length);
  }
  m.noise_position = 0;
  m.noise_low1 = 0.0f;
  m.noise_low2 = 0.0f;
  m.noise_slow = 0.0f;
}

}  // namespace velloran::synth
