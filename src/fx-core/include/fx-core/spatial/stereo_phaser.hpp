#pragma once

// The stereo phaser: per channel twelve first-order lattice all-passes
// tapped after 4, 6, 8 and 12 sections, with damped regeneration, a
// sine/triangle LFO blended with an input envelope, tempo sync, a stage
// spread, a stereo phase and pitch offset and optional bass protection.
// Coefficients are set at about 4 kHz and ramped per sample between.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace velloran::fx {

inline constexpr std::size_t kStereoPhaserValues = 16;

struct PhaserSection {
  double state = 0;
  double coefficient = 0;
  double increment = 0;
};

struct StereoPhaserChannel {
  std::array<PhaserSection, 12> sections{};
  double feedback_state = 0;
  float protect_state_1 = 0;
  float protect_state_2 = 0;
};

struct StereoPhaser {
  std::array<StereoPhaserChannel, 2> channels{};
  double lfo_phase = 0;
  double envelope = 0;
  double envelope_attack = 0;
  double envelope_release = 0;
  std::array<double, 4> stage_weights{};
  double stage_glide = 0;
  std::uint64_t stage_mode = 0;
  std::uint64_t control_interval = 1;
  std::uint64_t control_countdown = 0;
  double spread_seen = 0;
  std::array<double, 12> stage_multipliers{};
  double feedback = 0;
  double damping_coefficient = 1;
  double wet_gain = 1;
  float protect_coefficient = 0;
  float mix = 0;
  // lfo_rate_hz, depth, feedback, mix, phaser_stages, frequency, wave_shape,
  // cycle_beats, phaser_spread, stereo_phase, phaser_stereo_offset,
  // damping_hz, low_cut_hz, gain_db, phaser_envelope, release_ms.
  std::array<double, kStereoPhaserValues> values{};
  float rate = 0;
  bool primed = false;
};

StereoPhaser new_stereo_phaser(std::span<const double> values, float sample_rate);
void update_stereo_phaser(StereoPhaser& phaser, std::span<const double> values);
std::pair<float, float> process_stereo_phaser(StereoPhaser& phaser, float left, float right, double tempo_bpm);
void reset_stereo_phaser(StereoPhaser& phaser);

}  // namespace velloran::fx
