#pragma once

// One processor for `stereo_tremolo` and `auto_pan`: an LFO (free or
// tempo-synced) with adjustable symmetry and a blend toward a squarer
// curve, moving each channel's level (tremolo) or the balance (auto-pan).

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace velloran::fx {

inline constexpr std::uint8_t kStereoTremoloMode = 0;
inline constexpr std::uint8_t kAutoPanMode = 1;

struct StereoMotion {
  double lfo_phase = 0;
  // lfo_rate_hz, depth, wave_shape, pulse_width, stereo_phase (tremolo) or
  // pan (auto-pan), mix, cycle_beats.
  std::array<double, 7> values{};
  float rate = 48000;
  std::uint8_t mode = kStereoTremoloMode;
};

StereoMotion new_stereo_motion(std::span<const double> values, float sample_rate, std::uint8_t mode);
void update_stereo_motion(StereoMotion& motion, std::span<const double> values);
std::pair<float, float> process_stereo_motion(StereoMotion& motion, float left, float right, double tempo_bpm);
void reset_stereo_motion(StereoMotion& motion);

}  // namespace velloran::fx
