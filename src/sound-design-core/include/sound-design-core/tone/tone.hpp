#pragma once

// The playable form of a sound: one modular instrument of 16 voices and,
// only when the sound's effects do more than pass audio through, a running
// stereo effects graph. Built off the audio thread from preset bytes or a
// factory id; played on the audio thread, where nothing allocates, locks or
// compiles.
//
//   auto tone = build_tone("felt-tines", std::nullopt, 48000);   // or an error text
//   send_tone_note(**tone, 60, 100);
//   render_tone(**tone, left, right);   // adds into the buffers, then the effects
//   reset_tone(**tone, true);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "synth-core/synth/modular/host/instrument/modular_instrument.hpp"

namespace velloran::sound_design {

inline constexpr std::size_t kToneVoiceCount = 16;

struct Tone {
  // Holds the tone's one reference to the compiled Program.
  synth::ModularInstrument instrument;
  // Absent for every factory sound and for presets whose effects equal the
  // default pass-through document: then the effects code is never called.
  std::optional<fx::EffectRuntime> effect_runtime;
};

// Travels boxed so that handing it to the audio thread moves a pointer.
using BoxedTone = std::unique_ptr<Tone>;

// With preset bytes, the preset (the factory id is ignored); otherwise the
// factory sound of exactly that id ("Unknown sound" when none). The error
// is the display text of the refusal; nothing is kept after one.
base::Result<BoxedTone, std::string> build_tone(std::optional<std::string_view> factory_id,
                                                std::optional<std::span<const std::uint8_t>> preset_bytes,
                                                std::uint32_t sample_rate);

// Velocity above 0 starts the key at velocity / 127; 0 releases
// min(key, 127).
void send_tone_note(Tone& tone, std::uint8_t key, std::uint8_t velocity);

// Adds the sounding voices into the first min(len left, len right) frames,
// then, with effects, runs each of those frames through the graph in place.
void render_tone(Tone& tone, std::span<float> left, std::span<float> right);

// Pedal up, then all notes off (soft: effect tails keep sounding) or all
// sound off with the effects cleared (hard).
void reset_tone(Tone& tone, bool hard);

}  // namespace velloran::sound_design
