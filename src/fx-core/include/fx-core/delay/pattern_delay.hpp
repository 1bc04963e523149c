#pragma once

// The pattern delay: eight taps at multiples of one base time (free or a
// tempo division), each with a level and a pan; feedback from one chosen
// tap, crossfed between the channels, filtered and soft-limited; a filtered,
// width-adjusted wet path ducked while the input is loud. Tap and selector
// changes crossfade over 24 ms instead of gliding. Frames never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

inline constexpr std::size_t kPatternDelayValues = 38;
inline constexpr std::size_t kPatternDerivedValues = 8;

struct PatternDelay {
  std::array<ScalarCrossfade, kPatternTaps> taps;
  IndexCrossfade selector;
  bool started = false;
  std::array<HistoryBuffer, 2> history;
  double rate = 0;
  ToneFilterPair feedback_filter;
  WetToneStage wet_filter;
  // pattern_feedback_low_hz, damping_hz, low_cut_hz, high_cut_hz, duck_db,
  // duck_release_ms, width, gain_db: NaN until first applied.
  std::array<double, kPatternDerivedValues> applied{};
  std::uint64_t countdown = 0;
  std::uint64_t glide_length = 1;
  float duck_envelope = 0;
  float duck_attack = 0;
  float duck_release = 0;
  float duck_scale = 0;
  float wet_trim = 1;
  // mix, base_delay_ms, pattern_division, feedback, pattern_feedback_tap,
  // crossfeed, the eight derived values, then time, level and pan of taps
  // A to H.
  std::array<double, kPatternDelayValues> values{};
};

PatternDelay new_pattern_delay(float sample_rate, std::span<const double> values);
void update_pattern_delay(PatternDelay& delay, std::span<const double> values);
std::pair<float, float> process_pattern_delay(PatternDelay& delay, float left, float right, double tempo_bpm);
void reset_pattern_delay(PatternDelay& delay);

// The base time in milliseconds for a division index (0 = free) and tempo.
double pattern_base_ms(double base_delay_ms, double division, double tempo_bpm);

}  // namespace velloran::fx
