#pragma once

// The circular single-precision history of every delay-based effect: one
// sample pushed per frame, read back at whole, linear or cubic delays before
// the frame's own sample is pushed. Delay 1 is the newest stored sample,
// delay N the oldest. Buffers are sized once; pushing and reading never
// allocate and wrap with one comparison.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velloran::fx {

struct HistoryBuffer {
  std::vector<float> samples;
  // Entries of `samples` that are not zero, kept exact by push and clear so
  // that an owner can see cheaply that a line has decayed to silence.
  std::uint64_t nonzero = 0;
  // The slot the next push overwrites.
  std::uint64_t write = 0;
};

// `length` zeroed samples.
HistoryBuffer new_history_buffer(std::size_t length);

// The per-sample push and reads are defined here so that the effects' frame
// loops can inline them; they are the bulk of a delay line's cost.

// A subnormal as +0, everything else (zeros, NaN, infinities) as given; the
// same as a test of std::fpclassify for FP_SUBNORMAL, in two comparisons.
inline float flush_subnormal(float v) {
  return std::fabs(v) < std::numeric_limits<float>::min() && v != 0.0f ? 0.0f : v;
}

// Stores one sample; a subnormal is stored as 0.
inline void push(HistoryBuffer& buffer, float sample) {
  const float x = flush_subnormal(sample);
  const std::uint64_t n = buffer.samples.size();
  if (buffer.write >= n) base::panic("history write position outside its buffer");
  float& slot = buffer.samples[buffer.write];
  buffer.nonzero += (x != 0.0f ? 1 : 0);
  buffer.nonzero -= (slot != 0.0f ? 1 : 0);
  slot = x;
  buffer.write += 1;
  if (buffer.write == n) buffer.write = 0;
}

void clear(HistoryBuffer& buffer);

namespace history_detail {

// Saturating: negative and NaN give 0, 2^64 and above the largest u64.
inline std::uint64_t whole_delay(double t) {
  if (!(t > 0.0)) return 0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

inline std::uint64_t slot_of_delay(const HistoryBuffer& buffer, std::uint64_t delay) {
  const std::uint64_t n = buffer.samples.size();
  const std::uint64_t index = buffer.write >= delay ? buffer.write - delay : buffer.write + n - delay;
  // One wrap only: a delay past write + N leaves the buffer.
  if (delay > buffer.write + n || index >= n) base::panic("history read outside its buffer");
  return index;
}

inline float mix(float from, float to, float weight) { return from + (to - from) * weight; }

}  // namespace history_detail

// The sample pushed `delay` pushes ago; a delay past write + N stops the
// program.
inline float sample_at_delay(const HistoryBuffer& buffer, std::uint64_t delay) {
  return buffer.samples[history_detail::slot_of_delay(buffer, delay)];
}

struct LinearRead {
  float value = 0;
  float fraction = 0;
};
struct CubicRead {
  float value = 0;
  // The sample at the whole part of the delay.
  float sample = 0;
};
struct ModulatedRead {
  float cubic = 0;
  float linear = 0;
};

// Between delays floor(t) and floor(t) + 1; valid for 1 <= floor(t) <= N - 1.
inline LinearRead read_linear(const HistoryBuffer& buffer, double delay) {
  const std::uint64_t i = history_detail::whole_delay(delay);
  const float f = static_cast<float>(delay - static_cast<double>(i));
  const float a = sample_at_delay(buffer, i);
  const float b = sample_at_delay(buffer, i + 1);
  return {a + (b - a) * f, f};
}
// As read_linear, except that below delay 1 it blends the current (not yet
// pushed) input towards the newest sample.
inline LinearRead read_linear_from_input(const HistoryBuffer& buffer, float input, double delay) {
  if (delay < 1.0) {
    const float newest = sample_at_delay(buffer, 1);
    const float t = static_cast<float>(delay);
    return {input + (newest - input) * t, t};
  }
  return read_linear(buffer, delay);
}
// Catmull-Rom through delays floor(t) - 1 .. floor(t) + 2; valid for
// 2 <= floor(t) <= N - 2.
inline CubicRead read_cubic(const HistoryBuffer& buffer, double delay) {
  const std::uint64_t i = history_detail::whole_delay(delay);
  const float f = static_cast<float>(delay - static_cast<double>(i));
  const float y0 = sample_at_delay(buffer, i - 1);
  const float y1 = sample_at_delay(buffer, i);
  const float y2 = sample_at_delay(buffer, i + 1);
  const float y3 = sample_at_delay(buffer, i + 2);
  const float m1 = (y2 - y0) * 0.5f;
  const float m2 = (y3 - y1) * 0.5f;
  const float d = y2 - y1;
  return {(((m1 + m2 - 2.0f * d) * f + (3.0f * d - 2.0f * m1 - m2)) * f + m1) * f + y1, y1};
}
// Cubic and linear reads at base + offset, the offset held so that the
// position stays within [2, 2 base - 2]; a base below 2 (or NaN) stops.
ModulatedRead read_modulated(const HistoryBuffer& buffer, double base, double offset);

// A switch of read position in smoothstep steps, never a glide: a target
// given while a fade runs waits for the fade to end.
template <typename Position>
struct DelayCrossfade {
  Position from{};
  Position to{};
  // Steps taken in the current fade; equal to `length` when idle.
  std::uint64_t position = 1;
  std::uint64_t length = 1;
};

template <typename Position>
struct CrossfadeTaps {
  Position from{};
  Position to{};
  float weight = 1;
};

// The base delay and the voice spread of the stereo chorus, switched together.
struct ChorusSetting {
  double base = 0;
  double spread = 0;
};

using ScalarCrossfade = DelayCrossfade<double>;
using PairCrossfade = DelayCrossfade<ChorusSetting>;
using IndexCrossfade = DelayCrossfade<std::uint64_t>;

// Idle at `initial`; a length of 0 counts as 1.
template <typename Position>
DelayCrossfade<Position> new_delay_crossfade(Position initial, std::uint64_t length) {
  const std::uint64_t steps = length == 0 ? 1 : length;
  return {initial, initial, steps, steps};
}

CrossfadeTaps<double> step_crossfade(ScalarCrossfade& fade, double target);
CrossfadeTaps<ChorusSetting> step_crossfade(PairCrossfade& fade, ChorusSetting target);
CrossfadeTaps<std::uint64_t> step_crossfade(IndexCrossfade& fade, std::uint64_t target);

// Cubic reads at both delays of the taps, mixed by the weight.
inline float read_crossfaded(const HistoryBuffer& buffer, const CrossfadeTaps<double>& taps) {
  const float to = read_cubic(buffer, taps.to).value;
  if (taps.weight == 1.0f) return to;
  return history_detail::mix(read_cubic(buffer, taps.from).value, to, taps.weight);
}
// As read_crossfaded at each delay times `scale_a` x `scale_b`.
inline float read_crossfaded_scaled(const HistoryBuffer& buffer, const CrossfadeTaps<double>& taps,
                                    double scale_a, double scale_b) {
  const float to = read_cubic(buffer, taps.to * scale_a * scale_b).value;
  if (taps.weight == 1.0f) return to;
  return history_detail::mix(read_cubic(buffer, taps.from * scale_a * scale_b).value, to,
                             taps.weight);
}
// Voice 0..3 of the chorus on channel 0 or 1: each setting reads at
// base + spread x offset[voice] + modulation.
// Inline: the chorus calls it for every voice of both channels each frame.
inline float read_chorus_voice(const std::array<HistoryBuffer, 2>& buffers, std::size_t channel,
                               std::size_t voice, const CrossfadeTaps<ChorusSetting>& taps,
                               double modulation) {
  static constexpr std::array<double, 4> kVoiceOffsets = {0.0, 1.0, 1.0 / 3.0, 2.0 / 3.0};
  if (channel >= 2 || voice >= kVoiceOffsets.size()) base::panic("chorus voice outside its pair");
  const HistoryBuffer& buffer = buffers[channel];
  const auto delay = [&](const ChorusSetting& s) {
    return s.base + s.spread * kVoiceOffsets[voice] + modulation;
  };
  const float to = read_cubic(buffer, delay(taps.to)).value;
  if (taps.weight == 1.0f) return to;
  return history_detail::mix(read_cubic(buffer, delay(taps.from)).value, to, taps.weight);
}
inline constexpr std::size_t kPatternTaps = 8;
// Linear reads at both delays of tap `tap` (0..7), mixed by its weight.
float read_pattern_tap(const HistoryBuffer& buffer,
                       std::span<const CrossfadeTaps<double>, kPatternTaps> taps, std::size_t tap);
// The tap a step fades from mixed with the one it fades to.
float read_pattern_step(const HistoryBuffer& buffer,
                        std::span<const CrossfadeTaps<double>, kPatternTaps> taps,
                        const CrossfadeTaps<std::uint64_t>& step);

}  // namespace velloran::fx
