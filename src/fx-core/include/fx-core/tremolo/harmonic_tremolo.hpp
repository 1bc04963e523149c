#pragma once

// The `harmonic_tremolo` kind: each channel split at a crossover, the low
// and high bands modulated by two LFO phases (by default opposed), free or
// locked to the tempo, smoothed like an optical lamp and relaxed during
// pick attacks.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/modulation/channel_laws.hpp"

namespace velloran::fx {

inline constexpr std::size_t kHarmonicTremoloValues = 17;

struct HarmonicTremoloState {
  bool position_valid = false;
  double position_beats = 0;
  double phase = 0;
  // low left, high left, low right, high right
  std::array<double, 4> lfo{};
  std::array<double, 4> resync_offsets{};
  std::uint64_t resync_left = 0;
  std::uint64_t resync_frames = 0;
  // In the kind's order, index 4 holding the division's beats.
  std::array<double, kHarmonicTremoloValues> params{};
  // Crossover, depths, band gains and mix as the band step reads them.
  HarmonicTremoloLaw law;
  double lamp_rise = 1;
  double lamp_fall = 1;
  double pick_floor = 0;
  double pick_release = 0;
  // Crossover states and the smoothed LFO values each channel's step reads.
  std::array<HarmonicTremoloChannel, 2> channels{};
  std::array<double, 4> smoothed{};
  double peak = 0;
  double slow = 0;
  double protect = 0;
  double peak_decay = 0;
  double slow_coef = 0;
  bool started = false;
  float rate = 48000;
};

// The division index (truncated, 0..=7) of value 4 replaced by its beats.
std::array<double, kHarmonicTremoloValues> harmonic_tremolo_values(std::span<const double> values);

HarmonicTremoloState new_harmonic_tremolo(const std::array<double, kHarmonicTremoloValues>& values,
                                          float sample_rate);
void update_harmonic_tremolo(HarmonicTremoloState& state, const std::array<double, kHarmonicTremoloValues>& values);
void reset_harmonic_tremolo(HarmonicTremoloState& state);
// A transport position for the next frame only.
void set_harmonic_tremolo_position(HarmonicTremoloState& state, double position_beats);
std::pair<float, float> process_harmonic_tremolo_frame(HarmonicTremoloState& state, float left, float right,
                                                       double tempo_bpm);

}  // namespace velloran::fx
