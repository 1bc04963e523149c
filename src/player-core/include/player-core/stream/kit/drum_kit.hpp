#pragma once

// The drum part's six-channel kit: one SoundFont synthesiser per channel
// over the recorded drum bank, each with stereo gains that follow the
// user's kit mix through short linear ramps, so a level change never
// clicks. Built on the worker; rendered and retargeted on the audio thread
// only, without allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"

namespace velloran::player {

// Channel order of the kit and of its mix.
enum class KitChannelIndex : std::uint8_t { BassDrum = 0, Snare = 1, Hats = 2, Toms = 3, Ride = 4, Crash = 5 };

inline constexpr std::uint8_t kKitMidiChannel = 9;
inline constexpr std::int32_t kKitChannelVoices = 16;
inline constexpr std::size_t kKitChunkFrames = 256;

struct KitChannel {
  synth::SoundFontSynth synthesizer;
  float gain_left = 0.0f;
  float gain_right = 0.0f;
  float target_left = 0.0f;
  float target_right = 0.0f;
  float step_left = 0.0f;
  float step_right = 0.0f;
  std::uint64_t ramp_remaining = 0;  // frames; 0 when not ramping
};

struct DrumKit {
  std::array<KitChannel, kKitChannelCount> channels;
  KitMix mix;
  std::uint64_t ramp_length = 1;  // frames: 5 ms
};

// The channel a drum key plays on; keys the table does not name go to the
// crash channel.
KitChannelIndex kit_channel_of_key(std::uint8_t key);

// Six synthesisers over the drum bank at the rate, their gains already at
// the mix's (no ramp). Fails with the bank's or the synthesiser's message.
base::Result<DrumKit, std::string> build_drum_kit(std::uint32_t sample_rate, const KitMix& mix);

// On: the note's variation is the channel's program; off: the key's note-off.
void play_kit_note(DrumKit& kit, std::uint8_t key, std::uint8_t velocity, std::uint8_t variation, bool on);

// immediate also ends every gain ramp at its target.
void stop_kit_notes(DrumKit& kit, bool immediate);

// Overwrites min(len) frames of both slices with the mixed channels (the
// rest is left alone); advances the gain ramps.
void render_kit(DrumKit& kit, std::span<float> left, std::span<float> right);

// Moves the kit towards a new mix: only channels whose gains change ramp.
void retarget_kit_channel_gains(DrumKit& kit, const KitMix& mix);

}  // namespace velloran::player
