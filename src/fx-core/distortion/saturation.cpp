/*
 * Saturates a stereo signal with drive and bias at a higher sample rate, then filters it and
 * blends it with a delayed dry copy. Updating derives gains and coefficients from the settings and
 * also stores the raw values, from which processing takes bias, shape and mix. The oversampling
 * coefficients built here also serve the harmonic drive.
 */
#include "fx-core/distortion/saturation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {
namespace {

// Wrapping with a mask works only while the ring length is a power of two.
constexpr std::size_t kInterpolatorMask = kHalfbandInterpolatorRing - 1;

float cut_and_mix(const SaturationProcessor& s, SaturationChannel& c, float y, float dry, double mix) {
  if (s.low_cut != 0.0f) {
    c.low_cut_state = flush_subnormal(c.low_cut_state + s.low_cut * (y - c.low_cut_state));
    // Subtracting the low-passed signal leaves a high-pass.
    y -= c.low_cut_state;
  } else {
    // Clearing the state while the cut is off means switching it on later does not start from an
    // old level.
    c.low_cut_state = 0.0f;
  }
  c.high_cut_state = flush_subnormal(c.high_cut_state + (y - c.high_cut_state) * s.high_cut);
  y = c.high_cut_state;

  // Tested only after both filters have run, so they stay current at zero mix. The dry value is
  // already delayed, so changing the mix does not shift the timing.
  if (mix == 0.0) return dry;
  const float wet = y * s.output_gain;
  if (mix >= 1.0) return wet;
  return dry + static_cast<float>(mix) * (wet - dry);
}

void reset_channel(SaturationChannel& c) {
  c.dry.fill(0.0f);
  c.low_cut_state = 0;
  c.high_cut_state = 0;
}

}  // namespace

OversamplingCoefficients new_oversampling_coefficients() {
  OversamplingCoefficients c;
  c.halfband = design_halfband_fir();
  const std::vector<float> fir = design_kaiser_fir79();
  // The copy below writes into a fixed array and relies on this length.
  if (fir.size() != c.fir.size()) base::panic("the oversampling low-pass is not 79 taps long");
  std::copy(fir.begin(), fir.end(), c.fir.begin());
  return c;
}

void interpolate_halfband(HalfbandInterpolator& interpolator, const std::array<float, kHalfbandSideTaps>& h,
                          std::span<const float> input, std::span<float> output) {
  if (output.size() < 2 * input.size()) base::panic("half-band interpolator given too small an output");
  for (std::size_t n = 0; n < input.size(); ++n) {
    interpolator.position = (interpolator.position + 1) & kInterpolatorMask;
    interpolator.ring[interpolator.position] = input[n];
    float sum = 0.0f;
    for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
      // The mask also wraps distances that reach back past slot 0.
      sum += h[k] * interpolator.ring[(interpolator.position - k) & kInterpolatorMask];
    }
    // Doubling makes up for the level lost when one sample is spread over two. The odd output
    // needs no sum: the filter's centre tap of one half, doubled, is just the input from 11
    // samples ago.
    output[2 * n] = 2.0f * sum;
    output[2 * n + 1] = interpolator.ring[(interpolator.position - 11) & kInterpolatorMask];
  }
}

// Shape blends from the soft curve at 0 to the clipped cubic at 1. For u = 1 these give 0.707 and
// 0.667, and shape 0.5 gives 0.687.
float saturation_curve(float u, float shape) {
  const float soft = u / std::sqrt(u * u + 1.0f);
  const float c = std::clamp(u, -1.0f, 1.0f);
  const float cubic = c - c * c * c / 3.0f;
  return soft + (cubic - soft) * shape;
}

SaturationProcessor new_saturation(std::span<const double> values, float sample_rate) {
  SaturationProcessor s;
  s.coefficients = new_oversampling_coefficients();
  s.rate = sample_rate;
  // Both the rate and this fill must precede the update, which divides by the rate and compares
  // with these values.
  s.applied.fill(std::numeric_limits<double>::quiet_NaN());
  update_saturation(s, values);
  return s;
}

void update_saturation(SaturationProcessor& s, std::span<const double> values) {
  if (values.size() != kSaturationValues) base::panic("saturation given the wrong number of values");
  // NaN never compares equal, so the first update derives everything.
  const auto changed = [&](std::size_t i) { return !(values[i] == s.applied[i]); };
  const double rate = static_cast<double>(s.rate);
  if (changed(0)) s.drive = static_cast<float>(std::pow(10.0, values[0] / 20.0));
  if (changed(1) || changed(2)) {
    // This is the curve's output for silence; removing it later keeps the bias from adding a
    // constant offset.
    s.curve_offset = saturation_curve(static_cast<float>(values[1]), static_cast<float>(values[2]));
  }
  if (changed(3)) {
    s.low_cut = values[3] == 0.0 ? 0.0f : static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * values[3] / rate));
  }
  if (changed(4)) {
    const double t = std::sin(std::numbers::pi * values[4] / rate);
    // Solves for the one-pole coefficient that is 3 dB down at the chosen frequency. At a quarter
    // of the sample rate d is 1 and the result is about 0.73.
    const double d = 2.0 * t * t;
    s.high_cut = static_cast<float>(std::sqrt((d + 2.0) * d) - d);
  }
  if (changed(0) || changed(5) || changed(6)) {
    // Only positive drive is compensated: 12 dB at 0.5 lowers the output by 6 dB, while negative
    // drive adds nothing back.
    s.output_gain = static_cast<float>(std::pow(10.0, (values[6] - std::max(values[0], 0.0) * values[5]) / 20.0));
  }
  std::copy(values.begin(), values.end(), s.applied.begin());
}

std::pair<float, float> process_saturation(SaturationProcessor& s, float left, float right) {
  const double mix = s.applied[7];
  // Reading before overwriting gives the input from one full ring ago, matching the delay of the
  // oversampled path.
  const float dry_left = s.left.dry[s.dry_index];
  const float dry_right = s.right.dry[s.dry_index];
  s.left.dry[s.dry_index] = left;
  s.right.dry[s.dry_index] = right;

  const float shape = static_cast<float>(s.applied[2]);
  const float bias = static_cast<float>(s.applied[1]);
  const float drive = s.drive;
  const float offset = s.curve_offset;
  const std::array<FloatLanes, 1> in{FloatLanes{left, right, 0.0f, 0.0f}};
  const std::array<FloatLanes, 1> y =
      run_oversampled_lanes(s.oversampled, s.coefficients, in, [&](std::array<std::array<FloatLanes, 1>, 4>& four) {
        for (auto& sample : four) {
          for (int lane = 0; lane < 2; ++lane) {
            // Drive is applied before bias, so the offset does not depend on drive.
            sample[0][lane] = saturation_curve(sample[0][lane] * drive + bias, shape) - offset;
          }
        }
      });

  const float l = cut_and_mix(s, s.left, y[0][0], dry_left, mix);
  const float r = cut_and_mix(s, s.right, y[0][1], dry_right, mix);
  s.dry_index = (s.dry_index + 1) % kSaturationLatency;
  return {l, r};
}

// Keeps the settings and clears only the audio state.
void reset_saturation(SaturationProcessor& s) {
  reset_channel(s.left);
  reset_channel(s.right);
  reset_oversampled_lanes(s.oversampled);
  s.dry_index = 0;
}

}  // namespace velloran::fx
