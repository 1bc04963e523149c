#pragma once

// The stereo image of the `stereo_width` kind, and the bindings that turn a
// chorus, phaser or soft clipper node's values into its per-channel states
// and refresh them when the values change. Values arrive in the kind's
// descriptor order; fewer than the kind lists stops the program.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/modulation/chorus.hpp"
#include "fx-core/modulation/phaser.hpp"
#include "fx-core/modulation/soft_clipper.hpp"

namespace velloran::fx {

struct StereoImageSettings {
  double monitor_stereo = 1;
  double monitor_side = 0;
  double width = 1;
  double bass_cutoff_hz = 0;
  double bass_slope = 0;
  double mid_trim_db = 0;
  double shelf_hz = 3500;
  double shelf_db = 0;
  double gain_db = 0;
  friend bool operator==(const StereoImageSettings&, const StereoImageSettings&) = default;
};

// A state-variable section with its own coefficients (the bass cut goes
// below the 20 Hz floor of the shared filter's update).
struct ImageSection {
  double s1 = 0;
  double s2 = 0;
  double a1 = 0;
  double a2 = 0;
  double a3 = 0;
  double k = 0;
};

template <typename T>
struct LinearRamp {
  T current{};
  T target{};
  std::uint32_t steps_left = 0;
};

struct StereoImage {
  StereoImageSettings settings;
  std::array<ImageSection, 3> bass;
  ImageSection shelf;
  LinearRamp<double> bass_amount;
  LinearRamp<double> slope_amount;
  LinearRamp<std::pair<double, double>> monitor;
  double mid_gain = 1;
  double output_gain = 1;
  double shelf_amplitude = 1;
  float sample_rate = 0;
  std::uint32_t ramp_length = 0;
  float width_single = 1;
};

inline constexpr std::size_t kStereoImageValues = 8;

StereoImageSettings sanitize_stereo_image_settings(std::span<const double> values, double sample_rate);
StereoImage new_stereo_image(std::span<const double> values, float sample_rate);
void update_stereo_image(StereoImage& image, std::span<const double> values);
std::pair<float, float> process_stereo_image(StereoImage& image, float left, float right);
// Clears the filters and lands every ramp on its target.
void reset_stereo_image(StereoImage& image);

struct ChorusPair {
  ChorusEngine left;
  ChorusEngine right;
  // voices (whole), then the six rates and times, as narrowed.
  std::array<float, 7> applied{};
};

ChorusPair new_chorus(std::size_t line_length, float sample_rate, std::span<const double> values);
void update_chorus(ChorusPair& pair, std::span<const double> values);
std::pair<float, float> process_chorus_frame(ChorusPair& pair, float left, float right);
void reset_chorus(ChorusPair& pair);

struct PhaserPair {
  PhaserChannel left;
  PhaserChannel right;
  std::uint32_t stages = 0;
  std::array<float, 2> rate_depth{};
  std::array<float, 2> feedback_mix{};
};

PhaserPair new_phaser(std::uint32_t stages, float sample_rate, std::span<const double> values);
void update_phaser(PhaserPair& pair, std::span<const double> values);
std::pair<float, float> process_phaser_frame(PhaserPair& pair, float left, float right);
void reset_phaser(PhaserPair& pair);

struct SoftClipperPair {
  std::array<float, 2> applied{};  // drive_db, level
  SoftClipperChannel left;
  SoftClipperChannel right;
};

SoftClipperPair new_soft_clipper(SoftClipperMode mode, std::span<const double> values);
void update_soft_clipper(SoftClipperPair& pair, std::span<const double> values);
std::pair<float, float> process_soft_clipper_frame(const SoftClipperPair& pair, float left, float right);

}  // namespace velloran::fx
