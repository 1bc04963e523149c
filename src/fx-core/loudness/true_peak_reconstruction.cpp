/*
 * Estimates the peaks between samples by interpolating a 129-frame window at eight phases. Every
 * frame carries its plain value x and its ramp-weighted value y, because the later gain scales x -
 * y by one block boundary's gain and y by the next one's. A cheap upper bound built from the
 * window's centre and its frame-to-frame changes is tried first, and the full sums run only if it
 * reaches the ceiling. Both tables are built once and shared by all reconstructors.
 */
#include "fx-core/loudness/true_peak_reconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

double sinc(double z) {
  if (z == 0.0) return 1.0;
  const double a = std::numbers::pi * z;
  return std::sin(a) / a;
}

TruePeakTable build_table() {
  TruePeakTable table{};
  // Phase 0 falls exactly on frame 64, so its row is a single tap of 1.
  table[64 * kTruePeakPhases] = 1.0f;
  for (std::size_t p = 1; p < kTruePeakPhases; ++p) {
    std::array<double, kTruePeakTaps> raw{};
    double sum = 0.0;
    for (std::size_t j = 0; j < kTruePeakTaps; ++j) {
      const double offset = static_cast<double>(j) - 64.0;
      // A sinc shifted by p/8 of a frame under a wider sinc window; phase 4 lies midway between
      // frames 63 and 64.
      raw[j] = sinc(offset + static_cast<double>(p) / 8.0) * sinc(offset / 64.0);
      sum += raw[j];
    }
    // Dividing by the sum gives each phase unity gain for a constant signal.
    for (std::size_t j = 0; j < kTruePeakTaps; ++j) table[j * kTruePeakPhases + p] = static_cast<float>(raw[j] / sum);
  }
  return table;
}

// Rewrites the filter sum as a blend of frames 63 and 64 plus the steps between neighbouring
// frames, each weighted by a partial sum of taps. The entry at k limits the weight of the step
// from frame k to k + 1 over all phases, with 0.00025 added as a rounding margin. Entry 63 stays 0
// because that step lies between the two centre frames.
TruePeakBoundTable build_bounds(const TruePeakTable& table) {
  const auto tap = [&table](std::size_t j, std::size_t p) { return table[j * kTruePeakPhases + p]; };
  TruePeakBoundTable bounds{};
  for (std::size_t p = 0; p < kTruePeakPhases; ++p) {
    float head = 0.0f;
    for (std::size_t k = 0; k <= 62; ++k) {
      head += tap(k, p);
      bounds[k] = std::max(bounds[k], std::fabs(head) + 0.00025f);
    }
    float tail = 0.0f;
    for (std::size_t k = 0; k <= 62; ++k) {
      tail += tap(128 - k, p);
      bounds[127 - k] = std::max(bounds[127 - k], std::fabs(tail) + 0.00025f);
    }
    float after = 0.0f;
    for (std::size_t j = 65; j <= 128; ++j) after += tap(j, p);
    bounds[64] = std::max(bounds[64], std::fabs(after) + 0.00025f);
    float left = 0.0f;
    for (std::size_t j = 0; j <= 63; ++j) left += tap(j, p);
    const float right = tap(64, p) + after;
    // Non-negative halves that add up to 1 make the centre part a weighted average, which cannot
    // exceed the larger of the two frames. The quick bound relies on this.
    if (!(left >= 0.0f && right >= 0.0f && std::fabs(left + right - 1.0f) < 1e-6f)) {
      base::panic("assertion failed: left >= 0. && right >= 0. && (left + right - 1.).abs() < 1e-6");
    }
  }
  return bounds;
}

float frame_magnitude(const TruePeakFrame& f) {
  const float left = std::fabs(f.y_left) + std::fabs(f.x_left - f.y_left);
  const float right = std::fabs(f.y_right) + std::fabs(f.x_right - f.y_right);
  return std::max(left, right);
}

float channel_variation(float x, float y, float prev_x, float prev_y, bool block_start) {
  // At a block start the boundary gains shift by one: the new x - y continues the old y, the old x
  // - y ends at zero and the new y starts from zero. All three steps count.
  if (block_start) return std::fabs((x - y) - prev_y) + std::fabs(prev_x - prev_y) + std::fabs(y);
  return std::fabs((x - y) - (prev_x - prev_y)) + std::fabs(y - prev_y);
}

bool nonzero(const TruePeakFrame& f) { return f.x_left != 0.0f || f.x_right != 0.0f; }

}  // namespace

const TruePeakTable& true_peak_interpolation_table() {
  static const TruePeakTable table = build_table();
  return table;
}

const TruePeakBoundTable& true_peak_bound_table() {
  static const TruePeakBoundTable bounds = build_bounds(true_peak_interpolation_table());
  return bounds;
}

TruePeakReconstructor new_true_peak_reconstructor() {
  TruePeakReconstructor r;
  r.table = &true_peak_interpolation_table();
  r.bounds = &true_peak_bound_table();
  return r;
}

// Returns four groups of eight phases: left x - y, right x - y, left y, right y. The rows pointer
// must begin at the taps belonging to the first frame given.
std::array<float, 32> accumulate_phase_sums(const TruePeakFrame* frames, const float* rows, std::size_t count) {
  std::array<float, 32> s{};
  for (std::size_t i = 0; i < count; ++i) {
    const TruePeakFrame& f = frames[i];
    const float nl = f.x_left - f.y_left;
    const float nr = f.x_right - f.y_right;
    const float* taps = rows + i * kTruePeakPhases;
    for (std::size_t p = 0; p < kTruePeakPhases; ++p) {
      const float t = taps[p];
      s[p] += nl * t;
      s[8 + p] += nr * t;
      s[16 + p] += f.y_left * t;
      s[24 + p] += f.y_right * t;
    }
  }
  return s;
}

TruePeakBound push_true_peak_frame(TruePeakReconstructor& r, const TruePeakFrame& frame, std::uint64_t earlier_span,
                                   float ceiling) {
  if (earlier_span < 1 || earlier_span > 128) base::panic("true-peak earlier span outside 1..=128");
  const std::uint64_t w = r.write_index;
  // This is the second copy of the preceding frame, found without wrapping even when w is 0.
  const TruePeakFrame& prev = r.history[w + 128];
  const bool block_start = earlier_span == 128;
  const float v = std::max(channel_variation(frame.x_left, frame.y_left, prev.x_left, prev.y_left, block_start),
                           channel_variation(frame.x_right, frame.y_right, prev.x_right, prev.y_right, block_start));
  r.variation[w] = v;
  r.variation[w + kTruePeakTaps] = v;
  // The count has to read the outgoing frame before the next line overwrites it.
  r.nonzero_frames = r.nonzero_frames + (nonzero(frame) ? 1 : 0) - (nonzero(r.history[w]) ? 1 : 0);
  r.history[w] = frame;
  // Writing each frame twice, 129 places apart, keeps the window contiguous from the oldest frame
  // at write_index.
  r.history[w + kTruePeakTaps] = frame;
  r.write_index = (w + 1) % kTruePeakTaps;
  if (r.nonzero_frames == 0) return {};

  const TruePeakFrame* window = r.history.data() + r.write_index;
  const float* variation = r.variation.data() + r.write_index;
  const float a = frame_magnitude(window[63]);
  const float b = frame_magnitude(window[64]);
  float tail = 0.0f;
  const TruePeakBoundTable& bounds = *r.bounds;
  for (std::size_t j = 0; j < 128; ++j) tail += bounds[j] * variation[j + 1];
  // A default result here means that no gain reduction is needed, not that the peak was measured
  // as zero.
  if (ceiling > std::max(a, b) * 1.00025f + tail) return {};

  // The first earlier_span frames belong to the previous block. At 128 just the newest frame is in
  // the current one.
  const std::size_t split = static_cast<std::size_t>(earlier_span);
  const float* table = r.table->data();
  const std::array<float, 32> s1 = accumulate_phase_sums(window, table, split);
  const std::array<float, 32> s2 =
      accumulate_phase_sums(window + split, table + split * kTruePeakPhases, kTruePeakTaps - split);
  TruePeakBound out;
  for (std::size_t c = 0; c < 2; ++c) {
    float peak = 0.0f;
    for (std::size_t p = 0; p < kTruePeakPhases; ++p) {
      const float previous = s1[8 * c + p];
      // The y of earlier frames and the x - y of current frames share a boundary gain, so they may
      // cancel before the magnitude is taken.
      const float current = s1[16 + 8 * c + p] + s2[8 * c + p];
      const float next = s2[16 + 8 * c + p];
      peak = std::max(peak, std::fabs(current) + std::fabs(previous) + std::fabs(next));
      out.uses_previous = out.uses_previous || previous != 0.0f;
      out.uses_current = out.uses_current || current != 0.0f;
      out.uses_next = out.uses_next || next != 0.0f;
    }
    (c == 0 ? out.peak_left : out.peak_right) = peak;
  }
  return out;
}

}  // namespace velloran::fx
