#pragma once

// The multi-voice modulated delay of the chorus kind, one engine per
// channel: up to four taps at staggered base delays swept by one sine LFO
// with per-voice phase offsets. Depth and mix glide; the rest jumps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velloran::fx {

struct ChorusSettings {
  std::uint64_t voices = 3;
  float rate = 0.8f;
  float depth = 0.5f;
  float spread = 0.7f;
  float mix = 0.35f;
  float base_delay_ms = 14.0f;
  float max_depth_ms = 6.0f;
};

struct ChorusEngine {
  std::vector<float> line;
  std::uint64_t nonzero_count = 0;
  std::uint64_t write_index = 0;
  ChorusSettings settings;
  float phase = 0;
  float sample_rate = 0;
  float depth_now = 0;
  float depth_target = 0;
  float depth_coef = 1;
  float mix_now = 0;
  float mix_target = 0;
  float mix_coef = 1;
};

ChorusSettings sanitize_chorus_settings(ChorusSettings settings);
// A line of at most 5 samples stops the program.
ChorusEngine new_chorus_engine(std::size_t line_length, float sample_rate, const ChorusSettings& settings);
void update_chorus_engine(ChorusEngine& engine, const ChorusSettings& settings);
void snap_chorus_engine(ChorusEngine& engine, const ChorusSettings& settings);
void clear_chorus_engine(ChorusEngine& engine);
void process_chorus_block(ChorusEngine& engine, std::span<float> samples);

// The line the compiled layout gives a chorus at `sample_rate`.
std::size_t chorus_line_length(float sample_rate);

}  // namespace velloran::fx
