#include "fx-core/history/history_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// Saturating: negative and NaN give 0, 2^64 and above the largest u64.
std::uint64_t whole_delay(double t) {
  if (!(t > 0.0)) return 0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

std::uint64_t slot_of_delay(const HistoryBuffer& buffer, std::uint64_t delay) {
  const std::uint64_t n = buffer.samples.size();
  const std::uint64_t index = buffer.write >= delay ? buffer.write - delay : buffer.write + n - delay;
  // One wrap only: a delay past write + N leaves the buffer.
  if (delay > buffer.write + n || index >= n) base::panic("history read outside its buffer");
  return index;
}

float linear_at(const HistoryBuffer& buffer, double t, float* fraction_out) {
  const std::uint64_t i = whole_delay(t);
  const float f = static_cast<float>(t - static_cast<double>(i));
  const float a = sample_at_delay(buffer, i);
  const float b = sample_at_delay(buffer, i + 1);
  *fraction_out = f;
  return a + (b - a) * f;
}

float cubic_at(const HistoryBuffer& buffer, double t, float* sample_out) {
  const std::uint64_t i = whole_delay(t);
  const float f = static_cast<float>(t - static_cast<double>(i));
  const float y0 = sample_at_delay(buffer, i - 1);
  const float y1 = sample_at_delay(buffer, i);
  const float y2 = sample_at_delay(buffer, i + 1);
  const float y3 = sample_at_delay(buffer, i + 2);
  const float m1 = (y2 - y0) * 0.5f;
  const float m2 = (y3 - y1) * 0.5f;
  const float d = y2 - y1;
  *sample_out = y1;
  return (((m1 + m2 - 2.0f * d) * f + (3.0f * d - 2.0f * m1 - m2)) * f + m1) * f + y1;
}

float mix(float from, float to, float weight) { return from + (to - from) * weight; }

template <typename Position>
CrossfadeTaps<Position> step_any(DelayCrossfade<Position>& fade, Position target,
                                 bool (*same)(const Position&, const Position&)) {
  if (fade.position >= fade.length) {
    if (same(target, fade.to)) return {fade.to, fade.to, 1.0f};
    fade.from = fade.to;
    fade.to = target;
    fade.position = 0;
  }
  const float s = static_cast<float>(fade.position) / static_cast<float>(fade.length);
  const float weight = s * s * (3.0f - 2.0f * s);
  fade.position += 1;
  return {fade.from, fade.to, weight};
}

bool same_scalar(const double& a, const double& b) { return a == b; }
bool same_setting(const ChorusSetting& a, const ChorusSetting& b) {
  return a.base == b.base && a.spread == b.spread;
}
bool same_index(const std::uint64_t& a, const std::uint64_t& b) { return a == b; }

}  // namespace

HistoryBuffer new_history_buffer(std::size_t length) {
  HistoryBuffer buffer;
  buffer.samples.assign(length, 0.0f);
  return buffer;
}

void push(HistoryBuffer& buffer, float sample) {
  const float x = std::fpclassify(sample) == FP_SUBNORMAL ? 0.0f : sample;
  const std::uint64_t n = buffer.samples.size();
  if (buffer.write >= n) base::panic("history write position outside its buffer");
  float& slot = buffer.samples[buffer.write];
  buffer.nonzero += (x != 0.0f ? 1 : 0);
  buffer.nonzero -= (slot != 0.0f ? 1 : 0);
  slot = x;
  buffer.write += 1;
  if (buffer.write == n) buffer.write = 0;
}

void clear(HistoryBuffer& buffer) {
  std::fill(buffer.samples.begin(), buffer.samples.end(), 0.0f);
  buffer.nonzero = 0;
  buffer.write = 0;
}

float sample_at_delay(const HistoryBuffer& buffer, std::uint64_t delay) {
  return buffer.samples[slot_of_delay(buffer, delay)];
}

LinearRead read_linear(const HistoryBuffer& buffer, double delay) {
  LinearRead read;
  read.value = linear_at(buffer, delay, &read.fraction);
  return read;
}

LinearRead read_linear_from_input(const HistoryBuffer& buffer, float input, double delay) {
  if (delay < 1.0) {
    const float newest = sample_at_delay(buffer, 1);
    const float t = static_cast<float>(delay);
    return {input + (newest - input) * t, t};
  }
  return read_linear(buffer, delay);
}

CubicRead read_cubic(const HistoryBuffer& buffer, double delay) {
  CubicRead read;
  read.value = cubic_at(buffer, delay, &read.sample);
  return read;
}

ModulatedRead read_modulated(const HistoryBuffer& buffer, double base, double offset) {
  const double low = 2.0 - base;
  const double high = base - 2.0;
  if (!(low <= high)) {
    base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", low, high));
  }
  const double t = base + std::clamp(offset, low, high);
  return {read_cubic(buffer, t).value, read_linear(buffer, t).value};
}

CrossfadeTaps<double> step_crossfade(ScalarCrossfade& fade, double target) {
  return step_any<double>(fade, target, same_scalar);
}
CrossfadeTaps<ChorusSetting> step_crossfade(PairCrossfade& fade, ChorusSetting target) {
  return step_any<ChorusSetting>(fade, target, same_setting);
}
CrossfadeTaps<std::uint64_t> step_crossfade(IndexCrossfade& fade, std::uint64_t target) {
  return step_any<std::uint64_t>(fade, target, same_index);
}

float read_crossfaded(const HistoryBuffer& buffer, const CrossfadeTaps<double>& taps) {
  const float to = read_cubic(buffer, taps.to).value;
  if (taps.weight == 1.0f) return to;
  return mix(read_cubic(buffer, taps.from).value, to, taps.weight);
}

float read_crossfaded_scaled(const HistoryBuffer& buffer, const CrossfadeTaps<double>& taps,
                             double scale_a, double scale_b) {
  const float to = read_cubic(buffer, taps.to * scale_a * scale_b).value;
  if (taps.weight == 1.0f) return to;
  return mix(read_cubic(buffer, taps.from * scale_a * scale_b).value, to, taps.weight);
}

float read_chorus_voice(const std::array<HistoryBuffer, 2>& buffers, std::size_t channel,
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
  return mix(read_cubic(buffer, delay(taps.from)).value, to, taps.weight);
}

float read_pattern_tap(const HistoryBuffer& buffer,
                       std::span<const CrossfadeTaps<double>, kPatternTaps> taps, std::size_t tap) {
  if (tap >= kPatternTaps) base::panic("pattern tap outside the eight taps");
  const CrossfadeTaps<double>& t = taps[tap];
  const float to = read_linear(buffer, t.to).value;
  if (t.weight == 1.0f) return to;
  return mix(read_linear(buffer, t.from).value, to, t.weight);
}

float read_pattern_step(const HistoryBuffer& buffer,
                        std::span<const CrossfadeTaps<double>, kPatternTaps> taps,
                        const CrossfadeTaps<std::uint64_t>& step) {
  const float to = read_pattern_tap(buffer, taps, static_cast<std::size_t>(step.to));
  if (step.weight == 1.0f) return to;
  return mix(read_pattern_tap(buffer, taps, static_cast<std::size_t>(step.from)), to, step.weight);
}

}  // namespace velloran::fx
