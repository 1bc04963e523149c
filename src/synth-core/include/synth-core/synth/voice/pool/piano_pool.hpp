#pragma once

// The voice pool over piano voices. Note-on, all notes off, all sound off and
// render are the pool's own operations; the piano's note-off releases every
// held voice of the key, not only the newest.

#include <cstdint>
#include <span>
#include <vector>

#include "synth-core/synth/instruments/piano/piano_voice.hpp"
#include "synth-core/synth/voice/pool/voice_pool.hpp"

namespace velloran::synth {

// Sounding while the model is active; released while it releases or fades.
template <>
struct PoolVoiceTraits<PianoVoice> {
  static bool sounding(const PianoVoice& v) { return v.model.active; }
  static bool released(const PianoVoice& v) { return v.model.active && (v.model.releasing || v.killed); }
  static void start(PianoVoice& v, std::uint8_t key, float cents, float velocity) {
    start_piano_voice(v, key, cents, velocity);
  }
  static void release(PianoVoice& v) { v.model.releasing = true; }
  static void force_stop(PianoVoice& v) {
    v.killed = true;
    v.fade_gain = 1.0f;
  }
  static void render(PianoVoice& v, std::span<float> left, std::span<float> right) {
    render_instrument_voice_block(v, left, right);
  }
};

using PianoVoicePool = VoicePool<PianoVoice>;

PianoVoicePool build_piano_voice_pool(std::vector<PianoVoice> voices);

inline void start_piano_pool_voice(PianoVoicePool& pool, std::uint8_t key, float cents, float velocity) {
  start_pool_voice(pool, key, cents, velocity);
}

// Every held voice of the key with its key-held mark set loses the mark and,
// unless the pool's own sustain flag is set, starts its release.
void release_piano_key(PianoVoicePool& pool, std::uint8_t key);

inline void release_all_piano_voices(PianoVoicePool& pool) { release_all_pool_voices(pool); }

// Every sounding voice starts (or restarts) its fast fade at gain 1.
inline void silence_all_piano_voices(PianoVoicePool& pool) { stop_all_pool_voices(pool); }

inline void render_piano_pool_voices(PianoVoicePool& pool, std::span<float> left, std::span<float> right) {
  render_pool_voices(pool, left, right);
}

}  // namespace velloran::synth
