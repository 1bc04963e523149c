#pragma once

// The stereo delay: two tempo-syncable lines with filtered cross-feedback,
// sine-modulated reads, wet ducking by the input level, wet width and a
// linear dry/wet mix. Delay changes cross-fade between taps over 24 ms
// instead of gliding, so they never sweep the pitch.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {

inline constexpr std::size_t kStereoDelayValues = 15;

struct StereoDelay {
  std::array<HistoryBuffer, 2> lines;
  double rate = 0;
  std::uint64_t crossfade_length = 1;
  std::array<ScalarCrossfade, 2> fades;
  std::array<float, 2> low_cut_state{};
  std::array<float, 2> high_cut_state{};
  double lfo_phase = 0;
  double phase_sin = 0;
  double phase_cos = 1;
  // left_delay_ms, right_delay_ms, feedback, crossfeed, low_cut_hz,
  // high_cut_hz, lfo_rate_hz, mod_depth_ms, stereo_phase, duck_db,
  // duck_release_ms, width, mix, left_beats, right_beats.
  std::array<double, kStereoDelayValues> values{};
  float duck_envelope = 0;
  float duck_attack = 0;
  float duck_release = 0;
  float duck_amount = 0;
  float low_cut_coefficient = 0;
  float high_cut_coefficient = 0;
  bool primed = false;
};

// The two lines of 2006 ms each at the rate (plan overflow stops: the graph
// checked the plan when it compiled).
StereoDelay new_stereo_delay(float sample_rate, std::span<const double> values);
void update_stereo_delay(StereoDelay& delay, std::span<const double> values);
std::pair<float, float> process_stereo_delay(StereoDelay& delay, float left, float right, double tempo_bpm);
void reset_stereo_delay(StereoDelay& delay);

// A channel's delay in samples for its ms and beats values at the tempo.
double stereo_delay_samples(double delay_ms, double beats, double tempo_bpm, double rate);

}  // namespace velloran::fx
