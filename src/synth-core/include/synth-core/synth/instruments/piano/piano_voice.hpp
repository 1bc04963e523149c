#pragma once

// One voice of the built-in piano: a modal model plus the fast fade that all
// sound off runs (60 dB in 3 ms, then the model is reset).

#include <cstdint>
#include <span>

#include "synth-core/synth/instruments/piano/modal_model.hpp"

namespace velloran::synth {

// The piano's voices always play the modal model; the pool reads sounding and
// releasing from the model itself.
enum class VoiceStage : std::uint8_t {
  Idle = 0,
  Modal = 5,
};

struct PianoVoice {
  ModalPianoModel model;
  VoiceStage stage = VoiceStage::Modal;
  bool killed = false;       // a fast fade is running
  float fade_gain = 1.0f;
  float fade_coefficient = 1.0f;  // per-sample multiplier of the fade
};

// `sample_rate` at least 8000, `parameters` sanitised.
PianoVoice build_piano_voice(float sample_rate, const PianoModelParameters& parameters);

// Starts (or re-strikes) a note; a voice in the middle of a fast fade is
// reset first and starts at full gain.
void start_piano_voice(PianoVoice& voice, std::uint8_t key, float cents, float velocity);

// Adds the voice into min(len) frames of both slices; stops early once the
// model is inactive. A fade that falls below 0.001 still adds its sample,
// then resets the voice.
void render_instrument_voice_block(PianoVoice& voice, std::span<float> left, std::span<float> right);

// render_instrument_voice_block of each of `count` distinct voices in
// order (at most kModalRunGroup), with the same bits: while none fades,
// their runs are rendered as a group.
void render_instrument_voice_group_block(PianoVoice* const* voices, std::size_t count, std::span<float> left,
                                         std::span<float> right);

}  // namespace velloran::synth
