#pragma once

// One synthesiser of the SoundFont library over a shared bank. Built on the
// preparation thread; notes, render and stop are then called by one thread
// at a time (the audio thread) and take no lock, allocate nothing and log
// nothing: the library's API lock is off and its log function is silent.
//
// The library renders in fixed blocks of kSoundFontLibraryBlockFrames and
// keeps the rest of a block for the next call, so an event sent between two
// renders sounds from the next block boundary.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"
#include "synth-core/synth/modular/patch/audio_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kSoundFontLibraryBlockFrames = 64;

// The library's synthesiser, settings and loaded bank; opaque here.
struct SoundFontEngine;
struct SoundFontEngineDeleter {
  void operator()(SoundFontEngine* engine) const noexcept;
};

struct SoundFontSynth {
  SoundFontBankHandle bank;
  std::int32_t sample_rate = 0;
  std::int32_t polyphony = 0;
  std::unique_ptr<SoundFontEngine, SoundFontEngineDeleter> engine;
};

// Reverb and chorus off. A setting the library refuses (a rate outside its
// range, a polyphony below 1) fails with AudioError::InvalidInput carrying
// the library's own text.
base::Result<SoundFontSynth, AudioError> new_soundfont_synthesizer(SoundFontBankHandle bank,
                                                                   std::int32_t sample_rate,
                                                                   std::int32_t polyphony);

// Overwrites min(len) frames of both slices and sets the rest of the longer
// one to 0.
void render_soundfont_synthesizer(SoundFontSynth& synth, std::span<float> left, std::span<float> right);

// A program change, then the note-on; velocity 0 is a note-off. Dropped
// whole when the channel is above 15 or any other value above 127.
void start_soundfont_note(SoundFontSynth& synth, std::uint8_t channel, std::uint8_t program, std::uint8_t key,
                          std::uint8_t velocity);

// The note-off of a key on a channel; dropped when the channel is above 15
// or the key above 127.
void end_soundfont_note(SoundFontSynth& synth, std::uint8_t channel, std::uint8_t key);

// immediate false: every sounding voice enters its release. immediate true:
// the library's system reset (channels back to their initial program, bank
// and controllers), then every voice cut at once; the next frame is silent.
void stop_soundfont_notes(SoundFontSynth& synth, bool immediate);

// Voices the library is currently playing.
std::size_t soundfont_active_voice_count(const SoundFontSynth& synth);
// The program a channel (0..=15) has selected; nullopt for other channels.
std::optional<std::uint8_t> soundfont_channel_program(const SoundFontSynth& synth, std::uint8_t channel);

}  // namespace velloran::synth
