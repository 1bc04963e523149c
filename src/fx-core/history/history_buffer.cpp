/*
 * Holds the sample history's setup and clearing, its modulated reads, and the crossfades that move
 * a read position without gliding. One shared stepping routine serves scalar, paired and index
 * positions, giving two positions and a weight per call. The pattern reads then blend history
 * samples by those weights, first within a tap and then between taps.
 */
#include "fx-core/history/history_buffer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

template <typename Position>
CrossfadeTaps<Position> step_any(DelayCrossfade<Position>& fade, Position target,
                                 bool (*same)(const Position&, const Position&)) {
  // A target is only looked at when no fade is running. One that changes mid-fade waits, and the
  // value current at the end starts the next fade.
  if (fade.position >= fade.length) {
    if (same(target, fade.to)) return {fade.to, fade.to, 1.0f};
    fade.from = fade.to;
    fade.to = target;
    fade.position = 0;
  }
  // With a length of 4 the weights run 0, 0.15625, 0.5, 0.84375, and the next call with an
  // unchanged target returns exactly 1. Starting at 0 means the first frame still sounds the old
  // position.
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

void clear(HistoryBuffer& buffer) {
  std::fill(buffer.samples.begin(), buffer.samples.end(), 0.0f);
  buffer.nonzero = 0;
  buffer.write = 0;
}

ModulatedRead read_modulated(const HistoryBuffer& buffer, double base, double offset) {
  const double low = 2.0 - base;
  const double high = base - 2.0;
  // Written as a negation so that a NaN base fails too. A base under 2 puts low above high, which
  // std::clamp doesn't allow.
  if (!(low <= high)) {
    base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", low, high));
  }
  // The offset swings equally far both ways: a base of 10 allows -8 to 8, so the read position
  // stays within 2 to 18.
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

float read_pattern_tap(const HistoryBuffer& buffer,
                       std::span<const CrossfadeTaps<double>, kPatternTaps> taps, std::size_t tap) {
  if (tap >= kPatternTaps) base::panic("pattern tap outside the eight taps");
  const CrossfadeTaps<double>& t = taps[tap];
  const float to = read_linear(buffer, t.to).value;
  // A resting fade returns exactly 1, so the second history read is skipped.
  if (t.weight == 1.0f) return to;
  return history_detail::mix(read_linear(buffer, t.from).value, to, t.weight);
}

float read_pattern_step(const HistoryBuffer& buffer,
                        std::span<const CrossfadeTaps<double>, kPatternTaps> taps,
                        const CrossfadeTaps<std::uint64_t>& step) {
  // The selector's fade lies over the taps' own fades, so a frame in which all of them are moving
  // takes four reads.
  const float to = read_pattern_tap(buffer, taps, static_cast<std::size_t>(step.to));
  if (step.weight == 1.0f) return to;
  return history_detail::mix(read_pattern_tap(buffer, taps, static_cast<std::size_t>(step.from)), to, step.weight);
}

}  // namespace velloran::fx
