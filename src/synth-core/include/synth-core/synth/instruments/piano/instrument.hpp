#pragma once

// The built-in acoustic piano: a pool of modal piano voices with the
// physical key-down map, the sustain pedal, note-off semantics, block render
// through two scratch buffers and a smoothed output gain. Built on a worker
// thread, then used only by the audio thread; nothing allocates after the
// build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth-core/synth/instruments/piano/modal_model.hpp"
#include "synth-core/synth/voice/pool/piano_pool.hpp"

namespace velloran::synth {

inline constexpr std::size_t kPianoChunkFrames = 256;
inline constexpr std::size_t kPianoMaxVoices = 64;

struct PianoInstrument {
  PianoVoicePool pool;
  std::array<bool, 128> key_down{};
  std::array<float, kPianoChunkFrames> scratch_left{};
  std::array<float, kPianoChunkFrames> scratch_right{};
  PianoModelParameters parameters;
  float gain = 0.0f;
  float gain_target = 0.0f;
  float gain_coefficient = 1.0f;
  bool sustain = false;
};

// A non-finite rate becomes 48000, any other is raised to at least 8000;
// the voice count is limited to 1..=64.
PianoInstrument build_piano_instrument(float sample_rate, std::size_t voice_count);

// Velocity 0..1; one that quantises to MIDI velocity 0 is a note off.
void start_piano_note(PianoInstrument& piano, std::uint8_t key, float cents, float velocity);
void end_piano_note(PianoInstrument& piano, std::uint8_t key);
void set_piano_sustain(PianoInstrument& piano, bool down);
// hard false: all notes off (release); hard true: all sound off (fast fade).
void stop_all_piano_notes(PianoInstrument& piano, bool hard);
// Adds the piano's output into min(len) frames of both slices.
void render_piano_block(PianoInstrument& piano, std::span<float> left, std::span<float> right);

}  // namespace velloran::synth
