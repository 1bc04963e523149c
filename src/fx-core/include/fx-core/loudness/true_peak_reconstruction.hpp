#pragma once

// The true-peak limiter's view of its own input: a 129-frame history split
// into the part that follows the block gain ramp (y) and the rest (x - y),
// an 8-phase windowed-sinc interpolator centred 64 frames back, and a bound
// of the interpolated peak. A cheap bound of 128 products clears most
// frames; only when it reaches the ceiling are the exact phase sums formed.
// Single precision; nothing allocates after construction.

#include <array>
#include <cstdint>

namespace velloran::fx {

inline constexpr std::size_t kTruePeakTaps = 129;
inline constexpr std::size_t kTruePeakPhases = 8;

struct TruePeakFrame {
  float x_left = 0;
  float x_right = 0;
  float y_left = 0;
  float y_right = 0;
};

struct TruePeakBound {
  float peak_left = 0;
  float peak_right = 0;
  bool uses_previous = false;
  bool uses_current = false;
  bool uses_next = false;
};

// Tap-major: entry tap x 8 + phase.
using TruePeakTable = std::array<float, kTruePeakTaps * kTruePeakPhases>;
using TruePeakBoundTable = std::array<float, 128>;

const TruePeakTable& true_peak_interpolation_table();
const TruePeakBoundTable& true_peak_bound_table();

struct TruePeakReconstructor {
  const TruePeakTable* table = nullptr;
  const TruePeakBoundTable* bounds = nullptr;
  // Each frame written at k and k + 129, so any 129 consecutive frames read
  // contiguously.
  std::array<TruePeakFrame, 2 * kTruePeakTaps> history{};
  std::array<float, 2 * kTruePeakTaps> variation{};
  std::uint64_t write_index = 0;
  std::uint64_t nonzero_frames = 0;
};

TruePeakReconstructor new_true_peak_reconstructor();

// `earlier_span` (1..=128; anything else stops the program) counts the
// window frames that belong to the previous gain block; `ceiling` is linear.
TruePeakBound push_true_peak_frame(TruePeakReconstructor& reconstructor, const TruePeakFrame& frame,
                                   std::uint64_t earlier_span, float ceiling);

// For each phase, over `count` frames against the table rows from the
// frames' first tap: non-ramp left p0..7, non-ramp right p0..7, ramp left
// p0..7, ramp right p0..7.
std::array<float, 32> accumulate_phase_sums(const TruePeakFrame* frames, const float* rows, std::size_t count);

}  // namespace velloran::fx
