#pragma once

// The harmonic drive kind: each channel split into low, mid and high bands;
// every band driven four times oversampled through a blend of three curves
// (soft, cubic, asymmetric), its drive pulled back on transients, and the
// band's change mixed in parallel with the dry band, 42 frames late to meet
// the oversampling's delay. A monitor picks the full result, the drive alone
// or one band solo. Storage is fixed; running never allocates.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "fx-core/distortion/oversampled_lanes.hpp"
#include "fx-core/modulation/channel_laws.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/band_splitter.hpp"

namespace velloran::fx {

inline constexpr std::size_t kHarmonicDriveValues = 21;
inline constexpr std::size_t kHarmonicDriveLatency = kOversampledLatency;
inline constexpr std::size_t kDriveBands = 3;
inline constexpr std::size_t kDriveCurves = 3;
inline constexpr std::size_t kDriveMonitors = 5;

// Slope 1 at zero: 1.1764^1.5. The curve's offset is its own binary32
// value at zero, 0.42 / sqrt(1.1764) = 0.38723248 (not 0.3872325, which
// would leave silence a DC trickle of -3.8e-8), so that silence stays silent.
inline constexpr float kAsymmetricScale = 1.2759466f;

// One band of both channels. Its DC blockers, level, compensation and
// effective mix live in the per-channel band-mix records.
struct HarmonicDriveBand {
  // The band's dry input pairs and transient measures, 42 frames deep.
  std::array<std::array<float, 2>, kHarmonicDriveLatency> dry{};
  std::array<float, kHarmonicDriveLatency> transient{};
  // Soft, cubic, asymmetric; one-hot at their targets.
  std::array<ParameterSmoother, kDriveCurves> curve_weights{};
  std::size_t curve = 0;
  std::array<DriveBand, 2> mix_law{};
  float drive_db = 0;
  float drive_gain = 1;
  float drive_mix = 0;
  float transient_protection = 0;
  float fast = 0;
  float slow = 0;
  float fast_coefficient = 0;
  float slow_coefficient = 0;
};

struct HarmonicDrive {
  std::array<HarmonicDriveBand, kDriveBands> bands;
  // Lanes 0..3 of group 0: low left, low right, mid left, mid right; lanes
  // 0..1 of group 1: high left, high right.
  OversampledLanes<2> oversampled;
  OversamplingCoefficients coefficients;
  CrossoverPair crossover;
  std::array<ThreeBandSplitter, 2> splitters;
  std::size_t ring_index = 0;
  // Full, drive alone, low solo, mid solo, high solo; one-hot at their targets.
  std::array<ParameterSmoother, kDriveMonitors> monitor_weights{};
  float rate = 0;
  float mix = 1;
  float output_gain = 1;
  // In the kind's key order, held to their ranges; NaN until the first update.
  std::array<double, kHarmonicDriveValues> applied{};
  // The values as last given, before they were held to their ranges.
  std::array<double, kHarmonicDriveValues> given{};
};

// The three curves at u.
float drive_curve(std::size_t curve, float u);

HarmonicDrive new_harmonic_drive(std::span<const double> values, float sample_rate);
void update_harmonic_drive(HarmonicDrive& drive, std::span<const double> values);
std::pair<float, float> process_harmonic_drive(HarmonicDrive& drive, float left, float right);
void reset_harmonic_drive(HarmonicDrive& drive);

}  // namespace velloran::fx
