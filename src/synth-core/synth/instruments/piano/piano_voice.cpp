#include "synth-core/synth/instruments/piano/piano_voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velloran::synth {

namespace {

// Samples until a running fade falls below its floor, that one included.
std::size_t fade_frames_left(const PianoVoice& voice, std::size_t limit) {
  float g = voice.fade_gain;
  for (std::size_t k = 0; k < limit;) {
    g *= voice.fade_coefficient;
    ++k;
    if (g < 0.001f) return k;
  }
  return limit;
}

}  // namespace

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
  std::array<float, kModalRunFrames> run_left;
  std::array<float, kModalRunFrames> run_right;
  for (std::size_t o = 0; o < n && voice.model.active;) {
    std::size_t frames = std::min(kModalRunFrames, n - o);
    // A run never passes the end of a fade, whose reset ends the note.
    if (voice.killed) frames = fade_frames_left(voice, frames);
    const std::size_t got = render_modal_run(voice.model, run_left.data(), run_right.data(), frames);
    for (std::size_t k = 0; k < got; ++k) {
      float l = run_left[k];
      float r = run_right[k];
      if (voice.killed) {
        const float g = voice.fade_gain;
        l *= g;
        r *= g;
        voice.fade_gain = g * voice.fade_coefficient;
        if (voice.fade_gain < 0.001f) {
          reset_modal_model(voice.model);
          voice.killed = false;
          voice.fade_gain = 1.0f;
        }
      }
      left[o + k] += l;
      right[o + k] += r;
    }
    o += got;
  }
}

}  // namespace velloran::synth
