#pragma once

// The ADSR of a voice and of the envelope node: one-pole stage followers
// that aim past each stage's end point so that the end point is reached in
// the set time. The accurate law runs in binary64 with compensated
// summation and its own sustain rate; the legacy law runs in binary32.

#include <algorithm>
#include <cstdint>
#include <variant>

#include "synth-core/synth/modular/patch/voice_config.hpp"

namespace velloran::synth {

enum class EnvelopeStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct AccurateEnvelope {
  double sample_rate = 48000.0;
  AdsrConfig config;
  double value = 0.0;
  double compensation = 0.0;
  double attack_coefficient = 0.0;
  double decay_coefficient = 0.0;
  double sustain_coefficient = 0.0;
  double release_coefficient = 0.0;
  EnvelopeStage stage = EnvelopeStage::Idle;
};

// Also the binary32 voice envelope.
struct LegacyEnvelope {
  float sample_rate = 48000.0f;
  AdsrConfig config;
  float value = 0.0f;
  float attack_coefficient = 0.0f;
  float decay_coefficient = 0.0f;
  float release_coefficient = 0.0f;
  EnvelopeStage stage = EnvelopeStage::Idle;
};
using VoiceEnvelopeF32 = LegacyEnvelope;

struct EnvelopeLaw {
  std::variant<LegacyEnvelope, AccurateEnvelope> form;

  bool accurate() const { return form.index() == 1; }
  // Inline: the gate of every envelope node reads the stage per sample.
  EnvelopeStage stage() const {
    if (const auto* a = std::get_if<AccurateEnvelope>(&form)) return a->stage;
    return std::get_if<LegacyEnvelope>(&form)->stage;
  }
  void set_stage(EnvelopeStage stage) {
    if (auto* a = std::get_if<AccurateEnvelope>(&form)) {
      a->stage = stage;
    } else {
      std::get_if<LegacyEnvelope>(&form)->stage = stage;
    }
  }
  // The current value, widened for the legacy law.
  double value() const;
};

// Non-finite settings take their defaults, then each is clamped to its range.
AdsrConfig sanitize_adsr_config(const AdsrConfig& raw);

// Clamps the four raw settings into the record and sets the four binary64
// coefficients at the record's rate; value, compensation and stage stay.
void prepare_voice_adsr(AccurateEnvelope& envelope, float attack_ms, float decay_ms, float sustain,
                        float release_ms);

AccurateEnvelope new_voice_adsr(const AdsrConfig& config, float sample_rate);
LegacyEnvelope new_voice_envelope_f32(const AdsrConfig& config, float sample_rate);
void retune_voice_envelope_f32(LegacyEnvelope& envelope, const AdsrConfig& config);

// An idle law with value 0.
EnvelopeLaw build_envelope_law(const AdsrConfig& config, bool accurate, float sample_rate);
// New coefficients at the stored rate; value and stage stay.
void reconfigure_envelope_law(EnvelopeLaw& law, const AdsrConfig& config);
float step_accurate_envelope(AccurateEnvelope& envelope);
// Inline: every voice and every envelope node steps one per sample.
inline float step_legacy_envelope(LegacyEnvelope& e) {
  const auto follow = [&e](float target, float coefficient) { e.value += (target - e.value) * coefficient; };
  const float sustain = e.config.sustain;
  switch (e.stage) {
    case EnvelopeStage::Idle:
      break;
    case EnvelopeStage::Attack:
      follow(1.3f, e.attack_coefficient);
      if (e.value >= 1.0f) {
        e.value = 1.0f;
        e.stage = EnvelopeStage::Decay;
      }
      break;
    case EnvelopeStage::Decay:
      follow(sustain - 0.001f, e.decay_coefficient);
      if (e.value <= sustain) e.stage = EnvelopeStage::Sustain;
      break;
    case EnvelopeStage::Sustain:
      follow(sustain, e.decay_coefficient);
      break;
    case EnvelopeStage::Release:
      follow(-0.0001f, e.release_coefficient);
      if (e.value <= 0.0001f) {
        e.value = 0.0f;
        e.stage = EnvelopeStage::Idle;
      }
      break;
  }
  return std::clamp(e.value, 0.0f, 1.0f);
}
// One sample; the value clamped to [0, 1].
inline float step_envelope_law(EnvelopeLaw& law) {
  if (auto* a = std::get_if<AccurateEnvelope>(&law.form)) return step_accurate_envelope(*a);
  return step_legacy_envelope(*std::get_if<LegacyEnvelope>(&law.form));
}
// Checkpoint twins always share their Program's law.
void copy_envelope_law(EnvelopeLaw& destination, const EnvelopeLaw& source);

}  // namespace velloran::synth
