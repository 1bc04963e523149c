#pragma once

// The `transient_shaper` kind: per channel a fast and a slow envelope
// follower on the (optionally low-cut) input; fast above slow marks an
// attack, slow above fast sustain, and the gain in dB blends the two gain
// settings by that measure.

#include <array>
#include <span>
#include <utility>

namespace velloran::fx {

struct TransientShaper {
  // attack_gain_db, sustain_gain_db, attack_ms, release_ms, stereo_link,
  // low_cut_hz, gain_db, mix.
  std::array<double, 8> values{};
  std::array<float, 2> detector_state{};
  std::array<float, 2> fast{};
  std::array<float, 2> slow{};
  float rate = 48000;
  float fast_coefficient = 0;
  float slow_coefficient = 0;
  float detector_cut = 0;
  float output_gain = 1;
};

TransientShaper new_transient_shaper(std::span<const double> values, float sample_rate);
void update_transient_shaper(TransientShaper& shaper, std::span<const double> values);
std::pair<float, float> process_transient_shaper(TransientShaper& shaper, float left, float right);
void reset_transient_shaper(TransientShaper& shaper);

}  // namespace velloran::fx
