#pragma once

// One monophonic voice: a modular voice and the stack of held keys. Every
// key event updates the stack, then decides which key sounds, whether the
// voice moves to it legato or restarts, and whether the pitch glides.

#include <optional>
#include <span>

#include "synth-core/synth/modular/runtime/modular_voice.hpp"
#include "synth-core/synth/voice/mono/held_notes.hpp"

namespace velloran::synth {

struct MonoVoice {
  ModularVoice voice;
  MonoConfig config;
  std::optional<std::uint8_t> current;
  MonoHeldNotes held;
  bool sustain = false;
};

// An invalid glide replaces the whole configuration by the defaults.
MonoVoice build_mono_voice(ModularVoice voice, const MonoConfig& config);
void note_on_mono_voice(MonoVoice& mono, std::uint8_t key, float pitch_offset_cents, float velocity);
void note_off_mono_voice(MonoVoice& mono, std::uint8_t key);
void set_mono_sustain(MonoVoice& mono, bool down);
void release_all_mono(MonoVoice& mono);
void stop_all_mono(MonoVoice& mono);
void render_mono_voice(MonoVoice& mono, std::span<float> left, std::span<float> right);
void sync_mono_transport(MonoVoice& mono, const InstrumentTransport& transport);
// Chooses the sounding key after an event and moves or releases the voice.
void update_mono_voice(MonoVoice& mono, std::optional<std::uint8_t> pressed, bool overlap);

// Sounding with the gate on and no forced stop.
bool modular_voice_held(const ModularVoice& voice);
// The instrument's velocity step: non-finite 0, clamped, x 127, rounded
// half away from zero.
std::uint8_t velocity_step(float velocity);

}  // namespace velloran::synth
