#include "synth-core/synth/instruments/piano/piano_voice.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {

PianoVoice build_piano_voice(float sample_rate, const PianoModelParameters& parameters) {
  PianoVoice voice;
  voice.model = build_modal_piano_model(sample_rate, parameters);
  voice.fade_coefficient = std::exp(-6.9077554f / (0.003f * std::max(sample_rate, 8000.0f)));
  return voice;
}

void start_piano_voice(PianoVoice& voice, std::uint8_t key, float cents, float velocity) {
  if (voice.killed) {
    reset_modal_model(voice.model);
    voice.killed = false;
    voice.fade_gain = 1.0f;
  }
  start_modal_note(voice.model, key, cents, velocity);
}

void render_instrument_voice_block(PianoVoice& voice, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!voice.model.active) return;
    ModalSample s = render_modal_sample(voice.model);
    if (voice.killed) {
      const float g = voice.fade_gain;
      s.left *= g;
      s.right *= g;
      voice.fade_gain = g * voice.fade_coefficient;
      if (voice.fade_gain < 0.001f) {
        reset_modal_model(voice.model);
        voice.killed = false;
        voice.fade_gain = 1.0f;
      }
    }
    left[i] += s.left;
    right[i] += s.right;
  }
}

}  // namespace velloran::synth
