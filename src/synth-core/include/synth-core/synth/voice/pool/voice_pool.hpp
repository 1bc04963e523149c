#pragma once

// The polyphonic voice allocator: a fixed array of voices with per-voice
// bookkeeping (key, start order, key-held mark), the choice of the voice a
// note takes, note-off, the sustain pedal, all notes off and all sound off.
// Generic over the voice type; a voice type opts in by specialising
// PoolVoiceTraits. Everything after the build runs on the audio thread: no
// allocation, one linear scan per operation.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "synth-core/synth/modular/runtime/voice_pool_storage.hpp"

namespace velloran::synth {

// What the pool reads and sets of a voice. A specialisation provides:
//   static bool sounding(const Voice&);
//   static bool released(const Voice&);  // sounding with gate off or forced stop
//   static void start(Voice&, std::uint8_t key, float cents, float velocity);
//   static void release(Voice&);         // gate off, enter release
//   static void force_stop(Voice&);      // gate off, forced stop: fades out by itself
//   static void render(Voice&, std::span<float> left, std::span<float> right);  // adds
// A voice is held when it is sounding and not released, free when it is not
// sounding.
template <class Voice>
struct PoolVoiceTraits;

template <class Voice>
concept PoolVoice = requires(Voice& v, const Voice& cv, std::span<float> s) {
  { PoolVoiceTraits<Voice>::sounding(cv) } -> std::same_as<bool>;
  { PoolVoiceTraits<Voice>::released(cv) } -> std::same_as<bool>;
  PoolVoiceTraits<Voice>::start(v, std::uint8_t{}, 0.0f, 0.0f);
  PoolVoiceTraits<Voice>::release(v);
  PoolVoiceTraits<Voice>::force_stop(v);
  PoolVoiceTraits<Voice>::render(v, s, s);
};

template <class Voice>
struct VoicePool {
  std::vector<Voice> voices;
  std::vector<std::uint8_t> keys;           // key each voice was last started with
  std::vector<std::uint64_t> start_order;   // 0 = never started
  std::vector<std::uint8_t> key_held;       // 1 while the starting key is not released
  std::uint64_t start_counter = 0;          // incremented before each stamp
  bool sustain = false;
};

namespace detail {
[[noreturn]] void voice_pool_count_mismatch();
}  // namespace detail

// The pool over the instrument plan's voices; a voice array of another size
// than the plan's count is a programming error.
template <PoolVoice Voice>
VoicePool<Voice> build_voice_pool(std::vector<Voice> voices, std::size_t plan_voice_count) {
  if (voices.size() != plan_voice_count) detail::voice_pool_count_mismatch();
  VoicePool<Voice> pool;
  const std::size_t n = voices.size();
  pool.voices = std::move(voices);
  pool.keys.assign(n, 0);
  pool.start_order.assign(n, 0);
  pool.key_held.assign(n, 0);
  return pool;
}

template <PoolVoice Voice>
bool pool_voice_held(const Voice& voice) {
  using T = PoolVoiceTraits<Voice>;
  return T::sounding(voice) && !T::released(voice);
}

// Same key (newest), else free (smallest order, so never-used voices go in
// index order), else released (oldest), else any sounding voice (oldest).
template <PoolVoice Voice>
std::optional<std::size_t> choose_pool_voice(const VoicePool<Voice>& pool, std::uint8_t key) {
  using T = PoolVoiceTraits<Voice>;
  std::optional<std::size_t> same;
  std::optional<std::size_t> free;
  std::optional<std::size_t> released;
  std::optional<std::size_t> oldest;
  const auto& order = pool.start_order;
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    const Voice& v = pool.voices[i];
    if (!T::sounding(v)) {
      if (!free || order[i] < order[*free]) free = i;
      continue;
    }
    if (pool.keys[i] == key && (!same || order[i] > order[*same])) same = i;
    if (T::released(v) && (!released || order[i] < order[*released])) released = i;
    if (!oldest || order[i] < order[*oldest]) oldest = i;
  }
  if (same) return same;
  if (free) return free;
  if (released) return released;
  return oldest;
}

// Stamps voice `index` for a new note on `key`.
template <class Voice>
void stamp_pool_voice(VoicePool<Voice>& pool, std::size_t index, std::uint8_t key) {
  pool.start_counter += 1;
  pool.start_order[index] = pool.start_counter;
  pool.keys[index] = key;
  pool.key_held[index] = 1;
}

// Note-on; with no voice (an empty pool) the note is dropped.
template <PoolVoice Voice>
void start_pool_voice(VoicePool<Voice>& pool, std::uint8_t key, float cents, float velocity) {
  const std::optional<std::size_t> chosen = choose_pool_voice(pool, key);
  if (!chosen) return;
  stamp_pool_voice(pool, *chosen, key);
  PoolVoiceTraits<Voice>::start(pool.voices[*chosen], key, cents, velocity);
}

// Note-off: the newest held voice of the key whose key-held mark is set. With
// the pedal down it only loses the mark and sounds on until pedal-up.
template <PoolVoice Voice>
void release_pool_key(VoicePool<Voice>& pool, std::uint8_t key) {
  std::optional<std::size_t> newest;
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    if (pool.keys[i] != key || pool.key_held[i] == 0 || !pool_voice_held(pool.voices[i])) continue;
    if (!newest || pool.start_order[i] > pool.start_order[*newest]) newest = i;
  }
  if (!newest) return;
  pool.key_held[*newest] = 0;
  if (!pool.sustain) PoolVoiceTraits<Voice>::release(pool.voices[*newest]);
}

template <PoolVoice Voice>
void set_pool_sustain(VoicePool<Voice>& pool, bool down) {
  if (pool.sustain == down) return;
  pool.sustain = down;
  if (down) return;
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    if (pool.key_held[i] == 0 && pool_voice_held(pool.voices[i])) PoolVoiceTraits<Voice>::release(pool.voices[i]);
  }
}

template <PoolVoice Voice>
void release_all_pool_voices(VoicePool<Voice>& pool) {
  std::fill(pool.key_held.begin(), pool.key_held.end(), std::uint8_t{0});
  pool.sustain = false;
  for (Voice& v : pool.voices) {
    if (pool_voice_held(v)) PoolVoiceTraits<Voice>::release(v);
  }
}

template <PoolVoice Voice>
void stop_all_pool_voices(VoicePool<Voice>& pool) {
  std::fill(pool.key_held.begin(), pool.key_held.end(), std::uint8_t{0});
  pool.sustain = false;
  for (Voice& v : pool.voices) {
    if (PoolVoiceTraits<Voice>::sounding(v)) PoolVoiceTraits<Voice>::force_stop(v);
  }
}

template <PoolVoice Voice>
std::size_t count_sounding_pool_voices(const VoicePool<Voice>& pool) {
  return static_cast<std::size_t>(std::count_if(pool.voices.begin(), pool.voices.end(),
                                                [](const Voice& v) { return PoolVoiceTraits<Voice>::sounding(v); }));
}

// Every sounding voice, in index order, adds min(len) frames into both slices.
template <PoolVoice Voice>
void render_pool_voices(VoicePool<Voice>& pool, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (Voice& v : pool.voices) {
    if (PoolVoiceTraits<Voice>::sounding(v)) PoolVoiceTraits<Voice>::render(v, left.first(n), right.first(n));
  }
}

}  // namespace velloran::synth
