/*
 * Builds a pool sized to the voices given and releases keys, deferring the voice release while
 * sustain is on.
 */
#include "synth-core/synth/voice/pool/piano_pool.hpp"

#include <utility>

namespace velloran::synth {

PianoVoicePool build_piano_voice_pool(std::vector<PianoVoice> voices) {
  // The size is read before the move empties the vector.
  const std::size_t n = voices.size();
  return build_voice_pool(std::move(voices), n);
}

void release_piano_key(PianoVoicePool& pool, std::uint8_t key) {
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    if (pool.keys[i] != key || pool.key_held[i] == 0 || !pool_voice_held(pool.voices[i])) continue;
    pool.key_held[i] = 0;
    if (!pool.sustain) PoolVoiceTraits<PianoVoice>::release(pool.voices[i]);
  }
}

}  // namespace velloran::synth
