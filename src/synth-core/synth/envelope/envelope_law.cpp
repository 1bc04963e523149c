/*
 * Steps the binary64 form of an ADSR envelope as one-pole moves, and prepares coefficients for
 * that form and a binary32 one. Attack, decay and release aim at a target beyond their end, so the
 * level gets there in finite time instead of creeping toward it. Coefficients come from sanitised
 * times and the sample rate, which must be set first. Reconfiguring rewrites coefficients and
 * settings but leaves level and stage alone, so an edit carries on from the current level.
 */
#include "synth-core/synth/envelope/envelope_law.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// ln(1.3 / 0.3): rising toward 1.3 from 0, the value reaches 1 at the set time.
constexpr double kAttackLog = 1.4663370687934272;
// ln(1000): 99.9 % of a sustain change within the decay time.
constexpr double kSustainLog = 6.907755278982137;
// ln(10001): falling toward -0.0001 from 1, the value reaches 0 at the set time.
constexpr double kReleaseLog = 9.210440366976517;
constexpr float kAttackLogF = 1.466337f;
constexpr float kReleaseLogF = 9.210441f;

template <class T>
T finite_clamp(T value, T fallback, T lo, T hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

// Infinities become 48000 as well; a finite rate is bounded on the low side only.
double sanitize_rate(double rate) {
  if (!std::isfinite(rate)) return 48000.0;
  return std::max(rate, 8000.0);
}

float sanitize_rate_f32(float rate) {
  if (!std::isfinite(rate)) return 48000.0f;
  return std::max(rate, 8000.0f);
}

void set_legacy_coefficients(LegacyEnvelope& e, const AdsrConfig& raw) {
  e.config = sanitize_adsr_config(raw);
  const float k = e.sample_rate / 1000.0f;
  e.attack_coefficient = 1.0f - std::exp(-kAttackLogF / std::max(e.config.attack_ms * k, 1.0f));
  // Log of the distance from 1 to the target, sustain - 0.001, over the 0.001 left at sustain: for
  // 0.7 it is ln(301), about 5.707. Sustain 1 gives about 0, where the floor keeps the exponent
  // negative.
  float m = std::log((1.0f - e.config.sustain + 0.001f) / 0.001f);
  if (!(m > 0x1p-23f)) m = 0x1p-23f;
  e.decay_coefficient = 1.0f - std::exp(-m / std::max(e.config.decay_ms * k, 1.0f));
  e.release_coefficient = 1.0f - std::exp(-kReleaseLogF / std::max(e.config.release_ms * k, 1.0f));
}

}  // namespace

AdsrConfig sanitize_adsr_config(const AdsrConfig& raw) {
  return {finite_clamp(raw.attack_ms, 5.0f, 0.5f, 20000.0f), finite_clamp(raw.decay_ms, 150.0f, 1.0f, 20000.0f),
          finite_clamp(raw.sustain, 0.7f, 0.0f, 1.0f), finite_clamp(raw.release_ms, 250.0f, 2.0f, 30000.0f)};
}

void prepare_voice_adsr(AccurateEnvelope& e, float attack_ms, float decay_ms, float sustain, float release_ms) {
  const AdsrConfig c = sanitize_adsr_config({attack_ms, decay_ms, sustain, release_ms});
  const double k = e.sample_rate / 1000.0;
  const double a = c.attack_ms;
  const double s = c.sustain;
  const double d = c.decay_ms;
  const double r = c.release_ms;
  // expm1 keeps digits that 1 - exp would lose for small exponents. A 5 ms attack at 48000 Hz
  // spans 240 samples, so the coefficient is about 0.00609.
  e.attack_coefficient = -std::expm1(-kAttackLog / std::max(a * k, 1.0));
  const double m = std::max(d * k, 1.0);
  const double h = std::log((1.0 - s + 0.001) / 0.001);
  e.decay_coefficient = -std::expm1(-std::max(h, 0x1p-52) / m);
  e.sustain_coefficient = -std::expm1(-kSustainLog / m);
  e.release_coefficient = -std::expm1(-kReleaseLog / std::max(r * k, 1.0));
  e.config = c;
}

AccurateEnvelope new_voice_adsr(const AdsrConfig& config, float sample_rate) {
  AccurateEnvelope e;
  e.sample_rate = sanitize_rate(static_cast<double>(sample_rate));
  prepare_voice_adsr(e, config.attack_ms, config.decay_ms, config.sustain, config.release_ms);
  return e;
}

LegacyEnvelope new_voice_envelope_f32(const AdsrConfig& config, float sample_rate) {
  LegacyEnvelope e;
  e.sample_rate = sanitize_rate_f32(sample_rate);
  set_legacy_coefficients(e, config);
  return e;
}

void retune_voice_envelope_f32(LegacyEnvelope& envelope, const AdsrConfig& config) {
  set_legacy_coefficients(envelope, config);
}

double EnvelopeLaw::value() const {
  return std::visit([](const auto& e) { return static_cast<double>(e.value); }, form);
}

EnvelopeLaw build_envelope_law(const AdsrConfig& config, bool accurate, float sample_rate) {
  if (accurate) return {new_voice_adsr(config, sample_rate)};
  return {new_voice_envelope_f32(config, sample_rate)};
}

void reconfigure_envelope_law(EnvelopeLaw& law, const AdsrConfig& config) {
  if (auto* a = std::get_if<AccurateEnvelope>(&law.form)) {
    prepare_voice_adsr(*a, config.attack_ms, config.decay_ms, config.sustain, config.release_ms);
  } else {
    retune_voice_envelope_f32(std::get<LegacyEnvelope>(law.form), config);
  }
}

float step_accurate_envelope(AccurateEnvelope& e) {
  // Compensated one-pole step toward `target`.
  const auto follow = [&e](double target, double coefficient) {
    // The compensation holds the rounding error of the last addition and is taken off the next
    // step, which matters when steps are tiny against the value.
    const double y = (target - e.value) * coefficient - e.compensation;
    const double t = e.value + y;
    e.compensation = (t - e.value) - y;
    e.value = t;
  };
  const double sustain = e.config.sustain;
  switch (e.stage) {
    case EnvelopeStage::Idle:
      break;
    case EnvelopeStage::Attack:
      follow(1.3, e.attack_coefficient);
      if (e.value >= 1.0) {
        e.value = 1.0;
        // The compensation belonged to the value just overwritten, so it must not leak into the
        // decay.
        e.compensation = 0.0;
        e.stage = EnvelopeStage::Decay;
      }
      break;
    case EnvelopeStage::Decay: {
      const double before = e.value;
      follow(sustain - 0.001, e.decay_coefficient);
      if (e.value <= sustain) {
        // Snaps only when this step came down to sustain. If an edit raised sustain from 0.3 to
        // 0.8 while the level was near 0.5, there is no jump to 0.8; the Sustain stage glides up
        // to it.
        if (before >= sustain) {
          e.value = sustain;
          e.compensation = 0.0;
        }
        e.stage = EnvelopeStage::Sustain;
      }
      break;
    }
    case EnvelopeStage::Sustain:
      follow(sustain, e.sustain_coefficient);
      break;
    case EnvelopeStage::Release:
      follow(-0.0001, e.release_coefficient);
      // The target lies below 0, so the level really crosses 0 and the stage can end in Idle.
      if (e.value <= 0.0) {
        e.value = 0.0;
        e.compensation = 0.0;
        e.stage = EnvelopeStage::Idle;
      }
      break;
  }
  return static_cast<float>(std::clamp(e.value, 0.0, 1.0));
}

void copy_envelope_law(EnvelopeLaw& destination, const EnvelopeLaw& source) {
  // Both laws must hold the same form, since plain assignment would switch the destination's
  // alternative.
  if (destination.form.index() != source.form.index()) {
    base::panic("internal error: entered unreachable code: checkpoint envelope law is bound by its Program");
  }
  destination.form = source.form;
}

}  // namespace velloran::synth
