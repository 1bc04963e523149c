/*
 * Plays the built-in piano by pairing a pool of voices with key and pedal state and a smoothed
 * output gain. Note and pedal calls decide when a key's voices are released: a key that goes up
 * under the pedal keeps sounding until the pedal lifts. Rendering sums the sounding voices into
 * scratch buffers chunk by chunk, then adds that sum, scaled by the gain, to the caller's buffers,
 * which are never cleared here.
 */
#include "synth-core/synth/instruments/piano/instrument.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velloran::synth {
namespace {

// The fixed settings of the built-in piano.
constexpr PianoModelParameters kPianoSound{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f};

// Square and multiply, one round per bit of the exponent: 5 is binary 101, so the result takes
// base and base^4. An exponent of 0 gives 1.
float integer_power(float base, std::uint32_t exponent) {
  float result = 1.0f;
  while (exponent != 0) {
    if (exponent & 1u) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

// Non-finite velocities count as 0, and small ones round to it: 0.003 gives 0.381 and so 0, while
// 0.004 gives 0.508 and so 1.
std::uint8_t velocity_byte(float velocity) {
  const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 127.0f), 0.0f, 255.0f));
}

// Whether the gain's step leaves it as it is: its distance to the target
// is +0, and a non-zero gain plus +0 is itself (a gain of -0 would become
// +0), so the rest of a chunk only scales the voices' sum.
bool steady_gain(const PianoInstrument& piano) {
  return piano.gain == piano.gain_target && piano.gain != 0.0f && std::isfinite(piano.gain) &&
         std::isfinite(piano.gain_coefficient);
}

void release_keys_not_down(PianoInstrument& piano) {
  for (std::size_t k = 0; k < piano.key_down.size(); ++k) {
    if (!piano.key_down[k]) release_piano_key(piano.pool, static_cast<std::uint8_t>(k));
  }
}

// The pool's render: the sounding voices in index order, in groups of
// consecutive ones that are not fading; each sample still adds the voices
// in index order.
void render_sounding_voices(PianoVoicePool& pool, std::span<float> left, std::span<float> right) {
  PianoVoice* group[kModalRunGroup];
  std::size_t count = 0;
  for (PianoVoice& v : pool.voices) {
    if (!PoolVoiceTraits<PianoVoice>::sounding(v)) continue;
    if (v.killed) {
      // The pending group goes out before the fading voice, since float sums depend on the order
      // of the additions.
      render_instrument_voice_group_block(group, count, left, right);
      count = 0;
      render_instrument_voice_block(v, left, right);
      continue;
    }
    group[count++] = &v;
    if (count == kModalRunGroup) {
      render_instrument_voice_group_block(group, count, left, right);
      count = 0;
    }
  }
  render_instrument_voice_group_block(group, count, left, right);
}

}  // namespace

PianoInstrument build_piano_instrument(float sample_rate, std::size_t voice_count) {
  const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
  PianoInstrument piano;
  piano.parameters = sanitize_piano_parameters(kPianoSound);
  const std::size_t count = std::clamp<std::size_t>(voice_count, 1, kPianoMaxVoices);
  std::vector<PianoVoice> voices;
  voices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) voices.push_back(build_piano_voice(rate, piano.parameters));
  piano.pool = build_piano_voice_pool(std::move(voices));
  // The gain's time constant of 15 ms in samples: 720 at 48 kHz, which makes the coefficient about
  // 0.0014.
  const float d = 0.015f * std::max(rate, 1.0f);
  piano.gain_coefficient = d <= 1.1920929e-7f ? 1.0f : 1.0f - std::exp(-1.0f / d);
  // Gain and target start equal, so the first note does not fade in.
  piano.gain = piano.parameters.gain;
  piano.gain_target = piano.parameters.gain;
  return piano;
}

void start_piano_note(PianoInstrument& piano, std::uint8_t key, float cents, float velocity) {
  const std::uint8_t k = std::min<std::uint8_t>(key, 127);
  // A velocity that rounds to 0 ends the note instead, as a note-on of velocity 0 does in MIDI.
  if (velocity_byte(velocity) == 0) {
    end_piano_note(piano, k);
    return;
  }
  piano.key_down[k] = true;
  start_piano_pool_voice(piano.pool, k, cents, velocity);
}

void end_piano_note(PianoInstrument& piano, std::uint8_t key) {
  const std::uint8_t k = std::min<std::uint8_t>(key, 127);
  if (!piano.key_down[k]) return;
  piano.key_down[k] = false;
  // With the pedal down only the key's flag changes; release_keys_not_down finds the key when the
  // pedal lifts.
  if (!piano.sustain) release_piano_key(piano.pool, k);
}

void set_piano_sustain(PianoInstrument& piano, bool down) {
  if (piano.sustain == down) return;
  piano.sustain = down;
  if (!down) release_keys_not_down(piano);
}

void stop_all_piano_notes(PianoInstrument& piano, bool hard) {
  if (piano.sustain) {
    piano.sustain = false;
    release_keys_not_down(piano);
  }
  piano.key_down.fill(false);
  piano.sustain = false;
  if (hard) {
    silence_all_piano_voices(piano.pool);
  } else {
    release_all_piano_voices(piano.pool);
  }
}

void render_piano_block(PianoInstrument& piano, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  if (count_sounding_pool_voices(piano.pool) == 0) {
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(n, 2147483647));
    // The closed form of m gain steps: each multiplies the distance to the target by 1 -
    // coefficient. The gain thus moves on through silence without a loop over the samples, and the
    // output is left as it is.
    piano.gain = piano.gain_target + (piano.gain - piano.gain_target) * integer_power(1.0f - piano.gain_coefficient, m);
    return;
  }
  for (std::size_t o = 0; o < n; o += kPianoChunkFrames) {
    const std::size_t c = std::min(kPianoChunkFrames, n - o);
    const std::span<float> scratch_left(piano.scratch_left.data(), c);
    const std::span<float> scratch_right(piano.scratch_right.data(), c);
    std::fill(scratch_left.begin(), scratch_left.end(), 0.0f);
    std::fill(scratch_right.begin(), scratch_right.end(), 0.0f);
    render_sounding_voices(piano.pool, scratch_left, scratch_right);
    std::size_t i = 0;
    // The gain steps per sample until it stops changing; the loop after this one finishes the
    // chunk with a constant.
    for (; i < c && !steady_gain(piano); ++i) {
      piano.gain += (piano.gain_target - piano.gain) * piano.gain_coefficient;
      left[o + i] += scratch_left[i] * piano.gain;
      right[o + i] += scratch_right[i] * piano.gain;
    }
    const float gain = piano.gain;
    for (; i < c; ++i) {
      left[o + i] += scratch_left[i] * gain;
      right[o + i] += scratch_right[i] * gain;
    }
  }
}

}  // namespace velloran::synth
