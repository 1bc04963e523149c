/*
 * Drives one modular voice from a stack of held keys. Each event samples whether the sounding key
 * is still held, changes the stack, then lets update_mono_voice choose a key and either retrigger,
 * glide on or release. That sampling has to come first, because the stack change can remove the
 * very key it looks for.
 */
#include "synth-core/synth/voice/mono/mono_voice.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

bool overlapping(const MonoVoice& m) {
  return modular_voice_held(m.voice) && m.current && find_held_key(m.held, *m.current) != nullptr;
}

}  // namespace

bool modular_voice_held(const ModularVoice& v) { return is_sounding(v) && v.gate && !v.killed; }

std::uint8_t velocity_step(float velocity) {
  const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
  // A velocity of 0.003 gives 0.381 and rounds to step 0, while 0.004 gives 0.508 and rounds to 1.
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 127.0f), 0.0f, 255.0f));
}

MonoVoice build_mono_voice(ModularVoice voice, const MonoConfig& config) {
  MonoVoice m;
  m.voice = std::move(voice);
  // An invalid glide replaces the whole configuration, not just the glide.
  m.config = is_valid_glide(config.glide) ? config : default_mono_config();
  configure_modular_voice_glide(m.voice, m.config);
  clear_held_keys(m.held);
  m.current.reset();
  m.sustain = false;
  return m;
}

void update_mono_voice(MonoVoice& m, std::optional<std::uint8_t> pressed, bool overlap) {
  const std::optional<HeldKey> s = select_held_key(m.held, m.config.priority);
  if (!s) {
    // The current key stays set here; overlapping() also looks it up in the stack, so it cannot
    // fake a legato later.
    if (modular_voice_held(m.voice)) release_modular_voice(m.voice);
    return;
  }
  // Only a re-press of the sounding key moves the voice again.
  if (m.current && *m.current == s->key && (!pressed || *pressed != s->key)) return;
  const bool legato = overlap && m.config.legato;
  // The first velocity is kept only in a legato change, even if the configuration asks for it.
  const bool keep_velocity = legato && m.config.velocity == LegatoVelocity::KeepInitial;
  std::uint32_t flags = 0;
  if (legato) flags |= kMonoLegatoChange;
  if (keep_velocity) flags |= kMonoKeepVelocity;
  if (overlap) flags |= kMonoOverlap;
  play_mono_modular_note(m.voice, NoteStart{std::nullopt, s->pitch_offset, s->note_velocity, s->key}, flags);
  set_performance_targets(m.voice.performance, {0.0f, 0.0f, 0.0f, 0.0f}, true);
  m.current = s->key;
}

void note_on_mono_voice(MonoVoice& m, std::uint8_t key, float pitch_offset_cents, float velocity) {
  // A note-on that rounds to velocity step 0 acts as a note-off.
  if (velocity_step(velocity) == 0) {
    note_off_mono_voice(m, key);
    return;
  }
  const bool overlap = overlapping(m);
  // A full stack refuses the new key, and the voice stays on its present note.
  if (push_held_key(m.held, key, pitch_offset_cents, velocity)) update_mono_voice(m, key, overlap);
}

void note_off_mono_voice(MonoVoice& m, std::uint8_t key) {
  const bool overlap = overlapping(m);
  if (release_held_key(m.held, key, m.sustain) == ReleaseResult::Found) update_mono_voice(m, std::nullopt, overlap);
}

void set_mono_sustain(MonoVoice& m, bool down) {
  if (m.sustain == down) return;
  m.sustain = down;
  if (down) return;
  const bool overlap = overlapping(m);
  // Lifting the pedal forgets keys already let go, which may hand the voice to another key.
  drop_released_keys(m.held);
  update_mono_voice(m, std::nullopt, overlap);
}

void release_all_mono(MonoVoice& m) {
  clear_held_keys(m.held);
  m.sustain = false;
  if (modular_voice_held(m.voice)) release_modular_voice(m.voice);
}

void stop_all_mono(MonoVoice& m) {
  clear_held_keys(m.held);
  m.sustain = false;
  // This also fades a voice that is already in its release, which release_all_mono leaves alone.
  if (is_sounding(m.voice)) fade_out_modular_voice(m.voice);
}

void render_mono_voice(MonoVoice& m, std::span<float> left, std::span<float> right) {
  if (is_sounding(m.voice)) render_modular_voice_block(m.voice, left, right);
}

void sync_mono_transport(MonoVoice& m, const InstrumentTransport& transport) {
  sync_voice_transport(m.voice, transport);
}

}  // namespace velloran::synth
