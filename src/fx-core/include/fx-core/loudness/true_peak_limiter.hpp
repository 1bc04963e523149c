#pragma once

// The true-peak limiter: blocks of 128 frames, a look-ahead of three blocks
// (the output is the trimmed input 384 frames late). Each block gets the
// smallest gain that keeps its inter-sample peaks under the ceiling; block
// gains are linked between the channels, held, released with a
// program-dependent release, and ramped along a contour inside the block.
// Fixed-size state; frames never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/loudness/true_peak_reconstruction.hpp"

namespace velloran::fx {

inline constexpr std::size_t kLimiterValues = 8;
inline constexpr std::size_t kLimiterBlock = 128;
inline constexpr std::size_t kLimiterLookahead = 384;
inline constexpr float kLimiterCeilingMargin = 0.98078525f;  // cos(pi / 16)

struct LimiterSettings {
  float input_trim_db = 0;
  float ceiling_dbtp = -1;
  float release_ms = 75;
  float hold_ms = 0;
  float program_release = 0.35f;
  float stereo_link = 1;
  float release_link = 1;
  float gain_contour = 0.65f;
};

// In the kind's parameter order: input_trim_db, ceiling_dbtp, release_ms,
// hold_ms, program_release, gain_contour, stereo_link, release_link; each
// limited to its range, a non-finite value taking its default.
LimiterSettings safe_limiter_settings(std::span<const double> values);

struct LimiterEntry {
  float left = 0;
  float right = 0;
  float weighted_left = 0;
  float weighted_right = 0;
};

struct LimiterBlockSlot {
  float minimum_left = 1;
  float minimum_right = 1;
  float end_left = 1;
  float end_right = 1;
};

struct TruePeakLimiter {
  TruePeakReconstructor detector;
  std::array<LimiterEntry, kLimiterLookahead> ring{};
  std::array<float, kLimiterLookahead> weights{};
  std::uint64_t nonsilent = 0;
  std::array<LimiterBlockSlot, 8> slots{};
  LimiterSettings settings;
  std::uint64_t frame = 0;
  std::uint64_t hold_left = 0;
  std::uint64_t hold_right = 0;
  float program_left = 0;
  float program_right = 0;
  float last_end_left = 1;
  float last_end_right = 1;
  float rate = 48000;
  float block_ms = 0;
  float block_coefficient = 0;
  float trim = 1;
  float trim_target = 1;
  float trim_coefficient = 1;
  float ceiling = 1;
};

TruePeakLimiter new_true_peak_limiter(std::span<const double> values, float sample_rate);
void update_true_peak_limiter(TruePeakLimiter& limiter, std::span<const double> values);
std::pair<float, float> process_true_peak_limiter(TruePeakLimiter& limiter, float left, float right);
void reset_true_peak_limiter(TruePeakLimiter& limiter);

}  // namespace velloran::fx
