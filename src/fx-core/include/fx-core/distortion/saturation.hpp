#pragma once

// The saturation kind: per channel the signal runs four times oversampled
// through a blend of a smooth algebraic curve and a cubic clipper (its
// offset removed so that silence stays silent), is decimated back, low- and
// high-cut, given its output gain, and mixed against a dry path delayed by
// the 42 frames the filters take. Built with its storage; running never
// allocates.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "fx-core/distortion/oversampled_lanes.hpp"
#include "fx-core/oversample/oversampler.hpp"

namespace velloran::fx {

inline constexpr std::size_t kSaturationValues = 8;
inline constexpr std::size_t kSaturationLatency = kOversampledLatency;
inline constexpr std::size_t kHalfbandInterpolatorRing = 32;

struct HalfbandInterpolator {
  std::array<float, kHalfbandInterpolatorRing> ring{};
  std::size_t position = 0;
};

// A channel's dry path and cut filters; the oversampling chains of both
// channels run side by side in the processor's lanes (left lane 0, right 1).
struct SaturationChannel {
  std::array<float, kSaturationLatency> dry{};
  float low_cut_state = 0;
  float high_cut_state = 0;
};

struct SaturationProcessor {
  SaturationChannel left;
  SaturationChannel right;
  OversampledLanes<1> oversampled;
  OversamplingCoefficients coefficients;
  std::size_t dry_index = 0;
  // drive_db, bias, saturation_shape, low_cut_hz, high_cut_hz,
  // drive_compensation, gain_db, mix: NaN until the first update.
  std::array<double, kSaturationValues> applied{};
  float rate = 0;
  float drive = 1;
  float output_gain = 1;
  float curve_offset = 0;
  float low_cut = 0;
  float high_cut = 0;
};

// Two outputs per input: the half-band's even phase, then the centre tap.
// `output` holds 2 x input.size() samples.
void interpolate_halfband(HalfbandInterpolator& interpolator, const std::array<float, kHalfbandSideTaps>& h,
                          std::span<const float> input, std::span<float> output);

// The waveshaper before its offset is removed.
float saturation_curve(float u, float shape);

SaturationProcessor new_saturation(std::span<const double> values, float sample_rate);
void update_saturation(SaturationProcessor& saturation, std::span<const double> values);
std::pair<float, float> process_saturation(SaturationProcessor& saturation, float left, float right);
void reset_saturation(SaturationProcessor& saturation);

}  // namespace velloran::fx
