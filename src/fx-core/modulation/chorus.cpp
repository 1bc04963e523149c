/*
 * Runs a mono chorus: each input sample goes into a circular delay line, up to four sine-swept
 * taps read it back with cubic interpolation, and their average is crossfaded with the dry sample.
 * Settings are sanitised on the way in. An update sets only targets for depth and mix, which the
 * block loop approaches sample by sample, while a snap also jumps to them. Clearing empties the
 * line and restarts the sweep but keeps the settings.
 */
#include "fx-core/modulation/chorus.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kTwoToMinus23 = 1.1920929e-07f;

float glide_coefficient(float seconds, float sample_rate) {
  const float samples = seconds * std::max(sample_rate, 1.0f);
  // A zero or vanishing time yields 1, so the value lands on its target in one step.
  if (samples <= kTwoToMinus23) return 1.0f;
  return 1.0f - std::exp(-1.0f / samples);
}

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

void store(ChorusEngine& engine, std::uint64_t index, float sample) {
  float& slot = engine.line[index];
  // Adjusts the count by what leaves the slot and what enters it, which spares a scan of the line.
  // The old value has to be read before it is overwritten.
  engine.nonzero_count = engine.nonzero_count - (slot != 0.0f ? 1 : 0) + (sample != 0.0f ? 1 : 0);
  slot = sample;
}

}  // namespace

std::size_t chorus_line_length(float sample_rate) {
  return static_cast<std::size_t>(std::ceil(60.0f * sample_rate / 1000.0f)) + 8;
}

ChorusSettings sanitize_chorus_settings(ChorusSettings s) {
  s.voices = std::clamp<std::uint64_t>(s.voices, 1, 4);
  // Non-finite values are replaced first because clamp would let NaN through; infinity therefore
  // becomes the fallback, not the nearest limit.
  s.rate = std::clamp(finite_or(s.rate, 0.8f), 0.01f, 16.0f);
  s.depth = std::clamp(finite_or(s.depth, 0.5f), 0.0f, 1.0f);
  s.spread = std::clamp(finite_or(s.spread, 0.7f), 0.0f, 1.0f);
  s.mix = std::clamp(finite_or(s.mix, 0.35f), 0.0f, 1.0f);
  s.base_delay_ms = std::clamp(finite_or(s.base_delay_ms, 14.0f), 1.0f, 30.0f);
  s.max_depth_ms = std::clamp(finite_or(s.max_depth_ms, 6.0f), 0.0f, 12.0f);
  return s;
}

ChorusEngine new_chorus_engine(std::size_t line_length, float sample_rate, const ChorusSettings& settings) {
  // The tap clamp needs length - 4 to be at least 2, so six samples is the shortest usable line.
  if (line_length <= 5) base::panic("chorus line too short");
  ChorusEngine engine;
  engine.line.assign(line_length, 0.0f);
  engine.sample_rate = sample_rate;
  engine.settings = sanitize_chorus_settings(settings);
  engine.depth_now = engine.depth_target = engine.settings.depth;
  engine.mix_now = engine.mix_target = engine.settings.mix;
  engine.depth_coef = glide_coefficient(0.025f, sample_rate);
  engine.mix_coef = glide_coefficient(0.015f, sample_rate);
  return engine;
}

void update_chorus_engine(ChorusEngine& engine, const ChorusSettings& settings) {
  engine.settings = sanitize_chorus_settings(settings);
  engine.depth_target = engine.settings.depth;
  engine.mix_target = engine.settings.mix;
}

void snap_chorus_engine(ChorusEngine& engine, const ChorusSettings& settings) {
  update_chorus_engine(engine, settings);
  engine.depth_now = engine.depth_target;
  engine.mix_now = engine.mix_target;
}

void clear_chorus_engine(ChorusEngine& engine) {
  std::fill(engine.line.begin(), engine.line.end(), 0.0f);
  engine.write_index = 0;
  engine.nonzero_count = 0;
  engine.phase = 0.0f;
  if (std::isfinite(engine.depth_target)) engine.depth_now = engine.depth_target;
  if (std::isfinite(engine.mix_target)) engine.mix_now = engine.mix_target;
}

void process_chorus_block(ChorusEngine& engine, std::span<float> samples) {
  const std::uint64_t length = engine.line.size();
  const ChorusSettings& s = engine.settings;
  const float voices = static_cast<float>(s.voices);
  const float top = static_cast<float>(length - 4);
  for (float& sample : samples) {
    const float x = sample;
    store(engine, engine.write_index, x);
    engine.depth_now += (engine.depth_target - engine.depth_now) * engine.depth_coef;
    const float excursion_ms = s.max_depth_ms * engine.depth_now;
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < s.voices; ++i) {
      const float fi = static_cast<float>(i);
      const float offset = engine.phase + fi * s.spread * kTwoPi / voices;
      // Voices are staggered by 27% of the base delay: 14 ms gives 14, 17.78, 21.56 and 25.34 ms
      // before the sweep is added.
      float delay = (std::sin(offset) * excursion_ms + s.base_delay_ms * (1.0f + 0.27f * fi)) * engine.sample_rate /
                    1000.0f;
      // The lower limit keeps the newer neighbour n - 1 in the past; the upper one keeps n + 2
      // inside the line. The upper limit does take effect: voice 3 at 30 ms base and 12 ms depth
      // asks for 54.3 + 12 = 66.3 ms, more than the 60 ms that chorus_line_length provides for.
      delay = std::clamp(delay, 2.0f, top);
      const auto n = static_cast<std::uint64_t>(delay);
      const float t = delay - static_cast<float>(n);
      // Indices modulo the line, with write_index still at x.
      const auto at = [&](std::uint64_t back) {
        return engine.line[(engine.write_index + length - back % length) % length];
      };
      const float p0 = engine.line[(engine.write_index + 1 + length - n % length) % length];
      const float p1 = at(n);
      const float p2 = at(n + 1);
      const float p3 = at(n + 2);
      // Catmull-Rom cubic: t = 0 gives p1 and t near 1 approaches p2, so a sweeping delay moves
      // between samples without steps.
      sum += p1 + t * (0.5f * (p2 - p0) +
                       t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (0.5f * (p3 - p0) + 1.5f * (p1 - p2))));
    }
    engine.write_index = (engine.write_index + 1) % length;
    const float wet = sum / voices;
    float phase = std::fmod(engine.phase + s.rate * kTwoPi / engine.sample_rate, kTwoPi);
    if (phase < 0.0f) phase += kTwoPi;
    engine.phase = phase;
    engine.mix_now += (engine.mix_target - engine.mix_now) * engine.mix_coef;
    sample = wet * engine.mix_now + (1.0f - engine.mix_now) * x;
  }
}

}  // namespace velloran::fx
